// SPDX-License-Identifier: Apache-2.0
// The kept outputs of a whole board as one text that reads back into the
// exact bytes of every run: per command its words, how it ended, and its
// standard output, standard error and library trace. The form is told at
// the top of every such file (transcript_head).
#ifndef KAVROCTL_TESTS_TRANSCRIPT_H
#define KAVROCTL_TESTS_TRANSCRIPT_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavroctl_test {

struct TranscriptEntry {
  std::vector<std::string> args;  // the words after the program's name
  int status = 0;                 // the exit status, when no signal ended the run
  int signal = 0;                 // the signal that ended it, else 0
  std::string out;
  std::string err;
  std::string trace;  // the call trace, one call a line, each with its line end

  bool operator==(const TranscriptEntry &) const = default;
};

struct Transcript {
  std::vector<std::string> head;  // the comment lines before the first command
  std::vector<TranscriptEntry> entries;

  bool operator==(const Transcript &) const = default;
};

// The comment that opens the transcript of the board NAME.board: what the
// file holds and how its form is read.
std::vector<std::string> transcript_head(const std::string &board);

// The names of the boards kept in FOLDER (each NAME.board), sorted.
std::vector<std::string> board_names(const std::filesystem::path &folder);

// The text of a transcript, byte for byte as its file holds it.
std::string format_transcript(const Transcript &transcript);

struct TranscriptRead {
  Transcript transcript;
  std::string error;  // "line N: ..." for text that is not of the form; empty when read
};

// A transcript's text read back. Text of the form in other spellings than
// the ones format_transcript writes (an escape of a printable byte, a
// raw control byte, a second blank line) is read, and then does not write
// back the same: a test of the files' round trip shows it.
TranscriptRead parse_transcript(std::string_view text);

// One line of a stream as the transcript writes it after its marker.
std::string escape_line(std::string_view line);

// The lines of a stream as the transcript shows them, markers and all,
// under its name: what a failure message prints of a stream that differs.
std::vector<std::string> stream_lines(const std::string &name, const std::string &bytes);

}  // namespace kavroctl_test

#endif
