// SPDX-License-Identifier: Apache-2.0
// The board's identity strings and the EAPI library version.
#ifndef KAVROCTL_BOARDINFO_H
#define KAVROCTL_BOARDINFO_H

#include <array>
#include <string>

#include "eapi.h"

// Reads one board string. The buffer starts zeroed and the text stops at
// its first zero byte or its end, so a library that leaves the buffer
// untouched or unterminated cannot make us read past it. Returns false,
// with `text` empty, when the library reports failure.
bool read_board_string(EApiId id, std::string &text);

class boardInfo {
 public:
  boardInfo()
      : items{{{"mfg", {}},
               {"name", {}},
               {"id", {}},
               {"sn", {}},
               {"bios_rev", {}},
               {"hw_rev", {}},
               {"eapi_version", {}}}} {}

  // Reads every item and prints the board report, one JSON object with no
  // line end. Returns false when every read failed.
  bool getall();

  // Prints one item, raw, on a line of its own; the items are left as
  // they are. Returns false when its read failed.
  bool get(EApiId id);

 private:
  struct Item {
    std::string label;
    std::string value;
  };
  std::array<Item, 7> items;
};

#endif
