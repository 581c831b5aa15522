#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages are reproducible: one source tree, copied into two
# directories of different names and depths, built once in its source tree
# and once beside it, with SOURCE_DATE_EPOCH set, gives the same .deb files
# byte for byte. Two whole builds: this is a slow check.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cmake=$1 cpack=$2 source=$3
require_tool dpkg-deb dpkg
make_scratch

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=1766361600

# The tree as it stands, without its build directories.
copy_source() { # destination
  mkdir -p "$1"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      tar -C "$source" --null -T - -cf - | tar -C "$1" -xf -
  else
    tar -C "$source" --anchored --exclude='./build*' -cf - . | tar -C "$1" -xf -
  fi
}

build_packages() { # source directory, build directory, package directory
  local log=$scratch/$(basename "$3").log
  { "$cmake" -S "$1" -B "$2" -DBUILD_TESTING=OFF &&
    "$cmake" --build "$2" -j2 &&
    "$cpack" -G DEB --config "$2/CPackConfig.cmake" -B "$3"; } >"$log" 2>&1 ||
    { fail "building the packages in $2:\n$(tail -20 "$log")"; return 1; }
}

first=$scratch/one/kavroctl
second=$scratch/another-checkout/of/kavroctl-source
copy_source "$first"
copy_source "$second"
build_packages "$first" "$first/build" "$scratch/packages-one" &
first_build=$!
build_packages "$second" "$scratch/another-checkout/build-out-of-tree" "$scratch/packages-two" &
second_build=$!
wait "$first_build" || fail "the first build failed"
wait "$second_build" || fail "the second build failed"
((failures == 0)) || finish_checks

debs() { (cd "$1" && ls -- *.deb 2>/dev/null); }
[[ -n $(debs "$scratch/packages-one") ]] || fail "no package was made"
[[ $(debs "$scratch/packages-one") == "$(debs "$scratch/packages-two")" ]] ||
  fail "the builds made other packages:\n$(debs "$scratch/packages-one")\n--\n$(debs "$scratch/packages-two")"

# Where two packages differ, the files inside that differ.
differing_files() { # package file name
  local one=$scratch/unpacked-one/$1 two=$scratch/unpacked-two/$1
  mkdir -p "$one" "$two"
  dpkg-deb -R "$scratch/packages-one/$1" "$one" && dpkg-deb -R "$scratch/packages-two/$1" "$two"
  diff -rq "$one" "$two" | sed "s|$scratch/unpacked-[a-z]*/||g"
}

for deb in $(debs "$scratch/packages-one"); do
  cmp -s "$scratch/packages-one/$deb" "$scratch/packages-two/$deb" ||
    fail "$deb differs between the two builds:\n$(differing_files "$deb")"
done
finish_checks
