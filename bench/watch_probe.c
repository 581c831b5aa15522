/* SPDX-License-Identifier: Apache-2.0 */
/* watch_probe SECONDS TICKS COMMAND [ARG...]: runs a long-lived polling
 * command with its standard output on /dev/null, ends it with SIGTERM once
 * SECONDS have passed or it has slept TICKS times (0: no bound on ticks),
 * and prints what it cost, one "name value" line each:
 *
 *   seconds        time from exec to SIGTERM
 *   ticks          times the command slept (see below)
 *   cpu_us         user plus system CPU time, from wait4
 *   user_us, sys_us
 *   early_ticks, early_rss_kib   resident memory once it had slept 100 times
 *   late_ticks, late_rss_kib     resident memory just before SIGTERM
 *   peak_kib       VmHWM, the high-water mark of its image, read at exit
 *   status         its exit status, or 128 + the signal that ended it
 *
 * A poller on a steady input blocks exactly once per tick, so the count of
 * its voluntary context switches is its count of ticks, read from outside
 * without touching the command. The peak is read as peak_rss reads it: the
 * child is traced, stopped as it exits while its memory is still mapped,
 * and address randomisation is off so that the figure repeats. Exits 0
 * when the figures were taken, 2 when they could not be. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define EARLY_TICKS 100
#define SAMPLE_PERIOD_NS 10000000L /* often enough to catch tick 100 at 1 ms */

struct process_status {
  long rss_kib, peak_kib, ticks;
};

struct figures {
  double seconds;
  long ticks, early_ticks, early_rss_kib, late_ticks, late_rss_kib, peak_kib;
  struct rusage usage;
  int status;
};

/* The status file's fields this probe reads, by their names there. */
static int read_process_status(pid_t pid, struct process_status *out) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE *file = fopen(path, "r");
  if (file == NULL) return -1;
  const struct {
    const char *format;
    long *into;
  } fields[] = {
      {"VmRSS: %ld kB", &out->rss_kib},
      {"VmHWM: %ld kB", &out->peak_kib},
      {"voluntary_ctxt_switches: %ld", &out->ticks},
  };
  out->rss_kib = out->peak_kib = out->ticks = -1;
  char line[256];
  while (fgets(line, sizeof line, file) != NULL) {
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
      if (sscanf(line, fields[i].format, fields[i].into) == 1) break;
  }
  fclose(file);
  return out->rss_kib < 0 || out->ticks < 0 ? -1 : 0;
}

static double seconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static long microseconds(const struct timeval *t) { return (long)t->tv_sec * 1000000L + (long)t->tv_usec; }

static pid_t start_traced(char **command) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null_output = open("/dev/null", O_WRONLY);
  if (null_output >= 0) dup2(null_output, STDOUT_FILENO);
  if (null_output > STDOUT_FILENO) close(null_output);
  personality(ADDR_NO_RANDOMIZE);
  /* A probe that is itself stopped must not leave a poller running. */
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ptrace(PTRACE_TRACEME, 0, NULL, NULL);
  execvp(command[0], command);
  perror("watch_probe: exec");
  _exit(127);
}

/* Handles one stop of the traced child and lets it go on: the exit stop
 * records the peak, a signal is passed on. Returns 1 once it has ended. */
static int handle_wait(pid_t pid, int status, struct figures *figures) {
  if (WIFEXITED(status) || WIFSIGNALED(status)) {
    figures->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 1;
  }
  int forward = 0;
  if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
    struct process_status at_exit;
    if (read_process_status(pid, &at_exit) == 0) figures->peak_kib = at_exit.peak_kib;
  } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
    /* It exec'd another program: a stop of ours, not a signal. */
  } else {
    forward = WSTOPSIG(status);
  }
  ptrace(PTRACE_CONT, pid, NULL, (void *)(long)forward);
  return 0;
}

/* Until SECONDS or TICKS: samples the child and records the two memory
 * figures. Returns 1 if the child ended on its own before that. */
static int sample_until_bound(pid_t pid, double seconds, long ticks, const struct timespec *start,
                              struct figures *figures) {
  const struct timespec pause = {0, SAMPLE_PERIOD_NS};
  for (;;) {
    int status = 0;
    pid_t waited = wait4(pid, &status, WNOHANG, &figures->usage);
    if (waited == pid && handle_wait(pid, status, figures)) return 1;
    struct process_status now;
    if (read_process_status(pid, &now) == 0) {
      if (figures->early_ticks < 0 && now.ticks >= EARLY_TICKS) {
        figures->early_ticks = now.ticks;
        figures->early_rss_kib = now.rss_kib;
      }
      figures->late_ticks = now.ticks;
      figures->late_rss_kib = now.rss_kib;
      if ((ticks > 0 && now.ticks >= ticks) || seconds_since(start) >= seconds) return 0;
    }
    nanosleep(&pause, NULL);
  }
}

static void print_figures(const struct figures *f) {
  printf("seconds %.3f\n", f->seconds);
  printf("ticks %ld\n", f->late_ticks);
  printf("cpu_us %ld\n", microseconds(&f->usage.ru_utime) + microseconds(&f->usage.ru_stime));
  printf("user_us %ld\n", microseconds(&f->usage.ru_utime));
  printf("sys_us %ld\n", microseconds(&f->usage.ru_stime));
  printf("early_ticks %ld\nearly_rss_kib %ld\n", f->early_ticks, f->early_rss_kib);
  printf("late_ticks %ld\nlate_rss_kib %ld\n", f->late_ticks, f->late_rss_kib);
  printf("peak_kib %ld\n", f->peak_kib);
  printf("status %d\n", f->status);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: watch_probe SECONDS TICKS COMMAND [ARG...]\n");
    return 2;
  }
  double seconds = strtod(argv[1], NULL);
  long ticks = strtol(argv[2], NULL, 10);
  pid_t pid = start_traced(argv + 3);
  if (pid < 0) {
    perror("watch_probe: fork");
    return 2;
  }

  struct figures figures = {.early_ticks = -1, .early_rss_kib = -1, .late_ticks = -1,
                            .late_rss_kib = -1, .peak_kib = -1, .status = -1};
  int status = 0;
  /* The stop after exec: from here on, stop again at exit. */
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    fprintf(stderr, "watch_probe: %s did not start\n", argv[3]);
    return 2;
  }
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);

  int ended_early = sample_until_bound(pid, seconds, ticks, &start, &figures);
  figures.seconds = seconds_since(&start);
  if (!ended_early) {
    kill(pid, SIGTERM);
    do {
      if (wait4(pid, &status, 0, &figures.usage) != pid) {
        if (errno == EINTR) continue;
        perror("watch_probe: wait4");
        return 2;
      }
    } while (!handle_wait(pid, status, &figures));
  }
  print_figures(&figures);
  if (ended_early) fprintf(stderr, "watch_probe: %s ended before it was stopped\n", argv[3]);
  return ended_early || figures.peak_kib < 0 ? 2 : 0;
}
