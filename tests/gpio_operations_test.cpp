// SPDX-License-Identifier: Apache-2.0
// The gpio operations against a scripted library: whole words from a
// library that returns more than one bit, which the simulated board never
// does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "in_process.h"
#include "gpio.h"
#include "scripted_eapi.h"

namespace {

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

}  // namespace
