#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A plain install, into a staging prefix and under DESTDIR, puts exactly the
# tool, its manual page, its completion, its systemd units and tmpfiles.d
# file, its documentation and alert rules in place and never the simulated
# board; the simboard component adds the library, in a directory of its
# own, kavro-sim and kavro-sim-input only. The installed tool carries no
# RUNPATH and runs against the libKAVRO.so.2 that the loader finds, which
# is never the simulated one, also once that is installed; kavro-sim runs
# it on the simulated one.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cmake=$1 build=$2 source=$3 prefix=$4
bindir=$5 mandir=$6 datadir=$7 datarootdir=$8 libdir=$9 man_page=${10}
with_simboard=${11} readelf=${12:-}
[[ -n $readelf ]] || readelf=$(command -v readelf) || skip "no readelf"

make_scratch
stage=$scratch/prefix
tool=$stage/$bindir/kavroctl

tool_files=(
  "$bindir/kavroctl"
  "$mandir/man1/$man_page"
  "$datadir/bash-completion/completions/kavroctl"
  lib/systemd/system/kavroctl-metrics.service
  lib/systemd/system/kavroctl-metrics.timer
  lib/systemd/system/kavroctl-gpio-watch@.service
  lib/systemd/system/kavroctl-gpio-watch@.timer
  lib/tmpfiles.d/kavroctl.conf
  "$datarootdir/doc/kavroctl/README.md"
  "$datarootdir/doc/kavroctl/docs/fleet.md"
  "$datarootdir/doc/kavroctl/docs/runbook.md"
  "$datarootdir/doc/kavroctl/kavro-alerts.yml"
)
simboard_libdir=$libdir/kavroctl-simboard
simboard_files=(
  "$bindir/kavro-sim"
  "$bindir/kavro-sim-input"
  "$mandir/man1/${man_page/kavroctl/kavro-sim}"
  "$mandir/man1/${man_page/kavroctl/kavro-sim-input}"
  "$simboard_libdir/libKAVRO.so.2"
  "$simboard_libdir/libKAVRO.so.2.0.0"
  "$datarootdir/doc/kavroctl-simboard/README.md"
  "$datarootdir/doc/kavroctl-simboard/sim_status.h"
)

install_into() { # log name, then the arguments of cmake --install
  local log=$scratch/$1.log
  shift
  "$cmake" --install "$build" "$@" >"$log" 2>&1 || fail "cmake --install $*:\n$(cat "$log")"
}

# Every file and link below $1 must be one of the rest, and each of them there.
expect_files() {
  local root=$1
  shift
  local listing
  listing=$(diff <(printf '%s\n' "$@" | sort) \
    <(cd "$root" 2>/dev/null && find . \( -type f -o -type l \) -printf '%P\n' | sort))
  [[ -z $listing ]] || fail "files below $root differ (< missing, > unexpected):\n$listing"
}

check_tool_files() { # root
  local root=$1
  [[ -x $root/$bindir/kavroctl ]] || fail "$bindir/kavroctl is not executable"
  local page=$root/$mandir/man1/$man_page
  # The page as the build made it: man/kavroctl.1 with the release's date
  # and version.
  if [[ $man_page == *.gz ]]; then
    gzip -dc "$page" 2>/dev/null | cmp -s - "$build/man/kavroctl.1" ||
      fail "$page is not the compressed man/kavroctl.1"
  else
    cmp -s "$page" "$build/man/kavroctl.1" || fail "$page is not man/kavroctl.1"
  fi
  grep -q '^\.TH KAVROCTL 1 [0-9]\{4\}-[0-9][0-9]-[0-9][0-9] "kavroctl [0-9][0-9.]*" ' "$build/man/kavroctl.1" ||
    fail "the built page's title line has no release date and version: $(grep '^\.TH' "$build/man/kavroctl.1")"
  cmp -s "$root/$datadir/bash-completion/completions/kavroctl" "$source/completion/kavroctl" ||
    fail "the installed completion is not completion/kavroctl"
}

# Where the installed tool loads libKAVRO.so.2 from, or "not found"; the
# arguments, if any, are a command that starts the tool. The tool opens the
# library itself when a run needs the board: the loader's own account of a
# run that does says where it came from.
library_found() {
  local found
  found=$("$@" env LD_DEBUG=libs "$tool" --board mfg 2>&1 >/dev/null |
    sed -n 's/^[[:space:]]*[0-9]*:[[:space:]]*calling init: \(.*\/libKAVRO\.so\.2\)$/\1/p')
  echo "${found:-not found}"
}

# --- a plain install into a staging prefix ---------------------------------
install_into plain --prefix "$stage"
expect_files "$stage" "${tool_files[@]}"
check_tool_files "$stage"

dynamic=$("$readelf" -d "$tool" 2>&1) || fail "readelf -d $tool:\n$dynamic"
if grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
  fail "the installed kavroctl carries a run path"
fi

# Without help the loader finds the system's library, or none: never the
# one in the build tree that the build-tree kavroctl uses.
grep -q '(NEEDED).*\[libKAVRO\.so\.2\]' <<<"$dynamic" &&
  fail "the installed kavroctl needs libKAVRO.so.2 at start-up, so cannot run without it"
found=$(unset LD_LIBRARY_PATH && library_found)
if [[ $found != "not found" && $(realpath -m "$found") == "$(realpath "$build")"/* ]]; then
  fail "the installed kavroctl loads libKAVRO.so.2 from the build tree: $found"
fi

# --- the simulated board, asked for by its component ------------------------
if ((with_simboard)); then
  install_into simboard --prefix "$stage" --component simboard
  expect_files "$stage" "${tool_files[@]}" "${simboard_files[@]}"
  [[ $(readlink "$stage/$simboard_libdir/libKAVRO.so.2") == libKAVRO.so.2.0.0 ]] ||
    fail "libKAVRO.so.2 is not a link to libKAVRO.so.2.0.0"

  # Installed beside it, the simulated library is still not the tool's.
  found=$(unset LD_LIBRARY_PATH && library_found)
  [[ $found == "$stage/"* ]] && fail "the installed kavroctl loads the simulated board by itself: $found"

  sim=$stage/$bindir/kavro-sim
  found=$(unset LD_LIBRARY_PATH && library_found "$sim")
  [[ $found == "$stage/$simboard_libdir/libKAVRO.so.2" ]] ||
    fail "through kavro-sim the loader finds libKAVRO.so.2 at '$found'"
  found=$(LD_LIBRARY_PATH=$scratch/elsewhere library_found "$sim")
  [[ $found == "$stage/$simboard_libdir/libKAVRO.so.2" ]] ||
    fail "through kavro-sim, with an LD_LIBRARY_PATH, the loader finds libKAVRO.so.2 at '$found'"

  unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE
  export KAVRO_SIM_STATE=$scratch/gpio-state
  # arguments of kavro-sim | status | stdout | stderr, as patterns
  sim_cases=(
    "$tool --board mfg|0|KAVRO|"
    "-- $tool --board mfg|0|KAVRO|"
    "--help|0|Usage: kavro-sim COMMAND*|"
    "|2||Usage: kavro-sim COMMAND*"
    "$scratch/no-such-program|127||*no-such-program*"
  )
  for entry in "${sim_cases[@]}"; do
    IFS='|' read -r arguments status stdout stderr <<<"$entry"
    read -ra words <<<"$arguments"
    timeout 10 "$sim" "${words[@]}" >"$scratch/sim.out" 2>"$scratch/sim.err"
    actual=$?
    [[ $actual == "$status" ]] || fail "kavro-sim $arguments: status $actual, expected $status"
    # shellcheck disable=SC2053
    [[ $(cat "$scratch/sim.out") == $stdout ]] || fail "kavro-sim $arguments: stdout '$(cat "$scratch/sim.out")'"
    # shellcheck disable=SC2053
    [[ $(cat "$scratch/sim.err") == $stderr ]] || fail "kavro-sim $arguments: stderr '$(cat "$scratch/sim.err")'"
  done
  unset KAVRO_SIM_STATE
fi

# --- a plain install under DESTDIR -------------------------------------------
DESTDIR=$scratch/root install_into destdir
expect_files "$scratch/root$prefix" "${tool_files[@]}"
check_tool_files "$scratch/root$prefix"

finish_checks
