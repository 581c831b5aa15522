// SPDX-License-Identifier: Apache-2.0
// How a fuzz target shows the bytes behind a broken invariant: printable
// ASCII as itself, every other byte, the quote and the backslash as \xHH,
// so that a finding's report can be pasted between single quotes.
#ifndef KAVROCTL_FUZZ_SHOWN_BYTES_H
#define KAVROCTL_FUZZ_SHOWN_BYTES_H

#include <cstdio>
#include <string>
#include <string_view>

inline std::string shown(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
      shown += static_cast<char>(c);
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    shown += escaped;
  }
  return shown;
}

#endif
