#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sites and a global view, run from the shipped configurations: two sites'
# Prometheus servers (site.yml, with the alert rules and site-rules.yml),
# each scraping its own part of a fleet of simulated boards and writing
# every sample to a long-term store (victoria-metrics); a global server
# (global.yml, global-rules.yml) federating the sites' recording rules.
# The copies the test runs change only addresses, paths, the site's name
# and the intervals. Checked:
# - each board is scraped by exactly one site, and the store, asked once
#   across both sites' raw series, finds every board at its site;
# - the global server holds the sites' recording rules and nothing else
#   of theirs, and its fleet aggregates equal the sites' own, summed;
# - a site's server that stops answering fires KavroSiteDown for that site
#   on the global server, and for no other;
# - docs/fleet.md links every configuration file it describes, and its
#   query of the store counts each site's boards.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 rules=$2 shipped=$(cd "$3" && pwd) guide=$4
require_tool prometheus prometheus
require_tool victoria-metrics victoria-metrics
require_tool python3 python3
make_scratch
unset KAVRO_SIM_TRACE

# The fleet: 26 boards, board-00 to board-11 at plant1 and board-12 to
# board-25 at plant2, each with its own serial number and CPU temperature;
# plant1's board-03 is of another vendor (kavro_up 0), plant2's board-20
# is hot.
declare -A site_of special
for ((i = 0; i < 26; i++)); do
  name=$(printf 'board-%02d' "$i")
  site_of[$name]=$((i < 12 ? 1 : 2))
  site_of[$name]=plant${site_of[$name]}
done
special[board-03]='string 0 "OTHERCO"'
special[board-20]='value 0x20000 9725'
boards=$(printf '%s\n' "${!site_of[@]}" | sort)

for name in $boards; do
  folder=$scratch/boards/$name
  mkdir -p "$folder"
  printf 'string 3 "KVG%09d"\nvalue 0x20000 %d\n%b\n' "$((10#${name#board-}))" $((4000 + 50 * 10#${name#board-})) \
    "${special[$name]:-}" >"$folder/board.txt"
  KAVRO_SIM_BOARD=$folder/board.txt KAVRO_SIM_STATE=$folder/gpio-state \
    timeout 10 "$tool" --metrics textfile "$folder/kavro.prom" 2>/dev/null
  [[ -s $folder/kavro.prom ]] || die "$name: no metrics file written"
done
start_server "$scratch/boards.log" /boards/board-00/metrics \
  python3 "$helpers_dir/../../bench/serve_expositions.py" "$scratch/boards" PORT ||
  die "the boards' server did not start"
boards_port=$server_port
for name in $boards; do
  printf -- '- targets: [127.0.0.1:%s]\n  labels: {instance: %s, __metrics_path__: /boards/%s/metrics}\n' \
    "$boards_port" "$name" "$name" >>"$scratch/boards-${site_of[$name]}.yml"
done

start_server "$scratch/store.log" /health victoria-metrics -httpListenAddr=127.0.0.1:PORT \
  -storageDataPath="$scratch/store" -retentionPeriod=1d -search.latencyOffset=1s \
  -search.disableCache ||
  die "victoria-metrics did not start:\n$(tail -5 "$scratch/store.log")"
store=http://127.0.0.1:$server_port

# No Alertmanager here: the servers send to a port nobody listens on.
nowhere=127.0.0.1:$(http free-port)
intervals=('s/^([[:space:]]*(scrape|evaluation)_interval:).*/\1 1s/')
copy_with "$rules" "$scratch/kavro-alerts.yml" 's/^([[:space:]]*(for|interval):).*/\1 1s/' ||
  die "could not make the test's rules"
declare -A api_of site_pid
for site in plant1 plant2; do
  copy_with "$shipped/site.yml" "$scratch/site-$site.yml" "${intervals[@]}" \
    "s/^([[:space:]]*site:).*/\1 $site/" \
    "s|/etc/prometheus/rules/kavro-alerts.yml|$scratch/kavro-alerts.yml|" \
    "s|/etc/prometheus/rules/site-rules.yml|$shipped/site-rules.yml|" \
    "s|alertmanager-1.example:9093, alertmanager-2.example:9093|$nowhere|" \
    "s|/etc/prometheus/targets/boards-\*.yml|$scratch/boards-$site.yml|" \
    "s|http://metrics-store.example:8428|$store|" || die "could not make $site's configuration"
  start_server "$scratch/prometheus-$site.log" /-/ready prometheus \
    --config.file="$scratch/site-$site.yml" --storage.tsdb.path="$scratch/tsdb-$site" \
    --web.listen-address=127.0.0.1:PORT ||
    die "$site's server did not start:\n$(tail -5 "$scratch/prometheus-$site.log")"
  api_of[$site]=http://127.0.0.1:$server_port
  site_pid[$site]=${server_pids[-1]}
done

copy_with "$shipped/global.yml" "$scratch/global.yml" "${intervals[@]}" \
  "s|/etc/prometheus/rules/global-rules.yml|$scratch/global-rules.yml|" \
  "s|alertmanager-1.example:9093, alertmanager-2.example:9093|$nowhere|" \
  "s|prometheus.plant1.example:9090|${api_of[plant1]#http://}|" \
  "s|prometheus.plant2.example:9090|${api_of[plant2]#http://}|" || die "could not make the global configuration"
copy_with "$shipped/global-rules.yml" "$scratch/global-rules.yml" 's/^([[:space:]]*for:).*/\1 1s/' ||
  die "could not make the global rules"
start_server "$scratch/prometheus-global.log" /-/ready prometheus \
  --config.file="$scratch/global.yml" --storage.tsdb.path="$scratch/tsdb-global" \
  --web.listen-address=127.0.0.1:PORT ||
  die "the global server did not start:\n$(tail -5 "$scratch/prometheus-global.log")"
global=http://127.0.0.1:$server_port

query() { http query "$@" | sort; }
value() { http query "$@" | cut -f2; }

# Each board at the site its targets file names, at that site only.
expected_instances() { for name in $boards; do [[ ${site_of[$name]} == "$1" ]] && echo "$name"; done; }
scraped_instances() { query "${api_of[$1]}" 'up{job="node"} == 1' | sed -E 's/.*instance=([^,	]*).*/\1/' | sort; }
sites_scraped() {
  [[ $(scraped_instances plant1) == "$(expected_instances plant1)" ]] &&
    [[ $(scraped_instances plant2) == "$(expected_instances plant2)" ]]
}
wait_for "each site scrapes its own boards" 60 sites_scraped ||
  fail "plant1 scrapes: $(scraped_instances plant1 | tr '\n' ' '); plant2: $(scraped_instances plant2 | tr '\n' ' ')"

# The store, asked once across both sites' raw series: every board, each
# at its own site, once.
expected_store=$(for name in $boards; do echo "instance=$name,site=${site_of[$name]}	1"; done | sort)
store_boards() { query "$store" 'count by (site, instance) (last_over_time(kavro_up[1m]))'; }
in_store() { [[ $(store_boards) == "$expected_store" ]]; }
wait_for "the store holds every board once, at its site" 60 in_store ||
  fail "the store's boards (< expected, > found):\n$(diff <(echo "$expected_store") <(store_boards))"
store_count=$(value "$store" 'count(count by (site, instance) (last_over_time(kavro_up[1m])))')
[[ $store_count == 26 ]] || fail "the store counts $store_count boards, expected 26"

# The guide's query of the store, as the guide shows it: the boards of
# each site.
store_query=$(awk '/<!-- store query, run by the global view test -->/ { marked = 1; next }
  marked && /^ *```/ { if (inside) exit; inside = 1; next }
  inside { sub(/^ +/, ""); print }' "$guide")
[[ -n $store_query ]] || fail "no store query found in $(basename "$guide")"
per_site=$(query "$store" "$store_query")
[[ $per_site == $'site=plant1\t12\nsite=plant2\t14' ]] ||
  fail "the guide's store query gives:\n$per_site\nexpected plant1 12, plant2 14"

# The global server: the sites' aggregates arrive, then its own sums.
federated() {
  [[ $(value "$global" 'count(site:kavro_boards:count)') == 2 ]] &&
    [[ $(value "$global" 'count(site:kavro_alerts_firing:count)') -ge 2 ]] &&
    [[ -n $(value "$global" 'fleet:kavro_boards:count') ]]
}
wait_for "the global server federates both sites" 60 federated || fail "global: $(query "$global" '{__name__=~"site:.*"}')"

# Only recording rules came: every name the global server holds is its
# own (the scrapes' series, its rules' and alerts') or a site's record.
names=$(query "$global" 'count by (__name__) ({__name__=~".+"})' | sed -E 's/__name__=([^	]*).*/\1/' |
  grep -Ev '^(site:|fleet:|up$|scrape_|ALERTS)')
[[ -z $names ]] || fail "the global server holds series that are not the sites' records: $names"

# The fleet's aggregates against the sites' records the global server
# federated (the fleet does not change, so neither do they).
for pair in 'fleet:kavro_boards:count|sum(site:kavro_boards:count)|26' \
  'fleet:kavro_up:sum|sum(site:kavro_up:sum)|25' \
  'fleet:kavro_temperature_celsius:max|max(site:kavro_temperature_celsius:max)|97.25'; do
  IFS='|' read -r record from_sites expected <<<"$pair"
  on_global=$(value "$global" "$record")
  by_sites=$(value "$global" "$from_sites")
  [[ $on_global == "$expected" && $by_sites == "$expected" ]] ||
    fail "$record is '$on_global' on the global server, the sites' records give '$by_sites', expected $expected"
done
# The sites' own records, asked of each site, sum to the fleet's.
for pair in 'site:kavro_boards:count|12|14' 'site:kavro_up:sum|11|14'; do
  IFS='|' read -r record one two <<<"$pair"
  found="$(value "${api_of[plant1]}" "$record") $(value "${api_of[plant2]}" "$record")"
  [[ $found == "$one $two" ]] || fail "$record at plant1 and plant2: '$found', expected '$one $two'"
done

# A site's server that stops answering: the global server's alert, for it.
firing_sites() { http alerts "$global" site | grep '^firing KavroSiteDown' | sort -u; }
sleep 2
[[ -z $(firing_sites) ]] || fail "KavroSiteDown fires while both sites answer: $(firing_sites)"
stop_pid "${site_pid[plant2]}"
site_down() { [[ $(firing_sites) == "firing KavroSiteDown plant2" ]]; }
wait_for "KavroSiteDown fires for plant2" 60 site_down || fail "firing: '$(firing_sites)'"

# The guide links each configuration file rather than copying it, and
# each link leads to a file of the repository.
for file in site.yml site-rules.yml global.yml global-rules.yml alertmanager.yml kavro-alerts.yml; do
  grep -q "](../prometheus/$file)" "$guide" || fail "$(basename "$guide") does not link prometheus/$file"
done
for link in $(grep -oE '\]\(\.\./prometheus/[^)#]+' "$guide" | sed 's/^](//' | sort -u); do
  [[ -e $(dirname "$guide")/$link ]] || fail "$(basename "$guide") links $link, which does not exist"
done

echo "boards: 26 (plant1 12, plant2 14); the store counts $store_count"
finish_checks
