// SPDX-License-Identifier: Apache-2.0
// The GPIO commands when the simulated board refuses its state file, end
// to end: the command fails with its own line and status 1, the board's
// one line about the file is all there is on standard error, and the call
// was made and answered with the board's status. Which files the board
// refuses, and that it keeps them as they are, is tested with the board
// (simboard/tests).
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using kavroctl_test::describe_run;
using Result = kavroctl_test::Run;  // a plain "Run" in a test body is testing::Test::Run
using kavroctl_test::SimulatedBoard;

using Args = std::vector<std::string>;

// What is put at the state path: a file of this text, or a symlink to a
// file elsewhere holding it.
enum class At { file, link };

struct DamageCase {
  const char *name;
  std::string text;
  At at;
  const char *reason;  // the part of the board's line that names the fault
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

// A read and a write of pin 3.
struct Command {
  Args args;
  std::string out;
  std::string call;  // the GPIO call in the trace
};

const Command kRefusedCommands[] = {
    {{"--gpio", "getval", "3"},
     "gpio3: value -1\n",
     "EApiGPIOGetLevel id=0x00000003 mask=0x000000ff"},
    {{"--gpio", "setval", "3", "val", "1"},
     "Set Level Error\n",
     "EApiGPIOSetLevel id=0x00000003 mask=0x000000ff level=0x00000001"},
};

class DamagedState : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedState, FailsTheCommandWithTheBoardsOneLine) {
  const DamageCase &c = GetParam();
  SimulatedBoard board;
  const std::string target = board.folder() + "/elsewhere";
  std::ofstream(c.at == At::file ? board.state_path() : target, std::ios::binary) << c.text;
  if (c.at == At::link) {
    ASSERT_EQ(symlink(target.c_str(), board.state_path().c_str()), 0);
  }

  for (const Command &command : kRefusedCommands) {
    Result run = board.run(command.args);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.out, command.out);
    EXPECT_EQ(run.status, 1);
    const std::string prefix = "kavro-sim: " + board.state_path() + ": ";
    EXPECT_EQ(run.err.substr(0, prefix.size()), prefix);
    EXPECT_NE(run.err.find(c.reason), std::string::npos);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
    EXPECT_NE(std::find(run.trace.begin(), run.trace.end(), command.call + " -> 0xe5100009"),
              run.trace.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    StateFile, DamagedState,
    ::testing::Values(DamageCase{"corrupt", "garbage\n", At::file, "corrupt"},
                      DamageCase{"symlink_to_a_valid_state",
                                 "kavro-sim-gpio-state 1\ndirection 0x00000000\nlevel 0x000000a5\n",
                                 At::link, "symbolic link"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
