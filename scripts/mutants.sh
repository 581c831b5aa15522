#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Planted faults: each fault of scripts/mutants.list is made, alone, in a
# scratch copy of the tree; the copy is rebuilt and the test suite run on
# it; a fault that no test notices is a test that is missing.
#
#   bash scripts/mutants.sh [OPTION]...
#
#   -l, --lines LIST    only the faults on these lines of the list: 12,30-34
#   -f, --file PATH     only the faults in this source file (repeatable)
#   -j, --jobs N        build and test jobs (default: the number of cores)
#   -L, --exclude REGEX tests whose label matches are not run
#                       (default '^(install|slow|mount|fleet|systemd|ansible|style)$')
#   -a, --all           run every test, the labels above too
#   -R, --tests REGEX   only the tests whose name matches
#   -E, --exclude-tests REGEX  not the tests whose name matches
#   -t, --timeout S     the limit of one test, where it sets none (default 120)
#   -m, --limit S       the limit of one fault's rebuild and suite (default 900)
#       --list FILE     another list of faults
#   -c, --check         only check the list: every text found once, no build
#
# The suite is every test but the packaging, nested-build and real-stack
# ones (labels install, slow, mount, fleet, systemd and ansible): those take
# minutes and run the same code the unit and end-to-end tests run. --all
# includes them. Nor is the layout check (label style) run: a fault's
# replacement need not be laid out as the formatter would, and a fault
# the layout check alone notices is one no test catches.
#
# The copy is of the files git knows in this tree (tracked, and untracked
# but not ignored) as they are now, so a test not yet committed counts. It
# is configured and built once; each fault then rebuilds only what it
# touches. The suite first runs on the copy without a fault and must pass.
# Every test run has the environment of its own: HOME and TMPDIR in the
# scratch directory, no KAVRO_SIM_* or XDG_STATE_HOME from the caller, so a
# fault that sends a file elsewhere sends it there.
#
# Each fault prints one line: caught (by the first test that failed),
# survived, or an error in the list (a text that does not occur exactly
# once in its file, a fault that does not build); the last line is the
# totals. Exit status: 0 when every fault was caught, 1 when one survived,
# 2 for an error in the list or a suite that fails without a fault.
set -uo pipefail
# Bytes, not characters; and an & in a replacement is only an &.
export LC_ALL=C
shopt -u patsub_replacement 2>/dev/null
root=$(cd "$(dirname "$0")/.." && pwd)

list=$root/scripts/mutants.list
lines=""
files=()
jobs=$(nproc)
exclude='^(install|slow|mount|fleet|systemd|ansible|style)$'
tests=""
exclude_tests=""
test_timeout=120
limit=900
check_only=0

usage() {
  sed -n '7,20s/^# \{0,1\}//p' "$0"
  exit "$1"
}

while (($# > 0)); do
  case $1 in
    -l | --lines) lines=${2:?}; shift ;;
    -f | --file) files+=("${2:?}"); shift ;;
    -j | --jobs) jobs=${2:?}; shift ;;
    -j*) jobs=${1#-j} ;;
    -L | --exclude) exclude=${2:?}; shift ;;
    -a | --all) exclude="" ;;
    -R | --tests) tests=${2:?}; shift ;;
    -E | --exclude-tests) exclude_tests=${2:?}; shift ;;
    -t | --timeout) test_timeout=${2:?}; shift ;;
    -m | --limit) limit=${2:?}; shift ;;
    --list) list=${2:?}; shift ;;
    -c | --check) check_only=1 ;;
    -h | --help) usage 0 ;;
    *) usage 2 >&2 ;;
  esac
  shift
done
for number in "$jobs" "$test_timeout" "$limit"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || usage 2 >&2
done
[[ -z $lines || $lines =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || usage 2 >&2
[[ -f $list ]] || { echo "mutants: no list $list" >&2; exit 2; }

# ---------------------------------------------------------------------------
# The list

separator=" ¦ "

# Whether line $1 of the list is among those asked for.
line_selected() {
  local range low high
  [[ -z $lines ]] && return 0
  for range in ${lines//,/ }; do
    low=${range%-*} high=${range#*-}
    ((low <= $1 && $1 <= high)) && return 0
  done
  return 1
}

file_selected() {
  local file
  ((${#files[@]} == 0)) && return 0
  for file in "${files[@]}"; do [[ $file == "$1" ]] && return 0; done
  return 1
}

# The faults asked for, as parallel arrays; a malformed line is an error.
fault_line=() fault_file=() fault_text=() fault_replacement=()
list_errors=0

list_error() {
  echo "line $1: ERROR    $2" >&2
  list_errors=$((list_errors + 1))
}

read_list() {
  local number=0 line rest file text replacement
  while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    # An empty replacement may end the line at the separator's bar.
    [[ $line == *" ¦" ]] && line+=" "
    file=${line%%"$separator"*}
    rest=${line#*"$separator"}
    text=${rest%%"$separator"*}
    replacement=${rest#*"$separator"}
    if [[ $file == "$line" || $text == "$rest" || $replacement == *"$separator"* ]]; then
      line_selected "$number" &&
        list_error "$number" "not FILE${separator}TEXT${separator}REPLACEMENT"
      continue
    fi
    file=${file//[[:space:]]/}
    if ! line_selected "$number" || ! file_selected "$file"; then continue; fi
    if [[ -z $text || $text == "$replacement" ]]; then
      list_error "$number" "$file: the replacement must change a text that is not empty"
      continue
    fi
    fault_line+=("$number") fault_file+=("$file")
    fault_text+=("$text") fault_replacement+=("$replacement")
  done <"$list"
}

# Reads file $1 whole, every byte kept, into the variable named $2.
# shellcheck disable=SC2034 # into names the caller's variable
slurp() {
  local -n into=$2
  into=""
  IFS= read -r -d '' into <"$1" || true
}

# A fault's text is found by its tokens, not its bytes: between two of its
# tokens the file may have any white space, line ends included, or none
# unless both are words. So a run of the formatter, which only moves white
# space, leaves every text found. The
# tokens: a string or character literal whole, a word (letters, digits,
# underscores), or any other character on its own. Perl reads the file
# whole (-0777) and the text from FAULT_TEXT; with FAULT_REPLACEMENT set it
# prints the file with the first match replaced, otherwise the number of
# matches.
# shellcheck disable=SC2016 # Perl's variables, not the shell's
token_match='
  my @tokens = $ENV{FAULT_TEXT} =~ /"(?:[^"\\]|\\.)*"|\x27(?:[^\x27\\]|\\.)*\x27|\w+|\S/g;
  my ($pattern, $previous) = ("", "");
  for my $token (@tokens) {
    if ($pattern ne "") {
      $pattern .= ($previous =~ /\w$/ && $token =~ /^\w/) ? "\\s+" : "\\s*";
    }
    $pattern .= quotemeta $token;
    $previous = $token;
  }
  $pattern = "(?<!\\w)" . $pattern if $tokens[0] =~ /^\w/;
  $pattern .= "(?!\\w)" if $tokens[-1] =~ /\w$/;
  my $content = <>;
  if (defined $ENV{FAULT_REPLACEMENT}) {
    my $replacement = $ENV{FAULT_REPLACEMENT};
    $content =~ s/$pattern/$replacement/e;
    print $content;
  } else {
    my $count = () = $content =~ /$pattern/g;
    print "$count\n";
  }
'

# How many times the text $2 occurs in file $1, token by token.
occurrences() {
  FAULT_TEXT=$2 perl -0777 -e "$token_match" "$1"
}

# File $1 with the text $2 replaced by $3, token by token, on standard output.
with_fault() {
  FAULT_TEXT=$2 FAULT_REPLACEMENT=$3 perl -0777 -e "$token_match" "$1"
}

# Every fault must name a file of the tree and a text found in it exactly
# once, or the fault made would not be the one written down.
check_texts() {
  local i path count
  for i in "${!fault_line[@]}"; do
    path=$root/${fault_file[$i]}
    if [[ ! -f $path ]]; then
      list_error "${fault_line[$i]}" "${fault_file[$i]}: no such file"
      continue
    fi
    count=$(occurrences "$path" "${fault_text[$i]}")
    ((count == 1)) ||
      list_error "${fault_line[$i]}" "${fault_file[$i]}: the text occurs $count times, not once"
  done
}

read_list
check_texts
if ((list_errors > 0)); then
  echo "mutants: $list_errors errors in the list; nothing was run" >&2
  exit 2
fi
if ((${#fault_line[@]} == 0)); then
  echo "mutants: no fault of the list was asked for" >&2
  exit 2
fi
if ((check_only)); then
  echo "${#fault_line[@]} faults, each text found once in its file"
  exit 0
fi

# ---------------------------------------------------------------------------
# The scratch copy, removed on every path

scratch=$(mktemp -d -t kavroctl-mutants.XXXXXX) || exit 2
# Searchable by every user, as a temporary directory is: a test run as root
# runs the tool as nobody on a board folder below it.
chmod 0711 "$scratch"
child=""
cleanup() {
  # What a run left behind is in the process group of its `timeout`.
  [[ -n $child ]] && kill -KILL -- "-$child" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

copy=$scratch/tree
build=$scratch/build
mkdir -p "$copy" "$build" "$scratch/home" "$scratch/tmp" "$scratch/logs"

copy_tree() {
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null --no-recursion --ignore-failed-read -T - -cf - 2>/dev/null) |
    tar -C "$copy" -xf -
}

# Runs the command after $1 (a log) in the background, under what is left
# of the fault's time limit, so that a signal to this script ends it too.
# Its status, 124 at the limit.
bounded() {
  local log=$1 left status
  shift
  left=$((deadline - SECONDS))
  ((left > 0)) || return 124
  timeout --kill-after=10 "$left" "$@" >"$log" 2>&1 &
  child=$!
  wait "$child"
  status=$?
  # Whatever the run started and left running.
  kill -KILL -- "-$child" 2>/dev/null
  child=""
  return "$status"
}

# The suite in a clean environment of its own.
suite_command=(env -u KAVRO_SIM_BOARD -u KAVRO_SIM_STATE -u KAVRO_SIM_TRACE
  -u KAVRO_SIM_LOCK_TIMEOUT_MS -u XDG_STATE_HOME
  HOME="$scratch/home" TMPDIR="$scratch/tmp"
  ctest --test-dir "$build" -j"$jobs" --timeout "$test_timeout" --no-tests=error)
[[ -n $exclude ]] && suite_command+=(-LE "$exclude")
[[ -n $tests ]] && suite_command+=(-R "$tests")
[[ -n $exclude_tests ]] && suite_command+=(-E "$exclude_tests")

build_tree() { bounded "$1" cmake --build "$build" -j"$jobs"; }
run_suite() { bounded "$1" "${suite_command[@]}" "${@:2}"; }

# The first test that failed, in the order the suite reported them: its
# line has "***" before the outcome (Failed, Timeout, Exception: ...), and
# a parameterised test's name is followed by its parameter.
first_failure() {
  sed -nE '/\*\*\*Skipped/d; /\*\*\*/!d; s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .*/\1/p' "$1" |
    head -n 1
}

# The first lines of what the compiler said.
show_build_errors() {
  grep -m 5 -E 'error|Error' "$1" | sed 's/^/    /' >&2
}

started=$SECONDS
deadline=$((SECONDS + limit))
copy_tree
if ! bounded "$scratch/logs/configure" \
  cmake -S "$copy" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  echo "mutants: the copy does not configure:" >&2
  tail -n 20 "$scratch/logs/configure" >&2
  exit 2
fi
if ! build_tree "$scratch/logs/build"; then
  echo "mutants: the copy does not build without a fault:" >&2
  show_build_errors "$scratch/logs/build"
  exit 2
fi
if ! run_suite "$scratch/logs/suite"; then
  echo "mutants: the suite fails without a fault; first: $(first_failure "$scratch/logs/suite")" >&2
  tail -n 20 "$scratch/logs/suite" >&2
  exit 2
fi
echo "the suite passes without a fault ($((SECONDS - started)) s with the first build)"

# ---------------------------------------------------------------------------
# The faults

caught=0 survived=0 broken=0

# Makes fault $1 in the copy, rebuilds, runs the suite and puts the file
# back; prints the verdict.
plant() {
  local i=$1 file=${fault_file[$1]} where="line ${fault_line[$1]}:" path original
  local log=$scratch/logs/fault started_at=$SECONDS status first
  path=$copy/$file
  slurp "$path" original
  with_fault "$path" "${fault_text[$i]}" "${fault_replacement[$i]}" >"$scratch/mutant"
  cat "$scratch/mutant" >"$path"
  deadline=$((SECONDS + limit))
  build_tree "$log.build"
  status=$?
  if ((status != 0)); then
    if ((status == 124)); then
      echo "$where ERROR    $file: the build passed the limit of $limit s"
    else
      echo "$where ERROR    $file: the fault does not build"
      show_build_errors "$log.build"
    fi
    broken=$((broken + 1))
  else
    run_suite "$log.suite" --stop-on-failure
    status=$?
    first=$(first_failure "$log.suite")
    if [[ -n $first ]]; then
      echo "$where caught   $file by $first ($((SECONDS - started_at)) s)"
      caught=$((caught + 1))
    elif ((status == 124)); then
      echo "$where caught   $file by the limit of $limit s ($((SECONDS - started_at)) s)"
      caught=$((caught + 1))
    elif ((status != 0)); then
      echo "$where ERROR    $file: the suite failed with no test failed (status $status)"
      tail -n 5 "$log.suite" | sed 's/^/    /' >&2
      broken=$((broken + 1))
    else
      echo "$where survived $file ($((SECONDS - started_at)) s)"
      survived=$((survived + 1))
    fi
  fi
  # Written afresh, so that the next build sees it newer than the fault's objects.
  printf '%s' "$original" >"$path"
}

for i in "${!fault_line[@]}"; do plant "$i"; done

echo "$((SECONDS - started)) s on $jobs jobs"
planted=${#fault_line[@]}
totals="$planted planted: $caught caught, $survived survived"
((broken > 0)) && totals+=", $broken errors in the list"
echo "$totals"
((broken > 0)) && exit 2
((survived > 0)) && exit 1
exit 0
