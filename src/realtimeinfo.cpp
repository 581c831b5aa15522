// SPDX-License-Identifier: Apache-2.0
#include "realtimeinfo.h"

#include <cstdint>
#include <iterator>
#include <optional>

#include "format.h"
#include "output.h"

namespace {

enum class Form { temperature, times_ten, raw };

// One reading per item, in the report's order: where it comes from, how
// it is written, and the record's "type".
struct Reading {
  EApiId id;
  bool backlight;
  Form form;
  int type;
};

constexpr Reading kReadings[] = {
    {EAPI_ID_VAL_CPU_TEMP, false, Form::temperature, 1},
    {EAPI_ID_VAL_SYS_TEMP, false, Form::temperature, 1},
    {EAPI_ID_VAL_3V3, false, Form::times_ten, 2},
    {EAPI_ID_VAL_VBAT, false, Form::times_ten, 2},
    {EAPI_ID_VAL_5V, false, Form::times_ten, 2},
    {EAPI_ID_VAL_12V, false, Form::times_ten, 2},
    {EAPI_ID_VAL_VCORE, false, Form::times_ten, 2},
    {EAPI_ID_VAL_VMEM, false, Form::times_ten, 2},
    {EAPI_ID_VAL_CPU_FAN, false, Form::raw, 3},
    {EAPI_ID_VAL_SYS_FAN, false, Form::raw, 3},
    {EAPI_ID_BACKLIGHT_PANEL, true, Form::raw, 4},
};
constexpr std::size_t kItemCount = std::size(kReadings);
static_assert(kItemCount == 11, "one reading per item of realtimeInfo");

// The board values in the report's reading order; the backlight follows.
constexpr EApiId EApiValues[] = {
    EAPI_ID_VAL_CPU_TEMP, EAPI_ID_VAL_SYS_TEMP, EAPI_ID_VAL_3V3,     EAPI_ID_VAL_VBAT,
    EAPI_ID_VAL_5V,       EAPI_ID_VAL_12V,      EAPI_ID_VAL_VMEM,    EAPI_ID_VAL_VCORE,
    EAPI_ID_VAL_CPU_FAN,  EAPI_ID_VAL_SYS_FAN};

// The item of a reading, or kItemCount for an unknown one.
std::size_t find_item(EApiId id, bool backlight) {
  std::size_t item = 0;
  while (item < kItemCount && !(kReadings[item].id == id && kReadings[item].backlight == backlight))
    ++item;
  return item;
}

// Temperatures come in hundredths and are written with both decimals;
// the times-ten form is computed in 64 bits so that it cannot wrap.
std::string format(Form form, std::uint32_t word) {
  std::string text;
  switch (form) {
    case Form::temperature:
      append_decimal(text, word / 100);
      text += '.';
      text += static_cast<char>('0' + word % 100 / 10);
      text += static_cast<char>('0' + word % 10);
      break;
    case Form::times_ten: append_decimal(text, std::uint64_t{word} * 10); break;
    case Form::raw: append_decimal(text, word); break;
  }
  return text;
}

// The reading as text, or nothing when the library reports failure. The
// word starts at 0 so that a library that writes nothing gives 0.
std::optional<std::string> read(const Reading &reading) {
  std::uint32_t word = 0;
  EApiStatus status = reading.backlight ? EApiVgaGetBacklightBrightness(reading.id, &word)
                                        : EApiBoardGetValue(reading.id, &word);
  if (status != EAPI_STATUS_OK) return std::nullopt;
  return format(reading.form, word);
}

constexpr std::string_view kFailed = "-1";

}  // namespace

bool realtimeInfo::getall() {
  bool any_read = false;
  auto fill = [&](std::size_t item) {
    std::optional<std::string> text = read(kReadings[item]);
    any_read |= text.has_value();
    items[item].value = text ? *text : std::string(kFailed);
  };
  for (EApiId id : EApiValues) fill(find_item(id, false));
  fill(find_item(EAPI_ID_BACKLIGHT_PANEL, true));

  std::string report;
  for (std::size_t item = 0; item < kItemCount; ++item) {
    report += "{\"name\":\"";
    report += items[item].label;
    report += "\",\"value\":";
    report += items[item].value;
    report += ",\"type\":";
    report += static_cast<char>('0' + kReadings[item].type);
    report += ",\"ext\":0},";
  }
  report.pop_back();
  out::text(report);
  return any_read;
}

bool realtimeInfo::get(EApiId id) {
  // Identifier 0 is the backlight; every other known identifier a board value.
  std::size_t item = find_item(id, id == EAPI_ID_BACKLIGHT_PANEL);
  bool known = item < kItemCount;
  std::optional<std::string> text;
  if (known) text = read(kReadings[item]);
  out::text(!known ? std::string_view() : text ? std::string_view(*text) : kFailed);
  out::text("\n");
  return text.has_value();
}
