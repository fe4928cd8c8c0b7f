/*
 * Turns a stream of telemetry samples into one current flight phase. Each update settles the
 * profile, category and hints for that call, builds the thresholds from them, refreshes the memory
 * of flight, altitude trend and fuel, infers a target phase and hands it to a debounce that
 * commits it only after enough samples in a row agree. Inference reads the current phase and that
 * memory as well as the sample, so the same sample can give different phases. One engine should
 * therefore be fed one aircraft's samples, in time order. Settings passed with a call choose its
 * thresholds and counts but do not replace the engine's defaults.
 */
#include "flyvane_v2/core/telemetry/phase_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {
namespace {

// The three categories normalize_category accepts; other text gives the caller's fallback. Of the
// three, only the ga word changes thresholds or debounce counts here.
constexpr std::string_view kAirliner = "airliner";
constexpr std::string_view kTurboprop = "turboprop";
constexpr std::string_view kGa = "ga";

// A one-step fuel change of at least this much counts as an increase or a drop.
constexpr double kFuelStepKg = 1.0;
// A fueling candidate needs this much fuel above the baseline ...
constexpr double kFuelingMinIncreaseKg = 3.0;
// ... after at least this many one-step increases.
constexpr std::int64_t kFuelingMinPositiveSteps = 2;
// While FUELING, the last increase keeps the phase alive this long (sample time).
constexpr double kFuelingHoldSec = 20.0;
// Altitude changes between consecutive airborne samples within this band are noise.
constexpr double kTrendBandFt = 20.0;
// Without contact flags: on the ground at or below this height ...
constexpr double kGroundAglMaxFt = 5.0;
// ... or, without a height either, below this speed.
constexpr double kGroundSpeedMaxKts = 1.0;
// A flap ratio below this reads as flaps up in the takeoff configuration test, unless the flap
// index says otherwise.
constexpr double kTakeoffConfigMinFlapRatio = 0.05;

// Ties an override key to the field it sets; the member pointer lets one loop write whichever
// threshold the key names.
struct ThresholdField {
  std::string_view name;
  double PhaseThresholds::*member;
};

// Only thresholds listed here can be overridden by a profile, since keys are matched against these
// names exactly. A new threshold needs an entry here, a larger array size and a value in the ga
// bounds below.
constexpr std::array<ThresholdField, 14> kThresholdFields{{
    {"stop_speed_kts", &PhaseThresholds::stop_speed_kts},
    {"taxi_speed_kts", &PhaseThresholds::taxi_speed_kts},
    {"takeoff_config_speed_kts", &PhaseThresholds::takeoff_config_speed_kts},
    {"takeoff_roll_speed_kts", &PhaseThresholds::takeoff_roll_speed_kts},
    {"rollout_speed_kts", &PhaseThresholds::rollout_speed_kts},
    {"liftoff_agl_max_ft", &PhaseThresholds::liftoff_agl_max_ft},
    {"approach_agl_max_ft", &PhaseThresholds::approach_agl_max_ft},
    {"flare_agl_max_ft", &PhaseThresholds::flare_agl_max_ft},
    {"flare_vs_min_fpm", &PhaseThresholds::flare_vs_min_fpm},
    {"flare_vs_max_fpm", &PhaseThresholds::flare_vs_max_fpm},
    {"touchdown_agl_max_ft", &PhaseThresholds::touchdown_agl_max_ft},
    {"climb_vs_min_fpm", &PhaseThresholds::climb_vs_min_fpm},
    {"descent_vs_max_fpm", &PhaseThresholds::descent_vs_max_fpm},
    {"cruise_abs_vs_max_fpm", &PhaseThresholds::cruise_abs_vs_max_fpm},
}};

// The general-aviation bounds; the stop speed is always the engine's own.
[[nodiscard]] PhaseThresholds ga_thresholds_with_stop_speed(double stop_speed_kts) {
  // Every threshold of the table above is set here, so custom thresholds given to the constructor
  // reach ga calls through the stop speed alone.
  PhaseThresholds ga;
  ga.stop_speed_kts = stop_speed_kts;
  ga.taxi_speed_kts = 4.0;
  ga.takeoff_config_speed_kts = 12.0;
  ga.takeoff_roll_speed_kts = 35.0;
  ga.rollout_speed_kts = 25.0;
  ga.liftoff_agl_max_ft = 400.0;
  ga.approach_agl_max_ft = 2500.0;
  ga.flare_agl_max_ft = 80.0;
  ga.flare_vs_min_fpm = -1000.0;
  ga.flare_vs_max_fpm = 300.0;
  ga.touchdown_agl_max_ft = 20.0;
  ga.climb_vs_min_fpm = 300.0;
  ga.descent_vs_max_fpm = -300.0;
  ga.cruise_abs_vs_max_fpm = 250.0;
  return ga;
}

// TOUCHDOWN and ROLLOUT count as ground. This set also decides the debounce group and which phases
// an airborne sample may simply keep.
[[nodiscard]] bool is_flying(FlightPhase p) {
  return p == FlightPhase::APPROACH || p == FlightPhase::DESCENT || p == FlightPhase::CRUISE ||
         p == FlightPhase::CLIMB || p == FlightPhase::LIFTOFF || p == FlightPhase::FLARE;
}

// The phases from which a ground contact may be read as a touchdown; contact from CLIMB or CRUISE
// goes to the rollout test instead.
[[nodiscard]] bool is_approach_to_ground(FlightPhase p) {
  return p == FlightPhase::APPROACH || p == FlightPhase::FLARE || p == FlightPhase::DESCENT;
}

// PREFLIGHT is left out, so a parked aircraft whose speed suddenly reads high becomes TAXI_OUT
// first and TAKEOFF_ROLL only from there.
[[nodiscard]] bool is_takeoff_lane(FlightPhase p) {
  return p == FlightPhase::TAXI_OUT || p == FlightPhase::TAKEOFF_CONFIG || p == FlightPhase::TAKEOFF_ROLL;
}

// The takeoff lane plus the parked phases: an airborne sample may lead from any of these to
// LIFTOFF, even if the roll was never seen.
[[nodiscard]] bool is_pre_takeoff(FlightPhase p) {
  return p == FlightPhase::PREFLIGHT || p == FlightPhase::FUELING || p == FlightPhase::TAKEOFF_CONFIG ||
         p == FlightPhase::TAXI_OUT || p == FlightPhase::TAKEOFF_ROLL;
}

// Phases that only follow a flight; starting in one means the aircraft has flown.
[[nodiscard]] bool is_airborne_history(FlightPhase p) {
  return p == FlightPhase::CLIMB || p == FlightPhase::CRUISE || p == FlightPhase::DESCENT ||
         p == FlightPhase::APPROACH || p == FlightPhase::ROLLOUT || p == FlightPhase::TAXI_IN ||
         p == FlightPhase::SHUTDOWN;
}

// The pointer refers into the given object, so it is valid only while that object lives unchanged.
// A key holding JSON null gives a pointer to that null, not nullptr.
[[nodiscard]] const Json* member_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const Json::object_t&>();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// A new object with the entries of `value` when it is an object, else an empty object.
[[nodiscard]] Json mapping_or_empty(const Json* value) {
  if (value != nullptr && value->is_object()) return *value;
  return Json::object();
}


// Whole numbers beyond the 64-bit range saturate: an enormous debounce count still means
// "practically never", which is what the profile asked for.
[[nodiscard]] std::optional<std::int64_t> to_whole(const Json& value) {
  // Callers must still test the range: a count read here may be zero or negative.
  return json_readers::integer(value, json_readers::kSaturatedTruncatedOrIntegerText);
}

// Builds a profile from an inline mapping without failing: absent or unset names get placeholder
// texts, and sections that are not objects become empty ones. The placeholder category is not a
// known one, so it later resolves to the engine's default.
[[nodiscard]] AircraftProfile profile_from_mapping(const Json& mapping) {
  const Json* name = member_of(mapping, "name");
  const Json* category = member_of(mapping, "category");
  const Json* disabled = member_of(mapping, "disabled_checks");

  AircraftProfile profile{
      .name =
          name == nullptr || !profile_value_is_set(*name) ? std::string("inline_profile") : profile_value_text(*name),
      .category = category == nullptr || !profile_value_is_set(*category) ? std::string("unknown")
                                                                          : profile_value_text(*category),
      .disabled_checks = {},
      .limits = mapping_or_empty(member_of(mapping, "limits")),
      .metadata = mapping_or_empty(member_of(mapping, "metadata")),
      .behavior_hints = mapping_or_empty(member_of(mapping, "behavior_hints")),
  };
  // Anything but an array leaves the list empty; items are converted to text one by one, in order.
  if (disabled != nullptr && disabled->is_array()) {
    for (const Json& item : *disabled) profile.disabled_checks.push_back(profile_value_text(item));
  }
  // Hints may also sit under metadata. The top-level ones win as a whole if they have any member;
  // the two places are not merged.
  if (profile.behavior_hints.empty()) {
    const Json* nested = member_of(profile.metadata, "behavior_hints");
    if (nested != nullptr && nested->is_object()) profile.behavior_hints = *nested;
  }
  return profile;
}

}  // namespace

// The order of the body matters, as each step reads members set by the ones before. The profile
// comes first and needs profiles_dir_, which the initializer list has already filled.
PhaseEngine::PhaseEngine(FlightPhase initial_phase, std::optional<PhaseThresholds> thresholds_arg,
                         PhaseProfileArg profile, std::optional<std::string> category,
                         std::optional<std::filesystem::path> profiles_dir)
    : thresholds(thresholds_arg.value_or(PhaseThresholds{})),
      current_phase(initial_phase),
      profiles_dir_(std::move(profiles_dir)) {
  default_profile_ = resolve_profile(profile);
  const AircraftProfile* resolved = default_profile_ ? &*default_profile_ : nullptr;
  // default_category_ is still unset while this runs, so an unknown or missing category falls back
  // to airliner.
  default_category_ = resolve_category(resolved, category);
  ga_thresholds_ = ga_thresholds_with_stop_speed(thresholds.stop_speed_kts);
  has_been_airborne_ = is_airborne_history(initial_phase);
  // What a call without profile and category will use, worked out once. It asks the profile first,
  // and default_category_, now set, answers only when the profile gives no known category.
  default_call_category_ = resolve_category(resolved, std::nullopt);
  default_hints_ = resolve_runtime_hints(resolved);
}

// Takes one sample through the whole engine and returns the phase after debouncing, which may
// still be the old one while a change is gathering samples.
FlightPhase PhaseEngine::update(const TelemetrySample& sample, const PhaseProfileArg& profile,
                                const std::optional<std::string>& category) {
  // A profile passed with the call replaces the default one for this call only, even
  // when it does not resolve (then there are no hints at all).
  std::optional<AircraftProfile> call_storage;
  // Points at the default profile, at the caller's own object or into call_storage, so a
  // ready-made profile is not copied; call_storage must outlive its uses below.
  const AircraftProfile* call_profile = nullptr;
  if (profile.is_absent()) {
    call_profile = default_profile_ ? &*default_profile_ : nullptr;
  } else if (const AircraftProfile* given = profile.profile()) {
    call_profile = given;
  } else {
    // A mapping or a name is resolved anew on each call, and a name goes through the profile
    // loader, so passing one with every sample repeats that load.
    call_storage = resolve_profile(profile);
    call_profile = call_storage ? &*call_storage : nullptr;
  }
  // The stored category is valid only when the call gives neither argument; a category without a
  // profile still has to be normalized.
  const std::string call_category =
      profile.is_absent() && !category ? default_call_category_ : resolve_category(call_profile, category);
  std::optional<PhaseRuntimeHints> call_hints_storage;
  if (!profile.is_absent()) call_hints_storage = resolve_runtime_hints(call_profile);
  // Refers either to this call's hints or to the member, avoiding a copy of the override maps on
  // the common path.
  const PhaseRuntimeHints& call_hints = call_hints_storage ? *call_hints_storage : default_hints_;
  const PhaseThresholds effective = effective_thresholds_for_category(call_category, call_hints);

  const double speed = speed_kts(sample);
  // An absent vertical speed reads as level flight for the phase inference.
  const double vs = sample.vs_fpm.value_or(0.0);
  // Contact is judged with alt_agl_ft, while the landing and airborne tests prefer the radio
  // altitude.
  const bool ground = on_ground(sample, speed, sample.alt_agl_ft);
  // Set before anything below reads it, so the first airborne sample already counts.
  if (!ground) has_been_airborne_ = true;
  // Both observers run before the inference and the debounce, which read their results: the
  // fueling test needs this sample's fuel step and the debounce its altitude streak. Run later,
  // they would act one sample late.
  observe_airborne_altitude_trend(sample, ground);
  observe_fueling_signal(sample, ground, speed);
  const FlightPhase target = infer_target_phase(sample, ground, speed, vs, effective);
  apply_debounce(target, call_category, call_hints);
  return current_phase;
}

// ---- configuration -------------------------------------------------------------------

std::optional<AircraftProfile> PhaseEngine::resolve_profile(const PhaseProfileArg& profile) const {
  if (profile.is_absent()) return std::nullopt;
  if (const AircraftProfile* given = profile.profile()) return *given;
  // The argument is neither absent nor a ready profile here, so it is read as JSON. A mapping is
  // used as it is, a string is a profile name, and other kinds count as no profile.
  const Json& value = *profile.json();
  if (value.is_object()) return profile_from_mapping(value);
  if (value.is_string()) return load_profile_or_absent(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string PhaseEngine::default_category_or_airliner() const {
  return default_category_.value_or(std::string(kAirliner));
}

std::optional<std::string> PhaseEngine::normalize_category(std::string_view category,
                                                           std::optional<std::string> fallback) {
  // Case and surrounding blanks do not matter: " GA " becomes "ga". Inner differences do, so
  // "general aviation" gives the fallback.
  std::string normalized = text::to_lower(text::strip(category));
  if (normalized == kAirliner || normalized == kTurboprop || normalized == kGa) return normalized;
  return fallback;
}

std::optional<std::string> PhaseEngine::normalize_category(const Json* category, std::optional<std::string> fallback) {
  // A category that is missing or not a string is treated like an unknown word.
  if (category == nullptr || !category->is_string()) return fallback;
  return normalize_category(category->get_ref<const std::string&>(), std::move(fallback));
}

// An explicit category decides, even an invalid one (which then gives the default).
std::string PhaseEngine::resolve_category(const AircraftProfile* profile,
                                          const std::optional<std::string>& category) const {
  // The fallback always holds a text, so normalize_category cannot return an empty optional and
  // the dereferences below are defined.
  std::string fallback = default_category_or_airliner();
  if (category) return *normalize_category(*category, std::move(fallback));
  if (profile == nullptr) return fallback;
  return *normalize_category(profile->category, std::move(fallback));
}

// Finds only the category of an unresolved profile argument. A mapping is read for that one key
// without building a profile, and a string is tried as a category word before it is loaded.
std::string PhaseEngine::resolve_category(const PhaseProfileArg& profile,
                                          const std::optional<std::string>& category) const {
  // The typed null pointer selects the AircraftProfile overload, which then looks at the category
  // or the default alone.
  if (category || profile.is_absent()) return resolve_category(static_cast<const AircraftProfile*>(nullptr), category);
  if (const AircraftProfile* given = profile.profile()) return resolve_category(given, category);
  const Json& value = *profile.json();
  std::string fallback = default_category_or_airliner();
  if (value.is_object()) return *normalize_category(member_of(value, "category"), std::move(fallback));
  if (value.is_string()) {
    const std::string& name = value.get_ref<const std::string&>();
    // A category word stands for itself; only other names are loaded.
    if (auto direct = normalize_category(name, std::string()); direct && !direct->empty()) return *direct;
    if (auto loaded = category_from_profile_name(name); loaded && !loaded->empty()) return *loaded;
  }
  return fallback;
}

std::optional<std::string> PhaseEngine::category_from_profile_name(const std::string& profile_name) const {
  const std::optional<AircraftProfile> loaded = load_profile_or_absent(profile_name);
  if (!loaded) return std::nullopt;
  // No fallback is passed, so the caller can tell an unknown category from a known one and apply
  // its own default.
  return normalize_category(loaded->category, std::nullopt);
}

// Reads the two override maps under behavior_hints.runtime. Every missing or misshapen level just
// yields fewer hints, and the result is usable even without a profile.
PhaseRuntimeHints PhaseEngine::resolve_runtime_hints(const AircraftProfile* profile) {
  PhaseRuntimeHints hints;
  if (profile == nullptr) return hints;
  const Json* runtime = member_of(profile->behavior_hints, "runtime");
  if (runtime == nullptr || !runtime->is_object()) return hints;

  // Bad entries are skipped one by one; they never spoil the rest of the profile.
  if (const Json* overrides = member_of(*runtime, "phase_threshold_overrides");
      overrides != nullptr && overrides->is_object()) {
    for (const auto& [key, value] : overrides->items()) {
      // Booleans count as 1.0 / 0.0; NaN and the infinities are kept: no range test here.
      if (const auto number = json_readers::number(value, json_readers::kNumbersBooleansOrDecimalText)) {
        // Keys are stored unchecked; one that names no threshold is ignored when the overrides are
        // applied.
        hints.threshold_overrides[key] = *number;
      }
    }
  }
  if (const Json* overrides = member_of(*runtime, "debounce_overrides");
      overrides != nullptr && overrides->is_object()) {
    for (const auto& [key, value] : overrides->items()) {
      // Counts below 1 are dropped rather than raised to 1, so a 0 for a phase lets its group or
      // the default entry decide.
      if (const auto count = to_whole(value); count && *count >= 1) hints.debounce_overrides[key] = *count;
    }
  }
  return hints;
}

PhaseThresholds PhaseEngine::effective_thresholds_for_category(const std::string& category,
                                                               const PhaseRuntimeHints& runtime_hints) const {
  // Overrides go on top of the category's bounds, so a ga profile with only taxi_speed_kts set to
  // 6 keeps the other ga values and changes 4 to 6.
  const PhaseThresholds& base = category == kGa ? ga_thresholds_ : thresholds;
  return apply_threshold_overrides(base, runtime_hints.threshold_overrides);
}

PhaseThresholds PhaseEngine::apply_threshold_overrides(const PhaseThresholds& base,
                                                       const std::map<std::string, double>& overrides) {
  // Works on a copy, because the base is the engine's own member and must stay the same for the
  // next call.
  PhaseThresholds result = base;
  for (const auto& [key, value] : overrides) {
    for (const ThresholdField& field : kThresholdFields) {
      if (field.name == key) {
        result.*field.member = value;
        break;
      }
    }
  }
  return result;
}

std::optional<AircraftProfile> PhaseEngine::load_profile_or_absent(const std::string& profile_name) const {
  const ProfileLoader loader(profiles_dir_);
  // Only ProfileLoadError means "no profile"; any other exception passes through to whoever
  // constructs or updates the engine.
  try {
    return loader.load_profile(profile_name);
  } catch (const ProfileLoadError&) {
    // Missing, unreadable, not JSON or not an object: the engine runs without a profile.
    return std::nullopt;
  }
}

// ---- observers -----------------------------------------------------------------------

std::optional<double> PhaseEngine::trend_altitude_ft(const TelemetrySample& sample) {
  // The first altitude present is used. The height above ground comes last because it also changes
  // with the terrain below, not just with the aircraft.
  if (sample.indicated_alt_ft) return sample.indicated_alt_ft;
  if (sample.alt_msl_ft) return sample.alt_msl_ft;
  if (sample.altitude_ft) return sample.altitude_ft;
  return sample.alt_agl_ft;
}

void PhaseEngine::observe_airborne_altitude_trend(const TelemetrySample& sample, bool on_ground) {
  // Ground contact ends the trend, so the first airborne sample afterwards has nothing to compare
  // with and only stores its altitude.
  if (on_ground) {
    last_airborne_altitude_ft_.reset();
    airborne_altitude_decrease_streak_ = 0;
    return;
  }
  const std::optional<double> altitude = trend_altitude_ft(sample);
  // A sample without altitude changes nothing: the next one that has it is compared with the last
  // known value.
  if (!altitude) return;
  // From 35000 to 34970 the drop of 30 raises the streak to 1; on to 34960 the drop of 10 is noise
  // and leaves it at 1; a rise to 34990 resets it to 0.
  if (last_airborne_altitude_ft_) {
    if (*altitude < *last_airborne_altitude_ft_ - kTrendBandFt) {
      ++airborne_altitude_decrease_streak_;
    } else if (*altitude > *last_airborne_altitude_ft_ + kTrendBandFt) {
      airborne_altitude_decrease_streak_ = 0;
    }
  }
  // The reference moves with every altitude, even inside the band, so a steady loss of 15 ft per
  // sample never counts as falling.
  last_airborne_altitude_ft_ = altitude;
}

void PhaseEngine::observe_fueling_signal(const TelemetrySample& sample, bool on_ground, double speed_kts) {
  if (!sample.total_fuel_kg) return;
  const double fuel = *sample.total_fuel_kg;
  if (!(fuel >= 0.0)) return;  // negative or NaN: no usable quantity

  // The engine's own stop speed, not the call's effective one: the fuel memory belongs to
  // the engine, not to whichever category a call asks for.
  const bool stationary = on_ground && speed_kts <= thresholds.stop_speed_kts;
  const std::optional<double> previous = fueling_last_observed_fuel_kg_;
  // Moving or airborne samples restart the fueling memory at the present quantity, so fuel gained
  // is measured from the latest stop.
  if (!stationary) {
    fueling_baseline_fuel_kg_ = fuel;
    fueling_last_observed_fuel_kg_ = fuel;
    fueling_last_increase_ts_.reset();
    fueling_positive_streak_ = 0;
    return;
  }
  if (!fueling_baseline_fuel_kg_) fueling_baseline_fuel_kg_ = fuel;
  if (previous) {
    const double delta = fuel - *previous;
    // Parked readings of 1000, 1002 and 1004 kg give two increases and 4 kg above the baseline,
    // enough for a fueling candidate. Changes smaller than one step leave the streak and the time
    // alone.
    if (delta >= kFuelStepKg) {
      ++fueling_positive_streak_;
      fueling_last_increase_ts_ = sample.ts;
    } else if (delta <= -kFuelStepKg) {
      fueling_baseline_fuel_kg_ = fuel;
      fueling_last_increase_ts_.reset();
      fueling_positive_streak_ = 0;
    }
  }
  // Slow use, too small per step to count as a drop, still lowers the baseline, which stays the
  // lowest quantity since it was last restarted.
  if (fuel < *fueling_baseline_fuel_kg_) fueling_baseline_fuel_kg_ = fuel;
  fueling_last_observed_fuel_kg_ = fuel;
}

// ---- inference -----------------------------------------------------------------------

double PhaseEngine::speed_kts(const TelemetrySample& sample) {
  // A present ground speed wins even at 0; NaN and negatives read as standing still.
  const std::optional<double> raw = sample.gs_kts ? sample.gs_kts : sample.ias_kts;
  if (!raw || !(*raw > 0.0)) return 0.0;
  return *raw;
}

bool PhaseEngine::on_ground(const TelemetrySample& sample, double speed_kts, std::optional<double> agl_ft) {
  // The sources are asked in order of trust and the first one present decides, also when it says
  // airborne. A false on_ground is therefore not overruled by wow, a low height or a low speed.
  if (sample.on_ground) return *sample.on_ground;
  if (sample.wow) return *sample.wow;
  if (agl_ft) return *agl_ft <= kGroundAglMaxFt;
  return speed_kts < kGroundSpeedMaxKts;
}

std::optional<double> PhaseEngine::landing_agl_ft(const TelemetrySample& sample) {
  return sample.radio_alt_ft ? sample.radio_alt_ft : sample.alt_agl_ft;
}

bool PhaseEngine::engines_proven_off(const TelemetrySample& sample) {
  // An explicit flag settles it either way. Otherwise incomplete coverage or a missing count
  // proves nothing, and the engines are taken as possibly running.
  if (sample.all_engines_off) return *sample.all_engines_off;
  if (sample.engine_coverage_complete && !*sample.engine_coverage_complete) return false;
  if (!sample.engine_count_running) return false;
  return *sample.engine_count_running <= 0;
}

bool PhaseEngine::is_touchdown_candidate(const TelemetrySample& sample, double speed_kts,
                                         const PhaseThresholds& t) const {
  if (!is_approach_to_ground(current_phase)) return false;
  if (!(speed_kts >= t.taxi_speed_kts)) return false;
  const std::optional<double> h = landing_agl_ft(sample);
  // A missing height does not block a touchdown, but the negated comparison makes a NaN height
  // fail.
  if (h && !(*h <= t.touchdown_agl_max_ft)) return false;
  // The sample's own vertical speed: absent passes (it is not read as 0.0 here).
  return !(sample.vs_fpm && *sample.vs_fpm > t.flare_vs_max_fpm);
}

bool PhaseEngine::is_takeoff_config_candidate(const TelemetrySample& sample, double speed_kts,
                                              const PhaseThresholds& t) const {
  // Speeds from the higher of the two lower bounds up to, but not including, the roll speed
  // qualify: with the ga values, from max(4, 12) = 12 to below 35 kts.
  if (!(speed_kts >= std::max(t.taxi_speed_kts, t.takeoff_config_speed_kts))) return false;
  if (!(speed_kts < t.takeoff_roll_speed_kts)) return false;
  if (sample.parking_brake_set.value_or(false)) return false;
  if (engines_proven_off(sample)) return false;
  // Either flap reading is enough; with neither present the aircraft is not considered configured.
  const bool flap_ratio_out = sample.flap_ratio && *sample.flap_ratio >= kTakeoffConfigMinFlapRatio;
  return flap_ratio_out || (sample.flap_index && *sample.flap_index > 0);
}

bool PhaseEngine::is_fueling_candidate(const TelemetrySample& sample, const PhaseThresholds& t) const {
  if (!(speed_kts(sample) <= t.stop_speed_kts)) return false;
  if (!sample.total_fuel_kg || !fueling_baseline_fuel_kg_ || !fueling_last_increase_ts_) return false;
  const double increase = *sample.total_fuel_kg - *fueling_baseline_fuel_kg_;
  // Once FUELING, only the time since the last increase counts, not the amount. A fuel drop clears
  // that time and so ends the hold through the test above.
  if (current_phase == FlightPhase::FUELING) return sample.ts - *fueling_last_increase_ts_ <= kFuelingHoldSec;
  return fueling_positive_streak_ >= kFuelingMinPositiveSteps && increase >= kFuelingMinIncreaseKg;
}

FlightPhase PhaseEngine::infer_target_phase(const TelemetrySample& sample, bool on_ground, double speed_kts,
                                            double vs_fpm, const PhaseThresholds& t) const {
  return on_ground ? infer_ground_phase(sample, speed_kts, t) : infer_airborne_phase(sample, vs_fpm, t);
}

FlightPhase PhaseEngine::infer_ground_phase(const TelemetrySample& sample, double speed_kts,
                                            const PhaseThresholds& t) const {
  const FlightPhase p = current_phase;
  const bool engines_off = engines_proven_off(sample);
  const bool brake = sample.parking_brake_set.value_or(false);
  const bool stopped = speed_kts <= t.stop_speed_kts;
  const bool taxiing = speed_kts >= t.taxi_speed_kts;
  const bool rolling = speed_kts >= t.takeoff_roll_speed_kts;
  const bool flown = has_been_airborne_;

  // The first match wins, so the order carries the meaning. Touchdown must come before the rollout
  // test for flying phases, which would otherwise claim nearly every fast landing.
  if (is_touchdown_candidate(sample, speed_kts, t)) return FlightPhase::TOUCHDOWN;
  if (p == FlightPhase::TOUCHDOWN && taxiing) return FlightPhase::ROLLOUT;
  // Reached when the touchdown test refused, for example from CLIMB or with too high a vertical
  // speed, so a missed touchdown still leads to the rollout.
  if (is_flying(p) && speed_kts >= t.rollout_speed_kts) return FlightPhase::ROLLOUT;
  if (!flown && rolling && is_takeoff_lane(p)) return FlightPhase::TAKEOFF_ROLL;
  // After a flight, ground speed never leads back to the takeoff phases. With the ga values a
  // ROLLOUT lasts at 30 kts and turns to TAXI_IN at 20, below the rollout speed of 25.
  if (flown && taxiing) {
    return p == FlightPhase::ROLLOUT && speed_kts >= t.rollout_speed_kts ? FlightPhase::ROLLOUT : FlightPhase::TAXI_IN;
  }
  // Must precede the plain taxi test below, which covers the same speeds and would hide the
  // configuration phase.
  if (!flown && (p == FlightPhase::TAXI_OUT || p == FlightPhase::TAKEOFF_CONFIG) &&
      is_takeoff_config_candidate(sample, speed_kts, t)) {
    return FlightPhase::TAKEOFF_CONFIG;
  }
  if (!flown && taxiing) return FlightPhase::TAXI_OUT;
  // SHUTDOWN needs both the brake and proof that the engines are off; a stop on the taxiway stays
  // TAXI_IN.
  if (stopped && flown) return brake && engines_off ? FlightPhase::SHUTDOWN : FlightPhase::TAXI_IN;
  if (stopped) {
    if (is_fueling_candidate(sample, t)) return FlightPhase::FUELING;
    // Keeps FUELING beyond the hold time while the aircraft is still secured, so a pause in the
    // fuel flow does not fall back to PREFLIGHT.
    if (p == FlightPhase::FUELING && brake && engines_off) return FlightPhase::FUELING;
    return FlightPhase::PREFLIGHT;
  }
  return p;  // between the stop and the taxi speed: keep what we have
}

FlightPhase PhaseEngine::infer_airborne_phase(const TelemetrySample& sample, double vs_fpm,
                                              const PhaseThresholds& t) const {
  const FlightPhase p = current_phase;
  const std::optional<double> h = landing_agl_ft(sample);

  // A missing height counts as low. An aircraft first seen airborne above the limit skips LIFTOFF
  // and is judged by its vertical speed.
  if (is_pre_takeoff(p) && (!h || *h <= t.liftoff_agl_max_ft)) return FlightPhase::LIFTOFF;
  // A flare is entered only from APPROACH and needs a known height, so a low climb-out cannot be
  // taken for one.
  if ((p == FlightPhase::APPROACH || p == FlightPhase::FLARE) && h && *h <= t.flare_agl_max_ft &&
      t.flare_vs_min_fpm <= vs_fpm && vs_fpm <= t.flare_vs_max_fpm) {
    return FlightPhase::FLARE;
  }
  // Tested before DESCENT, which has the same vertical speed bound: with the ga values, -500 fpm
  // is APPROACH at 2000 ft and DESCENT at 3000 ft.
  if (h && *h <= t.approach_agl_max_ft && vs_fpm <= t.descent_vs_max_fpm) return FlightPhase::APPROACH;
  if (vs_fpm >= t.climb_vs_min_fpm) return FlightPhase::CLIMB;
  if (vs_fpm <= t.descent_vs_max_fpm) return FlightPhase::DESCENT;
  if (std::fabs(vs_fpm) <= t.cruise_abs_vs_max_fpm) return FlightPhase::CRUISE;
  // Reached in the gaps between the bands, such as 280 fpm with the ga values, above the cruise
  // limit of 250 and below the climb minimum of 300. Keeping the phase there prevents flicker.
  if (is_flying(p)) return p;
  return FlightPhase::CLIMB;
}

// ---- debounce ------------------------------------------------------------------------

std::string_view PhaseEngine::phase_group(FlightPhase phase) { return is_flying(phase) ? "airborne" : "ground"; }

std::int64_t PhaseEngine::required_samples_for(FlightPhase target, const std::string& category,
                                               const PhaseRuntimeHints& runtime_hints) {
  const bool slow_airborne = target == FlightPhase::CLIMB || target == FlightPhase::CRUISE ||
                             target == FlightPhase::DESCENT || target == FlightPhase::APPROACH;
  // The counts returned in this block come before the override lookup. Other ga targets, such as
  // TOUCHDOWN, go on to the overrides and the general count.
  if (category == kGa) {
    // Light aircraft change phase quickly; these counts are fixed, overrides aside.
    if (target == FlightPhase::TAXI_OUT || target == FlightPhase::TAKEOFF_ROLL || target == FlightPhase::LIFTOFF ||
        target == FlightPhase::ROLLOUT || target == FlightPhase::TAXI_IN) {
      return 1;
    }
    if (slow_airborne) return 2;
  }
  const std::int64_t fallback = slow_airborne ? 3 : 2;
  const auto& overrides = runtime_hints.debounce_overrides;
  // The most specific key wins: the phase, then its group, then "default". With airborne 5 and
  // default 4, an airliner needs 5 samples for CLIMB and 4 for TAXI_OUT.
  for (const std::string_view key : {flight_phase_value(target), phase_group(target), std::string_view("default")}) {
    if (const auto it = overrides.find(std::string(key)); it != overrides.end())
      return std::max<std::int64_t>(1, it->second);
  }
  return fallback;
}

void PhaseEngine::apply_debounce(FlightPhase target, const std::string& category,
                                 const PhaseRuntimeHints& runtime_hints) {
  // A single sample that agrees with the current phase discards the candidate, so the required
  // samples must follow each other without a break.
  if (target == current_phase) {
    candidate_phase_.reset();
    candidate_count_ = 0;
    return;
  }
  // An unset candidate equals no phase, so a first or different target starts counting at 1, with
  // this sample included.
  if (candidate_phase_ == target) {
    ++candidate_count_;
  } else {
    candidate_phase_ = target;
    candidate_count_ = 1;
  }
  std::int64_t required = required_samples_for(target, category, runtime_hints);
  // A measurably falling aircraft is descending already; don't make it wait the full count.
  if (current_phase == FlightPhase::CRUISE && target == FlightPhase::DESCENT &&
      airborne_altitude_decrease_streak_ >= 1) {
    // The shortcut only lowers the count: the usual 3 becomes 2, a larger override also becomes 2,
    // and an override of 1 stays 1.
    required = std::min<std::int64_t>(required, 2);
  }
  // With 3 required, two matching samples leave the phase as it is and the third switches it.
  // Where 1 is required, the change takes effect within the same update.
  if (candidate_count_ >= required) {
    current_phase = target;
    candidate_phase_.reset();
    candidate_count_ = 0;
  }
}

}  // namespace flyvane_v2::core
