/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a run to hold it inside its first fsync(2) of a regular
 * file, where the file it writes is complete and its own; with
 * HELD_SYNC_OF=directory, inside its first sync of a directory instead,
 * where the file has just been renamed into place, as on a disk slow to
 * commit. The shim creates the file HELD_SYNC_GATE names with ".held"
 * added, so that a test knows the run is there, and returns once the file
 * HELD_SYNC_GATE names exists, or after 60 s. Later syncs go through at
 * once. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int held_once;

static void hold(void) {
  const char *gate = getenv("HELD_SYNC_GATE");
  if (gate == NULL || held_once) return;
  held_once = 1;
  char held[4096];
  snprintf(held, sizeof held, "%s.held", gate);
  int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  const struct timespec pause = {0, 1000000};
  for (int waited_ms = 0; waited_ms < 60000 && access(gate, F_OK) != 0; ++waited_ms)
    nanosleep(&pause, NULL);
}

static int held_kind(const struct stat *info) {
  const char *of = getenv("HELD_SYNC_OF");
  if (of != NULL && strcmp(of, "directory") == 0) return S_ISDIR(info->st_mode);
  return S_ISREG(info->st_mode);
}

int fsync(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0 && held_kind(&info)) hold();
  return (int)syscall(SYS_fsync, fd);
}
