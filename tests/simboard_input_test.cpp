// SPDX-License-Identifier: Apache-2.0
// The simulated board from the outside, beside kavroctl: kavro-sim-input
// driving input pins that the tool then reads, and what a run of the tool
// gets when the state lock is held, the state path is no file, or the
// state file is corrupt.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

#ifndef KAVRO_SIM_INPUT
#error "KAVRO_SIM_INPUT must name the kavro-sim-input under test"
#endif

namespace {

using kavroctl_test::describe_run;
using kavroctl_test::read_file;
using Result = kavroctl_test::Run;  // "Run" is a member of every test
using kavroctl_test::SimulatedBoard;

using Args = std::vector<std::string>;

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs kavro-sim-input on the board's state file (and board file, if it
// has one), with extra environment settings, under a time limit.
Result drive(const SimulatedBoard &board, const Args &args, const Args &settings = {}) {
  kavroctl_test::RunOptions input_driver;
  input_driver.program = KAVRO_SIM_INPUT;
  input_driver.settings = settings;
  return board.run(args, input_driver);
}

// ---------------------------------------------------------------------------
// kavro-sim-input

TEST(SimInput, DrivesAnInputThatTheToolThenReads) {
  SimulatedBoard board;
  for (const char *level : {"1", "0", "1"}) {
    Result in = drive(board, {"3", level});
    EXPECT_EQ(in.status, 0) << describe_run(in);
    EXPECT_EQ(in.out + in.err, "");
    Result run = board.run({"--gpio", "getval", "3"});
    EXPECT_EQ(run.out, std::string("gpio3: value ") + level + "\n") << describe_run(run);
    EXPECT_EQ(run.status, 0);
  }
  // The other pins keep the board's levels; pin 3 stays an input.
  Result report = board.run({"--gpio", "getdir", "3"});
  EXPECT_EQ(report.out, "gpio3: direction 1\n") << describe_run(report);
  EXPECT_EQ(read_file(board.state_path()),
            "kavro-sim-gpio-state 1\ndirection 0x0000000f\nlevel 0x0000000d\n");
}

TEST(SimInput, RefusesAnOutputAndKeepsTheState) {
  SimulatedBoard board;
  board.describe("gpio direction 0xf0\n");  // pins 0-3 outputs, 4-7 inputs
  Result in = drive(board, {"3", "1"});
  EXPECT_EQ(in.status, 1) << describe_run(in);
  EXPECT_EQ(in.out, "");
  EXPECT_EQ(in.err,
            "kavro-sim-input: pin 3 is an output; kavroctl --gpio setval 3 val 1 sets it\n");
  EXPECT_FALSE(exists(board.state_path()));
  in = drive(board, {"6", "1"});
  EXPECT_EQ(in.status, 0) << describe_run(in);
  Result run = board.run({"--gpio", "getval", "6"});
  EXPECT_EQ(run.out, "gpio6: value 1\n") << describe_run(run);
}

TEST(SimInput, RefusesWhatIsNotOnePinAndOneLevel) {
  SimulatedBoard board;
  const std::string usage =
      "usage: kavro-sim-input PIN LEVEL\n"
      "Drives input pin PIN (0-7) of the simulated board to LEVEL (0 or 1).\n";
  const Args kBad[] = {
      {},          {"3"},     {"8", "1"},      {"3", "2"},   {"03", "1"},    {"3", "01"},
      {"-1", "0"}, {"", "1"}, {"3", "1", "1"}, {"0x3", "1"}, {"--help", "1"}};
  for (const Args &args : kBad) {
    Result in = drive(board, args);
    EXPECT_EQ(in.status, 2) << describe_run(in);
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, usage);
  }
  EXPECT_FALSE(exists(board.state_path()));
  EXPECT_FALSE(exists(board.state_path() + ".lock"));
  Result help = drive(board, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");
}

// ---------------------------------------------------------------------------
// The tool when the state cannot be written

// Holds the board's state lock as another process would.
class HeldLock {
 public:
  explicit HeldLock(const std::string &path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock &) = delete;
  HeldLock &operator=(const HeldLock &) = delete;

 private:
  int fd_;
};

TEST(StateLockHeld, FailsTheWriteAfterABoundedWait) {
  SimulatedBoard board;
  const std::string lock = board.state_path() + ".lock";
  HeldLock held(lock);
  Result in = drive(board, {"3", "1"}, {"KAVRO_SIM_LOCK_TIMEOUT_MS=50"});
  EXPECT_EQ(in.status, 1) << describe_run(in);
  EXPECT_EQ(in.err, "kavro-sim: " + lock +
                        ": GPIO state lock still held by another process after 50 ms; giving up "
                        "(KAVRO_SIM_LOCK_TIMEOUT_MS sets the wait)\n");
  // The tool, with the default wait: the write is reported failed.
  Result run = board.run({"--gpio", "setval", "5", "val", "1"});
  EXPECT_FALSE(run.timed_out) << describe_run(run);
  EXPECT_EQ(run.out, "Set Level Error\n") << describe_run(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavro-sim: " + lock +
                         ": GPIO state lock still held by another process after 5000 ms; giving up "
                         "(KAVRO_SIM_LOCK_TIMEOUT_MS sets the wait)\n");
  EXPECT_FALSE(exists(board.state_path()));
}

TEST(StatePathRefused, CreatesNothingBesideIt) {
  SimulatedBoard board;
  ASSERT_EQ(mkfifo(board.state_path().c_str(), 0600), 0);
  Result run = board.run({"--gpio", "setval", "4", "val", "1"});
  EXPECT_EQ(run.out, "Set Level Error\n") << describe_run(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kavro-sim: " + board.state_path() + ": GPIO state file is not a regular file\n");
  EXPECT_FALSE(exists(board.state_path() + ".lock"));
  Result in = drive(board, {"3", "1"});
  EXPECT_EQ(in.status, 1) << describe_run(in);
  EXPECT_FALSE(exists(board.state_path() + ".lock"));
}

TEST(StateCorrupt, IsReportedOncePerRun) {
  SimulatedBoard board;
  std::ofstream(board.state_path(), std::ios::binary) << "garbage\n";
  Result run = board.run({"--gpio"});
  EXPECT_EQ(run.status, 0) << describe_run(run);
  EXPECT_EQ(run.err,
            "kavro-sim: " + board.state_path() +
                ": corrupt GPIO state file; not using it (remove it to start again from the "
                "board's GPIO words)\n");
  EXPECT_EQ(read_file(board.state_path()), "garbage\n");
}

}  // namespace
