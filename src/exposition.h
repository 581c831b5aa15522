// SPDX-License-Identifier: Apache-2.0
// Pieces of the Prometheus text exposition format (0.0.4) that every
// writer of it here shares: a family's HELP and TYPE lines, and the start
// of a sample with one label, its value escaped.
#ifndef KAVROCTL_EXPOSITION_H
#define KAVROCTL_EXPOSITION_H

#include <string>
#include <string_view>

// "# HELP family help\n# TYPE family type\n".
void append_family_head(std::string &text, std::string_view family, std::string_view help,
                        std::string_view type = "gauge");

// Appends `raw` as a label value: backslash, quote and line feed escaped,
// each byte outside valid UTF-8 replaced by U+FFFD.
void append_label_value(std::string &text, std::string_view raw);

// `family{label="value"} `, the value escaped, the sample's value still to come.
void append_sample_start(std::string &text, std::string_view family, std::string_view label,
                         std::string_view value);

#endif
