# SPDX-License-Identifier: Apache-2.0
# Throwaway roots for the checks that install the packages with dpkg;
# sourced after checks.sh, not run.
#
# A root is a directory with a dpkg database of its own, laid out like a
# merged-/usr Debian system, holding copies of the few programs the
# maintainer scripts and the checks run there (each with the libraries it
# loads). Nothing of the machine's own / is changed: every command that
# writes the root runs with / mounted read-only around it, in a mount
# namespace of its own, the root alone writable. That needs root and
# unshare; without them the check is skipped (and fails under CI, which
# has both).

require_root_tools() {
  if ((EUID != 0)) || ! unshare -m --propagation private true 2>/dev/null; then
    [[ ${CI:-} == true ]] && { echo "FAIL: needs root and mount namespaces, which CI has" >&2; exit 1; }
    skip "needs root and mount namespaces (unshare) for a throwaway root"
  fi
  require_tool dpkg dpkg
  require_tool chroot coreutils
}

# Runs a command with the machine's / read-only and $root writable, and
# /proc and /dev/null in the root for the programs chrooted into it.
guarded() {
  unshare -m --propagation private sh -c '
    root=$1
    shift
    mount --bind "$root" "$root" && mount -o remount,bind,ro / &&
      mount -t proc proc "$root/proc" && mount --bind /dev/null "$root/dev/null" || exit 125
    exec "$@"' guarded "$root" "$@"
}

# Copies program or library $1 into the root, where it is on the machine
# (below the real directory of its directory, so that /bin/sh becomes
# usr/bin/sh), with the libraries it loads.
copy_into_root() {
  local file=$1 library
  local directory
  directory=$(realpath "$(dirname "$file")")
  mkdir -p "$root$directory"
  cp -L "$file" "$root$directory/"
  { ldd "$file" 2>/dev/null || true; } | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
    while read -r library; do
      directory=$(realpath "$(dirname "$library")")
      [[ -e $root$directory/$(basename "$library") ]] && continue
      mkdir -p "$root$directory"
      cp -L "$library" "$root$directory/"
    done
}

# A root at $root: the layout, a dpkg database that knows only the C
# library (the packages' one dependency, at the version installed here,
# whose copy the root gets), and the programs named after it, found on the
# PATH here.
make_root() {
  local program
  mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,usr/lib64,etc,var/lib/dpkg/info,var/lib/dpkg/updates}
  mkdir -p "$root"/{var/lib/dpkg/triggers,var/log,run,tmp,proc,dev,etc/systemd/system,var/lib/systemd}
  : >"$root/dev/null"
  ln -s usr/bin "$root/bin"
  ln -s usr/sbin "$root/sbin"
  ln -s usr/lib "$root/lib"
  ln -s usr/lib64 "$root/lib64"
  echo 1 >"$root/var/lib/dpkg/info/format"
  : >"$root/var/lib/dpkg/available"
  dpkg-query -W -f='Package: ${Package}\nStatus: install ok installed\nPriority: ${Priority}\nSection: ${Section}\nMaintainer: ${Maintainer}\nArchitecture: ${Architecture}\nMulti-Arch: ${Multi-Arch}\nVersion: ${Version}\nDescription: ${binary:Summary}\n\n' \
    libc6 >"$root/var/lib/dpkg/status" || return 1
  # The C library's package owns the top-level directories that are links
  # into /usr, as on a Debian system, where dpkg never removes them with a
  # package that shipped files below them (units in /lib/systemd/system).
  printf '%s\n' /. /bin /lib /lib64 /sbin /usr /usr/bin /usr/lib /usr/lib64 /usr/sbin \
    >"$root/var/lib/dpkg/info/libc6:$(dpkg --print-architecture).list"
  for program in sh "$@"; do
    copy_into_root "$(command -v "$program")" || return 1
  done
}

# Adds deb-systemd-helper and deb-systemd-invoke, and the Perl they run on.
add_systemd_helpers() {
  local modules
  modules=$(perl -e 'print grep { m{/perl-base$} } @INC') || return 1
  [[ -d $modules ]] || return 1
  copy_into_root "$(command -v perl)"
  mkdir -p "$root$(dirname "$modules")"
  cp -a "$modules" "$root$(dirname "$modules")/"
  copy_into_root "$(command -v deb-systemd-helper)"
  copy_into_root "$(command -v deb-systemd-invoke)"
}

# dpkg on the root, with the PATH root_path (a root's usual one by
# default) and the options root_dpkg_options; the maintainer scripts run
# chrooted into the root unless those say otherwise.
root_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
root_dpkg_options=()
root_dpkg() {
  guarded env PATH="$root_path" LC_ALL=C \
    dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-unsafe-io "${root_dpkg_options[@]}" "$@"
}
