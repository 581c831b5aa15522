// SPDX-License-Identifier: Apache-2.0
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Every report fits in one buffer; a longer output is flushed as it fills.
char buffer[8192];
std::size_t buffered = 0;
bool stdout_closed = false;
int write_error = 0;  // errno of the first failed write, or 0

void write_all(const char *data, std::size_t size) {
  if (write_error != 0) return;
  if (stdout_closed) {
    write_error = EBADF;
    return;
  }
  while (size > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      // A non-blocking standard output that is full now is not an error.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable = {STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
      }
      write_error = errno;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void flush() {
  write_all(buffer, buffered);
  buffered = 0;
}

void report_write_error() {
  static constexpr std::string_view prefix = "kavroctl: cannot write standard output: ";
  const char *reason = std::strerror(write_error);
  char line[200];
  std::size_t length = prefix.copy(line, sizeof line - 2);
  std::size_t reason_length = std::min(std::strlen(reason), sizeof line - 2 - length);
  std::memcpy(line + length, reason, reason_length);
  length += reason_length;
  line[length++] = '\n';
  (void)!::write(STDERR_FILENO, line, length);
}

}  // namespace

namespace out {

void guard_standard_descriptors() {
  // A reader that went away is a failed write like any other, reported
  // with status 1, not a death by signal.
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) stdout_closed = true;
    int reserved = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (reserved != fd && reserved >= 0) ::close(reserved);
  }
}

void text(std::string_view s) {
  while (!s.empty()) {
    if (buffered == sizeof buffer) flush();
    std::size_t chunk = s.copy(buffer + buffered, sizeof buffer - buffered);
    buffered += chunk;
    s.remove_prefix(chunk);
  }
}

void decimal(std::uint64_t n) {
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  text(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

}  // namespace out

void finish(int status) {
  flush();
  if (write_error != 0) {
    report_write_error();
    status = 1;
  }
  ::_exit(status);
}

void finish_with(std::string_view message, int status) {
  out::text(message);
  finish(status);
}

// What the C++ runtime is left to do in the tool: allocate, and end the
// process where it would throw. The tests and the fuzz harness never link
// this file; they keep the runtime's own.
namespace {

// The tool is built without exceptions (src/CMakeLists.txt) and catches
// none, so every throw would end in std::terminate. This ends the process
// the same way: the line the runtime's terminate handler writes, then
// abort().
[[noreturn]] void terminate_after(std::string_view type, std::string_view what) {
  for (std::string_view part :
       {std::string_view("terminate called after throwing an instance of '"), type,
        std::string_view("'\n  what():  "), what, std::string_view("\n")})
    (void)!::write(STDERR_FILENO, part.data(), part.size());
  std::abort();
}

}  // namespace

// Straight to the C library's allocator, which memcheck and the address
// sanitizer watch; there is no new-handler to call first.
void *operator new(std::size_t size) {
  if (void *block = std::malloc(size == 0 ? 1 : size)) return block;
  terminate_after("std::bad_alloc", "std::bad_alloc");
}

void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }

// The helpers through which the runtime's inline code throws. Defining
// them keeps its exception support, unwinder and demangler out of the
// binary. Should the tool come to need another one, the link fails with a
// duplicate definition: add that one here.
namespace std {

void __throw_bad_alloc() { terminate_after("std::bad_alloc", "std::bad_alloc"); }
void __throw_bad_array_new_length() {
  terminate_after("std::bad_array_new_length", "std::bad_array_new_length");
}
void __throw_length_error(const char *what) { terminate_after("std::length_error", what); }
void __throw_logic_error(const char *what) { terminate_after("std::logic_error", what); }
// Reached from the bounds checks of string_view::copy and substr where the
// optimiser cannot drop them (a Debug or sanitizer build); the format is
// shown as it is, unformatted.
void __throw_out_of_range_fmt(const char *format, ...) {
  terminate_after("std::out_of_range", format);
}

}  // namespace std
