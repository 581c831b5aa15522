/* SPDX-License-Identifier: Apache-2.0 */
/* peak_rss COMMAND [ARG...]: runs the command with its standard output on
 * /dev/null and prints the peak resident memory of its own image, in KiB.
 *
 * getrusage's ru_maxrss is no good here: the kernel folds the resident
 * memory of the forked copy of the parent that ran exec into it, which for
 * processes this small is most of the figure. Instead the child is traced
 * and stopped as it exits, while its memory is still mapped, and VmHWM,
 * the high-water mark of the image that exec started, is read from its
 * /proc status file. Exits with the command's status. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long high_water_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE *status = fopen(path, "r");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  return kib;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss COMMAND [ARG...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("peak_rss: fork");
    return 2;
  }
  if (pid == 0) {
    int null_output = open("/dev/null", O_WRONLY);
    if (null_output >= 0) dup2(null_output, STDOUT_FILENO);
    if (null_output > STDOUT_FILENO) close(null_output);
    personality(ADDR_NO_RANDOMIZE);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execvp(argv[1], argv + 1);
    perror("peak_rss: exec");
    _exit(127);
  }

  long kib = -1;
  int status = 0;
  int first_stop = 1;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int signal = WSTOPSIG(status);
    int forward = 0;
    if (first_stop && signal == SIGTRAP) {
      /* The stop after exec: from here on, stop again at exit. */
      ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
      first_stop = 0;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      kib = high_water_kib(pid);
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      /* A command that execs another (a wrapper): the figure is the last
       * image's, and the stop is ours, not a signal to pass on. */
    } else {
      forward = signal;
    }
    ptrace(PTRACE_CONT, pid, NULL, (void *)(long)forward);
  }
  if (kib < 0) {
    fprintf(stderr, "peak_rss: no figure for %s\n", argv[1]);
    return 2;
  }
  printf("%ld\n", kib);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
