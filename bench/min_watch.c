/* SPDX-License-Identifier: Apache-2.0 */
/* The floor for a GPIO watch: min_watch [INTERVAL_MS]. It starts the
 * library, then makes one level read of the whole bank per tick on
 * absolute deadlines of the monotonic clock (default every 50 ms), which
 * is the least a watch can do, and nothing else: no output, since a watch
 * on a steady bank prints only its start lines. A tick that overruns is
 * skipped, not made up. SIGINT, SIGTERM or SIGHUP stop the library and end
 * it with status 0; a failed read ends it with status 1. */
#define _POSIX_C_SOURCE 200809L /* clock_nanosleep, sigaction */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "eapi.h"

#define NS_PER_MS 1000000L
#define NS_PER_S 1000000000L

static volatile sig_atomic_t stop_requested;

static void request_stop(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

static void catch_stop_signals(void) {
  static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action = {0};
  action.sa_handler = request_stop;  /* no SA_RESTART: the sleep must end */
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof stop_signals / sizeof stop_signals[0]; ++i)
    sigaction(stop_signals[i], &action, NULL);
}

static int64_t to_ns(const struct timespec *t) {
  return (int64_t)t->tv_sec * NS_PER_S + t->tv_nsec;
}

static struct timespec from_ns(int64_t ns) {
  struct timespec t = {.tv_sec = (time_t)(ns / NS_PER_S), .tv_nsec = (long)(ns % NS_PER_S)};
  return t;
}

/* The next deadline on the grid that started at the first read and is
 * still ahead of now: an overrun skips ticks instead of bunching them. */
static int64_t next_deadline(int64_t deadline, int64_t period) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  deadline += period;
  int64_t late = to_ns(&now) - deadline;
  if (late >= 0) deadline += (late / period + 1) * period;
  return deadline;
}

static long interval_ms(int argc, char **argv) {
  if (argc < 2) return 50;
  char *end = NULL;
  long value = strtol(argv[1], &end, 10);
  return *argv[1] != '\0' && *end == '\0' && value >= 1 && value <= 60000 ? value : -1;
}

int main(int argc, char **argv) {
  long interval = interval_ms(argc, argv);
  if (interval < 0) return 2;
  catch_stop_signals();
  if (EApiLibInitialize() != EAPI_STATUS_OK) return 1;

  const int64_t period = interval * NS_PER_MS;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int64_t deadline = to_ns(&start);
  int status = 0;
  while (!stop_requested) {
    uint32_t level = 0;
    if (EApiGPIOGetLevel(EAPI_ID_GPIO_BANK, EAPI_GPIO_ALL_PINS, &level) != EAPI_STATUS_OK) {
      status = 1;
      break;
    }
    deadline = next_deadline(deadline, period);
    struct timespec wake = from_ns(deadline);
    while (!stop_requested &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, NULL) == EINTR) {
    }
  }
  EApiLibUnInitialize();
  return status;
}
