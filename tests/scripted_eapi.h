// SPDX-License-Identifier: Apache-2.0
// A scripted EAPI library for in-process tests of the feature classes and
// for the fuzz targets: each call answers with the status and words a test
// sets, and is logged, so that a test can also tell whether code it drives
// reached the library at all.
#ifndef KAVROCTL_TESTS_SCRIPTED_EAPI_H
#define KAVROCTL_TESTS_SCRIPTED_EAPI_H

#include <cstdint>
#include <string>
#include <vector>

namespace scripted {

struct Answer {
  std::uint32_t status = 0;
  std::uint32_t word = 0;   // the direction, level or input-capability word
  std::uint32_t word2 = 0;  // the output-capability word
};

struct Script {
  Answer initialize, uninitialize;
  Answer get_direction, get_level, get_caps, set_direction, set_level;
  Answer get_value, get_backlight;
  std::uint32_t get_string_status = 0;
  std::string text;  // what every successful string read returns
  // When set, the library cannot be opened, and this is the reason given.
  std::string open_failure;
};

Script &script();
// One line per call: the function and its arguments in hexadecimal.
std::vector<std::string> &calls();

// The same calls as records, for a harness that counts them: the
// function's name as the lines give it, its identifier and mask (0 where
// it has none), and the word it was given or the buffer length it had.
struct Call {
  const char *function;
  std::uint32_t id;
  std::uint32_t mask;
  std::uint32_t word;
};
const std::vector<Call> &records();
void reset();
// Every call answers `status` and writes nothing: code that reached the
// library must not go on as if the board had answered.
void fail_every_call(std::uint32_t status);

}  // namespace scripted

#endif
