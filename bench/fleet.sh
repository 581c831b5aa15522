#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How many boards one Prometheus server holds, measured: N simulated
# boards, each with its readings written once by `kavroctl --metrics
# textfile` and served by its own node_exporter (the textfile collector
# only, --web.disable-exporter-metrics), scraped every 15 s by one real
# Prometheus on 127.0.0.1 that evaluates the shipped alert rules.
#
#   bash bench/fleet.sh        # 100, 250, 500 and 1,000 boards: about 20 minutes
#
# For each N a fresh Prometheus scrapes the first N node_exporters for
# BENCH_FLEET_SETTLE seconds (default 180: twelve scrapes) after every
# target is up, then its figures are read from its own /metrics and its
# query API: head series, resident and heap memory, samples appended per
# second (over the last minute), the rule group's evaluation time. The
# memory per series is the slope of a least-squares line through the N,
# never one size divided by its series. Beside the fleet: the bytes of one
# scrape, plain and gzip; the series of one node_exporter without
# --web.disable-exporter-metrics and with its default collectors; the
# tool's CPU time per run.
#
# The node_exporters run with GOMAXPROCS=1 GOGC=50 (BENCH_FLEET_GO_ENV):
# measured here, that cuts each one's private memory from about 6 to about
# 4.8 MiB at no cost in CPU, which keeps 1,000 of them within what a shared
# machine can spare; what they serve is the same.
#
# Needs prometheus, prometheus-node-exporter, python3, cmake and a C/C++
# compiler (apt-get install prometheus prometheus-node-exporter python3
# cmake g++). Writes its section of bench/results.md. Environment:
# KAVROCTL_BENCH_DIR, KAVROCTL_BUILD and BENCH_RESULTS as for
# bench/run.sh; BENCH_FLEET_SIZES (default "100 250 500 1000"),
# BENCH_FLEET_SETTLE, BENCH_FLEET_GO_ENV.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KAVROCTL_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroctl-bench}
results=${BENCH_RESULTS:-$repo/bench/results.md}
read -ra sizes <<<"${BENCH_FLEET_SIZES:-100 250 500 1000}"
settle=${BENCH_FLEET_SETTLE:-180}
((settle >= 75)) || { echo "BENCH_FLEET_SETTLE: at least 75 s, for a minute of samples" >&2; exit 2; }
read -ra go_env <<<"${BENCH_FLEET_GO_ENV:-GOMAXPROCS=1 GOGC=50}"
rules=$repo/prometheus/kavro-alerts.yml
source "$repo/bench/results.sh"

case ${1:-} in
  -h | --help) sed -n '3,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "usage: bash bench/fleet.sh" >&2; exit 2 ;;
esac
for tool in prometheus prometheus-node-exporter python3 cmake cc; do
  command -v "$tool" >/dev/null || {
    echo "missing: $tool; apt-get install prometheus prometheus-node-exporter python3 cmake g++" >&2
    exit 2
  }
done
for size in "${sizes[@]}"; do
  [[ $size =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_FLEET_SIZES: not a number: $size" >&2; exit 2; }
done
((${#sizes[@]} >= 2)) || { echo "BENCH_FLEET_SIZES: a slope needs two sizes at least" >&2; exit 2; }
largest=$(printf '%s\n' "${sizes[@]}" | sort -n | tail -n 1)
helper() { python3 "$repo/bench/fleet.py" "$@"; }

# A thousand scrape connections and as many node_exporters.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

build=${KAVROCTL_BUILD:-$work/build}
if [[ -z ${KAVROCTL_BUILD:-} ]]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_SKIP_BUILD_RPATH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kavroctl kavro_sim >/dev/null
fi
kavroctl=$build/src/kavroctl
export LD_LIBRARY_PATH=$build/simboard
unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE

fleet=$work/fleet
rm -rf "$fleet"
mkdir -p "$fleet/boards"

# --- every process stopped on every path -------------------------------------------
pids=()
stop_all() {
  local pid tick
  ((${#pids[@]} > 0)) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for ((tick = 0; tick < 100; tick++)); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && { alive=1; break; }; done
    ((alive)) || break
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  pids=()
}
trap 'stop_all; rm -rf "$fleet"' EXIT
trap 'exit 1' INT TERM HUP

# --- the boards ----------------------------------------------------------------------
echo "writing the readings of $largest boards" >&2
for ((i = 0; i < largest; i++)); do
  board=$fleet/boards/$i
  mkdir -p "$board/textfiles"
  printf 'string 3 "KVF%09d"\nvalue 0x20000 %d\n' "$i" $((4000 + i % 1000)) >"$board/board.txt"
  KAVRO_SIM_BOARD=$board/board.txt KAVRO_SIM_STATE=$board/gpio-state \
    "$kavroctl" --metrics textfile "$board/textfiles/kavro.prom"
done

# Each board's timer: every board's readings written again every 15 s, so
# that none is stale (KavroMetricsStale would fire for every board, and
# its alerts add series and evaluation time). Bounded: until it is
# stopped, or for four hours.
refresher=""
refresh_readings() {
  local round i next=$SECONDS
  for ((round = 0; round < 960; round++)); do
    for ((i = 0; i < largest; i++)); do
      KAVRO_SIM_BOARD=$fleet/boards/$i/board.txt KAVRO_SIM_STATE=$fleet/boards/$i/gpio-state \
        "$kavroctl" --metrics textfile "$fleet/boards/$i/textfiles/kavro.prom"
    done
    next=$((next + 15))
    while ((SECONDS < next)); do sleep 0.5; done
  done
}
stop_refresher() {
  [[ -n $refresher ]] || return 0
  kill "$refresher" 2>/dev/null || true
  wait "$refresher" 2>/dev/null || true
  refresher=""
}

# node_exporter with the textfile collector only, on directory $2, port $1.
node_exporter() {
  env "${go_env[@]}" prometheus-node-exporter --web.listen-address=127.0.0.1:"$1" \
    --web.disable-exporter-metrics --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$2" >>"$fleet/node_exporter.log" 2>&1 &
  pids+=($!)
}

echo "starting $largest node_exporters" >&2
mapfile -t ports < <(helper ports "$largest")
((${#ports[@]} == largest)) || { echo "no $largest free ports" >&2; exit 1; }
exporter_pids=()
for ((i = 0; i < largest; i++)); do
  node_exporter "${ports[i]}" "$fleet/boards/$i/textfiles"
  exporter_pids+=("${pids[-1]}")
done
# A port taken by someone else between the choice and the bind: that
# node_exporter exited; it gets another port, a bounded number of times.
for ((attempt = 0; attempt < 3; attempt++)); do
  mapfile -t late < <(helper wait-all 60 "${ports[@]}")
  ((${#late[@]} == 0)) && break
  for port in "${late[@]}"; do
    for ((i = 0; i < largest; i++)); do
      [[ ${ports[i]} == "$port" ]] || continue
      kill "${exporter_pids[i]}" 2>/dev/null || true
      ports[i]=$(helper ports 1)
      node_exporter "${ports[i]}" "$fleet/boards/$i/textfiles"
      exporter_pids[i]=${pids[-1]}
    done
  done
done
((${#late[@]} == 0)) || { echo "node_exporters that never answered: ${late[*]}" >&2; exit 1; }

refresh_readings &
refresher=$!
pids+=("$refresher")

# --- beside the fleet: one scrape's bytes and series --------------------------------
mapfile -t scrape_bytes < <(helper sizes "http://127.0.0.1:${ports[0]}/metrics")
plain_bytes=${scrape_bytes[0]} gzip_bytes=${scrape_bytes[1]}
served=$(helper series "http://127.0.0.1:${ports[0]}/metrics")
# One node_exporter without --web.disable-exporter-metrics, one with its
# default collectors (this machine's), each stopped once counted.
single() { # label, then node_exporter's arguments after its address
  local label=$1 port
  shift
  port=$(helper ports 1)
  env "${go_env[@]}" prometheus-node-exporter --web.listen-address=127.0.0.1:"$port" "$@" \
    >>"$fleet/node_exporter.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  [[ -z $(helper wait-all 30 "$port") ]] || { echo "the node_exporter $label did not start" >&2; exit 1; }
  helper series "http://127.0.0.1:$port/metrics" >"$fleet/$label.series"
  helper sizes "http://127.0.0.1:$port/metrics" >"$fleet/$label.sizes"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
single exporter-metrics --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$fleet/boards/0/textfiles"
single defaults --collector.textfile.directory="$fleet/boards/0/textfiles"
tool_cpu=$(KAVRO_SIM_STATE=$fleet/gpio-state helper cpu 200 "$kavroctl" --metrics textfile "$fleet/cpu.prom")

# --- one Prometheus per size -----------------------------------------------------------
# The median of the rule group's last evaluation time, in seconds, read
# five times 15 s apart (once per evaluation), over a minute.
evaluation_time() {
  local metrics=$1 reading
  for reading in 1 2 3 4 5; do
    ((reading == 1)) || sleep 15
    helper metric "$metrics" prometheus_rule_group_last_duration_seconds
  done | sort -g | sed -n 3p
}

measure() { # N: one line "N up series_per_board head rss heap samples_per_s eval_s"
  local n=$1 port tsdb=$fleet/tsdb-$1 config=$fleet/prometheus-$1.yml
  {
    printf 'global:\n  scrape_interval: 15s\n  scrape_timeout: 10s\n  evaluation_interval: 15s\n'
    printf 'rule_files:\n  - %s\n' "$rules"
    printf 'scrape_configs:\n  - job_name: node\n    static_configs:\n      - targets:\n'
    local i
    for ((i = 0; i < n; i++)); do printf '          - 127.0.0.1:%s\n' "${ports[i]}"; done
  } >"$config"
  port=$(helper ports 1)
  prometheus --config.file="$config" --storage.tsdb.path="$tsdb" \
    --web.listen-address=127.0.0.1:"$port" >"$fleet/prometheus-$n.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local base=http://127.0.0.1:$port tick up=0
  for ((tick = 0; tick < 600; tick++)); do
    python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' \
      "$base/-/ready" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "prometheus for $n boards exited" >&2; exit 1; }
    sleep 0.1
  done
  for ((tick = 0; tick < 120; tick++)); do
    up=$(helper query "$base" 'count(up == 1)' 2>/dev/null || echo 0)
    ((up == n)) && break
    sleep 1
  done
  ((up == n)) || { echo "only $up of $n targets up" >&2; exit 1; }
  # Over the last minute of the settling: the samples appended, and the
  # rule group's last evaluation time read at each evaluation.
  local metrics=$base/metrics appended start
  sleep $((settle - 60))
  appended=$(helper metric "$metrics" prometheus_tsdb_head_samples_appended_total)
  start=$(date +%s.%N)
  local eval
  eval=$(evaluation_time "$metrics")
  local head rss heap samples per_board
  samples=$(helper metric "$metrics" prometheus_tsdb_head_samples_appended_total)
  samples=$(awk -v a="$appended" -v b="$samples" -v t="$start" -v now="$(date +%s.%N)" \
    'BEGIN { printf "%.1f", (b - a) / (now - t) }')
  head=$(helper metric "$metrics" prometheus_tsdb_head_series)
  rss=$(helper metric "$metrics" process_resident_memory_bytes)
  heap=$(helper metric "$metrics" go_memstats_heap_inuse_bytes)
  per_board=$(helper query "$base" "count({__name__=~\".+\"}) / $n")
  local active
  active=$(helper query "$base" 'count(ALERTS) or vector(0)')
  ((active == 0)) || { echo "$active alerts active among $n boards that should have none" >&2; exit 1; }
  if ((n == largest)); then
    # Every board's readings an hour old at once: KavroMetricsStale
    # fires for each, and the evaluation time with that many active.
    stop_refresher
    for ((i = 0; i < n; i++)); do touch -d '-1 hour' "$fleet/boards/$i/textfiles/kavro.prom"; done
    for ((tick = 0; tick < 180; tick++)); do
      active=$(helper query "$base" 'count(ALERTS{alertname="KavroMetricsStale",alertstate="firing"}) or vector(0)')
      ((active == n)) && break
      sleep 1
    done
    ((active == n)) || { echo "only $active of $n staleness alerts fired" >&2; exit 1; }
    echo "$active $(evaluation_time "$metrics")" >"$fleet/alerts.txt"
  fi
  echo "$n $up $per_board $head $rss $heap $samples $eval"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$tsdb"
}

: >"$fleet/sizes.txt"
for n in "${sizes[@]}"; do
  echo "scraping $n boards for $settle s" >&2
  measure "$n" >>"$fleet/sizes.txt"
done
private_kib=$(helper private "${exporter_pids[@]}")
stop_all

# --- the figures -------------------------------------------------------------------------
group() { local n=$1 g=""; while ((${#n} > 3)); do g=",${n: -3}$g" n=${n:0:${#n}-3}; done; echo "$n$g"; }
read -r rss_slope rss_intercept rss_r2 < <(awk '{ print $4, $5 }' "$fleet/sizes.txt" | helper fit)
read -r heap_slope heap_intercept heap_r2 < <(awk '{ print $4, $6 }' "$fleet/sizes.txt" | helper fit)
read -r eval_slope eval_intercept eval_r2 < <(awk '{ print $1, $8 * 1000 }' "$fleet/sizes.txt" | helper fit)
read -r alerts_active alerts_eval <"$fleet/alerts.txt"
largest_eval=$(awk -v n="$largest" '$1 == n { print $8 }' "$fleet/sizes.txt")

{
  echo "## Fleet"
  echo
  provenance
  echo "One Prometheus $(prometheus --version 2>&1 | sed -n 's/^prometheus, version \([^ ]*\).*/\1/p') on 127.0.0.1, scrape and evaluation interval 15 s, the"
  echo "shipped rules; per board one node_exporter"
  echo "$(prometheus-node-exporter --version 2>&1 | sed -n 's/^node_exporter, version \([^ ]*\).*/\1/p') run as \`prometheus-node-exporter --web.disable-exporter-metrics"
  echo "--collector.disable-defaults --collector.textfile\` (with ${go_env[*]}), serving"
  echo "one \`kavro.prom\` of the simulated default board with its own serial number."
    echo "Each board's readings written again every 15 s, as its timer does; figures"
  echo "read after $settle s of scraping with every target up, no alert active."
  echo
  echo "| boards | series per board | head series | RSS MiB | heap in use MiB | samples per s | rule group evaluation ms |"
  echo "| ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
  while read -r n up per_board head rss heap samples eval; do
    awk -v n="$n" -v pb="$per_board" -v h="$head" -v r="$rss" -v hp="$heap" -v s="$samples" -v e="$eval" \
      'BEGIN { printf "| %d | %.0f | %d | %.1f | %.1f | %.0f | %.3f |\n", n, pb, h, r / 1048576, hp / 1048576, s, e * 1000 }'
  done <"$fleet/sizes.txt"
  echo
  awk -v s="$rss_slope" -v i="$rss_intercept" -v r="$rss_r2" -v hs="$heap_slope" -v hr="$heap_r2" 'BEGIN {
    printf "- Memory per head series, the slope of a least-squares line through the sizes: RSS %.2f KiB (r² %.4f, %.0f MiB at no series), heap in use %.2f KiB (r² %.4f).\n",
      s / 1024, r, i / 1048576, hs / 1024, hr }'
  awk -v s="$eval_slope" -v i="$eval_intercept" -v r="$eval_r2" 'BEGIN {
    printf "- Rule group evaluation, the median of five evaluations in a minute, with no alert active: %.1f ms per 1,000 boards (slope through the sizes, r² %.3f).\n",
      s * 1000, r }'
  awk -v n="$alerts_active" -v a="$alerts_eval" -v z="$largest_eval" 'BEGIN {
    printf "- With every one of the %d boards'"'"' readings an hour old, %d alerts `KavroMetricsStale` firing: %.1f ms, %.3f ms more per active alert than with none.\n",
      n, n, a * 1000, (a - z) * 1000 / n }'
  echo "- One scrape of a board: $(group "$served") samples served, $(group "$plain_bytes") bytes plain, $(group "$gzip_bytes") bytes gzip (what Prometheus asks for)."
  echo "- One node_exporter without \`--web.disable-exporter-metrics\`: $(cat "$fleet/exporter-metrics.series") samples served; with its default collectors on this machine ($(nproc) CPUs): $(cat "$fleet/defaults.series") samples, $(group "$(sed -n 1p "$fleet/defaults.sizes")") bytes plain, $(group "$(sed -n 2p "$fleet/defaults.sizes")") gzip. Prometheus adds 5 series per target."
  echo "- Each node_exporter's private memory: $(group "$private_kib") KiB, the mean over the $largest at the end."
  awk -v c="$tool_cpu" 'BEGIN { printf "- The tool'"'"'s CPU time per run, `kavroctl --metrics textfile` on the simulated board (user plus system, the mean of 200 runs): %.2f ms.\n", c * 1000 }'
} >"$fleet/section.md"
cat "$fleet/section.md"
write_section fleet <"$fleet/section.md"
