#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The units under systemd as PID 1 where the board is not right, with the
# journal lines counted and node_exporter scraped from inside:
# - A run whose library refuses the board leaves one journal line, the
#   tool's, saying why, and none of the manager's; kavro.prom holds
#   kavro_up 0.
# - The board without the maker's library (the simulated board's package
#   removed): kavro.prom holds kavro_up 0, node_exporter serves it with no
#   scrape error, each run logs one line at most, and an enabled watch
#   that cannot start logs at most 60 lines an hour, its placeholder file
#   readable by node_exporter's user, tried again at most every 10
#   minutes; once the library is back, the watch starts by itself at its
#   next try (a retry of over a minute made 20 s for the test). The lines
#   an hour are printed.
# - A run whose library call never returns ends at TimeoutStartSec, and
#   the timer's next run starts.
# - Nothing is refused by the sandbox.
set -uo pipefail
source "$(dirname "$0")/../fleet/lib.sh"
source "$(dirname "$0")/box.sh"

box_start_with_packages "$1"
first_cursor=$(journal_cursor)
metrics=kavroctl-metrics.service watch=kavroctl-gpio-watch@3.service

# The lines of unit $2 after cursor $1: all of them, or the manager's.
unit_lines() { journal_since "$1" "$2"; }
manager_lines() { journal_since "$1" "$2" | grep 'systemd\[1\]:'; }
count() { grep -c . <<<"$1"; }
first() { head -n 8 <<<"$1"; }
no_denials() { # cursor
  local lines
  lines=$(sandbox_denials "$1")
  [[ -z $lines ]] || fail "the sandbox refused calls:\n$lines"
}
readings_up() { in_box sed -n 's/^kavro_up //p' /run/kavroctl/kavro.prom; }

# A run whose library refuses the board.
set_board 'fault EApiLibInitialize status 0xE0000009'
next_run 30 || die "no run of the metrics service within 30 s"
cursor=$(journal_cursor)
next_run 30 || die "no run of the metrics service within 30 s"
sleep 1
lines=$(unit_lines "$cursor" "$metrics")
(($(count "$lines") == 1)) || fail "a refused board: not one journal line for the run, but:\n$lines"
grep -q 'kavroctl\[[0-9]*\]: .*librar' <<<"$lines" || fail "a refused board: the run's line is not the tool's reason:\n$lines"
[[ -z $(manager_lines "$cursor" "$metrics") ]] || fail "a refused board: the manager logged the run"
[[ $(readings_up) == 0 ]] || fail "a refused board: kavro.prom holds kavro_up '$(readings_up)'"
set_board ""

# The board without the maker's library, booted, with an enabled watch:
# kavro.prom is made empty at boot, so what it holds is the runs'.
box_apt remove kavroctl-simboard || die "apt could not remove kavroctl-simboard:\n$(tail -5 "$scratch/apt.log")"
in_box systemctl enable "$watch" >/dev/null 2>&1 || fail "systemctl enable $watch failed"
no_denials "$first_cursor"
before_boot=$(journal_cursor)
box_reboot
box_wait_exporter || die "after a reboot: node_exporter does not answer in the container"
boot_cursor=$(journal_cursor)
next_run 30 || die "no run of the metrics service within 30 s"
window=120
cursor=$(journal_cursor)
start=$SECONDS
sleep "$window"
window=$((SECONDS - start))
metric_lines=$(unit_lines "$cursor" "$metrics")
watch_lines=$(unit_lines "$cursor" "$watch")
runs=$(grep -c 'kavroctl\[' <<<"$metric_lines")
per_hour() { echo "$(($(count "$1") * 3600 / window))"; }
echo "without the library, over $window s: the metrics service $(count "$metric_lines") lines" \
  "($(per_hour "$metric_lines") an hour), the watch $(count "$watch_lines") ($(per_hour "$watch_lines") an hour)"
# A run is 15 s: one line each, and one more for where the window cut.
(($(count "$metric_lines") <= window / 15 + 1)) ||
  fail "without the library: the metrics service logged $(count "$metric_lines") lines in $window s, the first:\n$(first "$metric_lines")"
[[ -z $(manager_lines "$cursor" "$metrics") ]] ||
  fail "without the library: the manager logged the runs:\n$(first "$(manager_lines "$cursor" "$metrics")")"
((runs > 0)) || fail "without the library: no run said why it failed"
grep -q 'kavroctl\[[0-9]*\]: .*libKAVRO' <<<"$metric_lines" ||
  fail "without the library: no run names the library it lacks:\n$metric_lines"
[[ $(readings_up) == 0 ]] || fail "without the library: kavro.prom holds kavro_up '$(readings_up)'"
box_scrape || die "scraping node_exporter failed"
[[ $(scrape_value node_textfile_scrape_error) == 0 ]] ||
  fail "without the library: node_textfile_scrape_error $(scrape_value node_textfile_scrape_error)"
[[ $(scrape_value kavro_up) == 0 ]] || fail "without the library: kavro_up '$(scrape_value kavro_up)' served"
if in_box test -e /run/kavroctl/kavro-gpio-3.prom; then
  in_box runuser -u prometheus -- cat /run/kavroctl/kavro-gpio-3.prom >/dev/null ||
    fail "without the library: node_exporter's user cannot read the watch's file"
fi

# The watch's retries: what starts it again (a restart's delay, or a timer
# counted from its last end), how often, and the lines of each try, from
# the first at boot on. A retry may be minutes apart, longer than the
# window: the lines an hour are those of a try times the tries an hour,
# at most 60.
retry="" retry_timer=""
# Restarted by the manager: it has been, and is set to be again.
if [[ $(unit_property "$watch" Restart) != no && $(unit_property "$watch" NRestarts) -gt 0 &&
  $(unit_property "$watch" ActiveState) != failed ]]; then
  retry=$(span_seconds "$(unit_property "$watch" RestartUSec)")
fi
for timer in $(in_box systemctl list-units --all --plain --no-legend 'kavroctl-gpio-watch*.timer' | awk '{ print $1 }'); do
  [[ $(unit_property "$timer" Triggers) == "$watch" && $(in_box systemctl is-active "$timer") == active ]] || continue
  # { OnUnitInactiveUSec=5min ; next_elapse=... }: the span after the
  # watch's end.
  span=$(unit_property "$timer" TimersMonotonic | sed -n 's/.*OnUnit[A-Za-z]*USec=\([^;]*\);.*/\1/p')
  [[ -n $span ]] && retry=$(span_seconds "$span") retry_timer=$timer
done
all_watch_lines=$(unit_lines "$before_boot" "$watch")
tries=$(grep -c 'kavroctl\[' <<<"$all_watch_lines")
if [[ -z $retry ]]; then
  fail "without the library: nothing is set to start the watch again (state $(unit_property "$watch" SubState))"
elif ((tries == 0)); then
  fail "without the library: the watch never tried to start"
else
  hourly=$(($(count "$all_watch_lines") * 3600 / (tries * retry)))
  echo "without the library: the watch tried $tries times, $(count "$all_watch_lines") lines," \
    "one try every $retry s${retry_timer:+ (by $retry_timer)}: $hourly lines an hour"
  ((hourly <= 60)) || fail "without the library: the watch logs $hourly lines an hour:\n$(first "$all_watch_lines")"
  ((retry <= 600)) || fail "without the library: the watch is tried again only every $retry s"
fi

# The library back: the watch starts by itself at its next try. A retry
# of over a minute is shortened to 20 s here, by a drop-in of the timer
# that makes it (an empty assignment clears its spans), so as not to wait
# for it.
if [[ -n $retry_timer ]] && ((retry > 60)); then
  mkdir -p "$box_root/etc/systemd/system/$retry_timer.d"
  printf '[Timer]\nOnUnitInactiveSec=\nOnUnitInactiveSec=20s\n' \
    >"$box_root/etc/systemd/system/$retry_timer.d/sooner.conf"
  in_box systemctl daemon-reload
  retry=20
fi
box_apt install "/packages/$(basename "$(package_file kavroctl-simboard "$box_packages_dir")")" ||
  die "apt could not install kavroctl-simboard again"
if [[ -n $retry ]] && ((retry <= 60)); then
  holds_within $((retry + 30)) eval '[[ $(in_box systemctl is-active "$watch") == active ]]' ||
    fail "the library back: the watch did not start within its retry of $retry s and 30 s more"
fi

# A library call that never returns.
set_board 'fault EApiLibInitialize hang'
in_box systemctl stop kavroctl-metrics.timer
cursor=$(journal_cursor)
in_box systemctl start "$metrics" 2>/dev/null && fail "a hung run: systemctl start succeeded"
[[ $(unit_property "$metrics" Result) == timeout ]] ||
  fail "a hung run: the result is '$(unit_property "$metrics" Result)', not timeout"
manager_lines "$cursor" "$metrics" | grep -qi 'timed out\|timeout' ||
  fail "a hung run: the journal does not say it timed out:\n$(unit_lines "$cursor" "$metrics")"
set_board ""
in_box systemctl reset-failed "$metrics"
in_box systemctl start kavroctl-metrics.timer
next_run 30 || fail "after a hung run: the timer started no run within 30 s"
[[ $(readings_up) == 1 ]] || fail "after a hung run: kavro.prom holds kavro_up '$(readings_up)'"

no_denials "$boot_cursor"
finish_checks
