#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The shipped alert rules are valid for Prometheus (promtool check rules)
# and pass their unit tests (promtool test rules), which show each alert
# firing where it should and nowhere else.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

rules=$1 tests=$2
require_tool promtool prometheus

report=$(promtool check rules "$rules" 2>&1) || fail "promtool check rules:\n$report"
report=$(promtool test rules "$tests" 2>&1) || fail "promtool test rules:\n$report"
finish_checks
