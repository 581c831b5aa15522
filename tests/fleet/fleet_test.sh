#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A fleet on one machine: simulated boards, each with its own board file
# (its own serial number and CPU temperature) and its own node_exporter,
# whose textfile directory `kavroctl --metrics textfile` has written; one
# Prometheus server scrapes them all every second and evaluates the shipped
# alert rules (a copy whose `for:` durations are cut to a second). Among the
# boards: one hot CPU, one stopped fan, one whose sensor reads fail, one of
# another vendor, one whose file was last written an hour ago. Through the
# server's HTTP API: every board is in kavro_board_info, max finds the hot
# one, the refused one has kavro_up 0, and exactly the right alerts fire
# for the right instances. It prints the number of boards and series and
# the time from the server being ready to its first firing alert.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 rules=$2
require_tool prometheus prometheus
require_tool prometheus-node-exporter prometheus-node-exporter
require_tool python3 python3
make_scratch
unset KAVRO_SIM_TRACE

# A board that is not a special one: the default board with its own serial
# number and a CPU temperature below the hot one's.
ordinary_boards=19
# name | board-file lines (\n between them) | alerts expected for it
special_boards=(
  'hot|value 0x20000 9725|KavroBoardTooHot'
  'fan-stopped|value 0x22001 0|KavroFanStopped'
  'reads-fail|fault EApiBoardGetValue * status 0xE0000002\nfault EApiVgaGetBacklightBrightness * status 0xE0000002|KavroReadFailing'
  'other-vendor|string 0 "OTHERCO"|KavroLibraryDown'
  'stale||KavroMetricsStale'
)

boards=()
declare -A board_lines expected_alerts serial_of instance_of
for ((i = 0; i < ordinary_boards; i++)); do
  name=$(printf 'board%02d' "$i")
  boards+=("$name")
  board_lines[$name]="value 0x20000 $((4000 + 25 * i))"
done
for entry in "${special_boards[@]}"; do
  IFS='|' read -r name lines alert <<<"$entry"
  boards+=("$name")
  board_lines[$name]=$lines
  expected_alerts[$name]=$alert
done

# Each board's file, readings and node_exporter.
targets=""
index=0
for name in "${boards[@]}"; do
  directory=$scratch/boards/$name
  mkdir -p "$directory/textfiles"
  # Each board its own serial number (counted outside the substitution's
  # subshell, which would lose the count).
  index=$((index + 1))
  serial_of[$name]=$(printf 'KVF%09d' "$index")
  printf 'string 3 "%s"\n%b\n' "${serial_of[$name]}" "${board_lines[$name]}" >"$directory/board.txt"
  KAVRO_SIM_BOARD=$directory/board.txt KAVRO_SIM_STATE=$directory/gpio-state \
    timeout 10 "$tool" --metrics textfile "$directory/textfiles/kavro.prom" 2>/dev/null
  [[ -s $directory/textfiles/kavro.prom ]] || die "$name: no metrics file written"
  start_server "$directory/node_exporter.log" /metrics prometheus-node-exporter \
    --web.listen-address=127.0.0.1:PORT --web.disable-exporter-metrics \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$directory/textfiles" ||
    die "$name: node_exporter did not start:\n$(tail -5 "$directory/node_exporter.log")"
  instance_of[$name]=127.0.0.1:$server_port
  targets+="      - targets: [127.0.0.1:$server_port]"$'\n'
  targets+="        labels: {board: $name}"$'\n'
done
touch -d '1 hour ago' "$scratch/boards/stale/textfiles/kavro.prom"

# The shipped rules, each `for:` a second.
sed -E 's/^([[:space:]]*for:).*/\1 1s/' "$rules" >"$scratch/rules.yml"
(($(grep -c 'for: 1s$' "$scratch/rules.yml") == $(grep -c 'alert:' "$rules"))) ||
  die "the copy of the rules does not shorten every for:"

cat >"$scratch/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $scratch/rules.yml
scrape_configs:
  - job_name: node
    static_configs:
$targets
CONFIG

start_server "$scratch/prometheus.log" /-/ready prometheus \
  --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/tsdb" \
  --web.listen-address=127.0.0.1:PORT ||
  die "prometheus did not start:\n$(tail -5 "$scratch/prometheus.log")"
ready_at=$(date +%s.%N)
api=http://127.0.0.1:$server_port

query() { http query "$api" "$1"; }

# Polls `condition` (a function) every 0.2 s until it holds or 60 s pass.
wait_for() { # description condition
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    "$2" && return 0
    sleep 0.2
  done
  fail "within 60 s: $1"
  return 1
}

all_scraped() {
  [[ $(query 'count(up{job="node"} == 1)' | cut -f2) == "${#boards[@]}" ]] &&
    [[ $(query 'count(kavro_up)' | cut -f2) == "${#boards[@]}" ]]
}
wait_for "every node_exporter scraped with its board's file" all_scraped || die "the fleet is not scraped"
scraped_at=$(date +%s.%N)

# Every board whose library answered is in kavro_board_info, with its serial.
expected_serials=$(for name in "${boards[@]}"; do
  [[ $name == other-vendor ]] || echo "instance=${instance_of[$name]} ${serial_of[$name]}"
done | sort)
actual_serials=$(query 'kavro_board_info' |
  sed -E 's/(^|.*,)board_serial=([^,	]*).*(instance=[^,	]*).*/\3 \2/' | sort)
[[ $actual_serials == "$expected_serials" ]] ||
  fail "kavro_board_info (< expected, > found):\n$(diff <(echo "$expected_serials") <(echo "$actual_serials"))"

# The hot board, found by max over the whole fleet.
hottest=$(query 'max(kavro_temperature_celsius)' | cut -f2)
[[ $hottest == 97.25 ]] || fail "max(kavro_temperature_celsius) is '$hottest', expected 97.25"
hot_instance=$(query 'kavro_temperature_celsius == scalar(max(kavro_temperature_celsius))' |
  sed -E 's/.*instance=([^,]*).*/\1/')
[[ $hot_instance == "${instance_of[hot]}" ]] ||
  fail "the hottest board is '$hot_instance', expected the hot one at ${instance_of[hot]}"

down=$(query 'kavro_up == 0' | sed -E 's/.*instance=([^,]*).*/\1/')
[[ $down == "${instance_of[other-vendor]}" ]] ||
  fail "kavro_up == 0 for '$down', expected only the refused board at ${instance_of[other-vendor]}"

# The alerts: exactly the expected ones fire, each for its board only (the
# label `board` that the scrape configuration gives each instance).
expected_firing=$(for name in "${!expected_alerts[@]}"; do
  echo "firing ${expected_alerts[$name]} $name"
done | sort)
firing() { http alerts "$api" board | grep '^firing' | sort -u; }
first_alert=""
all_fired() {
  local now
  now=$(firing)
  [[ -z $first_alert && -n $now ]] && first_alert=$(date +%s.%N)
  [[ $now == "$expected_firing" ]]
}
if ! wait_for "the expected alerts fire" all_fired; then
  fail "firing (< expected, > found):\n$(diff <(echo "$expected_firing") <(firing))"
fi

# Nothing more fires a few evaluations later.
sleep 3
actual_firing=$(firing)
[[ $actual_firing == "$expected_firing" ]] ||
  fail "later, firing (< expected, > found):\n$(diff <(echo "$expected_firing") <(echo "$actual_firing"))"

series=$(query 'count({__name__=~".+"})' | cut -f2)
kavro_series=$(query 'count({__name__=~"kavro.*"})' | cut -f2)
echo "boards: ${#boards[@]}; series: $series in all, $kavro_series kavro_*"
[[ -n $first_alert ]] &&
  awk -v ready="$ready_at" -v scraped="$scraped_at" -v alert="$first_alert" 'BEGIN {
    printf "after the server was ready: every board scraped at %.1f s, first firing alert at %.1f s\n",
      scraped - ready, alert - ready }'
finish_checks
