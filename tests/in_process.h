// SPDX-License-Identifier: Apache-2.0
// Driving the tool's own objects in process: the command line as main
// reads and runs it, and what the feature classes have printed (the output
// buffer the tool writes out at its end).
#ifndef KAVROCTL_TESTS_IN_PROCESS_H
#define KAVROCTL_TESTS_IN_PROCESS_H

#include <optional>
#include <string>
#include <vector>

#include "cmdline.h"

namespace capture {

// Everything printed since the last reset, not yet written out.
std::string printed();

// Clears what was printed, as at the start of a process.
void reset();

// A command line as main reads it.
struct Parsed {
  Command command;
  // The exit status when the command line ends the run, its text then
  // printed by the run as main runs it; nothing when it selects a run.
  std::optional<int> status;
};

// Starts afresh and reads the command line `args` (the arguments after
// the program name) as main does; one that ends the run is run.
Parsed parse_command_line(const std::vector<std::string> &args);

}  // namespace capture

#endif
