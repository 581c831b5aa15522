// SPDX-License-Identifier: Apache-2.0
// A strict reader of the Prometheus text exposition format, version 0.0.4,
// for tests and fuzz targets: what a scraper would make of the metrics,
// without the leniencies that would let a broken document through.
//
// It reads exactly the grammar of the format, and refuses beyond it what
// a scrape would reject or silently get wrong:
//  - bytes that are not valid UTF-8 anywhere in the document, and a last
//    line without its line end;
//  - a label value with an escape other than \\, \" and \n (a raw line
//    feed ends the line and the sample with it); a HELP text with an
//    escape other than \\ and \n;
//  - a metric or label name outside its character set, a label name that
//    starts with "__" (reserved), a label given twice in one sample;
//  - a value that is no float of the format's forms, a timestamp that is
//    no 64-bit integer;
//  - a HELP or TYPE line given twice, or after the family's samples, a
//    TYPE other than the five, a family whose lines are not one group, a
//    sample that repeats another's name and labels, a histogram bucket
//    without `le` or a summary quantile without `quantile`.
// It also refuses the blanks that some readers accept inside braces and
// around separators, and a trailing comma in a label set: the one form
// with single spaces is the only one any writer here produces.
#ifndef KAVROCTL_TESTS_EXPOSITION_CHECK_H
#define KAVROCTL_TESTS_EXPOSITION_CHECK_H

#include <string>
#include <string_view>
#include <vector>

namespace exposition_check {

struct Label {
  std::string name;
  std::string value;  // with its escapes read
};

struct Sample {
  std::string name;
  std::vector<Label> labels;  // in document order
  std::string value;          // as written
  std::string timestamp;      // as written; empty when there is none
};

struct Family {
  std::string name;
  std::string type = "untyped";  // as its TYPE line gives it
  bool has_help = false;
  std::string help;  // with its escapes read
  std::vector<Sample> samples;
};

struct Result {
  bool ok = false;
  std::string error;  // the line and why, when !ok
  std::vector<Family> families;
};

// Reads `text` as one whole exposition.
Result parse(std::string_view text);

// What a text becomes as a label value once read back, for a writer that
// replaces every byte outside a valid UTF-8 sequence by U+FFFD.
std::string label_text(std::string_view raw);

// The family named `name` in `result`, or null.
const Family *find_family(const Result &result, std::string_view name);

}  // namespace exposition_check

#endif
