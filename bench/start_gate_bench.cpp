// The send gate asked before every telemetry point: an unblocked send with the key in
// effect taken from the form, through the real send blocks and throttle.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"

namespace {

using flyvane_v2::core::ClientDiagnosticLogThrottle;
using flyvane_v2::core::StartGate;
using flyvane_v2::core::StartGateContext;
using flyvane_v2::launcher::BackendSendBlockContext;
using flyvane_v2::launcher::BackendSendBlocks;

BackendSendBlockContext bench_blocks_context() {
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

StartGateContext bench_gate_context() {
  return StartGateContext{
      .append_log = [](const std::string&) {},
      .refresh_sidebar_status = [] {},
      .unsupported_client_version_message = [] { return std::optional<std::string>(); },
      .xplane_profile_application_summary = [] { return std::optional<flyvane_v2::Json>(); },
      .form_source_key = [] { return std::optional<std::string>("msfs"); },
      .aircraft_detection_summary = [] { return flyvane_v2::Json::object(); },
      .simbrief_capture_for_start_inflight = [] { return false; },
      .flight_start_available = [] { return true; },
      .has_start_controls = [] { return true; },
      .render_start_controls = [](bool, std::string_view) {},
  };
}

struct BenchFlight final : flyvane_v2::core::FlightActivityReads {
  bool session_active() const override { return true; }
  bool start_dispatch_inflight() const override { return false; }
  bool flight_running() const override { return true; }
};

void BM_ShouldBlockBackendDispatchUnblockedTelemetry(benchmark::State& state) {
  BenchFlight flight;
  ClientDiagnosticLogThrottle throttle;
  BackendSendBlocks blocks(bench_blocks_context(), throttle);
  StartGate gate(flight, bench_gate_context(), blocks, throttle);
  for (auto _ : state) {
    auto refused = gate._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point");
    benchmark::DoNotOptimize(refused);
  }
}
BENCHMARK(BM_ShouldBlockBackendDispatchUnblockedTelemetry);

}  // namespace
