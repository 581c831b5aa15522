// SPDX-License-Identifier: Apache-2.0
// What the simulated board must survive: trace paths that are not files and
// traces that cannot grow, a lock held by someone else or removed under
// the writers, writers killed at any point, and other processes changing
// the state while one keeps the library open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "eapi.h"
#include "sim_core.h"
#include "sim_state.h"
#include "sim_status.h"
#include "sim_test_support.h"

namespace kavro_sim {
namespace {

using test::EnvGuard;
using test::exists;
using test::list_dir;
using test::read_file;
using test::spawn_writer;
using test::state_text;
using test::write_file;

constexpr std::uint32_t kBank = 0x10000;
constexpr std::uint32_t kStateError = KAVRO_SIM_STATUS_STATE_FILE_ERROR;

void sleep_us(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// A child process of the test: it runs body as if it were a new process
// using the library, with stderr caught; a stuck child is ended by alarm.
struct Child {
  int status = -1;  // exit status, -1 if it did not exit
  std::string err;
};

Child run_child(const std::function<int()> &body) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    close(err_pipe[0]);
    dup2(err_pipe[1], STDERR_FILENO);
    reset_for_tests();
    _exit(body());
  }
  close(err_pipe[1]);
  Child c;
  char buf[512];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    c.err.append(buf, static_cast<std::size_t>(n));
  }
  close(err_pipe[0]);
  int ws = 0;
  if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) c.status = WEXITSTATUS(ws);
  return c;
}

// Ignored as kavroctl ignores it: a write past the limit then fails with
// EFBIG instead of ending the process.
void limit_file_size(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &lim);
}

// ---------------------------------------------------------------------------
// The trace must be a regular file that takes its lines

class TraceTarget : public test::SimTest {};

struct NotAFile {
  const char *name;
  std::function<std::string(const std::string &dir)> make;  // returns the path
};

TEST_F(TraceTarget, OtherThanARegularFileIsRefusedOnceAndTheCallsGoOn) {
  int idle_reader = -1;
  const NotAFile kinds[] = {
      {"fifo_without_reader",
       [](const std::string &d) {
         std::string p = d + "/fifo-alone";
         mkfifo(p.c_str(), 0600);
         return p;
       }},
      // A reader that never reads: writes would block once the pipe is full.
      {"fifo_with_idle_reader",
       [&](const std::string &d) {
         std::string p = d + "/fifo-idle";
         mkfifo(p.c_str(), 0600);
         idle_reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
         return p;
       }},
      {"directory",
       [](const std::string &d) {
         std::string p = d + "/dir";
         mkdir(p.c_str(), 0700);
         return p;
       }},
      {"socket",
       [](const std::string &d) {
         std::string p = d + "/sock";
         mknod(p.c_str(), S_IFSOCK | 0600, 0);
         return p;
       }},
      {"device", [](const std::string &) { return std::string("/dev/null"); }},
  };
  for (const NotAFile &kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::string path = kind.make(dir_);
    EnvGuard trace("KAVRO_SIM_TRACE", path);
    reset_for_tests();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(EApiLibInitialize(), 0u);
    std::uint32_t v = 0;
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(EApiBoardGetValue(0x20000, &v), 0u);
    EXPECT_EQ(v, 4550u);
    EXPECT_EQ(EApiLibUnInitialize(), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kavro-sim: " + path + ": trace file is not a regular file; calls are not traced\n");
  }
  ASSERT_GE(idle_reader, 0);
  char c;
  EXPECT_LE(read(idle_reader, &c, 1), 0) << "a line went into the FIFO";
  close(idle_reader);
}

// A file-size limit (or a full disk) stops the trace, said once; the calls
// and their statuses are as without a trace.
TEST_F(TraceTarget, AFailedWriteIsSaidOnceAndTheCallsGoOnUntraced) {
  constexpr rlim_t kLimit = 100;
  Child c = run_child([] {
    limit_file_size(kLimit);
    if (EApiLibInitialize() != 0) return 2;
    for (int i = 0; i < 10; ++i) {
      std::uint32_t v = 0;
      if (EApiBoardGetValue(0x20000, &v) != 0 || v != 4550) return 3;
    }
    if (EApiBoardGetValue(0x99, nullptr) != KAVRO_SIM_STATUS_INVALID_PARAMETER) return 4;
    return EApiLibUnInitialize() == 0 ? 0 : 5;
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "kavro-sim: " + trace_path_ +
                       ": cannot write trace file: File too large; calls are not traced\n");
  std::string trace = read_file(trace_path_);
  EXPECT_LE(trace.size(), kLimit);
  EXPECT_EQ(
      trace.rfind(
          "EApiLibInitialize -> 0x00000000\nEApiBoardGetValue id=0x00020000 -> 0x00000000\n", 0),
      0u)
      << trace;
}

// The state file under the same limit: a failed write like a full disk,
// and the trace that fails beside it is said once too.
TEST_F(TraceTarget, AStateWriteUnderAFileSizeLimitFailsAndKeepsTheOldState) {
  const std::string old = state_text(0x0F, 0x35);
  write_file(state_path_, old);
  write_file(trace_path_, std::string(200, '#') + "\n");  // already past the limit
  Child c = run_child([] {
    limit_file_size(50);
    if (EApiLibInitialize() != 0) return 2;
    return EApiGPIOSetLevel(7, 0xFF, 1) == kStateError ? 0 : 1;
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(read_file(state_path_), old);
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock", "trace"}));
  const std::string trace_line =
      "kavro-sim: " + trace_path_ +
      ": cannot write trace file: File too large; calls are not traced\n";
  EXPECT_EQ(c.err.substr(0, trace_line.size()), trace_line);
  const std::string rest = c.err.substr(std::min(c.err.size(), trace_line.size()));
  EXPECT_EQ(rest.rfind("kavro-sim: " + state_path_ + ".tmp.", 0), 0u) << c.err;
  EXPECT_NE(rest.find(": cannot write temporary state file: File too large\n"), std::string::npos)
      << c.err;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1);
}

// ---------------------------------------------------------------------------
// The lock: a bounded wait

struct TimeoutCase {
  const char *text;
  bool accepted;
  std::uint32_t ms;
};

TEST(LockTimeout, IsReadFromItsVariable) {
  const TimeoutCase kCases[] = {
      {nullptr, true, kDefaultLockTimeoutMs},
      {"", true, kDefaultLockTimeoutMs},
      {"0", true, 0},
      {"250", true, 250},
      {"007", true, 7},
      {"3600000", true, 3600000},
      {"3600001", false, 0},
      {"99999999999999999999999", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"5ms", false, 0},
  };
  for (const TimeoutCase &c : kCases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    std::uint32_t ms = 12345;
    ErrorBuffer err;
    EXPECT_EQ(parse_lock_timeout(c.text, ms, err), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(ms, c.ms);
    } else {
      EXPECT_EQ(ms, 12345u);
      EXPECT_EQ(std::string(err.message.view()),
                std::string(
                    "kavro-sim: KAVRO_SIM_LOCK_TIMEOUT_MS: not a number of milliseconds from 0 to "
                    "3600000: '") +
                    c.text + "'");
    }
  }
}

class StateLock : public test::SimTest {
 protected:
  std::string lock_path() const { return state_path_ + ".lock"; }
};

TEST_F(StateLock, AWriterWaitsABoundedTimeThenFailsNamingTheLock) {
  EnvGuard timeout("KAVRO_SIM_LOCK_TIMEOUT_MS", "100");
  // Held by someone else (an flock on another open file counts as another
  // holder even within this process).
  int holder = open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kavro-sim: " + lock_path() +
                ": GPIO state lock still held by another process after 100 ms; giving up "
                "(KAVRO_SIM_LOCK_TIMEOUT_MS sets the wait)\n");
  EXPECT_FALSE(exists(state_path_));
  close(holder);
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
  EXPECT_EQ(read_file(state_path_), state_text(0x0F, 0x15));
}

TEST_F(StateLock, AWriterWaitsForALockThatIsReleasedInTime) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    alarm(20);
    int fd = open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    sleep_us(200000);
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(EApiLibInitialize(), 0u);
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
  EXPECT_EQ(read_file(state_path_), state_text(0x0F, 0x15));
  int ws = 0;
  ASSERT_EQ(waitpid(holder, &ws, 0), holder);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

TEST_F(StateLock, ABadTimeoutFailsTheWriteOnlyWithItsMessage) {
  EnvGuard timeout("KAVRO_SIM_LOCK_TIMEOUT_MS", "soon");
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ::testing::internal::CaptureStderr();
  std::uint32_t v = 0;
  EXPECT_EQ(EApiGPIOGetLevel(kBank, 0xFF, &v), 0u) << "reads take no lock";
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "kavro-sim: KAVRO_SIM_LOCK_TIMEOUT_MS: not a number of milliseconds from 0 to 3600000: 'soon'\n");
  EXPECT_FALSE(exists(state_path_));
}

// Removes the lock file again and again, at random short intervals, as a
// cleaner of old files might.
pid_t spawn_lock_remover(const std::string &lock, unsigned seed) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  alarm(60);
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> pause_us(0, 4000);
  for (;;) {
    unlink(lock.c_str());
    sleep_us(pause_us(random));
  }
}

TEST_F(StateLock, RemovingTheLockFileWhileWritersRunLosesNoUpdate) {
  unsetenv("KAVRO_SIM_TRACE");
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ASSERT_EQ(EApiGPIOSetDirection(kBank, 0xFF, 0x00), 0u);  // all outputs
  ASSERT_EQ(EApiGPIOSetLevel(kBank, 0xFF, 0x00), 0u);
  ASSERT_EQ(EApiLibUnInitialize(), 0u);
  constexpr int kRounds = 100;  // 8 writers each, one pin each
  pid_t remover = spawn_lock_remover(lock_path(), 13);
  int lost_rounds = 0, failed_writers = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::uint32_t level = (round + 1) % 2;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> pids;
    for (std::uint32_t pin = 0; pin < 8; ++pin) pids.push_back(spawn_writer(gate, pin, level));
    close(gate[0]);
    close(gate[1]);  // all start together
    for (pid_t pid : pids) {
      int ws = 0;
      ASSERT_EQ(waitpid(pid, &ws, 0), pid);
      if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) ++failed_writers;
    }
    if (read_file(state_path_) != state_text(0x00, level ? 0xFF : 0x00)) ++lost_rounds;
  }
  kill(remover, SIGKILL);
  waitpid(remover, nullptr, 0);
  std::printf("lock removed under the writers: %d rounds of 8, %d lost, %d writers failed\n",
              kRounds, lost_rounds, failed_writers);
  EXPECT_EQ(lost_rounds, 0);
  EXPECT_EQ(failed_writers, 0);
}

// ---------------------------------------------------------------------------
// A burst of writers at once

// One GPIO level write: a pin (id 0-7, its level 0 or 1) or the bank (a
// mask of pins and their levels).
struct LevelWrite {
  std::uint32_t id, mask, level;
};

LevelWrite pin_write(unsigned pin, std::uint32_t levels) {
  return {pin, 0xFF, (levels >> pin) & 1u};
}
LevelWrite bank_write(std::uint32_t mask, std::uint32_t levels) {
  return {kBank, mask, levels & mask};
}

constexpr std::size_t kBurstWriters = 200;

// A burst in which a lost update cannot hide: each changing pin is written
// by exactly one writer, to the opposite of its level, while every other
// writer writes the stable pins to the levels they already have. A writer
// that rewrote the state from a stale copy would put a changing pin back,
// and no later writer could repair it.
struct BurstCase {
  const char *name;
  std::uint32_t initial_level;
  std::uint32_t changing_pins;  // a mask; the others are stable
  friend void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.name; }
};

// The writes of a burst: the changing pins' single writes spread among the
// others, alternately as a pin write and as a one-pin bank write; the
// stable pins written one by one and as every subset of them in turn.
std::vector<LevelWrite> burst_writes(const BurstCase &c) {
  const std::uint32_t target = c.initial_level ^ c.changing_pins;
  const std::uint32_t stable = 0xFFu & ~c.changing_pins;
  std::vector<LevelWrite> stable_writes;
  for (unsigned pin = 0; pin < 8; ++pin)
    if (stable >> pin & 1u) stable_writes.push_back(pin_write(pin, target));
  for (std::uint32_t mask = 1; mask <= 0xFF; ++mask)
    if ((mask & ~stable) == 0) stable_writes.push_back(bank_write(mask, target));

  std::vector<LevelWrite> changing_writes;
  for (unsigned pin = 0; pin < 8; ++pin) {
    if ((c.changing_pins >> pin & 1u) == 0) continue;
    const bool as_pin = changing_writes.size() % 2 == 0;
    changing_writes.push_back(as_pin ? pin_write(pin, target) : bank_write(1u << pin, target));
  }

  std::vector<LevelWrite> all;
  const std::size_t spacing = kBurstWriters / (changing_writes.size() + 1);
  for (std::size_t i = 0; all.size() < kBurstWriters; ++i) {
    const std::size_t slot = all.size() + 1;
    if (slot % spacing == 0 && slot / spacing <= changing_writes.size())
      all.push_back(changing_writes[slot / spacing - 1]);
    else
      all.push_back(stable_writes[i % stable_writes.size()]);
  }
  return all;
}

class WriterBurst : public test::SimTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(WriterBurst, EveryLevelIsAsWritten) {
  const BurstCase &c = GetParam();
  const std::uint32_t target = c.initial_level ^ c.changing_pins;
  unsetenv("KAVRO_SIM_TRACE");
  // All of them wait at once: the wait is not what is tested here.
  EnvGuard timeout("KAVRO_SIM_LOCK_TIMEOUT_MS", "15000");
  write_file(state_path_, state_text(0x00, c.initial_level));  // all outputs
  const std::vector<LevelWrite> writes = burst_writes(c);
  ASSERT_EQ(writes.size(), kBurstWriters);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (const LevelWrite &write : writes)
    pids.push_back(test::spawn_level_write(gate, write.id, write.mask, write.level));
  close(gate[0]);
  close(gate[1]);  // all start together
  int failed_writers = 0;
  for (pid_t pid : pids) {
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    failed_writers += !WIFEXITED(ws) || WEXITSTATUS(ws) != 0;
  }
  EXPECT_EQ(failed_writers, 0);
  char expected[8];
  std::snprintf(expected, sizeof expected, "0x%02x", target);
  EXPECT_EQ(read_file(state_path_), state_text(0x00, target)) << "expected level " << expected;
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock"}));
}

INSTANTIATE_TEST_SUITE_P(Burst, WriterBurst,
                         ::testing::Values(BurstCase{"even_pins_change", 0x5A, 0x55},
                                           BurstCase{"odd_pins_change", 0x5A, 0xAA},
                                           BurstCase{"high_pins_rise_among_low_writers", 0x00,
                                                     0xF0}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Writers killed at random points

// A writer that toggles pins 4-7 between two patterns until it is killed,
// so that a kill after 0-3 ms lands anywhere in a write.
constexpr std::uint32_t kPatternA = 0x50, kPatternB = 0xA0;

pid_t spawn_endless_writer() {
  pid_t pid = fork();
  if (pid != 0) return pid;
  alarm(20);
  reset_for_tests();
  if (EApiLibInitialize() != 0) _exit(1);
  for (std::uint32_t i = 0;; ++i) EApiGPIOSetLevel(kBank, 0xF0, i % 2 ? kPatternB : kPatternA);
}

class KilledWriters : public test::SimTest {
 protected:
  void SetUp() override {
    test::SimTest::SetUp();
    unsetenv("KAVRO_SIM_TRACE");
    ASSERT_EQ(EApiLibInitialize(), 0u);
    ASSERT_EQ(EApiGPIOSetDirection(kBank, 0xF0, 0x00), 0u);  // pins 4-7 outputs
    ASSERT_EQ(EApiLibUnInitialize(), 0u);
  }

  // Starts a writer, kills it after 0-3 ms.
  void kill_a_writer() {
    pid_t pid = spawn_endless_writer();
    sleep_us(kill_after_us_(random_));
    kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (WIFSIGNALED(ws)) ++kills_;
  }

  int temporaries() const {
    int n = 0;
    for (const std::string &name : list_dir(dir_)) n += name.rfind("gpio-state.tmp.", 0) == 0;
    return n;
  }

  std::mt19937 random_{13};
  std::uniform_int_distribution<long> kill_after_us_{0, 3000};
  int kills_ = 0;
};

TEST_F(KilledWriters, EveryStateIsOldOrNewAndTheNextRunWorks) {
  constexpr int kRounds = 300;
  int torn = 0, changed = 0, mid_write = 0, leftovers = 0, failed_next = 0;
  std::string old_text = read_file(state_path_);
  for (int round = 0; round < kRounds; ++round) {
    GpioWords old{};
    ASSERT_TRUE(parse_state_text(old_text, old));
    kill_a_writer();
    // The old state, or one the writer made from it.
    std::string text = read_file(state_path_);
    GpioWords w{};
    bool whole = text == old_text || (parse_state_text(text, w) && w.direction == old.direction &&
                                      (w.level == ((old.level & 0x0F) | kPatternA) ||
                                       w.level == ((old.level & 0x0F) | kPatternB)));
    if (!whole) ++torn;
    changed += text != old_text;
    mid_write += temporaries() > 0;
    // The next run: pin 4 alone, to a level of the round's own.
    std::uint32_t level = round % 2;
    Child next = run_child([level] {
      return EApiLibInitialize() == 0 && EApiGPIOSetLevel(4, 0xFF, level) == 0 ? 0 : 1;
    });
    if (next.status != 0 || !next.err.empty()) ++failed_next;
    old_text = read_file(state_path_);
    if (!parse_state_text(old_text, w) || ((w.level >> 4) & 1) != level) ++failed_next;
    leftovers += temporaries();
  }
  std::printf(
      "killed writers: %d rounds, %d kills (%d after a write, %d in one), %d torn states, %d failed "
      "next runs, %d leftovers\n",
      kRounds, kills_, changed, mid_write, torn, failed_next, leftovers);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(failed_next, 0);
  EXPECT_EQ(leftovers, 0);
  EXPECT_GT(mid_write, 0) << "no kill landed in a write: the loop shows nothing";
}

// A killed writer's temporary is removed by the next writer that holds the
// lock, so they never pile up, and none is left once a writer has run.
TEST_F(KilledWriters, LeaveNoTemporaryBehindTheNextWriter) {
  constexpr int kRounds = 1000;
  int most_at_once = 0, rounds_with_one = 0;
  for (int round = 0; round < kRounds; ++round) {
    kill_a_writer();
    int now = temporaries();
    most_at_once = std::max(most_at_once, now);
    rounds_with_one += now > 0;
  }
  Child last = run_child(
      [] { return EApiLibInitialize() == 0 && EApiGPIOSetLevel(4, 0xFF, 1) == 0 ? 0 : 1; });
  EXPECT_EQ(last.status, 0);
  std::printf(
      "killed writers: %d rounds, %d kills, %d left a temporary, at most %d at once, %d after the "
      "next writer\n",
      kRounds, kills_, rounds_with_one, most_at_once, temporaries());
  EXPECT_LE(most_at_once, 1);
  EXPECT_EQ(temporaries(), 0);
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock"}));
}

// ---------------------------------------------------------------------------
// A process that keeps the library open sees the others' changes

class StateFreshness : public test::SimTest {
 protected:
  // Another process's write, by the same code path.
  void write_elsewhere(std::uint32_t direction, std::uint32_t level) {
    StateLocation loc;
    ErrorBuffer err;
    ASSERT_TRUE(state_location_from_env(loc, err));
    GpioWords want{direction, level}, now{};
    std::uint32_t status = 1;
    auto set = [](GpioWords &w, void *ctx) -> std::uint32_t {
      w = *static_cast<GpioWords *>(ctx);
      return 0;
    };
    ASSERT_TRUE(state_update(loc, GpioWords{0x0F, 0x05}, set, &want, status, now, err))
        << err.message.c_str();
  }
  static std::uint32_t bank(bool level) {
    std::uint32_t v = 0xDEAD;
    std::uint32_t s =
        level ? EApiGPIOGetLevel(kBank, 0xFF, &v) : EApiGPIOGetDirection(kBank, 0xFF, &v);
    return s == 0 ? v : 0xDEAD;
  }
};

TEST_F(StateFreshness, EveryReadSeesTheLatestWriteOfAnotherProcess) {
  ASSERT_EQ(EApiLibInitialize(), 0u);
  EXPECT_EQ(bank(true), 0x05u) << "no state file yet: the board's words";
  // Many writes in quick succession: within one tick of the file system's
  // clock, with inode numbers freed and reused.
  for (std::uint32_t i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    std::uint32_t direction = i % 3 == 0 ? 0x0F : 0x0E;
    std::uint32_t level = (i * 37) & 0xFF;
    write_elsewhere(direction, level);
    ASSERT_EQ(bank(true), level);
    ASSERT_EQ(bank(false), direction);
    std::uint32_t pin = 9;
    ASSERT_EQ(EApiGPIOGetLevel(7, 0xFF, &pin), 0u);
    ASSERT_EQ(pin, (level >> 7) & 1);
  }
  // Removed: the board's words again.
  ASSERT_EQ(unlink(state_path_.c_str()), 0);
  EXPECT_EQ(bank(true), 0x05u);
}

// A file system whose timestamps cannot tell two writes apart (whole
// seconds), and that hands a freed inode number straight back (ext4 does
// both with 128-byte inodes): two writes between two reads can leave a
// file with the inode number, size and modification time of the one read
// last. Each round's last write differs from what the reader has.
class CoarseTimestamps : public StateFreshness {
 protected:
  void SetUp() override {
    StateFreshness::SetUp();
    set_coarse_timestamps_for_tests(true);
  }
  void TearDown() override {
    set_coarse_timestamps_for_tests(false);
    StateFreshness::TearDown();
  }
};

TEST_F(CoarseTimestamps, TwoWritesBetweenTwoReadsAreSeen) {
  ASSERT_EQ(EApiLibInitialize(), 0u);
  write_elsewhere(0x0F, 0x00);
  ASSERT_EQ(bank(true), 0x00u);
  for (std::uint32_t round = 1; round <= 200; ++round) {
    SCOPED_TRACE(round);
    write_elsewhere(0x0F, 0xFF);  // passes unread
    write_elsewhere(0x0F, round & 0x7F);
    ASSERT_EQ(bank(true), round & 0x7F);
  }
}

// The file read last is held open only while the library is: a host that
// starts and stops it again and again is left no descriptor, and the
// state directory nothing that keeps a removed file alive.
TEST_F(StateFreshness, NoDescriptorOutlivesTheLibrary) {
  auto lowest_free_fd = [] {
    int fd = dup(STDERR_FILENO);
    close(fd);
    return fd;
  };
  unsetenv("KAVRO_SIM_TRACE");  // a trace stays open for the whole process
  const int before = lowest_free_fd();
  for (std::uint32_t run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(EApiLibInitialize(), 0u);
    write_elsewhere(0x0F, run);
    ASSERT_EQ(bank(true), run);
    write_elsewhere(0x0F, run + 8);
    ASSERT_EQ(bank(true), run + 8);
    ASSERT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
    ASSERT_EQ(bank(true), run + 8 + 0x10);
    ASSERT_EQ(EApiLibUnInitialize(), 0u);
    EXPECT_EQ(lowest_free_fd(), before);
  }
}

TEST_F(StateFreshness, OwnWritesAndOthersInterleave) {
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ASSERT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
  EXPECT_EQ(bank(true), 0x15u);
  write_elsewhere(0x0F, 0x95);
  EXPECT_EQ(bank(true), 0x95u);
  ASSERT_EQ(EApiGPIOSetLevel(4, 0xFF, 0), 0u);
  EXPECT_EQ(bank(true), 0x85u);
  // A state file that turns corrupt is refused at the next read.
  write_file(state_path_, "garbage");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bank(true), 0xDEADu);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("corrupt GPIO state file"),
            std::string::npos);
}

}  // namespace
}  // namespace kavro_sim
