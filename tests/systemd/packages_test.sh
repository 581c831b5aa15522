#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The kavroctl package's life under systemd as PID 1, by apt, with an
# enabled GPIO watch beside the timer; after each step the units' states,
# their enablement and node_exporter's scrape:
# - install: the timer enabled and running;
# - upgrade (the same package at a higher version): the timer restarted,
#   the running watch restarted with the new tool; an upgrade while the
#   admin has the timer disabled keeps it disabled and stopped;
# - remove: the timer, its service and the watch stopped, the timer's and
#   the watch's enablement as removal leaves them (below), no link left in
#   node_exporter's directory;
# - reinstall: the timer enabled and running again, across a reboot;
# - purge: nothing of the package left in the units' directories, /run
#   or node_exporter's directory.
# node_textfile_scrape_error is 0 after each step.
set -uo pipefail
source "$(dirname "$0")/../fleet/lib.sh"
source "$(dirname "$0")/box.sh"

box_packages_dir=$1
require_box_tools
require_tool dpkg-deb dpkg
make_box
timer=kavroctl-metrics.timer watch=kavroctl-gpio-watch@3.service

# What a removal leaves of the timer's enablement and of a watch instance
# the admin enabled, as the package's scripts say: both kept until purge,
# as debhelper keeps a unit's.
enablement_after_remove=enabled

# The kavroctl package at a higher version: the same files, the version
# given, in the packages directory the container sees.
mkdir -p "$scratch/packages"
cp "$box_packages_dir"/*.deb "$scratch/packages/" || die "no packages in $box_packages_dir"
box_packages_dir=$scratch/packages
original=$(package_file kavroctl "$box_packages_dir") || die "no one kavroctl package in $box_packages_dir"
version=$(dpkg-deb -f "$original" Version)
repack() { # version
  rm -rf "$scratch/repack"
  dpkg-deb -R "$original" "$scratch/repack" &&
    sed -i "s/^Version: .*/Version: $1/" "$scratch/repack/DEBIAN/control" &&
    dpkg-deb --build "$scratch/repack" "$scratch/packages/upgrade-$1.deb" >/dev/null
}
for release in up1 up2; do
  repack "$version+$release" || die "could not repack kavroctl as $version+$release"
done

box_boot
apt_kavroctl() { # verb [file]
  local target=${2:+/packages/$2}
  box_apt "$1" "${target:-kavroctl}" || fail "apt-get $1 ${target:-kavroctl} failed:\n$(tail -8 "$scratch/apt.log")"
}
state_of() { # unit: enabled-state active-state
  echo "$(in_box systemctl is-enabled "$1" 2>/dev/null) $(in_box systemctl is-active "$1" 2>/dev/null)"
}
# Within 10 s: a unit may still be starting or stopping.
expect_state() { # when unit "enabled-state active-state"
  local when=$1 unit=$2 want=$3
  holds_within 10 eval '[[ $(state_of "$unit") == "$want" ]]' || fail "$when: $unit is '$(state_of "$unit")', not '$want'"
}
expect_clean_scrape() { # when
  box_wait_exporter && box_scrape || { fail "$1: node_exporter does not answer"; return; }
  [[ $(scrape_value node_textfile_scrape_error) == 0 ]] ||
    fail "$1: node_textfile_scrape_error $(scrape_value node_textfile_scrape_error)"
}
no_kavro_links() { # when
  local left
  left=$(in_box find /var/lib/prometheus/node-exporter -name 'kavro*')
  [[ -z $left ]] || fail "$1: left in node_exporter's directory:\n$left"
}
# Whether a unit is enabled, by its links: a removed unit's are all that is
# left of it to ask.
enablement() { # unit
  if [[ -n $(in_box find /etc/systemd/system -path '*.wants/*' -name "$1") ]]; then
    echo enabled
  else
    echo disabled
  fi
}
failed_units() { in_box systemctl list-units --failed --plain --no-legend 'kavroctl*'; }

box_install_both
in_box systemctl enable --now "$watch" >/dev/null 2>&1 || fail "systemctl enable --now $watch failed"
expect_state "installed" "$timer" "enabled active"
expect_state "installed" "$watch" "enabled active"
expect_clean_scrape "installed"

watch_pid=$(unit_property "$watch" MainPID)
timer_since=$(unit_property "$timer" ActiveEnterTimestampMonotonic)
apt_kavroctl install "upgrade-$version+up1.deb"
expect_state "upgraded" "$timer" "enabled active"
[[ $(unit_property "$timer" ActiveEnterTimestampMonotonic) != "$timer_since" ]] ||
  fail "upgraded: the timer was not restarted"
expect_state "upgraded" "$watch" "enabled active"
[[ $(unit_property "$watch" MainPID) != "$watch_pid" ]] || fail "upgraded: the watch runs the old tool still"
[[ -z $(failed_units) ]] || fail "upgraded: failed units:\n$(failed_units)"
expect_clean_scrape "upgraded"

in_box systemctl disable --now "$timer" >/dev/null 2>&1
apt_kavroctl install "upgrade-$version+up2.deb"
expect_state "upgraded with the timer disabled" "$timer" "disabled inactive"
in_box systemctl enable --now "$timer" >/dev/null 2>&1

apt_kavroctl remove
[[ $(in_box systemctl is-active "$timer") != active ]] || fail "removed: the timer runs"
[[ $(enablement "$timer") == "$enablement_after_remove" ]] ||
  fail "removed: the timer is $(enablement "$timer"), not $enablement_after_remove"
[[ $(in_box systemctl is-active kavroctl-metrics.service) != active ]] || fail "removed: the metrics service runs"
[[ $(in_box systemctl is-active "$watch") != active ]] || fail "removed: the watch runs"
[[ $(enablement "$watch") == "$enablement_after_remove" ]] ||
  fail "removed: the watch is $(enablement "$watch"), not $enablement_after_remove"
no_kavro_links "removed"
expect_clean_scrape "removed"

apt_kavroctl install "upgrade-$version+up2.deb"
expect_state "reinstalled" "$timer" "enabled active"
expect_clean_scrape "reinstalled"
box_reboot
expect_state "reinstalled, after a reboot" "$timer" "enabled active"
next_run 30 || fail "reinstalled, after a reboot: no run of the metrics service within 30 s"
[[ $(enablement "$watch") == "$enablement_after_remove" ]] ||
  fail "reinstalled: the watch is $(enablement "$watch"), not $enablement_after_remove"
expect_clean_scrape "reinstalled, after a reboot"

# The admin's drop-ins go first: dpkg leaves what the admin made.
rm -rf "$box_root"/etc/systemd/system/kavroctl-*.service.d
apt_kavroctl purge
for unit in "$timer" kavroctl-metrics.service "$watch"; do
  [[ $(in_box systemctl is-active "$unit") != active ]] || fail "purged: $unit runs"
done
left=$(in_box find /etc/systemd /usr/lib/systemd /var/lib/systemd /run /usr/lib/tmpfiles.d -name '*kavroctl*')
[[ -z $left ]] || fail "purged: left behind:\n$left"
no_kavro_links "purged"
expect_clean_scrape "purged"
finish_checks
