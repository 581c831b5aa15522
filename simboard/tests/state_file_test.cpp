// SPDX-License-Identifier: Apache-2.0
// The GPIO state file: format, path choice, persistence between processes,
// locking under real concurrency, atomic replacement, and refusal of
// symlinks and corrupt files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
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

// Drives the simulated GPIO library through its EApi calls, then compares the state file's text,
// the directory listing and the messages on standard error with what is expected. Without a state
// or board file the words are direction 0x0F and level 0x05: pins 0-3 are inputs and pins 4-7
// outputs, so setting pin 4 must store 0x05 | 0x10 = 0x15. restart() stands for a new process,
// which matters because cached words and once-per-run messages belong to one run. The tests of the
// text format and of the path choice call the internal functions directly and need no state file.
constexpr std::uint32_t kBank = 0x10000;
constexpr std::uint32_t kStateError = KAVRO_SIM_STATUS_STATE_FILE_ERROR;

// The result starts as 0xDEAD, which no 8-pin word can equal, so a caller can tell that a failed
// call left its output alone. The status is handed over only when asked for; a caller that omits
// it relies on the value to expose a failure.
std::uint32_t read_bank(bool level, std::uint32_t *status = nullptr) {
  std::uint32_t v = 0xDEAD;
  std::uint32_t s =
      level ? EApiGPIOGetLevel(kBank, 0xFF, &v) : EApiGPIOGetDirection(kBank, 0xFF, &v);
  if (status) *status = s;
  return v;
}

class StateFile : public test::SimTest {};

// ---------------------------------------------------------------------------
// Format

TEST(StateFormat, RoundTripsAndIsExact) {
  // The last pair sets bits 31 and 0, so a word that loses either end or is treated as signed
  // would show.
  for (GpioWords w : {GpioWords{0, 0}, GpioWords{0x0F, 0x05}, GpioWords{0xFFFFFFFF, 0x80000001}}) {
    char buf[kStateTextBytes];
    std::size_t n = format_state_text(w, buf);
    EXPECT_EQ(std::string(buf, n), state_text(w.direction, w.level));
    // Starts at 1, which differs from the expected values of the all-zero case: a parser that
    // succeeds without storing anything is caught there.
    GpioWords back{1, 1};
    ASSERT_TRUE(parse_state_text(std::string_view(buf, n), back));
    EXPECT_EQ(back.direction, w.direction);
    EXPECT_EQ(back.level, w.level);
  }
}

// A text cut short, down to nothing, is refused without a byte read past
// its end: it is placed against a page that may not be read, so a read
// past it ends the test in any build.
TEST(StateFormat, ACutTextIsRefusedWithoutReadingPastItsEnd) {
  const long page = sysconf(_SC_PAGESIZE);
  void *pages = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // The first page stays writable and holds the text; the second loses all access, so its first
  // byte is the first one that faults.
  char *guard = static_cast<char *>(pages) + page;
  ASSERT_EQ(mprotect(guard, static_cast<std::size_t>(page), PROT_NONE), 0);
  const std::string whole = state_text(0x0F, 0x05);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    // Ends the copy exactly at the guard page. For length 5 the text occupies guard-5 to guard-1,
    // and for length 0 the view is empty and starts on the forbidden page itself.
    std::memcpy(guard - length, whole.data(), length);
    GpioWords w{7, 7};
    EXPECT_FALSE(parse_state_text(std::string_view(guard - length, length), w));
    EXPECT_EQ(w.direction, 7u) << "a refused text changed the words";
  }
  munmap(pages, static_cast<std::size_t>(2 * page));
}

// ---------------------------------------------------------------------------
// Which path

struct PathCase {
  const char *name;
  // The four inputs of the choice: a null pointer stands for an unset variable and "" for one that
  // is set but empty. Both must fall through to the next candidate.
  const char *state, *xdg, *home, *tmpdir;
  // private_dir is expected to be filled only for the temporary-directory fallback, the one place
  // where the library must check that the directory is private.
  std::string file, private_dir;
  // Lets googletest show a failing parameter by its case name instead of dumping the bytes of the
  // struct.
  friend void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }
};

class StatePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(StatePath, IsChosenFromTheEnvironment) {
  const PathCase &c = GetParam();
  StateLocation loc;
  ErrorBuffer err;
  // The user id is passed in rather than read from the process, so the expected fallback name,
  // kavro-sim-1000, is the same whoever runs the test.
  ASSERT_TRUE(resolve_state_path(c.state, c.xdg, c.home, c.tmpdir, 1000, loc, err));
  EXPECT_EQ(std::string(loc.file.view()), c.file);
  EXPECT_EQ(std::string(loc.private_dir.view()), c.private_dir);
}

// The order under test is explicit path, XDG directory, home, then temporary directory. A relative
// path is kept only when given explicitly: "rel/st" stays as it is, while the XDG value "x" is
// skipped in favour of /h, and the temporary directory "t" in favour of /tmp. The case names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Choices, StatePath,
    ::testing::Values(PathCase{"explicit", "/s/gpio", "/x", "/h", "/t", "/s/gpio", ""},
                      PathCase{"explicit_relative", "rel/st", nullptr, nullptr, nullptr, "rel/st",
                               ""},
                      PathCase{"xdg", "", "/x", "/h", nullptr, "/x/kavro-sim/gpio-state", ""},
                      PathCase{"xdg_relative_is_ignored", nullptr, "x", "/h", nullptr,
                               "/h/.local/state/kavro-sim/gpio-state", ""},
                      PathCase{"home", nullptr, "", "/home/u", nullptr,
                               "/home/u/.local/state/kavro-sim/gpio-state", ""},
                      PathCase{"tmp_fallback", nullptr, nullptr, "", nullptr,
                               "/tmp/kavro-sim-1000/gpio-state", "/tmp/kavro-sim-1000"},
                      PathCase{"tmpdir_fallback", nullptr, nullptr, nullptr, "/var/t",
                               "/var/t/kavro-sim-1000/gpio-state", "/var/t/kavro-sim-1000"},
                      PathCase{"tmpdir_relative_is_ignored", nullptr, nullptr, "h", "t",
                               "/tmp/kavro-sim-1000/gpio-state", "/tmp/kavro-sim-1000"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StatePathLimits, TooLongIsRefused) {
  StateLocation loc;
  ErrorBuffer err;
  // With its leading slash this is PATH_MAX + 1 characters. It is tried once as the file itself
  // and once as the XDG directory, where the fixed tail makes the result longer still.
  std::string long_path = "/" + std::string(PATH_MAX, 'a');
  EXPECT_FALSE(resolve_state_path(long_path.c_str(), nullptr, nullptr, nullptr, 0, loc, err));
  EXPECT_FALSE(resolve_state_path(nullptr, long_path.c_str(), nullptr, nullptr, 0, loc, err));
  EXPECT_EQ(std::string(err.reason.view()), "GPIO state file path is too long");
}

TEST_F(StateFile, MissingDirectoriesAreCreatedPrivate) {
  // The fixture points this variable at a file, and an explicit path wins over the XDG directory,
  // so it has to be unset for the choice below to be reached.
  EnvGuard state("KAVRO_SIM_STATE", std::nullopt);
  EnvGuard xdg("XDG_STATE_HOME", dir_ + "/xdg");
  ASSERT_EQ(EApiLibInitialize(), 0u);
  std::uint32_t s;
  read_bank(true, &s);
  ASSERT_EQ(s, 0u);
  EXPECT_FALSE(exists(dir_ + "/xdg")) << "reads create nothing";
  ASSERT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
  EXPECT_EQ(read_file(dir_ + "/xdg/kavro-sim/gpio-state"), state_text(0x0F, 0x15));
  // Both levels are checked, since the outer directory was missing too and must not be left more
  // open than the inner one.
  for (const char *d : {"/xdg", "/xdg/kavro-sim"}) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/xdg/kavro-sim/gpio-state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StateFile, TemporaryDirectoryFallbackMustBeOurs) {
  EnvGuard state("KAVRO_SIM_STATE", std::nullopt);
  EnvGuard xdg("XDG_STATE_HOME", std::nullopt);
  EnvGuard home("HOME", std::nullopt);
  // With the other three variables unset, only the temporary directory is left to choose, and it
  // points into the test's own directory.
  EnvGuard tmpdir("TMPDIR", dir_);
  std::string priv = dir_ + "/kavro-sim-" + std::to_string(geteuid());
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ASSERT_EQ(EApiGPIOSetLevel(5, 0xFF, 1), 0u);
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report the directory behind it.
  ASSERT_EQ(lstat(priv.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be 0700 and
  // nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(read_file(priv + "/gpio-state"), state_text(0x0F, 0x25));

  // Opens the directory to other users for reading. The library has to refuse it on the next run
  // rather than quietly tighten the mode.
  ASSERT_EQ(chmod(priv.c_str(), 0755), 0);
  ASSERT_EQ(restart(), 0u);
  ::testing::internal::CaptureStderr();
  std::uint32_t s;
  read_bank(true, &s);
  EXPECT_EQ(s, kStateError);
  EXPECT_EQ(EApiGPIOSetLevel(5, 0xFF, 0), kStateError);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "kavro-sim: " + priv + ": state directory is not private (mode must be 0700); refusing it\n")
      << "once per run";

  // A symlink to a private directory is refused too.
  std::string elsewhere = dir_ + "/elsewhere";
  // Moves the real directory aside and leaves a link under the old name. Restoring mode 0700 on
  // the target leaves the link as the only ground for refusal, so the message can be matched
  // exactly.
  ASSERT_EQ(rename(priv.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), priv.c_str()), 0);
  ASSERT_EQ(restart(), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EApiGPIOSetLevel(5, 0xFF, 0), kStateError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kavro-sim: " + priv + ": state directory is a symbolic link; refusing it\n");
  // Pin 5 is still high (0x05 | 0x20 = 0x25), so the refused attempts to clear it did not reach
  // the file through the link.
  EXPECT_EQ(read_file(elsewhere + "/gpio-state"), state_text(0x0F, 0x25));
}

// ---------------------------------------------------------------------------
// Persistence and laziness

TEST_F(StateFile, LevelWrittenByOneProcessIsReadByTheNext) {
  ASSERT_EQ(EApiLibInitialize(), 0u);
  EXPECT_FALSE(exists(state_path_)) << "no state until something is written";
  ASSERT_EQ(EApiGPIOSetLevel(6, 0xFF, 1), 0u);
  ASSERT_EQ(EApiGPIOSetDirection(0, 0xFF, 0), 0u);
  // Pin 6 adds 0x40 to the level, giving 0x45; making pin 0 an output clears bit 0 of the
  // direction, 0x0F to 0x0E. The second write must keep what the first one stored.
  EXPECT_EQ(read_file(state_path_), state_text(0x0E, 0x45));
  ASSERT_EQ(restart(), 0u);
  EXPECT_EQ(read_bank(true), 0x45u);
  EXPECT_EQ(read_bank(false), 0x0Eu);
  // Starts at 9 so that an output left unwritten cannot pass for the expected 1. For a single pin
  // the value comes back as 0 or 1, not as its bit in the bank.
  std::uint32_t pin = 9;
  ASSERT_EQ(EApiGPIOGetLevel(6, 0xFF, &pin), 0u);
  EXPECT_EQ(pin, 1u);
}

TEST_F(StateFile, WithoutStateTheBoardFileWordsApplyAndTheStateThenWins) {
  // Direction 0xF0 turns the default around and makes pins 0-3 outputs, which is why pin 0 may be
  // set below: 0x0C | 0x01 = 0x0D.
  ASSERT_EQ(init_with_board("gpio direction 0xf0\ngpio level 0x0c\n"), 0u);
  EXPECT_EQ(read_bank(false), 0xF0u);
  EXPECT_EQ(read_bank(true), 0x0Cu);
  ASSERT_EQ(EApiGPIOSetLevel(0, 0xFF, 1), 0u);
  EXPECT_EQ(read_file(state_path_), state_text(0xF0, 0x0D));
  ASSERT_EQ(restart(), 0u);
  // The board file still says 0x0C, so reading 0x0D shows that the stored words take precedence.
  EXPECT_EQ(read_bank(true), 0x0Du);
}

TEST_F(StateFile, InitAndBoardReadsNeverTouchTheState) {
  // Content that cannot be parsed serves as a tripwire: had one of the calls below loaded the
  // state, it would have put a message on standard error.
  write_file(state_path_, "garbage");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(EApiLibInitialize(), 0u);
  char buf[32];
  std::uint32_t len = sizeof buf, in, out;
  EXPECT_EQ(EApiBoardGetStringA(1, buf, &len), 0u);
  // The direction capabilities are the one GPIO query here; they must be answered without loading
  // the stored words.
  EXPECT_EQ(EApiGPIOGetDirectionCaps(kBank, &in, &out), 0u);
  EXPECT_EQ(EApiLibUnInitialize(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(state_path_), "garbage");
  EXPECT_FALSE(exists(state_path_ + ".lock"));
}

TEST_F(StateFile, IsReadAtTheFirstGpioCallNotAtInit) {
  ASSERT_EQ(EApiLibInitialize(), 0u);
  // Written after initialisation, so a library that had already loaded its words would report 0x05
  // instead.
  write_file(state_path_, state_text(0x00, 0xA5));
  EXPECT_EQ(read_bank(true), 0xA5u);
}

TEST_F(StateFile, WriteReReadsUnderTheLock) {
  ASSERT_EQ(EApiLibInitialize(), 0u);
  EXPECT_EQ(read_bank(true), 0x05u);  // cached from the board
  // Another process changes pin 7 meanwhile.
  write_file(state_path_, state_text(0x0F, 0x85));
  ASSERT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
  // 0x85 | 0x10 = 0x95 keeps the other process's pin 7. A write built on the cached 0x05 would
  // store 0x15 and lose it.
  EXPECT_EQ(read_file(state_path_), state_text(0x0F, 0x95));
  EXPECT_EQ(read_bank(true), 0x95u);
  // The input check also uses what is stored, not the cached words.
  write_file(state_path_, state_text(0x1F, 0x95));
  // Direction 0x1F now makes pin 4 an input. The cached 0x0F would still call it an output and let
  // the write through.
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 0), KAVRO_SIM_STATUS_PIN_IS_INPUT);
  EXPECT_EQ(read_file(state_path_), state_text(0x1F, 0x95));
}

// ---------------------------------------------------------------------------
// Concurrency: many processes, distinct pins, every write lands

TEST_F(StateFile, TwoHundredConcurrentWritersLoseNoUpdate) {
  // Without this the closing directory listing would also hold a trace file.
  unsetenv("KAVRO_SIM_TRACE");
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ASSERT_EQ(EApiGPIOSetDirection(kBank, 0xFF, 0x00), 0u);  // all outputs
  ASSERT_EQ(EApiGPIOSetLevel(kBank, 0xFF, 0x00), 0u);
  ASSERT_EQ(EApiLibUnInitialize(), 0u);
  constexpr int kRounds = 25;  // 8 writers each: 200 processes
  for (int round = 0; round < kRounds; ++round) {
    // Alternates 1, 0, 1 and so on, so each round has to change all eight pins. A lost update then
    // shows as a stale bit: losing pin 3 in round 0 would leave 0xF7 instead of 0xFF.
    std::uint32_t level = (round + 1) % 2;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> pids;
    // The writers are started while the gate's write end is still open here, so they wait until it
    // is closed below and then compete for the lock.
    for (std::uint32_t pin = 0; pin < 8; ++pin) pids.push_back(spawn_writer(gate, pin, level));
    close(gate[0]);
    close(gate[1]);  // all start together
    for (pid_t pid : pids) {
      int ws = 0;
      // Every child is collected before the file is read; otherwise a write still under way could
      // look like a lost one.
      ASSERT_EQ(waitpid(pid, &ws, 0), pid);
      EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "round " << round;
    }
    EXPECT_EQ(read_file(state_path_), state_text(0x00, level ? 0xFF : 0x00)) << "round " << round;
  }
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock"}));
}

// ---------------------------------------------------------------------------
// Atomic replacement

TEST_F(StateFile, NoTemporaryFileIsLeftBehind) {
  // The subdirectory does not exist yet, so the first write makes it. The trace stays in the
  // parent directory, which keeps it out of the listing.
  EnvGuard state("KAVRO_SIM_STATE", dir_ + "/sub/gpio-state");
  ASSERT_EQ(EApiLibInitialize(), 0u);
  for (std::uint32_t pin = 4; pin < 8; ++pin) ASSERT_EQ(EApiGPIOSetLevel(pin, 0xFF, 1), 0u);
  // A refused write must clean up as well: pin 0 is an input, so the level stays at 0x05 | 0xF0 =
  // 0xF5.
  EXPECT_EQ(EApiGPIOSetLevel(0, 0xFF, 1), KAVRO_SIM_STATUS_PIN_IS_INPUT);
  EXPECT_EQ(list_dir(dir_ + "/sub"), (std::vector<std::string>{"gpio-state", "gpio-state.lock"}));
  EXPECT_EQ(read_file(dir_ + "/sub/gpio-state"), state_text(0x0F, 0xF5));
}

TEST_F(StateFile, FailedTemporaryWriteLeavesTheOldStateWhole) {
  const std::string old = state_text(0x0F, 0x35);
  write_file(state_path_, old);
  int err_pipe[2];  // not a file: the size limit would cut the message
  ASSERT_EQ(pipe(err_pipe), 0);
  // The size limit applies to a whole process and a hard limit cannot normally be raised again, so
  // it is set in a child and the test program keeps its own.
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    // The temporary file may not grow past 10 bytes.
    unsetenv("KAVRO_SIM_TRACE");
    // The default action of SIGXFSZ would kill the child at the limit. Once it is ignored, the
    // write fails with EFBIG and the library has an error to handle.
    signal(SIGXFSZ, SIG_IGN);
    close(err_pipe[0]);
    dup2(err_pipe[1], 2);
    struct rlimit lim = {10, 10};
    setrlimit(RLIMIT_FSIZE, &lim);
    // The fork copied the parent's library state; the reset makes the child begin as a new process
    // would.
    reset_for_tests();
    if (EApiLibInitialize() != 0) _exit(2);
    // Exit code 0 means the expected error, 1 another status and 2 a failed initialisation. _exit
    // skips the exit handlers and buffered output inherited from the test program.
    _exit(EApiGPIOSetLevel(7, 0xFF, 1) == kStateError ? 0 : 1);
  }
  // The parent must drop its own copy of the write end, or the read loop below would never see end
  // of file.
  close(err_pipe[1]);
  std::string child_err;
  char buf[512];
  // Reads to end of file before waiting, so the child cannot block on a full pipe while the parent
  // waits for it to exit.
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) child_err.append(buf, n);
  close(err_pipe[0]);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(read_file(state_path_), old);
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock"}));
  // The temporary file carries the id of the process that writes, here the child's, which the
  // parent knows from fork.
  EXPECT_EQ(child_err, "kavro-sim: " + state_path_ + ".tmp." + std::to_string(pid) +
                           ": cannot write temporary state file: File too large\n");
}

// A new state that cannot be made durable is no new state: a crash could
// lose it after the rename, so the rename is not made.
TEST_F(StateFile, WriteWhoseSyncFailsLeavesTheOldStateWhole) {
  const std::string old = state_text(0x0F, 0x35);
  write_file(state_path_, old);
  ASSERT_EQ(EApiLibInitialize(), 0u);
  {
    // The inner scope limits the failure to one write; the call after it has to succeed without a
    // restart, so a failed sync must not leave the library stuck.
    test::FailingFileSyncs failing;
    EXPECT_EQ(EApiGPIOSetLevel(7, 0xFF, 1), kStateError);
  }
  EXPECT_EQ(read_file(state_path_), old);
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock", "trace"}));
  EXPECT_EQ(EApiGPIOSetLevel(7, 0xFF, 1), 0u) << "the next write works";
}

TEST_F(StateFile, StaleTemporaryWithOurNameIsReplaced) {
  // Uses this process's own id, because the write below runs in this process and therefore picks
  // the same temporary name, as after a crash and a reused id.
  write_file(state_path_ + ".tmp." + std::to_string(getpid()), "half a state");
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ASSERT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), 0u);
  EXPECT_EQ(read_file(state_path_), state_text(0x0F, 0x15));
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock", "trace"}));
}

// ---------------------------------------------------------------------------
// Refusals: symlinks, other file types, corrupt content

// Behind the link a valid state, which following it would "work" with, or
// a corrupt one, which must be refused as the link it is behind.
TEST_F(StateFile, SymlinkAtTheStatePathIsNeitherFollowedNorReplaced) {
  const std::string msg =
      "kavro-sim: " + state_path_ + ": GPIO state file is a symbolic link; refusing to follow it\n";
  for (const std::string &behind : {state_text(0x00, 0xAA), std::string("garbage\n")}) {
    SCOPED_TRACE(behind);
    std::string target = dir_ + "/target";
    write_file(target, behind);
    ASSERT_EQ(symlink(target.c_str(), state_path_.c_str()), 0);
    // A new run for each target, so that the message is due again on the second pass.
    ASSERT_EQ(restart(), 0u);
    ::testing::internal::CaptureStderr();
    std::uint32_t s;
    std::uint32_t v = read_bank(true, &s);
    EXPECT_EQ(s, kStateError);
    // The failed read left the caller's variable untouched: neither the target's 0xAA nor the
    // board's 0x05 came through.
    EXPECT_EQ(v, 0xDEADu);
    EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), msg) << "once per run";
    struct stat st;
    ASSERT_EQ(lstat(state_path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), behind);
    EXPECT_FALSE(exists(state_path_ + ".lock")) << "nothing is made beside a refused path";
    // The link has to go before the next pass, since symlink fails when the name already exists.
    ASSERT_EQ(unlink(state_path_.c_str()), 0);
  }
}

TEST_F(StateFile, DanglingSymlinksAreRefusedAndCreateNothing) {
  std::string target = dir_ + "/nowhere";
  // The target does not exist, so an open that followed the link would find nothing, and one that
  // creates files would make the target.
  ASSERT_EQ(symlink(target.c_str(), state_path_.c_str()), 0);
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ::testing::internal::CaptureStderr();
  std::uint32_t s;
  read_bank(true, &s);
  EXPECT_EQ(s, kStateError) << "read as a missing state";
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(exists(state_path_ + ".lock"));

  // Now the lock path is the symlink.
  ASSERT_EQ(unlink(state_path_.c_str()), 0);
  // The state path is now free and only the lock is a link. Without a lock there may be no write,
  // so neither the link's target nor a state file may appear.
  ASSERT_EQ(symlink(target.c_str(), (state_path_ + ".lock").c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "kavro-sim: " + state_path_ + ".lock: lock file is a symbolic link; refusing to follow it\n");
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(exists(state_path_));
}

// Refused once per run, without hanging, and with nothing made beside it.
TEST_F(StateFile, DirectoryFifoOrSocketAtTheStatePathIsRefused) {
  const std::string msg = "kavro-sim: " + state_path_ + ": GPIO state file is not a regular file\n";
  // The fifo is the case that could hang: opening one for reading normally blocks until a writer
  // comes. mknod makes the socket entry directly, with no socket to open or bind.
  const std::pair<const char *, int (*)(const std::string &)> kinds[] = {
      {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600); }},
      {"directory", [](const std::string &p) { return mkdir(p.c_str(), 0700); }},
      {"socket", [](const std::string &p) { return mknod(p.c_str(), S_IFSOCK | 0600, 0); }},
  };
  for (const auto &[kind, make] : kinds) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(make(state_path_), 0);
    ASSERT_EQ(restart(), 0u);
    ::testing::internal::CaptureStderr();
    std::uint32_t s;
    read_bank(false, &s);
    EXPECT_EQ(s, kStateError);
    read_bank(true, &s);
    EXPECT_EQ(s, kStateError);
    EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), msg);
    // The gpio-state listed here is the fifo, directory or socket itself; a lock file beside it
    // would show that the library went on after the refusal.
    EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "trace"}));
    // remove deletes both plain entries and empty directories, so one call clears the path for
    // each kind.
    ASSERT_EQ(remove(state_path_.c_str()), 0);
  }
}

// A path that can only name a directory is refused at the first write,
// whether or not that directory exists, and nothing is made for it: no
// directory, no lock, no temporary.
TEST_F(StateFile, PathThatCanOnlyNameADirectoryIsRefusedAndCreatesNothing) {
  // These end in a slash, "." or "..". Four lie below a directory that does not exist and the last
  // names one that does; the answer must be the same.
  const std::string kPaths[] = {dir_ + "/new/", dir_ + "/new/.", dir_ + "/new/..",
                                dir_ + "/new/sub/", dir_ + "/"};
  for (const std::string &path : kPaths) {
    SCOPED_TRACE(path);
    // Set before the restart, so that the new run sees this path from its start.
    EnvGuard state("KAVRO_SIM_STATE", path);
    ASSERT_EQ(restart(), 0u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kavro-sim: " + path + ": GPIO state file is not a regular file\n");
    EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"trace"});
  }
}

struct CorruptCase {
  const char *name;
  std::string text;
  friend void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }
};

// Joins the fixture's directory and environment with a parameter. WithParamInterface is used
// because TestWithParam would bring in a second Test base class.
class CorruptState : public test::SimTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptState, IsRefusedAndKept) {
  const std::string text = GetParam().text;
  write_file(state_path_, text);
  ASSERT_EQ(EApiLibInitialize(), 0u);
  ::testing::internal::CaptureStderr();
  std::uint32_t s;
  read_bank(true, &s);
  EXPECT_EQ(s, kStateError);
  read_bank(false, &s);
  EXPECT_EQ(s, kStateError);
  // A write must not repair the file by starting again from the board's words, since that would
  // destroy content the user may want to look at.
  EXPECT_EQ(EApiGPIOSetLevel(4, 0xFF, 1), kStateError);
  const std::string msg = "kavro-sim: " + state_path_ +
                          ": corrupt GPIO state file; not using it (remove it to start again "
                          "from the board's GPIO words)\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), msg) << "once per run";
  EXPECT_EQ(read_file(state_path_), text);
  // Unlike a refused link, this path names a regular file, so the calls get as far as making the
  // lock before the content is found bad.
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"gpio-state", "gpio-state.lock", "trace"}));
  // A new run says it again.
  ASSERT_EQ(restart(), 0u);
  ::testing::internal::CaptureStderr();
  read_bank(true, &s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), msg);
}

const std::string kGood = state_text(0x0F, 0x05);

// A good text has 61 bytes: 23 for the header, 21 for the direction line and 17 for the level
// line. Several cases keep that total, so a length check alone would pass them: short_word takes a
// digit from one word and gives it to the other, words_swapped reorders the lines, and nul_bytes
// is 61 zero bytes. The cut at 40 stops after five of the direction's eight digits.
INSTANTIATE_TEST_SUITE_P(
    Contents, CorruptState,
    ::testing::Values(
        CorruptCase{"empty", ""}, CorruptCase{"header_only", "kavro-sim-gpio-state 1\n"},
        CorruptCase{"truncated", kGood.substr(0, kGood.size() - 5)},
        CorruptCase{"cut_in_the_direction_word", kGood.substr(0, 40)},
        CorruptCase{"no_final_newline", kGood.substr(0, kGood.size() - 1)},
        CorruptCase{"extra_line", kGood + "\n"},
        CorruptCase{"second_level_line", kGood + "level 0x000000ff\n"},
        CorruptCase{"digit_past_f",
                    "kavro-sim-gpio-state 1\ndirection 0x0000000f\nlevel 0x00g00005\n"},
        CorruptCase{"other_version",
                    "kavro-sim-gpio-state 2\ndirection 0x0000000f\nlevel 0x00000005\n"},
        CorruptCase{"upper_case_hex",
                    "kavro-sim-gpio-state 1\ndirection 0x0000000F\nlevel 0x00000005\n"},
        CorruptCase{"short_word",
                    "kavro-sim-gpio-state 1\ndirection 0x000000f\nlevel 0x000000005\n"},
        CorruptCase{"words_swapped",
                    "kavro-sim-gpio-state 1\nlevel 0x00000005\ndirection 0x0000000f\n"},
        CorruptCase{"crlf", "kavro-sim-gpio-state 1\r\ndirection 0x0000000f\nlevel 0x00000005\n"},
        CorruptCase{"nul_bytes", std::string(61, '\0')}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro_sim
