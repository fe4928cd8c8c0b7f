// Backend-facing payload preparation and practical dispatch hardening for Flyvane v2.
//
// The request bodies (the "flyvane_v2.backend.v1" envelope, the flight-evidence and
// telemetry-point bodies), the in-memory transport and the dispatch hook that prepares,
// projects, de-duplicates, sends and classifies, over the dispatch records of core/session.
// A dispatch never reports its outcome by throwing: it returns a BackendDispatchResult; only
// a body that cannot be built comes back as an Error. The HTTP transport is in backend_http_transport.hpp.
//
// Threads: the adapter and the hook hold no lock across a send; several lanes and workers
// may dispatch through one hook at once (its sent-key set is the only shared state).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_transport.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
struct FlightStartedPayload;
struct FlightFinishedPayload;
struct TransportResult;
}  // namespace flyvane_v2::core

namespace flyvane_v2::integrations {

// ---- records ----

// Minimal transport protocol used by the backend dispatch hook. `send` posts once and
// returns the response (any JSON value; null for "nothing", which counts as accepted) or
// what it raised as an Error value ({type name, message}); it never throws. Every backend
// transport also serves the diagnostics collectors.
class BackendTransport : public core::DiagnosticTransport {
 public:
  using core::DiagnosticTransport::send;
  // Whether send(endpoint, body, splice) writes the block straight into the body's text.
  // The dispatch hook fills the block into the body for any other transport, which then
  // sees the body as a tree, whole.
  [[nodiscard]] virtual bool writes_splices() const noexcept { return false; }
  // The body with its block `splice` beside it; by default the block filled into a copy of
  // the body, sent as any body.
  [[nodiscard]] virtual Result<Json> send(std::string_view endpoint, const Json& body, const core::BodySplice& splice);
};

// Simple optional transport stub storing dispatched envelopes in memory. Not synchronised.
class InMemoryBackendTransport final : public BackendTransport {
 public:
  // {"ok": true, "stored": <count after the call>}; keeps a copy of the body.
  [[nodiscard]] Result<Json> send(std::string_view endpoint, const Json& body) override;
  std::vector<BackendDispatchEnvelope> sent;
};

// The forensic delivery as the hook uses it: its consent view for the privacy projection,
// the three hand-offs and its status mapping. A hand-off that fails answers an Error (or
// throws); the hook then replaces the status and goes on.
class ForensicDelivery : public core::diagnostic_privacy::ConsentView {
 public:
  [[nodiscard]] virtual std::optional<Error> prepare(BackendDispatchEnvelope& envelope) = 0;
  [[nodiscard]] virtual std::optional<Error> terminal(BackendDispatchEnvelope& envelope) = 0;
  [[nodiscard]] virtual std::optional<Error> response(const BackendDispatchEnvelope& envelope, const Json& reply) = 0;
  virtual void set_status(Json status) = 0;
  // A copy of the status mapping for the diagnostics; none when the delivery keeps none.
  [[nodiscard]] virtual std::optional<Json> status() const { return std::nullopt; }
  // Stops the delivery for good without waiting for its work; what failed while it put its
  // own state away comes back.
  virtual std::optional<Error> close() { return std::nullopt; }
};

// ---- bodies ----

// A body and the block of it that waits beside it (none: the body is whole).
struct SplicedBody {
  Json body;
  core::BodySplice splice;
};

// Builds stable backend-friendly request bodies from Flyvane v2 payload models. Stateless
// apart from the monotonic clock the definition-delivery age is read on.
class BackendPayloadAdapter {
 public:
  static constexpr std::string_view schema_version = "flyvane_v2.backend.v1";
  static constexpr std::string_view telemetry_schema_version = "flyvane_v2.telemetry.v1";
  static constexpr std::string_view flight_evidence_event_type = "flight-evidence";
  static constexpr std::string_view default_client_version = "flyvane_v2.dev";

  explicit BackendPayloadAdapter(iso_time::MonotonicClock monotonic = iso_time::monotonic_seconds);

  [[nodiscard]] Json build_flight_started_body(const core::FlightStartedPayload* payload) const;
  [[nodiscard]] Json build_flight_finished_body(const core::FlightFinishedPayload* payload) const;
  // The same body for a finish in its mapping form (a stored or re-read finish): a
  // record's to_dict gives the body the record gives.
  [[nodiscard]] Json build_flight_finished_mapping_body(const Json& payload) const;
  // A ValueError from the event timestamp ("... must be explicit UTC", ...) builds no body.
  [[nodiscard]] Result<Json> build_flight_evidence_body(const Json* payload) const;
  // Return a backend-valid copy of a standalone Flight Evidence payload.
  [[nodiscard]] static Json normalize_flight_evidence_payload(const Json* payload);
  // A TypeError for a point sequence that is no number or metadata that is no mapping.
  [[nodiscard]] Result<Json> build_telemetry_point_body(const TelemetryPointRequest& request) const;
  // The same body with the sample's freshness map, when the listener published it as
  // records, kept beside it for the transport to write straight to text.
  [[nodiscard]] Result<SplicedBody> build_spliced_telemetry_point_body(const TelemetryPointRequest& request) const;

  // A point body sent and let go of on this thread: its metadata mapping is kept for this
  // thread's next point body, whose copy of its point's metadata is written over it (keys,
  // texts and room of the last point's), and the rest is freed here.
  static void give_back_telemetry_point_body(Json&& body);

  // The sample as a mapping without the seven evidence fields a point never carries.
  [[nodiscard]] static Json safe_sample_dict(const core::TelemetrySample* sample);
  // What the forensic delivery is handed; nullopt without a sample.
  [[nodiscard]] std::optional<Json> forensic_snapshot(const core::TelemetrySample* sample) const;
  // Adds "fenix_frame_request_id" and "fenix_approach_observations" to `sample_payload` when
  // the sample's Fenix candidate and frame fields give a bound observation.
  static void bind_fenix_observation(const core::TelemetrySample& sample, Json& sample_payload);
  // "evt_" + 24 hex digits of the SHA-256 of the four values as sorted-key JSON text.
  [[nodiscard]] static std::string fallback_event_id(const Json& event_type, const Json& session_id,
                                                     const Json& flight_id, const Json& event_timestamp);

 private:
  iso_time::MonotonicClock monotonic_;
};

// ---- the hook ----

// Dispatch keys of successful sends, FIFO-bounded; each test and each insertion is atomic.
class SentKeySet {
 public:
  // A retry comes within minutes of its first send; 4,096 keys are half an hour of points at
  // the window's 2 Hz and under 1 MB, where a long flight's every key would grow without end.
  static constexpr std::size_t MAX_KEYS = 4096;
  [[nodiscard]] bool contains(const std::string& key) const;
  void insert(const std::string& key);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> keys_;
  std::deque<std::string> order_;
};

struct BackendDispatchHookOptions {
  std::shared_ptr<const BackendPayloadAdapter> adapter{};  // a default adapter when unset
  std::shared_ptr<BackendTransport> transport{};          // unset: nothing is ever sent
  std::string start_endpoint = "/api/flyvane/v2/flight-started";
  std::string finish_endpoint = "/api/flyvane/v2/flight-finish";
  std::string telemetry_endpoint = "/api/flyvane/v2/telemetry-point";
  std::string evidence_endpoint = "/api/flyvane/v2/flight-evidence";
  double max_attempts = 1;  // cut toward zero, at least 1
  bool deduplicate_successful = true;
  std::shared_ptr<ForensicDelivery> forensic_delivery{};
  iso_time::MonotonicClock monotonic = iso_time::monotonic_seconds;  // the consent age's clock
};

struct ResponseClass {
  BackendDispatchStatus status;
  bool retryable;
  std::optional<std::string> message;
};

// Prepares backend envelopes and dispatches with safe result reporting.
class BackendDispatchHook : public StartDispatchSender, public FinishDispatchSender, public TelemetryPointSender {
 public:
  explicit BackendDispatchHook(BackendDispatchHookOptions options = {});

  [[nodiscard]] BackendDispatchEnvelope prepare_flight_started(const core::FlightStartedPayload* payload) const;
  [[nodiscard]] BackendDispatchEnvelope prepare_flight_finished(const core::FlightFinishedPayload* payload) const;
  // The body whole, as a store of envelopes keeps it.
  [[nodiscard]] Result<BackendDispatchEnvelope> prepare_telemetry_point(
      const TelemetryPointRequest& request) const override;
  // The same with the sample's freshness map kept beside the body (envelope.splice) when the
  // adapter splices it: what dispatch_telemetry_point sends.
  [[nodiscard]] Result<BackendDispatchEnvelope> prepare_spliced_telemetry_point(
      const TelemetryPointRequest& request) const;
  [[nodiscard]] Result<BackendDispatchEnvelope> prepare_flight_evidence(const Json* payload) const;

  [[nodiscard]] BackendDispatchResult dispatch_flight_started(const core::FlightStartedPayload* payload) override;
  [[nodiscard]] BackendDispatchResult dispatch_flight_finished(const core::FlightFinishedPayload* payload) override;
  [[nodiscard]] BackendDispatchResult dispatch_flight_finished_mapping(const Json& payload) override;
  // Sent even when its key is among the successful ones: the window holds it as unconfirmed.
  [[nodiscard]] BackendDispatchResult resend_flight_finished_mapping(const Json& payload) override;
  [[nodiscard]] Result<BackendDispatchResult> dispatch_telemetry_point(const TelemetryPointRequest& request);
  [[nodiscard]] Result<BackendDispatchResult> dispatch_flight_evidence(const Json* payload);
  // The common dispatch, also for an envelope prepared earlier.
  [[nodiscard]] BackendDispatchResult dispatch_envelope(BackendDispatchEnvelope envelope) override;

  [[nodiscard]] static ResponseClass classify_response(const Json& response);
  [[nodiscard]] static std::optional<BackendDispatchStatus> normalize_transport_status(const Json& value);
  [[nodiscard]] static std::optional<std::string> dispatch_key(const BackendDispatchEnvelope& envelope);

  [[nodiscard]] const BackendPayloadAdapter& adapter() const noexcept { return *adapter_; }
  [[nodiscard]] const std::shared_ptr<BackendTransport>& transport() const noexcept { return options_.transport; }
  [[nodiscard]] const std::shared_ptr<ForensicDelivery>& forensic_delivery() const noexcept {
    return options_.forensic_delivery;
  }
  // Replaces the forensic delivery between dispatches, never while one runs (not synchronised).
  void set_forensic_delivery(std::shared_ptr<ForensicDelivery> delivery) noexcept {
    options_.forensic_delivery = std::move(delivery);
  }
  [[nodiscard]] std::int64_t max_attempts() const noexcept { return max_attempts_; }
  [[nodiscard]] const SentKeySet& successful_dispatch_keys() const noexcept { return sent_keys_; }

 private:
  // `skip_sent_keys`: an envelope whose key was sent successfully is not sent again.
  [[nodiscard]] BackendDispatchResult dispatch(BackendDispatchEnvelope envelope, bool skip_sent_keys);

  BackendDispatchHookOptions options_;
  std::shared_ptr<const BackendPayloadAdapter> adapter_;
  std::int64_t max_attempts_ = 1;
  SentKeySet sent_keys_;
};

}  // namespace flyvane_v2::integrations
