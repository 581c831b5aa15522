#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# node_exporter's textfile collector reads what `kavroctl --metrics textfile`
# writes: for each board, the scrape reports node_textfile_scrape_error 0,
# the file's mtime, and exactly the kavro samples of the file (same names,
# labels and values, in node_exporter's own rendering).
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 boards=$2
require_tool prometheus-node-exporter prometheus-node-exporter
require_tool python3 python3
make_scratch
export KAVRO_SIM_STATE=$scratch/gpio-state
unset KAVRO_SIM_TRACE

textfiles=$scratch/textfiles
mkdir "$textfiles"
start_node_exporter "$scratch/node_exporter.log" "$textfiles" ||
  die "node_exporter did not start:\n$(cat "$scratch/node_exporter.log")"
url=http://127.0.0.1:$server_port/metrics

# board file | status
cases=(
  "default.txt|0"
  "all-reads-fail.txt|0"
  "hostile-strings.txt|0"
  "number-edges.txt|0"
  "other-vendor.txt|1"
  "library-fails.txt|1"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r board status <<<"$entry"
  file=$textfiles/kavro.prom
  KAVRO_SIM_BOARD=$boards/$board timeout 10 "$tool" --metrics textfile "$file" \
    >"$scratch/stdout" 2>/dev/null
  actual=$?
  ((actual == status)) || fail "$board: status $actual, expected $status"
  [[ -s $scratch/stdout ]] && fail "$board: the textfile command printed to stdout"

  http get "$url" >"$scratch/scrape" || {
    fail "$board: scraping node_exporter failed"
    continue
  }
  grep -qx 'node_textfile_scrape_error 0' "$scratch/scrape" ||
    fail "$board: $(grep '^node_textfile_scrape_error' "$scratch/scrape"); node_exporter says:\n$(tail -3 "$scratch/node_exporter.log")"
  grep -q "^node_textfile_mtime_seconds{file=\"\(.*/\)\?kavro.prom\"}" "$scratch/scrape" ||
    fail "$board: no node_textfile_mtime_seconds for kavro.prom"
  listing=$(diff <(http samples kavro <"$file") <(http samples kavro <"$scratch/scrape"))
  [[ -z $listing ]] || fail "$board: the scrape's kavro samples differ (< file, > scrape):\n$listing"
  [[ -n $(http samples kavro_up <"$scratch/scrape") ]] || fail "$board: the scrape has no kavro_up"
done

finish_checks
