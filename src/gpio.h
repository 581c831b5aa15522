// SPDX-License-Identifier: Apache-2.0
// The eight GPIO pins of the board's first bank.
#ifndef KAVROCTL_GPIO_H
#define KAVROCTL_GPIO_H

#include <cstdint>
#include <string>

// Every operation prints what it finds; those that return a boolean return
// false when what was asked for failed, so that the run can say so.
class gpio {
 public:
  gpio() {}

  // Prints direction, level and capabilities of pins 0-7 as comma-separated
  // JSON records with no line end; nothing at all when every read failed.
  bool getall();

  bool getDirection(std::uint32_t pin);
  bool getLevel(std::uint32_t pin);
  bool setDirection(std::uint32_t pin, std::uint32_t direction);
  bool setLevel(std::uint32_t pin, std::uint32_t level);
  bool setBankDirection(std::uint32_t mask, std::uint32_t direction);
  bool setBankLevel(std::uint32_t mask, std::uint32_t level);

  // Not reached from the command line.
  bool get(std::uint32_t pin);
  bool set(std::uint32_t pin, std::uint32_t direction, std::uint32_t level);
  bool getBankDirection(std::uint32_t mask);
  bool getBankLevel(std::uint32_t mask);

 private:
  std::string value;
  std::string direction;
};

#endif
