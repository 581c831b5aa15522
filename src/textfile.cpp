// SPDX-License-Identifier: Apache-2.0
#include "textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "format.h"
#include "output.h"

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomHexDigits = 16;
constexpr mode_t kFileMode = 0644;
// The most of the file's name a temporary keeps: NAME_MAX less the two
// dots, the random part and the suffix.
constexpr std::size_t kKeptNameBytes = NAME_MAX - 2 - kRandomHexDigits - kTemporarySuffix.size();
// The reason of a refused path, beside the errno values of failed calls.
constexpr int kNotRegular = -1;
// Each look at the path that something else changed before the rename
// costs one; a path changed this often is given up with EAGAIN.
constexpr int kInstallAttempts = 8;

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct Target {
  std::string directory;  // "." when the path names none
  std::string name;
};

Target split(const std::string &path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string reason(int code) {
  return code == kNotRegular ? "not a regular file" : std::strerror(code);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool random_hex(std::string &digits) {
  unsigned char bytes[kRandomHexDigits / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  for (unsigned char byte : bytes) {
    digits += hex_digit(byte >> 4);
    digits += hex_digit(byte);
  }
  return true;
}

enum class Entry { absent, regular, other };

// What `name` in the directory is, the name itself and not what a link
// points to; false, with errno, when that cannot be told.
bool look_at(int directory, const std::string &name, Entry &entry) {
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    entry = S_ISREG(info.st_mode) ? Entry::regular : Entry::other;
    return true;
  }
  if (errno != ENOENT) return false;
  entry = Entry::absent;
  return true;
}

// 0 when `name` is absent or a regular file, else kNotRegular or errno.
int check_target(int directory, const std::string &name) {
  Entry entry = Entry::absent;
  if (!look_at(directory, name, entry)) return errno;
  return entry == Entry::other ? kNotRegular : 0;
}

// True when `fd` is still the file named `name` in the directory.
bool still_named(int directory, const std::string &name, int fd) {
  struct stat by_name {
  }, by_fd{};
  return ::fstatat(directory, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

// Removes our temporary, and only it: after a failed exchange the name
// may hold what was at the path.
void remove_own_temporary(int directory, const std::string &temporary, int fd) {
  if (still_named(directory, temporary, fd)) ::unlinkat(directory, temporary.c_str(), 0);
}

// Opens `name` for its lock, only when it is a regular file of this user.
// A run that replaces the file swaps what was at the path under its
// temporary's name for a moment, and that may be a device node put there:
// it is looked at through an O_PATH descriptor, which opens nothing, and
// only a regular file is opened again, through that descriptor, so that
// the very inode looked at is the one opened. Another user's file is left
// to that user, in a shared (sticky) directory above all, where root
// alone could remove it.
int open_own_regular(int directory, const std::string &name) {
  Descriptor path(::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (path.get() < 0 || ::fstat(path.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid())
    return -1;
  const std::string again = "/proc/self/fd/" + std::to_string(path.get());
  return ::open(again.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Removes the temporaries that no live run holds the lock of: regular
// files of this user only, never what another run swapped out of the path.
void remove_stale_temporaries(int directory, const std::string &target) {
  int listing_fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR *listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (dirent *entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (!is_temporary_of(name, target)) continue;
    Descriptor fd(open_own_regular(directory, name));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (still_named(directory, name, fd.get())) ::unlinkat(directory, name.c_str(), 0);
  }
  ::closedir(listing);
}

// A new temporary, locked for as long as this run holds it. A run that
// cleans up between our create and our lock may remove it: then another.
int create_temporary(int directory, const std::string &target, std::string &name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string random;
    if (!random_hex(random)) return -1;
    name = temporary_name(target, random);
    Descriptor fd(::openat(directory, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (fd.get() < 0 && errno == EEXIST) continue;
    if (fd.get() < 0) return -1;
    if (::flock(fd.get(), LOCK_EX) != 0) return -1;
    if (still_named(directory, name, fd.get())) return fd.release();
  }
  errno = EEXIST;
  return -1;
}

bool write_all(int fd, std::string_view content) {
  errno = out::write_fully(fd, content);
  return errno == 0;
}

bool fill(int fd, std::string_view content) {
  return write_all(fd, content) && ::fchmod(fd, kFileMode) == 0 && ::fsync(fd) == 0;
}

// After the exchange, what was at the path is under the temporary's name.
// A regular file is the old file: removed. Anything else was put at the
// path since we looked: it goes back where it was, at once, and the new
// file with it to the temporary's name, for the caller to remove.
int settle_exchange(int directory, const std::string &temporary, const std::string &name) {
  Entry old = Entry::absent;
  if (!look_at(directory, temporary, old)) old = Entry::other;
  if (old == Entry::regular) ::unlinkat(directory, temporary.c_str(), 0);
  if (old != Entry::other) return 0;
  // What came back is put back: exchanged with what is at the path now,
  // or renamed into the path if that went meanwhile.
  if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_EXCHANGE) == 0 ||
      (errno == ENOENT &&
       ::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0))
    return kNotRegular;
  return errno == EEXIST ? kNotRegular : errno;
}

// A file system without the rename flags (EINVAL; some network file
// systems): the path is looked at once more right before a plain rename.
// There alone, a narrow window stays open between that look and the
// rename, in which something put at the path would be replaced.
int rename_after_look(int directory, const std::string &temporary, const std::string &name) {
  if (int refused = check_target(directory, name); refused != 0) return refused;
  return ::renameat(directory, temporary.c_str(), directory, name.c_str()) == 0 ? 0 : errno;
}

// Puts the filled temporary at the path, where there is nothing or a
// regular file, without a window in which something else put there could
// be replaced: the rename itself refuses a path that is no longer absent
// (RENAME_NOREPLACE), and replaces a regular file by swapping the two
// (RENAME_EXCHANGE), so that what it took away can be looked at and put
// back. When the path changed since it was looked at, it is looked at
// again. 0, kNotRegular or errno.
int install(int directory, const std::string &temporary, const std::string &name) {
  for (int attempt = 0; attempt < kInstallAttempts; ++attempt) {
    Entry entry = Entry::absent;
    if (!look_at(directory, name, entry)) return errno;
    if (entry == Entry::other) return kNotRegular;
    unsigned flags = entry == Entry::absent ? RENAME_NOREPLACE : RENAME_EXCHANGE;
    if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), flags) == 0)
      return entry == Entry::absent ? 0 : settle_exchange(directory, temporary, name);
    if (errno == EINVAL) return rename_after_look(directory, temporary, name);
    // EEXIST: something appeared at the path; ENOENT: the file there went.
    if (errno != EEXIST && errno != ENOENT) return errno;
  }
  return EAGAIN;
}

// The directory of the file, and whether it can be synced. One that can
// be written and searched but not read (mode 0300, for a user other than
// root) cannot be opened to read or sync, yet names can be made and
// renamed in it: it is opened for that alone (O_PATH), and its sync is
// left out. The rename is then not made durable by this run: after a
// crash the path may hold the old file instead of the new, each whole,
// which a reader of a file rewritten every few seconds may see anyway.
int open_directory(const std::string &directory, bool &can_sync) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  can_sync = fd >= 0;
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string beside(const Target &target, const std::string &name) {
  if (target.directory == "/") return "/" + name;
  return target.directory + "/" + name;
}

}  // namespace

KeptFile::~KeptFile() {
  for (int fd : {installed_fd_, incoming_fd_})
    if (fd >= 0) ::close(fd);
}

void KeptFile::remove() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The temporary first: a write still going on in another thread either
  // renames it before it is looked at, and it is then found at the path,
  // or finds it gone, and cannot rename it after.
  for (const std::string *name : {&temporary_, &path_}) {
    if (name->empty()) continue;
    // With the files held open, their inode numbers cannot name others.
    if (still_named(AT_FDCWD, *name, installed_fd_) || still_named(AT_FDCWD, *name, incoming_fd_))
      ::unlink(name->c_str());
  }
}

void KeptFile::incoming(int fd, std::string temporary) {
  std::lock_guard<std::mutex> hold(mutex_);
  incoming_fd_ = fd;
  temporary_ = std::move(temporary);
}

void KeptFile::settle(bool installed) {
  std::lock_guard<std::mutex> hold(mutex_);
  int gone = incoming_fd_;
  if (installed) {
    gone = installed_fd_;
    installed_fd_ = incoming_fd_;
    // The lock kept the temporary from another run's cleanup; at the path
    // it needs none, and another writer may swap it out to a temporary's
    // name, which that cleanup must then be free to remove.
    ::flock(installed_fd_, LOCK_UN);
  }
  if (gone >= 0) ::close(gone);
  incoming_fd_ = -1;
  temporary_.clear();
}

std::string temporary_name(std::string_view name, std::string_view random) {
  std::string temporary = ".";
  temporary += name.substr(0, kKeptNameBytes);
  temporary += '.';
  temporary += random;
  temporary += kTemporarySuffix;
  return temporary;
}

bool is_temporary_of(std::string_view entry, std::string_view name) {
  std::string_view kept = name.substr(0, kKeptNameBytes);
  const std::size_t random_at = 1 + kept.size() + 1;
  if (entry.size() != random_at + kRandomHexDigits + kTemporarySuffix.size()) return false;
  if (entry[0] != '.' || entry.substr(1, kept.size()) != kept || entry[random_at - 1] != '.')
    return false;
  if (entry.substr(random_at + kRandomHexDigits) != kTemporarySuffix) return false;
  std::string_view random = entry.substr(random_at, kRandomHexDigits);
  return std::all_of(random.begin(), random.end(), is_lower_hex);
}

bool replace_file(const std::string &path, std::string_view content, std::string &error,
                  KeptFile *kept) {
  Target target = split(path);
  // A path that ends in "/", "." or ".." can only name a directory.
  if (target.name.empty() || target.name == "." || target.name == "..") {
    error = reason(kNotRegular);
    return false;
  }
  bool can_sync = false;
  Descriptor directory(open_directory(target.directory, can_sync));
  if (directory.get() < 0) {
    error = reason(errno);
    return false;
  }
  // Refused before anything beside it is created or cleaned up.
  if (int refused = check_target(directory.get(), target.name); refused != 0) {
    error = reason(refused);
    return false;
  }
  remove_stale_temporaries(directory.get(), target.name);

  std::string temporary;
  const int file = create_temporary(directory.get(), target.name, temporary);
  if (file < 0) {
    error = reason(errno);
    return false;
  }
  // A keeper holds the new file from here on, before any slow step.
  Descriptor owned(kept == nullptr ? file : -1);
  if (kept != nullptr) kept->incoming(file, beside(target, temporary));
  int failure = fill(file, content) ? install(directory.get(), temporary, target.name) : errno;
  if (failure != 0) {
    error = reason(failure);
    remove_own_temporary(directory.get(), temporary, file);
    if (kept != nullptr) kept->settle(false);
    return false;
  }
  if (kept != nullptr) kept->settle(true);
  // The rename itself is made durable with the directory.
  if (can_sync) ::fsync(directory.get());
  return true;
}
