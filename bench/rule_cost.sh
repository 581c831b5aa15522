#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the alert rules cost a Prometheus server to evaluate over a fleet,
# at several fleet sizes.
#
#   bash bench/rule_cost.sh             # this tree's rules
#   bash bench/rule_cost.sh REVISION    # REVISION's rules beside this tree's,
#                                       # in the same server, for a before/after
#
# The boards get their metrics file from this tree's kavroctl, with the
# fault mix of the fleet test; one local HTTP server (serve_expositions.py)
# serves each as node_exporter's textfile collector would. For each size
# of BENCH_SIZES (default 1000 5000 10000 25000, smallest first) a fresh
# Debian prometheus scrapes the first N boards and evaluates the rules as
# shipped, groups, intervals and `for:` and all. With a REVISION its rules
# are loaded into the same server beside this tree's (their groups, alerts
# and recorded series renamed, so that neither set sees the other's
# results): both read the same head at the same moments, which is what a
# shared, noisy machine allows to compare. REVISION's rules read no family
# that this tree's kavroctl no longer writes.
#
# Over BENCH_WINDOW seconds after a warm-up it reads /api/v1/rules every
# 15 s and reports, for each set of rules: each group's interval and median
# evaluation time, the evaluation per minute in all and per 1,000 boards,
# the longest group, and each rule's median; and the server's memory per
# head series. It rewrites the section of its mix in bench/rule-cost.md (or
# BENCH_RESULTS). Not a test; no test asserts a duration. About 10 minutes
# per size.
#
# Needs cmake, a C/C++ compiler, git (for REVISION), python3 and prometheus.
# Environment: KAVROCTL_BENCH_DIR (work folder, default
# ~/.cache/kavroctl-bench), BENCH_SIZES, BENCH_INTERVAL (scrape interval
# and the interval of groups that set none, in seconds, default 15),
# BENCH_MIX (fleet, the default, or healthy: below), BENCH_WINDOW (seconds
# measured, default 360: three evaluations of a 2-minute group),
# BENCH_WARMUP (seconds from every board scraped to the window, default
# 150: the rules' 2-minute windows fill), BENCH_RESULTS.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KAVROCTL_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroctl-bench}/rules
read -r -a sizes <<<"${BENCH_SIZES:-1000 5000 10000 25000}"
interval=${BENCH_INTERVAL:-15}
window=${BENCH_WINDOW:-360}
warmup=${BENCH_WARMUP:-150}
results=${BENCH_RESULTS:-$repo/bench/rule-cost.md}
before=${1:-}
mix=${BENCH_MIX:-fleet}
case $mix in
  fleet | healthy) ;;
  *) echo "BENCH_MIX is fleet or healthy, not '$mix'" >&2; exit 2 ;;
esac
# http, start_server, stop_pid and stop_servers: the fleet tests' own.
source "$repo/tests/fleet/lib.sh"
server_wait=120

for tool in cmake cc python3 prometheus; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[[ -z $before ]] || command -v git >/dev/null || { echo "missing: git" >&2; exit 2; }
largest=0
for n in "${sizes[@]}"; do ((n > largest)) && largest=$n; done

trap stop_servers EXIT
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
  # Both switches: a tree of before the one that CTest's reads has only the other.
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKAVROCTL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" -j4 --target kavroctl kavro_sim >/dev/null
}

# write_boards TOOL FOLDER: each board's folder, as serve_expositions.py
# reads it; the largest size's, of which each size scrapes the first N.
write_boards() {
  local tool=$1 folder=$2 i name lines
  rm -rf "$folder"
  for ((i = 0; i < largest; i++)); do
    name=$(printf 'board-%05d' "$i")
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

# The rules of REVISION, renamed so that they stand beside this tree's.
before_rules() { # output
  git -C "$repo" show "$before:prometheus/kavro-alerts.yml" |
    sed -E 's/^(  - name: )/\1before-/; s/^([[:space:]]*- alert: )(.*)$/\1\2Before/; s/kavro:/before_kavro:/g' >"$1"
}

# measure N: one fleet size; its figures as JSON lines to stdout.
measure() {
  local n=$1 folder=$work/size-$n
  mkdir -p "$folder"
  local targets=$folder/targets.yml i
  for ((i = 0; i < n; i++)); do
    printf -- '- targets: [127.0.0.1:%s]\n  labels: {instance: board-%05d, __metrics_path__: /boards/board-%05d/metrics}\n' \
      "$serve_port" "$i" "$i"
  done >"$targets"
  local rule_files="$work/after.yml"
  [[ -z $before ]] || rule_files+=", $work/before.yml"
  cat >"$folder/prometheus.yml" <<CONFIG
global:
  scrape_interval: ${interval}s
  scrape_timeout: $((interval < 10 ? interval : 10))s
  evaluation_interval: ${interval}s
rule_files: [$rule_files]
scrape_configs:
  - job_name: node
    file_sd_configs: [{files: [$targets]}]
CONFIG
  rm -rf "$folder/tsdb" "$folder/prometheus.log"
  start_server "$folder/prometheus.log" /-/ready prometheus --config.file="$folder/prometheus.yml" \
    --storage.tsdb.path="$folder/tsdb" --web.listen-address=127.0.0.1:PORT
  local server=$server_pid api=http://127.0.0.1:$server_port deadline=$((SECONDS + 20 * interval + 120))
  until [[ $(http query "$api" 'count(up == 1)' | cut -f2) == "$n" ]]; do
    ((SECONDS < deadline)) || { echo "$n boards: not every board was scraped" >&2; stop_pid "$server" 30; return 1; }
    sleep 2
  done
  sleep "$warmup"
  local snapshots=$folder/snapshots.jsonl end=$((SECONDS + window))
  : >"$snapshots"
  while ((SECONDS < end)); do
    sleep 15
    { http get "$api/api/v1/rules" | tr -d '\n'; echo; } >>"$snapshots"
  done
  http get "$api/metrics" >"$folder/prometheus-metrics.txt"
  stop_pid "$server" 30
  python3 - "$n" "$snapshots" "$folder/prometheus-metrics.txt" <<'FIGURES'
import json, statistics, sys
n, snapshots, metrics = int(sys.argv[1]), sys.argv[2], sys.argv[3]
groups, seen = {}, set()
for line in open(snapshots):
    for group in json.loads(line)["data"]["groups"]:
        key = (group["name"], group["lastEvaluation"])
        if key in seen or group["lastEvaluation"].startswith("0001"):
            continue
        seen.add(key)
        record = groups.setdefault(group["name"], {"interval": group["interval"], "times": [], "rules": {}})
        record["times"].append(group["evaluationTime"])
        for rule in group["rules"]:
            entry = record["rules"].setdefault(rule["name"], {"times": [], "alerts": []})
            entry["times"].append(rule["evaluationTime"])
            entry["alerts"].append(len(rule.get("alerts", [])))
values = {}
for line in open(metrics):
    if not line.startswith("#") and " " in line:
        name, value = line.rsplit(" ", 1)
        values[name] = float(value)
out = {"boards": n, "head_series": values.get("prometheus_tsdb_head_series", 0),
       "rss": values.get("process_resident_memory_bytes", 0),
       "heap": values.get("go_memstats_heap_inuse_bytes", 0), "groups": []}
for name, record in groups.items():
    out["groups"].append({
        "name": name, "interval": record["interval"], "evaluations": len(record["times"]),
        "median": statistics.median(record["times"]), "max": max(record["times"]),
        "rules": [{"name": rule, "median": statistics.median(e["times"]),
                   "alerts": statistics.median(e["alerts"])} for rule, e in record["rules"].items()]})
print(json.dumps(out))
FIGURES
}

mkdir -p "$work"
build "$repo" "$work/build"
cp "$repo/prometheus/kavro-alerts.yml" "$work/after.yml"
[[ -z $before ]] || before_rules "$work/before.yml"
write_boards "$work/build/src/kavroctl" "$work/boards"
rm -f "$work/server.log"
start_server "$work/server.log" /boards/board-00000/metrics \
  python3 "$repo/bench/serve_expositions.py" "$work/boards" PORT
serve_port=$server_port
figures=$work/figures.jsonl
: >"$figures"
for n in "${sizes[@]}"; do
  # A head series takes about 4 KiB: a size the machine cannot hold now is
  # left out, said, rather than run into the memory of others.
  need=$((n * 90 * 5))  # KiB, with room
  free=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  if ((free < need * 3 / 2)); then
    echo "$n boards: left out, $((free / 1024)) MiB available, about $((need / 1024)) MiB needed" >&2
    continue
  fi
  echo "$n boards ..." >&2
  measure "$n" >>"$figures"
done
stop_servers

section=$work/section.md
python3 - "$figures" "$mix" "$interval" "$(prometheus --version 2>&1 | head -1 | cut -d' ' -f1-3)" \
  "$(nproc)" "$(date -u +%Y-%m-%d)" "${before:+$(git -C "$repo" rev-parse --short "$before")}" \
  >"$section" <<'SUMMARY'
import json, sys
figures, mix, interval, version, cpus, day, before = sys.argv[1:]
sizes = [json.loads(line) for line in open(figures) if line.strip()]
def sets(size):
    chosen = {"after": [g for g in size["groups"] if not g["name"].startswith("before-")]}
    if before:
        chosen["before"] = [g for g in size["groups"] if g["name"].startswith("before-")]
    return chosen
def per_minute(group):
    return group["median"] * 60 / group["interval"]
ms = lambda seconds: f"{seconds * 1000:,.1f}"
names = {"before": f"before ({before})", "after": "after (this tree)"}
print(f"<!-- begin {mix}: written by `BENCH_MIX={mix} bash bench/rule_cost.sh` -->")
print(f"## The {mix} mix\n")
print(f"Scrape every {interval} s, {version}, {cpus} CPUs, {day}; each figure the median over the "
      "evaluations of its group in the window."
      + (" Both sets of rules in the same server at once." if before else "") + "\n")
print("| boards | rules | evaluation per minute, all groups (s) | per minute per 1,000 boards (ms) "
      "| longest group, median (ms) | longest single evaluation (ms) |")
print("| --: | --- | --: | --: | --: | --: |")
for size in sizes:
    for key, groups in sets(size).items():
        total = sum(per_minute(g) for g in groups)
        longest = max(groups, key=lambda g: g["median"])
        print(f"| {size['boards']:,} | {names[key]} | {total:.2f} | {ms(total / (size['boards'] / 1000))} "
              f"| {ms(longest['median'])} (`{longest['name']}`) | {ms(max(g['max'] for g in groups))} |")
print("\n| boards | head series | resident memory (MiB) | per head series (KiB) | Go heap in use per head series (KiB) |")
print("| --: | --: | --: | --: | --: |")
for size in sizes:
    s = size["head_series"]
    print(f"| {size['boards']:,} | {s:,.0f} | {size['rss'] / 2**20:,.0f} | {size['rss'] / s / 1024:.2f} | {size['heap'] / s / 1024:.2f} |")
if len(sizes) >= 2:
    xs = [s["head_series"] for s in sizes]
    for label, key in (("resident memory", "rss"), ("Go heap in use", "heap")):
        ys = [s[key] for s in sizes]
        mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        fixed = my - slope * mx
        print(f"\n{label.capitalize()} grows **{slope / 1024:.2f} KiB per head series** "
              f"(least-squares line through the sizes, above {fixed / 2**20:,.0f} MiB).", end="")
    print()
for size in sizes:
    print(f"\n### {size['boards']:,} boards\n")
    for key, groups in sets(size).items():
        print(f"{names[key]}:\n")
        print("| group | interval (s) | evaluations | group median (ms) | per minute (ms) "
              "| rule | rule median (ms) | rule per minute (ms) | active alerts |")
        print("| --- | --: | --: | --: | --: | --- | --: | --: | --: |")
        for g in groups:
            first = True
            for rule in g["rules"]:
                head = (f"| `{g['name']}` | {g['interval']:g} | {g['evaluations']} | {ms(g['median'])} "
                        f"| {ms(per_minute(g))} " if first else "| | | | | ")
                first = False
                print(head + f"| `{rule['name']}` | {ms(rule['median'])} "
                      f"| {ms(rule['median'] * 60 / g['interval'])} | {rule['alerts']:g} |")
        print()
print(f"<!-- end {mix} -->")
SUMMARY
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
