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
# About four and a half minutes on 15 cores, most of it building the five trees.
#
# Every step runs, even after one failed, and the last line is the verdict,
# "N passed, M failed, K skipped": the tests of each ctest run, and each
# other step as one. A step whose tool is missing is skipped, saying what to
# install; under CI (CI=true), which installs every tool, that is a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

passed=0 failed=0 skipped=0 steps=0
logs=$(mktemp -d -t kavroctl-test-all.XXXXXX) || exit 1
trap 'rm -rf "$logs"' EXIT

step() { printf '\n=== %s\n' "$*"; }

# The step $1 cannot run: it needs the program $2, from the Debian packages $3.
missing_tool() {
  step "$1"
  if [[ ${CI:-} == true ]]; then
    echo "FAILED: $1 needs $2, which CI should have installed (Debian: $3)"
    failed=$((failed + 1))
  else
    echo "SKIPPED: $1 needs $2 (Debian: $3)"
    skipped=$((skipped + 1))
  fi
}

# What a skipped test said, for each ctest run in the log $1.
show_skip_reasons() {
  local project
  sed -n 's/^Test project //p' "$1" | sort -u | while read -r project; do
    [[ -f $project/Testing/Temporary/LastTest.log ]] || continue
    awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 } /^SKIP: / { print "  " test ": " $0 }' \
      "$project/Testing/Temporary/LastTest.log"
  done
}

# Adds the outcome of the step whose log is $1 and status $2 to the counts:
# the tests of the ctest runs it made, or the step itself as one.
count_step() {
  local log=$1 status=$2 totals
  totals=$(awk '
    / tests failed out of / { runs++; failed += $4; total += $NF }
    /^The following tests did not run:/ { listing = 1; next }
    listing && /\(Skipped\)$/ { skipped++; next }
    { listing = 0 }
    END { print runs + 0, total + 0, failed + 0, skipped + 0 }' "$log")
  read -r runs total tests_failed tests_skipped <<<"$totals"
  if ((runs == 0)); then
    if ((status == 0)); then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    return
  fi
  passed=$((passed + total - tests_failed - tests_skipped))
  failed=$((failed + tests_failed))
  skipped=$((skipped + tests_skipped))
  # A failure outside the tests: the build, or what the step did after them.
  ((status != 0 && tests_failed == 0)) && failed=$((failed + 1))
  ((tests_skipped == 0)) || show_skip_reasons "$log"
}

# Runs the step named $1, the command after it, and counts its outcome.
run_step() {
  local name=$1 log
  shift
  step "$name"
  steps=$((steps + 1))
  log=$logs/step$steps.log
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  ((status == 0)) || echo "FAILED: $name (status $status)"
  count_step "$log" "$status"
}

build_and_test() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo | tee "$logs/configure.log" || return
  cmake --build build -j"$jobs" || return
  # --timeout: a test that hangs fails instead of holding up the run.
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
}

# The steps. Each is one run_step NAME COMMAND... line, so that it is
# counted; a step that needs a tool checks for it and, without it, calls
# missing_tool STEP PROGRAM "DEBIAN PACKAGES" instead.
run_step "build and test" build_and_test
# GoogleTest missing leaves the unit and end-to-end tests out of step 1.
if grep -q 'GoogleTest.*not found' "$logs/configure.log" 2>/dev/null; then
  missing_tool "unit and end-to-end tests" "GoogleTest" "libgtest-dev"
fi

run_step "AddressSanitizer and UndefinedBehaviorSanitizer" bash scripts/sanitize.sh

run_step "built against the maker's library" bash scripts/maker-library-build.sh

clang=$(command -v clang++-14 || command -v clang++)
if [[ -z $clang ]]; then
  missing_tool "built with clang" "clang++" "clang-14"
else
  run_step "built with clang" bash scripts/clang-build.sh
fi
if [[ -z $clang ]]; then
  missing_tool "fuzzing" "clang++ with libFuzzer" "clang-14 libclang-rt-14-dev"
elif [[ -z $(find "$("$clang" -print-resource-dir)" -name 'libclang_rt.fuzzer*.a' 2>/dev/null) ]]; then
  missing_tool "fuzzing" "libFuzzer" "libclang-rt-14-dev"
else
  run_step "fuzzing" bash scripts/fuzz.sh
fi

if command -v valgrind >/dev/null; then
  run_step "valgrind memcheck (sample)" bash scripts/memcheck.sh
else
  missing_tool "valgrind memcheck (sample)" "valgrind" "valgrind"
fi

step "summary"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
