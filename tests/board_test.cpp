// SPDX-License-Identifier: Apache-2.0
// The --board command, run as a script runs it against the simulated
// board: failed reads, item by item, and the exit status they give, and
// board texts that would break a JSON reader. What each command prints and
// calls on whole boards is kept beside the board files (golden_test.cpp);
// the option words and the version text are tested in process.
#include <string>
#include <utility>
#include <vector>

#include "json_check.h"
#include "run_tool.h"

namespace kavroctl_test {
namespace {

using Args = std::vector<std::string>;
using Trace = std::vector<std::string>;

// Only the vendor's own string is read normally; every other read fails.
const std::string kOnlyTheVendorReads =
    "fault EApiBoardGetStringA * status 0xE0000002\n"
    "fault EApiBoardGetStringA 0 truncate\n"
    "fault EApiBoardGetValue * status 0xE0000002\n";

std::string repeated(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Each call makes a board of its own, so no fault or text carries over from another case. What
// `board_file` does not mention keeps the simulated board's own values, which is why the expected
// reports still show KV-3200, B1 and the like. An empty `board_file` leaves the board as it is.
Run run_board(const std::string &board_file, const Args &args) {
  SimulatedBoard board;
  if (!board_file.empty()) board.describe(board_file);
  return board.run(args);
}

// --- Failed reads: what is printed and the exit status ---------------------
// A failed item is empty and the rest printed as usual. A single field that
// could not be read ends with status 1 after its empty line; a report ends
// with 0 as long as one read worked. The library is stopped either way.

struct FailureCase {
  // Becomes the last part of the test's name through the lambda at the end of each instantiation,
  // so it may hold only letters, digits and underscores and must be unique within that
  // instantiation. The two suites can share a name such as "board_id" because their prefixes
  // differ.
  std::string name;
  std::string board_file;
  Args args;
  // The whole of standard output, compared byte for byte. The reports end without a newline, while
  // a single field ends with one even when it is empty.
  std::string out;
  int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// instead of a dump of the object's bytes. It has to stay in the namespace of FailureCase to be
// found.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class BoardFailedRead : public ::testing::TestWithParam<FailureCase> {};

// One body serves both reports and single fields: the case carries the arguments and the status
// that tells them apart. The checks on standard error and on the last library call are the same
// for all cases, so a failed read must be silent there and must not skip the shutdown.
TEST_P(BoardFailedRead, PrintsWhatItCanAndTellsByTheStatus) {
  const FailureCase &c = GetParam();
  auto run = run_board(c.board_file, c.args);
  SCOPED_TRACE(describe_run(run));
  // Fatal, because the output and status of a run that did not finish would only add misleading
  // failures.
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.status);
  // Has to be fatal: back() on an empty vector is undefined behaviour.
  ASSERT_FALSE(run.trace.empty());
  // The stop must be the very last call, so a read made after it fails the test just as a missing
  // stop does.
  EXPECT_EQ(run.trace.back(), kUninitialize);
}

// Each report here keeps at least one read that works, hence status 0 throughout. A 100-byte text
// needs 101 bytes with its zero and does not fit the 100-byte buffer, so "bios_rev" comes out
// empty. Where a fault on `*` is followed by one on item 0, the later line is what applies to the
// vendor: truncation leaves the short "KAVRO" whole, so that read still gives its text.
INSTANTIATE_TEST_SUITE_P(
    Report, BoardFailedRead,
    ::testing::Values(
        FailureCase{"board_id",
                    "fault EApiBoardGetStringA 7 status 0xE0000002\n",
                    {"--board"},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"","sn":"KV32A0001234",)"
                    R"("bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})",
                    0},
        FailureCase{"version",
                    "fault EApiBoardGetValue 0x10001 status 0xE0000002\n",
                    {"--board"},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"KV32A0001234",)"
                    R"("bios_rev":"KV32R108","hw_rev":"B1","eapi_version":""})",
                    0},
        FailureCase{"unsupported_serial_number",
                    "string 3 unsupported\n",
                    {"--board"},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"",)"
                    R"("bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})",
                    0},
        FailureCase{"too_long_for_the_buffer",
                    "string 4 \"" + std::string(100, 'r') + "\"\n",
                    {"--board"},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"KV32A0001234",)"
                    R"("bios_rev":"","hw_rev":"B1","eapi_version":"1.0.5"})",
                    0},
        FailureCase{"all_but_the_vendor",
                    kOnlyTheVendorReads,
                    {"--board"},
                    R"({"mfg":"KAVRO","name":"","id":"","sn":"","bios_rev":"","hw_rev":"",)"
                    R"("eapi_version":""})",
                    0},
        // A read that succeeds without writing leaves the item empty, not
        // holding what an earlier read left in a buffer.
        FailureCase{"nothing_written",
                    "fault EApiBoardGetStringA * nowrite\n"
                    "fault EApiBoardGetStringA 0 truncate\n",
                    {"--board"},
                    R"({"mfg":"KAVRO","name":"","id":"","sn":"","bios_rev":"","hw_rev":"",)"
                    R"("eapi_version":"1.0.5"})",
                    0}),
    [](const auto &info) { return info.param.name; });

// The status follows the library's answer, not whether the text is empty: hw_rev prints the same
// empty line with status 1 when its read fails and with status 0 when the read succeeds without
// writing. The version is the one field read as a value (0x10001) rather than a string, so its
// faults name the other function, and an unwritten word shows as "0.0.0" instead of an empty line.
INSTANTIATE_TEST_SUITE_P(
    SingleFields, BoardFailedRead,
    ::testing::Values(
        FailureCase{"board_name",
                    "fault EApiBoardGetStringA 1 status 0xE0000002\n",
                    {"--board", "board_name"},
                    "\n",
                    1},
        FailureCase{"board_id",
                    "fault EApiBoardGetStringA 7 status 0xE0000002\n",
                    {"--board", "board_id"},
                    "\n",
                    1},
        FailureCase{"board_sn", "string 3 unsupported\n", {"--board", "board_sn"}, "\n", 1},
        FailureCase{"bios_rev",
                    "fault EApiBoardGetStringA 4 status 0xE0000002\n",
                    {"--board", "bios_rev"},
                    "\n",
                    1},
        FailureCase{"hw_rev",
                    "fault EApiBoardGetStringA 5 status 0xE0000002\n",
                    {"--board", "hw_rev"},
                    "\n",
                    1},
        FailureCase{"lib_rev",
                    "fault EApiBoardGetValue 0x10001 status 0xE0000002\n",
                    {"--board", "lib_rev"},
                    "\n",
                    1},
        FailureCase{
            "lib_rev_unsupported", "value 0x10001 unsupported\n", {"--board", "lib_rev"}, "\n", 1},
        FailureCase{"too_long_for_the_buffer",
                    "string 5 \"" + std::string(100, 'h') + "\"\n",
                    {"--board", "hw_rev"},
                    "\n",
                    1},
        // Only the asked-for read decides: other items failing do not matter.
        FailureCase{"others_failing",
                    "fault EApiBoardGetStringA 1 status 0xE0000002\n",
                    {"--board", "hw_rev"},
                    "B1\n",
                    0},
        // The library said success: an empty text, and a version of zero
        // rather than whatever the word held before.
        FailureCase{"string_not_written",
                    "fault EApiBoardGetStringA 5 nowrite\n",
                    {"--board", "hw_rev"},
                    "\n",
                    0},
        FailureCase{"version_not_written",
                    "fault EApiBoardGetValue 0x10001 nowrite\n",
                    {"--board", "lib_rev"},
                    "0.0.0\n",
                    0}),
    [](const auto &info) { return info.param.name; });

// --- Hostile board texts ---------------------------------------------------
// Whatever a board string holds, the report is one valid JSON object with
// exactly the seven keys, and each value reads back as the text the library
// gave (a byte that is not UTF-8 as U+00XX of its value). Plain text and
// valid UTF-8 are written byte for byte; single fields stay raw.

const char *const kLabels[] = {"mfg", "name", "id", "sn", "bios_rev", "hw_rev", "eapi_version"};
// Runs parallel to kLabels and kDefaultTexts: one index means the same item in all three, in the
// order of the report's keys. That index is not the library's string number. Index 2 is the board
// id, which the board files call string 7, while indexes 1, 3, 4 and 5 happen to match.
const char *const kOptionWords[] = {"mfg",      "board_name", "board_id", "board_sn",
                                    "bios_rev", "hw_rev",     "lib_rev"};
// What the simulated board gives for items a case leaves alone. These must agree with the board's
// own values, or the read-back check fails for items the case never touched.
const std::vector<std::string> kDefaultTexts = {"KAVRO",    "KV-3200", "KV-3200-A1", "KV32A0001234",
                                                "KV32R108", "B1",      "1.0.5"};

// One board with awkward texts, described three ways: as the board file that sets them up, as the
// bytes the library hands over, and as the report expected from them. Both tests of
// BoardHostileText run on each case.
struct HostileCase {
  std::string name;
  // Escapes in here are undone when the board file is read, so a C++ raw string keeps its
  // backslashes for that step: \x01 within R"(...)" reaches the file as four characters and
  // becomes one byte there.
  std::string board_file;
  std::vector<std::pair<int, std::string>> texts;  // item (0 = mfg) and the library's text
  // Written out by hand rather than built from `texts`, so that an error in the escaping cannot
  // hide in both the tool and the expectation.
  std::string report;
};

// Keeps the raw bytes of these texts, some of them invalid UTF-8 or control characters, out of the
// test log.
void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class BoardHostileText : public ::testing::TestWithParam<HostileCase> {
 protected:
  // Starts from the default texts and overwrites the items the case names, giving seven texts in
  // the order of kLabels. For {2, ...} only the id differs. An item must be below 7, as the index
  // is not checked.
  std::vector<std::string> library_texts() const {
    std::vector<std::string> texts = kDefaultTexts;
    for (const auto &[item, text] : GetParam().texts) texts[item] = text;
    return texts;
  }
};

TEST_P(BoardHostileText, ReportIsExactAndReadsBackStrictly) {
  const HostileCase &c = GetParam();
  auto run = run_board(c.board_file, {"--board"});
  SCOPED_TRACE(describe_run(run));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, c.report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  json_check::Result read = json_check::parse(run.out);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.value.kind, json_check::Value::Kind::object);
  std::vector<std::u32string> expected_names;
  for (const char *label : kLabels) expected_names.push_back(json_check::utf32(label));
  // Fatal, since the loop below takes members by position: the names have to match in number and
  // order before members[i] can be paired with texts[i].
  ASSERT_EQ(json_check::member_names(read.value), expected_names);
  std::vector<std::string> texts = library_texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const json_check::Value &value = read.value.members[i].second;
    ASSERT_EQ(value.kind, json_check::Value::Kind::string) << kLabels[i];
    // Compared as code points because bytes and characters differ here: a stray byte 0xFF must
    // come back as U+00FF, while the valid pair C3 B6 must come back as the single character
    // U+00F6.
    EXPECT_EQ(value.string, json_check::board_text_code_points(texts[i]))
        << kLabels[i] << " read back as " << json_check::describe(value.string);
  }
}

// Asks for just the fields the case changes, all on one board that is described once and run once
// per field. The expected output is the library's text with a newline and no escaping, so quotes,
// control characters and invalid bytes pass through as they are. An empty text still gives status
// 0, because its read worked.
TEST_P(BoardHostileText, SingleFieldIsTheRawText) {
  const HostileCase &c = GetParam();
  SimulatedBoard board;
  board.describe(c.board_file);
  for (const auto &[item, text] : c.texts) {
    auto run = board.run({"--board", kOptionWords[item]});
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.out, text + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// The longest text that fits: 99 bytes and the closing zero fill the 100-byte buffer exactly.
const std::string k99 = std::string(99, 'x');

INSTANTIATE_TEST_SUITE_P(
    Texts, BoardHostileText,
    ::testing::Values(
        HostileCase{
            "quote_cannot_inject_a_key",
            R"(string 1 "x\",\"mfg\":\"evil")"
            "\n",
            {{1, R"(x","mfg":"evil)"}},
            R"({"mfg":"KAVRO","name":"x\",\"mfg\":\"evil","id":"KV-3200-A1",)"
            R"("sn":"KV32A0001234","bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{"quote_cannot_close_the_object",
                    R"(string 7 "\"}{\"a\":\"")"
                    "\n",
                    {{2, R"("}{"a":")"}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"\"}{\"a\":\"","sn":"KV32A0001234",)"
                    R"("bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{"backslash_at_the_end",
                    R"(string 3 "C:\\dir\\")"
                    "\n",
                    {{3, R"(C:\dir\)"}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"C:\\dir\\",)"
                    R"("bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{"control_characters",
                    R"(string 4 "a\nb\tc\rd\x01\x1f\x08\x0c\x7f")"
                    "\n",
                    {{4, "a\nb\tc\rd\x01\x1f\x08\x0c\x7f"}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"KV32A0001234",)"
                    R"("bios_rev":"a\nb\tc\rd\u0001\u001F\b\f)"
                    "\x7f"
                    R"(","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{"zero_byte_ends_the_text",
                    R"(string 5 "B2\x00\",\"x\":\"")"
                    "\n",
                    {{5, "B2"}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"KV32A0001234",)"
                    R"("bios_rev":"KV32R108","hw_rev":"B2","eapi_version":"1.0.5"})"},
        HostileCase{
            "invalid_utf8",
            R"(string 1 "KV\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82")"
            "\n",
            {{1, "KV\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82"}},
            R"({"mfg":"KAVRO","name":"KV\u00FF\u00FE\u00C0\u00AF\u00ED\u00A0\u0080)"
            R"(\u00F4\u0090\u0080\u0080\u00E2\u0082","id":"KV-3200-A1","sn":"KV32A0001234",)"
            R"("bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{"valid_utf8_unchanged",
                    "string 1 \"Gr\xc3\xb6\xc3\x9f"
                    "e \xe2\x80\x93 \xe6\xb8\xa9\xe5\xba\xa6 \xf0\x9f\x98\x80\"\n",
                    {{1,
                      "Gr\xc3\xb6\xc3\x9f"
                      "e \xe2\x80\x93 \xe6\xb8\xa9\xe5\xba\xa6 \xf0\x9f\x98\x80"}},
                    "{\"mfg\":\"KAVRO\",\"name\":\"Gr\xc3\xb6\xc3\x9f"
                    "e \xe2\x80\x93 "
                    "\xe6\xb8\xa9\xe5\xba\xa6 \xf0\x9f\x98\x80\",\"id\":\"KV-3200-A1\","
                    "\"sn\":\"KV32A0001234\",\"bios_rev\":\"KV32R108\",\"hw_rev\":\"B1\","
                    "\"eapi_version\":\"1.0.5\"}"},
        HostileCase{"longest_text_that_fits",
                    "string 3 \"" + k99 + "\"\n",
                    {{3, k99}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":")" + k99 +
                        R"(","bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{"over_long_cut_by_the_library",
                    "string 3 \"" + k99 + "\\\"tail\"\nfault EApiBoardGetStringA 3 truncate\n",
                    {{3, k99}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":")" + k99 +
                        R"(","bios_rev":"KV32R108","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{"cut_inside_a_utf8_sequence",
                    "string 5 \"" + std::string(98, 'h') +
                        "\\xc3\\xa9\"\nfault EApiBoardGetStringA 5 truncate\n",
                    {{5, std::string(98, 'h') + "\xc3"}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"KV32A0001234",)"
                    R"("bios_rev":"KV32R108","hw_rev":")" +
                        std::string(98, 'h') + R"(\u00C3","eapi_version":"1.0.5"})"},
        // The whole buffer is text and no zero follows: exactly 100 bytes.
        HostileCase{"unterminated",
                    "string 4 \"ab\\\"\"\nfault EApiBoardGetStringA 4 unterminated\n",
                    {{4, repeated("ab\"", 33) + "a"}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"KV32A0001234",)"
                    R"("bios_rev":")" +
                        repeated(R"(ab\")", 33) + R"(a","hw_rev":"B1","eapi_version":"1.0.5"})"},
        HostileCase{
            "every_string_unterminated_and_invalid",
            "string 1 \"\\xff\"\nstring 7 \"\\xfe\"\nstring 3 \"\\\\\"\nstring 4 \"\\x01\"\n"
            "string 5 \"\\xe2\\x82\"\nfault EApiBoardGetStringA * unterminated\n"
            "fault EApiBoardGetStringA 0 truncate\n",
            {{1, std::string(100, '\xff')},
             {2, std::string(100, '\xfe')},
             {3, std::string(100, '\\')},
             {4, std::string(100, '\x01')},
             {5, repeated("\xe2\x82", 50)}},
            R"({"mfg":"KAVRO","name":")" + repeated(R"(\u00FF)", 100) + R"(","id":")" +
                repeated(R"(\u00FE)", 100) + R"(","sn":")" + repeated(R"(\\)", 100) +
                R"(","bios_rev":")" + repeated(R"(\u0001)", 100) + R"(","hw_rev":")" +
                repeated(R"(\u00E2\u0082)", 50) + R"(","eapi_version":"1.0.5"})"},
        HostileCase{"empty_text",
                    "string 5 \"\"\n",
                    {{5, ""}},
                    R"({"mfg":"KAVRO","name":"KV-3200","id":"KV-3200-A1","sn":"KV32A0001234",)"
                    R"("bios_rev":"KV32R108","hw_rev":"","eapi_version":"1.0.5"})"}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace kavroctl_test
