// SPDX-License-Identifier: Apache-2.0
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef KAVROCTL_BINARY
#error "KAVROCTL_BINARY must name the kavroctl under test"
#endif

extern char **environ;

namespace kavroctl_test {
namespace {

// How long one run may take. A wrapper such as valgrind is given more.
int time_limit_ms() {
  constexpr long kDefaultSeconds = 10;
  const char *text = std::getenv("KAVROCTL_TEST_TIMEOUT");
  char *end = nullptr;
  long seconds = text != nullptr ? std::strtol(text, &end, 10) : 0;
  if (text == nullptr || end == text || *end != '\0' || seconds <= 0 || seconds > 3600)
    seconds = kDefaultSeconds;
  return static_cast<int>(seconds * 1000);
}

// An optional command that every run is started under, e.g. valgrind.
std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char *text = std::getenv("KAVROCTL_TEST_WRAPPER");
  if (text == nullptr) return words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The environment of a run: ours, less any simulated-board settings of the
// user's, plus the test's own.
std::vector<std::string> run_environment(const std::vector<std::string> &settings) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "KAVRO_SIM_", 10) != 0) env.emplace_back(*entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> result;
  for (std::string &text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads both pipes to their end, or until the deadline.
bool drain(int out_fd, int err_fd, std::string &out, std::string &err, long long deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string *sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + 1;
  if (out_fd < 0) fds[0].fd = -1;
  while (open_count > 0) {
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

}  // namespace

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

Run SimulatedBoard::run(const std::vector<std::string> &args, Stdout stdout_mode) const {
  std::string trace_path = folder_ + "/trace";
  unlink(trace_path.c_str());

  std::vector<std::string> argv = wrapper();
  argv.push_back(KAVROCTL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> settings = {"KAVRO_SIM_STATE=" + state_path(),
                                       "KAVRO_SIM_TRACE=" + trace_path};
  if (described_) settings.push_back("KAVRO_SIM_BOARD=" + board_path());
  std::vector<std::string> env = run_environment(settings);
  std::vector<char *> argv_pointers = pointers(argv);
  const std::string stdout_file = folder_ + "/stdout";
  std::vector<char *> env_pointers = pointers(env);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // The run's exit status must be ours to collect, whatever the test
  // program inherited.
  signal(SIGCHLD, SIG_DFL);
  if (stdout_mode == Stdout::broken_pipe) close(out_pipe[0]);
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Start the tool as a shell would: default signal handling, and only
    // the three standard descriptors open.
    signal(SIGPIPE, SIG_DFL);
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null_in, STDIN_FILENO);
    if (stdout_mode == Stdout::pipe || stdout_mode == Stdout::broken_pipe)
      dup2(out_pipe[1], STDOUT_FILENO);
    if (stdout_mode == Stdout::full) dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
    if (stdout_mode == Stdout::closed) close(STDOUT_FILENO);
    if (stdout_mode == Stdout::size_limited_file) {
      dup2(open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), STDOUT_FILENO);
      rlimit no_growth = {0, 0};
      setrlimit(RLIMIT_FSIZE, &no_growth);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    setpgid(0, 0);
    execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    if (argv_pointers[0][0] != '/') execvpe(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  Run result;
  long long deadline = now_ms() + time_limit_ms();
  int out_fd = stdout_mode == Stdout::pipe ? out_pipe[0] : -1;
  result.timed_out = !drain(out_fd, err_pipe[0], result.out, result.err, deadline);
  if (result.timed_out) kill(-child, SIGKILL);
  if (stdout_mode != Stdout::broken_pipe) close(out_pipe[0]);
  close(err_pipe[0]);

  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed: " + std::string(strerror(errno)));
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  result.trace = lines_of(read_file(trace_path));
  return result;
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

}  // namespace kavroctl_test
