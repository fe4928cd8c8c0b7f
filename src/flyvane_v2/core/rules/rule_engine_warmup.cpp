// Engine warm-up and cooldown: per-engine stable-start times and high-N1 runs, the
// warm-up-before-takeoff and high-thrust findings; the post-landing cooldown clock and the
// shutdown-before-cooldown finding. Each finding at most once per session.
#include <algorithm>
#include <string>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {
using HighN1States = std::vector<std::pair<std::int64_t, TimedRuleState>>;

// The engine's high-N1 run, created at the end (creation order) when it has none yet.
TimedRuleState& high_n1_state(HighN1States& states, std::int64_t engine) {
  // Linear search by engine number. The returned reference points into the vector, so use it
  // before another engine is added, because growth can move the entries.
  for (auto& [number, state] : states) {
    if (number == engine) return state;
  }
  return states.emplace_back(engine, TimedRuleState{}).second;
}
}  // namespace

// Gives N1 as all or nothing: unreliable evidence, one unreadable engine or an empty list yields
// nullopt. A returned list therefore has at least one entry, and index i belongs to engine i + 1.
// The cooldown code depends on this when it takes the maximum without an empty check.
std::optional<std::vector<double>> RuleEngine::engine_n1_by_engine(const TelemetrySample& sample) {
  if (!engine_evidence_reliable(sample)) return std::nullopt;
  std::vector<double> n1;
  if (const auto* evidence = sample.engine_state_evidence.get<EngineStateEvidence>()) {
    for (const auto& value : evidence->n1_pct_by_engine) {
      if (!value) return std::nullopt;
      n1.push_back(*value);
    }
  } else {
    // The plain form is dereferenced without its own null check, so the reliability test at the
    // top has to stay ahead of it.
    const Json* list = rule_detail::member(*rule_detail::plain_engine_evidence(sample), "n1_pct_by_engine");
    if (list == nullptr || !list->is_array()) return std::nullopt;
    for (const Json& entry : *list) {
      // Numbers, booleans and numeric text; a missing or unreadable entry (or NaN) leaves no answer.
      const std::optional<double> value = json_readers::finite(entry, json_readers::kNumbersBooleansOrPythonText);
      if (!value) return std::nullopt;
      n1.push_back(*value);
    }
  }
  if (n1.empty()) return std::nullopt;
  return n1;
}

// Less strict than the N1 reader: an engine with an unknown starter keeps its place as an empty
// entry, so the positions still match the engine numbers.
std::optional<std::vector<std::optional<bool>>> RuleEngine::engine_starter_by_engine(const TelemetrySample& sample) {
  if (!engine_evidence_reliable(sample)) return std::nullopt;
  if (const auto* evidence = sample.engine_state_evidence.get<EngineStateEvidence>()) return evidence->starter_by_engine;
  const Json* list = rule_detail::member(*rule_detail::plain_engine_evidence(sample), "starter_by_engine");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  // An empty list is an answer; a null entry is one engine's unknown starter.
  std::vector<std::optional<bool>> starters;
  for (const Json& entry : *list) {
    // An entry that is neither boolean nor null, such as the number 1, voids the whole list rather
    // than that one engine.
    if (!entry.is_boolean() && !entry.is_null()) return std::nullopt;
    starters.push_back(entry.is_boolean() ? std::optional<bool>(entry.get<bool>()) : std::nullopt);
  }
  return starters;
}

// Keeps two things per running engine: the time its warm-up clock started and its run of high N1.
// Both warm-up evaluations read this state. It compares the sample with last_running_by_engine,
// which must still hold the earlier sample here; if it already held this one, an engine found
// running at the start of observation would look like a fresh start.
void RuleEngine::observe_engine_warmup_state(const TelemetrySample& sample, const AircraftProfile* profile) {
  const EngineSopPolicy& policy = engine_sop_policy_;
  if (!policy.engine_warmup_enabled) return;
  const std::optional<double> now = sample_ts(sample);
  const auto running = engine_running_by_engine(sample);
  // Without a time or a running list the sample is ignored and the clocks stay as they were.
  if (!now || !running) return;
  const auto n1 = engine_n1_by_engine(sample);
  const auto starter = engine_starter_by_engine(sample);
  const bool piston = is_a2a_pa24_piston(profile);
  const auto& previous = state_.last_running_by_engine;
  for (std::size_t i = 0; i < running->size(); ++i) {
    const auto n = static_cast<std::int64_t>(i + 1);
    // Stopped and unknown are treated alike: both forget the start time and the high-N1 run, so a
    // restart has to earn a new clock.
    if ((*running)[i] != true) {
      state_.engine_start_ts_by_engine.erase(n);
      std::erase_if(state_.warmup_high_n1_state_by_engine, [n](const auto& entry) { return entry.first == n; });
      continue;
    }
    // Empty when there is no earlier list, when that list is shorter, or when its entry for this
    // engine was unknown.
    const std::optional<bool> prev_running =
        previous && i < previous->size() ? (*previous)[i] : std::optional<bool>();
    const bool starter_on = starter && i < starter->size() && (*starter)[i] == true;
    std::optional<double> engine_n1;
    if (n1 && i < n1->size()) engine_n1 = (*n1)[i];
    // A turbine is stable from 8.0 % N1 inclusive with the starter not reported on; 7.9 is not
    // enough. An unknown starter counts as off. The piston profile needs no N1, so there the
    // starter alone decides.
    const bool stable = !starter_on && (piston || (engine_n1 && *engine_n1 >= 8.0));
    auto& starts = state_.engine_start_ts_by_engine;
    // The clock is set once per run of the engine; later samples leave it alone until the engine
    // stops or becomes unknown.
    if (!starts.contains(n)) {
      // Already running when observation began: counts as warmed up.
      if (!prev_running) {
        // Backdating makes the elapsed time equal the requirement at once. With 180 s required and
        // now at 1000, the start becomes 820, and 180 is not below 180.
        starts[n] = *now - policy.required_warmup_sec;
      } else if (stable) {
        // The earlier state is known, so this start was observed and the clock begins at the first
        // stable sample. Until then the engine has no entry, which the takeoff check reads as no
        // verdict.
        starts[n] = *now;
      }
    }
    TimedRuleState& high = high_n1_state(state_.warmup_high_n1_state_by_engine, n);
    const auto start = starts.find(n);
    // A missing start or N1 value breaks the run instead of freezing it, so samples on either side
    // of a gap are not added together.
    if (start == starts.end() || !engine_n1 || piston) {
      clear_timed_state(high);
      continue;
    }
    // The window excludes its end: with a start at 1000 and 180 s required, 1179 is inside and
    // 1180 is not. N1 has to be above the limit, not equal to it, and a starter reported on keeps
    // the sample out of the run.
    const bool within_warmup = *now - start->second < policy.required_warmup_sec;
    (void)update_timed_state(high, within_warmup && !starter_on && *engine_n1 > policy.max_n1_during_warmup_pct, sample);
  }
}

// Judges the clocks kept by observe_engine_warmup_state. Missing evidence gives a passed info
// finding, a running engine without a clock gives nothing, and one or more short warm-ups give a
// single combined warning.
void RuleEngine::evaluate_engine_warmup_takeoff(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                const AircraftProfile* profile, std::string_view phase) {
  const EngineSopPolicy& policy = engine_sop_policy_;
  if (!policy.engine_warmup_enabled) return;
  const std::optional<double> now = sample_ts(sample);
  if (!now) return;
  constexpr std::string_view kName = "engine_warmup_too_short_before_takeoff";
  const std::string expected = ">= " + rule_detail::whole(policy.required_warmup_sec) + "s after stable running";
  const auto running = engine_running_by_engine(sample);
  if (!running) {
    append_rule_result(results, kName, true, "info", "Engine start evidence missing or unreliable; warm-up check skipped.",
                       phase, {.expected = expected});
    return;
  }
  // Turbine clocks depend on N1 for the stable test, so without N1 the check is reported as
  // skipped. The piston profile goes on without it.
  if (!engine_n1_by_engine(sample) && !is_a2a_pa24_piston(profile)) {
    append_rule_result(results, kName, true, "info", "N1 evidence missing or unreliable; warm-up check skipped.", phase,
                       {.expected = expected});
    return;
  }
  // Tested after the evidence checks, so this flag silences the warning but not the two info
  // findings above.
  if (state_.warmup_too_short_reported) return;
  std::string observed;
  bool any_running = false;
  for (std::size_t i = 0; i < running->size(); ++i) {
    if ((*running)[i] != true) continue;
    any_running = true;
    const auto start = state_.engine_start_ts_by_engine.find(static_cast<std::int64_t>(i + 1));
    // Leaves even if an earlier engine was already found short. The reported flag is still clear,
    // so a later call can decide.
    if (start == state_.engine_start_ts_by_engine.end()) return;  // a running engine without a start: no verdict yet
    // A clock that runs backwards counts as zero: start 500 and now 498 give 0 s, not -2.
    const double elapsed = std::max(0.0, *now - start->second);
    // Exactly the required time passes. Short engines are joined into one text in the form "E1
    // 45s, E2 60s".
    if (elapsed < policy.required_warmup_sec) {
      observed += (observed.empty() ? "" : ", ") + ("E" + std::to_string(i + 1) + " " + rule_detail::whole(elapsed) + "s");
    }
  }
  if (!any_running || observed.empty()) return;
  // Set just before the warning is appended; a takeoff with enough warm-up leaves it clear, so a
  // later one is judged again.
  state_.warmup_too_short_reported = true;
  append_rule_result(results, kName, false, "warning", "Takeoff began before required engine warm-up elapsed.", phase,
                     {.observed = observed, .expected = expected, .rule_code = "ENGINE_WARMUP_TOO_SHORT_BEFORE_TAKEOFF"});
}

// Reads the high-N1 runs instead of testing the current sample, so it reflects samples that
// observe_engine_warmup_state has already taken in.
void RuleEngine::evaluate_engine_warmup_high_thrust(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                    const AircraftProfile* profile, std::string_view phase) {
  const EngineSopPolicy& policy = engine_sop_policy_;
  if (!policy.engine_warmup_enabled || state_.warmup_high_thrust_reported || is_a2a_pa24_piston(profile)) return;
  const auto n1 = engine_n1_by_engine(sample);
  if (!n1) return;
  std::vector<std::int64_t> offending;
  for (const auto& [engine, state] : state_.warmup_high_n1_state_by_engine) {
    // The run must reach the configured number of samples, so with a minimum of 3 a spike of one
    // or two samples is not reported.
    if (state.active_count >= policy.warmup_high_n1_min_samples) offending.push_back(engine);
  }
  if (offending.empty()) return;
  state_.warmup_high_thrust_reported = true;
  std::string observed;
  for (const std::int64_t engine : offending) {
    // Engine numbers start at 1 and list positions at 0. The size check covers a run kept for an
    // engine that the current list no longer includes.
    const auto i = static_cast<std::size_t>(engine - 1);
    if (i < n1->size()) {
      // Shows the N1 of this sample, not the peak of the run, with one decimal, such as "E2
      // 71.4%".
      observed += (observed.empty() ? "" : ", ") + ("E" + std::to_string(engine) + " " + pyfloat::format_fixed((*n1)[i], 1) + "%");
    }
  }
  if (observed.empty()) observed = "N1 above warm-up limit";
  append_rule_result(results, "engine_warmup_high_thrust", false, "warning",
                     "N1 exceeded warm-up thrust limit after stable engine running.", phase,
                     {.observed = observed,
                      .expected = "<= " + rule_detail::whole(policy.max_n1_during_warmup_pct) + "% N1 during first " +
                                  rule_detail::whole(policy.required_warmup_sec) + "s",
                      .rule_code = "ENGINE_WARMUP_HIGH_THRUST"});
}

// ---- engine cooldown ----

void RuleEngine::observe_cooldown_state(const TelemetrySample& sample, FlightPhase phase,
                                        const AircraftProfile* profile) {
  // Moves one clock shared by all engines to the latest event that calls for cooling. Reverse
  // thrust and high N1 restart it, while touchdown can merely fill it when it is empty.
  const EngineSopPolicy& policy = engine_sop_policy_;
  if (!policy.engine_cooldown_enabled) return;
  const std::optional<double> now = sample_ts(sample);
  if (!now) return;
  State& s = state_;
  // Uses the stored touchdown time, not the current one, and leaves an existing start alone, so it
  // cannot push back a clock set by reverse or high N1.
  const auto touchdown_fallback = [&] {
    if (policy.cooldown_fallback_to_touchdown && s.touchdown_ts && !s.cooldown_start_ts) {
      s.cooldown_start_ts = s.touchdown_ts;
      s.cooldown_start_reason = "touchdown_fallback";
    }
  };
  // Stands before the phase, ground and aircraft filters, so the touchdown time is noted even if
  // the sample goes no further. It moves with each TOUCHDOWN sample, while the cooldown start
  // stays at the first.
  if (phase == FlightPhase::TOUCHDOWN) {
    s.touchdown_ts = now;
    if (policy.cooldown_fallback_to_touchdown && !s.cooldown_start_ts) {
      s.cooldown_start_ts = now;
      s.cooldown_start_reason = "touchdown_fallback";
    }
  }
  // Thrust in other phases, such as takeoff or climb, must not restart the landing clock.
  if (phase != FlightPhase::TOUCHDOWN && phase != FlightPhase::ROLLOUT && phase != FlightPhase::TAXI_IN &&
      phase != FlightPhase::SHUTDOWN) {
    return;
  }
  // Leaves on a known airborne state; an unknown ground state goes on.
  if (ground_state(sample) == false) return;
  if (is_a2a_pa24_piston(profile)) return touchdown_fallback();
  const auto n1 = engine_n1_by_engine(sample);
  // Restarts on each sample with reverse deployed, so cooldown counts from the last of them. With
  // reverse until 115 and a shutdown at 200, 85 s have elapsed.
  if (sample.reverser_deployed == true) {
    s.cooldown_start_ts = now;
    s.cooldown_start_reason = "reverse";
    return;
  }
  // The highest engine decides for all, and the limit itself counts as high. The list is never
  // empty here, so the maximum can be dereferenced.
  if (n1 && *std::max_element(n1->begin(), n1->end()) >= policy.cooldown_high_thrust_n1_pct) {
    s.cooldown_start_ts = now;
    s.cooldown_start_reason = "high_n1";
    return;
  }
  touchdown_fallback();
}

// Finds shutdowns by comparing this sample with last_running_by_engine, so it has to run before
// that list takes in the sample; otherwise no engine would appear to change.
void RuleEngine::evaluate_engine_cooldown_shutdown(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                   const AircraftProfile* profile, std::string_view phase) {
  const EngineSopPolicy& policy = engine_sop_policy_;
  if (!policy.engine_cooldown_enabled || state_.cooldown_shutdown_reported) return;
  const std::optional<double> now = sample_ts(sample);
  if (!now) return;
  constexpr std::string_view kName = "engine_shutdown_before_cooldown";
  const std::string required = rule_detail::whole(policy.required_cooldown_sec);
  const auto running = engine_running_by_engine(sample);
  const auto& previous = state_.last_running_by_engine;
  if (!running || !previous) {
    append_rule_result(results, kName, true, "info",
                       "Engine shutdown evidence missing or unreliable; cooldown check skipped.", phase,
                       {.expected = ">= " + required + "s cooldown before shutdown"});
    return;
  }
  std::string stopped;
  for (std::size_t i = 0; i < running->size(); ++i) {
    // Needs a known true followed by a known false. An engine whose state becomes unknown is not
    // counted as shut down.
    if (i < previous->size() && (*previous)[i] == true && (*running)[i] == false) {
      stopped += (stopped.empty() ? "" : ",") + std::to_string(i + 1);
    }
  }
  if (stopped.empty()) return;
  // A shutdown without a clock is reported as skipped, except for the piston profile, which stays
  // silent.
  if (!state_.cooldown_start_ts) {
    if (is_a2a_pa24_piston(profile)) return;
    append_rule_result(results, kName, true, "info", "Cooldown start evidence missing; shutdown cooldown check skipped.",
                       phase, {.expected = ">= " + required + "s after reverse/high thrust/touchdown"});
    return;
  }
  const double elapsed = std::max(0.0, *now - *state_.cooldown_start_ts);
  // The exact required time passes. The flag stays clear, so an engine stopped later is still
  // checked, perhaps against a clock restarted in between.
  if (elapsed >= policy.required_cooldown_sec) return;
  state_.cooldown_shutdown_reported = true;
  append_rule_result(results, kName, false, "warning",
                     "Engine shutdown occurred before required post-landing cooldown elapsed.", phase,
                     {.observed = "E" + stopped + " shutdown after " + rule_detail::whole(elapsed) + "s",
                      .expected = ">= " + required + "s cooldown",
                      .rule_code = "ENGINE_SHUTDOWN_BEFORE_COOLDOWN"});
}

}  // namespace flyvane_v2::core
