// SPDX-License-Identifier: Apache-2.0
// kavroctl --gpio watch: one process that keeps the board library open,
// reads the bank's levels once per tick and prints a line per change.
#ifndef KAVROCTL_GPIO_WATCH_H
#define KAVROCTL_GPIO_WATCH_H

#include <string>

#include "watch_settings.h"

// Holds back the end signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2 and SIGPWR) for the rest of the process and returns a
// descriptor that reads them, so that they end a watch through its own
// loop (the library stopped, a normal exit) instead of killing it midway.
// Every other signal keeps its action. Called before the library starts,
// so that any thread the library makes holds them back too. A signal the
// process was started with ignored (SIGHUP under nohup, say) stays
// ignored. Returns -1, said on standard error, when the signals cannot be
// read.
//
// A board library call that never returns (a maker's library waiting for
// its controller) would keep the loop from hearing them: a guard thread
// lets an end signal through with its default action when the loop has
// not heard it 0.75 s after it came, so the signal ends the watch by
// itself, the library left as it is. Once the loop has heard it, or ended
// by itself, the guard is gone and the end signals are dropped: its end
// (stopping the library, the exit) takes as long as it takes.
int hold_end_signals();

// For a watch that ends before its loop begins (a board it cannot use):
// the guard stands down and is gone, and the end signals are dropped, as
// when a loop ends, so that the process ends with its one thread.
void release_end_signals();

// Watches the pins of `watch` on a started board until its count of
// change lines, an end signal read from `signal_fd`, a failed read, or a
// standard output that fails or whose reader has gone; returns the exit
// status. With a `textfile` path it keeps the watch's counts there for
// node_exporter, and removes the file as it ends. The library is left
// running for the caller to stop.
int watch_gpio(const GpioWatch &watch, const std::string &textfile, int signal_fd);

#endif
