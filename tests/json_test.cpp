// SPDX-License-Identifier: Apache-2.0
// JSON string escaping of board texts, and the strict reader that the
// report tests rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "json_check.h"

namespace {

using json_check::board_text_code_points;
using json_check::describe;
using json_check::utf32;
using json_check::Value;

// The function under test appends, so starting from an empty string leaves just the escaped form
// of `raw`.
std::string escaped(std::string_view raw) {
  std::string json;
  append_json_string_content(json, raw);
  return json;
}

// --- Escaping: exact bytes --------------------------------------------------

struct EscapeCase {
  std::string name;
  // A std::string, not a C string, so that a case can hold a NUL byte.
  std::string raw;
  std::string json;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the bytes of the struct.
void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

// The suites below feed their cases to this one fixture, so adding a case needs no new test body.
class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, WritesExactlyTheseBytes) {
  const EscapeCase &c = GetParam();
  EXPECT_EQ(escaped(c.raw), c.json);
}

using namespace std::string_literals;

// The 0x7F literals are split because a hex escape takes every hex digit after it, and the b would
// become part of the number. JSON requires escapes only below 0x20 and for the quote and
// backslash, so 0x7F stays as it is.
INSTANTIATE_TEST_SUITE_P(PlainText, Escaping,
                         ::testing::Values(EscapeCase{"empty", "", ""},
                                           EscapeCase{"board_name", "KV-3200", "KV-3200"},
                                           EscapeCase{"printable_ascii_but_quote_and_backslash",
                                                      " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~",
                                                      " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"},
                                           EscapeCase{"delete_is_not_a_control_in_json",
                                                      "a\x7F"
                                                      "b",
                                                      "a\x7F"
                                                      "b"}));

// Written raw, the key_injection text would close its string and add an "mfg" member of its own.
// In the last case the backslash and the quote are each escaped, so two bytes become four; a
// backslash already there does not count as an escape.
INSTANTIATE_TEST_SUITE_P(QuoteAndBackslash, Escaping,
                         ::testing::Values(EscapeCase{"quote", "say \"hi\"", "say \\\"hi\\\""},
                                           EscapeCase{"backslash", "C:\\temp\\", "C:\\\\temp\\\\"},
                                           EscapeCase{"key_injection", "x\",\"mfg\":\"evil",
                                                      "x\\\",\\\"mfg\\\":\\\"evil"},
                                           EscapeCase{"escaped_quote_stays_escaped", "\\\"",
                                                      "\\\\\\\""}));

INSTANTIATE_TEST_SUITE_P(ControlBytes, Escaping,
                         ::testing::Values(EscapeCase{"nul", "a\0b"s, "a\\u0000b"},
                                           EscapeCase{"short_forms", "\b\f\n\r\t",
                                                      "\\b\\f\\n\\r\\t"},
                                           EscapeCase{"others_as_u00XX", "\x01\x07\x0B\x0E\x1B\x1F",
                                                      "\\u0001\\u0007\\u000B\\u000E\\u001B\\u001F"},
                                           EscapeCase{"space_is_plain", "\x1F\x20", "\\u001F "}));

// The cases stand at the edges of valid UTF-8: U+0080, U+0800 and U+10000 are the lowest of their
// lengths, U+07FF, U+FFFF and U+10FFFF the highest, and U+D7FF and U+E000 the neighbours of the
// surrogates. U+2028 and U+2029 are legal inside a JSON string, so they too pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    ValidUtf8Unchanged, Escaping,
    ::testing::Values(
        EscapeCase{"two_bytes",
                   "Gr\xC3\xBC\xC3\x9F"
                   "e",
                   "Gr\xC3\xBC\xC3\x9F"
                   "e"},
        EscapeCase{"three_bytes", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        EscapeCase{"four_bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        EscapeCase{"lowest_of_each_length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80",
                   "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
        EscapeCase{"highest_of_each_length", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                   "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        EscapeCase{"around_the_surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
        EscapeCase{"line_separators", "\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9"}));

INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8ByteByByte, Escaping,
    ::testing::Values(
        EscapeCase{"lone_continuation",
                   "a\x80"
                   "b\xBF",
                   "a\\u0080b\\u00BF"},
        EscapeCase{"never_valid_bytes", "\xC0\xC1\xF5\xFE\xFF",
                   "\\u00C0\\u00C1\\u00F5\\u00FE\\u00FF"},
        EscapeCase{"overlong_slash", "\xC0\xAF", "\\u00C0\\u00AF"},
        EscapeCase{"overlong_three_bytes", "\xE0\x80\xAF", "\\u00E0\\u0080\\u00AF"},
        EscapeCase{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", "\\u00F0\\u008F\\u00BF\\u00BF"},
        EscapeCase{"surrogate", "\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"},
        EscapeCase{"above_u10ffff", "\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},
        EscapeCase{"cut_at_the_end", "ok\xE2\x82", "ok\\u00E2\\u0082"},
        EscapeCase{"cut_by_ascii",
                   "\xC3"
                   "A\xF0\x9F\x98"
                   "B",
                   "\\u00C3A\\u00F0\\u009F\\u0098B"},
        EscapeCase{"latin1_text", "caf\xE9", "caf\\u00E9"},
        EscapeCase{"valid_after_invalid", "\xFF\xC3\xA9", "\\u00FF\xC3\xA9"}));

// A sequence cut by the end of the text is judged by the bytes of the
// text alone, not by whatever follows it in memory.
TEST(Escaping, LooksAtNothingBeyondTheText) {
  // The array holds the whole euro sign, but the views end after two bytes of it and after one. An
  // escaper that read on past the view would find the missing bytes and take the sequence as
  // valid.
  const char bytes[] = "ok\xE2\x82\xAC";
  EXPECT_EQ(escaped(std::string_view(bytes, 4)), "ok\\u00E2\\u0082");
  EXPECT_EQ(escaped(std::string_view(bytes, 3)), "ok\\u00E2");
}

TEST(Escaping, AppendsToWhatIsThere) {
  // The quotes already in the buffer are JSON syntax and must stay unescaped; only the appended
  // one gets a backslash.
  std::string json = "{\"a\":\"";
  append_json_string_content(json, "b\"");
  EXPECT_EQ(json, "{\"a\":\"b\\\"");
}

// --- Escaping: whatever the bytes, a string a strict reader gives back ------

// The escaped text inside quotes must read as one JSON string holding the
// board text's code points; and text that is already plain valid UTF-8
// must come out byte for byte as it went in.
void expect_round_trip(const std::string &raw) {
  std::string json = escaped(raw);
  json_check::Result read = json_check::parse("\"" + json + "\"");
  // An ASSERT leaves only this helper, not the test that called it, so the loops of the callers go
  // on to their next text.
  ASSERT_TRUE(read.ok) << read.error << " in " << ::testing::PrintToString(json);
  ASSERT_EQ(read.value.kind, Value::Kind::string);
  // Compares decoded code points, so this check accepts any correct spelling of an escape. The
  // exact spelling is pinned by the Escaping cases.
  ASSERT_EQ(read.value.string, board_text_code_points(raw))
      << ::testing::PrintToString(raw) << " read back as " << describe(read.value.string);

  bool needs_escape = false;
  for (char c : raw) needs_escape |= static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  // With no quote, backslash or control byte in `raw`, the reader can refuse it only for invalid
  // UTF-8. If it accepts, there was nothing to escape, and the output must equal the input.
  if (!needs_escape && json_check::parse("\"" + raw + "\"").ok) {
    ASSERT_EQ(json, raw) << "valid UTF-8 was changed";
  }
}

TEST(EscapingRoundTrip, EveryByteAndEveryPairOfBytes) {
  // The counters are int because an eight-bit one could never reach 256 and the loop would not
  // end. Together the loops try 256 single bytes and 65536 pairs.
  for (int first = 0; first < 256; ++first) {
    expect_round_trip(std::string(1, static_cast<char>(first)));
    for (int second = 0; second < 256; ++second)
      expect_round_trip({static_cast<char>(first), static_cast<char>(second)});
  }
}

// Sequences of up to four bytes drawn from the bytes where UTF-8 validity
// changes, so that every lead byte meets every kind of follower.
TEST(EscapingRoundTrip, SequencesAroundTheUtf8Boundaries) {
  // The first byte is a NUL, so without the s suffix the string would be empty and the test would
  // try nothing.
  const std::string edges =
      "\x00\x1F\x22\x41\x5C\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF"
      "\xE0\xE1\xEC\xED\xEE\xEF\xF0\xF1\xF3\xF4\xF5\xFF"s;
  // Starting from the empty text, each round adds every edge byte to every text of the round
  // before. With 28 edge bytes that makes 28, 784, 21952 and 614656 texts, so one more edge byte
  // or a fifth round costs a lot of time.
  std::vector<std::string> shorter = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string &prefix : shorter)
      for (char c : edges) longer.push_back(prefix + c);
    for (const std::string &raw : longer) expect_round_trip(raw);
    // The texts just checked become the prefixes of the next length.
    shorter = std::move(longer);
  }
}

TEST(EscapingRoundTrip, LongPseudoRandomTexts) {
  // The fixed seed gives the same texts in every run, so a failure can be repeated.
  std::uint32_t state = 12345;
  auto next_byte = [&state] {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on.
    state = state * 1103515245u + 12345u;
    // Takes the top byte, because the low bits of such a generator repeat after short periods.
    return static_cast<char>(state >> 24);
  };
  for (int text = 0; text < 2000; ++text) {
    std::string raw;
    for (int i = 0; i < 100; ++i) raw += next_byte();
    expect_round_trip(raw);
  }
}

// --- The strict reader ------------------------------------------------------

TEST(BoardTextCodePoints, ValidSequencesDecodeAndOtherBytesStandForThemselves) {
  EXPECT_EQ(board_text_code_points(""), U"");
  // One sequence of each length from one to four bytes, each giving a single code point.
  EXPECT_EQ(board_text_code_points("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::u32string{U'A', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(board_text_code_points("\xC3"), (std::u32string{0xC3}));
  // An overlong form is not decoded to the slash it would spell; both of its bytes stand for
  // themselves.
  EXPECT_EQ(board_text_code_points("\xC0\xAF"), (std::u32string{0xC0, 0xAF}));
  EXPECT_EQ(board_text_code_points("\xED\xA0\x80"), (std::u32string{0xED, 0xA0, 0x80}));
  EXPECT_EQ(board_text_code_points("\xF4\x90\x80\x80"), (std::u32string{0xF4, 0x90, 0x80, 0x80}));
  // E2 fails for want of a third byte and stands alone, then 82 is tried afresh and fails as well,
  // and the A is read as usual. The literal is split so that the A is not taken as a hex digit.
  EXPECT_EQ(board_text_code_points("\xE2\x82"
                                   "A"),
            (std::u32string{0xE2, 0x82, U'A'}));
}

TEST(StrictReader, ReadsAnObjectWithItsMembersInOrder) {
  // The document also has white space on both sides, an empty object, an escaped slash and a
  // surrogate pair in lower-case hex.
  json_check::Result read = json_check::parse(
      " {\"b\":[1,-0.5,2e3,true,false,null],\"a\":{},\"\\u00e9\\ud83d\\ude00\":\"x\\/\\\"\"}\r\n");
  ASSERT_TRUE(read.ok) << read.error;
  const Value &doc = read.value;
  ASSERT_EQ(doc.kind, Value::Kind::object);
  ASSERT_EQ(json_check::member_names(doc),
            (std::vector<std::u32string>{U"b", U"a", std::u32string{0xE9, 0x1F600}}));
  const Value &list = doc.members[0].second;
  ASSERT_EQ(list.elements.size(), 6u);
  // Exact comparison is sound here, since a double holds 1, -0.5 and 2000 exactly.
  EXPECT_EQ(list.elements[0].number, 1);
  EXPECT_EQ(list.elements[1].number, -0.5);
  EXPECT_EQ(list.elements[2].number, 2000);
  EXPECT_TRUE(list.elements[3].boolean);
  // `boolean` is false by default in a Value of any kind, so the kind must be checked too to prove
  // that a false was read.
  EXPECT_EQ(list.elements[4].kind, Value::Kind::boolean);
  EXPECT_FALSE(list.elements[4].boolean);
  EXPECT_EQ(list.elements[5].kind, Value::Kind::null);
  EXPECT_EQ(doc.members[1].second.kind, Value::Kind::object);
  EXPECT_EQ(doc.members[2].second.string, U"x/\"");
}

TEST(StrictReader, DecodesEscapesAndRawUtf8ToCodePoints) {
  json_check::Result read =
      json_check::parse("\"\\b\\f\\n\\r\\t\\u0000\\u001F\\u00FF\\uFFFF\xC3\xA9\xF4\x8F\xBF\xBF\"");
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value.string,
            (std::u32string{8, 12, 10, 13, 9, 0, 0x1F, 0xFF, 0xFFFF, 0xE9, 0x10FFFF}));
}

struct Refused {
  std::string name;
  std::string text;
};

void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

class StrictReaderRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(StrictReaderRefuses, TheDocument) {
  json_check::Result read = json_check::parse(GetParam().text);
  EXPECT_FALSE(read.ok) << ::testing::PrintToString(GetParam().text) << " was accepted";
  // A refusal must also give a reason, as other tests print it when a report does not parse.
  EXPECT_FALSE(read.error.empty());
}

// Several of these begin with a complete document and fail only on what follows it, such as the
// comma between two records or the NUL that the s suffix keeps. The byte order mark and the form
// feed fail at once, as neither is JSON white space nor the start of a value.
INSTANTIATE_TEST_SUITE_P(
    NotOneDocument, StrictReaderRefuses,
    ::testing::Values(Refused{"empty", ""}, Refused{"only_space", " \n"},
                      Refused{"two_documents", "{}{}"}, Refused{"two_numbers", "1 2"},
                      Refused{"trailing_garbage", "{\"a\":1}x"}, Refused{"trailing_nul", "{}\0"s},
                      Refused{"byte_order_mark", "\xEF\xBB\xBF{}"},
                      Refused{"records_joined_by_comma", "{\"a\":1},{\"a\":2}"},
                      Refused{"form_feed_as_space", "\f{}"}));

// The refusals come at different points: NaN, +1 and .5 have no valid first byte, 01 and 0x10 end
// as the number 0 with text left over, and 1e999 is well formed but beyond the range of a double.
INSTANTIATE_TEST_SUITE_P(
    Numbers, StrictReaderRefuses,
    ::testing::Values(Refused{"nan", "NaN"}, Refused{"infinity", "Infinity"},
                      Refused{"minus_infinity", "-Infinity"}, Refused{"nan_in_array", "[NaN]"},
                      Refused{"leading_zero", "[01]"}, Refused{"plus_sign", "+1"},
                      Refused{"bare_minus", "-"}, Refused{"no_integer_part", ".5"},
                      Refused{"no_fraction_digits", "1."}, Refused{"no_exponent_digits", "1e"},
                      Refused{"hex", "0x10"}, Refused{"too_large_for_a_double", "1e999"}));

// In escaped_quote_at_end the last quote belongs to the escape, so the string never closes. In
// high_surrogate_then_other the second escape is well formed by itself but is not a low surrogate.
INSTANTIATE_TEST_SUITE_P(
    Strings, StrictReaderRefuses,
    ::testing::Values(
        Refused{"unterminated", "\"abc"}, Refused{"single_quotes", "'a'"},
        Refused{"raw_newline", "\"a\nb\""}, Refused{"raw_tab", "\"a\tb\""},
        Refused{"raw_nul", "\"a\0b\""s}, Refused{"unknown_escape", "\"\\x41\""},
        Refused{"short_unicode_escape", "\"\\u12\""}, Refused{"lone_high_surrogate", "\"\\ud800\""},
        Refused{"lone_low_surrogate", "\"\\udc00\""},
        Refused{"high_surrogate_then_other", "\"\\ud800\\u0041\""},
        Refused{"invalid_utf8_byte", "\"\xFF\""}, Refused{"latin1_byte", "\"caf\xE9\""},
        Refused{"overlong_utf8", "\"\xC0\xAF\""}, Refused{"utf8_surrogate", "\"\xED\xA0\x80\""},
        Refused{"utf8_above_u10ffff", "\"\xF4\x90\x80\x80\""}, Refused{"cut_utf8", "\"\xE2\x82\""},
        Refused{"escaped_quote_at_end", "\"abc\\\""}));

INSTANTIATE_TEST_SUITE_P(
    Structure, StrictReaderRefuses,
    ::testing::Values(Refused{"trailing_comma_in_object", "{\"a\":1,}"},
                      Refused{"trailing_comma_in_array", "[1,]"}, Refused{"unquoted_name", "{a:1}"},
                      Refused{"missing_colon", "{\"a\" 1}"}, Refused{"missing_value", "{\"a\":}"},
                      Refused{"unclosed_object", "{\"a\":1"}, Refused{"unclosed_array", "[1"},
                      Refused{"repeated_name", "{\"mfg\":\"a\",\"mfg\":\"b\"}"},
                      Refused{"repeated_name_by_escape", "{\"mfg\":\"a\",\"m\\u0066g\":\"b\"}"},
                      Refused{"comment", "{} // done"}, Refused{"capitalised_literal", "True"},
                      Refused{"too_deep", std::string(json_check::kMaxDepth + 1, '[') +
                                              std::string(json_check::kMaxDepth + 1, ']')}));

// Together with the too_deep case this fixes the limit from both sides: 256 arrays inside one
// another are read, 257 are not.
TEST(StrictReader, AcceptsNestingUpToItsLimit) {
  std::string deepest =
      std::string(json_check::kMaxDepth, '[') + std::string(json_check::kMaxDepth, ']');
  EXPECT_TRUE(json_check::parse(deepest).ok) << json_check::parse(deepest).error;
}

}  // namespace
