// SPDX-License-Identifier: Apache-2.0
// The board's identity strings and the EAPI library version: what there
// is to read, reading it, and the texts made from what was read.
#ifndef KAVROCTL_BOARDINFO_H
#define KAVROCTL_BOARDINFO_H

#include <array>
#include <string>
#include <string_view>

#include "eapi.h"
#include "reading.h"

enum class BoardCall { string, version };

// One board item: the word that asks for it after --board, its key in the
// board report and its label in the metrics (node_exporter's name for the
// same text in node_dmi_info, where it has one, so that boards read either
// way join in one query), and how it is read.
struct BoardItem {
  std::string_view option;
  std::string_view label;
  std::string_view metric_label;
  EApiId id;
  BoardCall call;
};

// In report order, which is also the order of the option words and the
// order in which the full report reads them.
inline constexpr std::array<BoardItem, 7> kBoardItems = {{
    {"mfg", "mfg", "board_vendor", EAPI_ID_STR_MANUFACTURER, BoardCall::string},
    {"board_name", "name", "board_name", EAPI_ID_STR_BOARD_NAME, BoardCall::string},
    {"board_id", "id", "board_id", EAPI_ID_STR_BOARD_ID, BoardCall::string},
    {"board_sn", "sn", "board_serial", EAPI_ID_STR_SERIAL_NUMBER, BoardCall::string},
    {"bios_rev", "bios_rev", "bios_version", EAPI_ID_STR_BIOS_REVISION, BoardCall::string},
    {"hw_rev", "hw_rev", "board_version", EAPI_ID_STR_HARDWARE_REVISION, BoardCall::string},
    {"lib_rev", "eapi_version", "library_version", EAPI_ID_VAL_LIBRARY_VERSION, BoardCall::version},
}};

// One item as read: how the read ended, and its text (the version as
// major.minor.build), empty unless the read succeeded.
struct BoardReading {
  ReadOutcome outcome = ReadOutcome::failed;
  std::string text;

  bool ok() const { return outcome == ReadOutcome::ok; }
};
using BoardReadings = std::array<BoardReading, kBoardItems.size()>;

// Reads one board string. The buffer starts zeroed and the text stops at
// its first zero byte or its end, so a library that leaves the buffer
// untouched or unterminated cannot make us read past it.
BoardReading read_board_string(EApiId id);
BoardReading read_board_item(const BoardItem &item);
BoardReadings read_board();

// The board report: one JSON object, no line end.
void append_board_report(std::string &text, const BoardReadings &readings);

class boardInfo {
 public:
  // Reads every item and prints the board report. Returns false when
  // every read failed.
  bool getall();

  // Prints `item`, raw, on a line of its own. Returns false when its read
  // failed or the board does not have it.
  bool get(const BoardItem &item);
};

#endif
