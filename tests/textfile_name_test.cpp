// SPDX-License-Identifier: Apache-2.0
// The names of the textfile's temporaries, in process: within the 255
// bytes a file name may have whatever the file's own name, hidden, never
// read by node_exporter as a metrics file, and found again by the cleanup
// of the runs that write the same file, and by no other.
#include <gtest/gtest.h>

#include <string>

#include "textfile.h"

namespace {

const std::string kRandom = "0123456789abcdef";

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One name for each side of the point where the name has to be cut.
class TemporaryNames : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TemporaryNames, FitHideAndAreFoundAgain) {
  const std::string name = std::string(GetParam() - 5, 'k') + ".prom";
  const std::string temporary = temporary_name(name, kRandom);
  EXPECT_LE(temporary.size(), 255u);
  EXPECT_EQ(temporary[0], '.');
  EXPECT_TRUE(ends_with(temporary, "." + kRandom + ".tmp")) << temporary;
  EXPECT_FALSE(ends_with(temporary, ".prom"));
  EXPECT_EQ(temporary.compare(1, std::min<std::size_t>(name.size(), 233), name, 0,
                              std::min<std::size_t>(name.size(), 233)),
            0)
      << "the name's first bytes, so that an operator sees whose it is";
  EXPECT_TRUE(is_temporary_of(temporary, name));
  EXPECT_TRUE(is_temporary_of(temporary_name(name, "fedcba9876543210"), name));
}

INSTANTIATE_TEST_SUITE_P(NameLengths, TemporaryNames,
                         ::testing::Values(std::size_t{10}, std::size_t{232}, std::size_t{233},
                                           std::size_t{234}, std::size_t{254}, std::size_t{255}));

// Entries that are not the temporaries of kavro.prom: left alone by its
// cleanup.
TEST(TemporaryNames, OnlyTheFormOfTheSameNameIsATemporary) {
  const std::string name = "kavro.prom";
  EXPECT_TRUE(is_temporary_of(".kavro.prom.0123456789abcdef.tmp", name));
  const char *const others[] = {
      "kavro.prom",
      "kavro.prom.0123456789abcdef.tmp",     // not hidden
      ".kavro.prom.0123456789ABCDEF.tmp",    // upper-case digits
      ".kavro.prom.0123456789abcdeg.tmp",    // not a digit
      ".kavro.prom.0123456789abcde.tmp",     // one digit short
      ".kavro.prom.0123456789abcdef0.tmp",   // one digit more
      ".kavro.prom.0123456789abcdef.tmq",    // another suffix
      ".kavro.prom.0123456789abcdef.tmp.prom",
      ".kavro.prom-0123456789abcdef.tmp",    // another separator
      ".kavro.pro.0123456789abcdef.tmp",     // another file's
      ".kavro.prom2.0123456789abcdef.tmp",
      ".other.prom.0123456789abcdef.tmp",
      "",
  };
  for (const char *entry : others) EXPECT_FALSE(is_temporary_of(entry, name)) << entry;
}

// A name cut to fit is found by its first 233 bytes: the temporaries of a
// longer name are those of every name that starts the same way.
TEST(TemporaryNames, ALongNameIsFoundByItsFirstBytes) {
  const std::string start(233, 'a');
  const std::string temporary = temporary_name(start + "bc", kRandom);
  EXPECT_EQ(temporary.size(), 255u);
  EXPECT_TRUE(is_temporary_of(temporary, start + "xy"));
  EXPECT_TRUE(is_temporary_of(temporary, start));
  EXPECT_FALSE(is_temporary_of(temporary, start.substr(1)));
}

}  // namespace
