// The window's outbound dispatch state: the dispatch hook every sender uses, and the
// records the senders share. What each sender has pending, in flight, counted and last
// seen is that sender's own, behind its read-outs: the live telemetry sender's results
// and stream classification, the teleport marker and freeze diagnostic uploads' counters,
// the terminal finish gate's record (the flight core's), the start, finish, retry and
// evidence workers' marks, the runtime tick's timing (the window's). Each owner guards its own; no owner's lock is
// held while another's is taken, and none across a callback, log line or network call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::integrations {
class BackendDispatchHook;
struct TelemetryPointRequest;
}

namespace flyvane_v2::launcher {

// One live telemetry point from its dispatch to its result: frozen copies of its sample
// and metadata (in the request, which borrows the sample), the hook in effect at the
// dispatch, and the measured duration of the send. Whoever sends it writes only
// dispatch_elapsed_ms, before the item is handed on.
struct LiveTelemetryDispatchItem {
  std::string session_id;
  std::int64_t point_sequence = 0;
  std::shared_ptr<const core::TelemetrySample> sample;
  std::shared_ptr<integrations::BackendDispatchHook> backend_dispatch_hook;
  std::shared_ptr<const integrations::TelemetryPointRequest> dispatch_kwargs;
  std::string endpoint = "/api/flyvane/v2/telemetry-point";
  std::string request_type = "telemetry";
  std::optional<double> dispatch_elapsed_ms;
};

// Results of every telemetry point, as the live sender keeps them; the points waiting to be
// sent are the transport runtime's.
struct TelemetrySenderFields {
  std::optional<std::string> last_success_utc;
  std::int64_t consecutive_failures = 0;
  std::string last_error;
  std::optional<double> last_send_elapsed_ms;
  std::optional<std::int64_t> last_send_http_status;
  std::optional<std::string> last_send_endpoint;
  std::optional<std::string> last_send_request_type;
};


// Zeroed statistics records, a new one at every call.
[[nodiscard]] Json new_client_teleport_marker_upload_stats();
[[nodiscard]] Json new_client_freeze_diagnostic_upload_stats();

class OutboundDispatchState {
 public:
  OutboundDispatchState();
  OutboundDispatchState(const OutboundDispatchState&) = delete;
  OutboundDispatchState& operator=(const OutboundDispatchState&) = delete;

  // The hook in effect, taken under the lock; a caller sends through its own copy.
  [[nodiscard]] std::shared_ptr<integrations::BackendDispatchHook> dispatch_hook();
  void set_dispatch_hook(std::shared_ptr<integrations::BackendDispatchHook> hook);

 private:
  std::mutex lock_;
  // Shared: a lane still inside a replaced hook keeps it alive.
  std::shared_ptr<integrations::BackendDispatchHook> dispatch_hook_;
};

}  // namespace flyvane_v2::launcher
