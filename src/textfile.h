// SPDX-License-Identifier: Apache-2.0
// Writing a file that another program reads at any moment (node_exporter's
// textfile collector): the reader sees the old file or the new one whole,
// never a part.
#ifndef KAVROCTL_TEXTFILE_H
#define KAVROCTL_TEXTFILE_H

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

class KeptFile;

// Replaces the regular file at `path`, or creates it, with `content`, mode
// 0644 whatever the umask. The content goes to a temporary file in the
// same directory, created exclusively under an unpredictable name that
// does not end in ".prom", is synced and then renamed over `path`. On
// failure `path` is untouched, no temporary is left, and `error` holds the
// reason. A temporary of a run that was killed is removed by the next run
// of the same user (another user's, in a shared directory, is left to it),
// and the temporaries of runs still going are left to them: each run holds
// a lock on its own for as long as it lives.
//
// A directory that can be written and searched but not read (mode 0300)
// takes the file all the same: there the stale temporaries cannot be
// listed, and the directory cannot be opened to sync the rename, so the
// new file is durable but its name may fall back to the old file's after
// a crash; either is whole.
//
// Anything at `path` that is not a regular file (a device node, a FIFO, a
// socket, a directory, a symbolic link) is refused with the reason "not a
// regular file", before anything is created or removed beside it; and so
// is one that takes the place of a regular file while the run writes: the
// rename never replaces it (see the .cpp for how).
//
// With `kept`, the new file stays open in it, for the writer's end to
// remove (see KeptFile); `path` must be the one `kept` was made for.
bool replace_file(const std::string &path, std::string_view content, std::string &error,
                  KeptFile *kept = nullptr);

// The file that one writer keeps at a path through replace_file(), for its
// end to remove while the path still names it, and only then. It holds
// open the file it last put at the path and the one on its way there, so
// that neither inode number can be handed to another program's file while
// it runs (ext4 hands a freed one straight back), and it learns of the new
// file before that can appear at the path: a removal at any moment of a
// write finds what this writer has there.
class KeptFile {
 public:
  explicit KeptFile(std::string path) : path_(std::move(path)) {}
  ~KeptFile();
  KeptFile(const KeptFile &) = delete;
  KeptFile &operator=(const KeptFile &) = delete;

  const std::string &path() const { return path_; }
  // Removes the path, and the temporary of a write under way, where they
  // name a file of this writer. Safe from another thread, at any moment.
  void remove() const;

 private:
  friend bool replace_file(const std::string &, std::string_view, std::string &, KeptFile *);
  // A write made the temporary `fd` (now this keeper's) named `temporary`.
  void incoming(int fd, std::string temporary);
  // The write put it at the path, or failed and removed it.
  void settle(bool installed);

  const std::string path_;
  mutable std::mutex mutex_;
  int installed_fd_ = -1;
  int incoming_fd_ = -1;
  std::string temporary_;  // the incoming file's name beside the path
};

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
