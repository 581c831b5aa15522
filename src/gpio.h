// SPDX-License-Identifier: Apache-2.0
// The eight GPIO pins of the board's first bank: reading the bank and
// single pins, setting them, and the texts made from what was read.
#ifndef KAVROCTL_GPIO_H
#define KAVROCTL_GPIO_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// One word of the bank as the outputs show it: its key in the GPIO
// report, where it is kept, and its family and key in the metrics.
struct GpioBankWord {
  std::string_view report_key;
  std::optional<std::uint32_t> GpioBank::*word;
  std::string_view metric_family;
  std::string_view metric_help;
  std::string_view json_key;
  bool json_boolean;  // true or false in the JSON document, else 0 or 1
};

// In report order.
inline constexpr std::array<GpioBankWord, 4> kGpioBankWords = {{
    {"dir", &GpioBank::directions, "kavro_gpio_input",
     "1 when the pin is an input, 0 when it is an output.", "input", true},
    {"val", &GpioBank::levels, "kavro_gpio_level", "Level of the pin, 0 or 1.", "level", false},
    {"inputCap", &GpioBank::inputs, "kavro_gpio_input_capable", "1 when the pin can be an input.",
     "input_capable", true},
    {"outputCap", &GpioBank::outputs, "kavro_gpio_output_capable",
     "1 when the pin can be an output.", "output_capable", true},
}};

// The bank's three reads by their item word in the metrics, in the order
// the metrics list them, and how each ended.
struct GpioBankRead {
  std::string_view item;
  ReadOutcome GpioBank::*outcome;
};
inline constexpr std::array<GpioBankRead, 3> kGpioBankReads = {{
    {"gpio_caps", &GpioBank::caps_read},
    {"gpio_direction", &GpioBank::direction_read},
    {"gpio_level", &GpioBank::level_read},
}};

// The three reads of the report, always all three, in their order:
// directions, levels, capabilities.
GpioBank read_gpio_bank();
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

// What a GPIO subcommand's second number is: none for a read, a direction
// or a level for a write.
enum class GpioSecond { none, direction, level };

// A GPIO subcommand: its word after --gpio, the bound of its pin (7) or
// mask of the bank (255), its second number and that number's bound, and
// the operation it runs.
struct GpioSubcommand {
  std::string_view word;
  std::uint32_t pin_bound;
  GpioSecond second;
  std::uint32_t second_bound;
  bool (*run)(gpio &pins, std::uint32_t pin, std::uint32_t second);
};

// In the order of their flag entries, from 1; entry 0 is the report.
inline constexpr std::array<GpioSubcommand, 6> kGpioSubcommands = {{
    {"getdir", 7, GpioSecond::none, 0,
     [](gpio &pins, std::uint32_t pin, std::uint32_t) { return pins.getDirection(pin); }},
    {"getval", 7, GpioSecond::none, 0,
     [](gpio &pins, std::uint32_t pin, std::uint32_t) { return pins.getLevel(pin); }},
    {"setdir", 7, GpioSecond::direction, 1,
     [](gpio &pins, std::uint32_t pin, std::uint32_t dir) { return pins.setDirection(pin, dir); }},
    {"setval", 7, GpioSecond::level, 1,
     [](gpio &pins, std::uint32_t pin, std::uint32_t level) { return pins.setLevel(pin, level); }},
    {"setbankdir", 255, GpioSecond::direction, 255,
     [](gpio &pins, std::uint32_t mask, std::uint32_t dir) {
       return pins.setBankDirection(mask, dir);
     }},
    {"setbankval", 255, GpioSecond::level, 255,
     [](gpio &pins, std::uint32_t mask, std::uint32_t level) {
       return pins.setBankLevel(mask, level);
     }},
}};

#endif
