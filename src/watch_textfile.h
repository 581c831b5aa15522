// SPDX-License-Identifier: Apache-2.0
// The Prometheus textfile that a GPIO watch keeps beside its lines, for
// node_exporter's textfile collector: what it holds, when it is written,
// and its removal when the watch ends, so that a watch that stopped shows
// as absent series, never as frozen ones.
#ifndef KAVROCTL_WATCH_TEXTFILE_H
#define KAVROCTL_WATCH_TEXTFILE_H

#include <cstdint>
#include <string>

#include "eapi.h"
#include "textfile.h"

// Nanoseconds on a clock: since the epoch for what the file shows, on the
// monotonic clock for when it is written.
using WatchNanoseconds = std::int64_t;

// One watched pin as the watch's lines have shown it.
struct WatchedPin {
  std::uint32_t level = 0;           // as last printed
  std::uint64_t changes = 0;         // change lines printed since the start
  WatchNanoseconds last_change = 0;  // first seen; the start until it changes
};

struct WatchCounts {
  std::uint32_t pins = 0;  // bit n for a watched pin n
  WatchNanoseconds start = 0;
  WatchedPin pin[EAPI_ID_GPIO_PIN_COUNT];
};

// The file's families, each with HELP and TYPE: every series carries the
// pin, so that the files of several watches in one directory never name
// the same series.
void append_watch_metrics(std::string &text, const WatchCounts &counts);

// When the file is written. A change is written at once, but never sooner
// than kMinimumGap after the last write, so that an input that bounces
// faster costs at most four writes a second; what changed meanwhile is in
// the counts and goes into the next write. Without a change the file is
// rewritten every kRefresh, so that its modification time shows a live
// watch; a failed write is tried again every kRetryGap.
struct TextfileSchedule {
  static constexpr WatchNanoseconds kMinimumGap = 250'000'000;
  static constexpr WatchNanoseconds kRefresh = 15'000'000'000;
  static constexpr WatchNanoseconds kRetryGap = 1'000'000'000;

  bool written_once = false;
  WatchNanoseconds last_attempt = 0;
  bool failed = false;
  bool changed = false;  // the counts changed since the last write

  WatchNanoseconds due() const;
};

class WatchTextfile {
 public:
  explicit WatchTextfile(std::string path);

  void changed() { schedule_.changed = true; }
  // The monotonic time at which a write is due.
  WatchNanoseconds due() const { return schedule_.due(); }
  // Writes the counts as the file. A failure is said once on standard
  // error, and the first write that works after it is said too.
  void write(const WatchCounts &counts, WatchNanoseconds now);
  // Removes the file, when it is still one this watch wrote: the last, or
  // the one a write under way is putting there (and that write's
  // temporary). Safe from another thread while this one is held in a board
  // library call or in a write.
  void remove() const { kept_.remove(); }

 private:
  std::string content_;
  TextfileSchedule schedule_;
  bool saying_failure_ = false;
  // The files it wrote, held open, so that what it removes is its own.
  KeptFile kept_;
};

#endif
