#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packages hold what they state, and state what they need: kavroctl
# the tool, its manual page, its completion, its systemd units and alert
# rules, needing the C library and libKAVRO.so.2 only; kavroctl-simboard the
# library and kavro-sim-input, providing libKAVRO.so.2, with no maintainer
# script. Each has its changelog, copyright and lintian overrides. Read with
# dpkg-deb -c and dpkg-deb -I.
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

# The C library (with a version when dpkg-shlibdeps found one) and the
# library that the simulated board or the maker provides: nothing else,
# the C++ run-time least of all.
expect_package kavroctl \
  "Package=^kavroctl$" "Version=^${version//./\\.}-1$" "Architecture=^${arch}$" \
  "Section=^utils$" "Maintainer=^.+ <.+@.+>$" \
  "Depends=^(libkavro2, libc6( \(>= [0-9.]+\))?|libc6( \(>= [0-9.]+\))?, libkavro2)$" \
  "Description=libKAVRO\.so\.2" \
  -- \
  usr/bin/kavroctl \
  usr/lib/systemd/system/kavroctl-metrics.service \
  usr/lib/systemd/system/kavroctl-metrics.timer \
  usr/lib/systemd/system/kavroctl-gpio-watch@.service \
  usr/share/kavroctl/kavro-alerts.yml \
  "usr/share/man/man1/$man_page" \
  usr/share/bash-completion/completions/kavroctl \
  usr/share/doc/kavroctl/changelog.Debian.gz \
  usr/share/doc/kavroctl/copyright \
  usr/share/lintian/overrides/kavroctl

if ((with_simboard)); then
  expect_package kavroctl-simboard \
    "Package=^kavroctl-simboard$" "Version=^${version//./\\.}-1$" "Section=^libs$" \
    "Provides=^libkavro2$" "Depends=^libc6( \(>= [0-9.]+\))?$" \
    "Description=simulated board" \
    -- \
    usr/bin/kavro-sim-input \
    usr/lib/libKAVRO.so.2 \
    usr/lib/libKAVRO.so.2.0.0 \
    usr/share/doc/kavroctl-simboard/README.md \
    "usr/share/man/man1/${man_page/kavroctl/kavro-sim-input}" \
    usr/share/doc/kavroctl-simboard/sim_status.h \
    usr/share/doc/kavroctl-simboard/changelog.Debian.gz \
    usr/share/doc/kavroctl-simboard/copyright \
    usr/share/lintian/overrides/kavroctl-simboard
  deb=$out/kavroctl-simboard_${version}-1_${arch}.deb
  control_file() { dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$1" 2>/dev/null; }
  control_file triggers | grep -qx 'activate-noawait ldconfig' ||
    fail "kavroctl-simboard does not refresh the loader cache through the ldconfig trigger"
  # The trigger runs ldconfig on install and removal; a maintainer script
  # calling it as well only runs it twice.
  for script in preinst postinst prerm postrm; do
    control_file "$script" >/dev/null && fail "kavroctl-simboard has a $script script"
  done
  shlibs=$(control_file shlibs)
  [[ $shlibs == "libKAVRO 2 kavroctl-simboard (>= ${version}-1)" ]] ||
    fail "kavroctl-simboard's shlibs file is '$shlibs'"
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
  make_scratch
  dpkg-deb -x "$deb" "$scratch"
  readelf -d "$scratch/usr/bin/kavroctl" | grep -E '\((RUNPATH|RPATH)\)' &&
    fail "the packaged kavroctl carries a run path"
  readelf -S "$scratch/usr/bin/kavroctl" | grep -q '\.debug_info' &&
    fail "the packaged kavroctl is not stripped"
fi

finish_checks
