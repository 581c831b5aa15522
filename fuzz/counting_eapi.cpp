// SPDX-License-Identifier: Apache-2.0
#include "counting_eapi.h"

#include <cstring>

#include "eapi.h"
#include "vendor.h"

namespace {

using counting_eapi::Call;
using counting_eapi::Function;

std::vector<Call> &recorded() {
  static std::vector<Call> calls;
  return calls;
}

EApiStatus record(Function function, std::uint32_t id = 0, std::uint32_t mask = 0) {
  recorded().push_back({function, id, mask});
  return EAPI_STATUS_OK;
}

// What a read writes: words with set and clear bits in every byte, so
// that a pin taken from the wrong bit shows, and a temperature below zero.
constexpr std::uint32_t kValue = 0xFFFFEE6Cu;  // -45.00 degrees, or a large voltage
constexpr std::uint32_t kBacklight = 7;
constexpr std::uint32_t kDirections = 0x0000A55Au;
constexpr std::uint32_t kLevels = 0x00005AA5u;
constexpr std::uint32_t kInputs = 0xFFu;
constexpr std::uint32_t kOutputs = 0x0Fu;
constexpr const char *kVendorForms[] = {KAVROCTL_VENDOR_FORMS};

}  // namespace

namespace counting_eapi {

const std::vector<Call> &calls() { return recorded(); }
void reset() { recorded().clear(); }

}  // namespace counting_eapi

extern "C" {

EApiStatus EApiLibInitialize(void) { return record(Function::initialize); }
EApiStatus EApiLibUnInitialize(void) { return record(Function::uninitialize); }

EApiStatus EApiBoardGetStringA(EApiId id, char *buffer, uint32_t *length) {
  std::strncpy(buffer, kVendorForms[0], *length);
  return record(Function::get_string, id);
}

EApiStatus EApiBoardGetValue(EApiId id, uint32_t *value) {
  *value = kValue;
  return record(Function::get_value, id);
}

EApiStatus EApiVgaGetBacklightBrightness(EApiId id, uint32_t *brightness) {
  *brightness = kBacklight;
  return record(Function::get_backlight, id);
}

EApiStatus EApiGPIOGetDirectionCaps(EApiId id, uint32_t *inputs, uint32_t *outputs) {
  *inputs = kInputs;
  *outputs = kOutputs;
  return record(Function::get_caps, id);
}

EApiStatus EApiGPIOGetDirection(EApiId id, uint32_t mask, uint32_t *direction) {
  *direction = kDirections;
  return record(Function::get_direction, id, mask);
}

EApiStatus EApiGPIOSetDirection(EApiId id, uint32_t mask, uint32_t) {
  return record(Function::set_direction, id, mask);
}

EApiStatus EApiGPIOGetLevel(EApiId id, uint32_t mask, uint32_t *level) {
  *level = kLevels;
  return record(Function::get_level, id, mask);
}

EApiStatus EApiGPIOSetLevel(EApiId id, uint32_t mask, uint32_t) {
  return record(Function::set_level, id, mask);
}

}  // extern "C"
