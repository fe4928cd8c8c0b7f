/*
 * Feeds simulator packets written as JSON text to the MSFS telemetry adapter and checks the sample
 * and the switch diagnostics that come back. Much of it is table driven: a row holds a packet and
 * its expected values, run() sends the packet through a newly built adapter, and a loop compares
 * the result under a trace that names the row. Tests about kept state, such as cached profiles,
 * switch history, reused indexes and resets, hold one adapter over several calls, so there the
 * order of calls is part of the case. Cache tests move time by hand through the adapter's clock
 * option. The last test replays two recorded flights against a hand-written account of each phase.
 */
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_detail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/family.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "support/json.hpp"
#include "support/profiles_fixture.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::adapters {
namespace {

using core::TelemetrySample;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Reads packets with pyjson because the tables use NaN and Infinity, which standard JSON has no
// words for. Unreadable text marks the test as failed but does not stop it: the caller gets an
// empty object and carries on.
Json parse(std::string_view text) {
  auto result = pyjson::parse(text);
  // ADD_FAILURE rather than an ASSERT, because an ASSERT macro returns without a value and cannot
  // be used in a function that returns one. The error is read here, before the next line moves the
  // result away.
  if (!result.ok()) ADD_FAILURE() << "bad test JSON: " << result.error().message << " in " << text;
  return std::move(result).value_or(Json::object());
}

// Builds a new adapter for each call, so no switch history or cached profile passes from one table
// row to the next. A test that depends on an earlier pass must hold its own adapter instead.
// Leaving out the profile means normalising with no profile at all.
MSFSNormalization run(std::string_view packet, const ProfileArgument& profile = {}) {
  MSFSTelemetryAdapter adapter;
  return adapter.normalize_with_diagnostics(parse(packet), profile);
}

// The order counts as well as the names: tests compare this list with keys() by equality, so a
// signal that is missing, added or moved fails them. A new switch signal has to be entered here at
// the place where the adapter puts it.
const std::vector<std::string> kMapKeys = {
    "on_ground",   "wow",           "gear_down",      "spoilers_armed", "spoilers_deployed",
    "landing_lights_on", "taxi_lights_on", "beacon_on", "strobe_on",      "transponder_ta_ra",
    "seatbelt_on", "no_smoking_on", "ped_on",         "parking_brake_set", "flaps_set"};

// ---------------------------------------------------------------------------------------
// Flight-state and systems fields

struct RealRow {
  const char* name;
  const char* packet;
  // A pointer to member lets one table check many different sample fields; the loop applies it
  // with sample.*(row.field).
  std::optional<double> TelemetrySample::*field;
  // An unset value here demands that the field is unset. A field holding 0.0 would not match it.
  std::optional<double> expected;
};

// For most fields the first key that is present decides, even when its value cannot be read: "abc"
// under alt_msl_ft hides the 3500 under PLANE ALTITUDE. A null counts as missing, so there the
// 3500 is used. The localizer differs: 15 is out of range, and reading goes on to the next key,
// which gives 1.2.
TEST(MSFSAdapterFields, NumericFieldsFollowKeyOrderConversionAndBounds) {
  // Text is accepted field by field: "250" is a number for ias_kts and no value for tas_kts.
  // Limits reject and do not clamp: a spoiler handle at 50 becomes 0.5, but 120 gives no value,
  // not 1.0. SimConnect pitch changes sign on the way in, -5 becoming 5, while bank keeps its
  // sign.
  const RealRow rows[] = {
      {"simconnect altitude", R"({"PLANE ALTITUDE": 3500})", &TelemetrySample::alt_msl_ft, 3500.0},
      {"normalised name first", R"({"alt_msl_ft": 3400, "PLANE ALTITUDE": 3500})", &TelemetrySample::alt_msl_ft,
       3400.0},
      {"first present key decides", R"({"alt_msl_ft": "abc", "PLANE ALTITUDE": 3500})",
       &TelemetrySample::alt_msl_ft, std::nullopt},
      {"key in other letter case", R"({"Plane Altitude": 3500})", &TelemetrySample::alt_msl_ft, 3500.0},
      {"null is missing", R"({"alt_msl_ft": null, "PLANE ALTITUDE": 3500})", &TelemetrySample::alt_msl_ft, 3500.0},
      {"heading copies true heading", R"({"heading": 90})", &TelemetrySample::heading_deg, 90.0},
      {"heading not wrapped", R"({"heading": 370})", &TelemetrySample::heading_true_deg, 370.0},
      {"no magnetic from true", R"({"heading": 90})", &TelemetrySample::heading_magnetic_deg, std::nullopt},
      {"negative tas", R"({"tas_kts": -5})", &TelemetrySample::tas_kts, std::nullopt},
      {"tas text is not a number", R"({"tas_kts": "250"})", &TelemetrySample::tas_kts, std::nullopt},
      {"ias text is a number", R"({"ias_kts": "250"})", &TelemetrySample::ias_kts, 250.0},
      {"bank sign kept", R"({"PLANE BANK DEGREES": -20})", &TelemetrySample::bank_deg, -20.0},
      {"simconnect pitch negated", R"({"PLANE PITCH DEGREES": -5})", &TelemetrySample::pitch_deg, 5.0},
      {"speed brake percent", R"({"SPOILERS HANDLE POSITION": 50})", &TelemetrySample::speedbrake_handle_ratio, 0.5},
      {"speed brake out of range", R"({"SPOILERS HANDLE POSITION": 120})", &TelemetrySample::speedbrake_handle_ratio,
       std::nullopt},
      {"localizer skips out of range", R"({"localizer_deviation_dots": 15, "nav1_loc_dev_dots": 1.2})",
       &TelemetrySample::loc_dev_dots, 1.2},
      {"localizer edge accepted", R"({"loc_dev_dots": 10.0})", &TelemetrySample::loc_dev_dots, 10.0},
      {"vertical g text", R"({"vertical_g": "1.25"})", &TelemetrySample::vertical_g, 1.25},
      {"vertical g first key decides", R"({"vertical_g": "abc", "G FORCE": 1.1})", &TelemetrySample::vertical_g,
       std::nullopt},
      {"NaN text is absent", R"({"vs_fpm": "NaN", "VERTICAL SPEED": -500})", &TelemetrySample::vs_fpm, std::nullopt},
      {"NaN literal is absent", R"({"alt_agl_ft": NaN})", &TelemetrySample::alt_agl_ft, std::nullopt},
      {"overflowing text is absent", R"({"lat": "1e400"})", &TelemetrySample::lat, std::nullopt},
      {"overflowing number is absent", R"({"lon": 1e400})", &TelemetrySample::lon, std::nullopt},
      {"huge finite number kept", R"({"sim_rate": 1e300})", &TelemetrySample::sim_rate, 1e300},
      {"boolean counts for lenient fields", R"({"sim_rate": true})", &TelemetrySample::sim_rate, 1.0},
      {"list is absent", R"({"gs_kts": [120]})", &TelemetrySample::gs_kts, std::nullopt},
      {"radio height", R"({"RADIO HEIGHT": 850})", &TelemetrySample::radio_alt_ft, 850.0},
  };
  for (const RealRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample sample = run(row.packet).sample;
    // Comparing two optionals checks presence and value together, and the values must match
    // exactly, without a tolerance.
    EXPECT_EQ(sample.*(row.field), row.expected);
  }
}

// Both keys have a fallback in place of an unset state: 0.0 for the time and "msfs" for the
// simulator. The first time alias present decides even when it is unusable, so Infinity under ts
// gives 0.0 and the 5 under timestamp is not tried. A simulator key of empty text, 0 or false
// falls back, while other text keeps its spaces and the number 2020 becomes "2020".
TEST(MSFSAdapterFields, TimeStampAndSimulatorKey) {
  struct Row {
    const char* packet;
    double ts;
    const char* sim;
  };
  const Row rows[] = {
      {R"({})", 0.0, "msfs"},
      {R"({"TS": 1, "timestamp": 2})", 1.0, "msfs"},  // the first alias, found lower-cased, wins
      {R"({"ts": "nan"})", 0.0, "msfs"},
      {R"({"ts": Infinity, "timestamp": 5})", 0.0, "msfs"},
      {R"({"ts": -0.0})", 0.0, "msfs"},
      {R"({"ABSOLUTE TIME": "12.5"})", 12.5, "msfs"},
      {R"({"sim": ""})", 0.0, "msfs"},
      {R"({"sim": 0})", 0.0, "msfs"},
      {R"({"sim": false})", 0.0, "msfs"},
      {R"({"sim": " msfs2024 "})", 0.0, " msfs2024 "},
      {R"({"sim": 2020})", 0.0, "2020"},
      {R"({"sim": NaN})", 0.0, "msfs"},  // a non-finite number is no simulator key
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    const TelemetrySample sample = run(row.packet).sample;
    EXPECT_EQ(sample.ts, row.ts);
    // EXPECT_EQ cannot catch a negative zero, since -0.0 == 0.0 holds; the sign bit is what tells
    // the two apart for the row that sends -0.0.
    EXPECT_FALSE(std::signbit(sample.ts));  // zero time is written as 0.0
    EXPECT_EQ(sample.sim, row.sim);
  }
}

// Source, confidence and age describe a value, so they are set together with it and stay unset
// when it cannot be read. Otherwise a reader of the sample could find a source named for a track
// that does not exist.
TEST(MSFSAdapterFields, ProvenanceFieldsFollowTheirValues) {
  const TelemetrySample with = run(R"({"GPS GROUND TRUE TRACK": 12.5, "gs_dev_dots": -0.4})").sample;
  EXPECT_EQ(with.track_true_deg, 12.5);
  EXPECT_EQ(with.track_source, "msfs_gps_ground_true_track");
  EXPECT_EQ(with.track_confidence, "high");
  EXPECT_EQ(with.track_age_ms, 0.0);
  EXPECT_EQ(with.gs_dev_dots, -0.4);
  EXPECT_EQ(with.gs_dev_source, "msfs_normalized_connector");
  EXPECT_EQ(with.gs_dev_age_ms, 0.0);
  EXPECT_EQ(with.gs_dev_fresh, true);
  // No localizer: its four fields stay unset while the glideslope's are set.
  EXPECT_FALSE(with.loc_dev_dots || with.loc_dev_source || with.loc_dev_age_ms || with.loc_dev_fresh);

  const TelemetrySample without = run(R"({"GPS GROUND TRUE TRACK": "n/a"})").sample;
  // Each optional is tested for presence here, not for its value, so even an age of 0.0 left
  // behind without a track would fail this line.
  EXPECT_FALSE(without.track_true_deg || without.track_source || without.track_confidence || without.track_age_ms);
  EXPECT_FALSE(without.vertical_g || without.runway_ident || without.gs_dev_dots || without.gs_dev_fresh);
}

// The ident is trimmed, upper-cased and freed of a leading "RWY" or "Runway", so " rwy 27l "
// becomes "27L". When nothing is left after the prefix, the field is unset and not empty text. A
// null key is passed over for the next alias, and the number 27 is written as text.
TEST(MSFSAdapterFields, RunwayIdentIsNormalised) {
  struct Row {
    const char* packet;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {R"({"rwy": " rwy 27l "})", "27L"},
      {R"({"runway": "Runway 09"})", "09"},
      {R"({"runway_ident": "RWY"})", std::nullopt},
      {R"({"runway_ident": null, "runway": "22R"})", "22R"},
      {R"({"runway_dep": 27})", "27"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    EXPECT_EQ(run(row.packet).sample.runway_ident, row.expected);
  }
}

// ---------------------------------------------------------------------------------------
// Switch signals and the diagnostics map

TEST(MSFSAdapterSwitches, MapHoldsTheFifteenSignalsInOrderForEveryFamily) {
  const core::ProfileLoader loader;
  const core::AircraftProfile pmdg737 = loader.load_profile("pmdg737");
  const core::AircraftProfile fenix = loader.load_profile("fenix");
  const core::AircraftProfile inibuilds = loader.load_profile("inibuilds_a359");
  // Keys of two add-on families and plain SimConnect variables stand side by side, so the
  // different profiles have something of their own to read, and the layout of the map must still
  // come out the same.
  const char* packet = R"({"SWITCH_104_73X": 1, "INI_LIGHTS_BEACON": 1, "LIGHT BEACON": 1, "SIM ON GROUND": 1})";
  for (const ProfileArgument& profile : {ProfileArgument{}, ProfileArgument(pmdg737),
                                             ProfileArgument(fenix), ProfileArgument(inibuilds)}) {
    EXPECT_EQ(run(packet, profile).diagnostics.keys(), kMapKeys);
  }
  // A packet that is a list and not an object still produces the full map, so code that looks up a
  // signal by name need not ask first whether the packet was usable.
  EXPECT_EQ(run("[1, 2]").diagnostics.keys(), kMapKeys);
}

// A switch the packet does not mention must stay apart from one that reads off. LIGHT TAXI at 0
// gives false with high confidence; the beacon, with no key at all, gives an unset field and the
// state UNKNOWN.
TEST(MSFSAdapterSwitches, MissingSwitchIsUnknownNotFalse) {
  const MSFSNormalization result = run(R"({"LIGHT TAXI": 0})");
  EXPECT_EQ(result.sample.beacon_on, std::nullopt);
  EXPECT_EQ(result.diagnostics.at("beacon_on").state, SwitchState::UNKNOWN);
  EXPECT_EQ(result.sample.taxi_lights_on, false);
  EXPECT_EQ(result.diagnostics.at("taxi_lights_on").confidence, SwitchConfidence::HIGH);
}

// One switch case. The state in the diagnostics map and the field in the sample are expected
// separately because they can disagree: with the left spoiler at 0 and the right at 30, the switch
// reads OFF while the sample says deployed.
struct SwitchRow {
  const char* name;
  const char* packet;
  const char* profile;  // a profile mapping (JSON text), or nullptr
  // Key into the diagnostics map. It has to name the same switch as the field pointer below;
  // nothing in the loop checks that the two belong together.
  const char* signal;
  std::optional<bool> TelemetrySample::*field;
  SwitchState state;
  std::optional<bool> expected;
};

// The profile name picks the alias list, and for PMDG aircraft so does the packet. With
// SWITCH_8001_73X at 1 the taxi light is read from LIGHT TAXI alone, so taxi_lights_on is ignored
// and the state is UNKNOWN. With that key null or missing, the generic list applies and the same
// taxi_lights_on gives ON. A PMDG title and keys have this effect even without a profile.
TEST(MSFSAdapterSwitches, AliasListsAndFamilies) {
  // Profiles named for a family but without an overlay block, so only the adapter's
  // alias lists (and the family's own overrides) decide.
  const SwitchRow rows[] = {
      {.name = "landing light variable first",
       .packet = R"({"landing_lights_on": 0, "LIGHT LANDING": 1})",
       .profile = nullptr,
       .signal = "landing_lights_on",
       .field = &TelemetrySample::landing_lights_on,
       .state = SwitchState::ON,
       .expected = true},
      {.name = "beacon snake_case first",
       .packet = R"({"LIGHT BEACON": 1, "beacon_on": 0})",
       .profile = nullptr,
       .signal = "beacon_on",
       .field = &TelemetrySample::beacon_on,
       .state = SwitchState::OFF,
       .expected = false},
      {.name = "fenix seatbelt reads only the cabin variable",
       .packet = R"({"seatbelt_on": 1, "seatbelt": 1})",
       .profile = R"({"name": "fenix"})",
       .signal = "seatbelt_on",
       .field = &TelemetrySample::seatbelt_on,
       .state = SwitchState::UNKNOWN,
       .expected = std::nullopt},
      {.name = "fenix no smoking: cockpit variable first even without its keys",
       .packet = R"({"L:S_OH_SIGNS_SMOKING": 0,
        "no_smoking_on": 1})",
       .profile = R"({"name": "fenix"})",
       .signal = "no_smoking_on",
       .field = &TelemetrySample::no_smoking_on,
       .state = SwitchState::OFF,
       .expected = false},
      {.name = "pmdg737 with its keys reads only LIGHT TAXI",
       .packet = R"({"SWITCH_8001_73X": 1, "taxi_lights_on": 1})",
       .profile = R"({"name": "pmdg737"})",
       .signal = "taxi_lights_on",
       .field = &TelemetrySample::taxi_lights_on,
       .state = SwitchState::UNKNOWN,
       .expected = std::nullopt},
      {.name = "pmdg737 without its keys keeps the generic list",
       .packet = R"({"taxi_lights_on": 1})",
       .profile = R"({"name": "pmdg737"})",
       .signal = "taxi_lights_on",
       .field = &TelemetrySample::taxi_lights_on,
       .state = SwitchState::ON,
       .expected = true},
      {.name = "pmdg737 key present in lower case",
       .packet = R"({"switch_104_73x": 1, "seatbelt_on": 0})",
       .profile = R"({"name": "pmdg737"})",
       .signal = "seatbelt_on",
       .field = &TelemetrySample::seatbelt_on,
       .state = SwitchState::ON,
       .expected = true},
      {.name = "null key does not count as present",
       .packet = R"({"SWITCH_8001_73X": null, "taxi_lights_on": 1})",
       .profile = R"({"name": "pmdg737"})",
       .signal = "taxi_lights_on",
       .field = &TelemetrySample::taxi_lights_on,
       .state = SwitchState::ON,
       .expected = true},
      {.name = "generic profile with a PMDG packet",
       .packet = R"({"TITLE": "PMDG 737-800", "ATC MODEL": "B738",
        "SWITCH_8001_73X": 1, "taxi_lights_on": 1})",
       .profile = nullptr,
       .signal = "taxi_lights_on",
       .field = &TelemetrySample::taxi_lights_on,
       .state = SwitchState::UNKNOWN,
       .expected = std::nullopt},
      {.name = "pmdg777 no smoking key first",
       .packet = R"({"SWITCH_29_A": 0, "no_smoking_on": 1})",
       .profile = R"({"name": "pmdg777"})",
       .signal = "no_smoking_on",
       .field = &TelemetrySample::no_smoking_on,
       .state = SwitchState::OFF,
       .expected = false},
      {.name = "iniBuilds override decodes its sign selector",
       .packet = R"({"INI_SIGNS_NO_MOBILE": 0, "ped_on": 0})",
       .profile = R"({"name": "inibuilds_a359"})",
       .signal = "ped_on",
       .field = &TelemetrySample::ped_on,
       .state = SwitchState::ON,
       .expected = true},
      {.name = "FSLabs override withdraws an unconfirmed switch",
       .packet = R"({"VC_OVHD_EXTLT_LAND_R_SWITCH": 1, "LIGHT LANDING": 1})",
       .profile = R"({"name": "fslabs_a321"})",
       .signal = "landing_lights_on",
       .field = &TelemetrySample::landing_lights_on,
       .state = SwitchState::UNKNOWN,
       .expected = std::nullopt},
      {.name = "left spoiler alone decides the switch; evidence decides the sample",
       .packet = R"({"SPOILERS LEFT POSITION": 0, "SPOILERS RIGHT POSITION": 30})",
       .profile = nullptr,
       .signal = "spoilers_deployed",
       .field = &TelemetrySample::spoilers_deployed,
       .state = SwitchState::OFF,
       .expected = true},
      {.name = "handle is never deployment",
       .packet = R"({"SPOILERS HANDLE POSITION": 100})",
       .profile = nullptr,
       .signal = "spoilers_deployed",
       .field = &TelemetrySample::spoilers_deployed,
       .state = SwitchState::UNKNOWN,
       .expected = std::nullopt},
      {.name = "parking brake",
       .packet = R"({"BRAKE PARKING POSITION": 1})",
       .profile = nullptr,
       .signal = "parking_brake_set",
       .field = &TelemetrySample::parking_brake_set,
       .state = SwitchState::ON,
       .expected = true},
  };
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The null check comes before parse() because a string_view must not be built from a null
    // pointer. JSON null then stands for having no profile, and the named local keeps the mapping
    // alive through the pass below.
    const Json profile = row.profile != nullptr ? parse(row.profile) : Json(nullptr);
    const MSFSNormalization result = run(row.packet, profile);
    EXPECT_EQ(result.diagnostics.at(row.signal).state, row.state);
    EXPECT_EQ(result.sample.*(row.field), row.expected);
  }
}

// Low confidence works in one direction. A doubtful ON is passed on as true, but a doubtful OFF
// leaves the sample field unset, so that a weak reading is not taken as proof that the switch is
// off. With prefer_unknown_for_unreliable set to false, a signal marked unreliable still receives
// a state, graded LOW.
TEST(MSFSAdapterSwitches, LowConfidenceOffIsUnsetButLowConfidenceOnIsTrue) {
  const Json profile = parse(R"({"name": "test_unreliable", "metadata": {"msfs_overlay": {
      "safe_behavior": {"prefer_unknown_for_unreliable": false}, "signals": {
      "parking_brake_set": {"support": {"generic": "unreliable"}},
      "ped_on": {"support": {"generic": "unreliable"}}}}}})");
  const MSFSNormalization off = run(R"({"BRAKE PARKING POSITION": 0, "CABIN PED ALERT SWITCH": 1})", profile);
  // The map keeps the OFF that was read, so the reason for the unset sample field can still be
  // found there.
  EXPECT_EQ(off.diagnostics.at("parking_brake_set").state, SwitchState::OFF);
  EXPECT_EQ(off.diagnostics.at("parking_brake_set").confidence, SwitchConfidence::LOW);
  EXPECT_EQ(off.sample.parking_brake_set, std::nullopt);
  EXPECT_EQ(off.diagnostics.at("ped_on").state, SwitchState::ON);
  EXPECT_EQ(off.diagnostics.at("ped_on").confidence, SwitchConfidence::LOW);
  EXPECT_EQ(off.sample.ped_on, true);
}

// The handle position says where the lever is, not what the panels do. Even a profile that lists
// it as an alias for spoilers_deployed cannot turn it into deployment: the handle at 100 fills
// speedbrake_handle_ratio with 1.0 and leaves the switch UNKNOWN.
TEST(MSFSAdapterSwitches, ProfileListingTheHandleNeverMakesItDeployment) {
  const Json profile = parse(R"({"name": "handle_alias", "metadata": {"msfs_overlay": {"signals": {
      "spoilers_deployed": {"aliases": {"generic": ["SPOILERS HANDLE POSITION"]}}}}}})");
  const MSFSNormalization result = run(R"({"SPOILERS HANDLE POSITION": 100})", profile);
  EXPECT_EQ(result.diagnostics.at("spoilers_deployed").state, SwitchState::UNKNOWN);
  EXPECT_EQ(result.sample.speedbrake_handle_ratio, 1.0);
}

// ---------------------------------------------------------------------------------------
// Ground contact precedence

struct ContactRow {
  const char* name;
  const char* packet;
  std::optional<bool> on_ground;
  // Can differ from on_ground. SIM ON GROUND feeds both fields, but the key on_ground feeds
  // on_ground alone, so the row with two clear wheels and on_ground true leaves this one unset.
  std::optional<bool> wow;
  const char* selected_source;  // nullptr: JSON null
  // "complete" needs a readable value for all three wheels, "partial" for at least one, and
  // "absent" means none. Wheels that are sent but unreadable do not count: 2, "1.0" and [1]
  // together give "absent".
  const char* coverage;
  const char* reason;
  // True when the wheels reach a result and a top-level value says the opposite. If the wheels
  // decide nothing, there is no conflict to report, whatever the top level says.
  bool conflict;
};

// A SimConnect Bool: numbers only as exactly 1 or 0, text only as the flag words.
TEST(MSFSAdapterContact, ContactBoolRule) {
  struct Row {
    const char* value;  // JSON text
    std::optional<bool> expected;
  };
  // Numbers and text follow different rules. The number 1.0 equals 1 and is true, but the text
  // "1.0" is not one of the flag words and gives no value. Words are matched after trimming and in
  // any letter case, so " TRUE " counts. Nothing is rounded: 0.5, 2 and -1 are neither contact nor
  // its absence.
  const Row rows[] = {
      {"true", true},     {"false", false},   {"1", true},        {"0", false},      {"1.0", true},
      {"-0.0", false},    {"0.5", {}},        {"2", {}},          {"-1", {}},        {"NaN", {}},
      {"Infinity", {}},   {"\"1\"", true},  {"\" TRUE \"", true}, {"\"yes\"", true}, {"\"On\"", true},
      {"\"0\"", false}, {"\"off\"", false}, {"\"No\"", false}, {"\"1.0\"", {}}, {"\"maybe\"", {}},
      {"\"\"", {}},     {"null", {}},       {"[1]", {}},        {"{}", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const Json value = parse(row.value);
    EXPECT_EQ(msfs_detail::msfs_contact_bool_(&value), row.expected);
  }
  // A null pointer stands for a key that is not in the packet, and it gives the same answer as an
  // unreadable value.
  EXPECT_EQ(msfs_detail::msfs_contact_bool_(nullptr), std::nullopt);
}

// One wheel in contact is enough for true, however few wheels are known. False needs all three to
// read clear, because an unread wheel might still be touching. In between the top level decides:
// two clear wheels with on_ground true give true, marked as a fallback. Both fields of the sample
// follow the wheels once those decide, even against on_ground and wow in the packet.
TEST(MSFSAdapterContact, WheelContactTakesPrecedenceOverTheAggregate) {
  const ContactRow rows[] = {
      {.name = "one wheel in contact",
       .packet = R"({"GEAR IS ON GROUND:0": "1", "GEAR IS ON GROUND:1": 0, "on_ground": false,
        "wow": false})",
       .on_ground = true,
       .wow = true,
       .selected_source = "component_contact",
       .coverage = "partial",
       .reason = "trusted_component_contact_present",
       .conflict = true},
      {.name = "all wheels clear",
       .packet = R"({"GEAR IS ON GROUND:0": 0.0, "GEAR IS ON GROUND:1": 0, "GEAR IS ON GROUND:2": false,
        "on_ground": true})",
       .on_ground = false,
       .wow = false,
       .selected_source = "component_contact",
       .coverage = "complete",
       .reason = "complete_component_no_contact_consensus",
       .conflict = true},
      {.name = "partial clear falls back",
       .packet = R"({"GEAR IS ON GROUND:0": false, "GEAR IS ON GROUND:1": false,
        "on_ground": true})",
       .on_ground = true,
       .wow = std::nullopt,
       .selected_source = "top_level_fallback",
       .coverage = "partial",
       .reason = "top_level_fallback_component_undecidable",
       .conflict = false},
      {.name = "nothing known",
       .packet = R"({})",
       .on_ground = std::nullopt,
       .wow = std::nullopt,
       .selected_source = nullptr,
       .coverage = "absent",
       .reason = "contact_evidence_unavailable",
       .conflict = false},
      {.name = "aggregate only",
       .packet = R"({"SIM ON GROUND": 1})",
       .on_ground = true,
       .wow = true,
       .selected_source = "top_level_fallback",
       .coverage = "absent",
       .reason = "top_level_fallback_component_undecidable",
       .conflict = false},
      {.name = "half a contact is no value",
       .packet = R"({"SIM ON GROUND": 0.5})",
       .on_ground = std::nullopt,
       .wow = std::nullopt,
       .selected_source = nullptr,
       .coverage = "absent",
       .reason = "contact_evidence_unavailable",
       .conflict = false},
      {.name = "unreadable wheels",
       .packet = R"({"GEAR IS ON GROUND:0": 2, "GEAR IS ON GROUND:1": "1.0", "GEAR IS ON GROUND:2": [1],
        "SIM ON GROUND": 0})",
       .on_ground = false,
       .wow = false,
       .selected_source = "top_level_fallback",
       .coverage = "absent",
       .reason = "top_level_fallback_component_undecidable",
       .conflict = false},
      {.name = "wheel texts",
       .packet = R"({"GEAR IS ON GROUND:0": " TRUE ", "GEAR IS ON GROUND:1": "No", "GEAR IS ON GROUND:2": "",
        "SIM ON GROUND": 1})",
       .on_ground = true,
       .wow = true,
       .selected_source = "component_contact",
       .coverage = "partial",
       .reason = "trusted_component_contact_present",
       .conflict = false},
      {.name = "NaN wheel",
       .packet = R"({"GEAR IS ON GROUND:0": NaN, "GEAR IS ON GROUND:1": -Infinity})",
       .on_ground = std::nullopt,
       .wow = std::nullopt,
       .selected_source = nullptr,
       .coverage = "absent",
       .reason = "contact_evidence_unavailable",
       .conflict = false},
  };
  for (const ContactRow& row : rows) {
    SCOPED_TRACE(row.name);
    const MSFSNormalization result = run(row.packet);
    EXPECT_EQ(result.sample.on_ground, row.on_ground);
    EXPECT_EQ(result.sample.wow, row.wow);
    // An ASSERT, because the next line reads into the evidence and has nothing to read if it is
    // missing.
    ASSERT_TRUE(result.sample.common_sensor_evidence);
    // Copied into a local, so the checks below do not depend on how long the document returned by
    // to_json() lives.
    const Json record = result.sample.common_sensor_evidence.to_json().at("contact_resolution");
    // Both arms are Json values, so a row without a source demands an explicit null in the record.
    EXPECT_EQ(record["selected_source"], row.selected_source ? Json(row.selected_source) : Json(nullptr));
    EXPECT_EQ(record["component_coverage"], row.coverage);
    EXPECT_EQ(record["reason"], row.reason);
    EXPECT_EQ(record["contact_conflict"], row.conflict);
    EXPECT_EQ(record["same_sample_only"], true);
  }
}

// Pins the contact record down to its text. The other contact tests look up single entries and
// would not notice a renamed, moved or extra one.
TEST(MSFSAdapterContact, RecordLayoutAndWheelFields) {
  const MSFSNormalization result =
      run(R"({"GEAR IS ON GROUND:0": "1", "GEAR IS ON GROUND:1": 0, "on_ground": false, "wow": false})");
  // Wheel 0 is the nose, 1 the left and 2 the right. The packet has no entry for wheel 2, so the
  // right wheel stays unset; false would claim that it had been read as clear.
  EXPECT_EQ(result.sample.wow_nose, true);
  EXPECT_EQ(result.sample.wow_left, false);
  EXPECT_EQ(result.sample.wow_right, std::nullopt);
  const Json evidence = result.sample.common_sensor_evidence.to_json();
  // Comparing the written text fixes the order of the entries and the null for the unread wheel as
  // well as the values. Whoever changes the record on purpose has to change this string with it.
  EXPECT_EQ(pyjson::dumps(evidence.at("contact_resolution")),
            R"({"selected_source": "component_contact", "top_level_contact": {"on_ground": false, "wow": false}, )"
            R"("component_contact_values": {"wow_nose": true, "wow_left": false, "wow_right": null}, )"
            R"("component_coverage": "partial", "component_result": true, "contact_conflict": true, )"
            R"("reason": "trusted_component_contact_present", "same_sample_only": true})");
  // The foundation's own evidence stays beside the contact record.
  EXPECT_GT(evidence.size(), 1u);
  // The map keeps what the switch resolution graded; only the sample follows the wheels.
  EXPECT_EQ(result.diagnostics.at("on_ground").state, SwitchState::OFF);
}

// ---------------------------------------------------------------------------------------
// Radio altitude

struct RadioRow {
  const char* name;
  const char* packet;
  std::optional<double> radio_alt_ft;
  // All five stay unset when neither a radio value nor a geometric height can be read. In these
  // rows an accepted radio value leaves limitation and geometric unset, while a rejected zero
  // keeps its source and says in limitation why it was refused.
  std::optional<std::string> source, status, confidence, limitation, geometric;
};

// A radio height of zero means touching the ground or a gauge that is not working, so contact has
// to settle it. One positive sign is enough, from on_ground, wow or a single wheel, even if
// on_ground itself says false. Known to be airborne and not known at all are refused with
// different limitations; wow false by itself counts as not known. A height of 1500 needs no
// contact to be accepted.
TEST(MSFSAdapterRadioAltitude, ZeroCountsOnlyWithConfirmedContact) {
  const RadioRow rows[] = {
      {.name = "zero on the ground",
       .packet = R"({"RADIO HEIGHT": 0.0, "SIM ON GROUND": 1})",
       .radio_alt_ft = 0.0,
       .source = "RADIO HEIGHT",
       .status = "supported",
       .confidence = "high",
       .limitation = std::nullopt,
       .geometric = std::nullopt},
      {.name = "zero airborne",
       .packet = R"({"RADIO HEIGHT": 0.0, "on_ground": false, "wow": false, "alt_agl_ft": 1200.0})",
       .radio_alt_ft = std::nullopt,
       .source = "RADIO HEIGHT",
       .status = "unreliable",
       .confidence = "none",
       .limitation = "constant_airborne_zero_not_accepted_as_radio_altitude",
       .geometric = "msfs_geometric_agl"},
      {.name = "zero without contact data",
       .packet = R"({"radio_alt_ft": -0.0, "wow": false})",
       .radio_alt_ft = std::nullopt,
       .source = "radio_alt_ft",
       .status = "unreliable",
       .confidence = "none",
       .limitation = "zero_without_confirmed_ground_contact",
       .geometric = std::nullopt},
      {.name = "wow confirms the ground",
       .packet = R"({"radio_alt_ft": 0, "on_ground": false, "wow": true})",
       .radio_alt_ft = 0.0,
       .source = "radio_alt_ft",
       .status = "supported",
       .confidence = "high",
       .limitation = std::nullopt,
       .geometric = std::nullopt},
      {.name = "wheel contact confirms the ground",
       .packet = R"({"RADIO HEIGHT": 0, "on_ground": false, "GEAR IS ON GROUND:1": 1})",
       .radio_alt_ft = 0.0,
       .source = "RADIO HEIGHT",
       .status = "supported",
       .confidence = "high",
       .limitation = std::nullopt,
       .geometric = std::nullopt},
      {.name = "non-zero",
       .packet = R"({"radio_altitude_ft": 1500, "on_ground": false})",
       .radio_alt_ft = 1500.0,
       .source = "radio_altitude_ft",
       .status = "supported",
       .confidence = "high",
       .limitation = std::nullopt,
       .geometric = std::nullopt},
      {.name = "geometric fallback",
       .packet = R"({"alt_agl_ft": 500})",
       .radio_alt_ft = std::nullopt,
       .source = std::nullopt,
       .status = "degraded",
       .confidence = "medium",
       .limitation = "geometric_agl_fallback_only",
       .geometric = "msfs_geometric_agl"},
      {.name = "present null key is a source but no value",
       .packet = R"({"radio height": null, "PLANE ALT ABOVE GROUND": 40})",
       .radio_alt_ft = std::nullopt,
       .source = std::nullopt,
       .status = "degraded",
       .confidence = "medium",
       .limitation = "geometric_agl_fallback_only",
       .geometric = "msfs_geometric_agl"},
      {.name = "unreadable radio value",
       .packet = R"({"RADIO HEIGHT": "n/a"})",
       .radio_alt_ft = std::nullopt,
       .source = std::nullopt,
       .status = std::nullopt,
       .confidence = std::nullopt,
       .limitation = std::nullopt,
       .geometric = std::nullopt},
      {.name = "nothing at all",
       .packet = R"({})",
       .radio_alt_ft = std::nullopt,
       .source = std::nullopt,
       .status = std::nullopt,
       .confidence = std::nullopt,
       .limitation = std::nullopt,
       .geometric = std::nullopt},
  };
  for (const RadioRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample sample = run(row.packet).sample;
    EXPECT_EQ(sample.radio_alt_ft, row.radio_alt_ft);
    EXPECT_EQ(sample.radio_altitude_source, row.source);
    EXPECT_EQ(sample.radio_altitude_status, row.status);
    EXPECT_EQ(sample.radio_altitude_confidence, row.confidence);
    EXPECT_EQ(sample.radio_altitude_limitation, row.limitation);
    EXPECT_EQ(sample.geometric_agl_source, row.geometric);
  }
}

// The answer is the adapter's own spelling of the key, not the packet's: "radio height" is
// reported as "RADIO HEIGHT". A key holding null counts as present here, although the sample names
// no source for it. An underscore in place of the space makes a different key, which is not found.
TEST(MSFSAdapterRadioAltitude, SourceKeyIsTheFirstKeyPresent) {
  struct Row {
    const char* packet;
    std::optional<std::string_view> expected;
  };
  const Row rows[] = {
      {R"({"RADIO HEIGHT": null})", "RADIO HEIGHT"},
      {R"({"radio height": 5})", "RADIO HEIGHT"},
      {R"({"Radio_Alt_Ft": 1, "radio_altitude_ft": 2})", "radio_alt_ft"},
      {R"({"RADIO_HEIGHT": 5})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    // Packet and index are named locals because the lookup below is built from them and needs both
    // for the length of the call.
    const Json raw = parse(row.packet);
    const CaselessIndex index = packet_index(raw);
    EXPECT_EQ(msfs_detail::radio_altitude_source_key_(PacketLookup(index)), row.expected);
  }
}

// ---------------------------------------------------------------------------------------
// Profile, family and capability context

TEST(MSFSAdapterProfile, ResolvedNamesForEachProfileForm) {
  // One adapter serves all the forms of profile below: a record, a mapping, a JSON text, a plain
  // name and no profile.
  MSFSTelemetryAdapter adapter;
  core::AircraftProfile record;
  record.name = " PMDG737 ";
  const Json mapping = parse(R"({"name": " FeNiX "})");
  const Json numeric_name = parse(R"({"name": 0})");
  const Json not_a_profile = parse("[1]");
  // A JSON value that is text and not an object is taken as the name of a profile to load, just
  // like a plain string.
  const Json name_text = Json("fenix");

  // Goes through both steps the adapter uses: the argument is first resolved to a profile, and the
  // name is then read from that profile, trimmed and lower-cased. An empty result covers every way
  // of having no usable name, such as the number 0, a list, or a profile that cannot be found.
  const auto name_of = [&](const ProfileArgument& argument) {
    return msfs_detail::resolve_profile_name_(adapter.resolve_profile_(argument));
  };
  EXPECT_EQ(name_of(record), "pmdg737");
  EXPECT_EQ(name_of(mapping), "fenix");
  EXPECT_EQ(name_of(numeric_name), "");
  EXPECT_EQ(name_of(not_a_profile), "");
  EXPECT_EQ(name_of(name_text), "fenix");  // loaded from the built-in folder
  EXPECT_EQ(name_of("profile_that_does_not_exist"), "");
  EXPECT_EQ(name_of({}), "");
}

// A packet of another family replaces the configured profile in selected cases only. Under Fenix
// an A32NX hint loads fbw_a32nx, while an A350 hint changes nothing. Under the default profile an
// A350 hint loads inibuilds_a359, but a PMDG hint leaves the adapter without a profile, shown by
// the empty name.
TEST(MSFSAdapterProfile, RuntimeOverrideByFamilyHint) {
  MSFSTelemetryAdapter adapter;
  // Declared before the profile made from it, so it is also destroyed after it. The text is parsed
  // into a local and not passed straight in for the same reason.
  const Json fenix_mapping = parse(R"({"name": " Fenix "})");
  const MSFSResolvedProfile fenix = MSFSResolvedProfile::borrowed(fenix_mapping);
  const MSFSResolvedProfile none;
  struct Row {
    const char* name;
    const MSFSResolvedProfile& profile;
    const char* configured;
    const char* hint;
    const char* active_name;  // of the resulting profile
  };
  const Row rows[] = {
      {"fenix profile with an A32NX packet", fenix, "fenix", "fbw_a32nx", "fbw_a32nx"},
      {"fenix profile with an A350 packet", fenix, "fenix", "inibuilds_a359", "fenix"},
      {"default with a PMDG packet", none, "default", "pmdg737", ""},
      {"default with an A350 packet", none, "default", "inibuilds_a359", "inibuilds_a359"},
      {"named profile is kept", fenix, "pmdg737", "fenix", "fenix"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MSFSResolvedProfile active = adapter.resolve_runtime_profile_override_(row.profile, row.configured, row.hint);
    EXPECT_EQ(msfs_detail::resolve_profile_name_(active), row.active_name);
  }
}

TEST(MSFSAdapterProfile, MissingFamilyProfileKeepsTheConfiguredOneAndTheHintFlag) {
  const std::filesystem::path empty_dir = std::filesystem::path(testing::TempDir()) / "msfs_no_profiles";
  // Does not fail when the folder is left over from an earlier run. No profile is written into it,
  // so a load by name from this folder finds nothing.
  std::filesystem::create_directories(empty_dir);
  MSFSTelemetryAdapter adapter(MSFSAdapterOptions{.profiles_dir = empty_dir});
  const MSFSResolvedProfile none;
  const MSFSResolvedProfile active = adapter.resolve_runtime_profile_override_(none, "default", "fenix");
  // Asks for the very profile that was passed in. Comparing names would not show whether a failed
  // load had replaced it with some other empty profile.
  EXPECT_TRUE(active.same_as(none));
  // The flags are worked out from the configured name and the hint alone, so the Fenix handling is
  // active here although no Fenix profile could be loaded.
  const MSFSFamilyFlags flags = msfs_detail::family_flags_("default", "fenix");
  EXPECT_TRUE(flags.fenix_profile_active);
  EXPECT_FALSE(flags.pmdg737_family_active || flags.pmdg777_family_active || flags.inibuilds_a359_profile_active ||
               flags.fslabs_a321_profile_active);
  // A configured family outranks the hint: "pmdg737" with a Fenix hint sets the PMDG flag and
  // leaves the Fenix one off, so the two do not become active together.
  EXPECT_TRUE(msfs_detail::family_flags_("pmdg737", "fenix").pmdg737_family_active);
  EXPECT_FALSE(msfs_detail::family_flags_("pmdg737", "fenix").fenix_profile_active);
}

// Damaged capability entries fall back one by one and do not spoil the others. In a list, "
// L:FLAP_RATIO " is trimmed, the empty text is dropped and the number 3 becomes "3". A single text
// where a list is expected gives no aliases, since it is not treated as a list of one.
TEST(MSFSAdapterProfile, CapabilityMap) {
  const Json profile = parse(R"({"name": "caps", "metadata": {"msfs_capabilities": {
      "flap_ratio_aliases": [" L:FLAP_RATIO ", "", 3],
      "flap_percent_aliases": "L:FLAP_PCT",
      "flap_index_aliases": ["L:FLAP_IDX"],
      "engine_fuel_flow_state_authority": " Secondary_Support ",
      "engine_fuel_flow_state_authority_reason": "  "}}})");
  const MSFSCapabilities caps = msfs_detail::resolve_msfs_capabilities_(profile);
  EXPECT_THAT(caps.flap_ratio_aliases, ElementsAre("L:FLAP_RATIO", "3"));
  EXPECT_TRUE(caps.flap_percent_aliases.empty());
  EXPECT_TRUE(caps.flap_angle_aliases.empty());
  EXPECT_THAT(caps.flap_index_aliases, ElementsAre("L:FLAP_IDX"));
  EXPECT_EQ(caps.engine_fuel_flow_state_authority, "secondary_support");
  EXPECT_EQ(caps.engine_fuel_flow_state_authority_reason, std::nullopt);

  // The authority has to be a known word once trimmed and lower-cased: " Secondary_Support "
  // passes, but "secondary" falls back to "diagnostic_only". The reason is free text, so it is
  // trimmed and keeps its capitals; one made of blanks counts as none.
  const Json other = parse(R"({"metadata": {"msfs_capabilities": {"engine_fuel_flow_state_authority": "secondary",
      "engine_fuel_flow_state_authority_reason": " Bench Proven "}}})");
  const MSFSCapabilities second = msfs_detail::resolve_msfs_capabilities_(other);
  EXPECT_EQ(second.engine_fuel_flow_state_authority, "diagnostic_only");
  EXPECT_EQ(second.engine_fuel_flow_state_authority_reason, "Bench Proven");

  const MSFSCapabilities none = msfs_detail::resolve_msfs_capabilities_(OverlayProfileRef{});
  EXPECT_TRUE(none.flap_ratio_aliases.empty());
  EXPECT_EQ(none.engine_fuel_flow_state_authority, "diagnostic_only");
  // A block of the wrong type behaves like a missing block, with the default authority and no
  // error.
  const Json bad_block = parse(R"({"metadata": {"msfs_capabilities": [1, 2]}})");
  EXPECT_EQ(msfs_detail::resolve_msfs_capabilities_(bad_block).engine_fuel_flow_state_authority,
            "diagnostic_only");
}

TEST(MSFSAdapterProfile, ProfileKeyOfTheGradingFollowsTheActiveProfile) {
  // Graded under the profile in force: the generic profile keys its history "default",
  // a Fenix packet under the generic profile loads the Fenix profile.
  MSFSTelemetryAdapter adapter;
  (void)adapter.normalize_with_diagnostics(parse(R"({"LIGHT BEACON": 1})"));
  (void)adapter.normalize_with_diagnostics(parse(R"({"LIGHT BEACON": 1})"), "fenix");
  // Both histories are in the same tracker, so the change of profile between the passes started a
  // second history beside the first and did not discard it.
  const auto tracker = adapter.switch_health_snapshot();
  EXPECT_NE(tracker->tracked_signal("default", "beacon_on"), nullptr);
  EXPECT_NE(tracker->tracked_signal("fenix", "beacon_on"), nullptr);
}

// Profiles loaded by name are cached; a changed file is picked up within a second.
class MSFSAdapterProfileCache : public ::testing::Test {
 protected:

  // Writes a small profile whose beacon is read from the given overlay alias. The modification
  // time is set by hand from a fixed base plus the offset, so a test can decide how much newer the
  // second version looks without waiting.
  void write_profile(std::string_view name, std::string_view beacon_alias, int mtime_offset_sec) {
    const auto path = dir_ / (std::string(name) + ".json");
    // The stream is a temporary and closes the file at the end of this statement. That has to
    // happen before the time is set below, because text written out later would move the time
    // again.
    std::ofstream(path) << R"({"name": ")" << name << R"(", "category": "airliner", "metadata": {"msfs_overlay": )"
                        << R"({"signals": {"beacon_on": {"support": {"generic": "supported", "overlay": "supported"},)"
                        << R"( "aliases": {"overlay": [")" << beacon_alias << R"("]}}}}}})";
    std::filesystem::last_write_time(path, base_time_ + std::chrono::seconds(mtime_offset_sec));
  }

  // Tells from outside which version of the file is in force. A profile naming L:BEACON_A or
  // L:BEACON_B finds its key in the packet and gives "overlay"; any other alias finds nothing and
  // gives "unknown".
  std::string beacon_source(MSFSTelemetryAdapter& adapter) {
    // The generic beacon is absent, so only an overlay alias of the loaded profile can decide.
    return adapter.normalize_with_diagnostics(parse(R"({"L:BEACON_A": 1, "L:BEACON_B": 0})"), "custom")
        .diagnostics.at("beacon_on")
        .source;
  }

  // Has to stand before dir_, because members are built in the order of their declaration and dir_
  // takes its path from this one.
  test::TempDir tmp_{"msfs_profile_cache"};
  std::filesystem::path dir_ = tmp_.path();
  // Taken once per test, so that the offsets of several writes are measured from the same moment.
  std::filesystem::file_time_type base_time_ = std::filesystem::file_time_type::clock::now();
  // The time the adapter sees, in seconds. The tests advance it by hand, so checks of the
  // one-second interval need no sleeping.
  double now_ = 100.0;
};

TEST_F(MSFSAdapterProfileCache, ChangedFileIsReloadedAfterTheCheckInterval) {
  // The clock lambda reads now_ through the fixture, so each later change of now_ counts at the
  // adapter's next call. The adapter is local to the test body and is gone before the fixture is.
  MSFSTelemetryAdapter adapter(MSFSAdapterOptions{.profiles_dir = dir_, .monotonic_clock = [this] { return now_; }});
  write_profile("custom", "L:BEACON_A", 0);
  EXPECT_EQ(beacon_source(adapter), "overlay");
  const auto first = adapter.resolve_profile_("custom");
  // Stops here if nothing was loaded, since the identity checks further down would otherwise
  // compare empty results.
  ASSERT_EQ(first.kind(), MSFSResolvedProfile::Kind::record);

  // The new alias is not in the packet that beacon_source() sends, so the reloaded profile shows
  // itself by the beacon turning "unknown".
  write_profile("custom", "L:UNUSED", 10);
  // Make the change visible even when both writes fell into one file-system clock tick.
  const auto path = dir_ / "custom.json";
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  now_ += 0.5;  // within the interval: the cached profile, no file access
  EXPECT_TRUE(adapter.resolve_profile_("custom").same_as(first));
  // The clock is now at 101.1, more than a second after the file was last looked at, at 100.0. The
  // call at 100.5 must not have restarted the interval; otherwise only 0.6 seconds would have
  // passed and the old profile would still be returned.
  now_ += 0.6;
  const auto reloaded = adapter.resolve_profile_("custom");
  EXPECT_FALSE(reloaded.same_as(first));
  EXPECT_EQ(beacon_source(adapter), "unknown");

  now_ += 5.0;  // unchanged file: the same cached record
  EXPECT_TRUE(adapter.resolve_profile_("custom").same_as(reloaded));

  // A record that was loaded earlier does not outlive its file: at the next check the missing file
  // turns the result into no profile.
  std::filesystem::remove(dir_ / "custom.json");
  now_ += 1.0;
  EXPECT_EQ(adapter.resolve_profile_("custom").kind(), MSFSResolvedProfile::Kind::none);
}

TEST_F(MSFSAdapterProfileCache, FailedLoadIsCachedAndResetForgetsEverything) {
  MSFSTelemetryAdapter adapter(MSFSAdapterOptions{.profiles_dir = dir_, .monotonic_clock = [this] { return now_; }});
  // Capitals and the ending are removed before the lookup, so this failure is stored under the
  // same name as the plain "custom" asked for next.
  EXPECT_EQ(adapter.resolve_profile_("Custom.json").kind(), MSFSResolvedProfile::Kind::none);
  write_profile("custom", "L:BEACON_A", 0);
  // The failure is remembered for the interval, then the new file is found.
  EXPECT_EQ(adapter.resolve_profile_("custom").kind(), MSFSResolvedProfile::Kind::none);
  // Moves from 100.0 to 101.0, which shows that a full second is already enough for the file to be
  // checked again.
  now_ += 1.0;
  const auto loaded = adapter.resolve_profile_(" CUSTOM ");  // the loader's name normalisation
  EXPECT_EQ(loaded.kind(), MSFSResolvedProfile::Kind::record);

  std::ofstream(dir_ / "custom.json") << "{not json";
  // The clock has not moved since the last load, so without the reset the cached record would
  // still be returned and the broken file would go unnoticed.
  adapter.reset_aircraft_identity_state();
  EXPECT_EQ(adapter.resolve_profile_("custom").kind(), MSFSResolvedProfile::Kind::none);
  // The record handed out earlier stays valid after the cache dropped it.
  EXPECT_EQ(loaded.record()->name, "custom");
}

// ---------------------------------------------------------------------------------------
// The pass as a whole

TEST(MSFSAdapterPass, EmptyPacketYieldsAPair) {
  const MSFSNormalization empty = run("{}");
  EXPECT_EQ(empty.sample.sim, "msfs");
  EXPECT_EQ(empty.sample.ts, 0.0);
  EXPECT_EQ(empty.diagnostics.keys(), kMapKeys);
  // The capture ran and found nothing, which is not the same as a capture that failed: in that
  // case the field is unset, as the test with the failing clock shows. The ASSERT guards the two
  // reads that follow.
  ASSERT_TRUE(empty.sample.forensic_source_observations);
  EXPECT_EQ(empty.sample.forensic_source_observations.to_json().at("records"), Json::array());
  EXPECT_EQ(empty.sample.forensic_source_observations.to_json().at("dropped"), 0);
}

TEST(MSFSAdapterPass, BadPacketsGiveAClearSample) {
  // The first four packets are not objects at all. The others are objects holding lists, nested
  // objects, words, negative counts and numbers beyond the range of a double. 1e19 and
  // 18446744073709551615 also exceed the largest signed 64-bit integer, about 9.22e18, so turning
  // them into a count or an index needs a range check first.
  const char* packets[] = {
      "null", "[1, 2, 3]", "\"text\"", "42",
      R"({"SIM ON GROUND": [1], "PLANE ALTITUDE": {"a": 1}, "ts": "nan", "NUMBER OF ENGINES": -2,
          "TURB ENG N2:1": "Infinity", "GENERAL ENG THROTTLE LEVER POSITION:1": 1e400, "LIGHT BEACON": "maybe",
          "FLAPS HANDLE INDEX": 1e300, "heading": "1e999", "TITLE": 12, "vs_fpm": -1e308})",
      R"({"NUMBER OF ENGINES": 1e19, "GEAR IS ON GROUND:0": 18446744073709551615, "ts": 18446744073709551615})",
  };
  for (const char* packet : packets) {
    SCOPED_TRACE(packet);
    const MSFSNormalization result = run(packet);
    EXPECT_EQ(result.sample.sim, "msfs");
    EXPECT_EQ(result.diagnostics.keys(), kMapKeys);
    EXPECT_EQ(result.sample.on_ground, std::nullopt);
    EXPECT_EQ(result.sample.alt_msl_ft, std::nullopt);
    EXPECT_EQ(result.sample.heading_deg, std::nullopt);
    EXPECT_EQ(result.sample.beacon_on, std::nullopt);
    // Whatever the packet holds, no text form of a sample value is NaN or infinite.
    const std::string text = pyjson::dumps(result.sample.to_dict());
    // The writer spells such values the Python way, as NaN and Infinity, so searching the text
    // covers the whole sample, nested evidence included. The second search finds -Infinity too.
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(text.find("Infinity"), std::string::npos);
  }
}

// Three ways in, the plain call, the call with diagnostics and the free function, must give equal
// samples for the same packet. The packet is copied beforehand and compared as text afterwards, so
// adding, changing or dropping an entry such as the null ALT would show.
TEST(MSFSAdapterPass, NormalizeMatchesTheFullPassAndLeavesThePacketAlone) {
  const Json packet = parse(R"({"SIM ON GROUND": 1, "LIGHT BEACON": 1, "PLANE ALTITUDE": 20, "ts": 3,
                                "GEAR IS ON GROUND:0": 1, "ALT": null})");
  const Json before = packet;
  // Two adapters, because a pass leaves switch history behind. A second pass on the same adapter
  // would start from a different state than the first.
  MSFSTelemetryAdapter a;
  MSFSTelemetryAdapter b;
  const TelemetrySample plain = a.normalize(packet);
  const MSFSNormalization full = b.normalize_with_diagnostics(packet);
  EXPECT_EQ(plain, full.sample);
  EXPECT_EQ(pyjson::dumps(packet), pyjson::dumps(before));
  EXPECT_EQ(normalize_msfs_sample(packet), plain);
}

TEST(MSFSAdapterPass, AdaptersShareNoHistoryAndResetStartsAFreshOne) {
  MSFSTelemetryAdapter a;
  MSFSTelemetryAdapter b;
  (void)a.normalize(parse(R"({"LIGHT BEACON": 1, "LEADING EDGE FLAPS LEFT PERCENT": 50})"));
  EXPECT_GT(a.switch_health_snapshot()->tracked_signal_count(), 0u);
  EXPECT_EQ(b.switch_health_snapshot()->tracked_signal_count(), 0u);

  // Holding the old tracker keeps it alive during the reset. The new one therefore cannot be
  // placed at the same address, and the comparison of pointers below means something.
  const auto before = a.switch_health_snapshot();
  // The slat transitions are read on both sides of the reset because they are to survive it, while
  // the switch history starts again from nothing.
  const Json transitions = a.slat_sensor_transitions();
  a.reset_aircraft_identity_state();
  EXPECT_NE(a.switch_health_snapshot(), before);
  EXPECT_EQ(a.switch_health_snapshot()->tracked_signal_count(), 0u);
  EXPECT_EQ(a.slat_sensor_transitions(), transitions);
}

// Passes reuse work (the caseless index of a key layout, the prepared switch resolver of a
// profile): each pass must still read its own packet and the profile as it is now.
TEST(MSFSAdapterPass, ReusedWorkFollowsEachPacketAndProfile) {
  MSFSTelemetryAdapter adapter;
  // Same keys with new values, then the same keys in another order; a later key that
  // lower-cases alike wins.
  EXPECT_EQ(adapter.normalize(parse(R"({"Timestamp": 5, "TIMESTAMP": 7})")).ts, 7.0);
  // The keys have the same layout as before, so the index may be reused but its values may not: a
  // stale one would still answer 7.
  EXPECT_EQ(adapter.normalize(parse(R"({"Timestamp": 8, "TIMESTAMP": 9})")).ts, 9.0);
  // The other order of keys is a different layout. The last spelling wins again, so the answer is
  // now the 3 under Timestamp.
  EXPECT_EQ(adapter.normalize(parse(R"({"TIMESTAMP": 1, "Timestamp": 3})")).ts, 3.0);

  Json profile = parse(R"({"name": "custom", "metadata": {"msfs_overlay": {"signals": {"beacon_on": {
      "support": {"generic": "unknown", "overlay": "supported"}, "aliases": {"overlay": ["L:A"]}}}}}})");
  // The two variables hold opposite values, so the state alone tells which alias was read: ON for
  // L:A and OFF for L:B.
  const Json packet = parse(R"({"L:A": 1, "L:B": 0})");
  EXPECT_EQ(adapter.normalize_with_diagnostics(packet, profile).diagnostics.at("beacon_on").state, SwitchState::ON);
  // The same mapping, changed in place.
  profile["metadata"]["msfs_overlay"]["signals"]["beacon_on"]["aliases"]["overlay"] = Json::array({"L:B"});
  // The mapping has the same address and the same name as in the pass before. A prepared resolver
  // found again by either of these alone would still read L:A and report ON.
  EXPECT_EQ(adapter.normalize_with_diagnostics(packet, profile).diagnostics.at("beacon_on").state, SwitchState::OFF);

  // Shared records of one name whose overlays differ, as a profile cache hands them out: each
  // pass reads its own record's overlay, however they alternate.
  const auto shared_record = [&profile](const char* alias) {
    // Rewrites the captured mapping before each record is built, so that the records made here
    // share their name and differ in this one alias.
    profile["metadata"]["msfs_overlay"]["signals"]["beacon_on"]["aliases"]["overlay"] = Json::array({alias});
    return std::make_shared<const core::AircraftProfile>(core::ProfileLoader::from_dict(profile));
  };
  const std::shared_ptr<const core::AircraftProfile> on = shared_record("L:A");
  const std::shared_ptr<const core::AircraftProfile> off = shared_record("L:B");
  // The second round meets records the adapter has already seen. It would fail if work prepared
  // for one record were reused for the other because their names are equal.
  for (const auto& [record, state] : {std::pair{on, SwitchState::ON}, std::pair{off, SwitchState::OFF},
                                      std::pair{on, SwitchState::ON}, std::pair{off, SwitchState::OFF}}) {
    EXPECT_EQ(adapter.normalize_with_diagnostics(packet, record).diagnostics.at("beacon_on").state, state);
  }
}

// A caller's index of the packet stands in for the pass's own: the recorded packets, then
// packets whose keys fold alike in another order, give the same samples and switches as an
// adapter that indexes each packet itself. An index under another rule, or of another
// packet, is not taken.
TEST(MSFSAdapterPass, ACallersPacketIndexGivesThePassItsOwnAnswers) {
  std::vector<Json> packets;
  for (const std::string& line : test::fixture_lines("msfs_packets.jsonl")) packets.push_back(test::parse_json(line));
  // Dated by the connector, so that no evidence reads the wall clock.
  for (const char* text : {R"({"Timestamp": 5, "TIMESTAMP": 7, "LIGHT BEACON": 1, "ts": 7})",
                           R"({"TIMESTAMP": 1, "Timestamp": 3, "light beacon": 0, "LIGHT BEACON": 1, "ts": 3})"}) {
    packets.push_back(parse(text));
  }
  const Json other = parse(R"({"ts": 1})");
  // The first adapter is the reference and the other three each try one kind of index. Every
  // adapter sees all the packets in the same order, so their histories grow alike and the results
  // can be compared at each step.
  MSFSTelemetryAdapter own;
  MSFSTelemetryAdapter given;
  MSFSTelemetryAdapter wrong_rule;
  MSFSTelemetryAdapter wrong_packet;
  CaselessLayoutCache layouts(PACKET_KEY_FOLD, PACKET_KEY_WINS, 2);
  // Folds keys by another rule and lets the first spelling win. For the packet with "light beacon"
  // at 0 followed by "LIGHT BEACON" at 1, this index would read the beacon as off, where the
  // adapter's own rule reads it as on.
  CaselessLayoutCache other_rule(CaselessFold::casefold, CaselessWins::first, 2);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const Json& packet = packets[i];
    const CaselessIndex index = packet_index(packet);
    // The caller also supplies the family hint here. It is worked out once from the packet and
    // handed to all four adapters, so that the index is the only difference between them.
    const std::string hint(detect_runtime_aircraft_family_hint(PacketLookup(index)));
    const MSFSSharedNormalization expected = own.normalize_shared(packet, {}, hint);
    const Json expected_switches = switch_diagnostics_map(expected.diagnostics);
    // In order: a matching index, an index under the other rule and an index of another packet.
    // The last two must make no difference at all, which means the adapter has to notice the
    // mismatch and index the packet itself.
    const MSFSSharedNormalization results[] = {
        given.normalize_shared(packet, {}, hint, layouts.index_for(packet)),
        wrong_rule.normalize_shared(packet, {}, hint, other_rule.index_for(packet)),
        wrong_packet.normalize_shared(packet, {}, hint, layouts.index_for(other)),
    };
    for (const MSFSSharedNormalization& result : results) {
      // Compares the samples and not the pointers to them, which belong to separate results.
      EXPECT_EQ(*result.sample, *expected.sample);
      EXPECT_EQ(pyjson::dumps(switch_diagnostics_map(result.diagnostics)), pyjson::dumps(expected_switches));
    }
  }
}

// The active profile's name and capability map are kept for a shared record: each pass
// still reads the name and the capabilities of its own profile, shared or not, however
// they alternate.
TEST(MSFSAdapterPass, EachPassReadsItsOwnProfileNameAndCapabilities) {
  const auto record = [](const char* name, const char* alias) {
    return std::make_shared<const core::AircraftProfile>(core::ProfileLoader::from_dict(
        Json{{"name", name}, {"metadata", {{"msfs_capabilities", {{"flap_ratio_aliases", Json::array({alias})}}}}}}));
  };
  const std::shared_ptr<const core::AircraftProfile> alpha = record("Alpha", "L:FA");
  const std::shared_ptr<const core::AircraftProfile> beta = record("Beta", "L:FB");
  // Stays a plain mapping while the other two are shared records, so passes whose name and
  // capabilities may be kept alternate with one where they have to be read anew.
  const Json gamma = parse(R"({"name": "Gamma", "metadata": {"msfs_capabilities": {"flap_ratio_aliases": ["L:FC"]}}})");
  // Each profile's flap variable has its own value, so the ratio shows whose alias list was used:
  // 0.25 for Alpha, 0.5 for Beta and 0.75 for Gamma.
  const Json packet = parse(R"({"L:FA": 0.25, "L:FB": 0.5, "L:FC": 0.75})");
  struct Row {
    ProfileArgument profile;
    const char* name;
    double flap_ratio;
  };
  // Alpha comes back once after Beta and once after Gamma, so both changes, between two shared
  // records and between a record and a mapping, are tried in each direction.
  const std::vector<Row> rows = {{alpha, "alpha", 0.25}, {beta, "beta", 0.5},    {alpha, "alpha", 0.25},
                                 {gamma, "gamma", 0.75}, {alpha, "alpha", 0.25}, {beta, "beta", 0.5}};
  // One adapter for all the rows, because what is kept between passes belongs to the adapter. A
  // new one for each row would have nothing to mix up.
  MSFSTelemetryAdapter adapter;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const core::TelemetrySample sample = adapter.normalize(packet, rows[i].profile);
    EXPECT_EQ(sample.flap_ratio, rows[i].flap_ratio);
    const Json evidence = sample.to_dict()["weight_balance_evidence"];
    // The evidence carries the lower-cased name, so "Alpha" appears as "alpha". A name kept from
    // the previous row would show here even if the ratio were right.
    EXPECT_EQ(evidence["profile"], rows[i].name);
  }
}

TEST(MSFSAdapterPass, FailingDiagnosticStepIsLoggedNotRaised) {
  // Declared before the adapter, whose log sink writes into it by reference, so it is still there
  // for as long as the adapter is.
  std::vector<std::string> lines;
  MSFSTelemetryAdapter adapter(
      MSFSAdapterOptions{.log_sink = [&](std::string_view line) { lines.emplace_back(line); }});
  // The result is true when the step failed and false when it ran through. The next call succeeds
  // and must add no line, which is why the log is expected to hold exactly one.
  EXPECT_TRUE(adapter.run_failing_safely_("slat sensor evidence", [] { throw std::runtime_error("boom"); }));
  EXPECT_FALSE(adapter.run_failing_safely_("slat sensor evidence", [] {}));
  EXPECT_THAT(lines, ElementsAre("slat sensor evidence failed safely: boom"));
  // Without a sink the failure is still contained.
  MSFSTelemetryAdapter quiet;
  // An int is no std::exception, so catching that type alone would let it through; it has no
  // message to log either.
  EXPECT_TRUE(quiet.run_failing_safely_("forensic source capture", [] { throw 42; }));
}

// A diagnostic step that fails inside a real pass while the log sink fails too: the pass
// still delivers its sample, the failure is counted and the line was offered once.
TEST(MSFSAdapterPass, ThrowingLogSinkNeverStopsThePass) {
  std::vector<std::string> offered;
  // The forensic capture reads the adapter's clock for its profile map, so a failing clock
  // makes that step throw; the profile is a record, so nothing else reads the clock.
  MSFSTelemetryAdapter adapter(MSFSAdapterOptions{
      .monotonic_clock = []() -> double { throw std::runtime_error("clock stopped"); },
      .log_sink =
          [&](std::string_view line) {
            // The line is stored before the throw, so the test can count what was offered although
            // the sink then fails.
            offered.emplace_back(line);
            throw std::runtime_error("log queue closed");
          },
  });
  core::AircraftProfile pmdg737;
  pmdg737.name = "pmdg737";
  const Json packet = parse(R"({"SIM ON GROUND": 1, "LIGHT BEACON": 1, "ts": 5})");
  // The second pass shows that a failed step is tried again and not switched off: the counter goes
  // from 1 to 2 and the line is offered once more.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const MSFSNormalization result = adapter.normalize_with_diagnostics(packet, pmdg737);
    EXPECT_EQ(result.sample.beacon_on, true);
    EXPECT_EQ(result.sample.ts, 5.0);
    // Only the step that failed leaves a gap. The beacon, the time and the full map around this
    // line come from the same pass.
    EXPECT_EQ(result.sample.forensic_source_observations, std::nullopt);
    EXPECT_EQ(result.diagnostics.keys(), kMapKeys);
    EXPECT_EQ(adapter.diagnostic_step_failures(), static_cast<std::uint64_t>(pass));
  }
  EXPECT_THAT(offered, ElementsAre("forensic source capture failed safely: clock stopped",
                                   "forensic source capture failed safely: clock stopped"));
}

// The forensic capture reads its source map from the adapter's own profiles folder, on the
// adapter's clock: a changed profile file counts only once that clock has moved on.
TEST(MSFSAdapterPass, ForensicCaptureUsesTheAdaptersProfilesFolderAndClock) {
  const test::TempProfilesDir profiles;
  // Rewrites the profile file so that the gear is read from the given variable. The second alias
  // used below is longer, so the two versions of the file differ in size even if their time stamps
  // are equal.
  const auto bind_gear = [&](std::string_view alias) {
    profiles.profile("pmdg737", std::string(R"({"name": "pmdg737", "metadata": {"msfs_overlay": {"signals": )") +
                                    R"({"gear_down": {"sources": {"overlay": [")" + std::string(alias) +
                                    R"("]}}}}}})");
  };
  bind_gear("L:TEST_GEAR");
  double now = 100.0;
  MSFSTelemetryAdapter adapter(
      MSFSAdapterOptions{.profiles_dir = profiles.dir(), .monotonic_clock = [&] { return now; }});
  core::AircraftProfile pmdg737;
  // The record carries a name and no overlay of its own, so the gear variable that appears in the
  // capture can only have come from the file in the folder.
  pmdg737.name = "pmdg737";
  const Json packet = parse(R"({"L:TEST_GEAR": 1, "L:TEST_GEAR_LONGER": 0})");
  const auto captured_sources = [&] {
    std::vector<std::string> sources;
    const auto observations = adapter.normalize(packet, pmdg737).forensic_source_observations;
    // With no capture the list stays empty, so the expectation fails with a readable message and
    // nothing is read from missing evidence.
    if (!observations) return sources;
    // Kept in a local because the loop runs over a part of it. Calling at() on a temporary inside
    // the loop header would leave the loop with a destroyed document.
    const Json document = observations.to_json();
    for (const Json& record : document.at("records")) sources.push_back(record.at("source"));
    return sources;
  };
  EXPECT_THAT(captured_sources(), ElementsAre("L:TEST_GEAR"));
  bind_gear("L:TEST_GEAR_LONGER");
  now += 0.5;
  EXPECT_THAT(captured_sources(), ElementsAre("L:TEST_GEAR"));  // checked again only after a second
  // The clock stands at 101.1 and the file was last checked at 100.0, so the new variable is
  // picked up now.
  now += 0.6;
  EXPECT_THAT(captured_sources(), ElementsAre("L:TEST_GEAR_LONGER"));
}

// One thread normalises while another resets: every pass finishes with its own tracker.
TEST(MSFSAdapterPass, ResetDuringPassesIsSafe) {
  MSFSTelemetryAdapter adapter;
  const Json packet = parse(R"({"SIM ON GROUND": 1, "LIGHT BEACON": 1, "LIGHT STROBE": 0, "ts": 1,
                                "LEADING EDGE FLAPS LEFT PERCENT": 100, "FLAPS HANDLE INDEX": 1})");
  // Both flags are atomic because they are the one thing the two threads share besides the adapter
  // under test.
  std::atomic<bool> done{false};
  std::atomic<int> resets{0};
  std::thread resetter([&] {
    while (!done.load()) {
      // Each round both replaces the state and reads a summary, so the passes on the other thread
      // run against a writer and a reader at once.
      adapter.reset_aircraft_identity_state();
      (void)adapter.slat_sensor_evidence_summary();
      resets.fetch_add(1);
      std::this_thread::yield();
    }
  });
  int passes = 0;
  // Runs until there have been at least 300 passes and at least 10 resets. A count of passes alone
  // could be finished before the other thread had really started.
  for (; passes < 300 || resets.load() < 10; ++passes) {
    const MSFSNormalization result = adapter.normalize_with_diagnostics(packet);
    // A pass that lost its tracker halfway through would show up as a short map or as a missing
    // beacon.
    ASSERT_EQ(result.diagnostics.size(), kMapKeys.size());
    ASSERT_EQ(result.sample.beacon_on, true);
    // Ends the loop if the other thread makes no progress; the check on the number of resets after
    // the join then reports it.
    if (passes > 100000) break;
  }
  // Has to come before the join: the other thread loops until it sees this flag, and the join
  // would otherwise wait for ever.
  done.store(true);
  resetter.join();
  EXPECT_GE(resets.load(), 10);
}

// ---------------------------------------------------------------------------------------
// Replay of recorded connector packets: a takeoff and a landing for two add-on families.

struct ReplayRow {
  std::string phase;
  std::optional<bool> on_ground{};
  std::optional<bool> gear_down{};
  std::optional<std::int64_t> flap_index{};
  std::optional<bool> landing_lights_on{};
  std::optional<bool> strobe_on{};
  std::optional<bool> beacon_on{};
  std::optional<bool> any_engine_running{};
  // Filled in for the touchdown phase alone, on the expected and on the observed side, so in every
  // other phase two unset values are compared and the rate is not checked.
  std::optional<double> vs_fpm{};
};

// A file that cannot be opened gives an empty list and no error of its own; the test below notices
// it through the number of packets. Blank lines are skipped and do not count as packets.
std::vector<Json> load_fixture() {
  std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/msfs_packets.jsonl");
  std::vector<Json> packets;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) packets.push_back(parse(line));
  }
  return packets;
}

TEST(MSFSAdapterReplay, PhasesOfFlightAreVisible) {
  const std::vector<Json> packets = load_fixture();
  // Two flights of 18 packets each. An ASSERT, because the loops below index up to 35 without any
  // further check.
  ASSERT_EQ(packets.size(), 36u);
  const core::ProfileLoader loader;
  const core::AircraftProfile pmdg737 = loader.load_profile("pmdg737");
  const core::AircraftProfile fenix = loader.load_profile("fenix");

  // Position in this list is what links a phase to its packet, so the order has to match the
  // recording.
  const std::vector<std::string> phases = {"gate_cold", "engines_started", "taxi_out", "lined_up", "takeoff_roll",
                                           "liftoff",   "gear_up",         "flaps_up", "climb",    "approach",
                                           "gear_down", "final",           "flare",    "touchdown", "rollout",
                                           "taxi_in",   "parked",          "shutdown"};
  // Expected per phase, the same for both aircraft except the touchdown rate.
  const auto expected = [&](const std::string& phase, double touchdown_fpm) {
    const bool ground = phase == "gate_cold" || phase == "engines_started" || phase == "taxi_out" ||
                        phase == "lined_up" || phase == "takeoff_roll" || phase == "touchdown" ||
                        phase == "rollout" || phase == "taxi_in" || phase == "parked" || phase == "shutdown";
    // The gear counts as down in every phase except the four between retraction and extension, so
    // it is still down at liftoff.
    const bool gear = !(phase == "gear_up" || phase == "flaps_up" || phase == "climb" || phase == "approach");
    ReplayRow row{.phase = phase, .on_ground = ground, .gear_down = gear};
    // The engines are off when parked, but the beacon below goes off only at shutdown, so the two
    // lists differ by that one phase.
    row.any_engine_running = !(phase == "gate_cold" || phase == "parked" || phase == "shutdown");
    row.beacon_on = !(phase == "gate_cold" || phase == "shutdown");
    // Landing lights are off in the climb and the approach, and come on again when the gear goes
    // down.
    row.landing_lights_on = phase == "lined_up" || phase == "takeoff_roll" || phase == "liftoff" ||
                            phase == "gear_up" || phase == "flaps_up" || phase == "gear_down" ||
                            phase == "final" || phase == "flare" || phase == "touchdown" || phase == "rollout";
    row.strobe_on = !(phase == "gate_cold" || phase == "engines_started" || phase == "taxi_out" ||
                      phase == "taxi_in" || phase == "parked" || phase == "shutdown");
    if (phase == "touchdown") row.vs_fpm = touchdown_fpm;
    return row;
  };

  for (int flight = 0; flight < 2; ++flight) {
    SCOPED_TRACE(flight == 0 ? "pmdg737" : "fenix");
    // Each flight gets its own adapter, so the switch history of the first aircraft cannot
    // influence the second.
    MSFSTelemetryAdapter adapter;
    const core::AircraftProfile& profile = flight == 0 ? pmdg737 : fenix;
    std::vector<ReplayRow> seen;
    std::vector<std::optional<std::int64_t>> flap_indices;
    std::vector<std::optional<double>> flap_ratios;
    for (int i = 0; i < 18; ++i) {
      // The packets go in by order of flight, because each pass adds to the adapter's history. The
      // second flight starts at packet 18, so its taxi-out is packet 20.
      const MSFSNormalization result = adapter.normalize_with_diagnostics(packets[flight * 18 + i], profile);
      const TelemetrySample& s = result.sample;
      ASSERT_EQ(result.diagnostics.keys(), kMapKeys);
      ReplayRow row{.phase = phases[i],
                    .on_ground = s.on_ground,
                    .gear_down = s.gear_down,
                    .landing_lights_on = s.landing_lights_on,
                    .strobe_on = s.strobe_on,
                    .beacon_on = s.beacon_on,
                    .any_engine_running = s.any_engine_running};
      if (phases[i] == "touchdown") row.vs_fpm = s.vs_fpm;
      seen.push_back(row);
      // Flaps are collected apart from the row and compared as a whole sequence, since the steps
      // matter more than a single phase.
      flap_indices.push_back(s.flap_index);
      flap_ratios.push_back(s.flap_ratio);
    }
    for (int i = 0; i < 18; ++i) {
      SCOPED_TRACE(phases[i]);
      const ReplayRow want = expected(phases[i], flight == 0 ? -180.0 : -120.0);
      EXPECT_EQ(seen[i].on_ground, want.on_ground);
      EXPECT_EQ(seen[i].gear_down, want.gear_down);
      // On the PMDG the lights come from the cockpit switches (position 2 is on): the
      // SimConnect flags, decoded by the same rules, would always read off.
      EXPECT_EQ(seen[i].landing_lights_on, want.landing_lights_on);
      EXPECT_EQ(seen[i].strobe_on, want.strobe_on);
      EXPECT_EQ(seen[i].beacon_on, want.beacon_on);
      EXPECT_EQ(seen[i].any_engine_running, want.any_engine_running);
      EXPECT_EQ(seen[i].vs_fpm, want.vs_fpm);
    }
    // Flaps: set for departure, retracted in the climb, out again in steps to full.
    EXPECT_THAT(flap_indices, ElementsAreArray(std::vector<std::optional<std::int64_t>>{
                                  0, std::nullopt, 1, 1, 1, 1, 1, 0, 0, 1, 3, 5, 5, 5, 5, 0, 0, 0}));
    // Entry 11 is the final approach, where flap index 5 corresponds to fully extended. Entry 2 is
    // the taxi-out at index 1, an eighth of the travel. Both ratios can be held exactly in binary,
    // so they can be compared without a tolerance.
    EXPECT_EQ(flap_ratios[11], 1.0);
    EXPECT_EQ(flap_ratios[2], 0.125);
  }
}

}  // namespace
}  // namespace flyvane_v2::adapters
