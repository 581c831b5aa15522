// SPDX-License-Identifier: Apache-2.0
#include "realtimeinfo.h"

#include <array>
#include <iterator>

#include "format.h"
#include "output.h"

namespace {

// The board values in the order the report reads them; the backlight
// follows. Vmem is read before Vcore, though reported after it.
constexpr EApiId EApiValues[] = {EAPI_ID_VAL_CPU_TEMP, EAPI_ID_VAL_SYS_TEMP, EAPI_ID_VAL_3V3,
                                 EAPI_ID_VAL_VBAT,     EAPI_ID_VAL_5V,       EAPI_ID_VAL_12V,
                                 EAPI_ID_VAL_VMEM,     EAPI_ID_VAL_VCORE,    EAPI_ID_VAL_CPU_FAN,
                                 EAPI_ID_VAL_SYS_FAN};

// The place in kSensorItems of the item read with `call` and `id`, or the
// table's size when there is none.
constexpr std::size_t item_index(EApiId id, SensorCall call) {
  std::size_t index = 0;
  while (index < kSensorItems.size() &&
         (kSensorItems[index].id != id || kSensorItems[index].call != call))
    ++index;
  return index;
}

// The report's reads by place in kSensorItems: the board values as
// EApiValues lists them, then the backlight.
constexpr auto kReadOrder = [] {
  std::array<std::size_t, std::size(EApiValues) + 1> order{};
  for (std::size_t i = 0; i < std::size(EApiValues); ++i)
    order[i] = item_index(EApiValues[i], SensorCall::value);
  order.back() = item_index(EAPI_ID_BACKLIGHT_PANEL, SensorCall::backlight);
  return order;
}();

// Every item is read, once: an identifier in EApiValues that no item has,
// or an item it leaves out, does not build.
constexpr bool reads_every_item_once() {
  if (kReadOrder.size() != kSensorItems.size()) return false;
  for (std::size_t item = 0; item < kSensorItems.size(); ++item) {
    std::size_t reads = 0;
    for (std::size_t index : kReadOrder) reads += index == item ? 1 : 0;
    if (reads != 1) return false;
  }
  return true;
}
static_assert(reads_every_item_once());

constexpr std::string_view kFailed = "-1";

// Temperatures are signed 32-bit hundredths: boards run below zero.
std::int64_t temperature_hundredths(std::uint32_t word) { return static_cast<std::int32_t>(word); }

}  // namespace

SensorReading read_sensor(const SensorItem &item) {
  SensorReading reading;
  EApiStatus status = item.call == SensorCall::backlight
                          ? EApiVgaGetBacklightBrightness(item.id, &reading.word)
                          : EApiBoardGetValue(item.id, &reading.word);
  reading.outcome = outcome_of(status);
  return reading;
}

SensorReadings read_sensors() {
  SensorReadings readings;
  for (std::size_t index : kReadOrder) readings[index] = read_sensor(kSensorItems[index]);
  return readings;
}

void append_sensor_value(std::string &text, const SensorItem &item, std::uint32_t word) {
  switch (item.kind) {
    case SensorKind::temperature: append_hundredths(text, temperature_hundredths(word)); break;
    // In 64 bits, so that the product cannot wrap.
    case SensorKind::voltage: append_decimal(text, std::uint64_t{word} * 10); break;
    case SensorKind::fan:
    case SensorKind::backlight: append_decimal(text, word); break;
  }
}

void append_sensor_metric(std::string &text, const SensorItem &item, std::uint32_t word) {
  switch (item.kind) {
    case SensorKind::temperature:
      append_exact_hundredths(text, temperature_hundredths(word));
      break;
    // The report's millivolts (the reading times ten) over 1000.
    case SensorKind::voltage: append_exact_hundredths(text, word); break;
    case SensorKind::fan:
    case SensorKind::backlight: append_decimal(text, word); break;
  }
}

void append_sensor_report(std::string &text, const SensorReadings &readings) {
  for (std::size_t i = 0; i < kSensorItems.size(); ++i) {
    text += "{\"name\":\"";
    text += kSensorItems[i].label;
    text += "\",\"value\":";
    if (readings[i].ok())
      append_sensor_value(text, kSensorItems[i], readings[i].word);
    else
      text += kFailed;
    text += ",\"type\":";
    text += static_cast<char>('0' + kSensorItems[i].type);
    text += ",\"ext\":0},";
  }
  text.pop_back();
}

bool realtimeInfo::getall() {
  SensorReadings readings = read_sensors();
  std::string report;
  append_sensor_report(report, readings);
  out::text(report);
  return any_ok(readings);
}

bool realtimeInfo::get(const SensorItem &item) {
  SensorReading reading = read_sensor(item);
  std::string text;
  if (reading.ok())
    append_sensor_value(text, item, reading.word);
  else
    text = kFailed;
  text += '\n';
  out::text(text);
  return reading.ok();
}
