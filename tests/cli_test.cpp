// SPDX-License-Identifier: Apache-2.0
// What every command shares, end to end: a line that ends before the
// library, the vendor check, the run sequence, and standard output that
// cannot be written.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "in_process.h"
#include "run_tool.h"

namespace {

using kavroctl_test::call_names;
using kavroctl_test::describe_run;
using kavroctl_test::preloading;
using kavroctl_test::RunOptions;
using kavroctl_test::SimulatedBoard;
using kavroctl_test::Stdout;

// A line that ends the run before the library (a usage text, the version,
// a refusal) prints what the command line read in process decides, and
// nothing more: no library call, nothing on stderr, its status. One or two
// lines of each command; the words themselves are tables in process
// (command_words_test.cpp, gpio_args_test.cpp, metrics_args_test.cpp).
const std::vector<std::vector<std::string>> kLinesThatEndTheRun = {
    {},
    {"--help"},
    {"--version"},
    {"--Board"},
    {"--board", "--help"},
    {"--board", "MFG"},
    {"--sensor", "--help"},
    {"--sensor", "bogus", "cpu_temp"},
    {"--gpio", "--help"},
    {"--gpio", "SETVAL", "5", "val", "1"},
    {"--gpio", "setval"},
    {"--gpio", "setdir", "3"},
    // A number with characters after it names no pin: nothing is driven.
    {"--gpio", "setval", "08", "val", "1"},
    {"--gpio", "setbankdir", "256", "dir", "0"},
    {"--gpio", "watch"},
    {"--gpio", "watch", "8"},
    {"--metrics", "--help"},
    {"--metrics", "prom"},
    {"--metrics", "json", "extra"},
};

std::string test_name(const std::vector<std::string> &args) {
  std::string name;
  for (const std::string &arg : args) {
    for (char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    name += '_';
  }
  if (name.empty()) return "no_arguments";
  while (name.front() == '_') name.erase(0, 1);
  name.pop_back();
  return name;
}

class LineThatEndsTheRun : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(LineThatEndsTheRun, PrintsTheDecisionWithoutTheLibrary) {
  const std::vector<std::string> &args = GetParam();
  const std::optional<int> decided = capture::parse_command_line(args).status;
  ASSERT_TRUE(decided.has_value()) << "the line selects a run";
  const std::string printed = capture::printed();
  ASSERT_FALSE(printed.empty());
  // Also where the library would fail every call, starting included.
  for (const std::string board_file : {"", "fault EApiLibInitialize status 0xE0000009\n"}) {
    SimulatedBoard board;
    board.describe(board_file);
    auto run = board.run(args);
    SCOPED_TRACE(describe_run(run));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, printed);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, *decided);
    EXPECT_EQ(run.trace, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LineThatEndsTheRun, ::testing::ValuesIn(kLinesThatEndTheRun),
                         [](const auto &info) { return test_name(info.param); });

// The vendor check accepts three spellings of the vendor's name and
// nothing else; a refused board is stopped again before the run ends.
struct VendorCase {
  std::string name;
  std::string board_file;
  bool accepted;
};

void PrintTo(const VendorCase &c, std::ostream *os) { *os << c.name; }

class VendorCheck : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorCheck, RunsOnlyOnTheVendorsBoards) {
  const VendorCase &c = GetParam();
  SimulatedBoard board;
  board.describe(c.board_file);
  auto run = board.run({"--gpio", "setval", "5", "val", "1"});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.err, "");
  std::vector<std::string> calls = call_names(run.trace);
  if (c.accepted) {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"EApiLibInitialize", "EApiBoardGetStringA",
                                               "EApiGPIOSetLevel", "EApiLibUnInitialize"}));
  } else {
    EXPECT_EQ(run.out, "Board vendor not support, exit\n");
    EXPECT_EQ(run.status, 1);
    // Refused before any GPIO setting is made, and the library stopped.
    EXPECT_EQ(calls, (std::vector<std::string>{"EApiLibInitialize", "EApiBoardGetStringA",
                                               "EApiLibUnInitialize"}));
  }
  ASSERT_GE(run.trace.size(), 2u);
  EXPECT_EQ(run.trace[1].rfind("EApiBoardGetStringA id=0x00000000 len=100 -> ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Manufacturer, VendorCheck,
    ::testing::Values(
        VendorCase{"capitals", "string 0 \"KAVRO\"\n", true},
        VendorCase{"first_capital", "string 0 \"Kavro\"\n", true},
        VendorCase{"lower_case", "string 0 \"kavro\"\n", true},
        VendorCase{"other_mixing", "string 0 \"KaVro\"\n", false},
        VendorCase{"leading_space", "string 0 \" KAVRO\"\n", false},
        VendorCase{"trailing_space", "string 0 \"KAVRO \"\n", false},
        VendorCase{"longer_name", "string 0 \"KAVROX\"\n", false},
        VendorCase{"other_vendor", "string 0 \"ACME\"\n", false},
        VendorCase{"empty", "string 0 \"\"\n", false},
        VendorCase{"read_fails", "fault EApiBoardGetStringA 0 status 0xE0000002\n", false},
        VendorCase{"read_writes_nothing", "fault EApiBoardGetStringA 0 nowrite\n", false}),
    [](const auto &info) { return info.param.name; });

// A library that does not start is told apart from a refused command line:
// one line on stderr with its status, and nothing on stdout.
TEST(RunSequence, FailedInitialisationSaysSoOnStderrWhateverTheCommand) {
  SimulatedBoard board;
  board.describe("fault EApiLibInitialize status 0xE0000009\n");
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--board"},
                                               {"--sensor", "vcore"},
                                               {"--gpio", "setval", "5", "val", "1"}}) {
    auto run = board.run(args);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kavroctl: board library did not start (status 0xe0000009)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(call_names(run.trace), std::vector<std::string>{"EApiLibInitialize"});
  }
}

TEST(RunSequence, StatusOfStoppingTheLibraryIsIgnored) {
  SimulatedBoard board;
  board.describe("fault EApiLibUnInitialize status 0xE0000002\n");
  auto run = board.run({"--board", "mfg"});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.out, "KAVRO\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// Output that never reached its reader is not a success: status 1 and one
// line on stderr naming the error, on every path that prints; the library,
// where it was started, made the same calls as for a reader that reads,
// and was stopped.
struct UnwritableCase {
  std::string name;
  std::vector<std::string> args;
  Stdout stdout_mode;
  std::string error;
};

void PrintTo(const UnwritableCase &c, std::ostream *os) { *os << c.name; }

class UnwritableStdout : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableStdout, EndsWithStatusOneAndSaysWhy) {
  const UnwritableCase &c = GetParam();
  SimulatedBoard read_board;
  const auto read = read_board.run(c.args);
  ASSERT_FALSE(read.out.empty()) << describe_run(read);
  SimulatedBoard board;
  auto run = board.run(c.args, c.stdout_mode);
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavroctl: cannot write standard output: " + c.error + "\n");
  EXPECT_EQ(run.trace, read.trace);
}

const std::string kFull = "No space left on device";
const std::string kClosed = "Bad file descriptor";
const std::string kBroken = "Broken pipe";

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableStdout,
    ::testing::Values(
        UnwritableCase{"usage_full", {"--help"}, Stdout::full, kFull},
        UnwritableCase{"version_closed", {"--version"}, Stdout::closed, kClosed},
        UnwritableCase{"refusal_full", {}, Stdout::full, kFull},
        UnwritableCase{"command_usage_closed", {"--gpio", "--help"}, Stdout::closed, kClosed},
        UnwritableCase{"board_report_full", {"--board"}, Stdout::full, kFull},
        UnwritableCase{"board_report_closed", {"--board"}, Stdout::closed, kClosed},
        UnwritableCase{"board_item_full", {"--board", "hw_rev"}, Stdout::full, kFull},
        UnwritableCase{"sensor_report_full", {"--sensor"}, Stdout::full, kFull},
        UnwritableCase{"sensor_report_closed", {"--sensor"}, Stdout::closed, kClosed},
        UnwritableCase{"sensor_value_full", {"--sensor", "cpu_temp"}, Stdout::full, kFull},
        UnwritableCase{"sensor_value_closed", {"--sensor", "cpu_temp"}, Stdout::closed, kClosed},
        UnwritableCase{"gpio_report_full", {"--gpio"}, Stdout::full, kFull},
        UnwritableCase{"gpio_report_closed", {"--gpio"}, Stdout::closed, kClosed},
        UnwritableCase{"gpio_pin_full", {"--gpio", "getdir", "1"}, Stdout::full, kFull},
        // Pin 2 is an input on the default board: the write fails and its
        // error line is what cannot be written.
        UnwritableCase{
            "gpio_write_error_full", {"--gpio", "setval", "2", "val", "1"}, Stdout::full, kFull},
        UnwritableCase{"metrics_full", {"--metrics"}, Stdout::full, kFull},
        UnwritableCase{"metrics_json_closed", {"--metrics", "json"}, Stdout::closed, kClosed},
        UnwritableCase{"usage_broken_pipe", {"--help"}, Stdout::broken_pipe, kBroken},
        UnwritableCase{"sensor_report_broken_pipe", {"--sensor"}, Stdout::broken_pipe, kBroken}),
    [](const auto &info) { return info.param.name; });

TEST(UnwritableStdout, QuietRunStaysASuccess) {
  // A successful write prints nothing, so there is nothing that failed to
  // arrive, whether standard output is full or closed.
  for (Stdout mode : {Stdout::full, Stdout::closed}) {
    SimulatedBoard board;
    auto run = board.run({"--gpio", "setval", "5", "val", "1"}, mode);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(board.run({"--gpio", "getval", "5"}).out, "gpio5: value 1\n");
  }
}

// Under `ulimit -f 0` standard output fails like a full disk: status 1 and
// the one line, never a death by SIGXFSZ. (The simulated board's trace
// file hits the same limit and may say so too.)
TEST(UnwritableStdout, FileSizeLimitIsAWriteError) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--board"}, {"--help"}, {"--sensor", "cpu_temp"}}) {
    SimulatedBoard board;
    auto run = board.run(args, Stdout::size_limited_file);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kavroctl: cannot write standard output: File too large\n"),
              std::string::npos);
  }
}

// A write that takes nothing and reports no error is a failed write: the
// run ends instead of retrying for ever.
TEST(UnwritableStdout, WriteOfZeroBytesIsAWriteError) {
  SimulatedBoard board;
  RunOptions zero_writes;
  zero_writes.settings = preloading(ZERO_WRITE_SHIM);
  auto run = board.run({"--board"}, zero_writes);
  SCOPED_TRACE(describe_run(run));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavroctl: cannot write standard output: Input/output error\n");
  EXPECT_EQ(call_names(run.trace).back(), "EApiLibUnInitialize");
}

TEST(UnwritableStdout, ClosedStdoutIsNotTakenOverByTheLibrarysFiles) {
  // The library opens its trace while standard output is closed; what the
  // tool prints must not land in that file.
  SimulatedBoard board;
  auto run = board.run({"--board", "mfg"}, Stdout::closed);
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.status, 1);
  for (const std::string &line : run.trace) EXPECT_EQ(line.find("KAVRO"), std::string::npos);
  EXPECT_EQ(call_names(run.trace).back(), "EApiLibUnInitialize");
}

}  // namespace
