// SPDX-License-Identifier: Apache-2.0
// The command line: the argument scanner, the command parsers and the
// Selection through which they tell the run what to do.
#ifndef KAVROCTL_CMDLINE_H
#define KAVROCTL_CMDLINE_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpio_watch.h"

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

// What the command parsers selected. In each flag array entry 0 asks for
// the full report and entry k for the k-th single item. When ParseCommand
// selects a run, exactly one flag is set, or the metrics format is, or a
// GPIO watch names its pins.
inline constexpr int kBoardFlagCount = 8;
inline constexpr int kSensorFlagCount = 12;
inline constexpr int kGpioFlagCount = 7;

extern bool board_flags[kBoardFlagCount];
extern bool sensor_flags[kSensorFlagCount];
extern bool gpio_flags[kGpioFlagCount];
extern std::uint32_t gpiopin;  // a pin (0-7), or a mask of pins (0-255) for the bank
extern std::uint32_t gpiodir;
extern std::uint32_t gpioval;

// The GPIO watch selected; its pins are 0 when none is.
extern GpioWatch gpio_watch;
// The Prometheus textfile a watch keeps beside its lines; empty for none.
extern std::string gpio_watch_textfile;

enum class MetricsFormat { none, prometheus, json, textfile };
extern MetricsFormat metrics_format;
extern std::string metrics_path;  // the file of a textfile run

// The outcome of reading the command line: either a run of what the
// Selection holds, or a text to print and a status to end with (a usage
// text, the version or a refusal).
struct ParseResult {
  bool run = false;
  std::string_view text;
  int status = 0;

  static ParseResult selected() { return {true, {}, 0}; }
  static ParseResult end(std::string_view text, int status) { return {false, text, status}; }
};

ParseResult ParseCommand(const int &argc, char **argv);

ParseResult ParseBoard(InputParser input);
ParseResult ParseSensor(InputParser input);
ParseResult ParseGpio(InputParser input);
ParseResult ParseMetrics(InputParser input);

// Clears the Selection, as at the start of a process; for in-process
// callers that parse more than one command line.
void ClearSelection();

#endif
