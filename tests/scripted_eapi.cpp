// SPDX-License-Identifier: Apache-2.0
#include "scripted_eapi.h"

#include <cstdio>
#include <cstring>

#include "eapi.h"
#include "eapi_library.h"

namespace scripted {

// The one script that the library calls below read their answers from. It is built on first use
// and handed out by reference, so what a test sets stays in force until reset() or the next
// change.
Script &script() {
  static Script answers;
  return answers;
}

std::vector<std::string> &calls() {
  static std::vector<std::string> log;
  return log;
}

// Filled by log_call in step with calls(); outside this source it is reached through records(),
// which is read-only.
std::vector<Call> &recorded() {
  static std::vector<Call> log;
  return log;
}

const std::vector<Call> &records() { return recorded(); }

// A default Script has status 0, zero words and no open failure, so after this each call succeeds
// again.
void reset() {
  script() = Script{};
  calls().clear();
  recorded().clear();
}

// Replaces whole answers, so words set earlier are lost too; the logs and open_failure stay as
// they were.
void fail_every_call(std::uint32_t status) {
  constexpr Answer Script::*kAnswers[] = {
      &Script::initialize, &Script::uninitialize, &Script::get_direction,
      &Script::get_level,  &Script::get_caps,     &Script::set_direction,
      &Script::set_level,  &Script::get_value,    &Script::get_backlight,
  };
  for (Answer Script::*answer : kAnswers) script().*answer = Answer{status};
  // The string read keeps a bare status, not an Answer, so the table of member pointers cannot
  // cover it.
  script().get_string_status = status;
}

}  // namespace scripted

namespace {

// Zero prints without a prefix under %#x: GetLevel on id 0 with mask 0x8 logs "GetLevel 0 0x8 0".
// The record keeps the function pointer itself, so callers pass string literals.
void log_call(const char *function, std::uint32_t id, std::uint32_t mask, std::uint32_t word) {
  char line[96];
  std::snprintf(line, sizeof line, "%s %#x %#x %#x", function, id, mask, word);
  scripted::calls().emplace_back(line);
  scripted::recorded().push_back({function, id, mask, word});
}

// A non-zero status leaves the caller's word untouched.
EApiStatus answer_read(const scripted::Answer &answer, std::uint32_t *word) {
  if (answer.status == 0) *word = answer.word;
  return answer.status;
}

}  // namespace

// The scripted library is linked in, so it is always there, unless the
// script says otherwise.
bool open_board_library(std::string &reason) {
  // Assigned on success too, which clears any reason left from before.
  reason = scripted::script().open_failure;
  return reason.empty();
}

extern "C" {

EApiStatus EApiLibInitialize(void) {
  log_call("LibInitialize", 0, 0, 0);
  return scripted::script().initialize.status;
}

EApiStatus EApiLibUnInitialize(void) {
  log_call("LibUnInitialize", 0, 0, 0);
  return scripted::script().uninitialize.status;
}

EApiStatus EApiBoardGetStringA(EApiId id, char *buffer, uint32_t *length) {
  // The length is logged as the caller passed it in.
  log_call("GetStringA", id, 0, *length);
  const scripted::Script &answers = scripted::script();
  // strncpy fills the rest with zeros: "KAVRO" in a 32-byte buffer is followed by 27.
  if (answers.get_string_status == 0) std::strncpy(buffer, answers.text.c_str(), *length);
  return answers.get_string_status;
}

EApiStatus EApiBoardGetValue(EApiId id, uint32_t *value) {
  log_call("GetValue", id, 0, 0);
  return answer_read(scripted::script().get_value, value);
}

EApiStatus EApiVgaGetBacklightBrightness(EApiId id, uint32_t *brightness) {
  log_call("GetBacklight", id, 0, 0);
  return answer_read(scripted::script().get_backlight, brightness);
}

EApiStatus EApiGPIOGetDirection(EApiId id, uint32_t mask, uint32_t *direction) {
  log_call("GetDirection", id, mask, 0);
  return answer_read(scripted::script().get_direction, direction);
}

EApiStatus EApiGPIOGetLevel(EApiId id, uint32_t mask, uint32_t *level) {
  log_call("GetLevel", id, mask, 0);
  return answer_read(scripted::script().get_level, level);
}

EApiStatus EApiGPIOGetDirectionCaps(EApiId id, uint32_t *inputs, uint32_t *outputs) {
  log_call("GetDirectionCaps", id, 0, 0);
  const scripted::Answer &answer = scripted::script().get_caps;
  if (answer.status == 0) {
    *inputs = answer.word;
    *outputs = answer.word2;
  }
  return answer.status;
}

// The direction is only logged; a later EApiGPIOGetDirection still answers with the scripted word.
EApiStatus EApiGPIOSetDirection(EApiId id, uint32_t mask, uint32_t direction) {
  log_call("SetDirection", id, mask, direction);
  return scripted::script().set_direction.status;
}

EApiStatus EApiGPIOSetLevel(EApiId id, uint32_t mask, uint32_t level) {
  log_call("SetLevel", id, mask, level);
  return scripted::script().set_level.status;
}

}  // extern "C"
