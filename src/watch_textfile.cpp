// SPDX-License-Identifier: Apache-2.0
#include "watch_textfile.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "exposition.h"
#include "format.h"
#include "output.h"
#include "textfile.h"

namespace {

// A family of one series per watched pin, and how each pin's value is
// written.
struct WatchFamily {
  std::string_view family;
  std::string_view type;
  std::string_view help;
  // Appends the bare value: append_watch_metrics has already written the start of the sample and
  // adds the newline, so a function put here must write neither.
  void (*append_value)(std::string &text, const WatchCounts &counts, unsigned pin);
};

void append_up(std::string &text, const WatchCounts &, unsigned) { text += '1'; }
void append_start(std::string &text, const WatchCounts &counts, unsigned) {
  append_seconds_with_milliseconds(text, counts.start);
}
void append_level(std::string &text, const WatchCounts &counts, unsigned pin) {
  append_decimal(text, counts.pin[pin].level);
}
void append_changes(std::string &text, const WatchCounts &counts, unsigned pin) {
  append_decimal(text, counts.pin[pin].changes);
}
void append_last_change(std::string &text, const WatchCounts &counts, unsigned pin) {
  append_seconds_with_milliseconds(text, counts.pin[pin].last_change);
}

constexpr WatchFamily kWatchFamilies[] = {
    {"kavro_gpio_watch_up", "gauge", "1 while kavroctl --gpio watch watches the pin.", append_up},
    {"kavro_gpio_watch_start_time_seconds", "gauge",
     "When the watch of the pin started, in seconds since the epoch.", append_start},
    {"kavro_gpio_watch_level", "gauge", "Level of the pin as the watch last printed it, 0 or 1.",
     append_level},
    {"kavro_gpio_watch_changes_total", "counter",
     "Changes of the pin the watch printed since it started.", append_changes},
    {"kavro_gpio_watch_last_change_time_seconds", "gauge",
     "When the pin last changed, as first seen, in seconds since the epoch; the start time "
     "until it first changes.",
     append_last_change},
};

// The shift binds tighter than &, so this takes bit `pin`: with pins = 5, pins 0 and 2 are watched
// and pin 1 is not.
bool watched(const WatchCounts &counts, unsigned pin) { return (counts.pins >> pin & 1u) != 0; }

}  // namespace

// Families are the outer loop because the exposition format wants the samples of one family
// together, below its HELP and TYPE.
void append_watch_metrics(std::string &text, const WatchCounts &counts) {
  for (const WatchFamily &family : kWatchFamilies) {
    append_family_head(text, family.family, family.help, family.type);
    for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
      if (!watched(counts, pin)) continue;
      // A single digit holds only while pin numbers stay below ten.
      const char pin_name[2] = {static_cast<char>('0' + pin), '\0'};
      append_sample_start(text, family.family, "pin", pin_name);
      family.append_value(text, counts, pin);
      text += '\n';
    }
  }
}

// Before the first attempt last_attempt is 0, a time already reached, so a write is due at once.
// After an attempt at 10 s the next is due at 11 s if it failed, at 10.25 s if the counts changed,
// else at 25 s. Failure is tested first, so a change does not hasten a retry.
WatchNanoseconds TextfileSchedule::due() const {
  if (!written_once) return last_attempt;
  if (failed) return last_attempt + kRetryGap;
  return last_attempt + (changed ? kMinimumGap : kRefresh);
}

WatchTextfile::WatchTextfile(std::string path) : kept_(std::move(path)) {
  // Every file of eight pins fits, so that no write allocates.
  content_.reserve(2048);
}

void WatchTextfile::write(const WatchCounts &counts, WatchNanoseconds now) {
  content_.clear();
  append_watch_metrics(content_, counts);
  const std::string &path = kept_.path();
  std::string error;
  const bool written = replace_file(path, content_, error, &kept_);
  // A failed attempt sets written_once too, or due() would never reach the retry gap. `changed` is
  // cleared even then, since the retry writes the full counts anyway.
  schedule_ = {true, now, !written, false};
  if (!written) {
    if (!saying_failure_) out::error_line("cannot write " + path + ": " + error);
    saying_failure_ = true;
    return;
  }
  if (saying_failure_) out::error_line("wrote " + path + " again");
  saying_failure_ = false;
}
