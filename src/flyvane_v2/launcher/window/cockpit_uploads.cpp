// The window's two flight-evidence uploads, the teleport markers and the finish's evidence
// bundle: the contexts they are built with (session runtime, start gate, send blocks, log,
// hook, transport runtime) and the readings of the bundle (log panel, session runtime, rule
// results, live score history, canonical metadata, SimBrief, facility data).
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/session/flight_evidence.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

namespace {

// A missing text becomes JSON null, which keeps it apart from an empty text: no value gives null,
// "" stays "".
Json evidence_optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// A missing number becomes null and not zero, so a measured 0.0 can be told from a value that was
// never taken.
Json evidence_optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

// Gathers the runtime's touchdown, landing, score and phase readings into one struct, so that the
// evidence builder needs no access to the live runtime. With no runtime, the struct's defaults are
// returned.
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
  // The event is asked for once and kept in a local, so the value tested and the value copied are
  // the same one.
  const std::optional<Json> last_event = runtime->live_score_last_event();
  r.live_score_last_event = last_event ? *last_event : Json();
  r.detected_phase = runtime->phase().detected_phase;
  r.phase_debug_snapshot = runtime->phase_debug_snapshot();
  return r;
}

}  // namespace

// Both evidence uploads get their marks from here. Each callback looks up the send blocks when it
// is called, and each holds the window's address, so an upload must not call a mark after the
// window has gone.
UploadRejectionMarks CockpitLauncherUI::upload_rejection_marks() {
  return UploadRejectionMarks{
      .mark_api_key_invalid =
          [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                 const std::optional<std::string>& detail) {
            outbound_.send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail);
          },
      .mark_backend_session_invalid =
          [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                 const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id) {
            outbound_.send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id);
          },
      .append_log = [this](const std::string& line) { append_log(line); }};
}

// Hands out a question and not an answer: the start gate is asked again at each call, so a block
// that appears after the upload was built still takes effect.
BackendDispatchBlockCheck CockpitLauncherUI::upload_block_check() {
  return [this](std::string_view request_type, std::string_view endpoint) {
    return _flight_session_core().start_gate()._should_block_backend_dispatch(request_type, endpoint);
  };
}

// Builds the marker upload from callbacks, so the ids, the phase and the profile are those at the
// time of each call, not those at construction. Without a runtime the reads give no value and the
// outcome mark does nothing. The hand-over reports itself synchronous as long as the window has no
// poster.
std::shared_ptr<TeleportMarkerUpload> CockpitLauncherUI::make_teleport_marker_upload() {
  // Every read of the runtime is the flight core's, which outlives the upload.
  const auto runtime = [this] { return session_runtime(); };
  TeleportMarkerContext context{
      .marks = upload_rejection_marks(),
      .pop_pending_teleport_marker = [runtime]() -> std::optional<Json> {
        return runtime() ? runtime()->pop_pending_teleport_marker() : std::nullopt;
      },
      .mark_teleport_episode_outcome =
          [runtime](const std::optional<std::string>& episode_id, std::string_view marker_dispatch_result) {
            if (!runtime()) return;
            // An episode without an id is passed on as JSON null, so the runtime is told the
            // result in that case too.
            runtime()->mark_teleport_episode_outcome(episode_id ? Json(*episode_id) : Json(),
                                                     Json(std::string(marker_dispatch_result)));
          },
      .current_session_id = [runtime]() -> std::optional<std::string> {
        return runtime() ? runtime()->identity().current_session_id : std::nullopt;
      },
      .current_flight_id = [runtime]() -> std::optional<std::string> {
        return runtime() ? runtime()->identity().current_flight_id : std::nullopt;
      },
      .detected_phase = [runtime]() -> std::optional<std::string> {
        // The phase is wrapped in an optional by hand because a plain string and nullopt have no
        // common type for the two branches. The ids above are optionals already and need no
        // wrapping.
        return runtime() ? std::optional<std::string>(runtime()->phase().detected_phase) : std::nullopt;
      },
      .client_version = context_.client_version,
      .effective_active_profile_name =
          [this] { return _effective_active_profile_name(_settings()._collect_settings_from_vars()); },
      .should_block_backend_dispatch = upload_block_check(),
      .is_backend_session_invalid_for_active_session =
          [this] { return outbound_.send_blocks()->_is_backend_session_invalid_for_active_session(); }};
  // The upload threads are joined by stop_workers before the hand-over's fields go.
  TeleportMarkerHandOver hand_over{
      .schedule = [this](std::function<void()> callback) { return _schedule_on_ui_thread(std::move(callback)); },
      .synchronous = [this] { return !poster_.has_value(); }};
  // An injected clock takes precedence over the system's UTC clock. The context and the hand-over
  // are moved, so neither local may be used after this.
  return std::make_shared<TeleportMarkerUpload>(
      outbound_dispatch_state_, std::move(context), std::move(hand_over),
      collaborators_.wall_clock ? collaborators_.wall_clock : iso_time::WallClock(iso_time::now_utc));
}

// The hook, the transport runtime and the payload are reached through callbacks, so building the
// upload reads none of them. The payload callback leads back to _build_flight_evidence_payload,
// which reads the window's state at the moment the upload asks for it.
std::shared_ptr<FlightEvidenceUpload> CockpitLauncherUI::make_flight_evidence_upload() {
  return std::make_shared<FlightEvidenceUpload>(FlightEvidenceContext{
      .marks = upload_rejection_marks(),
      .upload_enabled = &FlightEvidenceUpload::upload_enabled_by_environment,
      .should_block_backend_dispatch = upload_block_check(),
      .dispatcher = [this]() -> FlightEvidenceDispatcher {
        // The hook in effect now is the one the upload uses, even if the settings replace it.
        std::shared_ptr<integrations::BackendDispatchHook> hook = backend_dispatch_hook();
        // An empty dispatcher tells the upload that there is no hook to send with.
        if (!hook) return {};
        // The closure holds its own share of the hook, which therefore stays alive until the
        // dispatcher is dropped. The payload's address is good only during the call.
        return [hook](const Json& payload) { return hook->dispatch_flight_evidence(&payload); };
      },
      .build_payload =
          [this](const core::FlightEvidenceUploadArgs& args, const Json& finish_dispatch_status) {
            return _build_flight_evidence_payload(args, finish_dispatch_status);
          },
      .transport_runtime = [this]() -> core::ClientTransportRuntime& { return *client_transport_runtime_; }});
}

// Joins two kinds of data. The ids, profile, detection, SimBrief payload and mapping come from the
// arguments; the log text, settings, runtime readings, score history and facility data are read
// from the window now. The inputs also hold plain pointers to the finish mapping and to a local
// rule list, so both must stay alive until the builder returns.
Json CockpitLauncherUI::_build_flight_evidence_payload(const core::FlightEvidenceUploadArgs& args,
                                                       const Json& finish_dispatch_status) {
  core::FlightEvidenceInputs inputs;
  inputs.session_id = evidence_optional_json(args.session_id);
  inputs.flight_id = evidence_optional_json(args.flight_id);
  inputs.profile_name = evidence_optional_json(args.profile_name);
  inputs.runtime_detection = args.runtime_detection;
  inputs.simbrief_payload = args.simbrief_payload;
  inputs.finish_mapping = &args.finish_mapping;
  inputs.finish_dispatch_status = finish_dispatch_status;
  inputs.now = collaborators_.wall_clock ? collaborators_.wall_clock() : iso_time::now_utc();
  inputs.max_total_chars = FlightEvidenceUpload::max_total_chars_by_environment();
  inputs.log_text = _current_log_text();
  // An empty version is sent as null, not as an empty text.
  inputs.client_version = context_.client_version.empty() ? Json() : Json(context_.client_version);
  inputs.settings_sim_mode = _settings().current_settings().sim_mode;
  inputs.runtime = evidence_runtime_readings(session_runtime());

  // The remembered results are held by pointer while the builder takes a list of plain values, so
  // they are copied over. This vector must stay in the function's scope because the inputs only
  // point at it.
  std::vector<core::RuleResult> finish_rules;
  for (const core::live_score::RuleResultPtr& remembered : _flight_session_core().live_score().finish_rule_results()) {
    // Null entries are skipped. The cast copies just the core::RuleResult part of each remembered
    // result.
    if (remembered) finish_rules.push_back(static_cast<const core::RuleResult&>(*remembered));
  }
  inputs.finish_rule_results = &finish_rules;
  inputs.rule_result_to_mapping = [](const core::RuleResult& rule) {
    return core::live_score::rule_result_to_mapping(rule);
  };
  // Starting from an array makes an empty history appear as [] and not as null.
  Json history = Json::array();
  for (const Json& entry : _flight_session_core().live_score().live_score_history()) history.push_back(entry);
  inputs.live_score_history = std::move(history);

  // A view of the id inside the arguments, with no copy made. A missing id stays missing here and
  // does not turn into an empty text, so the lookup can tell the two apart.
  const std::optional<std::string_view> session_view =
      args.session_id ? std::optional<std::string_view>(*args.session_id) : std::nullopt;
  const core::CanonicalSessionMetadata* canonical =
      _session_identity_state()._active_canonical_session_metadata(session_view);
  // The metadata is borrowed from the identity state, so its snapshot is taken at once. Without
  // metadata the payload gets null.
  inputs.canonical_snapshot = canonical ? canonical->snapshot() : Json();
  inputs.last_fetched_simbrief = simbrief_plans_.last_fetched().value_or(Json());
  // No collector, no snapshot; a collector that is no runway geometry collector gives empty
  // readings.
  inputs.facilitydata =
      core::flight_evidence_facilitydata_snapshot([this]() -> std::optional<core::FacilityDataCollectorReadings> {
        // The pointer is also null after _wind_down_for_updater has moved the collector away.
        if (!runway_geometry_diagnostics_) return std::nullopt;
        // The window holds the collector through a general port, while the readings belong to the
        // runway geometry type. The cast asks for that type and gives null for another one.
        const auto* collector = dynamic_cast<const core::RunwayGeometryCollector*>(runway_geometry_diagnostics_.get());
        if (collector == nullptr)
          return core::FacilityDataCollectorReadings{Json::object(), Json::object(), Json::array()};
        // The readings are a local object, so its three parts can be moved on without a second
        // copy.
        core::RunwayGeometryReadings readings = collector->readings();
        return core::FacilityDataCollectorReadings{std::move(readings.diagnostics),
                                                   std::move(readings.lifecycle_summary),
                                                   std::move(readings.lifecycle_transitions)};
      });
  inputs.versions_payload = [this](std::string_view profile) { return _review_versions_payload(profile); };
  // Moving the inputs does not move what their pointers lead to: the finish mapping and the rule
  // list still belong to the caller's arguments and to this function.
  return core::build_flight_evidence_payload(std::move(inputs));
}

}  // namespace flyvane_v2::launcher
