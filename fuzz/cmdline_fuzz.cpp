// SPDX-License-Identifier: Apache-2.0
// Fuzzes the command-line decision, from argument vector to outcome.
//
// Input: the arguments after the program name, each ended by a zero byte;
// bytes after the last zero byte make one more argument.
//
// For every input the outcome must be one of:
//   - the process ends with a usage text or the version, status 0, or with
//     one of the fixed refusals, status 1; nothing is selected, and the
//     text belongs to the command that was chosen (or to none);
//   - the decision returns with exactly one Selection flag set and nothing
//     printed; the flag is the one the words ask for (board before sensor
//     before gpio, the option after the command's first occurrence), the
//     GPIO numbers are the ones written and in range, and the numbers the
//     command does not use stay 0; or, for a GPIO watch, no flag set and
//     the watch's pins and settings the ones written; or the metrics format
//     and path that the words right after --metrics give.
// Beyond that, a model of the rules predicts which text a vector ends with,
// or that it selects. The board library is never called, and the same
// vector decides the same way a second time.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "in_process.h"
#include "cmdline.h"
#include "scripted_eapi.h"

namespace {

using Args = std::vector<std::string>;

// Which command a text or a selection belongs to.
enum class Command { none, board, sensor, gpio, metrics };

struct Outcome {
  bool ended = false;  // the process would have ended
  int status = 0;
  std::string printed;
  std::array<bool, kBoardFlagCount> board{};
  std::array<bool, kSensorFlagCount> sensor{};
  std::array<bool, kGpioFlagCount> gpio{};
  std::uint32_t pin = 0, dir = 0, val = 0;
  MetricsFormat metrics = MetricsFormat::none;
  std::string metrics_path;
  std::array<std::uint32_t, 4> watch{};  // pins, interval, debounce, count
  int library_calls = 0;

  bool operator==(const Outcome &) const = default;
};

struct FixedText {
  std::string text;
  int status;
  Command command;
};

// Filled once: the refusals as the user sees them, and the usage and
// version texts as the tool prints them for their canonical vectors.
std::vector<FixedText> fixed_texts;

constexpr std::array<std::string_view, kBoardFlagCount - 1> kBoardWords = {
    "mfg", "board_name", "board_id", "board_sn", "bios_rev", "hw_rev", "lib_rev"};
constexpr std::array<std::string_view, kSensorFlagCount - 1> kSensorWords = {
    "cpu_temp", "sys_temp", "3.3v", "vbat", "5v", "12v",
    "vcore", "vmem", "cpu_fan", "sys_fan", "backlight"};

// A GPIO subcommand by its flag entry: its word, the bound of its pin or
// mask, and for a write the word of its second number and that bound.
struct GpioRule {
  std::string_view word;
  std::uint32_t pin_bound;
  std::string_view value_word;  // empty for the reads
  std::uint32_t value_bound;
};
constexpr std::array<GpioRule, kGpioFlagCount - 1> kGpioRules = {{
    {"getdir", 7, "", 0},
    {"getval", 7, "", 0},
    {"setdir", 7, "dir", 1},
    {"setval", 7, "val", 1},
    {"setbankdir", 255, "dir", 255},
    {"setbankval", 255, "val", 255},
}};

std::string shown(const Args &args) {
  std::string text;
  for (const std::string &arg : args) {
    text += " '";
    for (unsigned char c : arg) {
      char escaped[8];
      if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
        text += static_cast<char>(c);
      } else {
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += escaped;
      }
    }
    text += "'";
  }
  return text;
}

[[noreturn]] void broken(const Args &args, const std::string &what, const Outcome &outcome) {
  std::fprintf(stderr, "invariant broken: %s\n  argv:%s\n  ended %d status %d printed \"%s\"\n",
               what.c_str(), shown(args).c_str(), outcome.ended, outcome.status,
               outcome.printed.c_str());
  std::abort();
}

// What every call of the board library answers here: a failure, so that
// code that reached it could not go on as if the board had answered.
constexpr std::uint32_t kRefused = 0xFFFFFFFFu;

Outcome decide(const Args &args) {
  scripted::reset();
  scripted::fail_every_call(kRefused);
  Outcome outcome;
  if (std::optional<int> status = capture::parse_command_line(args)) {
    outcome.ended = true;
    outcome.status = *status;
  }
  outcome.printed = capture::printed();
  std::copy(std::begin(board_flags), std::end(board_flags), outcome.board.begin());
  std::copy(std::begin(sensor_flags), std::end(sensor_flags), outcome.sensor.begin());
  std::copy(std::begin(gpio_flags), std::end(gpio_flags), outcome.gpio.begin());
  outcome.pin = gpiopin;
  outcome.dir = gpiodir;
  outcome.val = gpioval;
  outcome.metrics = metrics_format;
  outcome.metrics_path = metrics_path;
  outcome.watch = {gpio_watch.pins, gpio_watch.interval_ms, gpio_watch.debounce_ms,
                   gpio_watch.count};
  outcome.library_calls = static_cast<int>(scripted::calls().size());
  return outcome;
}

bool present(const Args &args, std::string_view word) {
  for (const std::string &arg : args)
    if (arg == word) return true;
  return false;
}

// The token after the first occurrence of `word`; empty when absent or last.
std::string after(const Args &args, std::string_view word) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == word) return i + 1 < args.size() ? args[i + 1] : std::string();
  return std::string();
}

Command chosen_command(const Args &args) {
  if (present(args, "--board")) return Command::board;
  if (present(args, "--sensor")) return Command::sensor;
  if (present(args, "--gpio")) return Command::gpio;
  if (present(args, "--metrics")) return Command::metrics;
  return Command::none;
}

// A number as the tool documents it: what strtol reads with base 0, the
// whole token, within a signed 32-bit integer, kept as its bit pattern.
std::optional<std::uint32_t> written_number(const std::string &token) {
  if (token.empty()) return std::nullopt;
  // There is no binary form, whatever a newer C library's strtol reads.
  std::size_t digits = token.find_first_not_of(" \t\n\v\f\r");
  if (digits != std::string::npos && (token[digits] == '+' || token[digits] == '-')) ++digits;
  if (digits != std::string::npos && token.compare(digits, 2, "0b") == 0) return std::nullopt;
  if (digits != std::string::npos && token.compare(digits, 2, "0B") == 0) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  long long value = std::strtoll(token.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || end == token.c_str()) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

template <std::size_t N>
int count_set(const std::array<bool, N> &flags, int &entry) {
  int count = 0;
  for (std::size_t k = 0; k < N; ++k) {
    if (flags[k]) {
      ++count;
      entry = static_cast<int>(k);
    }
  }
  return count;
}

// The fixed texts by what they say, in the order LLVMFuzzerInitialize fills them.
enum Text {
  kTopUsage, kVersion, kBoardUsage, kSensorUsage, kGpioUsage, kUnknownCommand,
  kUnknownBoardOption, kUnknownSensorOption, kUnknownGpioSubcommand, kNeedPin, kNeedDir,
  kNeedVal, kInvalidArgument, kMetricsUsage, kUnknownMetricsOption, kSelects
};

template <std::size_t N>
Text option_text(const Args &args, std::string_view command, Text usage, Text refusal,
                 const std::array<std::string_view, N> &words) {
  std::string option = after(args, command);
  if (option == "--help") return usage;
  if (option.empty()) return kSelects;
  for (std::string_view word : words)
    if (option == word) return kSelects;
  return refusal;
}

// The settings of no watch: no pins, and the defaults.
constexpr std::array<std::uint32_t, 4> kNoWatch = {0, 50, 0, 0};

struct WatchRule {
  std::string_view word;
  std::uint32_t low, high;
};
constexpr WatchRule kWatchRules[] = {{"interval", 1, 60000}, {"debounce", 0, 60000},
                                     {"count", 1, 2147483647}};

struct WatchModel {
  Text text;
  std::array<std::uint32_t, 4> watch;  // what a selecting vector selects
};

// A watch reads every word after "--gpio watch": each is a pin (a number
// up to 7, named once) or a setting word followed by its number (within
// its bounds, the word given once). No pin at all is said before anything
// else that is wrong.
WatchModel watch_model(const Args &args) {
  std::size_t at = 0;
  while (args[at] != "--gpio") ++at;
  std::array<std::uint32_t, 4> watch = kNoWatch;
  std::array<bool, 3> given{};
  bool pin_named = false, fits = true;
  for (std::size_t i = at + 2; i < args.size(); ++i) {
    std::size_t k = 0;
    while (k < 3 && args[i] != kWatchRules[k].word) ++k;
    if (k == 3) {
      pin_named = pin_named || !args[i].empty();
      std::optional<std::uint32_t> pin = written_number(args[i]);
      if (!pin || *pin > 7 || (watch[0] >> *pin & 1u) != 0) fits = false;
      else watch[0] |= 1u << *pin;
      continue;
    }
    if (i + 1 == args.size()) {
      fits = false;
      continue;
    }
    std::optional<std::uint32_t> number = written_number(args[++i]);
    if (given[k] || !number || *number < kWatchRules[k].low || *number > kWatchRules[k].high)
      fits = false;
    else
      watch[k + 1] = *number;
    given[k] = true;
  }
  if (!pin_named) return {kNeedPin, kNoWatch};
  if (!fits) return {kInvalidArgument, kNoWatch};
  return {kSelects, watch};
}

// What the rules say a GPIO command line ends with: presence of both
// tokens first, then both conversions, then both bounds.
Text gpio_text(const Args &args) {
  std::string subcommand = after(args, "--gpio");
  if (subcommand == "--help") return kGpioUsage;
  if (subcommand.empty()) return kSelects;
  if (subcommand == "watch") return watch_model(args).text;
  for (const GpioRule &rule : kGpioRules) {
    if (subcommand != rule.word) continue;
    std::string pin_token = after(args, rule.word);
    if (pin_token.empty()) return kNeedPin;
    bool is_write = !rule.value_word.empty();
    std::string value_token = is_write ? after(args, rule.value_word) : std::string();
    if (is_write && value_token.empty()) return rule.value_word == "dir" ? kNeedDir : kNeedVal;
    std::optional<std::uint32_t> pin = written_number(pin_token);
    std::optional<std::uint32_t> value = is_write ? written_number(value_token) : 0u;
    if (!pin || !value || *pin > rule.pin_bound || *value > rule.value_bound)
      return kInvalidArgument;
    return kSelects;
  }
  return kUnknownGpioSubcommand;
}

// The words after the first occurrence of `word`; none when it is absent.
Args words_after(const Args &args, std::string_view word) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == word) return Args(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  return {};
}

// What follows --metrics is the whole command line: nothing (or an empty
// word), json, or textfile and a path; any word more is refused.
Text metrics_text(const Args &args) {
  Args words = words_after(args, "--metrics");
  std::string option = words.empty() ? std::string() : words[0];
  if (option == "--help") return kMetricsUsage;
  if (option.empty() || option == "json") return words.size() <= 1 ? kSelects : kUnknownMetricsOption;
  if (option == "textfile" && words.size() == 2 && !words[1].empty()) return kSelects;
  return kUnknownMetricsOption;
}

Text expected_text(const Args &args) {
  switch (chosen_command(args)) {
    case Command::board:
      return option_text(args, "--board", kBoardUsage, kUnknownBoardOption, kBoardWords);
    case Command::sensor:
      return option_text(args, "--sensor", kSensorUsage, kUnknownSensorOption, kSensorWords);
    case Command::gpio: return gpio_text(args);
    case Command::metrics: return metrics_text(args);
    case Command::none: break;
  }
  if (present(args, "--help")) return kTopUsage;
  if (present(args, "--version")) return kVersion;
  return kUnknownCommand;
}

void check_expected(const Args &args, const Outcome &outcome) {
  Text expected = expected_text(args);
  if (expected == kSelects) {
    if (outcome.ended) broken(args, "a vector the rules accept was refused", outcome);
    return;
  }
  const FixedText &fixed = fixed_texts[expected];
  if (!outcome.ended || outcome.printed != fixed.text || outcome.status != fixed.status)
    broken(args, "not the text the rules give: \"" + fixed.text + "\"", outcome);
}

void check_ended(const Args &args, const Outcome &outcome) {
  int unused = 0;
  if (count_set(outcome.board, unused) + count_set(outcome.sensor, unused) +
          count_set(outcome.gpio, unused) != 0 ||
      outcome.metrics != MetricsFormat::none || outcome.watch != kNoWatch)
    broken(args, "the process ended with a command selected", outcome);
  for (const FixedText &fixed : fixed_texts) {
    if (outcome.printed != fixed.text) continue;
    if (outcome.status != fixed.status) broken(args, "a fixed text with the wrong status", outcome);
    if (fixed.command != chosen_command(args))
      broken(args, "a text of another command than the one chosen", outcome);
    return;
  }
  broken(args, "the process ended with a text that is none of the fixed ones", outcome);
}

template <std::size_t N>
void check_option(const Args &args, const Outcome &outcome, int entry, std::string_view command,
                  const std::array<std::string_view, N> &words) {
  std::string option = after(args, command);
  bool agrees = entry == 0 ? option.empty() : option == words[static_cast<std::size_t>(entry - 1)];
  if (!agrees) broken(args, "the selected item is not the option given", outcome);
}

void check_number(const Args &args, const Outcome &outcome, std::string_view word,
                  std::uint32_t selected, std::uint32_t bound) {
  std::optional<std::uint32_t> number = written_number(after(args, word));
  if (!number || *number != selected) broken(args, "a GPIO number that is not the one written", outcome);
  if (selected > bound) broken(args, "a GPIO number out of range", outcome);
}

void check_gpio(const Args &args, const Outcome &outcome, int entry) {
  std::string subcommand = after(args, "--gpio");
  if (entry == 0) {
    if (!subcommand.empty()) broken(args, "the full GPIO report for a subcommand", outcome);
    if (outcome.pin != 0 || outcome.dir != 0 || outcome.val != 0)
      broken(args, "GPIO numbers set for the full report", outcome);
    return;
  }
  const GpioRule &rule = kGpioRules[static_cast<std::size_t>(entry - 1)];
  if (subcommand != rule.word) broken(args, "the selected GPIO subcommand is not the one given", outcome);
  check_number(args, outcome, rule.word, outcome.pin, rule.pin_bound);
  bool writes_dir = rule.value_word == "dir";
  bool writes_val = rule.value_word == "val";
  if (writes_dir) check_number(args, outcome, "dir", outcome.dir, rule.value_bound);
  if (writes_val) check_number(args, outcome, "val", outcome.val, rule.value_bound);
  if ((!writes_dir && outcome.dir != 0) || (!writes_val && outcome.val != 0))
    broken(args, "a GPIO number the subcommand does not use was set", outcome);
}

void check_metrics(const Args &args, const Outcome &outcome) {
  std::string option = after(args, "--metrics");
  MetricsFormat format = option.empty()    ? MetricsFormat::prometheus
                         : option == "json" ? MetricsFormat::json
                                            : MetricsFormat::textfile;
  if (outcome.metrics != format) broken(args, "another metrics format than the one given", outcome);
  std::string path =
      format == MetricsFormat::textfile ? words_after(args, "--metrics")[1] : std::string();
  if (outcome.metrics_path != path) broken(args, "a textfile path that is not the one given", outcome);
  if (outcome.pin != 0 || outcome.dir != 0 || outcome.val != 0)
    broken(args, "GPIO numbers set for the metrics", outcome);
}

void check_watch(const Args &args, const Outcome &outcome) {
  int unused = 0;
  if (count_set(outcome.board, unused) + count_set(outcome.sensor, unused) +
          count_set(outcome.gpio, unused) != 0 ||
      outcome.metrics != MetricsFormat::none)
    broken(args, "a Selection flag set beside the watch", outcome);
  if (chosen_command(args) != Command::gpio || after(args, "--gpio") != "watch")
    broken(args, "a watch selected for another command", outcome);
  if (outcome.watch != watch_model(args).watch)
    broken(args, "watch settings that are not the ones given", outcome);
  if (outcome.pin != 0 || outcome.dir != 0 || outcome.val != 0)
    broken(args, "GPIO numbers set for a watch", outcome);
}

void check_selected(const Args &args, const Outcome &outcome) {
  if (!outcome.printed.empty()) broken(args, "a selection that printed something", outcome);
  if (outcome.watch[0] != 0) return check_watch(args, outcome);
  if (outcome.watch != kNoWatch) broken(args, "watch settings without a watch", outcome);
  int unused = 0;
  if (outcome.metrics != MetricsFormat::none) {
    if (count_set(outcome.board, unused) + count_set(outcome.sensor, unused) +
            count_set(outcome.gpio, unused) != 0)
      broken(args, "a Selection flag set beside the metrics", outcome);
    if (chosen_command(args) != Command::metrics)
      broken(args, "the metrics selected for another command", outcome);
    return check_metrics(args, outcome);
  }
  int board_entry = -1, sensor_entry = -1, gpio_entry = -1;
  int board_count = count_set(outcome.board, board_entry);
  int sensor_count = count_set(outcome.sensor, sensor_entry);
  int gpio_count = count_set(outcome.gpio, gpio_entry);
  if (board_count + sensor_count + gpio_count != 1)
    broken(args, "not exactly one Selection flag set", outcome);
  Command selected = board_count ? Command::board : sensor_count ? Command::sensor : Command::gpio;
  if (selected != chosen_command(args)) broken(args, "another command than the one given", outcome);
  if (selected != Command::gpio && (outcome.pin != 0 || outcome.dir != 0 || outcome.val != 0))
    broken(args, "GPIO numbers set for a command without them", outcome);
  if (selected == Command::board) check_option(args, outcome, board_entry, "--board", kBoardWords);
  if (selected == Command::sensor) check_option(args, outcome, sensor_entry, "--sensor", kSensorWords);
  if (selected == Command::gpio) check_gpio(args, outcome, gpio_entry);
}

Args split(const std::uint8_t *data, std::size_t size) {
  Args args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  return args;
}

// A text the tool prints for a vector that must end the process with it.
std::string harvested(const Args &args, int status) {
  Outcome outcome = decide(args);
  if (!outcome.ended || outcome.status != status || outcome.printed.empty())
    broken(args, "a canonical vector does not end with its text", outcome);
  return outcome.printed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fixed_texts = {
      {harvested({"--help"}, 0), 0, Command::none},
      {harvested({"--version"}, 0), 0, Command::none},
      {harvested({"--board", "--help"}, 0), 0, Command::board},
      {harvested({"--sensor", "--help"}, 0), 0, Command::sensor},
      {harvested({"--gpio", "--help"}, 0), 0, Command::gpio},
      {"unknown command, See 'kavroctl --help'.\n", 1, Command::none},
      {"unknown command, See 'kavroctl --board --help'.\n", 1, Command::board},
      {"unknown command, See 'kavroctl --sensor --help'.\n", 1, Command::sensor},
      {"unknown command, See 'kavroctl --gpio --help'.\n", 1, Command::gpio},
      {"need gpiopin argument.\n", 1, Command::gpio},
      {"need dir argument.\n", 1, Command::gpio},
      {"need val argument.\n", 1, Command::gpio},
      {"invalid argument.\n", 1, Command::gpio},
      {harvested({"--metrics", "--help"}, 0), 0, Command::metrics},
      {"unknown command, See 'kavroctl --metrics --help'.\n", 1, Command::metrics},
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Args args = split(data, size);
  Outcome outcome = decide(args);
  if (outcome.library_calls != 0) broken(args, "the command line called the board library", outcome);
  check_expected(args, outcome);
  if (outcome.ended)
    check_ended(args, outcome);
  else
    check_selected(args, outcome);
  if (!(decide(args) == outcome)) broken(args, "the same vector decided differently", outcome);
  return 0;
}
