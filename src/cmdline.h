// SPDX-License-Identifier: Apache-2.0
// The command line: the argument scanner, the command parsers, and the
// Command they read it into, which the run then carries out (run.h).
#ifndef KAVROCTL_CMDLINE_H
#define KAVROCTL_CMDLINE_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "watch_settings.h"

// The arguments after the program name, in order, exactly as given.
class InputParser {
 public:
  InputParser(const int &argc, char **argv);

  // The token after the first one equal to `option`, or an empty text when
  // `option` is absent or last.
  const std::string &getCmdOption(const std::string &option) const;
  bool cmdOptionExists(const std::string &option) const;
  // The tokens after the first one equal to `option`; none when it is absent.
  std::span<const std::string> tokensAfter(const std::string &option) const;

 private:
  std::vector<std::string> tokens;
};

inline constexpr int kBoardFlagCount = 8;
inline constexpr int kSensorFlagCount = 12;
inline constexpr int kGpioFlagCount = 7;

enum class MetricsFormat { none, prometheus, json, textfile };

// What the run does with a command line.
enum class Action {
  end,      // print `text` and end with `status`: a usage text, the version, a refusal
  phases,   // one item of the board, sensor or GPIO commands, by its flag
  watch,    // a GPIO watch
  metrics,  // every reading in one document
};

// A command line as read: the one thing it asks for, with its words and
// numbers; everything else keeps its value of a line that asks for nothing.
struct Command {
  Action action = Action::end;
  std::string_view text;
  int status = 0;

  // In each flag array entry 0 asks for the full report and entry k for
  // the k-th single item; a phases run has exactly one flag set.
  std::array<bool, kBoardFlagCount> board_flags{};
  std::array<bool, kSensorFlagCount> sensor_flags{};
  std::array<bool, kGpioFlagCount> gpio_flags{};
  std::uint32_t gpiopin = 0;  // a pin (0-7), or a mask of pins (0-255) for the bank
  std::uint32_t gpiodir = 0;
  std::uint32_t gpioval = 0;

  GpioWatch gpio_watch = kNoGpioWatch;  // its pins are 0 unless a watch is selected
  std::string gpio_watch_textfile;      // the Prometheus textfile beside its lines; empty for none

  MetricsFormat metrics_format = MetricsFormat::none;
  std::string metrics_path;  // the file of a textfile run

  static Command end(std::string_view text, int status) {
    Command command;
    command.text = text;
    command.status = status;
    return command;
  }
};

Command ParseCommand(const int &argc, char **argv);

#endif
