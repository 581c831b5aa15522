// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <cstdint>

#include "format.h"

namespace {

void append_unicode_escape(std::string &json, unsigned char byte) {
  json += "\\u00";
  json += hex_digit(byte >> 4, true);
  json += hex_digit(byte, true);
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds test comes first, so a sequence cut off by the end of the text yields 0 and nothing
  // past it is read.
  auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < s.size() && byte(i) >= low && byte(i) <= high;
  };
  // Needs a non-empty `s`; the loop in append_json_string_content guarantees that.
  unsigned char lead = byte(0);
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which are
  // overlong.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After 0xE0, a second byte below 0xA0 would encode less than U+0800, an overlong form.
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    // After 0xED, a second byte above 0x9F would land in the surrogates from U+D800.
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // The same narrowing for four bytes: 0xF0 must reach U+10000, and 0xF4 must not pass U+10FFFF.
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  // ASCII ends here too, so callers must test for it before taking 0 as invalid.
  return 0;
}

namespace {

void append_ascii(std::string &json, unsigned char c) {
  switch (c) {
    case '"': json += "\\\""; return;
    case '\\': json += "\\\\"; return;
    case '\b': json += "\\b"; return;
    case '\f': json += "\\f"; return;
    case '\n': json += "\\n"; return;
    case '\r': json += "\\r"; return;
    case '\t': json += "\\t"; return;
  }
  if (c < 0x20)
    append_unicode_escape(json, c);
  else
    json += static_cast<char>(c);
}

}  // namespace

void append_json_string_content(std::string &json, std::string_view raw, InvalidUtf8 invalid) {
  while (!raw.empty()) {
    unsigned char c = static_cast<unsigned char>(raw[0]);
    std::size_t length = 1;
    if (c < 0x80) {
      append_ascii(json, c);
    } else if ((length = utf8_sequence_length(raw)) > 0) {
      json.append(raw.substr(0, length));
    } else {
      if (invalid == InvalidUtf8::replace)
        json += "\xEF\xBF\xBD";
      else
        append_unicode_escape(json, c);
      // The failed check left 0 here, which would loop forever. Skipping one byte resumes at the
      // next: E2 82 41 gives two substitutes, then A.
      length = 1;
    }
    raw.remove_prefix(length);
  }
}
