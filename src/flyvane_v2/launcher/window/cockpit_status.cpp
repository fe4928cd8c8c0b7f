// The sidebar status and runtime summary of the window: the texts, and the window's
// refreshes that gather what they are computed from (the runtime summary's ends with the
// score panel).
#include "flyvane_v2/launcher/window/cockpit_status.hpp"

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/flight_clock.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

// Turns the state of the listener, flight and settings into the short texts of the sidebar and the
// runtime summary. The two text functions work on their arguments alone, while the window's
// refresh methods gather the inputs and show the results. The sidebar refresh goes on to update
// the start controls, and the summary refresh ends with the score panel.
SidebarStatusTexts sidebar_status_texts(const SidebarStatusInputs& in) {
  SidebarStatusTexts out;
  // The order sets the priority: a stale stream hides a running flight, so stale and running
  // together read "STALE". "LISTENING" is what remains, and it also covers a listener that is not
  // running.
  if (in.msfs_stream_stale) {
    out.connection = "STALE";
  } else if (in.flight_running) {
    out.connection = "RUNNING";
  } else if (in.listener_running && in.has_sample) {
    out.connection = "LIVE";
  } else {
    out.connection = "LISTENING";
  }
  const std::string followed = in.source_key ? source_key_in_capitals(*in.source_key) : std::string();
  if (in.auto_mode) {
    out.sim = followed.empty() ? "AUTO" : "AUTO -> " + followed;
  } else {
    // In manual mode a missing source key reads "XPLANE"; in auto mode it reads plain "AUTO".
    out.sim = followed.empty() ? "XPLANE" : followed;
  }
  out.profile = in.profile.empty() ? "-" : in.profile;
  // Presence is tested first, so an empty key reads "MISSING" even while an earlier key is still
  // marked invalid.
  if (!in.api_key_present) {
    out.api = "MISSING";
  } else if (in.api_key_invalid) {
    out.api = "INVALID";
  } else {
    out.api = "CONFIGURED";
  }
  return out;
}

// Trims and capitalises each field and puts a placeholder for a blank one: " eddf ", "", "a320"
// and "" give "Route: EDDF -> ---- | AC A320 | RWY -".
std::string route_summary_text(std::string_view dep, std::string_view arr, std::string_view aircraft,
                               std::string_view runway) {
  const auto field = [](std::string_view value, std::string_view empty) {
    // Stripping comes before the test for empty, so a field of spaces gets the placeholder too.
    const std::string upper = text::to_upper(text::strip(value));
    return upper.empty() ? std::string(empty) : upper;
  };
  return "Route: " + field(dep, "----") + " -> " + field(arr, "----") + " | AC " + field(aircraft, "----") + " | RWY " +
         field(runway, "-");
}

void CockpitLauncherUI::_refresh_sidebar_status() {
  // Measures until the method returns, so the start controls' refresh at the end is included.
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::refresh_sidebar_status);
  // Read from the form, so edits that are not saved yet already show in the sidebar.
  const core::LauncherSettings current = _settings()._collect_settings_from_vars();
  SidebarStatusInputs in;
  in.auto_mode = is_auto_sim_mode(current.sim_mode);
  in.source_key = _sources()._current_source_key(&current);
  const std::optional<core::ListenerStatusView> status = _sources()._active_listener_status();
  // Staleness counts only while MSFS is the followed source; for another source the same freshness
  // state does not give "STALE".
  in.msfs_stream_stale = in.source_key == MSFS_SOURCE_KEY && status && status->freshness_state == "stale";
  in.flight_running = _flight_session_core().flight_clock().running();
  in.listener_running = status && status->running;
  in.has_sample = status && status->has_sample;
  // A detected profile outranks the chosen one. With no hint and no known source the profile stays
  // empty and is shown as "-".
  if (const std::optional<std::string>& hint = _aircraft_detection().detected_profile_hint(); hint && !hint->empty()) {
    in.profile = *hint;
  } else if (in.source_key == MSFS_SOURCE_KEY) {
    in.profile = current.msfs_profile;
  } else if (in.source_key == XPLANE_SOURCE_KEY) {
    in.profile = current.xplane_profile;
  }
  // A key made only of spaces counts as missing.
  const std::string key = text::strip(current.pilot_api_key);
  in.api_key_present = !key.empty();
  in.api_key_invalid = outbound_.send_blocks()->_is_api_key_auth_invalid();
  const SidebarStatusTexts texts = sidebar_status_texts(in);
  vars_.connection_status_var.show(texts.connection);
  vars_.selected_sim_var.show(texts.sim);
  vars_.selected_profile_var.show(texts.profile);
  vars_.api_status_var.show(texts.api);
  vars_.setup_hint_var.show(_settings()._setup_incomplete_hint(&current));
  _flight_session_core().start_gate()._refresh_start_controls();
}

void CockpitLauncherUI::_refresh_runtime_summary() {
  vars_.route_summary_var.show(route_summary_text(vars_.dep_var.get_text(), vars_.arr_var.get_text(),
                                                 vars_.aircraft_var.get_text(), vars_.runway_var.get_text()));
  // The clock is passed as a callable, so the flight clock decides whether to read it; without an
  // injected clock the system's monotonic time is used.
  const double elapsed = _flight_session_core().flight_clock().shown_elapsed_sec([this] {
    return collaborators_.monotonic_clock ? collaborators_.monotonic_clock() : iso_time::monotonic_seconds();
  });
  vars_.runtime_summary_var.show("Runtime: " + core::format_runtime(elapsed));
  // The score panel follows the runtime with every tick, not only when an update is applied.
  _flight_session_core().refresh_flight_score_panel();
}

}  // namespace flyvane_v2::launcher
