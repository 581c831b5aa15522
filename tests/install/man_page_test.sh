#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual page renders without a single warning from groff (-ww) or from
# man -l, at several widths, and covers what the built tool offers: every
# command, option word and GPIO subcommand of its usage texts and the bank
# subcommands, and every refusal line it prints.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

page=$1 tool=$2
require_tool groff groff-base

make_scratch
export LC_ALL=C.UTF-8

warnings=$(groff -ww -man -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff -ww -man:\n$warnings"

if command -v man >/dev/null; then
  for width in 60 80 120; do
    MANWIDTH=$width man --warnings=w -l "$page" >"$scratch/page.txt" 2>"$scratch/man.err"
    [[ -s $scratch/man.err ]] && fail "man -l at width $width:\n$(cat "$scratch/man.err")"
    grep -q '^NAME' "$scratch/page.txt" || fail "man -l at width $width rendered no NAME section"
  done
fi

# The page as plain text in one long line per paragraph, every run of white
# space one blank, so that a phrase is found whatever the line breaks.
groff -man -Tascii -P-cbou -rLL=2000n "$page" 2>/dev/null | tr -s ' \n' ' ' >"$scratch/text"

mentions() { grep -qF -- "$1" "$scratch/text"; }

for section in SYNOPSIS DESCRIPTION OPTIONS COMMANDS NUMBERS OUTPUT "EXIT STATUS" ENVIRONMENT EXAMPLES; do
  mentions "$section" || fail "no section $section"
done

# The words of a usage text: the first word of each line of its list, from
# "Options:" or "Command:" to the next empty line.
usage_words() {
  "$tool" "$@" | sed -n '/^\(Options\|Command\):$/,/^$/p' | sed -n '2,$s/^\([^[:space:]]\+\).*/\1/p'
}

words=($(usage_words --help))
((${#words[@]} == 4)) || fail "the top-level usage lists ${#words[@]} commands, not 4"
for command in "${words[@]}"; do
  listed=($(usage_words "$command" --help))
  ((${#listed[@]} > 0)) || fail "no words in the usage of $command"
  words+=("${listed[@]}")
done
words+=(setbankdir setbankval --help --version)
for word in "${words[@]}"; do
  mentions " $word " || mentions " $word," || mentions " $word." || mentions " $word;" ||
    fail "the page does not mention $word"
done

# Every metric family the tool prints is listed, so that the page cannot
# fall behind the metrics dashboards and alert rules are built on.
families=($("$tool" --metrics 2>/dev/null | sed -n 's/^# TYPE \([^ ]*\) .*/\1/p'))
((${#families[@]} > 0)) || fail "kavroctl --metrics printed no family"
for family in "${families[@]}"; do
  mentions "$family" || fail "the page does not list the metric family $family"
done

# Each refusal line the tool prints, quoted in the page as printed.
refusals=(
  "--bogus"
  "--board bogus"
  "--sensor bogus"
  "--gpio bogus"
  "--gpio getdir"
  "--gpio setdir 1"
  "--gpio setval 1"
  "--gpio getdir 08"
  "--metrics bogus"
  "--metrics json extra"
)
for arguments in "${refusals[@]}"; do
  line=$("$tool" $arguments)
  status=$?
  ((status == 1)) || fail "kavroctl $arguments exits with $status, not 1"
  mentions "$line" || fail "the page does not show the refusal '$line'"
done

finish_checks
