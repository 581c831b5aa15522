#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the alert rules cost a Prometheus server to evaluate over a fleet.
#
#   bash bench/rule_cost.sh             # this tree's kavroctl and rules
#   bash bench/rule_cost.sh REVISION    # REVISION's kavroctl and rules first,
#                                       # then this tree's, for a before/after
#
# BENCH_BOARDS simulated boards (default 1000) get their metrics file from
# the built kavroctl, with the fault mix of the fleet test; one local HTTP
# server (serve_expositions.py) serves each as node_exporter's textfile
# collector would, and the Debian prometheus scrapes them all and evaluates
# the rules as shipped. Over BENCH_EVALUATIONS evaluations (default 20)
# after a warm-up, it reports the rule group's evaluation time, each
# rule's, and the active (pending or firing) alerts, and rewrites the
# section of its mix in bench/rule-cost.md (or BENCH_RESULTS). Not a test;
# no test asserts a duration. About 6 minutes per configuration at the
# default 15 s interval.
#
# Needs cmake, a C/C++ compiler, git (for REVISION), python3 and prometheus.
# Environment: KAVROCTL_BENCH_DIR (work folder, default
# ~/.cache/kavroctl-bench), BENCH_BOARDS, BENCH_INTERVAL (scrape and
# evaluation interval in seconds, default 15), BENCH_MIX (fleet, the
# default, or healthy: below), BENCH_EVALUATIONS,
# BENCH_WARMUP (seconds from every board scraped to the first evaluation
# measured, default 120 and two intervals: the rules' 2-minute windows
# fill), BENCH_RESULTS.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KAVROCTL_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroctl-bench}/rules
boards=${BENCH_BOARDS:-1000}
interval=${BENCH_INTERVAL:-15}
evaluations=${BENCH_EVALUATIONS:-20}
warmup=${BENCH_WARMUP:-$((120 + 2 * interval))}
results=${BENCH_RESULTS:-$repo/bench/rule-cost.md}
before=${1:-}
mix=${BENCH_MIX:-fleet}
case $mix in
  fleet | healthy) ;;
  *) echo "BENCH_MIX is fleet or healthy, not '$mix'" >&2; exit 2 ;;
esac
http() { python3 "$repo/tests/fleet/prom.py" "$@"; }

for tool in cmake cc python3 prometheus; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[[ -z $before ]] || command -v git >/dev/null || { echo "missing: git" >&2; exit 2; }

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT
trap 'exit 1' INT TERM HUP

# The fleet test's boards, by position in a cycle of 31: its 12 special
# boards (board-file lines, "-" for a file never written, "!" for one
# node_exporter cannot parse, "stale" for one an hour old), then 12 boards
# of a model without a system fan and a backlight, then 7 of the default
# board. A board's CPU temperature and serial number are its own.
cycle=(
  'value 0x20000 9725'
  'value 0x22001 0'
  'value 0x22001 200'
  'value 0x22001 unsupported\nbacklight 0 unsupported'
  'fault EApiBoardGetValue * status 0xE0000002\nfault EApiVgaGetBacklightBrightness * status 0xE0000002'
  'value 0x21010 250'
  'value 0x2100C 310'
  'value 0x2101C 1350'
  'string 0 "OTHERCO"'
  'stale'
  '-'
  '!'
)
for ((k = 0; k < 12; k++)); do cycle+=('value 0x22001 unsupported\nbacklight 0 unsupported'); done
for ((k = 0; k < 7; k++)); do cycle+=(''); done
# BENCH_MIX=healthy: the same fleet with no board at fault, each special
# board replaced by a default one: what the rules cost when nothing is
# wrong, and what a board model without some item costs.
if [[ $mix == healthy ]]; then
  for ((k = 0; k < 12; k++)); do cycle[k]=''; done
fi

# build SOURCE TREE: a Release kavroctl and simulated board.
build() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$2" -j"$(nproc)" --target kavroctl kavro_sim >/dev/null
}

# write_boards TOOL FOLDER: each board's folder, as serve_expositions.py reads it.
write_boards() {
  local tool=$1 folder=$2 i name lines
  rm -rf "$folder"
  for ((i = 0; i < boards; i++)); do
    name=$(printf 'board-%04d' "$i")
    mkdir -p "$folder/$name"
    lines=${cycle[i % ${#cycle[@]}]}
    case $lines in
      -) continue ;;
      !) touch "$folder/$name/unparsable"; continue ;;
      stale) touch "$folder/$name/stale"; lines='' ;;
    esac
    printf 'string 3 "KVB%09d"\nvalue 0x20000 %d\n%b\n' "$i" $((4000 + i % 97)) "$lines" \
      >"$folder/$name/board.txt"
    # The hot board's own line comes after the ordinary temperature.
    KAVRO_SIM_BOARD=$folder/$name/board.txt KAVRO_SIM_STATE=$folder/$name/gpio-state \
      "$tool" --metrics textfile "$folder/$name/kavro.prom" 2>/dev/null || true
  done
}

# start PORT-USING-COMMAND...: the word PORT replaced by a free port; sets port.
start() { # url_path log command...
  local url_path=$1 log=$2 attempt pid
  shift 2
  for ((attempt = 0; attempt < 3; attempt++)); do
    port=$(http free-port)
    "${@//PORT/$port}" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    http wait "http://127.0.0.1:$port$url_path" "$pid" 60 && return 0
  done
  echo "did not start: $1 (see $log)" >&2
  return 1
}

# measure NAME LABEL TOOL RULES: one configuration, in the folder NAME; its
# table to stdout.
measure() {
  local label=$2 tool=$3 rules=$4 folder=$work/$1
  write_boards "$tool" "$folder/boards"
  start /boards/board-0000/metrics "$folder/server.log" \
    python3 "$repo/bench/serve_expositions.py" "$folder/boards" PORT
  local targets=$folder/targets.yml i
  : >"$targets"
  for ((i = 0; i < boards; i++)); do
    printf -- '- targets: [127.0.0.1:%s]\n  labels: {instance: board-%04d, __metrics_path__: /boards/board-%04d/metrics}\n' \
      "$port" "$i" "$i" >>"$targets"
  done
  cp "$rules" "$folder/rules.yml"
  cat >"$folder/prometheus.yml" <<CONFIG
global:
  scrape_interval: ${interval}s
  scrape_timeout: $((interval < 10 ? interval : 10))s
  evaluation_interval: ${interval}s
rule_files: [$folder/rules.yml]
scrape_configs:
  - job_name: node
    file_sd_configs: [{files: [$targets]}]
CONFIG
  rm -rf "$folder/tsdb"
  start /-/ready "$folder/prometheus.log" prometheus --config.file="$folder/prometheus.yml" \
    --storage.tsdb.path="$folder/tsdb" --web.listen-address=127.0.0.1:PORT
  local api=http://127.0.0.1:$port deadline=$((SECONDS + 10 * interval + 60))
  until [[ $(http query "$api" 'count(up == 1)' | cut -f2) == "$boards" ]]; do
    ((SECONDS < deadline)) || { echo "$label: not every board was scraped" >&2; return 1; }
    sleep 1
  done
  sleep "$warmup"
  local snapshots=$folder/snapshots.jsonl
  : >"$snapshots"
  for ((i = 0; i < evaluations; i++)); do
    sleep "$interval"
    { http get "$api/api/v1/rules" | tr -d '\n'; echo; } >>"$snapshots"
  done
  http get "$api/metrics" >"$folder/prometheus-metrics.txt"
  stop_all
  python3 - "$label" "$snapshots" "$folder/prometheus-metrics.txt" <<'SUMMARY'
import json, statistics, sys
label, snapshots, metrics = sys.argv[1:]
group_times, rule_times, rule_alerts, seen = [], {}, {}, set()
for line in open(snapshots):
    for group in json.loads(line)["data"]["groups"]:
        if group["lastEvaluation"] in seen:
            continue
        seen.add(group["lastEvaluation"])
        group_times.append(group["evaluationTime"])
        for rule in group["rules"]:
            rule_times.setdefault(rule["name"], []).append(rule["evaluationTime"])
            rule_alerts.setdefault(rule["name"], []).append(len(rule.get("alerts", [])))
quantiles = {}
for line in open(metrics):
    if line.startswith("prometheus_rule_evaluation_duration_seconds{"):
        name, value = line.rsplit(" ", 1)
        quantiles[name.split('quantile="')[1].split('"')[0]] = float(value)
ms = lambda seconds: f"{seconds * 1000:.2f}"
group = statistics.median(group_times)
alerts = sum(statistics.median(counts) for counts in rule_alerts.values())
print(f"### {label}\n")
print(f"{len(group_times)} evaluations; the group's evaluation time, median: **{ms(group)} ms**; "
      f"active alerts: **{alerts:g}**; per active alert: "
      + (f"**{group * 1000 / alerts:.4f} ms**" if alerts else "no alert active") + ".\n")
print("| rule | evaluation, median (ms) | active alerts | ms per active alert |")
print("| --- | --: | --: | --: |")
for name in rule_times:
    time, count = statistics.median(rule_times[name]), statistics.median(rule_alerts[name])
    per = f"{time * 1000 / count:.4f}" if count else ""
    print(f"| `{name}` | {ms(time)} | {count:g} | {per} |")
if quantiles:
    shown = ", ".join(f"{q}: {ms(v)} ms" for q, v in sorted(quantiles.items()))
    print(f"\n`prometheus_rule_evaluation_duration_seconds` (one rule's evaluation) at the end: {shown}.")
print()
SUMMARY
}

mkdir -p "$work"
sections=$work/sections.md
: >"$sections"
if [[ -n $before ]]; then
  rm -rf "$work/before-src"
  mkdir -p "$work/before-src"
  git -C "$repo" archive "$before" | tar -x -C "$work/before-src"
  build "$work/before-src" "$work/before-build"
  measure before "before: $(git -C "$repo" rev-parse --short "$before")" "$work/before-build/src/kavroctl" \
    "$work/before-src/prometheus/kavro-alerts.yml" | tee -a "$sections"
fi
build "$repo" "$work/build"
measure after "after: this tree" "$work/build/src/kavroctl" "$repo/prometheus/kavro-alerts.yml" |
  tee -a "$sections"

# The results file keeps one section per mix; this run rewrites its own.
section=$work/section.md
{
  echo "<!-- begin $mix: written by \`BENCH_MIX=$mix bash bench/rule_cost.sh\` -->"
  echo "## The $mix mix"
  echo
  echo "$boards boards, scrape and evaluation every $interval s, $(prometheus --version 2>&1 | head -1 | cut -d' ' -f1-3), $(nproc) CPUs, $(date -u +%Y-%m-%d)."
  echo
  cat "$sections"
  echo "<!-- end $mix -->"
} >"$section"
if [[ ! -e $results ]]; then
  cat >"$results" <<'HEAD'
# Alert rule evaluation cost

Written by `bench/rule_cost.sh`, one section per mix of boards; each run
rewrites its own section, so do not edit the figures by hand. What is
measured: [README.md](README.md#alert-rule-evaluation).
HEAD
fi
python3 - "$results" "$section" "$mix" <<'REWRITE'
import re, sys
results, section, mix = sys.argv[1:]
text, new = open(results).read(), open(section).read().rstrip("\n")
pattern = re.compile(r"<!-- begin %s:.*?<!-- end %s -->" % (mix, mix), re.S)
text = pattern.sub(lambda _: new, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + new
open(results, "w").write(text.rstrip("\n") + "\n")
REWRITE
echo "written: $results"
