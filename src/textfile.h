// SPDX-License-Identifier: Apache-2.0
// Writing a file that another program reads at any moment (node_exporter's
// textfile collector): the reader sees the old file or the new one whole,
// never a part.
#ifndef KAVROCTL_TEXTFILE_H
#define KAVROCTL_TEXTFILE_H

#include <string>
#include <string_view>

// Replaces the regular file at `path`, or creates it, with `content`, mode
// 0644 whatever the umask. The content goes to a temporary file in the
// same directory, created exclusively under an unpredictable name that
// does not end in ".prom", is synced and then renamed over `path`. On
// failure `path` is untouched, no temporary is left, and `error` holds the
// reason. A temporary of a run that was killed is removed by the next run,
// and the temporaries of runs still going are left to them: each run holds
// a lock on its own for as long as it lives.
//
// Anything at `path` that is not a regular file (a device node, a FIFO, a
// socket, a directory, a symbolic link) is refused with the reason "not a
// regular file", before anything is created or removed beside it; and so
// is one that takes the place of a regular file while the run writes: the
// rename never replaces it (see the .cpp for how).
bool replace_file(const std::string &path, std::string_view content, std::string &error);

// The temporary of the file `name` with the random part `random`:
// ".<name>.<random>.tmp", hidden and never matched by "*.prom", with the
// name cut to fit the whole within the 255 bytes a file name may have.
std::string temporary_name(std::string_view name, std::string_view random);
// Whether `entry` is a temporary of `name`: the form above, with a random
// part of 16 lower-case hexadecimal digits. Names that share their first
// 233 bytes share their temporaries' form: a run then also cleans up the
// stale temporaries of such another name, which are as stale.
bool is_temporary_of(std::string_view entry, std::string_view name);

#endif
