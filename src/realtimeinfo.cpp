// SPDX-License-Identifier: Apache-2.0
#include "realtimeinfo.h"

#include <iterator>

#include "format.h"
#include "output.h"

namespace {

// The board values in the order the report reads them; the backlight
// follows. Vmem is read before Vcore, though reported after it.
constexpr EApiId EApiValues[] = {
    EAPI_ID_VAL_CPU_TEMP, EAPI_ID_VAL_SYS_TEMP, EAPI_ID_VAL_3V3,     EAPI_ID_VAL_VBAT,
    EAPI_ID_VAL_5V,       EAPI_ID_VAL_12V,      EAPI_ID_VAL_VMEM,    EAPI_ID_VAL_VCORE,
    EAPI_ID_VAL_CPU_FAN,  EAPI_ID_VAL_SYS_FAN};
static_assert(std::size(EApiValues) + 1 == kSensorItems.size(),
              "every board value once, and the backlight");

constexpr std::string_view kFailed = "-1";

std::size_t index_of(const SensorItem &item) {
  return static_cast<std::size_t>(&item - kSensorItems.data());
}

// Temperatures are signed 32-bit hundredths: boards run below zero.
std::int64_t temperature_hundredths(std::uint32_t word) {
  return static_cast<std::int32_t>(word);
}

}  // namespace

const SensorItem *find_sensor_item(EApiId id, SensorCall call) {
  for (const SensorItem &item : kSensorItems)
    if (item.id == id && item.call == call) return &item;
  return nullptr;
}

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
  auto read_into_place = [&](const SensorItem *item) {
    readings[index_of(*item)] = read_sensor(*item);
  };
  for (EApiId id : EApiValues) read_into_place(find_sensor_item(id, SensorCall::value));
  read_into_place(find_sensor_item(EAPI_ID_BACKLIGHT_PANEL, SensorCall::backlight));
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

bool realtimeInfo::get(EApiId id) {
  // Identifier 0 is the backlight; every other known identifier a board value.
  SensorCall call = id == EAPI_ID_BACKLIGHT_PANEL ? SensorCall::backlight : SensorCall::value;
  const SensorItem *item = find_sensor_item(id, call);
  SensorReading reading;
  std::string text;
  if (item) reading = read_sensor(*item);
  if (item && reading.ok()) append_sensor_value(text, *item, reading.word);
  if (item && !reading.ok()) text = kFailed;
  text += '\n';
  out::text(text);
  return reading.ok();
}
