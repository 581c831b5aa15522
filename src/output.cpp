// SPDX-License-Identifier: Apache-2.0
#include "output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <signal.h>
#include <unistd.h>

namespace {

// Every report fits in one buffer; a longer output is flushed as it fills.
char buffer[8192];
std::size_t buffered = 0;
bool stdout_closed = false;
int write_error = 0;  // errno of the first failed write, or 0

// Waits until a non-blocking descriptor can take more; false when even
// the wait failed.
bool wait_writable(int fd) {
  pollfd writable = {fd, POLLOUT, 0};
  return ::poll(&writable, 1, -1) >= 0 || errno == EINTR;
}

void write_all(const char *data, std::size_t size) {
  // Only bytes that have to be written can fail a run: a closed standard
  // output is no error for a run that prints nothing.
  if (write_error != 0 || size == 0) return;
  write_error = stdout_closed ? EBADF : out::write_fully(STDOUT_FILENO, {data, size});
}

// One line, whatever the message holds: a control character in it (from a
// path the user gave, say) is shown as '?'.
void write_stderr(std::string_view first, std::string_view second) {
  std::string line;
  line.reserve(first.size() + second.size() + 1);
  for (std::string_view part : {first, second})
    for (char c : part) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

namespace out {

int write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
    // A write that takes nothing and reports no error would be retried
    // for ever.
    if (written == 0) return EIO;
    if (written < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void guard_standard_descriptors() {
  // A reader that went away, or a file that would grow past the size
  // limit, is a failed write like any other, reported with status 1, not
  // a death by signal.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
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

int flush() {
  write_all(buffer, buffered);
  buffered = 0;
  return write_error;
}

std::string_view pending() { return std::string_view(buffer, buffered); }

void discard() {
  buffered = 0;
  write_error = 0;
}

void error_line(std::string_view message) { write_stderr("kavroctl: ", message); }

int finish(int status) {
  if (int error = flush(); error != 0) {
    write_stderr("kavroctl: cannot write standard output: ", std::strerror(error));
    return 1;
  }
  return status;
}

}  // namespace out
