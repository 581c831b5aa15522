// SPDX-License-Identifier: Apache-2.0
// The watch's debounce, in process: for a pin's reads and their times,
// which levels are printed and with which first-seen time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "debounce.h"

namespace {

// Replays timed reads of one pin through debounce_read and collects what it asks to print. The
// state returned by each step is handed to the next, so the reads of a case must be in time order.
// Times are written in milliseconds and scaled to nanoseconds for the call.
constexpr std::int64_t kMillisecond = 1'000'000;

struct Read {
  std::uint32_t level;
  std::int64_t at_ms;  // on both clocks; the wall clock one second later
};

// The comparison lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered print
// fails too.
struct Printed {
  std::uint32_t level;
  std::int64_t first_seen_ms;
  bool operator==(const Printed &) const = default;
};

struct Case {
  const char *what;
  std::int64_t debounce_ms;
  std::vector<Read> reads;  // after a start that printed level 0
  std::vector<Printed> printed;
};

std::vector<Printed> printed_for(const Case &c) {
  // Keeps the two clocks apart: a read at 10 is passed as 1010 and 10, so a first-seen time taken
  // from the wrong clock comes out 1000 off.
  constexpr std::int64_t kWallOffsetMs = 1000;
  PinDebounce pin;
  std::vector<Printed> printed;
  for (const Read &read : c.reads) {
    DebounceStep step = debounce_read(pin, read.level, (read.at_ms + kWallOffsetMs) * kMillisecond,
                                      read.at_ms * kMillisecond, c.debounce_ms * kMillisecond);
    // Carried over even when nothing is printed, since a level still waiting keeps its first-seen
    // time there.
    pin = step.next;
    if (step.print)
      printed.push_back({read.level, step.next.first_wall / kMillisecond - kWallOffsetMs});
  }
  return printed;
}

TEST(Debounce, PrintsALevelOnceItHeldWithTheTimeItWasFirstSeen) {
  // In the fourth case 1 is seen at 10, but the 0 at 20 cancels it. Seen again at 30, it has held
  // 15 at 45 and 20 at 50, so it is printed then, with time 30.
  const Case kCases[] = {
      {"no debounce: every different level at once",
       0,
       {{0, 10}, {1, 20}, {1, 30}, {0, 40}, {1, 50}},
       {{1, 20}, {0, 40}, {1, 50}}},
      {"held exactly the debounce: printed at that read",
       20,
       {{1, 10}, {1, 20}, {1, 30}, {1, 40}},
       {{1, 10}}},
      {"a read short of the debounce: not yet", 20, {{1, 10}, {1, 29}}, {}},
      {"a bounce back before it held is forgotten",
       20,
       {{1, 10}, {0, 20}, {1, 30}, {1, 45}, {1, 50}},
       {{1, 30}}},
      {"the time of a level that held counts from its first read, not the last bounce",
       15,
       {{1, 10}, {1, 20}, {1, 25}, {0, 30}, {0, 40}, {0, 45}},
       {{1, 10}, {0, 30}}},
      {"the printed level, not the last read, is what a change differs from",
       20,
       {{1, 10}, {1, 30}, {1, 40}, {0, 50}, {1, 60}, {1, 90}},
       {{1, 10}}},
  };
  for (const Case &c : kCases) EXPECT_EQ(printed_for(c), c.printed) << c.what;
}

}  // namespace
