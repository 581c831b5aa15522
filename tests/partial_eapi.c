/* SPDX-License-Identifier: Apache-2.0 */
/* A board library with only some of the functions: every value read
 * answers 1234 (12.34 degrees as a temperature, where the simulated board
 * says 45.50). Built two ways:
 *  - that one function alone: preloaded before the simulated board, it
 *    shows whose function a run calls; found alone as libKAVRO.so.2, it is
 *    a library that cannot even be started;
 *  - with PARTIAL_EAPI_VENDOR, also the start, the stop and the string
 *    reads (every string is that name): a library that starts on the
 *    vendor's board and lacks the backlight and every GPIO function. */
#include <string.h>

#include "eapi.h"

EApiStatus EApiBoardGetValue(EApiId id, uint32_t *value) {
  (void)id;
  *value = 1234;
  return EAPI_STATUS_OK;
}

#ifdef PARTIAL_EAPI_VENDOR
EApiStatus EApiLibInitialize(void) { return EAPI_STATUS_OK; }

EApiStatus EApiLibUnInitialize(void) { return EAPI_STATUS_OK; }

EApiStatus EApiBoardGetStringA(EApiId id, char *buffer, uint32_t *length) {
  (void)id;
  if (*length <= strlen(PARTIAL_EAPI_VENDOR)) return EAPI_STATUS_UNSUPPORTED;
  strcpy(buffer, PARTIAL_EAPI_VENDOR);
  return EAPI_STATUS_OK;
}
#endif
