// SPDX-License-Identifier: Apache-2.0
// Library faults for every command, end to end. Each run is compared with
// the same command on a healthy board: a fault in a call the command does
// not make changes nothing; a fault in starting, checking or stopping the
// board ends every command the same way; and when the command's own calls
// fail, or answer success without writing their outputs, it prints exactly
// its fixed text, with the same calls made as on a healthy board.
#include <unistd.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "run_tool.h"
#include "sensor_report.h"

namespace {

using kavroctl_test::describe_run;
using kavroctl_test::SimulatedBoard;
using kavroctl_test::sensor_report;
using Result = kavroctl_test::Run;  // a plain "Run" in a test body is testing::Test::Run

using Args = std::vector<std::string>;
using Trace = std::vector<std::string>;

// The status every injected fault returns, as written in a board file and
// as the trace shows it.
const std::string kFaultStatus = "0xE00000F1";
const std::string kTracedFault = " -> 0xe00000f1";
const std::string kTracedSuccess = " -> 0x00000000";

const std::string kInit = "EApiLibInitialize";
const std::string kStop = "EApiLibUnInitialize";
const std::string kString = "EApiBoardGetStringA";
const std::string kValue = "EApiBoardGetValue";
const std::string kBacklight = "EApiVgaGetBacklightBrightness";
const std::string kCaps = "EApiGPIOGetDirectionCaps";
const std::string kGetDir = "EApiGPIOGetDirection";
const std::string kSetDir = "EApiGPIOSetDirection";
const std::string kGetLevel = "EApiGPIOGetLevel";
const std::string kSetLevel = "EApiGPIOSetLevel";

// The calls that take an identifier, and so a fault for "*".
const std::vector<std::string> kReadsAndWrites = {kString, kValue,  kBacklight, kCaps,
                                                  kGetDir, kSetDir, kGetLevel,  kSetLevel};

const std::string kVendorRead = "EApiBoardGetStringA id=0x00000000 len=100";
const std::string kVendorRefusal = "Board vendor not support, exit\n";

// Every command, each as a script would give it.
const std::vector<Args> kCommands = {
    {"--board"},
    {"--board", "mfg"},
    {"--board", "board_name"},
    {"--board", "board_id"},
    {"--board", "board_sn"},
    {"--board", "bios_rev"},
    {"--board", "hw_rev"},
    {"--board", "lib_rev"},
    {"--sensor"},
    {"--sensor", "cpu_temp"},
    {"--sensor", "sys_temp"},
    {"--sensor", "3.3v"},
    {"--sensor", "vbat"},
    {"--sensor", "5v"},
    {"--sensor", "12v"},
    {"--sensor", "vcore"},
    {"--sensor", "vmem"},
    {"--sensor", "cpu_fan"},
    {"--sensor", "sys_fan"},
    {"--sensor", "backlight"},
    {"--gpio"},
    {"--gpio", "getdir", "3"},
    {"--gpio", "getval", "3"},
    {"--gpio", "setdir", "5", "dir", "1"},
    {"--gpio", "setval", "5", "val", "1"},
    {"--gpio", "setbankdir", "0x30", "dir", "0x10"},
    {"--gpio", "setbankval", "0xf0", "val", "0xa0"},
};

std::string test_name(const Args &args) {
  std::string name;
  for (const std::string &arg : args) {
    for (char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    name += '_';
  }
  while (!name.empty() && name.front() == '_') name.erase(0, 1);
  name.pop_back();
  return name;
}

// "fault <call> * <kind>"; the two calls without an identifier take none.
std::string fault(const std::string &call, const std::string &kind) {
  bool lifecycle = call == kInit || call == kStop;
  return "fault " + call + (lifecycle ? " " : " * ") + kind + "\n";
}

std::string failing(const std::string &call) { return fault(call, "status " + kFaultStatus); }
std::string unwritten(const std::string &call) { return fault(call, "nowrite"); }

// Lets the vendor check read the vendor while every other string read has
// the fault: with a buffer of 100 bytes, "truncate" reads the vendor whole.
const std::string kVendorStillReads = "fault EApiBoardGetStringA 0 truncate\n";

std::string call_of(const std::string &line) { return line.substr(0, line.find(' ')); }

// The command on a healthy board of its own.
Result healthy_run(const Args &args) {
  SimulatedBoard board;
  return board.run(args);
}

Result run_on(const std::string &board_file, const Args &args) {
  SimulatedBoard board;
  board.describe(board_file);
  return board.run(args);
}

void expect_run(const Result &run, const std::string &out, int status, const Trace &trace) {
  EXPECT_EQ(run.out, out) << describe_run(run);
  EXPECT_EQ(run.err, "") << describe_run(run);
  EXPECT_EQ(run.status, status) << describe_run(run);
  EXPECT_EQ(run.trace, trace) << describe_run(run);
}

// Whether the command makes `call` after the vendor check.
bool makes(const Trace &healthy_trace, const std::string &call) {
  for (std::size_t i = 2; i < healthy_trace.size(); ++i)
    if (call_of(healthy_trace[i]) == call) return true;
  return false;
}

class EveryCommand : public ::testing::TestWithParam<Args> {
 protected:
  void SetUp() override {
    healthy_ = healthy_run(GetParam());
    ASSERT_EQ(healthy_.status, 0) << describe_run(healthy_);
    ASSERT_EQ(healthy_.err, "") << describe_run(healthy_);
    ASSERT_GE(healthy_.trace.size(), 3u) << describe_run(healthy_);
    ASSERT_EQ(healthy_.trace[1], kVendorRead + kTracedSuccess);
  }

  Result healthy_;
};

// ---- calls the command does not make -----------------------------------------

TEST_P(EveryCommand, FaultsInCallsItDoesNotMakeChangeNothing) {
  for (const std::string &call : kReadsAndWrites) {
    if (makes(healthy_.trace, call)) continue;
    for (const std::string &board_file : {failing(call), unwritten(call)}) {
      SCOPED_TRACE(board_file);
      Result run = run_on(board_file + (call == kString ? kVendorStillReads : ""), GetParam());
      expect_run(run, healthy_.out, healthy_.status, healthy_.trace);
    }
  }
}

// ---- starting, the vendor check and stopping ---------------------------------

TEST_P(EveryCommand, FailedStartPrintsOnlyItsStderrLine) {
  std::string every_call;
  for (const std::string &call : kReadsAndWrites) every_call += failing(call);
  every_call += failing(kInit) + failing(kStop);
  for (const std::string &board_file : {failing(kInit), every_call}) {
    SCOPED_TRACE(board_file);
    Result run = run_on(board_file, GetParam());
    EXPECT_EQ(run.out, "") << describe_run(run);
    EXPECT_EQ(run.err, "kavroctl: board library did not start (status 0xe00000f1)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.trace, Trace{kInit + kTracedFault});
  }
}

TEST_P(EveryCommand, FailedStopIsIgnored) {
  Trace trace = healthy_.trace;
  trace.back() = kStop + kTracedFault;
  expect_run(run_on(failing(kStop), GetParam()), healthy_.out, healthy_.status, trace);
}

TEST_P(EveryCommand, VendorThatCannotBeReadIsRefused) {
  struct Case {
    std::string board_file;
    Trace trace;
  };
  std::string every_call_but_the_start;
  for (const std::string &call : kReadsAndWrites) every_call_but_the_start += failing(call);
  every_call_but_the_start += failing(kStop);
  const Case cases[] = {
      {failing(kString),
       {kInit + kTracedSuccess, kVendorRead + kTracedFault, kStop + kTracedSuccess}},
      {unwritten(kString),
       {kInit + kTracedSuccess, kVendorRead + kTracedSuccess, kStop + kTracedSuccess}},
      {every_call_but_the_start,
       {kInit + kTracedSuccess, kVendorRead + kTracedFault, kStop + kTracedFault}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board_file);
    expect_run(run_on(c.board_file, GetParam()), kVendorRefusal, 1, c.trace);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryCommand, ::testing::ValuesIn(kCommands),
                         [](const auto &info) { return test_name(info.param); });

// ---- the command's own calls -----------------------------------------------------

std::string board_report(const std::vector<std::string> &texts) {
  static const char *const kLabels[] = {"mfg",      "name",   "id",          "sn",
                                        "bios_rev", "hw_rev", "eapi_version"};
  std::string report = "{";
  for (std::size_t i = 0; i < 7; ++i)
    report += std::string("\"") + kLabels[i] + "\":\"" + texts[i] + (i < 6 ? "\"," : "\"}");
  return report;
}

// Every pin of the report with all four fields 0.
std::string zero_gpio_report() {
  std::string report;
  for (int pin = 0; pin < 8; ++pin) {
    report += "{\"name\":\"gpio" + std::to_string(pin) +
              "\",\"dir\":0,\"val\":0,\"inputCap\":0,\"outputCap\":0}";
    if (pin < 7) report += ",";
  }
  return report;
}

const std::vector<std::string> &kHealthySensors = kavroctl_test::kDefaultSensorValues;

std::vector<std::string> sensors_with(std::vector<std::string> values, std::size_t first,
                                      std::size_t last, const std::string &text) {
  for (std::size_t i = first; i <= last; ++i) values[i] = i < 2 && text == "0" ? "0.00" : text;
  return values;
}

// A command with some of its own calls faulty: what it prints when they
// fail, and when they answer success without writing anything.
struct OwnCallsCase {
  std::string name;
  Args args;
  std::vector<std::string> calls;
  std::string failed_out;
  int failed_status;
  std::string unwritten_out;
  int unwritten_status;
};

void PrintTo(const OwnCallsCase &c, std::ostream *os) { *os << c.name; }

// The healthy trace with the faulty calls' statuses replaced; the vendor
// reads stay successful (see kVendorStillReads).
Trace failed_trace(const Trace &healthy, const std::vector<std::string> &calls) {
  Trace trace = healthy;
  for (std::size_t i = 2; i + 1 < trace.size(); ++i) {
    bool vendor_read = trace[i].rfind(kVendorRead, 0) == 0;
    for (const std::string &call : calls) {
      if (call_of(trace[i]) != call || vendor_read) continue;
      std::size_t arrow = trace[i].rfind(kTracedSuccess);
      if (arrow != std::string::npos) trace[i].replace(arrow, kTracedSuccess.size(), kTracedFault);
    }
  }
  return trace;
}

class OwnCalls : public ::testing::TestWithParam<OwnCallsCase> {};

TEST_P(OwnCalls, FailedPrintFixedTextAfterTheSameCalls) {
  const OwnCallsCase &c = GetParam();
  Result healthy = healthy_run(c.args);
  ASSERT_EQ(healthy.status, 0) << describe_run(healthy);
  std::string board_file = kVendorStillReads;
  for (const std::string &call : c.calls) board_file += failing(call);
  expect_run(run_on(board_file, c.args), c.failed_out, c.failed_status,
             failed_trace(healthy.trace, c.calls));
}

// Every reading and buffer starts zeroed, so what the library left out
// shows as zero or empty, the same on every run (and memcheck sees no
// uninitialised byte used); a write that changed nothing leaves no state.
TEST_P(OwnCalls, UnwrittenPrintZerosAfterTheSameCalls) {
  const OwnCallsCase &c = GetParam();
  Result healthy = healthy_run(c.args);
  ASSERT_EQ(healthy.status, 0) << describe_run(healthy);
  std::string board_file = kVendorStillReads;
  for (const std::string &call : c.calls) board_file += unwritten(call);
  SimulatedBoard board;
  board.describe(board_file);
  expect_run(board.run(c.args), c.unwritten_out, c.unwritten_status, healthy.trace);
  EXPECT_NE(access(board.state_path().c_str(), F_OK), 0)
      << "a write that wrote nothing left a state";
}

const std::string kNoText = "\n";

std::vector<OwnCallsCase> own_calls_cases() {
  std::vector<OwnCallsCase> cases = {
      {"board_report_strings",
       {"--board"},
       {kString},
       board_report({"KAVRO", "", "", "", "", "", "1.0.5"}),
       0,
       board_report({"KAVRO", "", "", "", "", "", "1.0.5"}),
       0},
      {"board_report_version",
       {"--board"},
       {kValue},
       board_report({"KAVRO", "KV-3200", "KV-3200-A1", "KV32A0001234", "KV32R108", "B1", ""}),
       0,
       board_report({"KAVRO", "KV-3200", "KV-3200-A1", "KV32A0001234", "KV32R108", "B1", "0.0.0"}),
       0},
      {"board_report_all",
       {"--board"},
       {kString, kValue},
       board_report({"KAVRO", "", "", "", "", "", ""}),
       0,
       board_report({"KAVRO", "", "", "", "", "", "0.0.0"}),
       0},
      {"board_lib_rev", {"--board", "lib_rev"}, {kValue}, kNoText, 1, "0.0.0\n", 0},
      {"sensor_report_values",
       {"--sensor"},
       {kValue},
       sensor_report(sensors_with(kHealthySensors, 0, 9, "-1")),
       0,
       sensor_report(sensors_with(kHealthySensors, 0, 9, "0")),
       0},
      {"sensor_report_backlight",
       {"--sensor"},
       {kBacklight},
       sensor_report(sensors_with(kHealthySensors, 10, 10, "-1")),
       0,
       sensor_report(sensors_with(kHealthySensors, 10, 10, "0")),
       0},
      {"sensor_report_all",
       {"--sensor"},
       {kValue, kBacklight},
       sensor_report(sensors_with(kHealthySensors, 0, 10, "-1")),
       1,
       sensor_report(sensors_with(kHealthySensors, 0, 10, "0")),
       0},
      {"gpio_report_all", {"--gpio"}, {kGetDir, kGetLevel, kCaps}, "", 1, zero_gpio_report(), 0},
      {"gpio_getdir",
       {"--gpio", "getdir", "3"},
       {kGetDir},
       "gpio3: direction -1\n",
       1,
       "gpio3: direction 0\n",
       0},
      {"gpio_getval",
       {"--gpio", "getval", "3"},
       {kGetLevel},
       "gpio3: value -1\n",
       1,
       "gpio3: value 0\n",
       0},
      {"gpio_setdir",
       {"--gpio", "setdir", "5", "dir", "1"},
       {kSetDir},
       "Set Direction Error\n",
       1,
       "",
       0},
      {"gpio_setval",
       {"--gpio", "setval", "5", "val", "1"},
       {kSetLevel},
       "Set Level Error\n",
       1,
       "",
       0},
      {"gpio_setbankdir",
       {"--gpio", "setbankdir", "0x30", "dir", "0x10"},
       {kSetDir},
       "Set BankDirection Error\n",
       1,
       "",
       0},
      {"gpio_setbankval",
       {"--gpio", "setbankval", "0xf0", "val", "0xa0"},
       {kSetLevel},
       "Set BankLevel Error\n",
       1,
       "",
       0},
  };
  // The board's single strings other than the vendor's, which cannot fail
  // without the vendor check failing.
  for (const char *option : {"board_name", "board_id", "board_sn", "bios_rev", "hw_rev"})
    cases.push_back(
        {std::string("board_") + option, {"--board", option}, {kString}, kNoText, 1, kNoText, 0});
  const char *const kSensorOptions[] = {"cpu_temp", "sys_temp", "3.3v", "vbat",    "5v",
                                        "12v",      "vcore",    "vmem", "cpu_fan", "sys_fan"};
  for (std::size_t i = 0; i < std::size(kSensorOptions); ++i) {
    const char *option = kSensorOptions[i];
    std::string zero = i < 2 ? "0.00\n" : "0\n";
    cases.push_back({std::string("sensor_") + (i == 2 ? "3_3v" : option),
                     {"--sensor", option},
                     {kValue},
                     "-1\n",
                     1,
                     zero,
                     0});
  }
  cases.push_back(
      {"sensor_backlight", {"--sensor", "backlight"}, {kBacklight}, "-1\n", 1, "0\n", 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, OwnCalls, ::testing::ValuesIn(own_calls_cases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
