// SPDX-License-Identifier: Apache-2.0
// The names of the textfile's temporaries, in process: within the 255
// bytes a file name may have whatever the file's own name, hidden, never
// read by node_exporter as a metrics file, and found again by the cleanup
// of the runs that write the same file, and by no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "textfile.h"

namespace {

const std::string kRandom = "0123456789abcdef";

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name of each length on both sides of the point where the name has to
// be cut to fit.
TEST(TemporaryNames, FitHideAndAreFoundAgain) {
  for (std::size_t length : {10, 232, 233, 234, 254, 255}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 5, 'k') + ".prom";
    const std::string temporary = temporary_name(name, kRandom);
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(temporary[0], '.');
    EXPECT_TRUE(ends_with(temporary, "." + kRandom + ".tmp")) << temporary;
    EXPECT_FALSE(ends_with(temporary, ".prom"));
    const std::size_t kept = std::min<std::size_t>(name.size(), 233);
    EXPECT_EQ(temporary.compare(1, kept, name, 0, kept), 0)
        << "the name's first bytes, so that an operator sees whose it is";
    EXPECT_TRUE(is_temporary_of(temporary, name));
    EXPECT_TRUE(is_temporary_of(temporary_name(name, "fedcba9876543210"), name));
  }
}

// Which entries the cleanup of a name takes for its temporaries: the form
// of that name and no other. A name cut to fit is found by its first 233
// bytes: the temporaries of a longer name are those of every name that
// starts the same way.
TEST(TemporaryNames, OnlyTheFormOfTheSameNameIsATemporary) {
  const std::string start(233, 'a');
  const std::string long_temporary = temporary_name(start + "bc", kRandom);
  ASSERT_EQ(long_temporary.size(), 255u);
  struct Case {
    const char *what;
    std::string entry, name;
    bool temporary;
  };
  const Case kCases[] = {
      {"the form", ".kavro.prom.0123456789abcdef.tmp", "kavro.prom", true},
      {"the file itself", "kavro.prom", "kavro.prom", false},
      {"not hidden", "kavro.prom.0123456789abcdef.tmp", "kavro.prom", false},
      {"upper-case digits", ".kavro.prom.0123456789ABCDEF.tmp", "kavro.prom", false},
      {"not a digit", ".kavro.prom.0123456789abcdeg.tmp", "kavro.prom", false},
      {"one digit short", ".kavro.prom.0123456789abcde.tmp", "kavro.prom", false},
      {"one digit more", ".kavro.prom.0123456789abcdef0.tmp", "kavro.prom", false},
      {"another suffix", ".kavro.prom.0123456789abcdef.tmq", "kavro.prom", false},
      {"a metrics file's suffix after it", ".kavro.prom.0123456789abcdef.tmp.prom", "kavro.prom",
       false},
      {"another separator", ".kavro.prom-0123456789abcdef.tmp", "kavro.prom", false},
      {"a shorter name's", ".kavro.pro.0123456789abcdef.tmp", "kavro.prom", false},
      {"a longer name's", ".kavro.prom2.0123456789abcdef.tmp", "kavro.prom", false},
      {"another file's", ".other.prom.0123456789abcdef.tmp", "kavro.prom", false},
      {"empty", "", "kavro.prom", false},
      {"a long name, another end", long_temporary, start + "xy", true},
      {"a long name, its first bytes alone", long_temporary, start, true},
      {"a long name, one byte short", long_temporary, start.substr(1), false},
  };
  for (const Case &c : kCases) EXPECT_EQ(is_temporary_of(c.entry, c.name), c.temporary) << c.what;
}

}  // namespace
