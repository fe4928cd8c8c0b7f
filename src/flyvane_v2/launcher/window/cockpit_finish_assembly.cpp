// What the flight core's finish assembly reads of the rooms and services around it: the
// session identity, the SimBrief plans, the active listener's detection, the log panel, the
// versions, the runway geometry request and the event builder (the form's settings are the
// core's). Given to
// the core once, when it is built; the assembly itself is the core's.
#include <memory>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

core::FinishAssemblyContext CockpitLauncherUI::finish_assembly_context() {
  return core::FinishAssemblyContext{
      .effective_active_profile_name =
          [this](const core::LauncherSettings& settings) { return _effective_active_profile_name(settings); },
      .active_canonical_session_metadata =
          [this](std::string_view session_id) -> const core::CanonicalSessionMetadata* {
        return _session_identity_state()._active_canonical_session_metadata(session_id);
      },
      .runtime_detection_metadata =
          [this](std::string_view runtime_profile, std::string_view sim_mode) {
            const std::shared_ptr<const Json> listener_payload = _sources()._active_listener_latest_payload();
            return _aircraft_detection().metadata().runtime_detection_metadata(listener_payload.get(), runtime_profile,
                                                                              sim_mode);
          },
      .emit_runtime_stage_summary =
          [this] { poll_stage_profile_.emit_summary([this](std::string_view line) { append_log(line); }); },
      .current_log_text = [&log_panel = log_panel_] { return log_panel._current_log_text(); },
      .review_versions_payload =
          [this](std::string_view profile_name) { return _review_versions_payload(profile_name); },
      .record_outbound_metadata_summary =
          [this](std::string_view stage) { return _session_identity_state()._record_outbound_metadata_summary(stage); },
      .build_session_context =
          [this](const std::string& session_id, const std::string& flight_id, const core::TelemetrySample* sample) {
            return _session_identity_state().build_session_context(session_id, flight_id, sample);
          },
      .request_post_landing_runway_geometry =
          [this](const core::TelemetrySample* sample, std::string_view profile_name,
                 const Json& terminal_landing_evidence, const Json& final_attempt, bool landing_eligible) {
            _request_post_landing_runway_geometry(sample, profile_name, terminal_landing_evidence, final_attempt,
                                                  landing_eligible);
          },
      .payload_builder = [this] { return event_payload_builder_.get(); },
      .client_version = context_.client_version,
  };
}

}  // namespace flyvane_v2::launcher
