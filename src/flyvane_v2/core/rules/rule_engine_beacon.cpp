// The beacon evidence gate, beacon limitation and confirmed-failure findings, pending
// confirmations bound to the evidence context, and the engine-start beacon rule.
#include <algorithm>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

using rule_detail::member;
using rule_detail::member_is_true;
using rule_detail::object_member;

namespace {

// Decides, sample by sample, whether a beacon that is off around engine start counts as a failure,
// and records the evidence behind that decision. The engine-start rule opens a window when engines
// run, asks the evidence gate whether the switch data can be scored, waits out a grace period and
// then requires a sustained OFF run. A closed gate leads to an informational limitation result
// instead of a penalty. The window, the OFF run, its evidence context key and the failure codes
// already reported live in the engine's state between samples, so samples must arrive in time
// order.
std::string normalised(const Json* value) {
  // Absent, null and other falsy values all become an empty string, which callers treat as
  // unknown.
  if (value == nullptr || !pyjson::truthy(*value)) return {};
  return text::to_lower(text::strip(pyfloat::py_str(*value)));
}

std::string normalised(const Json& object, std::string_view key) { return normalised(member(object, key)); }

Json gate_decision(bool penalty_allowed, const std::vector<std::string>& reasons) {
  Json decision = Json::object();
  decision["penalty_allowed"] = penalty_allowed;
  decision["limitation_code"] = penalty_allowed ? Json(nullptr) : Json("beacon_evidence_insufficient");
  Json list = Json::array();
  // The list is capped at the first 16 reasons to bound the size of the stored evidence.
  for (std::size_t i = 0; i < reasons.size() && i < 16; ++i) list.push_back(reasons[i]);
  decision["reasons"] = std::move(list);
  return decision;
}

constexpr std::string_view kEngineStart = "engine_start_beacon_on";
constexpr std::string_view kEngineStartExpected = "ON before engine start and during engine running";

}  // namespace

// Indicated airspeed stands in when ground speed is absent. With neither, the result is empty and
// the speed tests in the engine-start rule do not apply.
std::optional<double> RuleEngine::ground_speed_kts(const TelemetrySample& sample) noexcept {
  return sample.gs_kts ? sample.gs_kts : sample.ias_kts;
}

// Evidence not marked strict gets a default decision with no further inspection. Strict evidence
// runs through every test without stopping at the first problem, so the reasons list explains the
// whole refusal.
RuleEngine::GateDecision RuleEngine::beacon_evidence_gate(const Json& evidence, std::string_view dependency_key) {
  if (!member_is_true(evidence, "strict")) return {};
  const Json& sensor = object_member(evidence, "sensor");
  const Json& dependency = object_member(object_member(evidence, "dependencies"), dependency_key);
  const Json& context = object_member(evidence, "context");
  std::vector<std::string> reasons;
  // Reasons keep the order in which they were found, and a repeated one is dropped.
  const auto add = [&](std::string reason) {
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
  };
  std::string declared = normalised(sensor, "declared_status");
  // The general status is consulted only when no declared status is given; a declared value that
  // is not supported is not overridden by it.
  if (declared.empty()) declared = normalised(sensor, "status");
  if (declared != "supported") add("sensor_declared_not_supported");
  const std::string runtime = normalised(sensor, "runtime_status");
  // The actual status becomes part of the reason: "degraded" gives "sensor_runtime_degraded" and
  // an empty value gives "sensor_runtime_unknown".
  if (runtime != "available" && runtime != "healthy") add("sensor_runtime_" + (runtime.empty() ? "unknown" : runtime));
  const std::string status = normalised(dependency, "status");
  if (status != "healthy" && status != "supported" && status != "capable") {
    add("dependency_" + (status.empty() ? "unknown" : status));
  }
  if (const Json* unreliable = member(dependency, "unreliable_sensors"); unreliable != nullptr && unreliable->is_array()) {
    // A dependency with a good overall status can still list the beacon as unreliable, and that
    // alone closes the gate.
    if (std::any_of(unreliable->begin(), unreliable->end(), [](const Json& s) { return normalised(&s) == "beacon"; })) {
      add("beacon_dependency_unreliable");
    }
  }
  // Freshness has to be stated as true. Staleness is tested separately from three fields, so one
  // sample can carry both reasons.
  if (!member_is_true(sensor, "fresh")) add("sensor_not_fresh");
  if (runtime == "stale" || normalised(sensor, "freshness").starts_with("stale") || member_is_true(sensor, "stale")) {
    add("sensor_stale");
  }
  // The flags differ in polarity: a conflict or a running transition blocks when true, while the
  // currency, acceptance, profile and phase flags block unless they are true.
  if (member_is_true(evidence, "source_conflict")) add("source_conflict");
  if (!member_is_true(evidence, "profile_generation_current")) add("profile_generation_not_current");
  if (!member_is_true(evidence, "source_instance_current")) add("source_instance_not_current");
  const std::string state = normalised(evidence, "normalized_state");
  if (state != "off" && state != "on") add("normalized_state_unknown");
  if (!member_is_true(evidence, "selected_source_accepted")) add("selected_source_not_accepted");
  if (!member_is_true(evidence, "profile_active")) add("effective_profile_not_active");
  if (!member_is_true(evidence, "phase_transition_valid")) add("phase_transition_invalid");
  if (member_is_true(evidence, "transition_in_progress")) add("aircraft_or_profile_transition");
  // The table lists which kinds of context each dependency relies on. A part named "engine" would
  // need "engine_evidence_reliable" to be true in the context. A key without a row adds no reason
  // here.
  for (const BeaconDependency& row : BEACON_DEPENDENCY_CONTEXT) {
    if (row.key != dependency_key) continue;
    for (std::string_view part : row.context_parts) {
      if (!member_is_true(context, std::string(part) + "_evidence_reliable")) {
        add(std::string(part) + "_evidence_unreliable");
      }
    }
  }
  // Taken before the list is moved into the result; a single reason is enough to refuse a penalty.
  const bool allowed = reasons.empty();
  return {allowed, std::move(reasons)};
}

// One message is chosen by priority: a source conflict outranks stale data, which outranks the
// general text. With both "sensor_stale" and "source_conflict" present, the conflict is reported
// whatever their order.
std::string_view RuleEngine::beacon_limitation_message(const std::vector<std::string>& reasons) {
  const auto has = [&](std::string_view r) { return std::find(reasons.begin(), reasons.end(), r) != reasons.end(); };
  if (has("source_conflict")) {
    return "Beacon check not scored \u2014 switch sources did not provide a reliable, conflict-free state.";
  }
  if (has("sensor_stale") || has("sensor_not_fresh")) {
    return "Beacon check not scored \u2014 fresh switch evidence was not available.";
  }
  return "Beacon check not scored \u2014 reliable switch evidence was not available.";
}

// The result is recorded as passed, so insufficient evidence does not become a failure. The
// refusal and its reasons are written into a local evidence object that accompanies the result.
void RuleEngine::append_beacon_limitation(std::vector<RuleResult>& results, std::string_view name,
                                          std::string_view phase, const TelemetrySample& sample,
                                          const std::vector<std::string>& reasons, std::string_view expected) const {
  Json evidence = beacon_evidence();
  evidence["gate_decision"] = gate_decision(false, reasons);
  append_rule_result(results, name, true, "info", beacon_limitation_message(reasons), phase,
                     {.observed = sample.beacon_on ? std::string(bool_text(sample.beacon_on)) : "UNKNOWN",
                      .expected = std::string(expected),
                      .rule_code = "BEACON_EVIDENCE_INSUFFICIENT",
                      .reason = "beacon_evidence_insufficient",
                      .limitation_code = "beacon_evidence_insufficient",
                      .trigger_evidence = &evidence});
}

// Call this only for a sample that shows the violation, since it marks the run active
// unconditionally. When no context key can be formed, the present run continues without a
// comparison.
std::optional<double> RuleEngine::update_beacon_confirmation(std::string_view name, TimedRuleState& state,
                                                             const TelemetrySample& sample) {
  if (auto key = beacon_context_key(beacon_evidence())) {
    const auto it = state_.beacon_confirmation_keys.find(name);
    // A rule with no stored key counts as different, so its first keyed sample also starts a new
    // run.
    const bool same = it != state_.beacon_confirmation_keys.end() && rule_detail::same_beacon_key(*key, it->second);
    // A run started under another evidence context restarts at this sample.
    if (!same) {
      // The clear must precede the update below. If OFF samples at 10 s and 11 s belong to one
      // context and the one at 12 s to another, the run then starts at 12 s rather than inheriting
      // two seconds. Storing the new key keeps the next sample from restarting it again.
      clear_timed_state(state);
      state_.beacon_confirmation_keys.insert_or_assign(std::string(name), std::move(*key));
    }
  }
  return update_timed_state(state, true, sample);
}

void RuleEngine::append_confirmed_beacon_failure(std::vector<RuleResult>& results, std::string_view name,
                                                 std::string_view phase, const TelemetrySample& sample,
                                                 const TimedRuleState& state, std::string_view observed,
                                                 std::string_view expected, std::string_view message) {
  const std::optional<std::string> code = resolve_rule_event_code(name, phase);
  // A code already reported ends the call before any evidence is built, so a beacon left off does
  // not add the same failure on every sample. A rule that resolves to no code has no such guard.
  if (code && !code->empty() && state_.beacon_emitted_codes.contains(*code)) return;
  Json duration(nullptr);
  const std::optional<double> t = sample_ts(sample);
  // The duration stays null when either time is missing, and a clock that steps back gives 0
  // instead of a negative value. A start of 100.0 and a sample at 103.4567 give 3.457.
  if (t && state.active_since_ts) duration = pyfloat::round_to(std::max(0.0, *t - *state.active_since_ts), 3);
  Json evidence = beacon_evidence();
  evidence["rule_code"] = code ? Json(*code) : Json(nullptr);
  const Json* observed_at = member(beacon_evidence(), "observed_at_utc");
  // The time at which the switch was observed is preferred over the time the sample was received;
  // with neither, the trigger time is null.
  if (observed_at != nullptr && pyjson::truthy(*observed_at)) {
    evidence["trigger_utc"] = *observed_at;
  } else {
    evidence["trigger_utc"] = sample.received_at_utc ? Json(*sample.received_at_utc) : Json(nullptr);
  }
  evidence["phase"] = phase;
  evidence["confirmation_sample_count"] = state.active_count;
  evidence["confirmation_duration_sec"] = std::move(duration);
  evidence["observed"] = observed;
  evidence["expected"] = expected;
  evidence["gate_decision"] = gate_decision(true, {});
  append_rule_result(results, name, false, "warning", message, phase,
                     {.observed = std::string(observed), .expected = std::string(expected), .trigger_evidence = &evidence});
  // The code is remembered only after the result has been added, and an empty code is not stored.
  if (code && !code->empty()) state_.beacon_emitted_codes.insert(*code);
}

// Two timers work together: the window dates the engine start and drives the grace period, while
// the violation state measures continuous OFF time. The early exits clear one or both depending on
// whether the start itself is in doubt or only the OFF evidence, so their order matters.
void RuleEngine::evaluate_engine_start_beacon(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                              const RuleBehaviorHints& hints, std::string_view phase,
                                              const PreviousEngines& previous) {
  TimedRuleState& window = state_.beacon_required_state;
  TimedRuleState& violation = state_.beacon_violation_state;
  const auto clear_confirmation = [&] { clear_beacon_confirmation(kEngineStart, violation); };
  const std::string expected(kEngineStartExpected);
  // An unknown engine count is treated like zero: both timers reset and no result is added.
  if (!sample.engine_count_running || *sample.engine_count_running <= 0) {
    clear_timed_state(window);
    clear_confirmation();
    return;
  }
  // An unreliable count cannot date an engine start, so the window goes too. Strict evidence
  // reports this in the limitation format, other evidence as a plain skipped check.
  if (!engine_evidence_reliable(sample)) {
    clear_timed_state(window);
    clear_confirmation();
    if (member_is_true(beacon_evidence(), "strict")) {
      append_beacon_limitation(results, kEngineStart, phase, sample, {"engine_evidence_unreliable"}, expected);
    } else {
      append_rule_result(results, kEngineStart, true, "info",
                         "Engine-running evidence is unreliable; engine-start beacon check skipped.", phase,
                         {.expected = expected});
    }
    return;
  }
  const std::optional<double> speed = ground_speed_kts(sample);
  // Only the OFF run is dropped above 8 kts. The window stays open, so slowing down again does not
  // by itself grant a new grace period.
  if (speed && *speed > 8.0) {
    clear_confirmation();
    return;
  }
  // With no earlier engine count, an aircraft already taxiing at 5 to 8 kts, say 6 kts, was first
  // seen after its engines were started, so this sample must not open a window.
  if (phase == "taxi_out" && !previous.count_running && speed && *speed >= 5.0) {
    clear_timed_state(window);
    clear_confirmation();
    return;
  }
  // Engines reliably running before, with no window open, are no engine start.
  if (previous.count_running && *previous.count_running > 0 && previous.count_running_reliable == true &&
      !window.active_since_ts) {
    clear_confirmation();
    return;
  }
  // The window is updated before the gate, so grace time runs even while beacon evidence is
  // insufficient. Once it has a start time, the earlier test for engines already running no longer
  // ends the evaluation.
  const std::optional<double> window_start =
      update_timed_state(window, true, sample, thresholds_.beacon_required_latch_sec);
  if (GateDecision gate = beacon_evidence_gate("beacon_before_engine_start"); !gate.allowed) {
    // OFF time gathered earlier is discarded, so a failure cannot be confirmed across a stretch of
    // insufficient evidence.
    clear_confirmation();
    append_beacon_limitation(results, kEngineStart, phase, sample, gate.reasons, expected);
    return;
  }
  // Every later step dereferences the beacon value and relies on this exit.
  if (!sample.beacon_on) {
    clear_confirmation();
    append_rule_result(results, kEngineStart, true, "info", "Beacon signal missing; engine-running beacon check skipped.",
                       phase, {.expected = expected});
    return;
  }
  const std::string observed(bool_text(sample.beacon_on));
  // During the grace no failure is raised, and an ON sample resets the OFF run. With a grace of 10
  // s and a confirmation of 5 s, a beacon off since second 7 can be confirmed at second 12, given
  // enough samples.
  if (!grace_elapsed(sample, window_start, thresholds_.beacon_required_grace_sec)) {
    // OFF time inside the grace already counts towards the confirmation.
    if (!*sample.beacon_on) {
      (void)update_beacon_confirmation(kEngineStart, violation, sample);
    } else {
      clear_confirmation();
    }
    append_rule_result(results, kEngineStart, true, "info",
                       "Beacon check deferred during engine-start / engine-running grace.", phase,
                       {.observed = observed, .expected = expected});
    return;
  }
  if (*sample.beacon_on) {
    clear_confirmation();
    append_rule_result(results, kEngineStart, true, "warning", "Beacon is ON after engine start.", phase,
                       {.observed = "ON", .expected = expected});
    return;
  }
  // The update comes first because the sustained test reads the run's start and sample count,
  // which must include this sample.
  const std::optional<double> since = update_beacon_confirmation(kEngineStart, violation, sample);
  if (!sustained_rule_elapsed(sample, violation, since, thresholds_.beacon_violation_confirm_sec,
                              thresholds_.beacon_required_min_samples, true)) {
    append_rule_result(results, kEngineStart, true, "info",
                       "Beacon OFF observed after engine start, waiting for sustained confirmation.", phase,
                       {.observed = observed, .expected = expected});
    return;
  }
  constexpr std::string_view kFailure =
      "Beacon light should be on before engine start and during taxi with engines running.";
  // A non-penalizing check reports the confirmed finding as a passed info result. It bypasses the
  // once-per-code guard, so it can repeat on later samples and does not mark the code as reported.
  if (hints.non_penalizing_checks.contains("beacon_required")) {
    append_rule_result(results, kEngineStart, true, "info", std::string(kFailure).append(NON_PENALIZING_SUFFIX), phase,
                       {.observed = "OFF", .expected = "ON"});
    return;
  }
  append_confirmed_beacon_failure(results, kEngineStart, phase, sample, violation, "OFF", "ON", kFailure);
}

}  // namespace flyvane_v2::core
