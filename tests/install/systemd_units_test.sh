#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The installed systemd units load cleanly: systemd-analyze verify, on an
# install into a staging prefix, reports nothing for the metrics service,
# its timer and an instance of the GPIO watch template. The units name the
# staged tool, which must exist, and their manual page, found through
# MANPATH. The metrics service's command, run as the unit would run it but
# into a scratch directory, writes the file.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cmake=$1 build=$2 bindir=$3 mandir=$4 tool=$5 with_simboard=$6
require_tool systemd-analyze systemd

make_scratch
stage=$scratch/prefix
"$cmake" --install "$build" --prefix "$stage" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install:\n$(cat "$scratch/install.log")"
units=$stage/lib/systemd/system

for unit in kavroctl-metrics.service kavroctl-metrics.timer kavroctl-gpio-watch@.service; do
  [[ -f $units/$unit ]] || fail "$unit is not installed in lib/systemd/system"
done

# Every command the units run is the staged tool.
while IFS= read -r command; do
  [[ $command == "$stage/$bindir/kavroctl "* ]] || fail "a unit runs '$command', not the installed tool"
done < <(sed -n 's/^ExecStart=//p' "$units"/*)

# systemd-analyze prints warnings (an unknown key, a bad value) and still
# exits with 0, so anything it prints fails. The units after the colon are
# the system's own (sysinit.target and the like).
man_check=yes
command -v man >/dev/null || man_check=no
report=$(SYSTEMD_UNIT_PATH="$units:" MANPATH="$stage/$mandir" \
  systemd-analyze verify --man="$man_check" \
  kavroctl-metrics.service kavroctl-metrics.timer kavroctl-gpio-watch@3.service 2>&1)
status=$?
[[ $status == 0 && -z $report ]] || fail "systemd-analyze verify (status $status):\n$report"

# The service's own command line, with the textfile directory moved into
# the scratch directory, run against the build's simulated board.
command=$(sed -n 's/^ExecStart=//p' "$units/kavroctl-metrics.service")
target=$(awk '{ print $NF }' <<<"$command")
[[ $target == /var/lib/prometheus/node-exporter/kavro.prom ]] ||
  fail "the metrics service writes $target, not node_exporter's textfile directory"
if ((with_simboard)); then
  unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE
  read -ra words <<<"${command% *} $scratch/kavro.prom"
  words[0]=$tool
  KAVRO_SIM_STATE=$scratch/gpio-state timeout 10 "${words[@]}" >"$scratch/out" 2>&1
  status=$?
  [[ $status == 0 && ! -s $scratch/out ]] ||
    fail "the metrics service's command: status $status, output:\n$(cat "$scratch/out")"
  grep -q '^kavro_up 1$' "$scratch/kavro.prom" 2>/dev/null ||
    fail "the metrics service's command wrote no 'kavro_up 1'"
fi

finish_checks
