// SPDX-License-Identifier: Apache-2.0
// kavroctl --gpio watch against the simulated board, with other processes
// changing the pins while it runs: what its command line accepts and
// refuses, the lines it prints and when, the debounce, and each way it ends
// (its count, a signal, a reader that goes away, a failed read, an
// unwritable standard output), always with the library stopped once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmdline.h"
#include "in_process.h"
#include "run_tool.h"

#ifndef KAVRO_SIM_INPUT
#error "KAVRO_SIM_INPUT must name the simulated board's input driver"
#endif

namespace {

using kavroctl_test::describe_run;
using kavroctl_test::RunOptions;
using kavroctl_test::kInitialize;
using kavroctl_test::kUninitialize;
using kavroctl_test::kVendorRead;
// Not Run: inside a test that names the test's own Run().
using ToolRun = kavroctl_test::Run;
using kavroctl_test::SimulatedBoard;
using kavroctl_test::StartedRun;
using kavroctl_test::Stdout;

using Args = std::vector<std::string>;
using Trace = std::vector<std::string>;

const std::string kBankRead = "EApiGPIOGetLevel id=0x00010000 mask=0x000000ff -> 0x00000000";
// Long enough for a line that is due, on a loaded machine or under valgrind.
constexpr int kLineWaitMs = 10000;
constexpr std::chrono::milliseconds kLineWait(kLineWaitMs);

std::string show(const Args &args) {
  std::string text;
  for (const std::string &arg : args) text += "[" + arg + "] ";
  return text;
}

long long wall_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// A watch line: its time in milliseconds and the getval answer after it.
struct Line {
  long long time_ms;
  std::string answer;
};

// "SECONDS.mmm gpioN: value L", and nothing else.
std::optional<Line> parse_line(const std::string &line) {
  const std::size_t point = line.find('.');
  const std::size_t seconds_digits = line.find_first_not_of("0123456789");
  if (point == 0 || point == std::string::npos || seconds_digits != point) return std::nullopt;
  const std::string milliseconds = line.substr(point + 1, 3);
  const std::string answer = line.substr(std::min(line.size(), point + 5));
  const bool well_formed =
      milliseconds.size() == 3 &&
      milliseconds.find_first_not_of("0123456789") == std::string::npos &&
      line.size() > point + 4 && line[point + 4] == ' ' && answer.size() == 14 &&
      answer.compare(0, 4, "gpio") == 0 && answer[4] >= '0' && answer[4] <= '7' &&
      answer.compare(5, 8, ": value ") == 0 && (answer[13] == '0' || answer[13] == '1');
  if (!well_formed) return std::nullopt;
  return Line{std::stoll(line.substr(0, point)) * 1000 + std::stoll(milliseconds), answer};
}

// The next line of a watch, which must come and have the watch's form.
Line next_watch_line(StartedRun &watch) {
  std::optional<std::string> text = watch.next_line(kLineWait);
  if (!text) {
    ADD_FAILURE() << "no line came";
    return {};
  }
  std::optional<Line> line = parse_line(*text);
  if (!line) ADD_FAILURE() << "not a watch line: '" << *text << "'";
  return line.value_or(Line{});
}

std::size_t bank_reads(const Trace &trace) {
  return static_cast<std::size_t>(std::count(trace.begin(), trace.end(), kBankRead));
}

// Waits until the watch has read the bank `more` times beyond what its
// trace shows now, so that it has surely seen a change made before.
void wait_for_reads(const StartedRun &watch, std::size_t more) {
  const std::size_t target = bank_reads(watch.trace_so_far()) + more;
  for (int waited_ms = 0; waited_ms < kLineWaitMs; waited_ms += 5) {
    if (bank_reads(watch.trace_so_far()) >= target) return;
    usleep(5000);
  }
  ADD_FAILURE() << "the watch stopped reading the bank";
}

// Drives an input pin of the board from another process, as a button does.
void drive_input(const SimulatedBoard &board, unsigned pin, unsigned level) {
  kavroctl_test::RunOptions input_driver;
  input_driver.program = KAVRO_SIM_INPUT;
  ToolRun run = board.run({std::to_string(pin), std::to_string(level)}, input_driver);
  ASSERT_EQ(run.status, 0) << "kavro-sim-input failed\n" << describe_run(run);
}

// Sets an output pin from another process, as a script does.
void set_output(const SimulatedBoard &board, unsigned pin, unsigned level) {
  ToolRun run = board.run({"--gpio", "setval", std::to_string(pin), "val", std::to_string(level)});
  ASSERT_EQ(run.status, 0) << describe_run(run);
}

// A watch that started and ended on its own terms: the library started,
// the vendor checked, then nothing but reads of the bank, then one stop.
void expect_only_bank_reads(const ToolRun &run) {
  ASSERT_GE(run.trace.size(), 4u) << describe_run(run);
  EXPECT_EQ(run.trace[0], kInitialize);
  EXPECT_EQ(run.trace[1], kVendorRead);
  for (std::size_t i = 2; i + 1 < run.trace.size(); ++i) EXPECT_EQ(run.trace[i], kBankRead) << i;
  EXPECT_EQ(run.trace.back(), kUninitialize);
}

// An end the watch chose: no signal, no error, status 0.
void expect_quiet_end(const ToolRun &run) {
  EXPECT_FALSE(run.timed_out) << describe_run(run);
  EXPECT_EQ(run.signal, 0) << describe_run(run);
  EXPECT_EQ(run.status, 0) << describe_run(run);
  EXPECT_EQ(run.err, "") << describe_run(run);
  expect_only_bank_reads(run);
}

// ---- the command line ------------------------------------------------------------

struct Accepted {
  Args args;
  GpioWatch watch;
};

const Accepted kAccepted[] = {
    {{"--gpio", "watch", "3"}, {0x08, 50, 0, 0}},
    // Pins in any order and in every form a pin may take.
    {{"--gpio", "watch", "7", "0"}, {0x81, 50, 0, 0}},
    {{"--gpio", "watch", "0x7", "+1", "00", " 2"}, {0x87, 50, 0, 0}},
    // The settings at their bounds, their numbers in the same forms.
    {{"--gpio", "watch", "1", "interval", "1", "debounce", "0", "count", "2147483647"},
     {0x02, 1, 0, 2147483647}},
    {{"--gpio", "watch", "interval", "60000", "2", "debounce", "0xea60", "count", "010", "6"},
     {0x44, 60000, 60000, 8}},
    // Words before the command are not the watch's.
    {{"interval", "x", "--gpio", "watch", "4"}, {0x10, 50, 0, 0}},
};

TEST(WatchArguments, SelectsTheWatchWithItsSettings) {
  for (const Accepted &c : kAccepted) {
    SCOPED_TRACE(show(c.args));
    const auto [command, status] = capture::parse_command_line(c.args);
    EXPECT_FALSE(status.has_value()) << "ended with status " << status.value_or(-1);
    EXPECT_EQ(capture::printed(), "");
    EXPECT_EQ(command.gpio_watch.pins, c.watch.pins);
    EXPECT_EQ(command.gpio_watch.interval_ms, c.watch.interval_ms);
    EXPECT_EQ(command.gpio_watch.debounce_ms, c.watch.debounce_ms);
    EXPECT_EQ(command.gpio_watch.count, c.watch.count);
    EXPECT_EQ(std::count(command.gpio_flags.begin(), command.gpio_flags.end(), true), 0);
  }
}

// The textfile's path is the word after "textfile", wherever it stands
// among the watch's words; without it there is none.
TEST(WatchArguments, TextfileTakesTheWordAfterItAsItsPath) {
  struct Case {
    Args args;
    std::string path;
    std::uint32_t pins;
  };
  const Case kCases[] = {
      {{"--gpio", "watch", "3"}, "", 0x08},
      {{"--gpio", "watch", "3", "textfile", "kavro-gpio-3.prom"}, "kavro-gpio-3.prom", 0x08},
      {{"--gpio", "watch", "textfile", "/run/x/w.prom", "1", "2"}, "/run/x/w.prom", 0x06},
      {{"--gpio", "watch", "4", "textfile", "5", "interval", "9"}, "5", 0x10},
      {{"--gpio", "watch", "4", "textfile", "interval"}, "interval", 0x10},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(show(c.args));
    const auto [command, status] = capture::parse_command_line(c.args);
    EXPECT_FALSE(status.has_value()) << "ended with status " << status.value_or(-1);
    EXPECT_EQ(command.gpio_watch_textfile, c.path);
    EXPECT_EQ(command.gpio_watch.pins, c.pins);
  }
}

const std::string kNeedPin = "need gpiopin argument.\n";
const std::string kInvalid = "invalid argument.\n";

struct Refused {
  Args args;
  const std::string &line;
};

const Refused kRefused[] = {
    // No pin at all is said first, whatever else is wrong.
    {{"--gpio", "watch"}, kNeedPin},
    {{"--gpio", "watch", ""}, kNeedPin},
    {{"--gpio", "watch", "interval", "100"}, kNeedPin},
    {{"--gpio", "watch", "count", "1", "debounce", "5"}, kNeedPin},
    {{"--gpio", "watch", "interval"}, kNeedPin},
    {{"--gpio", "watch", "interval", "0"}, kNeedPin},
    {{"--gpio", "watch", "count", "1", "count", "2"}, kNeedPin},
    // Pins outside the bank, or not numbers as a pin is written.
    {{"--gpio", "watch", "8"}, kInvalid},
    {{"--gpio", "watch", "08"}, kInvalid},
    {{"--gpio", "watch", "-1"}, kInvalid},
    {{"--gpio", "watch", "0b1"}, kInvalid},
    {{"--gpio", "watch", "3abc"}, kInvalid},
    {{"--gpio", "watch", "1", "8"}, kInvalid},
    // A pin twice, also in another form.
    {{"--gpio", "watch", "3", "3"}, kInvalid},
    {{"--gpio", "watch", "3", "0x3"}, kInvalid},
    // Settings out of their bounds.
    {{"--gpio", "watch", "3", "interval", "0"}, kInvalid},
    {{"--gpio", "watch", "3", "interval", "60001"}, kInvalid},
    {{"--gpio", "watch", "3", "interval", "-1"}, kInvalid},
    {{"--gpio", "watch", "3", "debounce", "60001"}, kInvalid},
    {{"--gpio", "watch", "3", "debounce", "-1"}, kInvalid},
    {{"--gpio", "watch", "3", "count", "0"}, kInvalid},
    {{"--gpio", "watch", "3", "count", "2147483648"}, kInvalid},
    {{"--gpio", "watch", "3", "count", "-1"}, kInvalid},
    {{"--gpio", "watch", "3", "interval", "5x"}, kInvalid},
    // A setting twice, or missing its number.
    {{"--gpio", "watch", "3", "interval", "10", "interval", "20"}, kInvalid},
    {{"--gpio", "watch", "3", "count", "1", "count", "1"}, kInvalid},
    {{"--gpio", "watch", "3", "count"}, kInvalid},
    {{"--gpio", "watch", "3", "interval", "count", "5"}, kInvalid},
    // Words a watch does not know: every word is read, none ignored.
    {{"--gpio", "watch", "3", "foo"}, kInvalid},
    {{"--gpio", "watch", "3", "INTERVAL", "5"}, kInvalid},
    {{"--gpio", "watch", "3", "--help"}, kInvalid},
    {{"--gpio", "watch", "3", ""}, kInvalid},
    {{"--gpio", "watch", "3", "--gpio"}, kInvalid},
    // A textfile without its path, with an empty one, or twice; the word
    // after it is its path, never a pin.
    {{"--gpio", "watch", "3", "textfile"}, kInvalid},
    {{"--gpio", "watch", "3", "textfile", ""}, kInvalid},
    {{"--gpio", "watch", "3", "textfile", "a.prom", "textfile", "b.prom"}, kInvalid},
    {{"--gpio", "watch", "3", "textfile", "a.prom", "textfile"}, kInvalid},
    {{"--gpio", "watch", "textfile", "3"}, kNeedPin},
};

// Refused before the library is started: the line on standard output,
// status 1, and no library call at all.
TEST(WatchArguments, RefusesWithItsLineAndNoLibraryCall) {
  SimulatedBoard board;
  for (const Refused &c : kRefused) {
    SCOPED_TRACE(show(c.args));
    ToolRun run = board.run(c.args);
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.trace, Trace{});
  }
}

// ---- what it prints --------------------------------------------------------------

// Pins 0-3 of the default board are inputs and 4-7 outputs; the level
// word 0x05 has pins 0 and 2 high. Each change is made only once the line
// of the one before has been read, so every line reaches its reader as the
// change happens, not at the end.
TEST(WatchLines, StartLevelsThenOneLinePerChangeAsItHappens) {
  SimulatedBoard board;
  StartedRun watch = board.start({"--gpio", "watch", "5", "2", "interval", "10", "count", "4"});
  Line gpio2 = next_watch_line(watch);
  Line gpio5 = next_watch_line(watch);
  EXPECT_EQ(gpio2.answer, "gpio2: value 1");
  EXPECT_EQ(gpio5.answer, "gpio5: value 0");
  EXPECT_EQ(gpio2.time_ms, gpio5.time_ms);

  struct Change {
    void (*make)(const SimulatedBoard &, unsigned, unsigned);
    unsigned pin, level;
    std::string answer;
  };
  const Change kChanges[] = {
      {drive_input, 2, 0, "gpio2: value 0"},
      {set_output, 5, 1, "gpio5: value 1"},
      {drive_input, 2, 1, "gpio2: value 1"},
      {set_output, 5, 0, "gpio5: value 0"},
  };
  long long previous_ms = gpio5.time_ms;
  for (const Change &change : kChanges) {
    SCOPED_TRACE(change.answer);
    const long long made_ms = wall_ms();
    change.make(board, change.pin, change.level);
    Line line = next_watch_line(watch);
    EXPECT_EQ(line.answer, change.answer);
    EXPECT_GE(line.time_ms, made_ms);
    EXPECT_GE(line.time_ms, previous_ms);
    previous_ms = line.time_ms;
  }
  ToolRun run = watch.wait();
  EXPECT_EQ(run.out, "");
  expect_quiet_end(run);
}

// Pins that change in one read are one line each, in pin order, with the
// time of that read; the count counts lines, so it can end between them.
TEST(WatchLines, PinsChangedInOneReadAreALineEach) {
  struct Case {
    std::string count;
    std::vector<std::string> answers;
  };
  const Case kCases[] = {
      {"2", {"gpio4: value 1", "gpio5: value 1"}},
      {"1", {"gpio4: value 1"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE("count " + c.count);
    SimulatedBoard board;
    StartedRun watch =
        board.start({"--gpio", "watch", "5", "4", "interval", "10", "count", c.count});
    next_watch_line(watch);
    next_watch_line(watch);
    ASSERT_EQ(board.run({"--gpio", "setbankval", "0x30", "val", "0x30"}).status, 0);
    std::vector<std::string> answers;
    std::vector<long long> times;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      Line line = next_watch_line(watch);
      answers.push_back(line.answer);
      times.push_back(line.time_ms);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(std::count(times.begin(), times.end(), times.front()),
              static_cast<long>(times.size()));
    ToolRun run = watch.wait();
    EXPECT_EQ(run.out, "");
    expect_quiet_end(run);
  }
}

// ---- the debounce ----------------------------------------------------------------

// The watch reads the pulse's level at least once, and the pulse ends long
// before the debounce has passed: a watch without it would print two lines.
TEST(WatchDebounce, PulseShorterThanTheDebounceGivesNoLine) {
  SimulatedBoard board;
  StartedRun watch = board.start({"--gpio", "watch", "2", "interval", "5", "debounce", "60000"});
  EXPECT_EQ(next_watch_line(watch).answer, "gpio2: value 1");
  drive_input(board, 2, 0);
  wait_for_reads(watch, 2);
  drive_input(board, 2, 1);
  wait_for_reads(watch, 2);
  watch.send(SIGTERM);
  ToolRun run = watch.wait();
  EXPECT_EQ(run.out, "");
  expect_quiet_end(run);
}

// The line comes once the level has held, with the time it was first
// seen: so no sooner than the debounce after the time it shows.
TEST(WatchDebounce, ChangeThatHoldsGivesOneLineWithTheTimeFirstSeen) {
  constexpr int kDebounceMs = 300;
  SimulatedBoard board;
  StartedRun watch = board.start(
      {"--gpio", "watch", "2", "interval", "5", "debounce", std::to_string(kDebounceMs)});
  EXPECT_EQ(next_watch_line(watch).answer, "gpio2: value 1");
  const long long made_ms = wall_ms();
  drive_input(board, 2, 0);
  Line line = next_watch_line(watch);
  const long long arrived_ms = wall_ms();
  EXPECT_EQ(line.answer, "gpio2: value 0");
  EXPECT_GE(line.time_ms, made_ms);
  EXPECT_GE(arrived_ms, line.time_ms + kDebounceMs);
  // Held on, the level is not reported again.
  wait_for_reads(watch, 3);
  watch.send(SIGTERM);
  ToolRun run = watch.wait();
  EXPECT_EQ(run.out, "");
  expect_quiet_end(run);
}

// ---- how it ends -----------------------------------------------------------------

// At once, not after the next read: a minute-long interval shows it.
TEST(WatchEnd, EndSignalsStopTheLibraryAndExitWithZero) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPWR}) {
    for (const char *interval : {"50", "60000"}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " at interval " + interval);
      SimulatedBoard board;
      StartedRun watch = board.start({"--gpio", "watch", "3", "interval", interval});
      EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
      watch.send(signal_number);
      ToolRun run = watch.wait();
      EXPECT_EQ(run.out, "");
      expect_quiet_end(run);
    }
  }
}

// Restores a signal's disposition on every path.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal_number)
      : signal_number_(signal_number), previous_(signal(signal_number, SIG_IGN)) {}
  ~IgnoredSignal() { signal(signal_number_, previous_); }

 private:
  int signal_number_;
  sighandler_t previous_;
};

// Started as nohup starts it, a watch outlives a hang-up.
TEST(WatchEnd, SignalIgnoredAtTheStartStaysIgnored) {
  SimulatedBoard board;
  StartedRun watch = [&] {
    IgnoredSignal hangup(SIGHUP);
    return board.start({"--gpio", "watch", "3", "interval", "5"});
  }();
  EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
  watch.send(SIGHUP);
  wait_for_reads(watch, 3);
  watch.send(SIGTERM);
  expect_quiet_end(watch.wait());
}

// The threads of a running process, from /proc: the watch has started its
// guard of the end signals once it has two.
std::size_t thread_count(pid_t pid) {
  std::size_t threads = 0;
  if (DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent *entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++threads;
    closedir(tasks);
  }
  return threads;
}

void wait_until(const std::function<bool()> &done, const char *what) {
  for (int waited_ms = 0; waited_ms < kLineWaitMs; waited_ms += 5) {
    if (done()) return;
    usleep(5000);
  }
  ADD_FAILURE() << "never saw " << what;
}

// A library call that never returns (a controller that does not answer)
// cannot keep an end signal from ending the watch: the signal ends it by
// itself, and the library, still inside its call, is not stopped.
TEST(WatchEnd, EndSignalEndsAWatchHeldInALibraryCall) {
  struct Case {
    const char *where;
    const char *board_file;  // nullptr: the board file is a FIFO nobody writes
    std::size_t start_lines;
  };
  const Case kCases[] = {
      {"the library's start", "fault EApiLibInitialize hang\n", 0},
      {"the vendor check", "fault EApiBoardGetStringA 0 hang\n", 0},
      {"a read of the levels", "fault EApiGPIOGetLevel * hang after 3\n", 2},
      {"opening a board file that is a FIFO", nullptr, 0},
  };
  const int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPWR};
  for (std::size_t k = 0; k < std::size(kCases); ++k) {
    const Case &c = kCases[k];
    {
      const int signal_number = kSignals[k % std::size(kSignals)];
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " in " + c.where);
      SimulatedBoard board;
      board.describe(c.board_file != nullptr ? c.board_file : "");
      if (c.board_file == nullptr) {
        ASSERT_EQ(unlink(board.board_path().c_str()), 0);
        ASSERT_EQ(mkfifo(board.board_path().c_str(), 0600), 0);
      }
      StartedRun watch = board.start({"--gpio", "watch", "3", "5", "interval", "1"});
      for (std::size_t line = 0; line < c.start_lines; ++line) next_watch_line(watch);
      wait_until([&] { return thread_count(watch.pid()) >= 2; }, "the guard thread");
      if (c.board_file != nullptr) {
        wait_until(
            [&] {
              Trace trace = watch.trace_so_far();
              return !trace.empty() && trace.back().ends_with(" -> hangs");
            },
            "the call that hangs");
      }
      watch.send(signal_number);
      ToolRun run = watch.wait();
      EXPECT_FALSE(run.timed_out) << describe_run(run);
      EXPECT_EQ(run.signal, signal_number) << describe_run(run);
      EXPECT_EQ(run.out, "") << describe_run(run);
      EXPECT_EQ(run.err, "") << describe_run(run);
      EXPECT_EQ(std::count(run.trace.begin(), run.trace.end(), kUninitialize), 0)
          << describe_run(run);
    }
  }
}

bool file_exists(const std::string &path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// A signal mask of /proc/PID/status ("SigBlk", "SigIgn", "SigCgt"): bit
// n-1 for signal n. That of the main thread, which runs the loop.
std::uint64_t signal_mask(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  ADD_FAILURE() << "no " << field << " for " << pid;
  return 0;
}

bool in_mask(std::uint64_t mask, int signal_number) {
  return (mask >> (signal_number - 1) & 1) != 0;
}

// The end signals are held back for the loop, the others keep their
// default action: none is held back or ignored, and those a maker's library
// may use are not caught either (a sanitizer build catches the faults to
// report them).
void expect_only_end_signals_held(pid_t pid) {
  const std::uint64_t blocked = signal_mask(pid, "SigBlk");
  const std::uint64_t ignored = signal_mask(pid, "SigIgn");
  const std::uint64_t caught = signal_mask(pid, "SigCgt");
  for (int end : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPWR})
    EXPECT_TRUE(in_mask(blocked, end)) << strsignal(end) << " is not held back";
  std::vector<int> libraries_own = {SIGALRM, SIGIO, SIGVTALRM, SIGPROF};
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time)
    libraries_own.push_back(real_time);
  for (int own : libraries_own) {
    SCOPED_TRACE(strsignal(own));
    EXPECT_FALSE(in_mask(blocked, own));
    EXPECT_FALSE(in_mask(ignored, own));
    EXPECT_FALSE(in_mask(caught, own));
  }
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(fault));
    EXPECT_FALSE(in_mask(blocked, fault));
    EXPECT_FALSE(in_mask(ignored, fault));
  }
}

// The signals a maker's library may use for itself (SIGALRM, SIGIO, the
// real-time ones) and the faults are left alone; only the end signals are
// the watch's.
TEST(WatchEnd, OnlyTheEndSignalsAreHeldBack) {
  SimulatedBoard board;
  StartedRun watch = board.start({"--gpio", "watch", "3", "interval", "5"});
  EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
  // A wrapper (valgrind) has masks of its own, which would stand for the watch's.
  if (std::getenv("KAVROCTL_TEST_WRAPPER") == nullptr) expect_only_end_signals_held(watch.pid());
  // And one of the others ends it by its default action, unheard.
  watch.send(SIGALRM);
  ToolRun run = watch.wait();
  EXPECT_EQ(run.signal, SIGALRM) << describe_run(run);
  EXPECT_EQ(std::count(run.trace.begin(), run.trace.end(), kUninitialize), 0);
}

RunOptions slow_stop() {
  RunOptions options;
  options.settings = kavroctl_test::preloading(SLOW_STOP_SHIM);
  return options;
}

// Once the loop has heard the end, the end is its own however long it
// takes: a library whose stop takes a second is stopped, and the watch
// exits with status 0, its file removed; also when another end signal
// comes while it stops, and when it ended by its count.
TEST(WatchEnd, SlowStopAfterTheEndIsWaitedFor) {
  struct Case {
    const char *end;
    Args settings;
    void (*make_it_end)(const SimulatedBoard &, StartedRun &, const std::string &path);
  };
  const Case kCases[] = {
      {"a signal",
       {},
       [](const SimulatedBoard &, StartedRun &watch, const std::string &) { watch.send(SIGTERM); }},
      {"a signal, then another while it stops",
       {},
       [](const SimulatedBoard &, StartedRun &watch, const std::string &path) {
         watch.send(SIGTERM);
         // The file goes right before the stop.
         wait_until([&] { return !file_exists(path); }, "the end");
         watch.send(SIGINT);
       }},
      {"its count",
       {"count", "1"},
       [](const SimulatedBoard &board, StartedRun &, const std::string &) {
         drive_input(board, 3, 1);
       }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.end);
    SimulatedBoard board;
    const std::string path = board.folder() + "/kavro-gpio-3.prom";
    Args args = {"--gpio", "watch", "3", "interval", "5", "textfile", path};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    StartedRun watch = board.start(args, slow_stop());
    EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
    wait_until([&] { return file_exists(path); }, "the file");
    c.make_it_end(board, watch, path);
    ToolRun run = watch.wait();
    EXPECT_FALSE(run.timed_out) << describe_run(run);
    EXPECT_EQ(run.signal, 0) << describe_run(run);
    EXPECT_EQ(run.status, 0) << describe_run(run);
    EXPECT_EQ(run.err, "") << describe_run(run);
    expect_only_bank_reads(run);
    EXPECT_FALSE(file_exists(path)) << "the watch left its file";
  }
}

// A stop that never returns once the loop heard the end is not cut short
// by the guard, nor by another end signal: SIGKILL ends it, the file
// already removed.
TEST(WatchEnd, StopThatHangsAfterTheEndIsLeftToSigkill) {
  SimulatedBoard board;
  board.describe("fault EApiLibUnInitialize hang\n");
  const std::string path = board.folder() + "/kavro-gpio-3.prom";
  StartedRun watch = board.start({"--gpio", "watch", "3", "interval", "5", "textfile", path});
  EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
  wait_until([&] { return thread_count(watch.pid()) >= 2 && file_exists(path); }, "the guard");
  watch.send(SIGTERM);
  wait_until([&] { return watch.trace_so_far().back() == "EApiLibUnInitialize -> hangs"; },
             "the stop that hangs");
  EXPECT_FALSE(file_exists(path)) << "the end began without removing the file";
  watch.send(SIGINT);
  watch.send(SIGKILL);
  ToolRun run = watch.wait();
  EXPECT_FALSE(run.timed_out) << describe_run(run);
  EXPECT_EQ(run.signal, SIGKILL) << describe_run(run);
  EXPECT_EQ(run.err, "") << describe_run(run);
}

// Whether the process ends within the time a line may take, seen without
// reading its output or reaping it.
bool ends_unread(const StartedRun &watch) {
  for (int waited_ms = 0; waited_ms < kLineWaitMs; waited_ms += 5) {
    siginfo_t info{};
    if (waitid(P_PID, watch.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == watch.pid())
      return true;
    usleep(5000);
  }
  return false;
}

int bytes_in_pipe(int fd) {
  int bytes = 0;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// A reader that stalls leaves the watch with a line it cannot write; an
// end signal must still end it, not wait for the reader.
TEST(WatchEnd, EndSignalIsHeardWhileAStalledReaderHoldsALine) {
  SimulatedBoard board;
  StartedRun watch = board.start({"--gpio", "watch", "4", "5", "6", "7", "interval", "1"});
  ASSERT_GE(fcntl(watch.stdout_fd(), F_SETPIPE_SZ, 4096), 4096);
  for (int pin = 4; pin <= 7; ++pin) next_watch_line(watch);
  // Each bank write changes all four pins; once its lines stop arriving,
  // the pipe is full and the watch holds a line.
  bool held = false;
  for (int round = 0; !held && round < 200; ++round) {
    const int before = bytes_in_pipe(watch.stdout_fd());
    ASSERT_EQ(board.run({"--gpio", "setbankval", "0xf0", "val", round % 2 ? "0" : "0xf0"}).status,
              0);
    held = true;
    for (int waited_ms = 0; held && waited_ms < 2000; waited_ms += 5) {
      held = bytes_in_pipe(watch.stdout_fd()) == before;
      if (held) usleep(5000);
    }
  }
  ASSERT_TRUE(held) << "the pipe never filled";
  watch.send(SIGTERM);
  EXPECT_TRUE(ends_unread(watch)) << "the end signal waited for the reader";
  expect_quiet_end(watch.wait());
}

// A reader that stops (`| head -n 1`) ends the watch quietly: it chose to
// stop. Noticed when no change comes, and when one does.
TEST(WatchEnd, ReaderThatGoesAwayEndsItQuietly) {
  struct Case {
    const char *name;
    const char *interval;
    bool change_after;
  };
  const Case kCases[] = {
      {"no change", "50", false},
      {"no change, long interval", "1000", false},
      {"a change after", "10", true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    SimulatedBoard board;
    StartedRun watch = board.start({"--gpio", "watch", "3", "interval", c.interval});
    EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
    watch.close_stdout();
    if (c.change_after) drive_input(board, 3, 1);
    expect_quiet_end(watch.wait());
  }
}

TEST(WatchEnd, ReaderGoneBeforeTheFirstLineEndsItQuietly) {
  SimulatedBoard board;
  ToolRun run = board.run({"--gpio", "watch", "3"}, Stdout::broken_pipe);
  expect_quiet_end(run);
}

// A read that fails after some good ones, or at the first: one line on
// standard error with the library's status, the library stopped, status 1.
TEST(WatchEnd, FailedReadEndsItWithStatusOne) {
  const std::string kFailedRead = "EApiGPIOGetLevel id=0x00010000 mask=0x000000ff -> 0xe0000002";
  for (unsigned good_reads : {0u, 4u}) {
    SCOPED_TRACE(std::to_string(good_reads) + " good reads");
    SimulatedBoard board;
    board.describe("fault EApiGPIOGetLevel * status 0xE0000002 after " +
                   std::to_string(good_reads) + "\n");
    ToolRun run = board.run({"--gpio", "watch", "3", "6", "interval", "1"});
    EXPECT_EQ(run.status, 1) << describe_run(run);
    EXPECT_EQ(run.err, "kavroctl: reading the GPIO levels failed (status 0xe0000002)\n");
    Trace trace = {kInitialize, kVendorRead};
    trace.insert(trace.end(), good_reads, kBankRead);
    trace.push_back(kFailedRead);
    trace.push_back(kUninitialize);
    EXPECT_EQ(run.trace, trace);
    std::vector<std::string> answers;
    for (std::size_t at = 0; at < run.out.size();) {
      std::size_t end = run.out.find('\n', at);
      std::optional<Line> line = parse_line(run.out.substr(at, end - at));
      answers.push_back(line ? line->answer : "?");
      at = end == std::string::npos ? run.out.size() : end + 1;
    }
    const std::vector<std::string> start_lines = {"gpio3: value 0", "gpio6: value 0"};
    EXPECT_EQ(answers, good_reads == 0 ? std::vector<std::string>{} : start_lines);
  }
}

// The watch runs the start every command runs: a board of another vendor,
// or a library that does not start, is never watched. The first is a
// refusal, status 1; the second has a status of its own, so that a
// service manager can tell it from a watch that ran and then ended. Its
// guard of the end signals, started before the library, is gone by the
// exit there too: the process ends with its one thread.
TEST(WatchEnd, BoardThatCannotBeUsedIsNotWatched) {
  struct Case {
    const char *board_file;
    std::string out, err;
    int status;
    Trace trace;
  };
  const Case kCases[] = {
      {"string 0 \"Other\"\n",
       "Board vendor not support, exit\n",
       "",
       1,
       {kInitialize, kVendorRead, kUninitialize}},
      {"fault EApiLibInitialize status 0xE0000009\n",
       "",
       "kavroctl: board library did not start (status 0xe0000009)\n",
       5,
       {"EApiLibInitialize -> 0xe0000009"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.board_file);
    SimulatedBoard board;
    board.describe(c.board_file);
    const std::string threads_path = board.folder() + "/threads-at-exit";
    RunOptions options;
    options.settings = kavroctl_test::preloading(THREADS_AT_EXIT_SHIM);
    options.settings.push_back("THREADS_AT_EXIT=" + threads_path);
    ToolRun run = board.run({"--gpio", "watch", "3"}, options);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.trace, c.trace);
    // A wrapper (valgrind) has threads of its own.
    if (std::getenv("KAVROCTL_TEST_WRAPPER") == nullptr) {
      EXPECT_EQ(kavroctl_test::read_file(threads_path), "1\n");
    }
  }
}

// Output that cannot be written is a failure, as for every command: status
// 1, the one line naming the error, the library stopped, no signal death.
// (Under a file-size limit the board's trace may say so too.)
TEST(WatchEnd, UnwritableStandardOutputEndsItWithStatusOne) {
  struct Case {
    Stdout mode;
    std::string error;
  };
  const Case kCases[] = {
      {Stdout::full, "No space left on device"},
      {Stdout::closed, "Bad file descriptor"},
      {Stdout::size_limited_file, "File too large"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.error);
    SimulatedBoard board;
    ToolRun run = board.run({"--gpio", "watch", "3"}, c.mode);
    EXPECT_EQ(run.signal, 0) << describe_run(run);
    EXPECT_EQ(run.status, 1) << describe_run(run);
    EXPECT_NE(run.err.find("kavroctl: cannot write standard output: " + c.error + "\n"),
              std::string::npos)
        << describe_run(run);
    if (c.mode != Stdout::size_limited_file) expect_only_bank_reads(run);
  }
}

// ---- the textfile ----------------------------------------------------------------

std::optional<std::string> file_text(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The value of the sample `series` (name and labels) in an exposition.
std::optional<std::string> sample(const std::string &text, const std::string &series) {
  const std::string start = series + " ";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, start.size(), start) == 0)
      return text.substr(at + start.size(), end - at - start.size());
    at = end + 1;
  }
  return std::nullopt;
}

std::string pin_series(const char *family, unsigned pin) {
  return std::string(family) + "{pin=\"" + std::to_string(pin) + "\"}";
}

// Waits until the file holds `value` for `series`; what it last held.
std::string wait_for_sample(const std::string &path, const std::string &series,
                            const std::string &value) {
  std::string text;
  for (int waited_ms = 0; waited_ms < kLineWaitMs; waited_ms += 5) {
    text = file_text(path).value_or("");
    if (sample(text, series) == value) return text;
    usleep(5000);
  }
  ADD_FAILURE() << series << " never became " << value << " in:\n" << text;
  return text;
}

// The names in the board's folder other than its own files: what a watch
// left there.
std::vector<std::string> left_in(const SimulatedBoard &board) {
  std::vector<std::string> names;
  if (DIR *folder = opendir(board.folder().c_str())) {
    while (dirent *entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name.rfind("board", 0) != 0 &&
          name.rfind("gpio-state", 0) != 0 && name.find("trace") == std::string::npos)
        names.push_back(name);
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "1766400000.125" from a line's time in milliseconds.
std::string seconds_text(long long time_ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", time_ms / 1000, time_ms % 1000);
  return text;
}

// The file counts what the lines show: the levels as printed, each change
// line once, when each pin last changed; written at the start, and again
// after changes.
TEST(WatchTextfile, HoldsWhatTheLinesShowedAndGoesWithTheWatch) {
  SimulatedBoard board;
  const std::string path = board.folder() + "/kavro-gpio.prom";
  StartedRun watch = board.start({"--gpio", "watch", "3", "1", "interval", "5", "textfile", path});
  Line gpio1 = next_watch_line(watch);
  Line gpio3 = next_watch_line(watch);
  ASSERT_EQ(gpio3.answer, "gpio3: value 0");
  const std::string start = seconds_text(gpio1.time_ms);
  std::string text = wait_for_sample(path, "kavro_gpio_watch_up{pin=\"3\"}", "1");
  EXPECT_EQ(sample(text, "kavro_gpio_watch_up{pin=\"1\"}"), "1");
  EXPECT_EQ(sample(text, "kavro_gpio_watch_up{pin=\"0\"}"), std::nullopt) << "not watched";
  for (unsigned pin : {1u, 3u}) {
    EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_start_time_seconds", pin)), start);
    EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_changes_total", pin)), "0");
    EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_last_change_time_seconds", pin)), start);
  }
  EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_level", 1)), "0");

  drive_input(board, 3, 1);
  next_watch_line(watch);
  drive_input(board, 3, 0);
  Line last = next_watch_line(watch);
  text = wait_for_sample(path, pin_series("kavro_gpio_watch_changes_total", 3), "2");
  EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_level", 3)), "0");
  EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_last_change_time_seconds", 3)),
            seconds_text(last.time_ms));
  EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_changes_total", 1)), "0");
  EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_start_time_seconds", 3)), start);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  watch.send(SIGTERM);
  expect_quiet_end(watch.wait());
  EXPECT_FALSE(file_exists(path)) << "a watch that ended left its file";
  EXPECT_EQ(left_in(board), std::vector<std::string>{});
}

// Every end the process lives to see removes the file, so that a stopped
// watch is an absent series: its own ends, and a signal that ends it while
// a library call holds it.
TEST(WatchTextfile, EveryEndRemovesTheFile) {
  struct Case {
    const char *end;
    const char *board_file;
    Args settings;
    void (*make_it_end)(const SimulatedBoard &, StartedRun &);
    int status, signal;
  };
  const Case kCases[] = {
      {"an end signal",
       "",
       {},
       [](const SimulatedBoard &, StartedRun &watch) { watch.send(SIGTERM); },
       0,
       0},
      {"its count",
       "",
       {"count", "1"},
       [](const SimulatedBoard &board, StartedRun &) { drive_input(board, 3, 1); },
       0,
       0},
      {"its reader gone",
       "",
       {},
       [](const SimulatedBoard &, StartedRun &watch) { watch.close_stdout(); },
       0,
       0},
      {"a failed read",
       "fault EApiGPIOGetLevel * status 0xE0000002 after 40\n",
       {},
       [](const SimulatedBoard &, StartedRun &) {},
       1,
       0},
      {"a signal while a library call is held",
       "fault EApiGPIOGetLevel * hang after 3\n",
       {},
       [](const SimulatedBoard &, StartedRun &watch) {
         wait_until([&] { return watch.trace_so_far().back().ends_with(" -> hangs"); },
                    "the call that hangs");
         watch.send(SIGTERM);
       },
       -1,
       SIGTERM},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.end);
    SimulatedBoard board;
    board.describe(c.board_file);
    const std::string path = board.folder() + "/kavro-gpio-3.prom";
    Args args = {"--gpio", "watch", "3", "interval", "10", "textfile", path};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    StartedRun watch = board.start(args);
    wait_until([&] { return file_exists(path); }, "the file");
    c.make_it_end(board, watch);
    ToolRun run = watch.wait();
    EXPECT_FALSE(run.timed_out) << describe_run(run);
    EXPECT_EQ(run.status, c.status) << describe_run(run);
    EXPECT_EQ(run.signal, c.signal) << describe_run(run);
    EXPECT_FALSE(file_exists(path)) << "the watch left its file";
    EXPECT_EQ(left_in(board), std::vector<std::string>{});
  }
}

// A signal while a write of the file is held by its disk (inside the sync
// of the new file, or of the directory once the file is renamed into
// place) ends the watch by itself after the grace, and that end removes
// what the write had made: the new file, its temporary, whichever is there.
TEST(WatchTextfile, SignalDuringASlowWriteRemovesWhatItMade) {
  for (const char *held_sync_of : {"file", "directory"}) {
    SCOPED_TRACE(std::string("held in the sync of the ") + held_sync_of);
    SimulatedBoard board;
    const std::string path = board.folder() + "/kavro-gpio-3.prom";
    const std::string gate = board.folder() + "/gate";
    RunOptions held;
    held.settings = kavroctl_test::preloading(HELD_SYNC_SHIM);
    held.settings.push_back("HELD_SYNC_GATE=" + gate);
    held.settings.push_back(std::string("HELD_SYNC_OF=") + held_sync_of);
    StartedRun watch =
        board.start({"--gpio", "watch", "3", "interval", "10", "textfile", path}, held);
    EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
    wait_until([&] { return file_exists(gate + ".held"); }, "the held sync");
    watch.send(SIGTERM);
    ToolRun run = watch.wait();
    EXPECT_FALSE(run.timed_out) << describe_run(run);
    EXPECT_EQ(run.signal, SIGTERM) << describe_run(run);
    EXPECT_FALSE(file_exists(path)) << "the watch left its file";
    EXPECT_EQ(left_in(board), std::vector<std::string>{"gate.held"});
  }
}

// The end removes the file only while it is one this watch wrote: what
// another program put at the path since is left, also when that program
// wrote twice, and the second file took the inode number the first had
// freed (ext4 hands one straight back), and also when it is another watch
// of the same path.
TEST(WatchTextfile, AnotherWritersFileIsLeftAtTheEnd) {
  struct Case {
    const char *other;
    void (*write_over)(const SimulatedBoard &, const std::string &path,
                       std::optional<StartedRun> &other_watch);
  };
  const Case kCases[] = {
      {"two --metrics textfile runs",
       [](const SimulatedBoard &board, const std::string &path, std::optional<StartedRun> &) {
         // Untraced, so that no trace file of theirs takes the freed number.
         RunOptions untraced;
         untraced.settings = {"KAVRO_SIM_TRACE="};
         for (int run = 0; run < 2; ++run)
           ASSERT_EQ(board.run({"--metrics", "textfile", path}, untraced).status, 0);
       }},
      {"another watch",
       [](const SimulatedBoard &board, const std::string &path,
          std::optional<StartedRun> &other_watch) {
         other_watch.emplace(
             board.start({"--gpio", "watch", "1", "interval", "10", "textfile", path}));
         wait_for_sample(path, "kavro_gpio_watch_up{pin=\"1\"}", "1");
       }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.other);
    SimulatedBoard board;
    const std::string path = board.folder() + "/kavro-gpio-3.prom";
    StartedRun watch = board.start({"--gpio", "watch", "3", "interval", "10", "textfile", path});
    wait_for_sample(path, "kavro_gpio_watch_up{pin=\"3\"}", "1");
    std::optional<StartedRun> other_watch;
    c.write_over(board, path, other_watch);
    const std::optional<std::string> others = file_text(path);
    watch.send(SIGTERM);
    expect_quiet_end(watch.wait());
    EXPECT_EQ(file_text(path), others) << "the other writer's file went";
    if (other_watch) {
      other_watch->send(SIGTERM);
      expect_quiet_end(other_watch->wait());
      EXPECT_FALSE(file_exists(path)) << "the other watch left its own file";
    }
  }
}

// A watch killed outright cannot remove its file: the next watch of the
// path replaces it, with a start of its own.
TEST(WatchTextfile, KilledWatchLeavesItsFileForTheNextToReplace) {
  SimulatedBoard board;
  const std::string path = board.folder() + "/kavro-gpio-3.prom";
  const Args args = {"--gpio", "watch", "3", "interval", "10", "textfile", path};
  StartedRun killed = board.start(args);
  const std::string first_start = seconds_text(next_watch_line(killed).time_ms);
  std::string series = pin_series("kavro_gpio_watch_start_time_seconds", 3);
  wait_for_sample(path, series, first_start);
  killed.send(SIGKILL);
  EXPECT_EQ(killed.wait().signal, SIGKILL);
  EXPECT_EQ(sample(file_text(path).value_or(""), series), first_start) << "the file went";

  usleep(10000);  // a start a clear time later
  StartedRun next = board.start(args);
  const std::string next_start = seconds_text(next_watch_line(next).time_ms);
  ASSERT_NE(next_start, first_start);
  wait_for_sample(path, series, next_start);
  next.send(SIGTERM);
  expect_quiet_end(next.wait());
  EXPECT_FALSE(file_exists(path));
}

// The lines are the watch's first job: a file it cannot write is said once,
// the lines go on, and the first write that works again is said too.
TEST(WatchTextfile, FailedWriteIsSaidOnceAndTheLinesGoOn) {
  SimulatedBoard board;
  const std::string folder = board.folder() + "/textfiles";
  const std::string path = folder + "/kavro-gpio-3.prom";
  StartedRun watch = board.start({"--gpio", "watch", "3", "interval", "10", "textfile", path});
  EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 0");
  // Tried again every second meanwhile: said once all the same.
  wait_for_reads(watch, 150);
  drive_input(board, 3, 1);
  EXPECT_EQ(next_watch_line(watch).answer, "gpio3: value 1");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  wait_for_sample(path, pin_series("kavro_gpio_watch_changes_total", 3), "1");
  watch.send(SIGTERM);
  ToolRun run = watch.wait();
  EXPECT_EQ(run.status, 0) << describe_run(run);
  EXPECT_EQ(run.err, "kavroctl: cannot write " + path +
                         ": No such file or directory\n"
                         "kavroctl: wrote " +
                         path + " again\n");
  EXPECT_FALSE(file_exists(path));
}

// However fast the input bounces, the file is written at most four times a
// second, and every change line is counted all the same.
TEST(WatchTextfile, BouncingInputIsAllCountedInAFewWritesASecond) {
  SimulatedBoard board;
  const std::string path = board.folder() + "/kavro-gpio-3.prom";
  const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(notify, 0);
  ASSERT_GE(inotify_add_watch(notify, board.folder().c_str(), IN_MOVED_TO), 0);
  StartedRun watch = board.start({"--gpio", "watch", "3", "interval", "1", "textfile", path});
  next_watch_line(watch);
  const auto started = std::chrono::steady_clock::now();
  for (unsigned round = 0; round < 40; ++round) drive_input(board, 3, (round + 1) % 2);
  // Every change line, until the file has counted as many as were printed.
  std::size_t change_lines = 0;
  std::string text;
  for (int waited_ms = 0; waited_ms < kLineWaitMs / 2; waited_ms += 20) {
    while (std::optional<std::string> line = watch.next_line(std::chrono::milliseconds(20)))
      if (parse_line(*line)) ++change_lines;
    text = file_text(path).value_or("");
    if (sample(text, pin_series("kavro_gpio_watch_changes_total", 3)) ==
        std::to_string(change_lines))
      break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(sample(text, pin_series("kavro_gpio_watch_changes_total", 3)),
            std::to_string(change_lines));
  std::size_t writes = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = read(notify, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto *event = reinterpret_cast<const inotify_event *>(events + at);
      if (event->len > 0 && std::string(event->name) == "kavro-gpio-3.prom") ++writes;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(notify);
  EXPECT_GE(change_lines, 14u);
  // The start's write, and one a quarter second after each before it.
  EXPECT_LE(static_cast<double>(writes), 2 + seconds * 4)
      << writes << " writes in " << seconds << " s for " << change_lines << " changes";
  watch.send(SIGTERM);
  expect_quiet_end(watch.wait());
}

}  // namespace
