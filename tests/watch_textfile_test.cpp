// SPDX-License-Identifier: Apache-2.0
// The GPIO watch's textfile, in process: what it holds for a set of
// counts, when it is written, and what its end removes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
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
      {"a change after a write: a quarter second on",
       {true, at, false, true},
       at + 250 * kMillisecond},
      {"a failed write: a second on", {true, at, true, false}, at + kSecond},
      {"a failed write and a change: still a second on", {true, at, true, true}, at + kSecond},
  };
  for (const Case &c : kCases) EXPECT_EQ(c.schedule.due(), c.due) << c.what;
}

// A folder of the test's own, removed afterwards.
class WatchTextfileEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "watch-textfile-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path() const { return folder_ + "/kavro-gpio-3.prom"; }
  std::string text_at_path() const {
    std::ifstream file(path(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Puts another file at the path, as another watch of it does: a file of
  // its own, renamed over the one there.
  void replace_from_elsewhere() const {
    const std::string other = folder_ + "/other";
    std::ofstream(other) << "another watch's\n";
    ASSERT_EQ(rename(other.c_str(), path().c_str()), 0);
  }

  std::string folder_;
  WatchCounts counts_{0x08, 0, {}};
};

// The end removes the file while it is the one this watch wrote last, and
// only then: what another watch has put at the path since is its file.
TEST_F(WatchTextfileEnd, RemovesOnlyTheFileItWroteLast) {
  WatchTextfile own(path());
  own.write(counts_, 0);
  ASSERT_TRUE(std::filesystem::exists(path()));
  own.remove();
  EXPECT_FALSE(std::filesystem::exists(path())) << "its own file stays";

  WatchTextfile replaced(path());
  replaced.write(counts_, 0);
  replace_from_elsewhere();
  replaced.remove();
  EXPECT_EQ(text_at_path(), "another watch's\n") << "another's file went";

  // Replaced twice: the second file may take the inode number the first
  // freed, as ext4 gives it straight back; the watch's own is still held.
  std::filesystem::remove(path());
  WatchTextfile replaced_twice(path());
  replaced_twice.write(counts_, 0);
  replace_from_elsewhere();
  replace_from_elsewhere();
  replaced_twice.remove();
  EXPECT_EQ(text_at_path(), "another watch's\n") << "another's file went";

  WatchTextfile never_written(path());
  never_written.remove();
  EXPECT_EQ(text_at_path(), "another watch's\n") << "a watch that wrote nothing removed a file";
}

}  // namespace
