// SPDX-License-Identifier: Apache-2.0
#include "exposition.h"

#include "json.h"

// `help` and `family` go in unescaped, so neither may hold a line feed, which would break the
// two-line head.
void append_family_head(std::string &text, std::string_view family, std::string_view help,
                        std::string_view type) {
  text += "# HELP ";
  text += family;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += family;
  text += ' ';
  text += type;
  text += '\n';
}

// Only `value` is escaped; `label` must already be a valid label name. The caller appends the
// number and the line end.
void append_sample_start(std::string &text, std::string_view family, std::string_view label,
                         std::string_view value) {
  text += family;
  text += '{';
  text += label;
  text += "=\"";
  append_label_value(text, value);
  text += "\"} ";
}

void append_label_value(std::string &text, std::string_view raw) {
  while (!raw.empty()) {
    unsigned char c = static_cast<unsigned char>(raw[0]);
    std::size_t length = 1;
    if (c == '\\')
      text += "\\\\";
    else if (c == '"')
      text += "\\\"";
    else if (c == '\n')
      text += "\\n";
    else if (c < 0x80)
      text += static_cast<char>(c);
    else if ((length = utf8_sequence_length(raw)) > 0)
      text.append(raw.substr(0, length));
    else {
      text += "\xEF\xBF\xBD";
      // The failed test left `length` at 0, which would keep the loop on this byte forever.
      // Skipping just one byte lets a valid sequence right after it survive.
      length = 1;
    }
    raw.remove_prefix(length);
  }
}
