// SPDX-License-Identifier: Apache-2.0
// The library version as the board command shows it, in process against a
// scripted library: major.minor.build from bits 31-24, 23-16 and 15-0, the
// same on its own line and in the board report.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "boardinfo.h"
#include "in_process.h"
#include "scripted_eapi.h"

namespace {

const BoardItem &lib_rev() {
  for (const BoardItem &item : kBoardItems)
    if (item.option == "lib_rev") return item;
  throw std::logic_error("no lib_rev item");
}

TEST(LibraryVersionText, EachFieldFromItsOwnBits) {
  struct Case {
    std::uint32_t word;
    const char *text;
  };
  const Case kCases[] = {
      {0x01020003, "1.2.3"},     {0xFFFFFFFF, "255.255.65535"},
      {0x0000000A, "0.0.10"},    {0, "0.0.0"},
      {0xFF000000, "255.0.0"},   {0x00FF0000, "0.255.0"},
      {0x0000FFFF, "0.0.65535"}, {0x0A0B0C0D, "10.11.3085"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    scripted::reset();
    scripted::script().get_value = {0, c.word};
    scripted::script().text = "KV";

    capture::reset();
    EXPECT_TRUE(boardInfo().get(lib_rev()));
    EXPECT_EQ(capture::printed(), std::string(c.text) + "\n");

    capture::reset();
    EXPECT_TRUE(boardInfo().getall());
    EXPECT_EQ(capture::printed(),
              R"({"mfg":"KV","name":"KV","id":"KV","sn":"KV","bios_rev":"KV","hw_rev":"KV",)"
              R"("eapi_version":")" +
                  std::string(c.text) + "\"}");
  }
}

}  // namespace
