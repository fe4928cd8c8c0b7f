// The flight evidence upload after a manual finish: one bounded, redacted bundle per
// evidence key, at most one upload per key in flight, sent on the transport runtime's
// general lane and brought back to the Tk thread, where its outcome becomes a log line or
// the API-key and backend-session marks. Nothing is queued, stored or retried: evidence
// that does not go out is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/flight/flight_evidence_upload_args.hpp"
#include "flyvane_v2/launcher/outbound/upload_window_port.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
}

namespace flyvane_v2::integrations {
struct BackendDispatchResult;
}

namespace flyvane_v2::launcher {

struct DispatchException;

inline constexpr std::string_view FLIGHT_EVIDENCE_ENDPOINT = "/api/flyvane/v2/flight-evidence";
inline constexpr std::string_view FLIGHT_EVIDENCE_REQUEST_TYPE = "evidence";

// The upload's key: the payload's "event_id" trimmed, else "<session or ->:<flight or ->".
[[nodiscard]] std::string flight_evidence_upload_key(const Json& payload, const std::optional<std::string>& session_id,
                                                     const std::optional<std::string>& flight_id);

// Sends one payload (the hook's dispatch_flight_evidence); an error value is what it raised.
using FlightEvidenceDispatcher = std::function<Result<integrations::BackendDispatchResult>(const Json& payload)>;

// What the upload reaches of the window, on the Tk thread only.
struct FlightEvidenceContext {
  UploadRejectionMarks marks;
  // The environment's switch (FlightEvidenceUpload::upload_enabled_by_environment for the window).
  std::function<bool()> upload_enabled{};
  BackendDispatchBlockCheck should_block_backend_dispatch{};
  // The hook's flight-evidence send; empty when the window has no hook.
  std::function<FlightEvidenceDispatcher()> dispatcher{};
  std::function<Json(const core::FlightEvidenceUploadArgs& args, const Json& finish_dispatch_status)> build_payload{};
  // The runtime the work goes to; its callbacks come back on the Tk thread.
  std::function<core::ClientTransportRuntime&()> transport_runtime{};
};

class FlightEvidenceUpload {
 public:
  explicit FlightEvidenceUpload(FlightEvidenceContext context);
  // The environment's switch and the bundle's character budget.
  [[nodiscard]] static bool upload_enabled_by_environment();
  [[nodiscard]] static int max_total_chars_by_environment();
  FlightEvidenceUpload(const FlightEvidenceUpload&) = delete;
  FlightEvidenceUpload& operator=(const FlightEvidenceUpload&) = delete;

  void _dispatch_flight_evidence_non_blocking(const core::FlightEvidenceUploadArgs& args);
  // The fitted bundle it sends for `args`, with `finish_dispatch_status` (text or null) as the
  // finish's status.
  [[nodiscard]] Json _build_flight_evidence_payload(const core::FlightEvidenceUploadArgs& args,
                                                    const Json& finish_dispatch_status) const {
    return context_.build_payload(args, finish_dispatch_status);
  }
  // Called with the key already in flight; releases it on every path with no completion.
  void _start_flight_evidence_upload_worker(const std::string& evidence_key, const Json& evidence_payload,
                                            const std::optional<std::string>& session_id,
                                            const std::optional<std::string>& flight_id,
                                            FlightEvidenceDispatcher dispatcher);
  void _complete_flight_evidence_upload(const std::string& evidence_key, const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& flight_id,
                                        const integrations::BackendDispatchResult* result,
                                        const std::optional<DispatchException>& dispatch_exception);

  // The keys of the uploads in flight, in key order; a key here is not sent again.
  [[nodiscard]] std::vector<std::string> upload_keys_inflight() const;

 private:
  // Erases `key` from the keys in flight.
  void release(const std::string& key);

  FlightEvidenceContext context_;
  // The runtime brings answers to the Tk thread, or runs them on its lane where there is
  // no Tk root: the keys are guarded.
  mutable std::mutex keys_lock_;
  std::set<std::string> keys_inflight_;
};

}  // namespace flyvane_v2::launcher
