// SPDX-License-Identifier: Apache-2.0
#include "eapi_library.h"

#include <dlfcn.h>

#include <cstddef>

#include "eapi.h"

namespace {

constexpr const char *kSoname = "libKAVRO.so.2";

// The functions by the order of kNames.
enum Function : std::size_t {
  kInitialize,
  kUnInitialize,
  kGetString,
  kGetValue,
  kGetBacklight,
  kGetDirectionCaps,
  kGetDirection,
  kSetDirection,
  kGetLevel,
  kSetLevel,
  kFunctionCount
};
constexpr const char *kNames[kFunctionCount] = {
    "EApiLibInitialize",       "EApiLibUnInitialize",   "EApiBoardGetStringA",
    "EApiBoardGetValue",       "EApiVgaGetBacklightBrightness", "EApiGPIOGetDirectionCaps",
    "EApiGPIOGetDirection",    "EApiGPIOSetDirection",  "EApiGPIOGetLevel",
    "EApiGPIOSetLevel",
};

void *found[kFunctionCount];
bool complete = false;

// What the loader says went wrong, or `otherwise` when it says nothing.
const char *loader_reason(const char *otherwise) {
  const char *reason = dlerror();
  return reason != nullptr ? reason : otherwise;
}

template <typename Signature>
Signature *at(Function function) {
  return reinterpret_cast<Signature *>(found[function]);
}

}  // namespace

bool open_board_library(std::string &reason) {
  if (complete) return true;
  // Bound lazily, as the loader binds a library it loads at start-up, and
  // global, so that the lookups below and the library's own find it.
  if (dlopen(kSoname, RTLD_LAZY | RTLD_GLOBAL) == nullptr) {
    reason = "board library not found: ";
    reason += loader_reason(kSoname);
    return false;
  }
  // Every function at once, so that a library without one of them is
  // refused before any call, whatever the command: a run never stops
  // halfway on a function that is not there. (The loader's own words
  // would name the tool, where the lookup began, not the library.)
  for (std::size_t k = 0; k < kFunctionCount; ++k) {
    found[k] = dlsym(RTLD_DEFAULT, kNames[k]);
    if (found[k] == nullptr) {
      reason = "board library did not start: ";
      reason += kSoname;
      reason += " has no ";
      reason += kNames[k];
      return false;
    }
  }
  complete = true;
  return true;
}

// The tool's own definitions of the calls. They must not be exported from
// the executable (the target is built with hidden visibility), or the
// lookups above would find these instead of the library's.
extern "C" {

EApiStatus EApiLibInitialize(void) { return at<decltype(EApiLibInitialize)>(kInitialize)(); }

EApiStatus EApiLibUnInitialize(void) {
  return at<decltype(EApiLibUnInitialize)>(kUnInitialize)();
}

EApiStatus EApiBoardGetStringA(EApiId Id, char *pBuffer, uint32_t *pBufLen) {
  return at<decltype(EApiBoardGetStringA)>(kGetString)(Id, pBuffer, pBufLen);
}

EApiStatus EApiBoardGetValue(EApiId Id, uint32_t *pValue) {
  return at<decltype(EApiBoardGetValue)>(kGetValue)(Id, pValue);
}

EApiStatus EApiVgaGetBacklightBrightness(EApiId Id, uint32_t *pBright) {
  return at<decltype(EApiVgaGetBacklightBrightness)>(kGetBacklight)(Id, pBright);
}

EApiStatus EApiGPIOGetDirectionCaps(EApiId Id, uint32_t *pInputs, uint32_t *pOutputs) {
  return at<decltype(EApiGPIOGetDirectionCaps)>(kGetDirectionCaps)(Id, pInputs, pOutputs);
}

EApiStatus EApiGPIOGetDirection(EApiId Id, uint32_t Bitmask, uint32_t *pDirection) {
  return at<decltype(EApiGPIOGetDirection)>(kGetDirection)(Id, Bitmask, pDirection);
}

EApiStatus EApiGPIOSetDirection(EApiId Id, uint32_t Bitmask, uint32_t Direction) {
  return at<decltype(EApiGPIOSetDirection)>(kSetDirection)(Id, Bitmask, Direction);
}

EApiStatus EApiGPIOGetLevel(EApiId Id, uint32_t Bitmask, uint32_t *pLevel) {
  return at<decltype(EApiGPIOGetLevel)>(kGetLevel)(Id, Bitmask, pLevel);
}

EApiStatus EApiGPIOSetLevel(EApiId Id, uint32_t Bitmask, uint32_t Level) {
  return at<decltype(EApiGPIOSetLevel)>(kSetLevel)(Id, Bitmask, Level);
}

}  // extern "C"
