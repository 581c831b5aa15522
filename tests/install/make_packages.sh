#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages with dpkg-buildpackage -us -uc -b, from a copy
# of the source tree in a directory of its own (dpkg-buildpackage builds in
# the tree it is given and leaves the packages beside it): the work tree
# stays as it was, and two runs never share a tree.
#
#   make_packages.sh SOURCE OUT [DEB_BUILD_OPTIONS]
#     leaves the .deb files (and the build's log) in OUT. The options are
#     "nocheck noautodbgsym" unless given: the quick tests run in the
#     normal build, and no check reads the debug symbols.
# Sourced, it defines build_debian_packages SOURCE OUT [OPTIONS [REVISION]],
# for the checks that build packages of their own; a REVISION other than
# debian/changelog's gets an entry of its own there, as a later upload of
# the same version would.

# Copies the tree as it stands, tracked and new files, without what git ignores.
copy_source_tree() { # source, destination
  mkdir -p "$2"
  if git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$1" ls-files -z --cached --others --exclude-standard |
      tar -C "$1" --null -T - -cf - | tar -C "$2" -xf -
  else
    tar -C "$1" --anchored --exclude='./build*' --exclude=./.git -cf - . | tar -C "$2" -xf -
  fi
}

default_options="nocheck noautodbgsym"

# Adds an entry for revision $2 of the newest version to the changelog $1,
# dated as the newest entry is.
add_revision() { # changelog, revision
  awk -v revision="$2" '
    NR == 1 { heading = $0; sub(/-[^)]*\)/, "-" revision ")", heading) }
    !trailer && /^ -- / { trailer = $0 }
    { lines[NR] = $0 }
    END {
      print heading "\n\n  * Revision " revision " of the same version.\n\n" trailer "\n"
      for (i = 1; i <= NR; i++) print lines[i]
    }' "$1" >"$1.new" && mv "$1.new" "$1"
}

build_debian_packages() { # source, out, options, revision
  local source=$1 out=$2 options=${3-$default_options} revision=${4-}
  # A package build runs the quick tests, never these checks: a check
  # called from one would build packages inside a package build.
  if [[ -n ${KAVROCTL_PACKAGE_BUILD:-} ]]; then
    echo "FAIL: the packages are not built from inside a package build" >&2
    return 1
  fi
  rm -rf "$out"
  mkdir -p "$out/tree"
  copy_source_tree "$source" "$out/tree/kavroctl" || return 1
  [[ -z $revision ]] || add_revision "$out/tree/kavroctl/debian/changelog" "$revision" || return 1
  # Without the tests, the build profile that drops their build
  # dependencies too (GoogleTest).
  local profiles=()
  [[ " $options " == *" nocheck "* ]] && profiles=(-Pnocheck)
  if ! (cd "$out/tree/kavroctl" &&
    DEB_BUILD_OPTIONS="$options parallel=${KAVROCTL_PACKAGE_JOBS:-2}" \
      dpkg-buildpackage -us -uc -b "${profiles[@]}") \
    >"$out/build.log" 2>&1; then
    tail -40 "$out/build.log" >&2
    echo "FAIL: dpkg-buildpackage failed (whole log: $out/build.log)" >&2
    return 1
  fi
  mv "$out"/tree/*.deb "$out/" && rm -rf "$out/tree"
  compgen -G "$out/*.deb" >/dev/null || { echo "FAIL: dpkg-buildpackage made no package" >&2; return 1; }
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -uo pipefail
  source "$(dirname "$0")/checks.sh"
  require_tool dpkg-buildpackage dpkg-dev
  require_tool dh debhelper
  build_debian_packages "$1" "$2" "${3-$default_options}" || exit 1
  finish_checks
fi
