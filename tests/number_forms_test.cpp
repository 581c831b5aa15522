// SPDX-License-Identifier: Apache-2.0
// The number forms, in process: a reading's word as the report and the
// single answers show it, as its record in the sensor report, and in the
// metrics' unit; hundredths as text; a library status as the error lines
// show it. Exact text only, never a floating point.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "realtimeinfo.h"
#include "sensor_report.h"

namespace {

using kavroctl_test::sensor_report;
using kavroctl_test::sensor_values_with;

std::size_t item_index(std::string_view option) {
  for (std::size_t i = 0; i < kSensorItems.size(); ++i)
    if (kSensorItems[i].option == option) return i;
  throw std::invalid_argument(std::string(option));
}

// Whatever the text held before stays in front of what is appended.
const std::string kBefore = "> 10";

// ---- a reading's word ------------------------------------------------------

struct FormCase {
  const char *option;
  std::uint32_t word;
  const char *shown;   // the single answer without its line end, and the report's value
  const char *metric;  // the metric's value
};

// Temperatures in signed hundredths of a degree, both decimals shown;
// voltages in hundredths of a volt, shown times ten (millivolts) without
// wrapping; fans and the backlight as read. The metric is the shortest
// exact decimal of degrees, volts, revolutions and the level.
const FormCase kForms[] = {
    {"cpu_temp", 0, "0.00", "0"},
    {"cpu_temp", 5, "0.05", "0.05"},
    {"cpu_temp", 7, "0.07", "0.07"},
    {"cpu_temp", 10, "0.10", "0.1"},
    {"cpu_temp", 99, "0.99", "0.99"},
    {"cpu_temp", 100, "1.00", "1"},
    {"cpu_temp", 305, "3.05", "3.05"},
    {"cpu_temp", 350, "3.50", "3.5"},
    {"cpu_temp", 4000, "40.00", "40"},
    {"cpu_temp", 4500, "45.00", "45"},
    {"cpu_temp", 4550, "45.50", "45.5"},
    // Temperatures are signed: boards run below zero.
    {"cpu_temp", 0xFFFFFFFF, "-0.01", "-0.01"},
    {"cpu_temp", 0xFFFFFFFB, "-0.05", "-0.05"},
    {"cpu_temp", 0xFFFFFF9C, "-1.00", "-1"},
    {"cpu_temp", 0xFFFFF060, "-40.00", "-40"},
    {"cpu_temp", 0x80000000, "-21474836.48", "-21474836.48"},
    {"cpu_temp", 0x7FFFFFFF, "21474836.47", "21474836.47"},
    {"sys_temp", 10, "0.10", "0.1"},
    {"sys_temp", 12345, "123.45", "123.45"},
    {"sys_temp", 4294967196, "-1.00", "-1"},
    {"sys_temp", 0xFFFFF060, "-40.00", "-40"},
    {"3.3v", 0, "0", "0"},
    {"3.3v", 33, "330", "0.33"},
    {"3.3v", 331, "3310", "3.31"},
    {"vbat", 10, "100", "0.1"},
    {"vbat", 429496729, "4294967290", "4294967.29"},
    {"5v", 500, "5000", "5"},
    {"5v", 429496730, "4294967300", "4294967.3"},
    {"12v", 1200, "12000", "12"},
    {"12v", 4294967295, "42949672950", "42949672.95"},
    {"vcore", 0, "0", "0"},
    {"vcore", 1, "10", "0.01"},
    {"vmem", 2147483648, "21474836480", "21474836.48"},
    {"cpu_fan", 0, "0", "0"},
    {"cpu_fan", 25, "25", "25"},
    {"cpu_fan", 2300, "2300", "2300"},
    {"sys_fan", 0, "0", "0"},
    {"sys_fan", 4294967295, "4294967295", "4294967295"},
    {"backlight", 0, "0", "0"},
    {"backlight", 100, "100", "100"},
    {"backlight", 4294967295, "4294967295", "4294967295"},
};

TEST(SensorNumberForms, TheWordAsShownInTheReportAndAsTheMetric) {
  for (const FormCase &c : kForms) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.word));
    const std::size_t item = item_index(c.option);
    const SensorItem &sensor = kSensorItems[item];

    std::string shown = kBefore;
    append_sensor_value(shown, sensor, c.word);
    EXPECT_EQ(shown, kBefore + c.shown);

    std::string metric = kBefore;
    append_sensor_metric(metric, sensor, c.word);
    EXPECT_EQ(metric, kBefore + c.metric);

    // In the report the reading fills its own record, in the same form;
    // the records whose reads failed show -1.
    SensorReadings readings{};
    readings[item] = {ReadOutcome::ok, c.word};
    std::string report;
    append_sensor_report(report, readings);
    const std::vector<std::string> failed(kSensorItems.size(), "-1");
    EXPECT_EQ(report, sensor_report(sensor_values_with(failed, item, item, c.shown)));
  }
}

// A read that failed and one of an item the board lacks both show -1,
// whatever word the reading holds.
TEST(SensorNumberForms, AReadThatDidNotSucceedShowsMinusOne) {
  SensorReadings readings{};
  for (std::size_t i = 0; i < readings.size(); ++i)
    readings[i] = {i % 2 == 0 ? ReadOutcome::failed : ReadOutcome::unsupported, 4550};
  std::string report;
  append_sensor_report(report, readings);
  EXPECT_EQ(report, kavroctl_test::sensor_report_all("-1"));
}

// ---- hundredths --------------------------------------------------------------

struct HundredthsCase {
  std::int64_t hundredths;
  const char *both_decimals;
  const char *exact;
};

constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

const HundredthsCase kHundredths[] = {
    {0, "0.00", "0"},
    {1, "0.01", "0.01"},
    {-1, "-0.01", "-0.01"},
    {5, "0.05", "0.05"},
    {-5, "-0.05", "-0.05"},
    {10, "0.10", "0.1"},
    {-10, "-0.10", "-0.1"},
    {100, "1.00", "1"},
    {-100, "-1.00", "-1"},
    {4550, "45.50", "45.5"},
    {4500, "45.00", "45"},
    {-4000, "-40.00", "-40"},
    {100000, "1000.00", "1000"},
    {123456, "1234.56", "1234.56"},
    {kHighest, "92233720368547758.07", "92233720368547758.07"},
    {kLowest, "-92233720368547758.08", "-92233720368547758.08"},
};

TEST(HundredthsText, BothDecimalsOrTheShortestExactDecimal) {
  for (const HundredthsCase &c : kHundredths) {
    SCOPED_TRACE(c.hundredths);
    std::string both = kBefore;
    append_hundredths(both, c.hundredths);
    EXPECT_EQ(both, kBefore + c.both_decimals);
    std::string exact = kBefore;
    append_exact_hundredths(exact, c.hundredths);
    EXPECT_EQ(exact, kBefore + c.exact);
  }
}

// ---- a library status --------------------------------------------------------

TEST(StatusText, EightLowerCaseHexDigits) {
  struct Case {
    std::uint32_t status;
    const char *text;
  };
  const Case kCases[] = {
      {0, "(status 0x00000000)"},          {0xE0000009, "(status 0xe0000009)"},
      {0x0000000F, "(status 0x0000000f)"}, {0xFFFFFCFF, "(status 0xfffffcff)"},
      {0x12345678, "(status 0x12345678)"},
  };
  for (const Case &c : kCases) {
    std::string text = kBefore;
    append_status(text, c.status);
    EXPECT_EQ(text, kBefore + c.text) << c.status;
  }
}

}  // namespace
