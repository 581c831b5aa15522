// SPDX-License-Identifier: Apache-2.0
// The simulated board from the outside, beside kavroctl: kavro-sim-input
// driving input pins that the tool then reads, and what a run of the tool
// gets when the state lock is held, the state path is no file, or the
// state file is corrupt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

#ifndef KAVRO_SIM_INPUT
#error "KAVRO_SIM_INPUT must name the kavro-sim-input under test"
#endif

extern char **environ;

namespace {

using kavroctl_test::describe_run;
using Result = kavroctl_test::Run;  // "Run" is a member of every test
using kavroctl_test::SimulatedBoard;

using Args = std::vector<std::string>;

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

struct InputRun {
  std::string out, err;
  int status = -1;
  bool timed_out = false;
};

// Runs kavro-sim-input on the board's state file (and board file, if it
// has one), with extra environment settings, under a time limit.
InputRun drive(const SimulatedBoard &board, const Args &args, const Args &settings = {}) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "KAVRO_SIM_", 10) != 0) env.emplace_back(*entry);
  env.push_back("KAVRO_SIM_STATE=" + board.state_path());
  if (exists(board.board_path())) env.push_back("KAVRO_SIM_BOARD=" + board.board_path());
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<std::string> argv = {KAVRO_SIM_INPUT};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> argp, envp;
  for (std::string &a : argv) argp.push_back(a.data());
  for (std::string &e : env) envp.push_back(e.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);

  InputRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&run.out, &run.err};
  long long deadline = now_ms() + 10000;
  for (int open_pipes = 2; open_pipes > 0;) {
    long long left = deadline - now_ms();
    if (left <= 0 || (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)) {
      run.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[512];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int ws = 0;
  while (waitpid(child, &ws, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(ws)) run.status = WEXITSTATUS(ws);
  return run;
}

std::string show(const InputRun &r) {
  return "status " + std::to_string(r.status) + (r.timed_out ? " (timed out)" : "") + "\n--- stdout ---\n" +
         r.out + "\n--- stderr ---\n" + r.err;
}

// ---------------------------------------------------------------------------
// kavro-sim-input

TEST(SimInput, DrivesAnInputThatTheToolThenReads) {
  SimulatedBoard board;
  for (const char *level : {"1", "0", "1"}) {
    InputRun in = drive(board, {"3", level});
    EXPECT_EQ(in.status, 0) << show(in);
    EXPECT_EQ(in.out + in.err, "");
    Result run = board.run({"--gpio", "getval", "3"});
    EXPECT_EQ(run.out, std::string("gpio3: value ") + level + "\n") << describe_run(run);
    EXPECT_EQ(run.status, 0);
  }
  // The other pins keep the board's levels; pin 3 stays an input.
  Result report = board.run({"--gpio", "getdir", "3"});
  EXPECT_EQ(report.out, "gpio3: direction 1\n") << describe_run(report);
  EXPECT_EQ(read_file(board.state_path()), "kavro-sim-gpio-state 1\ndirection 0x0000000f\nlevel 0x0000000d\n");
}

TEST(SimInput, RefusesAnOutputAndKeepsTheState) {
  SimulatedBoard board;
  board.describe("gpio direction 0xf0\n");  // pins 0-3 outputs, 4-7 inputs
  InputRun in = drive(board, {"3", "1"});
  EXPECT_EQ(in.status, 1) << show(in);
  EXPECT_EQ(in.out, "");
  EXPECT_EQ(in.err, "kavro-sim-input: pin 3 is an output; kavroctl --gpio setval 3 val 1 sets it\n");
  EXPECT_FALSE(exists(board.state_path()));
  in = drive(board, {"6", "1"});
  EXPECT_EQ(in.status, 0) << show(in);
  Result run = board.run({"--gpio", "getval", "6"});
  EXPECT_EQ(run.out, "gpio6: value 1\n") << describe_run(run);
}

TEST(SimInput, RefusesWhatIsNotOnePinAndOneLevel) {
  SimulatedBoard board;
  const std::string usage =
      "usage: kavro-sim-input PIN LEVEL\n"
      "Drives input pin PIN (0-7) of the simulated board to LEVEL (0 or 1).\n";
  const Args kBad[] = {{}, {"3"}, {"8", "1"}, {"3", "2"}, {"03", "1"}, {"3", "01"}, {"-1", "0"},
                       {"", "1"}, {"3", "1", "1"}, {"0x3", "1"}, {"--help", "1"}};
  for (const Args &args : kBad) {
    InputRun in = drive(board, args);
    EXPECT_EQ(in.status, 2) << show(in);
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, usage);
  }
  EXPECT_FALSE(exists(board.state_path()));
  EXPECT_FALSE(exists(board.state_path() + ".lock"));
  InputRun help = drive(board, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");
}

// ---------------------------------------------------------------------------
// The tool when the state cannot be written

// Holds the board's state lock as another process would.
class HeldLock {
 public:
  explicit HeldLock(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock &) = delete;
  HeldLock &operator=(const HeldLock &) = delete;

 private:
  int fd_;
};

TEST(StateLockHeld, FailsTheWriteAfterABoundedWait) {
  SimulatedBoard board;
  const std::string lock = board.state_path() + ".lock";
  HeldLock held(lock);
  InputRun in = drive(board, {"3", "1"}, {"KAVRO_SIM_LOCK_TIMEOUT_MS=50"});
  EXPECT_EQ(in.status, 1) << show(in);
  EXPECT_EQ(in.err, "kavro-sim: " + lock +
                        ": GPIO state lock still held by another process after 50 ms; giving up "
                        "(KAVRO_SIM_LOCK_TIMEOUT_MS sets the wait)\n");
  // The tool, with the default wait: the write is reported failed.
  Result run = board.run({"--gpio", "setval", "5", "val", "1"});
  EXPECT_FALSE(run.timed_out) << describe_run(run);
  EXPECT_EQ(run.out, "Set Level Error\n") << describe_run(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavro-sim: " + lock +
                         ": GPIO state lock still held by another process after 5000 ms; giving up "
                         "(KAVRO_SIM_LOCK_TIMEOUT_MS sets the wait)\n");
  EXPECT_FALSE(exists(board.state_path()));
}

TEST(StatePathRefused, CreatesNothingBesideIt) {
  SimulatedBoard board;
  ASSERT_EQ(mkfifo(board.state_path().c_str(), 0600), 0);
  Result run = board.run({"--gpio", "setval", "4", "val", "1"});
  EXPECT_EQ(run.out, "Set Level Error\n") << describe_run(run);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavro-sim: " + board.state_path() + ": GPIO state file is not a regular file\n");
  EXPECT_FALSE(exists(board.state_path() + ".lock"));
  InputRun in = drive(board, {"3", "1"});
  EXPECT_EQ(in.status, 1) << show(in);
  EXPECT_FALSE(exists(board.state_path() + ".lock"));
}

TEST(StateCorrupt, IsReportedOncePerRun) {
  SimulatedBoard board;
  std::ofstream(board.state_path(), std::ios::binary) << "garbage\n";
  Result run = board.run({"--gpio"});
  EXPECT_EQ(run.status, 0) << describe_run(run);
  EXPECT_EQ(run.err, "kavro-sim: " + board.state_path() +
                         ": corrupt GPIO state file; not using it (remove it to start again from the "
                         "board's GPIO words)\n");
  EXPECT_EQ(read_file(board.state_path()), "garbage\n");
}

}  // namespace
