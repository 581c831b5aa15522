# SPDX-License-Identifier: Apache-2.0
# A throwaway Debian bookworm root booted with systemd as PID 1, for the
# tests of the packages' units under the real service manager; sourced
# after tests/fleet/lib.sh, not run.
#
# The root is made once with mmdebstrap, from the apt sources this machine
# uses, and kept in a cache outside the source tree, named by a hash of
# what it holds (the package list, the sources and the recipe below): it is
# made again when one of them changes. Each test boots a copy of its own
# with systemd-nspawn, on a private network, and runs commands inside
# through nsenter. Every wait is bounded, and the container is stopped
# however the test ends.

box_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
box_cache=${KAVROCTL_TEST_CACHE:-/var/cache/kavroctl-tests}
# What the root holds besides apt and the essential packages: systemd as
# PID 1, the bus its tools talk over, and node_exporter, so that nothing
# is fetched once the container runs.
box_packages=(systemd systemd-sysv dbus prometheus-node-exporter)
box_pid1="" box_nspawn="" box_root="" box_boots=0

require_box_tools() {
  if ((EUID != 0)); then
    [[ ${CI:-} == true ]] && { echo "FAIL: needs root for systemd-nspawn, which CI has" >&2; exit 1; }
    skip "needs root for systemd-nspawn"
  fi
  require_tool mmdebstrap mmdebstrap
  require_tool systemd-nspawn systemd-container
  require_tool nsenter util-linux
  require_tool flock util-linux
  require_tool python3 python3
}

# The apt sources of this machine that name bookworm, in the order apt
# reads them; empty where none does (mmdebstrap then uses Debian's own).
box_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] && grep -qw bookworm "$file" && echo "$file"
  done
}

# Makes the root at $1 (a new directory).
box_recipe() {
  local sources=() packages
  mapfile -t sources < <(box_sources)
  packages=$(IFS=,; echo "${box_packages[*]}")
  mmdebstrap --variant=apt --include="$packages" bookworm "$1" "${sources[@]}" || return
  # The container's own name for itself, and no login prompt on the
  # console nspawn gives it: the boot log is all the test reads there.
  echo kavro-box >"$1/etc/hostname"
  ln -sf /dev/null "$1/etc/systemd/system/console-getty.service"
}

# Sets cached_root to the cached root, made first when it is missing. Two
# test runs at once take turns to make it; a root not used for a week, left
# by another recipe, goes.
box_cached_root() {
  local key
  key=$({
    printf '%s\n' "${box_packages[@]}"
    box_sources | xargs -r cat
    declare -f box_recipe
  } | sha256sum | cut -c1-16)
  cached_root=$box_cache/bookworm-$key
  mkdir -p "$box_cache" || die "cannot make $box_cache"
  exec {box_lock}>"$box_cache/.lock"
  flock -w 600 "$box_lock" || die "another test run held the root cache's lock for 10 minutes"
  if [[ ! -d $cached_root ]]; then
    rm -rf --one-file-system "$cached_root.new"
    box_recipe "$cached_root.new" >"$box_cache/mmdebstrap.log" 2>&1 ||
      die "mmdebstrap failed:\n$(tail -15 "$box_cache/mmdebstrap.log")"
    mv "$cached_root.new" "$cached_root"
  fi
  touch "$cached_root"
  find "$box_cache" -mindepth 1 -maxdepth 1 -type d -name 'bookworm-*' -mtime +7 \
    -exec rm -rf --one-file-system {} +
  exec {box_lock}>&-
}

# A scratch directory and a copy of the cached root in it, at $box_root.
# The container, every server and the scratch go when the test exits.
make_box() {
  scratch=$(mktemp -d -t kavroctl-systemd.XXXXXX) || exit 1
  trap 'box_stop; stop_servers; rm -rf --one-file-system "$scratch"' EXIT
  trap 'exit 1' INT TERM HUP
  box_cached_root
  box_root=$scratch/root
  cp -a --reflink=auto "$cached_root" "$box_root" || die "could not copy the cached root"
}

# Boots the root with the packages directory $box_packages_dir (if set)
# bound read-only at /packages, and waits until the manager says the boot
# is over; the boot's console goes to $scratch/boot-N.log.
box_packages_dir=""
box_boot() {
  local tick state binds=()
  [[ -n $box_packages_dir ]] && binds=(--bind-ro="$box_packages_dir:/packages")
  box_boots=$((box_boots + 1))
  systemd-nspawn --quiet --boot --directory="$box_root" --register=no --keep-unit \
    --private-network --console=read-only "${binds[@]}" \
    >"$scratch/boot-$box_boots.log" 2>&1 </dev/null &
  box_nspawn=$! box_pid1=""
  for ((tick = 0; tick < 300; tick++)); do
    box_pid1=$(pgrep -P "$box_nspawn" | head -n 1)
    [[ -n $box_pid1 ]] && break
    kill -0 "$box_nspawn" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $box_pid1 ]] || die "the container did not start:\n$(tail -5 "$scratch/boot-$box_boots.log")"
  for ((tick = 0; tick < 600; tick++)); do
    state=$(in_box systemctl is-system-running 2>/dev/null)
    [[ $state == running || $state == degraded ]] && return 0
    sleep 0.1
  done
  die "the boot did not end within 60 s (state '$state'):\n$(tail -5 "$scratch/boot-$box_boots.log")"
}

# Stops the container: the manager shuts down on SIGTERM to nspawn, given
# 30 s; then it is killed.
box_stop() {
  [[ -n $box_nspawn ]] || return 0
  stop_pid "$box_nspawn" 30
  box_nspawn="" box_pid1=""
}

box_reboot() {
  box_stop
  box_boot
}

# Runs a command inside the container, with a clean environment and a
# bound of 60 s.
in_box() {
  timeout 60 nsenter --target="$box_pid1" --all \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"
}

# Runs a program of this machine in the container's network only (its
# loopback is where node_exporter listens).
in_box_network() {
  nsenter --target="$box_pid1" --net "$@"
}

box_scrape_url=http://127.0.0.1:9100/metrics
# node_exporter's page as seen from inside, into $scratch/scrape.
box_scrape() {
  in_box_network python3 "$helpers_dir/prom.py" get "$box_scrape_url" >"$scratch/scrape"
}
box_wait_exporter() {
  in_box_network python3 "$helpers_dir/prom.py" wait "$box_scrape_url" "$box_nspawn" 30
}
scrape_value() { # series
  awk -v series="$1" '$1 == series { print $2 }' "$scratch/scrape"
}

# The packages named, by apt from the bound packages directory, with no
# network: the root holds every dependency already.
box_apt() { # verb package...
  in_box env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o APT::Sandbox::User=root "$@" \
    >>"$scratch/apt.log" 2>&1
}

# The .deb of package $1 in the directory $2 (one of each name there).
package_file() { # package directory
  local files
  files=("$2/$1"_*.deb)
  [[ ${#files[@]} == 1 && -f ${files[0]} ]] || return 1
  echo "${files[0]}"
}

# Points the units at the simulated board with the drop-in docs/fleet.md
# gives for the metrics service (the watch gets the same), then installs
# both packages: their first runs already read the simulated board.
box_install_both() {
  local unit
  for unit in kavroctl-metrics.service kavroctl-gpio-watch@.service; do
    mkdir -p "$box_root/etc/systemd/system/$unit.d"
    printf '[Service]\nEnvironment=LD_LIBRARY_PATH=/usr/lib/kavroctl-simboard\n' \
      >"$box_root/etc/systemd/system/$unit.d/simboard.conf"
  done
  box_apt install "/packages/$(basename "$(package_file kavroctl "$box_packages_dir")")" \
    "/packages/$(basename "$(package_file kavroctl-simboard "$box_packages_dir")")" ||
    die "apt could not install the packages:\n$(tail -15 "$scratch/apt.log")"
}

# A test's start: the root made and booted with the packages directory $1
# bound.
box_start() { # packages-directory
  box_packages_dir=$1
  require_box_tools
  make_box
  box_boot
}
# The same, then both packages installed and node_exporter answering
# inside.
box_start_with_packages() { # packages-directory
  box_start "$1"
  box_install_both
  box_wait_exporter || die "node_exporter does not answer in the container"
}

# A board file for the simulated board, read by the units' next runs
# (empty: the default board).
set_board() { # text
  local unit
  if [[ -z $1 ]]; then
    rm -f "$box_root/etc/kavro-board.txt"
    for unit in kavroctl-metrics.service kavroctl-gpio-watch@.service; do
      rm -f "$box_root/etc/systemd/system/$unit.d/board.conf"
    done
  else
    printf '%s\n' "$1" >"$box_root/etc/kavro-board.txt"
    for unit in kavroctl-metrics.service kavroctl-gpio-watch@.service; do
      mkdir -p "$box_root/etc/systemd/system/$unit.d"
      printf '[Service]\nEnvironment=KAVRO_SIM_BOARD=/etc/kavro-board.txt\n' \
        >"$box_root/etc/systemd/system/$unit.d/board.conf"
    done
  fi
  in_box systemctl daemon-reload || die "daemon-reload failed"
}

# The journal's position now; and its lines after such a position, of the
# units given (all of them when none is) or, with _PID=1, the manager's
# own, one a line as journalctl's short-monotonic form shows them.
journal_cursor() {
  in_box journalctl --quiet --show-cursor --lines=0 | sed -n 's/^-- cursor: //p'
}
journal_since() { # cursor [unit...] [_PID=1]
  local cursor=$1
  shift
  in_box journalctl --quiet --no-pager --output=json --after-cursor="$cursor" |
    python3 "$box_dir/journal_lines.py" "$@"
}

# Seconds in a time span as systemctl shows one ("5min", "1min 30s",
# "500ms"), whole.
span_seconds() {
  awk '{
    total = 0
    for (i = 1; i <= NF; i++) {
      value = $i + 0; unit = $i; sub(/^[0-9.]+/, "", unit)
      if (unit == "ms") total += value / 1000
      else if (unit == "us") total += value / 1e6
      else if (unit == "min") total += value * 60
      else if (unit == "h") total += value * 3600
      else if (unit == "d") total += value * 86400
      else total += value
    }
    printf "%d\n", total
  }' <<<"$1"
}

# A property of a unit.
unit_property() { # unit property
  in_box systemctl show --value --property="$2" "$1"
}

# Waits up to $1 seconds until the command after it succeeds; the caller
# says what failed. (The fleet tests' wait_for fails the test itself.)
holds_within() { # seconds command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# The start times of the metrics service's next $1 runs, in microseconds of the
# monotonic clock, one a line; within $2 seconds.
next_starts() { # count seconds
  local count=$1 deadline=$((SECONDS + $2)) last now starts=()
  last=$(unit_property kavroctl-metrics.service ExecMainStartTimestampMonotonic)
  while ((${#starts[@]} < count && SECONDS < deadline)); do
    now=$(unit_property kavroctl-metrics.service ExecMainStartTimestampMonotonic)
    if [[ -n $now && $now != 0 && $now != "$last" ]]; then
      starts+=("$now")
      last=$now
    fi
    sleep 0.2
  done
  printf '%s\n' "${starts[@]}"
}

# Waits for the metrics service's next run to start and end, within $1
# seconds.
next_run() { # seconds
  local started
  started=$(next_starts 1 "$1")
  [[ -n $started ]] || return 1
  holds_within "$1" eval '[[ $(unit_property kavroctl-metrics.service ActiveState) != activating ]]'
}

# Lines of the journal that tell of the sandbox refusing a call: a process
# killed by the system call filter, or a call refused with EPERM.
sandbox_denials() { # cursor
  journal_since "$1" | grep -E 'SIGSYS|status=31/SYS|Operation not permitted|audit.*seccomp' || true
}

# node_textfile_scrape_error sampled 5 times a second, from inside, into
# $scratch/samples until stop_sampler or the test's end; mark_phase NAME
# starts a phase of the test, and phase_errors prints, for each phase, its
# samples, how many of them were not 0, the longest run of those one after
# another, and how many scrapes had no answer.
phases=() sampler=""
start_sampler() {
  # nsenter becomes the sampler: $! is what stop_sampler ends.
  nsenter --target="$box_pid1" --net python3 "$helpers_dir/prom.py" sample "$box_scrape_url" \
    node_textfile_scrape_error 0.2 >>"$scratch/samples" &
  sampler=$!
  server_pids+=("$sampler")
}
stop_sampler() { [[ -z $sampler ]] || stop_pid "$sampler"; }
mark_phase() { phases+=("$EPOCHREALTIME $1"); }
phase_errors() {
  printf '%s\n' "${phases[@]}" | awk '
    NR == FNR { start[NR] = $1; $1 = ""; name[NR] = substr($0, 2); count = NR; next }
    {
      for (p = count; p >= 1 && $1 < start[p]; p--) {}
      if (p < 1) next
      if (p != last) { run = 0; last = p }
      samples[p]++
      if ($2 == "-") unanswered[p]++
      if ($2 != "0" && $2 != "-") {
        errors[p]++
        if (++run > longest[p]) longest[p] = run
      } else {
        run = 0
      }
    }
    END {
      for (p = 1; p <= count; p++)
        printf "%s\t%d\t%d\t%d\t%d\n", name[p], samples[p], errors[p], longest[p], unanswered[p]
    }
  ' - "$scratch/samples"
}
