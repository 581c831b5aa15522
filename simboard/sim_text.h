// SPDX-License-Identifier: Apache-2.0
// Small fixed-capacity text helpers for the simulated board.
//
// The library must not depend on libstdc++ at run time, so everything here
// is header-only, never allocates and never throws: text that does not fit
// is cut off, never overflows.
#ifndef KAVRO_SIM_TEXT_H
#define KAVRO_SIM_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kavro_sim {

// A zero-terminated text of at most N - 1 bytes.
template <std::size_t N>
struct TextBuf {
  static_assert(N > 1);
  char data[N];
  std::size_t size;

  constexpr TextBuf() : data{}, size(0) {}

  void clear() {
    size = 0;
    data[0] = '\0';
  }
  std::string_view view() const { return std::string_view(data, size); }
  const char *c_str() const { return data; }
  bool full() const { return size == N - 1; }

  TextBuf &add(char c) { return add(std::string_view(&c, 1)); }
  TextBuf &add(std::string_view s) {
    std::size_t room = N - 1 - size;
    std::size_t n = s.size() < room ? s.size() : room;
    if (n != 0) std::memcpy(data + size, s.data(), n);
    size += n;
    data[size] = '\0';
    return *this;
  }
  TextBuf &add(const char *s) { return add(std::string_view(s ? s : "(null)")); }
  // 0x followed by eight lower-case hex digits.
  TextBuf &hex32(std::uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char tmp[10] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) tmp[2 + i] = kDigits[(v >> (28 - 4 * i)) & 0xF];
    return add(std::string_view(tmp, 10));
  }
  // 0x followed by two lower-case hex digits.
  TextBuf &hex8(std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return add('0').add('x').add(kDigits[v >> 4]).add(kDigits[v & 0xF]);
  }
  TextBuf &dec(std::uint64_t v) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) add(tmp[--n]);
    return *this;
  }
  // Bytes a user wrote, shown so that a message stays one readable line:
  // printable ASCII as is, anything else as \xHH, cut after max_bytes.
  TextBuf &quoted(std::string_view s, std::size_t max_bytes = 40) {
    static constexpr char kDigits[] = "0123456789abcdef";
    add('\'');
    std::size_t shown = 0;
    for (char ch : s) {
      if (shown == max_bytes) {
        add("...");
        break;
      }
      auto c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
        add(ch);
      } else {
        add('\\').add('x').add(kDigits[c >> 4]).add(kDigits[c & 0xF]);
      }
      ++shown;
    }
    return add('\'');
  }
};

// Why something failed: the line (0 when no line applies), the bare reason,
// and the whole message as printed on stderr ("kavro-sim: file:line: reason").
struct ErrorBuffer {
  std::uint32_t line = 0;
  TextBuf<512> reason;
  TextBuf<4096 + 600> message;

  void clear() {
    line = 0;
    reason.clear();
    message.clear();
  }
  // Builds message from the subject (a file name), the line and reason.
  void finish(const char *subject) {
    message.clear();
    message.add("kavro-sim: ").add(subject);
    if (line != 0) message.add(':').dec(line);
    message.add(": ").add(reason.view());
  }
};

}  // namespace kavro_sim

#endif
