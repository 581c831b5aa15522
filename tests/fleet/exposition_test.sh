#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prometheus's own linter accepts what `kavroctl --metrics` prints, whatever
# the board: the default board, one whose every read fails, one with
# hostile strings, one with readings at the edges of the number forms, and
# the two boards that give kavro_up 0. The text is valid UTF-8 and each
# board gives the status and kavro_up it should.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

tool=$1 boards=$2
require_tool promtool prometheus
require_tool python3 python3
make_scratch
export KAVRO_SIM_STATE=$scratch/gpio-state
unset KAVRO_SIM_TRACE

# board file | status | kavro_up
cases=(
  "default.txt|0|1"
  "all-reads-fail.txt|0|1"
  "hostile-strings.txt|0|1"
  "number-edges.txt|0|1"
  "other-vendor.txt|1|0"
  "library-fails.txt|1|0"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r board status up <<<"$entry"
  text=$scratch/$board.prom
  KAVRO_SIM_BOARD=$boards/$board timeout 10 "$tool" --metrics >"$text" 2>"$scratch/stderr"
  actual=$?
  ((actual == status)) || fail "$board: status $actual, expected $status"
  lint=$(promtool check metrics <"$text" 2>&1)
  actual=$?
  [[ $actual == 0 && -z $lint ]] || fail "$board: promtool check metrics (status $actual):\n$lint"
  python3 -c 'import sys; sys.stdin.buffer.read().decode("utf-8")' <"$text" 2>/dev/null ||
    fail "$board: the text is not valid UTF-8"
  grep -qx "kavro_up $up" "$text" || fail "$board: no line 'kavro_up $up'"
done

# The hostile strings reach the label values whole, as the board gave them,
# each byte that is not part of valid UTF-8 as one U+FFFD: read back by a
# parser of the format.
python3 - "$helpers_dir" "$scratch/hostile-strings.txt.prom" <<'CHECK' || fail "hostile-strings.txt: the label values are not the board's strings"
import sys
sys.path.insert(0, sys.argv[1])
from prom import parse_sample
R = "\ufffd"
expected = {
    "board_vendor": "KAVRO",
    "board_name": 'KV "quoted" back\\slash\nnew line',
    "board_serial": f"SN{R}{R}{R}({R}{R} end{R}{R}",
    "bios_version": f"tab\there\rcr {R * 3} surrogate {R * 4} big",
    "board_version": "} 1\n# TYPE x counter\x01{",
    "board_id": '\\"\\n\\',
    "library_version": "1.0.5",
}
text = open(sys.argv[2], "rb").read().decode("utf-8")
line = next(l for l in text.split("\n") if l.startswith("kavro_board_info{"))
name, labels, value = parse_sample(line)
if dict(labels) != expected or value != "1":
    for key, got in sorted(labels):
        if expected.get(key) != got:
            print(f"{key}: {got!r}, expected {expected.get(key)!r}", file=sys.stderr)
    sys.exit(1)
CHECK

finish_checks
