// SPDX-License-Identifier: Apache-2.0
// What a GPIO watch is asked to do, as the command line gives it; the
// watch itself is gpio_watch.h.
#ifndef KAVROCTL_WATCH_SETTINGS_H
#define KAVROCTL_WATCH_SETTINGS_H

#include <cstdint>

// A GPIO watch: the pins it reports and how it polls and ends.
struct GpioWatch {
  std::uint32_t pins;         // bit n for pin n; 0 when no watch is selected
  std::uint32_t interval_ms;  // the poll period
  std::uint32_t debounce_ms;  // how long a new level must hold; 0 reports it at once
  std::uint32_t count;        // change lines before it ends; 0 for none
};
inline constexpr GpioWatch kNoGpioWatch = {0, 50, 0, 0};

#endif
