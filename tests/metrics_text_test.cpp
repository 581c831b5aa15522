// SPDX-License-Identifier: Apache-2.0
// The texts of the metrics in process: a board string as a Prometheus
// label value and as a string of the JSON document, and the pieces of the
// exposition every writer of it shares.
#include <gtest/gtest.h>

#include <string>

#include "exposition.h"
#include "json.h"

namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";

// The text format escapes backslash, quote and line feed in a label value,
// and nothing else: a carriage return, a tab or another control byte is
// the value's own. A byte outside valid UTF-8 becomes U+FFFD, so that the
// whole text stays valid UTF-8; every valid sequence is kept.
TEST(LabelValue, EscapesTheThreeAndReplacesInvalidUtf8) {
  struct Case {
    const char *what;
    std::string raw;
    std::string escaped;
  };
  const Case kCases[] = {
      {"empty", "", ""},
      {"plain", "KV-3200", "KV-3200"},
      {"backslash", "C:\\dir\\", "C:\\\\dir\\\\"},
      {"quote", "say \"hi\"", "say \\\"hi\\\""},
      {"line feed", "a\nb", "a\\nb"},
      {"an escape's text is escaped again", "\\n\\\"", "\\\\n\\\\\\\""},
      {"other controls are kept",
       "a\rb\tc\x01\x1f\x7f"
       "d",
       "a\rb\tc\x01\x1f\x7f"
       "d"},
      {"nul is kept", "a\0b"s, "a\0b"s},
      {"braces and a comment sign", "} 1\n# TYPE x counter{", "} 1\\n# TYPE x counter{"},
      {"valid UTF-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a lone byte", "SN\xFF", "SN" + kReplacement},
      {"an overlong slash, byte by byte", "\xC0\xAF", kReplacement + kReplacement},
      {"an encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement},
      {"cut at the end", "ok\xE2\x82", "ok" + kReplacement + kReplacement},
      {"invalid beside escapes",
       "a\"b\\c\nd\xFF"
       "e\xC3",
       "a\\\"b\\\\c\\nd" + kReplacement + "e" + kReplacement},
  };
  for (const Case &c : kCases) {
    std::string text = "x=";
    append_label_value(text, c.raw);
    EXPECT_EQ(text, "x=" + c.escaped) << c.what;
  }
}

TEST(ExpositionPieces, FamilyHeadAndSampleStart) {
  std::string text;
  append_family_head(text, "kavro_up", "1 when the board was accepted.");
  append_family_head(text, "kavro_changes_total", "Changes.", "counter");
  append_sample_start(text, "kavro_board_info", "board_name", "KV \"3200\"\n");
  EXPECT_EQ(text,
            "# HELP kavro_up 1 when the board was accepted.\n"
            "# TYPE kavro_up gauge\n"
            "# HELP kavro_changes_total Changes.\n"
            "# TYPE kavro_changes_total counter\n"
            "kavro_board_info{board_name=\"KV \\\"3200\\\"\\n\"} ");
}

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
