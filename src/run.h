// SPDX-License-Identifier: Apache-2.0
// The run of a command line once it has been read: the board library
// started, the vendor checked, what the Command asks for printed, and the
// library stopped again on every path.
#ifndef KAVROCTL_RUN_H
#define KAVROCTL_RUN_H

struct Command;

// Carries out `command` and returns the exit status. What it prints stays
// buffered for the caller to hand on (out::finish).
int run(const Command &command);

#endif
