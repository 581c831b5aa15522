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
#include <fstream>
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
    Result run = StartedRun(shell("printf before; kill -" + std::to_string(signal_number) + " $$")).wait();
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
