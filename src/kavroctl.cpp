// SPDX-License-Identifier: Apache-2.0
// kavroctl: the command line is read into a Command (cmdline.h), the
// Command run (run.h), and what it printed handed on before the status is
// returned. Returning from main ends the process as exit() does, so a
// maker's library may still clean up in its atexit handlers or destructors.
#include "cmdline.h"
#include "output.h"
#include "run.h"

int main(int argc, char **argv) {
  out::guard_standard_descriptors();
  const Command command = ParseCommand(argc, argv);
  return out::finish(run(command));
}
