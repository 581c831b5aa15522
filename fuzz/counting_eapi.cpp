// SPDX-License-Identifier: Apache-2.0
#include "counting_eapi.h"

#include "eapi.h"

namespace {

int call_count = 0;

// Any status but success: code that reached here must not go on as if the
// board had answered.
constexpr EApiStatus kRefused = 0xFFFFFFFFu;

EApiStatus counted() {
  ++call_count;
  return kRefused;
}

}  // namespace

namespace counting_eapi {

int calls() { return call_count; }
void reset() { call_count = 0; }

}  // namespace counting_eapi

extern "C" {

EApiStatus EApiLibInitialize(void) { return counted(); }
EApiStatus EApiLibUnInitialize(void) { return counted(); }
EApiStatus EApiBoardGetStringA(EApiId, char *, uint32_t *) { return counted(); }
EApiStatus EApiBoardGetValue(EApiId, uint32_t *) { return counted(); }
EApiStatus EApiVgaGetBacklightBrightness(EApiId, uint32_t *) { return counted(); }
EApiStatus EApiGPIOGetDirectionCaps(EApiId, uint32_t *, uint32_t *) { return counted(); }
EApiStatus EApiGPIOGetDirection(EApiId, uint32_t, uint32_t *) { return counted(); }
EApiStatus EApiGPIOSetDirection(EApiId, uint32_t, uint32_t) { return counted(); }
EApiStatus EApiGPIOGetLevel(EApiId, uint32_t, uint32_t *) { return counted(); }
EApiStatus EApiGPIOSetLevel(EApiId, uint32_t, uint32_t) { return counted(); }

}  // extern "C"
