#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The switches a distribution's packager sets: BUILD_TESTING=OFF leaves
# every test out, and KAVROCTL_STATIC_CXX_RUNTIME=OFF gives a tool that
# uses the system's C++ runtime and answers as the default build's does.
# A whole build of the tool: this is a slow check.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cmake=$1 ctest=$2 source=$3 tool=$4 readelf=$5
make_scratch
build=$scratch/build

if ! "$cmake" -S "$source" -B "$build" -DBUILD_TESTING=OFF -DKAVROCTL_STATIC_CXX_RUNTIME=OFF \
  >"$scratch/configure.log" 2>&1; then
  fail "configuring with the packager's switches:\n$(tail -20 "$scratch/configure.log")"
  finish_checks
fi
tests=$(cd "$build" && "$ctest" -N 2>&1 | sed -n 's/^Total Tests: //p')
[[ $tests == 0 ]] || fail "BUILD_TESTING=OFF still configured '$tests' tests"

if ! "$cmake" --build "$build" -j2 --target kavroctl >"$scratch/build.log" 2>&1; then
  fail "building with the system's C++ runtime:\n$(tail -20 "$scratch/build.log")"
  finish_checks
fi
needed=$("$readelf" -d "$build/src/kavroctl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | paste -sd' ')
[[ $needed == *libstdc++.so.6* ]] || fail "the tool does not use the system's C++ runtime: $needed"
for args in "--board" "--sensor" "--gpio getval 3" "--metrics json"; do
  read -ra words <<<"$args"
  expected=$(KAVRO_SIM_STATE=$scratch/state-a "$tool" "${words[@]}" 2>&1; echo "status $?")
  actual=$(KAVRO_SIM_STATE=$scratch/state-b "$build/src/kavroctl" "${words[@]}" 2>&1; echo "status $?")
  [[ $actual == "$expected" ]] ||
    fail "kavroctl $args with the system's runtime:\n$actual\nexpected:\n$expected"
done
finish_checks
