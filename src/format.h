// SPDX-License-Identifier: Apache-2.0
// Numbers as text, exactly: no floating point anywhere, so a reading is
// never shown as 45.499999.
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

// Hundredths with both decimals, signed: -5 is "-0.05", 4550 is "45.50".
inline void append_hundredths(std::string &text, std::int64_t hundredths) {
  std::uint64_t magnitude = hundredths < 0 ? 0 - static_cast<std::uint64_t>(hundredths)
                                           : static_cast<std::uint64_t>(hundredths);
  if (hundredths < 0) text += '-';
  append_decimal(text, magnitude / 100);
  text += '.';
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
}

// Hundredths as the shortest exact decimal: 4550 is "45.5", 4500 is "45",
// -5 is "-0.05". For the machine-read outputs, where trailing zeros carry
// nothing.
inline void append_exact_hundredths(std::string &text, std::int64_t hundredths) {
  append_hundredths(text, hundredths);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
}

// Nanoseconds since the epoch as "1766400000.125": seconds, and
// milliseconds cut off, never rounded up, so that a time is never shown
// later than it was.
inline void append_seconds_with_milliseconds(std::string &text, std::int64_t nanoseconds) {
  constexpr std::int64_t kPerSecond = 1000000000;
  constexpr std::int64_t kPerMillisecond = 1000000;
  if (nanoseconds < 0) nanoseconds = 0;
  append_decimal(text, static_cast<std::uint64_t>(nanoseconds / kPerSecond));
  const auto milliseconds = static_cast<unsigned>(nanoseconds % kPerSecond / kPerMillisecond);
  text += '.';
  text += static_cast<char>('0' + milliseconds / 100);
  text += static_cast<char>('0' + milliseconds / 10 % 10);
  text += static_cast<char>('0' + milliseconds % 10);
}

// The hex digit of the low four bits of `nibble`: lower case, or upper
// case as JSON's \u escapes here show it.
inline char hex_digit(unsigned nibble, bool upper_case = false) {
  return (upper_case ? "0123456789ABCDEF" : "0123456789abcdef")[nibble & 0xF];
}

// A library status as the error lines show it: "(status 0xe0000009)",
// eight lower-case hex digits.
inline void append_status(std::string &text, std::uint32_t status) {
  text += "(status 0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += hex_digit(status >> shift);
  text += ')';
}

#endif
