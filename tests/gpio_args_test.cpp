// SPDX-License-Identifier: Apache-2.0
// The --gpio command line in process: which subcommand is selected, the
// numbers it stores, and every refusal, decided before the board is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "in_process.h"
#include "cmdline.h"

namespace {

// What the command line left behind: the text printed and the status when
// the process ended, or the selected gpio_flags entry and its numbers.
struct Outcome {
  std::string printed;
  std::optional<int> status;      // set when the process ended
  std::vector<int> gpio_entries;  // the gpio_flags entries that are set
  int other_flags = 0;            // board_flags and sensor_flags that are set
  std::uint32_t pin = 0, dir = 0, val = 0;
};

Outcome parse(const std::vector<std::string> &args) {
  Outcome outcome;
  const auto [command, status] = capture::parse_command_line(args);
  outcome.status = status;
  outcome.printed = capture::printed();
  for (int k = 0; k < kGpioFlagCount; ++k)
    if (command.gpio_flags[static_cast<std::size_t>(k)]) outcome.gpio_entries.push_back(k);
  outcome.other_flags =
      static_cast<int>(std::count(command.board_flags.begin(), command.board_flags.end(), true) +
                       std::count(command.sensor_flags.begin(), command.sensor_flags.end(), true));
  outcome.pin = command.gpiopin;
  outcome.dir = command.gpiodir;
  outcome.val = command.gpioval;
  return outcome;
}

std::string show(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) text += "[" + arg + "] ";
  return text;
}

// ---- accepted command lines ------------------------------------------------

struct Selected {
  std::vector<std::string> args;
  int entry;
  std::uint32_t pin, dir, val;
};

const Selected kSelected[] = {
    // The report: "--gpio" last, or followed by an empty argument.
    {{"--gpio"}, 0, 0, 0, 0},
    {{"--gpio", ""}, 0, 0, 0, 0},
    {{"getdir", "3", "--gpio"}, 0, 0, 0, 0},
    {{"--help", "--gpio"}, 0, 0, 0, 0},
    // Single-pin reads, at both ends of the pin range.
    {{"--gpio", "getdir", "0"}, 1, 0, 0, 0},
    {{"--gpio", "getdir", "7"}, 1, 7, 0, 0},
    {{"--gpio", "getval", "0"}, 2, 0, 0, 0},
    {{"--gpio", "getval", "7"}, 2, 7, 0, 0},
    // The number rule: base 0, sign and leading white space, nothing after.
    {{"--gpio", "getdir", "0x7"}, 1, 7, 0, 0},
    {{"--gpio", "getdir", "0X7"}, 1, 7, 0, 0},
    {{"--gpio", "getdir", "07"}, 1, 7, 0, 0},
    {{"--gpio", "getdir", "00"}, 1, 0, 0, 0},
    {{"--gpio", "getdir", "+3"}, 1, 3, 0, 0},
    {{"--gpio", "getdir", "-0"}, 1, 0, 0, 0},
    {{"--gpio", "getdir", " 3"}, 1, 3, 0, 0},
    {{"--gpio", "getdir", "\t\n\v\f\r 3"}, 1, 3, 0, 0},
    {{"--gpio", "getval", "0x0000000000000005"}, 2, 5, 0, 0},
    // Writes of one pin.
    {{"--gpio", "setdir", "3", "dir", "1"}, 3, 3, 1, 0},
    {{"--gpio", "setdir", "7", "dir", "0"}, 3, 7, 0, 0},
    {{"--gpio", "setval", "2", "val", "1"}, 4, 2, 0, 1},
    {{"--gpio", "setval", "0", "val", "0"}, 4, 0, 0, 0},
    {{"--gpio", "setval", "07", "val", "+1"}, 4, 7, 0, 1},
    // Writes of the bank: mask and bits up to 255.
    {{"--gpio", "setbankdir", "0xff", "dir", "0x0f"}, 5, 255, 15, 0},
    {{"--gpio", "setbankdir", "0", "dir", "0"}, 5, 0, 0, 0},
    {{"--gpio", "setbankval", "255", "val", "0377"}, 6, 255, 0, 255},
    {{"--gpio", "setbankval", "0x81", "val", "129"}, 6, 129, 0, 129},
    // Word order: only the subcommand's place is fixed.
    {{"val", "1", "--gpio", "setval", "2"}, 4, 2, 0, 1},
    {{"dir", "0", "--gpio", "setdir", "6"}, 3, 6, 0, 0},
    {{"--gpio", "getdir", "2", "getdir", "5"}, 1, 2, 0, 0},
    {{"--gpio", "setdir", "1", "dir", "1", "dir", "2"}, 3, 1, 1, 0},
    {{"--gpio", "getval", "1", "--gpio", "getdir", "4"}, 2, 1, 0, 0},
    // "--help" and "--version" after the subcommand are ordinary tokens.
    {{"--gpio", "getdir", "4", "--help"}, 1, 4, 0, 0},
    {{"--version", "--gpio", "setval", "3", "val", "1"}, 4, 3, 0, 1},
    // A read takes no notice of a "dir" or "val" pair.
    {{"--gpio", "getval", "6", "val", "junk"}, 2, 6, 0, 0},
};

TEST(GpioArguments, SelectsOneEntryWithItsNumbers) {
  for (const Selected &c : kSelected) {
    SCOPED_TRACE(show(c.args));
    Outcome o = parse(c.args);
    EXPECT_FALSE(o.status.has_value()) << "ended with status " << o.status.value_or(-1);
    EXPECT_EQ(o.printed, "");
    EXPECT_EQ(o.gpio_entries, std::vector<int>{c.entry});
    EXPECT_EQ(o.other_flags, 0);
    EXPECT_EQ(o.pin, c.pin);
    EXPECT_EQ(o.dir, c.dir);
    EXPECT_EQ(o.val, c.val);
  }
}

// ---- usage and refusals ------------------------------------------------------

constexpr char kUsage[] =
    "Usage: kavroctl --gpio [Options]\n\n"
    "Options:\n"
    "getdir [0-7]\t\tGet GPIO direction\n"
    "getval [0-7]\t\tGet GPIO value\n"
    "setdir [0-7] dir [0-1]\tSet GPIO direction\n"
    "setval [0-7] val [0-1]\tSet GPIO value\n"
    "watch [0-7]...\t\tWatch GPIO values\n\n";
constexpr char kUnknown[] = "unknown command, See 'kavroctl --gpio --help'.\n";
constexpr char kNeedPin[] = "need gpiopin argument.\n";
constexpr char kNeedDir[] = "need dir argument.\n";
constexpr char kNeedVal[] = "need val argument.\n";
constexpr char kInvalid[] = "invalid argument.\n";

struct Ended {
  std::vector<std::string> args;
  const char *printed;
  int status;
};

const Ended kEnded[] = {
    // Usage, whatever follows.
    {{"--gpio", "--help"}, kUsage, 0},
    {{"--gpio", "--help", "getdir", "9"}, kUsage, 0},
    {{"--gpio", "--help", "setval", "x", "val"}, kUsage, 0},
    // Subcommand words are whole, exact and case-sensitive.
    {{"--gpio", "GETDIR", "1"}, kUnknown, 1},
    {{"--gpio", "Getval", "1"}, kUnknown, 1},
    {{"--gpio", "get", "1"}, kUnknown, 1},
    {{"--gpio", "getdir=1"}, kUnknown, 1},
    {{"--gpio", "getdir "}, kUnknown, 1},
    {{"--gpio", " getdir"}, kUnknown, 1},
    {{"--gpio", "help"}, kUnknown, 1},
    {{"--gpio", "-h"}, kUnknown, 1},
    {{"--gpio", "--version"}, kUnknown, 1},
    {{"--gpio", "dir", "1"}, kUnknown, 1},
    {{"--gpio", "3"}, kUnknown, 1},
    {{"--gpio", "--gpio"}, kUnknown, 1},
    // A missing or empty pin or mask comes before anything else.
    {{"--gpio", "getdir"}, kNeedPin, 1},
    {{"--gpio", "getdir", ""}, kNeedPin, 1},
    {{"--gpio", "getval"}, kNeedPin, 1},
    {{"--gpio", "setdir"}, kNeedPin, 1},
    {{"--gpio", "setdir", "", "dir", "1"}, kNeedPin, 1},
    {{"--gpio", "setval"}, kNeedPin, 1},
    {{"--gpio", "setbankdir"}, kNeedPin, 1},
    {{"--gpio", "setbankval", "", "val", "1"}, kNeedPin, 1},
    // Then the second token, before either number is read.
    {{"--gpio", "setdir", "3"}, kNeedDir, 1},
    {{"--gpio", "setdir", "3", "dir"}, kNeedDir, 1},
    {{"--gpio", "setdir", "3", "dir", ""}, kNeedDir, 1},
    {{"--gpio", "setdir", "3", "val", "1"}, kNeedDir, 1},
    {{"--gpio", "setdir", "abc"}, kNeedDir, 1},
    {{"--gpio", "setdir", "9"}, kNeedDir, 1},
    {{"--gpio", "setbankdir", "0xff"}, kNeedDir, 1},
    {{"--gpio", "setval", "3"}, kNeedVal, 1},
    {{"--gpio", "setval", "3", "dir", "1"}, kNeedVal, 1},
    {{"--gpio", "setval", "3x", "val"}, kNeedVal, 1},
    {{"--gpio", "setbankval", "0xff"}, kNeedVal, 1},
    // "--help" after the subcommand is a pin token like any other.
    {{"--gpio", "getdir", "--help"}, kInvalid, 1},
    // "setdir dir 1" takes "dir" as its pin.
    {{"--gpio", "setdir", "dir", "1"}, kInvalid, 1},
    // Above the bounds.
    {{"--gpio", "getdir", "8"}, kInvalid, 1},
    {{"--gpio", "getval", "010"}, kInvalid, 1},
    {{"--gpio", "getval", "0x8"}, kInvalid, 1},
    {{"--gpio", "setdir", "8", "dir", "1"}, kInvalid, 1},
    {{"--gpio", "setdir", "3", "dir", "2"}, kInvalid, 1},
    {{"--gpio", "setval", "3", "val", "2"}, kInvalid, 1},
    {{"--gpio", "setval", "8", "val", "0"}, kInvalid, 1},
    {{"--gpio", "setbankdir", "256", "dir", "0"}, kInvalid, 1},
    {{"--gpio", "setbankdir", "0", "dir", "256"}, kInvalid, 1},
    {{"--gpio", "setbankval", "0x100", "val", "0"}, kInvalid, 1},
    {{"--gpio", "setbankval", "0xff", "val", "0x100"}, kInvalid, 1},
    // Negative numbers land far above every bound.
    {{"--gpio", "getdir", "-1"}, kInvalid, 1},
    {{"--gpio", "getdir", "-2147483648"}, kInvalid, 1},
    {{"--gpio", "setbankval", "0xff", "val", "-1"}, kInvalid, 1},
    // Outside the signed 32-bit range, or too large to convert at all.
    {{"--gpio", "getdir", "2147483648"}, kInvalid, 1},
    {{"--gpio", "getdir", "4294967295"}, kInvalid, 1},
    {{"--gpio", "getdir", "4294967296"}, kInvalid, 1},
    {{"--gpio", "getdir", "4294967303"}, kInvalid, 1},   // 2^32 + 7
    {{"--gpio", "getdir", "-4294967295"}, kInvalid, 1},  // -(2^32 - 1)
    {{"--gpio", "getdir", "99999999999999999999"}, kInvalid, 1},
    {{"--gpio", "getdir", "0x100000007"}, kInvalid, 1},
    // No digit where the number begins.
    {{"--gpio", "getdir", "abc"}, kInvalid, 1},
    {{"--gpio", "getdir", "+"}, kInvalid, 1},
    {{"--gpio", "getdir", "-"}, kInvalid, 1},
    {{"--gpio", "getdir", " "}, kInvalid, 1},
    {{"--gpio", "getdir", "x7"}, kInvalid, 1},
    // Characters left after the number: the pin was never named.
    {{"--gpio", "getdir", "3abc"}, kInvalid, 1},
    {{"--gpio", "getdir", "08"}, kInvalid, 1},
    {{"--gpio", "getdir", "09"}, kInvalid, 1},
    {{"--gpio", "getdir", "0x"}, kInvalid, 1},
    {{"--gpio", "getdir", "0X"}, kInvalid, 1},
    {{"--gpio", "getdir", "3 "}, kInvalid, 1},
    {{"--gpio", "getdir", "3\n"}, kInvalid, 1},
    {{"--gpio", "getdir", "1.0"}, kInvalid, 1},
    {{"--gpio", "getdir", "1e0"}, kInvalid, 1},
    {{"--gpio", "getdir", "0x7g"}, kInvalid, 1},
    {{"--gpio", "getdir", "0b11"}, kInvalid, 1},
    {{"--gpio", "getdir", "0B1"}, kInvalid, 1},
    {{"--gpio", "getdir", " -0b1"}, kInvalid, 1},
    {{"--gpio", "getdir", "0b"}, kInvalid, 1},
    {{"--gpio", "getdir", "+-3"}, kInvalid, 1},
    {{"--gpio", "getval", "3abc"}, kInvalid, 1},
    // The rule holds for every one of the six numbers.
    {{"--gpio", "setdir", "08", "dir", "1"}, kInvalid, 1},
    {{"--gpio", "setdir", "3", "dir", "1x"}, kInvalid, 1},
    {{"--gpio", "setval", "08", "val", "1"}, kInvalid, 1},
    {{"--gpio", "setval", "3", "val", "01 "}, kInvalid, 1},
    {{"--gpio", "setbankdir", "0xffz", "dir", "1"}, kInvalid, 1},
    {{"--gpio", "setbankdir", "0xff", "dir", "09"}, kInvalid, 1},
    {{"--gpio", "setbankval", "25 5", "val", "1"}, kInvalid, 1},
    {{"--gpio", "setbankval", "0xff", "val", "0x"}, kInvalid, 1},
};

TEST(GpioArguments, EndsWithItsTextAndStatus) {
  for (const Ended &c : kEnded) {
    SCOPED_TRACE(show(c.args));
    Outcome o = parse(c.args);
    EXPECT_EQ(o.printed, c.printed);
    EXPECT_EQ(o.status, std::optional<int>(c.status));
  }
}

}  // namespace
