// SPDX-License-Identifier: Apache-2.0
// The argument scanner, in process: whole tokens, the first occurrence,
// and the empty text for an option that is absent or last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline.h"

namespace {

// Checks InputParser on argument vectors shaped like those main receives. Arguments owns the token
// texts, puts a program name in front of them and keeps a pointer to each, closed by a null; a
// test passes count and pointers to a parser and queries it. The pointers lead into texts, so
// texts must stay unchanged after construction, and a copied Arguments would still point into the
// original.
struct Arguments {
  explicit Arguments(std::vector<std::string> tokens) : texts(std::move(tokens)) {
    texts.insert(texts.begin(), "kavroctl");
    // Taken only after the insertion, which moves the strings and would leave earlier pointers
    // dangling.
    for (std::string &text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    // Leaves out the closing null: seven tokens give a count of 8 and nine pointers.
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
  // Taking the second occurrence would give "hw_rev" here.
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
  // With count 0 the array still holds a name, so the parser has to go by count.
  for (int count : {0, 1}) {
    char name[] = "kavroctl";
    char *argv[] = {name, nullptr};
    InputParser input(count, argv);
    EXPECT_FALSE(input.cmdOptionExists("kavroctl"));
    EXPECT_EQ(input.getCmdOption("kavroctl"), "");
  }
}

}  // namespace
