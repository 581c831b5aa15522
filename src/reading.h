// SPDX-License-Identifier: Apache-2.0
// How one read of the board ended. A board model without some sensor (no
// system fan, say) has its library answer that item with the unsupported
// status for good: that is an item the board does not have, which the
// metrics leave out, not a read that failed, which they report.
#ifndef KAVROCTL_READING_H
#define KAVROCTL_READING_H

#include "eapi.h"

enum class ReadOutcome { ok, failed, unsupported };

constexpr ReadOutcome outcome_of(EApiStatus status) {
  if (status == EAPI_STATUS_OK) return ReadOutcome::ok;
  return status == EAPI_STATUS_UNSUPPORTED ? ReadOutcome::unsupported : ReadOutcome::failed;
}

// Whether any of `readings` succeeded, which is what a report's exit
// status tells; an item the board does not have is no success.
template <typename Readings>
bool any_ok(const Readings &readings) {
  for (const auto &reading : readings)
    if (reading.ok()) return true;
  return false;
}

#endif
