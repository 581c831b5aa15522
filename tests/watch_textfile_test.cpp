// SPDX-License-Identifier: Apache-2.0
// The GPIO watch's textfile, in process: what it holds for a set of
// counts, and when it is written.
#include <gtest/gtest.h>

#include <string>

#include "watch_textfile.h"

namespace {

constexpr WatchNanoseconds kSecond = 1'000'000'000;
constexpr WatchNanoseconds kMillisecond = 1'000'000;

TEST(WatchTextfileContent, EveryFamilyHasItsHeadAndASeriesPerWatchedPin) {
  WatchCounts counts;
  counts.pins = 0x28;  // pins 3 and 5
  counts.start = 1766400000 * kSecond + 125 * kMillisecond + 999999;
  counts.pin[3] = {1, 20, 1766400042 * kSecond + 7 * kMillisecond};
  counts.pin[5] = {0, 0, counts.start};
  counts.pin[4] = {1, 99, 5 * kSecond};  // not watched: never shown
  std::string text;
  append_watch_metrics(text, counts);
  EXPECT_EQ(text,
            "# HELP kavro_gpio_watch_up 1 while kavroctl --gpio watch watches the pin.\n"
            "# TYPE kavro_gpio_watch_up gauge\n"
            "kavro_gpio_watch_up{pin=\"3\"} 1\n"
            "kavro_gpio_watch_up{pin=\"5\"} 1\n"
            "# HELP kavro_gpio_watch_start_time_seconds When the watch of the pin started, in "
            "seconds since the epoch.\n"
            "# TYPE kavro_gpio_watch_start_time_seconds gauge\n"
            "kavro_gpio_watch_start_time_seconds{pin=\"3\"} 1766400000.125\n"
            "kavro_gpio_watch_start_time_seconds{pin=\"5\"} 1766400000.125\n"
            "# HELP kavro_gpio_watch_level Level of the pin as the watch last printed it, 0 or 1.\n"
            "# TYPE kavro_gpio_watch_level gauge\n"
            "kavro_gpio_watch_level{pin=\"3\"} 1\n"
            "kavro_gpio_watch_level{pin=\"5\"} 0\n"
            "# HELP kavro_gpio_watch_changes_total Changes of the pin the watch printed since it "
            "started.\n"
            "# TYPE kavro_gpio_watch_changes_total counter\n"
            "kavro_gpio_watch_changes_total{pin=\"3\"} 20\n"
            "kavro_gpio_watch_changes_total{pin=\"5\"} 0\n"
            "# HELP kavro_gpio_watch_last_change_time_seconds When the pin last changed, as first "
            "seen, in seconds since the epoch; the start time until it first changes.\n"
            "# TYPE kavro_gpio_watch_last_change_time_seconds gauge\n"
            "kavro_gpio_watch_last_change_time_seconds{pin=\"3\"} 1766400042.007\n"
            "kavro_gpio_watch_last_change_time_seconds{pin=\"5\"} 1766400000.125\n");
}

// When the next write is due, after a write at 100 s.
TEST(WatchTextfileSchedule, ChangesAtMostFourTimesASecondElseEveryFifteenSeconds) {
  struct Case {
    const char *what;
    TextfileSchedule schedule;
    WatchNanoseconds due;
  };
  const WatchNanoseconds at = 100 * kSecond;
  const Case kCases[] = {
      {"never written: at once", {false, 0, false, true}, 0},
      {"written, nothing changed: the refresh", {true, at, false, false}, at + 15 * kSecond},
      {"a change after a write: a quarter second on", {true, at, false, true},
       at + 250 * kMillisecond},
      {"a failed write: a second on", {true, at, true, false}, at + kSecond},
      {"a failed write and a change: still a second on", {true, at, true, true}, at + kSecond},
  };
  for (const Case &c : kCases) EXPECT_EQ(c.schedule.due(), c.due) << c.what;
}

}  // namespace
