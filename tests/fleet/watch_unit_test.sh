#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A GPIO watch as its unit runs it, read by the real node_exporter from
# its own textfile directory. A throwaway root holds both packages' files
# (unpacked, no scripts run) and node_exporter, chrooted into it with
# Debian's default textfile directory; the commands of
# kavroctl-gpio-watch@3.service, read from the installed unit, run there in
# systemd's order (ExecStartPre, ExecStart through kavro-sim, on a stop
# ExecStop before the stop signal, and ExecStopPost after every end).
# - Before the watch has written, the link names an empty file: no scrape
#   error, no watch series.
# - While it runs, its series are served, with no scrape error.
# - Stopped, its link goes before its file, so no scrape ever meets a link
#   to nothing (which fails node_exporter's whole textfile scrape): the
#   series are absent, kavro.prom's still served.
# - Started again, the same.
# - Under the unit's UMask=, the placeholder ExecStartPre makes is still
#   readable by node_exporter's user.
# - A watch that ends by itself (a failed read: it removes its file) or is
#   killed (SIGKILL: its file stays), with no ExecStop: after
#   ExecStopPost no link is left, to nothing or to a dead watch's counts.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$helpers_dir/../install/root.sh"

out=$1 version=$2
require_root_tools
require_tool prometheus-node-exporter prometheus-node-exporter
require_tool systemd-tmpfiles systemd
require_tool python3 python3
make_scratch
root=$scratch/root
make_exporter_root ln rm chmod
unit=$root/usr/lib/systemd/system/kavroctl-gpio-watch@.service
# A command of the unit for pin 3, without systemd's "-" and "+" prefixes.
command_of() { sed -n "s/^$1=[-+]*//p" "$unit" | sed 's/%i/3/g'; }
start_pre=$(command_of ExecStartPre) start=$(command_of ExecStart) stop=$(command_of ExecStop)
stop_post=$(command_of ExecStopPost)
[[ -n $start_pre && -n $start && -n $stop && -n $stop_post ]] ||
  die "the watch unit lacks ExecStartPre, ExecStart, ExecStop or ExecStopPost"
umask=$(sed -n 's/^UMask=//p' "$unit")
in_root() { eval "guarded timeout 10 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot \"\$root\" $1"; }

rm -rf "${root:?}/run" && mkdir "$root/run" &&
  guarded systemd-tmpfiles --root="$root" --create --boot kavroctl.conf || die "systemd-tmpfiles at boot failed"
printf '# TYPE kavro_up gauge\nkavro_up 1\n' >"$root/run/kavroctl/kavro.prom"
start_server "$scratch/node_exporter.log" /metrics chroot "$root" /usr/bin/prometheus-node-exporter \
  --web.listen-address=127.0.0.1:PORT --web.disable-exporter-metrics \
  --collector.disable-defaults --collector.textfile ||
  die "node_exporter did not start in the root:\n$(tail -5 "$scratch/node_exporter.log")"
url=http://127.0.0.1:$server_port/metrics

scrape() { http get "$url" >"$scratch/scrape" || die "scraping node_exporter failed"; }
# Checks a scrape: no textfile error, kavro.prom's sample, and the watch's
# kavro_gpio_watch_up sample present or not.
expect_scrape() { # what watch_up(present|absent)
  scrape
  local error watch
  error=$(sed -n 's/^node_textfile_scrape_error //p' "$scratch/scrape")
  [[ $error == 0 ]] || fail "$1: node_textfile_scrape_error '$error'"
  grep -qx 'kavro_up 1' "$scratch/scrape" || fail "$1: kavro.prom's samples are not served"
  watch=absent
  grep -q '^kavro_gpio_watch_up{pin="3"} 1$' "$scratch/scrape" && watch=present
  [[ $watch == "$2" ]] || fail "$1: the watch's series are $watch, expected $2"
}

link=$root/var/lib/prometheus/node-exporter/kavro-gpio-3.prom
placeholder=$root/run/kavroctl/kavro-gpio-3.prom
# ExecStartPre under the unit's file mode mask, as systemd runs it.
start_pre() {
  (umask "${umask:-0022}" && in_root "$start_pre") || fail "ExecStartPre failed"
  [[ -L $link ]] || fail "ExecStartPre made no link"
}
# Starts the watch's command in the background, on the board file $1 of
# the root (none when empty): watch_pid and subshell name it.
start_watch() { # board_file
  read -ra words <<<"/usr/bin/kavro-sim $start"
  local board=()
  [[ -n $1 ]] && board=("KAVRO_SIM_BOARD=$1")
  guarded env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin KAVRO_SIM_STATE=/tmp/gpio-state "${board[@]}" \
    chroot "$root" "${words[@]}" >"$scratch/watch.out" 2>"$scratch/watch.err" &
  # The function runs in a subshell of its own: the watch is its child.
  subshell=$! watch_pid=""
  server_pids+=("$subshell")
  for ((tick = 0; tick < 100; tick++)); do
    watch_pid=$(pgrep -P "$subshell" | head -n 1)
    [[ -n $watch_pid ]] && break
    sleep 0.1
  done
  [[ -n $watch_pid ]] || die "the watch did not start"
  server_pids+=("$watch_pid")
  for ((tick = 0; tick < 100; tick++)); do
    grep -q kavro_gpio_watch_up "$placeholder" 2>/dev/null && break
    sleep 0.1
  done
}
run_watch() {
  start_pre
  expect_scrape "$1, before the watch wrote" absent
  start_watch ""
  expect_scrape "$1, while the watch runs" present
  # A stop: ExecStop, then the stop signal; a scrape in between is whole.
  in_root "$stop" || fail "ExecStop failed"
  [[ -e $link || -L $link ]] && fail "$1: ExecStop left the link"
  expect_scrape "$1, the link gone, the watch still running" absent
  stop_pid "$watch_pid"
  wait "$subshell"
  [[ -s $scratch/watch.err ]] && fail "$1: the watch said:\n$(cat "$scratch/watch.err")"
  expect_scrape "$1, stopped" absent
  in_root "$stop_post" || fail "ExecStopPost failed"
  expect_scrape "$1, after ExecStopPost" absent
}
run_watch "the first start"
run_watch "a start again"

# No placeholder yet (a pin whose file the boot did not make): the one
# ExecStartPre makes is world-readable.
rm -f "$placeholder"
start_pre
mode=$(stat -c %a "$placeholder" 2>/dev/null)
[[ $mode == 644 ]] || fail "ExecStartPre under UMask=$umask made the placeholder with mode '$mode', not 644"

# A watch that ends by itself on a failed read removes its file; one
# killed leaves it. Either way ExecStop does not run, and ExecStopPost
# leaves no link.
printf 'fault EApiGPIOGetLevel * status 0xE0000002 after 20\n' >"$root/tmp/failing-board"
for end in "a failed read" "SIGKILL"; do
  start_pre
  if [[ $end == SIGKILL ]]; then
    start_watch ""
    kill -KILL "$watch_pid"
  else
    start_watch /tmp/failing-board
  fi
  wait "$subshell"
  in_root "$stop_post" || fail "$end: ExecStopPost failed"
  [[ -e $link || -L $link ]] && fail "$end: ExecStopPost left the link"
  expect_scrape "$end, after ExecStopPost" absent
done
finish_checks
