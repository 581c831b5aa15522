// SPDX-License-Identifier: Apache-2.0
// The --metrics command line in process: the format and the textfile path
// it selects, and every line it refuses, decided before the board is
// touched. The words after --metrics are the whole command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmdline.h"
#include "in_process.h"

namespace {

// Compared for equality with everything the parse printed, so a changed word or a missing line
// feed fails every refused row.
const std::string kRefusal = "unknown command, See 'kavroctl --metrics --help'.\n";

// One command line and what it must select. The rows fill the fields by position, so a new field
// belongs at the end or every row must change with it.
struct MetricsLine {
  // Becomes the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  std::string name;
  std::vector<std::string> args;
  std::optional<MetricsFormat> format;  // none: refused with kRefusal
  // Compared only when a format is expected; a refused row's value is never read.
  std::string path;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MetricsLine; without it a failing row would be shown as raw bytes.
void PrintTo(const MetricsLine &c, std::ostream *os) { *os << c.name; }

class MetricsWords : public ::testing::TestWithParam<MetricsLine> {};

// Parses the row's words once and holds the result to one of two outcomes: a refusal with status 1
// and its message, or a selection with no status and no output.
TEST_P(MetricsWords, SelectOrRefuse) {
  const MetricsLine &c = GetParam();
  const auto [command, status] = capture::parse_command_line(c.args);
  // Must return before the checks below, since they dereference the format, which a refused row
  // does not have.
  if (!c.format) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(capture::printed(), kRefusal);
    EXPECT_EQ(command.metrics_format, MetricsFormat::none);
    EXPECT_EQ(command.metrics_path, "") << "a refused line selects no path";
    return;
  }
  EXPECT_EQ(status, std::nullopt) << capture::printed();
  EXPECT_EQ(capture::printed(), "");
  EXPECT_EQ(command.metrics_format, *c.format);
  EXPECT_EQ(command.metrics_path, c.path);
}

using F = MetricsFormat;

// After "textfile" the next word is taken as it stands: "--help" there is a path and asks for no
// help, while the same word after "json" is refused in the suite below.
INSTANTIATE_TEST_SUITE_P(
    Selected, MetricsWords,
    ::testing::Values(
        MetricsLine{"prometheus", {"--metrics"}, F::prometheus, ""},
        MetricsLine{"empty_word_is_no_word", {"--metrics", ""}, F::prometheus, ""},
        MetricsLine{"json", {"--metrics", "json"}, F::json, ""},
        MetricsLine{"textfile", {"--metrics", "textfile", "kavro.prom"}, F::textfile, "kavro.prom"},
        // The path is the word after this "textfile", never an earlier one.
        MetricsLine{"earlier_textfile_word_ignored",
                    {"textfile", "a.prom", "--metrics", "textfile", "b.prom"},
                    F::textfile,
                    "b.prom"},
        MetricsLine{"words_before_ignored", {"json", "--metrics"}, F::prometheus, ""},
        MetricsLine{
            "path_that_looks_like_a_word", {"--metrics", "textfile", "json"}, F::textfile, "json"},
        MetricsLine{"path_that_looks_like_an_option",
                    {"--metrics", "textfile", "--help"},
                    F::textfile,
                    "--help"}),
    [](const auto &info) { return info.param.name; });

// Having no format sends these rows down the refusal branch. Words before --metrics cannot
// complete the line: "textfile a.prom --metrics textfile" still lacks its path.
INSTANTIATE_TEST_SUITE_P(
    Refused, MetricsWords,
    ::testing::Values(
        MetricsLine{"word_after_json", {"--metrics", "json", "extra"}, std::nullopt, ""},
        MetricsLine{
            "word_after_the_path", {"--metrics", "textfile", "P", "extra"}, std::nullopt, ""},
        MetricsLine{
            "empty_word_after_the_path", {"--metrics", "textfile", "P", ""}, std::nullopt, ""},
        MetricsLine{"word_after_an_empty_word", {"--metrics", "", "json"}, std::nullopt, ""},
        MetricsLine{"help_after_json", {"--metrics", "json", "--help"}, std::nullopt, ""},
        MetricsLine{"second_metrics", {"--metrics", "json", "--metrics"}, std::nullopt, ""},
        MetricsLine{"textfile_without_path", {"--metrics", "textfile"}, std::nullopt, ""},
        MetricsLine{"textfile_path_elsewhere",
                    {"textfile", "a.prom", "--metrics", "textfile"},
                    std::nullopt,
                    ""},
        MetricsLine{"path_without_textfile", {"--metrics", "kavro.prom"}, std::nullopt, ""}),
    [](const auto &info) { return info.param.name; });

}  // namespace
