// SPDX-License-Identifier: Apache-2.0
// The harness that starts every end-to-end run, on small shell programs
// that misbehave the ways a broken kavroctl could: what it reports of a
// run's end, and that no run, however it hangs, outlives its time limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace kavroctl_test {
namespace {

using namespace std::chrono_literals;
using Result = Run;  // a plain "Run" in a test body is testing::Test::Run

constexpr auto kShortLimit = 500ms;
// How long a test waits for something that takes microseconds.
constexpr auto kPatience = 10s;

Launch shell(const std::string &script, std::chrono::milliseconds limit = default_time_limit()) {
  Launch launch;
  launch.argv = {"/bin/sh", "-c", script};
  launch.time_limit = limit;
  return launch;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = ::testing::TempDir() + "run-tool-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether a process is gone or a zombie: it runs no more.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  std::size_t after_name = text.rfind(')');
  return after_name != std::string::npos && text.compare(after_name, 3, ") Z") == 0;
}

bool stops_within_patience(pid_t pid) {
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms))
    if (stopped(pid)) return true;
  return false;
}

pid_t pid_written_in(const std::string &path) {
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms)) {
    std::ifstream file(path);
    pid_t pid = 0;
    if (file >> pid && pid > 0) return pid;
  }
  return 0;
}

// ---- how a run ended --------------------------------------------------------------

TEST(RunEnd, ExitStatusAndTheTwoStreamsAreKeptApart) {
  Result run = StartedRun(shell(R"(printf 'out\000put'; printf 'err' >&2; exit 3)")).wait();
  EXPECT_EQ(run.out, std::string("out\0put", 7)) << describe_run(run);
  EXPECT_EQ(run.err, "err") << describe_run(run);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.signal, 0);
  EXPECT_FALSE(run.timed_out);
}

// A crash is a crash: it must never read as the harness giving up on a
// slow run, not even when the signal is the one a time-out sends.
TEST(RunEnd, DeathBySignalIsReportedAsTheSignalNotAsATimeOut) {
  for (int signal_number : {SIGSEGV, SIGABRT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    Result run =
        StartedRun(shell("printf before; kill -" + std::to_string(signal_number) + " $$")).wait();
    EXPECT_EQ(run.signal, signal_number) << describe_run(run);
    EXPECT_EQ(run.status, -1) << describe_run(run);
    EXPECT_FALSE(run.timed_out) << describe_run(run);
    EXPECT_EQ(run.out, "before");
  }
}

// ---- the time limit ---------------------------------------------------------------

// Every way a run can hang: writing nothing, holding its output open, or
// closing its output and going on, which only waiting for its end can
// notice. Each is ended at the limit, its output so far kept.
TEST(RunTimeLimit, EndsARunHowEverItHangs) {
  const std::vector<std::string> scripts = {
      "printf started; exec sleep 30",
      "printf started; exec >&- 2>&-; exec sleep 30",
      "printf started; exec >&- 2>&-; while :; do :; done",
  };
  for (const std::string &script : scripts) {
    SCOPED_TRACE(script);
    Result run = StartedRun(shell(script, kShortLimit)).wait();
    EXPECT_TRUE(run.timed_out) << describe_run(run);
    EXPECT_EQ(run.signal, SIGKILL) << describe_run(run);
    EXPECT_EQ(run.out, "started");
  }
}

// What the run started goes with it, also when it holds the run's output
// open after the run itself has ended.
TEST(RunTimeLimit, EndsTheRunsWholeProcessGroup) {
  ScratchFolder scratch;
  const std::string pid_file = scratch.file("pid");
  const std::vector<std::string> scripts = {
      "sleep 30 & echo $! > " + pid_file + "; wait",
      "sleep 30 & echo $! > " + pid_file + "; exit 0",
  };
  for (const std::string &script : scripts) {
    SCOPED_TRACE(script);
    std::filesystem::remove(pid_file);
    Result run = StartedRun(shell(script, kShortLimit)).wait();
    EXPECT_TRUE(run.timed_out) << describe_run(run);
    pid_t left = pid_written_in(pid_file);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(stops_within_patience(left)) << "process " << left << " outlived its run";
  }
}

// A run dropped without a wait, as when an assertion returns early, is
// ended and reaped there and then.
TEST(RunTimeLimit, ADroppedRunIsEndedAndReaped) {
  ScratchFolder scratch;
  const std::string pid_file = scratch.file("pid");
  pid_t pid = 0;
  {
    StartedRun started(shell("echo $$ > " + pid_file + "; exec sleep 30"));
    pid = pid_written_in(pid_file);
    ASSERT_GT(pid, 0);
  }
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "not reaped";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(stopped(pid));
}

// ---- what a run is given --------------------------------------------------------

// Sets a variable of the test process for as long as it lives, as a user's
// environment would have it; restores it on every path.
class TestProcessVariable {
 public:
  TestProcessVariable(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~TestProcessVariable() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  TestProcessVariable(const TestProcessVariable &) = delete;
  TestProcessVariable &operator=(const TestProcessVariable &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The values of each of `names` in an environment as env(1) prints it,
// one entry a line: a name given twice shows twice.
std::vector<std::vector<std::string>> values_of(const std::string &printed,
                                                const std::vector<std::string> &names) {
  std::vector<std::vector<std::string>> values(names.size());
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (line.starts_with(names[i] + "=")) values[i].push_back(line.substr(names[i].size() + 1));
  }
  return values;
}

// The run gets the board's settings and the test's, never the user's
// settings of the simulated board; a test's setting replaces a variable of
// its name, the board's or an inherited one; the test process keeps its own.
TEST(RunEnvironment, SettingsReplaceTheirNamesInTheRunAlone) {
  TestProcessVariable users_board("KAVRO_SIM_BOARD", "users-board");
  TestProcessVariable probe("HARNESS_PROBE", "inherited");
  using Values = std::vector<std::string>;
  struct Case {
    const char *name;
    std::vector<std::string> settings;
    bool described;
    const char *state;  // nullptr: the board's own
    Values probe;
  };
  const Case kCases[] = {
      {"nothing added", {}, false, nullptr, {"inherited"}},
      {"the board described", {}, true, nullptr, {"inherited"}},
      {"an inherited one replaced", {"HARNESS_PROBE=set"}, false, nullptr, {"set"}},
      {"the board's replaced, the last one wins",
       {"KAVRO_SIM_STATE=elsewhere", "HARNESS_PROBE=first", "HARNESS_PROBE=last"},
       true,
       "elsewhere",
       {"last"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    SimulatedBoard board;
    if (c.described) board.describe("");
    RunOptions options;
    options.program = "env";
    options.settings = c.settings;
    Result run = board.run({}, options);
    ASSERT_EQ(run.status, 0) << describe_run(run);
    const Values board_file = c.described ? Values{board.board_path()} : Values{};
    EXPECT_EQ(values_of(run.out, {"KAVRO_SIM_STATE", "KAVRO_SIM_BOARD", "HARNESS_PROBE"}),
              (std::vector<Values>{{c.state ? c.state : board.state_path()}, board_file, c.probe}));
    EXPECT_STREQ(std::getenv("HARNESS_PROBE"), "inherited");
    EXPECT_STREQ(std::getenv("KAVRO_SIM_BOARD"), "users-board");
  }
}

// Another program of the board's is started as it is: the wrapper, there
// to check the tool, is not put around it.
TEST(RunEnvironment, OnlyTheToolRunsUnderTheWrapper) {
  TestProcessVariable wrapper("KAVROCTL_TEST_WRAPPER", "/bin/echo wrapped");
  SimulatedBoard board;
  RunOptions other;
  other.program = "/bin/sh";
  EXPECT_EQ(board.run({"-c", "printf ran"}, other).out, "ran");
  EXPECT_EQ(board.run({"--version"}).out,
            std::string("wrapped ") + KAVROCTL_BINARY + " --version\n");
}

// A preloaded shim keeps the sanitizer options the test was given.
TEST(RunEnvironment, PreloadingKeepsTheSanitizerOptions) {
  struct Case {
    const char *inherited;
    std::string asan_options;
  };
  const Case kCases[] = {
      {nullptr, "ASAN_OPTIONS=verify_asan_link_order=0"},
      {"", "ASAN_OPTIONS=verify_asan_link_order=0"},
      {"detect_leaks=1", "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.inherited != nullptr ? c.inherited : "(unset)");
    TestProcessVariable asan_options("ASAN_OPTIONS", c.inherited);
    EXPECT_EQ(preloading("shim.so"),
              (std::vector<std::string>{"LD_PRELOAD=shim.so", c.asan_options}));
  }
}

// ---- runs under way at once ------------------------------------------------------

// Each writes more than a pipe holds on both streams: a harness that waited
// for one run's end before reading the others' would stall them.
TEST(ConcurrentRuns, EveryRunsOutputIsReadWhole) {
  constexpr std::size_t kBytes = 300000;
  std::vector<StartedRun> started;
  for (char letter : {'a', 'b', 'c', 'd'}) {
    std::ostringstream script;
    script << "head -c " << kBytes << " /dev/zero | tr '\\0' " << letter << "; "
           << "head -c " << kBytes << " /dev/zero | tr '\\0' " << letter << " >&2; exit "
           << letter - 'a';
    started.emplace_back(shell(script.str()));
  }
  std::vector<Result> runs = wait_all(started);
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const char letter = static_cast<char>('a' + i);
    EXPECT_FALSE(runs[i].timed_out);
    EXPECT_EQ(runs[i].status, static_cast<int>(i));
    EXPECT_EQ(runs[i].out, std::string(kBytes, letter));
    EXPECT_EQ(runs[i].err, std::string(kBytes, letter));
  }
}

// One run that hangs ends at its own limit; the others are not held up
// nor ended with it.
TEST(ConcurrentRuns, EachRunHasItsOwnTimeLimit) {
  std::vector<StartedRun> started;
  started.emplace_back(shell("exec sleep 30", kShortLimit));
  started.emplace_back(shell("sleep 1; printf late; exit 4"));
  std::vector<Result> runs = wait_all(started);
  EXPECT_TRUE(runs[0].timed_out) << describe_run(runs[0]);
  EXPECT_FALSE(runs[1].timed_out) << describe_run(runs[1]);
  EXPECT_EQ(runs[1].status, 4);
  EXPECT_EQ(runs[1].out, "late");
}

}  // namespace
}  // namespace kavroctl_test
