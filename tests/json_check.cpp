// SPDX-License-Identifier: Apache-2.0
#include "json_check.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace json_check {
namespace {

// The length of the well-formed UTF-8 sequence at s[pos], with its code
// point in `code_point`, or 0. Decodes first and judges the value after:
// overlong forms, surrogates and values above U+10FFFF are refused.
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t &code_point) {
  auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  // A lead byte has a form when its bits under `mask` equal `pattern`. `smallest` is the lowest
  // code point that needs the length, so a smaller result is an overlong form.
  struct Form {
    unsigned char mask, pattern;
    std::size_t length;
    char32_t smallest;
  };
  static constexpr Form kForms[] = {
      {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  for (const Form &form : kForms) {
    if ((lead & form.mask) != form.pattern) continue;
    // Callers pass pos < s.size(), so the subtraction cannot wrap. A sequence cut by the end is
    // refused before a byte past it is read.
    if (s.size() - pos < form.length) return 0;
    // Keeps the payload bits of the lead. For E2 82 AC that is 2, and the followers make it 0x82
    // and then 0x20AC.
    char32_t value = lead & static_cast<unsigned char>(~form.mask);
    for (std::size_t i = 1; i < form.length; ++i) {
      auto next = static_cast<unsigned char>(s[pos + i]);
      if ((next & 0xC0) != 0x80) return 0;
      value = (value << 6) | (next & 0x3F);
    }
    bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // C0 AF decodes to 0x2F, below 0x80, and ED A0 80 to 0xD800, a surrogate; both return 0.
    if (value < form.smallest || value > 0x10FFFF || surrogate) return 0;
    code_point = value;
    return form.length;
  }
  // Continuation bytes (0x80 to 0xBF) and 0xF8 to 0xFF match no form and end here.
  return 0;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit, which hex4() turns into a failure.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive descent reader for a single document. Each parsing method starts at pos_, moves it
// past what it accepts and returns false once fail() has noted the reason; callers hand that false
// straight up.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // White space is skipped on both sides of the one value, and anything left after it is an error.
  // On failure, result.value may still hold what was read before the fault.
  Result document() {
    Result result;
    skip_space();
    result.ok = value(result.value, 0);
    if (result.ok) {
      skip_space();
      if (pos_ != text_.size()) result.ok = fail("text after the document");
    }
    if (!result.ok) result.error = error_;
    return result;
  }

 private:
  // Keeps the first reason only, with pos_ as it stands at the call, so a caller that wants
  // another position must set pos_ first.
  bool fail(const std::string &reason) {
    if (error_.empty()) error_ = "at byte " + std::to_string(pos_) + ": " + reason;
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // The end reads as NUL. A real NUL in the text looks the same, so at_end() must decide wherever
  // the difference matters.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end() && is_json_space(text_[pos_])) ++pos_;
  }

  bool expect(char c) {
    if (at_end() || peek() != c) return fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  // substr() stops at the end of the text, so a cut word simply compares unequal. What follows the
  // word is left to the caller: "truex" passes here and fails on the x.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("unknown literal");
    pos_ += word.size();
    return true;
  }

  // The first byte alone selects the kind. `depth` is the number of containers around this value,
  // and `out` must be fresh, because strings, elements and members are appended to it.
  bool value(Value &out, std::size_t depth) {
    if (at_end()) return fail("expected a value");
    switch (text_[pos_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': out.kind = Value::Kind::string; return string(out.string);
      case 't':
        out.kind = Value::Kind::boolean;
        out.boolean = true;
        return literal("true");
      // out.boolean keeps its default of false, which relies on the fresh Value.
      case 'f': out.kind = Value::Kind::boolean; return literal("false");
      case 'n': out.kind = Value::Kind::null; return literal("null");
      // Any other byte lands here too, and number() rejects it with "expected a value".
      default: out.kind = Value::Kind::number; return number(out.number);
    }
  }

  bool object(Value &out, std::size_t depth) {
    // Checked before going deeper, so the recursion is bounded: 256 open containers pass and the
    // next one fails.
    if (depth > kMaxDepth) return fail("nested too deeply");
    out.kind = Value::Kind::object;
    ++pos_;
    skip_space();
    // An empty object can close only here. After a comma the loop insists on a name, so {"a":1,}
    // is refused.
    if (peek() == '}') return ++pos_, true;
    for (;;) {
      Member member;
      skip_space();
      if (peek() != '"') return fail("expected a member name");
      std::size_t name_start = pos_;
      if (!string(member.first)) return false;
      // Names are compared after decoding, so an escaped spelling counts as a repeat. pos_ goes
      // back so that the error points at the repeated name.
      for (const auto &earlier : out.members)
        if (earlier.first == member.first) return pos_ = name_start, fail("repeated member name");
      skip_space();
      if (!expect(':')) return false;
      skip_space();
      if (!value(member.second, depth)) return false;
      out.members.push_back(std::move(member));
      skip_space();
      if (peek() == '}') return ++pos_, true;
      if (!expect(',')) return false;
    }
  }

  bool array(Value &out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    out.kind = Value::Kind::array;
    ++pos_;
    skip_space();
    if (peek() == ']') return ++pos_, true;
    for (;;) {
      Value element;
      skip_space();
      // After a comma, a closing bracket is no value, so [1,] fails in this call.
      if (!value(element, depth)) return false;
      out.elements.push_back(std::move(element));
      skip_space();
      if (peek() == ']') return ++pos_, true;
      if (!expect(',')) return false;
    }
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(double &out) {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    // Nothing more is taken after a leading zero: in [01] the number ends before the 1, where
    // array() then expects a comma.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("expected a value");
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return fail("expected a digit after '.'");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return fail("expected a digit in the exponent");
    }
    // The grammar has been checked above, so the conversion must consume exactly this range. 1e999
    // passes the grammar and fails here.
    const char *first = text_.data() + start;
    auto [end, error] = std::from_chars(first, text_.data() + pos_, out);
    if (end != text_.data() + pos_ || error != std::errc() || !std::isfinite(out))
      return pos_ = start, fail("number out of range");
    return true;
  }

  // Records no error itself; each caller words its own.
  bool digits() {
    std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    return pos_ > start;
  }

  // Skips the opening quote unchecked, so the caller must have seen it at pos_.
  bool string(std::u32string &out) {
    ++pos_;
    for (;;) {
      if (at_end()) return fail("unterminated string");
      auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') return ++pos_, true;
      if (byte < 0x20) return fail("unescaped control character in a string");
      if (byte == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      char32_t code_point = 0;
      std::size_t length = decode_utf8(text_, pos_, code_point);
      if (length == 0) return fail("invalid UTF-8 in a string");
      out += code_point;
      pos_ += length;
    }
  }

  bool escape(std::u32string &out) {
    // The two tables run in parallel: 'n' is at index 5 in the first, and the line feed at index 5
    // in the second.
    static constexpr std::string_view kShort = "\"\\/bfnrt";
    static constexpr std::u32string_view kMeaning = U"\"\\/\b\f\n\r\t";
    ++pos_;
    if (at_end()) return fail("unterminated string");
    std::size_t which = kShort.find(text_[pos_]);
    if (which != std::string_view::npos) {
      out += kMeaning[which];
      ++pos_;
      return true;
    }
    if (text_[pos_] != 'u') return fail("unknown escape");
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("low surrogate without a high one");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low = 0;
      // hex4() has left pos_ just past the first four digits, so the second half must begin here.
      // One step then puts pos_ on its 'u', where hex4() expects it.
      if (text_.substr(pos_, 2) != "\\u") return fail("high surrogate without a low one");
      ++pos_;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without a low one");
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    out += unit;
    return true;
  }

  // text_[pos_] is the 'u' of \uXXXX; on success pos_ is past the digits.
  bool hex4(char32_t &unit) {
    ++pos_;
    unit = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      int digit = at_end() ? -1 : hex_value(text_[pos_]);
      if (digit < 0) return fail("\\u needs four hex digits");
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return true;
  }

  // Only a view: the caller's text must outlive the Reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

Result parse(std::string_view text) { return Reader(text).document(); }

std::u32string board_text_code_points(std::string_view raw) {
  std::u32string code_points;
  for (std::size_t pos = 0; pos < raw.size();) {
    char32_t code_point = 0;
    std::size_t length = decode_utf8(raw, pos, code_point);
    // Only one byte is consumed on failure, so the next byte gets its own chance to start a
    // sequence: FF C3 A9 gives 0xFF, 0xE9.
    if (length == 0) {
      code_point = static_cast<unsigned char>(raw[pos]);
      length = 1;
    }
    code_points += code_point;
    pos += length;
  }
  return code_points;
}

std::vector<std::u32string> member_names(const Value &object) {
  std::vector<std::u32string> names;
  for (const auto &member : object.members) names.push_back(member.first);
  return names;
}

std::string describe(const std::u32string &code_points) {
  std::string text;
  for (char32_t code_point : code_points) {
    // Room for a space, "U+", eight hex digits and the final NUL, which is 12 bytes.
    char one[16];
    std::snprintf(one, sizeof one, "%sU+%04X", text.empty() ? "" : " ",
                  static_cast<unsigned>(code_point));
    text += one;
  }
  return text;
}

}  // namespace json_check
