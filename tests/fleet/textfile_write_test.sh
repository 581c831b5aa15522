#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How `kavroctl --metrics textfile PATH` replaces the file that node_exporter
# reads at any moment:
# - runs racing into one path leave a whole file at every instant and at the
#   end, and no temporary;
# - a directory it may not write (an unprivileged user; a read-only mount)
#   and a full disk give status 1 and one stderr line naming the path, with
#   the old file untouched and no temporary left;
# - a symlink at PATH is refused, never followed nor replaced (the other
#   things that are not a regular file: textfile_test.cpp);
# - the file is mode 0644 whatever the umask;
# - temporaries of killed runs are removed, those of live runs kept.
# The cases that need root (another user, mounts) are skipped without it,
# and fail under CI, which runs as root.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 library=$2
require_tool python3 python3
make_scratch
# Readable by an unprivileged user, for the case that runs as one.
chmod 0755 "$scratch"
unset KAVRO_SIM_TRACE KAVRO_SIM_BOARD
export KAVRO_SIM_STATE=$scratch/state/gpio-state
mounts=()
trap 'for m in "${mounts[@]}"; do umount "$m"; done; stop_servers; rm -rf "$scratch"' EXIT

metrics() { timeout 10 "$tool" --metrics textfile "$@"; }

# Two boards whose documents differ, and each document as stdout has it.
board_a=$scratch/board-a.txt board_b=$scratch/board-b.txt
printf 'string 3 "AAAA0001"\n' >"$board_a"
printf 'string 3 "BBBB0002"\nvalue 0x20000 9050\n' >"$board_b"
KAVRO_SIM_BOARD=$board_a timeout 10 "$tool" --metrics >"$scratch/a.prom"
KAVRO_SIM_BOARD=$board_b timeout 10 "$tool" --metrics >"$scratch/b.prom"
cmp -s "$scratch/a.prom" "$scratch/b.prom" && die "the two boards give the same document"

# Names in directory $1 other than those given.
others_in() {
  local directory=$1
  shift
  comm -23 <(ls -A "$directory" | sort) <(printf '%s\n' "$@" | sort)
}

# --- racing runs ------------------------------------------------------------
# Writers of both boards into one path while a reader opens it as fast as it
# can: every read is one of the two documents, byte for byte.
check_racing_runs() {
  local directory=$scratch/race writer run
  mkdir "$directory"
  metrics "$directory/kavro.prom" || fail "race: the first run failed"
  local pids=()
  for writer in 1 2 3 4 5 6 7 8; do
    (
      board=$board_a
      ((writer % 2)) && board=$board_b
      for run in $(seq 25); do
        KAVRO_SIM_BOARD=$board metrics "$directory/kavro.prom" || exit 1
      done
    ) &
    pids+=($!)
  done
  touch "$directory/.writing"
  python3 - "$directory" "$scratch/a.prom" "$scratch/b.prom" <<'READER' &
import os, sys
directory, a, b = sys.argv[1], open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read()
reads = torn = 0
while os.path.exists(os.path.join(directory, ".writing")) or reads == 0:
    with open(os.path.join(directory, "kavro.prom"), "rb") as f:
        content = f.read()
    reads += 1
    if content not in (a, b):
        torn += 1
print(f"race: {reads} reads, {torn} not a whole document")
sys.exit(1 if torn else 0)
READER
  local reader=$!
  local failed=0 pid
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  rm -f "$directory/.writing"
  wait "$reader" || fail "race: a reader saw a file that is not a whole document"
  ((failed)) && fail "race: a run failed"
  cmp -s "$directory/kavro.prom" "$scratch/a.prom" || cmp -s "$directory/kavro.prom" "$scratch/b.prom" ||
    fail "race: the file left is not a whole document"
  local left
  left=$(others_in "$directory" kavro.prom)
  [[ -z $left ]] && return
  fail "race: files left beside kavro.prom: $left"
}

# --- refused writes -----------------------------------------------------------
# Each case prepares $directory holding kavro.prom (the old file) and sets
# `as` to the command prefix of the run; then the run must fail cleanly.
old_content='# an old file that must survive
kavro_up 1
'

# The unprivileged user may not reach the build tree (below a private home
# directory, say): it runs copies of the tool and the library, from the
# scratch directory, which it can read.
prepare_unprivileged() {
  ((EUID == 0)) || { chmod 0555 "$directory" && as=() && return 0; }
  command -v setpriv >/dev/null || return 1
  mkdir -p "$scratch/bin"
  cp "$tool" "$scratch/bin/kavroctl" && cp "$library" "$scratch/bin/libKAVRO.so.2" || return 1
  chmod -R a+rX "$scratch/bin"
  run_tool=$scratch/bin/kavroctl
  as=(env "LD_LIBRARY_PATH=$scratch/bin" setpriv --reuid=nobody --regid=nogroup --clear-groups --)
}

prepare_read_only() {
  ((EUID == 0)) || return 1
  mount -t tmpfs -o size=1m,mode=0755 tmpfs "$directory" || return 1
  mounts+=("$directory")
  printf '%s' "$old_content" >"$directory/kavro.prom"
  mount -o remount,ro "$directory" || return 1
  as=()
}

prepare_full_disk() {
  ((EUID == 0)) || return 1
  mount -t tmpfs -o size=64k,mode=0755 tmpfs "$directory" || return 1
  mounts+=("$directory")
  printf '%s' "$old_content" >"$directory/kavro.prom"
  # Until not one more byte fits.
  dd if=/dev/zero of="$directory/filler" bs=4096 2>/dev/null
  dd if=/dev/zero of="$directory/filler" bs=1 oflag=append conv=notrunc 2>/dev/null
  as=()
}

# case | reason expected in the message
refusals=(
  "unprivileged|Permission denied"
  "read_only|Read-only file system"
  "full_disk|No space left on device"
)

check_refused_write() { # case reason
  local name=$1 reason=$2 directory=$scratch/$1
  mkdir "$directory"
  printf '%s' "$old_content" >"$directory/kavro.prom"
  local as=() run_tool=$tool
  if ! "prepare_$name"; then
    ((EUID == 0)) && { fail "$name: could not prepare the directory"; return; }
    [[ ${CI:-} == true ]] && { fail "$name: needs root, which CI has"; return; }
    echo "SKIP (needs root): $name"
    return
  fi
  local before
  before=$(ls -A "$directory" | sort)
  "${as[@]}" timeout 10 "$run_tool" --metrics textfile "$directory/kavro.prom" \
    >"$scratch/$name.out" 2>"$scratch/$name.err"
  local status=$?
  ((status == 1)) || fail "$name: status $status, expected 1"
  [[ -s $scratch/$name.out ]] && fail "$name: printed to stdout: $(cat "$scratch/$name.out")"
  local lines
  lines=$(wc -l <"$scratch/$name.err")
  ((lines == 1)) || fail "$name: $lines lines on stderr, expected 1:\n$(cat "$scratch/$name.err")"
  grep -qF "$directory/kavro.prom" "$scratch/$name.err" || fail "$name: the message does not name the path"
  grep -qF "$reason" "$scratch/$name.err" || fail "$name: the message does not say '$reason': $(cat "$scratch/$name.err")"
  [[ $(cat "$directory/kavro.prom"; echo x) == "$old_content"x ]] || fail "$name: the old file was changed"
  [[ $(ls -A "$directory" | sort) == "$before" ]] ||
    fail "$name: the directory changed: $(ls -A "$directory" | tr '\n' ' ')"
}

# --- a symlink at the path ------------------------------------------------
# Refused with status 1 and one line: the link stays, pointing where it did,
# and the file it points to, or would create, stays as it was.
check_symlink() {
  local directory=$scratch/link target err
  mkdir "$directory"
  for target in "$scratch/victim" "$scratch/absent"; do
    printf 'keep me\n' >"$scratch/victim"
    rm -f "$scratch/absent" "$directory/kavro.prom"
    ln -s "$target" "$directory/kavro.prom"
    err=$(KAVRO_SIM_BOARD=$board_a metrics "$directory/kavro.prom" 2>&1 >/dev/null) &&
      fail "symlink to $target: the run succeeded"
    [[ $err == "kavroctl: cannot write $directory/kavro.prom: not a regular file" ]] ||
      fail "symlink to $target: stderr '$err'"
    [[ $(readlink "$directory/kavro.prom") == "$target" ]] || fail "symlink to $target: the link changed"
    [[ $(cat "$scratch/victim") == "keep me" ]] || fail "symlink to $target: the link's target was written"
    [[ -e $scratch/absent ]] && fail "symlink to $target: the link's target was created"
  done
}

# --- the mode ------------------------------------------------------------------
# umask | mode of an existing file before the run ('' when there is none)
modes=("077|" "000|" "022|0600" "077|0666")

check_mode() { # umask existing
  local mask=$1 existing=$2 file=$scratch/mode/kavro.prom
  mkdir -p "$scratch/mode"
  rm -f "$file"
  [[ -n $existing ]] && { : >"$file" && chmod "$existing" "$file"; }
  (umask "$mask" && metrics "$file") || fail "umask $mask: the run failed"
  local mode
  mode=$(stat -c %a "$file")
  [[ $mode == 644 ]] || fail "umask $mask, existing mode '${existing:-none}': mode $mode, expected 644"
}

# --- temporaries left by killed runs ---------------------------------------
# A temporary no run holds is removed by the next run; one that a live run
# holds (its lock taken) is left to it, and so are names of another shape.
check_stale_temporaries() {
  local directory=$scratch/stale
  mkdir "$directory"
  local stale=.kavro.prom.0123456789abcdef.tmp held=.kavro.prom.fedcba9876543210.tmp
  local foreign=(.kavro.prom.0123456789ABCDEF.tmp .kavro.prom.0123.tmp .other.prom.0123456789abcdef.tmp
    kavro.prom.0123456789abcdef.tmp)
  touch "$directory/$stale" "$directory/$held"
  local name
  for name in "${foreign[@]}"; do touch "$directory/$name"; done
  # The lock is held for as long as the sleep lives; it is that very
  # process, so stopping it leaves nothing behind.
  (flock 9 && exec sleep 30) 9<"$directory/$held" >/dev/null 2>&1 &
  local holder=$!
  server_pids+=("$holder")
  local tick
  for ((tick = 0; tick < 50; tick++)); do
    flock -n "$directory/$held" true || break
    sleep 0.1
  done
  metrics "$directory/kavro.prom" || fail "stale: the run failed"
  stop_pid "$holder"
  local left
  left=$(others_in "$directory" kavro.prom "$held" "${foreign[@]}")
  [[ -z $left ]] || fail "stale: left beside the file: $left"
  [[ -e $directory/$stale ]] && fail "stale: the temporary of a killed run was not removed"
  [[ -e $directory/$held ]] || fail "stale: the temporary of a live run was removed"
  for name in "${foreign[@]}"; do
    [[ -e $directory/$name ]] || fail "stale: $name, not a temporary of the tool's, was removed"
  done
}

check_racing_runs
for entry in "${refusals[@]}"; do
  check_refused_write "${entry%%|*}" "${entry#*|}"
done
check_symlink
for entry in "${modes[@]}"; do
  check_mode "${entry%%|*}" "${entry#*|}"
done
check_stale_temporaries
finish_checks
