// The window's flight evidence upload: the readings of the bundle (log panel, session
// runtime, rule results, live score history, canonical metadata, SimBrief, facility data),
// the environment's switch and budget, the send blocks and the controller's operations.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/session/flight_evidence.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/launcher/window/cockpit_upload_marks.hpp"
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::launcher {

namespace {

Json evidence_optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json evidence_optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

core::FlightEvidenceRuntimeReadings evidence_runtime_readings(core::SessionTelemetryRuntimeState* runtime) {
  core::FlightEvidenceRuntimeReadings r;
  if (runtime == nullptr) return r;
  r.touchdown_detected = runtime->touchdown().touchdown_detected;
  r.touchdown_fpm = evidence_optional_json(runtime->touchdown().touchdown_fpm);
  r.touchdown_fpm_source = evidence_optional_json(runtime->touchdown().touchdown_fpm_source);
  r.touchdown_fpm_confidence = evidence_optional_json(runtime->touchdown().touchdown_fpm_confidence);
  r.flare_sink_peak_fpm = evidence_optional_json(runtime->touchdown().flare_sink_peak_fpm);
  r.touchdown_g = evidence_optional_json(runtime->touchdown().touchdown_g);
  r.touchdown_g_source = evidence_optional_json(runtime->touchdown().touchdown_g_source);
  r.touchdown_g_confidence = evidence_optional_json(runtime->touchdown().touchdown_g_confidence);
  r.terminal_landing_evidence = runtime->terminal_landing_evidence_snapshot();
  r.landing_attempts = runtime->landing_attempts_payload();
  r.live_score_total = evidence_optional_json(runtime->live_score().live_score_total);
  const std::optional<Json> last_event = runtime->live_score_last_event();
  r.live_score_last_event = last_event ? *last_event : Json();
  r.detected_phase = runtime->phase().detected_phase;
  r.phase_debug_snapshot = runtime->phase_debug_snapshot();
  return r;
}

}  // namespace

class CockpitFlightEvidenceWindow final : public CockpitUploadMarks<FlightEvidenceWindow> {
 public:
  using CockpitUploadMarks::CockpitUploadMarks;

  bool upload_enabled() override { return ui_._is_flight_evidence_upload_enabled(); }
  std::optional<std::string> should_block_backend_dispatch(std::string_view request_type,
                                                           std::string_view endpoint) override {
    return ui_._flight_session_core().start_gate()._should_block_backend_dispatch(request_type, endpoint);
  }
  FlightEvidenceDispatcher dispatcher() override {
    // The hook in effect now is the one the upload uses, even if the settings replace it.
    std::shared_ptr<integrations::BackendDispatchHook> hook = ui_.backend_dispatch_hook();
    if (!hook) return {};
    return [hook](const Json& payload) { return hook->dispatch_flight_evidence(&payload); };
  }
  Json build_payload(const FlightEvidenceUploadArgs& args, const Json& finish_dispatch_status) override {
    return ui_._build_flight_evidence_payload(args, finish_dispatch_status);
  }
  core::ClientTransportRuntime& transport_runtime() override { return ui_._transport_runtime(); }
};

FlightEvidenceUpload& CockpitLauncherUI::_ensure_flight_evidence_upload() {
  if (!flight_evidence_upload_) {
    flight_evidence_window_ = std::make_shared<CockpitFlightEvidenceWindow>(*this);
    flight_evidence_upload_ = std::make_shared<FlightEvidenceUpload>(*flight_evidence_window_);
  }
  return *flight_evidence_upload_;
}

void CockpitLauncherUI::_dispatch_flight_evidence_non_blocking(const FlightEvidenceUploadArgs& args) {
  _ensure_flight_evidence_upload()._dispatch_flight_evidence_non_blocking(args);
}

bool CockpitLauncherUI::_is_flight_evidence_upload_enabled() {
  return core::flight_evidence_upload_enabled(platform::Env::get(core::FLIGHT_EVIDENCE_UPLOAD_ENV));
}

int CockpitLauncherUI::_flight_evidence_max_total_chars() {
  return core::flight_evidence_max_total_chars(platform::Env::get(core::FLIGHT_EVIDENCE_MAX_TOTAL_CHARS_ENV));
}

Json CockpitLauncherUI::_build_flight_evidence_payload(const FlightEvidenceUploadArgs& args,
                                                       const Json& finish_dispatch_status) {
  core::FlightEvidenceInputs inputs;
  inputs.session_id = evidence_optional_json(args.session_id);
  inputs.flight_id = evidence_optional_json(args.flight_id);
  inputs.profile_name = evidence_optional_json(args.profile_name);
  inputs.runtime_detection = args.runtime_detection;
  inputs.simbrief_payload = args.simbrief_payload;
  inputs.finish_mapping = args.finish_mapping;
  inputs.finish_dispatch_status = finish_dispatch_status;
  inputs.now = collaborators_.wall_clock ? collaborators_.wall_clock() : iso_time::now_utc();
  inputs.max_total_chars = _flight_evidence_max_total_chars();
  inputs.log_text = _current_log_text();
  inputs.client_version = context_.client_version.empty() ? Json() : Json(context_.client_version);
  inputs.settings_sim_mode = _settings().current_settings().sim_mode;
  inputs.runtime = evidence_runtime_readings(session_runtime());

  std::vector<core::RuleResult> finish_rules;
  for (const core::live_score::RuleResultPtr& remembered : live_score().finish_rule_results()) {
    if (remembered) finish_rules.push_back(static_cast<const core::RuleResult&>(*remembered));
  }
  inputs.finish_rule_results = &finish_rules;
  inputs.rule_result_to_mapping = [](const core::RuleResult& rule) { return core::live_score::rule_result_to_mapping(rule); };
  Json history = Json::array();
  for (const Json& entry : live_score().live_score_history()) history.push_back(entry);
  inputs.live_score_history = std::move(history);

  const std::optional<std::string_view> session_view =
      args.session_id ? std::optional<std::string_view>(*args.session_id) : std::nullopt;
  const core::CanonicalSessionMetadata* canonical = _session_identity_state()._active_canonical_session_metadata(session_view);
  inputs.canonical_snapshot = canonical ? canonical->snapshot() : Json();
  inputs.last_fetched_simbrief = simbrief_plans_.last_fetched().value_or(Json());
  // No collector, no snapshot; a collector that is no runway geometry collector gives empty
  // readings.
  inputs.facilitydata =
      core::flight_evidence_facilitydata_snapshot([this]() -> std::optional<core::FacilityDataCollectorReadings> {
        if (!runway_geometry_diagnostics_) return std::nullopt;
        const auto* collector = dynamic_cast<const RunwayGeometryCollector*>(runway_geometry_diagnostics_.get());
        if (collector == nullptr) return core::FacilityDataCollectorReadings{Json::object(), Json::object(), Json::array()};
        RunwayGeometryReadings readings = collector->readings();
        return core::FacilityDataCollectorReadings{std::move(readings.diagnostics), std::move(readings.lifecycle_summary),
                                                   std::move(readings.lifecycle_transitions)};
      });
  inputs.versions_payload = [this](std::string_view profile) { return _review_versions_payload(profile); };
  return core::build_flight_evidence_payload(inputs);
}

}  // namespace flyvane_v2::launcher
