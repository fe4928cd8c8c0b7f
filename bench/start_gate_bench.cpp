// The send gate asked before every telemetry point: an unblocked send with the key in
// effect taken from the form, through the real send blocks and throttle.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"

namespace {

using flyvane_v2::core::ClientDiagnosticLogThrottle;
using flyvane_v2::core::StartGate;
using flyvane_v2::launcher::BackendSendBlockContext;
using flyvane_v2::launcher::BackendSendBlocks;

// Times the gate's answer for one telemetry send over and over, with everything around the gate,
// the send blocks and the throttle canned. This function supplies the key, ids and session state
// the blocks ask for, and BenchRooms stands in for the six interfaces the gate takes. All objects
// are built once before the loop, so setup stays out of the measured time and any state they keep
// carries over from one call to the next.
BackendSendBlockContext bench_blocks_context() {
  // The form is the one source with a key here: the applied settings are null and the transport
  // yields an empty optional. The key has two spaces at each end, and the void callbacks have
  // empty bodies.
  return BackendSendBlockContext{
      .form_api_key = [] { return std::optional<std::string>("  pilot-key-0123456789abcdef  "); },
      .applied_settings = []() -> const flyvane_v2::core::LauncherSettings* { return nullptr; },
      .transport_api_key = [] { return std::optional<std::string>(); },
      .session_active = [] { return true; },
      .current_session_id = [] { return std::string("session-0123456789"); },
      .current_flight_id = [] { return std::string("flight-0123456789"); },
      .set_session_state_text = [](std::string_view) {},
      .append_log = [](const std::string&) {},
      .drop_pending_telemetry_dispatch = [] {},
      .refresh_sidebar_status = [] {},
  };
}

// The flight's activity and the rooms the gate reads; an unblocked send asks none of them.
struct BenchRooms final : flyvane_v2::core::StartGateFlight,
                          flyvane_v2::core::SettingsForm,
                          flyvane_v2::core::FlightSources,
                          flyvane_v2::core::FlightAircraftDetection,
                          flyvane_v2::core::FlightPlans,
                          flyvane_v2::core::FlightSessionEvents {
  // Keep this in step with the session_active lambda in bench_blocks_context, so that gate and
  // blocks see the same running session.
  bool session_active() const override { return true; }
  bool start_dispatch_inflight() const override { return false; }
  bool flight_running() const override { return true; }
  bool flight_start_available() const override { return true; }
  flyvane_v2::core::LauncherSettings _collect_settings_from_vars() override { return {}; }
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const flyvane_v2::core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const flyvane_v2::Json> _active_listener_latest_payload() override { return nullptr; }
  std::string effective_active_profile_name(const flyvane_v2::core::LauncherSettings&) override { return "default"; }
  flyvane_v2::core::AircraftDetectionSummary aircraft_detection_summary() override { return {}; }
  flyvane_v2::Json runtime_detection_metadata(const flyvane_v2::core::ListenerPayload&, std::string_view,
                                              std::string_view) override {
    return flyvane_v2::Json::object();
  }
  flyvane_v2::Json start_source() const override { return {}; }
  // Returns a reference, so the empty optional has to be a member; a local would dangle once the
  // call returned. Both setters below discard their argument, so it stays empty for the whole run.
  const std::optional<flyvane_v2::Json>& active_session() const override { return no_plan; }
  void set_starting_session(std::optional<flyvane_v2::Json>) override {}
  void set_active_session(std::optional<flyvane_v2::Json>) override {}
  flyvane_v2::Json resolve_payload_for_context() const override { return flyvane_v2::Json::object(); }
  std::optional<flyvane_v2::Json> no_plan;
  void phase_changed(const flyvane_v2::core::FlightPhaseChanged&) override {}
  void score_panel_changed(const flyvane_v2::core::live_score::ScorePanelTexts&) override {}
  void point_ready(flyvane_v2::core::TelemetryPoint) override {}
};

void BM_ShouldBlockBackendDispatchUnblockedTelemetry(benchmark::State& state) {
  BenchRooms rooms;
  const flyvane_v2::core::FlightWindowPort port;
  ClientDiagnosticLogThrottle throttle;
  BackendSendBlocks blocks(bench_blocks_context(), throttle);
  // rooms fills six of the nine arguments, one for each interface it derives from. The objects
  // passed in are declared before the gate, so they are destroyed after it.
  StartGate gate(rooms, port, rooms, rooms, rooms, rooms, rooms, blocks, throttle);
  for (auto _ : state) {
    auto refused = gate._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point");
    // Uses the result, so the optimizer cannot drop it as dead work.
    benchmark::DoNotOptimize(refused);
  }
}
BENCHMARK(BM_ShouldBlockBackendDispatchUnblockedTelemetry);

}  // namespace
