#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The build tree's binaries carry the hardening a Debian package build
# gives (cmake/hardening.cmake): each is position-independent, has
# read-only relocations bound at start-up and the stack protector, and
# the tool calls the checked functions of _FORTIFY_SOURCE where the build
# optimises without a sanitizer.
#
#   hardened_build_test.sh HARDENING FORTIFY TOOL FILE...
#     HARDENING is KAVROCTL_HARDENING (ON or OFF); FORTIFY is 1 when this
#     configuration defines _FORTIFY_SOURCE.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

hardening=$1 fortify=$2 tool=$3
shift 3
[[ $hardening == ON ]] || skip "built with -DKAVROCTL_HARDENING=OFF"
require_tool readelf binutils

for file in "$tool" "$@"; do
  missing=$(hardening_missing "$file")
  [[ -z $missing ]] || fail "${file##*/} lacks: $(echo $missing)"
done
if ((fortify)); then
  grep -qE ' __[a-z0-9_]+_(chk|2)(@|$)' <<<"$(readelf --dyn-syms -W "$tool")" ||
    fail "${tool##*/} calls no checked function: built without _FORTIFY_SOURCE"
fi
finish_checks
