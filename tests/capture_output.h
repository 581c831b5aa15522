// SPDX-License-Identifier: Apache-2.0
// An in-process stand-in for the tool's output and process ending, so
// that the command line can be driven without starting a process: what
// would be printed is kept, and ending the process throws.
#ifndef KAVROCTL_TESTS_CAPTURE_OUTPUT_H
#define KAVROCTL_TESTS_CAPTURE_OUTPUT_H

#include <optional>
#include <string>
#include <vector>

namespace capture {

struct ProcessEnded {
  int status;
};

// Everything printed since the last reset.
std::string &printed();

// Clears what was printed and the Selection, as at the start of a process.
void reset();

// Starts afresh and runs ParseCommand on `args` (the arguments after the
// program name). Returns the exit status when the process would have
// ended, nothing when a command was selected; printed() and the Selection
// hold the rest.
std::optional<int> parse_command_line(const std::vector<std::string> &args);

}  // namespace capture

#endif
