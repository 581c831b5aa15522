#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# lintian finds no error in the packages. Warnings are reported, not failed.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

out=$1 release_build=$2
((release_build)) || skip "a build instrumented with sanitizers makes no releasable package"
command -v lintian >/dev/null || skip "no lintian"
compgen -G "$out/*.deb" >/dev/null || skip "no packages in $out"

# The project has not chosen its licence yet, so there is no copyright file
# to ship; every other error fails.
report=$(lintian --suppress-tags no-copyright-file "$out"/*.deb 2>&1)
echo "$report"
if grep -q '^E: ' <<<"$report"; then
  fail "lintian reports errors"
fi
finish_checks
