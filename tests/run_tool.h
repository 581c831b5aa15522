// SPDX-License-Identifier: Apache-2.0
// Runs the built kavroctl against the simulated board, as a script would:
// standard output, standard error and exit status kept apart, the board
// described by a file of the test's own, every run under a time limit.
#ifndef KAVROCTL_TESTS_RUN_TOOL_H
#define KAVROCTL_TESTS_RUN_TOOL_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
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
  bool timed_out = false;  // ended by the harness at its time limit (signal is then SIGKILL)
  std::vector<std::string> trace;  // the board library's call trace, one call a line
};

// How long a run may take unless told otherwise: KAVROCTL_TEST_TIMEOUT
// seconds (a wrapper such as valgrind needs more), else 10 s.
std::chrono::milliseconds default_time_limit();

// What to start: a program in a process group of its own, standard input
// from /dev/null, standard error to a pipe, standard output as asked.
struct Launch {
  std::vector<std::string> argv;  // argv[0] a path, or a name found in PATH
  // NAME=value, added to the environment; each replaces a variable of its
  // name, inherited or set before it in the list.
  std::vector<std::string> settings;
  Stdout stdout_mode = Stdout::pipe;
  std::string stdout_path;  // the file of Stdout::size_limited_file
  std::chrono::milliseconds time_limit = default_time_limit();
  std::string trace_path;  // read into Run::trace once it has ended
};

// A process started and not yet waited for. Its time limit runs from the
// start and bounds the whole of it: reading its output and waiting for its
// end. At the limit its whole process group is killed and reaped. One that
// is dropped unwaited is killed and reaped the same way, so that a failed
// assertion leaves nothing running.
class StartedRun {
 public:
  explicit StartedRun(const Launch &launch);
  ~StartedRun();
  StartedRun(StartedRun &&other) noexcept;
  StartedRun &operator=(StartedRun &&other) noexcept;
  StartedRun(const StartedRun &) = delete;
  StartedRun &operator=(const StartedRun &) = delete;

  // Blocks until the process has ended, or been ended at its time limit.
  Run wait();

  bool ended() const { return pid_ < 0; }

  // For a run that goes on until it is told to stop, read as it prints.
  pid_t pid() const { return pid_; }
  // The next line of standard output without its line end, no longer part
  // of what wait() returns; nothing when standard output ended, or `wait`
  // or the time limit passed first.
  std::optional<std::string> next_line(std::chrono::milliseconds wait);
  // The trace written so far.
  std::vector<std::string> trace_so_far() const;
  void send(int signal_number) const;
  // Standard output's reading end, to size or inspect the pipe; -1 once closed.
  int stdout_fd() const { return out_fd_; }
  // Closes it, as a reader that stops reading does (`| head -n 1`).
  void close_stdout();

 private:
  friend std::vector<Run> wait_all(std::vector<StartedRun> &runs);
  static bool wait_step(const std::vector<StartedRun *> &runs,
                        std::chrono::nanoseconds &reap_pause);

  void read_ready(int fd);
  bool output_open() const { return out_fd_ >= 0 || err_fd_ >= 0; }
  void try_reap();
  void end_at_time_limit();
  void record_end(int wait_status);
  void close_output();

  pid_t pid_ = -1;  // -1 once reaped, and in a moved-from handle
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::string trace_path_;
  Run result_;
};

// Waits for every run at once, each against its own time limit, reading
// all their output side by side so that none stalls on a full pipe.
std::vector<Run> wait_all(std::vector<StartedRun> &runs);

// How a run of the board is started, beyond its arguments.
struct RunOptions {
  Stdout stdout_mode = Stdout::pipe;
  // NAME=value, after the board's own settings: each replaces a variable
  // of its name, inherited or the board's. Only the run sees them, never
  // the test process.
  std::vector<std::string> settings;
  // The program to start instead of kavroctl, for one of the board's own
  // beside it (kavro-sim-input); empty: kavroctl, under
  // KAVROCTL_TEST_WRAPPER if that is set.
  std::string program;
  std::optional<std::chrono::milliseconds> time_limit;  // else default_time_limit()
};

// The settings that preload `library` (a shim over a few system calls)
// into a run. A sanitizer build checks that its runtime comes first; a
// shim that only forwards may come before it.
std::vector<std::string> preloading(const std::string &library);

class SimulatedBoard;

// How to run kavroctl on a board whose library is not installed: a copy of
// the tool in the board's folder, where its RUNPATH names a folder that is
// not there, and LD_LIBRARY_PATH naming an empty one. Given a `library`,
// that folder holds it as libKAVRO.so.2, the only one the copy finds.
RunOptions without_simulated_board(const SimulatedBoard &board, const std::string &library = "");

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
  Run run(const std::vector<std::string> &args, const RunOptions &options) const;
  Run run(const std::vector<std::string> &args, Stdout stdout_mode = Stdout::pipe) const;

  // Starts kavroctl without waiting for it, so that several runs of one
  // board can be under way at once; each keeps a trace of its own.
  StartedRun start(const std::vector<std::string> &args, const RunOptions &options) const;
  StartedRun start(const std::vector<std::string> &args, Stdout stdout_mode = Stdout::pipe,
                   std::optional<std::chrono::milliseconds> time_limit = std::nullopt) const;

 private:
  std::string folder_;
  bool described_ = false;
  mutable unsigned runs_started_ = 0;
};

// The trace lines that frame every run that reaches the board.
inline const std::string kInitialize = "EApiLibInitialize -> 0x00000000";
inline const std::string kVendorRead = "EApiBoardGetStringA id=0x00000000 len=100 -> 0x00000000";
inline const std::string kUninitialize = "EApiLibUnInitialize -> 0x00000000";

// The calls in a trace, without their arguments and statuses.
std::vector<std::string> call_names(const std::vector<std::string> &trace);

// The whole content of a file, byte for byte; empty if it cannot be read.
std::string read_file(const std::string &path);

// Prints a run the way a failing assertion wants to see it.
std::string describe_run(const Run &run);

}  // namespace kavroctl_test

#endif
