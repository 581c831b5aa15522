#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds everything (the tool, the simulated board, the tests) with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test
# suite on it. No recovery: the first finding ends the process that made it
# with a report on standard error, which fails the test that ran it.
#
#   bash scripts/sanitize.sh           # builds into build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=build-asan

# -O1 -g1: the usual optimisation for sanitizers, with line numbers in the
# reports, and half the build time of -O2 -g.
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
cmake --build "$build" -j"$jobs"

# Every kavroctl the tests start inherits these. detect_leaks: every
# kavroctl and every test program is checked for leaks at its exit.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The one test left out checks what the released library links against
# (libc only); an instrumented library needs the sanitizer runtimes.
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 \
  -E '^simboard\.SharedLibrary\.NeedsOnlyLibcAndExportsTheTenCalls$'
