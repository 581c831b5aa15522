// SPDX-License-Identifier: Apache-2.0
// Driving the tool's own objects in process: the command line as main
// reads it, and what the feature classes have printed (the output buffer
// the tool writes out at its end).
#ifndef KAVROCTL_TESTS_IN_PROCESS_H
#define KAVROCTL_TESTS_IN_PROCESS_H

#include <optional>
#include <string>
#include <vector>

namespace capture {

// Everything printed since the last reset, not yet written out.
std::string printed();

// Clears what was printed and the Selection, as at the start of a process.
void reset();

// Starts afresh and reads the command line `args` (the arguments after
// the program name) as main does. Returns the exit status when the
// command line ends the run, with its text printed; nothing when a
// command was selected, and the Selection holds it.
std::optional<int> parse_command_line(const std::vector<std::string> &args);

}  // namespace capture

#endif
