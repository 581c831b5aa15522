// SPDX-License-Identifier: Apache-2.0
#include "boardinfo.h"

#include <cstdint>
#include <cstring>

#include "format.h"
#include "json.h"
#include "output.h"

namespace {

constexpr std::size_t kBufferSize = 100;

// Reading order of the full report.
constexpr EApiId EApiStrings[] = {
    EAPI_ID_STR_MANUFACTURER,  EAPI_ID_STR_BOARD_NAME,   EAPI_ID_STR_BOARD_ID,
    EAPI_ID_STR_SERIAL_NUMBER, EAPI_ID_STR_BIOS_REVISION, EAPI_ID_STR_HARDWARE_REVISION};
constexpr EApiId EApiValues[] = {EAPI_ID_VAL_LIBRARY_VERSION};

// The item that each identifier fills; the reading order above differs.
std::size_t item_index(EApiId id) {
  switch (id) {
    case EAPI_ID_STR_MANUFACTURER: return 0;
    case EAPI_ID_STR_BOARD_NAME: return 1;
    case EAPI_ID_STR_BOARD_ID: return 2;
    case EAPI_ID_STR_SERIAL_NUMBER: return 3;
    case EAPI_ID_STR_BIOS_REVISION: return 4;
    case EAPI_ID_STR_HARDWARE_REVISION: return 5;
    default: return 6;
  }
}

bool is_string_id(EApiId id) {
  for (EApiId string_id : EApiStrings)
    if (id == string_id) return true;
  return false;
}

// major.minor.build from bits 31-24, 23-16 and 15-0.
std::string version_text(std::uint32_t word) {
  std::string text;
  append_decimal(text, word >> 24);
  text += '.';
  append_decimal(text, (word >> 16) & 0xFF);
  text += '.';
  append_decimal(text, word & 0xFFFF);
  return text;
}

bool read_version(EApiId id, std::string &text) {
  std::uint32_t word = 0;
  if (EApiBoardGetValue(id, &word) != EAPI_STATUS_OK) return false;
  text = version_text(word);
  return true;
}

}  // namespace

bool read_board_string(EApiId id, std::string &text) {
  char buffer[kBufferSize] = {};
  std::uint32_t length = kBufferSize;
  text.clear();
  if (EApiBoardGetStringA(id, buffer, &length) != EAPI_STATUS_OK) return false;
  text.assign(buffer, strnlen(buffer, kBufferSize));
  return true;
}

bool boardInfo::getall() {
  bool any_read = false;
  for (EApiId id : EApiStrings) any_read |= read_board_string(id, items[item_index(id)].value);
  for (EApiId id : EApiValues) any_read |= read_version(id, items[item_index(id)].value);

  std::string report = "{";
  for (const Item &item : items) {
    report += '"';
    report += item.label;
    report += "\":\"";
    append_json_string_content(report, item.value);
    report += "\",";
  }
  report.back() = '}';
  out::text(report);
  return any_read;
}

bool boardInfo::get(EApiId id) {
  std::string text;
  bool read = false;
  if (is_string_id(id))
    read = read_board_string(id, text);
  else if (id == EAPI_ID_VAL_LIBRARY_VERSION)
    read = read_version(id, text);
  out::text(text);
  out::text("\n");
  return read;
}
