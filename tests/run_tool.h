// SPDX-License-Identifier: Apache-2.0
// Runs the built kavroctl against the simulated board, as a script would:
// standard output, standard error and exit status kept apart, the board
// described by a file of the test's own, every run under a time limit.
#ifndef KAVROCTL_TESTS_RUN_TOOL_H
#define KAVROCTL_TESTS_RUN_TOOL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavroctl_test {

// Where the tool's standard output goes: a pipe the test reads, /dev/full,
// nowhere (closed), a pipe whose reader has gone, or a file in the board's
// folder under a file-size limit of 0 for the whole run (`ulimit -f 0`).
enum class Stdout { pipe, full, closed, broken_pipe, size_limited_file };

struct Run {
  std::string out;
  std::string err;
  int status = -1;         // exit status, or -1 when the process did not exit
  int signal = 0;          // the signal that ended it, if one did
  bool timed_out = false;
  std::vector<std::string> trace;  // the board library's call trace, one call a line
};

// A private board for one test: its board file, GPIO state file and trace
// live in a temporary folder that is removed afterwards.
class SimulatedBoard {
 public:
  SimulatedBoard();
  ~SimulatedBoard();
  SimulatedBoard(const SimulatedBoard &) = delete;
  SimulatedBoard &operator=(const SimulatedBoard &) = delete;

  // Describes the board for the following runs (overlaying the default board).
  void describe(const std::string &board_file_text);
  const std::string &folder() const { return folder_; }
  std::string state_path() const { return folder_ + "/gpio-state"; }
  std::string board_path() const { return folder_ + "/board"; }

  // Runs kavroctl with `args` (the program name is added). Each run starts
  // with an empty trace.
  Run run(const std::vector<std::string> &args, Stdout stdout_mode = Stdout::pipe) const;

 private:
  std::string folder_;
  bool described_ = false;
};

// The trace lines that frame every run that reaches the board.
inline const std::string kInitialize = "EApiLibInitialize -> 0x00000000";
inline const std::string kVendorRead = "EApiBoardGetStringA id=0x00000000 len=100 -> 0x00000000";
inline const std::string kUninitialize = "EApiLibUnInitialize -> 0x00000000";

// The calls in a trace, without their arguments and statuses.
std::vector<std::string> call_names(const std::vector<std::string> &trace);

// Prints a run the way a failing assertion wants to see it.
std::string describe_run(const Run &run);

}  // namespace kavroctl_test

#endif
