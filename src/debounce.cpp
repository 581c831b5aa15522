// SPDX-License-Identifier: Apache-2.0
#include "debounce.h"

DebounceStep debounce_read(const PinDebounce &pin, std::uint32_t level, std::int64_t wall,
                           std::int64_t monotonic, std::int64_t debounce) {
  if (level == pin.printed) return {{pin.printed, false, 0, 0}, false};
  // A pending change keeps its first times, so repeated reads don't restart the wait: first seen
  // at 100 with a debounce of 50, it prints from 150 on.
  PinDebounce next = pin.changing ? pin : PinDebounce{pin.printed, true, wall, monotonic};
  if (monotonic - next.first_monotonic < debounce) return {next, false};
  next.printed = level;
  next.changing = false;
  return {next, true};
}
