#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages hold what they state, and state what they need:
# - kavroctl: the tool, its manual page, completion, systemd units,
#   tmpfiles.d file, documentation and alert rules, and the link that
#   node_exporter reads the readings through; it depends on the C library
#   only (no package of a libKAVRO.so.2, which makers do not ship as one),
#   recommends node_exporter and suggests the simulated board; its
#   maintainer scripts are there;
# - kavroctl-simboard: the simulated library in a directory of its own,
#   kavro-sim and kavro-sim-input; it provides nothing, so that nothing
#   that needs a libKAVRO.so.2 can be satisfied with it, and has no
#   maintainer script, trigger or shlibs file (its library is private);
# - the C library version each depends on is at least the newest symbol
#   version its binaries need;
# - each has its changelog, copyright and lintian overrides.
# Read with dpkg-deb -c, -f and -x.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

out=$1 version=$2 with_simboard=$3 man_page=$4 release_build=$5
((release_build)) || skip "a build instrumented with sanitizers makes no releasable package"
require_tool dpkg-deb dpkg
arch=$(dpkg --print-architecture 2>/dev/null) || skip "no dpkg"

# The files and links of package $1, without the leading "./", sorted.
package_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort
}

expect_package() { # package, field checks..., then "--", files...
  local package=$1 deb=$out/$1_${version}-1_${arch}.deb
  shift
  if [[ ! -f $deb ]]; then
    fail "no package $(basename "$deb") in $out"
    return
  fi
  dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I $deb failed"
  while [[ $1 != -- ]]; do
    local field=${1%%=*} pattern=${1#*=}
    local value
    value=$(dpkg-deb -f "$deb" "$field")
    [[ $value =~ $pattern ]] || fail "$package: $field is '$value', expected /$pattern/"
    shift
  done
  shift
  local listing
  listing=$(diff <(printf '%s\n' "$@" | sort) <(package_files "$deb"))
  [[ -z $listing ]] || fail "$package holds other files (< missing, > unexpected):\n$listing"
}

# Fields that must be absent are matched against the empty string.
expect_package kavroctl \
  "Package=^kavroctl$" "Version=^${version//./\\.}-1$" "Architecture=^${arch}$" \
  "Section=^utils$" "Maintainer=^.+ <.+@.+>$" \
  "Depends=^libc6 \(>= [0-9.]+\)$" "Pre-Depends=^$" \
  "Recommends=^prometheus-node-exporter$" "Suggests=^kavroctl-simboard$" \
  "Provides=^$" "Description=libKAVRO\.so\.2" \
  -- \
  usr/bin/kavroctl \
  usr/lib/systemd/system/kavroctl-metrics.service \
  usr/lib/systemd/system/kavroctl-metrics.timer \
  usr/lib/systemd/system/kavroctl-gpio-watch@.service \
  usr/lib/systemd/system/kavroctl-gpio-watch@.timer \
  usr/lib/tmpfiles.d/kavroctl.conf \
  "usr/share/man/man1/$man_page" \
  usr/share/bash-completion/completions/kavroctl \
  usr/share/doc/kavroctl/README.md \
  usr/share/doc/kavroctl/docs/fleet.md \
  usr/share/doc/kavroctl/docs/runbook.md \
  usr/share/doc/kavroctl/kavro-alerts.yml \
  usr/share/doc/kavroctl/changelog.Debian.gz \
  usr/share/doc/kavroctl/copyright \
  usr/share/lintian/overrides/kavroctl \
  var/lib/prometheus/node-exporter/kavro.prom

control_file() { dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2" 2>/dev/null; }

deb=$out/kavroctl_${version}-1_${arch}.deb
if [[ -f $deb ]]; then
  for script in postinst prerm postrm; do
    dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - "./$script" 2>/dev/null | grep -q '^-rwxr-xr-x' ||
      fail "kavroctl has no executable $script"
    text=$(control_file "$deb" "$script")
    [[ ${text%%$'\n'*} == '#!/bin/sh' ]] || fail "kavroctl's $script is not a sh script"
  done
  link=$(dpkg-deb -c "$deb" | awk '$6 == "./var/lib/prometheus/node-exporter/kavro.prom" { print $1, $8 }')
  [[ $link == "lrwxrwxrwx /run/kavroctl/kavro.prom" ]] ||
    fail "node_exporter's kavro.prom is not a link to /run/kavroctl/kavro.prom: '$link'"
fi

if ((with_simboard)); then
  expect_package kavroctl-simboard \
    "Package=^kavroctl-simboard$" "Version=^${version//./\\.}-1$" "Section=^libs$" \
    "Provides=^$" "Depends=^libc6 \(>= [0-9.]+\)$" "Pre-Depends=^$" \
    "Description=simulated board" \
    -- \
    usr/bin/kavro-sim \
    usr/bin/kavro-sim-input \
    usr/lib/kavroctl-simboard/libKAVRO.so.2 \
    usr/lib/kavroctl-simboard/libKAVRO.so.2.0.0 \
    usr/share/doc/kavroctl-simboard/README.md \
    "usr/share/man/man1/${man_page/kavroctl/kavro-sim-input}" \
    "usr/share/man/man1/${man_page/kavroctl/kavro-sim}" \
    usr/share/doc/kavroctl-simboard/sim_status.h \
    usr/share/doc/kavroctl-simboard/changelog.Debian.gz \
    usr/share/doc/kavroctl-simboard/copyright \
    usr/share/lintian/overrides/kavroctl-simboard
  deb=$out/kavroctl-simboard_${version}-1_${arch}.deb
  # The library is nobody's to link against: no shlibs file, and no
  # loader cache to refresh for a directory the loader does not search.
  for file in preinst postinst prerm postrm triggers shlibs symbols; do
    control_file "$deb" "$file" >/dev/null && fail "kavroctl-simboard has a $file file"
  done
  dpkg-deb -c "$deb" | grep -E '\./etc/ld\.so\.conf' && fail "kavroctl-simboard adds to the loader's path"
fi

# The newest GLIBC_ symbol version that the ELF files of package $1 need.
newest_libc_symbol() {
  local root=$scratch/unpacked-$1 file
  mkdir -p "$root"
  dpkg-deb -x "$out/$1_${version}-1_${arch}.deb" "$root" || return 1
  find "$root" -type f | while read -r file; do
    head -c 4 "$file" | cmp -s - <(printf '\177ELF') || continue
    readelf --dyn-syms -W "$file" | grep -o '@GLIBC_[0-9.]*' | sed 's/^@GLIBC_//'
  done | sort -V | tail -n 1
}

# Each package's C library floor covers every symbol its binaries need, so
# that it installs only where they run.
make_scratch
if command -v readelf >/dev/null; then
  for package in kavroctl kavroctl-simboard; do
    ((with_simboard)) || [[ $package == kavroctl ]] || continue
    deb=$out/${package}_${version}-1_${arch}.deb
    [[ -f $deb ]] || continue
    floor=$(dpkg-deb -f "$deb" Depends | sed -n 's/^libc6 (>= \([0-9.]*\))$/\1/p')
    needed=$(newest_libc_symbol "$package")
    [[ -n $needed ]] || { fail "$package: no binary needs a GLIBC_ symbol version"; continue; }
    dpkg --compare-versions "$needed" le "${floor:-0}" ||
      fail "$package depends on libc6 (>= ${floor:-none}), but its binaries need GLIBC_$needed"
  done
fi

# Both packages carry the project's licence in the machine-readable form.
for package in kavroctl kavroctl-simboard; do
  ((with_simboard)) || [[ $package == kavroctl ]] || continue
  deb=$out/${package}_${version}-1_${arch}.deb
  [[ -f $deb ]] || continue
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" 2>/dev/null)
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" &&
    grep -qx 'License: Apache-2.0' <<<"$copyright" ||
    fail "$package: its copyright file does not state the Apache-2.0 licence in the DEP-5 format"
done

# The packaged tool is stripped and carries no run path.
deb=$out/kavroctl_${version}-1_${arch}.deb
if [[ -f $deb ]] && command -v readelf >/dev/null; then
  tool=$scratch/unpacked-kavroctl/usr/bin/kavroctl
  readelf -d "$tool" | grep -E '\((RUNPATH|RPATH)\)' &&
    fail "the packaged kavroctl carries a run path"
  readelf -S "$tool" | grep -q '\.debug_info' &&
    fail "the packaged kavroctl is not stripped"
fi

finish_checks
