#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds kavroctl and runs every test:
#   1. the normal build (build/) and its whole test suite; then the same
#      tree built against a stand-in for the maker's library
#      (scripts/maker-library-build.sh, build-maker/), and with clang 14
#      (scripts/clang-build.sh, build-clang/);
#   2. the whole test suite again, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer, no recovery (scripts/sanitize.sh, build-asan/);
#   3. each libFuzzer target for KAVROCTL_FUZZ_SECONDS seconds (default 60),
#      the targets side by side (scripts/fuzz.sh, build-fuzz/);
#   4. a fixed sample of the end-to-end tests with every kavroctl under
#      valgrind memcheck (scripts/memcheck.sh; --all there runs every one).
# About five and a half minutes on two cores, most of it building the three trees.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*"; }

step "build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
# --timeout: a test that hangs fails instead of holding up the run.
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

step "built against the maker's library, and with clang"
bash scripts/maker-library-build.sh
bash scripts/clang-build.sh

step "AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh

step "fuzzing"
bash scripts/fuzz.sh

step "valgrind memcheck (sample)"
bash scripts/memcheck.sh
