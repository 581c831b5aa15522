// SPDX-License-Identifier: Apache-2.0
#include "exposition_check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <set>
#include <utility>

namespace exposition_check {
namespace {

// The length of the well-formed UTF-8 sequence at s[pos] (1 for ASCII), or
// 0. By the table of well-formed byte sequences: each lead byte fixes the
// range of the byte after it, which rules out overlong forms, surrogates
// and code points above U+10FFFF.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  struct Form {
    unsigned char first_low, first_high;    // the lead byte
    unsigned char second_low, second_high;  // the byte after it
    std::size_t length;
  };
  // The rows don't overlap and leave gaps: a lead byte of 0x80 to 0xC1 or above 0xF4 matches none
  // and ends at the final return 0. The second range of a one-byte row is never read.
  static constexpr Form kForms[] = {
      {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  for (const Form &form : kForms) {
    if (byte(0) < form.first_low || byte(0) > form.first_high) continue;
    if (form.length == 1) return 1;
    // Comes before any look past the lead byte, so a sequence cut off by the end of the text is
    // refused instead of read out of bounds. The subtraction can't wrap as long as pos is below
    // s.size(), which both callers' loops ensure.
    if (s.size() - pos < form.length) return 0;
    // No later row shares this lead byte, so a bad second byte settles the answer. For example, E0
    // 80 80 fails here because E0 needs at least A0 after it.
    if (byte(1) < form.second_low || byte(1) > form.second_high) return 0;
    for (std::size_t i = 2; i < form.length; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return form.length;
  }
  return 0;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool is_metric_name(std::string_view name) {
  if (name.empty() || is_digit(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '_' || c == ':'; });
}

// [a-zA-Z_][a-zA-Z0-9_]*
bool is_label_name(std::string_view name) {
  if (name.empty() || is_digit(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '_'; });
}

constexpr std::array<std::string_view, 5> kTypes = {"counter", "gauge", "histogram", "summary",
                                                    "untyped"};

// Moves `at` past a run of digits and tells whether there was at least one; with none, `at` stays
// where it was.
bool digits(std::string_view text, std::size_t &at) {
  std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at > start;
}

// The float forms of the format: a decimal with an optional sign,
// fraction and exponent, or NaN, +Inf, -Inf.
bool is_value(std::string_view text) {
  // The only spellings that aren't digits. A bare "Inf" or a lower-case "nan" goes on to the digit
  // checks and fails there.
  if (text == "NaN" || text == "+Inf" || text == "-Inf") return true;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  bool whole = digits(text, at);
  bool fraction = false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = digits(text, at);
  }
  // One side of the point is enough: "5." and ".5" pass, while "." and a lone sign do not.
  if (!whole && !fraction) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits(text, at)) return false;
  }
  // Anything left over refuses the text: in "1e5x" the scan stops at 3 of 4 characters.
  return at == text.size();
}

// Milliseconds since the epoch, a signed 64-bit integer.
bool is_timestamp(std::string_view text) {
  std::int64_t value = 0;
  // from_chars reports a number outside the 64-bit range as an error, so 9223372036854775808 is
  // refused. It stops quietly at the first character that doesn't fit, so the comparison of `end`
  // below is what refuses "12a".
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && text[0] != '+' && error == std::errc() &&
         end == text.data() + text.size();
}

// The name a sample of `family` may have: the family's own, or for a
// histogram or a summary one of its suffixed names.
bool belongs_to(const Family &family, std::string_view sample) {
  // The size comparison must come first: substr throws when its start lies past the end, as it
  // would for a sample name shorter than the family's.
  auto suffixed = [&](std::string_view suffix) {
    return sample.size() == family.name.size() + suffix.size() &&
           sample.substr(0, family.name.size()) == family.name &&
           sample.substr(family.name.size()) == suffix;
  };
  // A histogram's bare name isn't accepted. A sample "h" under a histogram "h" therefore goes on
  // to start_family, which refuses it because "h" is already taken.
  if (family.type == "histogram")
    return suffixed("_bucket") || suffixed("_sum") || suffixed("_count");
  if (family.type == "summary")
    return sample == family.name || suffixed("_sum") || suffixed("_count");
  return sample == family.name;
}

bool has_label(const Sample &sample, std::string_view name) {
  return std::any_of(sample.labels.begin(), sample.labels.end(),
                     [&](const Label &label) { return label.name == name; });
}

// A series: the sample's name and its labels in name order.
using SeriesKey = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

// Sorting makes {a="1",b="2"} and {b="2",a="1"} the same key. Value and timestamp are left out, so
// two samples that differ only in those still count as one series.
SeriesKey series_of(const Sample &sample) {
  SeriesKey key{sample.name, {}};
  for (const Label &label : sample.labels) key.second.emplace_back(label.name, label.value);
  std::sort(key.second.begin(), key.second.end());
  return key;
}

class Reader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // whole_text must pass before lines runs, since lines counts on a line end after every line.
  // Families are handed over only on success, so a failed read gives an error and no partial
  // result. They are moved out, which makes a reader good for one call.
  Result document() {
    Result result;
    result.ok = whole_text() && lines();
    if (result.ok) result.families = std::move(families_);
    result.error = error_;
    return result;
  }

 private:
  // Keeps the first reason only and prefixes the current line number, so line_number_ must be
  // right before the call. The constant false lets callers fail and return in one statement.
  bool fail(const std::string &reason) {
    if (error_.empty()) error_ = "line " + std::to_string(line_number_) + ": " + reason;
    return false;
  }

  bool whole_text() {
    for (std::size_t at = 0; at < text_.size();) {
      std::size_t length = sequence_length(text_, at);
      if (length == 0) {
        line_number_ =
            1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + at, '\n'));
        return fail("invalid UTF-8 at byte " + std::to_string(at));
      }
      at += length;
    }
    if (!text_.empty() && text_.back() != '\n') {
      line_number_ = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
      return fail("the last line has no line end");
    }
    return true;
  }

  bool lines() {
    // The number goes up after each line, blank ones included, but not when a line fails and
    // returns, so the error names the line at fault.
    for (std::size_t at = 0; at < text_.size(); ++line_number_) {
      // Always finds a line feed, because whole_text has checked that the text ends in one.
      // Without that, npos + 1 would wrap to 0 and the loop would start over.
      std::size_t end = text_.find('\n', at);
      std::string_view line = text_.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;  // blank lines carry nothing
      if (!(line[0] == '#' ? comment(line) : sample(line))) return false;
    }
    return true;
  }

  // "# HELP name text", "# TYPE name type", or any other comment.
  bool comment(std::string_view line) {
    // Skips any blanks after '#', so that "#HELP x" or "#  TYPE x" is recognised as a keyword line
    // and then refused for its form, instead of passing as an ordinary comment. A '#' alone leaves
    // `rest` empty.
    std::size_t word = line.find_first_not_of(" \t", 1);
    std::string_view rest = word == std::string_view::npos ? std::string_view() : line.substr(word);
    for (std::string_view keyword : {"HELP", "TYPE"}) {
      bool is_keyword =
          rest.substr(0, 4) == keyword && (rest.size() == 4 || rest[4] == ' ' || rest[4] == '\t');
      // The keyword has to be a whole word: "# HELPER x" is an ordinary comment.
      if (!is_keyword) continue;
      // The prefix is 7 characters long, which is why the name starts at substr(7). A bare "#
      // HELP" is refused here too.
      if (line.substr(0, 7) != std::string("# ") + std::string(keyword) + " ")
        return fail("a " + std::string(keyword) + " line not in the form '# " +
                    std::string(keyword) + " name ...'");
      return keyword == "HELP" ? help(line.substr(7)) : type(line.substr(7));
    }
    return true;
  }

  bool help(std::string_view rest) {
    // Only the first space separates; later ones belong to the text. A line with just a name is
    // accepted and leaves the help empty.
    std::size_t space = rest.find(' ');
    std::string_view name = rest.substr(0, space);
    std::string text;
    if (space != std::string_view::npos && !help_text(rest.substr(space + 1), text)) return false;
    Family *family = head_family(name, "HELP");
    if (family == nullptr) return false;
    // The flag is needed because an empty help text can't be told from no HELP line.
    if (family->has_help) return fail("a second HELP line for " + std::string(name));
    family->has_help = true;
    family->help = std::move(text);
    return true;
  }

  bool help_text(std::string_view raw, std::string &text) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        text += raw[i];
        continue;
      }
      // Steps onto the escaped character, so both are consumed together: two backslashes and an n
      // read as one backslash and an n, not as a line feed.
      if (++i == raw.size()) return fail("a HELP text ends in a lone backslash");
      if (raw[i] == '\\')
        text += '\\';
      else if (raw[i] == 'n')
        text += '\n';
      else
        return fail("a HELP text with an escape other than \\\\ and \\n");
    }
    return true;
  }

  bool type(std::string_view rest) {
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return fail("a TYPE line without a type");
    std::string_view name = rest.substr(0, space);
    std::string_view word = rest.substr(space + 1);
    // `word` is everything after the first space, so a trailing blank or an extra word makes it
    // match none of the types.
    if (std::find(kTypes.begin(), kTypes.end(), word) == kTypes.end())
      return fail("a TYPE that is none of the five: '" + std::string(word) + "'");
    Family *family = head_family(name, "TYPE");
    if (family == nullptr) return false;
    // Asks typed_ and not the type itself, since "untyped" is also the default and a first TYPE
    // line giving it would leave no mark.
    if (typed_) return fail("a second TYPE line for " + std::string(name));
    typed_ = true;
    family->type = std::string(word);
    return true;
  }

  // The family a HELP or TYPE line for `name` goes to: the current one,
  // when it is that family and has no samples yet, or a new one.
  Family *head_family(std::string_view name, const std::string &what) {
    if (!is_metric_name(name))
      return refuse("a " + what + " line for a bad name: '" + std::string(name) + "'");
    if (!families_.empty() && families_.back().name == name) {
      if (!families_.back().samples.empty())
        return refuse("a " + what + " line after the samples of " + std::string(name));
      // Points into families_, so it holds only until the next family is added.
      return &families_.back();
    }
    return start_family(name);
  }

  Family *start_family(std::string_view name) {
    // Only the last family can take more lines. A name that comes back after another family has
    // started is therefore already in seen_, and its lines are split.
    if (!seen_.insert(std::string(name)).second)
      return refuse("the lines of " + std::string(name) + " are not one group");
    families_.push_back({});
    families_.back().name = std::string(name);
    // typed_ speaks of the last family only, so it starts afresh with each one.
    typed_ = false;
    return &families_.back();
  }

  // The counterpart of fail for the methods that return a family pointer.
  Family *refuse(const std::string &reason) {
    fail(reason);
    return nullptr;
  }

  // name{label="value",...} value [timestamp]
  bool sample(std::string_view line) {
    Sample sample;
    // The name ends at '{' or a space. With neither, `at` is npos, the whole line becomes the
    // name, and the size test below refuses it before line[at] is read.
    std::size_t at = line.find_first_of("{ ");
    sample.name = std::string(line.substr(0, at));
    if (!is_metric_name(sample.name)) return fail("a bad metric name: '" + sample.name + "'");
    if (at != std::string_view::npos && line[at] == '{' && !labels(line, at, sample)) return false;
    if (at >= line.size() || line[at] != ' ') return fail("no value after " + sample.name);
    std::string_view rest = line.substr(at + 1);
    // Only the first space splits, so "x 1 2 3" gives the timestamp "2 3" and is refused. A
    // trailing space gives an empty timestamp, refused as well, and a doubled space before the
    // value gives an empty value.
    std::size_t space = rest.find(' ');
    sample.value = std::string(rest.substr(0, space));
    if (!is_value(sample.value)) return fail("a value that is no number: '" + sample.value + "'");
    if (space != std::string_view::npos) {
      sample.timestamp = std::string(rest.substr(space + 1));
      if (!is_timestamp(sample.timestamp))
        return fail("a timestamp that is no 64-bit integer: '" + sample.timestamp + "'");
    }
    return add_sample(std::move(sample));
  }

  // Reads from the '{' at line[at] to past its '}'.
  bool labels(std::string_view line, std::size_t &at, Sample &sample) {
    ++at;
    if (at < line.size() && line[at] == '}') return ++at, true;
    for (;;) {
      // Whatever stands before '=' becomes the name, so a stray blank is caught by the name check.
      // After a trailing comma, as in {a="1",} 5, no '=' is left and the set is refused here.
      std::size_t equals = line.find('=', at);
      if (equals == std::string_view::npos) return fail("a label without '='");
      Label label{std::string(line.substr(at, equals - at)), {}};
      if (!is_label_name(label.name)) return fail("a bad label name: '" + label.name + "'");
      if (label.name.substr(0, 2) == "__")
        return fail("a reserved label name: '" + label.name + "'");
      // Runs before this label is added, so it compares only with the earlier ones.
      if (has_label(sample, label.name)) return fail("the label " + label.name + " given twice");
      at = equals + 1;
      if (!label_value(line, at, label.value)) return false;
      sample.labels.push_back(std::move(label));
      if (at < line.size() && line[at] == '}') return ++at, true;
      if (at >= line.size() || line[at] != ',') return fail("a label set that is not closed");
      ++at;
    }
  }

  // Reads the quoted value at line[at], and moves past its closing quote.
  bool label_value(std::string_view line, std::size_t &at, std::string &value) {
    if (at >= line.size() || line[at] != '"') return fail("a label value without its quotes");
    // Working byte by byte is enough: in valid UTF-8, which whole_text has ensured, no byte of a
    // longer sequence equals a quote or a backslash.
    for (++at; at < line.size(); ++at) {
      char c = line[at];
      if (c == '"') return ++at, true;
      if (c != '\\') {
        value += c;
        continue;
      }
      // A backslash as the last character of the line leaves the value open, so it gets the error
      // for an unclosed value.
      if (++at == line.size()) break;
      if (line[at] == '\\' || line[at] == '"')
        value += line[at];
      else if (line[at] == 'n')
        value += '\n';
      else
        return fail("a label value with an escape other than \\\\, \\\" and \\n");
    }
    return fail("a label value not closed on its line");
  }

  bool add_sample(Sample sample) {
    Family *family = families_.empty() ? nullptr : &families_.back();
    // A sample that doesn't fit the last family starts one under its own full name, with type
    // "untyped". This is how metrics without HELP or TYPE lines are taken in.
    if (family == nullptr || !belongs_to(*family, sample.name)) {
      family = start_family(sample.name);
      if (family == nullptr) return false;
    }
    // The set spans the whole document. The key is built from the sample here, so the move into
    // the family has to come later.
    if (!series_.insert(series_of(sample)).second)
      return fail("a second sample of one series: " + sample.name);
    // Only the buckets need `le`; the _sum and _count samples don't. A family just started by this
    // sample is untyped, so neither requirement applies to it.
    bool bucket = family->type == "histogram" && sample.name == family->name + "_bucket";
    bool quantile = family->type == "summary" && sample.name == family->name;
    if (bucket && !has_label(sample, "le")) return fail("a histogram bucket without le");
    if (quantile && !has_label(sample, "quantile"))
      return fail("a summary quantile without quantile");
    family->samples.push_back(std::move(sample));
    return true;
  }

  std::string_view text_;
  std::size_t line_number_ = 1;
  std::string error_;
  std::vector<Family> families_;
  bool typed_ = false;  // the last family has had its TYPE line
  // The name of every family started so far, kept to notice one that comes back.
  std::set<std::string> seen_;
  std::set<SeriesKey> series_;
};

}  // namespace

// The result holds its own strings, so it may outlive `text`.
Result parse(std::string_view text) { return Reader(text).document(); }

std::string label_text(std::string_view raw) {
  std::string text;
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t length = sequence_length(raw, at);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Moves on by a single byte, so each bad byte gets its own replacement: a text that ends in
      // E2 82, a sequence cut short, yields two.
      ++at;
      continue;
    }
    text.append(raw.substr(at, length));
    at += length;
  }
  return text;
}

// The pointer leads into `result` and holds only while its families stay unchanged. In a result
// from parse a name occurs once at most, so the first match is the only one.
const Family *find_family(const Result &result, std::string_view name) {
  for (const Family &family : result.families)
    if (family.name == name) return &family;
  return nullptr;
}

}  // namespace exposition_check
