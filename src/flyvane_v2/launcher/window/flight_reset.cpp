// The Flight page's Reset: the window back to the pre-flight state. A running flight ends
// through the ordinary stop first, so its finish is still handed on; a start whose answer
// has not come back is invalidated, so that answer cannot bring the session back. Nothing
// is caught: a step that fails ends the reset there. Tk thread only.
#include <mutex>
#include <utility>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/launcher/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_reset_flight() {
  _settings()._stop_passenger_reaction();
  if (is_flight_running()) (void)_stop_flight();

  // A start still waiting for the backend belongs to the flight being reset: its answer is
  // made stale, Start works again at once, and its buffered samples are not replayed.
  const std::optional<std::int64_t> generation =
      flight_start_ ? flight_start_->_invalidate_start_in_flight() : std::nullopt;
  if (generation) {
    append_log("Start reliability | start_invalidated reason=flight_reset generation=" + std::to_string(*generation));
  }
  _cancel_pre_start_buffer_replay();

  _backend_send_blocks()->_clear_backend_session_invalid_state();
  _flight_session_core().reset_flight_state();
  simbrief_plans_.forget_session_plans();
  _session_identity_state().clear_active_session_metadata();
  // A Start waiting for a SimBrief capture is dropped, and a fetch in flight is made stale;
  // its late result changes nothing, so the status lines leave "loading" here.
  _clear_pending_simbrief_start("flight_reset", true);
  _refresh_simbrief_status_indicator();
  // Also opens the terminal finish gate.
  _reset_telemetry_sender_diagnostics();
  _reset_runtime_stage_profiler();
  // What the diagnostic collectors hold leaves with the ended flight session.
  if (auto* nav = dynamic_cast<MsfsNavDiagnosticCollector*>(msfs_nav_diagnostics_.get())) nav->end_session();
  if (auto* runway = dynamic_cast<RunwayGeometryCollector*>(runway_geometry_diagnostics_.get())) runway->end_session();
  session_runtime()->deactivate();
  _sources()._reset_auto_source_session_lock("flight_reset");
  _flight_session_core().reset_live_score_history();
  vars_.phase_var.set(session_runtime()->phase().detected_phase);
  vars_.session_state_var.set(SESSION_STOPPED_TEXT);
  vars_.session_started_var.set(STARTED_NONE_TEXT);
  _refresh_runtime_summary();
  _refresh_sidebar_status();
  append_log("Flight runtime reset to preflight.");
}

}  // namespace flyvane_v2::launcher
