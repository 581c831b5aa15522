// SPDX-License-Identifier: Apache-2.0
// The GPIO state file (see sim_state.h).
#include "sim_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kavro_sim {
namespace {

constexpr std::string_view kDirectionPrefix = "direction 0x";
constexpr std::string_view kLevelPrefix = "level 0x";
constexpr std::string_view kTemporaryInfix = ".tmp.";
// Room left in a path for ".lock" / ".tmp.<pid>".
constexpr std::size_t kSuffixRoom = 32;
// Between two tries of a lock held by another process: short at first, as
// most writes take a millisecond or two, then at most this long.
constexpr long kFirstLockPollNs = 200000;
constexpr long kLastLockPollNs = 10000000;

bool parse_hex8(std::string_view s, std::uint32_t &out) {
  if (s.size() != 8) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  out = v;
  return true;
}

// Consumes "<prefix><8 hex digits>\n" from the front of s.
bool take_word(std::string_view &s, std::string_view prefix, std::uint32_t &out) {
  if (s.size() < prefix.size() + 9 || std::string_view(s.data(), prefix.size()) != prefix)
    return false;
  if (!parse_hex8(std::string_view(s.data() + prefix.size(), 8), out)) return false;
  if (s[prefix.size() + 8] != '\n') return false;
  s.remove_prefix(prefix.size() + 9);
  return true;
}

bool fail(ErrorBuffer &err, const char *subject, const char *what, int e) {
  err.clear();
  err.reason.add(what);
  if (e != 0) err.reason.add(": ").add(std::strerror(e));
  err.finish(subject);
  return false;
}

int open_retry(const char *path, int flags, mode_t mode = 0) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates every missing directory of dir with mode 0700.
bool make_dirs(TextBuf<PATH_MAX> dir, ErrorBuffer &err) {
  for (std::size_t i = 1; i <= dir.size; ++i) {
    if (i != dir.size && dir.data[i] != '/') continue;
    char saved = dir.data[i];
    dir.data[i] = '\0';
    if (mkdir(dir.data, 0700) != 0 && errno != EEXIST) {
      int e = errno;
      return fail(err, dir.data, "cannot create directory", e);
    }
    dir.data[i] = saved;
  }
  return true;
}

// The directory part of path ("." for a bare file name).
TextBuf<PATH_MAX> parent_of(const TextBuf<PATH_MAX> &path) {
  TextBuf<PATH_MAX> dir;
  std::string_view p = path.view();
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos)
    dir.add('.');
  else if (slash == 0)
    dir.add('/');
  else
    dir.add(std::string_view(p.data(), slash));
  return dir;
}

// The private fallback directory must be ours alone.
bool verify_private_dir(const char *dir, ErrorBuffer &err) {
  struct stat st;
  if (lstat(dir, &st) != 0) return fail(err, dir, "cannot use state directory", errno);
  if (S_ISLNK(st.st_mode))
    return fail(err, dir, "state directory is a symbolic link; refusing it", 0);
  if (!S_ISDIR(st.st_mode)) return fail(err, dir, "state directory is not a directory", 0);
  if (st.st_uid != geteuid())
    return fail(err, dir, "state directory is owned by another user; refusing it", 0);
  if ((st.st_mode & 07777) != 0700)
    return fail(err, dir, "state directory is not private (mode must be 0700); refusing it", 0);
  return true;
}

bool prepare_dirs(const StateLocation &loc, ErrorBuffer &err) {
  if (loc.private_dir.size != 0) {
    TextBuf<PATH_MAX> above = parent_of(loc.private_dir);
    if (!make_dirs(above, err)) return false;
    if (mkdir(loc.private_dir.c_str(), 0700) == 0) {
      // Undo any umask: the directory must be exactly 0700.
      if (chmod(loc.private_dir.c_str(), 0700) != 0)
        return fail(err, loc.private_dir.c_str(), "cannot set mode of state directory", errno);
    } else if (errno != EEXIST) {
      return fail(err, loc.private_dir.c_str(), "cannot create directory", errno);
    }
    return verify_private_dir(loc.private_dir.c_str(), err);
  }
  return make_dirs(parent_of(loc.file), err);
}

bool write_all(int fd, const char *p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

StateStamp stamp_of(const struct stat &st) {
  StateStamp s;
  s.present = true;
  s.dev = static_cast<std::uint64_t>(st.st_dev);
  s.ino = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  return s;
}

constinit bool g_coarse_timestamps = false;

bool same_stamp(const StateStamp &a, const StateStamp &b) {
  bool same_mtime =
      g_coarse_timestamps || (a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec);
  return a.present == b.present && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         same_mtime;
}

// A modification time later than the old file's, even within one tick of
// the file system's clock. Readers of this library hold the file they read
// open and so need no such help (see HeldState); one that only compares
// stamps, such as an earlier release's watch, tells the files apart by it
// where the file system keeps nanoseconds.
timespec next_mtime(const StateStamp &old) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!old.present) return now;
  bool later =
      now.tv_sec > old.mtime_sec || (now.tv_sec == old.mtime_sec && now.tv_nsec > old.mtime_nsec);
  if (later) return now;
  timespec t{static_cast<time_t>(old.mtime_sec), static_cast<long>(old.mtime_nsec) + 1};
  if (t.tv_nsec == 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec = 0;
  }
  return t;
}

bool write_failed(int fd, const TextBuf<PATH_MAX> &tmp, ErrorBuffer &err) {
  int e = errno;
  if (fd >= 0) close(fd);
  unlink(tmp.c_str());
  return fail(err, tmp.c_str(), "cannot write temporary state file", e);
}

// The lock is an flock on whatever file is at the path when it is opened.
// If that file was removed (by a cleaner of old files, say) another writer
// may have made a new one and locked that: holding the old one excludes
// nobody. So the locked file must still be the one at the path.
bool lock_is_current(int fd, const TextBuf<PATH_MAX> &lock_path) {
  struct stat held, at_path;
  return fstat(fd, &held) == 0 && lstat(lock_path.c_str(), &at_path) == 0 &&
         held.st_dev == at_path.st_dev && held.st_ino == at_path.st_ino;
}

struct HeldLock {
  int fd;
  const TextBuf<PATH_MAX> &path;
};

enum class Attempt { Done, Failed, LockLost };

// Writes the words to a new temporary file and renames it over the state
// file. On failure the state file is as it was and no temporary is left.
// LockLost: the lock file went away before the rename, so another writer
// may be in; nothing was replaced.
Attempt replace_state(const StateLocation &loc, const GpioWords &w, const StateStamp &old,
                      const HeldLock &lock, ErrorBuffer &err) {
  char text[kStateTextBytes];
  std::size_t n = format_state_text(w, text);
  TextBuf<PATH_MAX> tmp;
  tmp.add(loc.file.view()).add(kTemporaryInfix).dec(static_cast<unsigned>(getpid()));
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open_retry(tmp.c_str(), flags, 0600);
  if (fd < 0) {
    fail(err, tmp.c_str(), "cannot create temporary state file", errno);
    return Attempt::Failed;
  }
  if (!write_all(fd, text, n)) return write_failed(fd, tmp, err), Attempt::Failed;
  const timespec times[2] = {{0, UTIME_OMIT}, next_mtime(old)};
  futimens(fd, times);  // a help to some readers, never needed: a failure is ignored
  if (fsync(fd) != 0) return write_failed(fd, tmp, err), Attempt::Failed;
  if (close(fd) != 0) return write_failed(-1, tmp, err), Attempt::Failed;
  // The last moment to notice a removed lock file before a stale write
  // would replace another writer's.
  if (!lock_is_current(lock.fd, lock.path)) {
    unlink(tmp.c_str());
    return Attempt::LockLost;
  }
  if (rename(tmp.c_str(), loc.file.c_str()) != 0) {
    int e = errno;
    // Our temporary is gone: a writer that came in under a new lock file,
    // ours having been removed, took it for a dead writer's. Start over.
    if (e == ENOENT) return Attempt::LockLost;
    unlink(tmp.c_str());
    fail(err, loc.file.c_str(), "cannot replace GPIO state file", e);
    return Attempt::Failed;
  }
  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  TextBuf<PATH_MAX> dir = parent_of(loc.file);
  int dfd = open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return Attempt::Done;
}

// The name of the state file within its directory.
std::string_view base_name(const TextBuf<PATH_MAX> &path) {
  std::string_view p = path.view();
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos
             ? p
             : std::string_view(p.data() + slash + 1, p.size() - slash - 1);
}

// "<base>.tmp.<digits>": the name a writer gives its temporary file.
bool is_temporary_of(std::string_view name, std::string_view base) {
  std::size_t head = base.size() + kTemporaryInfix.size();
  if (name.size() <= head || std::string_view(name.data(), base.size()) != base ||
      std::string_view(name.data() + base.size(), kTemporaryInfix.size()) != kTemporaryInfix)
    return false;
  for (std::size_t i = head; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Temporaries are only made under the lock, so any found by the holder of
// the lock belongs to a writer that died before its rename.
void remove_stale_temporaries(const StateLocation &loc) {
  TextBuf<PATH_MAX> dir = parent_of(loc.file);
  std::string_view base = base_name(loc.file);
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent *e = readdir(d))
    if (is_temporary_of(e->d_name, base)) unlinkat(dirfd(d), e->d_name, 0);
  closedir(d);
}

// A state path that exists must be a regular file: nothing is created
// beside a symlink, a device or a directory that will be refused anyway,
// nor for a path that can only name a directory ("dir/", "dir/.", "..").
bool check_state_path(const StateLocation &loc, ErrorBuffer &err) {
  const char *path = loc.file.c_str();
  const std::string_view name = base_name(loc.file);
  if (name.empty() || name == "." || name == "..")
    return fail(err, path, "GPIO state file is not a regular file", 0);
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno == ENOENT) return true;
    return fail(err, path, "cannot open GPIO state file", errno);
  }
  if (S_ISLNK(st.st_mode))
    return fail(err, path, "GPIO state file is a symbolic link; refusing to follow it", 0);
  if (!S_ISREG(st.st_mode)) return fail(err, path, "GPIO state file is not a regular file", 0);
  return true;
}

std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool open_lock(const TextBuf<PATH_MAX> &lock_path, int &fd, ErrorBuffer &err) {
  const char *path = lock_path.c_str();
  // O_NONBLOCK | O_NOCTTY: whatever was planted there, opening it must not
  // wait or take a terminal.
  fd = open_retry(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == ELOOP)
      return fail(err, path, "lock file is a symbolic link; refusing to follow it", 0);
    return fail(err, path, "cannot open lock file", errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fd = -1;
    return fail(err, path, "lock file is not a regular file", 0);
  }
  return true;
}

// Tries the lock until the deadline, sleeping a little longer each time.
bool wait_for_lock(int fd, const TextBuf<PATH_MAX> &lock_path, std::uint32_t timeout_ms,
                   std::int64_t deadline, ErrorBuffer &err) {
  long pause_ns = kFirstLockPollNs;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(err, lock_path.c_str(), "cannot lock", errno);
    std::int64_t left = deadline - monotonic_ns();
    if (left <= 0) {
      err.clear();
      err.reason.add("GPIO state lock still held by another process after ").dec(timeout_ms);
      err.reason.add(" ms; giving up (KAVRO_SIM_LOCK_TIMEOUT_MS sets the wait)");
      err.finish(lock_path.c_str());
      return false;
    }
    timespec pause{0, left < pause_ns ? static_cast<long>(left) : pause_ns};
    nanosleep(&pause, nullptr);
    if (pause_ns < kLastLockPollNs)
      pause_ns = pause_ns * 2 < kLastLockPollNs ? pause_ns * 2 : kLastLockPollNs;
  }
}

bool lock_lost(const TextBuf<PATH_MAX> &lock_path, ErrorBuffer &err) {
  return fail(err, lock_path.c_str(), "lock file keeps being removed while in use; giving up", 0);
}

// Opens and takes the lock that is at the path, by the deadline.
bool take_lock(const TextBuf<PATH_MAX> &lock_path, std::uint32_t timeout_ms, std::int64_t deadline,
               int &fd, ErrorBuffer &err) {
  for (;;) {
    if (!open_lock(lock_path, fd, err)) return false;
    if (!wait_for_lock(fd, lock_path, timeout_ms, deadline, err)) {
      close(fd);
      return false;
    }
    if (lock_is_current(fd, lock_path)) return true;
    close(fd);
    if (monotonic_ns() >= deadline) return lock_lost(lock_path, err);
  }
}

// Under the lock: what another process wrote meanwhile is seen here.
Attempt update_locked(const StateLocation &loc, const HeldLock &lock, const GpioWords &initial,
                      StateUpdateFn fn, void *ctx, std::uint32_t &status, GpioWords &result,
                      ErrorBuffer &err) {
  remove_stale_temporaries(loc);
  GpioWords words = initial;
  HeldState seen;
  StateRead read = state_read(loc, words, err, &seen);
  const StateStamp old = seen.stamp;  // all that is wanted of it
  state_release(seen);
  switch (read) {
    case StateRead::Ok: break;
    case StateRead::Missing: words = initial; break;
    case StateRead::Error: return Attempt::Failed;
  }
  status = fn(words, ctx);
  if (status == 0) {
    Attempt a = replace_state(loc, words, old, lock, err);
    if (a != Attempt::Done) return a;
  }
  result = words;
  return Attempt::Done;
}

}  // namespace

bool parse_state_text(std::string_view s, GpioWords &out) {
  if (s.size() != kStateTextBytes ||
      std::string_view(s.data(), kStateHeader.size()) != kStateHeader)
    return false;
  s.remove_prefix(kStateHeader.size());
  GpioWords w{};
  if (!take_word(s, kDirectionPrefix, w.direction) || !take_word(s, kLevelPrefix, w.level) ||
      !s.empty())
    return false;
  out = w;
  return true;
}

std::size_t format_state_text(const GpioWords &w, char (&buf)[kStateTextBytes]) {
  TextBuf<kStateTextBytes + 1> t;
  t.add(kStateHeader).add("direction ").hex32(w.direction).add('\n');
  t.add("level ").hex32(w.level).add('\n');
  std::memcpy(buf, t.data, t.size);
  return t.size;
}

bool resolve_state_path(const char *state_env, const char *xdg, const char *home,
                        const char *tmpdir, unsigned uid, StateLocation &out, ErrorBuffer &err) {
  out.file.clear();
  out.private_dir.clear();
  auto set = [](const char *s) { return s != nullptr && s[0] != '\0'; };
  auto absolute = [&](const char *s) { return set(s) && s[0] == '/'; };
  if (set(state_env)) {
    out.file.add(state_env);
  } else if (absolute(xdg)) {
    out.file.add(xdg).add("/kavro-sim/gpio-state");
  } else if (absolute(home)) {
    out.file.add(home).add("/.local/state/kavro-sim/gpio-state");
  } else {
    const char *base = absolute(tmpdir) ? tmpdir : "/tmp";
    out.private_dir.add(base).add("/kavro-sim-").dec(uid);
    out.file.add(out.private_dir.view()).add("/gpio-state");
  }
  // A path cut short by the buffer fills it, so this catches that too.
  if (out.file.size + kSuffixRoom >= PATH_MAX) {
    err.clear();
    err.reason.add("GPIO state file path is too long");
    err.finish("state");
    return false;
  }
  return true;
}

bool state_location_from_env(StateLocation &out, ErrorBuffer &err) {
  return resolve_state_path(std::getenv("KAVRO_SIM_STATE"), std::getenv("XDG_STATE_HOME"),
                            std::getenv("HOME"), std::getenv("TMPDIR"),
                            static_cast<unsigned>(geteuid()), out, err);
}

StateRead state_read(const StateLocation &loc, GpioWords &out, ErrorBuffer &err, HeldState *held) {
  if (held) state_release(*held);
  const char *path = loc.file.c_str();
  if (loc.private_dir.size != 0) {
    struct stat st;
    if (lstat(loc.private_dir.c_str(), &st) != 0 && errno == ENOENT) return StateRead::Missing;
    if (!verify_private_dir(loc.private_dir.c_str(), err)) return StateRead::Error;
  }
  // O_NONBLOCK: a FIFO planted at the path must not hang us.
  int fd = open_retry(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return StateRead::Missing;
    if (errno == ELOOP) {
      fail(err, path, "GPIO state file is a symbolic link; refusing to follow it", 0);
    } else if (errno == ENXIO) {  // a socket, or a device with nothing behind it
      fail(err, path, "GPIO state file is not a regular file", 0);
    } else {
      fail(err, path, "cannot open GPIO state file", errno);
    }
    return StateRead::Error;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fail(err, path, "GPIO state file is not a regular file", 0);
    return StateRead::Error;
  }
  StateStamp read_stamp = stamp_of(st);
  char buf[kStateTextBytes + 1];
  std::size_t size = 0;
  while (size < sizeof buf) {
    ssize_t n = read(fd, buf + size, sizeof buf - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      fail(err, path, "cannot read GPIO state file", e);
      return StateRead::Error;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (!parse_state_text(std::string_view(buf, size), out)) {
    close(fd);
    fail(
        err, path,
        "corrupt GPIO state file; not using it (remove it to start again from the board's GPIO words)",
        0);
    return StateRead::Error;
  }
  if (held)
    *held = HeldState{read_stamp, fd};
  else
    close(fd);
  return StateRead::Ok;
}

void state_release(HeldState &held) {
  if (held.fd >= 0) close(held.fd);
  held = HeldState{};
}

void set_coarse_timestamps_for_tests(bool on) { g_coarse_timestamps = on; }

bool state_unchanged(const StateLocation &loc, const HeldState &held) {
  struct stat st;
  if (lstat(loc.file.c_str(), &st) != 0) return errno == ENOENT && !held.stamp.present;
  return S_ISREG(st.st_mode) && same_stamp(stamp_of(st), held.stamp);
}

bool parse_lock_timeout(const char *text, std::uint32_t &ms, ErrorBuffer &err) {
  if (text == nullptr || text[0] == '\0') {
    ms = kDefaultLockTimeoutMs;
    return true;
  }
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; text[i] >= '0' && text[i] <= '9' && v <= kMaxLockTimeoutMs; ++i)
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  if (text[i] != '\0' || v > kMaxLockTimeoutMs) {
    err.clear();
    err.reason.add("not a number of milliseconds from 0 to ").dec(kMaxLockTimeoutMs).add(": ");
    err.reason.quoted(text);
    err.finish("KAVRO_SIM_LOCK_TIMEOUT_MS");
    return false;
  }
  ms = static_cast<std::uint32_t>(v);
  return true;
}

bool state_update(const StateLocation &loc, const GpioWords &initial, StateUpdateFn fn, void *ctx,
                  std::uint32_t &status, GpioWords &result, ErrorBuffer &err) {
  if (!check_state_path(loc, err) || !prepare_dirs(loc, err)) return false;
  TextBuf<PATH_MAX> lock_path;
  lock_path.add(loc.file.view()).add(".lock");
  const std::int64_t deadline = monotonic_ns() + std::int64_t{loc.lock_timeout_ms} * 1000000;
  for (;;) {
    int lock_fd = -1;
    if (!take_lock(lock_path, loc.lock_timeout_ms, deadline, lock_fd, err)) return false;
    Attempt a =
        update_locked(loc, HeldLock{lock_fd, lock_path}, initial, fn, ctx, status, result, err);
    // Removed while we held it: another writer may have been in at the same
    // time and written over our change, so make it again under the new lock.
    bool held_throughout = a != Attempt::LockLost && lock_is_current(lock_fd, lock_path);
    close(lock_fd);  // releases the lock
    if (held_throughout) return a == Attempt::Done;
    if (monotonic_ns() >= deadline) return lock_lost(lock_path, err);
  }
}

}  // namespace kavro_sim
