// The SOP rule engine: judges one telemetry sample at a time against the standard operating
// procedures of its flight phase and returns the findings of that sample.
//
// The engine is a plain single-threaded object: no locks, no I/O except loading a profile
// given by name (through a ProfileCache, so no per-sample file read). All rule timing runs on
// the samples' own time `ts`, never on a clock.
//
// Loosely typed inputs (beacon evidence, engine-state evidence, profile limits, metadata and
// hints) are read with lookups that never throw: a value of the wrong type counts as not given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/telemetry/phases.hpp"

namespace flyvane_v2::core {

struct AircraftProfile;
struct TelemetrySample;
class ProfileCache;

// The limits, grace times and sample counts of the rules. Units follow the field names:
// _kts knots, _ft feet, _fpm feet per minute (climb positive), _sec seconds of sample time,
// _deg degrees, _min_samples a count of samples.
struct RuleThresholds {
  double below_10000_ias_max_kts = 250.0;
  double below_10000_ias_buffer_kts = 10.0;
  double below_10000_activate_ft = 9200.0;
  double below_10000_deactivate_ft = 11000.0;
  // Both IAS-band limits are 9000 ft although the names say 8000: no hysteresis.
  double below_8000_ias_activate_ft = 9000.0;
  double below_8000_ias_deactivate_ft = 9000.0;
  double taxi_speed_max_kts = 30.0;
  double taxi_speed_penalty_min_kts = 31.0;
  double taxi_light_no_penalty_max_gs_kts = 8.0;
  double taxi_light_grace_sec = 2.5;
  double cruise_abs_vs_max_fpm = 300.0;
  double approach_gear_required_agl_ft = 1500.0;
  double extreme_climb_vs_fpm = 6000.0;
  double extreme_descent_vs_fpm = -6000.0;
  double extreme_vs_grace_sec = 10.0;
  std::int64_t extreme_vs_min_samples = 3;
  double post_takeoff_vs_ignore_sec = 60.0;
  double beacon_required_grace_sec = 3.0;
  double beacon_required_latch_sec = 5.0;
  std::int64_t beacon_required_min_samples = 2;
  double beacon_violation_confirm_sec = 1.0;
  double strobe_required_grace_sec = 2.0;
  double strobe_required_latch_sec = 8.0;
  double taxi_speed_grace_sec = 2.0;
  double departure_roll_activate_kts = 40.0;
  double departure_transponder_grace_sec = 8.0;
  double departure_transponder_latch_sec = 12.0;
  double shutdown_grace_sec = 120.0;
  double shutdown_engine_stable_sec = 8.0;
  std::int64_t shutdown_engine_stable_min_samples = 2;
  double shutdown_stationary_max_gs_kts = 5.0;
  double pitch_nose_up_max_deg = 25.0;
  double pitch_nose_down_min_deg = -10.0;
  double bank_abs_max_deg = 45.0;
  double attitude_grace_sec = 3.0;
  std::int64_t attitude_min_samples = 2;
  double approach_bank_attention_abs_deg = 30.0;
  double departure_attitude_min_agl_ft = 80.0;
  double approach_attitude_min_agl_ft = 120.0;

  bool operator==(const RuleThresholds&) const = default;
};

// Engine warm-up and cool-down policy.
struct EngineSopPolicy {
  bool engine_warmup_enabled = true;
  double required_warmup_sec = 180.0;
  double max_n1_during_warmup_pct = 40.0;
  std::int64_t warmup_high_n1_min_samples = 2;
  bool engine_cooldown_enabled = true;
  double required_cooldown_sec = 300.0;
  double cooldown_high_thrust_n1_pct = 40.0;
  bool cooldown_fallback_to_touchdown = true;

  bool operator==(const EngineSopPolicy&) const = default;
};

// One run of a rule condition over consecutive samples; cleared is the same as new.
struct TimedRuleState {
  std::optional<double> active_since_ts{};  // sample time of the run's first active sample
  std::optional<double> latch_until_ts{};   // inclusive: an inactive sample up to it keeps the run
  std::int64_t active_count = 0;

  bool operator==(const TimedRuleState&) const = default;
};

// The profile-dependent limits of one sample, thresholds as fallback.
struct ResolvedLimits {
  double below_10000_ias_max_kts;
  double cruise_abs_vs_max_fpm;
  double climb_vs_max_fpm;
  double descent_vs_min_fpm;

  bool operator==(const ResolvedLimits&) const = default;
};

struct RuleBehaviorHints {
  std::set<std::string, std::less<>> skip_checks;
  std::set<std::string, std::less<>> non_penalizing_checks;

  bool operator==(const RuleBehaviorHints&) const = default;
};

struct FuelingSignsPolicy {
  bool seatbelt_fueling_check_supported = false;
  bool no_smoking_fueling_check_supported = false;
  std::optional<bool> no_smoking_auto_fueling_compliant{};

  bool operator==(const FuelingSignsPolicy&) const = default;
};

// Minimum landing flap settings at or below 1000 ft and 500 ft above ground.
struct LandingFlapLimits {
  double flap_ratio_1000_min;
  double flap_ratio_500_min;
  std::int64_t flap_index_1000_min;
  std::int64_t flap_index_500_min;

  bool operator==(const LandingFlapLimits&) const = default;
};

using CheckSet = std::set<std::string, std::less<>>;

// What evaluate is told the aircraft profile is: nothing, a profile record, a mapping of a
// profile's fields, a profile name, or a value of any other kind (counts as no profile).
using RuleProfileArgument =
    std::variant<std::monostate, std::reference_wrapper<const AircraftProfile>, std::reference_wrapper<const Json>,
                 std::string_view>;

// The profile of one evaluation: borrowed, built from a mapping, or shared from the cache.
class ResolvedProfile {
 public:
  ResolvedProfile() = default;
  explicit ResolvedProfile(const AircraftProfile& borrowed) : profile_(&borrowed) {}
  explicit ResolvedProfile(std::shared_ptr<const AircraftProfile> shared);
  [[nodiscard]] const AircraftProfile* get() const noexcept { return profile_; }
  explicit operator bool() const noexcept { return profile_ != nullptr; }

 private:
  std::shared_ptr<const AircraftProfile> owned_;
  const AircraftProfile* profile_ = nullptr;
};

// Optional parts of one finding.
struct RuleFindingExtras {
  std::optional<std::string> observed{};
  std::optional<std::string> expected{};
  std::optional<double> score_delta{};
  std::optional<std::string> rule_code{};
  std::optional<std::string> reason{};
  std::optional<std::string> limitation_code{};
  const Json* trigger_evidence = nullptr;  // copied when it is a JSON object
};

struct RuleCheckSets {
  std::optional<std::string_view> check_id{};
  const CheckSet* disabled_checks = nullptr;
  const CheckSet* non_penalizing_checks = nullptr;
};
struct RuleMessages {
  std::string_view pass;
  std::string_view fail;
  std::string_view missing;
};

class RuleEngine {
 public:
  // Every rule name with a display label, in table order.
  static const std::array<std::pair<std::string_view, std::string_view>, 35> RULE_NAME_TO_LABEL;
  static const std::array<std::pair<std::string_view, std::string_view>, 23> RULE_NAME_TO_EVENT_CODE;
  struct PhasedCode {
    std::string_view name;
    std::string_view phase;
    std::string_view code;
  };
  static const std::array<PhasedCode, 2> PHASED_RULE_EVENT_CODES;
  // Checks switched off for every aircraft; their rules never produce a finding.
  static const std::array<std::string_view, 2> POLICY_DISABLED_CHECKS;
  struct BeaconDependency {
    std::string_view key;
    std::span<const std::string_view> context_parts;
  };
  static const std::array<BeaconDependency, 3> BEACON_DEPENDENCY_CONTEXT;
  static constexpr std::string_view NON_PENALIZING_SUFFIX = " Marked as non-penalizing by profile hint.";

  // Without a cache, a profile given by name goes through one the engine creates over the
  // installed profiles folder on first use.
  explicit RuleEngine(std::optional<RuleThresholds> thresholds = std::nullopt,
                      std::shared_ptr<ProfileCache> profile_cache = nullptr);
  ~RuleEngine();
  RuleEngine(const RuleEngine&) = delete;
  RuleEngine& operator=(const RuleEngine&) = delete;

  // The findings of one sample in the order the checks ran. `beacon_evidence` that is not a
  // JSON object counts as empty.
  [[nodiscard]] std::vector<RuleResult> evaluate(const TelemetrySample& sample, FlightPhase phase,
                                                 const RuleProfileArgument& profile = {},
                                                 const Json* beacon_evidence = nullptr,
                                                 bool preflight_engine_evidence_authoritative = true,
                                                 bool cruise_pending_descent = false);

  // Clears all rule state so no candidate or violation crosses sessions; keeps the thresholds
  // and the engine policy.
  void reset_session();

  [[nodiscard]] const RuleThresholds& thresholds() const noexcept { return thresholds_; }
  [[nodiscard]] const EngineSopPolicy& engine_sop_policy() const noexcept { return engine_sop_policy_; }

  // ---- finding emission ----
  using FindingExtras = RuleFindingExtras;
  static void append_rule_result(std::vector<RuleResult>& results, std::string_view name, bool passed,
                                 std::string_view severity, std::string_view message,
                                 std::optional<std::string_view> phase, FindingExtras extras = {});
  [[nodiscard]] static std::optional<std::string> resolve_rule_event_code(std::string_view name,
                                                                          std::optional<std::string_view> phase);
  [[nodiscard]] static std::optional<std::string_view> rule_label(std::string_view name);
  [[nodiscard]] static std::string_view bool_text(std::optional<bool> value) noexcept {
    return value.value_or(false) ? "ON" : "OFF";
  }

  using CheckSets = RuleCheckSets;
  using Messages = RuleMessages;
  static void expect_bool(std::vector<RuleResult>& results, std::string_view name, std::optional<bool> actual,
                          bool expected, const Messages& messages, std::string_view phase, CheckSets checks = {});
  static void expect_engine_count(std::vector<RuleResult>& results, std::string_view name,
                                  std::optional<std::int64_t> engine_count_running, std::int64_t expected_max,
                                  const Messages& messages, std::string_view phase, CheckSets checks = {});
  static void append_numeric_limit_result(std::vector<RuleResult>& results, std::string_view name,
                                          std::string_view phase, std::string_view check_id, bool passed,
                                          std::string_view pass_message, std::string_view fail_message,
                                          std::optional<std::string> observed, std::optional<std::string> expected,
                                          const CheckSet& non_penalizing_checks);

  // ---- sample time, timed states, ground state ----
  // The sample's time; absent when it is not finite (a NaN start would never clear).
  [[nodiscard]] static std::optional<double> sample_ts(const TelemetrySample& sample) noexcept;
  static void clear_timed_state(TimedRuleState& state) noexcept { state = TimedRuleState{}; }
  static std::optional<double> update_timed_state(TimedRuleState& state, bool active, const TelemetrySample& sample,
                                                  double latch_sec = 0.0) noexcept;
  [[nodiscard]] static bool grace_elapsed(const TelemetrySample& sample, std::optional<double> since_ts,
                                          double grace_sec) noexcept;
  [[nodiscard]] static bool sustained_rule_elapsed(const TelemetrySample& sample, const TimedRuleState& state,
                                                   std::optional<double> since_ts, double grace_sec,
                                                   std::int64_t min_samples,
                                                   bool require_grace_and_samples = false) noexcept;
  void observe_airborne_state(const TelemetrySample& sample);
  [[nodiscard]] bool within_post_takeoff_vs_grace(const TelemetrySample& sample) const noexcept;
  [[nodiscard]] static bool is_data_quality_recovery_sample(const TelemetrySample& sample);
  [[nodiscard]] static std::optional<bool> ground_state(const TelemetrySample& sample);

  // ---- altitude accessors ----
  [[nodiscard]] static std::optional<double> indicated_or_baro_alt_ft(const TelemetrySample& sample) noexcept;
  [[nodiscard]] static std::optional<double> trend_altitude_ft(const TelemetrySample& sample) noexcept;
  [[nodiscard]] static std::optional<double> landing_agl_ft(const TelemetrySample& sample);

  // ---- altitude bands ----
  std::optional<bool> update_below_10000_state(const TelemetrySample& sample) noexcept;
  std::optional<bool> update_below_8000_ias_state(const TelemetrySample& sample) noexcept;

  // ---- profile resolution ----
  [[nodiscard]] ResolvedProfile resolve_profile(const RuleProfileArgument& profile);
  [[nodiscard]] static AircraftProfile profile_from_mapping(const Json& data);
  [[nodiscard]] static CheckSet disabled_checks(const AircraftProfile* profile);
  [[nodiscard]] static RuleBehaviorHints resolve_rule_behavior_hints(const AircraftProfile* profile);
  [[nodiscard]] ResolvedLimits resolve_limits(const AircraftProfile* profile) const;
  [[nodiscard]] static double profile_limit(const AircraftProfile* profile, std::string_view key, double fallback);
  [[nodiscard]] static double profile_limit_from_mapping(const Json& limits, std::string_view key, double fallback);
  [[nodiscard]] static std::int64_t profile_int_limit_from_mapping(const Json& limits, std::string_view key,
                                                                   std::int64_t fallback);
  [[nodiscard]] static std::string profile_category(const AircraftProfile* profile);
  [[nodiscard]] static bool is_a2a_pa24_piston(const AircraftProfile* profile);
  [[nodiscard]] static LandingFlapLimits landing_flap_limits(const AircraftProfile* profile);

  // ---- engine evidence ----
  [[nodiscard]] static bool engine_evidence_reliable(const TelemetrySample& sample);
  [[nodiscard]] static std::optional<std::vector<std::optional<bool>>> engine_running_by_engine(
      const TelemetrySample& sample);

  [[nodiscard]] static std::optional<bool> engine_all_off_state(const TelemetrySample& sample);

  // ---- fueling signs policy ----
  [[nodiscard]] static FuelingSignsPolicy resolve_fueling_signs_policy(const AircraftProfile* profile,
                                                                       const CheckSet& disabled_checks);
  [[nodiscard]] static bool profile_signal_supported_for_fueling(const AircraftProfile* profile,
                                                                 std::string_view signal);
  // The profile's own signal configuration (MSFS overlay first), or the shared empty object.
  [[nodiscard]] static const Json& profile_signal_config(const AircraftProfile* profile, std::string_view signal);
  [[nodiscard]] static std::optional<bool> fueling_capability_override(const AircraftProfile* profile,
                                                                       std::string_view key);
  [[nodiscard]] static std::optional<bool> parse_fueling_tri_state(const Json* value);
  [[nodiscard]] static std::optional<bool> infer_no_smoking_auto_policy(const AircraftProfile* profile);
  [[nodiscard]] static std::string_view fueling_no_smoking_expected_text(const FuelingSignsPolicy& policy) noexcept {
    return policy.no_smoking_auto_fueling_compliant == false ? "ON" : "ON/AUTO";
  }

  // ---- ground checks ----
  // Both end with the engine-start beacon rule when that rule judges the sample.
  // The previous engine count and its reliability are those of the last sample that updated them.
  struct PreviousEngines {
    std::optional<std::int64_t> count_running{};
    std::optional<bool> count_running_reliable{};
  };
  void evaluate_preflight(const TelemetrySample& sample, std::vector<RuleResult>& results,
                          const RuleBehaviorHints& hints, std::string_view phase, const PreviousEngines& previous);
  void evaluate_fueling(const TelemetrySample& sample, std::vector<RuleResult>& results,
                        const RuleBehaviorHints& hints, const CheckSet& disabled_checks,
                        const FuelingSignsPolicy& policy, std::string_view phase, const PreviousEngines& previous);

  // ---- taxi ----
  [[nodiscard]] static bool is_pushback_or_startup_context(const TelemetrySample& sample,
                                                           std::optional<double> speed_kts) noexcept;
  void evaluate_taxi(const TelemetrySample& sample, std::vector<RuleResult>& results, const CheckSet& disabled_checks,
                     const RuleBehaviorHints& hints, std::string_view phase, const PreviousEngines& previous);

  // ---- departure strobe and transponder, attitude limits ----
  [[nodiscard]] bool departure_operational_trigger(const TelemetrySample& sample, FlightPhase phase) const;
  [[nodiscard]] static std::optional<std::string> normalized_transponder_mode(const std::optional<std::string>& mode);
  void evaluate_departure_strobe(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                 const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                                 std::string_view phase, FlightPhase phase_enum);
  void evaluate_departure_transponder(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                      const RuleBehaviorHints& hints, std::string_view phase, FlightPhase phase_enum);
  void evaluate_attitude_limit(const TelemetrySample& sample, std::vector<RuleResult>& results, std::string_view name,
                               std::optional<double> value_deg, double min_deg, double max_deg,
                               const RuleBehaviorHints& hints, std::string_view phase, FlightPhase phase_enum,
                               TimedRuleState& state, std::string_view check_id) const;
  void evaluate_pitch_and_bank(const TelemetrySample& sample, std::vector<RuleResult>& results,
                               const RuleBehaviorHints& hints, std::string_view phase, FlightPhase phase_enum);
  void evaluate_approach_bank_attention(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                        std::string_view phase);
  void evaluate_takeoff(const TelemetrySample& sample, std::vector<RuleResult>& results, const CheckSet& disabled_checks,
                        const RuleBehaviorHints& hints, FlightPhase phase);
  void evaluate_approach(const TelemetrySample& sample, std::vector<RuleResult>& results,
                         const AircraftProfile* profile, const CheckSet& disabled_checks,
                         const RuleBehaviorHints& hints, std::string_view phase);

  // ---- climb ----
  std::optional<bool> evaluate_below_10000_ias(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                               std::string_view name, std::optional<bool> below_10000_active,
                                               double ias_limit_kts, std::string_view phase,
                                               std::string_view check_id, const CheckSet& non_penalizing_checks) const;
  void evaluate_extreme_vertical_speed(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                       std::string_view name, double value_fpm, double limit_fpm,
                                       std::string_view direction, std::string_view phase, TimedRuleState& state,
                                       std::string_view check_id, const RuleBehaviorHints& hints) const;
  void evaluate_climb(const TelemetrySample& sample, std::vector<RuleResult>& results,
                      std::optional<bool> below_10000_active, const ResolvedLimits& limits,
                      const RuleBehaviorHints& hints, std::string_view phase);

  // ---- cruise and descent ----
  void evaluate_cruise(const TelemetrySample& sample, std::vector<RuleResult>& results, const ResolvedLimits& limits,
                       const RuleBehaviorHints& hints, std::string_view phase, bool pending_descent);
  void evaluate_descent(const TelemetrySample& sample, std::vector<RuleResult>& results,
                        std::optional<bool> below_10000_active, std::optional<bool> below_8000_ias_active,
                        const ResolvedLimits& limits, const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                        std::string_view phase);

  // ---- arrival ----
  void evaluate_landing_gear_required(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                      std::string_view name, const CheckSet& disabled_checks,
                                      const RuleBehaviorHints& hints, std::string_view phase,
                                      std::optional<double> agl_gate_ft) const;
  void evaluate_landing_flaps_required(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                       const AircraftProfile* profile, const CheckSet& disabled_checks,
                                       const RuleBehaviorHints& hints, std::string_view phase) const;
  void evaluate_flare(const TelemetrySample& sample, std::vector<RuleResult>& results, const AircraftProfile* profile,
                      const CheckSet& disabled_checks, const RuleBehaviorHints& hints, std::string_view phase) const;
  void evaluate_touchdown(const TelemetrySample& sample, std::vector<RuleResult>& results,
                          const CheckSet& disabled_checks, const RuleBehaviorHints& hints, std::string_view phase) const;
  void evaluate_rollout(const TelemetrySample& sample, std::vector<RuleResult>& results,
                        const CheckSet& disabled_checks, const RuleBehaviorHints& hints, std::string_view phase) const;

  // ---- shutdown ----
  [[nodiscard]] bool shutdown_stationary_ready(const TelemetrySample& sample) const;
  static void append_shutdown_deferred_results(std::vector<RuleResult>& results, std::string_view phase,
                                               std::string_view message,
                                               std::optional<std::int64_t> engine_count_running);
  void evaluate_shutdown(const TelemetrySample& sample, std::vector<RuleResult>& results,
                         const CheckSet& disabled_checks, const RuleBehaviorHints& hints, std::string_view phase);
  void evaluate_shutdown_beacon(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                                std::string_view phase);

  // ---- beacon gate and the engine-start beacon rule ----
  // Ground speed, else indicated airspeed.
  [[nodiscard]] static std::optional<double> ground_speed_kts(const TelemetrySample& sample) noexcept;
  struct GateDecision {
    bool allowed = true;
    std::vector<std::string> reasons;  // in check order, later duplicates removed
  };
  [[nodiscard]] GateDecision beacon_evidence_gate(std::string_view dependency_key) const {
    return beacon_evidence_gate(beacon_evidence(), dependency_key);
  }
  [[nodiscard]] static GateDecision beacon_evidence_gate(const Json& evidence, std::string_view dependency_key);
  [[nodiscard]] static std::string_view beacon_limitation_message(const std::vector<std::string>& reasons);
  void append_beacon_limitation(std::vector<RuleResult>& results, std::string_view name, std::string_view phase,
                                const TelemetrySample& sample, const std::vector<std::string>& reasons,
                                std::string_view expected) const;
  std::optional<double> update_beacon_confirmation(std::string_view name, TimedRuleState& state,
                                                   const TelemetrySample& sample);
  void append_confirmed_beacon_failure(std::vector<RuleResult>& results, std::string_view name,
                                       std::string_view phase, const TelemetrySample& sample,
                                       const TimedRuleState& state, std::string_view observed,
                                       std::string_view expected, std::string_view message);
  void evaluate_engine_start_beacon(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                    const RuleBehaviorHints& hints, std::string_view phase,
                                    const PreviousEngines& previous);

  [[nodiscard]] static std::optional<std::vector<double>> engine_n1_by_engine(const TelemetrySample& sample);
  [[nodiscard]] static std::optional<std::vector<std::optional<bool>>> engine_starter_by_engine(
      const TelemetrySample& sample);

  // ---- engine warm-up ----
  void observe_engine_warmup_state(const TelemetrySample& sample, const AircraftProfile* profile);
  void evaluate_engine_warmup_takeoff(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                      const AircraftProfile* profile, std::string_view phase);
  void evaluate_engine_warmup_high_thrust(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                          const AircraftProfile* profile, std::string_view phase);

  // ---- engine cooldown ----
  void observe_cooldown_state(const TelemetrySample& sample, FlightPhase phase, const AircraftProfile* profile);
  void evaluate_engine_cooldown_shutdown(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                         const AircraftProfile* profile, std::string_view phase);

  // ---- beacon evidence context ----
  // Five parts: effective profile, profile generation, source generation, source instance
  // fingerprint, selected source (null when missing).
  using BeaconContextKey = std::array<Json, 5>;
  [[nodiscard]] static std::optional<BeaconContextKey> beacon_context_key(const Json& evidence);
  void observe_beacon_evidence_boundary();
  void clear_beacon_confirmation(std::string_view name, TimedRuleState& state);
  void clear_all_beacon_pending_confirmation();

  // ---- the memory the rules keep (read by tests and by the checks) ----
  struct State {
    std::optional<bool> below_10000_restrictions_active{};
    std::optional<bool> below_8000_ias_restrictions_active{};
    std::optional<std::int64_t> last_engine_count_running{};
    std::optional<bool> last_engine_count_running_reliable{};
    std::optional<std::vector<std::optional<bool>>> last_running_by_engine{};
    TimedRuleState beacon_required_state{};
    TimedRuleState beacon_violation_state{};
    TimedRuleState taxi_beacon_required_state{};
    TimedRuleState taxi_beacon_violation_state{};
    TimedRuleState shutdown_beacon_violation_state{};
    std::map<std::string, BeaconContextKey, std::less<>> beacon_confirmation_keys{};
    std::optional<BeaconContextKey> beacon_context_key{};
    CheckSet beacon_emitted_codes{};
    TimedRuleState strobe_required_state{};
    TimedRuleState transponder_required_state{};
    TimedRuleState shutdown_phase_state{};
    TimedRuleState shutdown_engines_off_state{};
    TimedRuleState shutdown_engines_running_state{};
    TimedRuleState taxi_light_violation_state{};
    TimedRuleState taxi_speed_violation_state{};
    TimedRuleState pitch_violation_state{};
    TimedRuleState bank_violation_state{};
    TimedRuleState approach_bank_attention_state{};
    TimedRuleState climb_extreme_vs_state{};
    TimedRuleState descent_extreme_vs_state{};
    std::optional<double> airborne_since_ts{};
    std::optional<double> touchdown_ts{};
    std::optional<double> cooldown_start_ts{};
    std::optional<std::string> cooldown_start_reason{};
    std::map<std::int64_t, double> engine_start_ts_by_engine{};
    // In the order the entries were created: the high-thrust finding names engines in it.
    std::vector<std::pair<std::int64_t, TimedRuleState>> warmup_high_n1_state_by_engine{};
    bool warmup_high_thrust_reported = false;
    bool warmup_too_short_reported = false;
    bool cooldown_shutdown_reported = false;
    std::optional<double> last_cruise_altitude_ft{};
    std::int64_t cruise_vs_instability_streak = 0;
  };
  [[nodiscard]] const State& state() const noexcept { return state_; }
  State& mutable_state() noexcept { return state_; }

  // The beacon evidence of the sample being evaluated (an empty object outside evaluate).
  [[nodiscard]] const Json& beacon_evidence() const noexcept { return *current_beacon_evidence_; }

  void reset_phase_scoped_states(FlightPhase phase);

 private:
  RuleThresholds thresholds_;
  EngineSopPolicy engine_sop_policy_{};
  std::shared_ptr<ProfileCache> profile_cache_;
  State state_{};
  const Json* current_beacon_evidence_;
};

}  // namespace flyvane_v2::core
