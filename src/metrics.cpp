// SPDX-License-Identifier: Apache-2.0
#include "metrics.h"

#include <iterator>
#include <string_view>

#include "exposition.h"
#include "format.h"
#include "json.h"
#include "version.h"

namespace {

// How each kind of sensor is exposed: its family, the label that names
// the sensor, the family's help text, and its kind and unit in the JSON
// document ("" for a unit that has none).
struct SensorFamily {
  SensorKind kind;
  std::string_view family;
  std::string_view label;
  std::string_view help;
  std::string_view kind_word;
  std::string_view unit;
};

constexpr SensorFamily kSensorFamilies[] = {
    {SensorKind::temperature, "kavro_temperature_celsius", "sensor",
     "Board temperature in degrees Celsius.", "temperature", "celsius"},
    {SensorKind::voltage, "kavro_voltage_volts", "rail", "Supply rail voltage in volts.", "voltage",
     "volts"},
    {SensorKind::fan, "kavro_fan_speed_rpm", "fan", "Fan speed in revolutions per minute.", "fan",
     "rpm"},
    {SensorKind::backlight, "kavro_backlight_brightness", "backlight",
     "Panel backlight brightness level.", "backlight", ""},
};

// The families are in the order of the kinds, one each, so that a kind
// finds its family by its value.
constexpr bool one_family_per_kind_in_order() {
  for (std::size_t i = 0; i < std::size(kSensorFamilies); ++i)
    if (kSensorFamilies[i].kind != static_cast<SensorKind>(i)) return false;
  return std::size(kSensorFamilies) == static_cast<std::size_t>(SensorKind::backlight) + 1;
}
static_assert(one_family_per_kind_in_order());

const SensorFamily &family_of(SensorKind kind) {
  return kSensorFamilies[static_cast<std::size_t>(kind)];
}

// Calls `visit` with the word and the read's outcome of every item, board
// strings, sensors and GPIO reads, in that order.
template <typename Visit>
void for_each_item(const BoardSnapshot &snapshot, Visit visit) {
  for (std::size_t i = 0; i < kBoardItems.size(); ++i)
    visit(kBoardItems[i].option, snapshot.board[i].outcome);
  for (std::size_t i = 0; i < kSensorItems.size(); ++i)
    visit(kSensorItems[i].option, snapshot.sensors[i].outcome);
  for (const GpioBankRead &read : kGpioBankReads) visit(read.item, snapshot.gpio.*read.outcome);
}

// `pin` must be below 32, as a shift by the full width of the word is undefined. With word 0b0100,
// pin 2 gives 1 and pin 1 gives 0.
unsigned bit(std::uint32_t word, unsigned pin) { return (word >> pin) & 1u; }

// Written whether or not the board started, so that a scrape can tell a board that is down from a
// missing document.
void append_head(std::string &text, bool up) {
  append_family_head(text, "kavroctl_build_info", "Version of kavroctl that wrote these metrics.");
  append_sample_start(text, "kavroctl_build_info", "version", kVersionNumber);
  text += "1\n";
  append_family_head(text, "kavro_up",
                     "1 when the board library started and the board was accepted.");
  text += up ? "kavro_up 1\n" : "kavro_up 0\n";
}

// The facts are in the labels and the sample's value is a constant 1. Every board item gets its
// label whatever the outcome of its read, so the set of label names stays the same from run to
// run.
void append_board_info(std::string &text, const BoardReadings &board) {
  append_family_head(text, "kavro_board_info", "Board identity, as the board library reports it.");
  text += "kavro_board_info{";
  for (std::size_t i = 0; i < kBoardItems.size(); ++i) {
    if (i > 0) text += ',';
    text += kBoardItems[i].metric_label;
    text += "=\"";
    append_label_value(text, board[i].text);
    text += '"';
  }
  text += "} 1\n";
}

void append_sensor_families(std::string &text, const SensorReadings &sensors) {
  for (const SensorFamily &family : kSensorFamilies) {
    append_family_head(text, family.family, family.help);
    // All sensors are walked again for each family, because the text format wants the samples of a
    // family together under its head, whatever the order of kSensorItems.
    for (std::size_t i = 0; i < kSensorItems.size(); ++i) {
      const SensorItem &item = kSensorItems[i];
      // A failed read has no sample: never a number in its place.
      if (item.kind != family.kind || !sensors[i].ok()) continue;
      append_sample_start(text, family.family, family.label, item.metric_label);
      append_sensor_metric(text, item, sensors[i].word);
      text += '\n';
    }
  }
}

void append_gpio_families(std::string &text, const GpioBank &gpio) {
  for (const GpioBankWord &family : kGpioBankWords) {
    append_family_head(text, family.metric_family, family.metric_help);
    const std::optional<std::uint32_t> &word = gpio.*family.word;
    if (!word) continue;
    for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
      char pin_name[2] = {static_cast<char>('0' + pin), '\0'};
      append_sample_start(text, family.metric_family, "pin", pin_name);
      append_decimal(text, bit(*word, pin));
      text += '\n';
    }
  }
}

void append_success(std::string &text, std::string_view item, bool ok) {
  append_sample_start(text, "kavro_read_success", "item", item);
  text += ok ? "1\n" : "0\n";
}

// An item the board does not have is no read that succeeded or failed: it
// has no sample here, so that no alert on failed reads ever sees it.
void append_read_success(std::string &text, const BoardSnapshot &snapshot) {
  append_family_head(text, "kavro_read_success", "1 when the read of the item succeeded.");
  for_each_item(snapshot, [&](std::string_view item, ReadOutcome outcome) {
    if (outcome != ReadOutcome::unsupported) append_success(text, item, outcome == ReadOutcome::ok);
  });
}

// How many of the reads above failed, in one series per board, so that an
// alert on failing reads reads one series instead of one per item.
// Unsupported items are not counted: they have no read_success sample.
// Written only beside kavro_read_success: a board that is down was not
// read at all, which kavro_up 0 says, and a 0 here would claim its reads
// went through.
void append_read_failed_items(std::string &text, const BoardSnapshot &snapshot) {
  append_family_head(text, "kavro_read_failed_items",
                     "Number of items whose read failed in this run.");
  unsigned failed = 0;
  for_each_item(snapshot, [&](std::string_view, ReadOutcome outcome) {
    failed += outcome == ReadOutcome::failed;
  });
  text += "kavro_read_failed_items ";
  append_decimal(text, failed);
  text += '\n';
}

// The inventory of what the board lacks, one sample per item.
void append_item_unsupported(std::string &text, const BoardSnapshot &snapshot) {
  append_family_head(text, "kavro_item_unsupported",
                     "1 for each item the board does not have (its library answers it as "
                     "unsupported).");
  // Takes exactly the items that append_read_success leaves out, so each item has a sample in one
  // of the two families and never in both.
  for_each_item(snapshot, [&](std::string_view item, ReadOutcome outcome) {
    if (outcome != ReadOutcome::unsupported) return;
    append_sample_start(text, "kavro_item_unsupported", "item", item);
    text += "1\n";
  });
}

// Bytes that are not valid UTF-8 become U+FFFD, as in the label values.
void append_json_string(std::string &text, std::string_view raw) {
  text += '"';
  append_json_string_content(text, raw, InvalidUtf8::replace);
  text += '"';
}

void append_json_boolean(std::string &text, bool value) { text += value ? "true" : "false"; }

// Writes the member with no comma before or after it; append_metrics_json places those.
void append_json_board(std::string &text, const BoardReadings &board) {
  text += "\"board\":{";
  for (std::size_t i = 0; i < kBoardItems.size(); ++i) {
    if (i > 0) text += ',';
    append_json_string(text, kBoardItems[i].metric_label);
    text += ':';
    // The key stays when the read did not succeed, so readers find the same members in every
    // document of a started board.
    if (board[i].ok())
      append_json_string(text, board[i].text);
    else
      text += "null";
  }
  text += '}';
}

void append_json_sensor(std::string &text, const SensorItem &item, const SensorReading &reading) {
  const SensorFamily &family = family_of(item.kind);
  text += "{\"item\":";
  append_json_string(text, item.option);
  text += ",\"name\":";
  append_json_string(text, item.label);
  text += ",\"kind\":";
  append_json_string(text, family.kind_word);
  text += ",\"unit\":";
  // An empty unit marks a sensor that has none, which the JSON shows as null and not as an empty
  // string.
  if (family.unit.empty())
    text += "null";
  else
    append_json_string(text, family.unit);
  text += ",\"supported\":";
  // Tells the two reasons for a null value apart: with supported true the read failed, with
  // supported false the board has no such sensor.
  append_json_boolean(text, reading.outcome != ReadOutcome::unsupported);
  text += ",\"value\":";
  if (reading.ok())
    append_sensor_metric(text, item, reading.word);
  else
    text += "null";
  text += '}';
}

void append_json_pin(std::string &text, const GpioBank &gpio, unsigned pin) {
  text += "{\"pin\":";
  append_decimal(text, pin);
  for (const GpioBankWord &family : kGpioBankWords) {
    text += ",\"";
    text += family.json_key;
    text += "\":";
    const std::optional<std::uint32_t> &word = gpio.*family.word;
    if (!word)
      text += "null";
    else if (family.json_boolean)
      append_json_boolean(text, bit(*word, pin) != 0);
    else
      append_decimal(text, bit(*word, pin));
  }
  text += '}';
}

// Whether the board has each GPIO read, by the words of kavro_read_success:
// the pins' members from a read it does not have are null, as for a failed
// one.
void append_json_gpio_supported(std::string &text, const GpioBank &gpio) {
  text += "\"gpio_supported\":{";
  for (const GpioBankRead &read : kGpioBankReads) {
    if (&read != kGpioBankReads.data()) text += ',';
    append_json_string(text, read.item);
    text += ':';
    append_json_boolean(text, gpio.*read.outcome != ReadOutcome::unsupported);
  }
  text += '}';
}

}  // namespace

bool BoardSnapshot::any_ok() const { return ::any_ok(board) || ::any_ok(sensors) || gpio.any_ok(); }

// Call it only between a successful start_board and EApiLibUnInitialize. The snapshot is formatted
// after the library has stopped, so everything the documents need has to be read here.
BoardSnapshot read_snapshot() {
  BoardSnapshot snapshot;
  snapshot.up = true;
  snapshot.board = read_board();
  snapshot.sensors = read_sensors();
  snapshot.gpio = read_gpio_bank();
  return snapshot;
}

void append_prometheus_text(std::string &text, const BoardSnapshot &snapshot) {
  append_head(text, snapshot.up);
  if (!snapshot.up) return;
  append_board_info(text, snapshot.board);
  append_sensor_families(text, snapshot.sensors);
  append_gpio_families(text, snapshot.gpio);
  append_read_success(text, snapshot);
  append_read_failed_items(text, snapshot);
  append_item_unsupported(text, snapshot);
}

// Appends one object on a single line. When the board is down it holds only the version and
// "up":false.
void append_metrics_json(std::string &text, const BoardSnapshot &snapshot) {
  text += "{\"version\":";
  append_json_string(text, kVersionNumber);
  text += snapshot.up ? ",\"up\":true" : ",\"up\":false";
  if (snapshot.up) {
    // This comma belongs to the members that follow, so it is written only when there are some;
    // otherwise the object would end in a stray comma and not parse.
    text += ',';
    append_json_board(text, snapshot.board);
    text += ",\"sensors\":[";
    for (std::size_t i = 0; i < kSensorItems.size(); ++i) {
      if (i > 0) text += ',';
      append_json_sensor(text, kSensorItems[i], snapshot.sensors[i]);
    }
    text += "],\"gpio\":[";
    for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
      if (pin > 0) text += ',';
      append_json_pin(text, snapshot.gpio, pin);
    }
    text += "],";
    append_json_gpio_supported(text, snapshot.gpio);
  }
  text += "}\n";
}
