#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the end-to-end tests with every kavroctl they start under valgrind
# memcheck. A memcheck error gives the run status 99 and a report on
# standard error, so the test that made the run fails.
#
#   bash scripts/memcheck.sh           # the tests labelled memcheck-sample
#                                      # (tests/CMakeLists.txt says which)
#   bash scripts/memcheck.sh --all     # every end-to-end test
#
# Uses the normal build in build/ (made if missing). Tests are chosen by
# label, and a choice that names no test is an error, never a pass.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${KAVROCTL_BUILD:-build}

if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$jobs"

selection=(-L '^memcheck-sample$')
[[ "${1:-}" == "--all" ]] && selection=(-L '^e2e$')

# kavroctl ends through exit(), so memcheck sees the end of every run: a
# block lost on the way is an error. What is still reachable at the end
# (the output buffer, the C++ runtime's own) is no leak.
export KAVROCTL_TEST_WRAPPER="valgrind --tool=memcheck --quiet --error-exitcode=99 \
--leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
--track-origins=yes --child-silent-after-fork=yes --trace-children=no"
# A run under valgrind starts in about a second; give each one room. Each
# test's own CTest time-out still bounds it as a whole.
export KAVROCTL_TEST_TIMEOUT=120

ctest --test-dir "$build" --output-on-failure -j"$jobs" --no-tests=error "${selection[@]}"
