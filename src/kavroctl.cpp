// SPDX-License-Identifier: Apache-2.0
// kavroctl: the run sequence. The command line decides what to do; then the
// board library is started, the vendor checked, the one selected item
// printed, and the library stopped again on every path.
#include <memory>
#include <string>
#include <string_view>

#include "boardinfo.h"
#include "cmdline.h"
#include "eapi.h"
#include "gpio.h"
#include "output.h"
#include "realtimeinfo.h"
#include "vendor.h"

namespace {

constexpr EApiId BoardEApiId[kBoardFlagCount - 1] = {
    EAPI_ID_STR_MANUFACTURER,  EAPI_ID_STR_BOARD_NAME,        EAPI_ID_STR_BOARD_ID,
    EAPI_ID_STR_SERIAL_NUMBER, EAPI_ID_STR_BIOS_REVISION,     EAPI_ID_STR_HARDWARE_REVISION,
    EAPI_ID_VAL_LIBRARY_VERSION};

constexpr EApiId SensorEApiId[kSensorFlagCount - 1] = {
    EAPI_ID_VAL_CPU_TEMP, EAPI_ID_VAL_SYS_TEMP, EAPI_ID_VAL_3V3,     EAPI_ID_VAL_VBAT,
    EAPI_ID_VAL_5V,       EAPI_ID_VAL_12V,      EAPI_ID_VAL_VCORE,   EAPI_ID_VAL_VMEM,
    EAPI_ID_VAL_CPU_FAN,  EAPI_ID_VAL_SYS_FAN,  EAPI_ID_BACKLIGHT_PANEL};

class checkmfg {
 public:
  checkmfg() {
    std::string manufacturer;
    read_board_string(EAPI_ID_STR_MANUFACTURER, manufacturer);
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
    if (board_flags[k]) done = k == 0 ? board.getall() : board.get(BoardEApiId[k - 1]);
  }
  return done;
}

bool sensor_phase(realtimeInfo &sensors) {
  bool done = true;
  for (int k = 0; k < kSensorFlagCount; ++k) {
    if (sensor_flags[k]) done = k == 0 ? sensors.getall() : sensors.get(SensorEApiId[k - 1]);
  }
  return done;
}

bool gpio_call(gpio &pins, int entry) {
  switch (entry) {
    case 0: return pins.getall();
    case 1: return pins.getDirection(gpiopin);
    case 2: return pins.getLevel(gpiopin);
    case 3: return pins.setDirection(gpiopin, gpiodir);
    case 4: return pins.setLevel(gpiopin, gpioval);
    case 5: return pins.setBankDirection(gpiopin, gpiodir);
    default: return pins.setBankLevel(gpiopin, gpioval);
  }
}

bool gpio_phase(gpio &pins) {
  bool done = true;
  for (int k = 0; k < kGpioFlagCount; ++k) {
    if (gpio_flags[k]) done = gpio_call(pins, k);
  }
  return done;
}

[[noreturn]] void stop_library_and_finish(std::string_view message, int status) {
  out::text(message);
  EApiLibUnInitialize();
  finish(status);
}

}  // namespace

int main(int argc, char **argv) {
  out::guard_standard_descriptors();
  ParseCommand(argc, argv);

  if (EApiLibInitialize() != EAPI_STATUS_OK) finish(1);

  auto board = std::make_unique<boardInfo>();
  auto sensors = std::make_unique<realtimeInfo>();
  auto pins = std::make_unique<gpio>();
  auto vendor = std::make_unique<checkmfg>();
  if (!vendor->supported) stop_library_and_finish("Board vendor not support, exit\n", 1);

  bool done = board_phase(*board);
  done &= sensor_phase(*sensors);
  done &= gpio_phase(*pins);
  stop_library_and_finish("", done ? 0 : 1);
}
