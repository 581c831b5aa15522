#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shipped Alertmanager configuration, run: two Alertmanagers clustered
# on 127.0.0.1, two sites' Prometheus servers evaluating the shipped rules
# over simulated boards and sending to both, and a webhook receiver that
# records every notification. The copies the test runs differ from the
# shipped files only in the rules' `for:` and groups' `interval:`, the
# routes' `group_wait:` and `group_interval:`, and the receivers' URLs. Checked, from the notifications the receiver got:
# - each group (site, alert name) is notified once, by one of the two
#   Alertmanagers, to the receiver of its severity, listing exactly its
#   boards;
# - a board whose kavro.prom is stale has its temperature alerts held back,
#   a board whose GPIO watch's file is stale does not, and a board of the
#   same instance name at the other site does not either;
# - a critical alert holds back its warning on the same sensor;
# - a mended fault is notified once as resolved.
# Beside them, alerts sent straight to both Alertmanagers' API show each
# inhibit rule holding back the item alerts of its own board only, and the
# API's state of each agrees.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 rules=$2 shipped=$3
require_tool prometheus prometheus
require_tool prometheus-node-exporter prometheus-node-exporter
require_tool prometheus-alertmanager prometheus-alertmanager
require_tool amtool prometheus-alertmanager
require_tool python3 python3
make_scratch
unset KAVRO_SIM_TRACE

report=$(amtool check-config "$shipped" 2>&1) || die "amtool check-config:\n$report"

# site | instance | board-file lines | what else is in its textfile directory
boards=(
  'plant1|board-a|value 0x20000 9725|stale'
  'plant1|board-b|value 0x20000 9725|'
  'plant1|board-c|value 0x20000 9650|'
  'plant1|board-d|value 0x22001 0|stale-watch'
  'plant2|board-a|value 0x20000 9725|'
  'plant2|board-e|string 0 "OTHERCO"|'
  'plant2|board-f|value 0x22001 200|'
)
# The notifications the Prometheus servers' alerts make: receiver | status
# | site | alert name | the alerts' boards (instance, and the file's name
# for a stale file). board-a of plant1 is stale: its hot alerts are held
# back; the hot boards' warnings are held back by their critical alerts.
expected_notifications=(
  'paging|firing|plant1|KavroBoardTooHot|board-b board-c'
  'paging|firing|plant2|KavroBoardTooHot|board-a'
  'paging|firing|plant1|KavroFanStopped|board-d'
  'paging|firing|plant2|KavroLibraryDown|board-e'
  'ticket|firing|plant1|KavroMetricsStale|board-a/kavro.prom board-d/kavro-gpio-3.prom'
  'ticket|firing|plant2|KavroFanSlow|board-f'
)
# Every alert the servers fire, as each Alertmanager holds it: site |
# instance | alert name | held back (1) or not (0). Both have every one:
# each server sends to both.
expected_states=(
  'plant1|board-a|KavroBoardHot|1' 'plant1|board-a|KavroBoardTooHot|1' 'plant1|board-a|KavroMetricsStale|0'
  'plant1|board-b|KavroBoardHot|1' 'plant1|board-b|KavroBoardTooHot|0'
  'plant1|board-c|KavroBoardHot|1' 'plant1|board-c|KavroBoardTooHot|0'
  'plant1|board-d|KavroFanStopped|0' 'plant1|board-d|KavroMetricsStale|0'
  'plant2|board-a|KavroBoardHot|1' 'plant2|board-a|KavroBoardTooHot|0'
  'plant2|board-e|KavroLibraryDown|0'
  'plant2|board-f|KavroFanSlow|0'
)
# Mending board-d's fan resolves its alert.
resolved_notification='paging|resolved|plant1|KavroFanStopped|board-d'

# Alerts sent straight to the API: site | instance | alert name | severity
# | file | held back (1) or not (0).
api_alerts=(
  'lab|i1|KavroLibraryDown|critical||0'
  'lab|i1|KavroReadFailing|warning||1'
  'lab|i1|KavroMetricsStale|warning|/var/lib/prometheus/node-exporter/kavro.prom|0'
  'lab|i2|KavroMetricsMissing|warning||0'
  'lab|i2|KavroFanSlow|warning||1'
  'lab|i3|KavroMetricsStale|warning|/var/lib/prometheus/node-exporter/kavro.prom|0'
  'lab|i3|KavroCmosBatteryLow|warning||1'
  'lab|i3|KavroRailVoltageOutOfRange|critical||1'
  'lab|i4|KavroMetricsStale|warning|/var/lib/prometheus/node-exporter/kavro-gpio-2.prom|0'
  'lab|i4|KavroRailVoltageDrift|warning||0'
  'lab|i5|KavroLibraryDown|critical||0'
  'lab|i6|KavroBoardHot|warning||0'
  'lab2|i7|KavroLibraryDown|critical||0'
  'lab|i7|KavroFanStopped|critical||0'
)

# write_board DIRECTORY SERIAL LINES: the board's kavro.prom, by kavroctl.
write_board() {
  printf 'string 3 "%s"\n%b\n' "$2" "$3" >"$1/board.txt"
  KAVRO_SIM_BOARD=$1/board.txt KAVRO_SIM_STATE=$1/gpio-state \
    timeout 10 "$tool" --metrics textfile "$1/textfiles/kavro.prom" 2>/dev/null
  [[ -s $1/textfiles/kavro.prom ]] || die "$1: no metrics file written"
}

declare -A targets
index=0
for entry in "${boards[@]}"; do
  IFS='|' read -r site instance lines extra <<<"$entry"
  directory=$scratch/boards/$site-$instance
  mkdir -p "$directory/textfiles"
  index=$((index + 1))
  write_board "$directory" "$(printf 'KVA%09d' "$index")" "$lines"
  case $extra in
    stale) touch -d '1 hour ago' "$directory/textfiles/kavro.prom" ;;
    stale-watch)
      # A watch of pin 3 that was killed and left its file behind.
      printf 'kavro_gpio_watch_up{pin="3"} 1\nkavro_gpio_watch_level{pin="3"} 0\n' \
        >"$directory/textfiles/kavro-gpio-3.prom"
      touch -d '1 hour ago' "$directory/textfiles/kavro-gpio-3.prom"
      ;;
  esac
  start_node_exporter "$directory/node_exporter.log" "$directory/textfiles" ||
    die "$site $instance: node_exporter did not start"
  targets[$site]+="      - targets: [127.0.0.1:$server_port]"$'\n'
  targets[$site]+="        labels: {instance: $instance}"$'\n'
done

start_server "$scratch/webhook.log" / python3 "$helpers_dir/webhook.py" PORT "$scratch/notifications.jsonl" ||
  die "the webhook receiver did not start"
webhook=http://127.0.0.1:$server_port

copy_with "$shipped" "$scratch/alertmanager.yml" \
  's/^([[:space:]]*group_wait:).*/\1 5s/' \
  's/^([[:space:]]*group_interval:).*/\1 20s/' \
  "s|^([[:space:]]*- url:).*paging.*|\1 \"$webhook/paging\"|" \
  "s|^([[:space:]]*- url:).*ticket.*|\1 \"$webhook/ticket\"|" ||
  die "could not make the test's Alertmanager configuration"
report=$(amtool check-config "$scratch/alertmanager.yml" 2>&1) || die "amtool check-config of the copy:\n$report"

# The two Alertmanagers, each the other's peer, with the peer timeout
# (15 s) below group_interval, as in the shipped file. Their cluster ports are
# chosen first, since each names the other's; a port taken meanwhile by
# another program (the other tests run beside this one) fails a start, and
# the pair is started again on new ports.
start_alertmanagers() {
  local node cluster_ports=("$(http free-port)" "$(http free-port)")
  alertmanagers=()
  for node in 0 1; do
    start_server "$scratch/alertmanager-$node.log" /-/ready prometheus-alertmanager \
      --config.file="$scratch/alertmanager.yml" --storage.path="$scratch/alertmanager-$node" \
      --web.listen-address=127.0.0.1:PORT \
      --cluster.listen-address=127.0.0.1:"${cluster_ports[node]}" \
      --cluster.advertise-address=127.0.0.1:"${cluster_ports[node]}" \
      --cluster.peer=127.0.0.1:"${cluster_ports[1 - node]}" || return 1
    alertmanager_pids+=("${server_pids[-1]}")
    alertmanagers+=("127.0.0.1:$server_port")
  done
}
alertmanager_pids=()
for attempt in 1 2 3; do
  start_alertmanagers && break
  for pid in "${alertmanager_pids[@]}"; do stop_pid "$pid"; done
  alertmanager_pids=()
  ((attempt < 3)) || die "the Alertmanagers did not start:\n$(tail -5 "$scratch"/alertmanager-*.log)"
done

# Polls `condition` (a command) every 0.5 s until it holds or $2 s pass.
clustered() {
  local node
  for node in "${alertmanagers[@]}"; do
    [[ $(http get "http://$node/api/v2/status" | python3 -c '
import json, sys
print(sum(p.get("address", "") != "" for p in json.load(sys.stdin)["cluster"].get("peers", [])))') == 2 ]] ||
      return 1
  done
}
wait_for "the two Alertmanagers see each other" 60 clustered || die "no cluster"

# The API's alerts, to both Alertmanagers, as a Prometheus server sends them.
api_json=$(python3 - "${api_alerts[@]}" <<'ALERTS'
import datetime, json, sys
now = datetime.datetime.now(datetime.timezone.utc)
alerts = []
for entry in sys.argv[1:]:
    site, instance, name, severity, file, _ = entry.split("|")
    labels = {"alertname": name, "severity": severity, "site": site, "instance": instance, "job": "node"}
    if file:
        labels["file"] = file
    alerts.append({"labels": labels, "startsAt": now.isoformat(),
                   "endsAt": (now + datetime.timedelta(hours=1)).isoformat()})
print(json.dumps(alerts))
ALERTS
)
for node in "${alertmanagers[@]}"; do
  python3 - "http://$node/api/v2/alerts" "$api_json" <<'POST' || die "could not send the alerts to $node"
import sys, urllib.request
request = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request, timeout=5).read()
POST
done

# The shipped rules, each `for:` and each group's `interval:` a second;
# one server per site.
copy_with "$rules" "$scratch/rules.yml" 's/^([[:space:]]*(for|interval):).*/\1 1s/' ||
  die "could not make the test's rules"
am_targets=$(IFS=,; echo "${alertmanagers[*]}")
declare -A prometheus_of
for site in plant1 plant2; do
  cat >"$scratch/prometheus-$site.yml" <<CONFIG
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
  external_labels: {site: $site}
rule_files: [$scratch/rules.yml]
alerting:
  alertmanagers:
    - static_configs:
        - targets: [$am_targets]
scrape_configs:
  - job_name: node
    static_configs:
${targets[$site]}
CONFIG
  start_server "$scratch/prometheus-$site.log" /-/ready prometheus \
    --config.file="$scratch/prometheus-$site.yml" --storage.tsdb.path="$scratch/tsdb-$site" \
    --web.listen-address=127.0.0.1:PORT ||
    die "prometheus of $site did not start:\n$(tail -5 "$scratch/prometheus-$site.log")"
  prometheus_of[$site]=http://127.0.0.1:$server_port
done

# The notifications received, one line each as the expected ones are
# written (the alerts' boards sorted), sorted: a group notified twice shows
# twice.
received() {
  python3 - "$scratch/notifications.jsonl" <<'READ'
import json, os, sys
path = sys.argv[1]
lines = []
for line in open(path) if os.path.exists(path) else []:
    record = json.loads(line)
    body = record["body"]
    group = body["groupLabels"]
    boards = sorted(a["labels"]["instance"] + ("/" + os.path.basename(a["labels"]["file"])
                                               if "file" in a["labels"] else "")
                    for a in body["alerts"])
    statuses = {a["status"] for a in body["alerts"]}
    status = body["status"] if statuses == {body["status"]} else body["status"] + "(mixed)"
    receiver = body["receiver"] if record["path"] == "/" + body["receiver"] else body["receiver"] + "@" + record["path"]
    lines.append("|".join([receiver, status, group.get("site", ""), group.get("alertname", ""), " ".join(boards)]))
print("\n".join(sorted(lines)))
READ
}

# The notifications of the API's alerts: every one not held back, in groups
# by site and alert name, to its severity's receiver.
api_notifications=$(for entry in "${api_alerts[@]}"; do
  IFS='|' read -r site instance name severity file held <<<"$entry"
  ((held)) && continue
  receiver=ticket
  [[ $severity == critical ]] && receiver=paging
  echo "$receiver|firing|$site|$name|$instance${file:+/${file##*/}}"
done | sort | awk -F'|' '{
    key = $1 "|" $2 "|" $3 "|" $4
    if (key in boards) boards[key] = boards[key] " " $5
    else { order[n++] = key; boards[key] = $5 }
  } END { for (i = 0; i < n; i++) print order[i] "|" boards[order[i]] }')
expected=$(printf '%s\n' "${expected_notifications[@]}" "$api_notifications" | sort)

all_received() { [[ $(received | wc -l) -ge $(wc -l <<<"$expected") ]]; }
# A group is notified after group_wait, and by the second Alertmanager
# only if it did not learn within its peer timeout (15 s) that the first
# one did: wait for every group, then for that timeout and more.
wait_for "every expected notification" 120 all_received
sleep 25
actual=$(received)
[[ $actual == "$expected" ]] ||
  fail "notifications (< expected, > received):\n$(diff <(echo "$expected") <(echo "$actual"))"

# The API's view: each alert held back or not, as the table says, on both.
for node in "${alertmanagers[@]}"; do
  states=$(http get "http://$node/api/v2/alerts" | python3 -c '
import json, os, sys
for alert in json.load(sys.stdin):
    labels = alert["labels"]
    if labels["site"].startswith("lab"):
        file = labels.get("file", "")
        print("|".join([labels["site"], labels["instance"], labels["alertname"], labels["severity"], file,
                        "1" if alert["status"]["inhibitedBy"] else "0"]))' | sort)
  table=$(printf '%s\n' "${api_alerts[@]}" | sort)
  [[ $states == "$table" ]] ||
    fail "$node: alerts held back (< expected, > found):\n$(diff <(echo "$table") <(echo "$states"))"
done

for node in "${alertmanagers[@]}"; do
  states=$(http get "http://$node/api/v2/alerts" | python3 -c '
import json, sys
for alert in json.load(sys.stdin):
    labels = alert["labels"]
    if labels["site"].startswith("plant"):
        print("|".join([labels["site"], labels["instance"], labels["alertname"],
                        "1" if alert["status"]["inhibitedBy"] else "0"]))' | sort)
  table=$(printf '%s\n' "${expected_states[@]}" | sort)
  [[ $states == "$table" ]] ||
    fail "$node: the servers' alerts (< expected, > found):\n$(diff <(echo "$table") <(echo "$states"))"
done

# Mend board-d's fan: one resolved notification.
write_board "$scratch/boards/plant1-board-d" KVA000000004 'value 0x22001 2400'
expected=$(printf '%s\n' "$expected" "$resolved_notification" | sort)
wait_for "the resolved notification" 90 all_received
sleep 25
actual=$(received)
[[ $actual == "$expected" ]] ||
  fail "notifications after the mend (< expected, > received):\n$(diff <(echo "$expected") <(echo "$actual"))"

echo "notifications received:"
received | sed 's/^/  /'
finish_checks
