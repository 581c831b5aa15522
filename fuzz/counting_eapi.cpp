// SPDX-License-Identifier: Apache-2.0
#include "counting_eapi.h"

#include <cstring>
#include <string_view>

#include "scripted_eapi.h"
#include "vendor.h"

namespace {

using counting_eapi::Call;
using counting_eapi::Function;

// What a read writes: words with set and clear bits in every byte, so
// that a pin taken from the wrong bit shows, and a temperature below zero.
constexpr std::uint32_t kValue = 0xFFFFEE6Cu;  // -45.00 degrees, or a large voltage
constexpr std::uint32_t kBacklight = 7;
constexpr std::uint32_t kDirections = 0x0000A55Au;
constexpr std::uint32_t kLevels = 0x00005AA5u;
constexpr std::uint32_t kInputs = 0xFFu;
constexpr std::uint32_t kOutputs = 0x0Fu;
constexpr const char *kVendorForms[] = {KAVROCTL_VENDOR_FORMS};

// The scripted library's names of the calls.
struct Named {
  std::string_view name;
  Function function;
};
constexpr Named kFunctions[] = {
    {"LibInitialize", Function::initialize},   {"LibUnInitialize", Function::uninitialize},
    {"GetStringA", Function::get_string},      {"GetValue", Function::get_value},
    {"GetBacklight", Function::get_backlight}, {"GetDirectionCaps", Function::get_caps},
    {"GetDirection", Function::get_direction}, {"SetDirection", Function::set_direction},
    {"GetLevel", Function::get_level},         {"SetLevel", Function::set_level},
};

Function function_named(std::string_view name) {
  for (const Named &named : kFunctions)
    if (named.name == name) return named.function;
  std::abort();  // a call the scripted library does not log
}

// Reads, but for GPIO direction, level and caps, name no mask.
bool has_mask(Function function) {
  return function == Function::get_direction || function == Function::set_direction ||
         function == Function::get_level || function == Function::set_level;
}

}  // namespace

namespace counting_eapi {

const std::vector<Call> &calls() {
  static std::vector<Call> made;
  made.clear();
  for (const scripted::Call &call : scripted::records()) {
    Function function = function_named(call.function);
    made.push_back({function, call.id, has_mask(function) ? call.mask : 0});
  }
  return made;
}

void reset() {
  scripted::reset();
  scripted::Script &answers = scripted::script();
  answers.text = kVendorForms[0];
  answers.get_value.word = kValue;
  answers.get_backlight.word = kBacklight;
  answers.get_direction.word = kDirections;
  answers.get_level.word = kLevels;
  answers.get_caps = {0, kInputs, kOutputs};
}

}  // namespace counting_eapi
