// SPDX-License-Identifier: Apache-2.0
// The board maker's library, opened by the tool itself when a run first
// needs the board, instead of by the loader before main. A board whose
// library is not installed is then a board whose library did not start:
// the run says why in one line and ends as such a run does, and the runs
// that need no board (usage, version, refusals) never look for it.
//
// The EAPI functions of eapi.h are defined beside it for the tool's own
// link: each forwards to the function of that name found when the
// library was opened. The in-process tests and the fuzz targets link a
// scripted library instead, with its own open_board_library().
#ifndef KAVROCTL_EAPI_LIBRARY_H
#define KAVROCTL_EAPI_LIBRARY_H

#include <string>

// Opens libKAVRO.so.2 through the loader's own search (the tool's RUNPATH,
// LD_LIBRARY_PATH, the loader's cache) and looks up every EAPI function
// the tool calls, each where the loader would have bound it: a library
// preloaded into the process comes first. Returns true when all of them
// are there (at once, after the first success). Otherwise false, with
// `reason` the line to print: the loader's own words when the library could
// not be loaded, the first function it lacks otherwise:
//   board library not found: libKAVRO.so.2: cannot open shared object file: ...
//   board library did not start: libKAVRO.so.2 has no EApiGPIOSetLevel
bool open_board_library(std::string &reason);

#endif
