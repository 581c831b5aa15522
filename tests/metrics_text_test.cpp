// SPDX-License-Identifier: Apache-2.0
// The texts of the metrics in process: a board string as a Prometheus
// label value and as a string of the JSON document, and a reading as a
// sample's value.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json.h"
#include "metrics.h"
#include "realtimeinfo.h"

namespace {

// The metrics document shows a byte outside valid UTF-8 as the Prometheus
// text does: one U+FFFD per byte, every valid sequence kept. Over every
// text of one or two bytes at or above 0x80 (where the escapes of ASCII
// play no part) the two outputs hold the same bytes.
TEST(EscapingForMetrics, InvalidUtf8IsTheReplacementCharacterAsInTheLabels) {
  for (int first = 0x80; first < 256; ++first) {
    for (int second = 0x7F; second < 256; ++second) {
      std::string raw = {static_cast<char>(first), static_cast<char>(second)};
      if (second == 0x7F) raw.pop_back();  // the one-byte texts
      std::string json, label;
      append_json_string_content(json, raw, InvalidUtf8::replace);
      append_label_value(label, raw);
      ASSERT_EQ(json, label) << ::testing::PrintToString(raw);
    }
  }
  std::string json;
  append_json_string_content(json, "SN\xff\"\xc3\xa9\n", InvalidUtf8::replace);
  EXPECT_EQ(json, "SN\xEF\xBF\xBD\\\"\xC3\xA9\\n");
}

const SensorItem &sensor_item(std::string_view option) {
  for (const SensorItem &item : kSensorItems)
    if (item.option == option) return item;
  throw std::invalid_argument(std::string(option));
}

// A reading in its metric unit is the shortest exact decimal: no trailing
// zero, no point without a fraction, however many zeros the hundredths end in.
TEST(SensorMetricText, IsTheShortestExactDecimal) {
  struct Case {
    const char *option;
    std::uint32_t word;
    const char *text;
  };
  const Case kCases[] = {
      // Temperatures: signed hundredths of a degree.
      {"cpu_temp", 4550, "45.5"},
      {"cpu_temp", 4500, "45"},
      {"cpu_temp", 4000, "40"},
      {"cpu_temp", 0, "0"},
      {"cpu_temp", 5, "0.05"},
      {"cpu_temp", 10, "0.1"},
      {"cpu_temp", 0xFFFFFFFB, "-0.05"},
      {"sys_temp", 0xFFFFF060, "-40"},
      // Voltages: hundredths of a volt.
      {"3.3v", 331, "3.31"},
      {"5v", 500, "5"},
      {"12v", 1200, "12"},
      {"vcore", 0, "0"},
      {"vbat", 10, "0.1"},
      // Fans and the backlight: whole numbers, their zeros kept.
      {"cpu_fan", 2300, "2300"},
      {"sys_fan", 0, "0"},
      {"backlight", 100, "100"},
  };
  for (const Case &c : kCases) {
    std::string text;
    append_sensor_metric(text, sensor_item(c.option), c.word);
    EXPECT_EQ(text, c.text) << c.option << " " << c.word;
  }
}

}  // namespace
