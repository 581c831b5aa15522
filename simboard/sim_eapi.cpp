// SPDX-License-Identifier: Apache-2.0
// The ten EAPI calls of the simulated board.
//
// The library is meant for one-shot tools: calls are not thread-safe. Every
// call goes to the trace file when KAVRO_SIM_TRACE is set. Nothing is ever
// written to stdout; stderr gets only board-file, state-file and trace-file
// problems, one line each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim_board.h"
#include "sim_core.h"
#include "sim_state.h"
#include "sim_status.h"

// The ten calls are the only symbols the shared library exports.
#pragma GCC visibility push(default)
#include "eapi.h"
#pragma GCC visibility pop

static_assert(KAVRO_SIM_STATUS_UNSUPPORTED == EAPI_STATUS_UNSUPPORTED,
              "an item the board lacks is answered as a maker's library answers it");

namespace kavro_sim {
namespace {

constexpr std::uint32_t kPinCount = 8;
constexpr std::uint32_t kBankId = 0x10000;
constexpr std::uint32_t kPinBits = 0xFF;

struct Sim {
  bool initialised;
  bool gpio_loaded;    // gpio holds the words of the state file g_gpio_file holds
  bool state_located;  // location holds the state path
  bool trace_checked;  // KAVRO_SIM_TRACE was looked at
  int trace_fd;        // -1: no trace
  GpioWords gpio;
};

// All constant-initialised: loading the library runs no code.
constinit Sim g_sim{false, false, false, false, -1, {0, 0}};
constinit Board g_board{};
constinit StateLocation g_location{};
constinit HeldState g_gpio_file{};
constinit ErrorBuffer g_err{};
constinit TextBuf<PATH_MAX> g_trace_path{};
// The last state-file message of this run: one report reads the direction
// and then the levels, and the same refusal is worth one line, not two.
constinit decltype(ErrorBuffer::message) g_last_state_message{};

void report(ErrorBuffer &err) {
  err.message.add('\n');
  ssize_t rc;
  do rc = write(STDERR_FILENO, err.message.data, err.message.size);
  while (rc < 0 && errno == EINTR);
}

void report_state_problem(ErrorBuffer &err) {
  if (err.message.view() == g_last_state_message.view()) return;
  g_last_state_message.clear();
  g_last_state_message.add(err.message.view());
  report(err);
}

// ---------------------------------------------------------------------------
// Trace: one line per call, written with a single write(2).

void trace_problem(const char *what, int e) {
  g_err.clear();
  g_err.reason.add(what);
  if (e != 0) g_err.reason.add(": ").add(std::strerror(e));
  g_err.reason.add("; calls are not traced");
  g_err.finish(g_trace_path.c_str());
  report(g_err);
}

// Only a regular file will do: a FIFO or a device could block every call
// or take what is written for something else.
int open_trace(const char *path) {
  int fd;
  do
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
              0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO without a reader (ENXIO) or a directory (EISDIR) cannot even
    // be opened for writing: the same refusal, in its own words.
    struct stat st;
    int e = errno;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      trace_problem("trace file is not a regular file", 0);
    else
      trace_problem("cannot open trace file", e);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    trace_problem("trace file is not a regular file", 0);
    return -1;
  }
  return fd;
}

int trace_fd() {
  if (!g_sim.trace_checked) {
    g_sim.trace_checked = true;
    const char *path = std::getenv("KAVRO_SIM_TRACE");
    if (path != nullptr && path[0] != '\0') {
      g_trace_path.clear();
      g_trace_path.add(path);
      g_sim.trace_fd = open_trace(path);
    }
  }
  return g_sim.trace_fd;
}

// A trace that cannot take a line (a full disk, a file-size limit) is said
// once and then left: the calls work on untraced.
void write_trace_line(const char *p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(g_sim.trace_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      trace_problem("cannot write trace file", w < 0 ? errno : 0);
      close(g_sim.trace_fd);
      g_sim.trace_fd = -1;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

class Trace {
 public:
  explicit Trace(Func f) : fd_(trace_fd()) {
    if (fd_ >= 0) line_.add(func_name(f));
    current = this;
  }
  ~Trace() { current = nullptr; }
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;
  Trace &hex(const char *key, std::uint32_t v) {
    if (fd_ >= 0) line_.add(' ').add(key).add('=').hex32(v);
    return *this;
  }
  Trace &len(const std::uint32_t *p) {
    if (fd_ >= 0) {
      line_.add(" len=");
      if (p)
        line_.dec(*p);
      else
        line_.add("null");
    }
    return *this;
  }
  EApiStatus done(EApiStatus status) {
    if (fd_ >= 0) {
      line_.add(" -> ").hex32(status).add('\n');
      write_trace_line(line_.data, line_.size);
    }
    return status;
  }
  // The call being made never returns: the trace says so before it waits,
  // so that whoever reads it knows where the caller is held.
  static void hangs() {
    if (current == nullptr || current->fd_ < 0) return;
    current->line_.add(" -> hangs\n");
    write_trace_line(current->line_.data, current->line_.size);
  }

 private:
  static inline Trace *current = nullptr;  // the call being made, if traced
  int fd_;
  TextBuf<160> line_;
};

// The fault of this call, if one applies to it now. A "hang" fault never
// lets the call return, as a library waiting for a controller that does
// not answer: the caller can only be ended by a signal.
const FaultEntry *fault_for_call(Func f, std::uint32_t id) {
  const FaultEntry *fault = board_fault_for_call(g_board, f, id);
  if (fault == nullptr || fault->kind != FaultKind::Hang) return fault;
  Trace::hangs();
  for (;;) pause();
}

// ---------------------------------------------------------------------------
// GPIO

GpioWords board_words() {
  return GpioWords{board_gpio(g_board, GpioWord::Direction), board_gpio(g_board, GpioWord::Level)};
}

bool locate_state() {
  if (!g_sim.state_located) {
    if (!state_location_from_env(g_location, g_err)) {
      report_state_problem(g_err);
      return false;
    }
    g_sim.state_located = true;
  }
  return true;
}

// The words are read from the state file at the first call that needs them,
// and again whenever another process has changed it since: a process that
// keeps the library open (a watch) sees other processes' writes, at the
// cost of one lstat per read. The file read is held open until the next
// one is read, so that no later file can look like it.
bool load_gpio() {
  if (!locate_state()) return false;
  if (g_sim.gpio_loaded && state_unchanged(g_location, g_gpio_file)) return true;
  g_sim.gpio_loaded = false;
  GpioWords w{};
  switch (state_read(g_location, w, g_err, &g_gpio_file)) {
    case StateRead::Ok: break;
    case StateRead::Missing: w = board_words(); break;
    case StateRead::Error: report_state_problem(g_err); return false;
  }
  g_sim.gpio = w;
  g_sim.gpio_loaded = true;
  return true;
}

struct Change {
  std::uint32_t select;  // pins to change
  std::uint32_t value;   // their new bits (only selected bits set)
};

EApiStatus update_gpio(StateUpdateFn fn, Change &change) {
  if (!locate_state()) return KAVRO_SIM_STATUS_STATE_FILE_ERROR;
  if (!parse_lock_timeout(std::getenv("KAVRO_SIM_LOCK_TIMEOUT_MS"), g_location.lock_timeout_ms,
                          g_err)) {
    report_state_problem(g_err);
    return KAVRO_SIM_STATUS_STATE_FILE_ERROR;
  }
  std::uint32_t status = 0;
  GpioWords now{};
  // The next read reads the file again, and holds it: a file written here
  // and closed could be replaced and its inode number handed on unseen.
  g_sim.gpio_loaded = false;
  if (!state_update(g_location, board_words(), fn, &change, status, now, g_err)) {
    report_state_problem(g_err);
    return KAVRO_SIM_STATUS_STATE_FILE_ERROR;
  }
  return status;
}

// Which pins a call addresses. Pin ids need bit 0 of the mask; the bank
// needs a non-zero mask, and for writes no bits above the eight pins.
EApiStatus select_pins(EApiId id, std::uint32_t mask, bool write, std::uint32_t &select) {
  if (id < kPinCount) {
    if ((mask & 1u) == 0) return KAVRO_SIM_STATUS_INVALID_PARAMETER;
    select = 1u << id;
    return 0;
  }
  if (id == kBankId) {
    if (mask == 0 || (write && (mask & ~kPinBits) != 0)) return KAVRO_SIM_STATUS_INVALID_PARAMETER;
    select = mask & kPinBits;
    return 0;
  }
  return KAVRO_SIM_STATUS_UNSUPPORTED;
}

// The value a write asks for, moved onto the selected pins. A pin write
// must be 0 or 1; a bank write's bits outside the mask are ignored.
EApiStatus pin_value(EApiId id, std::uint32_t select, std::uint32_t value, std::uint32_t &out) {
  if (id < kPinCount) {
    if (value > 1) return KAVRO_SIM_STATUS_INVALID_PARAMETER;
    out = value << id;
  } else {
    out = value & select;
  }
  return 0;
}

std::uint32_t read_result(EApiId id, std::uint32_t select, std::uint32_t word) {
  if (id < kPinCount) return (word >> id) & 1u;
  // Pins outside the mask read as 0; bits above the pins pass through.
  return (word & ~kPinBits) | (word & select);
}

EApiStatus gpio_read(Func f, EApiId id, std::uint32_t mask, std::uint32_t *out, bool level) {
  if (!g_sim.initialised) return KAVRO_SIM_STATUS_NOT_INITIALIZED;
  if (const FaultEntry *fault = fault_for_call(f, id))
    return fault->kind == FaultKind::Status ? fault->status : 0;
  if (out == nullptr) return KAVRO_SIM_STATUS_INVALID_PARAMETER;
  std::uint32_t select = 0;
  if (EApiStatus s = select_pins(id, mask, false, select)) return s;
  if (!load_gpio()) return KAVRO_SIM_STATUS_STATE_FILE_ERROR;
  *out = read_result(id, select, level ? g_sim.gpio.level : g_sim.gpio.direction);
  return 0;
}

std::uint32_t apply_direction(GpioWords &w, void *ctx) {
  auto *c = static_cast<Change *>(ctx);
  w.direction = (w.direction & ~c->select) | c->value;
  return 0;
}

std::uint32_t apply_level(GpioWords &w, void *ctx) {
  auto *c = static_cast<Change *>(ctx);
  // Checked against the words read under the lock, not a cached copy.
  if ((w.direction & c->select) != 0) return KAVRO_SIM_STATUS_PIN_IS_INPUT;
  w.level = (w.level & ~c->select) | c->value;
  return 0;
}

// ---------------------------------------------------------------------------
// The calls, without tracing.

EApiStatus lib_initialize() {
  if (g_sim.initialised) return KAVRO_SIM_STATUS_ALREADY_INITIALIZED;
  board_clear(g_board);
  const char *path = std::getenv("KAVRO_SIM_BOARD");
  if (path != nullptr && path[0] != '\0' && !load_board_file(path, g_board, g_err)) {
    report(g_err);
    board_clear(g_board);
    return KAVRO_SIM_STATUS_BOARD_FILE_ERROR;
  }
  if (const FaultEntry *fault = fault_for_call(Func::LibInitialize, 0)) {
    board_clear(g_board);
    return fault->status;
  }
  g_sim.initialised = true;
  g_sim.gpio_loaded = false;
  g_sim.state_located = false;
  state_release(g_gpio_file);
  g_last_state_message.clear();
  return 0;
}

EApiStatus lib_uninitialize() {
  if (!g_sim.initialised) return KAVRO_SIM_STATUS_NOT_INITIALIZED;
  // A fault here is reported, but the library is uninitialised all the same.
  const FaultEntry *fault = fault_for_call(Func::LibUnInitialize, 0);
  EApiStatus status = fault ? fault->status : 0;
  g_sim.initialised = false;
  g_sim.gpio_loaded = false;
  g_sim.state_located = false;
  state_release(g_gpio_file);
  board_clear(g_board);
  return status;
}

EApiStatus get_string(EApiId id, char *buf, std::uint32_t *len) {
  if (!g_sim.initialised) return KAVRO_SIM_STATUS_NOT_INITIALIZED;
  const FaultEntry *fault = fault_for_call(Func::BoardGetStringA, id);
  if (fault && fault->kind == FaultKind::Status) return fault->status;
  if (fault && fault->kind == FaultKind::NoWrite) return 0;
  if (buf == nullptr || len == nullptr) return KAVRO_SIM_STATUS_INVALID_PARAMETER;
  std::optional<std::string_view> found = board_string(g_board, id);
  if (!found) return KAVRO_SIM_STATUS_UNSUPPORTED;
  std::string_view s = *found;
  std::uint32_t cap = *len;
  auto size = static_cast<std::uint32_t>(s.size());
  if (fault && fault->kind == FaultKind::Unterminated) {
    // Every byte of the buffer is text, repeated if it is short; no zero.
    if (size != 0)
      for (std::uint32_t i = 0; i < cap; ++i) buf[i] = s[i % size];
    return 0;
  }
  if (fault && fault->kind == FaultKind::Truncate) {
    if (cap == 0) return 0;
    std::uint32_t n = size < cap ? size : cap - 1;
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    *len = n + 1;
    return 0;
  }
  if (cap < size + 1) {
    if (cap > 0) {
      std::memcpy(buf, s.data(), cap - 1);
      buf[cap - 1] = '\0';
    }
    *len = size + 1;
    return KAVRO_SIM_STATUS_MORE_DATA;
  }
  std::memcpy(buf, s.data(), size);
  buf[size] = '\0';
  *len = size + 1;
  return 0;
}

EApiStatus get_number(Func f, std::optional<std::uint32_t> (*lookup)(const Board &, std::uint32_t),
                      EApiId id, std::uint32_t *out) {
  if (!g_sim.initialised) return KAVRO_SIM_STATUS_NOT_INITIALIZED;
  if (const FaultEntry *fault = fault_for_call(f, id))
    return fault->kind == FaultKind::Status ? fault->status : 0;
  if (out == nullptr) return KAVRO_SIM_STATUS_INVALID_PARAMETER;
  std::optional<std::uint32_t> v = lookup(g_board, id);
  if (!v) return KAVRO_SIM_STATUS_UNSUPPORTED;
  *out = *v;
  return 0;
}

EApiStatus get_caps(EApiId id, std::uint32_t *inputs, std::uint32_t *outputs) {
  if (!g_sim.initialised) return KAVRO_SIM_STATUS_NOT_INITIALIZED;
  if (const FaultEntry *fault = fault_for_call(Func::GPIOGetDirectionCaps, id))
    return fault->kind == FaultKind::Status ? fault->status : 0;
  if (inputs == nullptr || outputs == nullptr) return KAVRO_SIM_STATUS_INVALID_PARAMETER;
  std::uint32_t in = board_gpio(g_board, GpioWord::InputCaps);
  std::uint32_t out = board_gpio(g_board, GpioWord::OutputCaps);
  if (id < kPinCount) {
    *inputs = (in >> id) & 1u;
    *outputs = (out >> id) & 1u;
    return 0;
  }
  if (id == kBankId) {
    *inputs = in;
    *outputs = out;
    return 0;
  }
  return KAVRO_SIM_STATUS_UNSUPPORTED;
}

EApiStatus set_direction(EApiId id, std::uint32_t mask, std::uint32_t dir) {
  if (!g_sim.initialised) return KAVRO_SIM_STATUS_NOT_INITIALIZED;
  if (const FaultEntry *fault = fault_for_call(Func::GPIOSetDirection, id))
    return fault->kind == FaultKind::Status ? fault->status : 0;
  Change c{};
  if (EApiStatus s = select_pins(id, mask, true, c.select)) return s;
  if (EApiStatus s = pin_value(id, c.select, dir, c.value)) return s;
  // Inputs need the input capability, outputs the output capability.
  std::uint32_t want_in = c.value;
  std::uint32_t want_out = c.select & ~c.value;
  if ((want_in & ~board_gpio(g_board, GpioWord::InputCaps)) != 0 ||
      (want_out & ~board_gpio(g_board, GpioWord::OutputCaps)) != 0)
    return KAVRO_SIM_STATUS_DIRECTION_NOT_CAPABLE;
  return update_gpio(apply_direction, c);
}

EApiStatus set_level(EApiId id, std::uint32_t mask, std::uint32_t level) {
  if (!g_sim.initialised) return KAVRO_SIM_STATUS_NOT_INITIALIZED;
  if (const FaultEntry *fault = fault_for_call(Func::GPIOSetLevel, id))
    return fault->kind == FaultKind::Status ? fault->status : 0;
  Change c{};
  if (EApiStatus s = select_pins(id, mask, true, c.select)) return s;
  if (EApiStatus s = pin_value(id, c.select, level, c.value)) return s;
  return update_gpio(apply_level, c);
}

}  // namespace

void reset_for_tests() {
  if (g_sim.trace_fd >= 0) close(g_sim.trace_fd);
  state_release(g_gpio_file);
  g_sim = Sim{false, false, false, false, -1, {0, 0}};
  g_last_state_message.clear();
  board_clear(g_board);
}

}  // namespace kavro_sim

using kavro_sim::Func;
using kavro_sim::Trace;

extern "C" {

EApiStatus EApiLibInitialize(void) {
  Trace t(Func::LibInitialize);
  return t.done(kavro_sim::lib_initialize());
}

EApiStatus EApiLibUnInitialize(void) {
  Trace t(Func::LibUnInitialize);
  return t.done(kavro_sim::lib_uninitialize());
}

EApiStatus EApiBoardGetStringA(EApiId Id, char *pBuffer, uint32_t *pBufLen) {
  Trace t(Func::BoardGetStringA);
  t.hex("id", Id).len(pBufLen);
  return t.done(kavro_sim::get_string(Id, pBuffer, pBufLen));
}

EApiStatus EApiBoardGetValue(EApiId Id, uint32_t *pValue) {
  Trace t(Func::BoardGetValue);
  t.hex("id", Id);
  return t.done(kavro_sim::get_number(Func::BoardGetValue, kavro_sim::board_value, Id, pValue));
}

EApiStatus EApiVgaGetBacklightBrightness(EApiId Id, uint32_t *pBright) {
  Trace t(Func::VgaGetBacklightBrightness);
  t.hex("id", Id);
  return t.done(kavro_sim::get_number(Func::VgaGetBacklightBrightness, kavro_sim::board_backlight,
                                      Id, pBright));
}

EApiStatus EApiGPIOGetDirectionCaps(EApiId Id, uint32_t *pInputs, uint32_t *pOutputs) {
  Trace t(Func::GPIOGetDirectionCaps);
  t.hex("id", Id);
  return t.done(kavro_sim::get_caps(Id, pInputs, pOutputs));
}

EApiStatus EApiGPIOGetDirection(EApiId Id, uint32_t Bitmask, uint32_t *pDirection) {
  Trace t(Func::GPIOGetDirection);
  t.hex("id", Id).hex("mask", Bitmask);
  return t.done(kavro_sim::gpio_read(Func::GPIOGetDirection, Id, Bitmask, pDirection, false));
}

EApiStatus EApiGPIOSetDirection(EApiId Id, uint32_t Bitmask, uint32_t Direction) {
  Trace t(Func::GPIOSetDirection);
  t.hex("id", Id).hex("mask", Bitmask).hex("dir", Direction);
  return t.done(kavro_sim::set_direction(Id, Bitmask, Direction));
}

EApiStatus EApiGPIOGetLevel(EApiId Id, uint32_t Bitmask, uint32_t *pLevel) {
  Trace t(Func::GPIOGetLevel);
  t.hex("id", Id).hex("mask", Bitmask);
  return t.done(kavro_sim::gpio_read(Func::GPIOGetLevel, Id, Bitmask, pLevel, true));
}

EApiStatus EApiGPIOSetLevel(EApiId Id, uint32_t Bitmask, uint32_t Level) {
  Trace t(Func::GPIOSetLevel);
  t.hex("id", Id).hex("mask", Bitmask).hex("level", Level);
  return t.done(kavro_sim::set_level(Id, Bitmask, Level));
}

}  // extern "C"
