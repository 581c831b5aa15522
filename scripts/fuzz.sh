#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang, through the main CMake project
# (-DKAVROCTL_FUZZ=ON: the tool's libraries compiled with the fuzzer's
# instrumentation), and runs each on its corpus for a bounded time, all
# targets side by side.
#
#   bash scripts/fuzz.sh [SECONDS]     # default: $KAVROCTL_FUZZ_SECONDS, else 60
#   bash scripts/fuzz.sh 0             # only replays the corpora
#
# The seeds in fuzz/corpus/<target>/ are only read; what a run learns is
# kept in build-fuzz/corpus/<target>/ and used again by the next run. A
# crash or a broken invariant leaves its input in build-fuzz/artifacts/ and
# fails the script; replay it with build-fuzz/<target>_fuzz <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${KAVROCTL_FUZZ_SECONDS:-60}}
build=build-fuzz
targets=(cmdline renderers boardfile)
cxx=$(command -v clang++-14 || command -v clang++)
cc=$(command -v clang-14 || command -v clang)

# A tree configured by the fuzz targets' former project of their own is
# configured afresh; what the runs learnt in it is kept.
if [[ -f $build/CMakeCache.txt ]] &&
  ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DKAVROCTL_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${KAVROCTL_JOBS:-$(nproc)}"
mkdir -p "$build/artifacts"

if ((seconds > 0)); then limit=(-max_total_time="$seconds"); else limit=(-runs=0); fi

# -timeout: an input that takes seconds is a hang for these parsers;
# -malloc_limit_mb: no single allocation of an input may be large (the
# RSS limit is libFuzzer's default: ASan's quarantine of freed blocks
# alone grows to 256 MB in a long run).
# -max_len: board files must reach the reader's limits (4 KiB strings, a
# 64 KiB string pool); argument vectors stay short; a snapshot's seven
# texts of up to 100 bytes fit in 1 KiB, and longer ones are cut as the
# read's buffer cuts them.
declare -A max_len=([cmdline]=4096 [renderers]=2048 [boardfile]=80000)
# -len_control=0: a snapshot's texts start after 82 bytes of outcomes and
# words, which inputs grown a few bytes at a time take long to reach.
declare -A options=([cmdline]="" [renderers]="-len_control=0" [boardfile]="")
run_target() {
  local target=$1
  mkdir -p "$build/corpus/$target"
  # shellcheck disable=SC2086 # the options are words
  "$build/${target}_fuzz" "${limit[@]}" ${options[$target]} -timeout=5 -max_len="${max_len[$target]}" \
    -malloc_limit_mb=64 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="fuzz/$target.dict" -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$build/$target.log" 2>&1
}

pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz $target: $runs executions in $seconds s, no finding"
  else
    failed=1
    echo "fuzz $target: FAILED, see $build/$target.log" >&2
    grep -E "invariant broken|ERROR:|SUMMARY:|artifact" "$build/$target.log" >&2 || true
  fi
done
exit "$failed"
