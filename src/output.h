// SPDX-License-Identifier: Apache-2.0
// Standard output of kavroctl, and what its end makes of it.
//
// Output is buffered in the process and handed to the kernel in large
// writes. A write that fails is remembered, not acted on at once: the run
// goes on to stop the board library, and the failure decides the exit
// status when the process ends.
#ifndef KAVROCTL_OUTPUT_H
#define KAVROCTL_OUTPUT_H

#include <string_view>

namespace out {

// Makes a broken pipe on standard output, and a file-size limit on any
// file, a write error rather than a signal, and checks the three standard
// descriptors before anything can open a file. A closed one is reopened
// on /dev/null, so that no file opened later (by the board library, say)
// can take its number; a closed standard output is still reported as
// unwritable when something has to be printed.
void guard_standard_descriptors();

void text(std::string_view s);

// Writes all of `data` to `fd`, through interruptions and, for a
// non-blocking descriptor, waiting for room. Returns 0, or the errno of
// the write that failed (EIO for one that took nothing).
int write_fully(int fd, std::string_view data);

// Hands what is buffered to the kernel now. Returns the errno of the
// first write that failed so far, or 0.
int flush();

// What is buffered and not yet written; in-process tests read it.
std::string_view pending();
// Drops what is buffered and forgets a write error, as at the start of a
// process; for in-process tests, and for a watch whose reader has gone.
void discard();

// One line on standard error, "kavroctl: " and `message`; stdout stays
// the tool's contract with scripts.
void error_line(std::string_view message);

// Hands what is buffered to the kernel at the end of a run and returns
// the exit status to end with: `status`, or 1 when the output could not
// reach standard output, said in one line on standard error.
int finish(int status);

}  // namespace out

#endif
