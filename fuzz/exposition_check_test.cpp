// SPDX-License-Identifier: Apache-2.0
// The strict exposition reader that the renderers and command-line fuzz
// targets judge the Prometheus text by: a reader that let a broken
// document through would make both blind, so each refusal is shown here.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exposition_check.h"

namespace {

using exposition_check::parse;

// The one test body below serves both suites: what differs between an accepted and a refused
// document is held here as data.
struct Case {
  // Becomes part of the test's name through the lambda that ends each suite, so gtest needs it to
  // be letters, digits and underscores, and unique within its suite.
  std::string name;
  // Built from string literals, so a zero byte written inside one would end the text there.
  std::string text;
  std::string refusal;  // a part of the error; empty when the text is accepted
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would show the object's raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Ends in a line end so that a case can append its samples directly. It goes before them because
// the reader refuses a TYPE that follows its family's samples.
const std::string kHead = "# HELP kavro_up 1 when up.\n# TYPE kavro_up gauge\n";

class ExpositionDocument : public ::testing::TestWithParam<Case> {};

TEST_P(ExpositionDocument, IsAcceptedOrRefusedForItsReason) {
  const Case &c = GetParam();
  exposition_check::Result result = parse(c.text);
  // An empty refusal has to branch off here: find("") matches at position 0 of any error, so the
  // last check would hold whatever the reader said.
  if (c.refusal.empty()) {
    EXPECT_TRUE(result.ok) << result.error;
    return;
  }
  EXPECT_FALSE(result.ok);
  // Matching the reason, not just the failure, keeps a case from passing because its document
  // broke some other rule first.
  EXPECT_NE(result.error.find(c.refusal), std::string::npos) << result.error;
}

// Escapes pass two layers, C++ and then the exposition's own. The board_name written
// a\\\"b\\\\c\\nd is a\"b\\c\nd in the document, which stands for a"b\c, a line feed and d.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ExpositionDocument,
    ::testing::Values(
        Case{"nothing", "", ""},
        Case{
            "the_tools_own_form",
            kHead +
                "kavro_up 1\n# HELP kavro_board_info Board identity.\n# TYPE kavro_board_info gauge\n"
                "kavro_board_info{board_vendor=\"KAVRO\",board_name=\"a\\\"b\\\\c\\nd\"} 1\n",
            ""},
        Case{"blank_lines_and_comments", "# any comment\n\n" + kHead + "\nkavro_up 1\n", ""},
        Case{"every_float_form_and_a_timestamp",
             "a 1\nb -0.05\nc 1.5e+3\nd .5\ne 5.\nf NaN\ng +Inf\nh -Inf\ni 1 -1700000000000\n", ""},
        Case{"raw_bytes_a_label_value_may_hold",
             "a{x=\"tab\there\rcr caf\xC3\xA9 \xF0\x9F\x98\x80 #{}=,\"} 1\n", ""},
        Case{"empty_braces_and_help_without_text", "# HELP a\na{} 1\n", ""},
        Case{
            "a_histogram",
            "# TYPE h histogram\nh_bucket{le=\"1\"} 0\nh_bucket{le=\"+Inf\"} 2\nh_sum 3\nh_count 2\n",
            ""},
        Case{"a_summary", "# TYPE s summary\ns{quantile=\"0.5\"} 1\ns_sum 3\ns_count 2\n", ""},
        Case{"one_family_two_series", kHead + "kavro_up{a=\"1\"} 1\nkavro_up{a=\"2\"} 1\n", ""}),
    [](const auto &info) { return info.param.name; });

// The UTF-8 cases sit just outside what is valid: C0 AF is "/" (2F) spread over two bytes, ED A0
// 80 would be U+D800 and F4 90 80 80 would be U+110000, one past the last code point.
// a_series_twice swaps its labels and changes its value, so a series is known by its set of
// labels, not by their order.
INSTANTIATE_TEST_SUITE_P(
    Refused, ExpositionDocument,
    ::testing::Values(
        Case{"no_last_line_end", kHead + "kavro_up 1", "no line end"},
        Case{"a_byte_outside_utf8", "a{x=\"\xFF\"} 1\n", "invalid UTF-8"},
        Case{"an_overlong_form", "a{x=\"\xC0\xAF\"} 1\n", "invalid UTF-8"},
        Case{"a_surrogate", "a{x=\"\xED\xA0\x80\"} 1\n", "invalid UTF-8"},
        Case{"past_u10ffff", "a{x=\"\xF4\x90\x80\x80\"} 1\n", "invalid UTF-8"},
        Case{"a_sequence_cut_short", "# \xE2\x82\n", "invalid UTF-8"},
        Case{"a_raw_line_feed_in_a_label_value", "a{x=\"one\ntwo\"} 1\n", "not closed"},
        Case{"a_label_escape_of_another_byte", "a{x=\"\\t\"} 1\n", "escape other than"},
        Case{"a_help_escape_of_a_quote", "# HELP a say \\\"hi\\\"\na 1\n", "escape other than"},
        Case{"a_help_ending_in_a_backslash", "# HELP a oops\\\na 1\n", "lone backslash"},
        Case{"a_second_help", "# HELP a one\n# HELP a two\na 1\n", "second HELP"},
        Case{"a_second_type", "# TYPE a gauge\n# TYPE a gauge\na 1\n", "second TYPE"},
        Case{"a_type_after_samples", "a 1\n# TYPE a gauge\n", "after the samples"},
        Case{"a_type_of_no_kind", "# TYPE a gaug\na 1\n", "none of the five"},
        Case{"a_family_in_two_groups", "a 1\nb 1\na{x=\"1\"} 1\n", "not one group"},
        Case{"a_series_twice", "a{x=\"1\",y=\"2\"} 1\na{y=\"2\",x=\"1\"} 2\n", "second sample"},
        Case{"a_label_twice", "a{x=\"1\",x=\"2\"} 1\n", "given twice"},
        Case{"a_reserved_label", "a{__name__=\"b\"} 1\n", "reserved"},
        Case{"a_metric_name_with_a_digit_first", "1a 1\n", "bad metric name"},
        Case{"a_label_name_with_a_dash", "a{x-y=\"1\"} 1\n", "bad label name"},
        Case{"a_decimal_comma", "a 1,5\n", "no number"},
        Case{"a_hexadecimal_value", "a 0x10\n", "no number"},
        Case{"infinity_in_lower_case", "a inf\n", "no number"},
        Case{"two_spaces_before_the_value", "a  1\n", "no number"},
        Case{"a_fractional_timestamp", "a 1 1.5\n", "timestamp"},
        Case{"a_blank_inside_the_braces", "a{ x=\"1\"} 1\n", "bad label name"},
        Case{"a_trailing_comma", "a{x=\"1\",} 1\n", "label without"},
        Case{"no_value", "a{x=\"1\"}\n", "no value"},
        Case{"a_bucket_without_le", "# TYPE h histogram\nh_bucket 1\n", "without le"},
        Case{"a_help_line_without_its_space", "#HELP a text\na 1\n", "not in the form"}),
    [](const auto &info) { return info.param.name; });

TEST(ExpositionRead, LabelValuesAndHelpComeBackUnescaped) {
  // In the document, x holds q\"b\\n\n. Its \\n has to be read from the left, as an escaped
  // backslash and a plain n; replacing each \n first would find a line feed there.
  exposition_check::Result result =
      parse("# HELP a back\\\\slash\\nline\na{x=\"q\\\"b\\\\n\\n\",y=\"\"} 1 7\n");
  // ASSERT, unlike EXPECT, leaves the test on failure, so the indexing further down never reaches
  // into an empty vector.
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.families.size(), 1u);
  const exposition_check::Family &family = result.families[0];
  EXPECT_EQ(family.help, "back\\slash\nline");
  // The document has no TYPE line, so this is the reader's default.
  EXPECT_EQ(family.type, "untyped");
  ASSERT_EQ(family.samples.size(), 1u);
  const exposition_check::Sample &sample = family.samples[0];
  ASSERT_EQ(sample.labels.size(), 2u);
  EXPECT_EQ(sample.labels[0].value, "q\"b\\n\n");
  // A label with an empty value is kept as a label, not dropped.
  EXPECT_EQ(sample.labels[1].value, "");
  EXPECT_EQ(sample.value, "1");
  EXPECT_EQ(sample.timestamp, "7");
}

// The renderers target compares the labels it reads back with label_text(), so its verdict on
// board texts rests on these replacements.
TEST(ExpositionRead, LabelTextReplacesEachByteOutsideUtf8) {
  struct LabelCase {
    std::string raw, text;
  };
  // EF BF BD is U+FFFD in UTF-8. Each bad byte gets its own, so ED A0 80 gives three. Quotes and
  // backslashes pass unchanged, since the result is compared with values already unescaped.
  const std::vector<LabelCase> cases = {
      {"plain \"q\" \\", "plain \"q\" \\"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE0\xA0", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence cut short: a byte each
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
  };
  for (const LabelCase &c : cases) EXPECT_EQ(exposition_check::label_text(c.raw), c.text) << c.raw;
}

}  // namespace
