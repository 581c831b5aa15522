// SPDX-License-Identifier: Apache-2.0
// A strict JSON reader for tests (RFC 8259): what a script's parser would
// make of the tool's reports, without any of the leniencies that would let
// a broken report through.
//
// Beyond the grammar it refuses what the RFC leaves to the reader and a
// careful script would trip over: a byte order mark, invalid UTF-8 inside
// a string, an escaped surrogate outside a pair, a number that a double
// cannot hold, a repeated member name (a key injected by a board string
// shows as one), and nesting deeper than kMaxDepth.
#ifndef KAVROCTL_TESTS_JSON_CHECK_H
#define KAVROCTL_TESTS_JSON_CHECK_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace json_check {

inline constexpr std::size_t kMaxDepth = 256;

struct Member;

struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::u32string string;        // decoded code points
  std::vector<Value> elements;  // array
  std::vector<Member> members;  // object, in document order
};

// An object's member. Not a std::pair: a pair holding Value would have to
// be instantiated inside Value, before Value is complete, which the
// standard library may refuse. Its halves keep a pair's names.
struct Member {
  std::u32string first;  // the name
  Value second;
};

struct Result {
  bool ok = false;
  std::string error;  // where and why, when !ok
  Value value;
};

// Reads `text` as exactly one JSON document, surrounded by nothing but
// JSON white space.
Result parse(std::string_view text);

// What a string read from the board becomes once its report is parsed:
// each valid UTF-8 sequence its code point, and each byte outside such a
// sequence, U+00XX of its value.
std::u32string board_text_code_points(std::string_view raw);

// Plain code points from a UTF-8 literal, for readable expectations.
inline std::u32string utf32(std::string_view utf8) { return board_text_code_points(utf8); }

// The names of an object's members, in order.
std::vector<std::u32string> member_names(const Value &object);

// U+0041 U+00FF ... for failure messages.
std::string describe(const std::u32string &code_points);

}  // namespace json_check

#endif
