// SPDX-License-Identifier: Apache-2.0
// The board library is opened by the tool when a run needs the board. A
// board whose library is not installed, or cannot be started or stopped,
// is a board whose library did not start: every command says why in one
// line and answers as it does when the library's start fails; the runs
// that need no board never look for it. Another function the library
// lacks answers as a function the board does not have; and a library
// preloaded into the run still comes before the installed one.
#include <string>
#include <vector>

#include "run_tool.h"

#if !defined(ONE_FUNCTION_EAPI) || !defined(STARTABLE_EAPI) || !defined(WRAPPING_EAPI)
#error "ONE_FUNCTION_EAPI, STARTABLE_EAPI and WRAPPING_EAPI must name the test's board libraries"
#endif

namespace kavroctl_test {
namespace {

using Args = std::vector<std::string>;
using Result = kavroctl_test::Run;
using Trace = std::vector<std::string>;  // a plain "Run" in a test body is testing::Test::Run

const std::string kNotFound = "kavroctl: board library not found: libKAVRO.so.2: ";
const std::string kStartFailed = "kavroctl: board library did not start (status 0xe0000009)\n";
const std::string kLacking =
    "kavroctl: board library did not start: libKAVRO.so.2 has no EApiLibInitialize\n";

// Every kind of run that needs the board; TEXTFILE stands for a path in
// the board's folder.
const std::vector<Args> kBoardRuns = {
    {"--board"},
    {"--board", "mfg"},
    {"--sensor"},
    {"--sensor", "cpu_temp"},
    {"--gpio"},
    {"--gpio", "getdir", "3"},
    {"--gpio", "setval", "5", "val", "1"},
    {"--gpio", "setbankdir", "0xf0", "dir", "0"},
    {"--metrics"},
    {"--metrics", "json"},
    {"--metrics", "textfile", "TEXTFILE"},
    {"--gpio", "watch", "3"},
    {"--gpio", "watch", "3", "textfile", "TEXTFILE"},
};

Args with_textfile(Args args, const std::string &path) {
  for (std::string &word : args)
    if (word == "TEXTFILE") word = path;
  return args;
}

std::string joined(const Args &args) {
  std::string text;
  for (const std::string &word : args) text += word + " ";
  return text;
}

// Whatever the command, a library that is not there, or that lacks a
// function, gives the output, file and status of a library whose start
// failed, and only the line on stderr differs: it says what the loader
// found. No call reaches any library.
TEST(LibraryNotUsable, EveryCommandEndsAsForALibraryThatDidNotStart) {
  struct Case {
    const char *name;
    std::string library;  // the only libKAVRO.so.2 found; none when empty
  };
  const Case kCases[] = {{"not installed", ""}, {"lacking functions", ONE_FUNCTION_EAPI}};
  for (const Case &c : kCases) {
    SimulatedBoard failing, missing;
    failing.describe("fault EApiLibInitialize status 0xE0000009\n");
    const RunOptions hidden = without_simulated_board(missing, c.library);
    for (const Args &words : kBoardRuns) {
      SCOPED_TRACE(std::string(c.name) + ": " + joined(words));
      const std::string failing_file = failing.folder() + "/kavro.prom";
      const std::string missing_file = missing.folder() + "/kavro.prom";
      Result expected = failing.run(with_textfile(words, failing_file));
      Result run = missing.run(with_textfile(words, missing_file), hidden);
      SCOPED_TRACE(describe_run(run));
      ASSERT_FALSE(run.timed_out);
      EXPECT_EQ(expected.err, kStartFailed);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.status, expected.status);
      EXPECT_EQ(read_file(missing_file), read_file(failing_file));
      if (c.library.empty()) {
        EXPECT_EQ(run.err.rfind(kNotFound, 0), 0u);
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
      } else {
        EXPECT_EQ(run.err, kLacking);
      }
      EXPECT_EQ(run.trace, std::vector<std::string>{});
    }
  }
}

// The statuses themselves: 1 for every command, and a status of its own
// for a watch, which a service manager tells from a watch that ran.
TEST(LibraryNotUsable, StatusIsOneButForTheWatch) {
  SimulatedBoard board;
  const RunOptions hidden = without_simulated_board(board);
  const struct {
    Args args;
    int status;
  } kCases[] = {
      {{"--board", "mfg"}, 1},
      {{"--metrics"}, 1},
      {{"--gpio", "watch", "3"}, 5},
  };
  for (const auto &c : kCases) {
    Result run = board.run(c.args, hidden);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.status, c.status);
  }
}

// The runs that need no board answer as they do with the library there.
TEST(LibraryNotUsable, RunsThatNeedNoBoardAnswerAsWithIt) {
  SimulatedBoard board;
  const RunOptions hidden = without_simulated_board(board);
  const std::vector<Args> kRuns = {
      {"--help"},
      {"--version"},
      {"--gpio", "--help"},
      {"--metrics", "--help"},
      {"--board", "nonsense"},
      {"--gpio", "watch", "9"},
      {},
  };
  for (const Args &args : kRuns) {
    SCOPED_TRACE(joined(args));
    Result expected = board.run(args);
    Result run = board.run(args, hidden);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_FALSE(run.out.empty() && run.err.empty()) << "the run printed nothing";
  }
}

// A library that starts but lacks some functions: each answers as the
// function of a board that does not have it, and the run goes on as it
// does on such a board; the functions it has answer.
TEST(LibraryLacking, MissingFunctionAnswersAsOneTheBoardDoesNotHave) {
  SimulatedBoard unsupported, lacking;
  std::string faults;
  for (const char *function :
       {"EApiVgaGetBacklightBrightness", "EApiGPIOGetDirectionCaps", "EApiGPIOGetDirection",
        "EApiGPIOSetDirection", "EApiGPIOGetLevel", "EApiGPIOSetLevel"})
    faults += std::string("fault ") + function + " * status 0xFFFFFCFF\n";
  unsupported.describe(faults);
  const RunOptions hidden = without_simulated_board(lacking, STARTABLE_EAPI);
  const std::vector<Args> kRuns = {
      {"--gpio"},
      {"--gpio", "getval", "3"},
      {"--gpio", "getdir", "3"},
      {"--gpio", "setval", "5", "val", "1"},
      {"--gpio", "setbankdir", "0xf0", "dir", "0"},
      {"--sensor", "backlight"},
      {"--gpio", "watch", "3"},
  };
  for (const Args &args : kRuns) {
    SCOPED_TRACE(joined(args));
    Result expected = unsupported.run(args);
    Result run = lacking.run(args, hidden);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(run.status, expected.status);
  }
  Result run = lacking.run({"--sensor", "cpu_temp"}, hidden);
  EXPECT_EQ(run.out, "12.34\n");
  EXPECT_EQ(run.status, 0);
}

// A library preloaded into the run comes first, as it did when the loader
// bound the tool to the library at start-up: its function answers, the
// simulated board's others still run; and one that wraps a function
// reaches the opened library's as the next one.
TEST(LibraryPreloaded, ItsFunctionsComeBeforeTheInstalledLibrarys) {
  const struct {
    const char *library;
    std::string out;
    Trace trace;
  } kCases[] = {
      {ONE_FUNCTION_EAPI, "12.34\n", {kInitialize, kVendorRead, kUninitialize}},
      {WRAPPING_EAPI,
       "46.50\n",
       {kInitialize, kVendorRead, "EApiBoardGetValue id=0x00020000 -> 0x00000000", kUninitialize}},
  };
  for (const auto &c : kCases) {
    SimulatedBoard board;
    RunOptions preloaded;
    preloaded.settings = preloading(c.library);
    Result run = board.run({"--sensor", "cpu_temp"}, preloaded);
    SCOPED_TRACE(describe_run(run));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.trace, c.trace);
  }
}

}  // namespace
}  // namespace kavroctl_test
