// SPDX-License-Identifier: Apache-2.0
// Text for JSON reports, and the UTF-8 check that other texts share.
#ifndef KAVROCTL_JSON_H
#define KAVROCTL_JSON_H

#include <string>
#include <string_view>

// Appends `raw` as the inside of a JSON string. Valid UTF-8 passes through
// byte for byte; quote, backslash and control characters are escaped, and
// each byte that is not part of valid UTF-8 becomes \u00XX of its value,
// so that any text a board reports yields a valid document.
void append_json_string_content(std::string &json, std::string_view raw);

// The length of the valid UTF-8 sequence of two or more bytes at the start
// of `s`, or 0 when it does not start with one. Overlong forms, surrogates
// and code points above U+10FFFF are not valid.
std::size_t utf8_sequence_length(std::string_view s);

#endif
