// The window side of the flight-session core and the telemetry point: the host through
// which the core's pipeline, its pre-start buffer and the point reach the window and its
// neighbours, and the window's answer to the core's events (the flight's own per-sample state
// is the core's). Operations of subsystems not built yet answer as their placeholders.
#include <algorithm>
#include <exception>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/rules/live_score_visible.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/core/flight/feeds/nav_fma_readiness.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/pages/window_live_score.hpp"

namespace flyvane_v2::launcher {

class CockpitPipelineHost final : public SamplePipelineHost,
                                  public TelemetryPointHost,
                                  public PreStartBufferWindow,
                                  public FlightSessionEvents {
 public:
  explicit CockpitPipelineHost(CockpitLauncherUI& ui) : ui_(ui) {}

  // ---- both (and the buffer's log)
  core::SessionTelemetryRuntimeState& session_runtime() override { return *ui_.session_runtime(); }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  std::optional<PublishedSample> msfs_operational_sample() override {
    // Asked of the listener afresh, not of the poll's snapshot: the gate goes on only while
    // the probe's sample is still the one the listener names operational, so a sample that a
    // newer datagram replaced during the tick is left for the next tick (which takes the newer
    // one with its own payload). A listener without a freshness qualification passes it.
    const std::shared_ptr<TelemetryListenerPort> listener =
        ui_._sources()._listener_for_source_key(std::string(MSFS_SOURCE_KEY));
    if (!listener) return std::nullopt;
    const std::shared_ptr<const ListenerSnapshot> now = listener->snapshot();
    if (!now || !now->qualification) return std::nullopt;
    return now->qualification->operational_sample;
  }

  // ---- pipeline
  bool intake(const PipelineSample& sample, std::int64_t listener_packet_count,
              std::optional<bool> locked_session_identity_continuity, Json* landing_sensor_samples,
              std::span<const core::RateFeedEntry> rate_feed) override {
    if (landing_sensor_samples == nullptr) {
      return ui_.session_runtime()->update_latest_sample(sample, listener_packet_count,
                                                         locked_session_identity_continuity, nullptr, rate_feed);
    }
    return ui_.session_runtime()->update_latest_sample(sample, listener_packet_count,
                                                       locked_session_identity_continuity,
                                                       std::move(*landing_sensor_samples), rate_feed);
  }
  std::optional<Json> xplane_landing_evidence_samples_since(std::int64_t source_sequence) override {
    const std::shared_ptr<TelemetryListenerPort>& listener = ui_._sources().xplane_udp_listener();
    ListenerLandingSamples* ring = listener ? listener->capabilities().landing_samples : nullptr;
    if (ring == nullptr) return std::nullopt;
    return ring->landing_evidence_samples_since(source_sequence);
  }
  std::vector<core::RateFeedEntry> msfs_rate_feed_since(std::int64_t listener_packet_sequence) override {
    const std::shared_ptr<TelemetryListenerPort>& listener = ui_._sources().msfs_udp_listener();
    ListenerRateFeed* ring = listener ? listener->capabilities().rate_feed : nullptr;
    if (ring == nullptr) return {};
    return ring->rate_feed_since(listener_packet_sequence);
  }
  core::RuntimeStageCallback* active_xplane_runtime_stage_timer() override {
    return ui_._active_xplane_runtime_stage_timer();
  }
  std::int64_t& consumed_packet_count(std::string_view source_name) override {
    return ui_._sources()._auto_source_state(source_name).last_consumed_packet_count;
  }
  void set_latest_sample(const PipelineSample& sample) override { ui_._set_latest_msfs_sample(sample); }
  void update_detected_profile_hint(const ListenerPayload& raw_payload) override {
    ui_._aircraft_detection().update_detected_profile_hint(raw_payload);
  }
  // The buffer's: its samples belong to the hint they were buffered under.
  std::optional<std::string> detected_profile_hint() override {
    return ui_._aircraft_detection().detected_profile_hint();
  }
  core::AircraftDetectionSummary aircraft_detection_summary() override {
    return ui_._aircraft_detection().shared_summary();
  }
  void reconcile_active_session_identity(const ListenerPayload& raw_payload) override {
    // Every consumed sample: the tracker's current summary, no new observation.
    WindowSessionIdentity& identity = ui_._session_identity_state();
    if (identity._active_canonical_session_metadata() == nullptr) return;
    const core::LauncherSettings collected = ui_._settings()._collect_settings_from_vars();
    (void)identity._reconcile_active_session_identity(&collected, raw_payload, false);
  }
  void commit_aircraft_profile_after_movement() override { ui_._aircraft_detection().commit_after_movement(); }
  void queue_pending_teleport_marker_upload() override {
    ui_._ensure_teleport_marker_upload()._queue_pending_teleport_marker_upload();
  }
  void log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed) override {
    ui_._log_msfs_landing_pipeline_sample(sample, phase_changed);
  }
  void maybe_finalize_post_landing(const PipelineSample& sample) override {
    if (sample) ui_._flight_session_core()._maybe_finalize_post_landing(*sample);
  }
  void maybe_play_passenger_reaction() override {
    if (PassengerReactionWindow* reactions = ui_.passenger_reactions()) reactions->maybe_play_passenger_reaction();
  }
  void observe_msfs_nav_diagnostics(const core::TelemetrySample& sample, const Json& raw_payload) override {
    auto* collector = dynamic_cast<MsfsNavDiagnosticCollector*>(ui_.msfs_nav_diagnostics());
    if (collector == nullptr) return;
    launcher::observe_msfs_nav_diagnostics(collector, ui_._settings().current_settings().normalized(),
                                           aircraft_detection_summary().members(), *ui_.session_runtime(),
                                           ui_.app_context().client_version, sample, raw_payload);
  }
  void observe_runway_geometry_diagnostics(std::string_view source_name, const core::TelemetrySample& sample,
                                           const ListenerPayload& raw_payload) override {
    ui_._observe_runway_geometry_diagnostics(source_name, sample, raw_payload);
  }
  void maybe_record_xplane_rule_audit(const core::TelemetrySample& sample, const ListenerPayload& raw_payload,
                                      const Json* diagnostics) override {
    ui_._maybe_record_xplane_rule_audit(sample, raw_payload, diagnostics);
  }

  // ---- telemetry point
  std::string current_source_key() override { return ui_._sources()._current_source_key().value_or(""); }
  std::string settings_sim_mode() override { return ui_._settings()._collect_settings_from_vars().sim_mode; }
  std::string effective_active_profile_name() override {
    return ui_._sources().effective_active_profile_name(ui_._settings()._collect_settings_from_vars());
  }
  ListenerPayload active_listener_latest_payload() override {
    return ui_._sources()._active_listener_published_payload();
  }
  std::shared_ptr<const Json> active_listener_latest_diagnostics() override {
    return ui_._sources()._active_listener_latest_diagnostics();
  }
  Json resolve_simbrief_payload_for_context(const core::TelemetrySample&) override {
    return ui_._simbrief_plans().resolve_payload_for_context();
  }
  std::string active_telemetry_metadata_source() override { return ui_._sources()._active_telemetry_metadata_source(); }
  Json runtime_detection_metadata(const ListenerPayload& payload, std::string_view runtime_profile,
                                  std::string_view sim_mode) override {
    const Json* body = payload.body();
    return ui_._runtime_detection_metadata(body == nullptr || body->is_null() ? ListenerPayload() : payload,
                                           runtime_profile, sim_mode);
  }
  std::optional<CanonicalSessionView> active_canonical_session_metadata(std::string_view session_id) override {
    return ui_._session_identity_state().canonical_session_view(session_id);
  }
  PublishedSample canonical_outbound_telemetry_sample(const PipelineSample& sample,
                                                      std::string_view session_id) override {
    return ui_._session_identity_state()._canonical_outbound_telemetry_sample(sample, session_id);
  }
  bool msfs_landing_debug_focus(const core::TelemetrySample& sample) override {
    return ui_._msfs_landing_debug_focus(&sample);
  }
  void refresh_sidebar_status() override {}

  // ---- the core's events
  void phase_changed(const FlightPhaseChanged& event) override { ui_._set_phase_text(event.phase); }
  void score_panel_changed(const core::live_score::ScorePanelTexts& texts) override {
    ui_._show_score_panel_texts(texts);
  }
  void point_ready(TelemetryPoint point) override { ui_._hand_over_live_telemetry_point(std::move(point)); }

 private:
  CockpitLauncherUI& ui_;
};

FlightSessionCore& CockpitLauncherUI::_flight_session_core() {
  if (!flight_session_) {
    sample_pipeline_host_ = std::make_shared<CockpitPipelineHost>(*this);
    if (!window_live_score_) window_live_score_ = make_window_live_score();
    FlightSessionWindows windows{*sample_pipeline_host_, *window_live_score_, *window_live_score_,
                                 *sample_pipeline_host_, *sample_pipeline_host_, *sample_pipeline_host_};
    windows.terminal_finish_gate = TerminalFinishGatePort{
        .transport_runtime = [this] { return client_transport_runtime_.get(); },
        .log = [this](std::string_view line) { append_log(line); },
    };
    windows.terminal_dispatch = TerminalDispatchPort{
        .log = [this](const std::string& line) { append_log(line); },
        .log_client_http_result = [this](std::string_view action,
                                         const Json& timing) { _log_client_http_result(action, timing); },
        .mark_api_key_invalid =
            [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                   const std::optional<std::string>& detail) {
              if (_backend_send_blocks()) _backend_send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail);
            },
        .mark_backend_session_invalid =
            [this](std::string_view endpoint, std::optional<std::int64_t> http_status, const std::string& session_id,
                   const std::string& flight_id) {
              if (_backend_send_blocks()) {
                _backend_send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id);
              }
            },
    };
    windows.finish = FinishWindowPort{
        .log = [this](std::string_view line) { append_log(line); },
        .window_gone = [this] { return _ui_root_destroyed(); },
        .show_session_state = [this](std::string_view text) { _set_session_state_text(text); },
        .show_warning =
            [this](const std::string& title, const std::string& message) {
              try {
                if (!interp().root_exists()) return;
                interp().call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", title,
                               "-message", message});
              } catch (const std::exception&) {
                // The log line is written; the close goes on without the dialog.
              }
            },
        .open_address = [this](std::string_view url, std::string_view label) { return _open_external_url(url, label); },
        .msfs_source_selected =
            [this] { return _settings()._collect_settings_from_vars().sim_mode.starts_with("msfs"); },
        .settings_server_url = [this] { return _settings().current_settings().server_url; },
        .api_key_auth_invalid = [this] { return backend_send_blocks_->_is_api_key_auth_invalid(); },
        .transport_runtime = [this] { return client_transport_runtime_.get(); },
        .finish_sender = [this]() -> std::shared_ptr<integrations::FinishDispatchSender> {
          return backend_dispatch_hook();
        },
        .form_server_url = [this] { return _settings()._collect_settings_from_vars().server_url; },
        .current_public_flight_id = [this] { return _current_public_flight_id(); },
        .dispatch_flight_evidence =
            [this](const FlightEvidenceUploadArgs& args) {
              _ensure_flight_evidence_upload()._dispatch_flight_evidence_non_blocking(args);
            },
        .archive_session_metadata = [this] { _session_identity_state()._archive_active_session_metadata(); },
        .release_session_holds =
            [this] {
              _forget_session_simbrief_payloads();
              _backend_send_blocks()->_clear_backend_session_invalid_state();
              _sources()._reset_auto_source_session_lock("flight_finished");
            },
        .show_finished_session =
            [this](std::string_view phase) {
              _set_phase_text(phase);
              _refresh_runtime_summary();
              _refresh_sidebar_status();
            },
    };
    windows.finish_assembly = finish_assembly_context();
    flight_session_ = std::make_unique<FlightSessionCore>(
        windows, collaborators_.monotonic_clock, collaborators_.wall_clock,
        collaborators_.make_session_runtime ? collaborators_.make_session_runtime() : nullptr);
    flight_session_->set_operation_timing(operation_timing_slot_.get());
    _install_start_recovery();
    _install_start_gate();
  }
  return *flight_session_;
}

std::shared_ptr<WindowLiveScore> CockpitLauncherUI::make_window_live_score() {
  return std::make_shared<WindowLiveScore>(WindowLiveScoreContext{
      .session_runtime = [this] { return session_runtime(); },
      .append_log = [this](std::string_view line) { append_log(line); },
      .msfs_landing_debug = [this] { return msfs_landing_debug_; },
      .rule_engine = [this] { return rule_engine_.get(); },
      .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .effective_active_profile_name =
          [this](const core::LauncherSettings& settings) { return _effective_active_profile_name(settings); },
      .active_listener_latest_payload = [this] { return _sources()._active_listener_latest_payload(); },
      .canonical_session_metadata = [this]() -> const core::CanonicalSessionMetadata* {
        return _session_identity_state()._active_canonical_session_metadata();
      },
      .detection_metadata = [this]() -> DetectionMetadata& { return _aircraft_detection().metadata(); },
  });
}

void CockpitLauncherUI::_hand_over_live_telemetry_point(TelemetryPoint point) {
  ++live_telemetry_points_handed_over_;
  if (collaborators_.take_live_telemetry_point) {
    collaborators_.take_live_telemetry_point(std::move(point));
    return;
  }
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::dispatch_live_telemetry_sample);
  _live_telemetry()._dispatch_live_telemetry_sample(std::move(point));
}

void CockpitLauncherUI::_consume_listener_sample(const ListenerSampleInput& input) {
  if (!session_runtime()) {
    // Without a session runtime nothing can take the sample; the packet still counts as seen.
    AutoSimSourceState& state = _sources()._auto_source_state(input.source_name);
    state.last_consumed_packet_count = std::max(state.last_consumed_packet_count, input.packet_count);
    return;
  }
  _flight_session_core().consume(input.sample, ConsumeArguments{input.raw_payload, input.normalized_diagnostics.get(),
                                                                input.packet_count, input.source_name,
                                                                input.emit_msfs_landing_debug});
}

void CockpitLauncherUI::_stream_sample_for_active_session(const std::shared_ptr<core::TelemetrySample>& sample,
                                                          const Json* extra_metadata) {
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::stream_sample_for_active_session);
  if (!session_runtime()) return;
  _flight_session_core().stream_sample_for_active_session(sample, extra_metadata);
}

bool CockpitLauncherUI::_reset_stale_active_session_before_stream(const core::TelemetrySample& sample) {
  if (!session_runtime()) return false;
  return _flight_session_core().reset_stale_active_session_before_stream(sample);
}

void CockpitLauncherUI::_maybe_record_xplane_rule_audit(const core::TelemetrySample& sample,
                                                        const ListenerPayload& raw_payload, const Json* diagnostics) {
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::maybe_record_xplane_rule_audit);
  const std::string phase = session_runtime() ? session_runtime()->phase().detected_phase : std::string();
  // The record's raw focus takes no freshness member, so the payload's JSON is not written for it.
  xplane_rule_audit_gate_.record(sample, phase, _settings().current_settings().xplane_profile, raw_payload.body(),
                                 diagnostics, std::filesystem::path(context_.config_dir));
}

namespace {

RunwayFeedContext cockpit_runway_context(const CockpitLauncherUI& ui, const core::LauncherSettings& normalized,
                                         std::string_view current_source_key, const CanonicalSessionView* canonical) {
  return RunwayFeedContext{normalized,
                           ui.session_runtime(),
                           ui.app_context().client_version,
                           canonical,
                           ui._simbrief_plans().active_session() ? &*ui._simbrief_plans().active_session() : nullptr,
                           ui._runway_geometry_control_sender()->bound() ? ui._runway_geometry_control_sender() : nullptr,
                           current_source_key};
}

}  // namespace

void CockpitLauncherUI::_bind_runway_geometry_control_sender() {
  runway_geometry_control_sender_->release();
  runway_geometry_control_sender_ = std::make_shared<RunwayControlSender>();
  if (!_sources().msfs_udp_listener() || _sources().msfs_udp_listener()->capabilities().runway_control == nullptr)
    return;
  // Weak: a collector that still holds the sender never keeps a replaced listener alive.
  std::weak_ptr<TelemetryListenerPort> listener = _sources().msfs_udp_listener();
  runway_geometry_control_sender_->bind(
      [listener](std::string_view request_uuid, std::string_view arrival_icao, std::string_view capture_stage) {
        if (const std::shared_ptr<TelemetryListenerPort> current = listener.lock()) {
          return current->capabilities().runway_control->request_runway_geometry(request_uuid, arrival_icao,
                                                                                 capture_stage);
        }
        return RunwayControlAnswer{false, std::string(RunwayControlSender::UNAVAILABLE)};
      });
}

void CockpitLauncherUI::_observe_runway_geometry_diagnostics(std::string_view source_name,
                                                             const core::TelemetrySample& sample,
                                                             const ListenerPayload& raw_payload) {
  auto* collector = dynamic_cast<RunwayGeometryCollector*>(runway_geometry_diagnostics_.get());
  if (collector == nullptr) return;
  const core::LauncherSettings normalized = _settings().current_settings().normalized();
  const std::optional<CanonicalSessionView> canonical = _session_identity_state().canonical_session_view();
  observe_runway_geometry_diagnostics(*collector,
                                      cockpit_runway_context(*this, normalized, "", canonical ? &*canonical : nullptr),
                                      source_name, sample, *raw_payload.body());  // reads no freshness member
}

void CockpitLauncherUI::_request_post_landing_runway_geometry(const core::TelemetrySample* sample,
                                                              std::string_view profile_name,
                                                              const Json& terminal_landing_evidence,
                                                              const Json& final_attempt, bool landing_eligible) {
  auto* collector = dynamic_cast<RunwayGeometryCollector*>(runway_geometry_diagnostics_.get());
  if (collector == nullptr || sample == nullptr) return;
  const core::LauncherSettings normalized = _settings().current_settings().normalized();
  (void)_flight_session_core();
  const std::string source_key = sample_pipeline_host_->current_source_key();
  const std::optional<CanonicalSessionView> canonical = _session_identity_state().canonical_session_view();
  request_post_landing_runway_geometry(*collector,
                                       cockpit_runway_context(*this, normalized, source_key,
                                                              canonical ? &*canonical : nullptr),
                                       sample, profile_name, terminal_landing_evidence, final_attempt,
                                       landing_eligible);
}

void CockpitLauncherUI::_show_score_panel_texts(const core::live_score::ScorePanelTexts& texts) {
  vars_.flight_score_total_var.show(texts.total);
  vars_.flight_score_last_event_var.show(texts.last_event);
  vars_.flight_score_recent_var.show(texts.recent);
}

void CockpitLauncherUI::_refresh_nav_fma_probe_readiness(std::optional<bool> listener_running,
                                                         std::optional<std::string_view> profile_name) {
  if (!nav_fma_probe_) return;
  _flight_session_core().run_observational_step("NAV/FMA probe readiness", [&] {
    const bool running = listener_running.value_or(_sources().xplane_udp_listener() != nullptr &&
                                                   _sources().xplane_udp_listener()->running());
    vars_.nav_fma_probe_status_var.set(compose_nav_fma_probe_readiness(
        nav_fma_probe_->diagnostics(), running, profile_name, nav_fma_probe_->candidate_datarefs().size()));
  });
}

}  // namespace flyvane_v2::launcher
