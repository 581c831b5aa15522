/* SPDX-License-Identifier: Apache-2.0 */
/* A board library of one function: every value read answers 1234 (12.34
 * degrees as a temperature, where the simulated board says 45.50).
 * Preloaded before the simulated board, it shows whose function a run
 * calls; found alone as libKAVRO.so.2, it is a library that lacks the
 * others. */
#include "eapi.h"

EApiStatus EApiBoardGetValue(EApiId id, uint32_t *value) {
  (void)id;
  *value = 1234;
  return EAPI_STATUS_OK;
}
