#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bash completion, driven as bash drives it: the file is sourced in a
# plain bash, and the function that `complete -p kavroctl` names is called
# with COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set and the three
# arguments bash passes. Its COMPREPLY must hold exactly the right words.
set -uo pipefail
source "$(dirname "$0")/checks.sh"

completion=$1 tool=$2

# The words offered for a command line whose last word is the one being
# completed, sorted, on one line.
offered() {
  bash --norc --noprofile -s "$completion" "$@" <<'DRIVER'
set -u
source "$1" || exit 1
shift
registration=$(complete -p kavroctl) || exit 1
[[ $registration =~ -F\ ([^ ]+) ]] || exit 1
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"${BASH_REMATCH[1]}" kavroctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
DRIVER
}

board_words="--help bios_rev board_id board_name board_sn hw_rev lib_rev mfg"
sensor_words="--help 12v 3.3v 5v backlight cpu_fan cpu_temp sys_fan sys_temp vbat vcore vmem"
gpio_words="--help getdir getval setbankdir setbankval setdir setval watch"
top_words="--board --gpio --help --metrics --sensor --version"
metrics_words="--help json textfile"
pins="0 1 2 3 4 5 6 7"

# Expected words | the command line, the word being completed last ('' for
# an empty one).
cases=(
  "$top_words|kavroctl ''"
  "--board|kavroctl --b"
  "--gpio|kavroctl --g"
  "$board_words|kavroctl --board ''"
  "board_id board_name board_sn|kavroctl --board board_"
  "$sensor_words|kavroctl --sensor ''"
  "cpu_fan cpu_temp|kavroctl --sensor cpu"
  "$gpio_words|kavroctl --gpio ''"
  "setbankdir setbankval|kavroctl --gpio setb"
  "$pins|kavroctl --gpio getdir ''"
  "$pins|kavroctl --gpio setval ''"
  "|kavroctl --gpio setbankdir ''"
  "dir|kavroctl --gpio setdir 3 ''"
  "val|kavroctl --gpio setval 3 ''"
  "dir|kavroctl --gpio setbankdir 0xf0 ''"
  "val|kavroctl --gpio setbankval 0xf0 ''"
  "0 1|kavroctl --gpio setdir 3 dir ''"
  "0 1|kavroctl --gpio setval 3 val ''"
  "|kavroctl --gpio setbankval 0xf0 val ''"
  "|kavroctl --gpio setdir 3 dir 1 ''"
  "|kavroctl --gpio getdir 3 ''"
  "|kavroctl --board mfg ''"
  "|kavroctl --sensor cpu_temp ''"
  # A watch: pins and setting words not given yet, nothing for a number.
  "watch|kavroctl --gpio w"
  "$pins count debounce interval textfile|kavroctl --gpio watch ''"
  "0 1 2 4 5 6 7 count debounce interval textfile|kavroctl --gpio watch 3 ''"
  "count|kavroctl --gpio watch 3 c"
  "|kavroctl --gpio watch 3 interval ''"
  "|kavroctl --gpio watch 3 count ''"
  "0 1 2 4 6 7 debounce textfile|kavroctl --gpio watch 5 count 2 3 interval 10 ''"
  "$pins count debounce textfile|kavroctl --gpio watch interval 3 ''"
  "$pins count debounce interval|kavroctl --gpio watch textfile 3 ''"
  "$metrics_words|kavroctl --metrics ''"
  "textfile|kavroctl --metrics t"
  "|kavroctl --metrics json ''"
  # Nothing after a complete --metrics line, which a word more would refuse;
  # words before --metrics do not count.
  "|kavroctl --metrics json textfile ''"
  "$metrics_words|kavroctl textfile a.prom --metrics ''"
  # --metrics is the last command looked for.
  "$gpio_words|kavroctl --metrics --gpio ''"
  # The command is found anywhere, in the tool's precedence.
  "$board_words|kavroctl mfg --board ''"
  "$sensor_words|kavroctl --gpio --sensor ''"
  "|kavroctl --board mfg --sensor ''"
  # Words the tool does not know select nothing.
  "$top_words|kavroctl --BOARD ''"
)

for entry in "${cases[@]}"; do
  expected=${entry%%|*}
  eval "line=(${entry#*|})"
  actual=$(offered "${line[@]}")
  [[ ${actual% } == "$expected" ]] ||
    fail "${entry#*|}: offered '${actual% }', expected '$expected'"
done

# After "--metrics textfile" (and a watch's "textfile") the path is
# completed from the files there, and nothing more after it.
make_scratch
touch "$scratch/kavro.prom" "$scratch/kavro.txt" "$scratch/other.prom"
path_cases=(
  "kavro.prom kavro.txt|kavroctl --metrics textfile kav"
  "kavro.prom kavro.txt other.prom|kavroctl --metrics textfile ''"
  "|kavroctl --metrics textfile kavro.prom ''"
  "|kavroctl --metrics json ''"
  "kavro.prom kavro.txt|kavroctl textfile other.prom --metrics textfile kav"
  # A watch's textfile path too, which is never taken for a pin.
  "kavro.prom kavro.txt|kavroctl --gpio watch 3 textfile kav"
  "kavro.prom kavro.txt other.prom|kavroctl --gpio watch textfile ''"
)
for entry in "${path_cases[@]}"; do
  expected=${entry%%|*}
  eval "line=(${entry#*|})"
  actual=$(cd "$scratch" && offered "${line[@]}")
  [[ ${actual% } == "$expected" ]] ||
    fail "${entry#*|} (among ${scratch##*/}'s files): offered '${actual% }', expected '$expected'"
done

# Every word that the built tool's usage texts list is offered after its
# command, so that the completion cannot fall behind the tool.
usage_words() {
  "$tool" "$@" | sed -n '/^\(Options\|Command\):$/,/^$/p' | sed -n '2,$s/^\([^[:space:]]\+\).*/\1/p'
}
top=" $(offered kavroctl '')"
for command in $(usage_words --help); do
  [[ $top == *" $command "* ]] || fail "the command $command is not offered"
  offered_words=" $(offered kavroctl "$command" '')"
  for word in $(usage_words "$command" --help); do
    [[ $offered_words == *" $word "* ]] || fail "$word is not offered after $command"
  done
done

finish_checks
