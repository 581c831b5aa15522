// SPDX-License-Identifier: Apache-2.0
// The --sensor command, run as a script runs it against the simulated
// board: the report as a JSON reader reads it, and failed reads, item by
// item, with the exit status they give and the reads still made. What each
// command prints and calls on whole boards is kept beside the board files
// (golden_test.cpp); the number forms and the option words are tested in
// process.
#include <cstddef>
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

void expect_run(const Run &r, const std::string &out, int status, const Trace &trace) {
  EXPECT_EQ(r.out, out) << describe_run(r);
  EXPECT_EQ(r.err, "") << describe_run(r);
  EXPECT_EQ(r.status, status) << describe_run(r);
  EXPECT_EQ(r.trace, trace) << describe_run(r);
}

// Every option word and what it reads. vcore and vmem read what the
// report shows under "Vcore" and "Vmem".
struct OptionCase {
  std::string word;
  std::string read;  // the call, as kReportReads writes it
  std::size_t item;  // the record of the report that shows the same reading
};

const std::vector<OptionCase> kOptions = {
    {"cpu_temp", "EApiBoardGetValue id=0x00020000", 0},
    {"sys_temp", "EApiBoardGetValue id=0x00020001", 1},
    {"3.3v", "EApiBoardGetValue id=0x0002100c", 2},
    {"vbat", "EApiBoardGetValue id=0x00021010", 3},
    {"5v", "EApiBoardGetValue id=0x00021014", 4},
    {"12v", "EApiBoardGetValue id=0x0002101c", 5},
    {"vcore", "EApiBoardGetValue id=0x00021004", 6},
    {"vmem", "EApiBoardGetValue id=0x00021020", 7},
    {"cpu_fan", "EApiBoardGetValue id=0x00022000", 8},
    {"sys_fan", "EApiBoardGetValue id=0x00022001", 9},
    {"backlight", "EApiVgaGetBacklightBrightness id=0x00000000", 10},
};

// The board-file line that makes this option's read fail.
std::string fault_line(const OptionCase &c) {
  std::string id = c.read.substr(c.read.find("id=") + 3);
  std::string function = c.read.substr(0, c.read.find(' '));
  return "fault " + function + " " + id + " status " + kFaultStatus + "\n";
}

// ---------------------------------------------------------------------------
// The full report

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
       {-0.01, -0.01, 42949672950, 42949672950, 42949672950, 42949672950, 42949672950, 42949672950,
        4294967295, 4294967295, 4294967295}},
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
// Failed reads: "-1" in place of the reading; the exit status is 1 when the
// run got nothing it asked for (the report with every read failed, and each
// single reading failed, are rows of Faults/OwnCalls in faults_test.cpp).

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

}  // namespace
}  // namespace kavroctl_test
