// SPDX-License-Identifier: Apache-2.0
#include "exposition.h"

#include "metrics.h"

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

void append_sample_start(std::string &text, std::string_view family, std::string_view label,
                         std::string_view value) {
  text += family;
  text += '{';
  text += label;
  text += "=\"";
  append_label_value(text, value);
  text += "\"} ";
}
