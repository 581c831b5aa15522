// SPDX-License-Identifier: Apache-2.0
// The argument scanner and the top-level decision, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "in_process.h"
#include "cmdline.h"

namespace {

struct Arguments {
  explicit Arguments(std::vector<std::string> tokens) : texts(std::move(tokens)) {
    texts.insert(texts.begin(), "kavroctl");
    for (std::string &text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    count = static_cast<int>(texts.size());
  }
  std::vector<std::string> texts;
  std::vector<char *> pointers;
  int count;
};

TEST(InputParser, FindsWholeTokensCaseSensitively) {
  Arguments args({"--gpio", "setval", "3", "val", "1", "VAL", "--gpio="});
  InputParser input(args.count, args.pointers.data());
  EXPECT_TRUE(input.cmdOptionExists("--gpio"));
  EXPECT_TRUE(input.cmdOptionExists("val"));
  EXPECT_FALSE(input.cmdOptionExists("va"));
  EXPECT_FALSE(input.cmdOptionExists("--GPIO"));
  EXPECT_FALSE(input.cmdOptionExists("kavroctl"));  // the program name is no token
  EXPECT_EQ(input.getCmdOption("--gpio"), "setval");
  EXPECT_EQ(input.getCmdOption("val"), "1");
  EXPECT_EQ(input.getCmdOption("VAL"), "--gpio=");
}

TEST(InputParser, FollowingTokenIsTheOneAfterTheFirstOccurrence) {
  Arguments args({"--board", "mfg", "--board", "hw_rev", "x"});
  InputParser input(args.count, args.pointers.data());
  EXPECT_EQ(input.getCmdOption("--board"), "mfg");
  EXPECT_EQ(input.getCmdOption("mfg"), "--board");
}

TEST(InputParser, AbsentOrLastOptionGivesEmptyText) {
  Arguments args({"a", "", "b"});
  InputParser input(args.count, args.pointers.data());
  EXPECT_EQ(input.getCmdOption("b"), "");
  EXPECT_EQ(input.getCmdOption("missing"), "");
  EXPECT_EQ(input.getCmdOption("a"), "");  // an empty token reads as empty too
  EXPECT_TRUE(input.cmdOptionExists(""));
}

TEST(InputParser, NoArgumentsAtAll) {
  for (int count : {0, 1}) {
    char name[] = "kavroctl";
    char *argv[] = {name, nullptr};
    InputParser input(count, argv);
    EXPECT_FALSE(input.cmdOptionExists("kavroctl"));
    EXPECT_EQ(input.getCmdOption("kavroctl"), "");
  }
}

TEST(InputParser, CopyIsIndependentOfItsSource) {
  Arguments args({"--sensor", "vcore"});
  auto *original = new InputParser(args.count, args.pointers.data());
  InputParser copy(*original);
  delete original;
  args.texts[1] = "changed";  // the scanner keeps its own texts
  EXPECT_EQ(copy.getCmdOption("--sensor"), "vcore");
}

// What ParseCommand decides: the text printed and the status it ends with,
// or the one flag it selects.
struct Decision {
  std::vector<std::string> args;
  int status;            // -1: returned with a selection
  std::string selected;  // "board 0", "sensor 7", "gpio 4", ...
};

std::string selection() {
  std::string found;
  auto scan = [&](const char *name, const bool *flags, int count) {
    for (int i = 0; i < count; ++i)
      if (flags[i]) found += std::string(found.empty() ? "" : ",") + name + " " + std::to_string(i);
  };
  scan("board", board_flags, kBoardFlagCount);
  scan("sensor", sensor_flags, kSensorFlagCount);
  scan("gpio", gpio_flags, kGpioFlagCount);
  return found;
}

TEST(ParseCommand, SelectsExactlyOneFlagOrEndsTheProcess) {
  const std::vector<Decision> decisions = {
      {{}, 1, ""},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"--board"}, -1, "board 0"},
      {{"--board", ""}, -1, "board 0"},
      {{"--board", "lib_rev"}, -1, "board 7"},
      {{"--board", "MFG"}, 1, ""},
      {{"--sensor"}, -1, "sensor 0"},
      {{"--sensor", "vbat"}, -1, "sensor 4"},
      {{"--sensor", "backlight", "vmem"}, -1, "sensor 11"},
      {{"--sensor", "--sensor"}, 1, ""},
      {{"--gpio"}, -1, "gpio 0"},
      {{"--gpio", "getval", "7"}, -1, "gpio 2"},
      {{"--gpio", "getdir", "--help"}, 1, ""},
      {{"--gpio", "--help", "setval", "9"}, 0, ""},
      {{"--gpio", "GETDIR", "1"}, 1, ""},
      {{"--sensor", "--board", "mfg"}, -1, "board 1"},
      {{"--gpio", "--sensor", "cpu_temp"}, -1, "sensor 1"},
  };
  for (const Decision &d : decisions) {
    int status = capture::parse_command_line(d.args).value_or(-1);
    std::string what = ::testing::PrintToString(d.args);
    EXPECT_EQ(status, d.status) << what;
    EXPECT_EQ(selection(), d.selected) << what;
    if (status == -1) {
      EXPECT_EQ(capture::printed(), "") << what;
    } else {
      EXPECT_FALSE(capture::printed().empty()) << what;
    }
  }
}

}  // namespace
