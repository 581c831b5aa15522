// SPDX-License-Identifier: Apache-2.0
// Fuzzes the command line, from argument vector to the end of the run,
// through the parse and run functions the tool's main calls, and a board
// library that answers every call with success and records it.
//
// Input: the arguments after the program name, each ended by a zero byte;
// bytes after the last zero byte make one more argument.
//
// What holds for any command line:
//  - reading the command line makes no library call;
//  - a command line that is refused ends with status 1 and one of the fixed
//    refusals, or with status 0 and a usage text or the version; a text of
//    one command only when that command's word is on the line; the run
//    prints that text alone and makes no library call;
//  - any other selects exactly one thing to do (one flag, the metrics, or
//    a watch) and prints nothing yet; its run calls the library between
//    exactly one start, its first call, and one stop, its last, and ends
//    with status 0 on a board that answers everything;
//  - what the run prints is strict JSON where it is a document: the board
//    report, the sensor and GPIO reports once wrapped in brackets, the JSON
//    metrics; a strict 0.0.4 exposition for the Prometheus metrics; at most
//    one line for every other command;
//  - the same vector decides and runs the same way a second time.
// A watch (which runs until it is stopped) and a textfile (which writes
// the path it is given) are selected but not run.
//
// Every word of the vector is also read as a GPIO number, and must be read
// as strtoll reads it with base 0 (the whole word, within a signed 32-bit
// integer, kept as its bit pattern, no 0b form): `--gpio getval WORD` runs
// with the library reading that pin exactly when the number is 0 to 7, and
// `--gpio watch 0 count WORD` selects that count exactly when it is 1 to
// 2147483647.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "cmdline.h"
#include "counting_eapi.h"
#include "exposition_check.h"
#include "in_process.h"
#include "json_check.h"
#include "output.h"
#include "run.h"
#include "shown_bytes.h"

namespace {

using Args = std::vector<std::string>;
using counting_eapi::Call;
using counting_eapi::Function;

// --- Running main in process --------------------------------------------------

// Standard output of a run goes to a memory file, read back after it.
// Runs write one after another into it; it is emptied only once it has
// grown, since emptying it frees its pages and the next run takes new ones.
class CapturedStdout {
 public:
  CapturedStdout() : file_(memfd_create("kavroctl-stdout", 0)), saved_(dup(STDOUT_FILENO)) {
    if (file_ < 0 || saved_ < 0) {
      std::perror("cmdline_fuzz: cannot capture standard output");
      std::abort();
    }
  }

  void begin() {
    constexpr off_t kEmptiedAt = 1 << 20;
    start_ = lseek(file_, 0, SEEK_END);
    if (start_ >= kEmptiedAt && ftruncate(file_, 0) == 0) start_ = lseek(file_, 0, SEEK_SET);
    if (start_ < 0 || dup2(file_, STDOUT_FILENO) < 0) std::abort();
  }

  std::string end() {
    if (dup2(saved_, STDOUT_FILENO) < 0) std::abort();
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    for (off_t at = start_; (got = pread(file_, chunk, sizeof chunk, at)) > 0; at += got)
      text.append(chunk, static_cast<std::size_t>(got));
    return text;
  }

 private:
  int file_;
  int saved_;
  off_t start_ = 0;
};

CapturedStdout *captured = nullptr;

struct Run {
  int status = -1;
  std::string printed;
  std::vector<Call> calls;

  bool operator==(const Run &) const = default;
};

// What main does with the command line `args`.
Run run_main(const Args &args) {
  capture::reset();  // a fresh process's output buffer
  counting_eapi::reset();
  std::vector<std::string> words = {"kavroctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Run run;
  captured->begin();
  const Command command = ParseCommand(static_cast<int>(words.size()), argv.data());
  run.status = out::finish(::run(command));
  run.printed = captured->end();
  run.calls = counting_eapi::calls();
  return run;
}

// --- What a command line decides ----------------------------------------------

// What the Command asks for, by how its output is checked.
enum class Kind {
  refused,  // the command line ended the process
  not_run,  // a watch or a textfile
  board_report,
  sensor_report,
  gpio_report,
  metrics_text,
  metrics_json,
  single,  // any other command
};

struct Decision {
  std::optional<int> ended;  // the status, when the command line ends the process
  std::string printed;       // by the command line alone
  std::size_t calls = 0;     // made by the command line alone
  int selected = 0;          // things the Command asks for
  Kind kind = Kind::refused;
  std::uint32_t watch_count = 0;
  bool action_agrees = false;  // the Command's action is the one its selection calls for
  Run run;                     // of main, unless not run

  bool operator==(const Decision &) const = default;
};

int selected_things(const Command &c) {
  auto set = [](const auto &flags) { return std::count(flags.begin(), flags.end(), true); };
  const auto count = set(c.board_flags) + set(c.sensor_flags) + set(c.gpio_flags);
  return static_cast<int>(count) + (c.metrics_format != MetricsFormat::none) +
         (c.gpio_watch.pins != 0);
}

// The action that what a Command selects calls for.
Action action_of(const Command &c) {
  if (c.gpio_watch.pins != 0) return Action::watch;
  if (c.metrics_format != MetricsFormat::none) return Action::metrics;
  return Action::phases;
}

Kind selected_kind(const Command &c) {
  if (c.gpio_watch.pins != 0 || c.metrics_format == MetricsFormat::textfile) return Kind::not_run;
  if (c.metrics_format == MetricsFormat::prometheus) return Kind::metrics_text;
  if (c.metrics_format == MetricsFormat::json) return Kind::metrics_json;
  if (c.board_flags[0]) return Kind::board_report;
  if (c.sensor_flags[0]) return Kind::sensor_report;
  if (c.gpio_flags[0]) return Kind::gpio_report;
  return Kind::single;
}

enum class Mode { parse_only, and_run };

// Reads the command line as main does and, unless only the reading is
// asked for, runs main on it.
Decision decide(const Args &args, Mode mode = Mode::and_run) {
  Decision decision;
  counting_eapi::reset();
  const capture::Parsed parsed = capture::parse_command_line(args);
  decision.ended = parsed.status;
  decision.printed = capture::printed();
  decision.calls = counting_eapi::calls().size();
  decision.selected = selected_things(parsed.command);
  decision.kind = decision.ended ? Kind::refused : selected_kind(parsed.command);
  decision.watch_count = parsed.command.gpio_watch.count;
  decision.action_agrees =
      parsed.command.action == (decision.ended ? Action::end : action_of(parsed.command));
  if (mode == Mode::and_run && decision.kind != Kind::not_run) decision.run = run_main(args);
  return decision;
}

// --- Reporting a broken invariant ---------------------------------------------

[[noreturn]] void broken(const Args &args, const std::string &what, const Decision &decision) {
  std::string argv;
  for (const std::string &arg : args) argv += " '" + shown(arg) + "'";
  std::fprintf(stderr,
               "invariant broken: %s\n  argv:%s\n  command line: ended %d status %d printed '%s'\n"
               "  run: status %d, %zu calls, printed '%s'\n",
               what.c_str(), argv.c_str(), decision.ended.has_value(), decision.ended.value_or(-1),
               shown(decision.printed).c_str(), decision.run.status, decision.run.calls.size(),
               shown(decision.run.printed).c_str());
  std::abort();
}

// --- The fixed texts ----------------------------------------------------------

// A text a command line may end with: its status, and the word of the
// command it belongs to (empty for none).
struct FixedText {
  std::string text;
  int status;
  std::string_view command;
};
std::vector<FixedText> fixed_texts;

const FixedText *fixed_text(std::string_view printed) {
  for (const FixedText &fixed : fixed_texts)
    if (printed == fixed.text) return &fixed;
  return nullptr;
}

// The usage texts and the version as the tool prints them.
std::string harvested(const Args &args) {
  Decision decision = decide(args);
  if (decision.ended != 0 || decision.printed.empty())
    broken(args, "a help or version vector does not end with its text", decision);
  return decision.printed;
}

// --- The invariants -----------------------------------------------------------

bool names(const Args &args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

void check_refused(const Args &args, const Decision &decision) {
  const FixedText *fixed = fixed_text(decision.printed);
  if (fixed == nullptr)
    broken(args, "a command line ended with a text of none of the fixed ones", decision);
  if (*decision.ended != fixed->status)
    broken(args, "a fixed text with the wrong status", decision);
  if (!fixed->command.empty() && !names(args, fixed->command))
    broken(args, "a text of a command that is not on the line", decision);
  if (decision.selected != 0) broken(args, "a refused command line selected something", decision);
  const Run &run = decision.run;
  if (run.status != fixed->status || run.printed != fixed->text)
    broken(args, "the run ends otherwise than its command line", decision);
  if (!run.calls.empty()) broken(args, "a refused command line called the board library", decision);
}

void check_json(const Args &args, const Decision &decision, const std::string &document) {
  json_check::Result parsed = json_check::parse(document);
  if (!parsed.ok) broken(args, "printed no strict JSON: " + parsed.error, decision);
}

void check_printed(const Args &args, const Decision &decision) {
  const std::string &printed = decision.run.printed;
  switch (decision.kind) {
    case Kind::board_report:
    case Kind::metrics_json: return check_json(args, decision, printed);
    case Kind::sensor_report:
    case Kind::gpio_report: return check_json(args, decision, "[" + printed + "]");
    case Kind::metrics_text: {
      exposition_check::Result parsed = exposition_check::parse(printed);
      if (!parsed.ok) broken(args, "printed no strict exposition: " + parsed.error, decision);
      return;
    }
    default: break;
  }
  bool one_line = printed.empty() || printed.find('\n') == printed.size() - 1;
  if (!one_line) broken(args, "a single answer of more than one line", decision);
}

std::size_t count_of(const std::vector<Call> &calls, Function function) {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const Call &call) { return call.function == function; }));
}

void check_selected(const Args &args, const Decision &decision) {
  if (decision.selected != 1) broken(args, "not exactly one thing selected", decision);
  if (!decision.printed.empty())
    broken(args, "a command line that selects printed something", decision);
  if (decision.kind == Kind::not_run) return;
  const std::vector<Call> &calls = decision.run.calls;
  if (calls.empty() || calls.front().function != Function::initialize ||
      calls.back().function != Function::uninitialize ||
      count_of(calls, Function::initialize) != 1 || count_of(calls, Function::uninitialize) != 1)
    broken(args, "a run whose calls are not between one start and one stop", decision);
  if (decision.run.status != 0)
    broken(args, "a run on a board that answers everything failed", decision);
  check_printed(args, decision);
}

void check_decision(const Args &args, const Decision &decision) {
  if (decision.calls != 0) broken(args, "the command line called the board library", decision);
  if (!decision.action_agrees)
    broken(args, "the action is not the one the selection calls for", decision);
  if (decision.ended)
    check_refused(args, decision);
  else
    check_selected(args, decision);
}

// --- The GPIO number reader against strtoll -----------------------------------

// A number as the tool documents it: what strtoll reads with base 0, the
// whole word, within a signed 32-bit integer, kept as its bit pattern;
// there is no binary form, whatever a newer C library's strtoll reads.
std::optional<std::uint32_t> written_number(const std::string &word) {
  std::size_t digits = word.find_first_not_of(" \t\n\v\f\r");
  if (digits != std::string::npos && (word[digits] == '+' || word[digits] == '-')) ++digits;
  if (digits != std::string::npos &&
      (word.compare(digits, 2, "0b") == 0 || word.compare(digits, 2, "0B") == 0))
    return std::nullopt;
  char *end = nullptr;
  errno = 0;
  long long value = std::strtoll(word.c_str(), &end, 0);
  if (word.empty() || errno != 0 || *end != '\0' || end == word.c_str()) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// The run, which shows the pin in the library call, only for a pin that
// was read: a refusal's run is like that of any other refused line.
void check_pin_read(const std::string &word, std::optional<std::uint32_t> number) {
  Args args = {"--gpio", "getval", word};
  bool in_range = number && *number <= 7;
  Decision decision = decide(args, in_range ? Mode::and_run : Mode::parse_only);
  if (!in_range) {
    if (decision.ended != 1)
      broken(args, "a pin that strtoll does not read as 0 to 7 was accepted", decision);
    return;
  }
  const std::vector<Call> &calls = decision.run.calls;
  bool read_that_pin = count_of(calls, Function::get_level) == 1 &&
                       std::any_of(calls.begin(), calls.end(), [&](const Call &call) {
                         return call.function == Function::get_level && call.id == *number;
                       });
  if (decision.ended || decision.run.status != 0 || !read_that_pin)
    broken(args, "the pin strtoll reads was not the pin read: " + std::to_string(*number),
           decision);
}

void check_count(const std::string &word, std::optional<std::uint32_t> number) {
  Args args = {"--gpio", "watch", "0", "count", word};
  Decision decision = decide(args, Mode::parse_only);
  bool in_range = number && *number >= 1 && *number <= 2147483647u;
  if (!in_range) {
    if (decision.ended != 1)
      broken(args, "a count that strtoll does not read as 1 or more was accepted", decision);
    return;
  }
  if (decision.ended || decision.watch_count != *number)
    broken(args, "the count strtoll reads was not the count selected: " + std::to_string(*number),
           decision);
}

// Each word at most once, and a word of a command that comes before --gpio
// never, since it would choose that command instead.
void check_numbers(const Args &args) {
  constexpr std::size_t kMostWords = 8;
  std::vector<std::string> checked;
  for (const std::string &word : args) {
    if (checked.size() == kMostWords) return;
    if (word == "--board" || word == "--sensor" || names(checked, word)) continue;
    checked.push_back(word);
    std::optional<std::uint32_t> number = written_number(word);
    check_pin_read(word, number);
    check_count(word, number);
  }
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  captured = new CapturedStdout;
  fixed_texts = {
      {harvested({"--help"}), 0, ""},
      {harvested({"--version"}), 0, ""},
      {harvested({"--board", "--help"}), 0, "--board"},
      {harvested({"--sensor", "--help"}), 0, "--sensor"},
      {harvested({"--gpio", "--help"}), 0, "--gpio"},
      {harvested({"--metrics", "--help"}), 0, "--metrics"},
      {"unknown command, See 'kavroctl --help'.\n", 1, ""},
      {"unknown command, See 'kavroctl --board --help'.\n", 1, "--board"},
      {"unknown command, See 'kavroctl --sensor --help'.\n", 1, "--sensor"},
      {"unknown command, See 'kavroctl --gpio --help'.\n", 1, "--gpio"},
      {"unknown command, See 'kavroctl --metrics --help'.\n", 1, "--metrics"},
      {"need gpiopin argument.\n", 1, "--gpio"},
      {"need dir argument.\n", 1, "--gpio"},
      {"need val argument.\n", 1, "--gpio"},
      {"invalid argument.\n", 1, "--gpio"},
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Args args = split(data, size);
  Decision decision = decide(args);
  check_decision(args, decision);
  if (!(decide(args) == decision)) broken(args, "the same vector decided differently", decision);
  check_numbers(args);
  return 0;
}
