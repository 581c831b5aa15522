// SPDX-License-Identifier: Apache-2.0
// The top-level command line and the run sequence, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using kavroctl_test::call_names;
using kavroctl_test::describe_run;
using kavroctl_test::preloading;
using kavroctl_test::RunOptions;
using kavroctl_test::SimulatedBoard;
using kavroctl_test::Stdout;

const std::string kTopUsage =
    "Usage: kavroctl COMMAND [Options]\n\n"
    "A wrapper for calling KAVROSDK\n\n"
    "Command:\n"
    "--board\t\tPrint board information\n"
    "--sensor\tPrint sensor information\n"
    "--gpio\t\tPrint gpio information\n"
    "--metrics\tPrint metrics for monitoring\n\n"
    "Run 'kavroctl COMMAND --help' for more information on a command.\n";
const std::string kUnknownCommand = "unknown command, See 'kavroctl --help'.\n";
const std::string kBoardReport =
    "{\"mfg\":\"KAVRO\",\"name\":\"KV-3200\",\"id\":\"KV-3200-A1\",\"sn\":\"KV32A0001234\","
    "\"bios_rev\":\"KV32R108\",\"hw_rev\":\"B1\",\"eapi_version\":\"1.0.5\"}";
const std::string kSensorReport =
    "{\"name\":\"CPU Temp\",\"value\":45.50,\"type\":1,\"ext\":0},"
    "{\"name\":\"SYS Temp\",\"value\":38.25,\"type\":1,\"ext\":0},"
    "{\"name\":\"3.3V\",\"value\":3310,\"type\":2,\"ext\":0},"
    "{\"name\":\"VBat\",\"value\":3040,\"type\":2,\"ext\":0},"
    "{\"name\":\"5V\",\"value\":5020,\"type\":2,\"ext\":0},"
    "{\"name\":\"12V\",\"value\":12080,\"type\":2,\"ext\":0},"
    "{\"name\":\"Vcore\",\"value\":980,\"type\":2,\"ext\":0},"
    "{\"name\":\"Vmem\",\"value\":1210,\"type\":2,\"ext\":0},"
    "{\"name\":\"CPU Fan Speed\",\"value\":2350,\"type\":3,\"ext\":0},"
    "{\"name\":\"SYS Fan Speed\",\"value\":1875,\"type\":3,\"ext\":0},"
    "{\"name\":\"brightness 1\",\"value\":80,\"type\":4,\"ext\":0}";
const std::string kBoardUsageStart = "Usage: kavroctl --board [Options]\n\n";
const std::string kBoardRefusal = "unknown command, See 'kavroctl --board --help'.\n";
const std::string kSensorRefusal = "unknown command, See 'kavroctl --sensor --help'.\n";

// How far a run gets into the board library.
enum class Library { untouched, used };

struct CommandLineCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;  // exact bytes; for usage texts a prefix is enough where marked
  int status;
  Library library;
  bool out_is_prefix = false;
};

void PrintTo(const CommandLineCase &c, std::ostream *os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, PrintsAndEndsAsDecided) {
  const CommandLineCase &c = GetParam();
  SimulatedBoard board;
  auto run = board.run(c.args);
  SCOPED_TRACE(describe_run(run));
  ASSERT_FALSE(run.timed_out);
  if (c.out_is_prefix)
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
  else
    EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.status);
  if (c.library == Library::untouched) {
    EXPECT_TRUE(run.trace.empty());
  } else {
    ASSERT_GE(run.trace.size(), 3u);
    EXPECT_EQ(call_names(run.trace).front(), "EApiLibInitialize");
    EXPECT_EQ(call_names(run.trace).back(), "EApiLibUnInitialize");
  }
}

INSTANTIATE_TEST_SUITE_P(
    TopLevel, CommandLine,
    ::testing::Values(
        CommandLineCase{"no_arguments", {}, kUnknownCommand, 1, Library::untouched},
        CommandLineCase{"help", {"--help"}, kTopUsage, 0, Library::untouched},
        CommandLineCase{"help_among_other_tokens", {"x", "--help", "mfg"}, kTopUsage, 0,
                        Library::untouched},
        CommandLineCase{"help_before_version", {"--version", "--help"}, kTopUsage, 0,
                        Library::untouched},
        CommandLineCase{"version", {"--version"}, "1.0.0\n", 0, Library::untouched},
        CommandLineCase{"version_among_other_tokens", {"getdir", "--version"}, "1.0.0\n", 0,
                        Library::untouched},
        CommandLineCase{"unknown_word", {"board"}, kUnknownCommand, 1, Library::untouched},
        CommandLineCase{"single_dash", {"-board"}, kUnknownCommand, 1, Library::untouched},
        CommandLineCase{"other_capitals", {"--Board"}, kUnknownCommand, 1, Library::untouched},
        CommandLineCase{"value_attached", {"--board=mfg"}, kUnknownCommand, 1,
                        Library::untouched},
        CommandLineCase{"empty_argument", {""}, kUnknownCommand, 1, Library::untouched},
        CommandLineCase{"help_then_command_is_a_report", {"--help", "--board"}, kBoardReport, 0,
                        Library::used},
        CommandLineCase{"command_then_help_is_its_usage", {"--board", "--help"},
                        kBoardUsageStart, 0, Library::untouched, true},
        CommandLineCase{"version_then_command_is_a_report", {"--version", "--sensor"},
                        kSensorReport, 0, Library::used},
        CommandLineCase{"command_then_version_is_refused", {"--sensor", "--version"},
                        kSensorRefusal, 1, Library::untouched},
        CommandLineCase{"board_wins_over_gpio", {"--gpio", "--board"}, kBoardReport, 0,
                        Library::used},
        CommandLineCase{"board_wins_over_sensor", {"--sensor", "--board", "mfg"}, "KAVRO\n", 0,
                        Library::used},
        CommandLineCase{"sensor_wins_over_gpio", {"--gpio", "getdir", "1", "--sensor"},
                        kSensorReport, 0, Library::used},
        CommandLineCase{"other_command_as_option", {"--board", "--gpio"}, kBoardRefusal, 1,
                        Library::untouched},
        CommandLineCase{"first_occurrence_counts", {"--board", "mfg", "--board", "hw_rev"},
                        "KAVRO\n", 0, Library::used},
        CommandLineCase{"command_twice_in_a_row", {"--board", "--board"}, kBoardRefusal, 1,
                        Library::untouched},
        CommandLineCase{"tokens_before_command_select_nothing", {"mfg", "--board"},
                        kBoardReport, 0, Library::used}),
    [](const auto &info) { return info.param.name; });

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
    ::testing::Values(VendorCase{"capitals", "string 0 \"KAVRO\"\n", true},
                      VendorCase{"first_capital", "string 0 \"Kavro\"\n", true},
                      VendorCase{"lower_case", "string 0 \"kavro\"\n", true},
                      VendorCase{"other_mixing", "string 0 \"KaVro\"\n", false},
                      VendorCase{"leading_space", "string 0 \" KAVRO\"\n", false},
                      VendorCase{"trailing_space", "string 0 \"KAVRO \"\n", false},
                      VendorCase{"longer_name", "string 0 \"KAVROX\"\n", false},
                      VendorCase{"other_vendor", "string 0 \"ACME\"\n", false},
                      VendorCase{"empty", "string 0 \"\"\n", false},
                      VendorCase{"read_fails",
                                 "fault EApiBoardGetStringA 0 status 0xE0000002\n", false},
                      VendorCase{"read_writes_nothing", "fault EApiBoardGetStringA 0 nowrite\n",
                                 false}),
    [](const auto &info) { return info.param.name; });

// A library that does not start is told apart from a refused command line:
// one line on stderr with its status, and nothing on stdout.
TEST(RunSequence, FailedInitialisationSaysSoOnStderrWhateverTheCommand) {
  SimulatedBoard board;
  board.describe("fault EApiLibInitialize status 0xE0000009\n");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--board"}, {"--sensor", "vcore"}, {"--gpio", "setval", "5", "val", "1"}}) {
    auto run = board.run(args);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kavroctl: board library did not start (status 0xe0000009)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(call_names(run.trace), std::vector<std::string>{"EApiLibInitialize"});
  }
}

TEST(RunSequence, MakesTheVendorCheckThenTheOneCallThenStops) {
  SimulatedBoard board;
  auto run = board.run({"--board", "lib_rev"});
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.out, "1.0.5\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.trace, (std::vector<std::string>{
                           "EApiLibInitialize -> 0x00000000",
                           "EApiBoardGetStringA id=0x00000000 len=100 -> 0x00000000",
                           "EApiBoardGetValue id=0x00010001 -> 0x00000000",
                           "EApiLibUnInitialize -> 0x00000000"}));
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
// where it was started, is still stopped.
struct UnwritableCase {
  std::string name;
  std::vector<std::string> args;
  Stdout stdout_mode;
  std::string error;
  bool library_started;
};

void PrintTo(const UnwritableCase &c, std::ostream *os) { *os << c.name; }

class UnwritableStdout : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableStdout, EndsWithStatusOneAndSaysWhy) {
  const UnwritableCase &c = GetParam();
  SimulatedBoard board;
  auto run = board.run(c.args, c.stdout_mode);
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavroctl: cannot write standard output: " + c.error + "\n");
  if (c.library_started) {
    ASSERT_FALSE(run.trace.empty());
    EXPECT_EQ(call_names(run.trace).back(), "EApiLibUnInitialize");
  } else {
    EXPECT_TRUE(run.trace.empty());
  }
}

const std::string kFull = "No space left on device";
const std::string kClosed = "Bad file descriptor";
const std::string kBroken = "Broken pipe";

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableStdout,
    ::testing::Values(
        UnwritableCase{"usage_full", {"--help"}, Stdout::full, kFull, false},
        UnwritableCase{"version_closed", {"--version"}, Stdout::closed, kClosed, false},
        UnwritableCase{"refusal_full", {}, Stdout::full, kFull, false},
        UnwritableCase{"command_usage_closed", {"--gpio", "--help"}, Stdout::closed, kClosed,
                       false},
        UnwritableCase{"board_report_full", {"--board"}, Stdout::full, kFull, true},
        UnwritableCase{"board_report_closed", {"--board"}, Stdout::closed, kClosed, true},
        UnwritableCase{"sensor_value_full", {"--sensor", "cpu_temp"}, Stdout::full, kFull, true},
        UnwritableCase{"gpio_report_closed", {"--gpio"}, Stdout::closed, kClosed, true},
        UnwritableCase{"usage_broken_pipe", {"--help"}, Stdout::broken_pipe, kBroken, false},
        UnwritableCase{"sensor_report_broken_pipe", {"--sensor"}, Stdout::broken_pipe, kBroken,
                       true}),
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
