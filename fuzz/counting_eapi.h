// SPDX-License-Identifier: Apache-2.0
// A board library that only counts: every call fails and is counted, so a
// harness can tell whether code it drives reached the library at all.
#ifndef KAVROCTL_FUZZ_COUNTING_EAPI_H
#define KAVROCTL_FUZZ_COUNTING_EAPI_H

namespace counting_eapi {

// Calls made since the last reset.
int calls();
void reset();

}  // namespace counting_eapi

#endif
