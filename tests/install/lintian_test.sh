#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# lintian -I --pedantic finds nothing in the packages: no error, warning,
# pedantic or informational tag (a missing hardening flag, a section left
# unstripped) but those the package overrides, each override with its
# reason on the comment line above it, and no override left unused.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

out=$1
require_tool lintian lintian
compgen -G "$out/*.deb" >/dev/null || fail "no packages in $out"

report=$(lintian --pedantic --display-info --show-overrides "$out"/*.deb 2>&1 | grep -v '^running with root privileges')
echo "$report"
tags=$(grep -E '^[EWPI]: |: (unused|mismatched)-override' <<<"$report")
[[ -z $tags ]] || fail "lintian reports:\n$tags"

# Every override in a shipped override file has a comment just above it.
for deb in "$out"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/lintian/overrides/$package" 2>/dev/null) ||
    { fail "$package ships no lintian override file"; continue; }
  unexplained=$(awk '
    /^#/ { reason = 1; next }
    NF == 0 { reason = 0; next }
    !reason { print }
    { reason = 0 }' <<<"$overrides")
  [[ -z $unexplained ]] || fail "$package overrides without a reason:\n$unexplained"
done
finish_checks
