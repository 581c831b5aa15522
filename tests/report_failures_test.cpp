// SPDX-License-Identifier: Apache-2.0
// Full reports whose every read fails: still printed, and told apart from
// a success. On the simulated board the vendor check shares the first
// string read, so a scripted library shows it.
#include <gtest/gtest.h>

#include "boardinfo.h"
#include "in_process.h"
#include "realtimeinfo.h"
#include "scripted_eapi.h"

namespace {

constexpr std::uint32_t kFailed = 0xE0000001;

class ReportFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Printed text and recorded calls are shared between tests, so both are cleared first;
    // otherwise the exact output and call counts below would include an earlier test's.
    capture::reset();
    scripted::reset();
  }
};

TEST_F(ReportFailures, BoardReportWithEveryReadFailedIsPrintedEmpty) {
  scripted::script().get_string_status = kFailed;
  // The version is read as a value, not a string, so both scripted answers must fail.
  scripted::script().get_value.status = kFailed;
  boardInfo board;
  EXPECT_FALSE(board.getall());
  EXPECT_EQ(capture::printed(),
            "{\"mfg\":\"\",\"name\":\"\",\"id\":\"\",\"sn\":\"\",\"bios_rev\":\"\","
            "\"hw_rev\":\"\",\"eapi_version\":\"\"}");
  // Six strings and one version: a failed read neither stops the later ones nor is retried.
  EXPECT_EQ(scripted::calls().size(), 7u);
}

TEST_F(ReportFailures, BoardReportWithOnlyTheVersionReadIsASuccess) {
  scripted::script().get_string_status = kFailed;
  // Status 0, then the version word: top byte 2, next byte 3, low sixteen bits 4, printed as
  // 2.3.4.
  scripted::script().get_value = {0, 0x02030004};
  boardInfo board;
  EXPECT_TRUE(board.getall());
  EXPECT_EQ(capture::printed(),
            "{\"mfg\":\"\",\"name\":\"\",\"id\":\"\",\"sn\":\"\",\"bios_rev\":\"\","
            "\"hw_rev\":\"\",\"eapi_version\":\"2.3.4\"}");
}

TEST_F(ReportFailures, SensorReportWithEveryReadFailedKeepsElevenRecords) {
  scripted::script().get_value.status = kFailed;
  scripted::script().get_backlight.status = kFailed;
  realtimeInfo sensors;
  EXPECT_FALSE(sensors.getall());
  const std::string printed = capture::printed();
  std::size_t records = 0;
  // The comma ends the number, so a value such as -10 is not counted.
  for (std::size_t at = printed.find("\"value\":-1,"); at != std::string::npos;
       at = printed.find("\"value\":-1,", at + 1))
    ++records;
  EXPECT_EQ(records, 11u);
  EXPECT_EQ(scripted::calls().size(), 11u);
}

TEST_F(ReportFailures, SensorReportWithOnlyTheBacklightIsASuccess) {
  scripted::script().get_value.status = kFailed;
  // Status 0 with level 0: a reading of zero still counts as a success and prints 0, not -1.
  scripted::script().get_backlight = {0, 0};
  realtimeInfo sensors;
  EXPECT_TRUE(sensors.getall());
  EXPECT_NE(capture::printed().find("{\"name\":\"brightness 1\",\"value\":0,\"type\":4"),
            std::string::npos);
}

}  // namespace
