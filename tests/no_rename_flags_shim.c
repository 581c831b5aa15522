/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a run to stand for a file system that knows no rename
 * flags: renameat2(2) with any flag fails with EINVAL, as on such a file
 * system, and each refusal appends a line to the file that
 * NO_RENAME_FLAGS_LOG names, so that a test sees the run took that path.
 * A rename without flags goes through. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int renameat2(int old_directory, const char *old_name, int new_directory, const char *new_name,
              unsigned int flags) {
  if (flags == 0) return renameat(old_directory, old_name, new_directory, new_name);
  const char *log = getenv("NO_RENAME_FLAGS_LOG");
  if (log != NULL) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "refused\n", 8);
      close(fd);
    }
  }
  errno = EINVAL;
  return -1;
}
