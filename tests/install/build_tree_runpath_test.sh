#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The build-tree kavroctl finds the simulated board through its RUNPATH,
# and that RUNPATH names no empty entry: the loader reads one as the
# current directory, where anybody's libc.so.6 or libKAVRO.so.2 could lie.
# The tool opens libKAVRO.so.2 itself: it does not need it at start-up,
# and exports none of the EAPI functions it defines for its own calls,
# which would hide the library's.
set -u
source "$(dirname "$0")/checks.sh"
binary=$1 readelf=$2 with_simboard=$3

[ -x "$readelf" ] || skip "no readelf"
runpath=$("$readelf" -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
"$readelf" -d "$binary" | grep -q '(RPATH)' && fail "a DT_RPATH, which LD_LIBRARY_PATH cannot override"
"$readelf" -d "$binary" | grep -q '(NEEDED).*\[libKAVRO\.so\.2\]' &&
  fail "libKAVRO.so.2 is needed at start-up: without it no command runs"
exported=$("$readelf" --dyn-syms -W "$binary" | awk '$7 != "UND" && $8 ~ /^EApi/ { print $8 }')
[ -z "$exported" ] && [ -n "$("$readelf" --dyn-syms -W "$binary")" ] ||
  fail "EAPI functions exported from the tool, found before the library's: $exported"
case ":$runpath:" in
  *::*) [ -n "$runpath" ] && fail "an empty entry in the RUNPATH '$runpath'" ;;
esac
if [ "$with_simboard" = 1 ]; then
  [ -n "$runpath" ] || fail "no RUNPATH to the simulated board"
  make_scratch
  cd "$scratch" || exit 1
  echo "not a library" > libc.so.6
  echo "not a library" > libKAVRO.so.2
  output=$("$binary" --version 2>&1)
  [ "$output" = "1.0.0" ] || fail "loaded a library from the current directory: $output"
  # A run that opens the board library too.
  output=$(env -u LD_LIBRARY_PATH "$binary" --board mfg 2>&1)
  [ "$output" = "KAVRO" ] || fail "did not open the simulated board through the RUNPATH: $output"
fi
finish_checks
