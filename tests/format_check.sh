#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The C and C++ sources of src/, simboard/, tests/ and fuzz/ are laid out as
# .clang-format says: clang-format-14 would change nothing. To lay a file
# out so: clang-format-14 -i FILE.
#
#   format_check.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/install/checks.sh"

require_tool clang-format-14 clang-format-14
cd "${1:?the source directory}" || exit 1
mapfile -d '' files < <(find src simboard tests fuzz -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
((${#files[@]} > 0)) || die "no sources found below $PWD"
clang-format-14 --dry-run --Werror "${files[@]}" ||
  die "not laid out as .clang-format says: run clang-format-14 -i on the files named above"
echo "${#files[@]} sources laid out as .clang-format says"
