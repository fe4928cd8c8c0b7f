// Optional timing of the main window's hot operations. Each timed operation opens an
// OperationTimingScope at its top; with no sink attached the scope is one pointer test, so
// the window pays nothing unless a measuring tool attaches a sink to its slot.
//
// The operations may live in the window or in the helpers it owns (detection, live score,
// MSFS connector manager); each of those holds a pointer to the window's one slot, so a
// sink sees the calls the window makes on itself wherever their bodies live.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace flyvane_v2::core {

// In the order a measuring tool names them.
enum class TimedOperation : std::uint8_t {
  observe_aircraft_detection,
  aircraft_identity_metadata,
  record_xplane_sensor_coverage,
  sensor_capability_matrix_metadata,
  profile_data_for_capability_matrix,
  runtime_detection_metadata,
  dispatch_live_telemetry_sample,
  stream_sample_for_active_session,
  evaluate_local_rule_results,
  load_active_rule_profile,
  maybe_record_xplane_rule_audit,
  refresh_xplane_listener_status,
  refresh_msfs_listener_status,
  refresh_msfs_connector_status,
  resolve_bundled_msfs_connector_candidates,
  render_sensor_snapshot,
  render_live_values,
  render_raw_payload,
  render_sensor_states,
  render_fenix_debug,
  refresh_sidebar_status,
};

inline constexpr std::size_t TIMED_OPERATION_COUNT = 21;

// The window's own names of the operations, indexed by TimedOperation.
inline constexpr std::array<std::string_view, TIMED_OPERATION_COUNT> TIMED_OPERATION_NAMES = {
    "_observe_aircraft_detection",
    "_aircraft_identity_metadata",
    "_record_xplane_sensor_coverage",
    "_sensor_capability_matrix_metadata",
    "_profile_data_for_capability_matrix",
    "_runtime_detection_metadata",
    "_dispatch_live_telemetry_sample",
    "_stream_sample_for_active_session",
    "_evaluate_local_rule_results",
    "_load_active_rule_profile",
    "_maybe_record_xplane_rule_audit",
    "_refresh_xplane_listener_status",
    "_refresh_msfs_listener_status",
    "_refresh_msfs_connector_status",
    "_resolve_bundled_msfs_connector_candidates",
    "_render_sensor_snapshot",
    "_render_live_values",
    "_render_raw_payload",
    "_render_sensor_states",
    "_render_fenix_debug",
    "_refresh_sidebar_status",
};

// Receives one report per finished call, returned or failed. Runs on the thread that made
// the call.
class OperationTimingSink {
 public:
  virtual ~OperationTimingSink() = default;
  // The sink's clock, in seconds; read once when a call starts.
  virtual double now() = 0;
  virtual void finished(std::size_t operation, double started) = 0;
};

// Where one owner's timed operations look for their sink.
struct OperationTimingSlot {
  OperationTimingSink* sink = nullptr;
};

// The slot of helpers no owner has pointed at its own: never given a sink.
inline const OperationTimingSlot UNTIMED_OPERATIONS{};

class OperationTimingScope {
 public:
  OperationTimingScope(const OperationTimingSlot& slot, std::size_t operation)
      : sink_(slot.sink), operation_(operation) {
    if (sink_ != nullptr) [[unlikely]] started_ = begin_(sink_);
  }
  OperationTimingScope(const OperationTimingSlot& slot, TimedOperation operation)
      : OperationTimingScope(slot, static_cast<std::size_t>(operation)) {}
  ~OperationTimingScope() {
    if (sink_ != nullptr) [[unlikely]] end_(sink_, operation_, started_);
  }
  OperationTimingScope(const OperationTimingScope&) = delete;
  OperationTimingScope& operator=(const OperationTimingScope&) = delete;

 private:
  // Out of line, so an untimed call pays only the two tests.
  [[gnu::cold, gnu::noinline]] static double begin_(OperationTimingSink* sink) { return sink->now(); }
  [[gnu::cold, gnu::noinline]] static void end_(OperationTimingSink* sink, std::size_t operation, double started) {
    sink->finished(operation, started);
  }

  OperationTimingSink* sink_;
  std::size_t operation_;
  double started_;  // set only while a sink is attached
};

}  // namespace flyvane_v2::core
