// SPDX-License-Identifier: Apache-2.0
#include "sim_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "eapi.h"
#include "sim_core.h"

namespace kavro_sim::test {

// Gives each test its own temporary directory, points the library's environment variables into it
// and undoes both afterwards. Helpers read, write and list files there and build the expected
// state text. Forked writers wait on a shared pipe, so a test can queue many and release them
// together by closing its ends.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Uses lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

EnvGuard::EnvGuard(const char *name, std::optional<std::string> value) : name_(name) {
  // An unset variable leaves old_ empty, which the destructor tells apart from one set to "".
  if (const char *old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

EnvGuard::~EnvGuard() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

void SimTest::SetUp() {
  std::string tmpl = ::testing::TempDir() + "kavro-sim-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
  state_path_ = dir_ + "/gpio-state";
  trace_path_ = dir_ + "/trace";
  board_path_ = dir_ + "/board.txt";
  state_env_.emplace("KAVRO_SIM_STATE", state_path_);
  trace_env_.emplace("KAVRO_SIM_TRACE", trace_path_);
  board_env_.emplace("KAVRO_SIM_BOARD", std::nullopt);
  reset_for_tests();
}

void SimTest::TearDown() {
  reset_for_tests();
  board_env_.reset();
  trace_env_.reset();
  state_env_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::uint32_t SimTest::init_with_board(const std::string &text) {
  write_file(board_path_, text);
  // Needs no guard here: board_env_ from SetUp restores the earlier value in TearDown.
  setenv("KAVRO_SIM_BOARD", board_path_.c_str(), 1);
  return EApiLibInitialize();
}

std::uint32_t SimTest::restart() {
  reset_for_tests();
  return EApiLibInitialize();
}

// Words are zero-padded to eight digits: level 0x15 becomes "level 0x00000015".
std::string state_text(std::uint32_t direction, std::uint32_t level) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "kavro-sim-gpio-state 1\ndirection 0x%08x\nlevel 0x%08x\n",
                direction, level);
  return buf;
}

pid_t spawn_level_write(const int (&gate)[2], std::uint32_t id, std::uint32_t mask,
                        std::uint32_t level) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  alarm(20);
  // The child must drop its own copy of the write end, or its read would never reach end of file.
  close(gate[1]);
  char c;
  while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
  }
  reset_for_tests();
  // _exit keeps the child from running the exit handlers inherited from the test program.
  _exit(EApiLibInitialize() == 0 && EApiGPIOSetLevel(id, mask, level) == 0 ? 0 : 1);
}

pid_t spawn_writer(const int (&gate)[2], std::uint32_t pin, std::uint32_t level) {
  return spawn_level_write(gate, pin, 0xFF, level);
}

}  // namespace kavro_sim::test
