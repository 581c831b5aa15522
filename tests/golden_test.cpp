// SPDX-License-Identifier: Apache-2.0
// Every command on a few whole boards, against outputs kept as one
// transcript per board: for each board file NAME.board in tests/boards,
// NAME.transcript beside it holds, for each command of tests/boards/commands,
// its exit status, standard output, standard error and the library's call
// trace, every byte of them (transcript.h reads and writes the form, which
// the head of each file tells). Each command runs on a board of its own, so
// that a write changes nothing for the others.
//
// The transcripts are written only when asked for, never by a normal run:
// with KAVROCTL_UPDATE_GOLDENS=1 the test writes what the tool does now
// and fails, naming what changed, so that it is reviewed (git diff
// tests/boards) before it is committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "transcript.h"

namespace kavroctl_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Result = kavroctl_test::Run;  // a plain "Run" in a test body is testing::Test::Run

const fs::path kBoards = GOLDEN_DIR;

bool updating() {
  const char *update = std::getenv("KAVROCTL_UPDATE_GOLDENS");
  return update != nullptr && std::string(update) == "1";
}

// The whole text or nothing: a run stopped halfway leaves the old file.
void write_file(const fs::path &path, const std::string &content) {
  const fs::path partial = path.string() + ".partial";
  std::ofstream(partial, std::ios::binary) << content;
  fs::rename(partial, path);
}

// The commands, one a line, words parted by spaces; # starts a comment.
std::vector<Args> commands() {
  std::vector<Args> lines;
  std::istringstream text(read_file(kBoards / "commands"));
  for (std::string line; std::getline(text, line);) {
    if (line.empty() || line[0] == '#') continue;
    Args words;
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    lines.push_back(words);
  }
  return lines;
}

// How messages name a transcript: from the top of the tree.
std::string shown(const std::string &board) { return "tests/boards/" + board + ".transcript"; }

std::string command_line(const Args &args) {
  std::string text;
  for (const std::string &word : args) text += (text.empty() ? "" : " ") + word;
  return "`" + text + "`";
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

TranscriptEntry entry_of(const Args &args, const Result &run) {
  return {args, run.status, run.signal, run.out, run.err, joined(run.trace)};
}

std::string ending(const TranscriptEntry &entry) {
  return entry.signal != 0 ? "signal " + std::to_string(entry.signal)
                           : "status " + std::to_string(entry.status);
}

// Where a stream now differs from the kept one, as the transcript shows
// both: the first line that differs, and how many lines each has.
std::string stream_difference(const std::string &name, const std::string &kept,
                              const std::string &now) {
  const std::vector<std::string> kept_lines = stream_lines(name, kept);
  const std::vector<std::string> now_lines = stream_lines(name, now);
  std::size_t line = 0;
  while (line < kept_lines.size() && line < now_lines.size() && kept_lines[line] == now_lines[line])
    ++line;
  auto at = [line](const std::vector<std::string> &lines) {
    return line < lines.size() ? lines[line] : "(no more lines)";
  };
  return name + " differs from its line " + std::to_string(line) + " on (kept " +
         std::to_string(kept_lines.size() - 1) + " lines, now " +
         std::to_string(now_lines.size() - 1) + "):\n  kept: " + at(kept_lines) +
         "\n  now:  " + at(now_lines);
}

// What differs between a kept block and the run now: the part (the
// ending or a stream's name), and how.
struct Difference {
  std::string part;
  std::string how;
};

std::vector<Difference> differences(const TranscriptEntry &kept, const TranscriptEntry &now) {
  std::vector<Difference> found;
  if (ending(kept) != ending(now))
    found.push_back({"ending", "kept " + ending(kept) + ", now " + ending(now)});
  const struct {
    const char *name;
    const std::string TranscriptEntry::*stream;
  } kStreams[] = {{"stdout", &TranscriptEntry::out},
                  {"stderr", &TranscriptEntry::err},
                  {"trace", &TranscriptEntry::trace}};
  for (const auto &[name, stream] : kStreams)
    if (kept.*stream != now.*stream)
      found.push_back({name, stream_difference(name, kept.*stream, now.*stream)});
  return found;
}

// What an update changed, for its message: the commands whose blocks
// changed and in what, those added and those gone.
std::string changes(const std::string &old_text, const Transcript &now) {
  if (old_text.empty()) return "a new transcript";
  const TranscriptRead old = parse_transcript(old_text);
  if (!old.error.empty()) return "in place of a text that did not read (" + old.error + ")";
  std::map<Args, const TranscriptEntry *> kept;
  for (const TranscriptEntry &entry : old.transcript.entries) kept[entry.args] = &entry;
  std::vector<std::string> said;
  for (const TranscriptEntry &entry : now.entries) {
    auto found = kept.find(entry.args);
    if (found == kept.end()) {
      said.push_back(command_line(entry.args) + " added");
      continue;
    }
    std::string what;
    for (const Difference &difference : differences(*found->second, entry))
      what += (what.empty() ? "" : ", ") + difference.part;
    if (!what.empty()) said.push_back(command_line(entry.args) + " (" + what + ")");
    kept.erase(found);
  }
  for (const auto &[args, entry] : kept) said.push_back(command_line(args) + " gone");
  if (said.empty()) return "the same runs, written afresh around them";
  std::string text = "changed:";
  for (const std::string &one : said) text += "\n  " + one;
  return text;
}

class Goldens : public ::testing::TestWithParam<std::string> {};

TEST_P(Goldens, EveryCommandPrintsAndCallsWhatItsTranscriptHolds) {
  const std::string board = GetParam();
  const std::string board_text = read_file(kBoards / (board + ".board"));
  const fs::path path = kBoards / (board + ".transcript");
  const std::vector<Args> lines = commands();
  ASSERT_FALSE(lines.empty()) << "no commands in tests/boards/commands";

  // Every command on a board of its own, all at once.
  std::vector<std::unique_ptr<SimulatedBoard>> boards;
  std::vector<StartedRun> started;
  for (const Args &args : lines) {
    boards.push_back(std::make_unique<SimulatedBoard>());
    boards.back()->describe(board_text);
    started.push_back(boards.back()->start(args));
  }
  std::vector<Result> runs = wait_all(started);

  Transcript now{transcript_head(board), {}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_FALSE(runs[i].timed_out) << command_line(lines[i]) << "\n" << describe_run(runs[i]);
    now.entries.push_back(entry_of(lines[i], runs[i]));
  }
  const std::string text = format_transcript(now);
  const bool exists = fs::exists(path);
  const std::string kept_text = exists ? read_file(path) : "";

  if (updating()) {
    if (exists && kept_text == text) return;
    write_file(path, text);
    FAIL() << "wrote " << shown(board) << ", " << changes(kept_text, now)
           << "\nreview it (git diff tests/boards), then run again without KAVROCTL_UPDATE_GOLDENS";
  }

  ASSERT_TRUE(exists) << "no transcript " << shown(board)
                      << " (KAVROCTL_UPDATE_GOLDENS=1 writes it)";
  const TranscriptRead kept = parse_transcript(kept_text);
  ASSERT_EQ(kept.error, "") << shown(board) << " does not read as a transcript";
  std::map<Args, const TranscriptEntry *> blocks;
  for (const TranscriptEntry &entry : kept.transcript.entries)
    EXPECT_TRUE(blocks.emplace(entry.args, &entry).second)
        << shown(board) << " holds two blocks of " << command_line(entry.args);
  for (const TranscriptEntry &entry : now.entries) {
    auto found = blocks.find(entry.args);
    if (found == blocks.end()) {
      ADD_FAILURE() << shown(board) << " holds no block of " << command_line(entry.args)
                    << " (KAVROCTL_UPDATE_GOLDENS=1 writes it)";
      continue;
    }
    for (const Difference &difference : differences(*found->second, entry))
      ADD_FAILURE() << shown(board) << ", " << command_line(entry.args) << ": " << difference.how;
    blocks.erase(found);
  }
  for (const auto &[args, entry] : blocks)
    ADD_FAILURE() << shown(board) << ": the block of " << command_line(args)
                  << " belongs to no command of the list";
  // The same runs, yet not the text an update writes: its head, order or
  // spacing changed.
  if (!HasFailure() && kept_text != text) {
    const auto at =
        std::mismatch(kept_text.begin(), kept_text.end(), text.begin(), text.end()).first;
    ADD_FAILURE() << shown(board) << " holds every run, but not as KAVROCTL_UPDATE_GOLDENS=1 "
                  << "writes it: from line " << std::count(kept_text.begin(), at, '\n') + 1
                  << " on";
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Goldens, ::testing::ValuesIn(board_names(kBoards)),
                         [](const auto &info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Beside the list of commands the folder holds board files and their
// transcripts; anything else is left from a board that went, or from an
// earlier form of the kept outputs, and would be taken for one that counts.
TEST(GoldenFolder, HoldsOnlyBoardsAndTheirTranscripts) {
  for (const auto &entry : fs::directory_iterator(kBoards)) {
    const fs::path &path = entry.path();
    const std::string name = path.filename().string();
    if (name == "commands" || path.extension() == ".board") continue;
    const bool transcript = path.extension() == ".transcript" && entry.is_regular_file();
    if (transcript && fs::exists(kBoards / (path.stem().string() + ".board"))) continue;
    if (transcript && updating()) {
      fs::remove(path);
      ADD_FAILURE() << "removed tests/boards/" << name << ", whose board went";
      continue;
    }
    ADD_FAILURE() << "tests/boards/" << name << " is neither a board nor a board's transcript"
                  << (entry.is_directory() ? ": a folder of outputs kept one file each, which the "
                                             "transcript replaces? remove it"
                                           : "");
  }
}

}  // namespace
}  // namespace kavroctl_test
