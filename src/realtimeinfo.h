// SPDX-License-Identifier: Apache-2.0
// Hardware-monitor readings and the panel backlight: what there is to
// read, reading it, and the texts made from what was read.
#ifndef KAVROCTL_REALTIMEINFO_H
#define KAVROCTL_REALTIMEINFO_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "eapi.h"
#include "reading.h"

enum class SensorCall { value, backlight };

// What a reading measures, which fixes how it is shown: temperatures in
// signed hundredths of a degree, voltages in hundredths of a volt (shown
// times ten, as millivolts), fans in revolutions per minute, the
// backlight as the library's level.
enum class SensorKind { temperature, voltage, fan, backlight };

// One sensor item: the word that asks for it after --sensor, its name in
// the report, its identifier and call, its kind, its record "type" and its
// label value in the metrics.
struct SensorItem {
  std::string_view option;
  std::string_view label;
  EApiId id;
  SensorCall call;
  SensorKind kind;
  int type;
  std::string_view metric_label;
};

// In report order, which is also the order of the option words.
inline constexpr std::array<SensorItem, 11> kSensorItems = {{
    {"cpu_temp", "CPU Temp", EAPI_ID_VAL_CPU_TEMP, SensorCall::value, SensorKind::temperature, 1,
     "cpu"},
    {"sys_temp", "SYS Temp", EAPI_ID_VAL_SYS_TEMP, SensorCall::value, SensorKind::temperature, 1,
     "system"},
    {"3.3v", "3.3V", EAPI_ID_VAL_3V3, SensorCall::value, SensorKind::voltage, 2, "3v3"},
    {"vbat", "VBat", EAPI_ID_VAL_VBAT, SensorCall::value, SensorKind::voltage, 2, "vbat"},
    {"5v", "5V", EAPI_ID_VAL_5V, SensorCall::value, SensorKind::voltage, 2, "5v"},
    {"12v", "12V", EAPI_ID_VAL_12V, SensorCall::value, SensorKind::voltage, 2, "12v"},
    {"vcore", "Vcore", EAPI_ID_VAL_VCORE, SensorCall::value, SensorKind::voltage, 2, "vcore"},
    {"vmem", "Vmem", EAPI_ID_VAL_VMEM, SensorCall::value, SensorKind::voltage, 2, "vmem"},
    {"cpu_fan", "CPU Fan Speed", EAPI_ID_VAL_CPU_FAN, SensorCall::value, SensorKind::fan, 3, "cpu"},
    {"sys_fan", "SYS Fan Speed", EAPI_ID_VAL_SYS_FAN, SensorCall::value, SensorKind::fan, 3,
     "system"},
    {"backlight", "brightness 1", EAPI_ID_BACKLIGHT_PANEL, SensorCall::backlight,
     SensorKind::backlight, 4, "0"},
}};

// One reading: how the read ended, and the library's word. The word starts
// at 0 so that a library that writes nothing gives 0.
struct SensorReading {
  ReadOutcome outcome = ReadOutcome::failed;
  std::uint32_t word = 0;

  bool ok() const { return outcome == ReadOutcome::ok; }
};
// By item, in report order.
using SensorReadings = std::array<SensorReading, kSensorItems.size()>;

SensorReading read_sensor(const SensorItem &item);
// Every item, read in the order the report's calls are made: the board
// values as EApiValues lists them, then the backlight.
SensorReadings read_sensors();

// The reading as the report and the single answers show it: temperatures
// with two decimals, voltages times ten, the rest raw.
void append_sensor_value(std::string &text, const SensorItem &item, std::uint32_t word);
// The reading in its metric unit, as the shortest exact decimal: degrees
// Celsius, volts, revolutions per minute, the backlight level.
void append_sensor_metric(std::string &text, const SensorItem &item, std::uint32_t word);

// The sensor report: eleven comma-separated JSON records, no line end.
void append_sensor_report(std::string &text, const SensorReadings &readings);

class realtimeInfo {
 public:
  // Reads all eleven items, then prints the sensor report. Returns false
  // when every read failed.
  bool getall();

  // Prints the reading of `item` on a line of its own, "-1" when its read
  // failed or the board does not have it. Returns false then.
  bool get(const SensorItem &item);
};

#endif
