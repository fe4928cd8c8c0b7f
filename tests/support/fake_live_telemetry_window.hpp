// A stand-in for the window around the live telemetry sender: the transport runtime is the
// test's (its callbacks wait for the test's pump, the Tk thread's stand-in); the window
// records its log lines and every other effect, in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/live_telemetry.hpp"
#include "flyvane_v2/launcher/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/session_identity_window.hpp"
#include "support/time.hpp"
#include "support/ui_pump.hpp"

namespace flyvane_v2::test {

class FakeLiveWindow final : public launcher::LiveTelemetryWindow {
 public:
  explicit FakeLiveWindow(core::ClientTransportRuntime& transport) : transport_(transport) {}
  core::SessionTelemetryRuntimeState runtime;
  bool gate_closed = false;
  std::vector<std::string> logs;    // the log panel
  std::vector<std::string> events;  // every other effect on the window, in order

  core::ClientTransportRuntime& transport_runtime() override { return transport_; }
  core::SessionTelemetryRuntimeState* session_runtime() override { return &runtime; }
  std::string client_version() override { return "2.5.0"; }
  bool terminal_finish_gate_blocks(std::string_view) override { return gate_closed; }
  void append_log(const std::string& line) override { logs.push_back(line); }
  void log_client_http_result(std::string_view action, const Json& timing,
                              const std::optional<std::string>& error_type) override {
    events.push_back("http_result " + std::string(action) + " " + std::to_string(timing.value("http_status", 0)) +
                     " " + error_type.value_or("-"));
  }
  void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) override {
    if (std::optional<std::string> id = launcher::extract_backend_public_flight_id(result)) {
      launcher::adopt_public_flight_id(*id, runtime, {});
    }
  }
  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::optional<std::string>&) override {
    events.push_back("key_invalid " + std::string(endpoint) + " " + std::to_string(http_status.value_or(0)));
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& flight_id) override {
    events.push_back("session_invalid " + std::string(endpoint) + " " + std::to_string(http_status.value_or(0)) +
                     " " + session_id.value_or("-") + " " + flight_id.value_or("-"));
  }
  void clear_flight_running_state() override { events.emplace_back("flight_stopped"); }
  void set_session_state_text(std::string_view text) override { events.emplace_back(text); }
  void reset_auto_source_session_lock(std::string_view reason) override {
    events.push_back("source_lock_released " + std::string(reason));
  }
  void reset_live_score_history() override { events.emplace_back("live_score_reset"); }
  void set_phase_display(std::string_view phase) override { events.push_back("phase " + std::string(phase)); }
  void refresh_sidebar_status() override { events.emplace_back("sidebar"); }

 private:
  core::ClientTransportRuntime& transport_;
};

}  // namespace flyvane_v2::test
