// SPDX-License-Identifier: Apache-2.0
// The default board, lookups, and the board-file reader.
#include "sim_board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#ifndef KAVRO_SIM_VENDOR
#error "KAVRO_SIM_VENDOR (the manufacturer string) must be defined by the build"
#endif

namespace kavro_sim {
namespace {

// Supplies the built-in board, answers lookups on a Board, and turns board-file text into Board
// entries. load_board_file reads the whole file into one static buffer and passes it to
// parse_board_text, which clears the Board and feeds a Parser line by line. The Parser splits a
// line into tokens, picks a directive by the first word and stores the result in the Board's fixed
// tables; the first bad line ends the parse. The lookup functions then search those tables and
// fall back to the defaults. The Board belongs to the caller and is the only state that parsing
// and lookups share.
struct DefaultString {
  std::uint32_t id;
  std::string_view text;
};
struct DefaultValue {
  std::uint32_t id;
  std::uint32_t value;
};

// The board a user gets without a board file.
constexpr DefaultString kDefaultStrings[] = {
    {0, KAVRO_SIM_VENDOR},  // manufacturer
    {1, "KV-3200"},         // board name
    {3, "KV32A0001234"},    // serial number
    {4, "KV32R108"},        // BIOS revision
    {5, "B1"},              // hardware revision
    {7, "KV-3200-A1"},      // board id
};
// Searched from the top with the first match winning, so an id repeated further down would never
// be reached.
constexpr DefaultValue kDefaultValues[] = {
    {0x10001, 0x01000005},  // library version 1.0.5
    {0x20000, 4550},        // CPU temperature
    {0x20001, 3825},        // system temperature
    {0x21004, 98},          // Vcore
    {0x2100C, 331},         // 3.3 V
    {0x21010, 304},         // battery
    {0x21014, 502},         // 5 V
    {0x2101C, 1208},        // 12 V
    {0x21020, 121},         // memory voltage
    {0x22000, 2350},        // CPU fan
    {0x22001, 1875},        // system fan
};
constexpr DefaultValue kDefaultBacklights[] = {{0, 80}};
// Direction (1 = input), level, input capabilities, output capabilities.
constexpr std::uint32_t kDefaultGpio[kGpioWordCount] = {0x0F, 0x05, 0xFF, 0xFF};

// Indexed by the numeric value of Func, both when a fault line is parsed and in func_name, so the
// order here must follow the enum exactly.
constexpr const char *kFuncNames[kFuncCount] = {
    "EApiLibInitialize",    "EApiLibUnInitialize",           "EApiBoardGetStringA",
    "EApiBoardGetValue",    "EApiVgaGetBacklightBrightness", "EApiGPIOGetDirectionCaps",
    "EApiGPIOGetDirection", "EApiGPIOSetDirection",          "EApiGPIOGetLevel",
    "EApiGPIOSetLevel",
};

// Linear search over the first count entries only; anything beyond count may be left over from an
// earlier board. The result points into the table, so a directive can overwrite the entry in
// place.
template <typename Entry>
Entry *find_entry(Entry *table, std::uint32_t count, std::uint32_t id) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (table[i].id == id) return &table[i];
  return nullptr;
}

template <typename Default, std::size_t N>
const Default *find_default(const Default (&table)[N], std::uint32_t id) {
  for (const Default &d : table)
    if (d.id == id) return &d;
  return nullptr;
}

// An entry from the board file settles the answer even when it says unsupported. With no entry, id
// 0x20000 gives the default 4550; after "value 0x20000 unsupported" it gives nullopt, because the
// default is not consulted.
std::optional<std::uint32_t> lookup_value(const ValueEntry *table, std::uint32_t count,
                                          bool no_defaults, const DefaultValue *defaults,
                                          std::size_t default_count, std::uint32_t id) {
  if (const ValueEntry *e = find_entry(table, count, id)) {
    if (!e->supported) return std::nullopt;
    return e->value;
  }
  if (!no_defaults)
    for (std::size_t i = 0; i < default_count; ++i)
      if (defaults[i].id == id) return defaults[i].value;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Board-file reader

struct Token {
  std::string_view text;  // raw word, or the decoded bytes of a quoted string
  // Keeps a quoted "unsupported" or "80" apart from the bare word, since text alone would look the
  // same.
  bool quoted;
};

// The longest valid line has seven words: fault, function, id, status, number, after, calls. The
// eighth slot lets no_more name a surplus word.
constexpr std::size_t kMaxTokens = 8;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns -1 for anything that is not a hex digit, which the \x escape relies on to refuse bad
// input.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  Parser(Board &board, ErrorBuffer &err) : board_(board), err_(err) {}

  // Handles one line without its line ending. Returns false with only err_.reason filled in; the
  // caller adds the line number and builds the message.
  bool line(std::string_view text) {
    if (!tokenize(text)) return false;
    // Blank lines and lines holding only a comment are accepted and change nothing.
    if (count_ == 0) return true;
    std::string_view d = tok_[0].text;
    if (tok_[0].quoted)
      return fail().add("a line must start with a directive, not a quoted string"), false;
    if (d == "string") return directive_string();
    if (d == "value") return directive_value(board_.values, board_.value_count, "value");
    if (d == "backlight")
      return directive_value(board_.backlights, board_.backlight_count, "backlight");
    if (d == "gpio") return directive_gpio();
    if (d == "fault") return directive_fault();
    if (d == "defaults") return directive_defaults();
    fail().add("unknown directive ").quoted(d);
    return false;
  }

 private:
  // Starts a new reason. A message built over several statements must continue on err_.reason,
  // because a second call to fail() would erase what was already written.
  TextBuf<512> &fail() {
    err_.reason.clear();
    return err_.reason;
  }

  // Splits one line into words and at most one decoded quoted string.
  bool tokenize(std::string_view s) {
    // Tokens of the previous line become invalid here; their text may point into that line or into
    // scratch_, which is reused.
    count_ = 0;
    std::size_t i = 0;
    bool have_quoted = false;
    while (i < s.size()) {
      char c = s[i];
      if (is_blank(c)) {
        ++i;
        continue;
      }
      if (c == '#') break;
      // Checked before either kind of token is stored, so quoted_string can append to tok_ without
      // a check of its own.
      if (count_ == kMaxTokens) return fail().add("too many words on one line"), false;
      if (c == '"') {
        if (have_quoted) return fail().add("only one quoted string per line"), false;
        have_quoted = true;
        if (!quoted_string(s, i)) return false;
        continue;
      }
      std::size_t start = i;
      // A '#' ends a word as well as starting a comment, so "80#note" yields the word 80.
      while (i < s.size() && !is_blank(s[i]) && s[i] != '#') {
        // Compared as unsigned because plain char may be signed: a byte of 0x80 or above would
        // otherwise be negative and count as a control byte. Such bytes are accepted in words.
        auto b = static_cast<unsigned char>(s[i]);
        if (s[i] == '"')
          return fail().add("stray '\"' inside a word (strings start with '\"')"), false;
        if (b < 0x20 || b == 0x7F) {
          fail().add("unexpected control byte ");
          err_.reason.hex8(b).add(" (only strings may hold them, as \\xHH)");
          return false;
        }
        ++i;
      }
      tok_[count_++] = Token{std::string_view(s.data() + start, i - start), false};
    }
    return true;
  }

  // s[i] is the opening quote; on success i is past the closing quote.
  bool quoted_string(std::string_view s, std::size_t &i) {
    std::size_t n = 0;
    ++i;
    for (;;) {
      if (i >= s.size()) return fail().add("unterminated string (no closing '\"')"), false;
      char c = s[i++];
      if (c == '"') break;
      if (c == '\\') {
        if (i >= s.size()) return fail().add("unterminated string (no closing '\"')"), false;
        char e = s[i++];
        switch (e) {
          case '"': c = '"'; break;
          case '\\': c = '\\'; break;
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'x': {
            // i is just past the 'x' here. Each digit is bounds-checked separately, and a missing
            // one becomes -1. For \x41 the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter
            // A.
            int hi = i < s.size() ? hex_digit(s[i]) : -1;
            int lo = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
            if (hi < 0 || lo < 0) return fail().add("bad escape: \\x needs two hex digits"), false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default:
            fail().add("unknown escape ").quoted(std::string_view(&s[i - 1], 1));
            err_.reason.add(" after a backslash (use \\\" \\\\ \\n \\t \\r or \\xHH)");
            return false;
        }
      } else {
        auto b = static_cast<unsigned char>(c);
        // A raw tab is the one control character allowed inside quotes.
        if ((b < 0x20 && c != '\t') || b == 0x7F) {
          fail().add("raw control byte ").hex8(b).add(" in a string (write it as \\xHH)");
          return false;
        }
      }
      // Tested before the byte is stored, so a string of exactly 4096 decoded bytes fits and the
      // next byte is refused. An escape counts as one byte.
      if (n == kMaxStringBytes) {
        fail().add("string longer than ").dec(kMaxStringBytes).add(" bytes");
        return false;
      }
      scratch_[n++] = c;
    }
    // Without this check, "abc"def would be read as two separate tokens.
    if (i < s.size() && !is_blank(s[i]) && s[i] != '#')
      return fail().add("unexpected text right after a closing '\"'"), false;
    tok_[count_++] = Token{std::string_view(scratch_, n), true};
    return true;
  }

  bool number(const Token &t, std::uint32_t &out) {
    if (t.quoted) return fail().add("expected a number, not a quoted string"), false;
    std::string_view s = t.text;
    int base = 10;
    // std::from_chars does not accept a 0x prefix, so it is removed by hand and the base chosen
    // from it. A bare "0x" leaves an empty string, which is refused below.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
    }
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // On overflow from_chars still moves ptr past all the digits, so 4294967296 passes this test
    // and gets the more precise message below, while "12z" stops at the z and is refused here.
    // Signs are refused too.
    if (s.empty() || ec == std::errc::invalid_argument || ptr != s.data() + s.size()) {
      fail().add("bad number ").quoted(t.text).add(" (decimal, or hex with 0x)");
      return false;
    }
    if (ec != std::errc()) {
      fail().add("number ").quoted(t.text).add(" does not fit in 32 bits");
      return false;
    }
    out = v;
    return true;
  }

  // An index past the last token simply gives false, so directives can test for optional words
  // without checking count_ first.
  bool is_word(std::size_t i, std::string_view w) const {
    return i < count_ && !tok_[i].quoted && tok_[i].text == w;
  }

  // expected is the number of tokens the directive has used; the first one after them is named in
  // the message.
  bool no_more(std::size_t expected) {
    if (count_ <= expected) return true;
    const Token &t = tok_[expected];
    fail().add("unexpected ");
    if (t.quoted)
      err_.reason.add("quoted string");
    else
      err_.reason.quoted(t.text);
    err_.reason.add(" at the end of the line");
    return false;
  }

  bool directive_string() {
    // Counts the directive word itself, so three tokens means an id and one argument.
    if (count_ < 3)
      return fail().add("usage: string <id> \"<text>\"  or  string <id> unsupported"), false;
    std::uint32_t id;
    if (!number(tok_[1], id)) return false;
    bool supported = true;
    if (is_word(2, "unsupported")) {
      supported = false;
    } else if (!tok_[2].quoted) {
      fail().add("string text must be in double quotes (or the word 'unsupported'), not ");
      err_.reason.quoted(tok_[2].text);
      return false;
    }
    if (!no_more(3)) return false;
    // An id seen before gets its entry overwritten, so the last line for an id wins and repeats do
    // not use up the table.
    StringEntry *e = find_entry(board_.strings, board_.string_count, id);
    if (!e) {
      if (board_.string_count == kMaxEntries)
        return fail().add("too many strings (at most ").dec(kMaxEntries).add(" ids)"), false;
      e = &board_.strings[board_.string_count++];
    }
    std::string_view text = supported ? tok_[2].text : std::string_view();
    // Written as a subtraction so that it cannot overflow; pool_used never exceeds the limit. With
    // 65000 bytes used, 536 more fit and 537 are refused.
    if (text.size() > kMaxStringPoolBytes - board_.pool_used) {
      fail().add("strings take more than ").dec(kMaxStringPoolBytes).add(" bytes in total");
      return false;
    }
    // Unsupported entries have a view with a null pointer, which must not be passed to memcpy even
    // for zero bytes.
    if (!text.empty()) std::memcpy(board_.pool + board_.pool_used, text.data(), text.size());
    *e = StringEntry{id, board_.pool_used, static_cast<std::uint32_t>(text.size()), supported};
    // The pool only grows until the board is cleared. Replacing a string leaves its old bytes in
    // place, so they still count towards the total.
    board_.pool_used += static_cast<std::uint32_t>(text.size());
    return true;
  }

  // Serves both the value and the backlight table; count is a reference so that a new id extends
  // the right one. All checks come before the first change, so a refused line leaves the table as
  // it was.
  bool directive_value(ValueEntry *table, std::uint32_t &count, const char *name) {
    if (count_ < 3) {
      fail()
          .add("usage: ")
          .add(name)
          .add(" <id> <number>  or  ")
          .add(name)
          .add(" <id> unsupported");
      return false;
    }
    std::uint32_t id, value = 0;
    if (!number(tok_[1], id)) return false;
    bool supported = !is_word(2, "unsupported");
    // An unsupported entry keeps value 0, which lookups do not return because they test supported
    // first.
    if (supported && !number(tok_[2], value)) return false;
    if (!no_more(3)) return false;
    ValueEntry *e = find_entry(table, count, id);
    if (!e) {
      if (count == kMaxEntries) {
        fail().add("too many ").add(name).add(" ids (at most ").dec(kMaxEntries).add(')');
        return false;
      }
      e = &table[count++];
    }
    *e = ValueEntry{id, value, supported};
    return true;
  }

  bool directive_gpio() {
    static constexpr std::string_view kWords[kGpioWordCount] = {"direction", "level", "inputcaps",
                                                                "outputcaps"};
    if (count_ < 3)
      return fail().add("usage: gpio direction|level|inputcaps|outputcaps <number>"), false;
    // The position in kWords is used as the GpioWord index, so both must keep the same order.
    std::size_t w = 0;
    while (w < kGpioWordCount && !is_word(1, kWords[w])) ++w;
    if (w == kGpioWordCount) {
      fail().add("unknown GPIO word ");
      if (tok_[1].quoted)
        err_.reason.add("(a quoted string)");
      else
        err_.reason.quoted(tok_[1].text);
      err_.reason.add(" (direction, level, inputcaps or outputcaps)");
      return false;
    }
    std::uint32_t v;
    if (!number(tok_[2], v)) return false;
    if (!no_more(3)) return false;
    board_.gpio[w] = v;
    // Marks the word as set, which is what makes board_gpio prefer it: "gpio inputcaps 0" has w =
    // 2 and sets bit 4, so the zero counts as a real value.
    board_.gpio_set = static_cast<std::uint8_t>(board_.gpio_set | (1u << w));
    return true;
  }

  // Works out where the fault kind stands, then reads the kind, its number if it has one, and the
  // optional after clause. In "fault EApiBoardGetValue 0x20000 nowrite after 2" the kind is token
  // 3 and the clause starts at token 4.
  bool directive_fault() {
    if (count_ < 3)
      return fail().add(
                 "usage: fault <function> <id>|* status <number>|nowrite|unterminated|truncate|hang [after <calls>]"),
             false;
    std::size_t f = 0;
    while (f < kFuncCount && !is_word(1, kFuncNames[f])) ++f;
    if (f == kFuncCount) {
      fail().add("unknown function ");
      if (tok_[1].quoted)
        err_.reason.add("(a quoted string)");
      else
        err_.reason.quoted(tok_[1].text);
      return false;
    }
    auto func = static_cast<Func>(f);
    bool lifecycle = func == Func::LibInitialize || func == Func::LibUnInitialize;
    // For the two lifecycle calls any_id stays false and id stays 0, so their faults are found
    // only by a lookup with id 0.
    FaultEntry fault{func, false, 0, FaultKind::Status, 0, 0, 0};
    std::size_t k = 2;  // index of the fault kind
    if (lifecycle) {
      if (is_word(2, "*")) k = 3;  // allowed, and the same as no identifier
    } else {
      if (is_word(2, "*")) {
        // A fault kind in the id position means the id was forgotten; catching it here avoids a
        // confusing "bad number" message.
        fault.any_id = true;
      } else if (is_word(2, "status") || is_word(2, "nowrite") || is_word(2, "unterminated") ||
                 is_word(2, "truncate") || is_word(2, "hang")) {
        fail().add("expected an identifier or '*' after ").add(kFuncNames[f]);
        return false;
      } else if (!number(tok_[2], fault.id)) {
        return false;
      }
      k = 3;
    }
    // Reached by a line such as "fault EApiBoardGetValue *", which has three tokens but no kind.
    if (k >= count_) {
      fail().add("expected status <number>, nowrite, unterminated, truncate or hang");
      return false;
    }
    if (is_word(k, "status")) {
      if (k + 1 >= count_) return fail().add("expected a number after 'status'"), false;
      if (!number(tok_[k + 1], fault.status)) return false;
      if (fault.status == 0)
        return fail().add("a fault status must be non-zero (0 is success; see 'nowrite')"), false;
      // The status number takes one more token than the other kinds, so the clause starts at k + 2
      // here and at k + 1 below.
      if (!after_clause(k + 2, fault)) return false;
    } else {
      if (is_word(k, "nowrite")) {
        fault.kind = FaultKind::NoWrite;
      } else if (is_word(k, "unterminated")) {
        fault.kind = FaultKind::Unterminated;
      } else if (is_word(k, "truncate")) {
        fault.kind = FaultKind::Truncate;
      } else if (is_word(k, "hang")) {
        fault.kind = FaultKind::Hang;
      } else {
        fail().add("unknown fault ");
        if (tok_[k].quoted)
          err_.reason.add("(a quoted string)");
        else
          err_.reason.quoted(tok_[k].text);
        err_.reason.add(" (status <number>, nowrite, unterminated, truncate or hang)");
        return false;
      }
      if (lifecycle && fault.kind != FaultKind::Hang) {
        fail()
            .add(kFuncNames[f])
            .add(" has no output; only 'status' and 'hang' faults apply to it");
        return false;
      }
      // nowrite and hang make sense for every call that takes an identifier; the two remaining
      // kinds describe how text is put into a buffer.
      bool any_call = fault.kind == FaultKind::NoWrite || fault.kind == FaultKind::Hang;
      if (!any_call && func != Func::BoardGetStringA) {
        fail().add(fault.kind == FaultKind::Truncate ? "'truncate'" : "'unterminated'");
        err_.reason.add(" applies to EApiBoardGetStringA only");
        return false;
      }
      if (!after_clause(k + 1, fault)) return false;
    }
    // A later fault for the same call and id replaces the earlier one.
    for (std::uint32_t i = 0; i < board_.fault_count; ++i) {
      FaultEntry &e = board_.faults[i];
      // The id is compared only when neither fault is for "*". Overwriting the entry also puts its
      // call counter back to 0.
      if (e.func == fault.func && e.any_id == fault.any_id && (fault.any_id || e.id == fault.id)) {
        e = fault;
        return true;
      }
    }
    if (board_.fault_count == kMaxEntries)
      return fail().add("too many faults (at most ").dec(kMaxEntries).add(')'), false;
    board_.faults[board_.fault_count++] = fault;
    return true;
  }

  // The optional "after <calls>" that ends a fault line.
  bool after_clause(std::size_t at, FaultEntry &fault) {
    if (!is_word(at, "after")) return no_more(at);
    if (at + 1 >= count_) return fail().add("expected a number of calls after 'after'"), false;
    return number(tok_[at + 1], fault.after) && no_more(at + 2);
  }

  // Position in the file does not matter, because the flag is read at lookup time. It covers
  // strings, values and backlights; GPIO words keep their defaults.
  bool directive_defaults() {
    if (!is_word(1, "none")) return fail().add("usage: defaults none"), false;
    if (!no_more(2)) return false;
    board_.no_defaults = true;
    return true;
  }

  Board &board_;
  ErrorBuffer &err_;
  // Only the first count_ tokens are valid, and their text does not outlive the current line.
  Token tok_[kMaxTokens];
  std::size_t count_ = 0;
  // There is a single buffer for decoded text, which is why a line may hold only one quoted
  // string: a second would overwrite the first.
  char scratch_[kMaxStringBytes];
};

}  // namespace

// A value outside the table gives "?" instead of reading past its end.
const char *func_name(Func f) {
  auto i = static_cast<std::size_t>(f);
  return i < kFuncCount ? kFuncNames[i] : "?";
}

void board_clear(Board &b) {
  // Old table contents stay in memory but are out of reach, since lookups stop at the counts and
  // board_gpio tests gpio_set.
  b.no_defaults = false;
  b.gpio_set = 0;
  b.string_count = 0;
  b.value_count = 0;
  b.backlight_count = 0;
  b.fault_count = 0;
  b.pool_used = 0;
}

// Text from the board file is returned as a view into b.pool without a terminating zero. It must
// not be used after the board is cleared and filled again.
std::optional<std::string_view> board_string(const Board &b, std::uint32_t id) {
  if (const StringEntry *e = find_entry(b.strings, b.string_count, id)) {
    if (!e->supported) return std::nullopt;
    return std::string_view(b.pool + e->offset, e->length);
  }
  if (!b.no_defaults)
    if (const DefaultString *d = find_default(kDefaultStrings, id)) return d->text;
  return std::nullopt;
}

std::optional<std::uint32_t> board_value(const Board &b, std::uint32_t id) {
  return lookup_value(b.values, b.value_count, b.no_defaults, kDefaultValues,
                      std::size(kDefaultValues), id);
}

std::optional<std::uint32_t> board_backlight(const Board &b, std::uint32_t id) {
  return lookup_value(b.backlights, b.backlight_count, b.no_defaults, kDefaultBacklights,
                      std::size(kDefaultBacklights), id);
}

// With gpio_set equal to 4, only InputCaps (bit 2) comes from the board; the other three words
// come from kDefaultGpio.
std::uint32_t board_gpio(const Board &b, GpioWord w) {
  auto i = static_cast<std::size_t>(w);
  return (b.gpio_set >> i) & 1u ? b.gpio[i] : kDefaultGpio[i];
}

// The "*" fault is only remembered while the search goes on, so a fault naming the id wins
// wherever it stands in the table.
const FaultEntry *board_fault(const Board &b, Func f, std::uint32_t id) {
  const FaultEntry *any = nullptr;
  for (std::uint32_t i = 0; i < b.fault_count; ++i) {
    const FaultEntry &e = b.faults[i];
    if (e.func != f) continue;
    if (e.any_id)
      any = &e;
    else if (e.id == id)
      return &e;
  }
  return any;
}

const FaultEntry *board_fault_for_call(Board &b, Func f, std::uint32_t id) {
  auto *fault = const_cast<FaultEntry *>(board_fault(b, f, id));  // b is ours to change
  // With after = 2, the first two calls raise calls to 1 and 2 and return null, and the third gets
  // the fault. The counter stops at after, so it cannot overflow. A "*" fault has one counter for
  // all the ids it catches, and a fault naming the id hides "*" even while it is still counting.
  if (fault == nullptr || fault->calls >= fault->after) return fault;
  ++fault->calls;
  return nullptr;
}

bool parse_board_text(std::string_view text, const char *file_name, Board &out, ErrorBuffer &err) {
  // Cleared before the size check, so a text that is too large leaves an empty board.
  board_clear(out);
  err.clear();
  if (text.size() > kMaxBoardFileBytes) {
    err.reason.add("board file larger than ").dec(kMaxBoardFileBytes).add(" bytes");
    err.finish(file_name);
    return false;
  }
  Parser parser(out, err);
  std::uint32_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos) eol = text.size();  // last line without '\n'
    std::string_view line(text.data(), eol);
    // The newline is removed together with its line, except on a last line that has none, where
    // eol + 1 would go past the end. A final newline therefore adds no extra empty line.
    text.remove_prefix(eol == text.size() ? eol : eol + 1);
    // Accepts files with CRLF line endings; the tokenizer would otherwise refuse the '\r' as a
    // control byte.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!parser.line(line)) {
      err.line = line_no;
      err.finish(file_name);
      return false;
    }
  }
  return true;
}

namespace {
// Holds the file being read; untouched (so costs nothing) without a board file.
char g_file_text[kMaxBoardFileBytes + 1];
}  // namespace

// Until the text reaches parse_board_text, out is left untouched, so a file that cannot be read
// does not clear it.
bool load_board_file(const char *path, Board &out, ErrorBuffer &err) {
  err.clear();
  auto fail = [&](const char *what, int e) {
    err.reason.add(what);
    if (e != 0) err.reason.add(": ").add(std::strerror(e));
    err.finish(path);
    return false;
  };
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open board file", errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved first because close may change errno.
    int e = errno;
    close(fd);
    return fail("cannot read board file", e);
  }
  // Opening a directory read-only succeeds, so it has to be recognised here to get a clear
  // message.
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return fail("board file is a directory", 0);
  }
  // Pipes work too (KAVRO_SIM_BOARD=<(...)): read until end of file, and
  // one byte more than allowed to notice a file that is too large.
  std::size_t size = 0;
  for (;;) {
    // A full buffer already proves the file too large, and going on would ask read for zero bytes,
    // which looks like end of file.
    if (size == sizeof g_file_text) break;
    ssize_t n = read(fd, g_file_text + size, sizeof g_file_text - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return fail("cannot read board file", e);
    }
    if (n == 0) break;
    // A read may return less than asked for, above all from a pipe, so the pieces are added up
    // until read returns 0.
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  if (size > kMaxBoardFileBytes) {
    err.reason.add("board file larger than ").dec(kMaxBoardFileBytes).add(" bytes");
    err.finish(path);
    return false;
  }
  // The parser copies strings into out.pool, so the board does not depend on g_file_text
  // afterwards and the next load can reuse it.
  return parse_board_text(std::string_view(g_file_text, size), path, out, err);
}

}  // namespace kavro_sim
