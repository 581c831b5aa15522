#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the metrics timer writes to the filesystem that holds /var, per
# hour: bytes that reach the block device and fsyncs, for the setup of
# kavroctl 1.0.0 (readings in node_exporter's directory below /var, and
# the manager's lines for each run in a persistent journal) and for the
# shipped one (readings on /run, no line for a run that succeeds).
#
#   sudo bash bench/storage.sh      # about six minutes
#
# Each setup runs for BENCH_STORAGE_SECONDS (default 330, so that
# journald's sync five minutes after its first write falls within it) in
# real time, one run every 15 s as the timer starts them, in a mount
# namespace of its own: a private tmpfs on /run, and an ext4 file system on
# a loop device of its own on /var/log/journal and as the readings' /var,
# with a systemd-journald of its own writing there (persistent, its default
# sync every five minutes, no kernel messages). Without a running systemd, the
# manager's lines about a run are sent by logger with the fields the
# manager gives them: "Starting ...", "Deactivated successfully",
# "Finished ..." and "Consumed ... CPU time" (the last when CPU accounting
# is on, as it is by default with cgroup v2). The bytes are the sectors the
# loop device wrote, after a final sync; the fsyncs those of the tool's
# runs and of journald, counted with strace. Both setups run at once.
#
# Needs root, losetup, mkfs.ext4, strace, logger and systemd-journald
# (apt-get install util-linux e2fsprogs strace bsdutils systemd), and
# cmake and a C/C++ compiler for the build. Writes its section of
# bench/results.md. Environment: KAVROCTL_BENCH_DIR, KAVROCTL_BUILD and
# BENCH_RESULTS as for bench/run.sh; BENCH_STORAGE_SECONDS.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KAVROCTL_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroctl-bench}
results=${BENCH_RESULTS:-$repo/bench/results.md}
interval=15
# Whole timer intervals, so that the runs and the time scale alike.
seconds=$(((${BENCH_STORAGE_SECONDS:-330} + interval - 1) / interval * interval))
source "$repo/bench/results.sh"

case ${1:-} in
  -h | --help) sed -n '3,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  setup) ;;  # one setup, inside its namespace: see below
  "") ;;
  *) echo "usage: bash bench/storage.sh" >&2; exit 2 ;;
esac

# --- one setup, inside its mount namespace ---------------------------------------
# storage.sh setup NAME DEVICE DIRECTORY BUILD: prints "bytes B", "fsyncs N",
# "journal-fsyncs N", "runs N" and "lines N".
run_setup() {
  local name=$1 device=$2 directory=$3 build=$4
  local var=$directory/var
  # Global: the EXIT trap stops them, whatever ends the setup.
  journal_pid="" strace_pid=""
  trap 'for pid in ${strace_pid:-} ${journal_pid:-}; do kill "$pid" 2>/dev/null || true; done; wait || true' EXIT
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/systemd/journal "$var"
  mount "$device" "$var"
  mkdir -p "$var/log/journal" "$var/lib/prometheus/node-exporter"
  mount --bind "$var/log/journal" /var/log/journal
  printf '[Journal]\nStorage=persistent\nReadKMsg=no\n' >"$directory/journald.conf"
  mount --bind "$directory/journald.conf" /etc/systemd/journald.conf
  /lib/systemd/systemd-journald >"$directory/journald.log" 2>&1 &
  journal_pid=$!
  local tick
  for ((tick = 0; tick < 100; tick++)); do [[ -S /run/systemd/journal/socket ]] && break; sleep 0.1; done
  [[ -S /run/systemd/journal/socket ]] || { echo "journald did not start" >&2; exit 1; }
  # The boot's flush to /var/log/journal, as systemd-journal-flush does.
  kill -USR1 "$journal_pid"
  for ((tick = 0; tick < 100; tick++)); do [[ -e /run/systemd/journal/flushed ]] && break; sleep 0.1; done
  # The journal file exists on a board that has run for a while: its
  # creation is not counted, nor the sync that follows it (asked for now,
  # as journalctl --sync asks, not five minutes later).
  echo "MESSAGE=the journal before the measurement" | logger --journald
  sleep 1
  rm -f /run/systemd/journal/synced
  kill -RTMIN+1 "$journal_pid"
  for ((tick = 0; tick < 100; tick++)); do [[ -e /run/systemd/journal/synced ]] && break; sleep 0.1; done
  strace -f -qq -y -e trace=fsync,fdatasync,msync,sync_file_range -o "$directory/journald.strace" \
    -p "$journal_pid" &
  strace_pid=$!
  sleep 1
  sync
  local sector=/sys/block/${device#/dev/}/stat before
  before=$(awk '{ print $7 }' "$sector")

  local target runs=0 lines=0 fsyncs=0 start=$SECONDS next
  case $name in
    before) target=$var/lib/prometheus/node-exporter/kavro.prom ;;
    after) target=/run/kavroctl/kavro.prom && mkdir -p /run/kavroctl ;;
  esac
  local description="Write the board's readings for node_exporter"
  local unit=kavroctl-metrics.service
  for ((next = start; next < start + seconds; next += interval)); do
    while ((SECONDS < next)); do sleep 0.2; done
    runs=$((runs + 1))
    LD_LIBRARY_PATH=$build/simboard KAVRO_SIM_STATE=/run/gpio-state \
      strace -f -qq -y -e trace=fsync,fdatasync -o "$directory/run.strace" \
      "$build/src/kavroctl" --metrics textfile "$target"
    # Only those on /var: an fsync on the tmpfs writes nothing anywhere.
    fsyncs=$((fsyncs + $(grep -c "<$var[/>].*= 0\$" "$directory/run.strace" || true)))
    [[ $name == before ]] || continue
    local message
    for message in "Starting $description..." "$unit: Deactivated successfully." \
      "Finished $description." "$unit: Consumed 4ms CPU time."; do
      printf 'MESSAGE=%s\nPRIORITY=6\nSYSLOG_FACILITY=3\nSYSLOG_IDENTIFIER=systemd\nUNIT=%s\nCODE_FILE=src/core/unit.c\nCODE_LINE=5500\nCODE_FUNC=unit_log_success\nINVOCATION_ID=%s\nMESSAGE_ID=7ad2d189f7e94e70a38c781354912448\n' \
        "$message" "$unit" "$(tr -d '-' </proc/sys/kernel/random/uuid)" | logger --journald
      lines=$((lines + 1))
    done
  done
  while ((SECONDS < start + seconds)); do sleep 0.2; done
  sync
  local after
  after=$(awk '{ print $7 }' "$sector")
  kill "$strace_pid" "$journal_pid" 2>/dev/null
  wait "$strace_pid" "$journal_pid" 2>/dev/null || true
  strace_pid="" journal_pid=""
  echo "bytes $(((after - before) * 512))"
  echo "fsyncs $fsyncs"
  # journald knows its files by the path of the bind mount.
  echo "journal-fsyncs $(grep -c "</var/log/journal/.*= 0\$" "$directory/journald.strace" || true)"
  echo "runs $runs"
  echo "lines $lines"
}

if [[ ${1:-} == setup ]]; then
  shift
  run_setup "$@"
  exit
fi

# --- both setups -----------------------------------------------------------------
if ((EUID != 0)); then
  echo "needs root: loop devices, mounts and a journald of its own" >&2
  exit 2
fi
for tool in losetup mkfs.ext4 strace logger unshare cmake cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[[ -x /lib/systemd/systemd-journald ]] || { echo "missing: systemd-journald" >&2; exit 2; }

build=${KAVROCTL_BUILD:-$work/build}
if [[ -z ${KAVROCTL_BUILD:-} ]]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_SKIP_BUILD_RPATH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kavroctl kavro_sim >/dev/null
fi

storage=$work/storage
rm -rf "$storage"
mkdir -p "$storage"
devices=()
pids=()
cleanup() {
  local device pid
  # Each setup stops its journald when it ends; the mounts go with its
  # namespace, and then the loop device can go.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait
  for device in "${devices[@]}"; do losetup -d "$device" 2>/dev/null || true; done
  rm -rf "$storage"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for name in before after; do
  mkdir -p "$storage/$name"
  truncate -s 64M "$storage/$name/var.img"
  # Inode tables and journal written now, not by the kernel in the
  # background while the writes are counted.
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$storage/$name/var.img"
  device=$(losetup -f --show "$storage/$name/var.img")
  devices+=("$device")
  unshare -m --propagation private bash "${BASH_SOURCE[0]}" setup "$name" "$device" "$storage/$name" "$build" \
    >"$storage/$name.out" 2>"$storage/$name.err" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
if ((status != 0)); then
  cat "$storage"/*.err >&2
  exit 1
fi

figure() { sed -n "s/^$2 //p" "$storage/$1.out"; }
per_hour() { awk -v v="$1" -v s="$seconds" 'BEGIN { printf "%.0f", v * 3600 / s }'; }
thousands() {
  local n=$1 grouped=""
  while ((${#n} > 3)); do grouped=",${n: -3}$grouped" n=${n:0:${#n}-3}; done
  echo "$n$grouped"
}
row() {
  local name=$1 label=$2 bytes fsyncs journal lines
  bytes=$(per_hour "$(figure "$name" bytes)")
  fsyncs=$(per_hour "$(figure "$name" fsyncs)")
  journal=$(per_hour "$(figure "$name" journal-fsyncs)")
  lines=$(per_hour "$(figure "$name" lines)")
  echo "| $label | $(thousands "$bytes") | $((fsyncs + journal)) ($fsyncs by the runs, $journal by journald) | $lines |"
}

{
  echo "## Storage"
  echo
  provenance
  echo "Each setup ran for $seconds s, $(figure before runs) runs of the"
  echo "metrics service 15 s apart, on an ext4 file system of its own on a loop"
  echo "device; figures scaled to one hour (240 runs). Bytes are what reached"
  echo "the device, the file system's own journal included."
  echo
  echo "| setup | bytes per hour on /var | fsyncs per hour on /var | journal lines per hour |"
  echo "| --- | ---: | ---: | ---: |"
  row before "readings in \`/var/lib/prometheus/node-exporter\`, a line per manager message"
  row after "readings on \`/run\`, no line for a run that succeeds (shipped)"
} >"$storage/section.md"
cat "$storage/section.md"
write_section storage <"$storage/section.md"
