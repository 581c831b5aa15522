# SPDX-License-Identifier: Apache-2.0
# Helpers shared by the install checks; sourced, not run.

failures=0

fail() {
  printf 'FAIL: %b\n' "$*" >&2
  failures=$((failures + 1))
}

# Ends the check at once: for a failure that makes the rest meaningless.
die() {
  fail "$@"
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# The check needs the program $1, from the Debian package $2. Without it
# the check is skipped, saying what to install; under CI (CI=true), which
# installs every tool, it fails instead.
require_tool() {
  command -v "$1" >/dev/null && return
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $1 is missing under CI: install the Debian package $2" >&2
    exit 1
  fi
  skip "$1 is missing: install the Debian package $2"
}

# A scratch directory of the check's own, removed when it exits.
make_scratch() {
  scratch=$(mktemp -d -t kavroctl-install.XXXXXX) || exit 1
  trap 'rm -rf "$scratch"' EXIT
}

finish_checks() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# What the ELF file $1 lacks of the hardening Debian builds with, one word
# a line: pie (not a position-independent executable or library), relro
# (no read-only relocations), bindnow (symbols bound lazily), or
# stackprotector (no call to __stack_chk_fail). Nothing when it has all.
hardening_missing() {
  local file=$1 headers dynamic symbols
  headers=$(readelf -hlW "$file" 2>/dev/null) || { echo "readable"; return; }
  dynamic=$(readelf -dW "$file" 2>/dev/null)
  symbols=$(readelf --dyn-syms -W "$file" 2>/dev/null)
  grep -q 'Type: *DYN' <<<"$headers" || echo pie
  grep -q 'GNU_RELRO' <<<"$headers" || echo relro
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || echo bindnow
  grep -q ' __stack_chk_fail' <<<"$symbols" || echo stackprotector
}
