// SPDX-License-Identifier: Apache-2.0
#include "transcript.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace kavroctl_test {
namespace {

// Turns recorded runs into a line-based text and reads such a text back. format_transcript writes
// the head and then a block per entry; stream_lines lays out each stream and escape_line spells
// out the bytes that printable_at rejects. parse_transcript hands the text to a Reader, which cuts
// it into lines, walks them by one shared position and undoes the escapes. The first error is kept
// in the Reader and stops the reading, so its methods test failed() instead of returning a result.
// Both directions use the constants below: changing one changes writer and reader together, and
// texts already kept no longer fit.
const std::string kCommand = "$ kavroctl";
const std::string kIndent = "  ";
// The whole of an empty line, and the prefix of any other line of a stream, where a space follows
// it: "a" is written "  | a".
const std::string kLine = "  |";
// Has a backslash where a stream's line has "|", so content with these same words, which comes
// after "  | ", is not taken for it.
const std::string kNoLineEnd = "  \\ no newline at end";
const std::string kEmpty = " (empty)";
// The order of the streams in a block. read_entry pairs these by index with out, err and trace,
// and format_transcript lists the same names in the same order by itself: change all three
// together.
const char *const kStreams[] = {"stdout", "stderr", "trace"};

// Code points that show as nothing, or as a plain space, or that change
// how their neighbours show: written as their bytes' escapes, so that two
// texts which look alike in an editor or a diff differ in the file too.
struct Range {
  char32_t first, last;
};
// Both ends of a range belong to it. ASCII has no row, since printable_at decides those bytes
// before it looks here.
const Range kUnseen[] = {
    {0x0080, 0x00A0}, {0x00AD, 0x00AD},   {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},
    {0x17B4, 0x17B5}, {0x180B, 0x180F},   {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F},
    {0x3000, 0x3000}, {0x3164, 0x3164},   {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF},
};

bool unseen(char32_t c) {
  for (const Range &range : kUnseen)
    if (range.first <= c && c <= range.last) return true;
  return false;
}

// A UTF-8 lead byte: the sequence's length and the range its second byte
// must be in, which rules out overlong forms, surrogates and code points
// above U+10FFFF.
struct Lead {
  unsigned char first, last;  // the lead bytes
  std::size_t length;
  unsigned char second_low, second_high;
};
// The rows do not overlap, so the first that fits decides. 0x80-0xC1 and 0xF5-0xFF are in no row
// and so start no character.
const Lead kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the character at `at` when it is printable UTF-8 other
// than the backslash, else 0.
std::size_t printable_at(std::string_view bytes, std::size_t at) {
  // Through unsigned char, because a plain char may be signed and 0xC3 would then compare as a
  // negative number.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return first >= 0x20 && first < 0x7F && first != '\\' ? 1 : 0;
  for (const Lead &lead : kLeads) {
    if (first < lead.first || first > lead.last) continue;
    // Tested before byte(at + 1) is read, which would otherwise leave the view when the text ends
    // inside a sequence.
    if (bytes.size() - at < lead.length) return 0;
    if (byte(at + 1) < lead.second_low || byte(at + 1) > lead.second_high) return 0;
    // The mask keeps the lead byte's own bits of the code point: 0x1F for a length of two, 0x0F
    // for three, 0x07 for four. 0xE2 0x80 0x8B gives 0x2, then 0x80, then 0x200B, which kUnseen
    // lists, so the result is 0.
    char32_t code = first & (0xFF >> (lead.length + 1));
    for (std::size_t i = 1; i < lead.length; ++i) {
      if ((byte(at + i) & 0xC0) != 0x80) return 0;
      code = code << 6 | (byte(at + i) & 0x3F);
    }
    return unseen(code) ? 0 : lead.length;
  }
  return 0;
}

// Two digits at all times, the high half first: 0x1B becomes \x1b. unescape relies on this fixed
// width.
void append_escape(std::string &text, unsigned char byte) {
  const char *const digits = "0123456789abcdef";
  text += "\\x";
  text += digits[byte >> 4];
  text += digits[byte & 0xF];
}

// Takes capitals too, though append_escape writes none; -1 means no digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A word of the command line: a space inside it is escaped too, so that
// the words part at the spaces alone.
std::string escape_word(std::string_view word) {
  std::string text;
  std::size_t start = 0;
  // The pieces hold no space themselves, so escape_line's rule for a space at the end does not
  // apply to them: "a b" becomes a\x20b.
  for (std::size_t space = word.find(' '); space != std::string_view::npos;
       start = space + 1, space = word.find(' ', start)) {
    text += escape_line(word.substr(start, space - start));
    append_escape(text, ' ');
  }
  return text + escape_line(word.substr(start));
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Reads the lines of a transcript in order, and stops at the first that is
// not what the form has there.
class Reader {
 public:
  // Keeps views into `text`, which must outlive the Reader. A last line without its end is stored
  // all the same, so that the error can quote it, and the failure set here makes read() take
  // nothing.
  explicit Reader(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        lines_.push_back(text.substr(start));
        fail_at(lines_.size() - 1, "the last line has no line end");
        return;
      }
      lines_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  bool failed() const { return !error_.empty(); }
  std::string error() const { return error_; }
  bool done() const { return at_ >= lines_.size(); }
  // Empty past the end, which matches no prefix that read() or read_stream looks for, so their
  // loops stop there.
  std::string_view peek() const { return done() ? std::string_view() : lines_[at_]; }
  // Past the last line, an empty one: the line a block cut short misses.
  std::string_view take() { return done() ? (++at_, std::string_view()) : lines_[at_++]; }

  void fail(const std::string &what) { fail_at(at_ == 0 ? 0 : at_ - 1, what); }

  // The head ends at the first line without "#"; such a line after that is read as a command and
  // refused. Blank lines between blocks are skipped, and an entry that failed midway is not kept.
  void read(Transcript &transcript) {
    while (!failed() && !done() && starts_with(peek(), "#")) transcript.head.emplace_back(take());
    while (!failed() && !done()) {
      if (peek().empty()) {
        take();
        continue;
      }
      TranscriptEntry entry;
      read_entry(entry);
      if (!failed()) transcript.entries.push_back(std::move(entry));
    }
  }

 private:
  void fail_at(std::size_t line, const std::string &what) {
    // The first failure stays. read_entry still calls read_ending after a bad escape in a word,
    // and what that finds must not hide the cause.
    if (failed()) return;
    error_ = "line " + std::to_string(line + 1) + ": " + what;
    error_ += line < lines_.size() ? " (\"" + escape_line(lines_[line]) + "\")"
                                   : " (the text ends before it)";
  }

  void read_entry(TranscriptEntry &entry) {
    std::string_view line = take();
    if (!starts_with(line, kCommand) ||
        (line.size() > kCommand.size() && line[kCommand.size()] != ' '))
      return fail("a command's block starts with \"" + kCommand + "\"");
    std::string_view words = line.substr(kCommand.size());
    while (!words.empty()) {
      // `words` starts with the space before a word here. Nothing between two spaces is an empty
      // word: " a  b" gives "a", "" and "b".
      words.remove_prefix(1);
      std::size_t space = words.find(' ');
      entry.args.push_back(unescape(words.substr(0, space)));
      words = space == std::string_view::npos ? std::string_view() : words.substr(space);
    }
    read_ending(entry);
    std::string *const streams[] = {&entry.out, &entry.err, &entry.trace};
    for (std::size_t i = 0; i < std::size(kStreams); ++i) read_stream(kStreams[i], *streams[i]);
  }

  void read_ending(TranscriptEntry &entry) {
    std::string_view line = take();
    const bool signalled = starts_with(line, kIndent + "signal ");
    if (!signalled && !starts_with(line, kIndent + "status "))
      return fail("\"  status N\" or \"  signal N\" follows the command");
    int number = 0;
    // The prefixes tested above end with a space, so find meets it at index 8 and the number
    // starts at 9.
    if (!read_number(line.substr(line.find(' ', kIndent.size()) + 1), number))
      return fail("not a number");
    entry.status = signalled ? -1 : number;
    entry.signal = signalled ? number : 0;
  }

  static bool read_number(std::string_view text, int &number) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    // Nine digits at most, so that the sum below cannot overflow a 32-bit int.
    if (text.empty() || text.size() > 9) return false;
    number = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
    }
    if (negative) number = -number;
    return true;
  }

  void read_stream(const std::string &name, std::string &bytes) {
    if (failed()) return;
    std::string_view header = take();
    if (header == kIndent + name + kEmpty) return;
    if (header != kIndent + name)
      return fail("\"  " + name + "\" or \"  " + name + kEmpty + "\" comes here");
    bool last_empty = false;
    std::size_t count = 0;
    for (; !failed() && starts_with(peek(), kLine); ++count) {
      std::string_view line = take();
      last_empty = line == kLine;
      if (!last_empty && !starts_with(line, kLine + " "))
        return fail("a line of a stream starts with \"  | \", or is \"  |\" when empty");
      // The bare "  |" has three characters where four are to be dropped; without min, substr
      // would throw.
      bytes += unescape(line.substr(std::min(line.size(), kLine.size() + 1)));
      bytes += '\n';
    }
    if (failed()) return;
    if (count == 0) return fail("a stream without a line is \"  " + name + kEmpty + "\"");
    if (peek() != kNoLineEnd) return;
    take();
    if (last_empty) return fail("an empty last line always has its line end");
    // The loop gave every line a '\n', and the marker takes back the last. At least one line was
    // read, so there is one to remove.
    bytes.pop_back();
  }

  std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') {
        bytes += text[i];
        continue;
      }
      // The length is tested first, which keeps the reads up to i + 3 inside the text.
      const bool whole = text.size() - i >= 4 && text[i + 1] == 'x';
      const int high = whole ? hex_digit(text[i + 2]) : -1;
      const int low = whole ? hex_digit(text[i + 3]) : -1;
      if (high < 0 || low < 0) {
        fail("a backslash starts an escape \\xNN");
        return bytes;
      }
      bytes += static_cast<char>(high << 4 | low);
      i += 3;
    }
    return bytes;
  }

  std::vector<std::string_view> lines_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

std::vector<std::string> transcript_head(const std::string &board) {
  // Each string must start with "#", or the Reader would end the head there. GoldenTranscript
  // compares these lines with the kept files, so new wording fails them until they are rewritten.
  return {
      "# SPDX-License-Identifier: Apache-2.0",
      "# What every command of the list in `commands` prints and calls on the",
      "# board of " + board + ".board, each command on a board of its own.",
      "# Written by golden_test.cpp when KAVROCTL_UPDATE_GOLDENS=1, never by",
      "# hand; a normal run compares the tool's runs with it.",
      "#",
      "# A block per command: \"$ kavroctl\" and its words; then, indented by two",
      "# spaces, \"status N\" (or \"signal N\" for a run that a signal ended) and",
      "# its standard output, standard error and board library calls, each under",
      "# its name: \"stdout\", \"stderr\", \"trace\". Each line of a stream follows",
      "# \"| \" (\"|\" alone for an empty line); a stream whose last line has no",
      "# line end is followed by \"\\ no newline at end\"; a stream without a byte",
      "# is named with \"(empty)\" and has no lines. Inside a line, each byte that",
      "# is not printable UTF-8 (a control byte, a byte of an invalid sequence, a",
      "# character that shows as nothing or as a plain space), each backslash,",
      "# and a space that ends the line is written \\xNN in lowercase hex.",
  };
}

std::string escape_line(std::string_view line) {
  std::string text;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t length = printable_at(line, at);
    // A space at the end is one that editors drop unseen.
    if (length == 0 || (at + 1 == line.size() && line[at] == ' ')) {
      // One byte at a time, so that the scan resumes right after a bad lead byte: of 0xC3 and "("
      // just the first is escaped.
      append_escape(text, static_cast<unsigned char>(line[at]));
      ++at;
      continue;
    }
    text.append(line.substr(at, length));
    at += length;
  }
  return text;
}

std::vector<std::string> stream_lines(const std::string &name, const std::string &bytes) {
  if (bytes.empty()) return {kIndent + name + kEmpty};
  std::vector<std::string> lines = {kIndent + name};
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line = std::string_view(bytes).substr(start, end - start);
    lines.push_back(line.empty() ? kLine : kLine + " " + escape_line(line));
    // For "a\n" this gives 2, the size, and the loop ends: the final '\n' makes no extra empty
    // line.
    start = end + 1;
  }
  if (bytes.back() != '\n') lines.push_back(kNoLineEnd);
  return lines;
}

// An entry with a signal is written without its status, which reads back as -1; with another
// status it would not compare equal after the round trip.
std::string format_transcript(const Transcript &transcript) {
  std::string text;
  for (const std::string &line : transcript.head) text += line + "\n";
  for (const TranscriptEntry &entry : transcript.entries) {
    if (!text.empty()) text += "\n";
    text += kCommand;
    for (const std::string &word : entry.args) text += " " + escape_word(word);
    text += "\n";
    text += kIndent +
            (entry.signal != 0 ? "signal " + std::to_string(entry.signal)
                               : "status " + std::to_string(entry.status)) +
            "\n";
    const std::pair<const char *, const std::string *> streams[] = {
        {"stdout", &entry.out}, {"stderr", &entry.err}, {"trace", &entry.trace}};
    for (const auto &[name, bytes] : streams)
      for (const std::string &line : stream_lines(name, *bytes)) text += line + "\n";
  }
  return text;
}

// The result holds copies, so `text` need live no longer than the call. After an error it still
// has the head and the entries read before the failing block.
TranscriptRead parse_transcript(std::string_view text) {
  TranscriptRead read;
  Reader reader(text);
  reader.read(read.transcript);
  read.error = reader.error();
  return read;
}

std::vector<std::string> board_names(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".board") names.push_back(entry.path().stem().string());
  // A directory is listed in no particular order, so sorting is what makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kavroctl_test
