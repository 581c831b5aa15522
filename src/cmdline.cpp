// SPDX-License-Identifier: Apache-2.0
#include "cmdline.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "output.h"

bool board_flags[kBoardFlagCount];
bool sensor_flags[kSensorFlagCount];
bool gpio_flags[kGpioFlagCount];
std::uint32_t gpiopin;
std::uint32_t gpiodir;
std::uint32_t gpioval;

InputParser::InputParser(const int &argc, char **argv) {
  if (argc > 1) tokens.reserve(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) tokens.emplace_back(argv[i]);
}

const std::string &InputParser::getCmdOption(const std::string &option) const {
  static const std::string empty_string;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == option) return i + 1 < tokens.size() ? tokens[i + 1] : empty_string;
  }
  return empty_string;
}

bool InputParser::cmdOptionExists(const std::string &option) const {
  for (const std::string &token : tokens) {
    if (token == option) return true;
  }
  return false;
}

namespace {

constexpr std::string_view kTopUsage =
    "Usage: kavroctl COMMAND [Options]\n\n"
    "A wrapper for calling KAVROSDK\n\n"
    "Command:\n"
    "--board\t\tPrint board information\n"
    "--sensor\tPrint sensor information\n"
    "--gpio\t\tPrint gpio information\n\n"
    "Run 'kavroctl COMMAND --help' for more information on a command.\n";

constexpr std::string_view kVersion = "1.0.0\n";

constexpr std::string_view kBoardUsage =
    "Usage: kavroctl --board [Options]\n\n"
    "Options:\n"
    "mfg\t\tPrint board manufacture information\n"
    "board_name\tPrint board name\n"
    "board_id\tPrint board id\n"
    "board_sn\tPrint board serian number\n"
    "bios_rev\tPrint board bios revision\n"
    "hw_rev\t\tPrint board hardware revision\n"
    "lib_rev\t\tPrint board KAVROSDK revision\n\n";

constexpr std::string_view kSensorUsage =
    "Usage: kavroctl --sensor [Options]\n\n"
    "Options:\n"
    "cpu_temp\tPrint cpu temperature value\n"
    "sys_temp\tPrint system temperature value\n"
    "3.3v\t\tPrint 3.3v value\n"
    "5v\t\tPrint 5v value\n"
    "12v\t\tPrint 12v value\n"
    "vbat\t\tPrint vbat value\n"
    "vcore\t\tPrint vcore value\n"
    "vmem\t\tPrint vmem value\n"
    "cpu_fan\t\tPrint cpu fan speed value \n"
    "sys_fan\t\tPrint system fan speed valu\n"
    "backlight\tPrint panel backlight value\n\n";

constexpr std::string_view kGpioUsage =
    "Usage: kavroctl --gpio [Options]\n\n"
    "Options:\n"
    "getdir [0-7]\t\tGet GPIO direction\n"
    "getval [0-7]\t\tGet GPIO value\n"
    "setdir [0-7] dir [0-1]\tSet GPIO direction\n"
    "setval [0-7] val [0-1]\tSet GPIO value\n\n";

constexpr std::string_view kUnknownCommand = "unknown command, See 'kavroctl --help'.\n";
constexpr std::string_view kUnknownBoardOption =
    "unknown command, See 'kavroctl --board --help'.\n";
constexpr std::string_view kUnknownSensorOption =
    "unknown command, See 'kavroctl --sensor --help'.\n";
constexpr std::string_view kUnknownGpioSubcommand =
    "unknown command, See 'kavroctl --gpio --help'.\n";
constexpr std::string_view kNeedPin = "need gpiopin argument.\n";
constexpr std::string_view kInvalidArgument = "invalid argument.\n";

// Option words in the order they are compared; word i sets flag entry i + 1.
constexpr std::array<std::string_view, kBoardFlagCount - 1> kBoardOptionWords = {
    "mfg", "board_name", "board_id", "board_sn", "bios_rev", "hw_rev", "lib_rev"};

constexpr std::array<std::string_view, kSensorFlagCount - 1> kSensorOptionWords = {
    "cpu_temp", "sys_temp", "3.3v", "vbat", "5v", "12v",
    "vcore", "vmem", "cpu_fan", "sys_fan", "backlight"};

// The option's flag entry: 0 for an empty token, k for the k-th word, or
// -1 when the token is none of them.
template <std::size_t N>
int option_entry(const std::string &token, const std::array<std::string_view, N> &words) {
  if (token.empty()) return 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (token == words[i]) return static_cast<int>(i) + 1;
  }
  return -1;
}

// A GPIO subcommand: its flag entry, the bound of its pin or mask and, for
// a write, the word that introduces its second number.
struct GpioSubcommand {
  std::string_view word;
  int entry;
  std::uint32_t pin_bound;
  std::string_view value_word;  // empty for the reads
  std::uint32_t value_bound;
  std::uint32_t *value;
  std::string_view missing_value;
};

const std::array<GpioSubcommand, kGpioFlagCount - 1> kGpioSubcommands = {{
    {"getdir", 1, 7, "", 0, nullptr, ""},
    {"getval", 2, 7, "", 0, nullptr, ""},
    {"setdir", 3, 7, "dir", 1, &gpiodir, "need dir argument.\n"},
    {"setval", 4, 7, "val", 1, &gpioval, "need val argument.\n"},
    {"setbankdir", 5, 255, "dir", 255, &gpiodir, "need dir argument.\n"},
    {"setbankval", 6, 255, "val", 255, &gpioval, "need val argument.\n"},
}};

// C libraries that follow C23 let strtol read a 0b binary prefix as well,
// in C++ builds too. GPIO numbers have no such prefix: "0b11" is a 0
// followed by characters, refused on every build host alike.
bool has_binary_prefix(const char *text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+' || *text == '-') ++text;
  return text[0] == '0' && (text[1] == 'b' || text[1] == 'B');
}

// A GPIO number is read as strtol reads it with base 0 and must fit a
// signed 32-bit integer; it is stored as its two's-complement bit pattern,
// so a negative number lands above every bound. Unlike strtol, characters
// left after the number refuse the token: "08" or "3abc" must never drive
// a pin the user did not name.
bool read_gpio_number(const std::string &token, std::uint32_t &number) {
  const char *start = token.c_str();
  if (has_binary_prefix(start)) return false;
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(start, &end, 0);
  if (end == start || errno == ERANGE || *end != '\0') return false;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  number = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  return true;
}

std::uint32_t read_gpio_number_or_refuse(const std::string &token) {
  std::uint32_t number = 0;
  if (!read_gpio_number(token, number)) finish_with(kInvalidArgument, 1);
  return number;
}

void select_gpio(const InputParser &input, const GpioSubcommand &command) {
  // Both tokens are looked for before either is read, and both read
  // before either bound is tested.
  const std::string &pin_token = input.getCmdOption(std::string(command.word));
  if (pin_token.empty()) finish_with(kNeedPin, 1);
  const bool is_write = command.value != nullptr;
  const std::string *value_token = nullptr;
  if (is_write) {
    value_token = &input.getCmdOption(std::string(command.value_word));
    if (value_token->empty()) finish_with(command.missing_value, 1);
  }
  gpiopin = read_gpio_number_or_refuse(pin_token);
  if (is_write) *command.value = read_gpio_number_or_refuse(*value_token);
  if (gpiopin > command.pin_bound || (is_write && *command.value > command.value_bound))
    finish_with(kInvalidArgument, 1);
  gpio_flags[command.entry] = true;
}

}  // namespace

void ParseBoard(InputParser input) {
  const std::string &option = input.getCmdOption("--board");
  if (option == "--help") finish_with(kBoardUsage, 0);
  int entry = option_entry(option, kBoardOptionWords);
  if (entry < 0) finish_with(kUnknownBoardOption, 1);
  board_flags[entry] = true;
}

void ParseSensor(InputParser input) {
  const std::string &option = input.getCmdOption("--sensor");
  if (option == "--help") finish_with(kSensorUsage, 0);
  int entry = option_entry(option, kSensorOptionWords);
  if (entry < 0) finish_with(kUnknownSensorOption, 1);
  sensor_flags[entry] = true;
}

void ParseGpio(InputParser input) {
  const std::string &subcommand = input.getCmdOption("--gpio");
  if (subcommand == "--help") finish_with(kGpioUsage, 0);
  if (subcommand.empty()) {
    gpio_flags[0] = true;
    return;
  }
  for (const GpioSubcommand &command : kGpioSubcommands) {
    if (subcommand == command.word) return select_gpio(input, command);
  }
  finish_with(kUnknownGpioSubcommand, 1);
}

void ParseCommand(const int &argc, char **argv) {
  InputParser input(argc, argv);
  bool board = input.cmdOptionExists("--board");
  bool sensor = input.cmdOptionExists("--sensor");
  bool gpio = input.cmdOptionExists("--gpio");
  if (!board && !sensor && !gpio) {
    if (input.cmdOptionExists("--help")) finish_with(kTopUsage, 0);
    if (input.cmdOptionExists("--version")) finish_with(kVersion, 0);
    finish_with(kUnknownCommand, 1);
  }
  if (board)
    ParseBoard(input);
  else if (sensor)
    ParseSensor(input);
  else
    ParseGpio(input);
}
