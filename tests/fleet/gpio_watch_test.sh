#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two GPIO watches of one simulated board, each keeping its textfile in
# node_exporter's textfile directory, and a Prometheus server scraping
# every second. kavro-sim-input drives 20 changes on one pin, most of them
# pulses of about 200 ms: shorter than a scrape interval, longer than the
# watch's. The counter's increase() over the test equals 20 exactly, the
# other pin's is 0, and once the watches end their series are absent.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 sim_input=$2
require_tool prometheus prometheus
require_tool prometheus-node-exporter prometheus-node-exporter
require_tool promtool prometheus
require_tool python3 python3
make_scratch
unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE
export KAVRO_SIM_STATE=$scratch/gpio-state
textfiles=$scratch/textfiles
mkdir -p "$textfiles"

# Pins 0-3 of the default board are inputs, pin 1 low and pin 3 low.
driven=1 quiet=3
watch_pids=()
for pin in "$driven" "$quiet"; do
  "$tool" --gpio watch "$pin" textfile "$textfiles/kavro-gpio-$pin.prom" \
    >"$scratch/watch-$pin.out" 2>"$scratch/watch-$pin.err" &
  watch_pids+=("$!")
  server_pids+=("$!")  # stopped on every path, like the servers
done
for pin in "$driven" "$quiet"; do
  for ((tick = 0; tick < 100; tick++)); do
    [[ -s $textfiles/kavro-gpio-$pin.prom ]] && break
    sleep 0.1
  done
  [[ -s $textfiles/kavro-gpio-$pin.prom ]] || die "watch of pin $pin wrote no file"
  promtool check metrics <"$textfiles/kavro-gpio-$pin.prom" >"$scratch/lint-$pin" 2>&1 ||
    fail "promtool check metrics on the watch's file:\n$(cat "$scratch/lint-$pin")"
done

start_node_exporter "$scratch/node_exporter.log" "$textfiles" ||
  die "node_exporter did not start:\n$(tail -5 "$scratch/node_exporter.log")"
exporter=127.0.0.1:$server_port
cat >"$scratch/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: node
    static_configs:
      - targets: [$exporter]
CONFIG
start_server "$scratch/prometheus.log" /-/ready prometheus \
  --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/tsdb" \
  --web.listen-address=127.0.0.1:PORT ||
  die "prometheus did not start:\n$(tail -5 "$scratch/prometheus.log")"
api=http://127.0.0.1:$server_port
query() { http query "$api" "$@"; }

changes_scraped() { # pin value
  [[ $(query "kavro_gpio_watch_changes_total{pin=\"$1\"}" | cut -f2) == "$2" ]]
}
both_scraped() {
  [[ $(query 'count(kavro_gpio_watch_up == 1)' | cut -f2) == 2 ]] && changes_scraped "$driven" 0
}
wait_for "both watches scraped, before any change" 60 both_scraped || die "the watches are not scraped"

# Six pulses of 200 ms and four of 1.2 s: 20 changes.
drive() { "$sim_input" "$driven" "$1" || die "kavro-sim-input $driven $1 failed"; }
for pulse in 0.2 0.2 0.2 0.2 0.2 0.2 1.2 1.2 1.2 1.2; do
  drive 1
  sleep "$pulse"
  drive 0
  sleep 0.4
done
wait_for "all 20 changes scraped" 60 changes_scraped "$driven" 20

# At the time of a stored sample the range ends on it, so increase() is
# the counted changes, not an extrapolation past them; and the range
# reaches back before the first change, to the series' start at 0.
at=$(http last-scrape "$api" "kavro_gpio_watch_changes_total{pin=\"$driven\"}") ||
  die "no sample of the driven pin's counter"
for entry in "$driven 20" "$quiet 0"; do
  read -r pin expected <<<"$entry"
  counted=$(query "increase(kavro_gpio_watch_changes_total{pin=\"$pin\"}[10m])" "$at" | cut -f2)
  [[ $counted == "$expected" ]] ||
    fail "increase() of pin $pin's changes over the test is '$counted', expected $expected"
  echo "pin $pin: increase() over the test $counted"
done
lines=$(grep -c "gpio$driven: value" "$scratch/watch-$driven.out")
((lines == 21)) || fail "the driven pin's watch printed $lines lines, expected its start line and 20"

# Ended, each watch removes its file, and the next scrapes drop its series.
for pid in "${watch_pids[@]}"; do stop_pid "$pid"; done
for pin in "$driven" "$quiet"; do
  [[ -e $textfiles/kavro-gpio-$pin.prom ]] && fail "the watch of pin $pin left its file"
  [[ -s $scratch/watch-$pin.err ]] && fail "the watch of pin $pin said:\n$(cat "$scratch/watch-$pin.err")"
done
series_gone() { [[ -z $(query 'kavro_gpio_watch_up') ]]; }
wait_for "the watches' series absent once they ended" 60 series_gone
echo "driven: 20 changes (6 pulses of 200 ms, 4 of 1.2 s) at 1 s scrapes"
finish_checks
