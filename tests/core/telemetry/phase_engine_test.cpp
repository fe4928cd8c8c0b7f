/*
 * Tests the phase engine, which turns a stream of telemetry samples into a flight phase, from its
 * configuration up to a whole flight. Small helpers build the samples, update() takes them in, and
 * the tests read back the current phase, the pending candidate and the fuel and altitude memories.
 * One sample only infers a target; the phase changes once enough samples in a row agree, so
 * separate helpers measure the inference and the count. The engine keeps state between calls, so
 * sample order matters within a test. A peer struct reaches private steps, and a fixture supplies
 * profile files.
 */
#include "flyvane_v2/core/telemetry/phase_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "flyvane_v2/base/json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {

// gtest finds this by argument-dependent lookup, so it has to stay outside the unnamed namespace,
// beside the phase type. With it a failed comparison prints the phase's text instead of a raw
// value.
void PrintTo(FlightPhase phase, std::ostream* os) { *os << flight_phase_value(phase); }

// Reaches the engine's private resolution steps and state so they can be checked one by one.
struct PhaseEngineTestPeer {
  // An absent profile is handed on as a null pointer, which is how the engine's step is told that
  // there are no hints to read.
  static PhaseRuntimeHints hints(const std::optional<AircraftProfile>& profile) {
    return PhaseEngine::resolve_runtime_hints(profile ? &*profile : nullptr);
  }
  static PhaseThresholds effective(const PhaseEngine& engine, const std::string& category,
                                   const PhaseRuntimeHints& hints) {
    return engine.effective_thresholds_for_category(category, hints);
  }
  static std::string category(const PhaseEngine& engine, const PhaseProfileArg& profile,
                              const std::optional<std::string>& category) {
    return engine.resolve_category(profile, category);
  }
  // The engine's step takes a pointer, but this wrapper can only pass the address of a real value.
  // A missing category is therefore tested as a JSON null, not as a null pointer.
  static std::optional<std::string> normalize(const Json& category, std::optional<std::string> fallback) {
    return PhaseEngine::normalize_category(&category, std::move(fallback));
  }
  static std::int64_t required(FlightPhase target, const std::string& category, const PhaseRuntimeHints& hints) {
    return PhaseEngine::required_samples_for(target, category, hints);
  }
  static double speed(const TelemetrySample& s) { return PhaseEngine::speed_kts(s); }
  // The contact test takes speed and height as separate arguments. They are derived here from the
  // same sample, so a test cannot pass a speed that disagrees with it.
  static bool on_ground(const TelemetrySample& s) {
    return PhaseEngine::on_ground(s, PhaseEngine::speed_kts(s), s.alt_agl_ft);
  }
  static bool engines_off(const TelemetrySample& s) { return PhaseEngine::engines_proven_off(s); }
  // Writes the flag directly. Feeding an airborne sample instead would also start a candidate and
  // the altitude trend, and so disturb the single-sample checks.
  static void set_airborne_history(PhaseEngine& engine) { engine.has_been_airborne_ = true; }
};

namespace {

using Peer = PhaseEngineTestPeer;
using P = FlightPhase;

// A sample on the ground (contact flag set) at the given ground speed.
TelemetrySample ground(double gs_kts, double ts = 0.0) {
  // Fields not set here stay at the sample's defaults, so a ground sample carries no height, fuel,
  // brake or engine reading unless a test adds one.
  TelemetrySample s("msfs", ts);
  s.on_ground = true;
  s.gs_kts = gs_kts;
  return s;
}

// A sample in the air, with a landing height when given.
TelemetrySample air(std::optional<double> vs_fpm, std::optional<double> radio_alt_ft = std::nullopt) {
  // The contact flag is set to false explicitly, so a low height in a flare or lift-off case is
  // not taken for ground contact. An empty vertical speed stays empty, which lets a test check a
  // missing reading.
  TelemetrySample s("msfs", 0.0);
  s.on_ground = false;
  s.gs_kts = 150.0;
  s.vs_fpm = vs_fpm;
  s.radio_alt_ft = radio_alt_ft;
  return s;
}

// The sample is taken by value, so the change lands on a copy and the helpers can be nested
// without altering their input.
TelemetrySample with(TelemetrySample s, const std::function<void(TelemetrySample&)>& change) {
  change(s);
  return s;
}

// The given JSON goes under behavior_hints.runtime, the place the engine reads threshold and
// debounce overrides from. It need not be a mapping, and some tests pass a list or a text on
// purpose.
AircraftProfile profile_with_runtime(Json runtime, std::string category = "airliner") {
  return AircraftProfile{.name = "test",
                         .category = std::move(category),
                         .disabled_checks = {},
                         .limits = Json::object(),
                         .metadata = Json::object(),
                         .behavior_hints = Json{{"runtime", std::move(runtime)}}};
}

// The phase one sample infers. With the airliner counts (at least 2 for every phase) a
// single sample never commits, so the candidate is the inferred target, or the candidate
// is cleared because the target is the current phase.
FlightPhase infer_once(PhaseEngine& engine, const TelemetrySample& sample) {
  // Calls on one engine add up: two in a row that infer the same new phase would commit it and
  // fail the check below. Tests either use a new engine, alternate the targets or finish with a
  // plain update().
  const FlightPhase before = engine.current_phase;
  EXPECT_EQ(engine.update(sample), before) << "one sample committed a phase";
  // From preflight, 6 kt leaves taxi-out as the candidate and returns it. 2 kt leaves no
  // candidate, so the phase before the call is returned.
  return engine.candidate_phase().value_or(before);
}

// Feeds the same sample until the phase changes; returns how many it took (0: never in 20).
int samples_to_change(PhaseEngine& engine, const TelemetrySample& sample, const PhaseProfileArg& profile = {},
                      const std::optional<std::string>& category = std::nullopt) {
  // Counting starts from whatever candidate the engine already holds, so a result equals the full
  // required count only when no run for the same phase is pending.
  const FlightPhase before = engine.current_phase;
  for (int n = 1; n <= 20; ++n) {
    if (engine.update(sample, profile, category) != before) return n;
  }
  return 0;
}

// gtest builds a new fixture object for each test, so profile files written by one test are not
// seen by the next.
class TempProfiles : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) {
    test::write_file(dir_ / (name + ".json"), content);
  }
  test::TempDir tmp_{"phase_engine_test"};
  // Members are initialised in declaration order, so this has to follow tmp_, whose path it
  // copies.
  std::filesystem::path dir_ = tmp_.path();
};

// ---- configuration ------------------------------------------------------------------------

TEST(PhaseEngineConfig, DefaultEngineStartsEmpty) {
  const PhaseEngine engine;
  // This compares the record with its own defaults and would still pass if a default changed. The
  // literal numbers further down are what pin the values.
  EXPECT_EQ(engine.thresholds, PhaseThresholds{});
  EXPECT_FALSE(engine.default_profile().has_value());
  EXPECT_EQ(engine.default_category(), "airliner");
  EXPECT_EQ(engine.current_phase, P::PREFLIGHT);
  EXPECT_FALSE(engine.candidate_phase().has_value());
  EXPECT_EQ(engine.candidate_count(), 0);
  EXPECT_FALSE(engine.has_been_airborne());
  EXPECT_FALSE(engine.fueling_baseline_fuel_kg().has_value());
  EXPECT_FALSE(engine.fueling_last_observed_fuel_kg().has_value());
  EXPECT_FALSE(engine.fueling_last_increase_ts().has_value());
  EXPECT_EQ(engine.fueling_positive_streak(), 0);
  EXPECT_FALSE(engine.last_airborne_altitude_ft().has_value());
  EXPECT_EQ(engine.airborne_altitude_decrease_streak(), 0);

  const PhaseThresholds d{};
  EXPECT_EQ(d.stop_speed_kts, 3.0);
  EXPECT_EQ(d.taxi_speed_kts, 5.0);
  EXPECT_EQ(d.takeoff_config_speed_kts, 15.0);
  EXPECT_EQ(d.takeoff_roll_speed_kts, 45.0);
  EXPECT_EQ(d.rollout_speed_kts, 35.0);
  EXPECT_EQ(d.liftoff_agl_max_ft, 250.0);
  EXPECT_EQ(d.approach_agl_max_ft, 3000.0);
  EXPECT_EQ(d.flare_agl_max_ft, 60.0);
  EXPECT_EQ(d.flare_vs_min_fpm, -1200.0);
  EXPECT_EQ(d.flare_vs_max_fpm, 200.0);
  EXPECT_EQ(d.touchdown_agl_max_ft, 15.0);
  EXPECT_EQ(d.climb_vs_min_fpm, 500.0);
  EXPECT_EQ(d.descent_vs_max_fpm, -500.0);
  EXPECT_EQ(d.cruise_abs_vs_max_fpm, 300.0);

  // The values are positional, in the same order as the checks above: stop speed first, cruise
  // band last. Inserting or moving a threshold field shifts the meaning of the numbers after it.
  const PhaseThresholds ga{3.0, 4.0, 12.0, 35.0, 25.0, 400.0, 2500.0, 80.0, -1000.0, 300.0, 20.0, 300.0, -300.0, 250.0};
  EXPECT_EQ(engine.ga_thresholds(), ga);
}

TEST(PhaseEngineConfig, GaSetTakesOnlyTheStopSpeedFromTheCallersThresholds) {
  PhaseThresholds mine;
  mine.stop_speed_kts = 1.0;
  mine.taxi_speed_kts = 9.0;
  mine.flare_agl_max_ft = 10.0;
  // The caller's taxi speed of 9 and flare height of 10 reach the base set but not the GA set,
  // which keeps 4 and 80. Only the stop speed of 1 shows up in both.
  const PhaseEngine engine(P::PREFLIGHT, mine);
  EXPECT_EQ(engine.thresholds, mine);
  EXPECT_EQ(engine.ga_thresholds().stop_speed_kts, 1.0);
  EXPECT_EQ(engine.ga_thresholds().taxi_speed_kts, 4.0);
  EXPECT_EQ(engine.ga_thresholds().flare_agl_max_ft, 80.0);
}

TEST(PhaseEngineConfig, InitialPhaseSetsAirborneHistoryOnlyForPostFlightPhases) {
  for (const FlightPhase phase : kFlightPhases) {
    SCOPED_TRACE(flight_phase_value(phase));
    // Lift-off, flare and touchdown are not in the list, so an engine started in one of them has
    // no airborne history yet. Tests that need it from there have to set it or feed an airborne
    // sample first.
    const bool expected = phase == P::CLIMB || phase == P::CRUISE || phase == P::DESCENT || phase == P::APPROACH ||
                          phase == P::ROLLOUT || phase == P::TAXI_IN || phase == P::SHUTDOWN;
    EXPECT_EQ(PhaseEngine(phase).has_been_airborne(), expected);
  }
}

TEST(PhaseEngineConfig, DefaultCategoryFromArgumentAndProfile) {
  struct Row {
    const char* name;
    PhaseProfileArg profile;
    std::optional<std::string> category;
    const char* expected;
  };
  // An explicit category wins over the profile even when it is unusable: "jet" and "" give
  // airliner, not the profile's ga. Only nullopt means that no category was given and lets the
  // profile decide.
  const std::vector<Row> rows = {
      {"explicit ga, any case and blanks", {}, " GA ", "ga"},
      {"explicit Turboprop", {}, "Turboprop", "turboprop"},
      {"explicit invalid beats a ga profile", Json{{"category", "ga"}}, "jet", "airliner"},
      {"explicit empty beats a ga profile", Json{{"category", "ga"}}, "", "airliner"},
      {"mapping category Turboprop", Json{{"category", "Turboprop"}}, std::nullopt, "turboprop"},
      {"mapping without category", Json::object(), std::nullopt, "airliner"},
      {"mapping with a number as category", Json{{"category", 5}}, std::nullopt, "airliner"},
      {"record with padded ga", profile_with_runtime(Json::object(), "\t ga\n"), std::nullopt, "ga"},
      {"record with unknown", profile_with_runtime(Json::object(), "unknown"), std::nullopt, "airliner"},
      {"non-mapping JSON is no profile", Json::array({"ga"}), std::nullopt, "airliner"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PhaseEngine(P::PREFLIGHT, std::nullopt, row.profile, row.category).default_category(), row.expected);
  }
}

TEST(PhaseEngineConfig, InlineMappingBecomesAProfile) {
  const Json mapping = {{"name", ""},
                        {"category", "Turboprop"},
                        {"disabled_checks", {1, "beacon", 2.5}},
                        {"limits", {1, 2}},
                        {"metadata", {{"behavior_hints", {{"runtime", {{"debounce_overrides", {{"default", 1}}}}}}}}},
                        {"behavior_hints", Json::object()},
                        {"extra", true}};
  const PhaseEngine engine(P::PREFLIGHT, std::nullopt, mapping);
  ASSERT_TRUE(engine.default_profile().has_value());
  const AircraftProfile& p = *engine.default_profile();
  EXPECT_EQ(p.name, "inline_profile");
  EXPECT_EQ(p.category, "Turboprop");  // kept as given; only the engine's category is normalised
  EXPECT_EQ(engine.default_category(), "turboprop");
  EXPECT_EQ(p.disabled_checks, (std::vector<std::string>{"1", "beacon", "2.5"}));
  EXPECT_EQ(p.limits, Json::object());
  // Empty own hints fall back to the metadata's.
  EXPECT_EQ(p.behavior_hints, mapping["metadata"]["behavior_hints"]);

  // The profile's own hints are not empty here, so they win whole even though they lack a runtime
  // part; the metadata's hints are not merged in.
  const Json other = {{"name", 7},
                      {"category", nullptr},
                      {"disabled_checks", "beacon"},
                      {"behavior_hints", {{"rules", Json::object()}}},
                      {"metadata", {{"behavior_hints", {{"runtime", Json::object()}}}}}};
  const PhaseEngine second(P::PREFLIGHT, std::nullopt, other);
  EXPECT_EQ(second.default_profile()->name, "7");
  // A null category is stored as "unknown". That is not a category the engine accepts, so its own
  // default becomes airliner below.
  EXPECT_EQ(second.default_profile()->category, "unknown");
  // A bare text is not read as a list of one check; it gives no disabled checks at all.
  EXPECT_TRUE(second.default_profile()->disabled_checks.empty());
  EXPECT_EQ(second.default_profile()->behavior_hints, (Json{{"rules", Json::object()}}));
  EXPECT_EQ(second.default_category(), "airliner");
}

TEST(PhaseEngineConfig, RuntimeHintsKeepConvertibleOverridesOnly) {
  // Thresholds accept numbers, booleans and texts that parse as a number, blanks around them
  // included. Debounce counts are stricter: after conversion they must be whole and at least 1.
  const Json runtime = {
      {"phase_threshold_overrides",
       {{"taxi_speed_kts", " 7 "},
        {"not_a_field", 12.5},
        {"flare_agl_max_ft", "seven"},
        {"liftoff_agl_max_ft", true},
        {"rollout_speed_kts", "-2e1"},
        {"approach_agl_max_ft", "nan"},
        {"climb_vs_min_fpm", nullptr},
        {"cruise_abs_vs_max_fpm", {1}}}},
      {"debounce_overrides",
       {{"climb", 0},
        {"cruise", "4"},
        {"descent", 2.9},
        {"approach", "2.5"},
        {"taxi_out", -1},
        {"taxi_in", true},
        {"rollout", false},
        {"flare", 0.5},
        {"liftoff", std::numeric_limits<double>::quiet_NaN()},
        {"touchdown", "4.0"},
        {"default", Json::object()}}},
  };
  const PhaseRuntimeHints hints = Peer::hints(profile_with_runtime(runtime));

  // Eight entries go in and five remain: "seven", null and the list do not convert. The unknown
  // key not_a_field is still kept, because names are matched only when the overrides are applied.
  ASSERT_EQ(hints.threshold_overrides.size(), 5u);
  EXPECT_EQ(hints.threshold_overrides.at("taxi_speed_kts"), 7.0);
  EXPECT_EQ(hints.threshold_overrides.at("not_a_field"), 12.5);
  EXPECT_EQ(hints.threshold_overrides.at("liftoff_agl_max_ft"), 1.0);
  EXPECT_EQ(hints.threshold_overrides.at("rollout_speed_kts"), -20.0);
  // The text "nan" counts as convertible, so a NaN threshold gets through and also reaches the
  // effective set below.
  EXPECT_TRUE(std::isnan(hints.threshold_overrides.at("approach_agl_max_ft")));
  // 2.9 is cut to 2 and true becomes 1, while 0.5 and false come to 0 and are dropped along with 0
  // and -1. Texts must be plain whole numbers, so "4" is kept but "2.5" and "4.0" are not.
  EXPECT_EQ(hints.debounce_overrides,
            (std::map<std::string, std::int64_t>{{"cruise", 4}, {"descent", 2}, {"taxi_in", 1}}));

  const PhaseEngine engine;
  // Overrides are laid over a copy of the category's set. Fields without a usable override keep
  // their default, such as the flare height of 60 whose override was "seven".
  const PhaseThresholds t = Peer::effective(engine, "airliner", hints);
  EXPECT_EQ(t.taxi_speed_kts, 7.0);
  EXPECT_EQ(t.flare_agl_max_ft, 60.0);
  EXPECT_EQ(t.liftoff_agl_max_ft, 1.0);
  EXPECT_EQ(t.rollout_speed_kts, -20.0);  // no range test: the profile decides
  EXPECT_TRUE(std::isnan(t.approach_agl_max_ft));
  EXPECT_EQ(t.climb_vs_min_fpm, 500.0);
  EXPECT_EQ(engine.thresholds, PhaseThresholds{});  // the base record is never changed
}

TEST(PhaseEngineConfig, HintsAreEmptyWithoutARuntimeMapping) {
  AircraftProfile hints_not_mapping = profile_with_runtime(Json::object());
  hints_not_mapping.behavior_hints = Json::array({1});
  // The rows break the hints at different depths: no profile, a runtime part that is a list or a
  // text, hints that are not a mapping, and a proper runtime mapping whose two sections have the
  // wrong type. Each has to give empty hints rather than an error.
  const std::vector<std::optional<AircraftProfile>> profiles = {
      std::nullopt,
      profile_with_runtime(Json::array()),
      profile_with_runtime("runtime"),
      hints_not_mapping,
      profile_with_runtime(Json{{"phase_threshold_overrides", 3}, {"debounce_overrides", "x"}}),
  };
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Peer::hints(profiles[i]), PhaseRuntimeHints{});
  }
}

TEST(PhaseEngineConfig, EffectiveThresholdsPickTheGaSetOnlyForGa) {
  PhaseThresholds mine;
  mine.taxi_speed_kts = 6.0;
  const PhaseEngine engine(P::PREFLIGHT, mine);
  const PhaseRuntimeHints none;
  EXPECT_EQ(Peer::effective(engine, "ga", none), engine.ga_thresholds());
  // Only the exact word "ga" selects the GA set. A word that is no known category, such as
  // "glider", gets the caller's thresholds just like airliner.
  for (const char* category : {"airliner", "turboprop", "glider"}) {
    SCOPED_TRACE(category);
    EXPECT_EQ(Peer::effective(engine, category, none), mine);
  }
  PhaseRuntimeHints hints;
  // The second key differs from the field name only in its capital letter, which is enough for it
  // to have no effect.
  hints.threshold_overrides = {{"flare_agl_max_ft", 100.0}, {"Taxi_speed_kts", 1.0}};
  const PhaseThresholds ga = Peer::effective(engine, "ga", hints);
  EXPECT_EQ(ga.flare_agl_max_ft, 100.0);
  EXPECT_EQ(ga.taxi_speed_kts, 4.0);  // keys match field names exactly
  EXPECT_EQ(engine.ga_thresholds().flare_agl_max_ft, 80.0);
}

TEST(PhaseEngineConfig, NormalizeCategory) {
  EXPECT_EQ(Peer::normalize(" AIRLINER ", "x"), "airliner");
  EXPECT_EQ(Peer::normalize(5, "x"), "x");
  // nullptr converts to a JSON null here, so this covers a category that is present but empty.
  EXPECT_EQ(Peer::normalize(nullptr, "x"), "x");
  EXPECT_EQ(Peer::normalize(Json::array({"ga"}), "x"), "x");
  // With no fallback given, an unknown word yields nothing, which lets a caller tell "not a
  // category" from a default.
  EXPECT_EQ(Peer::normalize("bizjet", std::nullopt), std::nullopt);
  EXPECT_EQ(Peer::normalize("bizjet", " Odd "), " Odd ");  // the fallback is returned as passed
}

TEST_F(TempProfiles, ProfileNamesLoadFromTheProfilesFolder) {
  write("light_single", R"({"name": "light_single", "category": " GA ",
    "behavior_hints": {"runtime": {"debounce_overrides": {"default": 1}}}})");
  write("odd", R"({"category": "unknown"})");
  write("broken", "{not json");
  write("listed", "[1, 2]");
  // A lone 0xE9 byte is not valid UTF-8, so the file cannot be parsed as JSON although its
  // structure looks right.
  write("latin1", "{\"category\": \"\xE9\"}");

  // A text passed as the profile is a file name without its extension, looked up in the folder
  // given as the last argument.
  const PhaseEngine loaded(P::PREFLIGHT, std::nullopt, "light_single", std::nullopt, dir_);
  ASSERT_TRUE(loaded.default_profile().has_value());
  EXPECT_EQ(loaded.default_profile()->name, "light_single");
  EXPECT_EQ(loaded.default_category(), "ga");

  // A file that is absent, malformed, a list or badly encoded ends the same way: the constructor
  // does not throw, and the engine runs without a profile as an airliner.
  for (const char* name : {"missing", "broken", "listed", "latin1"}) {
    SCOPED_TRACE(name);
    const PhaseEngine engine(P::PREFLIGHT, std::nullopt, name, std::nullopt, dir_);
    EXPECT_FALSE(engine.default_profile().has_value());
    EXPECT_EQ(engine.default_category(), "airliner");
  }

  // Resolving a category from a text: a category word stands for itself, other names
  // are loaded; what does not give a category falls back to the engine's default.
  const PhaseEngine ga_default(P::PREFLIGHT, std::nullopt, {}, "ga", dir_);
  const PhaseEngine plain(P::PREFLIGHT, std::nullopt, {}, std::nullopt, dir_);
  EXPECT_EQ(Peer::category(plain, "Ga", std::nullopt), "ga");
  EXPECT_EQ(Peer::category(plain, "light_single", std::nullopt), "ga");
  // This file loads, but its category "unknown" is not accepted, so the result is the engine's ga.
  // The missing file on the next line reaches the same fallback by not loading at all.
  EXPECT_EQ(Peer::category(ga_default, "odd", std::nullopt), "ga");
  EXPECT_EQ(Peer::category(ga_default, "missing", std::nullopt), "ga");
  // The call's category outranks the named profile: light_single alone would give ga.
  EXPECT_EQ(Peer::category(ga_default, "light_single", "turboprop"), "turboprop");
  EXPECT_EQ(Peer::category(ga_default, Json{{"category", "airliner"}}, std::nullopt), "airliner");
}

TEST_F(TempProfiles, UpdateProfileReplacesTheDefaultForThatCallOnly) {
  // Airliner profile whose hints commit every phase on its first sample.
  write("quick", R"({"category": "airliner",
    "behavior_hints": {"runtime": {"debounce_overrides": {"default": 1}}}})");
  // 6 kt is above the taxi speed of both sets, 5 for airliner and 4 for GA, so the tests below
  // differ only in how many samples the change takes.
  const TelemetrySample taxi = ground(6.0);

  PhaseEngine with_default(P::PREFLIGHT, std::nullopt, "quick", std::nullopt, dir_);
  EXPECT_EQ(samples_to_change(with_default, taxi), 1);

  // A name that does not resolve: no hints at all for that call (not the default's).
  PhaseEngine unresolved(P::PREFLIGHT, std::nullopt, "quick", std::nullopt, dir_);
  // Two is the built-in airliner count. Had the default profile's hints been used for this call,
  // the result would be 1.
  EXPECT_EQ(samples_to_change(unresolved, taxi, "missing"), 2);

  // ... but the engine's default category still applies: ga taxis from 4 kt in one sample.
  PhaseEngine ga(P::PREFLIGHT, std::nullopt, {}, "ga", dir_);
  EXPECT_EQ(samples_to_change(ga, ground(4.5), "missing"), 1);

  // Without a call category the default profile's own category decides each call, even
  // over a category given at construction (that one is only the fallback).
  PhaseEngine pinned(P::PREFLIGHT, std::nullopt, profile_with_runtime(Json::object(), "airliner"), "ga", dir_);
  EXPECT_EQ(pinned.default_category(), "ga");
  // 4.5 kt lies between the airliner stop speed of 3 and taxi speed of 5, so preflight is kept
  // through all 20 samples and the helper returns 0.
  EXPECT_EQ(samples_to_change(pinned, ground(4.5)), 0);
  // The same engine changes at once when the call names ga, whose taxi speed is 4 and whose
  // taxi-out needs one sample.
  EXPECT_EQ(samples_to_change(pinned, ground(4.5), {}, "ga"), 1);

  // A name given per call is loaded for that call.
  PhaseEngine plain(P::PREFLIGHT, std::nullopt, {}, std::nullopt, dir_);
  EXPECT_EQ(samples_to_change(plain, taxi, "quick"), 1);
}

TEST(PhaseEngineConfig, ProfileThresholdOverridesReachInference) {
  const AircraftProfile slow_taxi =
      profile_with_runtime(Json{{"phase_threshold_overrides", {{"taxi_speed_kts", "7"}, {"flare_agl_max_ft", "x"}}}});
  PhaseEngine engine(P::PREFLIGHT, std::nullopt, slow_taxi);
  EXPECT_EQ(infer_once(engine, ground(6.0)), P::PREFLIGHT);  // 6 kt no longer counts as taxiing
  EXPECT_EQ(infer_once(engine, ground(7.0)), P::TAXI_OUT);
  // The call's own category picks the GA base, the override still applies on top.
  PhaseEngine ga(P::PREFLIGHT, std::nullopt, slow_taxi);
  // 6.5 kt is well above GA's own taxi speed of 4, so staying in preflight shows that the override
  // of 7 is in force. At 7 kt one sample is enough, which shows that the GA counts are in use too.
  EXPECT_EQ(ga.update(ground(6.5), {}, "ga"), P::PREFLIGHT);
  EXPECT_EQ(ga.update(ground(7.0), {}, "ga"), P::TAXI_OUT);
}

// ---- sample readings ----------------------------------------------------------------------

TEST(PhaseEngineReadings, SpeedContactAndEngines) {
  auto s = [](std::function<void(TelemetrySample&)> f) { return with(TelemetrySample("msfs", 0.0), f); };
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // A negative ground speed is clamped to 0 and does not fall back to the airspeed of 80.
  EXPECT_EQ(Peer::speed(s([](auto& x) {
              x.gs_kts = -2.0;
              x.ias_kts = 80.0;
            })),
            0.0);
  // Zero is a real reading. The airspeed is used only when the ground speed is absent, as the 80
  // kt case further down shows.
  EXPECT_EQ(Peer::speed(s([](auto& x) {
              x.gs_kts = 0.0;
              x.ias_kts = 80.0;
            })),
            0.0);
  EXPECT_EQ(Peer::speed(s([&](auto& x) { x.gs_kts = nan; })), 0.0);
  EXPECT_EQ(Peer::speed(s([](auto& x) { x.ias_kts = 80.0; })), 80.0);
  EXPECT_EQ(Peer::speed(s([](auto&) {})), 0.0);

  // Without a contact flag the height decides, with 5 ft included, and even 200 kt does not
  // overrule it.
  EXPECT_TRUE(Peer::on_ground(s([](auto& x) {
    x.alt_agl_ft = 5.0;
    x.gs_kts = 200.0;
  })));
  EXPECT_FALSE(Peer::on_ground(s([](auto& x) { x.alt_agl_ft = 5.1; })));
  // With neither flag nor height, only a speed below 1 kt counts as standing on the ground.
  EXPECT_TRUE(Peer::on_ground(s([](auto& x) { x.gs_kts = 0.9; })));
  EXPECT_FALSE(Peer::on_ground(s([](auto& x) { x.gs_kts = 1.0; })));
  // The on_ground flag comes first: false wins over both weight on wheels and a height of 0.
  EXPECT_FALSE(Peer::on_ground(s([](auto& x) {
    x.on_ground = false;
    x.wow = true;
    x.alt_agl_ft = 0.0;
  })));
  // Weight on wheels ranks next and outweighs a height of 900 ft and a speed of 150 kt.
  EXPECT_TRUE(Peer::on_ground(s([](auto& x) {
    x.wow = true;
    x.alt_agl_ft = 900.0;
    x.gs_kts = 150.0;
  })));

  // When the all-off flag is present it settles the matter in both directions, whatever the
  // running count says.
  EXPECT_FALSE(Peer::engines_off(s([](auto& x) {
    x.all_engines_off = false;
    x.engine_count_running = 0;
  })));
  EXPECT_TRUE(Peer::engines_off(s([](auto& x) {
    x.all_engines_off = true;
    x.engine_count_running = 2;
  })));
  // A count of 0 proves nothing if some engines were not covered. An absent coverage flag does not
  // block the proof, as the count-only case below shows.
  EXPECT_FALSE(Peer::engines_off(s([](auto& x) {
    x.engine_coverage_complete = false;
    x.engine_count_running = 0;
  })));
  EXPECT_TRUE(Peer::engines_off(s([](auto& x) {
    x.engine_coverage_complete = true;
    x.engine_count_running = 0;
  })));
  EXPECT_TRUE(Peer::engines_off(s([](auto& x) { x.engine_count_running = 0; })));
  EXPECT_FALSE(Peer::engines_off(s([](auto& x) { x.engine_count_running = 1; })));
  EXPECT_FALSE(Peer::engines_off(s([](auto&) {})));  // no engine data proves nothing
}

// ---- inference ----------------------------------------------------------------------------

struct InferenceRow {
  const char* name;
  FlightPhase current;
  bool flown;  // the engine has seen an airborne sample before
  TelemetrySample sample;
  FlightPhase expected;
};

// Each row gets a new airliner engine, so no candidate or altitude memory leaks from one row into
// the next.
void run_inference_rows(const std::vector<InferenceRow>& rows) {
  for (const InferenceRow& row : rows) {
    SCOPED_TRACE(row.name);
    PhaseEngine engine(row.current);
    // Starting in a phase such as climb or taxi-in already sets the history. The flag matters for
    // rows that start in taxi-out, takeoff roll, lift-off, flare or touchdown.
    if (row.flown) Peer::set_airborne_history(engine);
    EXPECT_EQ(infer_once(engine, row.sample), row.expected);
  }
}

TEST(PhaseEngineInference, GroundRules) {
  auto flaps = [](double gs, std::optional<double> ratio, std::optional<std::int64_t> index) {
    return with(ground(gs), [&](TelemetrySample& s) {
      s.flap_ratio = ratio;
      s.flap_index = index;
    });
  };
  // Empty arguments leave the reading out, so the shutdown rows can tell "brake released" from
  // "brake unknown". Both prevent shutdown.
  auto parked = [](std::optional<bool> brake, std::optional<std::int64_t> running) {
    return with(ground(0.0), [&](TelemetrySample& s) {
      s.parking_brake_set = brake;
      s.engine_count_running = running;
    });
  };
  // 130 kt is far above the rollout speed of 35, so a row that fails the touchdown conditions
  // shows up as rollout and not as taxi-in.
  auto landing = [](std::optional<double> vs, std::optional<double> radio, std::optional<double> agl) {
    return with(ground(130.0), [&](TelemetrySample& s) {
      s.vs_fpm = vs;
      s.radio_alt_ft = radio;
      s.alt_agl_ft = agl;
    });
  };
  // Many rows sit on a limit or just beside it. Limits are inclusive upwards: 5 kt taxis, 45 kt
  // rolls, 15 kt allows config, and 35 kt is still rollout while 34.9 is not. At 4 kt, between
  // stop and taxi speed, the engine keeps the phase it has, so a change of comparison shows up
  // here first.
  run_inference_rows({
      {"at rest, exactly the stop speed", P::PREFLIGHT, false, ground(3.0), P::PREFLIGHT},
      {"exactly the taxi speed", P::PREFLIGHT, false, ground(5.0), P::TAXI_OUT},
      {"between stop and taxi speed keeps the phase", P::PREFLIGHT, false, ground(4.0), P::PREFLIGHT},
      {"taxi-out creeping", P::TAXI_OUT, false, ground(4.0), P::TAXI_OUT},
      {"exactly the roll speed", P::TAXI_OUT, false, ground(45.0), P::TAKEOFF_ROLL},
      {"roll speed from preflight is no roll", P::PREFLIGHT, false, ground(45.0), P::TAXI_OUT},
      {"config at 15 kt, ratio 0.05", P::TAXI_OUT, false, flaps(15.0, 0.05, std::nullopt), P::TAKEOFF_CONFIG},
      {"config below 15 kt", P::TAXI_OUT, false, flaps(14.9, 0.05, std::nullopt), P::TAXI_OUT},
      {"config needs ratio 0.05", P::TAXI_OUT, false, flaps(20.0, 0.04, std::nullopt), P::TAXI_OUT},
      {"config by flap index", P::TAXI_OUT, false, flaps(20.0, std::nullopt, 1), P::TAKEOFF_CONFIG},
      {"config by index beside a low ratio", P::TAXI_OUT, false, flaps(20.0, 0.04, 1), P::TAKEOFF_CONFIG},
      {"config with index 0", P::TAXI_OUT, false, flaps(20.0, std::nullopt, 0), P::TAXI_OUT},
      {"config kept from config", P::TAKEOFF_CONFIG, false, flaps(30.0, 1.0, std::nullopt), P::TAKEOFF_CONFIG},
      {"config only from taxi-out", P::PREFLIGHT, false, flaps(20.0, 1.0, std::nullopt), P::TAXI_OUT},
      {"config with the brake set", P::TAXI_OUT, false,
       with(flaps(20.0, 0.5, std::nullopt), [](auto& s) { s.parking_brake_set = true; }), P::TAXI_OUT},
      {"config with engines proven off", P::TAXI_OUT, false,
       with(flaps(20.0, 0.5, std::nullopt), [](auto& s) { s.all_engines_off = true; }), P::TAXI_OUT},
      {"stop during config", P::TAKEOFF_CONFIG, false, ground(2.0), P::PREFLIGHT},
      {"taxi after flying is taxi-in", P::TAXI_OUT, true, ground(10.0), P::TAXI_IN},
      {"roll speed after flying is no roll", P::TAKEOFF_ROLL, true, ground(50.0), P::TAXI_IN},
      {"touchdown, vs -250", P::APPROACH, true, landing(-250.0, 3.0, std::nullopt), P::TOUCHDOWN},
      {"touchdown, vs absent", P::APPROACH, true, landing(std::nullopt, 3.0, std::nullopt), P::TOUCHDOWN},
      {"climbing on the ground is rollout", P::APPROACH, true, landing(250.0, 3.0, std::nullopt), P::ROLLOUT},
      {"agl 20 is too high for touchdown", P::APPROACH, true, landing(-250.0, std::nullopt, 20.0), P::ROLLOUT},
      {"touchdown from descent", P::DESCENT, true, landing(-100.0, std::nullopt, std::nullopt), P::TOUCHDOWN},
      {"no touchdown from cruise", P::CRUISE, true, landing(-100.0, 0.0, std::nullopt), P::ROLLOUT},
      {"touchdown then taxi speed", P::TOUCHDOWN, true, ground(5.0), P::ROLLOUT},
      {"rollout at the rollout speed", P::ROLLOUT, true, ground(35.0), P::ROLLOUT},
      {"rollout below the rollout speed", P::ROLLOUT, true, ground(34.9), P::TAXI_IN},
      {"shutdown", P::TAXI_IN, true, parked(true, 0), P::SHUTDOWN},
      {"brake released", P::SHUTDOWN, true, parked(false, 0), P::TAXI_IN},
      {"brake absent", P::SHUTDOWN, true, parked(std::nullopt, 0), P::TAXI_IN},
      {"engine data gone", P::SHUTDOWN, true, parked(true, std::nullopt), P::TAXI_IN},
      {"engines running", P::TAXI_IN, true, parked(true, 2), P::TAXI_IN},
  });
}

TEST(PhaseEngineInference, AirborneRules) {
  // Leaves the radio height empty, so the height has to come from alt_agl_ft.
  auto at = [](std::optional<double> vs, std::optional<double> agl) {
    return with(air(vs), [&](TelemetrySample& s) { s.alt_agl_ft = agl; });
  };
  // Heights and rates sit on the limits: 3000 ft is still approach and 3000.1 is descent; -1200
  // fpm still flares and -1201 does not. Between the bands the current phase decides. 400 fpm at
  // 300 ft is too high for lift-off, too slow for climb and too steep for cruise, so lift-off is
  // kept, while touchdown moves to climb.
  run_inference_rows({
      {"liftoff at 100 ft radio", P::TAKEOFF_ROLL, false, air(0.0, 100.0), P::LIFTOFF},
      {"liftoff without any height", P::TAKEOFF_ROLL, false, air(3000.0), P::LIFTOFF},
      {"liftoff straight from preflight", P::PREFLIGHT, false, air(800.0, 250.0), P::LIFTOFF},
      {"climb above the liftoff height", P::TAKEOFF_ROLL, false, air(1500.0, 300.0), P::CLIMB},
      {"between climb and cruise keeps liftoff", P::LIFTOFF, true, air(400.0, 300.0), P::LIFTOFF},
      {"touch-and-go climbs", P::TOUCHDOWN, true, air(400.0, 300.0), P::CLIMB},
      {"no vs reads level", P::CLIMB, true, air(std::nullopt, 2000.0), P::CRUISE},
      {"no vs near the ground in approach", P::APPROACH, true, air(std::nullopt, 50.0), P::FLARE},
      {"flare at its limits", P::APPROACH, true, air(-1200.0, 60.0), P::FLARE},
      {"flare too fast down", P::FLARE, true, air(-1201.0, 60.0), P::APPROACH},
      {"flare needs approach first", P::DESCENT, true, air(-600.0, 50.0), P::APPROACH},
      {"flare by agl when no radio", P::APPROACH, true, at(100.0, 40.0), P::FLARE},
      {"level at 2000 ft is cruise", P::DESCENT, true, air(0.0, 2000.0), P::CRUISE},
      {"descending at 3000 ft is approach", P::CRUISE, true, air(-500.0, 3000.0), P::APPROACH},
      {"descending above 3000 ft", P::CRUISE, true, air(-500.0, 3000.1), P::DESCENT},
      {"descending without a height", P::CRUISE, true, air(-500.0), P::DESCENT},
      {"cruise band edge", P::CLIMB, true, air(-300.0, 9000.0), P::CRUISE},
      {"between bands keeps a flying phase", P::CRUISE, true, air(-400.0, 9000.0), P::CRUISE},
      {"between bands after touchdown is climb", P::ROLLOUT, true, air(-400.0, 9000.0), P::CLIMB},
      {"parked start airborne", P::PARKED, false, air(0.0, 100.0), P::CRUISE},
  });
}

TEST(PhaseEngineInference, GaLiftoffHeightAndTaxiSpeed) {
  // 300 ft is above the airliner lift-off limit of 250, where the same sample gives climb, but
  // below GA's 400.
  PhaseEngine engine(P::TAKEOFF_ROLL, std::nullopt, {}, "ga");
  EXPECT_EQ(engine.update(air(1500.0, 300.0)), P::LIFTOFF);  // GA lift-off reaches 400 ft, one sample
  PhaseEngine taxi(P::PREFLIGHT, std::nullopt, {}, "ga");
  EXPECT_EQ(taxi.update(ground(4.0)), P::TAXI_OUT);
}

TEST(PhaseEngineInference, OneAirborneSampleMarksTheFlightForGood) {
  PhaseEngine engine(P::TAXI_OUT);
  // One sample is too few to leave taxi-out, yet the history flag is set at once and does not wait
  // for the phase change.
  engine.update(air(0.0, 100.0));
  EXPECT_TRUE(engine.has_been_airborne());
  EXPECT_EQ(engine.current_phase, P::TAXI_OUT);
  // Without the history these samples would read as a departure: 50 kt as takeoff roll, 20 kt with
  // flaps as config, and standing still as preflight.
  const std::vector<std::pair<TelemetrySample, FlightPhase>> cases = {
      {ground(50.0), P::TAXI_IN},
      {with(ground(20.0), [](auto& s) { s.flap_ratio = 0.5; }), P::TAXI_IN},
      {ground(0.0), P::TAXI_IN},
      {with(ground(0.0),
            [](auto& s) {
              s.parking_brake_set = true;
              s.all_engines_off = true;
            }),
       P::SHUTDOWN},
  };
  for (const auto& [sample, expected] : cases) {
    PhaseEngine probe = engine;  // each case from the same state
    EXPECT_EQ(infer_once(probe, sample), expected);
  }
}

// ---- debounce -----------------------------------------------------------------------------

TEST(PhaseEngineDebounce, CountsOnlyUnbrokenRuns) {
  // The first 6 kt sample makes taxi-out the candidate with a count of 1. The second reaches the
  // required 2, commits the phase and clears candidate and count together.
  PhaseEngine engine;
  EXPECT_EQ(engine.update(ground(6.0)), P::PREFLIGHT);
  EXPECT_EQ(engine.candidate_phase(), P::TAXI_OUT);
  EXPECT_EQ(engine.update(ground(6.0)), P::TAXI_OUT);
  EXPECT_FALSE(engine.candidate_phase().has_value());
  EXPECT_EQ(engine.candidate_count(), 0);

  // 6, 2, 6 kt: the stop infers the current phase and clears the count.
  PhaseEngine broken;
  broken.update(ground(6.0));
  broken.update(ground(2.0));
  EXPECT_FALSE(broken.candidate_phase().has_value());
  // Without the reset this would be the second taxi-out sample and would commit. The count of 1
  // below shows the run began again.
  EXPECT_EQ(broken.update(ground(6.0)), P::PREFLIGHT);
  EXPECT_EQ(broken.candidate_count(), 1);

  // A third phase restarts the count for itself.
  PhaseEngine switched(P::TAXI_OUT);
  // The roll candidate's single sample is not carried over to preflight. The first standing sample
  // counts as 1, so the phase changes only at the second.
  switched.update(ground(50.0));
  EXPECT_EQ(switched.candidate_phase(), P::TAKEOFF_ROLL);
  switched.update(ground(0.0));
  EXPECT_EQ(switched.candidate_phase(), P::PREFLIGHT);
  EXPECT_EQ(switched.candidate_count(), 1);
  EXPECT_EQ(switched.update(ground(0.0)), P::PREFLIGHT);

  // Creeping in taxi-out infers taxi-out itself and clears a pending candidate.
  PhaseEngine creeping(P::TAXI_OUT);
  creeping.update(ground(50.0));
  creeping.update(ground(4.0));
  EXPECT_FALSE(creeping.candidate_phase().has_value());
}

TEST(PhaseEngineDebounce, RequiredSamplesByCategoryAndOverride) {
  PhaseRuntimeHints hints;
  // The "takeoff" key matches no phase name or group used here; takeoff roll gets the default of
  // 1, not 9. "airborne" is a group key for flying phases without an entry of their own.
  hints.debounce_overrides = {{"descent", 5}, {"airborne", 4}, {"default", 1}, {"takeoff", 9}};
  const PhaseRuntimeHints none;
  struct Row {
    FlightPhase target;
    const char* category;
    const PhaseRuntimeHints* hints;
    std::int64_t expected;
  };
  // A phase's own override comes first, then the "airborne" group, then "default", then the
  // built-in count. For ga, phases such as climb and descent keep a built-in count of 2 despite
  // the overrides, while flare still takes the group's 4. The category is compared exactly: "GA"
  // gets 2 for taxi-out where "ga" gets 1, so callers must pass the normalised word.
  const std::vector<Row> rows = {
      {P::CLIMB, "airliner", &none, 3},      {P::APPROACH, "turboprop", &none, 3},
      {P::TAXI_OUT, "airliner", &none, 2},   {P::TOUCHDOWN, "airliner", &none, 2},
      {P::DESCENT, "airliner", &hints, 5},   {P::CLIMB, "airliner", &hints, 4},
      {P::FLARE, "airliner", &hints, 4},     {P::TAXI_OUT, "airliner", &hints, 1},
      {P::TOUCHDOWN, "airliner", &hints, 1}, {P::TAKEOFF_ROLL, "airliner", &hints, 1},
      {P::TAXI_OUT, "ga", &none, 1},         {P::TAKEOFF_ROLL, "ga", &none, 1},
      {P::LIFTOFF, "ga", &hints, 1},         {P::ROLLOUT, "ga", &hints, 1},
      {P::TAXI_IN, "ga", &none, 1},          {P::CLIMB, "ga", &hints, 2},
      {P::DESCENT, "ga", &hints, 2},         {P::CRUISE, "ga", &none, 2},
      {P::TAKEOFF_CONFIG, "ga", &hints, 1},  {P::FLARE, "ga", &hints, 4},
      {P::SHUTDOWN, "ga", &none, 2},         {P::TAXI_OUT, "GA", &none, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(flight_phase_value(row.target)) + " / " + row.category);
    EXPECT_EQ(Peer::required(row.target, row.category, *row.hints), row.expected);
  }
}

TEST(PhaseEngineDebounce, CruiseToDescentShortensOnAFallingTrend) {
  // Every sample descends at 800 fpm with no height given, so from cruise the target is descent.
  // Only the altitude varies, and with it the trend that shortens the count.
  auto level = [](double alt_ft) {
    return with(air(-800.0), [&](TelemetrySample& s) { s.indicated_alt_ft = alt_ft; });
  };
  {
    PhaseEngine engine(P::CRUISE);
    // The altitude does not move between these samples, so there is no trend and the full three
    // are needed.
    EXPECT_EQ(samples_to_change(engine, level(30000.0)), 3);
  }
  {
    PhaseEngine engine(P::CRUISE);
    // This level sample only sets the altitude to compare with; it infers cruise and leaves no
    // candidate.
    engine.update(with(air(0.0), [](auto& s) { s.indicated_alt_ft = 30000.0; }));
    EXPECT_EQ(engine.update(level(29979.9)), P::CRUISE);
    EXPECT_EQ(engine.airborne_altitude_decrease_streak(), 1);
    // The first drop of 20.1 ft exceeds the 20 ft noise limit and starts the trend, so two descent
    // samples suffice. This second step is only 19.9 ft, but the shortened count still holds.
    EXPECT_EQ(engine.update(level(29960.0)), P::DESCENT);
  }
  {
    PhaseEngine engine(P::CRUISE);
    engine.update(with(air(0.0), [](auto& s) { s.indicated_alt_ft = 30000.0; }));
    engine.update(level(29980.0));  // exactly 20 ft is noise
    EXPECT_EQ(engine.airborne_altitude_decrease_streak(), 0);
    EXPECT_EQ(engine.update(level(29980.0)), P::CRUISE);
    // No trend has started, so the phase changes at the third descent sample, as in the first
    // block.
    EXPECT_EQ(engine.update(level(29980.0)), P::DESCENT);
  }
  {
    // A profile asking for five descent samples still gets two on a falling trend.
    const AircraftProfile slow = profile_with_runtime(Json{{"debounce_overrides", {{"descent", 5}}}});
    PhaseEngine falling(P::CRUISE, std::nullopt, slow);
    falling.update(level(30000.0));
    EXPECT_EQ(falling.update(level(29900.0)), P::DESCENT);
    PhaseEngine from_climb(P::CLIMB, std::nullopt, slow);
    // From climb at a constant altitude no shortening applies, and the profile's five samples are
    // needed in full.
    EXPECT_EQ(samples_to_change(from_climb, level(20000.0)), 5);
  }
}

TEST(PhaseEngineDebounce, AltitudeTrend) {
  PhaseEngine engine(P::CRUISE);
  // Both altitudes are set to show the order of preference: the trend takes 10000 from alt_msl_ft
  // and ignores the 1. Later samples leave that field out and fall back to altitude_ft, then to
  // alt_agl_ft.
  engine.update(with(air(0.0), [](auto& s) {
    s.alt_msl_ft = 10000.0;
    s.altitude_ft = 1.0;
  }));
  EXPECT_EQ(engine.last_airborne_altitude_ft(), 10000.0);
  engine.update(with(air(0.0), [](auto& s) { s.altitude_ft = 9000.0; }));
  EXPECT_EQ(engine.airborne_altitude_decrease_streak(), 1);
  engine.update(air(0.0));  // no altitude at all: the trend stays
  EXPECT_EQ(engine.last_airborne_altitude_ft(), 9000.0);
  EXPECT_EQ(engine.airborne_altitude_decrease_streak(), 1);
  engine.update(with(air(0.0), [](auto& s) { s.alt_agl_ft = 8000.0; }));
  EXPECT_EQ(engine.airborne_altitude_decrease_streak(), 2);
  // A rise of 20.1 ft, just over the noise limit, ends the falling trend.
  engine.update(with(air(0.0), [](auto& s) { s.alt_agl_ft = 8020.1; }));
  EXPECT_EQ(engine.airborne_altitude_decrease_streak(), 0);
  // A ground sample forgets the altitude, so the next flight is not compared with the last one.
  engine.update(ground(100.0));
  EXPECT_FALSE(engine.last_airborne_altitude_ft().has_value());
}

// ---- fueling ------------------------------------------------------------------------------

TelemetrySample fuel_sample(double fuel_kg, double ts, double gs_kts = 0.0) {
  // Brake and engine readings are left out, so fueling has to be recognised from the fuel quantity
  // alone unless a test adds them.
  return with(ground(gs_kts, ts), [&](TelemetrySample& s) { s.total_fuel_kg = fuel_kg; });
}

TEST(PhaseEngineFueling, RisingFuelAtRestBecomesFueling) {
  PhaseEngine engine;
  // Exactly the stop speed still counts as standing.
  for (const double fuel : {1000.0, 1001.0, 1002.0}) {
    // The fuel value also serves as the time stamp, so the fuel rises 1 kg per second. The first
    // sample only sets the baseline and the next two raise the streak to 2, one short of what
    // fueling needs.
    EXPECT_EQ(infer_once(engine, fuel_sample(fuel, fuel, 3.0)), P::PREFLIGHT);
  }
  EXPECT_EQ(engine.fueling_positive_streak(), 2);
  // The third increase in a row, 3 kg above the baseline of 1000, makes fueling the target. It
  // still goes through the usual count, so the phase changes with the next sample.
  EXPECT_EQ(infer_once(engine, fuel_sample(1003.0, 1003.0, 3.0)), P::FUELING);
  EXPECT_EQ(engine.update(fuel_sample(1004.0, 1004.0, 3.0)), P::FUELING);
  EXPECT_EQ(engine.fueling_baseline_fuel_kg(), 1000.0);
  EXPECT_EQ(engine.fueling_last_increase_ts(), 1004.0);

  // Held while the last increase is at most 20 s old ...
  EXPECT_EQ(infer_once(engine, fuel_sample(1004.0, 1024.0)), P::FUELING);
  // ... then only with the brake set and engines proven off.
  EXPECT_EQ(infer_once(engine, with(fuel_sample(1004.0, 1024.1),
                                    [](auto& s) {
                                      // The last increase was at 1004, so at 1024.1 it is 20.1 s
                                      // old and no longer holds fueling by itself; at 1024 it was
                                      // exactly 20 s and did.
                                      s.parking_brake_set = true;
                                      s.engine_count_running = 0;
                                    })),
            P::FUELING);
  // Same time and fuel without brake and engine data: preflight becomes the candidate, and the
  // next update commits it.
  EXPECT_EQ(infer_once(engine, fuel_sample(1004.0, 1024.1)), P::PREFLIGHT);
  EXPECT_EQ(engine.update(fuel_sample(1004.0, 1025.0)), P::PREFLIGHT);
}

TEST(PhaseEngineFueling, SignalIgnoresSmallStepsAndResets) {
  PhaseEngine slow;
  // Steps are measured from the sample before and are not added up: 0.9 kg each time stays below
  // the 1 kg step, although the total gain reaches 9.9 kg.
  for (int i = 0; i < 12; ++i) slow.update(fuel_sample(1000.0 + 0.9 * i, i));
  EXPECT_EQ(slow.fueling_positive_streak(), 0);
  EXPECT_EQ(slow.current_phase, P::PREFLIGHT);

  PhaseEngine engine;
  engine.update(fuel_sample(1000.0, 0.0));
  engine.update(fuel_sample(1001.0, 1.0));
  engine.update(fuel_sample(1002.0, 2.0));
  engine.update(fuel_sample(1001.0, 3.0));  // a one-step drop of 1 kg starts over
  EXPECT_EQ(engine.fueling_positive_streak(), 0);
  EXPECT_FALSE(engine.fueling_last_increase_ts().has_value());
  // The lower quantity becomes the new baseline, so later gains are measured from 1001 and not
  // from the old 1000.
  EXPECT_EQ(engine.fueling_baseline_fuel_kg(), 1001.0);

  // Bad quantities change nothing; a missing one neither.
  engine.update(fuel_sample(1002.0, 4.0));
  // A negative or NaN quantity is skipped entirely. If it were stored as the last quantity, the
  // next valid sample would look like a large increase or could not be compared.
  for (const double bad : {-5.0, std::numeric_limits<double>::quiet_NaN()}) engine.update(fuel_sample(bad, 5.0));
  engine.update(ground(0.0, 6.0));
  EXPECT_EQ(engine.fueling_last_observed_fuel_kg(), 1002.0);
  EXPECT_EQ(engine.fueling_positive_streak(), 1);

  // Moving resets the memory to the moving sample's quantity.
  engine.update(fuel_sample(990.0, 7.0, 10.0));
  EXPECT_EQ(engine.fueling_baseline_fuel_kg(), 990.0);
  EXPECT_EQ(engine.fueling_positive_streak(), 0);
  EXPECT_FALSE(engine.fueling_last_increase_ts().has_value());
  // Standing is judged by the engine's own stop speed, not by a profile's override.
  PhaseEngine overridden(P::PREFLIGHT, std::nullopt,
                         profile_with_runtime(Json{{"phase_threshold_overrides", {{"stop_speed_kts", 10.0}}}}));
  // 4 kt is within the profile's stop speed of 10 but above the engine's own 3. Each sample
  // therefore resets the memory, and gains of 2 kg per sample build no streak.
  for (int i = 0; i < 6; ++i) overridden.update(fuel_sample(1000.0 + 2.0 * i, i, 4.0));
  EXPECT_EQ(overridden.fueling_positive_streak(), 0);
  EXPECT_EQ(overridden.current_phase, P::PREFLIGHT);
  // So does an airborne sample.
  PhaseEngine flying(P::CRUISE);
  flying.update(with(air(0.0), [](auto& s) { s.total_fuel_kg = 5000.0; }));
  EXPECT_EQ(flying.fueling_baseline_fuel_kg(), 5000.0);
}

// ---- a whole flight -----------------------------------------------------------------------

TEST(PhaseEngineFlight, RunsFromPreflightToShutdown) {
  PhaseEngine engine;
  std::vector<FlightPhase> seen{engine.current_phase};
  // Only changes are recorded, so a phase that is skipped, entered early or returned to makes the
  // final list differ.
  auto feed = [&](const TelemetrySample& s, int times) {
    for (int i = 0; i < times; ++i) {
      const FlightPhase p = engine.update(s);
      if (p != seen.back()) seen.push_back(p);
    }
  };
  // Altitude follows the height with a fixed 500 ft offset, so the trend memory sees the same
  // climb and descent as the height rules.
  auto airborne = [](double vs, double agl) {
    return with(air(vs, agl), [&](TelemetrySample& s) { s.indicated_alt_ft = agl + 500.0; });
  };
  // The repeat counts are the built-in airliner ones: three for climb, cruise, descent and
  // approach, two for the other steps. Given one sample fewer, most steps would not commit and the
  // next rule would start from the wrong phase.
  feed(ground(10.0), 2);
  feed(with(ground(20.0), [](auto& s) { s.flap_ratio = 0.3; }), 2);
  feed(ground(80.0), 2);
  feed(airborne(1500.0, 100.0), 2);
  feed(airborne(2000.0, 5000.0), 3);
  feed(airborne(0.0, 30000.0), 3);
  // The altitude falls by 10000 ft from the cruise samples, so descent is already reached at the
  // second sample here; the third only confirms it.
  feed(airborne(-1500.0, 20000.0), 3);
  feed(airborne(-800.0, 2000.0), 3);
  // 40 ft at -600 fpm is inside the flare limits, and flare is possible only because the step
  // before committed approach.
  feed(airborne(-600.0, 40.0), 2);
  feed(with(ground(130.0),
            [](auto& s) {
              s.vs_fpm = -120.0;
              s.radio_alt_ft = 0.0;
            }),
       2);
  // 90 kt after touchdown is rollout. Because the aircraft has flown, it is not taken for a new
  // takeoff roll although it is above 45 kt.
  feed(ground(90.0), 2);
  feed(ground(15.0), 2);
  // Shutdown needs standing still, the brake set and engines proven off together; without either
  // proof the engine would stay in taxi-in.
  feed(with(ground(0.0),
            [](auto& s) {
              s.parking_brake_set = true;
              s.all_engines_off = true;
            }),
       2);
  EXPECT_EQ(seen, (std::vector<FlightPhase>{P::PREFLIGHT, P::TAXI_OUT, P::TAKEOFF_CONFIG, P::TAKEOFF_ROLL, P::LIFTOFF,
                                            P::CLIMB, P::CRUISE, P::DESCENT, P::APPROACH, P::FLARE, P::TOUCHDOWN,
                                            P::ROLLOUT, P::TAXI_IN, P::SHUTDOWN}));
}

}  // namespace
}  // namespace flyvane_v2::core
