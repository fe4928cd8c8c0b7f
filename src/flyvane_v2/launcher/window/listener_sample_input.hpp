// What the window's pollers hand the per-sample pipeline, and the window's neighbouring
// operations the tick, the pollers and the source selection call. The window fills and calls
// both; nothing outside the window room reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/flight/telemetry_source_probe.hpp"

namespace flyvane_v2::core {
class MSFSSensorAuditObserver;
class XPlaneSensorAuditObserver;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// The listener's published sample (never written), with the payload and diagnostics read
// in the same probe.
struct ListenerSampleInput {
  std::shared_ptr<const core::TelemetrySample> sample;
  ListenerPayload raw_payload;
  std::shared_ptr<const Json> normalized_diagnostics;  // none for the MSFS poller
  std::int64_t packet_count = 0;                       // the listener's count in the probe
  std::string source_name;                             // "msfs" or "xplane"
  bool emit_msfs_landing_debug = false;
};

// The window's operations of other subsystems that the tick, the pollers and the source
// selection call. An unset one is skipped; each subsystem sets its own as it is built.
struct TelemetryNeighbours {
  // Tick steps.
  std::function<void()> retry_pending_finish_delivery;
  std::function<void()> refresh_runtime_summary;
  // MSFS connector.
  std::function<void()> refresh_msfs_connector_status;
  std::function<void()> maybe_auto_start_msfs_connector;
  std::function<void(bool quiet)> stop_msfs_connector;
  std::function<void()> quiesce_msfs_connector_launch;
  // The five Sensors page views (readiness snapshot, live values, raw payload, sensor
  // states, Sensor Debug), in that order, and the sidebar.
  std::function<void()> render_sensor_views;
  std::function<void()> refresh_sidebar_status;
  // Start gating's pre-start buffer; a poll without a followed source passes none.
  std::function<void(const std::optional<std::string>& source_key, const ListenerProbe* probe)>
      maintain_pre_start_buffer_state;
  std::function<void(std::string_view reason, bool reset_recovery_session)> clear_pre_start_buffer;
  // Aircraft detection and profiles.
  // An X-Plane payload's freshness is read typed: its JSON is not written for the hint.
  std::function<void(const ListenerPayload& raw_payload)> update_detected_profile_hint;
  // Reads only whether the payload is a non-empty mapping: the pollers hand it the body.
  std::function<void(const Json* raw_payload)> maybe_sync_xplane_auto_profile;
  // Answers the profile a listener of this source is built with.
  std::function<std::string(std::string_view source_key)> effective_active_profile_name;
  std::function<bool()> aircraft_profile_preflight_rebind_allowed;
  std::function<void(std::string_view reason)> unlock_aircraft_profile;
  // X-Plane coverage and the Sensor Debug signal tracker, with the probe they concern.
  std::function<void(const ListenerProbe& probe)> record_xplane_sensor_coverage;
  std::function<void(const ListenerProbe& probe)> track_xplane_debug_signal_changes;
  std::function<void(bool listener_running, std::string_view profile_name)> refresh_nav_fma_probe_readiness;
  // The flight's sensor-audit recorder handed to a new listener of that simulator: none
  // when there is none or it is no longer active (the window then forgets it).
  std::function<std::shared_ptr<core::MSFSSensorAuditObserver>()> take_active_msfs_sensor_audit;
  std::function<std::shared_ptr<core::XPlaneSensorAuditObserver>()> take_active_xplane_sensor_audit;
  // Client diagnostics.
  std::function<void(std::string_view action, double loop_ms)> enqueue_client_freeze_diagnostic;
};

}  // namespace flyvane_v2::launcher
