// An in-process stand-in for the tool's output and process ending, so
// that the command line can be driven without starting a process: what
// would be printed is kept, and ending the process throws.
#ifndef KAVROCTL_TESTS_CAPTURE_OUTPUT_H
#define KAVROCTL_TESTS_CAPTURE_OUTPUT_H

#include <string>

namespace capture {

struct ProcessEnded {
  int status;
};

// Everything printed since the last reset.
std::string &printed();

// Clears what was printed and the Selection, as at the start of a process.
void reset();

}  // namespace capture

#endif
