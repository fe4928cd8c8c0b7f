// How a flight start is asked for, by the Start button, the setup wizard or the start
// recovery's offer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/flight/pre_start_buffer.hpp"

namespace flyvane_v2::core {

// How a Start is asked for. The Start button and the setup wizard pass none; the recovery
// prompt passes the buffer; a start resumed after its SimBrief capture skips the capture.
struct FlightStartOptions {
  std::optional<std::string> start_initiated_by;
  bool pre_start_buffer_used = false;
  std::optional<std::vector<PreStartEntry>> pre_start_buffer_entries;
  std::optional<std::string> start_recovery_reason;
  std::optional<std::string> start_recovery_confidence;
  bool _skip_simbrief_capture = false;
};

}  // namespace flyvane_v2::core
