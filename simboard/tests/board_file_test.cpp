// SPDX-License-Identifier: Apache-2.0
// The board-file reader: directives, escapes, numbers, overlay on the
// default board, faults, errors with their line numbers, and limits.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "sim_board.h"
#include "sim_test_support.h"

namespace kavro_sim {
namespace {

using namespace std::string_literals;

// Checks the board-file reader by giving it text and then asking the board what it answers. Most
// tests go through parse(), which starts each time from a new Board and ErrorBuffer, so nothing
// carries over from one case to the next; they look at ok first and then at the lookups by
// identifier or at the error. Accepted strings, numbers and faults and the refused texts are
// tables of cases run by one test body each. The random-byte test and the file-loading test
// instead reuse one Board and ErrorBuffer over many calls, so they also need each call to start
// afresh.
struct Parsed {
  std::unique_ptr<Board> board = std::make_unique<Board>();
  ErrorBuffer err;
  bool ok = false;
};

// The name "board.txt" is only a label for messages; no such file is opened. BoardFileError builds
// its expected message from the same name, so the two must change together. The result owns its
// board, and assigning a second parse() to the same variable destroys the first board along with
// any reference taken from it.
Parsed parse(const std::string &text) {
  Parsed p;
  p.ok = parse_board_text(text, "board.txt", *p.board, p.err);
  return p;
}

// Gives a missing id a visible text, so that a failed comparison prints "<unsupported>" and an
// empty result is never dereferenced. The copy keeps the full length, which the embedded_zero case
// relies on.
std::string str(const Board &b, std::uint32_t id) {
  auto s = board_string(b, id);
  return s ? std::string(*s) : "<unsupported>"s;
}

// ---------------------------------------------------------------------------
// The default board

TEST(DefaultBoard, HasEveryDocumentedEntry) {
  // No text is parsed here: board_clear() alone must leave a board that answers with the defaults.
  Board b{};
  board_clear(b);
  EXPECT_EQ(str(b, 0), KAVRO_SIM_VENDOR);
  EXPECT_EQ(str(b, 1), "KV-3200");
  EXPECT_EQ(str(b, 3), "KV32A0001234");
  EXPECT_EQ(str(b, 4), "KV32R108");
  EXPECT_EQ(str(b, 5), "B1");
  EXPECT_EQ(str(b, 7), "KV-3200-A1");
  // Gaps between the supported string ids, and one id beyond them, must stay unsupported; the id
  // is streamed because the loop would otherwise not show which one failed.
  for (std::uint32_t id : {2u, 6u, 8u, 0x10000u}) EXPECT_FALSE(board_string(b, id)) << id;

  const std::pair<std::uint32_t, std::uint32_t> values[] = {
      {0x10001, 0x01000005}, {0x20000, 4550}, {0x20001, 3825}, {0x21004, 98},
      {0x2100C, 331},        {0x21010, 304},  {0x21014, 502},  {0x2101C, 1208},
      {0x21020, 121},        {0x22000, 2350}, {0x22001, 1875},
  };
  // std::hex prints a failing id the way the table above writes it.
  for (auto [id, v] : values) EXPECT_EQ(board_value(b, id), v) << std::hex << id;
  // These ids sit next to supported ones, such as 0x20002 after 0x20001 and 0x21000 below 0x21004,
  // so a lookup that matched a range instead of the exact id would fail here.
  for (std::uint32_t id : {0u, 0x20002u, 0x21000u, 0x22002u})
    EXPECT_FALSE(board_value(b, id)) << id;

  EXPECT_EQ(board_backlight(b, 0), 80u);
  EXPECT_FALSE(board_backlight(b, 1));

  // A set direction bit means input, so 0x0F makes pins 0 to 3 inputs and pins 4 to 7 outputs.
  // Level 0x05 has the bits of pins 0 and 2 set, and both capability words cover pins 0 to 7.
  EXPECT_EQ(board_gpio(b, GpioWord::Direction), 0x0Fu);
  EXPECT_EQ(board_gpio(b, GpioWord::Level), 0x05u);
  EXPECT_EQ(board_gpio(b, GpioWord::InputCaps), 0xFFu);
  EXPECT_EQ(board_gpio(b, GpioWord::OutputCaps), 0xFFu);
  EXPECT_EQ(b.fault_count, 0u);
}

// ---------------------------------------------------------------------------
// Strings and escapes

struct StringCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char *name;
  // The whole text given to parse(), not only the quoted part. It is a std::string so that it can
  // be built by repetition and carry any byte.
  std::string line;
  // Compared by length and content, so zero bytes inside the text count.
  std::string expected;
  // GoogleTest finds this by argument-dependent lookup and prints only the name; otherwise a
  // failure would dump the raw members, up to 4096 characters or control bytes.
  friend void PrintTo(const StringCase &c, std::ostream *os) { *os << c.name; }
};

class StringDirective : public ::testing::TestWithParam<StringCase> {};

// Each line sets string 1, whose default is "KV-3200". No case expects that text, so a line that
// was accepted but ignored would fail.
TEST_P(StringDirective, DecodesTo) {
  Parsed p = parse(GetParam().line);
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(str(*p.board, 1), GetParam().expected);
}

// The 4096-byte limit counts decoded bytes: escaped_to_longest writes 4095 letters and the four
// characters \x41, which is 4099 in the file but 4096 once decoded. In embedded_zero the expected
// text needs the s suffix, because a plain literal would end at its zero byte and leave just "a".
// The raw strings keep the backslashes for the reader to decode, while the ordinary literals put
// the bytes themselves into the line.
INSTANTIATE_TEST_SUITE_P(
    Escapes, StringDirective,
    ::testing::Values(StringCase{"plain", R"(string 1 "KV-9000")", "KV-9000"},
                      StringCase{"empty", R"(string 1 "")", ""},
                      StringCase{"quote_and_backslash", R"(string 1 "a\"b\\c")", "a\"b\\c"},
                      StringCase{"newline_tab_return", R"(string 1 "1\n2\t3\r")", "1\n2\t3\r"},
                      StringCase{"hex_control", R"(string 1 "x\x01\x1f")", "x\x01\x1f"},
                      StringCase{"hex_upper_and_lower", R"(string 1 "\xAB\xcd")", "\xab\xcd"},
                      StringCase{"embedded_zero", R"(string 1 "a\x00b")", "a\0b"s},
                      StringCase{"raw_non_utf8_bytes", "string 1 \"\xff\xfe\xc3\"", "\xff\xfe\xc3"},
                      StringCase{"raw_tab", "string 1 \"a\tb\"", "a\tb"},
                      StringCase{"hash_inside_quotes", R"(string 1 "#1 # not a comment" # comment)",
                                 "#1 # not a comment"},
                      StringCase{"longest", "string 1 \"" + std::string(4096, 'x') + "\"",
                                 std::string(4096, 'x')},
                      StringCase{"escaped_to_longest",
                                 "string 1 \"" + std::string(4095, 'y') + "\\x41\"",
                                 std::string(4095, 'y') + "A"},
                      StringCase{"crlf_line", "string 1 \"dos\"\r\n", "dos"},
                      StringCase{"blanks_around", " \t string\t1   \"s p\"  \t", "s p"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Numbers

struct NumberCase {
  const char *text;
  std::uint32_t expected;
  friend void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.text; }
};

class NumberSyntax : public ::testing::TestWithParam<NumberCase> {};

// The number stands where a value is expected, and what is compared is the stored 32-bit word, not
// its spelling.
TEST_P(NumberSyntax, IsRead) {
  Parsed p = parse("value 0x20000 "s + GetParam().text);
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(board_value(*p.board, 0x20000), GetParam().expected);
}

// The limit is on the value and not on the digit count: 0x00000000ffffffff has sixteen digits but
// still fits in 32 bits. 4294967295 is the largest decimal accepted, and the error cases below
// refuse 4294967296. No name function is given, so these tests are numbered.
INSTANTIATE_TEST_SUITE_P(Numbers, NumberSyntax,
                         ::testing::Values(NumberCase{"0", 0}, NumberCase{"4550", 4550},
                                           NumberCase{"007", 7},  // decimal, not octal
                                           NumberCase{"4294967295", 0xFFFFFFFF},
                                           NumberCase{"0x0", 0}, NumberCase{"0xff", 255},
                                           NumberCase{"0XFF", 255},
                                           NumberCase{"0xDeadBeef", 0xDEADBEEF},
                                           NumberCase{"0x00000000ffffffff", 0xFFFFFFFF}));

// ---------------------------------------------------------------------------
// Overlay on the default board

TEST(BoardOverlay, EntriesReplaceDefaultsAndOthersStay) {
  // Each kind of entry comes twice: once for an id the default board has, which must be replaced,
  // and once for a further id, which must be added.
  Parsed p = parse(
      "string 1 \"Other\"\n"
      "string 9 \"new id\"\n"
      "value 0x20000 1\n"
      "value 0x30000 2\n"
      "backlight 0 5\n"
      "backlight 3 100\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  const Board &b = *p.board;
  EXPECT_EQ(str(b, 1), "Other");
  EXPECT_EQ(str(b, 9), "new id");
  // Not mentioned in the text, so the default must still answer although other strings were given.
  EXPECT_EQ(str(b, 3), "KV32A0001234");
  EXPECT_EQ(board_value(b, 0x20000), 1u);
  EXPECT_EQ(board_value(b, 0x30000), 2u);
  EXPECT_EQ(board_value(b, 0x20001), 3825u);
  EXPECT_EQ(board_backlight(b, 0), 5u);
  EXPECT_EQ(board_backlight(b, 3), 100u);
}

// An entry marked unsupported must hide the default. A lookup that treated it like an id the file
// never mentions would fall back and answer "KV32A0001234" for string 3.
TEST(BoardOverlay, UnsupportedRemovesAnId) {
  Parsed p = parse("string 3 unsupported\nvalue 0x22000 unsupported\nbacklight 0 unsupported\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_FALSE(board_string(*p.board, 3));
  EXPECT_FALSE(board_value(*p.board, 0x22000));
  EXPECT_FALSE(board_backlight(*p.board, 0));
  EXPECT_EQ(str(*p.board, 1), "KV-3200");
}

// The last line must win in both directions: id 5 goes from a number to unsupported, and id 6 from
// unsupported to a number.
TEST(BoardOverlay, LaterLineForTheSameIdWins) {
  Parsed p = parse(
      "string 1 \"first\"\nstring 1 \"second\"\n"
      "value 5 1\nvalue 5 unsupported\nvalue 6 unsupported\nvalue 6 7\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(str(*p.board, 1), "second");
  EXPECT_FALSE(board_value(*p.board, 5));
  EXPECT_EQ(board_value(*p.board, 6), 7u);
  // Two lines for id 1 take one table entry. The count covers only what the text added, since the
  // default strings are not in it.
  EXPECT_EQ(p.board->string_count, 1u);
}

TEST(BoardOverlay, DefaultsNoneLeavesOnlyTheFileAndGpioWords) {
  // The string comes before "defaults none" on purpose: the directive must drop the built-in
  // entries wherever it stands and keep those already read.
  Parsed p = parse("string 1 \"only\"\ndefaults none\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(str(*p.board, 1), "only");
  EXPECT_FALSE(board_string(*p.board, 0));
  EXPECT_FALSE(board_value(*p.board, 0x10001));
  EXPECT_FALSE(board_backlight(*p.board, 0));
  // GPIO words have no unsupported state in the file, so they keep their defaults even without the
  // other default entries.
  EXPECT_EQ(board_gpio(*p.board, GpioWord::Level), 0x05u);
}

TEST(BoardOverlay, GpioWordsAreSetOneByOne) {
  // The upper half of direction is set to show that all 32 bits are kept, not only the eight pins
  // the default board uses.
  Parsed p = parse("gpio direction 0xffff00f0\ngpio outputcaps 0x0f\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(board_gpio(*p.board, GpioWord::Direction), 0xFFFF00F0u);
  EXPECT_EQ(board_gpio(*p.board, GpioWord::Level), 0x05u);
  EXPECT_EQ(board_gpio(*p.board, GpioWord::InputCaps), 0xFFu);
  EXPECT_EQ(board_gpio(*p.board, GpioWord::OutputCaps), 0x0Fu);
  // This parse starts from a new board, so the direction and outputcaps set above are gone; the
  // two texts together cover all four words.
  p = parse("gpio level 0\ngpio inputcaps 0x3\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(board_gpio(*p.board, GpioWord::Level), 0u);
  EXPECT_EQ(board_gpio(*p.board, GpioWord::InputCaps), 3u);
}

TEST(BoardOverlay, CommentsBlankLinesAndNoFinalNewline) {
  // The last line has no newline and must still be read, and the trailing comment must swallow the
  // carriage return before the line feed.
  Parsed p = parse("# a board\n\n   \n\t# indented comment\nvalue 1 2 # trailing\r\n\nvalue 3 4");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(board_value(*p.board, 1), 2u);
  EXPECT_EQ(board_value(*p.board, 3), 4u);
  // An empty text is a valid board file that changes nothing.
  EXPECT_TRUE(parse("").ok);
}

// ---------------------------------------------------------------------------
// Faults

struct FaultCase {
  // Also printed as the case's description, since a fault line is short and readable.
  std::string line;
  Func func;
  std::uint32_t id;  // looked up with this id
  FaultKind kind;
  // Compared only for FaultKind::Status; the other kinds carry 0 here as a filler.
  std::uint32_t status;
  friend void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.line; }
};

class FaultDirective : public ::testing::TestWithParam<FaultCase> {};

// The lookup must be checked for null before use, because board_fault() returns null when no fault
// applies. The id looked up may differ from the one in the line: "EApiBoardGetValue *" is looked
// up with 0x20000 to show that the star covers it.
TEST_P(FaultDirective, IsStored) {
  const FaultCase &c = GetParam();
  Parsed p = parse(c.line);
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  const FaultEntry *f = board_fault(*p.board, c.func, c.id);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, c.kind);
  if (c.kind == FaultKind::Status) {
    EXPECT_EQ(f->status, c.status);
  }
}

// The two library calls take no identifier, so their lines go straight to the fault kind and are
// looked up with id 0. A star is still accepted for them, as the status 13 case shows, but a
// number is not: fault_init_with_id below expects "0" to be refused as an unknown fault kind.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultDirective,
    ::testing::Values(
        FaultCase{"fault EApiBoardGetStringA 7 status 0xE0000002", Func::BoardGetStringA, 7,
                  FaultKind::Status, 0xE0000002},
        FaultCase{"fault EApiBoardGetValue * nowrite", Func::BoardGetValue, 0x20000,
                  FaultKind::NoWrite, 0},
        FaultCase{"fault EApiBoardGetStringA 1 unterminated", Func::BoardGetStringA, 1,
                  FaultKind::Unterminated, 0},
        FaultCase{"fault EApiBoardGetStringA * truncate", Func::BoardGetStringA, 3,
                  FaultKind::Truncate, 0},
        FaultCase{"fault EApiLibInitialize status 0xE0000009", Func::LibInitialize, 0,
                  FaultKind::Status, 0xE0000009},
        FaultCase{"fault EApiLibUnInitialize status 12", Func::LibUnInitialize, 0,
                  FaultKind::Status, 12},
        FaultCase{"fault EApiLibUnInitialize * status 13", Func::LibUnInitialize, 0,
                  FaultKind::Status, 13},
        FaultCase{"fault EApiVgaGetBacklightBrightness 0 status 1", Func::VgaGetBacklightBrightness,
                  0, FaultKind::Status, 1},
        FaultCase{"fault EApiGPIOGetDirectionCaps 0x10000 nowrite", Func::GPIOGetDirectionCaps,
                  0x10000, FaultKind::NoWrite, 0},
        FaultCase{"fault EApiGPIOGetDirection 3 status 2", Func::GPIOGetDirection, 3,
                  FaultKind::Status, 2},
        FaultCase{"fault EApiGPIOSetDirection * nowrite", Func::GPIOSetDirection, 5,
                  FaultKind::NoWrite, 0},
        FaultCase{"fault EApiGPIOGetLevel 0x10000 status 0xffffffff", Func::GPIOGetLevel, 0x10000,
                  FaultKind::Status, 0xFFFFFFFF},
        FaultCase{"fault EApiGPIOSetLevel 0 nowrite", Func::GPIOSetLevel, 0, FaultKind::NoWrite, 0},
        FaultCase{"fault EApiGPIOGetLevel * hang after 2", Func::GPIOGetLevel, 0x10000,
                  FaultKind::Hang, 0},
        FaultCase{"fault EApiLibInitialize hang", Func::LibInitialize, 0, FaultKind::Hang, 0}));

TEST(FaultLookup, OwnIdBeatsAnyIdAndOtherCallsAreUntouched) {
  // The star line comes last, so a plain rule of "the latest line wins" would give 6 for 0x20000
  // instead of 5.
  Parsed p = parse(
      "fault EApiBoardGetValue 0x20000 status 5\n"
      "fault EApiBoardGetValue * status 6\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  EXPECT_EQ(board_fault(*p.board, Func::BoardGetValue, 0x20000)->status, 5u);
  EXPECT_EQ(board_fault(*p.board, Func::BoardGetValue, 0x20001)->status, 6u);
  // A star covers every id of its own function only; other functions get null.
  EXPECT_EQ(board_fault(*p.board, Func::BoardGetStringA, 0x20000), nullptr);
  EXPECT_EQ(board_fault(*p.board, Func::VgaGetBacklightBrightness, 0), nullptr);
}

// A fault is identified by function and id together, with the star as an id of its own. Replacing
// must therefore work separately for id 1 and for the star.
TEST(FaultLookup, LaterFaultForTheSameCallAndIdReplaces) {
  Parsed p = parse(
      "fault EApiBoardGetStringA 1 status 5\n"
      "fault EApiBoardGetStringA 1 truncate\n"
      "fault EApiBoardGetStringA * status 7\n"
      "fault EApiBoardGetStringA * status 8\n");
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  // Four lines leave two entries, one for id 1 and one for the star.
  EXPECT_EQ(p.board->fault_count, 2u);
  // The kind is replaced too, not only the status: "status 5" has become truncate.
  EXPECT_EQ(board_fault(*p.board, Func::BoardGetStringA, 1)->kind, FaultKind::Truncate);
  EXPECT_EQ(board_fault(*p.board, Func::BoardGetStringA, 2)->status, 8u);
}

// ---------------------------------------------------------------------------
// Errors: every one names its line and reason

struct ErrorCase {
  const char *name;
  std::string text;
  // Counted from 1; 0 stands for a problem with the whole text, for which the message carries no
  // line number.
  std::uint32_t line;
  std::string reason;  // the whole reason, or its start when ending in "..."
  friend void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }
};

class BoardFileError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BoardFileError, IsReportedWithLineAndReason) {
  const ErrorCase &c = GetParam();
  Parsed p = parse(c.text);
  ASSERT_FALSE(p.ok);
  EXPECT_EQ(p.err.line, c.line);
  std::string reason(p.err.reason.view());
  // An expected reason such as "bad num..." would match on its first seven characters. The size
  // test keeps a bare "..." from matching everything. The case long_word_is_cut ends in a quote
  // after its dots, so it is still compared in full.
  if (c.reason.size() > 3 && c.reason.ends_with("..."))
    EXPECT_EQ(reason.substr(0, c.reason.size() - 3), c.reason.substr(0, c.reason.size() - 3));
  else
    EXPECT_EQ(reason, c.reason);
  // Built from the reason actually reported, so this checks only how the message is put together,
  // for example "kavro-sim: board.txt:3: " before the reason. A wrong reason is caught by the
  // comparison above.
  std::string expected_message = "kavro-sim: board.txt:" + std::to_string(c.line) + ": " + reason;
  if (c.line == 0) expected_message = "kavro-sim: board.txt: " + reason;
  EXPECT_EQ(std::string(p.err.message.view()), expected_message);
}

// Makes n lines numbered 0 to n - 1, so the line with number i is line i + 1 of the text. The
// prefix must bring its own trailing blank; what the number means depends on it, an id after
// "value " but the value itself after "value 1 ".
std::string many(const std::string &fmt_prefix, int n, const std::string &suffix) {
  std::string s;
  for (int i = 0; i < n; ++i) s += fmt_prefix + std::to_string(i) + suffix + "\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BoardFileError,
    ::testing::Values(
        ErrorCase{"unknown_directive", "# c\n\nstrnig 1 \"x\"\n", 3, "unknown directive 'strnig'"},
        ErrorCase{"line_of_quoted", "\"x\"", 1,
                  "a line must start with a directive, not a quoted string"},
        ErrorCase{"bad_number", "value 0x20000 12a\n", 1,
                  "bad number '12a' (decimal, or hex with 0x)"},
        ErrorCase{"negative_number", "value 1 -5\n", 1,
                  "bad number '-5' (decimal, or hex with 0x)"},
        ErrorCase{"bare_0x", "value 0x 5\n", 1, "bad number '0x' (decimal, or hex with 0x)"},
        ErrorCase{"number_too_big", "value 1 4294967296\n", 1,
                  "number '4294967296' does not fit in 32 bits"},
        ErrorCase{"hex_too_big", "gpio level 0x100000000\n", 1,
                  "number '0x100000000' does not fit in 32 bits"},
        ErrorCase{"quoted_number", "value \"1\" 2\n", 1, "expected a number, not a quoted string"},
        ErrorCase{"unknown_escape", "value 1 1\nstring 1 \"a\\qb\"\n", 2,
                  "unknown escape 'q' after a backslash (use \\\" \\\\ \\n \\t \\r or \\xHH)"},
        ErrorCase{"short_hex_escape", "string 1 \"\\x4\"\n", 1,
                  "bad escape: \\x needs two hex digits"},
        ErrorCase{"hex_escape_at_end", "string 1 \"\\x", 1, "bad escape: \\x needs two hex digits"},
        ErrorCase{"unterminated_quote", "\n\nstring 1 \"abc\n", 3,
                  "unterminated string (no closing '\"')"},
        ErrorCase{"backslash_at_end", "string 1 \"abc\\", 1,
                  "unterminated string (no closing '\"')"},
        ErrorCase{"raw_control_in_string", "string 1 \"a\x01\"\n", 1,
                  "raw control byte 0x01 in a string (write it as \\xHH)"},
        ErrorCase{"raw_delete_in_string", "string 1 \"a\x7f\"\n", 1,
                  "raw control byte 0x7f in a string (write it as \\xHH)"},
        ErrorCase{"nul_outside_string", "value 1 1\0\n"s, 1,
                  "unexpected control byte 0x00 (only strings may hold them, as \\xHH)"},
        ErrorCase{"text_after_quote", "string 1 \"a\"b\n", 1,
                  "unexpected text right after a closing '\"'"},
        ErrorCase{"stray_quote", "string 1 ab\"c\"\n", 1,
                  "stray '\"' inside a word (strings start with '\"')"},
        ErrorCase{"two_strings", "string 1 \"a\" \"b\"\n", 1, "only one quoted string per line"},
        ErrorCase{
            "unquoted_string", "string 1 KV-3200\n", 1,
            "string text must be in double quotes (or the word 'unsupported'), not 'KV-3200'"},
        ErrorCase{"string_missing_text", "string 1\n", 1,
                  "usage: string <id> \"<text>\"  or  string <id> unsupported"},
        ErrorCase{"string_extra", "string 1 \"a\" x\n", 1, "unexpected 'x' at the end of the line"},
        ErrorCase{"value_missing", "value 1\n", 1,
                  "usage: value <id> <number>  or  value <id> unsupported"},
        ErrorCase{"backlight_missing", "backlight\n", 1,
                  "usage: backlight <id> <number>  or  backlight <id> unsupported"},
        ErrorCase{"value_extra", "value 1 2 3\n", 1, "unexpected '3' at the end of the line"},
        ErrorCase{"gpio_unknown_word", "gpio levels 1\n", 1,
                  "unknown GPIO word 'levels' (direction, level, inputcaps or outputcaps)"},
        ErrorCase{"gpio_missing", "gpio level\n", 1,
                  "usage: gpio direction|level|inputcaps|outputcaps <number>"},
        ErrorCase{"gpio_extra", "gpio level 1 2\n", 1, "unexpected '2' at the end of the line"},
        ErrorCase{"fault_unknown_function", "fault EApiBoardGetString 1 nowrite\n", 1,
                  "unknown function 'EApiBoardGetString'"},
        ErrorCase{"fault_missing_id", "fault EApiBoardGetValue nowrite\n", 1,
                  "expected an identifier or '*' after EApiBoardGetValue"},
        ErrorCase{"fault_missing_kind", "fault EApiBoardGetValue 1\n", 1,
                  "expected status <number>, nowrite, unterminated, truncate or hang"},
        ErrorCase{
            "fault_unknown_kind", "fault EApiBoardGetValue 1 crash\n", 1,
            "unknown fault 'crash' (status <number>, nowrite, unterminated, truncate or hang)"},
        ErrorCase{"fault_status_missing", "fault EApiBoardGetValue 1 status\n", 1,
                  "expected a number after 'status'"},
        ErrorCase{"fault_status_zero", "fault EApiBoardGetValue * status 0\n", 1,
                  "a fault status must be non-zero (0 is success; see 'nowrite')"},
        ErrorCase{"fault_init_nowrite", "fault EApiLibInitialize nowrite\n", 1,
                  "EApiLibInitialize has no output; only 'status' and 'hang' faults apply to it"},
        ErrorCase{"fault_init_with_id", "fault EApiLibInitialize 0 status 1\n", 1,
                  "unknown fault '0' (status <number>, nowrite, unterminated, truncate or hang)"},
        ErrorCase{"fault_truncate_on_value", "fault EApiBoardGetValue * truncate\n", 1,
                  "'truncate' applies to EApiBoardGetStringA only"},
        ErrorCase{"fault_unterminated_on_level", "fault EApiGPIOGetLevel 1 unterminated\n", 1,
                  "'unterminated' applies to EApiBoardGetStringA only"},
        ErrorCase{"fault_extra", "fault EApiBoardGetValue 1 status 2 3\n", 1,
                  "unexpected '3' at the end of the line"},
        ErrorCase{"fault_after_without_number", "fault EApiGPIOGetLevel * status 5 after\n", 1,
                  "expected a number of calls after 'after'"},
        ErrorCase{"fault_after_bad_number", "fault EApiGPIOGetLevel * nowrite after -1\n", 1,
                  "bad number '-1' (decimal, or hex with 0x)"},
        ErrorCase{"fault_after_extra", "fault EApiLibUnInitialize status 5 after 1 2\n", 1,
                  "unexpected '2' at the end of the line"},
        ErrorCase{
            "fault_after_misplaced", "fault EApiGPIOGetLevel * after 2 status 5\n", 1,
            "unknown fault 'after' (status <number>, nowrite, unterminated, truncate or hang)"},
        ErrorCase{"defaults_other", "defaults all\n", 1, "usage: defaults none"},
        ErrorCase{"too_many_words", "value 1 2 3 4 5 6 7 8 9\n", 1, "too many words on one line"},
        ErrorCase{"odd_bytes_are_shown_escaped", "\xff\xfe'\\\n", 1,
                  "unknown directive '\\xff\\xfe\\x27\\x5c'"},
        ErrorCase{"del_outside_string", "value 1 1\x7f\n", 1,
                  "unexpected control byte 0x7f (only strings may hold them, as \\xHH)"},
        ErrorCase{"long_word_is_cut", "x" + std::string(100, 'y') + "\n", 1,
                  "unknown directive 'x" + std::string(39, 'y') + "...'"},
        ErrorCase{"string_too_long", "string 1 \"" + std::string(4097, 'x') + "\"\n", 1,
                  "string longer than 4096 bytes"},
        ErrorCase{"too_many_strings", many("string ", 257, " \"s\""), 257,
                  "too many strings (at most 256 ids)"},
        ErrorCase{"too_many_values", many("value ", 257, " 1"), 257,
                  "too many value ids (at most 256)"},
        ErrorCase{"too_many_backlights", many("backlight ", 257, " 1"), 257,
                  "too many backlight ids (at most 256)"},
        ErrorCase{"too_many_faults", many("fault EApiBoardGetValue ", 257, " nowrite"), 257,
                  "too many faults (at most 256)"},
        ErrorCase{"string_pool_full", many("string ", 17, " \"" + std::string(4000, 'p') + "\""),
                  17, "strings take more than 65536 bytes in total"},
        ErrorCase{"file_too_large", std::string(kMaxBoardFileBytes + 1, '\n'), 0,
                  "board file larger than 1048576 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of the too_many cases: one id fewer in each table must pass, and all four tables
// are full at once, which shows that they do not share one limit.
TEST(BoardFileLimits, ExactlyAtTheLimitsIsAccepted) {
  Parsed p =
      parse(many("string ", 256, " \"s\"") + many("value ", 256, " 1") +
            many("backlight ", 256, " 1") + many("fault EApiGPIOGetLevel ", 256, " nowrite"));
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  // Id 255 belongs to the 256th string, the last one that fits.
  EXPECT_EQ(str(*p.board, 255), "s");
  // Replacing one id again and again uses no new table entry.
  p = parse(many("value 1 ", 1000, ""));
  ASSERT_TRUE(p.ok) << p.err.message.c_str();
  // The 1000 lines run from "value 1 0" to "value 1 999", nearly four times the table's size, and
  // the last one wins.
  EXPECT_EQ(board_value(*p.board, 1), 999u);
  // Exactly the largest size is accepted; the file_too_large case has one byte more.
  p = parse(std::string(kMaxBoardFileBytes, '\n'));
  EXPECT_TRUE(p.ok) << p.err.message.c_str();
}

// Random bytes and mutated good lines: the reader always returns, and an
// error always names a line of the text.
TEST(BoardFileRobustness, ArbitraryBytesNeverBreakTheReader) {
  // Valid lines of several directives, so that a few edits often get past the first word and reach
  // the number, escape and fault parsing.
  const std::string seeds[] = {
      "string 1 \"KV \\\"x\\\" \\x01\"\n",
      "value 0x20000 4550\n",
      "gpio direction 0x0f\n",
      "fault EApiBoardGetStringA 7 status 0xE0000002\n",
      "fault EApiLibInitialize status 9\n",
      "backlight 0 unsupported # c\n",
  };
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(12345);
  // The board and error are shared by all rounds on purpose: a line number left over from a longer
  // text would break the upper bound checked below.
  auto p = std::make_unique<Board>();
  ErrorBuffer err;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int lines = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < lines; ++i) text += seeds[rng() % std::size(seeds)];
    int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing can empty the text, and the remainder by a size of zero would then be undefined, so
    // the loop stops early.
    for (int i = 0; i < edits && !text.empty(); ++i) {
      std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        // Removes one to four bytes; std::string cuts the count off at the end of the text, so a
        // position near the end is fine.
        case 1: text.erase(at, 1 + rng() % 4); break;
        // The literal holds seven characters with meaning to the reader (quote, backslash, x,
        // hash, star, blank, newline); the remainder by 7 never picks its terminating zero. Keep
        // the two in step.
        case 2: text.insert(at, 1, "\"\\x#* \n"[rng() % 7]); break;
      }
    }
    // Counted after the edits, which may add or remove newlines. It starts at 1 for the text after
    // the last newline, so three untouched seeds give 4, a bound one above the last line that has
    // content.
    std::uint32_t line_count = 1;
    for (char c : text) line_count += c == '\n';
    if (!parse_board_text(text, "fuzz", *p, err)) {
      EXPECT_GE(err.line, 1u) << text;
      EXPECT_LE(err.line, line_count) << text;
      EXPECT_GT(err.reason.size, 0u) << text;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading the file itself

class BoardFileLoad : public test::SimTest {};

// All steps share one board and one error, so each call must replace what the previous failure
// left. The messages carry the path as it was passed in, with a line number only when a line of
// the text is at fault.
TEST_F(BoardFileLoad, ProblemsWithTheFileNameThePath) {
  auto b = std::make_unique<Board>();
  ErrorBuffer err;
  std::string missing = dir_ + "/none.txt";
  EXPECT_FALSE(load_board_file(missing.c_str(), *b, err));
  EXPECT_EQ(std::string(err.message.view()),
            "kavro-sim: " + missing + ": cannot open board file: No such file or directory");

  EXPECT_FALSE(load_board_file(dir_.c_str(), *b, err));
  EXPECT_EQ(std::string(err.message.view()), "kavro-sim: " + dir_ + ": board file is a directory");

  // One long comment line, harmless as content, so only the size can be the reason for refusing
  // it.
  test::write_file(board_path_, std::string(kMaxBoardFileBytes + 1, '#'));
  EXPECT_FALSE(load_board_file(board_path_.c_str(), *b, err));
  EXPECT_EQ(std::string(err.message.view()),
            "kavro-sim: " + board_path_ + ": board file larger than 1048576 bytes");

  // The first line is good, so the reported number must be 2 and not simply the start of the file.
  test::write_file(board_path_, "value 1 2\nvalue x 2\n");
  EXPECT_FALSE(load_board_file(board_path_.c_str(), *b, err));
  EXPECT_EQ(std::string(err.message.view()),
            "kavro-sim: " + board_path_ + ":2: bad number 'x' (decimal, or hex with 0x)");

  test::write_file(board_path_, "value 1 2\n");
  // After four failures on the same board a good file must load, and its value must be readable.
  EXPECT_TRUE(load_board_file(board_path_.c_str(), *b, err)) << err.message.c_str();
  EXPECT_EQ(board_value(*b, 1), 2u);
}

}  // namespace
}  // namespace kavro_sim
