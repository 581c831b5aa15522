#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the whole tree (the tool, the simulated board, every test) with
# clang 14, warnings on as in the g++ build, and runs the tests that check
# the tool and the board this compiler made. The install checks are left
# out: they package and inspect the same sources the g++ build already
# packaged, and are the slow part of a run; so are the tests that boot
# those packages under systemd.
#
#   bash scripts/clang-build.sh     # builds into build-clang/
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KAVROCTL_JOBS:-$(nproc)}
build=build-clang

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 --no-tests=error \
  -LE '^(install|systemd)$'
