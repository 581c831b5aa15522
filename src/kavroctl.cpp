// SPDX-License-Identifier: Apache-2.0
// kavroctl: the run sequence. The command line decides what to do; then the
// board library is started, the vendor checked, the one selected item
// printed, and the library stopped again on every path.
#include <array>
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
bool board_phase(boardInfo &board) {
  bool done = true;
  for (int k = 0; k < kBoardFlagCount; ++k) {
    if (board_flags[k]) done = k == 0 ? board.getall() : board.get(kBoardItems[static_cast<std::size_t>(k - 1)]);
  }
  return done;
}

bool sensor_phase(realtimeInfo &sensors) {
  bool done = true;
  for (int k = 0; k < kSensorFlagCount; ++k) {
    if (sensor_flags[k]) done = k == 0 ? sensors.getall() : sensors.get(kSensorItems[static_cast<std::size_t>(k - 1)]);
  }
  return done;
}

static_assert(kGpioSubcommands.size() == kGpioFlagCount - 1);

// Entry 0 is the report, entry k the k-th subcommand.
bool gpio_call(gpio &pins, int entry) {
  if (entry == 0) return pins.getall();
  const GpioSubcommand &command = kGpioSubcommands[static_cast<std::size_t>(entry - 1)];
  return command.run(pins, gpiopin, command.second == GpioSecond::direction ? gpiodir : gpioval);
}

bool gpio_phase(gpio &pins) {
  bool done = true;
  for (int k = 0; k < kGpioFlagCount; ++k) {
    if (gpio_flags[k]) done = gpio_call(pins, k);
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
[[noreturn]] void run_watch() {
  int signal_fd = hold_end_signals();
  if (signal_fd < 0) finish(1);
  switch (start_board(VendorRefusal::on_stdout)) {
    case BoardStart::ready: break;
    case BoardStart::library_down: finish(kWatchLibraryDownStatus);
    case BoardStart::refused: finish(1);
  }
  int status = watch_gpio(gpio_watch, gpio_watch_textfile, signal_fd);
  EApiLibUnInitialize();
  finish(status);
}

[[noreturn]] void run_metrics() {
  BoardSnapshot snapshot;
  if (start_board(VendorRefusal::on_stderr) == BoardStart::ready) {
    snapshot = read_snapshot();
    EApiLibUnInitialize();
  }
  std::string document;
  document.reserve(8192);
  if (metrics_format == MetricsFormat::json)
    append_metrics_json(document, snapshot);
  else
    append_prometheus_text(document, snapshot);
  int status = snapshot.up && snapshot.any_ok() ? 0 : 1;
  if (metrics_format != MetricsFormat::textfile) finish_with(document, status);
  std::string error;
  if (!replace_file(metrics_path, document, error)) {
    out::error_line("cannot write " + metrics_path + ": " + error);
    finish(1);
  }
  finish(status);
}

}  // namespace

int main(int argc, char **argv) {
  out::guard_standard_descriptors();
  ParseResult parsed = ParseCommand(argc, argv);
  if (!parsed.run) finish_with(parsed.text, parsed.status);
  if (metrics_format != MetricsFormat::none) run_metrics();
  if (gpio_watch.pins != 0) run_watch();

  if (start_board(VendorRefusal::on_stdout) != BoardStart::ready) finish(1);
  boardInfo board;
  realtimeInfo sensors;
  gpio pins;
  bool done = board_phase(board);
  done &= sensor_phase(sensors);
  done &= gpio_phase(pins);
  EApiLibUnInitialize();
  finish(done ? 0 : 1);
}
