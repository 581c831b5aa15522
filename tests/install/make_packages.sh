#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages of the build tree with cpack, into a directory
# of their own, for the checks of their contents and of lintian.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cpack=$1 config=$2 out=$3

rm -rf "$out"
mkdir -p "$out"
# -B keeps cpack's work files below $out, away from any other cpack run.
if ! "$cpack" -G DEB --config "$config" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
compgen -G "$out/*.deb" >/dev/null || fail "cpack made no package"
finish_checks
