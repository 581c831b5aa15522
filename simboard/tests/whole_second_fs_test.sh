#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A GPIO watch whose state file is on a file system with whole-second
# timestamps that hands a freed inode number straight back: ext4 with
# 128-byte inodes, made in a file of the test's own and loop-mounted in its
# scratch directory. Two writes within one second, both between two reads of
# the watch, leave a state file of the same size and second as the one the
# watch read; the watch must still see both changes.
#
#   whole_second_fs_test.sh KAVROCTL KAVRO_SIM_INPUT
#
# Needs root (for the mount), mkfs.ext4 and mount; without them it exits 77
# (skipped), saying why; under CI (CI=true), which runs as root, it fails.
set -uo pipefail

tool=$1 input=$2

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $* (CI runs as root with every tool installed)" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

((EUID == 0)) || skip "needs root to loop-mount a file system"
command -v mkfs.ext4 >/dev/null || skip "mkfs.ext4 is missing: install the Debian package e2fsprogs"
command -v mount >/dev/null || skip "mount is missing: install the Debian package mount"

scratch=$(mktemp -d -t kavro-sim-whole-second.XXXXXX) || exit 1
mounted=0 watch=
cleanup() {
  # timeout passes the signal on, and ends a watch that ignores it.
  [[ -n $watch ]] && kill -TERM "$watch" 2>/dev/null && wait "$watch" 2>/dev/null
  if ((mounted)); then
    umount "$scratch/fs" 2>/dev/null || umount -l "$scratch/fs"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

truncate -s 4M "$scratch/image" &&
  mkfs.ext4 -q -F -I 128 "$scratch/image" >"$scratch/mkfs.log" 2>&1 ||
  { cat "$scratch/mkfs.log" >&2; echo "FAIL: mkfs.ext4" >&2; exit 1; }
mkdir "$scratch/fs"
# The loop device is made for the image and goes with the mount.
mount -o loop "$scratch/image" "$scratch/fs" 2>"$scratch/mount.log" ||
  skip "cannot loop-mount a file system here: $(head -n 1 "$scratch/mount.log")"
mounted=1

export KAVRO_SIM_STATE=$scratch/fs/gpio-state
unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE KAVRO_SIM_LOCK_TIMEOUT_MS

failures=0
fail() {
  printf 'FAIL: %b\n' "$*" >&2
  failures=$((failures + 1))
}

drive() { # PIN LEVEL: kavro-sim-input, which must succeed silently
  timeout 10 "$input" "$1" "$2" >"$scratch/input.out" 2>"$scratch/input.err"
  local status=$?
  ((status == 0)) || fail "kavro-sim-input $1 $2: status $status"
  [[ -s $scratch/input.out || -s $scratch/input.err ]] &&
    fail "kavro-sim-input $1 $2 printed:\n$(cat "$scratch/input.out" "$scratch/input.err")"
}

# Waits (at most 10 s) until the watch has printed $1 lines.
wait_for_lines() {
  local tries
  for ((tries = 0; tries < 1000; ++tries)); do
    (($(wc -l <"$scratch/watch.out") >= $1)) && return 0
    sleep 0.01
  done
  return 1
}

# Sleeps until just after the next whole second of the clock the file
# system stamps files with.
sleep_to_next_second() {
  local ns
  ns=$(date +%N)
  sleep "$(awk -v ns="$((10#$ns))" 'BEGIN { printf "%.3f", (1e9 - ns) / 1e9 + 0.005 }')"
}

drive 0 0  # a state file (and its lock) before the round
# One round: a write, the watch reads that file, two writes, all within one
# second; then each change is held for two reads of the watch. Each round
# is its own watch; a round whose writes ran into the next second shows
# nothing and is made again.
for ((round = 1; round <= 3; ++round)); do
  drive 0 1
  sleep_to_next_second
  drive 0 0
  first=$(stat -c '%i %Y' "$KAVRO_SIM_STATE")
  : >"$scratch/watch.out"
  timeout -k 2 20 "$tool" --gpio watch 2 3 interval 1000 >"$scratch/watch.out" 2>"$scratch/watch.err" &
  watch=$!
  wait_for_lines 2 || fail "the watch printed no start levels"
  drive 2 0
  drive 3 1
  last=$(stat -c '%i %Y' "$KAVRO_SIM_STATE")
  sleep 2.2
  kill -TERM "$watch"
  wait "$watch"
  status=$?
  watch=
  echo "round $round: the file the watch read first (inode, second) $first, after two writes $last"
  drive 2 1
  drive 3 0
  if ((failures > 0)) || [[ ${first#* } == "${last#* }" ]]; then break; fi
done
((failures > 0)) && exit 1
[[ ${first#* } == "${last#* }" ]] || { echo "FAIL: no round made its writes within one second" >&2; exit 1; }

((status == 0)) || fail "the watch ended with status $status, expected 0"
[[ -s $scratch/watch.err ]] && fail "the watch wrote on stderr:\n$(cat "$scratch/watch.err")"
grep -Evq '^[0-9]+\.[0-9]{3} ' "$scratch/watch.out" &&
  fail "a line without its time:\n$(cat "$scratch/watch.out")"
answers=$(sed -E 's/^[0-9]+\.[0-9]{3} //' "$scratch/watch.out")
expected='gpio2: value 1
gpio3: value 0
gpio2: value 0
gpio3: value 1'
[[ $answers == "$expected" ]] || fail "the watch printed:\n$answers\nexpected:\n$expected"

if ((failures > 0)); then
  exit 1
fi
echo "the watch saw both changes"
