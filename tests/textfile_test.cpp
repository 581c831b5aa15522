// SPDX-License-Identifier: Apache-2.0
// `--metrics textfile PATH` against what may stand at PATH: it replaces a
// regular file or creates one, and refuses anything else (a device node,
// a FIFO, a socket, a directory, a symbolic link) without touching it or
// anything beside it, also when such a thing takes the place of a regular
// file while runs write. The device nodes are made here, in a temporary
// directory, never the system's. Also: a file name of up to 255 bytes, a
// write that fails, a run's temporary beside another run, and a file
// system whose renames take no flags.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace kavroctl_test {
namespace {

using Result = kavroctl_test::Run;  // a plain "Run" in a test body is testing::Test::Run
namespace fs = std::filesystem;

// The folder's entries but the simulated board's own (its trace and state
// files).
std::set<std::string> entries_of(const std::string &directory) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("trace-", 0) != 0 && name.rfind("gpio-state", 0) != 0) names.insert(name);
  }
  return names;
}

// What an entry is, the entry itself and not what a link points to.
struct Identity {
  bool exists = false;
  mode_t mode = 0;
  ino_t inode = 0;
  dev_t rdev = 0;
  std::string link;  // a symbolic link's target

  bool operator==(const Identity &) const = default;
};

void PrintTo(const Identity &id, std::ostream *os) {
  if (!id.exists) {
    *os << "(nothing)";
    return;
  }
  *os << "mode " << std::oct << id.mode << std::dec << ", inode " << id.inode;
  if (!id.link.empty()) *os << ", link to " << id.link;
}

Identity identity(const std::string &path) {
  Identity id;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return id;
  id = {true, info.st_mode, info.st_ino, info.st_rdev, {}};
  if (S_ISLNK(info.st_mode)) id.link = fs::read_symlink(path).string();
  return id;
}

// A character device with the numbers of the null device, made in the
// test's own directory: needs root (CAP_MKNOD), as the tests run under CI.
bool make_device(const std::string &path) {
  return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

bool make_socket(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  close(fd);  // the socket file stays
  return bound;
}

bool under_ci() {
  const char *ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Skips a case that needs root, and fails it under CI, which has root.
#define REQUIRE_DEVICE_NODE(made)                                                    \
  do {                                                                               \
    if (!(made)) {                                                                   \
      if (under_ci() || errno != EPERM) FAIL() << "mknod: " << std::strerror(errno); \
      GTEST_SKIP() << "making a device node needs root";                             \
    }                                                                                \
  } while (0)

const std::string kStale = ".kavro.prom.0123456789abcdef.tmp";

class TextfilePath : public ::testing::Test {
 protected:
  std::string in_folder(const std::string &name) const { return board_.folder() + "/" + name; }
  std::string path() const { return in_folder("kavro.prom"); }
  Result write(const std::string &target, const RunOptions &options = {}) const {
    return board_.run({"--metrics", "textfile", target}, options);
  }
  SimulatedBoard board_;
};

// --- Refused paths ---------------------------------------------------------------

struct Refusal {
  std::string name;
  // Makes what stands at the path; false when it could not.
  std::function<bool(const std::string &path, const std::string &folder)> make;
  bool needs_root;
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class RefusedPath : public TextfilePath, public ::testing::WithParamInterface<Refusal> {};

// One stderr line, status 1, nothing printed; what is at the path, and
// every entry beside it (a stale temporary too: nothing is cleaned up for
// a refused path), stay as they were. The board is still read.
TEST_P(RefusedPath, IsLeftAsItWas) {
  const Refusal &c = GetParam();
  bool made = c.make(path(), board_.folder());
  if (c.needs_root) REQUIRE_DEVICE_NODE(made);
  ASSERT_TRUE(made) << std::strerror(errno);
  std::ofstream(in_folder(kStale)) << "half";
  Identity before = identity(path());
  std::set<std::string> entries = entries_of(board_.folder());

  Result run = write(path());
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kavroctl: cannot write " + path() + ": not a regular file\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(call_names(run.trace).back(), "EApiLibUnInitialize");
  EXPECT_EQ(identity(path()), before);
  EXPECT_EQ(entries_of(board_.folder()), entries);
  EXPECT_EQ(read_file(in_folder("victim")), "keep me\n");
}

bool make_victim(const std::string &folder) {
  return static_cast<bool>(std::ofstream(folder + "/victim") << "keep me\n");
}

INSTANTIATE_TEST_SUITE_P(
    NotARegularFile, RefusedPath,
    ::testing::Values(Refusal{"device_node",
                              [](const std::string &p, const std::string &f) {
                                return make_victim(f) && make_device(p);
                              },
                              true},
                      Refusal{"fifo",
                              [](const std::string &p, const std::string &f) {
                                return make_victim(f) && mkfifo(p.c_str(), 0644) == 0;
                              },
                              false},
                      Refusal{"socket",
                              [](const std::string &p, const std::string &f) {
                                return make_victim(f) && make_socket(p);
                              },
                              false},
                      Refusal{"directory",
                              [](const std::string &p, const std::string &f) {
                                return make_victim(f) && mkdir(p.c_str(), 0755) == 0;
                              },
                              false},
                      Refusal{"symlink_to_a_regular_file",
                              [](const std::string &p, const std::string &f) {
                                return make_victim(f) &&
                                       symlink((f + "/victim").c_str(), p.c_str()) == 0;
                              },
                              false},
                      Refusal{"symlink_to_nothing",
                              [](const std::string &p, const std::string &f) {
                                return make_victim(f) &&
                                       symlink((f + "/absent").c_str(), p.c_str()) == 0;
                              },
                              false},
                      Refusal{"symlink_to_a_device",
                              [](const std::string &p, const std::string &f) {
                                return make_victim(f) && make_device(f + "/device") &&
                                       symlink((f + "/device").c_str(), p.c_str()) == 0;
                              },
                              true}),
    [](const auto &info) { return info.param.name; });

// A path whose last component can only name a directory.
TEST_F(TextfilePath, APathOfADirectoryIsRefused) {
  for (const std::string &target :
       {board_.folder() + "/", board_.folder() + "/.", board_.folder() + "/.."}) {
    Result run = write(target);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.err, "kavroctl: cannot write " + target + ": not a regular file\n");
    EXPECT_EQ(run.status, 1);
  }
}

// A run swaps the old file out of the path under its temporary's name for a
// moment, and what it swaps out may be a device node that took the path's
// place: the cleanup of the other runs removes what has a temporary's name
// only when it is a regular file, and never opens anything else.
TEST_F(TextfilePath, CleanupRemovesOnlyRegularFiles) {
  const std::string device = in_folder(".kavro.prom.00000000000000d0.tmp");
  const std::string fifo = in_folder(".kavro.prom.00000000000000f0.tmp");
  const std::string directory = in_folder(".kavro.prom.0000000000000d10.tmp");
  const std::string stale = in_folder(kStale);
  bool made = make_device(device);
  REQUIRE_DEVICE_NODE(made);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  std::ofstream(stale) << "half";
  const Identity before[] = {identity(device), identity(fifo), identity(directory)};

  Result run = write(path());
  SCOPED_TRACE(describe_run(run));
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(stale)) << "a stale regular temporary is removed";
  EXPECT_EQ(identity(device), before[0]);
  EXPECT_EQ(identity(fifo), before[1]);
  EXPECT_EQ(identity(directory), before[2]);
}

// --- Names up to the longest ------------------------------------------------------

TEST_F(TextfilePath, ANameOfUpTo255BytesIsWritten) {
  Result printed = board_.run({"--metrics"});
  for (std::size_t length : {233u, 234u, 255u}) {
    const std::string target = in_folder(std::string(length - 5, 'k') + ".prom");
    Result run = write(target);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(target), printed.out) << length;
    // Written over an existing file as well.
    run = write(target);
    EXPECT_EQ(run.status, 0);
  }
  std::set<std::string> left = entries_of(board_.folder());
  for (const std::string &name : left) EXPECT_NE(name[0], '.') << "a temporary left: " << name;

  const std::string too_long = in_folder(std::string(256, 'k'));
  Result run = write(too_long);
  EXPECT_EQ(run.err, "kavroctl: cannot write " + too_long + ": File name too long\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(entries_of(board_.folder()), left);
}

// --- A path that changes while runs write ---------------------------------------

// Swaps two entries of the folder, the path and a stand-by name, as fast as
// it can until stopped; an exchange keeps both objects whole, so that the
// one that is not a regular file can be found again afterwards.
class Swapper {
 public:
  Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_)
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    });
  }
  ~Swapper() { stop(); }
  Swapper(const Swapper &) = delete;
  Swapper &operator=(const Swapper &) = delete;
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

struct Intruder {
  std::string name;
  bool needs_root;
};

void PrintTo(const Intruder &c, std::ostream *os) { *os << c.name; }

class PathThatChanges : public TextfilePath, public ::testing::WithParamInterface<Intruder> {};

// The path is a regular file one moment and a device node (or a symbolic
// link) the next. Every run replaced a regular file or refused, with the
// one line; the device node or the link is never replaced: afterwards it
// is still at the path or at the stand-by name, the same inode. A run that
// refuses may leave the regular file it took away under a temporary's
// name, for the next run's cleanup: nothing but regular files beside.
TEST_P(PathThatChanges, NeverReplacesWhatIsNotARegularFile) {
  const std::string standby = in_folder("standby");
  std::ofstream(path()) << "old\n";
  ASSERT_TRUE(make_victim(board_.folder()));
  bool made = GetParam().name == "device_node"
                  ? make_device(standby)
                  : symlink(in_folder("victim").c_str(), standby.c_str()) == 0;
  if (GetParam().needs_root) REQUIRE_DEVICE_NODE(made);
  ASSERT_TRUE(made);
  const Identity intruder = identity(standby);
  const std::string refusal = "kavroctl: cannot write " + path() + ": not a regular file\n";

  std::vector<Result> results;
  {
    Swapper swapper(path(), standby);
    for (int round = 0; round < 25; ++round) {
      std::vector<StartedRun> runs;
      for (int i = 0; i < 8; ++i) runs.push_back(board_.start({"--metrics", "textfile", path()}));
      for (Result &result : wait_all(runs)) results.push_back(std::move(result));
    }
    std::cout << "swaps while the runs wrote: " << swapper.stop() << "\n";
  }
  int replaced = 0, refused = 0;
  for (const Result &run : results) {
    SCOPED_TRACE(describe_run(run));
    EXPECT_FALSE(run.timed_out);
    ASSERT_TRUE(run.status == 0 || run.status == 1);
    EXPECT_EQ(run.err, run.status == 0 ? "" : refusal);
    (run.status == 0 ? replaced : refused) += 1;
  }
  std::cout << replaced << " runs replaced the regular file, " << refused << " refused\n";

  Identity at_path = identity(path()), at_standby = identity(standby);
  EXPECT_TRUE(at_path == intruder || at_standby == intruder) << "the intruder was replaced";
  const Identity &other = at_path == intruder ? at_standby : at_path;
  EXPECT_TRUE(S_ISREG(other.mode));
  for (const std::string &name : entries_of(board_.folder())) {
    if (name == "standby" || name == "kavro.prom") continue;
    EXPECT_TRUE(S_ISREG(identity(in_folder(name)).mode)) << name;
  }
  EXPECT_EQ(read_file(in_folder("victim")), "keep me\n");
}

INSTANTIATE_TEST_SUITE_P(Intruders, PathThatChanges,
                         ::testing::Values(Intruder{"device_node", true},
                                           Intruder{"symlink", false}),
                         [](const auto &info) { return info.param.name; });

// --- A write that fails ------------------------------------------------------------

struct FailedWrite {
  std::string name;
  Stdout stdout_mode;
  const char *shim;  // preloaded into the run, or none
  std::string reason;
};

void PrintTo(const FailedWrite &c, std::ostream *os) { *os << c.name; }

class WriteThatFails : public TextfilePath, public ::testing::WithParamInterface<FailedWrite> {};

// The content cannot be written whole (a file-size limit, as a full disk)
// or made durable (a sync that fails): nothing is installed. The old file
// stays whole, no temporary is left, and the run says why with status 1.
TEST_P(WriteThatFails, LeavesTheOldFileWhole) {
  const FailedWrite &c = GetParam();
  std::ofstream(path()) << "last minute's numbers\n";
  RunOptions options;
  options.stdout_mode = c.stdout_mode;
  if (c.shim != nullptr) options.settings = preloading(c.shim);
  Result run = board_.run({"--metrics", "textfile", path()}, options);
  SCOPED_TRACE(describe_run(run));
  // Under the size limit the board's trace fails too, and says so first.
  EXPECT_TRUE(run.err.ends_with("kavroctl: cannot write " + path() + ": " + c.reason + "\n"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(path()), "last minute's numbers\n");
  for (const std::string &name : entries_of(board_.folder()))
    EXPECT_NE(name[0], '.') << "a temporary left: " << name;
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteThatFails,
                         ::testing::Values(FailedWrite{"file_size_limit", Stdout::size_limited_file,
                                                       nullptr, "File too large"},
                                           FailedWrite{"sync_fails", Stdout::pipe,
                                                       FAILING_SYNC_SHIM, "Input/output error"}),
                         [](const auto &info) { return info.param.name; });

// --- A run's temporary beside another run ------------------------------------------

// A run holds the lock of its temporary for as long as the temporary is
// its own: another run that cleans up the stale temporaries meanwhile
// leaves it, and the held run then installs its file. The first run is
// held inside the sync of its temporary, written whole, while the second
// runs from start to end.
TEST_F(TextfilePath, ALiveRunsTemporaryIsLeftToIt) {
  const std::string gate = in_folder("gate");
  RunOptions held_in_sync;
  held_in_sync.settings = preloading(HELD_SYNC_SHIM);
  held_in_sync.settings.push_back("HELD_SYNC_GATE=" + gate);
  std::optional<StartedRun> held(board_.start({"--metrics", "textfile", path()}, held_in_sync));
  const auto deadline = std::chrono::steady_clock::now() + default_time_limit();
  while (std::chrono::steady_clock::now() < deadline && !fs::exists(gate + ".held")) usleep(1000);
  ASSERT_TRUE(fs::exists(gate + ".held")) << "the first run never reached its sync";
  auto temporaries = [&] {
    std::set<std::string> names;
    for (const std::string &name : entries_of(board_.folder()))
      if (name.rfind(".kavro.prom.", 0) == 0) names.insert(name);
    return names;
  };
  const std::set<std::string> held_temporary = temporaries();
  ASSERT_EQ(held_temporary.size(), 1u);

  Result other = write(path());
  EXPECT_EQ(other.status, 0) << describe_run(other);
  EXPECT_EQ(temporaries(), held_temporary) << "the other run removed the held one's temporary";

  std::ofstream(gate) << "go\n";
  Result first = held->wait();
  SCOPED_TRACE(describe_run(first));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(read_file(path()), board_.run({"--metrics"}).out);
  EXPECT_EQ(temporaries(), std::set<std::string>{});
}

// --- Directories of other users ----------------------------------------------------

constexpr uid_t kNobody = 65534;

// A run of kavroctl as the user nobody, untraced (the trace's folder is
// not that user's).
Result as_nobody(const SimulatedBoard &board, const std::vector<std::string> &args) {
  RunOptions options;
  options.program = "setpriv";
  options.settings = {"KAVRO_SIM_TRACE="};
  std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   KAVROCTL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return board.run(argv, options);
}

// A directory its user may write and search but not read (mode 0300):
// names can be made and renamed there, so the file is written, created
// and then replaced, though the directory cannot be opened to be synced.
TEST_F(TextfilePath, AWriteAndSearchOnlyDirectoryTakesTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a run as another user needs root";
  ASSERT_EQ(chmod(board_.folder().c_str(), 0711), 0);
  const std::string drop = in_folder("drop");
  ASSERT_EQ(mkdir(drop.c_str(), 0700), 0);
  ASSERT_EQ(chown(drop.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(drop.c_str(), 0300), 0);
  Result probe = as_nobody(board_, {"--version"});
  if (probe.status != 0) GTEST_SKIP() << "cannot run as nobody here:\n" << describe_run(probe);

  const std::string target = drop + "/kavro.prom";
  const std::string printed = board_.run({"--metrics"}).out;
  for (const char *round : {"created", "replaced"}) {
    Result run = as_nobody(board_, {"--metrics", "textfile", target});
    SCOPED_TRACE(std::string(round) + "\n" + describe_run(run));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(target), printed);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }
  EXPECT_EQ(entries_of(drop), std::set<std::string>{"kavro.prom"});
}

// A run cleans up only its own user's stale temporaries: another user's
// are that user's to clean, in a shared directory, sticky or not, and
// even for root, who could remove them.
TEST_F(TextfilePath, CleanupLeavesOtherUsersTemporaries) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
  for (mode_t mode : {01777, 0777}) {
    SCOPED_TRACE(mode == 01777 ? "sticky" : "not sticky");
    const std::string shared = in_folder(mode == 01777 ? "sticky" : "shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), mode), 0);
    const std::string theirs = shared + "/.kavro.prom.00000000000000aa.tmp";
    const std::string ours = shared + "/.kavro.prom.00000000000000bb.tmp";
    std::ofstream(theirs) << "half";
    std::ofstream(ours) << "half";
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);

    Result run = write(shared + "/kavro.prom");
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::exists(theirs)) << "another user's temporary went";
    EXPECT_FALSE(fs::exists(ours)) << "our own stale temporary stayed";
  }
}

// --- A file system whose renames take no flags --------------------------------------

// With every flagged rename refused (EINVAL, as some network file systems
// answer), the run looks at the path once more and renames without flags:
// a regular file is still replaced or created, anything else refused.
TEST_F(TextfilePath, WithoutRenameFlagsTheFileIsStillReplacedAndTheRestRefused) {
  const std::string log = in_folder("refused-renames");
  RunOptions no_rename_flags;
  no_rename_flags.settings = preloading(NO_RENAME_FLAGS_SHIM);
  no_rename_flags.settings.push_back("NO_RENAME_FLAGS_LOG=" + log);
  Result created = write(path(), no_rename_flags);
  Result replaced = write(path(), no_rename_flags);
  const std::string fifo = in_folder("fifo");
  mkfifo(fifo.c_str(), 0644);
  Result refused = write(fifo, no_rename_flags);

  Result printed = board_.run({"--metrics"});
  for (const Result *run : {&created, &replaced}) {
    SCOPED_TRACE(describe_run(*run));
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(run->status, 0);
  }
  EXPECT_EQ(read_file(path()), printed.out);
  EXPECT_EQ(read_file(log), "refused\nrefused\n") << "both runs took the way without flags";
  EXPECT_EQ(refused.err, "kavroctl: cannot write " + fifo + ": not a regular file\n");
  EXPECT_EQ(refused.status, 1);
  for (const std::string &name : entries_of(board_.folder()))
    EXPECT_NE(name[0], '.') << "a temporary left: " << name;
}

}  // namespace
}  // namespace kavroctl_test
