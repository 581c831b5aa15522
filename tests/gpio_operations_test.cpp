// SPDX-License-Identifier: Apache-2.0
// The gpio operations that no command reaches, and whole words from a
// library that returns more than one bit, against a scripted library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_output.h"
#include "gpio.h"
#include "scripted_eapi.h"

namespace {

constexpr std::uint32_t kFailed = 0xE0000001;

class GpioOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    capture::reset();
    scripted::reset();
  }
  gpio pins;
};

TEST_F(GpioOperations, SinglePinReadShowsTheWholeWord) {
  scripted::script().get_direction = {0, 0xFFFFFFFF};
  scripted::script().get_level = {0, 6};
  EXPECT_TRUE(pins.getDirection(2));
  EXPECT_TRUE(pins.getLevel(3));
  EXPECT_EQ(capture::printed(), "gpio2: direction 4294967295\ngpio3: value 6\n");
}

TEST_F(GpioOperations, GetReadsDirectionThenLevelOfOnePin) {
  struct Case {
    scripted::Answer direction, level;
    std::string printed;
    bool done;
  };
  const std::vector<Case> cases = {
      {{0, 1}, {0, 0}, "gpio4: direction 1 value 0\n", true},
      {{kFailed, 1}, {0, 1}, "gpio4: direction -1 value 1\n", false},
      {{0, 0}, {kFailed, 0}, "gpio4: direction 0 value -1\n", false},
      {{kFailed, 0}, {kFailed, 0}, "gpio4: direction -1 value -1\n", false},
  };
  for (const Case &c : cases) {
    capture::reset();
    scripted::reset();
    gpio fresh;
    scripted::script().get_direction = c.direction;
    scripted::script().get_level = c.level;
    EXPECT_EQ(fresh.get(4), c.done);
    EXPECT_EQ(capture::printed(), c.printed);
    EXPECT_EQ(scripted::calls(),
              (std::vector<std::string>{"GetDirection 0x4 0xff 0", "GetLevel 0x4 0xff 0"}));
  }
}

TEST_F(GpioOperations, SetPrintsFirstThenMakesBothWritesAndReportsEachFailure) {
  struct Case {
    std::uint32_t direction_status, level_status, direction;
    std::string printed;
  };
  const std::string header1 = "gpio6: direction 1 value 0\n";
  const std::string header0 = "gpio6: direction 0 value 0\n";
  const std::vector<Case> cases = {
      {0, 0, 1, header1},
      {kFailed, 0, 1, header1 + "Set Direction Error\n"},
      // A failed level write is reported whatever the direction.
      {0, kFailed, 1, header1 + "Set Level Error\n"},
      {0, kFailed, 0, header0 + "Set Level Error\n"},
      {kFailed, kFailed, 0, header0 + "Set Direction Error\nSet Level Error\n"},
  };
  for (const Case &c : cases) {
    capture::reset();
    scripted::reset();
    scripted::script().set_direction.status = c.direction_status;
    scripted::script().set_level.status = c.level_status;
    bool done = pins.set(6, c.direction, 0);
    EXPECT_EQ(done, c.direction_status == 0 && c.level_status == 0);
    EXPECT_EQ(capture::printed(), c.printed);
    EXPECT_EQ(scripted::calls().size(), 2u);
  }
}

TEST_F(GpioOperations, BankReadsPrintHexOrNothing) {
  struct Case {
    scripted::Answer answer;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {{0, 0}, "0x00\n"},
      {{0, 0x5}, "0x05\n"},
      {{0, 0xAB}, "0xab\n"},
      {{0, 0x1F0}, "0x1f0\n"},
      {{0, 0xFFFFFFFF}, "0xffffffff\n"},
      {{kFailed, 0x12}, ""},
  };
  for (const Case &c : cases) {
    capture::reset();
    scripted::reset();
    scripted::script().get_direction = c.answer;
    scripted::script().get_level = c.answer;
    EXPECT_EQ(pins.getBankDirection(0x0F), c.answer.status == 0);
    EXPECT_EQ(pins.getBankLevel(0xF0), c.answer.status == 0);
    EXPECT_EQ(capture::printed(), c.printed + c.printed);
    EXPECT_EQ(scripted::calls(), (std::vector<std::string>{"GetDirection 0x10000 0xf 0",
                                                           "GetLevel 0x10000 0xf0 0"}));
  }
}

}  // namespace
