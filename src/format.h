// SPDX-License-Identifier: Apache-2.0
// Numbers as report text.
#ifndef KAVROCTL_FORMAT_H
#define KAVROCTL_FORMAT_H

#include <charconv>
#include <cstdint>
#include <string>

inline void append_decimal(std::string &text, std::uint64_t n) {
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  text.append(digits, result.ptr);
}

#endif
