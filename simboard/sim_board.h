// SPDX-License-Identifier: Apache-2.0
// The simulated board: its strings, values, backlights, GPIO words and
// injected faults, the built-in default board, and the board-file reader.
#ifndef KAVRO_SIM_BOARD_H
#define KAVRO_SIM_BOARD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim_text.h"

namespace kavro_sim {

// Limits of a board file. Everything is stored in fixed-size tables, so a
// board file beyond them is refused with a line-numbered message instead of
// growing memory.
inline constexpr std::size_t kMaxBoardFileBytes = 1u << 20;  // whole file
inline constexpr std::size_t kMaxStringBytes = 4096;         // one string, after escapes
inline constexpr std::size_t kMaxStringPoolBytes = 65536;    // all string directives together
inline constexpr std::size_t kMaxEntries = 256;              // distinct ids per table, and faults

// The calls of the library, in the order of the board-file function names.
enum class Func : std::uint8_t {
  LibInitialize,
  LibUnInitialize,
  BoardGetStringA,
  BoardGetValue,
  VgaGetBacklightBrightness,
  GPIOGetDirectionCaps,
  GPIOGetDirection,
  GPIOSetDirection,
  GPIOGetLevel,
  GPIOSetLevel,
};
inline constexpr std::size_t kFuncCount = 10;
// "EApiLibInitialize" and so on.
const char *func_name(Func f);

enum class FaultKind : std::uint8_t {
  Status,        // return the chosen non-zero status, touch nothing
  NoWrite,       // return 0 and write nothing (setters: change nothing)
  Unterminated,  // strings: fill the whole buffer, no terminating zero, return 0
  Truncate,      // strings: cut the text to fit, zero-terminated, return 0
  Hang,          // never return
};

enum class GpioWord : std::uint8_t { Direction, Level, InputCaps, OutputCaps };
inline constexpr std::size_t kGpioWordCount = 4;

struct StringEntry {
  std::uint32_t id;
  std::uint32_t offset;  // into Board::pool
  std::uint32_t length;
  bool supported;
};

struct ValueEntry {
  std::uint32_t id;
  std::uint32_t value;
  bool supported;
};

struct FaultEntry {
  Func func;
  bool any_id;  // "*": every identifier without a fault of its own
  std::uint32_t id;
  FaultKind kind;
  std::uint32_t status;  // for FaultKind::Status
  std::uint32_t after;   // the first `after` calls it matches go through untouched
  std::uint32_t calls;   // calls it matched so far (up to `after`)
};

// What a board file says. Lookups consult these entries first and then the
// built-in default board (unless "defaults none" was given), so an empty
// Board is the default board. Zero-filled memory is a valid empty Board.
struct Board {
  bool no_defaults;
  std::uint8_t gpio_set;  // bit n: gpio[n] was set by the board file
  std::uint32_t gpio[kGpioWordCount];
  std::uint32_t string_count;
  std::uint32_t value_count;
  std::uint32_t backlight_count;
  std::uint32_t fault_count;
  std::uint32_t pool_used;
  StringEntry strings[kMaxEntries];
  ValueEntry values[kMaxEntries];
  ValueEntry backlights[kMaxEntries];
  FaultEntry faults[kMaxEntries];
  char pool[kMaxStringPoolBytes];
};

// Makes b the default board again (cheap: resets the counters only).
void board_clear(Board &b);

std::optional<std::string_view> board_string(const Board &b, std::uint32_t id);
std::optional<std::uint32_t> board_value(const Board &b, std::uint32_t id);
std::optional<std::uint32_t> board_backlight(const Board &b, std::uint32_t id);
std::uint32_t board_gpio(const Board &b, GpioWord w);
// The fault for this call and id: one naming the id wins over "*".
// Null when there is none.
const FaultEntry *board_fault(const Board &b, Func f, std::uint32_t id);
// The fault that applies to a call being made now: the one board_fault
// finds, once it has let its first `after` calls through (each call counts).
const FaultEntry *board_fault_for_call(Board &b, Func f, std::uint32_t id);

// Reads a board file's text into out (cleared first). Never crashes, never
// loops without progress and stores nothing beyond the fixed tables. On
// failure returns false with err.line (1-based, 0 if no line applies),
// err.reason and err.message ("kavro-sim: <file>:<line>: <reason>") set;
// out may then hold part of the file and must not be used.
bool parse_board_text(std::string_view text, const char *file_name_for_messages, Board &out,
                      ErrorBuffer &err);

// Reads the file at path (at most kMaxBoardFileBytes) and parses it.
bool load_board_file(const char *path, Board &out, ErrorBuffer &err);

}  // namespace kavro_sim

#endif
