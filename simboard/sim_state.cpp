// SPDX-License-Identifier: Apache-2.0
// The GPIO state file (see sim_state.h).
#include "sim_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kavro_sim {
namespace {

constexpr std::string_view kDirectionPrefix = "direction 0x";
constexpr std::string_view kLevelPrefix = "level 0x";
// Room left in a path for ".lock" / ".tmp.<pid>".
constexpr std::size_t kSuffixRoom = 32;

bool parse_hex8(std::string_view s, std::uint32_t& out) {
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
bool take_word(std::string_view& s, std::string_view prefix, std::uint32_t& out) {
  if (s.size() < prefix.size() + 9 || std::string_view(s.data(), prefix.size()) != prefix) return false;
  if (!parse_hex8(std::string_view(s.data() + prefix.size(), 8), out)) return false;
  if (s[prefix.size() + 8] != '\n') return false;
  s.remove_prefix(prefix.size() + 9);
  return true;
}

bool fail(ErrorBuffer& err, const char* subject, const char* what, int e) {
  err.clear();
  err.reason.add(what);
  if (e != 0) err.reason.add(": ").add(std::strerror(e));
  err.finish(subject);
  return false;
}

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates every missing directory of dir with mode 0700.
bool make_dirs(TextBuf<PATH_MAX> dir, ErrorBuffer& err) {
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
TextBuf<PATH_MAX> parent_of(const TextBuf<PATH_MAX>& path) {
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
bool verify_private_dir(const char* dir, ErrorBuffer& err) {
  struct stat st;
  if (lstat(dir, &st) != 0) return fail(err, dir, "cannot use state directory", errno);
  if (S_ISLNK(st.st_mode)) return fail(err, dir, "state directory is a symbolic link; refusing it", 0);
  if (!S_ISDIR(st.st_mode)) return fail(err, dir, "state directory is not a directory", 0);
  if (st.st_uid != geteuid()) return fail(err, dir, "state directory is owned by another user; refusing it", 0);
  if ((st.st_mode & 07777) != 0700)
    return fail(err, dir, "state directory is not private (mode must be 0700); refusing it", 0);
  return true;
}

bool prepare_dirs(const StateLocation& loc, ErrorBuffer& err) {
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

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the words to a new temporary file and renames it over the state
// file. On failure the state file is as it was and no temporary is left.
bool replace_state(const StateLocation& loc, const GpioWords& w, ErrorBuffer& err) {
  char text[kStateTextBytes];
  std::size_t n = format_state_text(w, text);
  TextBuf<PATH_MAX> tmp;
  tmp.add(loc.file.view()).add(".tmp.").dec(static_cast<unsigned>(getpid()));
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open_retry(tmp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a process with our pid that died mid-write; we hold the lock,
    // so nobody else is using it.
    unlink(tmp.c_str());
    fd = open_retry(tmp.c_str(), flags, 0600);
  }
  if (fd < 0) return fail(err, tmp.c_str(), "cannot create temporary state file", errno);
  if (!write_all(fd, text, n) || fsync(fd) != 0) {
    int e = errno;
    close(fd);
    unlink(tmp.c_str());
    return fail(err, tmp.c_str(), "cannot write temporary state file", e);
  }
  if (close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return fail(err, tmp.c_str(), "cannot write temporary state file", e);
  }
  if (rename(tmp.c_str(), loc.file.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return fail(err, loc.file.c_str(), "cannot replace GPIO state file", e);
  }
  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  TextBuf<PATH_MAX> dir = parent_of(loc.file);
  int dfd = open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace

bool parse_state_text(std::string_view s, GpioWords& out) {
  if (s.size() != kStateTextBytes || std::string_view(s.data(), kStateHeader.size()) != kStateHeader)
    return false;
  s.remove_prefix(kStateHeader.size());
  GpioWords w{};
  if (!take_word(s, kDirectionPrefix, w.direction) || !take_word(s, kLevelPrefix, w.level) ||
      !s.empty())
    return false;
  out = w;
  return true;
}

std::size_t format_state_text(const GpioWords& w, char (&buf)[kStateTextBytes]) {
  TextBuf<kStateTextBytes + 1> t;
  t.add(kStateHeader).add("direction ").hex32(w.direction).add('\n');
  t.add("level ").hex32(w.level).add('\n');
  std::memcpy(buf, t.data, t.size);
  return t.size;
}

bool resolve_state_path(const char* state_env, const char* xdg, const char* home,
                        const char* tmpdir, unsigned uid, StateLocation& out, ErrorBuffer& err) {
  out.file.clear();
  out.private_dir.clear();
  auto set = [](const char* s) { return s != nullptr && s[0] != '\0'; };
  auto absolute = [&](const char* s) { return set(s) && s[0] == '/'; };
  if (set(state_env)) {
    out.file.add(state_env);
  } else if (absolute(xdg)) {
    out.file.add(xdg).add("/kavro-sim/gpio-state");
  } else if (absolute(home)) {
    out.file.add(home).add("/.local/state/kavro-sim/gpio-state");
  } else {
    const char* base = absolute(tmpdir) ? tmpdir : "/tmp";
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

bool state_location_from_env(StateLocation& out, ErrorBuffer& err) {
  return resolve_state_path(std::getenv("KAVRO_SIM_STATE"), std::getenv("XDG_STATE_HOME"),
                            std::getenv("HOME"), std::getenv("TMPDIR"),
                            static_cast<unsigned>(geteuid()), out, err);
}

StateRead state_read(const StateLocation& loc, GpioWords& out, ErrorBuffer& err) {
  const char* path = loc.file.c_str();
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
  close(fd);
  if (!parse_state_text(std::string_view(buf, size), out)) {
    fail(err, path, "corrupt GPIO state file; not using it (remove it to start again from the board's GPIO words)", 0);
    return StateRead::Error;
  }
  return StateRead::Ok;
}

bool state_update(const StateLocation& loc, const GpioWords& initial, StateUpdateFn fn, void* ctx,
                  std::uint32_t& status, GpioWords& result, ErrorBuffer& err) {
  if (!prepare_dirs(loc, err)) return false;
  TextBuf<PATH_MAX> lock_path;
  lock_path.add(loc.file.view()).add(".lock");
  int lock_fd = open_retry(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    if (errno == ELOOP) return fail(err, lock_path.c_str(), "lock file is a symbolic link; refusing to follow it", 0);
    return fail(err, lock_path.c_str(), "cannot open lock file", errno);
  }
  struct stat st;
  if (fstat(lock_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(lock_fd);
    return fail(err, lock_path.c_str(), "lock file is not a regular file", 0);
  }
  int rc;
  do rc = flock(lock_fd, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    close(lock_fd);
    return fail(err, lock_path.c_str(), "cannot lock", e);
  }
  // Under the lock: what another process wrote meanwhile is seen here.
  GpioWords words = initial;
  bool ok = true;
  switch (state_read(loc, words, err)) {
    case StateRead::Ok: break;
    case StateRead::Missing: words = initial; break;
    case StateRead::Error: ok = false; break;
  }
  if (ok) {
    status = fn(words, ctx);
    if (status == 0) ok = replace_state(loc, words, err);
    if (ok) result = words;
  }
  close(lock_fd);  // releases the lock
  return ok;
}

}  // namespace kavro_sim
