// SPDX-License-Identifier: Apache-2.0
// Every reading of the board at once, for monitoring: read in one pass
// and rendered as the Prometheus text exposition format (0.0.4) or as one
// JSON document. Both renderers work on the same readings, so the two
// outputs and the reports never disagree.
#ifndef KAVROCTL_METRICS_H
#define KAVROCTL_METRICS_H

#include <string>

#include "boardinfo.h"
#include "gpio.h"
#include "realtimeinfo.h"

struct BoardSnapshot {
  bool up = false;  // the library started and the board was accepted
  BoardReadings board;
  SensorReadings sensors;
  GpioBank gpio;

  bool any_ok() const;
};

// The reads of --board, then --sensor, then --gpio, in their order.
BoardSnapshot read_snapshot();

void append_prometheus_text(std::string &text, const BoardSnapshot &snapshot);
// One JSON object and a line end.
void append_metrics_json(std::string &text, const BoardSnapshot &snapshot);

#endif
