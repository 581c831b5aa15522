#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages are the same whatever the machine that builds them has
# installed. They are made twice by dpkg-buildpackage: once as this
# machine is, and once where dpkg also knows a package that owns the
# build's libKAVRO.so.2 (and one at the loader's path) with a shlibs file
# naming it, as on a developer's machine with kavroctl-simboard installed:
# a copy of this machine's dpkg database with that package added, which
# dpkg and dpkg-shlibdeps read through DPKG_ADMINDIR, with that library on
# LD_LIBRARY_PATH. Every control field, every control file and the list of
# files, modes and link targets must be the same in both.
set -uo pipefail
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/make_packages.sh"

source=$1 library=$2
require_tool dpkg-buildpackage dpkg-dev
require_tool dh debhelper
arch=$(dpkg --print-architecture 2>/dev/null) || skip "no dpkg"
make_scratch

admindir=${DPKG_ADMINDIR:-/var/lib/dpkg}
database=$scratch/dpkg
mkdir -p "$database/info" "$database/updates"
cp "$admindir/status" "$database/status"
: >"$database/available"
cp "$admindir"/info/format "$database/info/" 2>/dev/null || echo 1 >"$database/info/format"
# What dpkg -S and dpkg-shlibdeps read: the file lists, shlibs and symbols.
find "$admindir/info" -maxdepth 1 \( -name '*.list' -o -name '*.shlibs' -o -name '*.symbols' \) \
  -exec cp -t "$database/info/" {} +
library_dir=$(dirname "$(realpath "$library")")
cat >>"$database/status" <<STATUS

Package: kavroctl-simboard
Status: install ok installed
Architecture: $arch
Version: 0.9-1
Maintainer: Somebody <somebody@example.org>
Description: a libKAVRO.so.2 that dpkg knows
STATUS
printf '%s\n' "$library" "$(realpath "$library")" "$library_dir/libKAVRO.so.2" \
  "/usr/lib/libKAVRO.so.2" "/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo "$arch")/libKAVRO.so.2" |
  sort -u >"$database/info/kavroctl-simboard.list"
echo "libKAVRO 2 kavroctl-simboard (>= 0.9-1)" >"$database/info/kavroctl-simboard.shlibs"
DPKG_ADMINDIR=$database dpkg-query -S "$library" >/dev/null 2>&1 ||
  fail "the throwaway database does not name an owner of $library"

build_debian_packages "$source" "$scratch/plain" || fail "the packages were not made as this machine is"
DPKG_ADMINDIR=$database LD_LIBRARY_PATH=$library_dir build_debian_packages "$source" "$scratch/owned" ||
  fail "the packages were not made where dpkg knows an owner of libKAVRO.so.2"
((failures == 0)) || finish_checks

debs() { (cd "$1" && ls -- *.deb 2>/dev/null); }
[[ -n $(debs "$scratch/plain") ]] || fail "no package was made"
[[ $(debs "$scratch/plain") == "$(debs "$scratch/owned")" ]] ||
  fail "other packages were made:\n$(debs "$scratch/plain")\n--\n$(debs "$scratch/owned")"

# What a package states and holds, as text: its control files (the
# control file holds every field) and its files with type, mode and link.
described() {
  local deb=$1 file
  for file in $(dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | sort); do
    echo "== control $file"
    dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - "$file"
  done
  echo "== files"
  dpkg-deb -c "$deb" | awk '{ $2 = $3 = $4 = $5 = ""; print }'
}

for deb in $(debs "$scratch/plain"); do
  listing=$(diff <(described "$scratch/plain/$deb") <(described "$scratch/owned/$deb"))
  [[ -z $listing ]] ||
    fail "$deb differs where dpkg knows an owner of libKAVRO.so.2 (< as it is, > there):\n$listing"
done
finish_checks
