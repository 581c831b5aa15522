// SPDX-License-Identifier: Apache-2.0
// The board library of the fuzz targets: the tests' scripted library
// (tests/scripted_eapi.*), set by reset() so that every call succeeds with
// fixed words and every string read answers with the vendor's name (so
// that a run gets past the vendor check), and its calls as records of
// their function, so that a harness can tell which calls the code it
// drives made and in what order.
#ifndef KAVROCTL_FUZZ_COUNTING_EAPI_H
#define KAVROCTL_FUZZ_COUNTING_EAPI_H

#include <cstdint>
#include <vector>

namespace counting_eapi {

enum class Function {
  initialize,
  uninitialize,
  get_string,
  get_value,
  get_backlight,
  get_caps,
  get_direction,
  set_direction,
  get_level,
  set_level,
};

// One call: the function, and its identifier and mask where it has them
// (0 otherwise).
struct Call {
  Function function;
  std::uint32_t id;
  std::uint32_t mask;

  bool operator==(const Call &) const = default;
};

// The calls made since the last reset, in order.
const std::vector<Call> &calls();
void reset();

}  // namespace counting_eapi

#endif
