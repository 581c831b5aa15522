// SPDX-License-Identifier: Apache-2.0
#include "metrics.h"

#include <string_view>

#include "cmdline.h"
#include "format.h"
#include "json.h"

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

// The Prometheus text writes its sensor families in the order of these rows, and a sensor whose
// kind has no row would be missing from it.
constexpr SensorFamily kSensorFamilies[] = {
    {SensorKind::temperature, "kavro_temperature_celsius", "sensor",
     "Board temperature in degrees Celsius.", "temperature", "celsius"},
    {SensorKind::voltage, "kavro_voltage_volts", "rail", "Supply rail voltage in volts.",
     "voltage", "volts"},
    {SensorKind::fan, "kavro_fan_speed_rpm", "fan", "Fan speed in revolutions per minute.", "fan",
     "rpm"},
    {SensorKind::backlight, "kavro_backlight_brightness", "backlight",
     "Panel backlight brightness level.", "backlight", ""},
};

const SensorFamily &family_of(SensorKind kind) {
  for (const SensorFamily &family : kSensorFamilies)
    if (family.kind == kind) return family;
  // Reached only for a kind without a row; the JSON would then show that sensor with the kind and
  // unit of the first row.
  return kSensorFamilies[0];
}

// The per-pin GPIO families: the bank word each shows a bit of.
struct GpioFamily {
  std::string_view family;
  std::string_view help;
  // A pointer to member, so that one row serves whichever bank is passed in. When the word it
  // picks is empty, the Prometheus text has no samples for the family and the JSON has null.
  std::optional<std::uint32_t> GpioBank::*word;
  std::string_view json_key;
  // True shows the bit as true or false in the JSON, false shows it as 0 or 1. The Prometheus text
  // writes a number either way.
  bool json_boolean;
};

// Both outputs walk this table: its order is the order of the families in the text and of the
// members in each JSON pin.
constexpr GpioFamily kGpioFamilies[] = {
    {"kavro_gpio_input", "1 when the pin is an input, 0 when it is an output.",
     &GpioBank::directions, "input", true},
    {"kavro_gpio_level", "Level of the pin, 0 or 1.", &GpioBank::levels, "level", false},
    {"kavro_gpio_input_capable", "1 when the pin can be an input.", &GpioBank::inputs,
     "input_capable", true},
    {"kavro_gpio_output_capable", "1 when the pin can be an output.", &GpioBank::outputs,
     "output_capable", true},
};

// The GPIO reads by the word of kavro_read_success.
struct GpioRead {
  std::string_view item;
  ReadOutcome GpioBank::*outcome;
};
constexpr GpioRead kGpioReads[] = {
    {"gpio_caps", &GpioBank::caps_read},
    {"gpio_direction", &GpioBank::direction_read},
    {"gpio_level", &GpioBank::level_read},
};

// Calls `visit` with the word and the read's outcome of every item, board
// strings, sensors and GPIO reads, in that order.
template <typename Visit>
void for_each_item(const BoardSnapshot &snapshot, Visit visit) {
  // Items and readings are paired by index alone, so snapshot.board must keep the order of
  // kBoardItems, and snapshot.sensors that of kSensorItems.
  for (std::size_t i = 0; i < kBoardItems.size(); ++i)
    visit(kBoardItems[i].option, snapshot.board[i].outcome);
  for (std::size_t i = 0; i < kSensorItems.size(); ++i)
    visit(kSensorItems[i].option, snapshot.sensors[i].outcome);
  for (const GpioRead &read : kGpioReads) visit(read.item, snapshot.gpio.*read.outcome);
}

// `pin` must be below 32, as a shift by the full width of the word is undefined. With word 0b0100,
// pin 2 gives 1 and pin 1 gives 0.
unsigned bit(std::uint32_t word, unsigned pin) { return (word >> pin) & 1u; }

// `help` goes in unescaped, so it must hold no line break or backslash. Callers write the head
// once per family and before its samples, even when no sample follows.
void append_family_head(std::string &text, std::string_view family, std::string_view help) {
  text += "# HELP ";
  text += family;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += family;
  text += " gauge\n";
}

// `family{label="value"} ` with the value still to come.
void append_sample_start(std::string &text, std::string_view family, std::string_view label,
                         std::string_view value) {
  text += family;
  text += '{';
  text += label;
  text += "=\"";
  // Only the value is escaped; family and label must already be valid Prometheus names.
  append_label_value(text, value);
  text += "\"} ";
}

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
  for (const GpioFamily &family : kGpioFamilies) {
    append_family_head(text, family.family, family.help);
    const std::optional<std::uint32_t> &word = gpio.*family.word;
    // Without the word the family keeps its head but has no samples: a 0 for each pin would look
    // like a real reading.
    if (!word) continue;
    for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
      // One character holds the number, so this is right for pins 0 to 9 only: pin 3 gives '0' +
      // 3, the text "3". The closing zero ends the string when it is turned into a string_view.
      char pin_name[2] = {static_cast<char>('0' + pin), '\0'};
      append_sample_start(text, family.family, "pin", pin_name);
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

// Each member shows this pin's bit of one bank word. For pin 2, a directions word of 0b0100 gives
// "input":true and a levels word of 0b0011 gives "level":0.
void append_json_pin(std::string &text, const GpioBank &gpio, unsigned pin) {
  text += "{\"pin\":";
  append_decimal(text, pin);
  for (const GpioFamily &family : kGpioFamilies) {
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
  for (const GpioRead &read : kGpioReads) {
    // The loop has no index, so the first row is known by its address; this needs `read` to be a
    // reference and not a copy.
    if (&read != &kGpioReads[0]) text += ',';
    append_json_string(text, read.item);
    text += ':';
    // A read that failed still counts as supported; only the outcome `unsupported` gives false.
    append_json_boolean(text, gpio.*read.outcome != ReadOutcome::unsupported);
  }
  text += '}';
}

}  // namespace

// One successful read of any sort is enough. run_metrics exits with 0 only when this holds and the
// board is up, so a partly failed snapshot still counts as success.
bool BoardSnapshot::any_ok() const {
  for (const BoardReading &reading : board)
    if (reading.ok()) return true;
  for (const SensorReading &reading : sensors)
    if (reading.ok()) return true;
  return gpio.any_ok();
}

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

// Escapes the three characters the Prometheus text format reserves in label values: a"b becomes
// a\"b. Other control characters pass through unchanged, unlike in the JSON strings.
void append_label_value(std::string &text, std::string_view raw) {
  while (!raw.empty()) {
    unsigned char c = static_cast<unsigned char>(raw[0]);
    std::size_t length = 1;
    if (c == '\\')
      text += "\\\\";
    else if (c == '"')
      text += "\\\"";
    else if (c == '\n')
      text += "\\n";
    else if (c < 0x80)
      text += static_cast<char>(c);
    else if ((length = utf8_sequence_length(raw)) > 0)
      text.append(raw.substr(0, length));
    else {
      // U+FFFD in UTF-8, written once for each invalid byte, so two stray bytes in a row give two
      // of them.
      text += "\xEF\xBF\xBD";
      // The length is 0 after the failed check; one byte has to be dropped for the loop to move
      // on.
      length = 1;
    }
    raw.remove_prefix(length);
  }
}

void append_prometheus_text(std::string &text, const BoardSnapshot &snapshot) {
  append_head(text, snapshot.up);
  // A board that did not start has no readings, so the text ends after the build info and kavro_up
  // 0.
  if (!snapshot.up) return;
  append_board_info(text, snapshot.board);
  append_sensor_families(text, snapshot.sensors);
  append_gpio_families(text, snapshot.gpio);
  append_read_success(text, snapshot);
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
