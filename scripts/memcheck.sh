#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the end-to-end tests with every kavroctl they start under valgrind
# memcheck. A memcheck error gives the run status 99 and a report on
# standard error, so the test that made the run fails.
#
#   bash scripts/memcheck.sh           # a fixed sample: each command, its
#                                      # library faults and outputs left unwritten
#   bash scripts/memcheck.sh --all     # every end-to-end test
#
# Uses the normal build in build/ (made if missing). The concurrent-write
# bursts are always left out: 200 processes at once under valgrind measure
# valgrind, not kavroctl, and their runs are the ones the other tests make.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${KAVROCTL_BUILD:-build}

if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$jobs"

# One test per behaviour of each command, every command with its own calls
# answering without writing (where an uninitialised reading would show), the
# reports with every read failed, and the state-file refusals: every kind of
# run the tool makes, at a tenth of the cost.
sample='^(RunSequence\.|GpioReport\.|GpioPinRead\.|GpioWrite\.|GpioWriteThenRead\.ALevel'
sample+='|SensorFailure\.Every|Report/BoardFailedRead\.'
sample+='|Texts/BoardHostileText\..*/(cut|unterminated|control)'
sample+='|Faults/OwnCalls\.Unwritten|Faults/OwnCalls\.Failed.*_report_all$|StateFile/DamagedState\.)'
selection=(-R "$sample")
[[ "${1:-}" == "--all" ]] && selection=()

# No leak check: kavroctl ends with _exit while its objects are still in
# use, on purpose, and memcheck cannot tell those from lost blocks.
export KAVROCTL_TEST_WRAPPER="valgrind --tool=memcheck --quiet --error-exitcode=99 \
--leak-check=no --track-origins=yes --child-silent-after-fork=yes --trace-children=no"
# A run under valgrind starts in about a second; give each one room.
export KAVROCTL_TEST_TIMEOUT=120

ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -L e2e \
  -E '^Burst/' "${selection[@]}"
