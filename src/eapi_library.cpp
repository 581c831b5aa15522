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
    "EApiLibInitialize",    "EApiLibUnInitialize",           "EApiBoardGetStringA",
    "EApiBoardGetValue",    "EApiVgaGetBacklightBrightness", "EApiGPIOGetDirectionCaps",
    "EApiGPIOGetDirection", "EApiGPIOSetDirection",          "EApiGPIOGetLevel",
    "EApiGPIOSetLevel",
};

// Each function's address once looked up, or null when the process has
// none of that name.
void *found[kFunctionCount];
bool looked_up[kFunctionCount];
bool opened = false;

// What the loader says went wrong, or `otherwise` when it says nothing.
const char *loader_reason(const char *otherwise) {
  const char *reason = dlerror();
  return reason != nullptr ? reason : otherwise;
}

// Looked up in the whole process, a library preloaded first, as the
// loader binds a call; once, at the function's first call: a lookup costs
// about a thousand instructions, and a run calls few of the functions.
void *address(Function function) {
  if (!looked_up[function]) {
    found[function] = dlsym(RTLD_DEFAULT, kNames[function]);
    looked_up[function] = true;
  }
  return found[function];
}

// Calls `function`; a library without it answers as a board without the
// function does, and writes nothing.
template <typename Signature, typename... Args>
EApiStatus forward(Function function, Args... args) {
  auto *call = reinterpret_cast<Signature *>(address(function));
  return call != nullptr ? call(args...) : EAPI_STATUS_UNSUPPORTED;
}

}  // namespace

bool open_board_library(std::string &reason) {
  if (opened) return true;
  // Bound lazily, as the loader binds a library it loads at start-up, and
  // global, so that the lookups find it. dlmopen() into the main namespace
  // is dlopen(); called as itself, since the loader searches the RUNPATH
  // of the object that calls it, and a sanitizer's runtime, which wraps
  // dlopen(), has none.
  if (dlmopen(LM_ID_BASE, kSoname, RTLD_LAZY | RTLD_GLOBAL) == nullptr) {
    reason = "board library not found: ";
    reason += loader_reason(kSoname);
    return false;
  }
  // Every run that reaches the board starts and stops the library: one
  // without either cannot be used at all.
  for (Function function : {kInitialize, kUnInitialize}) {
    if (address(function) == nullptr) {
      reason = "board library did not start: ";
      reason += kSoname;
      reason += " has no ";
      reason += kNames[function];
      return false;
    }
  }
  opened = true;
  return true;
}

// The tool's own definitions of the calls. They must not be exported from
// the executable (the target is built with hidden visibility), or the
// lookups above would find these instead of the library's.
extern "C" {

EApiStatus EApiLibInitialize(void) { return forward<decltype(EApiLibInitialize)>(kInitialize); }

EApiStatus EApiLibUnInitialize(void) {
  return forward<decltype(EApiLibUnInitialize)>(kUnInitialize);
}

EApiStatus EApiBoardGetStringA(EApiId Id, char *pBuffer, uint32_t *pBufLen) {
  return forward<decltype(EApiBoardGetStringA)>(kGetString, Id, pBuffer, pBufLen);
}

EApiStatus EApiBoardGetValue(EApiId Id, uint32_t *pValue) {
  return forward<decltype(EApiBoardGetValue)>(kGetValue, Id, pValue);
}

EApiStatus EApiVgaGetBacklightBrightness(EApiId Id, uint32_t *pBright) {
  return forward<decltype(EApiVgaGetBacklightBrightness)>(kGetBacklight, Id, pBright);
}

EApiStatus EApiGPIOGetDirectionCaps(EApiId Id, uint32_t *pInputs, uint32_t *pOutputs) {
  return forward<decltype(EApiGPIOGetDirectionCaps)>(kGetDirectionCaps, Id, pInputs, pOutputs);
}

EApiStatus EApiGPIOGetDirection(EApiId Id, uint32_t Bitmask, uint32_t *pDirection) {
  return forward<decltype(EApiGPIOGetDirection)>(kGetDirection, Id, Bitmask, pDirection);
}

EApiStatus EApiGPIOSetDirection(EApiId Id, uint32_t Bitmask, uint32_t Direction) {
  return forward<decltype(EApiGPIOSetDirection)>(kSetDirection, Id, Bitmask, Direction);
}

EApiStatus EApiGPIOGetLevel(EApiId Id, uint32_t Bitmask, uint32_t *pLevel) {
  return forward<decltype(EApiGPIOGetLevel)>(kGetLevel, Id, Bitmask, pLevel);
}

EApiStatus EApiGPIOSetLevel(EApiId Id, uint32_t Bitmask, uint32_t Level) {
  return forward<decltype(EApiGPIOSetLevel)>(kSetLevel, Id, Bitmask, Level);
}

}  // extern "C"
