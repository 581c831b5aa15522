// SPDX-License-Identifier: Apache-2.0
// The --gpio command, run as a script runs it against the simulated board:
// the eight-pin report with every mix of failed reads, the single-pin reads,
// each write succeeding and failing, writes read back by later runs, and
// which library calls each run makes. Its words, and the refusals that
// never touch the board, are tested in process (gpio_args_test.cpp).
#include <cstdint>
#include <cstdio>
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

// The bank's reads of the report, as the trace shows them without their
// status, and succeeding.
const std::string kBankDirRead = "EApiGPIOGetDirection id=0x00010000 mask=0x000000ff";
const std::string kBankLevelRead = "EApiGPIOGetLevel id=0x00010000 mask=0x000000ff";
const std::string kCapsRead = "EApiGPIOGetDirectionCaps id=0x00010000";
const std::string kBankDirOk = kBankDirRead + " -> 0x00000000";
const std::string kBankLevelOk = kBankLevelRead + " -> 0x00000000";
const std::string kCapsOk = kCapsRead + " -> 0x00000000";

// The default board: direction 0x0F, level 0x05, every pin capable both
// ways. Written out by hand, as is the next one, to hold the report built
// below to the bytes the tool prints (which the default board's transcript
// keeps, tests/boards).
const std::string kDefaultReport =
    "{\"name\":\"gpio0\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio1\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio2\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio3\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio4\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio5\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio6\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1},"
    "{\"name\":\"gpio7\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":1}";

// The bank's four words, and which of its three reads fail.
struct BankWords {
  std::uint32_t direction, level, inputs, outputs;
};

enum FailedReads : unsigned { kNoneFailed = 0, kDirection = 1, kLevel = 2, kCaps = 4 };
constexpr unsigned kEveryRead = kDirection | kLevel | kCaps;

// Four words that differ from each other on every pin, so that a bit taken
// from the wrong word or the wrong pin shows.
constexpr BankWords kMixed = {0x3C, 0xA5, 0xF0, 0x0F};

const std::string kMixedReport =
    "{\"name\":\"gpio0\",\"dir\":0,\"val\":1,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio1\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio2\",\"dir\":1,\"val\":1,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio3\",\"dir\":1,\"val\":0,\"inputCap\":0,\"outputCap\":1},"
    "{\"name\":\"gpio4\",\"dir\":1,\"val\":0,\"inputCap\":1,\"outputCap\":0},"
    "{\"name\":\"gpio5\",\"dir\":1,\"val\":1,\"inputCap\":1,\"outputCap\":0},"
    "{\"name\":\"gpio6\",\"dir\":0,\"val\":0,\"inputCap\":1,\"outputCap\":0},"
    "{\"name\":\"gpio7\",\"dir\":0,\"val\":1,\"inputCap\":1,\"outputCap\":0}";

std::string board_file(const BankWords &words, unsigned failed) {
  auto hex = [](std::uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return std::string(text);
  };
  std::string file = "gpio direction " + hex(words.direction) + "\ngpio level " + hex(words.level) +
                     "\ngpio inputcaps " + hex(words.inputs) + "\ngpio outputcaps " +
                     hex(words.outputs) + "\n";
  if (failed & kDirection) file += "fault EApiGPIOGetDirection 0x10000 status 0xE0000002\n";
  if (failed & kLevel) file += "fault EApiGPIOGetLevel 0x10000 status 0xE0000003\n";
  if (failed & kCaps) file += "fault EApiGPIOGetDirectionCaps 0x10000 status 0xE0000004\n";
  return file;
}

// The report from the words: pin n's bit n of each, -1 for every pin of a
// read that failed (both capabilities come from one read); nothing at all
// when every read failed.
std::string expected_report(const BankWords &words, unsigned failed) {
  if (failed == kEveryRead) return "";
  auto bit = [](std::uint32_t word, bool read_failed, unsigned pin) {
    return read_failed ? std::string("-1") : std::to_string(word >> pin & 1u);
  };
  std::string report;
  for (unsigned pin = 0; pin < 8; ++pin) {
    if (pin > 0) report += ',';
    report += "{\"name\":\"gpio" + std::to_string(pin) +
              "\",\"dir\":" + bit(words.direction, failed & kDirection, pin) +
              ",\"val\":" + bit(words.level, failed & kLevel, pin) +
              ",\"inputCap\":" + bit(words.inputs, failed & kCaps, pin) +
              ",\"outputCap\":" + bit(words.outputs, failed & kCaps, pin) + "}";
  }
  return report;
}

// All three reads are made, whichever fail, each with its own status.
Trace expected_reads(unsigned failed) {
  auto status = [failed](unsigned read, const char *fault) {
    return std::string(" -> ") + (failed & read ? fault : "0x00000000");
  };
  return {kBankDirRead + status(kDirection, "0xe0000002"),
          kBankLevelRead + status(kLevel, "0xe0000003"), kCapsRead + status(kCaps, "0xe0000004")};
}

// ---- the report ----------------------------------------------------------------

TEST(GpioReport, LiteralReportsOfTheDefaultAndOfMixedWords) {
  EXPECT_EQ(expected_report({0x0F, 0x05, 0xFF, 0xFF}, kNoneFailed), kDefaultReport);
  SimulatedBoard board;
  board.describe(board_file(kMixed, kNoneFailed));
  expect_run(board.run({"--gpio"}), kMixedReport, 0, framed(expected_reads(kNoneFailed)));
  EXPECT_EQ(expected_report(kMixed, kNoneFailed), kMixedReport);
}

// Every mix of failed reads: a failed read's fields are -1 on every pin
// and the others are as read; with one read left the status is 0, with
// none the report is not printed at all, not even a line end, and the
// status is 1.
TEST(GpioReport, EveryMixOfFailedReads) {
  for (unsigned failed = kNoneFailed; failed <= kEveryRead; ++failed) {
    SCOPED_TRACE("failed reads " + std::to_string(failed));
    SimulatedBoard board;
    board.describe(board_file(kMixed, failed));
    expect_run(board.run({"--gpio"}), expected_report(kMixed, failed), failed == kEveryRead ? 1 : 0,
               framed(expected_reads(failed)));
  }
}

TEST(GpioReport, OnlyTheEightPinsBitsCount) {
  struct Case {
    const char *what;
    BankWords words;
    std::string extra;  // more of the board file
  };
  const Case kCases[] = {
      {"bits above bit 7 are ignored", {0xFFFFFF3C, 0x0000A5A5, 0x800001F0, 0xFFFFFF0F}, ""},
      {"bits above bit 7 on pins all clear", {0xFFFFFF00, 0xFFFFFF00, 0xFFFFFF00, 0x00000100}, ""},
      // A fault on a single pin's identifier leaves the bank reads alone.
      {"faults on pin identifiers", kMixed,
       "fault EApiGPIOGetDirection 0 status 0xE0000002\n"
       "fault EApiGPIOGetLevel 7 status 0xE0000003\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    SimulatedBoard board;
    board.describe(board_file(c.words, kNoneFailed) + c.extra);
    expect_run(board.run({"--gpio"}), expected_report(c.words, kNoneFailed), 0,
               framed(expected_reads(kNoneFailed)));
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
    {{"--gpio", "getdir", "0"},
     "",
     "gpio0: direction 1\n",
     0,
     "EApiGPIOGetDirection id=0x00000000 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getdir", "4"},
     "",
     "gpio4: direction 0\n",
     0,
     "EApiGPIOGetDirection id=0x00000004 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getval", "2"},
     "",
     "gpio2: value 1\n",
     0,
     "EApiGPIOGetLevel id=0x00000002 mask=0x000000ff -> 0x00000000"},
    // The pin in other bases reaches the library as the pin it names.
    {{"--gpio", "getdir", "0x7"},
     "gpio direction 0x80\n",
     "gpio7: direction 1\n",
     0,
     "EApiGPIOGetDirection id=0x00000007 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getval", "07"},
     "gpio level 0x80\n",
     "gpio7: value 1\n",
     0,
     "EApiGPIOGetLevel id=0x00000007 mask=0x000000ff -> 0x00000000"},
    {{"--gpio", "getval", " +6"},
     "gpio level 0x40\n",
     "gpio6: value 1\n",
     0,
     "EApiGPIOGetLevel id=0x00000006 mask=0x000000ff -> 0x00000000"},
    // A failed read still prints its line, with -1, and ends with status 1.
    {{"--gpio", "getdir", "4"},
     "fault EApiGPIOGetDirection 4 status 0xE0000002\n",
     "gpio4: direction -1\n",
     1,
     "EApiGPIOGetDirection id=0x00000004 mask=0x000000ff -> 0xe0000002"},
    {{"--gpio", "getval", "5"},
     "fault EApiGPIOGetLevel * status 0xE0000003\n",
     "gpio5: value -1\n",
     1,
     "EApiGPIOGetLevel id=0x00000005 mask=0x000000ff -> 0xe0000003"},
    // A fault on another pin, or on the bank, is not this pin's.
    {{"--gpio", "getval", "0"},
     "fault EApiGPIOGetLevel 1 status 0xE0000003\n"
     "fault EApiGPIOGetLevel 0x10000 status 0xE0000003\n",
     "gpio0: value 1\n",
     0,
     "EApiGPIOGetLevel id=0x00000000 mask=0x000000ff -> 0x00000000"},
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
    // Success prints nothing. (The writes of the kept commands are in the
    // boards' transcripts, tests/boards.)
    {{"--gpio", "setdir", "2", "dir", "0"},
     "",
     "",
     0,
     "EApiGPIOSetDirection id=0x00000002 mask=0x000000ff dir=0x00000000 -> 0x00000000"},
    {{"val", "0", "--gpio", "setval", "0x6"},
     "",
     "",
     0,
     "EApiGPIOSetLevel id=0x00000006 mask=0x000000ff level=0x00000000 -> 0x00000000"},
    {{"--gpio", "setbankdir", "0xf0", "dir", "0xc0"},
     "",
     "",
     0,
     "EApiGPIOSetDirection id=0x00010000 mask=0x000000f0 dir=0x000000c0 -> 0x00000000"},
    {{"--gpio", "setbankval", "0360", "val", "160"},
     "",
     "",
     0,
     "EApiGPIOSetLevel id=0x00010000 mask=0x000000f0 level=0x000000a0 -> 0x00000000"},
    // Failure prints its line and ends with status 1: the pin was not set.
    {{"--gpio", "setdir", "3", "dir", "1"},
     "fault EApiGPIOSetDirection 3 status 0xE0000005\n",
     "Set Direction Error\n",
     1,
     "EApiGPIOSetDirection id=0x00000003 mask=0x000000ff dir=0x00000001 -> 0xe0000005"},
    {{"--gpio", "setdir", "6", "dir", "1"},
     "gpio inputcaps 0x0F\n",
     "Set Direction Error\n",
     1,
     "EApiGPIOSetDirection id=0x00000006 mask=0x000000ff dir=0x00000001 -> 0xe5100007"},
    // Pin 2 is an input on the default board: its level cannot be set.
    {{"--gpio", "setval", "2", "val", "0"},
     "",
     "Set Level Error\n",
     1,
     "EApiGPIOSetLevel id=0x00000002 mask=0x000000ff level=0x00000000 -> 0xe5100008"},
    {{"--gpio", "setval", "7", "val", "1"},
     "fault EApiGPIOSetLevel * status 0xE0000006\n",
     "Set Level Error\n",
     1,
     "EApiGPIOSetLevel id=0x00000007 mask=0x000000ff level=0x00000001 -> 0xe0000006"},
    {{"--gpio", "setbankdir", "0xff", "dir", "0"},
     "fault EApiGPIOSetDirection 0x10000 status 0xE0000007\n",
     "Set BankDirection Error\n",
     1,
     "EApiGPIOSetDirection id=0x00010000 mask=0x000000ff dir=0x00000000 -> 0xe0000007"},
    {{"--gpio", "setbankval", "0xff", "val", "0"},
     "",
     "Set BankLevel Error\n",
     1,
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
      {{"--gpio", "setval", "6", "val", "1"},
       "",
       0,
       {"EApiGPIOSetLevel id=0x00000006 mask=0x000000ff level=0x00000001 -> 0x00000000"}},
      {{"--gpio", "getval", "6"},
       "gpio6: value 1\n",
       0,
       {"EApiGPIOGetLevel id=0x00000006 mask=0x000000ff -> 0x00000000"}},
      // The default board's words with pin 6's level set.
      {{"--gpio"},
       expected_report({0x0F, 0x45, 0xFF, 0xFF}, kNoneFailed),
       0,
       {kBankDirOk, kBankLevelOk, kCapsOk}},
  });
}

TEST(GpioWriteThenRead, AnInputTakesALevelOnlyOnceMadeAnOutput) {
  run_steps({
      {{"--gpio", "setval", "0", "val", "0"},
       "Set Level Error\n",
       1,
       {"EApiGPIOSetLevel id=0x00000000 mask=0x000000ff level=0x00000000 -> 0xe5100008"}},
      {{"--gpio", "getval", "0"},
       "gpio0: value 1\n",
       0,
       {"EApiGPIOGetLevel id=0x00000000 mask=0x000000ff -> 0x00000000"}},
      {{"--gpio", "setdir", "0", "dir", "0"},
       "",
       0,
       {"EApiGPIOSetDirection id=0x00000000 mask=0x000000ff dir=0x00000000 -> 0x00000000"}},
      {{"--gpio", "getdir", "0"},
       "gpio0: direction 0\n",
       0,
       {"EApiGPIOGetDirection id=0x00000000 mask=0x000000ff -> 0x00000000"}},
      {{"--gpio", "setval", "0", "val", "0"},
       "",
       0,
       {"EApiGPIOSetLevel id=0x00000000 mask=0x000000ff level=0x00000000 -> 0x00000000"}},
      {{"--gpio", "getval", "0"},
       "gpio0: value 0\n",
       0,
       {"EApiGPIOGetLevel id=0x00000000 mask=0x000000ff -> 0x00000000"}},
  });
}

TEST(GpioWriteThenRead, BankWritesChangeOnlyThePinsOfTheMask) {
  run_steps({
      {{"--gpio", "setbankval", "0xff", "val", "0x5a"},
       "Set BankLevel Error\n",
       1,
       {"EApiGPIOSetLevel id=0x00010000 mask=0x000000ff level=0x0000005a -> 0xe5100008"}},
      {{"--gpio", "setbankdir", "0x0f", "dir", "0"},
       "",
       0,
       {"EApiGPIOSetDirection id=0x00010000 mask=0x0000000f dir=0x00000000 -> 0x00000000"}},
      {{"--gpio", "setbankval", "0xff", "val", "0x5a"},
       "",
       0,
       {"EApiGPIOSetLevel id=0x00010000 mask=0x000000ff level=0x0000005a -> 0x00000000"}},
      {{"--gpio", "setbankdir", "0xc0", "dir", "0xff"},
       "",
       0,
       {"EApiGPIOSetDirection id=0x00010000 mask=0x000000c0 dir=0x000000ff -> 0x00000000"}},
      // Pins 6 and 7 inputs, the rest outputs; every pin keeps the level it was set to.
      {{"--gpio"},
       expected_report({0xC0, 0x5A, 0xFF, 0xFF}, kNoneFailed),
       0,
       {kBankDirOk, kBankLevelOk, kCapsOk}},
      {{"--gpio", "getval", "4"},
       "gpio4: value 1\n",
       0,
       {"EApiGPIOGetLevel id=0x00000004 mask=0x000000ff -> 0x00000000"}},
  });
}

}  // namespace
