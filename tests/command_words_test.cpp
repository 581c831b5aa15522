// SPDX-License-Identifier: Apache-2.0
// The command line in process: which command runs when several are
// given, the option words of --board and --sensor, and every usage text
// and refusal, byte for byte. The words of --gpio and --metrics have
// tables of their own (gpio_args_test.cpp, metrics_args_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmdline.h"
#include "in_process.h"

namespace {

using Args = std::vector<std::string>;

// Checks the command line one row at a time: each row pairs a list of arguments with either the
// run it selects or the text and status it ends with. Rows are built by selects() and ends(), and
// expect_decision() parses the arguments and compares the outcome. What was selected is compared
// as a short string made by selection() from the flags of the Command. The constants below are the
// expected texts, compared whole, so a changed tab, space or newline in the tool's wording fails
// the rows that use it.
const std::string kTopUsage =
    "Usage: kavroctl COMMAND [Options]\n\n"
    "A wrapper for calling KAVROSDK\n\n"
    "Command:\n"
    "--board\t\tPrint board information\n"
    "--sensor\tPrint sensor information\n"
    "--gpio\t\tPrint gpio information\n"
    "--metrics\tPrint metrics for monitoring\n\n"
    "Run 'kavroctl COMMAND --help' for more information on a command.\n";

// Items stand here in the order of their flag numbers: mfg is board 1 and lib_rev is board 7.
// Words shorter than eight characters take two tabs and longer ones take one, so the descriptions
// line up at column 16.
const std::string kBoardUsage =
    "Usage: kavroctl --board [Options]\n\n"
    "Options:\n"
    "mfg\t\tPrint board manufacture information\n"
    "board_name\tPrint board name\n"
    "board_id\tPrint board id\n"
    "board_sn\tPrint board serian number\n"
    "bios_rev\tPrint board bios revision\n"
    "hw_rev\t\tPrint board hardware revision\n"
    "lib_rev\t\tPrint board KAVROSDK revision\n\n";

// This order is not that of the flag numbers: 5v and 12v are listed before vbat, yet vbat is
// sensor 4, 5v is sensor 5 and 12v is sensor 6. Moving a line here must not be taken as a reason
// to renumber the flags.
const std::string kSensorUsage =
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

const std::string kMetricsUsage =
    "Usage: kavroctl --metrics [json | textfile PATH]\n\n"
    "Print every reading once, in the Prometheus text format.\n\n"
    "Options:\n"
    "json\t\tPrint one JSON document instead\n"
    "textfile PATH\tWrite the Prometheus text to PATH atomically\n\n";

// Expected when no argument is exactly a command word, --help or --version. The refusals below
// differ from it in naming the command whose help to read, so a row also proves which command took
// the line.
const std::string kUnknown = "unknown command, See 'kavroctl --help'.\n";
const std::string kBoardRefusal = "unknown command, See 'kavroctl --board --help'.\n";
const std::string kSensorRefusal = "unknown command, See 'kavroctl --sensor --help'.\n";
const std::string kGpioRefusal = "unknown command, See 'kavroctl --gpio --help'.\n";

// The flags the Command holds, "board 0", "sensor 7", "gpio 2", a
// metrics format, joined by commas: exactly one when a command is selected.
std::string selection(const Command &command) {
  // Stays empty when nothing is set, which is how a line that ends the run is checked.
  std::string found;
  // The comma keeps a second selection visible: flags 1 and 2 set together give "board 1,board 2",
  // which equals no expected string here.
  auto add = [&](const std::string &what) { found += (found.empty() ? "" : ",") + what; };
  // Generic in the flags so that one loop serves all three sets, whatever their sizes. The index
  // is printed as it stands, counting from 0, and 0 is the whole report for board and sensor.
  auto scan = [&](const char *name, const auto &flags) {
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (flags[i]) add(std::string(name) + " " + std::to_string(i));
  };
  scan("board", command.board_flags);
  scan("sensor", command.sensor_flags);
  scan("gpio", command.gpio_flags);
  if (command.metrics_format == MetricsFormat::prometheus) add("metrics");
  if (command.metrics_format == MetricsFormat::json) add("metrics json");
  if (command.metrics_format == MetricsFormat::textfile) add("metrics textfile");
  // A watch is recognised by its pins, not by a gpio flag. The expected "gpio watch" therefore
  // also proves that no gpio flag was set beside it, since that would add "gpio N," in front.
  if (command.gpio_watch.pins != 0) add("gpio watch");
  return found;
}

// One row of a table. Whether selected is empty decides which half is checked, so a row that
// selects something must name it; printed and status count only when it is empty.
struct Decision {
  Args args;
  std::string selected;  // the Command's selection; empty when the line ends the run
  std::string printed;   // what a line that ends the run prints
  int status = 0;
};

// The empty text and the 0 are fillers: for a selecting row expect_decision() requires no status
// at all and no output.
Decision selects(Args args, std::string selected) {
  return {std::move(args), std::move(selected), "", 0};
}
// Serves usage texts and the version, with status 0, as well as refusals, with status 1. Leaving
// selected empty is what marks the row as ending the run.
Decision ends(Args args, std::string printed, int status) {
  return {std::move(args), "", std::move(printed), status};
}

// Uses EXPECT checks throughout, so one wrong row does not hide the rows after it.
void expect_decision(const Decision &d) {
  // Every row fails at the same source lines, so the arguments are attached to tell which row it
  // was.
  SCOPED_TRACE(::testing::PrintToString(d.args));
  auto [command, status] = capture::parse_command_line(d.args);
  if (d.selected.empty()) {
    EXPECT_EQ(status, std::optional<int>(d.status));
    EXPECT_EQ(capture::printed(), d.printed);
    // Catches a parser that sets a flag and then refuses the line: the status and text would be
    // right, but the Command would not be empty.
    EXPECT_EQ(selection(command), "") << "a line that ends the run selects nothing";
    return;
  }
  // If the line ended the run after all, the text it printed is shown with the failure.
  EXPECT_EQ(status, std::nullopt) << capture::printed();
  EXPECT_EQ(capture::printed(), "");
  EXPECT_EQ(selection(command), d.selected);
}

// ---- the commands ---------------------------------------------------------

// --board, --sensor, --gpio and --metrics, in that order of precedence,
// wherever they stand; --help and --version only when none is given.
TEST(CommandWords, TheFirstCommandPresentInItsOrderRuns) {
  // Position does not matter for the choice, but it does for the option word. In "--sensor
  // cpu_temp --board hw_rev" board wins although it stands last, and the word after it gives board
  // 6; cpu_temp is ignored. With "--gpio --board" nothing follows --board, so the result is the
  // report, board 0. Between the two words that are not commands, --help wins over --version even
  // when it comes second.
  const Decision kDecisions[] = {
      ends({}, kUnknown, 1),
      ends({"--help"}, kTopUsage, 0),
      ends({"x", "--help", "mfg"}, kTopUsage, 0),
      ends({"--version", "--help"}, kTopUsage, 0),
      ends({"--version"}, "1.0.0\n", 0),
      ends({"getdir", "--version"}, "1.0.0\n", 0),
      ends({"board"}, kUnknown, 1),
      ends({"-board"}, kUnknown, 1),
      ends({"--Board"}, kUnknown, 1),
      ends({"--board=mfg"}, kUnknown, 1),
      ends({""}, kUnknown, 1),
      ends({"--BOARD", "--SENSOR", "--GPIO"}, kUnknown, 1),
      selects({"--help", "--board"}, "board 0"),
      selects({"--version", "--sensor"}, "sensor 0"),
      selects({"--help", "--gpio"}, "gpio 0"),
      selects({"--version", "--metrics"}, "metrics"),
      selects({"mfg", "--board"}, "board 0"),
      selects({"--gpio", "--board"}, "board 0"),
      selects({"--metrics", "--board", "hw_rev"}, "board 6"),
      selects({"--sensor", "--board", "mfg"}, "board 1"),
      selects({"--sensor", "cpu_temp", "--board", "hw_rev"}, "board 6"),
      selects({"--gpio", "getdir", "1", "--sensor"}, "sensor 0"),
      selects({"--gpio", "--sensor", "cpu_temp"}, "sensor 1"),
      selects({"--metrics", "json", "--gpio", "getval", "7"}, "gpio 2"),
      selects({"--metrics", "--gpio", "watch", "3"}, "gpio watch"),
      // The command that runs reads the line; the others are its words.
      ends({"--board", "--gpio"}, kBoardRefusal, 1),
      ends({"--board", "--sensor"}, kBoardRefusal, 1),
      ends({"--board", "--metrics"}, kBoardRefusal, 1),
      ends({"--sensor", "--gpio"}, kSensorRefusal, 1),
      ends({"--metrics", "--sensor", "bogus"}, kSensorRefusal, 1),
      ends({"--gpio", "--metrics"}, kGpioRefusal, 1),
      // A watch reads every word after it: --metrics there is a stray word.
      ends({"--gpio", "watch", "3", "--metrics"}, "invalid argument.\n", 1),
      ends({"--sensor", "--version"}, kSensorRefusal, 1),
  };
  for (const Decision &d : kDecisions) expect_decision(d);
}

// --help counts as a command's help when it is the word right after the command that runs. Words
// after it are not read, so "--board --help mfg" is still the usage. Elsewhere it has no effect:
// "--help --sensor" selects the report and "--sensor backlight --help" selects sensor 11.
TEST(CommandWords, EachCommandsHelpIsItsUsage) {
  const Decision kDecisions[] = {
      ends({"--board", "--help"}, kBoardUsage, 0),
      ends({"--board", "--help", "mfg"}, kBoardUsage, 0),
      ends({"--gpio", "--board", "--help", "--sensor"}, kBoardUsage, 0),
      ends({"--sensor", "--help"}, kSensorUsage, 0),
      ends({"--sensor", "--help", "cpu_temp"}, kSensorUsage, 0),
      ends({"cpu_temp", "--sensor", "--help"}, kSensorUsage, 0),
      ends({"--gpio", "--sensor", "--help"}, kSensorUsage, 0),
      ends({"--sensor", "--help", "--sensor", "vbat"}, kSensorUsage, 0),
      ends({"--metrics", "--help"}, kMetricsUsage, 0),
      ends({"--metrics", "--help", "json"}, kMetricsUsage, 0),
  };
  for (const Decision &d : kDecisions) expect_decision(d);
}

// ---- --board ----------------------------------------------------------------

TEST(BoardWords, SelectTheReportOrOneItemAndNothingElse) {
  // An empty word counts as no word, so "--board '' mfg" gives the report and mfg is not looked
  // at, while a single space is a word and is refused. A repeated --board is not skipped either:
  // in "--board --board mfg" the second one is the option word, and it is refused.
  const Decision kDecisions[] = {
      selects({"--board"}, "board 0"),
      selects({"--board", ""}, "board 0"),
      selects({"--board", "", "mfg"}, "board 0"),
      selects({"--board", "mfg"}, "board 1"),
      selects({"--board", "board_name"}, "board 2"),
      selects({"--board", "board_id"}, "board 3"),
      selects({"--board", "board_sn"}, "board 4"),
      selects({"--board", "bios_rev"}, "board 5"),
      selects({"--board", "hw_rev"}, "board 6"),
      selects({"--board", "lib_rev"}, "board 7"),
      // Only the word after the first --board counts.
      selects({"--board", "hw_rev", "mfg", "--gpio", "x"}, "board 6"),
      selects({"--board", "board_sn", "--board", "lib_rev"}, "board 4"),
      selects({"--board", "mfg", "--board", "hw_rev"}, "board 1"),
      // Words are whole, exact and case-sensitive.
      ends({"--board", "MFG"}, kBoardRefusal, 1),
      ends({"--board", "Hw_rev"}, kBoardRefusal, 1),
      ends({"--board", "--version"}, kBoardRefusal, 1),
      ends({"--board", "--board", "mfg"}, kBoardRefusal, 1),
      ends({"--board", "mfg "}, kBoardRefusal, 1),
      ends({"--board", " mfg"}, kBoardRefusal, 1),
      ends({"--board", "lib"}, kBoardRefusal, 1),
      ends({"--board", "lib_rev2"}, kBoardRefusal, 1),
      // The report's keys are no option words.
      ends({"--board", "name"}, kBoardRefusal, 1),
      ends({"--board", "eapi_version"}, kBoardRefusal, 1),
      ends({"--board", "mfg=1"}, kBoardRefusal, 1),
      ends({"--board", "-h"}, kBoardRefusal, 1),
      ends({"--board", "help"}, kBoardRefusal, 1),
      ends({"--board", " "}, kBoardRefusal, 1),
      ends({"--board", "cpu_temp"}, kBoardRefusal, 1),
  };
  for (const Decision &d : kDecisions) expect_decision(d);
}

// ---- --sensor -----------------------------------------------------------------

TEST(SensorWords, SelectTheReportOrOneItemAndNothingElse) {
  // Pins each word to its flag number, so these rows must change together with any renumbering. In
  // the last row getval stands before --sensor and is ignored, and --gpio comes later in the order
  // of commands, leaving vmem to select sensor 8.
  const Decision kDecisions[] = {
      selects({"--sensor"}, "sensor 0"),
      selects({"--sensor", ""}, "sensor 0"),
      selects({"--sensor", "cpu_temp"}, "sensor 1"),
      selects({"--sensor", "sys_temp"}, "sensor 2"),
      selects({"--sensor", "3.3v"}, "sensor 3"),
      selects({"--sensor", "vbat"}, "sensor 4"),
      selects({"--sensor", "5v"}, "sensor 5"),
      selects({"--sensor", "12v"}, "sensor 6"),
      selects({"--sensor", "vcore"}, "sensor 7"),
      selects({"--sensor", "vmem"}, "sensor 8"),
      selects({"--sensor", "cpu_fan"}, "sensor 9"),
      selects({"--sensor", "sys_fan"}, "sensor 10"),
      selects({"--sensor", "backlight"}, "sensor 11"),
      // Only the word after the first --sensor counts.
      selects({"--help", "--sensor"}, "sensor 0"),
      selects({"cpu_temp", "--sensor"}, "sensor 0"),
      selects({"--sensor", "cpu_temp", "vbat"}, "sensor 1"),
      selects({"--sensor", "vbat", "--sensor", "cpu_temp"}, "sensor 4"),
      selects({"--sensor", "backlight", "--help"}, "sensor 11"),
      selects({"getval", "--sensor", "vmem", "--gpio"}, "sensor 8"),
  };
  for (const Decision &d : kDecisions) expect_decision(d);
}

// Words are whole, exact and case-sensitive: each of these is refused,
// whatever word follows it.
TEST(SensorWords, AnyOtherWordIsRefused) {
  // Includes other commands' words, such as --gpio and mfg. --board is not among them because it
  // comes before --sensor in precedence and would take over the line.
  const std::string kWords[] = {"CPU_TEMP",   "Cpu_temp",  "cpu_temp ", " cpu_temp",  "cpu-temp",
                                "cpu_temp=1", "cputemp",   "3.3V",      "3v3",        "VBAT",
                                "vcore\n",    "fan",       "cpu",       "backlight0", "--sensor",
                                "--gpio",     "--version", "-h",        "help",       "--HELP",
                                "all",        "sensor",    "mfg",       " ",          "CPU Temp"};
  // The valid cpu_temp behind each word is deliberate bait: a parser that skipped the unknown word
  // and read on would select sensor 1 instead of refusing.
  for (const std::string &word : kWords)
    expect_decision(ends({"--sensor", word, "cpu_temp"}, kSensorRefusal, 1));
}

}  // namespace
