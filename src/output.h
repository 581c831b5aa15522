// SPDX-License-Identifier: Apache-2.0
// Standard output of kavroctl and the ways the process ends.
//
// Output is buffered in the process and handed to the kernel in large
// writes. A write that fails is remembered, not acted on at once: the run
// goes on to stop the board library, and the failure decides the exit
// status when the process ends.
#ifndef KAVROCTL_OUTPUT_H
#define KAVROCTL_OUTPUT_H

#include <cstdint>
#include <string_view>

namespace out {

// Makes a broken pipe on standard output a write error rather than a
// signal, and checks the three standard descriptors before anything can
// open a file.
// A closed one is reopened on /dev/null, so that no file opened later (by
// the board library, say) can take its number; a closed standard output
// is still reported as unwritable when something is printed.
void guard_standard_descriptors();

void text(std::string_view s);
void decimal(std::uint64_t n);

}  // namespace out

// Ends the process with `status`, after the output has reached standard
// output; if it could not, one line on standard error names the error and
// the status is 1. The fuzz harness links its own definition of this.
[[noreturn]] void finish(int status);

// Prints a fixed text and ends the process: usage (0) and refusals (1).
[[noreturn]] void finish_with(std::string_view message, int status);

#endif
