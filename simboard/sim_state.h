// SPDX-License-Identifier: Apache-2.0
// The GPIO state file: the direction and level words, kept between runs so
// that a level written by one process is read by the next.
//
// Format (exactly these three lines, hex with eight lower-case digits):
//   kavro-sim-gpio-state 1
//   direction 0x0000000f
//   level 0x00000005
// Anything else is corrupt and refused, never trusted nor overwritten.
//
// Writers take an exclusive flock on "<state>.lock", waiting a bounded time
// for it, re-read the state under the lock, write "<state>.tmp.<pid>", fsync
// it and rename it over the state file, so concurrent writers lose no update
// and a crash leaves the old state whole. The state path itself is never
// followed if it is a symlink.
//
// Readers that keep the words between calls ask state_unchanged() first: one
// lstat compared with the stamp of what they read. They keep the file they
// read open (HeldState), so its inode number cannot be handed to a newer
// file: every file a writer renames into place differs from it, however
// coarse the file system's timestamps are.
#ifndef KAVRO_SIM_STATE_H
#define KAVRO_SIM_STATE_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim_text.h"

namespace kavro_sim {

struct GpioWords {
  std::uint32_t direction;  // bit n set: pin n is an input
  std::uint32_t level;
};

inline constexpr std::string_view kStateHeader = "kavro-sim-gpio-state 1\n";
inline constexpr std::size_t kStateTextBytes = 61;  // header + two word lines

// Strict: true only for exactly the format above.
bool parse_state_text(std::string_view text, GpioWords &out);
// Writes the file's text (kStateTextBytes bytes, no terminating zero).
std::size_t format_state_text(const GpioWords &w, char (&buf)[kStateTextBytes]);

// How long a writer waits for the lock held by another process.
inline constexpr std::uint32_t kDefaultLockTimeoutMs = 5000;
inline constexpr std::uint32_t kMaxLockTimeoutMs = 3600000;

struct StateLocation {
  TextBuf<PATH_MAX> file;
  // Set for the fallback under the temporary directory: this directory must
  // be a real directory owned by us with mode 0700, else it is not used.
  TextBuf<PATH_MAX> private_dir;
  std::uint32_t lock_timeout_ms = kDefaultLockTimeoutMs;
};

// Which state file was read: inode, size and modification time as the file
// system gives them. present is false when there was no state file.
struct StateStamp {
  bool present = false;
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
};

// Chooses the state file from the environment's values (null or empty when
// unset), in this order:
//   KAVRO_SIM_STATE                          as given
//   XDG_STATE_HOME (absolute)                $XDG_STATE_HOME/kavro-sim/gpio-state
//   HOME (absolute)                          $HOME/.local/state/kavro-sim/gpio-state
//   otherwise                                ${TMPDIR:-/tmp}/kavro-sim-<uid>/gpio-state
bool resolve_state_path(const char *state_env, const char *xdg_state_home, const char *home,
                        const char *tmpdir, unsigned uid, StateLocation &out, ErrorBuffer &err);
// The same from getenv() and the effective uid.
bool state_location_from_env(StateLocation &out, ErrorBuffer &err);
// The lock timeout as KAVRO_SIM_LOCK_TIMEOUT_MS gives it: decimal
// milliseconds, 0 (try once) to kMaxLockTimeoutMs; null or empty is the
// default. Anything else is refused (err set, ms untouched).
bool parse_lock_timeout(const char *text, std::uint32_t &ms, ErrorBuffer &err);

// The state file a reader read last, held open. While it is open its
// inode number cannot be handed to another file, so a replaced state file
// always shows in its stamp, even on a file system whose timestamps are too
// coarse to tell two writes apart (whole seconds) and that hands a freed
// inode number straight back. fd is -1 when nothing is held (and then the
// stamp is not present). Plain data, so that it can be constant-initialised:
// state_release() closes it.
struct HeldState {
  StateStamp stamp;
  int fd = -1;
};
void state_release(HeldState &held);

enum class StateRead { Ok, Missing, Error };
// Reads the words. Missing: there is no state file yet (nothing was ever
// written). Error: err holds "kavro-sim: <path>: <reason>". held, when
// given, is released and then holds the file read (nothing unless Ok).
StateRead state_read(const StateLocation &loc, GpioWords &out, ErrorBuffer &err,
                     HeldState *held = nullptr);
// True when the state file is still the one held (or still absent).
// One lstat; a false answer only means "read it again".
bool state_unchanged(const StateLocation &loc, const HeldState &held);
// For tests: state_unchanged() then ignores modification times, as on a
// file system whose timestamps cannot tell two writes apart (whole
// seconds, and both writes within one).
void set_coarse_timestamps_for_tests(bool on);

// Changes the words: fn gets the current words (those of the state file
// read under the lock, or `initial` when there is none yet) and returns a
// status; when that is 0 the changed words are written. Returns false on a
// state-file problem (err set, nothing written); else true with fn's status
// in status and the words now stored in result. fn may be called more than
// once (when the lock file was removed under us, the change is made again
// under the new lock), so it must only compute the change from the words it
// gets.
// Nothing is created beside a state path that is refused.
using StateUpdateFn = std::uint32_t (*)(GpioWords &words, void *ctx);
bool state_update(const StateLocation &loc, const GpioWords &initial, StateUpdateFn fn, void *ctx,
                  std::uint32_t &status, GpioWords &result, ErrorBuffer &err);

}  // namespace kavro_sim

#endif
