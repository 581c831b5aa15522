// SPDX-License-Identifier: Apache-2.0
// The --sensor report as the tests expect it: its eleven records, each
// with its label and type, and a report built from the value each record
// shows, so that a test names only what differs from the default board.
#ifndef KAVROCTL_TESTS_SENSOR_REPORT_H
#define KAVROCTL_TESTS_SENSOR_REPORT_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kavroctl_test {

struct SensorRecord {
  const char *label;
  int type;
};

// In the order the report prints them.
inline constexpr std::array<SensorRecord, 11> kSensorRecords = {{
    {"CPU Temp", 1},
    {"SYS Temp", 1},
    {"3.3V", 2},
    {"VBat", 2},
    {"5V", 2},
    {"12V", 2},
    {"Vcore", 2},
    {"Vmem", 2},
    {"CPU Fan Speed", 3},
    {"SYS Fan Speed", 3},
    {"brightness 1", 4},
}};

// What each record shows on the default simulated board, as printed.
inline const std::vector<std::string> kDefaultSensorValues = {
    "45.50", "38.25", "3310", "3040", "5020", "12080", "980", "1210", "2350", "1875", "80"};

// One record, its value as printed ("45.50", "-1").
inline std::string sensor_record(std::size_t item, const std::string &value) {
  const SensorRecord &record = kSensorRecords.at(item);
  return std::string(R"({"name":")") + record.label + R"(","value":)" + value + R"(,"type":)" +
         std::to_string(record.type) + R"(,"ext":0})";
}

// The whole report, one value per record in report order; no line end.
inline std::string sensor_report(const std::vector<std::string> &values) {
  std::string report;
  for (std::size_t item = 0; item < kSensorRecords.size(); ++item) {
    if (item > 0) report += ',';
    report += sensor_record(item, values.at(item));
  }
  return report;
}

// The values with those of items first..last (inclusive) replaced.
inline std::vector<std::string> sensor_values_with(std::vector<std::string> values,
                                                   std::size_t first, std::size_t last,
                                                   const std::string &value) {
  for (std::size_t item = first; item <= last; ++item) values.at(item) = value;
  return values;
}

// Every record showing the same value, e.g. "-1" when every read failed.
inline std::string sensor_report_all(const std::string &value) {
  return sensor_report(std::vector<std::string>(kSensorRecords.size(), value));
}

}  // namespace kavroctl_test

#endif
