#include "capture_output.h"

#include <algorithm>
#include <charconv>

#include "cmdline.h"
#include "output.h"

namespace capture {

std::string &printed() {
  static std::string text;
  return text;
}

void reset() {
  printed().clear();
  std::fill(std::begin(board_flags), std::end(board_flags), false);
  std::fill(std::begin(sensor_flags), std::end(sensor_flags), false);
  std::fill(std::begin(gpio_flags), std::end(gpio_flags), false);
  gpiopin = gpiodir = gpioval = 0;
}

}  // namespace capture

namespace out {

void guard_standard_descriptors() {}

void text(std::string_view s) { capture::printed().append(s); }

void decimal(std::uint64_t n) {
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  capture::printed().append(digits, result.ptr);
}

}  // namespace out

void finish(int status) { throw capture::ProcessEnded{status}; }

void finish_with(std::string_view message, int status) {
  out::text(message);
  finish(status);
}
