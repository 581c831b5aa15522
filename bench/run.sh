#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start-up cost of kavroctl: every kind of run, next to /bin/true and to the
# least program that answers `kavroctl --sensor` (min_sensor.c), first on a
# null EAPI library (kavroctl's own cost), then on the simulated board.
#
#   bash bench/run.sh            # builds what it needs, then measures
#
# Needs cmake, a C/C++ compiler, hyperfine and valgrind:
#   apt-get install cmake g++ hyperfine valgrind
#
# Environment:
#   KAVROCTL_BENCH_DIR  work folder (default: ~/.cache/kavroctl-bench)
#   KAVROCTL_BUILD      an existing Release build tree of this repo to use
#                       instead of building one
#   BENCH_RUNS          hyperfine runs per command (default 2000), made in
#                       BENCH_ROUNDS rounds over all commands (default 40)
#   BENCH_CPU           pin every measured process to this CPU (taskset)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KAVROCTL_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroctl-bench}
runs=${BENCH_RUNS:-2000}
rounds=${BENCH_ROUNDS:-40}
limit=1.2           # kavroctl on the null library, against min_sensor
stand_in_limit=30   # % more instructions on the simulated board

missing=()
for tool in cmake cc hyperfine valgrind; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]} > 0)); then
  echo "missing: ${missing[*]}; install with: apt-get install cmake g++ hyperfine valgrind" >&2
  exit 2
fi

pin=()
[[ -n ${BENCH_CPU:-} ]] && pin=(taskset -c "$BENCH_CPU")

# --- build -----------------------------------------------------------------
build=${KAVROCTL_BUILD:-$work/build}
# Commands are passed on as words: no path may hold a blank.
if [[ $work$build =~ [[:space:]] ]]; then
  echo "the work folder and the build tree must have no blank in their path" >&2
  exit 2
fi
mkdir -p "$work/null" "$work/sim"
if [[ -z ${KAVROCTL_BUILD:-} ]]; then
  # No RUNPATH, as installed: the loader finds libKAVRO.so.2 through
  # LD_LIBRARY_PATH only, and pays nothing for a build-tree path.
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVROCTL_BUILD_TESTS=OFF \
    -DCMAKE_SKIP_BUILD_RPATH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kavroctl kavro_sim >/dev/null
fi
kavroctl=$build/src/kavroctl
sim_dir=$build/simboard
[[ -x $kavroctl && -e $sim_dir/libKAVRO.so.2 ]] || { echo "no kavroctl or libKAVRO.so.2 in $build" >&2; exit 2; }

cflags=(-O2 -Wall -Wextra -I"$repo/src")
cc "${cflags[@]}" -fPIC -shared -Wl,-soname,libKAVRO.so.2 \
  -o "$work/null/libKAVRO.so.2" "$repo/bench/null_eapi.c"
cc "${cflags[@]}" -o "$work/min_sensor" "$repo/bench/min_sensor.c" \
  -L"$work/null" -l:libKAVRO.so.2
cc "${cflags[@]}" -o "$work/peak_rss" "$repo/bench/peak_rss.c"
min_sensor=$work/min_sensor

# The simulated board's default board, its GPIO state in a fresh file, no trace.
unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE
export KAVRO_SIM_STATE=$work/sim/state
rm -f "$KAVRO_SIM_STATE"

# --- what is measured --------------------------------------------------------
labels=(/bin/true min_sensor)
commands=(/bin/true "$min_sensor")
for args in "--board" "--sensor" "--gpio" "--board mfg" "--sensor cpu_temp" \
  "--gpio getval 5" "--gpio setval 5 val 1" "--help"; do
  labels+=("kavroctl $args")
  commands+=("$kavroctl $args")
done

# min_sensor must be what it claims: kavroctl --sensor's bytes and status.
for lib in "$work/null" "$sim_dir"; do
  expected=$(LD_LIBRARY_PATH=$lib "$kavroctl" --sensor; echo "status $?")
  actual=$(LD_LIBRARY_PATH=$lib "$min_sensor"; echo "status $?")
  if [[ $expected != "$actual" ]]; then
    echo "min_sensor does not print what kavroctl --sensor prints on $lib" >&2
    exit 1
  fi
done

# Median wall time in microseconds of every command, one per line: the
# median of its medians over rounds that each run every command, so that a
# change in the machine's load during the measurement hits all alike.
wall_times() {
  local csv=$work/wall.csv medians=$work/wall.medians round
  : >"$medians"
  for ((round = 0; round < rounds; ++round)); do
    if ! LD_LIBRARY_PATH=$1 "${pin[@]}" hyperfine -N --style none --warmup 5 \
      --runs $((runs / rounds)) --export-csv "$csv" "${commands[@]}" \
      >/dev/null 2>"$work/hyperfine.log"; then
      cat "$work/hyperfine.log" >&2
      exit 1
    fi
    awk -F, 'NR > 1 { print NR - 2, $4 * 1e6 }' "$csv" >>"$medians"
  done
  sort -k1,1n -k2,2g "$medians" | awk '
    { value[$1, count[$1]++] = $2; if ($1 > last) last = $1 }
    END {
      for (i = 0; i <= last; ++i) {
        n = count[i]
        m = n % 2 ? value[i, (n - 1) / 2] : (value[i, n / 2 - 1] + value[i, n / 2]) / 2
        printf "%.1f\n", m
      }
    }'
}

# Instructions executed, from process start to exit, dynamic loader included.
instructions() {
  local out=$work/callgrind.out
  LD_LIBRARY_PATH=$1 valgrind --tool=callgrind --callgrind-out-file="$out" $2 \
    >/dev/null 2>"$work/valgrind.log"
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

# Peak resident memory in KiB; the layout is fixed, so the figure repeats.
peak_rss() {
  LD_LIBRARY_PATH=$1 "${pin[@]}" "$work/peak_rss" $2
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
within() { awk -v r="$1" -v l="$2" 'BEGIN { exit !(r <= l) }'; }

# measure LIBRARY_DIR TITLE: prints the table, leaves instructions in ir[].
measure() {
  local lib=$1
  mapfile -t wall < <(wall_times "$lib")
  ir=() rss=()
  for i in "${!commands[@]}"; do
    ir[i]=$(instructions "$lib" "${commands[i]}")
    rss[i]=$(peak_rss "$lib" "${commands[i]}")
  done
  echo
  echo "== $2"
  printf '%-31s %9s %6s %6s %10s %6s %8s %6s\n' \
    run "wall µs" "×true" "×min" instr "×min" "RSS KiB" "×min"
  for i in "${!commands[@]}"; do
    printf '%-31s %9s %6s %6s %10s %6s %8s %6s\n' "${labels[i]}" \
      "${wall[i]}" "$(ratio "${wall[i]}" "${wall[0]}")" "$(ratio "${wall[i]}" "${wall[1]}")" \
      "${ir[i]}" "$(ratio "${ir[i]}" "${ir[1]}")" \
      "${rss[i]}" "$(ratio "${rss[i]}" "${rss[1]}")"
  done
  worst_wall=0 worst_ir=0 worst_rss=0
  for ((i = 2; i < ${#commands[@]}; ++i)); do
    worst_wall=$(awk -v a="$worst_wall" -v b="$(ratio "${wall[i]}" "${wall[1]}")" 'BEGIN { print (b > a ? b : a) }')
    worst_ir=$(awk -v a="$worst_ir" -v b="$(ratio "${ir[i]}" "${ir[1]}")" 'BEGIN { print (b > a ? b : a) }')
    worst_rss=$(awk -v a="$worst_rss" -v b="$(ratio "${rss[i]}" "${rss[1]}")" 'BEGIN { print (b > a ? b : a) }')
  done
}

verdict() {  # NAME RATIO LIMIT
  if within "$2" "$3"; then echo "  $1: worst ×$2 (limit ×$3) ok"; else
    echo "  $1: worst ×$2 (limit ×$3) MISSED"; failed=1; fi
}

failed=0
measure "$work/null" "null EAPI library (kavroctl's own cost)"
verdict "wall time" "$worst_wall" "$limit"
verdict instructions "$worst_ir" "$limit"
verdict "peak RSS" "$worst_rss" "$limit"
null_ir=("${ir[@]}")

measure "$sim_dir" "simulated board, default board"
echo
echo "  instructions the simulated board adds to kavroctl (limit +$stand_in_limit %):"
for ((i = 2; i < ${#commands[@]}; ++i)); do
  added=$(awk -v s="${ir[i]}" -v n="${null_ir[i]}" 'BEGIN { printf "%.1f", (s - n) * 100 / n }')
  mark=ok
  within "$added" "$stand_in_limit" || { mark=MISSED; failed=1; }
  printf '    %-31s %+6s %%  %s\n' "${labels[i]}" "$added" "$mark"
done
exit "$failed"
