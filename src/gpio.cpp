// SPDX-License-Identifier: Apache-2.0
#include "gpio.h"

#include <optional>
#include <string_view>

#include "eapi.h"
#include "format.h"
#include "output.h"

namespace {

using Read = EApiStatus (*)(EApiId, std::uint32_t, std::uint32_t *);
using Write = EApiStatus (*)(EApiId, std::uint32_t, std::uint32_t);

// A word read from the library, or nothing when the read failed. It starts
// at 0 so that a library that writes nothing gives 0.
std::optional<std::uint32_t> read_word(Read read, EApiId id, std::uint32_t mask) {
  std::uint32_t word = 0;
  if (read(id, mask, &word) != EAPI_STATUS_OK) return std::nullopt;
  return word;
}

// The member text of a single-pin read: the whole word, or "-1".
void fill(std::string &text, std::optional<std::uint32_t> word) {
  if (!word) {
    text = "-1";
    return;
  }
  append_decimal(text, *word);
}

void print_bit(std::optional<std::uint32_t> word, unsigned pin) {
  if (word)
    out::decimal((*word >> pin) & 1u);
  else
    out::text("-1");
}

void print_pin_line(std::uint32_t pin, std::string_view what, const std::string &text) {
  out::text("gpio");
  out::decimal(pin);
  out::text(what);
  out::text(text);
  out::text("\n");
}

bool write_or_report(Write write, EApiId id, std::uint32_t mask, std::uint32_t word,
                     std::string_view error_line) {
  if (write(id, mask, word) == EAPI_STATUS_OK) return true;
  out::text(error_line);
  return false;
}

bool print_bank_word(Read read, std::uint32_t mask) {
  std::optional<std::uint32_t> word = read_word(read, EAPI_ID_GPIO_BANK, mask);
  if (!word) return false;
  constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  std::uint32_t rest = *word;
  do {
    digits[count++] = kHex[rest & 0xF];
    rest >>= 4;
  } while (rest != 0);
  out::text("0x");
  if (count < 2) out::text("0");
  while (count > 0) out::text(std::string_view(&digits[--count], 1));
  out::text("\n");
  return true;
}

}  // namespace

bool gpio::getall() {
  std::optional<std::uint32_t> directions =
      read_word(EApiGPIOGetDirection, EAPI_ID_GPIO_BANK, EAPI_GPIO_ALL_PINS);
  std::optional<std::uint32_t> levels =
      read_word(EApiGPIOGetLevel, EAPI_ID_GPIO_BANK, EAPI_GPIO_ALL_PINS);
  std::uint32_t input_word = 0;
  std::uint32_t output_word = 0;
  bool caps_read =
      EApiGPIOGetDirectionCaps(EAPI_ID_GPIO_BANK, &input_word, &output_word) == EAPI_STATUS_OK;
  std::optional<std::uint32_t> inputs, outputs;
  if (caps_read) {
    inputs = input_word;
    outputs = output_word;
  }
  if (!directions && !levels && !caps_read) return false;

  for (unsigned pin = 0; pin < EAPI_ID_GPIO_PIN_COUNT; ++pin) {
    out::text("{\"name\":\"gpio");
    out::decimal(pin);
    out::text("\",\"dir\":");
    print_bit(directions, pin);
    out::text(",\"val\":");
    print_bit(levels, pin);
    out::text(",\"inputCap\":");
    print_bit(inputs, pin);
    out::text(",\"outputCap\":");
    print_bit(outputs, pin);
    out::text(pin + 1 < EAPI_ID_GPIO_PIN_COUNT ? "}," : "}");
  }
  return true;
}

bool gpio::getDirection(std::uint32_t pin) {
  std::optional<std::uint32_t> word = read_word(EApiGPIOGetDirection, pin, EAPI_GPIO_ALL_PINS);
  fill(direction, word);
  print_pin_line(pin, ": direction ", direction);
  return word.has_value();
}

bool gpio::getLevel(std::uint32_t pin) {
  std::optional<std::uint32_t> word = read_word(EApiGPIOGetLevel, pin, EAPI_GPIO_ALL_PINS);
  fill(value, word);
  print_pin_line(pin, ": value ", value);
  return word.has_value();
}

bool gpio::setDirection(std::uint32_t pin, std::uint32_t dir) {
  return write_or_report(EApiGPIOSetDirection, pin, EAPI_GPIO_ALL_PINS, dir,
                         "Set Direction Error\n");
}

bool gpio::setLevel(std::uint32_t pin, std::uint32_t level) {
  return write_or_report(EApiGPIOSetLevel, pin, EAPI_GPIO_ALL_PINS, level, "Set Level Error\n");
}

bool gpio::setBankDirection(std::uint32_t mask, std::uint32_t dir) {
  return write_or_report(EApiGPIOSetDirection, EAPI_ID_GPIO_BANK, mask, dir,
                         "Set BankDirection Error\n");
}

bool gpio::setBankLevel(std::uint32_t mask, std::uint32_t level) {
  return write_or_report(EApiGPIOSetLevel, EAPI_ID_GPIO_BANK, mask, level,
                         "Set BankLevel Error\n");
}

bool gpio::get(std::uint32_t pin) {
  std::optional<std::uint32_t> dir = read_word(EApiGPIOGetDirection, pin, EAPI_GPIO_ALL_PINS);
  std::optional<std::uint32_t> level = read_word(EApiGPIOGetLevel, pin, EAPI_GPIO_ALL_PINS);
  fill(direction, dir);
  fill(value, level);
  out::text("gpio");
  out::decimal(pin);
  out::text(": direction ");
  out::text(direction);
  out::text(" value ");
  out::text(value);
  out::text("\n");
  return dir && level;
}

bool gpio::set(std::uint32_t pin, std::uint32_t dir, std::uint32_t level) {
  out::text("gpio");
  out::decimal(pin);
  out::text(": direction ");
  out::decimal(dir);
  out::text(" value ");
  out::decimal(level);
  out::text("\n");
  bool dir_set = EApiGPIOSetDirection(pin, EAPI_GPIO_ALL_PINS, dir) == EAPI_STATUS_OK;
  bool level_set = EApiGPIOSetLevel(pin, EAPI_GPIO_ALL_PINS, level) == EAPI_STATUS_OK;
  if (!dir_set) out::text("Set Direction Error\n");
  if (!level_set) out::text("Set Level Error\n");
  return dir_set && level_set;
}

bool gpio::getBankDirection(std::uint32_t mask) {
  return print_bank_word(EApiGPIOGetDirection, mask);
}

bool gpio::getBankLevel(std::uint32_t mask) { return print_bank_word(EApiGPIOGetLevel, mask); }
