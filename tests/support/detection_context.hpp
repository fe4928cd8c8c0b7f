// The detection's context over a test's stand-in window: every entry calls the stand-in's
// method of the same name, so a fake keeps its state and answers as plain members.
#pragma once

#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"

namespace flyvane_v2::test {

// Builds an AircraftDetectionContext whose callbacks all forward to one window object. Each lambda
// captures the window by reference, so the context owns nothing and the window must outlive it and
// any copied callback. Nothing is read while the context is built, so a change made to the window
// later shows at the next callback. Window is a template parameter: a fake needs no base class,
// only members that accept these arguments and return convertible results.
template <class Window>
launcher::AircraftDetectionContext detection_context(Window& w) {
  // Designated initializers must keep the order in which the struct declares its fields, so a new
  // entry goes at its declared place.
  return launcher::AircraftDetectionContext{
      .collected_settings = [&w] { return w.collected_settings(); },
      .current_source_key = [&w](const core::LauncherSettings& settings) { return w.current_source_key(settings); },
      .advanced_profile_override_enabled = [&w] { return w.advanced_profile_override_enabled(); },
      .active_listener_latest_payload = [&w] { return w.active_listener_latest_payload(); },
      .append_log = [&w](std::string_view line) { w.append_log(line); },
      .msfs_profile_context = [&w] { return w.msfs_profile_context(); },
      .xplane_profile_application = [&w] { return w.xplane_profile_application(); },
      .session_active = [&w] { return w.session_active(); },
      .detected_phase = [&w] { return w.detected_phase(); },
      .pre_start_buffer_has_entries = [&w] { return w.pre_start_buffer_has_entries(); },
      .clear_pre_start_buffer =
          [&w](std::string_view reason, bool reset_recovery_session) {
            w.clear_pre_start_buffer(reason, reset_recovery_session);
          },
      .reset_detection_caches = [&w] { w.reset_detection_caches(); },
      .commit_active_session_identity = [&w](std::string_view reason) { w.commit_active_session_identity(reason); },
      .xplane_listener_status = [&w] { return w.xplane_listener_status(); },
      .flight_running = [&w] { return w.flight_running(); },
      .start_xplane_listener_automatic = [&w] { w.start_xplane_listener_automatic(); }};
}

}  // namespace flyvane_v2::test
