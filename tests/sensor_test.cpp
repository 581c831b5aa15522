// SPDX-License-Identifier: Apache-2.0
// The --sensor command, run as a script runs it against the simulated
// board: the report and every option word byte for byte, the three forms
// of a reading, failed reads and the exit status they give, the usage and
// the refusals, and which library calls each run makes.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_check.h"
#include "run_tool.h"
#include "sensor_report.h"

namespace kavroctl_test {
namespace {

using Args = std::vector<std::string>;
using Trace = std::vector<std::string>;

// A status the library never gives by itself, so that a trace shows where
// the injected fault struck.
const std::string kFaultStatus = "0xe0000002";
const std::string kUnsupported = "0xfffffcff";

// The reads of the full report, in the order they are made, with their
// identifier and without their status.
const std::vector<std::string> kReportReads = {
    "EApiBoardGetValue id=0x00020000",
    "EApiBoardGetValue id=0x00020001",
    "EApiBoardGetValue id=0x0002100c",
    "EApiBoardGetValue id=0x00021010",
    "EApiBoardGetValue id=0x00021014",
    "EApiBoardGetValue id=0x0002101c",
    "EApiBoardGetValue id=0x00021020",
    "EApiBoardGetValue id=0x00021004",
    "EApiBoardGetValue id=0x00022000",
    "EApiBoardGetValue id=0x00022001",
    "EApiVgaGetBacklightBrightness id=0x00000000",
};

// The default board's report, written out once by hand: it holds the
// shared report builder to the bytes the tool prints.
const std::string kDefaultReport =
    R"({"name":"CPU Temp","value":45.50,"type":1,"ext":0},)"
    R"({"name":"SYS Temp","value":38.25,"type":1,"ext":0},)"
    R"({"name":"3.3V","value":3310,"type":2,"ext":0},)"
    R"({"name":"VBat","value":3040,"type":2,"ext":0},)"
    R"({"name":"5V","value":5020,"type":2,"ext":0},)"
    R"({"name":"12V","value":12080,"type":2,"ext":0},)"
    R"({"name":"Vcore","value":980,"type":2,"ext":0},)"
    R"({"name":"Vmem","value":1210,"type":2,"ext":0},)"
    R"({"name":"CPU Fan Speed","value":2350,"type":3,"ext":0},)"
    R"({"name":"SYS Fan Speed","value":1875,"type":3,"ext":0},)"
    R"({"name":"brightness 1","value":80,"type":4,"ext":0})";

const std::string kAllFailedReport = sensor_report_all("-1");

const std::string kSensorUsage =
    "Usage: kavroctl --sensor [Options]\n\n"
    "Options:\n"
    "cpu_temp\tPrint cpu temperature value\n"
    "sys_temp\tPrint system temperature value\n"
    "3.3v\t\tPrint 3.3v value\n"
    "5v\t\tPrint 5v value\n"
    "12v\t\tPrint 12v value\n"
    "vbat\t\tPrint vbat value\n"
    "vcore\t\tPrint vcore value\n"
    "vmem\t\tPrint vmem value\n"
    "cpu_fan\t\tPrint cpu fan speed value \n"
    "sys_fan\t\tPrint system fan speed valu\n"
    "backlight\tPrint panel backlight value\n\n";

const std::string kSensorRefusal = "unknown command, See 'kavroctl --sensor --help'.\n";

// The default board's report with one record replaced.
std::string report_with(std::size_t item, const std::string &record) {
  std::string report;
  for (std::size_t k = 0; k < kSensorRecords.size(); ++k) {
    if (k > 0) report += ',';
    report += k == item ? record : sensor_record(k, kDefaultSensorValues[k]);
  }
  return report;
}

// The trace of a run that passes the vendor check and makes these reads.
Trace run_trace(const Trace &reads) {
  Trace trace = {kInitialize, kVendorRead};
  trace.insert(trace.end(), reads.begin(), reads.end());
  trace.push_back(kUninitialize);
  return trace;
}

// The full report's reads, each with status 0 except `failed` (an index
// into kReportReads, or none), which returns `status`.
Trace report_trace(std::size_t failed = kReportReads.size(), const std::string &status = "") {
  Trace reads;
  for (std::size_t k = 0; k < kReportReads.size(); ++k)
    reads.push_back(kReportReads[k] + " -> " + (k == failed ? status : "0x00000000"));
  return run_trace(reads);
}

Trace report_trace_all_failed(const std::string &status) {
  Trace reads;
  for (const std::string &read : kReportReads) reads.push_back(read + " -> " + status);
  return run_trace(reads);
}

void expect_run(const Run &r, const std::string &out, int status, const Trace &trace) {
  EXPECT_EQ(r.out, out) << describe_run(r);
  EXPECT_EQ(r.err, "") << describe_run(r);
  EXPECT_EQ(r.status, status) << describe_run(r);
  EXPECT_EQ(r.trace, trace) << describe_run(r);
}

// Every option word: what it reads and what it prints on the default board.
// vcore and vmem read what the report shows under "Vcore" and "Vmem".
struct OptionCase {
  std::string word;
  std::string read;  // the call, as kReportReads writes it
  std::size_t item;  // the record of the report that shows the same reading
  std::string line;
};

const std::vector<OptionCase> kOptions = {
    {"cpu_temp", "EApiBoardGetValue id=0x00020000", 0, "45.50\n"},
    {"sys_temp", "EApiBoardGetValue id=0x00020001", 1, "38.25\n"},
    {"3.3v", "EApiBoardGetValue id=0x0002100c", 2, "3310\n"},
    {"vbat", "EApiBoardGetValue id=0x00021010", 3, "3040\n"},
    {"5v", "EApiBoardGetValue id=0x00021014", 4, "5020\n"},
    {"12v", "EApiBoardGetValue id=0x0002101c", 5, "12080\n"},
    {"vcore", "EApiBoardGetValue id=0x00021004", 6, "980\n"},
    {"vmem", "EApiBoardGetValue id=0x00021020", 7, "1210\n"},
    {"cpu_fan", "EApiBoardGetValue id=0x00022000", 8, "2350\n"},
    {"sys_fan", "EApiBoardGetValue id=0x00022001", 9, "1875\n"},
    {"backlight", "EApiVgaGetBacklightBrightness id=0x00000000", 10, "80\n"},
};

const OptionCase &option(const std::string &word) {
  for (const OptionCase &c : kOptions)
    if (c.word == word) return c;
  throw std::invalid_argument("no option word " + word);
}

// The board-file line that makes this option's read fail.
std::string fault_line(const OptionCase &c) {
  std::string id = c.read.substr(c.read.find("id=") + 3);
  std::string function = c.read.substr(0, c.read.find(' '));
  return "fault " + function + " " + id + " status " + kFaultStatus + "\n";
}

// ---------------------------------------------------------------------------
// The full report

TEST(SensorReport, DefaultBoardGivesElevenRecordsAfterElevenReads) {
  SimulatedBoard board;
  expect_run(board.run({"--sensor"}), kDefaultReport, 0, report_trace());
}

TEST(SensorReport, EmptyOptionAsksForTheReport) {
  SimulatedBoard board;
  expect_run(board.run({"--sensor", ""}), kDefaultReport, 0, report_trace());
}

// Each record is filled from its own identifier, whatever the order of the
// reads: distinct readings everywhere show a record that took another's.
TEST(SensorReport, EachRecordShowsItsOwnReading) {
  SimulatedBoard board;
  board.describe(
      "value 0x20000 101\n"
      "value 0x20001 202\n"
      "value 0x2100C 3\n"
      "value 0x21010 4\n"
      "value 0x21014 5\n"
      "value 0x2101C 6\n"
      "value 0x21004 7\n"
      "value 0x21020 8\n"
      "value 0x22000 9\n"
      "value 0x22001 10\n"
      "backlight 0 11\n");
  std::string report =
      sensor_report({"1.01", "2.02", "30", "40", "50", "60", "70", "80", "9", "10", "11"});
  expect_run(board.run({"--sensor"}), report, 0, report_trace());
}

// What a script's JSON reader makes of the report once it is put between
// brackets: eleven objects with the same four members, every value a
// number, also for failed reads and for the largest readings.
TEST(SensorReport, ReportIsACommaSeparatedRunOfJsonObjects) {
  struct Case {
    std::string board;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"", {45.5, 38.25, 3310, 3040, 5020, 12080, 980, 1210, 2350, 1875, 80}},
      {"fault EApiBoardGetValue * status 0xE0000002\nbacklight 0 unsupported\n",
       {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"value 0x20000 4294967295\nvalue 0x20001 4294967295\nvalue 0x2100C 4294967295\n"
       "value 0x21010 4294967295\nvalue 0x21014 4294967295\nvalue 0x2101C 4294967295\n"
       "value 0x21004 4294967295\nvalue 0x21020 4294967295\nvalue 0x22000 4294967295\n"
       "value 0x22001 4294967295\nbacklight 0 4294967295\n",
       {-0.01, -0.01, 42949672950, 42949672950, 42949672950, 42949672950,
        42949672950, 42949672950, 4294967295, 4294967295, 4294967295}},
  };
  const std::vector<std::u32string> members = {U"name", U"value", U"type", U"ext"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    SimulatedBoard board;
    board.describe(c.board);
    auto r = board.run({"--sensor"});
    json_check::Result parsed = json_check::parse("[" + r.out + "]");
    ASSERT_TRUE(parsed.ok) << parsed.error << "\n" << describe_run(r);
    const std::vector<json_check::Value> &records = parsed.value.elements;
    ASSERT_EQ(records.size(), kSensorRecords.size()) << describe_run(r);
    for (std::size_t k = 0; k < records.size(); ++k) {
      SCOPED_TRACE(kSensorRecords[k].label);
      ASSERT_EQ(json_check::member_names(records[k]), members);
      EXPECT_EQ(records[k].members[0].second.string, json_check::utf32(kSensorRecords[k].label));
      EXPECT_EQ(records[k].members[1].second.kind, json_check::Value::Kind::number);
      EXPECT_EQ(records[k].members[1].second.number, c.values[k]);
      EXPECT_EQ(records[k].members[2].second.number, kSensorRecords[k].type);
      EXPECT_EQ(records[k].members[3].second.number, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The single queries

TEST(SensorQuery, EachOptionWordReadsItsOwnItemOnce) {
  for (const OptionCase &c : kOptions) {
    SCOPED_TRACE(c.word);
    SimulatedBoard board;
    expect_run(board.run({"--sensor", c.word}), c.line, 0,
               run_trace({c.read + " -> 0x00000000"}));
  }
}

// ---------------------------------------------------------------------------
// The forms of a reading, the same in a single query and in the report:
// temperatures in hundredths with both decimals, voltages times ten without
// wrapping, fans and the backlight as read.

struct FormCase {
  std::string word;
  std::string board;
  std::string line;    // the single query's answer
  std::string record;  // the report's record for the same reading
};

const std::vector<FormCase> kForms = {
    {"cpu_temp", "value 0x20000 0", "0.00\n", R"({"name":"CPU Temp","value":0.00,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 7", "0.07\n", R"({"name":"CPU Temp","value":0.07,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 99", "0.99\n", R"({"name":"CPU Temp","value":0.99,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 100", "1.00\n", R"({"name":"CPU Temp","value":1.00,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 305", "3.05\n", R"({"name":"CPU Temp","value":3.05,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 350", "3.50\n", R"({"name":"CPU Temp","value":3.50,"type":1,"ext":0})"},
    // Temperatures are signed: boards run below zero.
    {"cpu_temp", "value 0x20000 4294967295", "-0.01\n",
     R"({"name":"CPU Temp","value":-0.01,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 0xFFFFFF9C", "-1.00\n",
     R"({"name":"CPU Temp","value":-1.00,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 0xFFFFFFFB", "-0.05\n",
     R"({"name":"CPU Temp","value":-0.05,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 0xFFFFF060", "-40.00\n",
     R"({"name":"CPU Temp","value":-40.00,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 0x80000000", "-21474836.48\n",
     R"({"name":"CPU Temp","value":-21474836.48,"type":1,"ext":0})"},
    {"cpu_temp", "value 0x20000 0x7FFFFFFF", "21474836.47\n",
     R"({"name":"CPU Temp","value":21474836.47,"type":1,"ext":0})"},
    {"sys_temp", "value 0x20001 10", "0.10\n", R"({"name":"SYS Temp","value":0.10,"type":1,"ext":0})"},
    {"sys_temp", "value 0x20001 12345", "123.45\n", R"({"name":"SYS Temp","value":123.45,"type":1,"ext":0})"},
    {"sys_temp", "value 0x20001 4294967196", "-1.00\n",
     R"({"name":"SYS Temp","value":-1.00,"type":1,"ext":0})"},
    {"3.3v", "value 0x2100C 0", "0\n", R"({"name":"3.3V","value":0,"type":2,"ext":0})"},
    {"3.3v", "value 0x2100C 33", "330\n", R"({"name":"3.3V","value":330,"type":2,"ext":0})"},
    {"vbat", "value 0x21010 429496729", "4294967290\n",
     R"({"name":"VBat","value":4294967290,"type":2,"ext":0})"},
    {"5v", "value 0x21014 429496730", "4294967300\n", R"({"name":"5V","value":4294967300,"type":2,"ext":0})"},
    {"12v", "value 0x2101C 4294967295", "42949672950\n",
     R"({"name":"12V","value":42949672950,"type":2,"ext":0})"},
    {"vcore", "value 0x21004 1", "10\n", R"({"name":"Vcore","value":10,"type":2,"ext":0})"},
    {"vmem", "value 0x21020 2147483648", "21474836480\n",
     R"({"name":"Vmem","value":21474836480,"type":2,"ext":0})"},
    {"cpu_fan", "value 0x22000 0", "0\n", R"({"name":"CPU Fan Speed","value":0,"type":3,"ext":0})"},
    {"cpu_fan", "value 0x22000 25", "25\n", R"({"name":"CPU Fan Speed","value":25,"type":3,"ext":0})"},
    {"sys_fan", "value 0x22001 4294967295", "4294967295\n",
     R"({"name":"SYS Fan Speed","value":4294967295,"type":3,"ext":0})"},
    {"backlight", "backlight 0 0", "0\n", R"({"name":"brightness 1","value":0,"type":4,"ext":0})"},
    {"backlight", "backlight 0 100", "100\n", R"({"name":"brightness 1","value":100,"type":4,"ext":0})"},
    {"backlight", "backlight 0 4294967295", "4294967295\n",
     R"({"name":"brightness 1","value":4294967295,"type":4,"ext":0})"},
};

TEST(SensorForms, SingleQueryPrintsTheReadingInItsForm) {
  for (const FormCase &c : kForms) {
    SCOPED_TRACE(c.word + ": " + c.board);
    SimulatedBoard board;
    board.describe(c.board + "\n");
    expect_run(board.run({"--sensor", c.word}), c.line, 0,
               run_trace({option(c.word).read + " -> 0x00000000"}));
  }
}

TEST(SensorForms, ReportPrintsTheSameReadingInTheSameForm) {
  for (const FormCase &c : kForms) {
    SCOPED_TRACE(c.word + ": " + c.board);
    SimulatedBoard board;
    board.describe(c.board + "\n");
    expect_run(board.run({"--sensor"}), report_with(option(c.word).item, c.record), 0,
               report_trace());
  }
}

// A library that reports success without writing the reading gives 0, not
// whatever the memory held.
TEST(SensorForms, SuccessWithoutAReadingPrintsZero) {
  SimulatedBoard board;
  board.describe(
      "fault EApiBoardGetValue 0x20000 nowrite\n"
      "fault EApiVgaGetBacklightBrightness 0 nowrite\n");
  expect_run(board.run({"--sensor", "cpu_temp"}), "0.00\n", 0,
             run_trace({"EApiBoardGetValue id=0x00020000 -> 0x00000000"}));
  expect_run(board.run({"--sensor", "backlight"}), "0\n", 0,
             run_trace({"EApiVgaGetBacklightBrightness id=0x00000000 -> 0x00000000"}));
}

// ---------------------------------------------------------------------------
// Failed reads: "-1" in place of the reading; the exit status is 1 when the
// run got nothing it asked for.

TEST(SensorFailure, FailedSingleQueryPrintsMinusOneAndExitsOne) {
  for (const OptionCase &c : kOptions) {
    SCOPED_TRACE(c.word);
    SimulatedBoard board;
    board.describe(fault_line(c));
    expect_run(board.run({"--sensor", c.word}), "-1\n", 1,
               run_trace({c.read + " -> " + kFaultStatus}));
  }
}

TEST(SensorFailure, UnsupportedItemFailsLikeAnyOtherStatus) {
  SimulatedBoard board;
  board.describe("value 0x21004 unsupported\nbacklight 0 unsupported\n");
  expect_run(board.run({"--sensor", "vcore"}), "-1\n", 1,
             run_trace({"EApiBoardGetValue id=0x00021004 -> " + kUnsupported}));
  expect_run(board.run({"--sensor", "backlight"}), "-1\n", 1,
             run_trace({"EApiVgaGetBacklightBrightness id=0x00000000 -> " + kUnsupported}));
  expect_run(board.run({"--sensor", "vmem"}), "1210\n", 0,
             run_trace({"EApiBoardGetValue id=0x00021020 -> 0x00000000"}));
}

// One failed read shows as -1 in its record, keeps the record's label and
// type, and stops none of the other reads.
TEST(SensorFailure, OneFailedReadInTheReportShowsMinusOneAndExitsZero) {
  for (const OptionCase &c : kOptions) {
    SCOPED_TRACE(c.word);
    std::size_t read_index = 0;
    while (kReportReads[read_index] != c.read) ++read_index;
    SimulatedBoard board;
    board.describe(fault_line(c));
    expect_run(board.run({"--sensor"}), report_with(c.item, sensor_record(c.item, "-1")), 0,
               report_trace(read_index, kFaultStatus));
  }
}

TEST(SensorFailure, EveryReadFailedStillPrintsTheReportAndExitsOne) {
  SimulatedBoard board;
  board.describe(
      "fault EApiBoardGetValue * status 0xE0000002\n"
      "fault EApiVgaGetBacklightBrightness * status 0xE0000002\n");
  expect_run(board.run({"--sensor"}), kAllFailedReport, 1, report_trace_all_failed(kFaultStatus));
}

TEST(SensorFailure, BoardWithoutReadingsGivesAllMinusOneAndExitsOne) {
  SimulatedBoard board;
  board.describe("defaults none\nstring 0 \"KAVRO\"\n");
  expect_run(board.run({"--sensor"}), kAllFailedReport, 1, report_trace_all_failed(kUnsupported));
}

// One reading that arrives is enough for status 0, and a reading of 0 is a
// reading, not a failure.
TEST(SensorFailure, OneReadingOfTheReportIsEnoughForStatusZero) {
  struct Case {
    std::string board;
    std::size_t item;        // the one record with a reading
    std::string value;       // as that record shows it
    std::size_t read_index;  // the one read that succeeds
  };
  const std::vector<Case> cases = {
      {"value 0x22001 7\n", 9, "7", 9},
      {"backlight 0 0\n", 10, "0", 10},
      {"value 0x20000 0\n", 0, "0.00", 0},
  };
  const std::vector<std::string> all_failed(kSensorRecords.size(), "-1");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board);
    Trace reads;
    for (std::size_t k = 0; k < kReportReads.size(); ++k)
      reads.push_back(kReportReads[k] + " -> " + (k == c.read_index ? "0x00000000" : kUnsupported));
    SimulatedBoard board;
    board.describe("defaults none\nstring 0 \"KAVRO\"\n" + c.board);
    std::string report = sensor_report(sensor_values_with(all_failed, c.item, c.item, c.value));
    expect_run(board.run({"--sensor"}), report, 0, run_trace(reads));
  }
}

// ---------------------------------------------------------------------------
// The command line: which token counts, the usage and the refusals. Neither
// the usage nor a refusal starts the library.

TEST(SensorCommandLine, OnlyTheTokenAfterTheFirstSensorCounts) {
  struct Case {
    Args args;
    std::string out;
    std::string read;  // the single query's read, or empty for the report
  };
  const std::vector<Case> cases = {
      {{"--help", "--sensor"}, kDefaultReport, ""},
      {{"--version", "--sensor"}, kDefaultReport, ""},
      {{"cpu_temp", "--sensor"}, kDefaultReport, ""},
      {{"--gpio", "getdir", "1", "--sensor"}, kDefaultReport, ""},
      {{"--sensor", "cpu_temp", "vbat"}, "45.50\n", "EApiBoardGetValue id=0x00020000"},
      {{"--sensor", "vbat", "--sensor", "cpu_temp"}, "3040\n", "EApiBoardGetValue id=0x00021010"},
      {{"--sensor", "backlight", "--help"}, "80\n", "EApiVgaGetBacklightBrightness id=0x00000000"},
      {{"getval", "--sensor", "vmem", "--gpio"}, "1210\n", "EApiBoardGetValue id=0x00021020"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SimulatedBoard board;
    auto r = board.run(c.args);
    if (c.read.empty())
      expect_run(r, c.out, 0, report_trace());
    else
      expect_run(r, c.out, 0, run_trace({c.read + " -> 0x00000000"}));
  }
}

TEST(SensorCommandLine, HelpAfterSensorPrintsTheUsageWithoutTheLibrary) {
  const std::vector<Args> cases = {
      {"--sensor", "--help"},
      {"--sensor", "--help", "cpu_temp"},
      {"cpu_temp", "--sensor", "--help"},
      {"--gpio", "--sensor", "--help"},
      {"--sensor", "--help", "--sensor", "vbat"},
  };
  for (const Args &args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    SimulatedBoard board;
    expect_run(board.run(args), kSensorUsage, 0, {});
  }
}

TEST(SensorCommandLine, UnknownOptionWordIsRefusedWithoutTheLibrary) {
  const std::vector<std::string> words = {
      "CPU_TEMP", "Cpu_temp", "cpu_temp ", " cpu_temp", "cpu-temp", "cpu_temp=1", "cputemp",
      "3.3V",     "3v3",      "VBAT",      "vcore\n",   "fan",      "cpu",        "backlight0",
      "--sensor", "--gpio",   "--version", "-h",       "help",      "--HELP",   "all",        "sensor"};
  for (const std::string &word : words) {
    SCOPED_TRACE("[" + word + "]");
    SimulatedBoard board;
    expect_run(board.run({"--sensor", word, "cpu_temp"}), kSensorRefusal, 1, {});
  }
}

// The refusal wins over a board that would fail every call: the library is
// not even started.
TEST(SensorCommandLine, RefusalAndUsageComeBeforeABrokenLibrary) {
  SimulatedBoard board;
  board.describe("fault EApiLibInitialize status 0xE0000009\n");
  expect_run(board.run({"--sensor", "bogus"}), kSensorRefusal, 1, {});
  expect_run(board.run({"--sensor", "--help"}), kSensorUsage, 0, {});
}

// With --board among the arguments the board command runs instead, and no
// sensor is read.
TEST(SensorCommandLine, BoardCommandTakesPrecedence) {
  struct Case {
    Args args;
    std::string out;
    int status;
    Trace trace;
  };
  const std::vector<Case> cases = {
      {{"--sensor", "cpu_temp", "--board", "hw_rev"}, "B1\n", 0,
       run_trace({"EApiBoardGetStringA id=0x00000005 len=100 -> 0x00000000"})},
      {{"--sensor", "--board", "mfg"}, "KAVRO\n", 0,
       run_trace({"EApiBoardGetStringA id=0x00000000 len=100 -> 0x00000000"})},
      {{"--board", "--sensor"}, "unknown command, See 'kavroctl --board --help'.\n", 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SimulatedBoard board;
    expect_run(board.run(c.args), c.out, c.status, c.trace);
  }
}

// ---------------------------------------------------------------------------
// The run around the sensor phase

TEST(SensorRun, FailedLibraryStartPrintsOnlyItsStderrLineAndExitsOne) {
  SimulatedBoard board;
  board.describe("fault EApiLibInitialize status 0xE0000009\n");
  for (const Args &args : std::vector<Args>{{"--sensor"}, {"--sensor", "cpu_temp"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    kavroctl_test::Run run = board.run(args);
    EXPECT_EQ(run.out, "") << describe_run(run);
    EXPECT_EQ(run.err, "kavroctl: board library did not start (status 0xe0000009)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.trace, Trace{"EApiLibInitialize -> 0xe0000009"});
  }
}

TEST(SensorRun, OtherVendorIsRefusedBeforeAnyReadAndTheLibraryStopped) {
  SimulatedBoard board;
  board.describe("string 0 \"KAVRO Inc\"\n");
  const Trace trace = {kInitialize, kVendorRead, kUninitialize};
  for (const Args &args : std::vector<Args>{{"--sensor"}, {"--sensor", "backlight"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    expect_run(board.run(args), "Board vendor not support, exit\n", 1, trace);
  }
}

// An answer that cannot be written is a failed run, told on stderr, and
// the library is stopped all the same.
TEST(SensorRun, UnwritableStdoutExitsOneWithOneLineOnStderr) {
  struct Case {
    Args args;
    Trace trace;
  };
  const std::vector<Case> cases = {
      {{"--sensor"}, report_trace()},
      {{"--sensor", "cpu_temp"}, run_trace({"EApiBoardGetValue id=0x00020000 -> 0x00000000"})},
  };
  for (const Case &c : cases) {
    for (Stdout mode : {Stdout::full, Stdout::closed}) {
      SCOPED_TRACE(::testing::PrintToString(c.args) + (mode == Stdout::full ? " full" : " closed"));
      SimulatedBoard board;
      auto r = board.run(c.args, mode);
      EXPECT_EQ(r.status, 1) << describe_run(r);
      EXPECT_EQ(r.err.rfind("kavroctl: cannot write standard output: ", 0), 0u) << describe_run(r);
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << describe_run(r);
      EXPECT_EQ(r.trace, c.trace) << describe_run(r);
    }
  }
}

}  // namespace
}  // namespace kavroctl_test
