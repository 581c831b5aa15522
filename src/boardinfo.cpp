// SPDX-License-Identifier: Apache-2.0
#include "boardinfo.h"

#include <cstdint>
#include <cstring>

#include "format.h"
#include "json.h"
#include "output.h"

namespace {

// Reads the board's identity strings and library version through EAPI and prints them, either as
// one JSON report or as a single raw value. The item table decides for each entry which of the two
// EAPI calls is used, and a failed read travels on as an outcome with empty text instead of
// stopping the rest.
constexpr std::size_t kBufferSize = 100;

// major.minor.build from bits 31-24, 23-16 and 15-0.
std::string version_text(std::uint32_t word) {
  // For example, 0x01020003 becomes "1.2.3".
  std::string text;
  append_decimal(text, word >> 24);
  text += '.';
  append_decimal(text, (word >> 16) & 0xFF);
  text += '.';
  append_decimal(text, word & 0xFFFF);
  return text;
}

BoardReading read_version(EApiId id) {
  std::uint32_t word = 0;
  ReadOutcome outcome = outcome_of(EApiBoardGetValue(id, &word));
  if (outcome != ReadOutcome::ok) return {outcome, {}};
  return {outcome, version_text(word)};
}

}  // namespace

BoardReading read_board_string(EApiId id) {
  char buffer[kBufferSize] = {};
  // Holds the buffer's capacity going into the call.
  std::uint32_t length = kBufferSize;
  ReadOutcome outcome = outcome_of(EApiBoardGetStringA(id, buffer, &length));
  if (outcome != ReadOutcome::ok) return {outcome, {}};
  return {outcome, std::string(buffer, strnlen(buffer, kBufferSize))};
}

BoardReading read_board_item(const BoardItem &item) {
  return item.call == BoardCall::string ? read_board_string(item.id) : read_version(item.id);
}

BoardReadings read_board() {
  BoardReadings readings;
  for (std::size_t i = 0; i < kBoardItems.size(); ++i)
    readings[i] = read_board_item(kBoardItems[i]);
  return readings;
}

void append_board_report(std::string &text, const BoardReadings &readings) {
  text += '{';
  for (std::size_t i = 0; i < kBoardItems.size(); ++i) {
    text += '"';
    text += kBoardItems[i].label;
    text += "\":\"";
    // A failed item has empty text, so its key still appears, with "" as the value.
    append_json_string_content(text, readings[i].text);
    text += "\",";
  }
  // Turns the last item's comma into the closing brace; an empty item table would lose the opening
  // brace instead.
  text.back() = '}';
}

bool boardInfo::getall() {
  BoardReadings readings = read_board();
  std::string report;
  append_board_report(report, readings);
  out::text(report);
  return any_ok(readings);
}

bool boardInfo::get(const BoardItem &item) {
  BoardReading reading = read_board_item(item);
  out::text(reading.text);
  out::text("\n");
  return reading.ok();
}
