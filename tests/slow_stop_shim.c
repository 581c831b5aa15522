/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a run to make the board library's stop slow, as a maker's
 * library that waits for its controller to settle: EApiLibUnInitialize
 * waits SLOW_STOP_MS milliseconds (1000 without it), then stops the
 * library it stands in front of. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

uint32_t EApiLibUnInitialize(void) {
  const char *text = getenv("SLOW_STOP_MS");
  long ms = text != NULL ? strtol(text, NULL, 10) : 1000;
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  uint32_t (*stop)(void) = (uint32_t(*)(void))dlsym(RTLD_NEXT, "EApiLibUnInitialize");
  return stop != NULL ? stop() : 0xFFFFFFFFu;
}
