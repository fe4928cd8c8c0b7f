/*
 * Checks how the X-Plane adapter turns one JSON payload, plus an optional profile, into a
 * telemetry sample and a map of switch resolutions. Stateless cases go through a helper that
 * builds a new adapter per call and compare single fields with tables of expected JSON values,
 * where null stands for unset. Cases about caches, history and logging hold one adapter over
 * several passes and often use the one-shot helper as their reference. Clocks, the log sink and
 * the profile directory are injected through the adapter options, so failures and elapsed time can
 * be staged. The last test replays a recorded payload file through a single adapter, in file
 * order, against literal expectations.
 */
#include "flyvane_v2/core/adapters/xplane.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "support/numbers.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::adapters {
namespace {

using core::TelemetrySample;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

Json parse(std::string_view text) { return Json::parse(text); }

// Collects the keys in the map's own iteration order, so a comparison against a literal vector
// checks the order of the signals as well as their presence.
std::vector<std::string> diagnostic_signals(const XPlaneSwitchDiagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const auto& [signal, resolution] : diagnostics) out.push_back(signal);
  return out;
}

// A freshness entry as the listener writes it (the fields the adapter reads).
Json freshness(bool fresh, double age_sec) {
  // The status text is derived from the same flag as "fresh", so the two cannot contradict each
  // other in a test. The age is in seconds, while the sample reports milliseconds: an entry of
  // 3.25 comes out as a track age of 3250.0.
  Json entry = Json::object();
  entry["status"] = fresh ? "observed" : "stale";
  entry["age_sec"] = age_sec;
  entry["fresh"] = fresh;
  return entry;
}

// Each call builds its own adapter, so no switch history, slat history or cached alias position
// carries over from an earlier payload. That is what makes the result usable as a reference for
// tests that keep one adapter alive. With the default argument the profile key in the altitude
// trace is "default".
XPlaneNormalization run(const Json& payload, const ProfileArgument& profile = {}) {
  XPlaneTelemetryAdapter adapter;
  return adapter.normalize_with_diagnostics(payload, profile);
}

// ---- the pass as a whole -------------------------------------------------------------

TEST(XPlaneAdapterPass, EmptyPayloadGivesTheBareSampleAndEverySignalEntry) {
  // A null, an array and a plain text must give the same bare result as an empty object: a payload
  // that is no mapping is treated as one without keys and does not throw.
  for (const Json& payload : {Json(nullptr), Json::object(), Json::array({1, 2}), Json("text")}) {
    SCOPED_TRACE(payload.dump());
    const XPlaneNormalization result = run(payload);
    EXPECT_EQ(result.sample.sim, "xplane");
    EXPECT_EQ(result.sample.ts, 0.0);
    EXPECT_FALSE(result.sample.lat.has_value());
    EXPECT_FALSE(result.sample.gear_down.has_value());
    EXPECT_FALSE(result.sample.spoilers_deployed.has_value());
    EXPECT_FALSE(result.sample.transponder_mode.has_value());
    EXPECT_FALSE(result.sample.radio_altitude_status.has_value());
    EXPECT_EQ(result.sample.altitude_trace.to_json().at("profile"), "default");
    // The list is compared as a sequence, so adding, dropping or reordering a signal fails here.
    // Every one of these entries has to exist even though the payload supplied no value; consumers
    // can look a signal up without testing for it first.
    EXPECT_EQ(diagnostic_signals(result.diagnostics),
              (std::vector<std::string>{"gear_down", "spoilers_armed", "spoilers_deployed", "reverser_deployed",
                                        "parking_brake_set", "landing_lights_on", "taxi_lights_on", "beacon_on",
                                        "strobe_on", "transponder_ta_ra", "seatbelt_on", "no_smoking_on",
                                        "flaps_set"}));
    // With no surface reading the entry says UNKNOWN and not OFF, and its reason states that the
    // handle was not used as a substitute.
    const SwitchResolution& spoilers = result.diagnostics.at("spoilers_deployed");
    EXPECT_EQ(spoilers.state, SwitchState::UNKNOWN);
    EXPECT_EQ(spoilers.reason, "actual_surface_unavailable_no_handle_fallback");
  }
}

// Two adapters that start equal get the same payload, one through each entry point. Equal samples
// and equal tracked-signal counts show that the short form feeds the switch history just as the
// long one does.
TEST(XPlaneAdapterPass, NormalizeReturnsTheSampleOfTheFullPassAndAdvancesTheSameHistory) {
  const Json payload = parse(R"({"ts": 100.0, "beacon_on": 1, "lat": 47.5, "gear_down": 1})");
  XPlaneTelemetryAdapter a;
  XPlaneTelemetryAdapter b;
  const TelemetrySample via_normalize = a.normalize(payload);
  const XPlaneNormalization via_pair = b.normalize_with_diagnostics(payload);
  EXPECT_EQ(via_normalize, via_pair.sample);
  EXPECT_EQ(a.switch_health_snapshot()->tracked_signal_count(), b.switch_health_snapshot()->tracked_signal_count());
  // Guards the comparison above, which would also hold if neither call had recorded anything (0 ==
  // 0).
  EXPECT_GT(a.switch_health_snapshot()->tracked_signal_count(), 0u);
  // The function form starts from a fresh adapter every time.
  EXPECT_EQ(normalize_xplane_sample(payload), via_pair.sample);
}

// A reset must install a new history object and leave the old one untouched, because a caller may
// still be reading from a snapshot it took earlier.
TEST(XPlaneAdapterPass, ResetSwapsTheSwitchHistoryAsAWhole) {
  XPlaneTelemetryAdapter adapter;
  (void)adapter.normalize(parse(R"({"ts": 1.0, "beacon_on": 1})"));
  // Held across the reset on purpose: as long as this handle keeps the old history alive, the new
  // one cannot land on the same address, so the pointer comparison below is meaningful.
  const auto before = adapter.switch_health_snapshot();
  // History is looked up by profile key first and signal name second; a pass without a profile
  // files its signals under "default".
  ASSERT_NE(before->tracked_signal("default", "beacon_on"), nullptr);
  adapter.reset_switch_health();
  const auto after = adapter.switch_health_snapshot();
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ(after->tracked_signal_count(), 0u);
  EXPECT_NE(before->tracked_signal("default", "beacon_on"), nullptr);  // a running pass keeps its snapshot
  // The slat history is not the switch history: it stays.
  EXPECT_FALSE(adapter.slat_sensor_evidence_summary().empty());
  // The baseline for the line above: a new adapter has no slat evidence, so the non-empty summary
  // must have come from the pass made before the reset.
  EXPECT_TRUE(XPlaneTelemetryAdapter().slat_sensor_evidence_summary().empty());
  EXPECT_TRUE(XPlaneTelemetryAdapter().slat_sensor_transitions().empty());
}

// The wrapper returns true when the step threw and false when it finished. On a throw it logs the
// step name, "failed safely" and the cause; a step that succeeds logs nothing, so three calls
// leave two lines.
TEST(XPlaneAdapterPass, ObservationalStepsFailSafelyWithTheirName) {
  std::vector<std::string> lines;
  XPlaneTelemetryAdapter adapter(XPlaneAdapterOptions{.log_sink = [&](std::string_view l) { lines.emplace_back(l); }});
  EXPECT_TRUE(adapter.run_failing_safely_("Slat sensor evidence", [] { throw std::runtime_error("boom"); }));
  // Throws an int, which is not derived from std::exception and has no what(). The wrapper must
  // catch it all the same and fall back to "unknown error".
  EXPECT_TRUE(adapter.run_failing_safely_("Spoiler sensor evidence", [] { throw 42; }));
  EXPECT_FALSE(adapter.run_failing_safely_("Weight and balance evidence", [] {}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Slat sensor evidence failed safely: boom",
                                             "Spoiler sensor evidence failed safely: unknown error"}));
}

// A diagnostic step that fails inside a real pass while the log sink fails too: the pass
// still delivers its sample with the other steps' evidence, the failure is counted and the
// line was offered once per pass. A payload without a time of its own has the slat
// evidence stamped from the wall clock, so a failing clock makes that step throw.
TEST(XPlaneAdapterPass, ThrowingLogSinkNeverStopsThePass) {
  // Filled by the sink before it throws, so the test can see what the adapter tried to log even
  // though every attempt to log fails.
  std::vector<std::string> offered;
  XPlaneTelemetryAdapter adapter(XPlaneAdapterOptions{
      .wall_clock = []() -> iso_time::SystemTime { throw std::runtime_error("clock stopped"); },
      .log_sink =
          [&](std::string_view line) {
            // The record has to come before the throw; the other way round the list would stay
            // empty and the later comparison could not tell a failing sink from one that was never
            // called.
            offered.emplace_back(line);
            throw std::runtime_error("log queue closed");
          },
  });
  // The payload has no "ts" and does hold a slat ratio, which together send the slat step to the
  // throwing clock. The spoiler ratio gives a later step something to report, so the test can see
  // that work goes on after the failure.
  const Json payload = parse(R"({"beacon_on": 1, "lat": 47.5, "sim/flightmodel2/controls/slat1_deploy_ratio": 0.5,
                                 "sim/flightmodel2/controls/spoiler_ratio": 0.0})");
  // Two passes on one adapter show that the failure count adds up over its lifetime: 1 after the
  // first pass, 2 after the second.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const XPlaneNormalization result = adapter.normalize_with_diagnostics(payload);
    EXPECT_EQ(result.sample.beacon_on, true);
    EXPECT_EQ(result.sample.lat, 47.5);
    EXPECT_EQ(result.diagnostics.at("beacon_on").state, SwitchState::ON);
    // The failed step leaves its fields unset instead of half filled: neither the evidence nor the
    // ratio appears, although the payload carried a slat ratio of 0.5.
    EXPECT_FALSE(result.sample.slat_sensor_evidence.has_value());
    EXPECT_FALSE(result.sample.slat_ratio.has_value());
    EXPECT_TRUE(result.sample.spoiler_sensor_evidence.has_value());  // the steps after it still ran
    EXPECT_EQ(adapter.diagnostic_step_failures(), static_cast<std::uint64_t>(pass));
  }
  // The same text is expected twice, once per pass. Step failures are not collapsed into one line,
  // unlike the failed profile name further down, which is logged a single time however often it is
  // requested.
  EXPECT_EQ(offered, (std::vector<std::string>{"Slat sensor evidence failed safely: clock stopped",
                                               "Slat sensor evidence failed safely: clock stopped"}));

  // A profile name that fails to load is logged through the same sink, inside the pass.
  offered.clear();
  // This payload brings its own time, so the stopped clock is not needed and the slat step adds no
  // line. What reaches the sink is the profile failure alone, and the beacon is still read even
  // though the sink throws again.
  const XPlaneNormalization named = adapter.normalize_with_diagnostics(parse(R"({"ts": 5.0, "beacon_on": 1})"),
                                                                       "no_such_profile_anywhere");
  EXPECT_EQ(named.sample.beacon_on, true);
  // An assertion and not an expectation, since the next line indexes the first element.
  ASSERT_EQ(offered.size(), 1u);
  // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
  // test. The cause after the second colon depends on the loader and is left open.
  EXPECT_EQ(offered[0].rfind("X-Plane profile load failed safely: no_such_profile_anywhere: ", 0), 0u) << offered[0];
}

// ---- profiles ------------------------------------------------------------------------

class XPlaneAdapterProfileFiles : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // adapter can read the whole file right away. Opening it this way truncates, so writing a name
  // again replaces the earlier profile.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / (name + ".json")) << text; }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its value from this object. It also keeps the directory in place for the length of the test.
  test::TempDir tmp_{"xplane_adapter_profiles"};
  std::filesystem::path dir_ = tmp_.path();
};

// Follows one adapter through repeated lookups while an injected clock advances. Known names keep
// resolving, an unknown name falls back to "default" and is logged once, and an edited file is
// picked up after a larger jump in time.
TEST_F(XPlaneAdapterProfileFiles, NamedProfileIsCachedAndAFailedNameIsLoggedOnce) {
  write("toliss", R"({"name": "toliss", "metadata": {"simulator": "xplane"}})");
  std::vector<std::string> lines;
  // Captured by reference in the clock callback, so each change to this variable moves the
  // adapter's time without any real waiting.
  double now = 100.0;
  XPlaneTelemetryAdapter adapter(XPlaneAdapterOptions{.profiles_dir = dir_,
                                                      .monotonic_clock = [&] { return now; },
                                                      .log_sink = [&](std::string_view l) { lines.emplace_back(l); }});
  // Written after the adapter was built but before its first pass, so the lookup must not depend
  // on a directory listing taken at construction.
  write("zibo", R"({"name": "Zibo", "metadata": {"simulator": "xplane"}})");
  const Json payload = parse(R"({"ts": 5.0, "AirbusFBW/ParkBrake": 1})");
  // Reads back the profile key that the pass recorded in the altitude trace, which shows which
  // record was really applied and not just which name was requested.
  const auto profile_of = [&](const char* name) {
    return adapter.normalize_with_diagnostics(payload, name).sample.altitude_trace.to_json().at("profile");
  };
  // The rounds run at 100.0, 100.3, 100.6, 100.9 and 101.2. Within those 1.2 seconds the unknown
  // name is requested five times, while the check after the loop allows one log line in all.
  for (int i = 0; i < 5; ++i) {
    // The requested spelling has capitals while the resulting key is lower case. The immediate
    // second request covers a repeat at an unchanged clock value.
    EXPECT_EQ(profile_of("ToLiss"), "toliss");
    EXPECT_EQ(profile_of("ToLiss"), "toliss");
    EXPECT_EQ(profile_of("no_such_aircraft"), "default");
    EXPECT_EQ(profile_of("zibo"), "zibo");
    now += 0.3;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no_such_aircraft"), std::string::npos);

  // The file changed under the same name: the record loaded again names its own key.
  write("toliss", R"({"name": "LevelUp", "metadata": {"simulator": "xplane", "note": "edited"}})");
  // The loop ended with the clock at 101.5, so this moves it to 103.5, 2.3 seconds after the last
  // lookup of this name. The new content is expected from here on; shortening the jump could leave
  // the earlier record in use.
  now += 2.0;
  // The requested name and the file name are still "toliss". The key turns into "levelup" because
  // it is derived from the name inside the record.
  EXPECT_EQ(profile_of("ToLiss"), "levelup");
}

// Two profiles read one signal from different overlay datarefs of the same payload: what
// one profile's pass kept of where its aliases stand never answers for the other's.
TEST_F(XPlaneAdapterProfileFiles, SwitchOverlayOfEachProfileReadsItsOwnAliases) {
  // Builds a profile whose overlay gives beacon_on a single alias. Both profiles made this way
  // carry the same inner name "x", so anything kept by record name alone would mix the two up.
  const auto overlay = [](const char* alias) {
    return std::string(R"({"name": "x", "metadata": {"simulator": "xplane", "xplane_overlay": {"signals":
               {"beacon_on": {"aliases": {"overlay": [")") +
           alias + R"("]}, "decoder": "any_on_0_5"}}}}})";
  };
  write("alpha", overlay("alpha/beacon"));
  write("bravo", overlay("bravo/beacon"));
  XPlaneTelemetryAdapter adapter(XPlaneAdapterOptions{.profiles_dir = dir_});
  // The two aliases hold opposite values, so reading through the other profile's alias would flip
  // the result and could not go unnoticed.
  const Json payload = parse(R"({"ts": 5.0, "alpha/beacon": 1, "bravo/beacon": 0})");
  // The first round meets an adapter that has kept nothing. In the later rounds each pass runs
  // right after one for the other profile, which is where a wrongly shared alias position would
  // show.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(adapter.normalize_with_diagnostics(payload, "alpha").diagnostics.at("beacon_on").state, SwitchState::ON);
    EXPECT_EQ(adapter.normalize_with_diagnostics(payload, "bravo").diagnostics.at("beacon_on").state, SwitchState::OFF);
  }
}

// Covers the forms of the profile argument other than a name: a ready record, an inline mapping
// and a JSON value that is neither.
TEST(XPlaneAdapterProfiles, RecordsMappingsAndOtherValues) {
  core::AircraftProfile record;
  // The blanks and capitals check that the key is normalised: " LevelUp " must come out as
  // "levelup", since profile-specific behaviour hangs on that key.
  record.name = " LevelUp ";
  EXPECT_EQ(run(Json::object(), record).sample.altitude_trace.to_json().at("profile"), "levelup");
  // The key comes from the resolved inline record, whose default name is "inline_profile".
  const Json empty_mapping = Json::object();
  const Json ff767 = parse(R"({"name": "FF767"})");
  // A number describes no profile. It is expected to behave like no profile at all, giving
  // "default", and not like an empty mapping, which gives "inline_profile".
  const Json number = 42;
  EXPECT_EQ(run(Json::object(), empty_mapping).sample.altitude_trace.to_json().at("profile"), "inline_profile");
  EXPECT_EQ(run(Json::object(), ff767).sample.altitude_trace.to_json().at("profile"), "ff767");
  EXPECT_EQ(run(Json::object(), number).sample.altitude_trace.to_json().at("profile"), "default");
}

// ---- flight state, position and speeds -----------------------------------------------

struct FieldRow {
  // Goes into the failure trace to tell the rows of a table apart.
  const char* name;
  const char* payload;
  // Must be a field name that telemetry_sample_field knows; an unknown one ends the helper at its
  // assertion and the rows behind it are not checked.
  std::string_view field;
  Json expected;  // null = unset
};

// Runs each row through a new adapter and compares the field in its JSON form. That lets one table
// mix text, numbers, booleans and null for unset. A fatal assertion in here returns from this
// helper and not from the calling test.
void expect_fields(const std::vector<FieldRow>& rows, const ProfileArgument& profile = {}) {
  for (const FieldRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample sample = run(parse(row.payload), profile).sample;
    const auto field = core::telemetry_sample_field(row.field);
    ASSERT_TRUE(field.has_value()) << row.field;
    EXPECT_EQ(sample.field_json(*field), row.expected) << sample.field_json(*field).dump();
  }
}

// Fixes which source wins for each field and what happens when it is unusable. The order differs
// by field: the m/s dataref beats tas_kts for true airspeed and, if it holds text such as "fast",
// blocks the fallback; for groundspeed gs_kts comes first. Empty, zero or false "sim" values
// become "xplane", while other text keeps even its blanks.
TEST(XPlaneAdapterFields, PositionSpeedAndUnitConversions) {
  // The two m/s conversions use different factors. True airspeed takes the exact ratio, so 100 m/s
  // gives 100 * 3600 / 1852, about 194.38445 kt. Groundspeed uses the rounded 1.943844, so 10 m/s
  // gives 19.43844 and not 19.43844492. Unifying them would change expected values here and in the
  // replay table. Transponder code 7800 is refused because 8 is not an octal digit.
  expect_fields({
      {"sim empty text", R"({"sim": ""})", "sim", "xplane"},
      {"sim zero", R"({"sim": 0})", "sim", "xplane"},
      {"sim false", R"({"sim": false})", "sim", "xplane"},
      {"sim text kept", R"({"sim": " xplane12 "})", "sim", " xplane12 "},
      {"sim number as text", R"({"sim": 12})", "sim", "12"},
      {"ts absent", R"({})", "ts", 0.0},
      {"ts text", R"({"ts": "1734567000.5"})", "ts", 1734567000.5},
      {"ts unconvertible", R"({"ts": "soon"})", "ts", 0.0},
      {"ts from timestamp", R"({"timestamp": 12.25})", "ts", 12.25},
      {"lat alias", R"({"latitude": 47.45})", "lat", 47.45},
      {"lat mixed case key", R"({"LAT": 47.45})", "lat", 47.45},
      {"lon text number", R"({"lon": " 8.55 "})", "lon", 8.55},
      {"agl from dataref", R"({"sim/flightmodel/position/y_agl": 312.5})", "alt_agl_ft", 312.5},
      {"tas from m/s", R"({"sim/flightmodel/position/true_airspeed": 100.0, "tas_kts": 140})", "tas_kts",
       100.0 * 3600.0 / 1852.0},
      {"tas knots fallback", R"({"tas_kts": 140})", "tas_kts", 140.0},
      {"tas m/s not a number: no fallback", R"({"sim/flightmodel/position/true_airspeed": "fast", "tas_kts": 140})",
       "tas_kts", nullptr},
      {"groundspeed m/s", R"({"sim/flightmodel/position/groundspeed": 10.0})", "gs_kts", 19.43844},
      {"groundspeed alias first", R"({"gs_kts": 42.0, "sim/flightmodel/position/groundspeed": 10.0})", "gs_kts",
       42.0},
      {"ias negative on ground reads zero", R"({"ias_kts": -3.0, "on_ground": true})", "ias_kts", 0.0},
      {"vs alias", R"({"vertical_speed_fpm": -650.0})", "vs_fpm", -650.0},
      {"bank from roll", R"({"roll_deg": 12.5})", "bank_deg", 12.5},
      {"heading never from true heading", R"({"heading_true_deg": 90.0})", "heading_deg", nullptr},
      {"heading from psi", R"({"sim/flightmodel/position/psi": 270.0, "heading_true_deg": 90.0})", "heading_deg",
       270.0},
      {"sim rate", R"({"sim/time/sim_speed_actual": 2.0})", "sim_rate", 2.0},
      {"runway ident", R"({"runway": "rwy 28l"})", "runway_ident", "28L"},
      {"vertical g", R"({"g_force": 1.21})", "vertical_g", 1.21},
      {"transponder code", R"({"sim/cockpit/radios/transponder_code": 7700.0})", "transponder_code", 7700},
      {"transponder code not octal", R"({"transponder_code": 7800})", "transponder_code", nullptr},
      {"fuel from pounds", R"({"fuel_total_lb": 1000.0})", "total_fuel_kg", 453.59237},
      {"wow from both main gears", R"({"sim/flightmodel2/gear/on_ground[1]": 1, "sim/flightmodel2/gear/on_ground[2]": 1})",
       "wow", true},
  });
}

TEST(XPlaneAdapterFields, AltitudeSelectionPrefersIndicated) {
  // The two altitudes differ by 50 ft so the choice is visible: 900.0 is selected as altitude_ft,
  // while the mean-sea-level value is still reported in its own field.
  const TelemetrySample both = run(parse(R"({"indicated_alt_ft": 900.0, "alt_msl_ft": 950.0})")).sample;
  EXPECT_EQ(both.altitude_ft, 900.0);
  EXPECT_EQ(both.altitude_source, "xplane.indicated_altitude");
  EXPECT_EQ(both.alt_msl_ft, 950.0);
  // Without an indicated altitude the other one is selected, and altitude_source changes with it,
  // so a reader can tell which kind of altitude was used.
  const TelemetrySample plane = run(parse(R"({"altitude_msl_ft": 950.0})")).sample;
  EXPECT_EQ(plane.altitude_ft, 950.0);
  EXPECT_EQ(plane.altitude_source, "xplane.plane_altitude");
}

TEST(XPlaneAdapterFields, EngineRunningCountAndOilTemperature) {
  struct Row {
    const char* name;
    const char* payload;
    // Null means that no running state was known, which is different from a count of zero. The
    // rows give 2 for two running engines, 1 when one of two runs, and null for an empty payload.
    Json running_in_evidence;
  };
  const Row rows[] = {
      {"two running", R"({"sim/flightmodel/engine/ENGN_running[0]": 1, "sim/flightmodel/engine/ENGN_running[1]": 1})",
       2},
      {"one of two", R"({"sim/flightmodel/engine/ENGN_running[0]": 1, "sim/flightmodel/engine/ENGN_running[1]": 0})",
       1},
      {"none known", R"({})", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample sample = run(parse(row.payload)).sample;
    EXPECT_EQ(sample.engine_state_evidence.to_json().at("running_count"), row.running_in_evidence);
  }
  // Raw oil temperature is rounded to three decimals, so 81.23456 becomes 81.235. It goes into the
  // raw list, and the source text says that its meaning depends on the aircraft.
  const TelemetrySample oil =
      run(parse(R"({"sim/cockpit2/engine/indicators/oil_temperature_deg_C[0]": 81.23456})")).sample;
  EXPECT_FALSE(oil.oil_temp_c_by_engine.has_value());  // never presented as calibrated Celsius
  EXPECT_EQ(oil.oil_temp_source, "xplane_oil_temperature_raw_aircraft_dependent");
  // Stops the test before the optional is dereferenced on the next line.
  ASSERT_TRUE(oil.oil_temp_raw_by_engine.has_value());
  EXPECT_EQ((*oil.oil_temp_raw_by_engine)[0], 81.235);
}

// One adapter meets more key layouts than it keeps, twice over: where engine aliases stand
// is kept per layout, and each payload must read its own keys (a place kept from another
// layout would name another key or value). The second round turns the freshness of some
// aliases over while the layouts stay. A fresh adapter per payload is the reference.
TEST(XPlaneAdapterFields, EngineReadingsFollowEachPayloadsOwnKeysAcrossLayouts) {
  // Builds the payload for a layout from 0 to 5. Each layout differs in its number of keys, in
  // spelling and in which aliases are present, so a position remembered from one payload would
  // point at something else in the next.
  const auto make = [](int layout, int round) {
    Json payload = Json::object();
    // Filler keys: layout 4 gets four of them and layout 0 none, which shifts where the real
    // aliases stand.
    for (int pad = 0; pad < layout; ++pad) payload["pad_" + std::to_string(pad)] = pad;
    // Odd layouts spell the first N1 dataref in capitals, so lookups also have to ignore case.
    const bool upper = layout % 2 == 1;
    payload["sim/aircraft/engine/acf_num_engines"] = 2;
    // The value contains the layout number, 40 for layout 0 up to 45 for layout 5, so a reading
    // taken from another payload would show as a wrong number.
    payload[upper ? "SIM/FLIGHTMODEL/ENGINE/ENGN_N1_[0]" : "sim/flightmodel/engine/ENGN_N1_[0]"] = 40 + layout;
    // Layouts 1, 2, 4 and 5 have a second N1 value (61, 62, 64, 65); layouts 0 and 3 do not, so a
    // known alias has to be able to vanish again.
    if (layout % 3 != 0) payload["eng2_n1"] = 60 + layout;
    // The running state moves from the short alias in layouts 0 to 2 to the dataref in layouts 3
    // to 5. It is false in layout 4 alone.
    payload[layout < 3 ? "engine_1_running" : "sim/flightmodel/engine/ENGN_running[0]"] = layout != 4;
    // Even layouts add an oil temperature for engine 2: 70.5, 72.5 and 74.5. Odd layouts add a
    // combustion flag instead, false in layout 5, and layouts 4 and 5 also mark the second engine
    // as burning fuel. These overlap with the running state above, so several sources of engine
    // evidence are combined in varying ways.
    if (layout % 2 == 0) payload["oil_temp_c_engine_2"] = 70.5 + layout;
    if (layout % 2 == 1) payload["engine_1_combustion"] = layout != 5;
    if (layout > 3) payload["sim/flightmodel2/engines/engine_is_burning_fuel[1]"] = 1;
    // True for layouts 2 and 5, the ones that carry freshness entries; the other four have no such
    // map.
    if (layout % 3 == 2) {
      // Entries stand at other places in each layout's map, and the second engine's N1 and
      // first engine's running state go stale and fresh again from one round to the next.
      Json entries = Json::object();
      for (int pad = 0; pad < layout; ++pad) entries["pad_" + std::to_string(pad)] = freshness(true, 0.0);
      // The two entries swap between rounds. In round 0 the second N1 is fresh and the running
      // state stale; in round 1 it is the reverse. The keys stay the same, so a kept freshness
      // verdict, unlike a kept position, would be wrong.
      entries["eng2_n1"] = freshness(round == 0, 1.0);
      entries[layout < 3 ? "engine_1_running" : "sim/flightmodel/engine/ENGN_running[0]"] = freshness(round == 1, 2.0);
      payload["_field_freshness"] = std::move(entries);
    }
    return payload;
  };
  // Lives through all twelve passes, while the expected sample of each pass comes from an adapter
  // that has seen nothing else.
  XPlaneTelemetryAdapter adapter;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", layout " + std::to_string(i));
      const Json payload = make(i, round);
      const TelemetrySample sample = adapter.normalize(payload);
      const TelemetrySample expected = run(payload).sample;
      EXPECT_EQ(sample.engine_n1_pct, expected.engine_n1_pct);
      EXPECT_EQ(sample.engine_running, expected.engine_running);
      EXPECT_EQ(sample.oil_temp_raw_by_engine, expected.oil_temp_raw_by_engine);
      EXPECT_EQ(sample.engine_state_evidence.to_json(), expected.engine_state_evidence.to_json());
      // Makes the index below valid. Without it a sample that lost its N1 list would be
      // dereferenced.
      ASSERT_TRUE(sample.engine_n1_pct.has_value() && !sample.engine_n1_pct->empty());
      // A literal check beside the reference comparison: if both adapters misread the payload in
      // the same way, the comparisons above would still agree.
      EXPECT_EQ((*sample.engine_n1_pct)[0], 40.0 + static_cast<double>(i));
      if (i % 3 == 2) {
        // In layouts 2 and 5 the second N1 must equal 62 or 65 in round 0, and must not in round
        // 1, when its entry is stale. The list needs a slot for engine 2 in both rounds, because
        // at(1) throws on a shorter one.
        EXPECT_EQ(sample.engine_n1_pct->at(1) == std::optional<double>(60.0 + static_cast<double>(i)), round == 0);
      }
    }
  }
}

// The same for the switches: where their aliases stand is kept per layout, so each payload
// must still read its own keys, whichever spelling and place they take.
TEST(XPlaneAdapterSwitches, SwitchReadingsFollowEachPayloadsOwnKeysAcrossLayouts) {
  // The switch counterpart of the engine payloads: keys move, change spelling or drop out from one
  // layout to the next, while their values change as well.
  const auto make = [](int layout, int round) {
    Json payload = Json::object();
    // Time rises by one second per pass across both rounds, 10 to 15 and then 16 to 21, so the
    // shared adapter's history never sees time run backwards.
    payload["ts"] = 10.0 + layout + 6 * round;
    for (int pad = 0; pad < layout; ++pad) payload["pad_" + std::to_string(pad)] = 1;
    // The beacon moves between aliases and spellings, the strobe in and out of the payload.
    const char* beacon[] = {"beacon_on", "BEACON", "light_beacon", "sim/cockpit/electrical/beacon_lights_on"};
    // The alias index and the value come from the same sum. Layout 1 in round 0 sets "BEACON" to
    // 1; in round 1 it sets "light_beacon" to 0. The same layout number therefore uses a different
    // alias and the opposite value in the second round.
    payload[beacon[(layout + round) % 4]] = (layout + round) % 2;
    // Layouts 1 and 4 have no strobe key at all. Layouts 0 and 2 send "strobe_on" as true, layouts
    // 3 and 5 send "Light_Strobe" as false.
    if (layout % 3 != 1) payload[layout < 3 ? "strobe_on" : "Light_Strobe"] = layout % 2 == 0;
    // The spelling alternates with the layout, while the value is down for the whole first round
    // and up for the whole second one.
    payload[layout % 2 == 0 ? "gear_down" : "GEAR_DOWN"] = round == 0;
    return payload;
  };
  XPlaneTelemetryAdapter adapter;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", layout " + std::to_string(i));
      const Json payload = make(i, round);
      // Though this adapter has history from earlier passes, state and source must match those of
      // a new adapter for the signals compared below.
      const XPlaneNormalization result = adapter.normalize_with_diagnostics(payload, {});
      const XPlaneNormalization expected = run(payload);
      EXPECT_EQ(result.sample.beacon_on, expected.sample.beacon_on);
      EXPECT_EQ(result.sample.strobe_on, expected.sample.strobe_on);
      EXPECT_EQ(result.sample.gear_down, expected.sample.gear_down);
      for (const char* signal : {"beacon_on", "strobe_on", "gear_down"}) {
        SCOPED_TRACE(signal);
        EXPECT_EQ(result.diagnostics.at(signal).state, expected.diagnostics.at(signal).state);
        EXPECT_EQ(result.diagnostics.at(signal).source, expected.diagnostics.at(signal).source);
      }
      // Ties the result to the payload itself: the beacon is on when the sum of layout and round
      // is odd. An off reading has to arrive as false and not as unset.
      EXPECT_EQ(result.sample.beacon_on, std::optional<bool>((i + round) % 2 == 1));
    }
  }
}

// ---- freshness -----------------------------------------------------------------------

TEST(XPlaneAdapterFreshness, StaleAndMissingEntries) {
  // One payload is reused and edited through the test: first with freshness entries, then without
  // the map, then with the generic values switched off. The order matters because each part builds
  // on the state left by the one before.
  Json payload = parse(R"({"sim/flightmodel/position/theta": 9.0, "pitch_deg": 3.0,
                           "sim/flightmodel/position/hpath": 181.5,
                           "sim/cockpit/radios/nav2_hdef_dot": 0.4, "sim/cockpit/radios/nav1_vdef_dot": 0.2})");
  payload["_field_freshness"] = Json::object();
  // With this entry stale, pitch falls through from theta (9.0) to the pitch_deg alias (3.0). The
  // track has no other source in the payload, so its stale value of 181.5 is still delivered,
  // marked with low confidence and its age: 3.25 seconds become 3250 ms.
  payload["_field_freshness"]["sim/flightmodel/position/theta"] = freshness(false, 3.0);
  payload["_field_freshness"]["sim/flightmodel/position/hpath"] = freshness(false, 3.25);
  // This entry is for NAV1, while the payload's deviation value is under NAV2. The age of 0.05
  // seconds shows up as 50 ms on the NAV2 reading, which proves where the freshness was taken
  // from.
  payload["_field_freshness"]["sim/cockpit/radios/nav1_hdef_dot"] = freshness(true, 0.05);
  const TelemetrySample stale = run(payload).sample;
  EXPECT_EQ(stale.pitch_deg, 3.0);  // the stale dataref is passed over, never a last resort
  EXPECT_EQ(stale.track_true_deg, 181.5);
  EXPECT_EQ(stale.track_source, "xplane_hpath");
  EXPECT_EQ(stale.track_confidence, "low");
  EXPECT_EQ(stale.track_age_ms, 3250.0);
  // A NAV2 deviation reports NAV1's source name and freshness.
  EXPECT_EQ(stale.loc_dev_dots, 0.4);
  EXPECT_EQ(stale.loc_dev_source, "xplane_nav1_hdef_dot");
  EXPECT_EQ(stale.loc_dev_age_ms, 50.0);
  EXPECT_EQ(stale.loc_dev_fresh, true);
  // No entry for the glideslope: fresh with age 0.
  EXPECT_EQ(stale.gs_dev_fresh, true);
  EXPECT_EQ(stale.gs_dev_age_ms, 0.0);

  // Without the map every value counts as fresh. The same payload now yields theta's 9.0 for
  // pitch, and the track rises to high confidence with age 0.
  payload.erase("_field_freshness");
  const TelemetrySample unmarked = run(payload).sample;
  EXPECT_EQ(unmarked.pitch_deg, 9.0);
  EXPECT_EQ(unmarked.track_confidence, "high");
  EXPECT_EQ(unmarked.track_age_ms, 0.0);

  // A legacy DATA payload: the selected generic values are absent altogether.
  payload["_selected_generic_rref_active"] = false;
  payload["sim/flightmodel/position/true_airspeed"] = 80.0;
  const TelemetrySample data = run(payload).sample;
  EXPECT_FALSE(data.pitch_deg.has_value());
  EXPECT_FALSE(data.tas_kts.has_value());
  EXPECT_EQ(data.track_true_deg, 181.5);  // read through the plain lookup
}

// ---- configuration and switch signals ------------------------------------------------

TEST(XPlaneAdapterSwitches, GearFromDeployRatiosWhenTheHandleIsMissing) {
  // Three fully extended gears and no handle value are enough for a confident "down".
  const XPlaneNormalization down = run(parse(R"({"sim/flightmodel2/gear/deploy_ratio[0]": 1.0,
      "sim/flightmodel2/gear/deploy_ratio[1]": 1.0, "sim/flightmodel2/gear/deploy_ratio[2]": 1.0})"));
  EXPECT_EQ(down.sample.gear_down, true);
  EXPECT_EQ(down.diagnostics.at("gear_down").reason, "gear_ratio_generic");
  EXPECT_EQ(down.diagnostics.at("gear_down").confidence, SwitchConfidence::HIGH);
  const XPlaneNormalization up = run(parse(R"({"sim/flightmodel2/gear/deploy_ratio[0]": 0.0,
      "sim/flightmodel2/gear/deploy_ratio[1]": 0.0, "sim/flightmodel2/gear/deploy_ratio[2]": 0.0})"));
  EXPECT_FALSE(up.sample.gear_down.has_value());  // a lone retracted reading is not trusted
  // The diagnostics and the sample may differ: the entry records OFF with a reason, while the
  // sample field is left unset. Code that needs the cautious answer should read the sample.
  EXPECT_EQ(up.diagnostics.at("gear_down").state, SwitchState::OFF);
  EXPECT_EQ(up.diagnostics.at("gear_down").reason, "single_source_off_unverified");
}

TEST(XPlaneAdapterSwitches, SpoilersComeFromTheSurfaceNeverTheHandle) {
  struct Row {
    const char* name;
    const char* payload;
    Json deployed;
    SwitchState state;
    std::string_view reason;
  };
  // The surface counts as deployed above 0.01: that value itself is still off, and 0.02 is on. A
  // ratio of 1.5 is outside the accepted range and gives the same outcome as having no surface
  // reading. A fully pulled handle alone also gives UNKNOWN.
  const Row rows[] = {
      {"at threshold", R"({"sim/flightmodel2/controls/speedbrake_ratio": 0.01})", false, SwitchState::OFF,
       "actual_surface_primary"},
      {"above threshold", R"({"sim/flightmodel2/controls/speedbrake_ratio": 0.02})", true, SwitchState::ON,
       "actual_surface_primary"},
      {"handle only", R"({"sim/cockpit2/controls/speedbrake_ratio": 1.0})", nullptr, SwitchState::UNKNOWN,
       "actual_surface_unavailable_no_handle_fallback"},
      {"surface out of range", R"({"sim/flightmodel2/controls/speedbrake_ratio": 1.5})", nullptr,
       SwitchState::UNKNOWN, "actual_surface_unavailable_no_handle_fallback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XPlaneNormalization result = run(parse(row.payload));
    EXPECT_EQ(result.sample.field_json(core::TelemetryField::spoilers_deployed), row.deployed);
    EXPECT_EQ(result.diagnostics.at("spoilers_deployed").state, row.state);
    EXPECT_EQ(result.diagnostics.at("spoilers_deployed").reason, row.reason);
  }
}

TEST(XPlaneAdapterSwitches, LevelUpParkingBrakeLatch) {
  struct Row {
    const char* name;
    const char* payload;
    Json expected;
    std::string_view reason;
  };
  // The ratio counts as evidence at its end points, 0.0 and 1.0. A fraction such as 0.5 neither
  // sets nor contradicts anything, so a flag beside it decides; 1.3 is treated as absent. When an
  // end point and the flag disagree the result is unset, not a guess. A text flag "0" is ignored,
  // leaving the ratio of 1.0 to answer.
  const Row rows[] = {
      {"ratio conflicts with flag", R"({"sim/cockpit2/controls/parking_brake_ratio": 1.0, "parking_brake_set": 0})",
       nullptr, "ratio_boolean_conflict"},
      {"fractional ratio", R"({"sim/cockpit2/controls/parking_brake_ratio": 0.5})", nullptr,
       "fractional_ratio_not_latch_evidence"},
      {"flag alone", R"({"parking_brake_set": 1})", true, "boolean_or_ratio_endpoint"},
      {"fraction cannot conflict", R"({"sim/cockpit2/controls/parking_brake_ratio": 0.5, "parking_brake_set": true})",
       true, "boolean_or_ratio_endpoint"},
      {"nothing", R"({})", nullptr, "source_missing_or_invalid"},
      {"ratio out of range counts as none", R"({"sim/cockpit2/controls/parking_brake_ratio": 1.3})", nullptr,
       "source_missing_or_invalid"},
      {"text flag is not taken", R"({"sim/cockpit2/controls/parking_brake_ratio": 1.0, "parking_brake_set": "0"})",
       true, "boolean_or_ratio_endpoint"},
      {"released", R"({"sim/cockpit2/controls/parking_brake_ratio": 0.0})", false, "boolean_or_ratio_endpoint"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    core::AircraftProfile levelup;
    // The name is the one thing set on the record, and it is enough to select the latch logic.
    levelup.name = "levelup";
    const XPlaneNormalization result = run(parse(row.payload), levelup);
    EXPECT_EQ(result.sample.field_json(core::TelemetryField::parking_brake_set), row.expected);
    const SwitchResolution& entry = result.diagnostics.at("parking_brake_set");
    EXPECT_EQ(entry.source, "levelup_parking_brake");
    EXPECT_EQ(entry.reason, row.reason);
  }
  // The same ratio without the profile also reads as set but comes from a different source, so the
  // latch rules above stay limited to that profile.
  const XPlaneNormalization generic = run(parse(R"({"sim/cockpit2/controls/parking_brake_ratio": 1.0})"));
  EXPECT_NE(generic.diagnostics.at("parking_brake_set").source, "levelup_parking_brake");
  EXPECT_EQ(generic.sample.parking_brake_set, true);
}

TEST(XPlaneAdapterSwitches, ToLissTakesItsOwnSpoilerAndParkingBrakePaths) {
  // The inputs contradict each other on purpose: the aircraft's own parking brake says 1 and the
  // generic ratio 0.0, while the spoiler surface is at 0.5 and the handle at 1.0. Whichever path
  // is taken leaves its mark on the diagnostics.
  const Json payload = parse(R"({"ts": 10.0, "AirbusFBW/ParkBrake": 1, "sim/cockpit2/controls/parking_brake_ratio": 0.0,
      "sim/flightmodel2/controls/speedbrake_ratio": 0.5, "sim/cockpit2/controls/speedbrake_ratio": 1.0})");
  core::AircraftProfile toliss;
  toliss.name = "toliss";
  const XPlaneNormalization a320 = run(payload, toliss);
  const XPlaneNormalization generic = run(payload);
  // Compares whole entries, so a difference in any compared part is enough. It shows that another
  // path ran without fixing the values that path produces.
  EXPECT_NE(a320.diagnostics.at("parking_brake_set"), generic.diagnostics.at("parking_brake_set"));
  EXPECT_NE(a320.diagnostics.at("spoilers_deployed"), generic.diagnostics.at("spoilers_deployed"));
  // The spoiler evidence step rewrites the three spoiler fields alike for both.
  EXPECT_EQ(a320.sample.spoilers_deployed, generic.sample.spoilers_deployed);
  EXPECT_EQ(a320.sample.spoilers_deployed_ratio, generic.sample.spoilers_deployed_ratio);
  EXPECT_EQ(a320.sample.speedbrake_handle_ratio, generic.sample.speedbrake_handle_ratio);
}

TEST(XPlaneAdapterSwitches, ZiboAndLevelUpReadOnlyTheCurrentTransponderKnob) {
  // Not a stable identity: the knob's value cannot be attributed to the loaded aircraft.
  const Json payload = parse(R"({"ts": 3.0, "laminar/B738/knob/transponder_pos": 5, "transponder_mode": "TA/RA"})");
  // Under this profile the generic "transponder_mode" text is ignored too. The sample says
  // "UNKNOWN" as text instead of being unset, and the same payload without a profile passes
  // "TA/RA" through as it stands.
  core::AircraftProfile zibo;
  zibo.name = "zibo";
  const XPlaneNormalization result = run(payload, zibo);
  EXPECT_EQ(result.sample.transponder_mode, "UNKNOWN");
  EXPECT_EQ(result.diagnostics.at("transponder_ta_ra").state, SwitchState::UNKNOWN);  // never OFF
  EXPECT_EQ(run(payload).sample.transponder_mode, "TA/RA");
}

TEST(XPlaneAdapterSwitches, FlightFactor767LandingLightAliases) {
  core::AircraftProfile ff767;
  ff767.name = "ff767";
  // This dataref answers for landing lights under the ff767 profile but is not accepted as proof
  // of "on" without one.
  const Json payload = parse(R"({"ts": 2.0, "sim/cockpit/electrical/landing_lights_on": 1})");
  EXPECT_EQ(run(payload, ff767).sample.landing_lights_on, true);
  // Written as "not true", so both unset and false are accepted for the generic case.
  EXPECT_NE(run(payload).sample.landing_lights_on, true);
}

// ---- post-processing -----------------------------------------------------------------

TEST(XPlaneAdapterPostProcessing, RadioAltitudeStatus) {
  struct Row {
    const char* name;
    Json payload;
    // Expected values of the radio altitude status fields in JSON form, where null means that the
    // field must be unset.
    Json status, confidence, limitation, source, geometric;
    Json radio_alt_ft;
  };
  Json stale = parse(R"({"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot": 1500.0})");
  // Indexing creates the freshness map on the way. The reading is four seconds old and marked
  // stale, yet its value of 1500.0 must still be reported; the status and confidence carry the
  // warning.
  stale["_field_freshness"]["sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"] = freshness(false, 4.0);
  // A radio altitude of zero is doubted just when the aircraft is known to be airborne; on the
  // ground, or with the ground state unknown, it stays supported. Even then the value 0.0 is kept
  // and the status tells it apart. A null or NaN reading counts as none, so the geometric height
  // takes over with a degraded status, and radio_alt_ft is left unset instead of being filled from
  // it.
  const std::vector<Row> rows = {
      {.name = "airborne zero",
       .payload = parse(R"({"radio_alt_ft": 0.0, "on_ground": false})"),
       .status = "unreliable",
       .confidence = "none",
       .limitation = "constant_airborne_zero_not_accepted_as_radio_altitude",
       .source = "radio_alt_ft",
       .geometric = nullptr,
       .radio_alt_ft = 0.0},
      {.name = "zero on ground",
       .payload = parse(R"({"radio_alt_ft": 0.0, "on_ground": true})"),
       .status = "supported",
       .confidence = "high",
       .limitation = nullptr,
       .source = "radio_alt_ft",
       .geometric = nullptr,
       .radio_alt_ft = 0.0},
      {.name = "zero, ground unknown",
       .payload = parse(R"({"radio_alt_ft": 0.0})"),
       .status = "supported",
       .confidence = "high",
       .limitation = nullptr,
       .source = "radio_alt_ft",
       .geometric = nullptr,
       .radio_alt_ft = 0.0},
      {.name = "stale",
       .payload = stale,
       .status = "stale",
       .confidence = "none",
       .limitation = "radio_altitude_source_stale",
       .source = "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot",
       .geometric = nullptr,
       .radio_alt_ft = 1500.0},
      {.name = "geometric fallback",
       .payload = parse(R"({"alt_agl_ft": 1200.0})"),
       .status = "degraded",
       .confidence = "medium",
       .limitation = "geometric_agl_fallback_only",
       .source = nullptr,
       .geometric = "xplane_geometric_agl",
       .radio_alt_ft = nullptr},
      {.name = "null radio value",
       .payload = parse(R"({"radio_alt_ft": null, "alt_agl_ft": 1200.0})"),
       .status = "degraded",
       .confidence = "medium",
       .limitation = "geometric_agl_fallback_only",
       .source = nullptr,
       .geometric = "xplane_geometric_agl",
       .radio_alt_ft = nullptr},
      {.name = "NaN radio value",
       .payload = Json{{"radio_alt_ft", kNaN}, {"alt_agl_ft", 800.0}},
       .status = "degraded",
       .confidence = "medium",
       .limitation = "geometric_agl_fallback_only",
       .source = nullptr,
       .geometric = "xplane_geometric_agl",
       .radio_alt_ft = nullptr},
      {.name = "nothing",
       .payload = Json::object(),
       .status = nullptr,
       .confidence = nullptr,
       .limitation = nullptr,
       .source = nullptr,
       .geometric = nullptr,
       .radio_alt_ft = nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new adapter per row keeps one row's reading from influencing the status of the next.
    const TelemetrySample sample = run(row.payload).sample;
    EXPECT_EQ(sample.field_json(core::TelemetryField::radio_altitude_status), row.status);
    EXPECT_EQ(sample.field_json(core::TelemetryField::radio_altitude_confidence), row.confidence);
    EXPECT_EQ(sample.field_json(core::TelemetryField::radio_altitude_limitation), row.limitation);
    EXPECT_EQ(sample.field_json(core::TelemetryField::radio_altitude_source), row.source);
    EXPECT_EQ(sample.field_json(core::TelemetryField::geometric_agl_source), row.geometric);
    EXPECT_EQ(sample.field_json(core::TelemetryField::radio_alt_ft), row.radio_alt_ft);
  }
}

TEST(XPlaneAdapterPostProcessing, LevelUpSourceFieldsAndApproachObservations) {
  // The second key is spelled with a lower-case "b738" to show that this lookup is case-sensitive,
  // in contrast to the aliases elsewhere. The flap indicator arrives as the text "15" and must
  // still become the number 15.0.
  Json payload = parse(R"({"laminar/B738/FMS/vref": 137, "laminar/b738/fms/approach_speed": 142,
      "laminar/B738/flap_indicator[0]": "15"})");
  // The block names its schema and a profile and also claims an authority. The claim is dropped on
  // the way into the sample while the single source entry is kept.
  payload["_approach_observations"] = parse(R"({"schema": "flyvane.approach_observations.v1", "profile": "levelup",
      "authority": "VERIFIED", "sources": [{"source": "laminar/B738/autopilot/pfd_hdg_mode[0]", "raw": 3, "age_sec": 0.1}]})");
  core::AircraftProfile levelup;
  levelup.name = "levelup";
  const TelemetrySample sample = run(payload, levelup).sample;
  EXPECT_EQ(sample.fms_vref_kts, 137.0);
  EXPECT_FALSE(sample.fms_approach_speed_kts.has_value());  // exact keys only
  EXPECT_EQ(sample.flap_indicator_deg, 15.0);
  EXPECT_FALSE(sample.nav1_vert_signal.has_value());
  ASSERT_TRUE(sample.approach_observations.has_value());
  EXPECT_FALSE(sample.approach_observations.to_json().contains("authority"));
  EXPECT_EQ(sample.approach_observations.to_json().at("sources").size(), 1u);

  // The same payload without the profile must not fill the approach speed field, because these
  // keys belong to the levelup profile.
  const TelemetrySample other = run(payload).sample;
  EXPECT_FALSE(other.fms_vref_kts.has_value());
  // A different schema name discards the whole block, even though the rest of it is unchanged and
  // was accepted above.
  payload["_approach_observations"]["schema"] = "something.else";
  EXPECT_FALSE(run(payload, levelup).sample.approach_observations.has_value());
}

TEST(XPlaneAdapterPostProcessing, ZiboSelectorEvidenceFollowsExistingLightEvidence) {
  core::AircraftProfile zibo;
  zibo.name = "zibo";
  const TelemetrySample sample = run(parse(R"({"laminar/B738/toggle_switch/seatbelt_sign_pos": 2})"), zibo).sample;
  ASSERT_TRUE(sample.light_evidence.has_value());
  // Checked first because the next line steps back from the end, which would be invalid on an
  // empty mapping.
  ASSERT_TRUE(sample.light_evidence->contains("zibo_selectors"));
  // The selector evidence has to be the last key, after whatever light evidence was there before
  // it.
  EXPECT_EQ(std::prev(sample.light_evidence->end()).key(), "zibo_selectors");
  // Passes when there is no light evidence at all or when it lacks the selector key. The first
  // operand keeps the second from being evaluated on an unset value.
  EXPECT_FALSE(run(Json::object()).sample.light_evidence.has_value() &&
               run(Json::object()).sample.light_evidence->contains("zibo_selectors"));
}

// ---- bad input -----------------------------------------------------------------------

TEST(XPlaneAdapterBadInput, WrongTypesNonFiniteAndHugeNumbersNeverReachTheSample) {
  struct Row {
    const char* name;
    Json payload;
    std::string_view field;
    Json expected;
  };
  // Rows with NaN or infinity build the JSON value directly, as JSON text has no notation for
  // them. Bad values give an unset field, except for time and simulator name, which fall back to
  // 0.0 and "xplane". The deviation limit includes its end point: -10.0 is kept and 10.01 is
  // dropped. A NaN deviation lets the next alias answer with 0.5, and a malformed freshness map or
  // entry counts as if none were given.
  const std::vector<Row> rows = {
      {"NaN latitude", Json{{"lat", kNaN}}, "lat", nullptr},
      {"infinite groundspeed", Json{{"gs_kts", kInf}}, "gs_kts", nullptr},
      {"NaN vertical speed", Json{{"vs_fpm", -kNaN}}, "vs_fpm", nullptr},
      {"text NaN heading", Json{{"heading_deg", "nan"}}, "heading_deg", nullptr},
      {"text infinity altitude", Json{{"alt_msl_ft", "-Infinity"}}, "alt_msl_ft", nullptr},
      {"NaN on ground", Json{{"on_ground", kNaN}}, "on_ground", nullptr},
      {"NaN time", Json{{"ts", kNaN}}, "ts", 0.0},
      {"negative zero time", Json{{"ts", -0.0}}, "ts", 0.0},
      {"NaN weight on wheels", Json{{"wow", kNaN}}, "wow", nullptr},
      {"NaN simulator name", Json{{"sim", kNaN}}, "sim", "xplane"},
      {"text nan runway", parse(R"({"runway_ident": "nan"})"), "runway_ident", nullptr},
      {"text infinity runway", parse(R"({"runway": "inf"})"), "runway_ident", nullptr},
      {"list latitude", parse(R"({"lat": [47.5]})"), "lat", nullptr},
      {"mapping bank", parse(R"({"bank_deg": {"value": 3}})"), "bank_deg", nullptr},
      {"boolean pitch", parse(R"({"pitch_deg": true})"), "pitch_deg", nullptr},
      {"huge altitude kept as a finite number", parse(R"({"alt_msl_ft": 1e300})"), "alt_msl_ft", 1e300},
      {"huge flap index", parse(R"({"flap_index": 1e30, "flap_ratio": 0.5})"), "flap_index", nullptr},
      {"text number", parse(R"({"ias_kts": " 142.5 "})"), "ias_kts", 142.5},
      {"NaN deviation skipped for the next alias",
       Json{{"loc_dev_dots", kNaN}, {"sim/cockpit/radios/nav1_hdef_dot", 0.5}}, "loc_dev_dots", 0.5},
      {"deviation beyond ten dots", parse(R"({"gs_dev_dots": 10.01})"), "gs_dev_dots", nullptr},
      {"deviation of ten dots", parse(R"({"gs_dev_dots": -10.0})"), "gs_dev_dots", -10.0},
      {"NaN flap ratio", Json{{"flap_ratio", kNaN}}, "flap_ratio", nullptr},
      {"NaN transponder code", Json{{"transponder_code", kNaN}}, "transponder_code", nullptr},
      {"freshness map of the wrong type", parse(R"({"_field_freshness": [1], "pitch_deg": 2.0})"), "pitch_deg", 2.0},
      {"freshness entry of the wrong type",
       parse(R"({"_field_freshness": {"sim/flightmodel/position/hpath": "stale"}, "track_true_deg": 5.0})"),
       "track_confidence", "high"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XPlaneNormalization result = run(row.payload);
    const auto field = core::telemetry_sample_field(row.field);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(result.sample.field_json(*field), row.expected);
    // Needed because -0.0 == 0.0 holds, so the equality check in the negative zero row could not
    // detect a kept sign.
    EXPECT_FALSE(std::signbit(result.sample.ts));  // zero time is written as 0.0
    // Whatever the payload holds, the sample's JSON form carries no NaN or infinity.
    const std::string text = result.sample.to_dict().dump();
    EXPECT_EQ(text.find("NaN"), std::string::npos);
  }
}

// ---- recorded payloads ---------------------------------------------------------------

struct FixtureCase {
  // Must match the name of the expectation at the same position in the replay test.
  std::string name;
  // Serves twice: as the profile argument of the pass and as the key expected in the altitude
  // trace, so it has to be in normalised form already.
  std::string profile;
  Json payload;
};

// Reads one JSON object per line and skips blank lines. If the file cannot be opened the loop does
// not run and the result is empty, which the caller's size assertion then reports.
std::vector<FixtureCase> load_fixture() {
  std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/xplane_payloads.jsonl");
  std::vector<FixtureCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Not const, so that the large payload can be moved out of the row below; the case and profile
    // texts are copied first.
    Json row = Json::parse(line);
    cases.push_back({row.at("case").get<std::string>(), row.at("profile").get<std::string>(),
                     std::move(row.at("payload"))});
  }
  return cases;
}

// The recorded Zibo 737 and ToLiss A320 payloads (on the stand, takeoff roll, climb,
// landing roll) replayed through one adapter, as the listener would. The values are those
// the simulator sent (32-bit floats widened), converted where the adapter converts. The
// Zibo climb has stale pitch and track datarefs (dropped by the listener), the ToLiss
// landing roll a stale radio altimeter.
TEST(XPlaneAdapterReplay, RecordedPayloads) {
  struct Expected {
    // Compared with the recorded case name, so a reordered file stops the test instead of checking
    // a payload against the wrong row.
    const char* name;
    // JSON object from sample field to exact value, with null for unset. Fields not listed here
    // are not checked.
    const char* fields;
    // JSON object from signal name to the text form of its resolved state. It can differ from the
    // sample: in zibo_airborne the seatbelt signal is "on" while the sample field is null.
    const char* signal_states;
  };
  // Numbers are compared exactly, so the digits are those of the arithmetic. A throttle of 0.95
  // stored as a 32-bit float gives 94.9999988079071 percent. The takeoff groundspeed 118.96325 and
  // airspeed 118.96328 differ merely through the two conversion factors. Gross weight less fuel is
  // 54730 kg in each row, for example 62850 - 8120, so those two values must be changed together.
  const Expected expected[] = {
      {"zibo_ground", R"({"on_ground":true,"wow":true,"gs_kts":0.0,"ias_kts":0.0,"tas_kts":0.0,"pitch_deg":0.4000000059604645,"altitude_ft":1428.0465087890625,"track_confidence":"high","gear_down":true,"flap_ratio":0.0,"flap_index":null,"spoilers_deployed":false,"reverser_deployed":false,"landing_lights_on":false,"taxi_lights_on":true,"beacon_on":true,"strobe_on":false,"transponder_mode":"STANDBY","transponder_code":4721,"seatbelt_on":true,"no_smoking_on":true,"parking_brake_set":true,"engine_count_running":2,"total_fuel_kg":8120.0,"loc_dev_dots":0.0,"radio_altitude_status":"supported","geometric_agl_source":null,"throttle_position_by_engine":[0.0,0.0],"gross_weight_kg":62850.0})", R"({"gear_down":"on","parking_brake_set":"on","seatbelt_on":"on","transponder_ta_ra":"off","flaps_set":"off"})"},
      {"zibo_takeoff", R"({"on_ground":true,"wow":true,"gs_kts":118.96325428303527,"ias_kts":118.4000015258789,"tas_kts":118.96328442040065,"pitch_deg":1.2000000476837158,"altitude_ft":1428.112060546875,"track_confidence":"high","gear_down":true,"flap_ratio":0.375,"flap_index":null,"spoilers_deployed":false,"reverser_deployed":false,"landing_lights_on":true,"taxi_lights_on":true,"beacon_on":true,"strobe_on":true,"transponder_mode":"TA_RA","transponder_code":4721,"seatbelt_on":true,"no_smoking_on":true,"parking_brake_set":false,"engine_count_running":2,"total_fuel_kg":8035.0,"loc_dev_dots":0.0,"radio_altitude_status":"supported","geometric_agl_source":null,"throttle_position_by_engine":[94.9999988079071,94.9999988079071],"gross_weight_kg":62765.0})", R"({"gear_down":"on","parking_brake_set":"off","seatbelt_on":"on","transponder_ta_ra":"on","flaps_set":"on"})"},
      {"zibo_airborne", R"({"on_ground":false,"wow":false,"gs_kts":249.97835026428223,"ias_kts":246.6999969482422,"tas_kts":262.6134027930109,"pitch_deg":null,"altitude_ft":6751.1435546875,"track_confidence":null,"gear_down":false,"flap_ratio":0.0,"flap_index":null,"spoilers_deployed":false,"reverser_deployed":false,"landing_lights_on":false,"taxi_lights_on":false,"beacon_on":true,"strobe_on":true,"transponder_mode":"TA_RA","transponder_code":4721,"seatbelt_on":null,"no_smoking_on":true,"parking_brake_set":false,"engine_count_running":2,"total_fuel_kg":7420.0,"loc_dev_dots":0.0,"radio_altitude_status":"supported","geometric_agl_source":null,"throttle_position_by_engine":[81.99999928474426,81.99999928474426],"gross_weight_kg":62150.0})", R"({"gear_down":"off","parking_brake_set":"off","seatbelt_on":"on","transponder_ta_ra":"on","flaps_set":"off"})"},
      {"zibo_landing", R"({"on_ground":true,"wow":true,"gs_kts":101.85742856607055,"ias_kts":101.30000305175781,"tas_kts":101.85745436995899,"pitch_deg":-0.20000000298023224,"altitude_ft":1428.1448974609375,"track_confidence":"high","gear_down":true,"flap_ratio":1.0,"flap_index":null,"spoilers_deployed":true,"reverser_deployed":true,"landing_lights_on":true,"taxi_lights_on":true,"beacon_on":true,"strobe_on":true,"transponder_mode":"TA_RA","transponder_code":4721,"seatbelt_on":true,"no_smoking_on":true,"parking_brake_set":false,"engine_count_running":2,"total_fuel_kg":3310.0,"loc_dev_dots":-0.11999999731779099,"radio_altitude_status":"supported","geometric_agl_source":null,"throttle_position_by_engine":[0.0,0.0],"gross_weight_kg":58040.0})", R"({"gear_down":"on","parking_brake_set":"off","seatbelt_on":"on","transponder_ta_ra":"on","flaps_set":"on"})"},
      {"toliss_ground", R"({"on_ground":true,"wow":true,"gs_kts":0.0,"ias_kts":0.0,"tas_kts":0.0,"pitch_deg":0.4000000059604645,"altitude_ft":1428.0465087890625,"track_confidence":"high","gear_down":true,"flap_ratio":0.0,"flap_index":0,"spoilers_deployed":false,"reverser_deployed":false,"landing_lights_on":false,"taxi_lights_on":true,"beacon_on":true,"strobe_on":false,"transponder_mode":"STANDBY","transponder_code":2000,"seatbelt_on":true,"no_smoking_on":true,"parking_brake_set":true,"engine_count_running":2,"total_fuel_kg":8120.0,"loc_dev_dots":0.0,"radio_altitude_status":"supported","geometric_agl_source":null,"throttle_position_by_engine":[0.0,0.0],"gross_weight_kg":62850.0})", R"({"gear_down":"on","parking_brake_set":"on","seatbelt_on":"on","transponder_ta_ra":"off","flaps_set":"off"})"},
      {"toliss_takeoff", R"({"on_ground":true,"wow":true,"gs_kts":118.96325428303527,"ias_kts":118.4000015258789,"tas_kts":118.96328442040065,"pitch_deg":1.2000000476837158,"altitude_ft":1428.112060546875,"track_confidence":"high","gear_down":true,"flap_ratio":0.375,"flap_index":1,"spoilers_deployed":false,"reverser_deployed":false,"landing_lights_on":true,"taxi_lights_on":true,"beacon_on":true,"strobe_on":true,"transponder_mode":"TA_RA","transponder_code":2000,"seatbelt_on":true,"no_smoking_on":true,"parking_brake_set":false,"engine_count_running":2,"total_fuel_kg":8035.0,"loc_dev_dots":0.0,"radio_altitude_status":"supported","geometric_agl_source":null,"throttle_position_by_engine":[94.9999988079071,94.9999988079071],"gross_weight_kg":62765.0})", R"({"gear_down":"on","parking_brake_set":"off","seatbelt_on":"on","transponder_ta_ra":"on","flaps_set":"on"})"},
      {"toliss_airborne", R"({"on_ground":false,"wow":false,"gs_kts":249.97835026428223,"ias_kts":246.6999969482422,"tas_kts":262.6134027930109,"pitch_deg":7.800000190734863,"altitude_ft":6751.1435546875,"track_confidence":"high","gear_down":false,"flap_ratio":0.0,"flap_index":0,"spoilers_deployed":false,"reverser_deployed":false,"landing_lights_on":false,"taxi_lights_on":false,"beacon_on":true,"strobe_on":true,"transponder_mode":"TA_RA","transponder_code":2000,"seatbelt_on":false,"no_smoking_on":true,"parking_brake_set":false,"engine_count_running":2,"total_fuel_kg":7420.0,"loc_dev_dots":0.0,"radio_altitude_status":"supported","geometric_agl_source":null,"throttle_position_by_engine":[81.99999928474426,81.99999928474426],"gross_weight_kg":62150.0})", R"({"gear_down":"off","parking_brake_set":"off","seatbelt_on":"off","transponder_ta_ra":"on","flaps_set":"off"})"},
      {"toliss_landing", R"({"on_ground":true,"wow":true,"gs_kts":101.85742856607055,"ias_kts":101.30000305175781,"tas_kts":101.85745436995899,"pitch_deg":-0.20000000298023224,"altitude_ft":1428.1448974609375,"track_confidence":"high","gear_down":true,"flap_ratio":1.0,"flap_index":4,"spoilers_deployed":true,"reverser_deployed":true,"landing_lights_on":true,"taxi_lights_on":true,"beacon_on":true,"strobe_on":true,"transponder_mode":"TA_RA","transponder_code":2000,"seatbelt_on":true,"no_smoking_on":true,"parking_brake_set":false,"engine_count_running":2,"total_fuel_kg":3310.0,"loc_dev_dots":-0.11999999731779099,"radio_altitude_status":"degraded","geometric_agl_source":"xplane_geometric_agl","throttle_position_by_engine":[0.0,0.0],"gross_weight_kg":58040.0})", R"({"gear_down":"on","parking_brake_set":"off","seatbelt_on":"on","transponder_ta_ra":"on","flaps_set":"on"})"},
  };
  const std::vector<FixtureCase> cases = load_fixture();
  // Also protects the indexing in the loop, which uses the position of a recorded case to find its
  // expectation.
  ASSERT_EQ(cases.size(), std::size(expected));
  // One adapter sees all cases in turn, so switch and sensor history builds up from each to the
  // next. The expectations hold for this order; running a single case alone may give other results
  // where history matters.
  XPlaneTelemetryAdapter adapter;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FixtureCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.name, expected[i].name);
    // Makes sure that a case is a full recording with hundreds of keys and not a reduced one.
    EXPECT_GE(c.payload.size(), 300u);
    const XPlaneNormalization result = adapter.normalize_with_diagnostics(c.payload, c.profile);
    EXPECT_EQ(result.sample.sim, "xplane");
    EXPECT_EQ(result.sample.ts, c.payload.at("ts").get<double>());
    EXPECT_EQ(result.sample.altitude_trace.to_json().at("profile"), c.profile);
    const Json fields = Json::parse(expected[i].fields);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      const auto field = core::telemetry_sample_field(it.key());
      // A misspelt field name in the table ends the test here instead of dereferencing an empty
      // optional on the next line.
      ASSERT_TRUE(field.has_value()) << it.key();
      EXPECT_EQ(result.sample.field_json(*field), *it) << it.key();
    }
    const Json states = Json::parse(expected[i].signal_states);
    for (auto it = states.begin(); it != states.end(); ++it) {
      // States are compared through their text form, so the table can use "on" and "off"; at()
      // fails the test if a listed signal has no entry.
      EXPECT_EQ(to_string(result.diagnostics.at(it.key()).state), it->get<std::string>()) << it.key();
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::adapters
