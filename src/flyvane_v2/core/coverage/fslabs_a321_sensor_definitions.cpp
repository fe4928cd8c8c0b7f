// The FSLabs A321 sensor table, written out row by row: 32 generic rows, 11 raw cockpit
// selectors whose values are watched but never selected, and 93 rows without a verified source.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "flyvane_v2/core/coverage/coverage_table_rows.hpp"
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage.hpp"

namespace flyvane_v2::core {

namespace {

using D = ProfileSensorDefinition;
using Names = std::vector<std::string>;

// Shared default consumer list. It has dynamic initialisation at namespace scope, and the
// factories and the struct default below copy it while rows are built, so the table must not be
// requested from another file's static initialiser that could run earlier.
const Names FSLABS_CONSUMERS{"diagnostics", "evidence"};
// Stands in for the note of a selector row that passes none; the two legacy candidate rows supply
// their own text instead.
constexpr const char* FSLABS_DEFAULT_SELECTOR_NOTE =
    "Observed raw value is never selected until repeated cockpit-transition evidence exists.";

// The factory `U`.
D fslabs_unsourced(std::string name, std::string group, std::string meaning, std::string required = "analysis",
                   std::string evidence = "no_verified_connector_source") {
  // No candidate, unit or range is passed on, so such a row names nothing to read and keeps its
  // sensor listed as a known gap. A caller that wants its own evidence text must also spell out
  // the required level, because the default arguments are positional.
  return unsourced_row<D>(std::move(name), std::move(group), std::move(meaning), std::move(required),
                          std::move(evidence), FSLABS_CONSUMERS);
}

// The optional part of a generic row, filled with designated initialisers so that a row names just
// what differs from the defaults. C++ demands that the initialisers follow the declaration order:
// fields may be skipped, but swapping two of them, such as maximum before minimum, does not
// compile. A field inserted here therefore has to fit the order used by the existing rows.
struct FslabsGeneric {
  Names candidates{};
  // Name of the telemetry sample field that carries the same quantity. It stays unset where a row
  // names only packet variables, as the engine rows do.
  std::optional<std::string> sample_attr{};
  std::optional<std::string> unit{};
  // The rows of this table use "number", "bool", "int" and "percent_ratio"; a row that leaves it
  // out is a plain number.
  std::string kind = "number";
  // The limits are Json so that one field can hold whole numbers such as -2000 as well as
  // fractions such as 0.1. Boolean rows leave both limits default-constructed, as a range says
  // nothing about them.
  Json minimum{};
  Json maximum{};
  std::string freshness = "medium";
  Names consumers = FSLABS_CONSUMERS;
  // Rows about the gear handle and the flaps lower this to "low", because they show a handle or a
  // raw surface percentage and no confirmed configuration.
  std::string confidence = "medium";
  std::string notes{};
};

// The factory `G`.
D fslabs_generic(std::string name, std::string group, std::string meaning, std::string required, FslabsGeneric row) {
  // Fallback policy and evidence are fixed here and not open to the caller, so a row built by this
  // factory always claims the generic SimConnect contract. A sensor read from an add-on variable
  // must not be added through it, or the table would vouch for a source that was never verified.
  return D{.name = std::move(name),
           .group = std::move(group),
           .meaning = std::move(meaning),
           .required = std::move(required),
           .candidates = std::move(row.candidates),
           .sample_attr = std::move(row.sample_attr),
           .unit = std::move(row.unit),
           .value_kind = std::move(row.kind),
           .min_value = std::move(row.minimum),
           .max_value = std::move(row.maximum),
           .freshness_class = std::move(row.freshness),
           .fallback_policy = "verified_generic_simconnect",
           .consumers = std::move(row.consumers),
           .evidence = "existing_connector_generic_simconnect_contract",
           .source_confidence = std::move(row.confidence),
           .notes = std::move(row.notes)};
}

// The factory `C`: every candidate unverified, so an observed raw value is never selected.
D fslabs_selector(std::string name, std::string group, std::string meaning, Names candidates, Names exact,
                  std::string required = "analysis", int maximum = 100, std::string notes = {}) {
  // The copy has to be made before the initialiser below, which moves the candidates away;
  // initialiser clauses run in order, so copying at the unverified field would copy a moved-from
  // list. Deriving the list from the candidates also keeps the two identical: a candidate added to
  // a row is unverified at once, with no second list to maintain.
  Names unverified = candidates;
  return D{.name = std::move(name),
           .group = std::move(group),
           .meaning = std::move(meaning),
           .required = std::move(required),
           .candidates = std::move(candidates),
           .exact_candidates = std::move(exact),
           .unverified_candidates = std::move(unverified),
           .unit = "raw_selector",
           .value_kind = "number",
           .min_value = 0,
           .max_value = maximum,
           .freshness_class = "event",
           .consumers = FSLABS_CONSUMERS,
           .evidence = "connector_transport_proven_semantics_pending_controlled_fslabs_a321_flight",
           .support_when_missing = "unsupported",
           .source_confidence = "unknown",
           .notes = notes.empty() ? std::string(FSLABS_DEFAULT_SELECTOR_NOTE) : std::move(notes)};
}

// A fast flight-state number backed by a sample field.
D fslabs_flight(std::string name, std::string meaning, std::string required, std::string candidate, std::string attr,
                std::string unit, Json minimum, Json maximum, Names consumers = FSLABS_CONSUMERS) {
  // Fixes the group and the "fast" freshness, and leaves kind at "number" and confidence at
  // "medium". It takes a single candidate, so a row with two packet names or a boolean value has
  // to call the generic factory directly, as the on-ground and simulation-rate rows do.
  return fslabs_generic(std::move(name), "Flight State", std::move(meaning), std::move(required),
                        {.candidates = {std::move(candidate)}, .sample_attr = std::move(attr), .unit = std::move(unit),
                         .minimum = std::move(minimum), .maximum = std::move(maximum), .freshness = "fast",
                         .consumers = std::move(consumers)});
}

// Appends 23 rows, 15 generic and 8 without a source. The group text here must stay equal to the
// one written inside the flight factory, since rows of both origins belong to the same group.
void fslabs_flight_state(std::vector<D>& d) {
  const std::string g = "Flight State";
  d.push_back(fslabs_flight("latitude", "Aircraft latitude.", "critical", "PLANE LATITUDE", "lat", "deg", -90, 90,
                            {"position", "diagnostics"}));
  d.push_back(fslabs_flight("longitude", "Aircraft longitude.", "critical", "PLANE LONGITUDE", "lon", "deg", -180, 180,
                            {"position", "diagnostics"}));
  // Kept apart from the indicated altitude below: the range is the same, but this row is only
  // "analysis" while the indicated one is "critical". The lower limit of -2000 ft leaves room for
  // fields below sea level and for low pressure settings.
  d.push_back(fslabs_flight("pressure_altitude", "MSL pressure altitude; never an RA replacement.", "analysis",
                            "PLANE ALTITUDE", "alt_msl_ft", "ft", -2000, 70000));
  d.push_back(fslabs_flight("indicated_altitude", "Indicated altitude.", "critical", "INDICATED ALTITUDE",
                            "indicated_alt_ft", "ft", -2000, 70000));
  // The range includes 0 because a radio height of zero is valid on the ground, so the limits
  // alone cannot reject a zero in flight. That case depends on the guarded packet: with "SIM ON
  // GROUND" 0 and "RADIO HEIGHT" 0 the reading is nulled before this row is evaluated, while with
  // "SIM ON GROUND" 1 the same zero stays.
  d.push_back(fslabs_flight("radio_altitude", "Radio altitude; missing and invalid airborne zero remain unavailable.",
                            "critical", "RADIO HEIGHT", "radio_alt_ft", "ft", 0, 10000,
                            {"phase", "stable approach", "touchdown", "diagnostics"}));
  // Has its own variable and sample field although its limits equal those of the radio altitude,
  // so a missing radio height shows up as missing and is not quietly filled from this one.
  d.push_back(fslabs_flight("agl_altitude", "AGL altitude kept distinct from radio altitude.", "analysis",
                            "PLANE ALT ABOVE GROUND", "alt_agl_ft", "ft", 0, 10000));
  d.push_back(fslabs_flight("indicated_airspeed", "Indicated airspeed.", "critical", "AIRSPEED INDICATED", "ias_kts",
                            "kt", 0, 700));
  d.push_back(fslabs_unsourced("true_airspeed", g, "True airspeed."));
  d.push_back(fslabs_flight("ground_speed", "Ground speed.", "critical", "GROUND VELOCITY", "gs_kts", "kt", 0, 1000));
  d.push_back(fslabs_unsourced("mach", g, "Mach number."));
  d.push_back(fslabs_flight("vertical_speed", "Vertical speed.", "critical", "VERTICAL SPEED", "vs_fpm", "fpm", -15000,
                            15000));
  d.push_back(fslabs_flight("pitch", "Pitch attitude.", "analysis", "PLANE PITCH DEGREES", "pitch_deg", "deg", -90, 90));
  d.push_back(fslabs_flight("bank", "Bank attitude.", "analysis", "PLANE BANK DEGREES", "bank_deg", "deg", -180, 180));
  // Both ends are allowed, so a source may report north as 0 or as 360.
  d.push_back(fslabs_flight("heading", "True heading.", "analysis", "PLANE HEADING DEGREES TRUE", "heading_deg", "deg",
                            0, 360));
  d.push_back(fslabs_unsourced("track", g, "Ground track."));
  // Built with the generic factory because the flight factory would make it a number. It is the
  // generic ground indication; the three weight-on-wheels rows after it stay without a source,
  // since one aircraft-wide flag cannot tell which leg is loaded.
  d.push_back(fslabs_generic("on_ground", g, "Generic SimConnect on-ground state.", "critical",
                             {.candidates = {"SIM ON GROUND"}, .sample_attr = "on_ground", .unit = "bool",
                              .kind = "bool", .freshness = "fast", .consumers = {"phase", "touchdown", "diagnostics"}}));
  d.push_back(fslabs_unsourced("wow_nose", g, "Nose weight-on-wheels state."));
  d.push_back(fslabs_unsourced("wow_left", g, "Left main weight-on-wheels state."));
  d.push_back(fslabs_unsourced("wow_right", g, "Right main weight-on-wheels state."));
  // Two packet spellings are listed for one quantity. The minimum of 0.1 keeps slow motion in
  // range and puts a rate of 0 outside it, so a zero is not taken for a valid rate; the paused
  // state has its own row.
  d.push_back(fslabs_generic("sim_rate", g, "Simulator rate.", "analysis",
                             {.candidates = {"SIMULATION RATE", "sim_rate"}, .sample_attr = "sim_rate",
                              .unit = "ratio", .minimum = 0.1, .maximum = 128, .freshness = "fast"}));
  d.push_back(fslabs_unsourced("paused", g, "Simulator paused state."));
  d.push_back(fslabs_unsourced("slew_reposition", g, "Slew or reposition state."));
  d.push_back(fslabs_flight("vertical_g", "Vertical acceleration.", "critical", "G FORCE", "vertical_g", "g", -5, 10,
                            {"touchdown", "diagnostics"}));
}

// Appends 17 rows, 6 generic and 11 without a source. Handle positions have sources, but the
// actual gear, slat and landing-configuration rows do not, and nothing here derives them from the
// handles.
void fslabs_gear_flaps(std::vector<D>& d) {
  const std::string g = "Gear/Flaps";
  // The sample field is called "gear_down" but the row describes the handle alone: with the handle
  // down and the legs still travelling, it reads true. Hence the low confidence and the separate
  // rows for the actual gear.
  d.push_back(fslabs_generic("gear_handle_down", g, "Gear handle command, not actual gear position.", "analysis",
                             {.candidates = {"GEAR HANDLE POSITION"}, .sample_attr = "gear_down", .unit = "bool",
                              .kind = "bool", .confidence = "low",
                              .notes = "Handle-only evidence cannot assert actual gear state."}));
  d.push_back(fslabs_unsourced("nose_gear_position", g, "Actual nose gear position.", "sop"));
  d.push_back(fslabs_unsourced("left_main_gear_position", g, "Actual left main gear position.", "sop"));
  d.push_back(fslabs_unsourced("right_main_gear_position", g, "Actual right main gear position.", "sop"));
  d.push_back(fslabs_unsourced("all_gear_down", g, "Aggregate actual gear-down state.", "sop"));
  d.push_back(fslabs_unsourced("all_gear_up", g, "Aggregate actual gear-up state."));
  d.push_back(fslabs_unsourced("gear_in_transit", g, "Actual gear transit state."));
  d.push_back(fslabs_unsourced("gear_disagreement", g, "Gear command/actual disagreement."));
  d.push_back(fslabs_unsourced("gear_unsafe", g, "Unsafe gear indication."));
  d.push_back(fslabs_generic(
      "flap_handle_index", g, "Raw flap handle index; CEO/neo detent labels are not inferred.", "analysis",
      {.candidates = {"FLAPS HANDLE INDEX"}, .sample_attr = "flap_index", .unit = "index", .kind = "int",
       .minimum = 0, .maximum = 10, .confidence = "low",
       .notes = "Diagnostic raw index only; not a deterministic landing-configuration verdict."}));
  // Shares its packet variable with the flap handle percent row below, but expects 0 to 1 where
  // that one expects 0 to 100. A half-extended handle is thus 0.5 here and 50 there, so unit, kind
  // and limits must be changed together.
  d.push_back(fslabs_generic("flap_handle_ratio", g, "Flap handle ratio, distinct from actual surfaces.", "analysis",
                             {.candidates = {"FLAPS HANDLE PERCENT"}, .sample_attr = "flap_ratio", .unit = "ratio",
                              .kind = "percent_ratio", .minimum = 0, .maximum = 1, .confidence = "low"}));
  // Deduction turns the literals into plain character pointers, which gives the three tuples one
  // type despite their different text lengths, as the braced list requires. These rows name no
  // sample field, so the packet variable is their one listed source.
  for (const auto& [name, meaning, candidate] :
       {std::tuple{"flap_handle_percent", "Flap handle percent.", "FLAPS HANDLE PERCENT"},
        std::tuple{"flap_left_percent", "Left actual trailing-edge flap percent.", "TRAILING EDGE FLAPS LEFT PERCENT"},
        std::tuple{"flap_right_percent", "Right actual trailing-edge flap percent.",
                   "TRAILING EDGE FLAPS RIGHT PERCENT"}}) {
    d.push_back(fslabs_generic(name, g, meaning, "analysis",
                               {.candidates = {candidate}, .unit = "pct", .minimum = 0, .maximum = 100,
                                .confidence = "low"}));
  }
  d.push_back(fslabs_unsourced("slat_state", g, "Slat state."));
  d.push_back(fslabs_unsourced("flaps_in_transit", g, "Flap/slat transit state."));
  // Needs its own evidence text: flap values do exist, but what a detent means differs by variant,
  // so the gap lies in the meaning and not in the transport.
  d.push_back(fslabs_unsourced("landing_configuration", g, "Validated Airbus landing configuration.", "sop",
                               "variant_detent_semantics_unproven"));
}

// Appends 16 rows: one generic, one selector and 14 without a source. Armed, commanded and
// deployed states have separate rows so that one is never reported as proof of another.
void fslabs_spoilers_brakes(std::vector<D>& d) {
  const std::string g = "Spoilers/Brakes";
  d.push_back(fslabs_unsourced("speedbrake_handle", g, "Speedbrake handle position."));
  d.push_back(fslabs_unsourced("spoilers_armed", g, "Ground spoilers armed state, distinct from deployment.", "sop"));
  d.push_back(fslabs_unsourced("flight_spoilers_deployed", g, "Actual flight spoiler deployment."));
  d.push_back(fslabs_unsourced("ground_spoilers_deployed", g, "Actual ground spoiler deployment."));
  d.push_back(fslabs_unsourced("spoiler_left_ratio", g, "Left spoiler deployment ratio."));
  d.push_back(fslabs_unsourced("spoiler_right_ratio", g, "Right spoiler deployment ratio."));
  d.push_back(fslabs_unsourced("spoiler_auto_deployment", g, "Automatic touchdown deployment."));
  d.push_back(fslabs_generic("parking_brake", g, "Generic SimConnect parking brake state.", "sop",
                             {.candidates = {"BRAKE PARKING POSITION"}, .sample_attr = "parking_brake_set",
                              .unit = "bool", .kind = "bool", .consumers = {"SOP", "diagnostics"}}));
  // Separate from the generic parking brake row above, so this unproven name cannot influence that
  // reading. The 100 merely repeats the default maximum, which has to be written out to reach the
  // notes argument behind it.
  d.push_back(fslabs_selector("parking_brake_legacy_candidate", g, "Historical parent-profile parking-brake candidate.",
                              {"L:FSLABS_PARK_BRAKE_POS"}, {"L:FSLABS_PARK_BRAKE_POS"}, "analysis", 100,
                              "Not registered by the current connector; retained only for compatibility audit."));
  d.push_back(fslabs_unsourced("brake_left", g, "Left brake application ratio."));
  d.push_back(fslabs_unsourced("brake_right", g, "Right brake application ratio."));
  d.push_back(fslabs_unsourced("brake_pressure", g, "Brake hydraulic pressure."));
  d.push_back(fslabs_unsourced("autobrake_mode", g, "Autobrake selector technical mode."));
  d.push_back(fslabs_unsourced("autobrake_armed", g, "Autobrake armed state."));
  d.push_back(fslabs_unsourced("autobrake_active", g, "Autobrake active state."));
  d.push_back(fslabs_unsourced("autobrake_disarmed", g, "Autobrake disarm state."));
}

// Appends 26 rows in two groups: 10 generic and 6 unsourced rows under "Engines", then 10 under
// "Reversers". Engine numbers are part of both the row name and the indexed variable, so engine 2
// running reads "GENERAL ENG COMBUSTION:2".
void fslabs_engines_reversers(std::vector<D>& d) {
  const std::string g = "Engines";
  // The loop variable is a std::string because joining it to a literal with + would not compile
  // for two character pointers.
  for (const std::string n : {"1", "2"}) {
    d.push_back(fslabs_generic("engine_" + n + "_running", g, "Engine " + n + " combustion state.", "sop",
                               {.candidates = {"GENERAL ENG COMBUSTION:" + n}, .unit = "bool", .kind = "bool",
                                .consumers = {"phase", "SOP", "diagnostics"}}));
  }
  for (const std::string n : {"1", "2"}) {
    d.push_back(fslabs_generic("engine_" + n + "_starter", g, "Engine " + n + " starter state.", "analysis",
                               {.candidates = {"GENERAL ENG STARTER:" + n}, .unit = "bool", .kind = "bool"}));
  }
  // The spool is the outer loop, so the order is engine 1 N1, engine 2 N1, engine 1 N2, engine 2
  // N2. The variable keeps the capitals, as in "TURB ENG N1:2", while the row name uses lower
  // case, as in "engine_2_n1". The limit of 120 percent leaves room for readings above 100.
  for (const std::string spool : {"N1", "N2"}) {
    for (const std::string n : {"1", "2"}) {
      d.push_back(fslabs_generic("engine_" + n + "_" + (spool == "N1" ? "n1" : "n2"), g,
                                 "Engine " + n + " " + spool + ".", "analysis",
                                 {.candidates = {"TURB ENG " + spool + ":" + n}, .unit = "pct", .minimum = 0,
                                  .maximum = 120}));
    }
  }
  for (const std::string n : {"1", "2"}) {
    d.push_back(fslabs_unsourced("engine_" + n + "_egt", g, "Engine " + n + " exhaust gas temperature."));
  }
  for (const std::string n : {"1", "2"}) {
    d.push_back(fslabs_generic("engine_" + n + "_fuel_flow", g, "Engine " + n + " fuel flow.", "analysis",
                               {.candidates = {"ENG FUEL FLOW PPH:" + n}, .unit = "pph", .minimum = 0,
                                .maximum = 100000}));
  }
  for (const std::string n : {"1", "2"}) {
    d.push_back(fslabs_unsourced("throttle_" + n, g, "Engine " + n + " throttle lever position."));
  }
  for (const std::string n : {"1", "2"}) {
    d.push_back(fslabs_unsourced("engine_" + n + "_anti_ice", g, "Engine " + n + " anti-ice state."));
  }
  // The % marks the place of the engine number. These five templates must yield ten rows, two
  // each, for the table to reach 136. The lambda passes "Reversers" as the group in place of the
  // "Engines" text used above.
  per_engine_rows({{"reverser_%_commanded", "Engine % reverser command."},
                   {"reverser_%_in_transit", "Engine % reverser unlocked/in transit."},
                   {"reverser_%_deployed", "Engine % actual reverser deployment."},
                   {"reverser_%_ratio", "Engine % reverser deployment ratio."},
                   {"reverse_thrust_%_active", "Engine % reverse thrust active."}},
                  [&](std::string name, std::string meaning) { d.push_back(fslabs_unsourced(std::move(name), "Reversers", std::move(meaning))); });
}

// Appends 17 rows: 6 raw selectors and 11 without a source. Each raw selector is paired with
// unsourced "validated" rows, so a switch position can be recorded while the light state itself
// stays unsupported until the meaning of the positions is proven.
void fslabs_lights(std::vector<D>& d) {
  const std::string g = "Lights";
  const std::string unproven = "selector_semantics_unproven";
  // All four names are watched, but only the first two are listed as exact; the other add-on name
  // and the generic "LIGHT BEACON" are not. Being exact does not make a name selectable, as the
  // factory marks all four as unverified.
  d.push_back(fslabs_selector("beacon_selector", g, "Beacon selector raw candidate.",
                              {"VC_OVHD_EXTLT_BEACON_SWITCH", "L:VC_OVHD_EXTLT_Beacon_Switch",
                               "L:FSLABS_OVHD_EXTLT_BEACON", "LIGHT BEACON"},
                              {"VC_OVHD_EXTLT_BEACON_SWITCH", "L:VC_OVHD_EXTLT_Beacon_Switch"}, "sop"));
  d.push_back(fslabs_unsourced("beacon", g, "Validated beacon state.", "sop", unproven));
  d.push_back(fslabs_selector("nose_light_selector", g, "Nose light OFF/TAXI/TAKEOFF selector raw candidate.",
                              {"VC_OVHD_EXTLT_NOSE_SWITCH", "L:VC_OVHD_EXTLT_Nose_Switch", "L:FSLABS_OVHD_EXTLT_TAXI",
                               "LIGHT TAXI"},
                              {"VC_OVHD_EXTLT_NOSE_SWITCH", "L:VC_OVHD_EXTLT_Nose_Switch"}, "sop"));
  d.push_back(fslabs_unsourced("taxi_light", g, "Validated taxi-light effective state.", "sop", unproven));
  // Left and right have only side-specific names. The generic "LIGHT LANDING" appears in the
  // legacy aggregate row instead, because a single value cannot say which side is on.
  d.push_back(fslabs_selector("landing_left_selector", g, "Left landing-light selector raw candidate.",
                              {"VC_OVHD_EXTLT_LAND_L_SWITCH", "L:VC_OVHD_EXTLT_Land_L_Switch"},
                              {"VC_OVHD_EXTLT_LAND_L_SWITCH", "L:VC_OVHD_EXTLT_Land_L_Switch"}, "sop"));
  d.push_back(fslabs_selector("landing_right_selector", g, "Right landing-light selector raw candidate.",
                              {"VC_OVHD_EXTLT_LAND_R_SWITCH", "L:VC_OVHD_EXTLT_Land_R_Switch"},
                              {"VC_OVHD_EXTLT_LAND_R_SWITCH", "L:VC_OVHD_EXTLT_Land_R_Switch"}, "sop"));
  d.push_back(fslabs_unsourced("landing_left", g, "Validated left landing-light state.", "sop", unproven));
  d.push_back(fslabs_unsourced("landing_right", g, "Validated right landing-light state.", "sop", unproven));
  d.push_back(fslabs_selector(
      "landing_lights_legacy_candidate", g, "Historical aggregate landing-light candidate.",
      {"L:FSLABS_OVHD_EXTLT_LANDING", "LIGHT LANDING"}, {"L:FSLABS_OVHD_EXTLT_LANDING"}, "analysis", 100,
      "Historical LVar is not registered by the current connector; generic exact-profile equivalence is unproven."));
  // Depends on both sides, hence the separate evidence text: with the left light known and the
  // right one missing, the aggregate is unknown and must not be read as off.
  d.push_back(fslabs_unsourced("landing_lights", g, "Validated landing-light aggregate; missing side is never OFF.",
                               "sop", "component_selector_semantics_unproven"));
  d.push_back(fslabs_selector("strobe_selector", g, "Strobe selector raw candidate.",
                              {"VC_OVHD_EXTLT_STROBE_SWITCH", "L:VC_OVHD_EXTLT_Strobe_Switch",
                               "L:FSLABS_OVHD_EXTLT_STROBE", "LIGHT STROBE"},
                              {"VC_OVHD_EXTLT_STROBE_SWITCH", "L:VC_OVHD_EXTLT_Strobe_Switch"}, "sop"));
  d.push_back(fslabs_unsourced("strobe", g, "Validated strobe state.", "sop", unproven));
  d.push_back(fslabs_unsourced("nav_light", g, "Navigation light state."));
  d.push_back(fslabs_unsourced("logo_light", g, "Logo light state."));
  d.push_back(fslabs_unsourced("runway_turnoff_left", g, "Left runway turnoff light."));
  d.push_back(fslabs_unsourced("runway_turnoff_right", g, "Right runway turnoff light."));
  d.push_back(fslabs_unsourced("wing_light", g, "Wing light state."));
}

// Appends 9 rows: 4 raw selectors and 5 without a source. The group variable is reused for the
// second section; rows already added are unaffected because the factories take the group by value.
void fslabs_signs_transponder(std::vector<D>& d) {
  std::string g = "Passenger Signs";
  d.push_back(fslabs_selector("seatbelt_mode", g, "Seatbelt technical selector mode candidate.",
                              {"VC_OVHD_SIGNS_SEATBELTS_SWITCH", "FSLABS_A321_SIGNS_SEATBELTS_SWITCH",
                               "L:VC_OVHD_SIGNS_SeatBelts_Switch", "L:FSLABS_SIGNS_SEATBELT",
                               "CABIN SEATBELTS ALERT SWITCH"},
                              {"VC_OVHD_SIGNS_SEATBELTS_SWITCH", "FSLABS_A321_SIGNS_SEATBELTS_SWITCH",
                               "L:VC_OVHD_SIGNS_SeatBelts_Switch"},
                              "sop"));
  // The raw switch position sits in the row above; turning it into on or off needs a value table,
  // for example to place a middle position, and that table is unproven.
  d.push_back(fslabs_unsourced("seatbelt_on", g, "Validated derived seatbelt state; rule remains non-penalizing.",
                               "sop", "selector_value_table_unproven"));
  d.push_back(fslabs_selector("no_smoking_mode", g, "No-smoking technical selector mode candidate.",
                              {"VC_OVHD_SIGNS_NOSMOKING_SWITCH", "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH",
                               "L:VC_OVHD_SIGNS_NoSmoking_Switch", "CABIN NO SMOKING ALERT SWITCH"},
                              {"VC_OVHD_SIGNS_NOSMOKING_SWITCH", "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH",
                               "L:VC_OVHD_SIGNS_NoSmoking_Switch"}));
  // "analysis" is the default level, written out only because the evidence argument comes after
  // it.
  d.push_back(fslabs_unsourced("no_smoking_on", g, "Validated derived no-smoking state.", "analysis",
                               "selector_value_table_unproven"));
  d.push_back(fslabs_unsourced("ped_no_mobile", g, "PED/no-mobile sign state."));

  g = "Transponder";
  // The list serves as both the candidates and the exact names of its row, so it is passed as a
  // copy each time; moving it into the first argument could leave the second one empty.
  const Names atc{"VC_PED_ATCXPDR_1_2_SWITCH", "FSLABS_A321_XPDR_1_2_SWITCH", "L:VC_PED_ATCXPDR_1_2_Switch"};
  const Names reporting{"VC_PED_ATCXPDR_ALT_RPTG_SWITCH", "FSLABS_A321_XPDR_ALT_RPTG_SWITCH",
                        "L:VC_PED_ATCXPDR_ALT_RPTG_Switch"};
  // The maximum drops from the default 100 to 20, so a raw value of 50 would be in range for a
  // light switch but not for this selector.
  d.push_back(fslabs_selector("atc_system_selector", g, "ATC system 1/2 selector raw candidate.", atc, atc, "sop", 20));
  d.push_back(fslabs_selector("altitude_reporting_selector", g, "Altitude reporting selector raw candidate.", reporting,
                              reporting, "sop", 20));
  d.push_back(fslabs_unsourced("transponder_operating_mode", g, "Transponder operating mode."));
  d.push_back(fslabs_unsourced("transponder_ta_ra", g, "Validated TA/RA state requiring sufficient component evidence.",
                               "sop", "component_semantics_unproven"));
}

// Appends 28 rows, none with a source: 6 for anti-ice, 18 for automation and 4 optional ones.
void fslabs_systems(std::vector<D>& d) {
  std::string g = "Anti-Ice";
  // A command row, distinct from "engine_1_anti_ice" in the engine group, which stands for the
  // state. Keep the two names apart when either gains a source.
  d.push_back(fslabs_unsourced("engine_1_anti_ice_commanded", g, "Engine 1 anti-ice command."));
  d.push_back(fslabs_unsourced("engine_2_anti_ice_commanded", g, "Engine 2 anti-ice command."));
  d.push_back(fslabs_unsourced("wing_anti_ice_commanded", g, "Wing anti-ice command."));
  d.push_back(fslabs_unsourced("probe_heat", g, "Probe heat state."));
  d.push_back(fslabs_unsourced("window_heat", g, "Window heat state."));
  d.push_back(fslabs_unsourced("pitot_static_heat", g, "Pitot/static heat state."));

  g = "Automation";
  // These rows differ in name and meaning alone, so they take the default level "analysis" and the
  // default evidence. A mode that gets a verified source has to leave this list and be built by
  // another factory.
  for (const auto& [name, meaning] :
       {std::pair{"ap1", "Autopilot 1 engaged."}, std::pair{"ap2", "Autopilot 2 engaged."},
        std::pair{"any_autopilot", "Any autopilot channel engaged."}, std::pair{"fd_captain", "Captain flight director."},
        std::pair{"fd_first_officer", "First officer flight director."}, std::pair{"autothrust_armed", "Autothrust armed."},
        std::pair{"autothrust_active", "Autothrust active."}, std::pair{"selected_speed", "Selected speed."},
        std::pair{"managed_speed", "Managed speed state."}, std::pair{"selected_altitude", "Selected altitude."},
        std::pair{"managed_altitude", "Managed altitude state."}, std::pair{"loc", "Localizer mode/capture."},
        std::pair{"glideslope", "Glideslope mode/capture."}, std::pair{"approach_mode", "Approach mode."},
        std::pair{"lateral_mode", "Active lateral mode."}, std::pair{"vertical_mode", "Active vertical mode."},
        std::pair{"localizer_deviation", "Localizer deviation."},
        std::pair{"glideslope_deviation", "Glideslope deviation."}}) {
    d.push_back(fslabs_unsourced(name, g, meaning));
  }

  g = "Optional Systems";
  // The four rows of this section are the only ones with the level "optional".
  d.push_back(fslabs_unsourced("apu_master", g, "APU master switch.", "optional"));
  d.push_back(fslabs_unsourced("apu_running", g, "APU running state.", "optional"));
  d.push_back(fslabs_unsourced("external_power", g, "External power state.", "optional"));
  d.push_back(fslabs_unsourced("doors", g, "Door states and indexes.", "optional", "door_index_semantics_unproven"));
}

}  // namespace

// Builds the table on the first call and returns the same vector afterwards. Initialisation of a
// local static is thread-safe, and the vector is const, so callers may keep the reference and
// share it between threads without locking until static destruction at exit.
const std::vector<ProfileSensorDefinition>& fslabs_a321_sensor_definitions() {
  static const std::vector<ProfileSensorDefinition> definitions = [] {
    std::vector<D> d;
    // Capacity only, not a check: a row added or dropped below still builds, but the count of 136
    // stated in the header would then be wrong. The sections give 23 + 17 + 16 + 26 + 17 + 9 + 28
    // = 136.
    d.reserve(136);
    // The order of these calls is the table order that callers see, and each section only appends,
    // so moving a call reorders the definitions without changing any row.
    fslabs_flight_state(d);
    fslabs_gear_flaps(d);
    fslabs_spoilers_brakes(d);
    fslabs_engines_reversers(d);
    fslabs_lights(d);
    fslabs_signs_transponder(d);
    fslabs_systems(d);
    return d;
  }();
  return definitions;
}

}  // namespace flyvane_v2::core
