// SPDX-License-Identifier: Apache-2.0
// The gpio operations against a scripted library: whole words from a
// library that returns more than one bit, and one object read many times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "in_process.h"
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

// One object answering several reads: each line shows its own read only,
// whatever the same object read before, failed or not.
TEST_F(GpioOperations, RepeatedReadsOnOneObjectEachShowTheirOwnWord) {
  struct Step {
    bool direction;  // getDirection, else getLevel
    scripted::Answer answer;
    std::string line;
  };
  const std::vector<Step> steps = {
      {true, {0, 1}, "gpio3: direction 1\n"},
      {true, {0, 1}, "gpio3: direction 1\n"},
      {false, {0, 1}, "gpio3: value 1\n"},
      {true, {kFailed, 0}, "gpio3: direction -1\n"},
      {true, {0, 0}, "gpio3: direction 0\n"},
      {false, {kFailed, 0}, "gpio3: value -1\n"},
      {false, {0, 1}, "gpio3: value 1\n"},
  };
  for (const Step &step : steps) {
    capture::reset();
    scripted::script().get_direction = step.answer;
    scripted::script().get_level = step.answer;
    bool done = step.direction ? pins.getDirection(3) : pins.getLevel(3);
    EXPECT_EQ(done, step.answer.status == 0);
    EXPECT_EQ(capture::printed(), step.line);
  }
}

}  // namespace
