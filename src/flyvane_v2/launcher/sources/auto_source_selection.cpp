// AUTO source selection: the first stable source is promoted and locked for the session at
// once, and the other simulator's path is stopped; the lock is released only outside an
// active session, which restarts probing of both simulators.
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"

namespace flyvane_v2::launcher {

// Looks up the source's record and leaves the verdict to the free function of the same name
// without the underscore.
bool TelemetrySources::_auto_source_is_stable_candidate(std::string_view source_key) {
  return auto_source_is_stable_candidate(_auto_source_state(source_key));
}

// Decides in a fixed order: a lock wins, then a current selection that is still usable, then the
// better of the two candidates. Outside AUTO mode it changes nothing.
void TelemetrySources::_maybe_update_auto_source_selection(const core::ListenerProbe& msfs_probe,
                                                           const core::ListenerProbe& xplane_probe) {
  // The probes have graded both records already; the decision reads only the records.
  (void)msfs_probe;
  (void)xplane_probe;
  if (!is_auto_sim_mode(context_.settings()._collect_settings_from_vars().sim_mode)) return;
  // With a lock in place the selection is only brought into line with it; health no longer
  // matters.
  if (auto_source_selection_.locked_source_key() && _resolved_auto_source_key()) {
    auto_source_selection_.follow_locked_source();
    return;
  }
  if (const auto selected = normalized_source_key(auto_source_selection_.selected_source_key())) {
    const std::string& health = _auto_source_state(*selected).health_state;
    // Keeps the selection from flapping. With MSFS selected and "degraded", a "healthy" X-Plane
    // does not take over; only another health state opens the choice again.
    if (health == "healthy" || health == "degraded") return;
  }
  const auto best =
      best_auto_source_candidate(_auto_source_state(MSFS_SOURCE_KEY), _auto_source_state(XPLANE_SOURCE_KEY));
  if (!best) {
    auto_source_selection_.clear_selection();
    return;
  }
  _promote_auto_source(best, "stable_probe_flow");
}

// Selects the source and locks it in the same step. An unusable key, or the one already selected,
// makes promote return false, and then there is neither a log line nor a lock.
void TelemetrySources::_promote_auto_source(const std::optional<std::string>& source_key, std::string_view reason) {
  if (!auto_source_selection_.promote(source_key, monotonic_now())) return;
  const auto key = auto_source_selection_.selected_source_key();
  context_.window().log("AUTO simulator source selected: " + source_key_in_capitals(*key) + " (" + std::string(reason) +
                      ").");
  _lock_auto_source_after_selection(key, reason);
}

void TelemetrySources::_lock_auto_source_after_selection(const std::optional<std::string>& source_key,
                                                         std::string_view reason) {
  const auto key = normalized_source_key(source_key);
  if (!key || !is_auto_sim_mode(context_.settings()._collect_settings_from_vars().sim_mode)) return;
  const auto previous = auto_source_selection_.lock(*key);
  // Only a changed lock is logged, but the cleanup below runs on a repeated lock of the same key
  // too.
  if (previous != key)
    context_.window().log("AUTO simulator source locked for session: " + source_key_in_capitals(*key) + ".");
  _enforce_auto_source_lock_cleanup(key, reason);
}

// Stops the path of the simulator that was not chosen; without a usable key it does nothing. The
// reason only goes into the log lines.
void TelemetrySources::_enforce_auto_source_lock_cleanup(const std::optional<std::string>& selected_source_key,
                                                         std::string_view reason) {
  const auto key = normalized_source_key(selected_source_key);
  const std::string why(reason);
  if (key == XPLANE_SOURCE_KEY) {
    // Same order as in _stop_owned_runtime_paths: pause first, then pending launches, then the
    // connector, then the listener.
    msfs_connector_manager_->set_lifecycle_paused(true);
    const std::int64_t discarded = _clear_pending_msfs_connector_launch_results();
    (void)_stop_msfs_connector(true);
    if (msfs_udp_listener_) _stop_msfs_listener(true);
    if (discarded > 0) {
      context_.window().log("AUTO inactive-source cleanup: discarded " + std::to_string(discarded) +
                          " stale MSFS connector launch result(s) (" + why + ").");
    }
    context_.window().log("AUTO inactive-source cleanup: MSFS path stopped after XPLANE lock (" + why + ").");
  } else if (key == MSFS_SOURCE_KEY) {
    // Lifts a pause that an earlier X-Plane lock or a full stop may have left behind.
    msfs_connector_manager_->set_lifecycle_paused(false);
    if (xplane_udp_listener_) _stop_xplane_listener(true);
    context_.window().log("AUTO inactive-source cleanup: X-Plane path stopped after MSFS lock (" + why + ").");
  }
}

// Turns an existing selection into a lock. An existing lock is left as it is, and without a
// resolved source nothing happens.
void TelemetrySources::_maybe_lock_auto_source_for_session() {
  if (!is_auto_sim_mode(context_.settings()._collect_settings_from_vars().sim_mode)) return;
  if (normalized_source_key(auto_source_selection_.locked_source_key())) return;
  if (const auto key = _resolved_auto_source_key()) _lock_auto_source_after_selection(key, "session_lock");
}

void TelemetrySources::_reset_auto_source_session_lock(std::string_view reason) {
  // The lock outlives anything that happens during a session; only a settings change is worth a
  // log line, since the user might expect it to take effect.
  if (context_.flight().session_active()) {
    if (reason == "settings_applied") {
      context_.window().log(
          "Aircraft/source settings changed during active session; locked source and effective adapter remain "
          "unchanged.");
    }
    return;
  }
  // A reference into the selection's own state, so it has to be read before release() empties it.
  const std::optional<std::string>& locked = auto_source_selection_.locked_source_key();
  if (locked && !text::strip(*locked).empty()) {
    context_.window().log("AUTO simulator source lock released: " + std::string(reason) + ".");
  }
  const auto previous = auto_source_selection_.release();
  // Probing restarts only if a lock was really held and the reason is not "settings_applied". The
  // aircraft detection is unlocked in either case.
  if (previous && reason != "settings_applied") _resume_auto_source_probes(reason);
  context_.aircraft_detection().unlock(reason);
}

// Gives up quietly while the startup update decision is pending, when the settings cannot be read,
// or outside AUTO mode. Otherwise the pause is lifted and both listeners started before the
// statuses are refreshed, so these show the new state.
void TelemetrySources::_resume_auto_source_probes(std::string_view reason) {
  if (context_.window().startup_update_decision_pending()) return;
  std::string mode;
  try {
    mode = context_.settings()._collect_settings_from_vars().sim_mode;
  } catch (const std::exception&) {
    return;
  }
  if (!is_auto_sim_mode(mode)) return;
  msfs_connector_manager_->set_lifecycle_paused(false);
  _start_xplane_listener(true);
  _start_msfs_listener(true);
  _refresh_xplane_listener_status();
  _refresh_msfs_listener_status();
  _refresh_msfs_connector_status();
  context_.window().log("AUTO simulator probing resumed: " + std::string(reason) + ".");
}

// Last attempt to settle on a source as a session starts. Gathering the probes comes first because
// the selection reads the graded records, not the probes passed to it.
void TelemetrySources::_bootstrap_auto_source_selection_for_session() {
  if (!is_auto_sim_mode(context_.settings()._collect_settings_from_vars().sim_mode)) return;
  if (normalized_source_key(auto_source_selection_.locked_source_key())) return;
  const core::ListenerProbe msfs_probe = _gather_listener_probe(MSFS_SOURCE_KEY);
  const core::ListenerProbe xplane_probe = _gather_listener_probe(XPLANE_SOURCE_KEY);
  _maybe_update_auto_source_selection(msfs_probe, xplane_probe);
  // Needed although a promotion locks by itself: a source that was already selected and still
  // healthy makes the update return early, without a lock.
  _maybe_lock_auto_source_for_session();
  if (_resolved_auto_source_key()) return;
  const core::AutoSimSourceState& msfs = _auto_source_state(MSFS_SOURCE_KEY);
  const core::AutoSimSourceState& xplane = _auto_source_state(XPLANE_SOURCE_KEY);
  context_.window().log("AUTO simulator source selection inconclusive at session start (msfs=" + msfs.health_state + "/" +
                      msfs.health_reason + ", xplane=" + xplane.health_state + "/" + xplane.health_reason + ").");
}

// Stops both simulators' paths whichever is locked, and leaves selection and lock as they are. The
// pause stays set until resumed probing or the cleanup after an MSFS lock lifts it.
void TelemetrySources::_stop_owned_runtime_paths(bool quiet) {
  msfs_connector_manager_->set_lifecycle_paused(true);
  (void)_quiesce_msfs_connector_launch();
  (void)_stop_msfs_connector(quiet);
  _stop_msfs_listener(true);
  if (xplane_udp_listener_) _stop_xplane_listener(true);
}

}  // namespace flyvane_v2::launcher
