// SPDX-License-Identifier: Apache-2.0
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#ifndef KAVROCTL_BINARY
#error "KAVROCTL_BINARY must name the kavroctl under test"
#endif

extern char **environ;

namespace kavroctl_test {
namespace {

// An optional command that every run is started under, e.g. valgrind.
std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char *text = std::getenv("KAVROCTL_TEST_WRAPPER");
  if (text == nullptr) return words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string_view name_of(std::string_view setting) { return setting.substr(0, setting.find('=')); }

// The environment of a run: ours, less any simulated-board settings of the
// user's, plus the test's own. A setting replaces a variable of its name:
// a second entry would be seen by some readers and not by others.
std::vector<std::string> run_environment(const std::vector<std::string> &settings) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "KAVRO_SIM_", 10) != 0) env.emplace_back(*entry);
  }
  for (const std::string &setting : settings) {
    std::erase_if(env,
                  [&](const std::string &entry) { return name_of(entry) == name_of(setting); });
    env.push_back(setting);
  }
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> result;
  for (std::string &text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void close_if_open(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The child's side of a start, between fork and exec: only calls that are
// safe there, nothing that allocates. The tool is started as a shell
// would start it: default signal handling, no signal blocked, and only the
// three standard descriptors open (every other one is close-on-exec).
[[noreturn]] void become_program(char *const argv[], char *const env[], Stdout stdout_mode,
                                 const char *stdout_file, int out_writer, int err_writer) {
  // The parent sets the group too; whichever comes first, the group
  // exists before either side goes on.
  setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
  if (stdout_mode == Stdout::pipe || stdout_mode == Stdout::broken_pipe)
    dup2(out_writer, STDOUT_FILENO);
  if (stdout_mode == Stdout::full) dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
  if (stdout_mode == Stdout::closed) close(STDOUT_FILENO);
  if (stdout_mode == Stdout::size_limited_file) {
    dup2(open(stdout_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), STDOUT_FILENO);
    rlimit no_growth = {0, 0};
    setrlimit(RLIMIT_FSIZE, &no_growth);
  }
  dup2(err_writer, STDERR_FILENO);
  execve(argv[0], argv, env);
  if (argv[0][0] != '/') execvpe(argv[0], argv, env);
  _exit(127);
}

// How long to sleep while a process whose output has closed is still to be
// reaped: short at first, as it is usually a matter of microseconds.
constexpr auto kFirstReapPause = std::chrono::microseconds(50);
constexpr auto kLongestReapPause = std::chrono::milliseconds(2);

timespec as_timespec(std::chrono::nanoseconds span) {
  if (span.count() < 0) span = std::chrono::nanoseconds(0);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

}  // namespace

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

SimulatedBoard::SimulatedBoard() {
  std::string pattern = ::testing::TempDir() + "kavroctl-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
}

SimulatedBoard::~SimulatedBoard() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void SimulatedBoard::describe(const std::string &board_file_text) {
  std::ofstream(board_path(), std::ios::binary) << board_file_text;
  described_ = true;
}

StartedRun SimulatedBoard::start(const std::vector<std::string> &args,
                                 const RunOptions &options) const {
  Launch launch;
  launch.trace_path = folder_ + "/trace-" + std::to_string(++runs_started_);
  unlink(launch.trace_path.c_str());
  if (options.program.empty()) {
    launch.argv = wrapper();
    launch.argv.push_back(KAVROCTL_BINARY);
  } else {
    launch.argv = {options.program};
  }
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.settings = {"KAVRO_SIM_STATE=" + state_path(), "KAVRO_SIM_TRACE=" + launch.trace_path};
  if (described_) launch.settings.push_back("KAVRO_SIM_BOARD=" + board_path());
  launch.settings.insert(launch.settings.end(), options.settings.begin(), options.settings.end());
  launch.stdout_mode = options.stdout_mode;
  launch.stdout_path = folder_ + "/stdout-" + std::to_string(runs_started_);
  if (options.time_limit) launch.time_limit = *options.time_limit;
  return StartedRun(launch);
}

StartedRun SimulatedBoard::start(const std::vector<std::string> &args, Stdout stdout_mode,
                                 std::optional<std::chrono::milliseconds> time_limit) const {
  RunOptions options;
  options.stdout_mode = stdout_mode;
  options.time_limit = time_limit;
  return start(args, options);
}

Run SimulatedBoard::run(const std::vector<std::string> &args, const RunOptions &options) const {
  return start(args, options).wait();
}

Run SimulatedBoard::run(const std::vector<std::string> &args, Stdout stdout_mode) const {
  return start(args, stdout_mode).wait();
}

RunOptions without_simulated_board(const SimulatedBoard &board, const std::string &library) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(board.folder()) / "bin", lib = fs::path(board.folder()) / "lib";
  fs::create_directories(bin);
  fs::create_directories(lib);
  fs::copy_file(KAVROCTL_BINARY, bin / "kavroctl", fs::copy_options::overwrite_existing);
  if (!library.empty())
    fs::copy_file(library, lib / "libKAVRO.so.2", fs::copy_options::overwrite_existing);
  RunOptions options;
  options.program = (bin / "kavroctl").string();
  options.settings = {"LD_LIBRARY_PATH=" + lib.string()};
  return options;
}

std::vector<std::string> preloading(const std::string &library) {
  std::string asan_options = "verify_asan_link_order=0";
  if (const char *inherited = std::getenv("ASAN_OPTIONS");
      inherited != nullptr && *inherited != '\0')
    asan_options = inherited + (":" + asan_options);
  return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=" + asan_options};
}

std::chrono::milliseconds default_time_limit() {
  constexpr long kDefaultSeconds = 10;
  const char *text = std::getenv("KAVROCTL_TEST_TIMEOUT");
  char *end = nullptr;
  long seconds = text != nullptr ? std::strtol(text, &end, 10) : 0;
  if (text == nullptr || end == text || *end != '\0' || seconds <= 0 || seconds > 3600)
    seconds = kDefaultSeconds;
  return std::chrono::seconds(seconds);
}

// ---- a started process ---------------------------------------------------------

StartedRun::StartedRun(const Launch &launch) : trace_path_(launch.trace_path) {
  // Everything the child needs is made before the fork: it must not allocate.
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = run_environment(launch.settings);
  std::vector<char *> argv_pointers = pointers(argv);
  std::vector<char *> env_pointers = pointers(env);
  if (argv.empty()) throw std::invalid_argument("nothing to start");

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int *fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_if_open(*fd);
    throw std::runtime_error("pipe failed: " + std::string(strerror(errno)));
  }
  // The run's exit status must be ours to collect, whatever the test
  // program inherited.
  signal(SIGCHLD, SIG_DFL);
  // No reader from the start, so that the tool's first write already fails.
  if (launch.stdout_mode == Stdout::broken_pipe) close_if_open(out_pipe[0]);
  pid_t child = fork();
  if (child == 0)
    become_program(argv_pointers.data(), env_pointers.data(), launch.stdout_mode,
                   launch.stdout_path.c_str(), out_pipe[1], err_pipe[1]);
  int fork_error = errno;
  close_if_open(out_pipe[1]);
  close_if_open(err_pipe[1]);
  if (child < 0) {
    close_if_open(out_pipe[0]);
    close_if_open(err_pipe[0]);
    throw std::runtime_error("fork failed: " + std::string(strerror(fork_error)));
  }
  // Set on both sides: a kill of the group right after this cannot miss a
  // child that has not yet run. EACCES means it has already exec'd, having
  // set the group itself.
  setpgid(child, child);
  pid_ = child;
  deadline_ = std::chrono::steady_clock::now() + launch.time_limit;
  if (launch.stdout_mode == Stdout::pipe)
    out_fd_ = out_pipe[0];
  else
    close_if_open(out_pipe[0]);
  err_fd_ = err_pipe[0];
}

StartedRun::~StartedRun() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    int wait_status = 0;
    while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  close_output();
}

StartedRun::StartedRun(StartedRun &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      deadline_(other.deadline_),
      trace_path_(std::move(other.trace_path_)),
      result_(std::move(other.result_)) {}

StartedRun &StartedRun::operator=(StartedRun &&other) noexcept {
  if (this != &other) {
    StartedRun dropped(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    deadline_ = other.deadline_;
    trace_path_ = std::move(other.trace_path_);
    result_ = std::move(other.result_);
  }
  return *this;
}

void StartedRun::close_output() {
  close_if_open(out_fd_);
  close_if_open(err_fd_);
}

void StartedRun::read_ready(int fd) {
  int &open_fd = fd == out_fd_ ? out_fd_ : err_fd_;
  std::string &sink = fd == out_fd_ ? result_.out : result_.err;
  char chunk[4096];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0)
    sink.append(chunk, static_cast<std::size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    close_if_open(open_fd);
}

void StartedRun::record_end(int wait_status) {
  pid_ = -1;
  close_output();
  if (WIFEXITED(wait_status)) result_.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result_.signal = WTERMSIG(wait_status);
  if (trace_path_.empty()) return;
  result_.trace = lines_of(read_file(trace_path_));
  unlink(trace_path_.c_str());
}

// Reaps the process if it has ended; its output is read to the end first.
void StartedRun::try_reap() {
  int wait_status = 0;
  pid_t reaped = waitpid(pid_, &wait_status, WNOHANG);
  if (reaped == pid_) record_end(wait_status);
  if (reaped < 0 && errno != EINTR)
    throw std::runtime_error("waitpid failed: " + std::string(strerror(errno)));
}

// The whole group, so that nothing the run started outlives it; after
// SIGKILL the reap cannot block for long.
void StartedRun::end_at_time_limit() {
  kill(-pid_, SIGKILL);
  result_.timed_out = true;
  close_output();
  int wait_status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid_, &wait_status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) throw std::runtime_error("waitpid failed: " + std::string(strerror(errno)));
  record_end(wait_status);
}

// One pass over the runs still going: end those past their time limit,
// wait (at most until the nearest limit) for output or for an end, read
// what came, reap those whose output has closed. False once all have ended.
bool StartedRun::wait_step(const std::vector<StartedRun *> &runs,
                           std::chrono::nanoseconds &reap_pause) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point now = Clock::now();
  Clock::time_point nearest = Clock::time_point::max();
  std::vector<pollfd> fds;
  std::vector<StartedRun *> owners;
  bool awaiting_reap = false;
  for (StartedRun *run : runs) {
    if (run->ended()) continue;
    if (now >= run->deadline_) {
      run->end_at_time_limit();
      continue;
    }
    nearest = std::min(nearest, run->deadline_);
    awaiting_reap = awaiting_reap || !run->output_open();
    for (int fd : {run->out_fd_, run->err_fd_}) {
      if (fd < 0) continue;
      fds.push_back({fd, POLLIN, 0});
      owners.push_back(run);
    }
  }
  if (nearest == Clock::time_point::max()) return false;

  std::chrono::nanoseconds pause = nearest - now;
  if (awaiting_reap) pause = std::min(pause, reap_pause);
  timespec timeout = as_timespec(pause);
  int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
  if (ready < 0 && errno != EINTR)
    throw std::runtime_error("poll failed: " + std::string(strerror(errno)));
  for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i)
    if (fds[i].revents != 0) owners[i]->read_ready(fds[i].fd);

  bool reaped_any = false;
  for (StartedRun *run : runs) {
    if (run->ended() || run->output_open()) continue;
    run->try_reap();
    reaped_any = reaped_any || run->ended();
  }
  reap_pause = reaped_any ? std::chrono::nanoseconds(kFirstReapPause)
                          : std::min<std::chrono::nanoseconds>(reap_pause * 2, kLongestReapPause);
  return true;
}

Run StartedRun::wait() {
  std::vector<StartedRun *> one = {this};
  std::chrono::nanoseconds reap_pause = kFirstReapPause;
  while (wait_step(one, reap_pause)) {
  }
  return std::move(result_);
}

std::vector<Run> wait_all(std::vector<StartedRun> &runs) {
  std::vector<StartedRun *> all;
  for (StartedRun &run : runs) all.push_back(&run);
  std::chrono::nanoseconds reap_pause = kFirstReapPause;
  while (StartedRun::wait_step(all, reap_pause)) {
  }
  std::vector<Run> results;
  for (StartedRun &run : runs) results.push_back(std::move(run.result_));
  return results;
}

std::vector<std::string> call_names(const std::vector<std::string> &trace) {
  std::vector<std::string> names;
  for (const std::string &line : trace) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

std::string describe_run(const Run &run) {
  std::ostringstream text;
  text << "status " << run.status << (run.timed_out ? " (timed out)" : "");
  if (run.signal != 0) text << " signal " << run.signal;
  text << "\n--- stdout ---\n" << run.out << "\n--- stderr ---\n" << run.err << "\n--- trace ---\n";
  for (const std::string &line : run.trace) text << line << "\n";
  return text.str();
}

// ---- a run read as it prints ----------------------------------------------------

std::optional<std::string> StartedRun::next_line(std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = std::min(deadline_, Clock::now() + wait);
  for (;;) {
    std::size_t end = result_.out.find('\n');
    if (end != std::string::npos) {
      std::string line = result_.out.substr(0, end);
      result_.out.erase(0, end + 1);
      return line;
    }
    const Clock::time_point now = Clock::now();
    if (out_fd_ < 0 || now >= until) return std::nullopt;
    pollfd readable = {out_fd_, POLLIN, 0};
    timespec timeout = as_timespec(until - now);
    int ready = ppoll(&readable, 1, &timeout, nullptr);
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error("poll failed: " + std::string(strerror(errno)));
    if (ready > 0) read_ready(out_fd_);
  }
}

std::vector<std::string> StartedRun::trace_so_far() const {
  return lines_of(read_file(trace_path_));
}

void StartedRun::send(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

void StartedRun::close_stdout() { close_if_open(out_fd_); }

}  // namespace kavroctl_test
