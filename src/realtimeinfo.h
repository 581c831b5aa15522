// SPDX-License-Identifier: Apache-2.0
// Hardware-monitor readings and the panel backlight.
#ifndef KAVROCTL_REALTIMEINFO_H
#define KAVROCTL_REALTIMEINFO_H

#include <array>
#include <string>

#include "eapi.h"

class realtimeInfo {
 public:
  realtimeInfo()
      : items{{{"CPU Temp", {}},
               {"SYS Temp", {}},
               {"3.3V", {}},
               {"VBat", {}},
               {"5V", {}},
               {"12V", {}},
               {"Vcore", {}},
               {"Vmem", {}},
               {"CPU Fan Speed", {}},
               {"SYS Fan Speed", {}},
               {"brightness 1", {}}}} {}

  // Reads all eleven items, then prints them as comma-separated JSON
  // records with no line end. Returns false when every read failed.
  bool getall();

  // Prints one reading on a line of its own, "-1" when its read failed;
  // the items are left as they are. Returns false when the read failed.
  bool get(EApiId id);

 private:
  struct Item {
    std::string label;
    std::string value;
  };
  std::array<Item, 11> items;
};

#endif
