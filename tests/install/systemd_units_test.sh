#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The installed systemd units and tmpfiles.d file, checked without a
# running systemd:
# - systemd-analyze verify reports nothing for the metrics service, its
#   timer and an instance of the GPIO watch template; the units name the
#   staged tool and their manual page, found through MANPATH;
# - systemd-tmpfiles makes the runtime directory, an empty kavro.prom and
#   an empty file for a GPIO watch of each pin below a scratch root, and
#   leaves readings that are there alone;
# - systemd-analyze security rates the metrics service and the watch
#   template at most 5.0, with no setting that takes device nodes or
#   capabilities from a maker's library, each of those named in a comment;
# - the timer starts the service every 15 s; a hung run is ended before
#   the timer's next start, and the journal filter keeps the tool's own
#   failure lines;
# - on a board without its library, the metrics run's status is one the
#   manager counts a success (the tool's line is the run's only one in the
#   journal), and the watch's is one it does not restart at once but
#   retries through its timer; an instance that is not a pin is refused,
#   in one line, before it starts;
# - the metrics service's command, run as the unit would run it but into a
#   scratch directory, writes the file; with a library call that never
#   returns (a board file that is a FIFO without a writer) the run blocks
#   until SIGTERM ends it, leaving the old file whole and no temporary.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

cmake=$1 build=$2 bindir=$3 mandir=$4 tool=$5 with_simboard=$6
require_tool systemd-analyze systemd

make_scratch
stage=$scratch/prefix
"$cmake" --install "$build" --prefix "$stage" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install:\n$(cat "$scratch/install.log")"
units=$stage/lib/systemd/system
metrics=$units/kavroctl-metrics.service
timer=$units/kavroctl-metrics.timer
watch=$units/kavroctl-gpio-watch@.service
retry=$units/kavroctl-gpio-watch@.timer

for unit in "$metrics" "$timer" "$watch" "$retry"; do
  [[ -f $unit ]] || fail "${unit##*/} is not installed in lib/systemd/system"
done

# Every command the units run is the staged tool.
while IFS= read -r command; do
  [[ $command == "$stage/$bindir/kavroctl "* ]] || fail "a unit runs '$command', not the installed tool"
done < <(sed -n 's/^ExecStart=//p' "$units"/*)

# --- systemd-analyze verify ---------------------------------------------------
# It prints warnings (an unknown key, a bad value) and still exits with 0,
# so anything it prints fails. The units after the colon are the system's
# own (sysinit.target and the like).
man_check=yes
command -v man >/dev/null || man_check=no
report=$(SYSTEMD_UNIT_PATH="$units:" MANPATH="$stage/$mandir" \
  systemd-analyze verify --man="$man_check" \
  kavroctl-metrics.service kavroctl-metrics.timer kavroctl-gpio-watch@3.service \
  kavroctl-gpio-watch@3.timer 2>&1)
status=$?
[[ $status == 0 && -z $report ]] || fail "systemd-analyze verify (status $status):\n$report"

# --- the runtime directory ------------------------------------------------------
# A first boot makes it; a second pass, as the postinst of an upgrade
# makes, keeps the readings that are there.
tmpfiles=$stage/lib/tmpfiles.d/kavroctl.conf
if [[ ! -f $tmpfiles ]]; then
  fail "no tmpfiles.d file installed"
elif command -v systemd-tmpfiles >/dev/null; then
  root=$scratch/root
  mkdir -p "$root/usr/lib/tmpfiles.d"
  cp "$tmpfiles" "$root/usr/lib/tmpfiles.d/"
  for pass in boot again; do
    report=$(systemd-tmpfiles --root="$root" --create --boot kavroctl.conf 2>&1) ||
      fail "systemd-tmpfiles, $pass: $report"
    made=$(cd "$root" && find run -printf '%p %y %m %s\n' | sed 's/^\(run[^ ]* d [0-7]*\) [0-9]*$/\1/' | sort)
    expected="run d 755
run/kavroctl d 755
$(for pin in 0 1 2 3 4 5 6 7; do echo "run/kavroctl/kavro-gpio-$pin.prom f 644 0"; done)
run/kavroctl/kavro.prom f 644 0"
    [[ $pass == again ]] && expected=${expected% 0}" 11"
    [[ $made == "$expected" ]] || fail "systemd-tmpfiles, $pass, made:\n$made\nexpected:\n$expected"
    printf 'kavro_up 1\n' >"$root/run/kavroctl/kavro.prom"
  done
fi

# --- the sandbox ------------------------------------------------------------------
# The value of setting $2 in unit file $1, the last one that counts.
setting() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
microseconds() { systemd-analyze timespan "$1" 2>/dev/null | sed -n 's/^ *μs: //p'; }

for unit in "$metrics" "$watch"; do
  name=${unit##*/}
  rating=$(systemd-analyze security --offline=true "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [[ -n $rating ]] || { fail "$name: systemd-analyze security gave no rating"; continue; }
  awk -v r="$rating" 'BEGIN { exit !(r <= 5.0) }' || fail "$name: exposure $rating, above 5.0"
  # A maker's libKAVRO.so.2 may need any device node and any capability:
  # none of these may cut them, and each has its reason in a comment.
  for key in CapabilityBoundingSet User DynamicUser PrivateDevices DevicePolicy DeviceAllow \
    PrivateUsers ProtectClock ProtectKernelModules ProtectKernelLogs ProtectKernelTunables ProcSubset; do
    grep -q "^$key=" "$unit" && fail "$name sets $key=, which takes devices or capabilities from the library"
    grep -q "^# .*$key=" "$unit" || fail "$name: no comment says why $key= is left out"
  done
done

# --- a hung run, and what the journal keeps ----------------------------------
# The gap between two starts of the timer, in seconds, from the next
# elapses systemd computes for its calendar.
calendar=$(setting "$timer" OnCalendar)
elapses=$(systemd-analyze calendar --iterations=3 "$calendar" 2>/dev/null |
  sed -n 's/^ *\(Next elapse\|Iter\. #[0-9]*\): *\(.*\)$/\2/p' | while read -r when; do date -d "$when" +%s; done)
mapfile -t elapse <<<"$elapses"
if ((${#elapse[@]} != 3)) || [[ -z ${elapse[2]} ]]; then
  fail "the timer has no calendar systemd-analyze can read: '$calendar'"
else
  for k in 1 2; do
    (( elapse[k] - elapse[k - 1] == 15 )) ||
      fail "the timer's starts are $(( elapse[k] - elapse[k - 1] )) s apart, not 15 s ($calendar)"
  done
fi
[[ -z $(setting "$timer" OnUnitActiveSec) ]] ||
  fail "the timer also counts from the service's last start, which ends 15 s gaps"
start_timeout=$(microseconds "$(setting "$metrics" TimeoutStartSec)")
stop_timeout=$(microseconds "$(setting "$metrics" TimeoutStopSec)")
if [[ -z $start_timeout ]]; then
  fail "the metrics service has no TimeoutStartSec="
elif ((start_timeout + ${stop_timeout:-90000000} >= 15000000)); then
  fail "a hung run is killed only after TimeoutStartSec= and TimeoutStopSec=, not before the next start"
fi

# Syslog levels, most urgent first: a line is kept when its level is at
# most LogLevelMax=. The tool's stderr lines are logged at SyslogLevel=.
levels=(emerg alert crit err warning notice info debug)
level_number() {
  local i
  for i in "${!levels[@]}"; do [[ ${levels[i]} == "$1" ]] && echo "$i"; done
}
max_level=$(level_number "$(setting "$metrics" LogLevelMax)")
line_level=$(level_number "$(setting "$metrics" SyslogLevel)")
[[ -n $max_level ]] && ((max_level < $(level_number info))) ||
  fail "the metrics service does not keep the manager's lines about a successful run out of the journal"
((${line_level:-6} <= ${max_level:-7})) ||
  fail "the metrics service's journal filter drops the tool's own lines on stderr"
[[ $(setting "$watch" Restart) == always ]] ||
  fail "the watch template does not come back after an end with status 0 (its output broke)"
watch_max=$(level_number "$(setting "$watch" LogLevelMax)")
watch_line=$(level_number "$(setting "$watch" SyslogLevel)")
[[ -n $watch_max ]] && ((watch_max < $(level_number info))) ||
  fail "the watch template keeps the manager's lines about every start and stop in the journal"
((${watch_line:-6} <= ${watch_max:-7})) ||
  fail "the watch template's journal filter drops the changes it logs"

# --- a board without its library, and an instance that is not a pin -----------
# The tool's statuses where it finds no libKAVRO.so.2, against what the
# units make of them: the staged tool, which has no run path, as on a
# board whose maker's library is not installed (unless this machine has
# one where the loader looks).
mkdir -p "$scratch/no-library"
in_list() { [[ " $2 " == *" $1 "* ]]; }
without_library() {
  timeout 10 env LD_LIBRARY_PATH="$scratch/no-library" "$stage/$bindir/kavroctl" "$@" 2>"$scratch/err"
}
if without_library --board mfg >/dev/null; then
  echo "this machine has a libKAVRO.so.2 where the loader looks: the statuses without one are not checked"
else
  without_library --metrics textfile "$scratch/kavro.prom"
  status=$?
  grep -qx 'kavro_up 0' "$scratch/kavro.prom" 2>/dev/null ||
    fail "without the library the metrics run wrote no 'kavro_up 0'"
  [[ $(wc -l <"$scratch/err") == 1 ]] || fail "without the library the metrics run said:\n$(cat "$scratch/err")"
  in_list "$status" "$(setting "$metrics" SuccessExitStatus)" ||
    fail "without the library the metrics run's status $status fails the unit: the manager logs three lines more every run"
  without_library --gpio watch 3 >/dev/null
  status=$?
  in_list "$status" "$(setting "$watch" RestartPreventExitStatus)" ||
    fail "without the library the watch's status $status restarts it every 5 s"
fi
in_list 1 "$(setting "$watch" RestartPreventExitStatus)" &&
  fail "a watch that ended with a failed read (status 1) is not restarted"
[[ $(setting "$watch" OnFailure) == "kavroctl-gpio-watch@%i.timer" ]] ||
  fail "a watch whose library did not start is not retried by its timer"
[[ $(setting "$retry" PartOf) == "kavroctl-gpio-watch@%i.service" ]] ||
  fail "a stop of the watch leaves its retry timer running, which would start it again"
interval=$(microseconds "$(setting "$retry" OnUnitInactiveSec)")
((${interval:-0} > 60000000 && ${interval:-0} <= 600000000)) ||
  fail "the retry timer's interval is not between 1 and 10 minutes: $(setting "$retry" OnUnitInactiveSec)"

# The condition's command for an instance, as systemd would run it.
condition=$(setting "$watch" ExecCondition)
for instance in 0 3 7 8 9 x 03 0x3 -1; do
  command=${condition//%i/$instance}
  read -r program rest <<<"$command"
  [[ $program == /bin/sh && $rest == "-c '"*"'" ]] || { fail "the watch's condition is not a shell command: $command"; break; }
  script=${rest#-c \'}
  script=${script%\'}
  /bin/sh -c "$script" >"$scratch/out" 2>"$scratch/err"
  status=$?
  if [[ $instance == [0-7] ]]; then
    [[ $status == 0 && ! -s $scratch/err ]] || fail "instance $instance, a pin, is refused: $(cat "$scratch/err")"
  else
    [[ $status -ge 1 && $status -le 254 ]] || fail "instance $instance: status $status fails the unit, which restarts it"
    [[ $(wc -l <"$scratch/err") == 1 && $(cat "$scratch/err") == *"$instance"* ]] ||
      fail "instance $instance is not refused in one line naming it: $(cat "$scratch/err")"
  fi
done

# --- the metrics service's command ------------------------------------------------
# Its own command line, with the runtime directory moved into the scratch
# directory, run against the build's simulated board.
command=$(setting "$metrics" ExecStart)
target=$(awk '{ print $NF }' <<<"$command")
[[ $target == /run/kavroctl/kavro.prom ]] ||
  fail "the metrics service writes $target, not its runtime directory"
if ((with_simboard)); then
  unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE
  export KAVRO_SIM_STATE=$scratch/gpio-state
  readings=$scratch/readings
  mkdir "$readings"
  read -ra words <<<"${command% *} $readings/kavro.prom"
  words[0]=$tool
  timeout 10 "${words[@]}" >"$scratch/out" 2>&1
  status=$?
  [[ $status == 0 && ! -s $scratch/out ]] ||
    fail "the metrics service's command: status $status, output:\n$(cat "$scratch/out")"
  grep -q '^kavro_up 1$' "$readings/kavro.prom" 2>/dev/null ||
    fail "the metrics service's command wrote no 'kavro_up 1'"

  # The library's start blocks on the FIFO for as long as nobody opens it
  # for writing: as systemd would at TimeoutStartSec=, SIGTERM ends it.
  mkfifo "$scratch/board.fifo"
  cp "$readings/kavro.prom" "$scratch/before.prom"
  KAVRO_SIM_BOARD=$scratch/board.fifo timeout -s TERM -k 5 1 "${words[@]}" >"$scratch/out" 2>"$scratch/err"
  status=$?
  ((status == 124)) || fail "a run whose library never returns: status $status, not ended by SIGTERM (124)"
  [[ -s $scratch/out ]] && fail "the hung run printed to stdout: $(cat "$scratch/out")"
  cmp -s "$readings/kavro.prom" "$scratch/before.prom" || fail "the hung run changed the readings"
  left=$(ls -A "$readings")
  [[ $left == kavro.prom ]] || fail "the hung run left files beside the readings: $left"
fi

finish_checks
