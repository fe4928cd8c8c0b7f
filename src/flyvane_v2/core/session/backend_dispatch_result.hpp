// A backend dispatch's records (envelope, status, error, result), a telemetry point's request
// and the start, finish and point senders the flight core sends through: below the backend API
// that fills them, so the flight core sends and reads a result without knowing the hook. The
// types keep the integrations namespace they have always had, so their names read the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/diagnostics/body_splice.hpp"

namespace flyvane_v2::core {
struct FlightFinishedPayload;
struct FlightStartedPayload;
struct TelemetrySample;
struct TransportResult;
}

namespace flyvane_v2::integrations {

enum class BackendDispatchStatus {
  PREPARED,
  SKIPPED_NO_TRANSPORT,
  ACCEPTED,
  DUPLICATE,
  INVALID,
  REJECTED,
  PROCESSING,
  FAILED_SAFE,
};
// The wire text ("accepted", "failed_safe", ...).
[[nodiscard]] std::string_view status_text(BackendDispatchStatus status) noexcept;

struct BackendDispatchEnvelope {
  std::string endpoint;  // path, resolved against the transport's base URL
  Json body;             // the request body; projected in place before it is sent
  std::optional<Json> forensic_sample{};
  // A block of the body kept typed beside it, to be written into its text at send time;
  // none (no block) for a body that is whole.
  core::BodySplice splice{};
};

struct BackendDispatchError {
  std::string kind;
  std::string message;
  bool retryable = false;
};

struct BackendDispatchResult {
  bool dispatched = false;
  BackendDispatchEnvelope envelope;
  BackendDispatchStatus status = BackendDispatchStatus::PREPARED;
  std::int64_t attempts = 0;
  bool duplicate = false;
  std::optional<std::string> dispatch_key{};
  std::optional<Json> transport_response{};
  std::optional<BackendDispatchError> error{};
  std::vector<std::string> messages{};
};

// The result as the transport runtime's lanes classify it: its status text, its error's
// message and a copy of its transport response. Any thread.
[[nodiscard]] core::TransportResult transport_result_of(const BackendDispatchResult& result);

// The arguments of a telemetry point, by name.
struct TelemetryPointRequest {
  Json session_id = nullptr;  // written unchanged
  Json flight_id = nullptr;
  const core::TelemetrySample* sample = nullptr;  // borrowed for the call; only read
  Json point_sequence = 0;                        // an integer; a real is cut toward zero
  std::optional<double> timestamp{};
  std::optional<std::string> client_version{};
  std::optional<Json> metadata{};  // a mapping
};

// What a telemetry point is prepared and sent through: the backend dispatch hook, or a test's
// stand-in. Several workers may send through one sender at once.
class TelemetryPointSender {
 public:
  virtual ~TelemetryPointSender() = default;
  [[nodiscard]] virtual Result<BackendDispatchEnvelope> prepare_telemetry_point(
      const TelemetryPointRequest& request) const = 0;
  // The result reports the outcome, never a throw.
  [[nodiscard]] virtual BackendDispatchResult dispatch_envelope(BackendDispatchEnvelope envelope) = 0;
};

// What a start is sent through: the backend dispatch hook, or a test's stand-in.
class StartDispatchSender {
 public:
  virtual ~StartDispatchSender() = default;
  // The result reports the outcome, never a throw.
  [[nodiscard]] virtual BackendDispatchResult dispatch_flight_started(const core::FlightStartedPayload* payload) = 0;
};

// What a finish is sent through: the backend dispatch hook, or a test's stand-in. Several
// workers may send through one sender at once.
class FinishDispatchSender {
 public:
  virtual ~FinishDispatchSender() = default;
  // A finish record; the result reports the outcome, never a throw.
  [[nodiscard]] virtual BackendDispatchResult dispatch_flight_finished(const core::FlightFinishedPayload* payload) = 0;
  // A finish in its mapping form (a stored or re-read finish).
  [[nodiscard]] virtual BackendDispatchResult dispatch_flight_finished_mapping(const Json& payload) = 0;
  // The same for a stored finish the window still holds as unconfirmed, sent again by the
  // pending retry: a sender that skips what it has seen accepted sends this one all the
  // same, since that acceptance did not confirm the finish.
  [[nodiscard]] virtual BackendDispatchResult resend_flight_finished_mapping(const Json& payload) {
    return dispatch_flight_finished_mapping(payload);
  }
};

}  // namespace flyvane_v2::integrations
