#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The kavroctl package's maintainer scripts, as debhelper generated them
# with the package's own snippets, run by dpkg on a throwaway root through
# install, two upgrades, removal and purge, with the real
# deb-systemd-helper and systemd-tmpfiles keeping their state in the root.
#
#   maintainer_scripts_test.sh SOURCE PACKAGES VERSION chroot
#     The scripts run chrooted into the root, where systemd counts as
#     running (/run/systemd/system exists) and systemctl is a stand-in that
#     records each call. The calls and what they leave are checked after
#     each step: the timer enabled and started on install, its service not
#     started; kept enabled and restarted on an upgrade, with the running
#     watches, and kept disabled when the admin disabled it; on removal the
#     timer, its service and every GPIO watch instance stopped, their
#     enablement kept; on purge nothing left that the package or its units
#     made, the admin's enablement of watches included.
#   maintainer_scripts_test.sh SOURCE PACKAGES VERSION dpkg-root
#     The scripts run outside the root with DPKG_ROOT set, as when a root is
#     set up from outside: the same files are made and removed in the root,
#     and systemctl (a recording stand-in first on the PATH) is never called.
#
# The second and third versions are made here from the source tree, as
# revisions 2 and 3 of the same version.
set -uo pipefail
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/root.sh"
source "$(dirname "$0")/make_packages.sh"

source=$1 out=$2 version=$3 mode=$4
require_root_tools
require_tool deb-systemd-helper init-system-helpers
require_tool systemd-tmpfiles systemd
arch=$(dpkg --print-architecture)
make_scratch
root=$scratch/root

package_of() { echo "$scratch/release-$1/kavroctl_${version}-$1_${arch}.deb"; }
mkdir -p "$scratch/release-1"
cp "$out/kavroctl_${version}-1_${arch}.deb" "$scratch/release-1/" || fail "no package in $out"
for release in 2 3; do
  build_debian_packages "$source" "$scratch/release-$release" "$default_options" "$release" ||
    fail "the packages of revision $release were not made"
done
((failures == 0)) || finish_checks

calls=$root/var/log/systemctl.calls
active=$root/var/lib/systemctl-stand-in/active
if [[ $mode == chroot ]]; then
  make_root rm readlink systemd-tmpfiles || die "could not make the root"
  add_systemd_helpers || die "could not copy deb-systemd-helper into the root"
  # Not where deb-systemd-helper looks for systemctl (it makes the
  # enablement links itself then), but first on the PATH.
  install -D -m 0755 "$(dirname "$0")/systemctl-stand-in" "$root/usr/local/sbin/systemctl"
  mkdir -p "$root/run/systemd/system"
else
  make_root || die "could not make the root"
  mkdir -p "$scratch/bin" "$root/run/systemd/system"
  cp "$(dirname "$0")/systemctl-stand-in" "$scratch/bin/systemctl"
  root_path=$scratch/bin:$PATH
  root_dpkg_options=(--force-script-chrootless)
  export SYSTEMCTL_STAND_IN_LOG=$calls SYSTEMCTL_STAND_IN_ACTIVE=$active
fi
: >"$calls"
mkdir -p "${active%/*}"

# Everything in the root but dpkg's database and logs and the stand-in's
# state, with its type and link target: after the purge it must be as it
# was before the first install.
tree() {
  (cd "$root" && find . \( -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/lib/systemctl-stand-in \
    -o -path ./proc \) -prune -o -printf '%p %y %l\n' | sort)
}
before=$(tree)

# An earlier version wrote its readings into node_exporter's directory, and
# a run of it was killed; links there that are not kavroctl's stay.
textfiles=$root/var/lib/prometheus/node-exporter
mkdir -p "$textfiles"
printf 'kavro_up 1\n' >"$textfiles/kavro.prom"
: >"$textfiles/.kavro.prom.0123456789abcdef.tmp"
ln -s /run/other/apt.prom "$textfiles/apt.prom"
ln -s /srv/readings/kavro-gpio-4.prom "$textfiles/kavro-gpio-4.prom"
before+=$'\n'"./var/lib/prometheus d "$'\n'"./var/lib/prometheus/node-exporter d "
before+=$'\n'"./var/lib/prometheus/node-exporter/apt.prom l /run/other/apt.prom"
before+=$'\n'"./var/lib/prometheus/node-exporter/kavro-gpio-4.prom l /srv/readings/kavro-gpio-4.prom"
before=$(sort <<<"$before")

# --- what the admin does, as systemctl would ------------------------------------
wants=$root/etc/systemd/system
admin_enable() { # unit [template]
  mkdir -p "$wants/$2"
  ln -sf "/lib/systemd/system/${3:-$1}" "$wants/$2/$1"
}
admin_start() { echo "$1" >>"$active"; }
admin_disable() { rm -f "$wants"/*.wants/"$1"; }
admin_stop() { [[ -f $active ]] && { grep -vxF "$1" "$active" >"$active.new"; mv "$active.new" "$active"; }; }

# --- checks ---------------------------------------------------------------------
# The calls made since the last step, each without its option words.
calls_made() {
  awk '{ line = ""; for (i = 1; i <= NF; i++) if ($i !~ /^-/) line = line (line ? " " : "") $i; print line }' "$calls"
  : >"$calls"
}

expect_calls() { # step, then the calls expected (chroot mode)
  local step=$1 made expected
  shift
  # The calls as made, for the log.
  echo "$step: systemctl calls"
  sed 's/^/  systemctl /' "$calls"
  made=$(calls_made)
  if [[ $mode == chroot ]]; then
    expected=$(printf '%s\n' "$@")
  else
    expected=""
  fi
  [[ $made == "$expected" ]] ||
    fail "$step: systemctl calls (< expected, > made):\n$(diff <(echo "$expected") <(echo "$made"))"
}

# Holds when a condition (a command) holds; a failure names the step.
expect() { # step description command...
  local step=$1 what=$2
  shift 2
  "$@" || fail "$step: $what"
}
is_link_to() { [[ -L $1 && $(readlink "$1") == "$2" ]]; }
is_active() { [[ -f $active ]] && grep -qxF "$1" "$active"; }
not() { ! "$@"; }
timer_enabled() { [[ -L $wants/timers.target.wants/kavroctl-metrics.timer ]]; }
installed() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' kavroctl 2>/dev/null; }

dpkg_step() { # step, then dpkg's arguments
  local step=$1
  shift
  root_dpkg "$@" >"$scratch/dpkg.log" 2>&1 || fail "$step: dpkg $* failed:\n$(cat "$scratch/dpkg.log")"
  # A maintainer script's own complaint (a command missing in the root, a
  # write outside it) shows on dpkg's output even when it goes on.
  grep -E 'not found|No such file|Read-only|error' "$scratch/dpkg.log" &&
    fail "$step: dpkg printed the lines above"
}

# --- install ---------------------------------------------------------------------
dpkg_step install -i "$(package_of 1)"
expect install "kavroctl is not installed" test "$(installed)" == "install ok installed ${version}-1"
expect_calls install "daemon-reload" "daemon-reload" \
  "is-enabled kavroctl-metrics.timer" "is-active kavroctl-metrics.timer" "start kavroctl-metrics.timer"
expect install "the timer is not enabled" timer_enabled
expect install "deb-systemd-helper keeps no state in the root" \
  test -f "$root/var/lib/systemd/deb-systemd-helper-enabled/kavroctl-metrics.timer.dsh-also"
[[ $mode == chroot ]] && expect install "the timer was not started" is_active kavroctl-metrics.timer
expect install "the service was started, not left to the timer" not is_active kavroctl-metrics.service
expect install "the readings do not start as an empty file on the tmpfs" \
  test -f "$root/run/kavroctl/kavro.prom" -a ! -s "$root/run/kavroctl/kavro.prom"
expect install "node_exporter does not read the readings through a link" \
  is_link_to "$textfiles/kavro.prom" /run/kavroctl/kavro.prom

# --- upgrade, the timer enabled and a watch running --------------------------------
admin_enable kavroctl-gpio-watch@3.service multi-user.target.wants kavroctl-gpio-watch@.service
admin_start kavroctl-gpio-watch@3.service
ln -s /run/kavroctl/kavro-gpio-3.prom "$textfiles/kavro-gpio-3.prom"
dpkg_step "upgrade" -i "$(package_of 2)"
expect upgrade "kavroctl is not upgraded" test "$(installed)" == "install ok installed ${version}-2"
# A run of the service in progress ends before the new files are unpacked.
expect_calls upgrade "stop kavroctl-metrics.service" "daemon-reload" \
  "is-enabled kavroctl-metrics.timer" "is-active kavroctl-metrics.timer" "restart kavroctl-metrics.timer" \
  "try-restart kavroctl-gpio-watch@*.service"
expect upgrade "the timer is no longer enabled" timer_enabled
expect upgrade "the watch is no longer enabled" test -L "$wants/multi-user.target.wants/kavroctl-gpio-watch@3.service"

# --- upgrade, the timer disabled by the admin ---------------------------------------
admin_disable kavroctl-metrics.timer
admin_stop kavroctl-metrics.timer
dpkg_step "upgrade of a disabled timer" -i "$(package_of 3)"
expect_calls "upgrade of a disabled timer" "stop kavroctl-metrics.service" "daemon-reload" \
  "is-enabled kavroctl-metrics.timer" "is-active kavroctl-metrics.timer" \
  "try-restart kavroctl-gpio-watch@*.service"
expect "upgrade of a disabled timer" "the timer was enabled again" not timer_enabled
expect "upgrade of a disabled timer" "the timer was started" not is_active kavroctl-metrics.timer

# --- removal ------------------------------------------------------------------------
admin_enable kavroctl-metrics.timer timers.target.wants
admin_start kavroctl-metrics.timer
dpkg_step remove -r kavroctl
expect remove "kavroctl is not removed" test "$(installed)" == "deinstall ok config-files ${version}-3"
expect_calls remove "stop kavroctl-metrics.timer" "stop kavroctl-gpio-watch@*.timer kavroctl-gpio-watch@*.service kavroctl-metrics.service" \
  "daemon-reload" "daemon-reload"
if [[ $mode == chroot ]]; then
  expect remove "a unit of kavroctl still runs: $(cat "$active" 2>/dev/null)" not grep -q kavroctl "$active"
fi
# Enablement is kept until purge, the timer's and the watch's alike, so
# that a reinstall finds the admin's choice.
expect remove "the watch instance is no longer enabled" \
  test -L "$wants/multi-user.target.wants/kavroctl-gpio-watch@3.service"
expect remove "the timer is no longer enabled" timer_enabled
expect remove "node_exporter still reads the readings" not test -L "$textfiles/kavro.prom"
expect remove "the link to a watch's readings is left" not test -L "$textfiles/kavro-gpio-3.prom"
expect remove "links that are not kavroctl's went" test -L "$textfiles/apt.prom" -a -L "$textfiles/kavro-gpio-4.prom"

# --- purge ----------------------------------------------------------------------------
dpkg_step purge -P kavroctl
expect purge "kavroctl is still known to dpkg" test -z "$(installed | grep -v '^unknown ok not-installed')"
expect purge "the watch instance is still enabled" \
  not test -L "$wants/multi-user.target.wants/kavroctl-gpio-watch@3.service"
expect_calls purge "daemon-reload"
after=$(tree)
[[ $after == "$before" ]] ||
  fail "purge: the root is not as it was (< before, > after the purge):\n$(diff <(echo "$before") <(echo "$after"))"

finish_checks
