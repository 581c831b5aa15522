// SPDX-License-Identifier: Apache-2.0
// kavro-sim-input: drives an input pin of the simulated board, as the world
// outside a real board would (a button, a door contact), so that a watch or
// a script reading the pin can be tried without the board.
//
// kavroctl's setval rightly refuses input pins; this is the other side. It
// writes the same state file as the library, under the same lock, with the
// same settings (KAVRO_SIM_STATE, KAVRO_SIM_BOARD, KAVRO_SIM_LOCK_TIMEOUT_MS).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim_board.h"
#include "sim_state.h"

namespace kavro_sim {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::uint32_t kPinCount = 8;
// fn's answer for a pin that is not an input (not a library status).
constexpr std::uint32_t kPinIsOutput = 1;

constexpr std::string_view kUsage =
    "usage: kavro-sim-input PIN LEVEL\n"
    "Drives input pin PIN (0-7) of the simulated board to LEVEL (0 or 1).\n";

// Large: kept off the stack.
Board g_board;
ErrorBuffer g_err;

void say(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void say_error(ErrorBuffer &err) {
  err.message.add('\n');
  say(err.message.view());
}

// One decimal digit from 0 to limit - 1, as the whole word.
bool digit_below(const char *word, std::uint32_t limit, std::uint32_t &out) {
  if (word[0] < '0' || word[0] > '9' || word[1] != '\0') return false;
  out = static_cast<std::uint32_t>(word[0] - '0');
  return out < limit;
}

struct Drive {
  std::uint32_t pin;
  std::uint32_t level;
};

std::uint32_t drive_input(GpioWords &w, void *ctx) {
  const auto *d = static_cast<const Drive *>(ctx);
  std::uint32_t bit = 1u << d->pin;
  if ((w.direction & bit) == 0) return kPinIsOutput;
  w.level = (w.level & ~bit) | (d->level << d->pin);
  return 0;
}

// The board's words are the start when nothing was written yet.
bool board_words(GpioWords &out) {
  board_clear(g_board);
  const char *path = std::getenv("KAVRO_SIM_BOARD");
  if (path != nullptr && path[0] != '\0' && !load_board_file(path, g_board, g_err)) return false;
  out = GpioWords{board_gpio(g_board, GpioWord::Direction), board_gpio(g_board, GpioWord::Level)};
  return true;
}

int run(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    ssize_t n = write(STDOUT_FILENO, kUsage.data(), kUsage.size());
    return n == static_cast<ssize_t>(kUsage.size()) ? 0 : kExitFailed;
  }
  Drive drive{};
  if (argc != 3 || !digit_below(argv[1], kPinCount, drive.pin) ||
      !digit_below(argv[2], 2, drive.level)) {
    say(kUsage);
    return kExitUsage;
  }
  GpioWords initial{};
  StateLocation loc;
  if (!board_words(initial) || !state_location_from_env(loc, g_err) ||
      !parse_lock_timeout(std::getenv("KAVRO_SIM_LOCK_TIMEOUT_MS"), loc.lock_timeout_ms, g_err)) {
    say_error(g_err);
    return kExitFailed;
  }
  std::uint32_t status = 0;
  GpioWords now{};
  if (!state_update(loc, initial, drive_input, &drive, status, now, g_err)) {
    say_error(g_err);
    return kExitFailed;
  }
  if (status == kPinIsOutput) {
    TextBuf<160> line;
    line.add("kavro-sim-input: pin ").dec(drive.pin).add(" is an output; kavroctl --gpio setval ");
    line.dec(drive.pin).add(" val ").dec(drive.level).add(" sets it\n");
    say(line.view());
    return kExitFailed;
  }
  return 0;
}

}  // namespace
}  // namespace kavro_sim

int main(int argc, char **argv) { return kavro_sim::run(argc, argv); }
