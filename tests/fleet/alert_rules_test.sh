#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shipped alert rules are valid for Prometheus (promtool check rules)
# and pass their unit tests (promtool test rules), which show each alert
# firing where it should and nowhere else. Beside that:
# - every alert has a test that shows it firing and one that shows it quiet;
# - every alert has a summary, a description and a runbook_url that points
#   at the alert's own section of the runbook.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

rules=$1 runbook=$2
shift 2
tests=("$@")
require_tool promtool prometheus
require_tool python3 python3

report=$(promtool check rules "$rules" 2>&1) || fail "promtool check rules:\n$report"
for file in "${tests[@]}"; do
  report=$(promtool test rules "$file" 2>&1) || fail "promtool test rules $(basename "$file"):\n$report"
done

# Read line by line, as the files are laid out: each "- alert:" starts a
# rule, each "alertname:" a test whose next line says what it expects.
check_layout() { # rules runbook tests...
  python3 - "$@" <<'CHECK'
import re, sys
rules_file, runbook_file, test_files = sys.argv[1], sys.argv[2], sys.argv[3:]
placeholder = "https://kavroctl-runbook.example/runbook.md#"
problems = []

alerts = {}
current = None
for line in open(rules_file, encoding="utf-8"):
    found = re.match(r"\s*- alert: (\S+)\s*$", line)
    if found:
        current = alerts.setdefault(found.group(1), {})
        continue
    found = re.match(r"\s+(summary|description|runbook_url): (.+)$", line)
    if found and current is not None:
        current[found.group(1)] = found.group(2).strip().strip('"')
if not alerts:
    problems.append(f"no alert found in {rules_file}")

sections = {m.group(1) for m in re.finditer(r"^## (\S+)\s*$", open(runbook_file, encoding="utf-8").read(), re.M)}
for name, annotations in sorted(alerts.items()):
    for key in ("summary", "description", "runbook_url"):
        if not annotations.get(key):
            problems.append(f"{name}: no {key}")
    url = annotations.get("runbook_url", "")
    if url != placeholder + name.lower():
        problems.append(f"{name}: runbook_url '{url}', expected {placeholder}{name.lower()}")
    if name not in sections:
        problems.append(f"{name}: the runbook has no section '## {name}'")

shown = {name: set() for name in alerts}
for test_file in test_files:
    lines = open(test_file, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        found = re.match(r"\s+alertname: (\S+)\s*$", line)
        if not found:
            continue
        expects = lines[i + 1].strip() if i + 1 < len(lines) else ""
        if not expects.startswith("exp_alerts:"):
            problems.append(f"{test_file}:{i + 2}: not the exp_alerts of {found.group(1)}")
            continue
        shown.setdefault(found.group(1), set()).add("quiet" if expects == "exp_alerts: []" else "firing")
for name, kinds in sorted(shown.items()):
    if name not in alerts:
        problems.append(f"{name}: tested, but no such alert")
    for kind in ("firing", "quiet"):
        if kind not in kinds:
            problems.append(f"{name}: no test shows it {kind}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
CHECK
}
report=$(check_layout "$rules" "$runbook" "${tests[@]}" 2>&1) || fail "$report"
finish_checks
