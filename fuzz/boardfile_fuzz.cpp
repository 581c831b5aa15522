// SPDX-License-Identifier: Apache-2.0
// Fuzzes the simulated board's board-file reader.
//
// Input: the text of a board file. Every text must be accepted, leaving a
// board whose tables are whole, or refused with one readable line that
// names the file and the line at fault; the lines before that one must be
// a board file that is accepted. Nothing may crash, hang or allocate: the
// reader works in fixed tables (libFuzzer's malloc and RSS limits watch it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sim_board.h"

namespace {

using kavro_sim::Board;
using kavro_sim::ErrorBuffer;
using kavro_sim::FaultEntry;
using kavro_sim::FaultKind;
using kavro_sim::Func;

constexpr const char *kFileName = "fuzz.board";

// Large: kept out of the stack, and reused between inputs as the library
// reuses its own.
Board board;
Board second_board;
ErrorBuffer err;
ErrorBuffer second_err;

[[noreturn]] void broken(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n  message: %s\n", what, err.message.c_str());
  std::abort();
}

void check(bool holds, const char *what) {
  if (!holds) broken(what);
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    std::size_t eol = text.find('\n', at);
    at = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  return lines;
}

// The first `lines` lines of text, with their line ends.
std::string_view first_lines(std::string_view text, std::size_t lines) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines && at < text.size(); ++i) {
    std::size_t eol = text.find('\n', at);
    at = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  return text.substr(0, at);
}

template <typename Entry>
bool ids_unique(const Entry *table, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    for (std::uint32_t j = i + 1; j < count; ++j)
      if (table[i].id == table[j].id) return false;
  return true;
}

void check_strings(const Board &b) {
  check(b.string_count <= kavro_sim::kMaxEntries, "too many strings kept");
  check(b.pool_used <= kavro_sim::kMaxStringPoolBytes, "string pool overrun");
  check(ids_unique(b.strings, b.string_count), "a string id kept twice");
  for (std::uint32_t i = 0; i < b.string_count; ++i) {
    const kavro_sim::StringEntry &e = b.strings[i];
    check(e.length <= kavro_sim::kMaxStringBytes, "a string longer than allowed");
    check(e.offset <= b.pool_used && e.length <= b.pool_used - e.offset,
          "a string outside the pool");
    auto found = kavro_sim::board_string(b, e.id);
    check(found.has_value() == e.supported, "a string lookup disagrees with its entry");
    if (found)
      check(*found == std::string_view(b.pool + e.offset, e.length),
            "a string lookup gives other bytes");
  }
}

void check_values(const Board &b) {
  check(b.value_count <= kavro_sim::kMaxEntries, "too many values kept");
  check(b.backlight_count <= kavro_sim::kMaxEntries, "too many backlights kept");
  check(ids_unique(b.values, b.value_count), "a value id kept twice");
  check(ids_unique(b.backlights, b.backlight_count), "a backlight id kept twice");
  for (std::uint32_t i = 0; i < b.value_count; ++i) {
    auto found = kavro_sim::board_value(b, b.values[i].id);
    check(found.has_value() == b.values[i].supported, "a value lookup disagrees with its entry");
    if (found) check(*found == b.values[i].value, "a value lookup gives another number");
  }
  for (std::uint32_t i = 0; i < b.backlight_count; ++i) {
    auto found = kavro_sim::board_backlight(b, b.backlights[i].id);
    check(found.has_value() == b.backlights[i].supported,
          "a backlight lookup disagrees with its entry");
  }
}

bool same_target(const FaultEntry &a, const FaultEntry &b) {
  return a.func == b.func && a.any_id == b.any_id && (a.any_id || a.id == b.id);
}

void check_faults(const Board &b) {
  check(b.fault_count <= kavro_sim::kMaxEntries, "too many faults kept");
  for (std::uint32_t i = 0; i < b.fault_count; ++i) {
    const FaultEntry &f = b.faults[i];
    check(static_cast<std::size_t>(f.func) < kavro_sim::kFuncCount, "a fault for no known call");
    check(f.kind <= FaultKind::Hang, "a fault of no known kind");
    check(f.kind != FaultKind::Status || f.status != 0, "a status fault that returns success");
    // A status or a hang fits every call; the others change what a call writes.
    bool any_call = f.kind == FaultKind::Status || f.kind == FaultKind::Hang;
    bool lifecycle = f.func == Func::LibInitialize || f.func == Func::LibUnInitialize;
    check(!lifecycle || any_call, "an output fault for a call without output");
    check(any_call || f.kind == FaultKind::NoWrite || f.func == Func::BoardGetStringA,
          "a string fault for a call that reads no string");
    for (std::uint32_t j = i + 1; j < b.fault_count; ++j)
      check(!same_target(f, b.faults[j]), "two faults for the same call and id");
    const FaultEntry *found = kavro_sim::board_fault(b, f.func, f.id);
    check(found != nullptr && found->func == f.func, "a fault that its lookup does not find");
    check(f.any_id || found == &f, "a fault for an id that its lookup passes over");
  }
}

// One printable line that starts with the file's name and the line number.
void check_refusal(std::string_view text) {
  std::string_view message = err.message.view();
  check(err.reason.size != 0, "a refusal without a reason");
  for (char c : message) {
    auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte < 0x7F, "a refusal message that is not one printable line");
  }
  std::string prefix = std::string("kavro-sim: ") + kFileName;
  if (err.line != 0) prefix += ":" + std::to_string(err.line);
  prefix += ": ";
  check(message.substr(0, prefix.size()) == prefix,
        "a refusal that does not name the file and line");
  check(message.substr(prefix.size()) == err.reason.view(), "a refusal message without its reason");
  if (err.line == 0) {
    check(text.size() > kavro_sim::kMaxBoardFileBytes, "a refusal without a line for a small file");
    return;
  }
  check(err.line <= line_count(text), "a refusal naming a line past the end");
  // Lines are read one by one: everything before the line at fault is fine.
  std::string_view before = first_lines(text, err.line - 1);
  check(kavro_sim::parse_board_text(before, kFileName, second_board, second_err),
        "the lines before the one refused are refused too");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  bool accepted = kavro_sim::parse_board_text(text, kFileName, board, err);
  bool again = kavro_sim::parse_board_text(text, kFileName, second_board, second_err);
  check(accepted == again && err.message.view() == second_err.message.view(),
        "the same text read differently twice");
  if (!accepted) {
    check_refusal(text);
    return 0;
  }
  check(err.message.size == 0, "an accepted text with a message");
  check_strings(board);
  check_values(board);
  check_faults(board);
  return 0;
}
