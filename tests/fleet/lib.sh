# SPDX-License-Identifier: Apache-2.0
# Helpers of the tests on the monitoring stack; sourced, not run.
#
# Servers: every one listens on 127.0.0.1 on a port that was free a moment
# before, is waited for with a deadline, and is stopped when the test exits,
# however it exits.

server_pids=()
helpers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# fail, die, skip, finish_checks and require_tool (a program the test needs,
# from a Debian package: skipped here when missing, a failure under CI).
source "$helpers_dir/../install/checks.sh"

stop_pid() { # pid [seconds to wait after SIGTERM, default 5]
  local pid=$1 tick
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((tick = 0; tick < ${2:-5} * 10; tick++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 0
}

stop_servers() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${server_pids[@]}"; do
    stop_pid "$pid"
  done
  server_pids=()
}

# A scratch directory of the test's own; it and every server go at exit.
make_scratch() {
  scratch=$(mktemp -d -t kavroctl-fleet.XXXXXX) || exit 1
  trap 'stop_servers; rm -rf "$scratch"' EXIT
  trap 'exit 1' INT TERM HUP
}

http() { python3 "$helpers_dir/prom.py" "$@"; }

# Starts a server whose arguments hold the word PORT, replaced by a free
# port, and waits until `url_path` on that port answers 200. Another
# program may take the port between the choice and the bind: then the
# server exits and another port is tried. Waits server_wait seconds for
# each try (default 30). Sets server_port and server_pid; says on stderr
# which program did not start.
start_server() { # log url_path command...
  local log=$1 url_path=$2 attempt port pid
  shift 2
  for ((attempt = 0; attempt < 3; attempt++)); do
    port=$(http free-port) || return 1
    "${@//PORT/$port}" >>"$log" 2>&1 &
    pid=$!
    server_pids+=("$pid")
    if http wait "http://127.0.0.1:$port$url_path" "$pid" "${server_wait:-30}"; then
      server_port=$port
      server_pid=$pid
      return 0
    fi
    stop_pid "$pid"
  done
  echo "did not start: $1 (see $log)" >&2
  return 1
}

# Polls `condition` (a command) every 0.2 s until it holds; a failure of
# the test once `seconds` pass.
wait_for() { # description seconds condition...
  local description=$1 seconds=$2 deadline=$((SECONDS + $2))
  shift 2
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.2
  done
  fail "within $seconds s: $description"
  return 1
}

# node_exporter with the textfile collector only, reading directory $2.
start_node_exporter() { # log directory
  start_server "$1" /metrics prometheus-node-exporter \
    --web.listen-address=127.0.0.1:PORT \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$2"
}

# A throwaway root at $root (tests/install/root.sh, which the caller
# sources) holding the programs named, node_exporter, and both packages'
# files unpacked from $out, with no maintainer script run.
make_exporter_root() { # program...
  local package arch
  arch=$(dpkg --print-architecture)
  make_root "$@" || die "could not make the root"
  copy_into_root "$(command -v prometheus-node-exporter)" || die "could not copy node_exporter into the root"
  for package in kavroctl kavroctl-simboard; do
    dpkg-deb -x "$out/${package}_${version}-1_${arch}.deb" "$root" || die "no package $package in $out"
  done
}

# A copy of the shipped file $1 at $2 with the sed substitutions (-E, no
# flags) that follow applied in turn. A substitution that matches nothing
# fails: the shipped file no longer has what the copy replaces, and the
# test would otherwise run with the shipped value unnoticed.
copy_with() { # shipped copy substitution...
  local shipped=$1 copy=$2 substitution
  shift 2
  cp "$shipped" "$copy" || return 1
  for substitution in "$@"; do
    if [[ -z $(sed -nE "${substitution}p" "$copy") ]]; then
      fail "$(basename "$shipped"): nothing matches the substitution $(printf '%q' "$substitution")"
      return 1
    fi
    sed -E -i "$substitution" "$copy"
  done
}
