// SPDX-License-Identifier: Apache-2.0
// The --gpio command, run as a script runs it against the simulated board:
// the eight-pin report with every mix of failed reads, the single-pin reads,
// each write succeeding and failing, writes read back by later runs, the
// refusals that never touch the board, and which library calls each run
// makes.
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using kavroctl_test::describe_run;
using kavroctl_test::Run;
using kavroctl_test::SimulatedBoard;

using Args = std::vector<std::string>;
using Trace = std::vector<std::string>;

const std::string kInit = "EApiLibInitialize -> 0x00000000";
const std::string kVendorCheck = "EApiBoardGetStringA id=0x00000000 len=100 -> 0x00000000";
const std::string kStop = "EApiLibUnInitialize -> 0x00000000";

// A run that passed the vendor check: the library started, the vendor
// read, the GPIO calls, the library stopped.
Trace framed(const Trace &gpio_calls) {
  Trace trace = {kInit, kVendorCheck};
  trace.insert(trace.end(), gpio_calls.begin(), gpio_calls.end());
  trace.push_back(kStop);
  return trace;
}

std::string show(const Args &args) {
  std::string text;
  for (const std::string &arg : args) text += "[" + arg + "] ";
  return text;
}

void expect_run(const Run &run, const std::string &out, int status, const Trace &trace) {
  EXPECT_EQ(run.out, out) << describe_run(run);
  EXPECT_EQ(run.err, "") << describe_run(run);
  EXPECT_EQ(run.status, status) << describe_run(run);
  EXPECT_EQ(run.trace, trace) << describe_run(run);
}

// Bank reads of the report.
const std::string kBankDirOk = "EApiGPIOGetDirection id=0x00010000 mask=0x000000ff -> 0x00000000";
const std::string kBankDirFailed =
    "EApiGPIOGetDirection id=0x00010000 mask=0x000000ff -> 0xe0000002";
const std::string kBankLevelOk = "EApiGPIOGetLevel id=0x00010000 mask=0x000000ff -> 0x00000000";
const std::string kBankLevelFailed = "EApiGPIOGetLevel id=0x00010000 mask=0x000000ff -> 0xe0000003";
const std::string kCapsOk = "EApiGPIOGetDirectionCaps id=0x00010000 -> 0x00000000";
const std::string kCapsFailed = "EApiGPIOGetDirectionCaps id=0x00010000 -> 0xe0000004";

const std::string kFailDir = "fault EApiGPIOGetDirection 0x10000 status 0xE0000002\n";
const std::string kFailLevel = "fault EApiGPIOGetLevel 0x10000 status 0xE0000003\n";
const std::string kFailCaps = "fault EApiGPIOGetDirectionCaps 0x10000 status 0xE0000004\n";

// Four words that differ from each other on every pin, so that a bit taken
// from the wrong word or the wrong pin shows.
const std::string kMixedBoard =
    "gpio direction 0x3C\n"
    "gpio level 0xA5\n"
    "gpio inputcaps 0xF0\n"
    "gpio outputcaps 0x0F\n";

const std::string kMixedReport =
    "{\"name\":\"gpio0\",\"dir\":0,\"val\":1,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio1\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio2\",\"dir\":1,\"val\":1,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio3\",\"dir\":1,\"val\":0,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio4\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":0},"
    "{\"name\":\"gpio5\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":0},"
    "{\"name\":\"gpio6\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":0},"
    "{\"name\":\"gpio7\",\"dir\":0,\"val\":1,\"inputCap\":1,\"outputCap\":0}";

// The default board: direction 0x0F, level 0x05, every pin capable both ways.
const std::string kDefaultReport =
    "{\"name\":\"gpio0\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio1\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio2\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio3\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio4\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio5\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio6\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio7\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1}";

// ---- the report ----------------------------------------------------------------

struct ReportCase {
  const char *what;
  std::string board;
  std::string out;
  int status;
  Trace gpio_calls;
};

const ReportCase kReportCases[] = {
    {"default board", "", kDefaultReport, 0, {kBankDirOk, kBankLevelOk, kCapsOk}},
    {"every read succeeds", kMixedBoard, kMixedReport, 0, {kBankDirOk, kBankLevelOk, kCapsOk}},
    {"bits above bit 7 are ignored",
     "gpio direction 0xFFFFFF3C\n"
     "gpio level 0x0000A5A5\n"
     "gpio inputcaps 0x800001F0\n"
     "gpio outputcaps 0xFFFFFF0F\n",
     kMixedReport, 0, {kBankDirOk, kBankLevelOk, kCapsOk}},
    {"bits above bit 7 on a board whose pins are all clear",
     "gpio direction 0xFFFFFF00\n"
     "gpio level 0xFFFFFF00\n"
     "gpio inputcaps 0xFFFFFF00\n"
     "gpio outputcaps 0x00000100\n",
     "{\"name\":\"gpio0\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0},"
     "{\"name\":\"gpio1\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0},"
     "{\"name\":\"gpio2\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0},"
     "{\"name\":\"gpio3\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0},"
     "{\"name\":\"gpio4\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0},"
     "{\"name\":\"gpio5\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0},"
     "{\"name\":\"gpio6\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0},"
     "{\"name\":\"gpio7\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0}",
     0, {kBankDirOk, kBankLevelOk, kCapsOk}},
    {"direction read failed", kMixedBoard + kFailDir,
     "{\"name\":\"gpio0\",\"dir\":-1,\"val\":1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio1\",\"dir\":-1,\"val\":0,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio2\",\"dir\":-1,\"val\":1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio3\",\"dir\":-1,\"val\":0,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio4\",\"dir\":-1,\"val\":0,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio5\",\"dir\":-1,\"val\":1,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio6\",\"dir\":-1,\"val\":0,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio7\",\"dir\":-1,\"val\":1,\"inputCap\":1,\"outputCap\":0}",
     0, {kBankDirFailed, kBankLevelOk, kCapsOk}},
    {"level read failed", kMixedBoard + kFailLevel,
     "{\"name\":\"gpio0\",\"dir\":0,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio1\",\"dir\":0,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio2\",\"dir\":1,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio3\",\"dir\":1,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio4\",\"dir\":1,\"val\":-1,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio5\",\"dir\":1,\"val\":-1,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio6\",\"dir\":0,\"val\":-1,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio7\",\"dir\":0,\"val\":-1,\"inputCap\":1,\"outputCap\":0}",
     0, {kBankDirOk, kBankLevelFailed, kCapsOk}},
    {"capability read failed", kMixedBoard + kFailCaps,
     "{\"name\":\"gpio0\",\"dir\":0,\"val\":1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio1\",\"dir\":0,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio2\",\"dir\":1,\"val\":1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio3\",\"dir\":1,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio4\",\"dir\":1,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio5\",\"dir\":1,\"val\":1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio6\",\"dir\":0,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio7\",\"dir\":0,\"val\":1,\"inputCap\":-1,\"outputCap\":-1}",
     0, {kBankDirOk, kBankLevelOk, kCapsFailed}},
    {"direction and level reads failed", kMixedBoard + kFailDir + kFailLevel,
     "{\"name\":\"gpio0\",\"dir\":-1,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio1\",\"dir\":-1,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio2\",\"dir\":-1,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio3\",\"dir\":-1,\"val\":-1,\"inputCap\":0,\"outputCap\":1},"
     "{\"name\":\"gpio4\",\"dir\":-1,\"val\":-1,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio5\",\"dir\":-1,\"val\":-1,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio6\",\"dir\":-1,\"val\":-1,\"inputCap\":1,\"outputCap\":0},"
     "{\"name\":\"gpio7\",\"dir\":-1,\"val\":-1,\"inputCap\":1,\"outputCap\":0}",
     0, {kBankDirFailed, kBankLevelFailed, kCapsOk}},
    {"direction and capability reads failed", kMixedBoard + kFailDir + kFailCaps,
     "{\"name\":\"gpio0\",\"dir\":-1,\"val\":1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio1\",\"dir\":-1,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio2\",\"dir\":-1,\"val\":1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio3\",\"dir\":-1,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio4\",\"dir\":-1,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio5\",\"dir\":-1,\"val\":1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio6\",\"dir\":-1,\"val\":0,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio7\",\"dir\":-1,\"val\":1,\"inputCap\":-1,\"outputCap\":-1}",
     0, {kBankDirFailed, kBankLevelOk, kCapsFailed}},
    {"level and capability reads failed", kMixedBoard + kFailLevel + kFailCaps,
     "{\"name\":\"gpio0\",\"dir\":0,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio1\",\"dir\":0,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio2\",\"dir\":1,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio3\",\"dir\":1,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio4\",\"dir\":1,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio5\",\"dir\":1,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio6\",\"dir\":0,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1},"
     "{\"name\":\"gpio7\",\"dir\":0,\"val\":-1,\"inputCap\":-1,\"outputCap\":-1}",
     0, {kBankDirOk, kBankLevelFailed, kCapsFailed}},
    // Nothing at all to show: no output, not even a line end, and status 1;
    // all three reads are still made and the library is stopped.
    {"all three reads failed", kMixedBoard + kFailDir + kFailLevel + kFailCaps, "", 1,
     {kBankDirFailed, kBankLevelFailed, kCapsFailed}},
    // A fault on a single pin's identifier leaves the bank reads alone.
    {"faults on pin identifiers", kMixedBoard +
         "fault EApiGPIOGetDirection 0 status 0xE0000002\n"
         "fault EApiGPIOGetLevel 7 status 0xE0000003\n",
     kMixedReport, 0, {kBankDirOk, kBankLevelOk, kCapsOk}},
};

TEST(GpioReport, PrintsEightRecordsWithFailedReadsAsMinusOne) {
  for (const ReportCase &c : kReportCases) {
    SCOPED_TRACE(c.what);
    SimulatedBoard board;
    board.describe(c.board);
    expect_run(board.run({"--gpio"}), c.out, c.status, framed(c.gpio_calls));
  }
}

// Every way of asking for the report: "--gpio" last or followed by an empty
// argument, wherever it stands.
TEST(GpioReport, SelectedByGpioAloneOrWithAnEmptySubcommand) {
  const Args kForms[] = {
      {"--gpio"}, {"--gpio", ""}, {"getdir", "1", "--gpio"}, {"--help", "--gpio"}};
  for (const Args &args : kForms) {
    SCOPED_TRACE(show(args));
    SimulatedBoard board;
    board.describe(kMixedBoard);
    expect_run(board.run(args), kMixedReport, 0, framed({kBankDirOk, kBankLevelOk, kCapsOk}));
  }
}

// ---- single-pin reads -----------------------------------------------------------

struct PinReadCase {
  Args args;
  std::string board;
  std::string out;
  int status;
  std::string gpio_call;
};

const PinReadCase kPinReadCases[] = {
    {{"--gpio", "getdir", "0"}, "", "gpio0: direction 1\n", 0,
     "EApiGPIOGetDirection id=0x00000000 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getdir", "4"}, "", "gpio4: direction 0\n", 0,
     "EApiGPIOGetDirection id=0x00000004 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getval", "2"}, "", "gpio2: value 1\n", 0,
     "EApiGPIOGetLevel id=0x00000002 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getval", "3"}, "", "gpio3: value 0\n", 0,
     "EApiGPIOGetLevel id=0x00000003 mask=0x000000ff -> 0x00000000"},
    // The pin in other bases reaches the library as the pin it names.
    {{"--gpio", "getdir", "0x7"}, "gpio direction 0x80\n", "gpio7: direction 1\n", 0,
     "EApiGPIOGetDirection id=0x00000007 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getval", "07"}, "gpio level 0x80\n", "gpio7: value 1\n", 0,
     "EApiGPIOGetLevel id=0x00000007 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getval", " +6"}, "gpio level 0x40\n", "gpio6: value 1\n", 0,
     "EApiGPIOGetLevel id=0x00000006 mask=0x000000ff -> 0x00000000"},
    // A failed read still prints its line, with -1, and ends with status 1.
    {{"--gpio", "getdir", "4"}, "fault EApiGPIOGetDirection 4 status 0xE0000002\n",
     "gpio4: direction -1\n", 1,
     "EApiGPIOGetDirection id=0x00000004 mask=0x000000ff -> 0xe0000002"},
    {{"--gpio", "getval", "5"}, "fault EApiGPIOGetLevel * status 0xE0000003\n",
     "gpio5: value -1\n", 1, "EApiGPIOGetLevel id=0x00000005 mask=0x000000ff -> 0xe0000003"},
    // A fault on another pin, or on the bank, is not this pin's.
    {{"--gpio", "getval", "0"},
     "fault EApiGPIOGetLevel 1 status 0xE0000003\n"
     "fault EApiGPIOGetLevel 0x10000 status 0xE0000003\n",
     "gpio0: value 1\n", 0, "EApiGPIOGetLevel id=0x00000000 mask=0x000000ff -> 0x00000000"},
};

TEST(GpioPinRead, PrintsOneLineAndFailsWithMinusOne) {
  for (const PinReadCase &c : kPinReadCases) {
    SCOPED_TRACE(show(c.args) + c.board);
    SimulatedBoard board;
    board.describe(c.board);
    expect_run(board.run(c.args), c.out, c.status, framed({c.gpio_call}));
  }
}

// ---- writes --------------------------------------------------------------------

struct WriteCase {
  Args args;
  std::string board;
  std::string out;
  int status;
  std::string gpio_call;
};

const WriteCase kWriteCases[] = {
    // Success prints nothing.
    {{"--gpio", "setdir", "5", "dir", "1"}, "", "", 0,
     "EApiGPIOSetDirection id=0x00000005 mask=0x000000ff dir=0x00000001 -> 0x00000000"},
    {{"--gpio", "setdir", "2", "dir", "0"}, "", "", 0,
     "EApiGPIOSetDirection id=0x00000002 mask=0x000000ff dir=0x00000000 -> 0x00000000"},
    {{"--gpio", "setval", "5", "val", "1"}, "", "", 0,
     "EApiGPIOSetLevel id=0x00000005 mask=0x000000ff level=0x00000001 -> 0x00000000"},
    {{"val", "0", "--gpio", "setval", "0x6"}, "", "", 0,
     "EApiGPIOSetLevel id=0x00000006 mask=0x000000ff level=0x00000000 -> 0x00000000"},
    {{"--gpio", "setbankdir", "0xf0", "dir", "0xc0"}, "", "", 0,
     "EApiGPIOSetDirection id=0x00010000 mask=0x000000f0 dir=0x000000c0 -> 0x00000000"},
    {{"--gpio", "setbankval", "0360", "val", "160"}, "", "", 0,
     "EApiGPIOSetLevel id=0x00010000 mask=0x000000f0 level=0x000000a0 -> 0x00000000"},
    // Failure prints its line and ends with status 1: the pin was not set.
    {{"--gpio", "setdir", "3", "dir", "1"}, "fault EApiGPIOSetDirection 3 status 0xE0000005\n",
     "Set Direction Error\n", 1,
     "EApiGPIOSetDirection id=0x00000003 mask=0x000000ff dir=0x00000001 -> 0xe0000005"},
    {{"--gpio", "setdir", "6", "dir", "1"}, "gpio inputcaps 0x0F\n", "Set Direction Error\n", 1,
     "EApiGPIOSetDirection id=0x00000006 mask=0x000000ff dir=0x00000001 -> 0xe5100007"},
    // Pin 2 is an input on the default board: its level cannot be set.
    {{"--gpio", "setval", "2", "val", "0"}, "", "Set Level Error\n", 1,
     "EApiGPIOSetLevel id=0x00000002 mask=0x000000ff level=0x00000000 -> 0xe5100008"},
    {{"--gpio", "setval", "7", "val", "1"}, "fault EApiGPIOSetLevel * status 0xE0000006\n",
     "Set Level Error\n", 1,
     "EApiGPIOSetLevel id=0x00000007 mask=0x000000ff level=0x00000001 -> 0xe0000006"},
    {{"--gpio", "setbankdir", "0xff", "dir", "0"},
     "fault EApiGPIOSetDirection 0x10000 status 0xE0000007\n", "Set BankDirection Error\n", 1,
     "EApiGPIOSetDirection id=0x00010000 mask=0x000000ff dir=0x00000000 -> 0xe0000007"},
    {{"--gpio", "setbankval", "0xff", "val", "0"}, "", "Set BankLevel Error\n", 1,
     "EApiGPIOSetLevel id=0x00010000 mask=0x000000ff level=0x00000000 -> 0xe5100008"},
};

TEST(GpioWrite, PrintsNothingOnSuccessAndItsErrorLineOnFailure) {
  for (const WriteCase &c : kWriteCases) {
    SCOPED_TRACE(show(c.args) + c.board);
    SimulatedBoard board;
    board.describe(c.board);
    expect_run(board.run(c.args), c.out, c.status, framed({c.gpio_call}));
  }
}

// ---- writes seen by later runs --------------------------------------------------

struct Step {
  Args args;
  std::string out;
  int status;
  Trace gpio_calls;
};

void run_steps(const std::vector<Step> &steps) {
  SimulatedBoard board;
  for (const Step &step : steps) {
    SCOPED_TRACE(show(step.args));
    expect_run(board.run(step.args), step.out, step.status, framed(step.gpio_calls));
  }
}

TEST(GpioWriteThenRead, ALevelSetIsReadBackByLaterRuns) {
  run_steps({
      {{"--gpio", "setval", "6", "val", "1"}, "", 0,
       {"EApiGPIOSetLevel id=0x00000006 mask=0x000000ff level=0x00000001 -> 0x00000000"}},
      {{"--gpio", "getval", "6"}, "gpio6: value 1\n", 0,
       {"EApiGPIOGetLevel id=0x00000006 mask=0x000000ff -> 0x00000000"}},
      {{"--gpio"},
       "{\"name\":\"gpio0\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio1\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio2\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio3\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio4\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio5\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio6\",\"dir\":0,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio7\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1}",
       0, {kBankDirOk, kBankLevelOk, kCapsOk}},
  });
}

TEST(GpioWriteThenRead, AnInputTakesALevelOnlyOnceMadeAnOutput) {
  run_steps({
      {{"--gpio", "setval", "0", "val", "0"}, "Set Level Error\n", 1,
       {"EApiGPIOSetLevel id=0x00000000 mask=0x000000ff level=0x00000000 -> 0xe5100008"}},
      {{"--gpio", "getval", "0"}, "gpio0: value 1\n", 0,
       {"EApiGPIOGetLevel id=0x00000000 mask=0x000000ff -> 0x00000000"}},
      {{"--gpio", "setdir", "0", "dir", "0"}, "", 0,
       {"EApiGPIOSetDirection id=0x00000000 mask=0x000000ff dir=0x00000000 -> 0x00000000"}},
      {{"--gpio", "getdir", "0"}, "gpio0: direction 0\n", 0,
       {"EApiGPIOGetDirection id=0x00000000 mask=0x000000ff -> 0x00000000"}},
      {{"--gpio", "setval", "0", "val", "0"}, "", 0,
       {"EApiGPIOSetLevel id=0x00000000 mask=0x000000ff level=0x00000000 -> 0x00000000"}},
      {{"--gpio", "getval", "0"}, "gpio0: value 0\n", 0,
       {"EApiGPIOGetLevel id=0x00000000 mask=0x000000ff -> 0x00000000"}},
  });
}

TEST(GpioWriteThenRead, BankWritesChangeOnlyThePinsOfTheMask) {
  run_steps({
      {{"--gpio", "setbankval", "0xff", "val", "0x5a"}, "Set BankLevel Error\n", 1,
       {"EApiGPIOSetLevel id=0x00010000 mask=0x000000ff level=0x0000005a -> 0xe5100008"}},
      {{"--gpio", "setbankdir", "0x0f", "dir", "0"}, "", 0,
       {"EApiGPIOSetDirection id=0x00010000 mask=0x0000000f dir=0x00000000 -> 0x00000000"}},
      {{"--gpio", "setbankval", "0xff", "val", "0x5a"}, "", 0,
       {"EApiGPIOSetLevel id=0x00010000 mask=0x000000ff level=0x0000005a -> 0x00000000"}},
      {{"--gpio", "setbankdir", "0xc0", "dir", "0xff"}, "", 0,
       {"EApiGPIOSetDirection id=0x00010000 mask=0x000000c0 dir=0x000000ff -> 0x00000000"}},
      {{"--gpio"},
       "{\"name\":\"gpio0\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio1\",\"dir\":0,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio2\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio3\",\"dir\":0,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio4\",\"dir\":0,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio5\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio6\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
       "{\"name\":\"gpio7\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":1}",
       0, {kBankDirOk, kBankLevelOk, kCapsOk}},
      {{"--gpio", "getval", "4"}, "gpio4: value 1\n", 0,
       {"EApiGPIOGetLevel id=0x00000004 mask=0x000000ff -> 0x00000000"}},
  });
}

// ---- runs that never reach the GPIO call ---------------------------------------

constexpr char kUsage[] =
    "Usage: kavroctl --gpio [Options]\n\n"
    "Options:\n"
    "getdir [0-7]\t\tGet GPIO direction\n"
    "getval [0-7]\t\tGet GPIO value\n"
    "setdir [0-7] dir [0-1]\tSet GPIO direction\n"
    "setval [0-7] val [0-1]\tSet GPIO value\n"
    "watch [0-7]...\t\tWatch GPIO values\n\n";

struct RefusedCase {
  Args args;
  std::string out;
  int status;
};

// The command line is decided before the library is started: these runs
// make no library call at all.
const RefusedCase kRefusedCases[] = {
    {{"--gpio", "--help"}, kUsage, 0},
    {{"--gpio", "--help", "setval", "5", "val", "1"}, kUsage, 0},
    {{"--gpio", "SETVAL", "5", "val", "1"}, "unknown command, See 'kavroctl --gpio --help'.\n", 1},
    {{"--gpio", "setval"}, "need gpiopin argument.\n", 1},
    {{"--gpio", "getdir", ""}, "need gpiopin argument.\n", 1},
    {{"--gpio", "setdir", "3"}, "need dir argument.\n", 1},
    {{"--gpio", "setbankval", "0xff", "dir", "1"}, "need val argument.\n", 1},
    {{"--gpio", "setval", "8", "val", "1"}, "invalid argument.\n", 1},
    {{"--gpio", "setdir", "3", "dir", "2"}, "invalid argument.\n", 1},
    {{"--gpio", "setbankdir", "256", "dir", "0"}, "invalid argument.\n", 1},
    {{"--gpio", "getval", "-1"}, "invalid argument.\n", 1},
    {{"--gpio", "getdir", "2147483648"}, "invalid argument.\n", 1},
    // A number with characters after it names no pin: nothing is driven.
    {{"--gpio", "setval", "08", "val", "1"}, "invalid argument.\n", 1},
    {{"--gpio", "setval", "3abc", "val", "1"}, "invalid argument.\n", 1},
    {{"--gpio", "setval", "5", "val", "1 "}, "invalid argument.\n", 1},
    {{"--gpio", "setbankval", "0x", "val", "0"}, "invalid argument.\n", 1},
    {{"--gpio", "setdir", "09", "dir", "0"}, "invalid argument.\n", 1},
};

TEST(GpioRefused, RefusalsAndUsageNeverTouchTheBoard) {
  for (const RefusedCase &c : kRefusedCases) {
    SCOPED_TRACE(show(c.args));
    SimulatedBoard board;
    expect_run(board.run(c.args), c.out, c.status, {});
  }
}

// Another vendor's board: no GPIO call is made, and the library is stopped.
TEST(GpioRefused, OtherVendorsBoardIsNotWritten) {
  struct {
    std::string board;
    std::string vendor_read;
  } const kVendors[] = {
      {"string 0 \"KAVRO \"\n", kVendorCheck},
      {"string 0 \"KaVRO\"\n", kVendorCheck},
      {"fault EApiBoardGetStringA 0 status 0xE0000001\n",
       "EApiBoardGetStringA id=0x00000000 len=100 -> 0xe0000001"},
  };
  for (const auto &c : kVendors) {
    SCOPED_TRACE(c.board);
    SimulatedBoard board;
    board.describe(c.board);
    expect_run(board.run({"--gpio", "setval", "5", "val", "1"}),
               "Board vendor not support, exit\n", 1, {kInit, c.vendor_read, kStop});
  }
}

TEST(GpioRefused, FailedLibraryStartPrintsOnlyItsStderrLine) {
  const Args kRuns[] = {
      {"--gpio"}, {"--gpio", "getval", "1"}, {"--gpio", "setbankdir", "1", "dir", "1"}};
  for (const Args &args : kRuns) {
    SCOPED_TRACE(show(args));
    SimulatedBoard board;
    board.describe("fault EApiLibInitialize status 0xE0000009\n");
    kavroctl_test::Run run = board.run(args);
    EXPECT_EQ(run.out, "") << describe_run(run);
    EXPECT_EQ(run.err, "kavroctl: board library did not start (status 0xe0000009)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.trace, Trace{"EApiLibInitialize -> 0xe0000009"});
  }
}

// A report or pin line that cannot reach standard output is a failure the
// script must see; the library is stopped all the same.
TEST(GpioOutput, UnwritableStdoutEndsWithStatusOne) {
  struct {
    Args args;
    Trace gpio_calls;
  } const kRuns[] = {
      {{"--gpio"}, {kBankDirOk, kBankLevelOk, kCapsOk}},
      {{"--gpio", "getdir", "1"},
       {"EApiGPIOGetDirection id=0x00000001 mask=0x000000ff -> 0x00000000"}},
      {{"--gpio", "setval", "2", "val", "1"},
       {"EApiGPIOSetLevel id=0x00000002 mask=0x000000ff level=0x00000001 -> 0xe5100008"}},
  };
  for (const auto &c : kRuns) {
    SCOPED_TRACE(show(c.args));
    SimulatedBoard board;
    const kavroctl_test::Run run = board.run(c.args, kavroctl_test::Stdout::full);
    EXPECT_EQ(run.status, 1) << describe_run(run);
    EXPECT_EQ(run.err, "kavroctl: cannot write standard output: No space left on device\n")
        << describe_run(run);
    EXPECT_EQ(run.trace, framed(c.gpio_calls)) << describe_run(run);
  }
}

}  // namespace
