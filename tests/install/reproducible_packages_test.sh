#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages are reproducible: one source tree, copied into two
# directories of different names and depths and built there by
# dpkg-buildpackage (which dates the build by debian/changelog), gives the
# same .deb files byte for byte. Two whole builds: this is a slow check.
set -uo pipefail
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/make_packages.sh"

source=$1
require_tool dpkg-buildpackage dpkg-dev
require_tool dh debhelper
make_scratch

build_debian_packages "$source" "$scratch/packages-one" &
first_build=$!
build_debian_packages "$source" "$scratch/another-checkout/of/packages-two" &
second_build=$!
wait "$first_build" || fail "the first build failed"
wait "$second_build" || fail "the second build failed"
((failures == 0)) || finish_checks
mv "$scratch/another-checkout/of/packages-two" "$scratch/packages-two"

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
