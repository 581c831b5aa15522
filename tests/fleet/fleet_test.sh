#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A fleet on one machine: simulated boards, each with its own board file
# (its own serial number and CPU temperature) and its own node_exporter,
# whose textfile directory `kavroctl --metrics textfile` has written; one
# Prometheus server scrapes them all every second and evaluates the shipped
# alert rules (a copy whose `for:` durations are cut to a second). Among the
# boards: one hot CPU, one stopped fan and one slow one, a model without a
# system fan or backlight, one whose sensor reads fail, a low CMOS battery,
# a drifting rail and one far off, one of another vendor, one whose file
# was last written an hour ago, one whose file was never written and one
# whose file node_exporter cannot parse. Beside them, in a job of its own,
# a machine that node_exporter alone reads, through its hwmon and dmi
# collectors from a fake sysfs tree. Through the server's HTTP API: every
# board is in kavro_board_info, max finds the hot one, the refused one has
# kavro_up 0, exactly the right alerts fire for the right instances, the
# rules loaded carry the annotations the runbook needs, and the example
# query of docs/fleet.md over the mixed fleet gives each board's hottest
# temperature with its identity, however it was read. It prints the number
# of boards and series and the time from the server being ready to its
# first firing alert.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 rules=$2 guide=$3
require_tool prometheus prometheus
require_tool prometheus-node-exporter prometheus-node-exporter
require_tool python3 python3
make_scratch
unset KAVRO_SIM_TRACE

# A board that is not a special one: the default board with its own serial
# number and a CPU temperature below the hot one's.
ordinary_boards=19
# name | board-file lines (\n between them), or "-" for no file at all, or
# "!" for a file node_exporter cannot parse | alerts expected for it
special_boards=(
  'hot|value 0x20000 9725|KavroBoardHot KavroBoardTooHot'
  'fan-stopped|value 0x22001 0|KavroFanStopped'
  'fan-slow|value 0x22001 200|KavroFanSlow'
  'no-sys-fan|value 0x22001 unsupported\nbacklight 0 unsupported|'
  'reads-fail|fault EApiBoardGetValue * status 0xE0000002\nfault EApiVgaGetBacklightBrightness * status 0xE0000002|KavroReadFailing'
  'vbat-low|value 0x21010 250|KavroCmosBatteryLow'
  'rail-drift|value 0x2100C 310|KavroRailVoltageDrift'
  'rail-far|value 0x2101C 1350|KavroRailVoltageDrift KavroRailVoltageOutOfRange'
  'other-vendor|string 0 "OTHERCO"|KavroLibraryDown'
  'stale||KavroMetricsStale'
  'never-written|-|KavroMetricsMissing'
  'unparsable|!|KavroMetricsMissing'
)

boards=()
declare -A board_lines expected_alerts serial_of instance_of
for ((i = 0; i < ordinary_boards; i++)); do
  name=$(printf 'board%02d' "$i")
  boards+=("$name")
  board_lines[$name]="value 0x20000 $((4000 + 25 * i))"
done
for entry in "${special_boards[@]}"; do
  IFS='|' read -r name lines alerts <<<"$entry"
  boards+=("$name")
  board_lines[$name]=$lines
  expected_alerts[$name]=$alerts
done

# A sysfs tree of the files node_exporter's hwmon and dmi collectors read,
# each given as path=content below the tree's root.
fake_sysfs() { # root path=content...
  local root=$1 entry
  shift
  for entry in "$@"; do
    mkdir -p "$root/$(dirname "${entry%%=*}")"
    printf '%s\n' "${entry#*=}" >"$root/${entry%%=*}"
  done
}

# The machine read by node_exporter alone: two temperatures, a fan, and
# its identity in DMI.
hwmon_root=$scratch/hwmon-board/sys
fake_sysfs "$hwmon_root" class/hwmon/hwmon0/name=nct6775 class/hwmon/hwmon0/temp1_input=52000 \
  class/hwmon/hwmon0/temp2_input=61500 class/hwmon/hwmon0/fan1_input=1500 \
  class/dmi/id/board_vendor=OTHERCO class/dmi/id/board_name=OX-100 \
  class/dmi/id/board_serial=OX100SN0001 class/dmi/id/board_version=A2 class/dmi/id/bios_version=OX1.04
# board00's node_exporter also reads DMI, which names the board otherwise:
# a query that prefers kavroctl's identity shows kavroctl's.
dmi_root=$scratch/boards/board00/sys
fake_sysfs "$dmi_root" class/dmi/id/board_vendor=DMIVENDOR class/dmi/id/board_name=DMI-NAME \
  class/dmi/id/board_serial=DMISERIAL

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
  if [[ ${board_lines[$name]} == "!" ]]; then
    printf 'kavro_up{ 1\n' >"$directory/textfiles/kavro.prom"
  elif [[ ${board_lines[$name]} != "-" ]]; then
    printf 'string 3 "%s"\n%b\n' "${serial_of[$name]}" "${board_lines[$name]}" >"$directory/board.txt"
    KAVRO_SIM_BOARD=$directory/board.txt KAVRO_SIM_STATE=$directory/gpio-state \
      timeout 10 "$tool" --metrics textfile "$directory/textfiles/kavro.prom" 2>/dev/null
    [[ -s $directory/textfiles/kavro.prom ]] || die "$name: no metrics file written"
  fi
  collectors=(--collector.textfile --collector.textfile.directory="$directory/textfiles")
  [[ $name == board00 ]] && collectors+=(--collector.dmi --path.sysfs="$dmi_root")
  start_server "$directory/node_exporter.log" /metrics prometheus-node-exporter \
    --web.listen-address=127.0.0.1:PORT --web.disable-exporter-metrics \
    --collector.disable-defaults "${collectors[@]}" ||
    die "$name: node_exporter did not start:\n$(tail -5 "$directory/node_exporter.log")"
  instance_of[$name]=127.0.0.1:$server_port
  targets+="      - targets: [127.0.0.1:$server_port]"$'\n'
  targets+="        labels: {board: $name}"$'\n'
done
touch -d '1 hour ago' "$scratch/boards/stale/textfiles/kavro.prom"

start_server "$scratch/hwmon-board/node_exporter.log" /metrics prometheus-node-exporter \
  --web.listen-address=127.0.0.1:PORT --web.disable-exporter-metrics \
  --collector.disable-defaults --collector.hwmon --collector.dmi --path.sysfs="$hwmon_root" ||
  die "the hwmon board's node_exporter did not start"
hwmon_instance=127.0.0.1:$server_port

# The shipped rules, each `for:` and each group's interval a second.
sed -E 's/^([[:space:]]*(for|interval):).*/\1 1s/' "$rules" >"$scratch/rules.yml"
(($(grep -c 'for: 1s$' "$scratch/rules.yml") == $(grep -c 'alert:' "$rules"))) ||
  die "the copy of the rules does not shorten every for:"
(($(grep -c '^    interval: 1s$' "$scratch/rules.yml") == $(grep -c '^  - name:' "$rules"))) ||
  die "the copy of the rules does not shorten every group's interval"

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
  - job_name: node-hwmon
    static_configs:
      - targets: [$hwmon_instance]
        labels: {board: hwmon-board}
CONFIG

start_server "$scratch/prometheus.log" /-/ready prometheus \
  --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/tsdb" \
  --web.listen-address=127.0.0.1:PORT ||
  die "prometheus did not start:\n$(tail -5 "$scratch/prometheus.log")"
ready_at=$(date +%s.%N)
api=http://127.0.0.1:$server_port

query() { http query "$api" "$1"; }

# Polls `condition` (a function) every 0.2 s until it holds or 60 s pass.
# The boards whose node_exporter serves kavro series.
serving=()
for name in "${boards[@]}"; do
  [[ $name == never-written || $name == unparsable ]] || serving+=("$name")
done

all_scraped() {
  [[ $(query 'count(up == 1)' | cut -f2) == $((${#boards[@]} + 1)) ]] &&
    [[ $(query 'count(kavro_up)' | cut -f2) == "${#serving[@]}" ]] &&
    [[ -n $(query 'node_dmi_info') ]]
}
wait_for "every node_exporter scraped with its board's file" 60 all_scraped || die "the fleet is not scraped"
scraped_at=$(date +%s.%N)

# Every board whose library answered is in kavro_board_info, with its serial.
expected_serials=$(for name in "${serving[@]}"; do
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

# The board without a system fan lists what it lacks, and has no failed read.
lacking=$(query "kavro_item_unsupported{board=\"no-sys-fan\"}" | sed -E 's/.*item=([^,	]*).*/\1/' | sort | tr '\n' ' ')
[[ $lacking == "backlight sys_fan " ]] || fail "no-sys-fan: kavro_item_unsupported lists '$lacking'"
failed=$(query "kavro_read_success{board=\"no-sys-fan\"} == 0")
[[ -z $failed ]] || fail "no-sys-fan: failed reads:\n$failed"

# The example query of docs/fleet.md, as the guide shows it: the block after
# the line that marks it.
mixed_query=$(awk '/<!-- mixed-fleet query, run by the fleet test -->/ { marked = 1; next }
  marked && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$guide")
[[ -n $mixed_query ]] || die "no mixed-fleet query found in $(basename "$guide")"
# Each board with a temperature and an identity once: the kavro boards but
# the refused one and the one whose sensors fail, and the hwmon machine,
# whose hottest temperature is its second one. Board00's identity is
# kavroctl's, though its node_exporter reads DMI too.
expected_mixed=$(
  for name in "${serving[@]}"; do
    [[ $name == other-vendor || $name == reads-fail ]] && continue
    temperature=$(query "kavro_temperature_celsius{board=\"$name\"}" | cut -f2 | sort -g | tail -1)
    echo "board_name=KV-3200,board_serial=${serial_of[$name]},board_vendor=KAVRO,instance=${instance_of[$name]}	$temperature"
  done
  echo "board_name=OX-100,board_serial=OX100SN0001,board_vendor=OTHERCO,instance=$hwmon_instance	61.5"
)
actual_mixed=$(query "$mixed_query" | sort)
expected_mixed=$(sort <<<"$expected_mixed")
[[ $actual_mixed == "$expected_mixed" ]] ||
  fail "the mixed-fleet query (< expected, > found):\n$(diff <(echo "$expected_mixed") <(echo "$actual_mixed"))"

# The alerts: exactly the expected ones fire, each for its board only (the
# label `board` that the scrape configuration gives each instance).
expected_firing=$(for name in "${!expected_alerts[@]}"; do
  for alert in ${expected_alerts[$name]}; do echo "firing $alert $name"; done
done | sort)
firing() { http alerts "$api" board | grep '^firing' | sort -u; }
first_alert=""
all_fired() {
  local now
  now=$(firing)
  [[ -z $first_alert && -n $now ]] && first_alert=$(date +%s.%N)
  [[ $now == "$expected_firing" ]]
}
if ! wait_for "the expected alerts fire" 60 all_fired; then
  fail "firing (< expected, > found):\n$(diff <(echo "$expected_firing") <(firing))"
fi

# Nothing more fires a few evaluations later.
sleep 3
actual_firing=$(firing)
[[ $actual_firing == "$expected_firing" ]] ||
  fail "later, firing (< expected, > found):\n$(diff <(echo "$expected_firing") <(echo "$actual_firing"))"

# Every alerting rule as the server loaded it has a summary, a description
# and a runbook_url that names its own section.
problems=$(http get "$api/api/v1/rules" | python3 -c '
import json, sys
for group in json.load(sys.stdin)["data"]["groups"]:
    for rule in group["rules"]:
        if rule["type"] != "alerting":
            continue
        notes = rule.get("annotations", {})
        for key in ("summary", "description", "runbook_url"):
            if not notes.get(key):
                print(rule["name"], "has no", key)
        if not notes.get("runbook_url", "").endswith("#" + rule["name"].lower()):
            print(rule["name"], "runbook_url", notes.get("runbook_url"))
')
[[ -z $problems ]] || fail "the loaded rules:\n$problems"

series=$(query 'count({__name__=~".+"})' | cut -f2)
kavro_series=$(query 'count({__name__=~"kavro.*"})' | cut -f2)
echo "boards: ${#boards[@]} and a machine read by node_exporter alone; series: $series in all, $kavro_series kavro_*"
[[ -n $first_alert ]] &&
  awk -v ready="$ready_at" -v scraped="$scraped_at" -v alert="$first_alert" 'BEGIN {
    printf "after the server was ready: every board scraped at %.1f s, first firing alert at %.1f s\n",
      scraped - ready, alert - ready }'
finish_checks
