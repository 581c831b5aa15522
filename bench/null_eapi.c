/* SPDX-License-Identifier: Apache-2.0 */
/* An EAPI library that answers every call at once with a constant, so that
 * benchmarks measure kavroctl's own cost and nothing of a board's. */
#include <string.h>

#include "eapi.h"

#ifndef NULL_EAPI_VENDOR
#define NULL_EAPI_VENDOR "KAVRO"
#endif

#define EXPORT __attribute__((visibility("default")))

EXPORT EApiStatus EApiLibInitialize(void) { return EAPI_STATUS_OK; }
EXPORT EApiStatus EApiLibUnInitialize(void) { return EAPI_STATUS_OK; }

EXPORT EApiStatus EApiBoardGetStringA(EApiId id, char *pBuffer, uint32_t *pBufLen) {
  const char *text = id == EAPI_ID_STR_MANUFACTURER ? NULL_EAPI_VENDOR : "NULL-BOARD";
  size_t length = strlen(text) + 1;
  if (length > *pBufLen) return 1;
  memcpy(pBuffer, text, length);
  *pBufLen = (uint32_t)length;
  return EAPI_STATUS_OK;
}

EXPORT EApiStatus EApiBoardGetValue(EApiId id, uint32_t *pValue) {
  *pValue = id == EAPI_ID_VAL_LIBRARY_VERSION ? 0x01000000u : 1234u;
  return EAPI_STATUS_OK;
}

EXPORT EApiStatus EApiVgaGetBacklightBrightness(EApiId id, uint32_t *pBright) {
  (void)id;
  *pBright = 80;
  return EAPI_STATUS_OK;
}

EXPORT EApiStatus EApiGPIOGetDirectionCaps(EApiId id, uint32_t *pInputs, uint32_t *pOutputs) {
  (void)id;
  *pInputs = 0xFF;
  *pOutputs = 0xFF;
  return EAPI_STATUS_OK;
}

EXPORT EApiStatus EApiGPIOGetDirection(EApiId id, uint32_t Bitmask, uint32_t *pDirection) {
  (void)id;
  *pDirection = 0x0F & Bitmask;
  return EAPI_STATUS_OK;
}

EXPORT EApiStatus EApiGPIOSetDirection(EApiId id, uint32_t Bitmask, uint32_t Direction) {
  (void)id, (void)Bitmask, (void)Direction;
  return EAPI_STATUS_OK;
}

/* Built with NULL_EAPI_TOGGLING_LEVELS, every read of the levels finds
 * every pin changed since the last one: a watch that prints a line, and
 * counts a change, at every tick. */
EXPORT EApiStatus EApiGPIOGetLevel(EApiId id, uint32_t Bitmask, uint32_t *pLevel) {
  (void)id;
#ifdef NULL_EAPI_TOGGLING_LEVELS
  static uint32_t levels = 0x05;
  levels ^= 0xFF;
  *pLevel = levels & Bitmask;
#else
  *pLevel = 0x05 & Bitmask;
#endif
  return EAPI_STATUS_OK;
}

EXPORT EApiStatus EApiGPIOSetLevel(EApiId id, uint32_t Bitmask, uint32_t Level) {
  (void)id, (void)Bitmask, (void)Level;
  return EAPI_STATUS_OK;
}
