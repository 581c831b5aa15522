#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages are the same whatever the machine that builds them has
# installed. They are made twice from the build tree: once as it is, and
# once on a machine where dpkg knows a package that owns the build's
# libKAVRO.so.2 (and one at the loader's path), as on a developer's machine
# with kavroctl-simboard installed: a throwaway dpkg database, which dpkg
# and dpkg-shlibdeps read through DPKG_ADMINDIR, with that library on
# LD_LIBRARY_PATH. Every control field, every control file and the list
# of files, modes and link targets must be the same in both.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cpack=$1 config=$2 library=$3 tool=$4
require_tool dpkg-deb dpkg
arch=$(dpkg --print-architecture 2>/dev/null) || skip "no dpkg"
make_scratch

# A dpkg database that knows the C library the tool loads and a package
# owning the build's libKAVRO.so.2, with a shlibs file naming it, as a
# library package installed there would.
database=$scratch/dpkg
mkdir -p "$database/info" "$database/updates"
echo 1 >"$database/info/format"
: >"$database/available"
library_dir=$(dirname "$(realpath "$library")")
libc_files=$(ldd "$tool" | awk '$1 ~ /^libc\.so/ { print $3 } $1 ~ /^\/.*ld-linux/ { print $1 }')
cat >"$database/status" <<STATUS
Package: libc6
Status: install ok installed
Architecture: $arch
Multi-Arch: same
Version: 2.99-1
Maintainer: Somebody <somebody@example.org>
Description: C library

Package: kavroctl-simboard
Status: install ok installed
Architecture: $arch
Version: 0.9-1
Maintainer: Somebody <somebody@example.org>
Description: a libKAVRO.so.2 that dpkg knows

STATUS
{
  echo "$libc_files"
  for file in $libc_files; do realpath "$file"; done
} | sort -u >"$database/info/libc6:$arch.list"
echo "libc 6 libc6 (>= 2.99)" >"$database/info/libc6:$arch.shlibs"
printf '%s\n' "$library" "$(realpath "$library")" "$library_dir/libKAVRO.so.2" \
  "/usr/lib/libKAVRO.so.2" "/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo "$arch")/libKAVRO.so.2" |
  sort -u >"$database/info/kavroctl-simboard.list"
echo "libKAVRO 2 kavroctl-simboard (>= 0.9-1)" >"$database/info/kavroctl-simboard.shlibs"
DPKG_ADMINDIR=$database dpkg-query -S "$library" >/dev/null 2>&1 ||
  fail "the throwaway database does not name an owner of $library"

make_packages() { # directory, then environment assignments
  local out=$1
  shift
  env "$@" "$cpack" -G DEB --config "$config" -B "$out" >"$out.log" 2>&1 ||
    fail "cpack ${*:-as it is}:\n$(tail -20 "$out.log")"
}
make_packages "$scratch/plain"
make_packages "$scratch/owned" DPKG_ADMINDIR="$database" LD_LIBRARY_PATH="$library_dir"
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
