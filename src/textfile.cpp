// SPDX-License-Identifier: Apache-2.0
#include "textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomHexDigits = 16;
constexpr mode_t kFileMode = 0644;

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

// ".<name>.<16 hex digits>.tmp": hidden, and never matched by "*.prom".
std::string temporary_prefix(const std::string &name) { return "." + name + "."; }

bool is_temporary_of(std::string_view entry, const std::string &prefix) {
  if (entry.size() != prefix.size() + kRandomHexDigits + kTemporarySuffix.size()) return false;
  if (entry.substr(0, prefix.size()) != prefix) return false;
  if (entry.substr(entry.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  for (char c : entry.substr(prefix.size(), kRandomHexDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool random_hex(std::string &digits) {
  unsigned char bytes[kRandomHexDigits / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    digits += kHex[byte >> 4];
    digits += kHex[byte & 0xF];
  }
  return true;
}

// True when `fd` is still the file named `name` in the directory.
bool still_named(int directory, const std::string &name, int fd) {
  struct stat by_name {}, by_fd {};
  return ::fstatat(directory, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

// Removes the temporaries that no live run holds the lock of.
void remove_stale_temporaries(int directory, const std::string &prefix) {
  int listing_fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR *listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (dirent *entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (!is_temporary_of(name, prefix)) continue;
    Descriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (still_named(directory, name, fd.get())) ::unlinkat(directory, name.c_str(), 0);
  }
  ::closedir(listing);
}

// A new temporary, locked for as long as this run holds it. A run that
// cleans up between our create and our lock may remove it: then another.
int create_temporary(int directory, const std::string &prefix, std::string &name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    name = prefix;
    if (!random_hex(name)) return -1;
    name += kTemporarySuffix;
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
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Fills, syncs and renames the temporary; false with errno on failure.
bool publish(int directory, int fd, const std::string &temporary, const std::string &name,
             std::string_view content) {
  return write_all(fd, content) && ::fchmod(fd, kFileMode) == 0 && ::fsync(fd) == 0 &&
         ::renameat(directory, temporary.c_str(), directory, name.c_str()) == 0;
}

}  // namespace

bool replace_file(const std::string &path, std::string_view content, std::string &error) {
  Target target = split(path);
  if (target.name.empty() || target.name == "." || target.name == "..") {
    error = std::strerror(EISDIR);
    return false;
  }
  Descriptor directory(::open(target.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::string prefix = temporary_prefix(target.name);
  remove_stale_temporaries(directory.get(), prefix);

  std::string temporary;
  Descriptor fd(create_temporary(directory.get(), prefix, temporary));
  if (fd.get() < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!publish(directory.get(), fd.get(), temporary, target.name, content)) {
    error = std::strerror(errno);
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    return false;
  }
  // The rename itself is made durable with the directory.
  ::fsync(directory.get());
  return true;
}
