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
using flyvane_v2::core::StartGateWindow;
using flyvane_v2::launcher::BackendSendBlocks;
using flyvane_v2::launcher::BackendSendBlockWindow;

struct BenchBlocksWindow final : BackendSendBlockWindow {
  std::optional<std::string> form_api_key() override { return std::string("  pilot-key-0123456789abcdef  "); }
  const flyvane_v2::core::LauncherSettings* applied_settings() override { return nullptr; }
  std::optional<std::string> transport_api_key() override { return std::nullopt; }
  bool session_active() override { return true; }
  std::string current_session_id() override { return "session-0123456789"; }
  std::string current_flight_id() override { return "flight-0123456789"; }
  void set_session_state_text(std::string_view) override {}
  void append_log(const std::string&) override {}
  void drop_pending_telemetry_dispatch() override {}
  void refresh_sidebar_status() override {}
};

struct BenchGateWindow final : StartGateWindow, flyvane_v2::core::FlightActivityReads {
  bool session_active() const override { return true; }
  void append_log(const std::string&) override {}
  void refresh_sidebar_status() override {}
  std::optional<std::string> unsupported_client_version_message() override { return std::nullopt; }
  std::optional<flyvane_v2::Json> xplane_profile_application_summary() override { return std::nullopt; }
  std::optional<std::string> form_source_key() override { return std::string("msfs"); }
  flyvane_v2::Json aircraft_detection_summary() override { return flyvane_v2::Json::object(); }
  bool start_dispatch_inflight() const override { return false; }
  bool simbrief_capture_for_start_inflight() override { return false; }
  bool flight_running() const override { return true; }
  bool flight_start_available() override { return true; }
  bool has_start_controls() override { return true; }
  void render_start_controls(bool, std::string_view) override {}
};

void BM_ShouldBlockBackendDispatchUnblockedTelemetry(benchmark::State& state) {
  BenchBlocksWindow blocks_window;
  BenchGateWindow window;
  ClientDiagnosticLogThrottle throttle;
  BackendSendBlocks blocks(blocks_window, throttle);
  StartGate gate(window, window, blocks, throttle);
  for (auto _ : state) {
    auto refused = gate._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point");
    benchmark::DoNotOptimize(refused);
  }
}
BENCHMARK(BM_ShouldBlockBackendDispatchUnblockedTelemetry);

}  // namespace
