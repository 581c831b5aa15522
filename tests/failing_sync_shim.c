/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a run to stand for a disk that cannot make a write
 * durable: fsync(2) and fdatasync(2) of a regular file fail with EIO, as
 * after a write-back error. A directory's sync goes through. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int is_regular_file(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

int fsync(int fd) {
  if (is_regular_file(fd)) {
    errno = EIO;
    return -1;
  }
  return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
  if (is_regular_file(fd)) {
    errno = EIO;
    return -1;
  }
  return (int)syscall(SYS_fdatasync, fd);
}
