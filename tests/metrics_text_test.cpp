// SPDX-License-Identifier: Apache-2.0
// The texts of the metrics in process: a board string as a Prometheus
// label value and as a string of the JSON document.
#include <gtest/gtest.h>

#include <string>

#include "json.h"
#include "metrics.h"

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

}  // namespace
