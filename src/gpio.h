// SPDX-License-Identifier: Apache-2.0
// The eight GPIO pins of the board's first bank: reading the bank and
// single pins, setting them, and the texts made from what was read.
#ifndef KAVROCTL_GPIO_H
#define KAVROCTL_GPIO_H

#include <cstdint>
#include <optional>
#include <string>

#include "eapi.h"
#include "reading.h"

// The bank's words as read, each empty unless its read succeeded; bit n
// of a word belongs to pin n. How each of the three reads ended tells a
// board without GPIO from one whose reads fail.
struct GpioBank {
  std::optional<std::uint32_t> directions;
  std::optional<std::uint32_t> levels;
  std::optional<std::uint32_t> inputs;   // input-capable pins
  std::optional<std::uint32_t> outputs;  // output-capable pins
  ReadOutcome direction_read = ReadOutcome::failed;
  ReadOutcome level_read = ReadOutcome::failed;
  ReadOutcome caps_read = ReadOutcome::failed;  // both capability words

  bool any_ok() const { return directions || levels || inputs; }
};

// The three reads of the report, always all three, in their order:
// directions, levels, capabilities.
GpioBank read_gpio_bank();
// One pin's whole direction or level word, as the library returns it.
std::optional<std::uint32_t> read_pin_direction(std::uint32_t pin);
std::optional<std::uint32_t> read_pin_level(std::uint32_t pin);
// The levels of the bank's pins, all pins at once; the library's status
// goes to `status` when it is given, for an error line that shows it.
std::optional<std::uint32_t> read_bank_levels(EApiStatus *status = nullptr);

// The GPIO report: eight comma-separated JSON records, no line end.
void append_gpio_report(std::string &text, const GpioBank &bank);
// "gpio3: value 1\n": a single pin's answer, "-1" for a failed read.
void append_pin_level_line(std::string &text, std::uint32_t pin,
                           std::optional<std::uint32_t> level);

// Every operation prints what it finds, or its error line for a failed
// write, and returns false when what was asked for failed.
class gpio {
 public:
  // Prints nothing at all when every read failed.
  bool getall();

  bool getDirection(std::uint32_t pin);
  bool getLevel(std::uint32_t pin);
  bool setDirection(std::uint32_t pin, std::uint32_t direction);
  bool setLevel(std::uint32_t pin, std::uint32_t level);
  bool setBankDirection(std::uint32_t mask, std::uint32_t direction);
  bool setBankLevel(std::uint32_t mask, std::uint32_t level);
};

#endif
