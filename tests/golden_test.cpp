// SPDX-License-Identifier: Apache-2.0
// Every command on a few whole boards, against outputs kept as files: for
// each board file NAME.board in tests/boards, the folder NAME/ beside it
// holds, for each command of tests/boards/commands, its standard output
// (.stdout, byte for byte), standard error (.stderr), exit status
// (.status) and the library's call trace (.trace). Each command runs on a
// board of its own, so that a write changes nothing for the others.
//
// The files are written only when asked for, never by a normal run:
// with KAVROCTL_UPDATE_GOLDENS=1 the test writes what the tool does now
// and fails, so that what changed is reviewed (git diff tests/boards)
// before it is committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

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

void write_file(const fs::path &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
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

// The files' name for a command: its words without their leading dashes,
// joined by '_': "sensor_cpu_temp".
std::string stem(const Args &args) {
  std::string name;
  for (const std::string &word : args) {
    if (!name.empty()) name += '_';
    name += word.substr(word.find_first_not_of('-'));
  }
  return name;
}

std::vector<std::string> board_names() {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(kBoards))
    if (entry.path().extension() == ".board") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

// What a run leaves, as the four files hold it.
std::map<std::string, std::string> outputs_of(const Result &run) {
  return {{".stdout", run.out},
          {".stderr", run.err},
          {".status", std::to_string(run.status) + "\n"},
          {".trace", joined(run.trace)}};
}

class Goldens : public ::testing::TestWithParam<std::string> {};

TEST_P(Goldens, EveryCommandPrintsAndCallsWhatItsFilesHold) {
  const std::string board_text = read_file(kBoards / (GetParam() + ".board"));
  const fs::path folder = kBoards / GetParam();
  const std::vector<Args> lines = commands();
  ASSERT_FALSE(lines.empty()) << "no commands in " << (kBoards / "commands");

  // Every command on a board of its own, all at once.
  std::vector<std::unique_ptr<SimulatedBoard>> boards;
  std::vector<StartedRun> started;
  for (const Args &args : lines) {
    boards.push_back(std::make_unique<SimulatedBoard>());
    boards.back()->describe(board_text);
    started.push_back(boards.back()->start(args));
  }
  std::vector<Result> runs = wait_all(started);

  std::set<std::string> expected_files;
  std::vector<std::string> written;
  if (updating()) fs::create_directories(folder);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(lines[i]));
    EXPECT_FALSE(runs[i].timed_out) << describe_run(runs[i]);
    for (const auto &[suffix, content] : outputs_of(runs[i])) {
      const std::string name = stem(lines[i]) + suffix;
      EXPECT_TRUE(expected_files.insert(name).second) << "two commands share the files " << name;
      const fs::path path = folder / name;
      if (updating()) {
        if (!fs::exists(path) || read_file(path) != content) {
          write_file(path, content);
          written.push_back(name);
        }
        continue;
      }
      ASSERT_TRUE(fs::exists(path)) << "no file " << GetParam() << "/" << name
                                    << " (KAVROCTL_UPDATE_GOLDENS=1 writes it)";
      EXPECT_EQ(content, read_file(path)) << GetParam() << "/" << name << " differs";
    }
  }
  // A file no command writes is one whose command went from the list.
  if (fs::exists(folder)) {
    for (const auto &entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (expected_files.count(name) != 0) continue;
      if (updating()) {
        fs::remove(entry.path());
        written.push_back(name + " (removed)");
      } else {
        ADD_FAILURE() << GetParam() << "/" << name << " belongs to no command";
      }
    }
  }
  if (updating() && !written.empty())
    FAIL() << "wrote " << written.size() << " files of " << GetParam() << ", from "
           << written.front() << ": review them, then run again without KAVROCTL_UPDATE_GOLDENS";
}

INSTANTIATE_TEST_SUITE_P(Boards, Goldens, ::testing::ValuesIn(board_names()),
                         [](const auto &info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kavroctl_test
