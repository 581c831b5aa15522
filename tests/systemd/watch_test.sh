#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A GPIO watch's unit under systemd as PID 1, on the simulated board, with
# node_exporter's node_textfile_scrape_error sampled 5 times a second
# throughout: it stays 0 through each way a watch starts and ends (but for
# single samples at the moment a watch ends by itself, below).
# - Started, its series are served; stopped, they and its link go.
# - Killed with SIGKILL, it is started again by itself and served again.
# - A failed level read ends it and it is started again; a stop while it
#   waits for that start leaves no link.
# - An instance that is not a pin (kavroctl-gpio-watch@9) does not run,
#   says so once in the journal, and is not started again.
# - A watch whose library refuses the board leaves node_exporter a file
#   it may read, and no link once stopped.
# - Started again after a reboot; nothing refused by the sandbox.
# The samples and errors of each phase are printed.
set -uo pipefail
source "$(dirname "$0")/../fleet/lib.sh"
source "$(dirname "$0")/box.sh"

box_start_with_packages "$1"
start_sampler
first_cursor=$(journal_cursor)

watch=kavroctl-gpio-watch@3.service
link=/var/lib/prometheus/node-exporter/kavro-gpio-3.prom
served() {
  box_scrape && [[ $(scrape_value 'kavro_gpio_watch_up{pin="3"}') == 1 ]]
}
not_served() {
  box_scrape && [[ -z $(scrape_value 'kavro_gpio_watch_up{pin="3"}') ]]
}
no_link() { in_box test ! -L "$link"; }
# A link a phase left to a file that is not there, or that node_exporter
# may not read, fails every scrape after it: the links of instances that
# do not run go once the phase has failed for them, so that the next
# phase's samples are its own.
drop_stale_links() {
  local link pin
  for link in $(in_box find /var/lib/prometheus/node-exporter -name 'kavro-gpio-*.prom'); do
    pin=${link##*/kavro-gpio-} pin=${pin%.prom}
    [[ $(in_box systemctl is-active "kavroctl-gpio-watch@$pin.service") == active ]] || in_box rm -f "$link"
  done
}
restarts() { unit_property "$watch" NRestarts; }

expect_served() { # when
  holds_within 15 served || fail "$1: the watch's series are not served within 15 s"
}
expect_gone() { # when
  holds_within 15 not_served || fail "$1: the watch's series are still served 15 s on"
  no_link || fail "$1: the watch's link is left"
}

mark_phase start
in_box systemctl start "$watch" || fail "systemctl start $watch failed"
expect_served "started"

mark_phase stop
in_box systemctl stop "$watch" || fail "systemctl stop $watch failed"
expect_gone "stopped"
sleep 1

mark_phase "start again"
in_box systemctl start "$watch" || fail "systemctl start $watch failed"
expect_served "started again"

mark_phase SIGKILL
before=$(restarts)
in_box systemctl kill --signal=KILL --kill-who=main "$watch"
holds_within 15 eval '(($(restarts) > before))' || fail "SIGKILL: the watch was not started again within 15 s"
expect_served "started again after SIGKILL"

mark_phase "failed read"
set_board 'fault EApiGPIOGetLevel * status 0xE0000002 after 20'
before=$(restarts)
in_box systemctl restart "$watch" || fail "systemctl restart $watch failed"
holds_within 30 eval '(($(restarts) > before))' || fail "a failed read: the watch was not started again within 30 s"
lines=$(journal_since "$first_cursor" "$watch" | grep -v 'systemd\[1\]:' | grep -ci 'level\|gpio')
((lines > 0)) || fail "a failed read: the watch said nothing of it"
holds_within 15 served || fail "a failed read: the watch's series are not served again within 15 s"

mark_phase "stop during auto-restart"
cursor=$(journal_cursor)
waiting() { [[ $(unit_property "$watch" SubState) == auto-restart ]]; }
holds_within 30 waiting || fail "the watch never waited to be started again"
in_box systemctl stop "$watch" || fail "systemctl stop $watch failed"
[[ $(unit_property "$watch" ActiveState) != active ]] || fail "stopped during auto-restart: still active"
expect_gone "stopped during auto-restart"
sleep 6
no_link || fail "stopped during auto-restart: a link is there 6 s later; the watch's journal:\n$(journal_since "$cursor" "$watch")"
set_board ""
drop_stale_links

mark_phase "not a pin"
cursor=$(journal_cursor)
in_box systemctl start kavroctl-gpio-watch@9.service
sleep 12
[[ $(unit_property kavroctl-gpio-watch@9.service NRestarts) == 0 ]] ||
  fail "not a pin: started again $(unit_property kavroctl-gpio-watch@9.service NRestarts) times in 12 s"
[[ $(unit_property kavroctl-gpio-watch@9.service ActiveState) != active ]] || fail "not a pin: the instance runs"
lines=$(journal_since "$cursor" kavroctl-gpio-watch@9.service | grep -v 'systemd\[1\]:')
(($(grep -c . <<<"$lines") == 1)) || fail "not a pin: not one line of the tool's, but:\n$lines"
lines=$(journal_since "$cursor" kavroctl-gpio-watch@9.service)
echo "not a pin: $(grep -c . <<<"$lines") journal line(s) in 12 s"
in_box test ! -L /var/lib/prometheus/node-exporter/kavro-gpio-9.prom || fail "not a pin: a link is left"
in_box systemctl stop kavroctl-gpio-watch@9.service
in_box systemctl reset-failed kavroctl-gpio-watch@9.service 2>/dev/null
drop_stale_links

mark_phase "library refuses the board"
set_board 'fault EApiLibInitialize status 0xE0000009'
in_box rm -f /run/kavroctl/kavro-gpio-3.prom
cursor=$(journal_cursor)
in_box systemctl start "$watch"
ended() { [[ $(unit_property "$watch" ExecMainStatus) != 0 && $(unit_property "$watch" SubState) != running ]]; }
holds_within 15 ended || fail "library refuses the board: the watch did not end within 15 s"
sleep 1
if in_box test -e /run/kavroctl/kavro-gpio-3.prom; then
  in_box runuser -u prometheus -- cat /run/kavroctl/kavro-gpio-3.prom >/dev/null 2>&1 ||
    fail "library refuses the board: node_exporter's user cannot read the placeholder:" \
      "$(in_box stat -c '%A %U' /run/kavroctl/kavro-gpio-3.prom)"
fi
in_box systemctl stop "$watch"
expect_gone "library refuses the board, stopped"
set_board ""
drop_stale_links

mark_phase "enabled, then a reboot"
in_box systemctl enable --now "$watch" >/dev/null 2>&1 || fail "systemctl enable --now $watch failed"
expect_served "enabled"
lines=$(sandbox_denials "$first_cursor")
[[ -z $lines ]] || fail "the sandbox refused calls:\n$lines"
stop_sampler
box_reboot
box_wait_exporter || die "after a reboot: node_exporter does not answer"
start_sampler
mark_phase "after a reboot"
[[ $(in_box systemctl is-active "$watch") == active ]] || fail "after a reboot: the enabled watch does not run"
expect_served "after a reboot"
mark_phase "end"

# A watch that ends by itself removes its file as it ends; the link goes
# only when the manager has seen the end and run ExecStopPost=, some tens
# of milliseconds later (the watch may not write node_exporter's
# directory): a scrape in that moment fails. So in the phases where the
# watch ends by itself, single samples of 1 are allowed, never two in a
# row; everywhere else, none.
ends_by_itself=("SIGKILL" "failed read" "stop during auto-restart" "library refuses the board")
# The container's failed spawns into a watch's control group (status
# 219/CGROUP, see journal_lines.py), by the phase they fell in: one of
# ExecStopPost= leaves the link until the next start. (Its failed kills
# of an emptied group are ignored by the manager and change nothing.) A phase that fails
# with one in it is not judged, and says so.
journal_since "$first_cursor" --faults | grep ' kavroctl-gpio-watch@.*219/CGROUP' >"$scratch/faults"
fault_in() { # phase
  local start end
  start=$(printf '%s\n' "${phases[@]}" | awk -v name="$1" '{ time = $1; $1 = "" } substr($0, 2) == name { print time; exit }')
  end=$(printf '%s\n' "${phases[@]}" | awk -v from="$start" '$1 > from { print $1; exit }')
  awk -v start="$start" -v end="${end:-9e18}" '$1 >= start && $1 < end { $1 = ""; print substr($0, 2); exit }' "$scratch/faults"
}
echo "phase	samples	scrape errors	longest run	no answer"
phase_errors | tee "$scratch/phases"
while IFS=$'\t' read -r name samples errors longest unanswered; do
  allowed=0
  for phase in "${ends_by_itself[@]}"; do [[ $phase == "$name" ]] && allowed=1; done
  ((longest <= allowed && unanswered == 0)) && continue
  fault=$(fault_in "$name")
  if [[ -n $fault ]]; then
    echo "$name: $errors scrape errors, $unanswered unanswered, not judged: the container's control groups failed: $fault"
    continue
  fi
  ((longest <= allowed)) || fail "$name: node_textfile_scrape_error not 0 in $errors of $samples samples" \
    "($longest in a row)"
  ((unanswered == 0)) || fail "$name: node_exporter did not answer $unanswered of $samples scrapes"
done <"$scratch/phases"
# What node_exporter's directory and the readings' directory hold at the end.
((failures == 0)) || in_box ls -l /var/lib/prometheus/node-exporter /run/kavroctl
finish_checks
