// SPDX-License-Identifier: Apache-2.0
// Fuzzes the renderers: whatever the board answers, every output made from
// it is one valid document.
//
// Input: what one pass over the board read, as a BoardSnapshot holds it.
//   byte 0          the library started and the board was accepted, when
//                   its low bit is clear;
//   bytes 1-21      how each read ended, one byte each (its value modulo 3:
//                   ok, failed, unsupported): the 7 board items, the 11
//                   sensors, then the GPIO directions, levels, capabilities;
//   bytes 22-81     the words, 4 bytes each, little-endian: the 11 sensors,
//                   then the directions, levels, inputs and outputs;
//   the rest        the 7 board texts, separated by zero bytes, each cut at
//                   the 100 bytes of the read's buffer.
// Missing bytes are zero: a short input is a board whose reads all worked.
// Every text and word goes to its item whatever its read's outcome (a
// library may write and then fail), so this is more than a read can give.
//
// For every input:
//  - the Prometheus text is one exposition that a strict 0.0.4 reader
//    accepts, valid UTF-8, every sample value a plain decimal, and the
//    board texts read back from kavro_board_info's labels are the texts
//    with each byte outside valid UTF-8 replaced by U+FFFD;
//  - the JSON metrics are one strict JSON document and a line end, with
//    the same texts (null for a read that did not succeed);
//  - the board report is one strict JSON object whose values are the texts,
//    each byte outside valid UTF-8 kept as the code point of its value;
//  - the sensor and the GPIO reports, wrapped in brackets, are strict JSON
//    arrays of 11 and 8 objects.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boardinfo.h"
#include "exposition_check.h"
#include "gpio.h"
#include "json_check.h"
#include "shown_bytes.h"
#include "metrics.h"
#include "realtimeinfo.h"

namespace {

using json_check::Value;

constexpr std::size_t kBufferSize = 100;  // the board-string read's buffer

// Reads the input front to back; past its end, every byte is zero.
class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  std::uint32_t word() {
    std::uint32_t word = 0;
    for (int shift = 0; shift < 32; shift += 8) word |= std::uint32_t{byte()} << shift;
    return word;
  }

  // The bytes up to the next zero byte, which is passed over.
  std::string_view text() {
    std::size_t start = at_;
    while (at_ < size_ && data_[at_] != 0) ++at_;
    std::string_view text(reinterpret_cast<const char *>(data_) + start, at_ - start);
    if (at_ < size_) ++at_;
    return text;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

ReadOutcome outcome_of_byte(std::uint8_t byte) {
  constexpr ReadOutcome kOutcomes[] = {ReadOutcome::ok, ReadOutcome::failed,
                                       ReadOutcome::unsupported};
  return kOutcomes[byte % 3];
}

std::optional<std::uint32_t> word_if_read(ReadOutcome outcome, std::uint32_t word) {
  if (outcome != ReadOutcome::ok) return std::nullopt;
  return word;
}

BoardSnapshot snapshot_of(Input &input) {
  BoardSnapshot snapshot;
  snapshot.up = (input.byte() & 1u) == 0;
  for (BoardReading &reading : snapshot.board) reading.outcome = outcome_of_byte(input.byte());
  for (SensorReading &reading : snapshot.sensors) reading.outcome = outcome_of_byte(input.byte());
  GpioBank &gpio = snapshot.gpio;
  gpio.direction_read = outcome_of_byte(input.byte());
  gpio.level_read = outcome_of_byte(input.byte());
  gpio.caps_read = outcome_of_byte(input.byte());
  for (SensorReading &reading : snapshot.sensors) reading.word = input.word();
  gpio.directions = word_if_read(gpio.direction_read, input.word());
  gpio.levels = word_if_read(gpio.level_read, input.word());
  gpio.inputs = word_if_read(gpio.caps_read, input.word());
  gpio.outputs = word_if_read(gpio.caps_read, input.word());
  for (BoardReading &reading : snapshot.board)
    reading.text = std::string(input.text().substr(0, kBufferSize));
  return snapshot;
}

[[noreturn]] void broken(const std::string &what, std::string_view output) {
  std::fprintf(stderr, "invariant broken: %s\n  output: %s\n", what.c_str(), shown(output).c_str());
  std::abort();
}

void check(bool holds, const std::string &what, std::string_view output) {
  if (!holds) broken(what, output);
}

Value json_of(std::string_view text, const char *what) {
  json_check::Result parsed = json_check::parse(text);
  check(parsed.ok, std::string(what) + " is no strict JSON: " + parsed.error, text);
  return std::move(parsed.value);
}

const Value *member(const Value &object, std::u32string_view name) {
  for (const json_check::Member &m : object.members)
    if (m.first == name) return &m.second;
  return nullptr;
}

// A plain decimal, as every reading is: no NaN, no infinity, no exponent.
bool is_plain_decimal(std::string_view value) {
  if (!value.empty() && value[0] == '-') value.remove_prefix(1);
  if (value.empty() || value[0] == '.' || value.back() == '.') return false;
  return value.find_first_not_of("0123456789.") == std::string_view::npos;
}

void check_exposition(const BoardSnapshot &snapshot) {
  std::string text;
  append_prometheus_text(text, snapshot);
  exposition_check::Result parsed = exposition_check::parse(text);
  check(parsed.ok, "the Prometheus text is no strict exposition: " + parsed.error, text);
  for (const exposition_check::Family &family : parsed.families)
    for (const exposition_check::Sample &sample : family.samples)
      check(is_plain_decimal(sample.value), "a sample value that is no plain decimal", text);
  const exposition_check::Family *info = exposition_check::find_family(parsed, "kavro_board_info");
  check((info != nullptr) == snapshot.up, "board info present exactly when the board is up", text);
  if (info == nullptr) return;
  check(info->samples.size() == 1, "not one board info sample", text);
  const std::vector<exposition_check::Label> &labels = info->samples[0].labels;
  check(labels.size() == kBoardItems.size(), "not one board info label per item", text);
  for (std::size_t i = 0; i < kBoardItems.size(); ++i) {
    check(labels[i].name == kBoardItems[i].metric_label, "board info labels out of order", text);
    check(labels[i].value == exposition_check::label_text(snapshot.board[i].text),
          "a board text that reads back otherwise: " + shown(snapshot.board[i].text), text);
  }
}

void check_metrics_json(const BoardSnapshot &snapshot) {
  std::string text;
  append_metrics_json(text, snapshot);
  check(!text.empty() && text.back() == '\n', "the JSON metrics without their line end", text);
  Value document = json_of(text, "the JSON metrics");
  const Value *board = member(document, U"board");
  check((board != nullptr) == snapshot.up, "a board object exactly when the board is up", text);
  if (board == nullptr) return;
  check(board->members.size() == kBoardItems.size(), "not one board member per item", text);
  for (std::size_t i = 0; i < kBoardItems.size(); ++i) {
    const json_check::Member &m = board->members[i];
    const BoardReading &reading = snapshot.board[i];
    check(m.first == json_check::utf32(kBoardItems[i].metric_label), "board members out of order",
          text);
    if (!reading.ok()) {
      check(m.second.kind == Value::Kind::null, "a text for a read that did not succeed", text);
      continue;
    }
    check(m.second.kind == Value::Kind::string &&
              m.second.string == json_check::utf32(exposition_check::label_text(reading.text)),
          "a board text that reads back otherwise: " + shown(reading.text), text);
  }
}

void check_board_report(const BoardSnapshot &snapshot) {
  std::string text;
  append_board_report(text, snapshot.board);
  Value report = json_of(text, "the board report");
  check(report.kind == Value::Kind::object && report.members.size() == kBoardItems.size(),
        "the board report is not one object of one member per item", text);
  for (std::size_t i = 0; i < kBoardItems.size(); ++i) {
    const json_check::Member &m = report.members[i];
    check(m.first == json_check::utf32(kBoardItems[i].label), "board report members out of order",
          text);
    check(m.second.kind == Value::Kind::string &&
              m.second.string == json_check::board_text_code_points(snapshot.board[i].text),
          "a board text that reads back otherwise: " + shown(snapshot.board[i].text), text);
  }
}

// A report of records, comma-separated, as a JSON array once bracketed.
void check_records(const std::string &records, std::size_t count, const char *what) {
  Value array = json_of("[" + records + "]", what);
  check(array.elements.size() == count, std::string(what) + " without one record per item",
        records);
  for (const Value &record : array.elements)
    check(record.kind == Value::Kind::object,
          std::string(what) + " with a record that is no object", records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input input(data, size);
  BoardSnapshot snapshot = snapshot_of(input);
  check_exposition(snapshot);
  check_metrics_json(snapshot);
  check_board_report(snapshot);
  std::string sensors;
  append_sensor_report(sensors, snapshot.sensors);
  check_records(sensors, kSensorItems.size(), "the sensor report");
  std::string gpio;
  append_gpio_report(gpio, snapshot.gpio);
  check_records(gpio, EAPI_ID_GPIO_PIN_COUNT, "the GPIO report");
  return 0;
}
