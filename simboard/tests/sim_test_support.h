// SPDX-License-Identifier: Apache-2.0
// Shared fixture and helpers for the simulated-board tests.
#ifndef KAVRO_SIM_TEST_SUPPORT_H
#define KAVRO_SIM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro_sim::test {

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool exists(const std::string &path);
std::vector<std::string> list_dir(const std::string &dir);  // sorted names

// A state file holding these words, as the library writes it.
std::string state_text(std::uint32_t direction, std::uint32_t level);

// A writer in a child process of its own: it waits until the parent closes
// the gate's write end, then sets the levels of `mask` at `id` (a pin, or
// the bank); it exits 0 when the write succeeded. A stuck child ends itself
// after 20 s instead of hanging the test.
pid_t spawn_level_write(const int (&gate)[2], std::uint32_t id, std::uint32_t mask,
                        std::uint32_t level);

// The same writer setting one pin.
pid_t spawn_writer(const int (&gate)[2], std::uint32_t pin, std::uint32_t level);

// While one lives, every fsync(2) of the program fails with EIO
// (failing_fsync.cpp).
class FailingFileSyncs {
 public:
  FailingFileSyncs();
  ~FailingFileSyncs();
  FailingFileSyncs(const FailingFileSyncs &) = delete;
  FailingFileSyncs &operator=(const FailingFileSyncs &) = delete;
};

// Sets or unsets an environment variable for the lifetime of the guard.
class EnvGuard {
 public:
  EnvGuard(const char *name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Each test gets a fresh library (as in a new process) and its own
// directory; KAVRO_SIM_STATE and KAVRO_SIM_TRACE point into it and
// KAVRO_SIM_BOARD is unset, so no test touches the user's files.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a board file, points KAVRO_SIM_BOARD at it and initialises.
  std::uint32_t init_with_board(const std::string &text);
  // Stands for a new process: the library is reset and initialised again.
  std::uint32_t restart();

  std::string dir_;
  std::string state_path_;
  std::string trace_path_;
  std::string board_path_;

 private:
  std::optional<EnvGuard> state_env_, trace_env_, board_env_;
};

}  // namespace kavro_sim::test

#endif
