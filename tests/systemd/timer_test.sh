#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The metrics timer under systemd as PID 1, in a booted Debian root with
# both packages installed by apt and the simulated board set up as
# docs/fleet.md says; each check before and after a reboot:
# - the timer is enabled and running, and starts its service 15 s apart
#   (±0.5 s), start to start;
# - the readings are served by node_exporter through the link: kavro_up 1,
#   no textfile scrape error;
# - runs that succeed leave no line in the journal, the manager's included,
#   and nothing is refused by the sandbox.
set -uo pipefail
source "$(dirname "$0")/../fleet/lib.sh"
source "$(dirname "$0")/box.sh"

box_start "$1"
cursor=$(journal_cursor)
box_install_both

check_boot() { # when cursor
  local when=$1 cursor=$2 starts gaps lines
  [[ $(in_box systemctl is-enabled kavroctl-metrics.timer) == enabled ]] ||
    fail "$when: the timer is not enabled"
  [[ $(in_box systemctl is-active kavroctl-metrics.timer) == active ]] ||
    fail "$when: the timer is not running"
  starts=$(next_starts 4 80)
  (($(wc -l <<<"$starts") == 4)) || fail "$when: fewer than 4 starts of the service in 80 s:\n$starts"
  gaps=$(awk 'NR > 1 { printf "%.3f\n", ($1 - last) / 1e6 } { last = $1 }' <<<"$starts")
  echo "$when: start-to-start gaps (s): $(echo $gaps)"
  awk '$1 < 14.5 || $1 > 15.5 { bad = 1 } END { exit bad }' <<<"$gaps" ||
    fail "$when: the starts are not 15 s apart (±0.5 s):\n$gaps"

  box_wait_exporter || die "$when: node_exporter does not answer in the container"
  box_scrape || die "$when: scraping node_exporter failed"
  [[ $(scrape_value node_textfile_scrape_error) == 0 ]] ||
    fail "$when: node_textfile_scrape_error $(scrape_value node_textfile_scrape_error)"
  [[ $(scrape_value kavro_up) == 1 ]] || fail "$when: kavro_up '$(scrape_value kavro_up)' served, not 1"
  [[ -L $box_root/var/lib/prometheus/node-exporter/kavro.prom ]] ||
    fail "$when: kavro.prom in node_exporter's directory is not the link"

  lines=$(journal_since "$cursor" kavroctl-metrics.service kavroctl-metrics.timer)
  [[ -z $lines ]] || fail "$when: runs that succeed left lines in the journal:\n$lines"
  lines=$(journal_since "$cursor" _PID=1 | grep -i kavro)
  [[ -z $lines ]] || fail "$when: the manager logged of the units:\n$lines"
  lines=$(sandbox_denials "$cursor")
  [[ -z $lines ]] || fail "$when: the sandbox refused calls:\n$lines"
}

# The lines of the install itself (apt, the postinst's starts) are not
# the runs': the window opens with the first run after it.
next_starts 1 30 >/dev/null
check_boot "after the install" "$(journal_cursor)"

box_reboot
check_boot "after a reboot" "$(journal_cursor)"

finish_checks
