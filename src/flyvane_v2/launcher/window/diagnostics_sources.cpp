// What the client diagnostics read of the window: the one sources seam of the snapshot and
// the MSFS artifacts, and the Diagnostics room built over it. Tk thread only.
#include <array>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/periodic_logging.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/coverage/c750_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/felis742_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/ff777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_a339_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/diagnostics/pending_finish_summary.hpp"
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostic_reads.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_file_refs.hpp"
#include "flyvane_v2/launcher/diagnostics/msfs_beacon_artifacts.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/manual_finish.hpp"
#include "flyvane_v2/core/flight/pending_finish_retry.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/outbound/sender_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"
#include "flyvane_v2/launcher/window/window_variables.hpp"

namespace flyvane_v2::launcher {

namespace {

// An absent text becomes JSON null, not an empty optional. In _diagnostics_window_value the two
// differ: null means the name is known but holds nothing at present, while std::nullopt means
// there is no value to report.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Builds the support room on first use and hands back the same one afterwards. The window keeps
// ownership, so callers only borrow the reference. support_window_ is filled only once
// make_support_window() has returned; a call to _support() during that build would still find it
// empty and start a second build.
SupportWindow& CockpitLauncherUI::_support() {
  if (!support_window_) support_window_ = make_support_window();
  return *support_window_;
}

std::unique_ptr<SupportWindow> CockpitLauncherUI::make_support_window() {
  // The support and diagnostics rooms need each other, so each receives the other through a
  // callback that looks it up when called. Passing the rooms themselves would make building one
  // build the other. The callbacks capture this and the context is passed by address, so the room
  // must not be used after the window is gone.
  return std::make_unique<SupportWindow>(SupportContext{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .app = &context_,
      .backend_ca_bundle = collaborators_.backend_ca_bundle,
      .append_log = [this](std::string_view line) { append_log(line); },
      .hand_over = _ui_thread_hand_over(),
      .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .diagnostics = [this]() -> DiagnosticsWindow& { return _diagnostics(); },
      .current_log_text = [this] { return _current_log_text(); },
      .periodic_log_path = [this] { return _periodic_task_log_path(); },
      .pending_finish_path = [this]() -> std::optional<std::filesystem::path> {
        // Looked up on each call, so a store that appears later is still found. A missing store
        // and a store without a record path both come out as std::nullopt.
        const core::PendingFinishStore* store = _flight_session_core().pending_finish_store();
        return store ? store->record_path() : std::nullopt;
      },
      .nav_evidence_snapshots = [this] {
        // Weak: a recorder the window drops meanwhile is not kept alive for the upload.
        return std::function<void(Json&)>(
            [xplane = std::weak_ptr<NavFmaEvidence>(_sensor_audit_component().recorder(XPLANE_SOURCE_KEY)),
             msfs = std::weak_ptr<NavFmaEvidence>(_sensor_audit_component().recorder(MSFS_SOURCE_KEY))](Json& snapshot) {
              // Two stages: the outer callback finds the recorders when it is called, the function
              // it returns writes into the snapshot later. lock() keeps a recorder alive just for
              // its own bundle_snapshot(). If the recorder has gone or never existed, its key is
              // left out of the snapshot instead of being set to null.
              if (const std::shared_ptr<NavFmaEvidence> recorder = xplane.lock()) {
                snapshot["xplane_passive_evidence"] = recorder->bundle_snapshot();
              }
              // Tested independently of the X-Plane recorder, so either key can appear without the
              // other. When one recorder serves both sources, both keys are written, each from its
              // own bundle_snapshot() call.
              if (const std::shared_ptr<NavFmaEvidence> recorder = msfs.lock()) {
                snapshot["msfs_automatic_evidence"] = recorder->bundle_snapshot();
              }
            });
      },
      .open_external_url = [this](std::string_view url,
                                  std::string_view label) { return _open_external_url(url, label); },
      .show_clipboard_warning = [this](const std::string& title,
                                       const std::string& message) { _clipboard_handler().safe_show_warning(title, message); },
  });
}

// Same build-once pattern as _support(). _diagnostics_sources() calls this for its paths, so the
// sources may only be asked for once the room has been stored; asking while it is being built
// would start another build.
DiagnosticsWindow& CockpitLauncherUI::_diagnostics() {
  if (!diagnostics_window_) diagnostics_window_ = make_diagnostics_window();
  return *diagnostics_window_;
}

std::unique_ptr<DiagnosticsWindow> CockpitLauncherUI::make_diagnostics_window() {
  // Little is read here: apart from the Tk handle and the config directory, the context holds
  // callbacks, so the room sees the settings path, the pending finishes and the sources as they
  // are when it asks. Saving a bundle goes through _support(), which may build the support room at
  // that moment.
  return std::make_unique<DiagnosticsWindow>(DiagnosticsContext{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .config_dir = context_.config_dir,
      .loaded_settings_path = [this] { return _settings().load_result().config_path; },
      .pending_finish_payloads = [this] {
        // With no store the answer is an empty array, so the room can treat "no store" and
        // "nothing pending" alike. Otherwise the helper gets the queue together with a loader that
        // borrows the store pointer for this call. Both returns must stay the same type, because
        // the lambda's return type is deduced.
        core::PendingFinishStore* store = _flight_session_core().pending_finish_store();
        if (store == nullptr) return Json::array();
        return diagnostics_pending_finish_payloads(store->queue(), [store] { return store->load(); });
      },
      .sources = [this] { return _diagnostics_sources(); },
      .beacon_artifact_sources = [this] { return _msfs_beacon_artifact_sources(); },
      .save_bundle_locally = [this] { (void)_support()._export_support_bundle_from_ui(); },
  });
}

// ---- the MSFS artifacts' sources and the snapshot's

MsfsBeaconArtifactSources CockpitLauncherUI::_msfs_beacon_artifact_sources() {
  // Assembled anew on each call. What the window has at this moment decides which entries are
  // filled; an entry whose owner is missing keeps its default, and that is how the reader learns
  // it is unavailable.
  MsfsBeaconArtifactSources sources;
  sources.msfs_listener = listener_diagnostic_operations(_sources().msfs_udp_listener());
  sources.process_inventory = [this] {
    return _sources()._msfs_connector_manager().msfs_connector_process_inventory();
  };
  CockpitAircraftDetection& detection = _aircraft_detection();
  // These are addresses of the summaries held by the detection component, not copies. They show
  // later changes too, and are valid only as long as that component and its summaries exist.
  sources.toliss_detection_summary = &detection.toliss_detection_summary();
  sources.c750_detection_summary = &detection.c750_detection_summary();
  core::AircraftDetectionTracker& tracker = detection.tracker();
  // Capturing the local reference binds to the tracker itself, so both reads still work after this
  // method has returned, provided the detection component is alive. Each read takes the state at
  // the time it is called.
  sources.aircraft_detection_tracker =
      DiagnosticTrackerReads{[&tracker] { return tracker.summary(); }, [&tracker] { return tracker.history(); }};
  // The slot number is the only thing that tells the trackers apart here, so the order must match
  // what the reader of coverage_trackers expects. Without a coverage set, slots 0 to 5 keep their
  // defaults.
  if (const core::XPlaneSensorCoverageSet* set = _sources().xplane_sensor_coverage()) {
    sources.coverage_trackers[0] = coverage_tracker_reads(set->toliss());
    sources.coverage_trackers[1] = coverage_tracker_reads(set->toliss_a339());
    sources.coverage_trackers[2] = coverage_tracker_reads(set->c750());
    sources.coverage_trackers[3] = coverage_tracker_reads(set->zibo());
    sources.coverage_trackers[4] = coverage_tracker_reads(set->ff777());
    sources.coverage_trackers[5] = coverage_tracker_reads(set->felis742());
  }
  // The Tu-154 coverage comes from its own accessor, not from the set above, so slot 6 can be
  // filled while 0 to 5 are empty, and the other way round.
  if (const auto* tu154 = _sources().felis_tu154_sensor_coverage()) sources.coverage_trackers[6] = coverage_tracker_reads(*tu154);
  // The callback borrows the runtime pointer found now and reads the integrity snapshot when
  // called. With no session runtime the callback stays unset, so a reader has to test it before
  // calling.
  if (const core::SessionTelemetryRuntimeState* runtime = session_runtime()) {
    sources.telemetry_integrity_snapshot = [runtime] { return runtime->telemetry_integrity_snapshot(); };
  }
  return sources;
}

// The window's flags, lists and mappings the snapshot reads under their names; none for a
// name the window does not have.
std::optional<Json> CockpitLauncherUI::_diagnostics_window_value(std::string_view name) {
  // Names are compared whole, so "_backend_session_invalid" does not catch
  // "_backend_session_invalid_flight_id" further down. There are three kinds of answer: a value,
  // JSON null for a known name with nothing in it, and std::nullopt. With no update pending,
  // "_pending_update_version" gives null; a misspelt name falls through to std::nullopt at the
  // end.
  if (name == "flight_running") return _flight_session_core().flight_clock().running();
  if (name == "_flight_active_state") return _flight_session_core().flight_clock().active();
  if (name == "_flight_completed_state") return _flight_session_core().flight_clock().completed();
  // The pointer test comes first so that a window without a flight session answers false instead
  // of following a null pointer. The in-flight marks below use the same form.
  if (name == "_flight_stop_in_progress") return flight_session_ && flight_session_->flight_stop().in_progress();
  if (name == "_update_check_completed_this_session") return _updates()._update_check_completed_this_session();
  if (name == "_update_check_in_progress") return _updates()._update_check_in_progress();
  if (name == "_update_available") return _updates()._update_available();
  if (name == "_pending_update_version") return optional_text(_updates()._pending_update_version());
  if (name == "_setup_backend_probe_inflight") return _preflight()._setup_backend_probe_inflight();
  if (name == "_setup_backend_probe_last_result") {
    // Before a probe has produced a result the value is absent, not null. Afterwards the pair
    // becomes a two-element array, so readers depend on its order: first, then second.
    const auto& last = _preflight()._setup_backend_probe_last_result();
    if (!last) return std::nullopt;
    return Json::array({last->first, last->second});
  }
  if (name == "_support_upload_diagnostics") return _support()._support_upload_diagnostics();
  if (name == "_last_local_support_bundle_export_status")
    return _support()._last_local_support_bundle_export_status();
  if (name == "_periodic_task_trace_enabled") return runtime_tick_.trace_enabled();
  if (name == "_last_fetched_simbrief_payload") return simbrief_plans_.last_fetched();
  if (name == "_api_key_auth_invalid" || name == "_backend_session_invalid") {
    // Without the send blocks neither flag can be known, so the answer is std::nullopt and not
    // false. False is reserved for blocks that exist and have recorded nothing.
    const BackendSendBlocks* blocks = outbound_.send_blocks();
    if (blocks == nullptr) return std::nullopt;
    return name == "_api_key_auth_invalid" ? blocks->api_key_block_recorded()
                                           : blocks->backend_session_loss_recorded();
  }
  // Asks for the installed flight start only, and null is an expected result. Both start names
  // below rely on this one lookup and handle null themselves.
  const core::FlightStart* start = flight_session_ ? flight_session_->installed_flight_start() : nullptr;
  if (name == "_flight_start_dispatch_inflight") return start && start->start_dispatch_inflight();
  if (name == "_last_start_dispatch_ok") {
    // Three states are kept apart: true, false and null. Null covers both no installed flight
    // start and one that has no dispatch result yet; turning it into false would report a failed
    // dispatch that never took place.
    const std::optional<bool> ok = start ? start->last_start_dispatch_ok() : std::nullopt;
    return ok ? Json(*ok) : Json(nullptr);
  }
  // Each worker's own mark; a component not yet built has nothing in flight.
  if (name == "_pending_finish_retry_inflight") {
    return flight_session_ && flight_session_->pending_finish_retry().retry_inflight();
  }
  if (name == "_manual_finish_dispatch_inflight") {
    return flight_session_ && flight_session_->manual_finish().dispatch_inflight();
  }
  if (name == "_flight_evidence_upload_keys_inflight") {
    // The answer is an array in every case. If no evidence upload exists the loop is skipped and
    // the array stays empty, which reads the same as an upload with no keys in flight.
    Json keys = Json::array();
    if (const FlightEvidenceUpload* upload = outbound_.flight_evidence_upload_if_made()) {
      for (const std::string& key : upload->upload_keys_inflight()) keys.push_back(key);
    }
    return keys;
  }
  if (name == "_auto_session_locked_source_key")
    return optional_text(_sources()._auto_source_selection().locked_source_key());
  if (name == "_simbrief_fetch_inflight") return _simbrief().fetch_inflight();
  if (name == "_outbound_metadata_summaries") {
    Json list = Json::array();
    for (const Json& entry : _session_identity_state().outbound_metadata_summaries()) list.push_back(entry);
    return list;
  }
  if (name == "_last_completed_session_metadata") return _session_identity_state().last_completed_session_metadata();
  if (name == "_beacon_rule_diagnostics") {
    Json list = Json::array();
    for (const Json& entry : _flight_session_core().live_score().beacon_rule_diagnostics()) list.push_back(entry);
    return list;
  }
  if (name == "_active_session_simbrief_payload") return simbrief_plans_.active_session();
  if (name == "_simbrief_auto_capture_attempted") return simbrief_plans_.auto_capture_attempted();
  if (name == "_simbrief_auto_capture_result") return simbrief_plans_.auto_capture_result();
  if (name == "_backend_session_invalid_session_id" || name == "_backend_session_invalid_flight_id") {
    const BackendSendBlocks* blocks = outbound_.send_blocks();
    if (blocks == nullptr) return std::nullopt;
    const std::string& id = name == "_backend_session_invalid_session_id"
                                ? blocks->backend_session_invalid_session_id()
                                : blocks->backend_session_invalid_flight_id();
    // The blocks mark "no id" with an empty string. It is turned into std::nullopt here, so an
    // empty id never reaches the snapshot as if it were a real one.
    if (id.empty()) return std::nullopt;  // none recorded
    return id;
  }
  if (name == "_track_plausibility_history") return _flight_session_core().track_plausibility_history().to_json();
  return std::nullopt;
}

DiagnosticsSources CockpitLauncherUI::_diagnostics_sources() {
  // Two kinds of entry are mixed. Callbacks read the window when the snapshot calls them; plain
  // values such as the sample, the paths and the client context are fixed now. Several callbacks
  // also hold pointers found now, so a fresh object should be built for each snapshot and not kept
  // across a change of session or listener.
  DiagnosticsSources sources;
  sources.collect_settings = [this] { return _settings()._collect_settings_from_vars(); };
  sources.window_value = [this](std::string_view name) { return _diagnostics_window_value(name); };
  sources.variable_text = [this](std::string_view name) -> std::optional<Json> {
    try {
      return root_->get_text(window_variable_name(name));
    } catch (const std::exception&) {
      return std::nullopt;  // a variable the window has not made yet
    }
  };
  if (core::SessionTelemetryRuntimeState* runtime = session_runtime()) {
    sources.runtime_value = [runtime](std::string_view name) { return session_runtime_value(*runtime, name); };
    sources.runtime = [runtime](std::string_view name) -> std::optional<Json> {
      if (name == "touchdown_bounce_count") return runtime->touchdown_bounce_count();
      if (name == "telemetry_integrity_snapshot") return runtime->telemetry_integrity_snapshot();
      return std::nullopt;
    };
    // The session runtime's own latest sample has priority. The flight core's sample is taken
    // below only if there is no runtime or its intake has none yet, so swapping the two steps
    // would change which sample the snapshot describes.
    sources.sample = runtime->intake().latest_telemetry_sample;
  }
  if (!sources.sample) sources.sample = _flight_session_core().latest_sample();
  sources.telemetry_sender_diagnostics = [this] { return _telemetry_sender_diagnostics(); };
  // Eligibility is worked out at the call from the runtime and samples of that moment. It fetches
  // them again and does not use sources.sample, so the verdict can rest on a newer sample than the
  // one stored above.
  sources.finish_eligibility = [this] {
    return _flight_session_core()
        .finish_eligibility({session_runtime(), _flight_session_core().latest_sample(),
                             _sources()._current_operational_sample()})
        .snapshot();
  };
  // Both arguments are ignored: the payload is resolved from the window's own plans. The
  // parameters are there only to fit the callback's signature.
  sources.resolve_simbrief_payload = [this](const core::LauncherSettings&, const core::TelemetrySample*) {
    return simbrief_plans_.resolve_payload_for_context();
  };
  sources.canonical_session = [this]() -> std::optional<DiagnosticsCanonicalSession> {
    const core::CanonicalSessionMetadata* canonical = _session_identity_state()._active_canonical_session_metadata();
    if (canonical == nullptr) return std::nullopt;
    return DiagnosticsCanonicalSession{canonical->diagnostics_snapshot(), canonical->simbrief_snapshot};
  };
  sources.simbrief_attachment_diagnostics = [](const Json& snapshot) {
    return core::simbrief_attachment_diagnostics(snapshot);
  };
  if (const core::PendingFinishStore* store = _flight_session_core().pending_finish_store()) {
    sources.pending_finish_path = store->record_path();
  }
  sources.settings_path = _diagnostics()._diagnostics_settings_path();
  sources.update_log_path = _diagnostics()._diagnostics_update_log_path();
  sources.periodic_log_path = _periodic_task_log_path();
  sources.reconnect_diagnostics_path = [this]() -> std::optional<std::filesystem::path> {
    return _sources()._msfs_connector_manager().msfs_reconnect_diagnostics_path();
  };
  sources.export_dir = _diagnostics()._diagnostics_export_dir();
  sources.pending_payloads = [this] { return _diagnostics()._diagnostics_pending_finish_payloads(); };
  sources.pending_finish_summary = [](const Json& payloads) {
    return core::diagnostics::build_pending_finish_summary(payloads);
  };
  sources.terminal_success_results = [this] {
    return _flight_session_core().terminal_success()._terminal_success_diagnostic_snapshots();
  };
  sources.profile_name = [this](const core::LauncherSettings& settings) {
    return _effective_active_profile_name(settings);
  };
  sources.source_key = [this](const core::LauncherSettings& settings) {
    // No current source is reported as an empty string, since this callback has no optional result
    // to carry the absence.
    return _sources()._current_source_key(&settings).value_or(std::string());
  };
  // The signatures set the order of calls: the profile name is needed for the identity, and the
  // identity and profile are both needed for the sensor capabilities below. The active listener's
  // payload is read at the time of the call.
  sources.aircraft_identity = [this](const core::LauncherSettings& settings, const std::string& profile) {
    return _aircraft_detection().metadata().aircraft_identity_metadata(
        &settings, _sources()._active_listener_published_payload(), profile);
  };
  sources.sensor_capabilities = [this](const core::LauncherSettings& settings, const Json& identity,
                                       const std::string& profile, const core::TelemetrySample* sample) {
    // The request only borrows the settings, identity and sample through pointers. It must not be
    // kept beyond this call, because the arguments belong to the caller.
    CapabilityMetadataRequest request;
    request.settings = &settings;
    request.aircraft_identity = &identity;
    request.runtime_profile = profile;
    request.runtime_sample = sample;
    request.include_profile_data = true;
    return _aircraft_detection().metadata().sensor_capability_matrix_metadata(request);
  };
  sources.beacon_artifacts = [this] { return _diagnostics()._msfs_beacon_diagnostic_artifacts(); };
  sources.reconnect_diagnostics = [this] {
    return _sources()._msfs_connector_manager().msfs_reconnect_diagnostics_snapshot();
  };
  if (const core::XPlaneProfileApplicationTracker* tracker = _xplane_profile_application()) {
    sources.xplane_profile_application = [tracker] { return tracker->summary(); };
  }
  sources.msfs_listener = listener_diagnostic_operations(_sources().msfs_udp_listener());
  sources.xplane_listener = listener_diagnostic_operations(_sources().xplane_udp_listener());
  // Unlike the support upload's callback, this one holds the recorder by a shared pointer, so the
  // recorder lives at least as long as these sources. Without a recorder the callback stays unset.
  if (std::shared_ptr<NavFmaEvidence> recorder = _sensor_audit_component().recorder(XPLANE_SOURCE_KEY)) {
    sources.xplane_recorder_stats = [recorder] { return recorder->stats(); };
  }
  if (std::shared_ptr<NavFmaEvidence> recorder = _sensor_audit_component().recorder(MSFS_SOURCE_KEY)) {
    sources.msfs_recorder_stats = [recorder] { return recorder->stats(); };
  }
  // The collectors are lent as raw pointers while the window keeps ownership. Closing the window
  // and winding down for the updater both stop and drop them, so the sources have to be used
  // before either begins.
  sources.msfs_nav_collector = collector_diagnostic_operations(msfs_nav_diagnostics_.get());
  sources.runway_collector = collector_diagnostic_operations(runway_geometry_diagnostics_.get());
  // The reaction window can exist without a player, so both are checked before the player's
  // address is captured. If either is missing, both reaction callbacks stay unset.
  if (PassengerReactionWindow* reactions = _settings().passenger_reactions();
      reactions != nullptr && reactions->player() != nullptr) {
    core::WindowsReactionPlayer* player = reactions->player();
    sources.reaction_player_last_error = [player] { return player->last_error(); };
    sources.reaction_player_events = [player] {
      Json events = Json::array();
      for (const Json& event : player->events_snapshot()) events.push_back(event);
      return events;
    };
  }
  sources.log_panel_line_count = [this] {
    const std::string text = _current_log_text();
    return static_cast<std::int64_t>(text::split_lines(text).size());
  };
  sources.client_context = context_.to_dict();
  sources.runtime_base_dir = core::runtime_base_dir();
  sources.periodic_trace_from_environment = core::should_trace_periodic_tasks();
  return sources;
}

// The sender diagnostics snapshot: each sender's read-outs, over the transport runtime,
// the session runtime and the dispatch hook.
Json CockpitLauncherUI::_telemetry_sender_diagnostics() {
  // Runs each time the sender diagnostics callback is called, so the figures belong to that moment
  // and not to when the sources were built. The runtime pointers may be null and are borrowed for
  // the call at the end.
  SenderDiagnosticsSources sources;
  sources.transport_runtime = client_transport_runtime_.get();
  sources.session_runtime = session_runtime();
  // The current hook's delivery; without one the snapshot shows consent off.
  sources.forensic_status = [hook = backend_dispatch_hook()]() -> std::optional<Json> {
    // The hook is captured by value, but its delivery is looked up on every call, so a delivery
    // that is absent at that moment gives std::nullopt instead of a null access.
    if (!hook || !hook->forensic_delivery()) return std::nullopt;
    return hook->forensic_delivery()->status();
  };
  // Each owner's read-out; one not built yet has its first figures, the sources' defaults.
  if (LiveTelemetrySender* sender = outbound_.live_telemetry_if_made()) sources.sender = sender->sender_figures();
  sources.runtime_loop = runtime_loop_timing_;
  // Nothing is built just to be measured: a null upload leaves the default figures in place, as do
  // the missing freeze diagnostics and flight session below.
  if (TeleportMarkerUpload* upload = outbound_.teleport_marker_upload_if_made()) {
    sources.teleport_marker_upload = upload->upload_stats();
  }
  if (client_freeze_diagnostics_) sources.freeze_diagnostic_uploads = client_freeze_diagnostics_->figures().upload_stats;
  if (flight_session_) sources.gate = flight_session_->terminal_finish_gate().record();
  return telemetry_sender_diagnostics(sources);
}

}  // namespace flyvane_v2::launcher
