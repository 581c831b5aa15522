// SPDX-License-Identifier: Apache-2.0
#include "cmdline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "boardinfo.h"
#include "gpio.h"
#include "realtimeinfo.h"
#include "version.h"

InputParser::InputParser(const int &argc, char **argv) {
  if (argc > 1) tokens.reserve(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
}

const std::string &InputParser::getCmdOption(const std::string &option) const {
  static const std::string empty_string;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == option) return i + 1 < tokens.size() ? tokens[i + 1] : empty_string;
  }
  return empty_string;
}

bool InputParser::cmdOptionExists(const std::string &option) const {
  for (const std::string &token : tokens) {
    if (token == option) return true;
  }
  return false;
}

std::span<const std::string> InputParser::tokensAfter(const std::string &option) const {
  auto found = std::find(tokens.begin(), tokens.end(), option);
  if (found == tokens.end()) return {};
  return std::span<const std::string>(tokens).subspan(
      static_cast<std::size_t>(found - tokens.begin()) + 1);
}

namespace {

constexpr std::string_view kTopUsage =
    "Usage: kavroctl COMMAND [Options]\n\n"
    "A wrapper for calling KAVROSDK\n\n"
    "Command:\n"
    "--board\t\tPrint board information\n"
    "--sensor\tPrint sensor information\n"
    "--gpio\t\tPrint gpio information\n"
    "--metrics\tPrint metrics for monitoring\n\n"
    "Run 'kavroctl COMMAND --help' for more information on a command.\n";

constexpr std::string_view kBoardUsage =
    "Usage: kavroctl --board [Options]\n\n"
    "Options:\n"
    "mfg\t\tPrint board manufacture information\n"
    "board_name\tPrint board name\n"
    "board_id\tPrint board id\n"
    "board_sn\tPrint board serian number\n"
    "bios_rev\tPrint board bios revision\n"
    "hw_rev\t\tPrint board hardware revision\n"
    "lib_rev\t\tPrint board KAVROSDK revision\n\n";

constexpr std::string_view kSensorUsage =
    "Usage: kavroctl --sensor [Options]\n\n"
    "Options:\n"
    "cpu_temp\tPrint cpu temperature value\n"
    "sys_temp\tPrint system temperature value\n"
    "3.3v\t\tPrint 3.3v value\n"
    "5v\t\tPrint 5v value\n"
    "12v\t\tPrint 12v value\n"
    "vbat\t\tPrint vbat value\n"
    "vcore\t\tPrint vcore value\n"
    "vmem\t\tPrint vmem value\n"
    "cpu_fan\t\tPrint cpu fan speed value \n"
    "sys_fan\t\tPrint system fan speed valu\n"
    "backlight\tPrint panel backlight value\n\n";

constexpr std::string_view kGpioUsage =
    "Usage: kavroctl --gpio [Options]\n\n"
    "Options:\n"
    "getdir [0-7]\t\tGet GPIO direction\n"
    "getval [0-7]\t\tGet GPIO value\n"
    "setdir [0-7] dir [0-1]\tSet GPIO direction\n"
    "setval [0-7] val [0-1]\tSet GPIO value\n"
    "watch [0-7]...\t\tWatch GPIO values\n\n";

constexpr std::string_view kMetricsUsage =
    "Usage: kavroctl --metrics [json | textfile PATH]\n\n"
    "Print every reading once, in the Prometheus text format.\n\n"
    "Options:\n"
    "json\t\tPrint one JSON document instead\n"
    "textfile PATH\tWrite the Prometheus text to PATH atomically\n\n";

constexpr std::string_view kUnknownCommand = "unknown command, See 'kavroctl --help'.\n";
constexpr std::string_view kUnknownBoardOption =
    "unknown command, See 'kavroctl --board --help'.\n";
constexpr std::string_view kUnknownSensorOption =
    "unknown command, See 'kavroctl --sensor --help'.\n";
constexpr std::string_view kUnknownGpioSubcommand =
    "unknown command, See 'kavroctl --gpio --help'.\n";
constexpr std::string_view kUnknownMetricsOption =
    "unknown command, See 'kavroctl --metrics --help'.\n";
constexpr std::string_view kNeedPin = "need gpiopin argument.\n";
constexpr std::string_view kInvalidArgument = "invalid argument.\n";

// The option's flag entry: 0 for an empty token, k for the k-th item's
// word (compared in item order), or -1 when the token is none of them.
template <typename Items>
int option_entry(const std::string &token, const Items &items) {
  if (token.empty()) return 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (token == items[i].option) return static_cast<int>(i) + 1;
  }
  return -1;
}

// The second number of a GPIO write: the word before it, what is said
// when it is missing, and the Command's number it goes to.
struct SecondNumber {
  std::string_view word;
  std::string_view missing;
  std::uint32_t Command::*value;
};

SecondNumber second_number_of(GpioSecond second) {
  if (second == GpioSecond::direction) return {"dir", "need dir argument.\n", &Command::gpiodir};
  return {"val", "need val argument.\n", &Command::gpioval};
}

Command selected(Action action) {
  Command command;
  command.action = action;
  return command;
}

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A GPIO number is read as strtol reads it with base 0 (white space, a
// sign, 0x for hexadecimal, a leading 0 for octal) and must fit a signed
// 32-bit integer; it is stored as its two's-complement bit pattern, so a
// negative number lands above every bound. Unlike strtol, characters left
// after the number refuse the token: "08" or "3abc" must never drive a
// pin the user did not name; nor is there a 0b binary form, which newer
// C libraries' strtol reads. The digits are read by std::from_chars, which
// never touches the locale: strtol's locale tables would cost a one-shot
// run the pages they sit on.
bool read_gpio_number(const std::string &token, std::uint32_t &number) {
  constexpr std::uint64_t kLargestMagnitude = std::uint64_t{INT32_MAX} + 1;
  std::string_view text = token;
  while (!text.empty() && is_c_space(text.front())) text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '0') {
    base = 8;
  }
  // from_chars takes no sign into an unsigned number: a second one is refused.
  std::uint64_t magnitude = 0;
  const char *end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
  if (text.empty() || error != std::errc{} || stop != end) return false;
  if (magnitude > kLargestMagnitude || (!negative && magnitude == kLargestMagnitude)) return false;
  number =
      negative ? static_cast<std::uint32_t>(0 - magnitude) : static_cast<std::uint32_t>(magnitude);
  return true;
}

Command select_gpio(const InputParser &input, std::size_t index) {
  const GpioSubcommand &command = kGpioSubcommands[index];
  // Both tokens are looked for before either is read, and both read
  // before either bound is tested.
  const std::string &pin_token = input.getCmdOption(std::string(command.word));
  if (pin_token.empty()) return Command::end(kNeedPin, 1);
  const bool is_write = command.second != GpioSecond::none;
  const SecondNumber second = second_number_of(command.second);
  const std::string *value_token = nullptr;
  if (is_write) {
    value_token = &input.getCmdOption(std::string(second.word));
    if (value_token->empty()) return Command::end(second.missing, 1);
  }
  Command selection = selected(Action::phases);
  std::uint32_t &second_value = selection.*second.value;
  if (!read_gpio_number(pin_token, selection.gpiopin) ||
      (is_write && !read_gpio_number(*value_token, second_value)))
    return Command::end(kInvalidArgument, 1);
  if (selection.gpiopin > command.pin_bound || (is_write && second_value > command.second_bound))
    return Command::end(kInvalidArgument, 1);
  selection.gpio_flags[index + 1] = true;
  return selection;
}

// A watch's words that take a number: the number's bounds and the setting
// it goes to.
struct WatchSetting {
  std::string_view word;
  std::uint32_t low, high;
  std::uint32_t GpioWatch::*setting;
};
constexpr WatchSetting kWatchSettings[] = {
    {"interval", 1, 60000, &GpioWatch::interval_ms},
    {"debounce", 0, 60000, &GpioWatch::debounce_ms},
    {"count", 1, 2147483647, &GpioWatch::count},
};
constexpr std::size_t kWatchSettingCount = std::size(kWatchSettings);

std::size_t watch_setting_index(const std::string &word) {
  std::size_t k = 0;
  while (k < kWatchSettingCount && word != kWatchSettings[k].word) ++k;
  return k;
}

// A pin, as getval reads its pin, and named once.
bool add_watched_pin(const std::string &word, std::uint32_t &pins) {
  std::uint32_t pin = 0;
  if (!read_gpio_number(word, pin) || pin > 7 || (pins >> pin & 1u) != 0) return false;
  pins |= 1u << pin;
  return true;
}

bool read_watch_setting(const std::string &word, const WatchSetting &rule, GpioWatch &watch) {
  std::uint32_t number = 0;
  if (!read_gpio_number(word, number) || number < rule.low || number > rule.high) return false;
  watch.*rule.setting = number;
  return true;
}

// The word that names a watch's textfile; the word after it is the path.
constexpr std::string_view kWatchTextfileWord = "textfile";

// Unlike the older subcommands, a watch reads every word it is given, so
// a stray word is refused rather than ignored. As there, a missing pin is
// said before anything else is found wrong.
Command select_watch(std::span<const std::string> words) {
  GpioWatch watch = kNoGpioWatch;
  bool given[kWatchSettingCount] = {};
  bool textfile_given = false;
  std::string textfile;
  bool pin_named = false;
  bool valid = true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == kWatchTextfileWord) {
      // As a setting's number, the path is the textfile's even when the
      // word is refused, so that it is never taken for a pin.
      const bool has_path = i + 1 < words.size();
      valid &= !textfile_given && has_path && !words[i + 1].empty();
      if (has_path) textfile = words[++i];
      textfile_given = true;
      continue;
    }
    std::size_t k = watch_setting_index(words[i]);
    if (k == kWatchSettingCount) {
      pin_named |= !words[i].empty();
      valid &= add_watched_pin(words[i], watch.pins);
      continue;
    }
    // The number is the setting's even when the setting is refused, so
    // that it is never taken for a pin.
    bool has_number = i + 1 < words.size();
    valid &= !given[k] && has_number && read_watch_setting(words[i + 1], kWatchSettings[k], watch);
    given[k] = true;
    if (has_number) ++i;
  }
  if (!pin_named) return Command::end(kNeedPin, 1);
  if (!valid) return Command::end(kInvalidArgument, 1);
  Command selection = selected(Action::watch);
  selection.gpio_watch = watch;
  selection.gpio_watch_textfile = std::move(textfile);
  return selection;
}

// The words after --metrics, the format each selects, and whether a path
// follows it.
struct MetricsWord {
  std::string_view word;
  MetricsFormat format;
  bool takes_path;
};
constexpr MetricsWord kMetricsWords[] = {
    {"", MetricsFormat::prometheus, false},
    {"json", MetricsFormat::json, false},
    {"textfile", MetricsFormat::textfile, true},
};

const MetricsWord *find_metrics_word(const std::string &token) {
  for (const MetricsWord &word : kMetricsWords)
    if (token == word.word) return &word;
  return nullptr;
}

Command ParseBoard(const InputParser &input) {
  const std::string &option = input.getCmdOption("--board");
  if (option == "--help") return Command::end(kBoardUsage, 0);
  int entry = option_entry(option, kBoardItems);
  if (entry < 0) return Command::end(kUnknownBoardOption, 1);
  Command selection = selected(Action::phases);
  selection.board_flags[static_cast<std::size_t>(entry)] = true;
  return selection;
}

Command ParseSensor(const InputParser &input) {
  const std::string &option = input.getCmdOption("--sensor");
  if (option == "--help") return Command::end(kSensorUsage, 0);
  int entry = option_entry(option, kSensorItems);
  if (entry < 0) return Command::end(kUnknownSensorOption, 1);
  Command selection = selected(Action::phases);
  selection.sensor_flags[static_cast<std::size_t>(entry)] = true;
  return selection;
}

Command ParseGpio(const InputParser &input) {
  const std::string &subcommand = input.getCmdOption("--gpio");
  if (subcommand == "--help") return Command::end(kGpioUsage, 0);
  if (subcommand.empty()) {
    Command selection = selected(Action::phases);
    selection.gpio_flags[0] = true;
    return selection;
  }
  if (subcommand == "watch") return select_watch(input.tokensAfter("--gpio").subspan(1));
  for (std::size_t i = 0; i < kGpioSubcommands.size(); ++i) {
    if (subcommand == kGpioSubcommands[i].word) return select_gpio(input, i);
  }
  return Command::end(kUnknownGpioSubcommand, 1);
}

// Every word after --metrics is read, as a watch reads its words: the
// format right after it, the path right after "textfile", and nothing
// more. A path is never looked for elsewhere on the line, and a stray word
// is refused rather than ignored, since it may be a path the user meant.
Command ParseMetrics(const InputParser &input) {
  static const std::string kNoWord;
  std::span<const std::string> words = input.tokensAfter("--metrics");
  const std::string &option = words.empty() ? kNoWord : words[0];
  if (option == "--help") return Command::end(kMetricsUsage, 0);
  const MetricsWord *word = find_metrics_word(option);
  if (word == nullptr) return Command::end(kUnknownMetricsOption, 1);
  const std::size_t used = word->takes_path ? 2 : std::min<std::size_t>(words.size(), 1);
  if (words.size() != used || (word->takes_path && words[1].empty()))
    return Command::end(kUnknownMetricsOption, 1);
  Command selection = selected(Action::metrics);
  if (word->takes_path) selection.metrics_path = words[1];
  selection.metrics_format = word->format;
  return selection;
}

// The commands in their order of precedence: the first one present runs.
struct CommandWord {
  std::string_view word;
  Command (*parse)(const InputParser &);
};
constexpr CommandWord kCommands[] = {
    {"--board", ParseBoard},
    {"--sensor", ParseSensor},
    {"--gpio", ParseGpio},
    {"--metrics", ParseMetrics},
};

}  // namespace

Command ParseCommand(const int &argc, char **argv) {
  InputParser input(argc, argv);
  for (const CommandWord &command : kCommands) {
    if (input.cmdOptionExists(std::string(command.word))) return command.parse(input);
  }
  if (input.cmdOptionExists("--help")) return Command::end(kTopUsage, 0);
  if (input.cmdOptionExists("--version")) return Command::end(kVersionLine, 0);
  return Command::end(kUnknownCommand, 1);
}
