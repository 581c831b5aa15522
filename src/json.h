// SPDX-License-Identifier: Apache-2.0
// Text for JSON reports, and the UTF-8 check that other texts share.
#ifndef KAVROCTL_JSON_H
#define KAVROCTL_JSON_H

#include <string>
#include <string_view>

// What a byte that is not part of valid UTF-8 becomes in a JSON string:
// \u00XX of its value (the reports, whose readers have relied on that), or
// U+FFFD, as the Prometheus text shows it (the metrics document).
enum class InvalidUtf8 { escape_byte, replace };

// Appends `raw` as the inside of a JSON string. Valid UTF-8 passes through
// byte for byte; quote, backslash and control characters are escaped, and
// each byte that is not part of valid UTF-8 is shown as `invalid` says, so
// that any text a board reports yields a valid document.
void append_json_string_content(std::string &json, std::string_view raw,
                                InvalidUtf8 invalid = InvalidUtf8::escape_byte);

// The length of the valid UTF-8 sequence of two or more bytes at the start
// of `s`, or 0 when it does not start with one. Overlong forms, surrogates
// and code points above U+10FFFF are not valid.
std::size_t utf8_sequence_length(std::string_view s);

#endif
