// SPDX-License-Identifier: Apache-2.0
#include "gpio.h"

#include <string_view>

#include "format.h"
#include "output.h"

namespace {

using Read = EApiStatus (*)(EApiId, std::uint32_t, std::uint32_t *);
using Write = EApiStatus (*)(EApiId, std::uint32_t, std::uint32_t);

// The word starts at 0 so that a library that writes nothing gives 0.
// The library's status goes to `status` when the caller wants it.
std::optional<std::uint32_t> read_word(Read read, EApiId id, std::uint32_t mask,
                                       EApiStatus *status = nullptr) {
  std::uint32_t word = 0;
  EApiStatus result = read(id, mask, &word);
  // Stored before the early return, so a caller that passes `status` can tell an item the board
  // lacks from a failed read even though both give an empty result.
  if (status != nullptr) *status = result;
  if (result != EAPI_STATUS_OK) return std::nullopt;
  return word;
}

// Picks one pin's bit out of a bank word: with 0xA0, pin 5 gives 1 and pin 6 gives 0. An empty
// word gives -1, which no bit can be mistaken for.
void append_bit(std::string &text, std::optional<std::uint32_t> word, unsigned pin) {
  if (word)
    append_decimal(text, (*word >> pin) & 1u);
  else
    text += "-1";
}

// "gpio<pin><what><word>\n", the whole word, or -1 when the read failed.
void append_pin_line(std::string &text, std::uint32_t pin, std::string_view what,
                     std::optional<std::uint32_t> word) {
  text += "gpio";
  append_decimal(text, pin);
  text += what;
  if (word)
    append_decimal(text, *word);
  else
    text += "-1";
  text += '\n';
}

// The line is printed even when the read failed, showing -1; only the return value then tells the
// caller of the failure.
bool print_pin_line(std::uint32_t pin, std::string_view what, std::optional<std::uint32_t> word) {
  std::string line;
  append_pin_line(line, pin, what, word);
  out::text(line);
  return word.has_value();
}

// Silent on success; on failure prints `error_line` as it stands, without the library's status.
bool write_or_report(Write write, EApiId id, std::uint32_t mask, std::uint32_t word,
                     std::string_view error_line) {
  if (write(id, mask, word) == EAPI_STATUS_OK) return true;
  out::text(error_line);
  return false;
}

// One pin's whole direction or level word, as the library returns it.
std::optional<std::uint32_t> read_pin_direction(std::uint32_t pin) {
  return read_word(EApiGPIOGetDirection, pin, EAPI_GPIO_ALL_PINS);
}

std::optional<std::uint32_t> read_pin_level(std::uint32_t pin) {
  return read_word(EApiGPIOGetLevel, pin, EAPI_GPIO_ALL_PINS);
}

}  // namespace

// The three reads are independent: one that fails leaves the others to be tried. `status` is
// shared, so each outcome must be taken from it before the next read overwrites it.
GpioBank read_gpio_bank() {
  GpioBank bank;
  EApiStatus status = EAPI_STATUS_OK;
  bank.directions = read_word(EApiGPIOGetDirection, EAPI_ID_GPIO_BANK, EAPI_GPIO_ALL_PINS, &status);
  bank.direction_read = outcome_of(status);
  bank.levels = read_bank_levels(&status);
  bank.level_read = outcome_of(status);
  std::uint32_t inputs = 0;
  std::uint32_t outputs = 0;
  bank.caps_read = outcome_of(EApiGPIOGetDirectionCaps(EAPI_ID_GPIO_BANK, &inputs, &outputs));
  // The call fills both words through pointers, so they go to locals first and reach the bank only
  // on success; a failed call may have left anything in them.
  if (bank.caps_read == ReadOutcome::ok) {
    bank.inputs = inputs;
    bank.outputs = outputs;
  }
  return bank;
}

std::optional<std::uint32_t> read_bank_levels(EApiStatus *status) {
  return read_word(EApiGPIOGetLevel, EAPI_ID_GPIO_BANK, EAPI_GPIO_ALL_PINS, status);
}

// Appends one JSON object per pin, separated by commas but with no brackets around the list.
void append_gpio_report(std::string &text, const GpioBank &bank) {
  for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
    text += "{\"name\":\"gpio";
    append_decimal(text, pin);
    text += '"';
    for (const GpioBankWord &word : kGpioBankWords) {
      text += ",\"";
      text += word.report_key;
      text += "\":";
      // `word.word` is a pointer to a member of GpioBank, so the table decides which words are
      // shown and under which key.
      append_bit(text, bank.*word.word, pin);
    }
    text += pin + 1 < EAPI_ID_GPIO_PIN_COUNT ? "}," : "}";
  }
}

void append_pin_level_line(std::string &text, std::uint32_t pin,
                           std::optional<std::uint32_t> level) {
  append_pin_line(text, pin, ": value ", level);
}

// A partly failed bank is still printed, its missing words as -1 for every pin.
bool gpio::getall() {
  GpioBank bank = read_gpio_bank();
  if (!bank.any_ok()) return false;
  std::string report;
  append_gpio_report(report, bank);
  out::text(report);
  return true;
}

bool gpio::getDirection(std::uint32_t pin) {
  return print_pin_line(pin, ": direction ", read_pin_direction(pin));
}

bool gpio::getLevel(std::uint32_t pin) {
  return print_pin_line(pin, ": value ", read_pin_level(pin));
}

// The pin number is itself the library's identifier and is not range-checked here, so it must
// already be 0 to 7.
bool gpio::setDirection(std::uint32_t pin, std::uint32_t dir) {
  return write_or_report(EApiGPIOSetDirection, pin, EAPI_GPIO_ALL_PINS, dir,
                         "Set Direction Error\n");
}

bool gpio::setLevel(std::uint32_t pin, std::uint32_t level) {
  return write_or_report(EApiGPIOSetLevel, pin, EAPI_GPIO_ALL_PINS, level, "Set Level Error\n");
}

// Bit n of both words stands for pin n: mask 0x05 with `dir` 0x04 addresses pins 0 and 2, passing
// 0 for the first and 1 for the second.
bool gpio::setBankDirection(std::uint32_t mask, std::uint32_t dir) {
  return write_or_report(EApiGPIOSetDirection, EAPI_ID_GPIO_BANK, mask, dir,
                         "Set BankDirection Error\n");
}

bool gpio::setBankLevel(std::uint32_t mask, std::uint32_t level) {
  return write_or_report(EApiGPIOSetLevel, EAPI_ID_GPIO_BANK, mask, level, "Set BankLevel Error\n");
}
