// What the flight core's finish assembly reads of the window and its rooms: the form, the
// session's identity and plan, the listener's detection, the log, the versions and the
// runway geometry request. The assembly itself is the core's (core/flight).
#include <memory>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {
namespace {

// Lends the flight core's finish assembly its view of the window, with each override forwarding to
// the controller or a component of it, apart from the SimBrief attachment diagnostics, which come
// from a free core function. Control enters through _assemble_flight_finished_payload, which
// builds this adapter on its stack, gathers the flight's own values into a FinishAssemblyFlight
// and passes both to the flight-session core together with the caller's inputs. The adapter's only
// member is the controller reference, so it caches no answer between calls.
class CockpitFinishAssemblySources final : public FinishAssemblySources {
 public:
  explicit CockpitFinishAssemblySources(CockpitLauncherUI& ui) : ui_(ui) {}

  void append_log(std::string_view line) override { ui_.append_log(line); }
  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    return ui_._effective_active_profile_name(settings);
  }
  const core::CanonicalSessionMetadata* active_canonical_session_metadata(std::string_view session_id) override {
    return ui_._session_identity_state()._active_canonical_session_metadata(session_id);
  }
  std::optional<Json> active_session_simbrief_payload() override { return ui_._simbrief_plans().active_session(); }
  Json runtime_detection_metadata(std::string_view runtime_profile, std::string_view sim_mode) override {
    // The shared pointer stays in a local so the payload remains alive while the controller works
    // on the raw pointer taken from it. When there is no payload, get() yields null, and that null
    // is passed on unchecked.
    const std::shared_ptr<const Json> listener_payload = ui_._sources()._active_listener_latest_payload();
    return ui_._runtime_detection_metadata(listener_payload.get(), runtime_profile, sim_mode);
  }
  void emit_runtime_stage_summary() override { ui_._emit_runtime_stage_summary(); }
  std::string current_log_text() override { return ui_._current_log_text(); }
  Json review_versions_payload(std::string_view profile_name) override {
    return ui_._review_versions_payload(profile_name);
  }
  Json simbrief_attachment_diagnostics(const Json& simbrief_payload) override {
    // The core:: qualifier matters: the bare name would find this member first, and the method
    // would call itself without end.
    return core::simbrief_attachment_diagnostics(simbrief_payload);
  }
  Json record_outbound_metadata_summary(std::string_view stage) override {
    return ui_._session_identity_state()._record_outbound_metadata_summary(stage);
  }
  core::FlightSessionContext build_session_context(const std::string& session_id, const std::string& flight_id,
                                                   const core::TelemetrySample* sample) override {
    return ui_._build_session_context(session_id, flight_id, sample);
  }
  void request_post_landing_runway_geometry(const core::TelemetrySample* sample, std::string_view profile_name,
                                            const Json& terminal_landing_evidence, const Json& final_attempt,
                                            bool landing_eligible) override {
    ui_._request_post_landing_runway_geometry(sample, profile_name, terminal_landing_evidence, final_attempt,
                                              landing_eligible);
  }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

// The sources adapter lives only until this call returns, so the core may use it during the
// assembly but must not keep a reference to it. The elapsed time is read from the flight clock
// before the core's assembly is entered. The payload builder is lent as a plain pointer, and
// event_payload_builder_ keeps the ownership.
FlightFinishAssembly CockpitLauncherUI::_assemble_flight_finished_payload(const FlightFinishAssemblyInputs& inputs) {
  CockpitFinishAssemblySources sources(*this);
  return _flight_session_core()._assemble_flight_finished_payload(
      sources,
      FinishAssemblyFlight{
          .runtime = session_runtime(),
          .payload_builder = event_payload_builder_.get(),
          .client_version = context_.client_version,
          .duration_seconds = _flight_session_core().flight_clock().elapsed_sec(),
          .msfs_landing_debug = msfs_landing_debug_,
      },
      inputs);
}

// Tests flight_session_ itself, so asking before a flight session exists gives an empty optional.
// With a session, the result is what the session returns, which can be empty too.
std::optional<Json> CockpitLauncherUI::_last_terminal_landing_evidence() const {
  return flight_session_ ? flight_session_->last_terminal_landing_evidence() : std::nullopt;
}

}  // namespace flyvane_v2::launcher
