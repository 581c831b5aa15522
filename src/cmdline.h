// SPDX-License-Identifier: Apache-2.0
// The command line: the argument scanner, the command parsers and the
// Selection through which they tell the run what to do.
#ifndef KAVROCTL_CMDLINE_H
#define KAVROCTL_CMDLINE_H

#include <cstdint>
#include <string>
#include <vector>

// The arguments after the program name, in order, exactly as given.
class InputParser {
 public:
  InputParser(const int &argc, char **argv);

  // The token after the first one equal to `option`, or an empty text when
  // `option` is absent or last.
  const std::string &getCmdOption(const std::string &option) const;
  bool cmdOptionExists(const std::string &option) const;

 private:
  std::vector<std::string> tokens;
};

// What the command parsers selected. In each flag array entry 0 asks for
// the full report and entry k for the k-th single item. When ParseCommand
// returns exactly one flag is set.
inline constexpr int kBoardFlagCount = 8;
inline constexpr int kSensorFlagCount = 12;
inline constexpr int kGpioFlagCount = 7;

extern bool board_flags[kBoardFlagCount];
extern bool sensor_flags[kSensorFlagCount];
extern bool gpio_flags[kGpioFlagCount];
extern std::uint32_t gpiopin;  // a pin (0-7), or a mask of pins (0-255) for the bank
extern std::uint32_t gpiodir;
extern std::uint32_t gpioval;

// Returns only when a command was selected; every other outcome (usage,
// version, refusal) ends the process.
void ParseCommand(const int &argc, char **argv);

void ParseBoard(InputParser input);
void ParseSensor(InputParser input);
void ParseGpio(InputParser input);

#endif
