#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the long-term store of the global tier takes per board: the sites'
# servers, run from prometheus/site.yml with the shipped rules, scrape
# simulated boards and remote-write every sample to victoria-metrics.
#
#   bash bench/global_tier.sh
#
# For each fleet size of BENCH_SIZES (default "2000 10000"), split evenly
# over BENCH_SITES sites (default 2), each site's boards served by one
# serve_expositions.py --wander (readings that change from scrape to
# scrape, as a board's sensors do), every BENCH_INTERVAL seconds (default
# 15). After every board is scraped and BENCH_WARMUP seconds (default 120),
# the store is read twice, BENCH_MEASURE seconds apart (default 600):
# samples per second written into it, its resident memory, its data on
# disk, and the bytes per sample of what it has stored. Rewrites the
# section "global" of bench/results.md. Not a test; no test asserts a
# duration. About 15 minutes per size at the defaults.
#
# Needs cmake, a C/C++ compiler, python3, prometheus and victoria-metrics.
# Environment: KAVROCTL_BENCH_DIR (work folder, default
# ~/.cache/kavroctl-bench), the BENCH_ variables above, BENCH_RESULTS.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KAVROCTL_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroctl-bench}/global
sizes=${BENCH_SIZES:-2000 10000}
sites=${BENCH_SITES:-2}
interval=${BENCH_INTERVAL:-15}
warmup=${BENCH_WARMUP:-120}
measure_for=${BENCH_MEASURE:-600}
results=${BENCH_RESULTS:-$repo/bench/results.md}
# http, start_server and stop_servers: the fleet tests' own.
source "$repo/tests/fleet/lib.sh"
server_wait=60
source "$repo/bench/results.sh"

for tool in cmake cc python3 prometheus victoria-metrics; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

trap stop_servers EXIT
trap 'exit 1' INT TERM HUP

cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKAVROCTL_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j4 --target kavroctl kavro_sim >/dev/null
tool=$work/build/src/kavroctl

# write_board FOLDER INDEX: a default board with its own serial number and
# CPU temperature, its file written by kavroctl.
write_board() {
  mkdir -p "$1"
  printf 'string 3 "KVT%09d"\nvalue 0x20000 %d\n' "$2" $((4000 + $2 % 97)) >"$1/board.txt"
  KAVRO_SIM_BOARD=$1/board.txt KAVRO_SIM_STATE=$1/gpio-state "$tool" --metrics textfile "$1/kavro.prom" 2>/dev/null
}
export -f write_board
export tool

# The store's own figures, one "name value" line each: samples written
# (all ingestion paths), resident memory, bytes and rows stored by part
# type, series.
store_figures() { # store
  http get "$1/metrics" | python3 -c '
import re, sys
sums = {}
for line in sys.stdin:
    match = re.match(r"(vm_rows_inserted_total|process_resident_memory_bytes|vm_data_size_bytes|vm_rows)(\{[^}]*\})? (\S+)$", line)
    if not match:
        continue
    name, labels, value = match.group(1), match.group(2) or "", float(match.group(3))
    kind = re.search(r"type=\"([^\"]*)\"", labels)
    key = name + ("" if name in ("vm_rows_inserted_total", "process_resident_memory_bytes") or not kind
                  else ":" + kind.group(1))
    sums[key] = sums.get(key, 0) + value
for key, value in sorted(sums.items()):
    print(key, repr(value))'
  echo "series $(http get "$1/api/v1/series/count" | python3 -c 'import json, sys; print(json.load(sys.stdin)["data"][0])')"
}

# measure BOARDS: one fleet size; its table row to stdout.
measure() {
  local boards=$1 folder=$work/fleet-$1 site i name
  rm -rf "$folder"
  mkdir -p "$folder"
  start_server "$folder/store.log" /health victoria-metrics -httpListenAddr=127.0.0.1:PORT \
    -storageDataPath="$folder/store" -retentionPeriod=1d
  local store=http://127.0.0.1:$server_port nowhere
  nowhere=127.0.0.1:$(http free-port)
  local -a apis=()
  for ((site = 1; site <= sites; site++)); do
    # Board i at site i % sites.
    for ((i = site - 1; i < boards; i += sites)); do
      echo "$folder/boards-$site/$(printf 'board-%05d' "$i") $i"
    done | xargs -P4 -n2 bash -c 'write_board "$0" "$1"'
    start_server "$folder/serve-$site.log" /boards/board-$(printf '%05d' $((site - 1)))/metrics \
      python3 "$repo/bench/serve_expositions.py" "$folder/boards-$site" PORT --wander
    for name in $(ls "$folder/boards-$site"); do
      printf -- '- targets: [127.0.0.1:%s]\n  labels: {instance: %s, __metrics_path__: /boards/%s/metrics}\n' \
        "$server_port" "$name" "$name"
    done >"$folder/targets-$site.yml"
    sed -E -e "s/^([[:space:]]*(scrape|evaluation)_interval:).*/\1 ${interval}s/" \
      -e "s/^([[:space:]]*site:).*/\1 plant$site/" \
      -e "s|/etc/prometheus/rules/kavro-alerts.yml|$repo/prometheus/kavro-alerts.yml|" \
      -e "s|/etc/prometheus/rules/site-rules.yml|$repo/prometheus/site-rules.yml|" \
      -e "s|alertmanager-1.example:9093, alertmanager-2.example:9093|$nowhere|" \
      -e "s|/etc/prometheus/targets/boards-\*.yml|$folder/targets-$site.yml|" \
      -e "s|http://metrics-store.example:8428|$store|" \
      "$repo/prometheus/site.yml" >"$folder/site-$site.yml"
    start_server "$folder/prometheus-$site.log" /-/ready prometheus --config.file="$folder/site-$site.yml" \
      --storage.tsdb.path="$folder/tsdb-$site" --web.listen-address=127.0.0.1:PORT
    apis+=("http://127.0.0.1:$server_port")
  done
  local deadline=$((SECONDS + 10 * interval + 120)) up
  for ((site = 1; site <= sites; site++)); do
    until up=$(http query "${apis[site - 1]}" 'count(up == 1)' | cut -f2) &&
      [[ $up == $(ls "$folder/boards-$site" | wc -l) ]]; do
      ((SECONDS < deadline)) || { echo "$boards boards: not every board was scraped" >&2; return 1; }
      sleep 2
    done
  done
  sleep "$warmup"
  store_figures "$store" >"$folder/before.txt"
  local du_before du_after
  du_before=$(du -sb "$folder/store" | cut -f1)
  sleep "$measure_for"
  store_figures "$store" >"$folder/after.txt"
  du_after=$(du -sb "$folder/store" | cut -f1)
  local failed=0
  for api in "${apis[@]}"; do
    failed=$((failed + $(http query "$api" \
      'sum(prometheus_remote_storage_samples_failed_total or vector(0)) + sum(prometheus_remote_storage_samples_dropped_total or vector(0))' |
      cut -f2 | cut -d. -f1)))
  done
  stop_servers
  python3 - "$boards" "$measure_for" "$folder/before.txt" "$folder/after.txt" "$du_before" "$du_after" "$failed" <<'ROW'
import sys
boards, seconds = int(sys.argv[1]), float(sys.argv[2])
read = lambda path: {k: float(v) for k, v in (line.split() for line in open(path))}
before, after = read(sys.argv[3]), read(sys.argv[4])
du_before, du_after, failed = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
rate = (after["vm_rows_inserted_total"] - before["vm_rows_inserted_total"]) / seconds
stored = sum(v for k, v in after.items() if k.startswith("vm_data_size_bytes:storage/"))
rows = sum(v for k, v in after.items() if k.startswith("vm_rows:storage/"))
per_day = rate / boards * 86400
disk_rate = (du_after - du_before) / seconds
rss = after["process_resident_memory_bytes"]
index = after.get("vm_data_size_bytes:indexdb", 0)
print(f"| {boards:,} | {after['series']:,.0f} | {rate:,.0f} | {rate / boards * 1000:,.0f} | "
      f"{rss / 2**20:,.0f} | {rss / boards / 1024:.1f} | {stored / rows:.2f} | "
      f"{stored / rows * per_day / 2**20:.2f} | {disk_rate * 86400 / boards / 2**20:.2f} | "
      f"{index / boards:,.0f} | {failed} |")
ROW
}

mkdir -p "$work"
rows=$work/rows.md
: >"$rows"
for boards in $sizes; do
  measure "$boards" | tee -a "$rows"
done
{
  echo "<!-- begin global: written by \`bash bench/global_tier.sh\` -->"
  echo "## Global tier"
  echo
  provenance
  echo "$sites sites' $(prometheus --version 2>&1 | head -1 | cut -d' ' -f1-3) (prometheus/site.yml, the shipped"
  echo "rules) scraping every $interval s boards served by serve_expositions.py --wander, each"
  echo "remote-writing to victoria-metrics $(dpkg-query -W -f='${Version}' victoria-metrics 2>/dev/null || echo '?');"
  echo "the store read ${measure_for} s apart after every board was scraped and ${warmup} s more."
  echo
  echo "| boards | series in the store | samples/s into the store | per 1,000 boards | store RSS (MiB) | RSS per board (KiB) | bytes per stored sample | MiB per board per day, at that rate | disk growth, MiB per board per day | index bytes per board | samples failed or dropped |"
  echo "| --: | --: | --: | --: | --: | --: | --: | --: | --: | --: | --: |"
  cat "$rows"
  echo "<!-- end global -->"
} >"$work/global.md"
# write_section keeps the markers, and adds bare ones when there are none;
# its input is what goes between them.
[[ ! -e $results ]] || grep -q '^<!-- begin global[: ]' "$results" ||
  printf '\n%s\n%s\n' "$(head -1 "$work/global.md")" "$(tail -1 "$work/global.md")" >>"$results"
sed '1d;$d' "$work/global.md" | write_section global
echo "written: $results"
