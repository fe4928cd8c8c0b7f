// The window side of the live score: the session runtime, the rule engine, the profiles and
// the log as the flight-session core's LiveScore reaches them (the score panel follows the
// core's events, sample_pipeline.cpp).
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/rules/beacon_rule_evidence.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_labels.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

namespace flyvane_v2::launcher {

// Adapts the launcher window to the two interfaces through which the live score reaches it, with
// one object standing behind both. Session questions go to the window's session runtime, which is
// looked up again on each call; while there is none they answer false, no value or a default Json.
// Rule, profile, settings and detection calls go to the window's other components, and the profile
// cache is the adapter's own state. The two accessors at the end build the object on first use and
// hand out the same one under either interface.
class CockpitLiveScoreHost final : public LiveScoreSession, public LiveScoreWindow {
 public:
  explicit CockpitLiveScoreHost(CockpitLauncherUI& ui) : ui_(ui) {}

  // ---- session runtime
  bool apply_live_score_update(const core::LiveScoreUpdate& update) override {
    // False covers both a missing runtime and the runtime's own false answer, so the caller cannot
    // tell the two apart.
    return ui_.session_runtime() && ui_.session_runtime()->apply_live_score_update(update);
  }
  // This getter and the five after it differ only in the member pointer they pass; runtime_field
  // does the null test for them.
  std::optional<double> live_score_total() const override { return runtime_field(&Runtime::live_score_total); }
  std::optional<double> live_score_event_delta() const override {
    return runtime_field(&Runtime::live_score_event_delta);
  }
  std::optional<std::int64_t> live_score_event_seq() const override {
    return runtime_field(&Runtime::live_score_event_seq);
  }
  std::optional<std::string> live_score_event_code() const override {
    return runtime_field(&Runtime::live_score_event_code);
  }
  std::optional<std::string> live_score_event_label() const override {
    return runtime_field(&Runtime::live_score_event_label);
  }
  std::optional<std::string> live_score_event_reason() const override {
    return runtime_field(&Runtime::live_score_event_reason);
  }
  Json live_score_last_event() const override {
    if (!ui_.session_runtime()) return Json();
    // A runtime without a last event gives the same default Json as no runtime at all.
    return ui_.session_runtime()->live_score_last_event().value_or(Json());
  }
  bool session_active() const override {
    return ui_.session_runtime() && ui_.session_runtime()->identity().session_active;
  }
  std::optional<std::string> detected_phase() const override {
    if (!ui_.session_runtime()) return std::nullopt;
    // With a runtime present the optional always holds a value, even if the phase text is empty;
    // no value means no runtime.
    return ui_.session_runtime()->phase().detected_phase;
  }
  std::optional<std::string> vertical_profile_transition_candidate() const override {
    if (!ui_.session_runtime()) return std::nullopt;
    return ui_.session_runtime()->vertical_profile_transition_candidate();
  }
  bool last_decision_accepted_for_lifecycle() const override {
    // Three things must hold in this order: a runtime, a recorded integrity decision, and that
    // decision's acceptance. A session with no decision yet therefore answers false instead of
    // counting as accepted.
    return ui_.session_runtime() && ui_.session_runtime()->evidence().last_integrity_decision &&
           ui_.session_runtime()->evidence().last_integrity_decision->accepted_for_lifecycle;
  }

  // ---- window
  void append_log(std::string_view line) override { ui_.append_log(line); }
  bool msfs_landing_debug() override { return ui_._msfs_landing_debug_enabled(); }
  // Must have answered true before evaluate_rules or reset_rule_engine_session is called: both
  // dereference the engine without a test of their own.
  bool has_rule_engine() override { return ui_.rule_engine() != nullptr; }
  std::vector<core::RuleResult> evaluate_rules(const core::TelemetrySample& sample, core::FlightPhase phase,
                                               const core::AircraftProfile* profile, const Json& beacon_evidence,
                                               bool preflight_engine_evidence_authoritative,
                                               bool cruise_pending_descent) override {
    // A null profile leaves the argument default-constructed. A present one goes on as a std::cref
    // wrapper, so the caller's profile must stay alive through the call.
    core::RuleProfileArgument argument;
    if (profile != nullptr) argument = std::cref(*profile);
    return ui_.rule_engine()->evaluate(sample, phase, argument, &beacon_evidence,
                                       preflight_engine_evidence_authoritative, cruise_pending_descent);
  }
  void reset_rule_engine_session() override { ui_.rule_engine()->reset_session(); }
  std::shared_ptr<const core::AircraftProfile> load_profile(std::string_view name) override {
    return profiles_.load(name);
  }
  std::string effective_active_profile_name() override {
    // Settings are collected anew on each call and not kept here, so the answer follows the
    // settings at the moment of asking.
    return ui_._effective_active_profile_name(ui_._settings()._collect_settings_from_vars());
  }
  bool msfs_mode() override {
    return TelemetrySources::_is_msfs_mode(ui_._settings()._collect_settings_from_vars().sim_mode);
  }
  std::shared_ptr<const Json> active_listener_latest_payload() override {
    return ui_._sources()._active_listener_latest_payload();
  }
  Json aircraft_detection_details(const Json& payload, std::string_view runtime_profile) override {
    return sensor_debug_aircraft_detection_details(payload, runtime_profile,
                                                   ui_._settings()._collect_settings_from_vars().sim_mode);
  }
  Json canonical_aircraft_identity() override {
    // No active metadata gives an empty object, not a null Json; that is the case in which
    // aircraft_identity_metadata below is asked instead.
    const core::CanonicalSessionMetadata* metadata = ui_._session_identity_state()._active_canonical_session_metadata();
    return metadata != nullptr ? metadata->aircraft_identity() : Json::object();
  }
  // Asked only while no session holds a canonical identity.
  Json aircraft_identity_metadata(const ListenerPayload& raw_payload, std::string_view runtime_profile) override {
    return ui_._aircraft_detection().metadata().aircraft_identity_metadata(nullptr, raw_payload, runtime_profile);
  }
  // The document's part the beacon evidence reads, graded against the consumed sample and
  // its switch health: a whole document per sample costs about seven times as much on the
  // Tk thread.
  Json sensor_capability_matrix(const Json& identity, std::string_view runtime_profile, const Json& switch_health,
                                const core::TelemetrySample& sample) override {
    // The request carries pointers to the caller's identity, switch health and sample, so it must
    // not be kept beyond this call.
    CapabilityMetadataRequest request;
    request.aircraft_identity = &identity;
    request.runtime_profile = runtime_profile;
    request.runtime_switch_health = &switch_health;
    request.runtime_sample = &sample;
    request.part = &core::live_score::beacon_capability_part();
    return ui_._aircraft_detection().metadata().sensor_capability_matrix_metadata(request);
  }

 private:
  using Runtime = core::SessionLiveScoreState;
  template <class T>
  std::optional<T> runtime_field(std::optional<T> Runtime::*field) const {
    // The fields are optionals themselves, so a missing runtime and an unset field both come out
    // as nullopt. For example, &Runtime::live_score_event_seq makes T std::int64_t and reads that
    // member of live_score().
    if (!ui_.session_runtime()) return std::nullopt;
    return ui_.session_runtime()->live_score().*field;
  }

  // Not owned: the window holds this host through live_score_host_, so nobody may keep the host
  // beyond the window's life.
  CockpitLauncherUI& ui_;
  // A name that fails to load is tried again at most once a second, not on every sample.
  core::ProfileCache profiles_;
};

// Whichever accessor runs first creates the host; the other then finds live_score_host_ set and
// returns the same object through its other base. Two separate hosts would each have a profile
// cache of their own.
LiveScoreSession& CockpitLauncherUI::_live_score_session_host() {
  if (!live_score_host_) live_score_host_ = std::make_shared<CockpitLiveScoreHost>(*this);
  return *live_score_host_;
}

// Repeats the creation test so that neither accessor depends on the other having been called
// first.
LiveScoreWindow& CockpitLauncherUI::_live_score_window_host() {
  if (!live_score_host_) live_score_host_ = std::make_shared<CockpitLiveScoreHost>(*this);
  return *live_score_host_;
}

}  // namespace flyvane_v2::launcher
