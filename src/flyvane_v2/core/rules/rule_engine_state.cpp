// The engine's memory: construction, session reset, phase-scoped resets, per-sample dispatch,
// timed states, ground state, altitude accessors and bands, engine evidence, beacon context.
#include <algorithm>
#include <cmath>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

using rule_detail::member;
using rule_detail::member_is_true;

// Turns one telemetry sample at a time into rule findings and keeps what the rules must remember
// between samples. evaluate() installs the beacon evidence, drops memories that do not belong to
// the phase, merges the disabled checks, updates the altitude bands and the airborne, warm-up and
// cooldown memory, and then runs the checks of the phase. The remembered engine readings are
// replaced last, so the checks still see the earlier ones. The helpers share state_, where a timed
// state holds a start, a count and a latch. Unclear altitude or ground input leaves the old answer
// standing.
ResolvedProfile::ResolvedProfile(std::shared_ptr<const AircraftProfile> shared)
    : owned_(std::move(shared)), profile_(owned_.get()) {}

RuleEngine::RuleEngine(std::optional<RuleThresholds> thresholds, std::shared_ptr<ProfileCache> profile_cache)
    : thresholds_(thresholds.value_or(RuleThresholds{})),
      profile_cache_(std::move(profile_cache)),
      current_beacon_evidence_(&json_empty_object()) {}

RuleEngine::~RuleEngine() = default;

void RuleEngine::reset_session() {
  // Thresholds, policy and the profile cache stay; every rule memory starts over.
  state_ = State{};
  // The pointer lies outside State, so assigning a new State does not reset it.
  current_beacon_evidence_ = &json_empty_object();
}

namespace {
bool phase_in(FlightPhase phase, std::initializer_list<FlightPhase> phases) {
  return std::find(phases.begin(), phases.end(), phase) != phases.end();
}
using P = FlightPhase;
}  // namespace

// Runs before the checks on each sample, so a memory outside its phases is wiped and a return to
// the phase starts from nothing. On the step from TAXI_OUT to TAKEOFF_CONFIG the engine-start
// beacon and taxi groups go, while the strobe and transponder group stays. States with a
// confirmation key are cleared through clear_beacon_confirmation(), so that the key goes with the
// timer.
void RuleEngine::reset_phase_scoped_states(FlightPhase phase) {
  State& s = state_;
  // This group lives on through taxi because evaluate_taxi() reads beacon_required_state to decide
  // whether its own fallback stands aside.
  if (!phase_in(phase, {P::PREFLIGHT, P::FUELING, P::TAXI_OUT, P::TAXI_IN})) {
    clear_timed_state(s.beacon_required_state);
    clear_beacon_confirmation("engine_start_beacon_on", s.beacon_violation_state);
  }
  if (!phase_in(phase, {P::TAXI_OUT, P::TAXI_IN})) {
    clear_timed_state(s.taxi_beacon_required_state);
    clear_beacon_confirmation("taxi_beacon_on", s.taxi_beacon_violation_state);
    clear_timed_state(s.taxi_light_violation_state);
    clear_timed_state(s.taxi_speed_violation_state);
  }
  if (!phase_in(phase, {P::TAKEOFF_CONFIG, P::TAKEOFF_ROLL, P::LIFTOFF, P::CLIMB, P::CRUISE, P::DESCENT,
                        P::APPROACH})) {
    clear_timed_state(s.strobe_required_state);
    clear_timed_state(s.transponder_required_state);
  }
  if (phase != P::SHUTDOWN) {
    clear_timed_state(s.shutdown_phase_state);
    clear_timed_state(s.shutdown_engines_off_state);
    clear_timed_state(s.shutdown_engines_running_state);
    clear_beacon_confirmation("shutdown_beacon_off", s.shutdown_beacon_violation_state);
  }
}

std::vector<RuleResult> RuleEngine::evaluate(const TelemetrySample& sample, FlightPhase phase,
                                             const RuleProfileArgument& profile, const Json* beacon_evidence,
                                             bool preflight_engine_evidence_authoritative,
                                             bool cruise_pending_descent) {
  // The caller's evidence is read in place for this sample only.
  struct EvidenceScope {
    // The destructor puts the empty object back on every exit, an exception included, so no
    // pointer to the caller's JSON outlives the call.
    const Json*& slot;
    ~EvidenceScope() { slot = &json_empty_object(); }
  } scope{current_beacon_evidence_};
  current_beacon_evidence_ =
      beacon_evidence != nullptr && beacon_evidence->is_object() ? beacon_evidence : &json_empty_object();
  // Needs the evidence pointer set just above, and must come before the checks so that none of
  // them confirms a violation begun under another source.
  observe_beacon_evidence_boundary();
  reset_phase_scoped_states(phase);

  // Copied now because the end of this method overwrites both members. With two engines running in
  // the last sample and none in this one, the checks get 2 as previous and 0 as current.
  const PreviousEngines previous{state_.last_engine_count_running, state_.last_engine_count_running_reliable};
  const ResolvedProfile resolved = resolve_profile(profile);
  const RuleBehaviorHints hints = resolve_rule_behavior_hints(resolved.get());
  // The hints and the policy only add to this set, so a check disabled by policy stays off
  // whatever the profile says. The fueling policy is resolved after the last insert and sees the
  // full set.
  CheckSet disabled = disabled_checks(resolved.get());
  disabled.insert(hints.skip_checks.begin(), hints.skip_checks.end());
  disabled.insert(POLICY_DISABLED_CHECKS.begin(), POLICY_DISABLED_CHECKS.end());
  const FuelingSignsPolicy fueling_policy = resolve_fueling_signs_policy(resolved.get(), disabled);
  const ResolvedLimits limits = resolve_limits(resolved.get());

  std::vector<RuleResult> results;
  // These observers run in every phase, so the bands and the airborne start are already built up
  // when a climb or descent check first needs them.
  const std::optional<bool> below_10000_band = update_below_10000_state(sample);
  const std::optional<bool> ias_band = update_below_8000_ias_state(sample);
  observe_airborne_state(sample);
  observe_engine_warmup_state(sample, resolved.get());
  observe_cooldown_state(sample, phase, resolved.get());

  const std::string_view phase_value = flight_phase_value(phase);
  if (phase_in(phase, {P::PREFLIGHT, P::FUELING, P::TAXI_OUT, P::TAKEOFF_CONFIG, P::TAKEOFF_ROLL, P::LIFTOFF})) {
    evaluate_engine_warmup_high_thrust(sample, results, resolved.get(), phase_value);
  }
  if (phase == P::PREFLIGHT && preflight_engine_evidence_authoritative) {
    evaluate_preflight(sample, results, hints, phase_value, previous);
  }
  if (phase == P::FUELING) evaluate_fueling(sample, results, hints, disabled, fueling_policy, phase_value, previous);
  if (phase == P::TAXI_OUT || phase == P::TAXI_IN) {
    evaluate_taxi(sample, results, disabled, hints, phase_value, previous);
  }
  if (phase == P::TAKEOFF_CONFIG || phase == P::TAKEOFF_ROLL || phase == P::LIFTOFF) {
    evaluate_engine_warmup_takeoff(sample, results, resolved.get(), phase_value);
    evaluate_takeoff(sample, results, disabled, hints, phase);
  }
  // The climb's speed restriction follows the IAS band, not the below-10,000 band.
  if (phase == P::CLIMB) evaluate_climb(sample, results, ias_band, limits, hints, phase_value);
  if (phase == P::CRUISE) evaluate_cruise(sample, results, limits, hints, phase_value, cruise_pending_descent);
  if (phase == P::DESCENT) {
    evaluate_descent(sample, results, below_10000_band, ias_band, limits, disabled, hints, phase_value);
  }
  if (phase == P::APPROACH) evaluate_approach(sample, results, resolved.get(), disabled, hints, phase_value);
  if (phase == P::FLARE) evaluate_flare(sample, results, resolved.get(), disabled, hints, phase_value);
  if (phase == P::TOUCHDOWN) evaluate_touchdown(sample, results, disabled, hints, phase_value);
  if (phase == P::ROLLOUT) evaluate_rollout(sample, results, disabled, hints, phase_value);
  if (phase == P::SHUTDOWN) {
    evaluate_engine_cooldown_shutdown(sample, results, resolved.get(), phase_value);
    evaluate_shutdown(sample, results, disabled, hints, phase_value);
  }

  // Preflight readings that are not authoritative do not replace the last count, so a later check
  // compares with the last accepted one. The per-engine flags below are replaced on each sample,
  // and hold nothing when the evidence is unreliable.
  if (!(phase == P::PREFLIGHT && !preflight_engine_evidence_authoritative)) {
    state_.last_engine_count_running = sample.engine_count_running;
    state_.last_engine_count_running_reliable = engine_evidence_reliable(sample);
  }
  state_.last_running_by_engine = engine_running_by_engine(sample);

  if (const auto ts = sample_ts(sample)) {
    for (RuleResult& result : results) {
      if (!result.ts_sec) result.ts_sec = *ts;
    }
  }
  return results;
}

// ---- sample time and timed states ----

std::optional<double> RuleEngine::sample_ts(const TelemetrySample& sample) noexcept {
  if (!std::isfinite(sample.ts)) return std::nullopt;
  return sample.ts;
}

// Returns the start of the current active stretch, or nothing once it is over. A latch bridges
// short gaps: active at 100 with latch_sec 10 sets the latch to 110, so an inactive sample at 108
// still returns the old start and one at 111 clears the state. An inactive sample without a time
// clears at once, since the latch cannot be tested.
std::optional<double> RuleEngine::update_timed_state(TimedRuleState& state, bool active,
                                                     const TelemetrySample& sample, double latch_sec) noexcept {
  const std::optional<double> t = sample_ts(sample);
  if (!active) {
    if (t && state.latch_until_ts && *t <= *state.latch_until_ts) return state.active_since_ts;
    clear_timed_state(state);
    return std::nullopt;
  }
  if (!state.active_since_ts) {
    state.active_since_ts = t;
    state.active_count = 1;
  } else {
    state.active_count += 1;
  }
  if (latch_sec <= 0.0) {
    state.latch_until_ts.reset();
  } else if (t) {
    state.latch_until_ts = *t + latch_sec;
  }
  return state.active_since_ts;
}

// No grace or no recorded start counts as elapsed; a sample without a time does not. The bound is
// inclusive: start 100 with a grace of 5 still waits at 104 and has elapsed at 105.
bool RuleEngine::grace_elapsed(const TelemetrySample& sample, std::optional<double> since_ts,
                               double grace_sec) noexcept {
  if (grace_sec <= 0.0 || !since_ts) return true;
  const std::optional<double> t = sample_ts(sample);
  if (!t) return false;
  return *t - *since_ts >= grace_sec;
}

// Joins the sample count and the elapsed time by "and" or by "or", as the last argument says. With
// min_samples 3 and a grace of 5 s, three active samples within 2 s satisfy the "or" form but not
// the "and" form. A minimum below 1 is raised to 1.
bool RuleEngine::sustained_rule_elapsed(const TelemetrySample& sample, const TimedRuleState& state,
                                        std::optional<double> since_ts, double grace_sec, std::int64_t min_samples,
                                        bool require_grace_and_samples) noexcept {
  const std::int64_t needed = std::max<std::int64_t>(1, min_samples);
  const bool counted = state.active_count >= needed;
  if (require_grace_and_samples) return counted && grace_elapsed(sample, since_ts, grace_sec);
  return counted || grace_elapsed(sample, since_ts, grace_sec);
}

// An unknown ground state changes nothing, so one unclear sample in flight does not restart the
// airborne clock. The start is set once and kept until ground is seen, so a touch-and-go begins a
// new vertical-speed grace.
void RuleEngine::observe_airborne_state(const TelemetrySample& sample) {
  const std::optional<bool> ground = ground_state(sample);
  if (!ground) return;
  if (*ground) {
    state_.airborne_since_ts.reset();
    clear_timed_state(state_.climb_extreme_vs_state);
    clear_timed_state(state_.descent_extreme_vs_state);
  } else if (!state_.airborne_since_ts) {
    state_.airborne_since_ts = sample_ts(sample);
  }
}

// The bound is strict: airborne since 100 with 30 s to ignore gives true at 129 and false at 130.
bool RuleEngine::within_post_takeoff_vs_grace(const TelemetrySample& sample) const noexcept {
  const std::optional<double> t = sample_ts(sample);
  if (!state_.airborne_since_ts || !t) return false;
  return *t - *state_.airborne_since_ts < thresholds_.post_takeoff_vs_ignore_sec;
}

// Only the values of the trace are searched, not its keys. A marker is found in any letter case
// and inside longer text.
bool RuleEngine::is_data_quality_recovery_sample(const TelemetrySample& sample) {
  static constexpr std::array<std::string_view, 5> kMarkers{"position_teleport", "position jump",
                                                            "plausibility_recovered", "telemetry_recovery",
                                                            "data_quality_segment_boundary"};
  const std::optional<Json> trace = sample.altitude_trace.as_mapping();
  if (!trace || !trace->is_object()) return false;
  std::string joined;
  for (const auto& [key, value] : trace->items()) {
    (void)key;
    if (!joined.empty()) joined.push_back(' ');
    joined += text::to_lower(pyfloat::py_str(value));
  }
  return std::any_of(kMarkers.begin(), kMarkers.end(),
                     [&](std::string_view marker) { return joined.find(marker) != std::string::npos; });
}

// Direct signals win over height, and on_ground wins over wow. By height alone, 5 ft is ground and
// 80 ft is air, while 40 ft returns nothing, which keeps a noisy height near the runway from
// flipping the airborne memory.
std::optional<bool> RuleEngine::ground_state(const TelemetrySample& sample) {
  static constexpr double kOnGroundFt = 5.0;
  static constexpr double kAirborneFt = 80.0;
  if (sample.on_ground) return sample.on_ground;
  if (sample.wow) return sample.wow;
  const std::optional<double> height = landing_agl_ft(sample);
  if (!height) return std::nullopt;
  if (*height <= kOnGroundFt) return true;
  if (*height >= kAirborneFt) return false;
  return std::nullopt;
}

// ---- altitude accessors and bands ----

std::optional<double> RuleEngine::indicated_or_baro_alt_ft(const TelemetrySample& sample) noexcept {
  return sample.indicated_alt_ft ? sample.indicated_alt_ft : sample.alt_msl_ft;
}

std::optional<double> RuleEngine::trend_altitude_ft(const TelemetrySample& sample) noexcept {
  if (sample.indicated_alt_ft) return sample.indicated_alt_ft;
  if (sample.alt_msl_ft) return sample.alt_msl_ft;
  if (sample.altitude_ft) return sample.altitude_ft;
  return sample.alt_agl_ft;
}

// An evidence object has the last word: if its use is not allowed or its height is not a number,
// nothing is returned and the radio altimeter is not tried. Evidence and radio heights are held at
// zero or above, so -3 ft reads as 0.
std::optional<double> RuleEngine::landing_agl_ft(const TelemetrySample& sample) {
  if (sample.low_altitude_evidence && sample.low_altitude_evidence->is_object()) {
    const Json& evidence = *sample.low_altitude_evidence;
    const Json* height = member(evidence, "selected_height_ft");
    if (!member_is_true(evidence, "sop_marker_use_allowed") || height == nullptr || !height->is_number()) {
      return std::nullopt;
    }
    return std::max(0.0, height->get<double>());
  }
  if (sample.radio_alt_ft) {
    const double radio = std::max(0.0, *sample.radio_alt_ft);
    if (!sample.alt_agl_ft) return radio;
    const double agl = std::max(0.0, *sample.alt_agl_ft);
    // Unknown ground signals count as not grounded, and a missing speed counts as 0. Radio 20 ft
    // with 3000 ft AGL gives 3000 at 140 kts but 20 at 60 kts.
    const bool grounded = sample.on_ground.value_or(false) || sample.wow.value_or(false);
    const double speed = std::max(sample.gs_kts.value_or(0.0), sample.ias_kts.value_or(0.0));
    // A radio altimeter near zero while flying fast far above ground is a bad reading.
    if (radio <= 100.0 && agl >= 500.0 && !grounded && speed >= 100.0) return agl;
    return radio;
  }
  return sample.alt_agl_ft;
}

// Between the two limits the last answer stands, so level flight near the boundary does not switch
// the restriction on and off. If the limits were 9,900 and 10,100, a climb through 10,000 would
// still be restricted and a descent through it not yet. A missing altitude also keeps the answer,
// and before the first clear reading there is none.
std::optional<bool> RuleEngine::update_below_10000_state(const TelemetrySample& sample) noexcept {
  if (const auto altitude = indicated_or_baro_alt_ft(sample)) {
    if (*altitude < thresholds_.below_10000_activate_ft) {
      state_.below_10000_restrictions_active = true;
    } else if (*altitude > thresholds_.below_10000_deactivate_ft) {
      state_.below_10000_restrictions_active = false;
    }
  }
  return state_.below_10000_restrictions_active;
}

// The upper limit is inclusive here: an altitude exactly at the deactivate value ends this band,
// whereas the band above needs more than its limit.
std::optional<bool> RuleEngine::update_below_8000_ias_state(const TelemetrySample& sample) noexcept {
  if (const auto altitude = indicated_or_baro_alt_ft(sample)) {
    if (*altitude < thresholds_.below_8000_ias_activate_ft) {
      state_.below_8000_ias_restrictions_active = true;
    } else if (*altitude >= thresholds_.below_8000_ias_deactivate_ft) {
      state_.below_8000_ias_restrictions_active = false;
    }
  }
  return state_.below_8000_ias_restrictions_active;
}

// ---- engine evidence ----

bool RuleEngine::engine_evidence_reliable(const TelemetrySample& sample) {
  if (const auto* evidence = sample.engine_state_evidence.get<EngineStateEvidence>()) return evidence->reliable == true;
  const Json* mapping = rule_detail::plain_engine_evidence(sample);
  return mapping != nullptr && member_is_true(*mapping, "reliable");
}

// Gives a list only when each engine has a verdict: [true, false] is returned as it is, while
// [true, null] and an empty list give nothing.
std::optional<std::vector<std::optional<bool>>> RuleEngine::engine_running_by_engine(const TelemetrySample& sample) {
  if (!engine_evidence_reliable(sample)) return std::nullopt;
  std::vector<std::optional<bool>> flags;
  if (const auto* evidence = sample.engine_state_evidence.get<EngineStateEvidence>()) {
    flags = evidence->running_by_engine;
  } else {
    // The mapping is not null here, because evidence that is not of the typed form passed as
    // reliable only through a non-null mapping.
    const Json* list = member(*rule_detail::plain_engine_evidence(sample), "running_by_engine");
    if (list == nullptr || !list->is_array()) return std::nullopt;
    for (const Json& entry : *list) {
      // Anything but true, false or null (1, "on") makes the whole answer unknown.
      if (!entry.is_boolean() && !entry.is_null()) return std::nullopt;
      flags.push_back(entry.is_boolean() ? std::optional<bool>(entry.get<bool>()) : std::nullopt);
    }
  }
  // One engine without a verdict makes the whole answer unknown.
  if (flags.empty() || std::any_of(flags.begin(), flags.end(), [](const auto& flag) { return !flag.has_value(); })) {
    return std::nullopt;
  }
  return flags;
}

// ---- beacon evidence context ----

std::optional<RuleEngine::BeaconContextKey> RuleEngine::beacon_context_key(const Json& evidence) {
  if (!member_is_true(evidence, "strict")) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kParts{"effective_profile", "profile_generation",
                                                          "source_generation", "source_instance_fingerprint",
                                                          "selected_source"};
  BeaconContextKey key;
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    const Json* value = member(evidence, kParts[i]);
    key[i] = value != nullptr ? *value : Json(nullptr);
  }
  return key;
}

// Confirmation gathered under one source must not count towards a failure under another. The first
// key is just stored, and a different one replaces it and clears what is pending. A sample without
// a key leaves the stored one alone, so the sequence A, none, A clears nothing.
void RuleEngine::observe_beacon_evidence_boundary() {
  std::optional<BeaconContextKey> key = beacon_context_key(beacon_evidence());
  if (!key) return;
  if (!state_.beacon_context_key) {
    state_.beacon_context_key = std::move(key);
    return;
  }
  if (rule_detail::same_beacon_key(*key, *state_.beacon_context_key)) return;
  state_.beacon_context_key = std::move(key);
  clear_all_beacon_pending_confirmation();
}

// Timer and key are dropped together, so no key remains for a confirmation that has ended. A name
// without a key is accepted.
void RuleEngine::clear_beacon_confirmation(std::string_view name, TimedRuleState& state) {
  clear_timed_state(state);
  if (const auto it = state_.beacon_confirmation_keys.find(name); it != state_.beacon_confirmation_keys.end()) {
    state_.beacon_confirmation_keys.erase(it);
  }
}

// The required states go too, so their grace begins anew under the new source.
void RuleEngine::clear_all_beacon_pending_confirmation() {
  clear_timed_state(state_.beacon_required_state);
  clear_beacon_confirmation("engine_start_beacon_on", state_.beacon_violation_state);
  clear_timed_state(state_.taxi_beacon_required_state);
  clear_beacon_confirmation("taxi_beacon_on", state_.taxi_beacon_violation_state);
  clear_beacon_confirmation("shutdown_beacon_off", state_.shutdown_beacon_violation_state);
}

}  // namespace flyvane_v2::core
