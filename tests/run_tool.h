// SPDX-License-Identifier: Apache-2.0
// Runs the built kavroctl against the simulated board, as a script would:
// standard output, standard error and exit status kept apart, the board
// described by a file of the test's own, every run under a time limit.
#ifndef KAVROCTL_TESTS_RUN_TOOL_H
#define KAVROCTL_TESTS_RUN_TOOL_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <optional>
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

// A kavroctl started in the background, for a command that runs until it
// is told to stop: its standard output read line by line as it comes. Its
// trace is a file of its own, so that runs made meanwhile (to change the
// board, say) leave it alone. Killed and reaped on every path.
class BackgroundRun {
 public:
  BackgroundRun(const SimulatedBoard &board, const std::vector<std::string> &args);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun &) = delete;
  BackgroundRun &operator=(const BackgroundRun &) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output without its line end; nothing when
  // standard output ended or `wait_ms` passed first.
  std::optional<std::string> next_line(int wait_ms);
  // The trace so far, one call a line.
  std::vector<std::string> trace() const;
  // Closes the reading end of standard output, as a reader that stops
  // does (`| head -n 1`).
  void close_stdout();
  void send(int signal_number) const;
  // Standard output's reading end, for a test that sizes or inspects the pipe.
  int stdout_fd() const { return out_fd_; }
  // Waits, within the time limit of a run, for the process to end; the
  // output it had not read yet goes into `out`. With `read_stdout` false
  // standard output is left unread meanwhile, as by a reader that stalls.
  Run wait(bool read_stdout = true);

 private:
  std::string trace_path_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string unread_;  // standard output read but not yet taken as lines
};

}  // namespace kavroctl_test

#endif
