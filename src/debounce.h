// SPDX-License-Identifier: Apache-2.0
// The GPIO watch's debounce: whether a pin's level, read at a time, is a
// change to print. A pure function of the readings and their times, so
// that the rule can be tested without a board or a clock.
#ifndef KAVROCTL_DEBOUNCE_H
#define KAVROCTL_DEBOUNCE_H

#include <cstdint>

// A pin's level as last printed, and a different level seen since then
// that has not yet held for the debounce.
struct PinDebounce {
  std::uint32_t printed = 0;
  bool changing = false;
  std::int64_t first_wall = 0;  // when the different level was first seen, in nanoseconds
  std::int64_t first_monotonic = 0;
};

// What one read of a pin makes of it: the pin's next state, and whether
// its level is a change to print now. A printed change keeps the time it
// was first seen in `next.first_wall`. A level back at the one printed
// before the new one held for `debounce` nanoseconds was a bounce, and is
// forgotten; with no debounce, every different level is printed at once.
struct DebounceStep {
  PinDebounce next;
  bool print;
};
DebounceStep debounce_read(const PinDebounce &pin, std::uint32_t level, std::int64_t wall,
                           std::int64_t monotonic, std::int64_t debounce);

#endif
