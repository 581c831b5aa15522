// SPDX-License-Identifier: Apache-2.0
#include "run.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "boardinfo.h"
#include "cmdline.h"
#include "eapi.h"
#include "eapi_library.h"
#include "format.h"
#include "gpio.h"
#include "gpio_watch.h"
#include "metrics.h"
#include "output.h"
#include "realtimeinfo.h"
#include "textfile.h"
#include "vendor.h"

namespace {

// The single items by flag entry, from 1; entry 0 is the report.
static_assert(kBoardItems.size() == kBoardFlagCount - 1);
static_assert(kSensorItems.size() == kSensorFlagCount - 1);

class checkmfg {
 public:
  checkmfg() {
    std::string manufacturer = read_board_string(EAPI_ID_STR_MANUFACTURER).text;
    for (std::string_view form : {KAVROCTL_VENDOR_FORMS})
      if (manufacturer == form) supported = true;
  }

  bool supported = false;
};

// Each phase makes the one call its set flag asks for and tells whether
// what was asked for could be done.
bool board_phase(boardInfo &board, const Command &command) {
  bool done = true;
  for (int k = 0; k < kBoardFlagCount; ++k) {
    if (command.board_flags[static_cast<std::size_t>(k)])
      done = k == 0 ? board.getall() : board.get(kBoardItems[static_cast<std::size_t>(k - 1)]);
  }
  return done;
}

bool sensor_phase(realtimeInfo &sensors, const Command &command) {
  bool done = true;
  for (int k = 0; k < kSensorFlagCount; ++k) {
    if (command.sensor_flags[static_cast<std::size_t>(k)])
      done = k == 0 ? sensors.getall() : sensors.get(kSensorItems[static_cast<std::size_t>(k - 1)]);
  }
  return done;
}

static_assert(kGpioSubcommands.size() == kGpioFlagCount - 1);

// Entry 0 is the report, entry k the k-th subcommand.
bool gpio_call(gpio &pins, int entry, const Command &command) {
  if (entry == 0) return pins.getall();
  const GpioSubcommand &subcommand = kGpioSubcommands[static_cast<std::size_t>(entry - 1)];
  const bool direction = subcommand.second == GpioSecond::direction;
  return subcommand.run(pins, command.gpiopin, direction ? command.gpiodir : command.gpioval);
}

bool gpio_phase(gpio &pins, const Command &command) {
  bool done = true;
  for (int k = 0; k < kGpioFlagCount; ++k) {
    if (command.gpio_flags[static_cast<std::size_t>(k)]) done = gpio_call(pins, k, command);
  }
  return done;
}

// "board library did not start (status 0xe0000009)"
void report_start_failure(EApiStatus status) {
  std::string line = "board library did not start ";
  append_status(line, status);
  out::error_line(line);
}

// Where a run says that the board is of another vendor: the commands
// print their refusal on standard output; the metrics, whose standard
// output is a document, say it on standard error.
enum class VendorRefusal { on_stdout, on_stderr };

// Whether the board can be used, and if not, why.
enum class BoardStart { ready, library_down, refused };

// A watch whose board library did not start (not installed, lacking a
// function, or not starting on this board) ends with a status of its own,
// so that a service manager can tell it from a watch that ran and ended.
constexpr int kWatchLibraryDownStatus = 5;

// Opens and starts the library and checks the vendor; when the board
// cannot be used, the reason is said and the library left stopped.
BoardStart start_board(VendorRefusal refusal) {
  if (std::string reason; !open_board_library(reason)) {
    out::error_line(reason);
    return BoardStart::library_down;
  }
  if (EApiStatus status = EApiLibInitialize(); status != EAPI_STATUS_OK) {
    report_start_failure(status);
    return BoardStart::library_down;
  }
  if (!checkmfg().supported) {
    if (refusal == VendorRefusal::on_stdout)
      out::text("Board vendor not support, exit\n");
    else
      out::error_line("board vendor not supported");
    EApiLibUnInitialize();
    return BoardStart::refused;
  }
  return BoardStart::ready;
}

// A watch keeps the library open until it ends, and every end stops it.
// One that never reaches its loop stands its end-signal guard down itself.
int run_watch(const Command &command) {
  int signal_fd = hold_end_signals();
  if (signal_fd < 0) return 1;
  switch (start_board(VendorRefusal::on_stdout)) {
    case BoardStart::ready: break;
    case BoardStart::library_down: release_end_signals(); return kWatchLibraryDownStatus;
    case BoardStart::refused: release_end_signals(); return 1;
  }
  int status = watch_gpio(command.gpio_watch, command.gpio_watch_textfile, signal_fd);
  EApiLibUnInitialize();
  return status;
}

int run_metrics(const Command &command) {
  BoardSnapshot snapshot;
  if (start_board(VendorRefusal::on_stderr) == BoardStart::ready) {
    snapshot = read_snapshot();
    EApiLibUnInitialize();
  }
  std::string document;
  document.reserve(8192);
  if (command.metrics_format == MetricsFormat::json)
    append_metrics_json(document, snapshot);
  else
    append_prometheus_text(document, snapshot);
  int status = snapshot.up && snapshot.any_ok() ? 0 : 1;
  if (command.metrics_format != MetricsFormat::textfile) {
    out::text(document);
    return status;
  }
  std::string error;
  if (!replace_file(command.metrics_path, document, error)) {
    out::error_line("cannot write " + command.metrics_path + ": " + error);
    return 1;
  }
  return status;
}

// One item of --board, --sensor or --gpio.
int run_phases(const Command &command) {
  if (start_board(VendorRefusal::on_stdout) != BoardStart::ready) return 1;
  boardInfo board;
  realtimeInfo sensors;
  gpio pins;
  bool done = board_phase(board, command);
  done &= sensor_phase(sensors, command);
  done &= gpio_phase(pins, command);
  EApiLibUnInitialize();
  return done ? 0 : 1;
}

}  // namespace

int run(const Command &command) {
  switch (command.action) {
    case Action::end: out::text(command.text); return command.status;
    case Action::phases: return run_phases(command);
    case Action::watch: return run_watch(command);
    case Action::metrics: return run_metrics(command);
  }
  return 1;
}
