// SPDX-License-Identifier: Apache-2.0
// fsync(2) of the test program, which the simulated board's objects linked
// into it call: the system's, or a failure with EIO while a
// FailingFileSyncs lives, as from a disk that cannot make a write durable.
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim_test_support.h"

namespace {
bool g_syncs_fail = false;
}  // namespace

namespace kavro_sim::test {

FailingFileSyncs::FailingFileSyncs() { g_syncs_fail = true; }
FailingFileSyncs::~FailingFileSyncs() { g_syncs_fail = false; }

}  // namespace kavro_sim::test

extern "C" int fsync(int fd) {
  if (g_syncs_fail) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}
