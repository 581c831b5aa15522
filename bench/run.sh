#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What kavroctl costs, against the least program that does the same.
#
#   bash bench/run.sh           # start-up: every kind of one-shot run next to
#                               # /bin/true and to min_sensor.c (about a minute)
#   bash bench/run.sh watch     # a long-lived GPIO watch next to min_watch.c
#                               # (about two minutes)
#   bash bench/run.sh runtime   # start-up of a tool built with the system's
#                               # C++ runtime, -DKAVROCTL_STATIC_CXX_RUNTIME=OFF
#                               # (about a minute)
#
# Each mode prints its figures and rewrites its own section of
# bench/results.md, the one place the figures are kept. The exit status is
# 0 when every target holds, 1 when one is missed, 2 when nothing could be
# measured (a tool or a command of kavroctl missing).
#
# Start-up needs cmake, a C/C++ compiler, hyperfine and valgrind; the watch
# needs cmake and a C/C++ compiler:
#   apt-get install cmake g++ hyperfine valgrind
#
# Environment:
#   KAVROCTL_BENCH_DIR  work folder (default: ~/.cache/kavroctl-bench)
#   KAVROCTL_BUILD      an existing Release build tree of this repo to use
#                       instead of building one
#   BENCH_RESULTS       the results file to rewrite (default bench/results.md)
#   BENCH_RUNS          hyperfine runs per command (default 2000), made in
#                       BENCH_ROUNDS rounds over all commands (default 40)
#   BENCH_CPU           pin every measured process to this CPU (taskset)
#   BENCH_WATCH_SECONDS how long the watch and the loop run (default 60)
#   BENCH_WATCH_TICKS   ticks of the interval-1 run whose memory is compared
#                       with its memory after 100 ticks (default 100000)
#   BENCH_WATCH_PAIRS   loops and watches run at once at 50 ms (default 5)
set -euo pipefail

usage() { sed -n '3,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }
mode=${1:-startup}
case $mode in
  startup | watch | runtime) ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KAVROCTL_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavroctl-bench}
results=${BENCH_RESULTS:-$repo/bench/results.md}

needed=(cmake cc)
[[ $mode == startup || $mode == runtime ]] && needed+=(hyperfine valgrind)
missing=()
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]} > 0)); then
  echo "missing: ${missing[*]}; install with: apt-get install cmake g++ hyperfine valgrind" >&2
  exit 2
fi

pin=()
[[ -n ${BENCH_CPU:-} ]] && pin=(taskset -c "$BENCH_CPU")

# --- build -------------------------------------------------------------------
build=${KAVROCTL_BUILD:-$work/build}
# Commands are passed on as words: no path may hold a blank.
if [[ $work$build =~ [[:space:]] ]]; then
  echo "the work folder and the build tree must have no blank in their path" >&2
  exit 2
fi
mkdir -p "$work/null" "$work/sim" "$work/metrics"
if [[ -z ${KAVROCTL_BUILD:-} ]]; then
  # No RUNPATH, as installed: the loader finds libKAVRO.so.2 through
  # LD_LIBRARY_PATH only, and pays nothing for a build-tree path.
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_SKIP_BUILD_RPATH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kavroctl kavro_sim >/dev/null
fi
kavroctl=$build/src/kavroctl
if [[ $mode == runtime ]]; then
  # The same tool, linked against the system's C++ runtime, as a
  # distribution would build it.
  shared_build=$work/build-shared-runtime
  cmake -S "$repo" -B "$shared_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_SKIP_BUILD_RPATH=ON -DKAVROCTL_STATIC_CXX_RUNTIME=OFF >/dev/null
  cmake --build "$shared_build" -j"$(nproc)" --target kavroctl >/dev/null
  kavroctl=$shared_build/src/kavroctl
fi
sim_dir=$build/simboard
null_dir=$work/null
[[ -x $kavroctl && -e $sim_dir/libKAVRO.so.2 ]] || { echo "no kavroctl or libKAVRO.so.2 in $build" >&2; exit 2; }

cflags=(-O2 -Wall -Wextra -I"$repo/src")
cc "${cflags[@]}" -fPIC -shared -Wl,-soname,libKAVRO.so.2 \
  -o "$null_dir/libKAVRO.so.2" "$repo/bench/null_eapi.c"
toggling_dir=$work/null-toggling
mkdir -p "$toggling_dir"
cc "${cflags[@]}" -DNULL_EAPI_TOGGLING_LEVELS -fPIC -shared -Wl,-soname,libKAVRO.so.2 \
  -o "$toggling_dir/libKAVRO.so.2" "$repo/bench/null_eapi.c"
# The least programs are hardened as the tool is (cmake/hardening.cmake),
# so that a ratio compares like with like: bind-now and the stack
# protector cost both the same.
hardening=(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fPIE -pie -Wl,-z,relro,-z,now)
for program in min_sensor min_watch; do
  cc "${cflags[@]}" "${hardening[@]}" -o "$work/$program" "$repo/bench/$program.c" \
    -L"$null_dir" -l:libKAVRO.so.2
done
for program in peak_rss watch_probe; do
  cc "${cflags[@]}" -o "$work/$program" "$repo/bench/$program.c"
done

# The simulated board's default board, its GPIO state in a fresh file, no trace.
unset KAVRO_SIM_BOARD KAVRO_SIM_TRACE
export KAVRO_SIM_STATE=$work/sim/state
rm -f "$KAVRO_SIM_STATE"

# --- helpers -----------------------------------------------------------------
# ratio A B [DIGITS]: A / B to two decimals, or to DIGITS. Targets are
# judged on six, so that a figure just over its limit cannot round under it.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (b + 0 == 0) printf "none"; else printf "%.*f", d, a / b }'; }
exact() { ratio "$1" "$2" 6; }
shown() { awk -v r="$1" 'BEGIN { printf "%.3f", r }'; }
within() { awk -v r="$1" -v l="$2" 'BEGIN { exit !(r <= l) }'; }
below() { awk -v r="$1" -v l="$2" 'BEGIN { exit !(r < l) }'; }
thousands() {
  local n=$1 grouped=""
  while ((${#n} > 3)); do grouped=",${n: -3}$grouped" n=${n:0:${#n}-3}; done
  echo "$n$grouped"
}

# The tool's answer to a help request, or nothing: which commands a build
# has. The build has no RUNPATH, so it needs a library to load at all.
usage_of() { LD_LIBRARY_PATH=$null_dir "$kavroctl" "$@" 2>/dev/null || true; }

failed=0
verdicts=()
equal() { [[ $1 == "$2" ]]; }
# verdict TEXT VALUE LIMIT [below | equal]: one target line (VALUE at most
# LIMIT, under it, or equal to it) into verdicts[], and the exit status.
verdict() {
  local test=${4:-within} mark=ok
  # A figure that could not be taken is a miss, never a pass.
  [[ $2 =~ ^-?[0-9]+(\.[0-9]+)?$ ]] && "$test" "$2" "$3" || { mark=MISSED; failed=1; }
  verdicts+=("- $1: $mark")
}

# write_section NAME (its body on stdin) and provenance.
source "$repo/bench/results.sh"

# --- start-up ------------------------------------------------------------------
runs=${BENCH_RUNS:-2000}
rounds=${BENCH_ROUNDS:-40}
limit=1.2           # every original command on the null library, against min_sensor
metrics_limit=1.3   # --metrics against --sensor
stand_in_limit=30   # % more instructions on the simulated board
textfile=$work/metrics/kavro.prom

# Rows: labels[], commands[]; original[] marks the commands that the 1.2
# target binds, metrics[] those of --metrics, when this build has it.
labels=(/bin/true min_sensor)
commands=(/bin/true "$work/min_sensor")
first_kavroctl=2
original=()
for args in "--board" "--sensor" "--gpio" "--board mfg" "--sensor cpu_temp" \
  "--gpio getval 5" "--gpio setval 5 val 1" "--help"; do
  original+=(${#commands[@]})
  labels+=("kavroctl $args")
  commands+=("$kavroctl $args")
done
row_of() {  # the row of a label
  local i
  for i in "${!labels[@]}"; do [[ ${labels[i]} == "$1" ]] && { echo "$i"; return; }; done
  return 1
}
metrics=()
if [[ $(usage_of --metrics --help) == "Usage: kavroctl --metrics"* ]]; then
  for args in "--metrics" "--metrics json" "--metrics textfile PATH"; do
    metrics+=(${#commands[@]})
    labels+=("kavroctl $args")
    commands+=("$kavroctl ${args/PATH/$textfile}")
  done
fi

# min_sensor must be what it claims: kavroctl --sensor's bytes and status.
check_min_sensor() {
  local lib expected actual
  for lib in "$null_dir" "$sim_dir"; do
    expected=$(LD_LIBRARY_PATH=$lib "$kavroctl" --sensor; echo "status $?")
    actual=$(LD_LIBRARY_PATH=$lib "$work/min_sensor"; echo "status $?")
    if [[ $expected != "$actual" ]]; then
      echo "min_sensor does not print what kavroctl --sensor prints on $lib" >&2
      exit 1
    fi
  done
}

# A textfile run that wrote nothing would be measured as a cheap failure.
check_textfile() {
  local lib
  ((${#metrics[@]} > 0)) || return 0
  for lib in "$null_dir" "$sim_dir"; do
    rm -f "$textfile"
    if ! LD_LIBRARY_PATH=$lib $kavroctl --metrics textfile "$textfile" || [[ ! -s $textfile ]]; then
      echo "kavroctl --metrics textfile wrote no file on $lib" >&2
      exit 1
    fi
  done
}

# Median wall time in microseconds of every command, one per line: the
# median of its medians over rounds that each run every command, so that a
# change in the machine's load during the measurement hits all alike.
wall_times() {
  local csv=$work/wall.csv medians=$work/wall.medians round
  : >"$medians"
  for ((round = 0; round < rounds; ++round)); do
    if ! LD_LIBRARY_PATH=$1 "${pin[@]}" hyperfine -N --style none --warmup 5 \
      --runs $((runs / rounds)) --export-csv "$csv" "${commands[@]}" \
      >/dev/null 2>"$work/hyperfine.log"; then
      cat "$work/hyperfine.log" >&2
      exit 1
    fi
    awk -F, 'NR > 1 { print NR - 2, $4 * 1e6 }' "$csv" >>"$medians"
  done
  sort -k1,1n -k2,2g "$medians" | awk '
    { value[$1, count[$1]++] = $2; if ($1 > last) last = $1 }
    END {
      for (i = 0; i <= last; ++i) {
        n = count[i]
        m = n % 2 ? value[i, (n - 1) / 2] : (value[i, n / 2 - 1] + value[i, n / 2]) / 2
        printf "%.1f\n", m
      }
    }'
}

# Instructions executed, from process start to exit, dynamic loader included.
instructions() {
  local out=$work/callgrind.out
  local count
  rm -f "$out"
  LD_LIBRARY_PATH=$1 valgrind --tool=callgrind --callgrind-out-file="$out" $2 \
    >/dev/null 2>"$work/valgrind.log"
  count=$(awk '/^(summary|totals):/ { print $2; exit }' "$out" 2>/dev/null)
  if [[ ! $count =~ ^[0-9]+$ ]]; then
    echo "no instruction count for: $2" >&2
    cat "$work/valgrind.log" >&2
    exit 1
  fi
  echo "$count"
}

# The kernel maps the pages around a fault only if they are in the page
# cache, so a peak RSS would depend on what other work has evicted: every
# file a program maps is read into the cache before it is measured.
warm_page_cache() {  # LIBRARY_DIR PROGRAM
  local file
  { LD_LIBRARY_PATH=$1 ldd "$2" 2>/dev/null || true; } |
    awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
    while read -r file; do cat "$file" >/dev/null; done
  cat "$2" >/dev/null
}

# Peak resident memory in KiB; the layout is fixed and the files cached, so
# the figure repeats.
peak_rss() {
  warm_page_cache "$1" "${2%% *}"
  LD_LIBRARY_PATH=$1 "${pin[@]}" "$work/peak_rss" $2
}

# measure LIBRARY_DIR: fills wall[], ir[] and rss[], one per row.
measure() {
  local i
  # Through a file: a failed hyperfine must end the run, not empty a column.
  wall_times "$1" >"$work/wall.txt"
  mapfile -t wall <"$work/wall.txt"
  ir=() rss=()
  for i in "${!commands[@]}"; do
    ir[i]=$(instructions "$1" "${commands[i]}")
    rss[i]=$(peak_rss "$1" "${commands[i]}")
  done
}

# The start-up table of the figures in wall[], ir[] and rss[]; with an
# argument, a column of the instructions added to that baseline's ir[].
startup_table() {
  local i header='| run | wall µs | ×true | ×min | instructions | ×min | RSS KiB | ×min |'
  local -n base=${1:-ir}
  [[ -n ${1:-} ]] && header='| run | wall µs | ×true | ×min | instructions | ×min | +% on null | RSS KiB | ×min |'
  echo "$header"
  echo "$header" | sed 's/[^|]\{1,\}/ ---: /g; s/^| ---: |/| --- |/'
  for i in "${!commands[@]}"; do
    local added=""
    if [[ -n ${1:-} ]] && ((i >= first_kavroctl)); then
      added=" $(awk -v s="${ir[i]}" -v n="${base[i]}" 'BEGIN { printf "%+.1f", (s - n) * 100 / n }') |"
    elif [[ -n ${1:-} ]]; then
      added=" – |"
    fi
    echo "| \`${labels[i]}\` | ${wall[i]} | $(ratio "${wall[i]}" "${wall[0]}") | $(ratio "${wall[i]}" "${wall[1]}") |" \
      "$(thousands "${ir[i]}") | $(ratio "${ir[i]}" "${ir[1]}") |$added" \
      "${rss[i]} | $(ratio "${rss[i]}" "${rss[1]}") |"
  done
}

# The worst ratio to min_sensor of the original commands, in one of the
# figures' arrays, and the row where it is.
worst_original() {
  local -n figure=$1
  local i worst=0 where=""
  for i in "${original[@]}"; do
    local r
    r=$(exact "${figure[i]}" "${figure[1]}")
    if ! within "$r" "$worst"; then worst=$r where=${labels[i]}; fi
  done
  echo "$worst $where"
}

# The original commands over the limit in one of the figures' arrays, as
# "`label` ×ratio" words joined by commas; nothing when none is.
over_limit() {
  local -n figure=$1
  local i r over=()
  for i in "${original[@]}"; do
    r=$(exact "${figure[i]}" "${figure[1]}")
    within "$r" "$limit" || over+=("\`${labels[i]#kavroctl }\` ×$(shown "$r")")
  done
  local IFS=,
  echo "${over[*]}" | sed 's/,/, /g'
}

metrics_section() {
  local sensor board gpio i
  sensor=$(row_of "kavroctl --sensor") board=$(row_of "kavroctl --board") gpio=$(row_of "kavroctl --gpio")
  local three_ir=$((ir[board] + ir[sensor] + ir[gpio]))
  local three_wall
  three_wall=$(awk -v a="${wall[board]}" -v b="${wall[sensor]}" -v c="${wall[gpio]}" 'BEGIN { print a + b + c }')
  echo
  echo "### \`--metrics\`, null library"
  echo
  echo "Against \`--sensor\`, and against the three reports \`--board\`, \`--sensor\`"
  echo "and \`--gpio\` run as three processes (their sums: $(thousands "$three_ir")"
  echo "instructions, $three_wall µs)."
  echo
  echo '| run | instructions ×`--sensor` | RSS ×`--sensor` | instructions ×three | wall ×three |'
  echo '| --- | ---: | ---: | ---: | ---: |'
  for i in "${metrics[@]}"; do
    echo "| \`${labels[i]}\` | $(ratio "${ir[i]}" "${ir[sensor]}") | $(ratio "${rss[i]}" "${rss[sensor]}") |" \
      "$(ratio "${ir[i]}" "$three_ir") | $(ratio "${wall[i]}" "$three_wall") |"
  done
  local m=${metrics[0]} r
  r=$(exact "${ir[m]}" "${ir[sensor]}")
  verdict "\`--metrics\` instructions at most ×$metrics_limit \`--sensor\`'s: ×$(shown "$r")" "$r" "$metrics_limit"
  r=$(exact "${rss[m]}" "${rss[sensor]}")
  verdict "\`--metrics\` peak RSS at most ×$metrics_limit \`--sensor\`'s: ×$(shown "$r")" "$r" "$metrics_limit"
  r=$(exact "${ir[m]}" "$three_ir")
  verdict "\`--metrics\` instructions under half the three reports': ×$(shown "$r")" "$r" 0.5 below
  r=$(exact "${wall[m]}" "$three_wall")
  verdict "\`--metrics\` wall time under half the three reports': ×$(shown "$r")" "$r" 0.5 below
}

# The verdicts on the original commands of the last measure: each figure's
# worst ratio to min_sensor's against the limit, naming every command over it.
original_verdicts() {
  verdicts=()
  local figure name worst over
  for figure in wall ir rss; do
    name=$(case $figure in wall) echo "wall time" ;; ir) echo instructions ;; rss) echo "peak RSS" ;; esac)
    worst=$(worst_original "$figure")
    verdict "$name of every original command at most ×$limit \`min_sensor\`'s: worst ×$(shown "${worst%% *}") (\`${worst#* }\`)" \
      "${worst%% *}" "$limit"
    over=$(over_limit "$figure")
    [[ -z $over ]] || verdicts[-1]+=" (over it: $over)"
  done
}

startup() {
  check_min_sensor
  check_textfile
  local section=$work/startup.md
  {
    echo "## Start-up"
    echo
    provenance
    echo "Wall times move by a few per cent between runs; instructions and memory"
    echo "do not. The tool's binary: $(thousands "$(stat -c %s "$kavroctl")") bytes."
    echo
    echo "### Null library (kavroctl's own cost)"
    echo
    measure "$null_dir"
    startup_table
    null_ir=("${ir[@]}") null_wall=("${wall[@]}") null_rss=("${rss[@]}")
    original_verdicts
    echo
    printf '%s\n' "${verdicts[@]}"
    if ((${#metrics[@]} > 0)); then
      verdicts=()
      metrics_section
      echo
      printf '%s\n' "${verdicts[@]}"
    fi

    echo
    echo "### Simulated board, default board"
    echo
    measure "$sim_dir"
    startup_table null_ir
    verdicts=()
    local i worst=0 where=""
    for ((i = first_kavroctl; i < ${#commands[@]}; ++i)); do
      local added
      added=$(awk -v s="${ir[i]}" -v n="${null_ir[i]}" 'BEGIN { printf "%.6f", (s - n) * 100 / n }')
      if ! within "$added" "$worst"; then worst=$added where=${labels[i]}; fi
    done
    verdict "instructions at most +$stand_in_limit % on the null library's: worst +$(awk -v p="$worst" 'BEGIN { printf "%.1f", p }') % (\`$where\`)" \
      "$worst" "$stand_in_limit"
    echo
    printf '%s\n' "${verdicts[@]}"
  } >"$section"
  ((${#metrics[@]} > 0)) || echo "(this build has no --metrics: its rows are left out)" >&2
  cat "$section"
  write_section startup <"$section"
}

# --- watch ---------------------------------------------------------------------
watch_seconds=${BENCH_WATCH_SECONDS:-60}
watch_ticks=${BENCH_WATCH_TICKS:-100000}
# A wake-up from a 50 ms sleep costs tens of microseconds of CPU, and that
# cost moves by half between two runs on a shared machine: several pairs
# run at once and their medians are compared.
pairs=${BENCH_WATCH_PAIRS:-5}
watch_pin=3
cpu_limit=1.5         # the watch's CPU time against the loop's
core_limit=0.1        # % of one core, at the default interval
textfile_limit=1.1    # a watch keeping a textfile against the same watch without

# probe NAME SECONDS TICKS COMMAND...: runs watch_probe in the background,
# its figures into $work/NAME.probe; probes[] keeps its process id.
probes=()
# A probe's command dies with it, so stopping the probes stops everything.
trap 'kill "${probes[@]}" 2>/dev/null || true' EXIT
probe() {
  local name=$1
  shift
  LD_LIBRARY_PATH=${probe_library:-$null_dir} "${pin[@]}" "$work/watch_probe" "$@" \
    >"$work/$name.probe" 2>"$work/$name.log" &
  probes+=($!)
}
field() { awk -v key="$2" '$1 == key { print $2 }' "$work/$1.probe"; }
# The names of a pair's probes, one of each pair: NAME.1 … NAME.pairs.
paired() { local k; for ((k = 1; k <= pairs; ++k)); do echo "$1.$k"; done; }
median_cpu() {  # NAME: the median CPU µs of NAME's pairs
  local name
  for name in $(paired "$1"); do field "$name" cpu_us; done | sort -n |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
statuses() {  # NAME...: their exit statuses, one line
  local name
  for name in "$@"; do field "$name" status; done | sort -u | paste -sd, -
}

# watch_row NAME LABEL INTERVAL CPU BASE_CPU STATUS: one row of the watch
# table, its CPU figure given, the rest from NAME's probe.
watch_row() {
  local name=$1 cpu=$4 seconds
  seconds=$(field "$name" seconds)
  echo "| \`$2\` | $3 | $seconds | $(thousands "$(field "$name" ticks)") |" \
    "$(thousands "${cpu%.*}") | $(ratio "$cpu" "$5") |" \
    "$(awk -v c="$cpu" -v s="$seconds" 'BEGIN { printf "%.3f", c / (s * 1e4) }') |" \
    "$(field "$name" early_rss_kib) | $(field "$name" late_rss_kib) |" \
    "$(field "$name" peak_kib) | $6 |"
}

watch() {
  local has_watch=1
  [[ $(usage_of --gpio --help) == *$'\nwatch '* ]] || has_watch=0
  local long_bound=$((watch_ticks / 1000 * 3 + 60))  # seconds; a bound, not a goal
  local watch_args=(--gpio watch "$watch_pin") name
  warm_page_cache "$null_dir" "$work/min_watch"
  warm_page_cache "$null_dir" "$kavroctl"
  # All at once: the loops and the watches see the same load.
  for name in $(paired loop); do probe "$name" "$watch_seconds" 0 "$work/min_watch" 50; done
  probe loop_fast "$long_bound" "$watch_ticks" "$work/min_watch" 1
  # A watch's textfile goes where its readings live on a board: a tmpfs
  # (/dev/shm here), where a write's sync does not wait for a disk.
  local has_textfile=0
  files=$(mktemp -d /dev/shm/kavroctl-bench.XXXXXX 2>/dev/null || mktemp -d "$work/files.XXXXXX")
  trap 'kill "${probes[@]}" 2>/dev/null || true; rm -rf "$files"' EXIT
  if ((has_watch)); then
    for name in $(paired watch); do probe "$name" "$watch_seconds" 0 "$kavroctl" "${watch_args[@]}"; done
    probe watch_fast "$long_bound" "$watch_ticks" "$kavroctl" "${watch_args[@]}" interval 1
    # A build whose watch has no textfile refuses the word.
    if LD_LIBRARY_PATH=$toggling_dir timeout 5 "$kavroctl" "${watch_args[@]}" count 1 \
      textfile "$files/probe.prom" </dev/null >/dev/null 2>&1; then
      has_textfile=1
      for name in $(paired textfile); do
        probe "$name" "$watch_seconds" 0 "$kavroctl" "${watch_args[@]}" textfile "$files/$name.prom"
      done
      probe_library=$toggling_dir probe textfile_fast "$long_bound" "$watch_ticks" "$kavroctl" \
        "${watch_args[@]}" interval 1 textfile "$files/textfile_fast.prom"
    fi
  fi
  local gpio_peak getval_peak
  gpio_peak=$(peak_rss "$null_dir" "$kavroctl --gpio")
  # For scale: a run that reads a pin number as the watch does.
  getval_peak=$(peak_rss "$null_dir" "$kavroctl --gpio getval $watch_pin")
  local id probe_failed=0
  for id in "${probes[@]}"; do wait "$id" || probe_failed=1; done
  if ((probe_failed)); then
    cat "$work"/*.probe "$work"/*.log >&2
    exit 1
  fi

  local loop_cpu watch_cpu=0 fast_cpu watch_fast_cpu=0
  loop_cpu=$(median_cpu loop) fast_cpu=$(field loop_fast cpu_us)
  if ((has_watch)); then watch_cpu=$(median_cpu watch) watch_fast_cpu=$(field watch_fast cpu_us); fi
  local textfile_cpu=0 textfile_fast_cpu=0
  if ((has_textfile)); then
    textfile_cpu=$(median_cpu textfile) textfile_fast_cpu=$(field textfile_fast cpu_us)
  fi
  local section=$work/watch.md
  {
    echo "## GPIO watch"
    echo
    provenance
    echo
    echo "Null library; \`kavroctl ${watch_args[*]}\` beside \`min_watch\`, all"
    echo "run at once; each ended with SIGTERM. At 50 ms, $pairs of each ran, and"
    echo "their median CPU time is shown (each pair below). Ticks are the times"
    echo "the process slept. RSS in KiB after 100 ticks and at the end; the peak"
    echo "is read at exit. One \`kavroctl --gpio\` report peaks at $gpio_peak KiB,"
    echo "one \`kavroctl --gpio getval $watch_pin\` at $getval_peak KiB."
    echo
    echo '| run | interval ms | seconds | ticks | CPU µs | ×loop | % of a core | RSS at 100 | RSS at end | peak KiB | status |'
    echo '| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |'
    watch_row loop.1 min_watch 50 "$loop_cpu" "$loop_cpu" "$(statuses $(paired loop))"
    if ((has_watch)); then
      watch_row watch.1 "kavroctl ${watch_args[*]}" 50 "$watch_cpu" "$loop_cpu" "$(statuses $(paired watch))"
    fi
    watch_row loop_fast "min_watch 1" 1 "$fast_cpu" "$fast_cpu" "$(statuses loop_fast)"
    if ((has_watch)); then
      watch_row watch_fast "kavroctl ${watch_args[*]} interval 1" 1 "$watch_fast_cpu" "$fast_cpu" "$(statuses watch_fast)"
    fi
    if ((has_textfile)); then
      watch_row textfile.1 "kavroctl ${watch_args[*]} textfile F" 50 "$textfile_cpu" "$loop_cpu" "$(statuses $(paired textfile))"
      watch_row textfile_fast "kavroctl ${watch_args[*]} interval 1 textfile F, a change every tick" 1 \
        "$textfile_fast_cpu" "$fast_cpu" "$(statuses textfile_fast)"
    fi
    echo
    if ((has_textfile)); then
      echo "The textfile F is on a tmpfs. In the last row the library finds every"
      echo "pin changed at every read, so the watch prints a line and counts a"
      echo "change at every tick, and writes the file four times a second; its"
      echo "ticks are the times it slept."
      echo
    fi
    local each=() k
    for ((k = 1; k <= pairs; ++k)); do
      each+=("$(thousands "$(field loop.$k cpu_us)")$( ((has_watch)) && echo " / $(thousands "$(field watch.$k cpu_us)")")")
    done
    echo "CPU µs of each pair at 50 ms (loop$( ((has_watch)) && echo " / watch")): $(printf '%s; ' "${each[@]}" | sed 's/; $//')."
    if ((has_watch)); then
      verdicts=()
      local seconds r failures
      seconds=$(field watch.1 seconds)
      r=$(exact "$watch_cpu" "$loop_cpu")
      verdict "CPU time at most ×$cpu_limit the loop's, over ${seconds} s: ×$(shown "$r")" "$r" "$cpu_limit"
      r=$(awk -v c="$watch_cpu" -v s="$seconds" 'BEGIN { printf "%.6f", c / (s * 1e4) }')
      verdict "CPU time under $core_limit % of one core: $(shown "$r") %" "$r" "$core_limit" below
      for name in watch.1 watch_fast; do
        r=$(field $name peak_kib)
        verdict "peak RSS at interval $([[ $name == watch.1 ]] && echo 50 || echo 1) within one \`--gpio\` report's ($gpio_peak KiB): $r KiB" \
          "$r" "$gpio_peak"
      done
      verdict "RSS after $(thousands "$(field watch_fast late_ticks)") ticks at interval 1 equal to its RSS after $(field watch_fast early_ticks): $(field watch_fast late_rss_kib) and $(field watch_fast early_rss_kib) KiB" \
        "$(field watch_fast late_rss_kib)" "$(field watch_fast early_rss_kib)" equal
      verdict "at least $(thousands "$watch_ticks") ticks at interval 1: $(thousands "$(field watch_fast late_ticks)")" \
        "$watch_ticks" "$(field watch_fast late_ticks)"
      if ((has_textfile)); then
        r=$(exact "$textfile_cpu" "$watch_cpu")
        verdict "CPU time with a textfile at most ×$textfile_limit the same watch's without, over ${seconds} s (its 15 s rewrites included): ×$(shown "$r")" \
          "$r" "$textfile_limit"
        verdict "RSS with a textfile and a change every tick, after $(thousands "$(field textfile_fast late_ticks)") ticks at interval 1, equal to its RSS after $(field textfile_fast early_ticks): $(field textfile_fast late_rss_kib) and $(field textfile_fast early_rss_kib) KiB" \
          "$(field textfile_fast late_rss_kib)" "$(field textfile_fast early_rss_kib)" equal
      fi
      failures=$(for name in $(paired watch) watch_fast $( ((has_textfile)) && echo "$(paired textfile) textfile_fast"); do
        field "$name" status
      done | grep -cvx 0 || true)
      verdict "SIGTERM ends every watch with status 0: $(statuses $(paired watch) watch_fast)" "$failures" 0 equal
      echo
      printf '%s\n' "${verdicts[@]}"
    fi
  } >"$section"
  cat "$section"
  if ((!has_watch)); then
    echo "this build has no --gpio watch: only the loop was measured, the results file is left as it is" >&2
    exit 2
  fi
  write_section watch <"$section"
}

# --- runtime -------------------------------------------------------------------
# The start-up figures of a tool that uses the system's C++ runtime, against
# the same limits as the default build's.
runtime() {
  check_min_sensor
  local section=$work/runtime.md
  {
    echo "## Start-up with the system's C++ runtime"
    echo
    provenance
    echo "Built with \`-DKAVROCTL_STATIC_CXX_RUNTIME=OFF\`, as a distribution that"
    echo "wants the runtime's security updates would build it; null library. The"
    echo "tool's binary: $(thousands "$(stat -c %s "$kavroctl")") bytes, needing"
    echo "$(readelf -d "$kavroctl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ' | sed 's/ /, /g')."
    echo
    measure "$null_dir"
    startup_table
    original_verdicts
    echo
    printf '%s\n' "${verdicts[@]}"
  } >"$section"
  cat "$section"
  write_section runtime <"$section"
}

"$mode"
exit "$failed"
