// SPDX-License-Identifier: Apache-2.0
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

// The pointers in argv reach into words, which therefore must not change after they are taken. The
// null behind the last one matches what main receives and is not counted in argc.
std::optional<int> parse_command_line(const std::vector<std::string> &args) {
  reset();
  std::vector<std::string> words = {"kavroctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  try {
    ParseCommand(argc, argv.data());
  } catch (const ProcessEnded &ended) {
    return ended.status;
  }
  return std::nullopt;
}

// The flags and pin values are globals that outlive a call, so without this one test's selection
// would leak into the next.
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
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot run
  // out of room.
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  capture::printed().append(digits, result.ptr);
}

}  // namespace out

// Throwing keeps the caller from running on, as ending the process would.
void finish(int status) { throw capture::ProcessEnded{status}; }

void finish_with(std::string_view message, int status) {
  out::text(message);
  finish(status);
}
