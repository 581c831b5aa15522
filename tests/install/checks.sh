# SPDX-License-Identifier: Apache-2.0
# Helpers shared by the install checks; sourced, not run.

failures=0

fail() {
  printf 'FAIL: %b\n' "$*" >&2
  failures=$((failures + 1))
}

skip() {
  echo "SKIP: $*"
  exit 77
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
