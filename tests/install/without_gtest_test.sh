#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's first command works on a machine without GoogleTest:
# configure says so in one line, and the tool and the simulated board are
# built and answer. A whole build: this is a slow check.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cmake=$1 source=$2
make_scratch
build=$scratch/build

if ! "$cmake" -S "$source" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.log" 2>&1; then
  fail "configuring without GoogleTest:\n$(tail -20 "$scratch/configure.log")"
  finish_checks
fi
said=$(grep -ci 'googletest' "$scratch/configure.log")
((said == 1)) || fail "configure mentions GoogleTest on $said lines, not one:\n$(cat "$scratch/configure.log")"

if ! "$cmake" --build "$build" -j2 >"$scratch/build.log" 2>&1; then
  fail "building without GoogleTest:\n$(tail -20 "$scratch/build.log")"
  finish_checks
fi
[[ -f $build/simboard/libKAVRO.so.2 ]] || fail "no simulated board was built"
output=$(cd "$scratch" && KAVRO_SIM_STATE=$scratch/gpio-state ./build/src/kavroctl --board mfg 2>&1)
status=$?
[[ $output == KAVRO && $status == 0 ]] || fail "kavroctl --board mfg: status $status, output '$output'"
finish_checks
