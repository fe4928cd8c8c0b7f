/*
 * Adapts the core runway geometry collector to the window's feed and collector port. Observations
 * and post-landing requests are rewritten into the core's structs, mostly as views and pointers
 * into the caller's data, and handed on at once. The simulator command sender is wrapped in a
 * bridge that the port keeps and reuses, so the collector meets the same object for as long as the
 * sender stays the same. Reads go straight to the collector, either all together or one by one by
 * name.
 */
#include "flyvane_v2/launcher/diagnostics/runway_geometry_diagnostics_port.hpp"

#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::launcher {

namespace rgd = core::runway_geometry_diagnostics;

namespace {

// The listener's command as the collector calls it: through the window's sender, which
// answers "control_callback_unavailable" once its listener was replaced or stopped.
class SenderBridge final : public rgd::MsfsRunwayControl {
 public:
  explicit SenderBridge(std::shared_ptr<const core::RunwayControlSender> sender) : sender_(std::move(sender)) {}
  [[nodiscard]] rgd::MsfsControlResult request_runway_geometry(std::string_view request_uuid,
                                                               std::string_view arrival_icao,
                                                               std::string_view capture_stage) const override {
    core::RunwayControlAnswer answer = sender_->request(request_uuid, arrival_icao, capture_stage);
    return {answer.accepted, std::move(answer.failure_reason)};
  }

 private:
  // Shared ownership keeps the sender alive for as long as anyone holds the bridge, which matters
  // because the collector's worker calls it outside the window's thread.
  std::shared_ptr<const core::RunwayControlSender> sender_;
};

// Config values replace those in options, except that an empty evidence path leaves the path in
// options as it was.
rgd::CollectorOptions with_config(const RunwayGeometryDiagnosticsConfig& config, rgd::CollectorOptions options) {
  options.transport = config.transport;
  options.auto_diagnostic_transport = config.auto_diagnostic_transport;
  options.auto_diagnostics_enabled = config.auto_diagnostics_enabled;
  options.enabled = config.enabled;
  if (!config.evidence_path.empty()) options.evidence_path = config.evidence_path;
  return options;
}

// The view points into the given optional's string, so the argument must outlive the result;
// passing a temporary would leave it dangling. An unset optional stays unset and doesn't become an
// empty text.
std::optional<std::string_view> view(const std::optional<std::string>& value) {
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

}  // namespace

RunwayGeometryDiagnosticsPort::RunwayGeometryDiagnosticsPort(const RunwayGeometryDiagnosticsConfig& config,
                                                             rgd::CollectorOptions options)
    : collector_(with_config(config, std::move(options))) {}

std::shared_ptr<const rgd::MsfsRunwayControl> RunwayGeometryDiagnosticsPort::bridge_for(
    const std::shared_ptr<const core::RunwayControlSender>& sender) {
  // No sender gives no bridge, but the remembered pair is kept, so the same sender coming back
  // later gets its earlier bridge.
  if (!sender) return nullptr;
  // Senders are compared by address, and holding bridged_sender_ stops a new sender from reusing
  // the address of a freed one. Only the latest sender is remembered: the sequence A, A, B, A
  // makes three bridges.
  if (sender != bridged_sender_) {
    bridged_sender_ = sender;
    bridge_ = std::make_shared<const SenderBridge>(sender);
  }
  return bridge_;
}

void RunwayGeometryDiagnosticsPort::set_enabled(bool enabled) { collector_.set_enabled(enabled); }

void RunwayGeometryDiagnosticsPort::observe(const core::RunwayGeometryObservation& observation) {
  // From here on the local name core hides the namespace. Its views and pointers refer to the
  // observation, so it must not be kept beyond this call.
  rgd::Observation core;
  core.session_active = observation.session_active;
  core.session_id = view(observation.session_id);
  core.flight_id = view(observation.flight_id);
  core.client_version = observation.client_version;
  core.simulator = observation.simulator;
  core.arrival_icao = view(observation.arrival_icao);
  core.aircraft = &observation.aircraft;
  core.profile = observation.profile;
  core.profile_confidence = observation.profile_confidence;
  core.connector_generation = &observation.connector_generation;
  core.connector_instance_id = observation.connector_instance_id;
  core.aircraft_identity_generation = observation.aircraft_identity_generation;
  core.profile_generation = observation.profile_generation;
  core.msfs_request = bridge_for(observation.msfs_request);
  core.phase = observation.phase;
  core.raw_payload = observation.raw_payload;
  (void)collector_.observe(core);
}

void RunwayGeometryDiagnosticsPort::request_post_landing(const core::RunwayGeometryPostLandingRequest& request) {
  rgd::PostLandingRequest core;
  // Set here and not read from the request, unlike in observe, which takes the flag from its
  // observation.
  core.session_active = true;
  core.session_id = view(request.session_id);
  core.flight_id = view(request.flight_id);
  core.client_version = request.client_version;
  core.simulator = request.simulator;
  core.arrival_icao = view(request.arrival_icao);
  // The core struct takes a pointer to JSON, so the converted aircraft needs a named local that
  // lives until the collector call returns.
  const Json aircraft(request.aircraft);
  core.aircraft = &aircraft;
  core.profile = request.profile;
  core.profile_confidence = request.profile_confidence;
  // A request without a connector generation passes a pointer to JSON null, not a null pointer.
  const Json generation = request.connector_generation ? Json(*request.connector_generation) : Json();
  core.connector_generation = &generation;
  core.connector_instance_id = view(request.connector_instance_id);
  core.aircraft_identity_generation = request.aircraft_identity_generation;
  core.profile_generation = request.profile_generation;
  core.msfs_request = bridge_for(request.msfs_request);
  core.final_landing = request.final_landing;
  core.touchdown = &request.touchdown;
  core.final_attempt = &request.final_attempt;
  (void)collector_.request_post_landing(core);
}

void RunwayGeometryDiagnosticsPort::set_transport(std::shared_ptr<core::DiagnosticTransport> transport) {
  collector_.set_transport(std::move(transport));
}

void RunwayGeometryDiagnosticsPort::set_settings_transport(std::shared_ptr<integrations::BackendTransport> transport) {
  // The shared pointer converts implicitly to the core's transport type, which needs the full
  // definition of BackendTransport from backend_api.hpp. A null one is passed on as well and
  // replaces the current transport.
  set_transport(std::move(transport));
}

void RunwayGeometryDiagnosticsPort::end_session() { collector_.end_session(); }

core::RunwayGeometryReadings RunwayGeometryDiagnosticsPort::readings() const {
  // The four values are read by separate calls, one after another, and must stay in the field
  // order of RunwayGeometryReadings.
  return {collector_.diagnostics(), collector_.facilitydata_lifecycle_summary(),
          collector_.facilitydata_lifecycle_transitions(), collector_.runway_geometry_trust_summary()};
}

void RunwayGeometryDiagnosticsPort::stop() { collector_.close(); }

std::unique_ptr<DiagnosticsCollectorPort> make_runway_geometry_diagnostics_port(
    const RunwayGeometryDiagnosticsConfig& config) {
  return std::make_unique<RunwayGeometryDiagnosticsPort>(config);
}

// Gives by name the same four reads that readings() returns together; an unknown name gives
// nullopt. A new collector read has to be added in both places to be reachable both ways.
std::optional<Json> RunwayGeometryDiagnosticsPort::diagnostic_operation(std::string_view name) const {
  if (name == "diagnostics") return collector_.diagnostics();
  if (name == "facilitydata_lifecycle_summary") return collector_.facilitydata_lifecycle_summary();
  if (name == "facilitydata_lifecycle_transitions") return collector_.facilitydata_lifecycle_transitions();
  if (name == "runway_geometry_trust_summary") return collector_.runway_geometry_trust_summary();
  return std::nullopt;
}

}  // namespace flyvane_v2::launcher
