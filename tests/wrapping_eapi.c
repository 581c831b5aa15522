/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a run: every value read goes to the next library's
 * EApiBoardGetValue, the board library the tool opened, and answers its
 * value plus 100 (one degree more as a temperature), as a test library
 * that wraps the real one does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

#include "eapi.h"

EApiStatus EApiBoardGetValue(EApiId id, uint32_t *value) {
  static EApiStatus (*next)(EApiId, uint32_t *);
  if (next == NULL) next = (EApiStatus(*)(EApiId, uint32_t *))dlsym(RTLD_NEXT, "EApiBoardGetValue");
  if (next == NULL) return EAPI_STATUS_UNSUPPORTED;
  EApiStatus status = next(id, value);
  if (status == EAPI_STATUS_OK) *value += 100;
  return status;
}
