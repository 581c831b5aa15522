// SPDX-License-Identifier: Apache-2.0
// Internals of the simulated board library shared with its unit tests.
// Nothing here is exported from libKAVRO.so.2.
#ifndef KAVRO_SIM_CORE_H
#define KAVRO_SIM_CORE_H

namespace kavro_sim {

// Puts the library back as it is right after loading: not initialised, no
// board, no cached GPIO words or state path, trace file closed and the
// KAVRO_SIM_TRACE variable to be read again. For tests that stand for a
// new process.
void reset_for_tests();

}  // namespace kavro_sim

#endif
