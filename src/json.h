// SPDX-License-Identifier: Apache-2.0
// Text for JSON reports.
#ifndef KAVROCTL_JSON_H
#define KAVROCTL_JSON_H

#include <string>
#include <string_view>

// Appends `raw` as the inside of a JSON string. Valid UTF-8 passes through
// byte for byte; quote, backslash and control characters are escaped, and
// each byte that is not part of valid UTF-8 becomes \u00XX of its value,
// so that any text a board reports yields a valid document.
void append_json_string_content(std::string &json, std::string_view raw);

#endif
