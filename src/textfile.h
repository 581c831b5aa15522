// SPDX-License-Identifier: Apache-2.0
// Writing a file that another program reads at any moment (node_exporter's
// textfile collector): the reader sees the old file or the new one whole,
// never a part.
#ifndef KAVROCTL_TEXTFILE_H
#define KAVROCTL_TEXTFILE_H

#include <string>
#include <string_view>

// Replaces the file at `path` with `content`, mode 0644 whatever the
// umask. The content goes to a temporary file in the same directory,
// created exclusively under an unpredictable name that does not end in
// ".prom", is synced and then renamed over `path`. On failure `path` is
// untouched, no temporary is left, and `error` holds the reason. A
// temporary of a run that was killed is removed by the next run, and the
// temporaries of runs still going are left to them: each run holds a
// lock on its own for as long as it lives.
bool replace_file(const std::string &path, std::string_view content, std::string &error);

#endif
