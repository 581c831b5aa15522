# SPDX-License-Identifier: Apache-2.0
# The results file's sections and the line saying where figures were
# taken, for every benchmark script; sourced, not run. The script sets
# repo (the source tree), work (its work folder) and results (the file).

# The section NAME of the results file becomes the standard input; the
# other sections stay as they are.
write_section() {
  local name=$1 body=$work/section.md
  cat >"$body"
  if [[ ! -e $results ]]; then
    cat >"$results" <<'EOF'
# Benchmark figures

Written by `bench/run.sh`, one section per mode; each run rewrites its own
section and nothing else, so do not edit the figures by hand. What the rows
and columns mean: [README.md](README.md).

<!-- begin startup: written by `bash bench/run.sh` -->
<!-- end startup -->

<!-- begin watch: written by `bash bench/run.sh watch` -->
<!-- end watch -->
EOF
  fi
  # A file whose markers were edited away gets the section at its end.
  if ! grep -q "^<!-- begin $name[: ]" "$results"; then
    printf '\n<!-- begin %s -->\n<!-- end %s -->\n' "$name" "$name" >>"$results"
  fi
  awk -v name="$name" -v body="$body" '
    $0 ~ "^<!-- begin " name "[: ]" { print; while ((getline line < body) > 0) print line; skipping = 1; next }
    $0 ~ "^<!-- end " name " -->" { skipping = 0 }
    !skipping' "$results" >"$results.new"
  mv "$results.new" "$results"
}

# One line saying on what the figures were taken.
provenance() {
  local commit os compiler
  commit=$(git -C "$repo" describe --always 2>/dev/null || echo unknown)
  [[ -n $(git -C "$repo" status --porcelain -- . ':!bench/results.md' 2>/dev/null) ]] &&
    commit+=" with local changes"
  os=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME" || uname -s)
  compiler=$(c++ --version 2>/dev/null | head -n 1)
  echo "Taken $(date -u +%Y-%m-%d) on commit \`$commit\`: $(uname -m), $os, $compiler,"
  echo "on a shared machine with other work running."
}
