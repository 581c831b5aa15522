// SPDX-License-Identifier: Apache-2.0
// The form of the boards' transcripts: every stream reads back into the
// bytes it was written from, the bytes that a reader or an editor would
// not see are spelled out, and a text in another spelling does not write
// back the same, so that neither the form nor a hand edit can hide a
// difference. And each kept transcript reads back and writes the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_tool.h"
#include "transcript.h"

namespace kavroctl_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Runs format_transcript and parse_transcript against texts spelled out by hand, and then against
// the transcripts kept in GOLDEN_DIR. The stream cases wrap their bytes with printing and their
// expected lines with printing_text, so that writer and reader are each held to a fixed text and a
// mistake they share cannot cancel out. The refused and respelled cases build their input from
// kCommandHead, the lines under test and kQuietEnd, which fixes the line numbers the errors must
// name. The last suite takes its parameters from the board files found in the folder.
std::string joined(const Lines &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

// A transcript of one command whose standard output is `out`.
Transcript printing(const std::string &out) {
  TranscriptEntry entry;
  entry.args = {"--x"};
  entry.out = out;
  // The head is empty, so the text starts right at the command, without the blank line that
  // otherwise comes before a block.
  return {{}, {entry}};
}

// Its text, with `out_lines` as the lines of its standard output.
std::string printing_text(const Lines &out_lines) {
  // The expected text is put together without format_transcript. The two empty streams take one
  // line each, so a difference can come from the case's own lines alone.
  return "$ kavroctl --x\n  status 0\n" + joined(out_lines) + "  stderr (empty)\n  trace (empty)\n";
}

// The name becomes part of the test's name: letters, digits and underscores, and no name twice in
// the suite.
struct StreamCase {
  std::string name;
  std::string bytes;
  Lines lines;  // the stream as the transcript shows it
};

// GoogleTest finds this through the namespace of StreamCase. Without it, a failure would show the
// parameter as a dump of the object's bytes.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class StreamForm : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamForm, WritesItsLinesAndReadsBackItsBytes) {
  const StreamCase &c = GetParam();
  const std::string text = format_transcript(printing(c.bytes));
  // Checked apart from the round trip below, which would also pass if writer and reader agreed on
  // a wrong form.
  EXPECT_EQ(text, printing_text(c.lines));
  const TranscriptRead read = parse_transcript(text);
  // Ends the test here on an error, as the transcript is then incomplete and comparing it would
  // add noise.
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.transcript, printing(c.bytes));
}

// The zero-byte case gives its length, 14, because a string made from the bare literal would end
// at the '\0'. Some literals are split, as in "\xa0" "b", because a hex escape runs on over any
// hex digit that follows. In "a  " the first space stays and the second, being last, becomes \x20.
// In the invalid case 0xED 0xA0 0x80 is a surrogate and 0xF4 0x90 lies above U+10FFFF: the lead
// byte is refused, and each byte after it is then escaped by itself.
INSTANTIATE_TEST_SUITE_P(
    Transcript, StreamForm,
    ::testing::Values(
        StreamCase{"one_line", "gpio3: value 0\n", {"  stdout", "  | gpio3: value 0"}},
        StreamCase{"final_line_end_missing",
                   R"({"a":1},{"b":2})",
                   {"  stdout", R"(  | {"a":1},{"b":2})", "  \\ no newline at end"}},
        StreamCase{"no_bytes", "", {"  stdout (empty)"}},
        StreamCase{"one_empty_line", "\n", {"  stdout", "  |"}},
        StreamCase{"empty_lines_inside_and_last",
                   "a\n\n\nb\n\n",
                   {"  stdout", "  | a", "  |", "  |", "  | b", "  |"}},
        StreamCase{"empty_lines_then_an_unended_one",
                   "\n\nz",
                   {"  stdout", "  |", "  |", "  | z", "  \\ no newline at end"}},
        StreamCase{"zero_and_control_bytes",
                   std::string("a\0b\x01\x1f\x7f\tc\x1b[0m\r\n", 14),
                   {"  stdout", "  | a\\x00b\\x01\\x1f\\x7f\\x09c\\x1b[0m\\x0d"}},
        StreamCase{"zero_byte_alone_unended",
                   std::string(1, '\0'),
                   {"  stdout", "  | \\x00", "  \\ no newline at end"}},
        StreamCase{"invalid_utf8",
                   "\xff\xfe \xc3( \xe2\x82 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \x80\n",
                   {"  stdout",
                    "  | \\xff\\xfe \\xc3( \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80 "
                    "\\xf4\\x90\\x80\\x80 \\x80"}},
        StreamCase{"sequence_cut_by_the_end",
                   "ok\xe2\x82",
                   {"  stdout", "  | ok\\xe2\\x82", "  \\ no newline at end"}},
        StreamCase{"valid_utf8_as_it_is",
                   "Gr\xc3\xb6\xc3\x9f"
                   "e \xe2\x80\x93 \xe6\xb8\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd\n",
                   {"  stdout",
                    "  | Gr\xc3\xb6\xc3\x9f"
                    "e \xe2\x80\x93 \xe6\xb8\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd"}},
        // A no-break space, a zero-width space, a byte order mark, a C1
        // control, a right-to-left override: valid, but not what they seem.
        StreamCase{"characters_that_do_not_show",
                   "a\xc2\xa0"
                   "b\xe2\x80\x8b"
                   "c\xef\xbb\xbf"
                   "d\xc2\x85"
                   "e\xe2\x80\xae"
                   "f\n",
                   {"  stdout",
                    "  | a\\xc2\\xa0b\\xe2\\x80\\x8bc\\xef\\xbb\\xbfd\\xc2\\x85e\\xe2\\x80\\xaef"}},
        StreamCase{"the_escape_character",
                   R"("x\",\u00FF \x41 \)"
                   "\n",
                   {"  stdout", R"(  | "x\x5c",\x5cu00FF \x5cx41 \x5c)"}},
        StreamCase{"spaces_at_the_end_and_the_start",
                   "a  \n \n  indented\n",
                   {"  stdout", "  | a \\x20", "  | \\x20", "  |   indented"}},
        StreamCase{
            "lines_that_look_like_the_form",
            "  | x\n  \\ no newline at end\n$ kavroctl --board\n  status 0\n"
            "  stderr (empty)\n# head\n|\n",
            {"  stdout", "  |   | x", "  |   \\x5c no newline at end", "  | $ kavroctl --board",
             "  |   status 0", "  |   stderr (empty)", "  | # head", "  | |"}},
        StreamCase{"long_report_stays_one_line",
                   std::string(5000, 'j'),
                   {"  stdout", "  | " + std::string(5000, 'j'), "  \\ no newline at end"}}),
    [](const auto &info) { return info.param.name; });

// The ending, the words and the three streams each in their place.
TEST(TranscriptForm, EveryPartOfABlockInItsPlace) {
  TranscriptEntry failed;
  failed.args = {"--gpio", "getval", "3"};
  failed.status = 1;
  failed.out = "gpio3: value -1\n";
  // No line end, so the marker must follow this stream and must not run into the trace after it.
  failed.err = "kavroctl: cannot";
  failed.trace = "EApiLibInitialize -> 0x00000000\n";
  TranscriptEntry killed;
  // A space, a control byte and a backslash, each of which has to be escaped for the words to part
  // at the right places.
  killed.args = {"a b", "\x01", "\\"};
  // What the reader sets for a run ended by a signal. The text has no room for it beside "signal
  // 9", so another value would fail the comparison at the end.
  killed.status = -1;
  killed.signal = 9;
  // No words and no output: the command line is the program's name alone, and the status is the
  // default 0.
  TranscriptEntry bare;
  const Transcript transcript{{"# head", "#"}, {failed, killed, bare}};
  // The head is not empty here, so a blank line stands before the first block as well as between
  // the blocks.
  const std::string text =
      "# head\n#\n"
      "\n"
      "$ kavroctl --gpio getval 3\n"
      "  status 1\n"
      "  stdout\n  | gpio3: value -1\n"
      "  stderr\n  | kavroctl: cannot\n  \\ no newline at end\n"
      "  trace\n  | EApiLibInitialize -> 0x00000000\n"
      "\n"
      "$ kavroctl a\\x20b \\x01 \\x5c\n"
      "  signal 9\n"
      "  stdout (empty)\n  stderr (empty)\n  trace (empty)\n"
      "\n"
      "$ kavroctl\n"
      "  status 0\n"
      "  stdout (empty)\n  stderr (empty)\n  trace (empty)\n";
  EXPECT_EQ(format_transcript(transcript), text);
  const TranscriptRead read = parse_transcript(text);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.transcript, transcript);
}

// Text that is not of the form is refused, naming its line.
struct RefusedCase {
  std::string name;
  std::string text;
  std::string error;  // how the error starts
};

// Keeps a failure's description to the name, instead of the bytes of the three strings.
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedText : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedText, SaysWhichLine) {
  const RefusedCase &c = GetParam();
  const TranscriptRead read = parse_transcript(c.text);
  // Compares the start alone, leaving out the quoted line that the Reader appends. Text that is
  // read without an error fails here too, since its error is empty; the whole error is shown on a
  // failure.
  EXPECT_EQ(read.error.substr(0, c.error.size()), c.error) << read.error;
}

const std::string kCommandHead = "$ kavroctl --x\n  status 0\n";
const std::string kQuietEnd = "  stderr (empty)\n  trace (empty)\n";

INSTANTIATE_TEST_SUITE_P(
    Transcript, RefusedText,
    ::testing::Values(
        RefusedCase{"last_line_unended", kCommandHead + "  stdout (empty)\n" + kQuietEnd + "# x",
                    "line 6: the last line has no line end"},
        RefusedCase{"backslash_without_escape", kCommandHead + "  stdout\n  | a\\q\n" + kQuietEnd,
                    "line 4: a backslash starts an escape"},
        RefusedCase{"escape_cut_short", kCommandHead + "  stdout\n  | a\\x4\n" + kQuietEnd,
                    "line 4: a backslash starts an escape"},
        RefusedCase{"escape_not_hex", kCommandHead + "  stdout\n  | \\xg0\n" + kQuietEnd,
                    "line 4: a backslash starts an escape"},
        RefusedCase{"line_without_its_marker",
                    kCommandHead + "  stdout\n  | a\nhello\n" + kQuietEnd,
                    "line 5: \"  stderr\" or \"  stderr (empty)\" comes here"},
        RefusedCase{"marker_without_its_space", kCommandHead + "  stdout\n  |x\n" + kQuietEnd,
                    "line 4: a line of a stream starts with"},
        RefusedCase{"no_ending", "$ kavroctl --x\n  stdout (empty)\n" + kQuietEnd,
                    "line 2: \"  status N\" or \"  signal N\""},
        RefusedCase{"ending_not_a_number", "$ kavroctl --x\n  status one\n",
                    "line 2: not a number"},
        RefusedCase{"streams_swapped",
                    kCommandHead + "  stderr (empty)\n  stdout (empty)\n  trace (empty)\n",
                    "line 3: \"  stdout\" or"},
        RefusedCase{"named_stream_without_lines", kCommandHead + "  stdout\n" + kQuietEnd,
                    "line 3: a stream without a line is"},
        RefusedCase{"empty_last_line_unended",
                    kCommandHead + "  stdout\n  | a\n  |\n  \\ no newline at end\n" + kQuietEnd,
                    "line 6: an empty last line always has its line end"},
        RefusedCase{"block_cut_short", kCommandHead + "  stdout (empty)\n",
                    "line 4: \"  stderr\" or"},
        RefusedCase{"not_a_command", "# head\n\nkavroctl --x\n",
                    "line 3: a command's block starts"},
        RefusedCase{"program_name_run_on", "$ kavroctlx\n", "line 1: a command's block starts"}),
    [](const auto &info) { return info.param.name; });

// Text of the form in another spelling than the one written reads, but
// does not write back the same: the round trip of the kept files shows it.
struct OtherSpellingCase {
  std::string name;
  std::string text;
};

void PrintTo(const OtherSpellingCase &c, std::ostream *os) { *os << c.name; }

class OtherSpelling : public ::testing::TestWithParam<OtherSpellingCase> {};

TEST_P(OtherSpelling, ReadsButDoesNotWriteBackTheSame) {
  const TranscriptRead read = parse_transcript(GetParam().text);
  // Being read is half of what is tested: a refusal here would mean that the spelling is no longer
  // part of the form.
  ASSERT_EQ(read.error, "");
  EXPECT_NE(format_transcript(read.transcript), GetParam().text);
}

// One whole block of five lines; the cases below join two of them. It is built from kCommandHead
// and kQuietEnd, which must stay above it in this file so that they are initialized first.
const std::string kTwoBlocks = kCommandHead + "  stdout (empty)\n" + kQuietEnd;

// Each text loses its spelling on the way through the bytes. \x41 is read as "A" and written as
// "A"; \xFF comes back as \xff; a raw tab comes back as \x09; the escaped 0xC3 0xB6 is valid UTF-8
// and comes back unescaped. Between blocks exactly one blank line is written, whether two or none
// were read. The status 01 is kept as the number 1, without its zero.
INSTANTIATE_TEST_SUITE_P(
    Transcript, OtherSpelling,
    ::testing::Values(
        OtherSpellingCase{"printable_byte_escaped",
                          kCommandHead + "  stdout\n  | \\x41\n" + kQuietEnd},
        OtherSpellingCase{"capital_hex_digits", kCommandHead + "  stdout\n  | \\xFF\n" + kQuietEnd},
        OtherSpellingCase{"raw_tab", kCommandHead + "  stdout\n  | a\tb\n" + kQuietEnd},
        OtherSpellingCase{"raw_carriage_return", kCommandHead + "  stdout\n  | a\r\n" + kQuietEnd},
        OtherSpellingCase{"raw_space_at_the_end", kCommandHead + "  stdout\n  | a \n" + kQuietEnd},
        OtherSpellingCase{"raw_invalid_byte", kCommandHead + "  stdout\n  | \xff\n" + kQuietEnd},
        OtherSpellingCase{"raw_no_break_space", kCommandHead +
                                                    "  stdout\n  | a\xc2\xa0"
                                                    "b\n" +
                                                    kQuietEnd},
        OtherSpellingCase{"escaped_valid_utf8",
                          kCommandHead + "  stdout\n  | \\xc3\\xb6\n" + kQuietEnd},
        OtherSpellingCase{"two_blank_lines_between_blocks", kTwoBlocks + "\n\n" + kTwoBlocks},
        OtherSpellingCase{"no_blank_line_between_blocks", kTwoBlocks + kTwoBlocks},
        OtherSpellingCase{"status_with_a_leading_zero",
                          "$ kavroctl --x\n  status 01\n  stdout (empty)\n" + kQuietEnd}),
    [](const auto &info) { return info.param.name; });

// ---- the kept files ---------------------------------------------------------------

const fs::path kBoards = GOLDEN_DIR;

// The parameter is a board's name without its extension, as board_names gives it.
class GoldenTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTranscript, ReadsBackAndWritesTheSameText) {
  const fs::path path = kBoards / (GetParam() + ".transcript");
  // The names come from the board files, so a board added without its transcript fails here,
  // before read_file is called.
  ASSERT_TRUE(fs::exists(path)) << "no transcript of the board " << GetParam();
  const std::string text = read_file(path);
  const TranscriptRead read = parse_transcript(text);
  ASSERT_EQ(read.error, "");
  // A file with a head and no block is of the form and gives no error; without this line it would
  // pass as a transcript of nothing.
  EXPECT_FALSE(read.transcript.entries.empty());
  // Ties the explanation in each kept file to transcript_head, with the board's own name in it.
  EXPECT_EQ(read.transcript.head, transcript_head(GetParam()));
  const std::string written = format_transcript(read.transcript);
  // The rest just finds the place of the difference, so that a failure names one line instead of
  // printing two long texts.
  if (written == text) return;
  // Given both ends, mismatch stops at the end of the shorter text, so it does not run past either
  // when one is the beginning of the other.
  const auto at = std::mismatch(text.begin(), text.end(), written.begin(), written.end()).first;
  ADD_FAILURE() << "written back, the text differs from line "
                << std::count(text.begin(), at, '\n') + 1 << " on";
}

INSTANTIATE_TEST_SUITE_P(Boards, GoldenTranscript, ::testing::ValuesIn(board_names(kBoards)),
                         [](const auto &info) {
                           // GoogleTest does not take a hyphen in a test's name, so "a-b" runs as
                           // "a_b". Two boards whose names differ just in that would get the same
                           // test name.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kavroctl_test
