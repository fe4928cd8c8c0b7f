// The rows of the Sensors page's four tables: the readiness checks with the live telemetry
// stream check in place of the snapshot's placeholder, the live values of the active
// listener and its latest sample, the latest raw packet with the MSFS sample authority, and
// the sixteen cockpit and airframe states. Pure functions of what the window read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/flight/listener_status_view.hpp"
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"

namespace flyvane_v2::core {
struct SensorStatusSnapshot;
}

namespace flyvane_v2::launcher {

// The stream freshness age: MSFS keeps it as its monotonic packet age beside a freshness
// state; a status without a freshness state (X-Plane) has none.
[[nodiscard]] std::optional<double> freshness_packet_age(const core::ListenerStatusView& status);

// (status word, detail) of the active listener; `status` null when no listener is active.
[[nodiscard]] TextPair telemetry_stream_check(const core::ListenerStatusView* status, bool xplane_mode,
                                              std::string_view source_label);
// (STATUS, "<label>: <detail>") per check in snapshot order, the "telemetry_stream" check
// answered by `stream_check`.
[[nodiscard]] std::vector<TextRow> sensor_check_rows(const core::SensorStatusSnapshot& snapshot,
                                                     const std::function<TextPair()>& stream_check);

struct LiveValueInputs {
  const core::ListenerStatusView* status = nullptr;  // null: no active listener
  const core::TelemetrySample* sample = nullptr;
  std::string stream_text;
  std::string source_label;
  std::string detected_phase;
  std::optional<std::string> previous_phase;
  std::optional<std::string> last_phase_change_utc;
  std::optional<std::string> last_phase_change_reason;
};
// 3 rows without a listener, 12 without a sample, 25 with one.
[[nodiscard]] std::vector<TextRow> live_value_rows(const LiveValueInputs& inputs);

// The raw payload rows, after the ("Diagnostic sample authority", label) row when given.
[[nodiscard]] std::vector<TextRow> raw_payload_table_rows(const Json* payload,
                                                          std::optional<std::string_view> authority_label);

// Sixteen (sensor, state, value) rows; every state "UNKNOWN" without a sample.
[[nodiscard]] std::vector<TextRow> sensor_state_rows(const core::TelemetrySample* sample);

}  // namespace flyvane_v2::launcher
