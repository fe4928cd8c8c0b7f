// A `PhaseEngine` follows one flight: feed it one sample at a time through `update` and
// it returns the debounced `FlightPhase`. It is a library class beside the session
// runtime's live phase machine, which does not use it. It runs on its caller's thread,
// takes no lock and reads no clock (times come from the samples' `ts`); the only outside
// work it does is loading an aircraft profile when it is given one by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/phases.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

// Bounds that phase inference compares against. Speeds in knots, heights in feet above
// ground, vertical speeds in feet per minute (negative is descending). No validation:
// whatever is stored is used as it stands.
struct PhaseThresholds {
  double stop_speed_kts = 3.0;
  double taxi_speed_kts = 5.0;
  double takeoff_config_speed_kts = 15.0;
  double takeoff_roll_speed_kts = 45.0;
  double rollout_speed_kts = 35.0;
  double liftoff_agl_max_ft = 250.0;
  double approach_agl_max_ft = 3000.0;
  double flare_agl_max_ft = 60.0;
  double flare_vs_min_fpm = -1200.0;
  double flare_vs_max_fpm = 200.0;
  double touchdown_agl_max_ft = 15.0;
  double climb_vs_min_fpm = 500.0;
  double descent_vs_max_fpm = -500.0;
  double cruise_abs_vs_max_fpm = 300.0;

  bool operator==(const PhaseThresholds&) const = default;
};

// Per-profile overrides, taken from a profile's behavior_hints["runtime"].
struct PhaseRuntimeHints {
  // Keyed by `PhaseThresholds` field name; keys that name no field are ignored.
  std::map<std::string, double> threshold_overrides;
  // Keyed by phase value text ("descent", "takeoff_roll"), group ("airborne", "ground")
  // or "default"; each count is at least 1 when built from a profile.
  std::map<std::string, std::int64_t> debounce_overrides;

  bool operator==(const PhaseRuntimeHints&) const = default;
};

// What a caller may hand the engine as an aircraft profile: nothing (the engine's
// default), a profile record, an inline JSON mapping, or a profile name. A JSON text is
// a profile name too; any other JSON value resolves to no profile.
class PhaseProfileArg {
 public:
  // Implicit on purpose: callers pass the profile in whichever form they hold.
  PhaseProfileArg() = default;
  PhaseProfileArg(std::nullopt_t) {}
  PhaseProfileArg(AircraftProfile profile) : value_(std::move(profile)) {}
  PhaseProfileArg(Json value) : value_(std::move(value)) {}
  PhaseProfileArg(std::string name) : value_(Json(std::move(name))) {}
  PhaseProfileArg(const char* name) : value_(Json(std::string(name))) {}

  [[nodiscard]] bool is_absent() const { return std::holds_alternative<std::monostate>(value_); }
  [[nodiscard]] const AircraftProfile* profile() const { return std::get_if<AircraftProfile>(&value_); }
  [[nodiscard]] const Json* json() const { return std::get_if<Json>(&value_); }

 private:
  std::variant<std::monostate, AircraftProfile, Json> value_;
};

class PhaseEngine {
 public:
  // `thresholds` is copied into the public `thresholds` member; change that member to
  // retune the "airliner"/"turboprop" bounds of later calls. `profiles_dir` is the folder
  // profile names are loaded from; absent means the loader's default folder.
  explicit PhaseEngine(FlightPhase initial_phase = FlightPhase::PREFLIGHT,
                       std::optional<PhaseThresholds> thresholds = std::nullopt, PhaseProfileArg profile = {},
                       std::optional<std::string> category = std::nullopt,
                       std::optional<std::filesystem::path> profiles_dir = std::nullopt);

  // Applies one sample and returns `current_phase`. An absent `profile` means the
  // engine's default profile; a given one is resolved for this call only (a name is
  // loaded again on every call). An absent `category` lets the profile decide.
  FlightPhase update(const TelemetrySample& sample, const PhaseProfileArg& profile = {},
                     const std::optional<std::string>& category = std::nullopt);

  PhaseThresholds thresholds;
  FlightPhase current_phase;

  // Read-only view of the configuration and of the inference memory.
  [[nodiscard]] const std::optional<AircraftProfile>& default_profile() const { return default_profile_; }
  [[nodiscard]] const std::string& default_category() const { return *default_category_; }
  [[nodiscard]] const PhaseThresholds& ga_thresholds() const { return ga_thresholds_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& profiles_dir() const { return profiles_dir_; }
  [[nodiscard]] std::optional<FlightPhase> candidate_phase() const { return candidate_phase_; }
  [[nodiscard]] std::int64_t candidate_count() const { return candidate_count_; }
  [[nodiscard]] bool has_been_airborne() const { return has_been_airborne_; }
  [[nodiscard]] std::optional<double> fueling_baseline_fuel_kg() const { return fueling_baseline_fuel_kg_; }
  [[nodiscard]] std::optional<double> fueling_last_observed_fuel_kg() const { return fueling_last_observed_fuel_kg_; }
  [[nodiscard]] std::optional<double> fueling_last_increase_ts() const { return fueling_last_increase_ts_; }
  [[nodiscard]] std::int64_t fueling_positive_streak() const { return fueling_positive_streak_; }
  [[nodiscard]] std::optional<double> last_airborne_altitude_ft() const { return last_airborne_altitude_ft_; }
  [[nodiscard]] std::int64_t airborne_altitude_decrease_streak() const { return airborne_altitude_decrease_streak_; }

 private:
  friend struct PhaseEngineTestPeer;

  // Configuration resolution.
  [[nodiscard]] std::optional<AircraftProfile> resolve_profile(const PhaseProfileArg& profile) const;
  [[nodiscard]] std::string resolve_category(const PhaseProfileArg& profile,
                                             const std::optional<std::string>& category) const;
  [[nodiscard]] std::string resolve_category(const AircraftProfile* profile,
                                             const std::optional<std::string>& category) const;
  [[nodiscard]] std::string default_category_or_airliner() const;
  [[nodiscard]] static std::optional<std::string> normalize_category(const Json* category,
                                                                     std::optional<std::string> fallback);
  [[nodiscard]] static std::optional<std::string> normalize_category(std::string_view category,
                                                                     std::optional<std::string> fallback);
  [[nodiscard]] std::optional<std::string> category_from_profile_name(const std::string& profile_name) const;
  [[nodiscard]] static PhaseRuntimeHints resolve_runtime_hints(const AircraftProfile* profile);
  [[nodiscard]] PhaseThresholds effective_thresholds_for_category(const std::string& category,
                                                                  const PhaseRuntimeHints& runtime_hints) const;
  [[nodiscard]] static PhaseThresholds apply_threshold_overrides(const PhaseThresholds& base,
                                                                 const std::map<std::string, double>& overrides);
  // The one place that touches the file system: absent for the three load failures a
  // missing or broken profile file gives; any other failure propagates.
  [[nodiscard]] std::optional<AircraftProfile> load_profile_or_absent(const std::string& profile_name) const;

  // Per-sample observers, inference and debounce.
  void observe_airborne_altitude_trend(const TelemetrySample& sample, bool on_ground);
  [[nodiscard]] static std::optional<double> trend_altitude_ft(const TelemetrySample& sample);
  void observe_fueling_signal(const TelemetrySample& sample, bool on_ground, double speed_kts);
  [[nodiscard]] FlightPhase infer_target_phase(const TelemetrySample& sample, bool on_ground, double speed_kts,
                                               double vs_fpm, const PhaseThresholds& thresholds) const;
  [[nodiscard]] FlightPhase infer_ground_phase(const TelemetrySample& sample, double speed_kts,
                                               const PhaseThresholds& thresholds) const;
  [[nodiscard]] FlightPhase infer_airborne_phase(const TelemetrySample& sample, double vs_fpm,
                                                 const PhaseThresholds& thresholds) const;
  void apply_debounce(FlightPhase target, const std::string& category, const PhaseRuntimeHints& runtime_hints);
  [[nodiscard]] static std::int64_t required_samples_for(FlightPhase target, const std::string& category,
                                                         const PhaseRuntimeHints& runtime_hints);
  [[nodiscard]] static std::string_view phase_group(FlightPhase phase);
  [[nodiscard]] static double speed_kts(const TelemetrySample& sample);
  [[nodiscard]] static bool on_ground(const TelemetrySample& sample, double speed_kts, std::optional<double> agl_ft);
  [[nodiscard]] static std::optional<double> landing_agl_ft(const TelemetrySample& sample);
  [[nodiscard]] bool is_fueling_candidate(const TelemetrySample& sample, const PhaseThresholds& thresholds) const;
  [[nodiscard]] bool is_takeoff_config_candidate(const TelemetrySample& sample, double speed_kts,
                                                 const PhaseThresholds& thresholds) const;
  [[nodiscard]] static bool engines_proven_off(const TelemetrySample& sample);
  [[nodiscard]] bool is_touchdown_candidate(const TelemetrySample& sample, double speed_kts,
                                            const PhaseThresholds& thresholds) const;

  std::optional<std::filesystem::path> profiles_dir_;
  std::optional<AircraftProfile> default_profile_;
  // Unset only while the constructor resolves it, which therefore falls back to "airliner".
  std::optional<std::string> default_category_;
  PhaseThresholds ga_thresholds_;
  // Category and hints of a call without profile and category, resolved once: they
  // depend only on the default profile and category, which never change.
  std::string default_call_category_;
  PhaseRuntimeHints default_hints_;

  std::optional<FlightPhase> candidate_phase_;
  std::int64_t candidate_count_ = 0;
  bool has_been_airborne_ = false;
  std::optional<double> fueling_baseline_fuel_kg_;
  std::optional<double> fueling_last_observed_fuel_kg_;
  std::optional<double> fueling_last_increase_ts_;
  std::int64_t fueling_positive_streak_ = 0;
  std::optional<double> last_airborne_altitude_ft_;
  std::int64_t airborne_altitude_decrease_streak_ = 0;
};

}  // namespace flyvane_v2::core
