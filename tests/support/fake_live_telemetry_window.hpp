// A stand-in for the window around the live telemetry sender: the transport runtime is the
// test's (its callbacks wait for the test's pump, the Tk thread's stand-in); the window
// records its log lines and every other effect, in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "support/time.hpp"
#include "support/ui_pump.hpp"

namespace flyvane_v2::test {

// Hands the telemetry sender a context made of lambdas over this one object, so a test builds the
// window, passes on context() and then reads back what the sender did. Rejections, HTTP results
// and display changes become text in events, while log lines go to logs; the two lists are
// separate, so the order between a log line and an event is not kept. The session runtime is
// shared state that the sender can change directly.
class FakeLiveWindow final {
 public:
  explicit FakeLiveWindow(core::ClientTransportRuntime& transport) : transport_(transport) {}
  core::SessionTelemetryRuntimeState runtime;
  bool gate_closed = false;
  std::vector<std::string> logs;    // the log panel
  std::vector<std::string> events;  // every other effect on the window, in order

  // Each lambda captures this, so the window must outlive the context and stay at the same
  // address. Values are read when a callback runs: setting gate_closed after this call still
  // changes the answer.
  launcher::LiveTelemetryContext context() {
    return launcher::LiveTelemetryContext{
        .transport_runtime = [this]() -> core::ClientTransportRuntime& { return transport_; },
        .session_runtime = [this] { return &runtime; },
        .client_version = "2.5.0",
        .terminal_finish_gate_blocks = [this](std::string_view) { return gate_closed; },
        .log_client_http_result =
            [this](std::string_view action, const Json& timing, const std::optional<std::string>& error_type) {
              // A timing object without http_status is written as 0 and a missing error type as
              // "-", so action "start" with neither gives "http_result start 0 -".
              events.push_back("http_result " + std::string(action) + " " +
                               std::to_string(timing.value("http_status", 0)) + " " + error_type.value_or("-"));
            },
        .adopt_backend_public_flight_id =
            [this](const integrations::BackendDispatchResult& result) {
              // A result that yields no id leaves the runtime untouched. An adoption adds no entry
              // of its own to events; a test looks for it in runtime.
              if (std::optional<std::string> id = launcher::extract_backend_public_flight_id(result)) {
                launcher::adopt_public_flight_id(*id, runtime, {});
              }
            },
        .marks =
            launcher::UploadRejectionMarks{
                .mark_api_key_invalid =
                    [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                           const std::optional<std::string>&) {
                      events.push_back("key_invalid " + std::string(endpoint) + " " +
                                       std::to_string(http_status.value_or(0)));
                    },
                .mark_backend_session_invalid =
                    [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                           const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id) {
                      // The placeholders keep the field count fixed: status 401 with no session or
                      // flight id ends in "401 - -".
                      events.push_back("session_invalid " + std::string(endpoint) + " " +
                                       std::to_string(http_status.value_or(0)) + " " + session_id.value_or("-") + " " +
                                       flight_id.value_or("-"));
                    },
                .append_log = [this](const std::string& line) { logs.push_back(line); }},
        .clear_flight_running_state = [this] { events.emplace_back("flight_stopped"); },
        .set_session_state_text = [this](std::string_view text) { events.emplace_back(text); },
        .reset_auto_source_session_lock =
            [this](std::string_view reason) { events.push_back("source_lock_released " + std::string(reason)); },
        .reset_live_score_history = [this] { events.emplace_back("live_score_reset"); },
        .set_phase_display = [this](std::string_view phase) { events.push_back("phase " + std::string(phase)); },
        .refresh_sidebar_status = [this] { events.emplace_back("sidebar"); }};
  }

 private:
  // Held by reference, so the test's transport must outlive this window.
  core::ClientTransportRuntime& transport_;
};

}  // namespace flyvane_v2::test
