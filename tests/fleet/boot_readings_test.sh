#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The readings on a tmpfs, as the packages lay them out, read by the real
# node_exporter from its own textfile directory. A throwaway root holds
# both packages' files (unpacked, no scripts run) and node_exporter,
# which runs chrooted into it with Debian's default textfile directory; the
# metrics service's command, read from the installed unit, runs there
# through kavro-sim on the simulated board.
# - Each boot, systemd-tmpfiles makes an empty kavro.prom on /run, so the
#   first scrape after a reboot has no readings (not the last boot's) and
#   no scrape error, although the link in node_exporter's directory is
#   persistent.
# - A run's readings are served; node_textfile_mtime_seconds, read through
#   the link, is the file's and moves with each run.
# - A run writes nothing outside /run and /tmp.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
source "$helpers_dir/../install/root.sh"

out=$1 version=$2
require_root_tools
require_tool prometheus-node-exporter prometheus-node-exporter
require_tool systemd-tmpfiles systemd
require_tool python3 python3
make_scratch
root=$scratch/root
make_exporter_root readlink
link=$root/var/lib/prometheus/node-exporter/kavro.prom
[[ -L $link ]] || die "the packages put no link into node_exporter's directory"
command=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/kavroctl-metrics.service")
read -ra run <<<"/usr/bin/kavro-sim $command"

boot() {
  rm -rf "${root:?}/run" && mkdir "$root/run" &&
    guarded systemd-tmpfiles --root="$root" --create --boot kavroctl.conf ||
    die "systemd-tmpfiles at boot failed"
}
metrics_run() {
  guarded timeout 10 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin KAVRO_SIM_STATE=/tmp/gpio-state \
    chroot "$root" "${run[@]}" >"$scratch/run.out" 2>&1 ||
    fail "the metrics service's command in the root failed:\n$(cat "$scratch/run.out")"
}
scrape() { http get "$url" >"$scratch/scrape" || die "scraping node_exporter failed"; }
scrape_error() { sed -n 's/^node_textfile_scrape_error //p' "$scratch/scrape"; }
served_mtime() {
  sed -n 's|^node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/kavro.prom"} ||p' "$scratch/scrape" |
    awk '{ printf "%d\n", $1 }'
}
file_mtime() { stat -c %Y "$root/run/kavroctl/kavro.prom"; }
kavro_samples() { http samples kavro <"$scratch/scrape"; }

boot
start_server "$scratch/node_exporter.log" /metrics chroot "$root" /usr/bin/prometheus-node-exporter \
  --web.listen-address=127.0.0.1:PORT --web.disable-exporter-metrics \
  --collector.disable-defaults --collector.textfile ||
  die "node_exporter did not start in the root:\n$(tail -5 "$scratch/node_exporter.log")"
url=http://127.0.0.1:$server_port/metrics

# The boot before: a run, its readings served.
metrics_run
scrape
[[ $(scrape_error) == 0 ]] || fail "before the reboot: node_textfile_scrape_error $(scrape_error)"
[[ -n $(http samples kavro_up <"$scratch/scrape") ]] || fail "before the reboot: no kavro_up served"

# The first scrape after a reboot, before the timer's first run.
boot
scrape
[[ $(scrape_error) == 0 ]] || fail "first scrape after boot: node_textfile_scrape_error $(scrape_error)"
[[ -z $(kavro_samples) ]] || fail "first scrape after boot serves readings of the boot before:\n$(kavro_samples)"
[[ $(served_mtime) == "$(file_mtime)" ]] ||
  fail "first scrape after boot: mtime $(served_mtime), the file's is $(file_mtime)"

# The timer's first run after boot: nothing written outside /run and /tmp.
touch -d '-10 seconds' "$root/run/kavroctl/kavro.prom"
scrape
boot_mtime=$(served_mtime)
touch "$scratch/before-run"
metrics_run
written=$(cd "$root" && find . \( -path ./run -o -path ./tmp -o -path ./proc \) -prune -o -newer "$scratch/before-run" -print)
[[ -z $written ]] || fail "a run wrote outside /run and /tmp:\n$written"
scrape
[[ $(scrape_error) == 0 ]] || fail "after the first run: node_textfile_scrape_error $(scrape_error)"
listing=$(diff <(http samples kavro <"$root/run/kavroctl/kavro.prom") <(kavro_samples))
[[ -z $listing ]] || fail "the scrape's kavro samples differ from the file's (< file, > scrape):\n$listing"
first_mtime=$(served_mtime)
((first_mtime > boot_mtime)) || fail "the mtime served did not move with the first run: $boot_mtime, then $first_mtime"
[[ $first_mtime == "$(file_mtime)" ]] || fail "the mtime served is $first_mtime, the file's $(file_mtime)"

# The next run, in a later second (node_exporter serves whole seconds).
for ((tick = 0; tick < 30 && $(date +%s) <= first_mtime; tick++)); do sleep 0.1; done
metrics_run
scrape
(($(served_mtime) > first_mtime)) ||
  fail "the mtime served did not move with the next run: $first_mtime, then $(served_mtime)"

finish_checks
