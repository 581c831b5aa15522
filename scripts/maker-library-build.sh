#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds kavroctl the way it is built for a board: for the maker's
# libKAVRO.so.2 at a path of its own (-DKAVROCTL_USE_MAKER_LIBRARY=ON
# -DKAVRO_LIBRARY=...), with no simulated board in the tree. The maker's
# library is stood in for by bench/null_eapi.c, built first as a
# libKAVRO.so.2 in a folder that nothing else searches, so that only the
# given path, named in the build tree's RUNPATH, can make the run work.
#
#   bash scripts/maker-library-build.sh     # builds into build-maker/
#
# Runs the tests such a tree has (the in-process ones and the install
# checks; the end-to-end tests need the simulated board), then starts the
# built tool once: it must open the stand-in through its own RUNPATH and
# answer with the stand-in's readings, which no other library gives.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KAVROCTL_JOBS:-$(nproc)}
build=build-maker
stand_in_dir=$build/maker-library
stand_in=$PWD/$stand_in_dir/libKAVRO.so.2

mkdir -p "$stand_in_dir"
"${CC:-cc}" -O2 -Wall -Wextra -Werror -Isrc -fPIC -shared -Wl,-soname,libKAVRO.so.2 \
  -o "$stand_in" bench/null_eapi.c

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVROCTL_USE_MAKER_LIBRARY=ON -DKAVRO_LIBRARY="$stand_in"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 --no-tests=error

# The stand-in answers every value read with 1234: a temperature of 12.34
# degrees, where the simulated board would give 45.50.
expect_answer() {
  local expected=$1
  shift
  local answer
  answer=$(env -u LD_LIBRARY_PATH "$build/src/kavroctl" "$@")
  if [[ $answer != "$expected" ]]; then
    echo "maker-library build: kavroctl $* printed '$answer', not '$expected'" >&2
    exit 1
  fi
}
expect_answer 12.34 --sensor cpu_temp
expect_answer KAVRO --board mfg
echo "maker-library build: run against $stand_in_dir/libKAVRO.so.2"
