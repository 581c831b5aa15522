#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The example GPIO-input rules of docs/fleet.md (the YAML block after its
# "<!-- rules: gpio-watch -->" marker) are valid for Prometheus and pass
# their unit tests, so the document cannot show rules that do not work.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

document=$1 tests=$2
require_tool promtool prometheus
make_scratch

awk '/<!-- rules: gpio-watch -->/ { marked = 1; next }
     marked && /^```yaml$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$document" >"$scratch/gpio-watch-rules.yml"
[[ -s $scratch/gpio-watch-rules.yml ]] || die "no rules block after the marker in $document"
cp "$tests" "$scratch/gpio-watch-rules.test.yml"

report=$(promtool check rules "$scratch/gpio-watch-rules.yml" 2>&1) ||
  fail "promtool check rules:\n$report"
report=$(promtool test rules "$scratch/gpio-watch-rules.test.yml" 2>&1) ||
  fail "promtool test rules:\n$report"
finish_checks
