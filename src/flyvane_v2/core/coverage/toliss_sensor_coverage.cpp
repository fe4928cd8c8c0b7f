/*
 * Lists the sensors of the ToLiss A32x member by hand and connects them to the shared gated
 * coverage code. Three row builders give each sensor its provenance: a field of the X-Plane core
 * transport, a dataref from the earlier mapping, or no source at all. toliss_definitions() pushes
 * those rows group by group, and the member spec points to the accessor that keeps the finished
 * list. Variant detection, manifest and readings then go through the shared functions with that
 * spec; the readings builder first drops one argument it does not accept.
 */
#include "flyvane_v2/core/coverage/toliss_sensor_coverage.hpp"

#include <utility>

namespace flyvane_v2::core {

namespace {

// Default for generic rows and fixed for the other two kinds. It is constructed at run time, so
// the definitions must not be requested from another source file's static initializer, which could
// run before this vector exists.
const std::vector<std::string> kTolissConsumers{"diagnostics", "evidence"};
// Attached to mapping rows only; it is a view, so the row builder makes a string of it.
constexpr std::string_view kTolissMappingNotes = "Existing profile mapping retained; real validation is pending.";

// Named arguments for toliss_generic_row(). Name, meaning and field have no useful default and are
// given in each call, while the rest describe an unbounded raw number used for analysis. Boolean
// rows such as on_ground leave both bounds default-constructed.
struct TolissGenericRow {
  std::string name;
  std::string meaning;
  std::string field;  // the payload key and the sample field
  std::string required = "analysis";
  std::string unit = "raw";
  std::string kind = "number";
  Json minimum{};
  Json maximum{};
  std::vector<std::string> consumers = kTolissConsumers;
};

// A verified generic X-Plane core-transport sensor of "Flight State".
ProfileSensorDefinition toliss_generic_row(TolissGenericRow row) {
  // The field is copied into both candidates and sample_attr, so it must not be moved like its
  // neighbours: moving it into the first could leave the second empty. For latitude both end up as
  // "lat".
  return {.name = std::move(row.name),
          .group = "Flight State",
          .meaning = std::move(row.meaning),
          .required = std::move(row.required),
          .candidates = {row.field},
          .sample_attr = row.field,
          .unit = std::move(row.unit),
          .value_kind = std::move(row.kind),
          .min_value = std::move(row.minimum),
          .max_value = std::move(row.maximum),
          .freshness_class = "fast",
          .fallback_policy = "verified_generic_xplane",
          .consumers = std::move(row.consumers),
          .evidence = "xplane_core_transport"};
}

// Named arguments for toliss_mapping_row(). The defaults describe a plain on/off switch, so rows
// with a ratio, index, percentage or mode have to override both kind and unit. Rows of kind
// positive_bool keep the unit "bool".
struct TolissMappingRow {
  std::string name;
  std::string group;
  std::string meaning;
  std::vector<std::string> candidates;
  std::string required = "analysis";
  std::string kind = "bool";
  std::string unit = "bool";
  Json minimum{};
  Json maximum{};
  // Pairs of raw value and decoded value. Both sides are Json because integers are mapped to
  // booleans in one row and to strings in another.
  std::vector<std::pair<Json, Json>> decoder{};
  // Left empty where no sample field is named, as in the gear position and engine rows.
  std::optional<std::string> sample_attr{};
};

// A row of the earlier ToLiss dataref mapping: the add-on's own datarefs are exact.
ProfileSensorDefinition toliss_mapping_row(TolissMappingRow row) {
  // Has to be collected before the return statement, which moves row.candidates away.
  std::vector<std::string> exact;
  for (const std::string& candidate : row.candidates) {
    // Selection is by prefix and keeps the candidate order. The beacon row offers a ckpt/ and a
    // sim/ dataref, and only the ckpt/ one is copied here; a row with nothing but sim/ datarefs,
    // such as gear_handle_down, gets an empty exact list. An add-on dataref under a new prefix
    // would need adding to this test.
    if (candidate.starts_with("ckpt/") || candidate.starts_with("AirbusFBW/")) exact.push_back(candidate);
  }
  // Freshness, fallback policy, consumers, evidence and notes are the same for every mapping row.
  // The row struct has no consumers member, so a mapping row cannot narrow its consumers as a
  // generic row can.
  return {.name = std::move(row.name),
          .group = std::move(row.group),
          .meaning = std::move(row.meaning),
          .required = std::move(row.required),
          .candidates = std::move(row.candidates),
          .exact_candidates = std::move(exact),
          .sample_attr = std::move(row.sample_attr),
          .unit = std::move(row.unit),
          .value_kind = std::move(row.kind),
          .min_value = std::move(row.minimum),
          .max_value = std::move(row.maximum),
          .decoder_values = std::move(row.decoder),
          .freshness_class = "medium",
          .fallback_policy = "existing_toliss_profile_contract",
          .consumers = kTolissConsumers,
          .evidence = "repository_migration_contract",
          .notes = std::string(kTolissMappingNotes)};
}

// A sensor without a verified ToLiss source.
ProfileSensorDefinition toliss_unsupported_row(std::string name, std::string group, std::string meaning) {
  // No candidates and no sample field are set, so the sensor keeps its place in the list with
  // nothing to read. Giving it a source later means replacing the call with one of the other two
  // builders, not just adding a dataref.
  return {.name = std::move(name),
          .group = std::move(group),
          .meaning = std::move(meaning),
          .required = "analysis",
          .consumers = kTolissConsumers,
          .evidence = "no_verified_toliss_source",
          .support_when_missing = "unsupported"};
}

// Group names are repeated as plain strings in the rows, so a misspelling would silently start a
// new group. The order of the pushes is the order of the finished list.
std::vector<ProfileSensorDefinition> toliss_definitions() {
  // Short names for the three row builders, which keep the table below readable: g for transport
  // fields, m for mapped datarefs, u for sensors without a source.
  const auto g = toliss_generic_row;
  const auto m = toliss_mapping_row;
  const auto u = toliss_unsupported_row;
  const std::vector<std::string> approach{"phase", "stable approach", "touchdown", "diagnostics"};
  std::vector<ProfileSensorDefinition> rows;
  // Matches the rows pushed below, counted by group: 21 + 9 + 8 + 8 + 4 + 8 + 3 + 1 + 4 + 9 + 5 =
  // 80. The loops count with what they push, for example four rows from the N1/N2 loops. A
  // different total would still work and only affect reallocation.
  rows.reserve(80);
  // Flight State.
  rows.push_back(g({.name = "latitude", .meaning = "Aircraft latitude.", .field = "lat", .required = "critical",
                    .unit = "deg", .minimum = -90, .maximum = 90, .consumers = {"position", "diagnostics"}}));
  rows.push_back(g({.name = "longitude", .meaning = "Aircraft longitude.", .field = "lon", .required = "critical",
                    .unit = "deg", .minimum = -180, .maximum = 180, .consumers = {"position", "diagnostics"}}));
  rows.push_back(g({.name = "indicated_altitude", .meaning = "Indicated altitude.", .field = "indicated_alt_ft",
                    .required = "critical", .unit = "ft", .minimum = -2000, .maximum = 70000}));
  // Zero lies inside the bounds, so the range alone cannot tell an aircraft on its wheels from a
  // source that reports 0 for want of a value.
  rows.push_back(g({.name = "radio_altitude", .meaning = "Radio altitude, never synthesized from zero absence.",
                    .field = "radio_alt_ft", .required = "critical", .unit = "ft", .minimum = 0, .maximum = 10000,
                    .consumers = approach}));
  // No required level is given, so this height falls back to "analysis", while radio altitude is
  // critical.
  rows.push_back(g({.name = "agl_altitude", .meaning = "Height above ground.", .field = "alt_agl_ft", .unit = "ft",
                    .minimum = 0, .maximum = 70000}));
  rows.push_back(g({.name = "indicated_airspeed", .meaning = "Indicated airspeed.", .field = "ias_kts",
                    .required = "critical", .unit = "kt", .minimum = 0, .maximum = 700}));
  rows.push_back(g({.name = "ground_speed", .meaning = "Ground speed.", .field = "gs_kts", .required = "critical",
                    .unit = "kt", .minimum = 0, .maximum = 1000}));
  // Signed, with climb and descent sharing the same limit; a minimum of 0 would put every descent
  // out of range.
  rows.push_back(g({.name = "vertical_speed", .meaning = "Vertical speed.", .field = "vs_fpm", .required = "critical",
                    .unit = "fpm", .minimum = -15000, .maximum = 15000}));
  rows.push_back(g({.name = "bank", .meaning = "Bank attitude.", .field = "bank_deg", .unit = "deg", .minimum = -180,
                    .maximum = 180}));
  rows.push_back(g({.name = "heading", .meaning = "Heading.", .field = "heading_deg", .unit = "deg", .minimum = 0,
                    .maximum = 360}));
  // Unit and kind must both be stated, because a generic row is otherwise a raw number.
  rows.push_back(g({.name = "on_ground", .meaning = "X-Plane on-ground state.", .field = "on_ground",
                    .required = "critical", .unit = "bool", .kind = "bool",
                    .consumers = {"phase", "touchdown", "diagnostics"}}));
  // One state for the whole aircraft; the nose, left and right gear have separate rows below,
  // without a source.
  rows.push_back(g({.name = "weight_on_wheels", .meaning = "Aggregate weight-on-wheels state.", .field = "wow",
                    .required = "critical", .unit = "bool", .kind = "bool"}));
  // The lower bound is above zero, so a rate of 0 is outside the range, whereas slow motion at 0.5
  // is inside.
  rows.push_back(g({.name = "sim_rate", .meaning = "Simulator time rate.", .field = "sim_rate", .unit = "ratio",
                    .minimum = 0.1, .maximum = 128}));
  // The lower bound is negative so that pushovers and unloaded flight stay within range; level
  // flight reads about 1.
  rows.push_back(g({.name = "vertical_g", .meaning = "Vertical acceleration.", .field = "vertical_g",
                    .required = "critical", .unit = "g", .minimum = -5, .maximum = 10,
                    .consumers = {"touchdown", "diagnostics"}}));
  // From here to the end of the group the values have no verified source, and are listed as
  // unsupported rather than derived from related fields such as indicated airspeed or heading.
  rows.push_back(u("true_airspeed", "Flight State", "True airspeed."));
  rows.push_back(u("mach", "Flight State", "Mach number."));
  rows.push_back(u("pitch", "Flight State", "Pitch attitude."));
  rows.push_back(u("track", "Flight State", "Ground track."));
  rows.push_back(u("wow_nose", "Flight State", "Nose gear weight-on-wheels."));
  rows.push_back(u("wow_left", "Flight State", "Left main gear weight-on-wheels."));
  rows.push_back(u("wow_right", "Flight State", "Right main gear weight-on-wheels."));
  // Gear/Flaps.
  const auto ratio = [&m](std::string name, std::string meaning, std::string candidate, std::string required,
                          std::optional<std::string> sample_attr, std::string group) {
    // Fills in what ratio rows share: kind, unit and the bounds 0 to 1. The arguments are
    // positional and mostly strings, with the group last rather than second as in u, so two
    // swapped arguments would still compile.
    return m({.name = std::move(name), .group = std::move(group), .meaning = std::move(meaning),
              .candidates = {std::move(candidate)}, .required = std::move(required), .kind = "ratio",
              .unit = "ratio", .minimum = 0, .maximum = 1, .sample_attr = std::move(sample_attr)});
  };
  // Relies on the bool defaults. This is where the lever has been put; the three rows that follow
  // report where the gear is, so the two may differ while the gear travels.
  rows.push_back(m({.name = "gear_handle_down", .group = "Gear/Flaps",
                    .meaning = "Gear handle command, not actual gear position.",
                    .candidates = {"sim/cockpit2/controls/gear_handle_down"}, .sample_attr = "gear_down"}));
  // Element 0 is the nose gear, 1 the left main and 2 the right main. The nullopt leaves these
  // positions without a sample field.
  rows.push_back(ratio("nose_gear_position", "Actual nose gear deploy ratio.", "sim/flightmodel2/gear/deploy_ratio[0]",
                       "sop", std::nullopt, "Gear/Flaps"));
  rows.push_back(ratio("left_main_gear_position", "Actual left main gear deploy ratio.",
                       "sim/flightmodel2/gear/deploy_ratio[1]", "sop", std::nullopt, "Gear/Flaps"));
  rows.push_back(ratio("right_main_gear_position", "Actual right main gear deploy ratio.",
                       "sim/flightmodel2/gear/deploy_ratio[2]", "sop", std::nullopt, "Gear/Flaps"));
  rows.push_back(ratio("flap_handle_ratio", "Generic X-Plane flap handle ratio.",
                       "sim/flightmodel2/controls/flap_handle_deploy_ratio", "sop", "flap_ratio", "Gear/Flaps"));
  // An integer from 0 to 4, five positions in all, kept apart from the 0 to 1 handle ratio above.
  // It comes from the add-on's own dataref, which therefore also lands in the exact list.
  rows.push_back(m({.name = "flap_handle_index", .group = "Gear/Flaps",
                    .meaning = "ToLiss flap/slat text selector index.", .candidates = {"AirbusFBW/FlapSlatText"},
                    .required = "sop", .kind = "int", .unit = "index", .minimum = 0, .maximum = 4,
                    .sample_attr = "flap_index"}));
  rows.push_back(u("gear_in_transit", "Gear/Flaps", "Gear transit state."));
  rows.push_back(u("gear_disagreement", "Gear/Flaps", "Gear command/actual disagreement."));
  rows.push_back(u("flaps_in_transit", "Gear/Flaps", "Flap/slat transit state."));
  // Spoilers/Brakes.
  rows.push_back(m({.name = "spoilers_armed", .group = "Spoilers/Brakes", .meaning = "Ground spoilers armed state.",
                    .candidates = {"ckpt/speedbrakeUp/anim"}, .required = "sop", .sample_attr = "spoilers_armed"}));
  // The path differs from that of spoilers_deployed_ratio only in its prefix: cockpit2 is the
  // handle, flightmodel2 the surfaces. Mixing them up would report a command as a movement.
  rows.push_back(ratio("speedbrake_handle_ratio", "Cockpit speedbrake handle command.",
                       "sim/cockpit2/controls/speedbrake_ratio", "analysis", "speedbrake_handle_ratio",
                       "Spoilers/Brakes"));
  rows.push_back(ratio("spoilers_deployed_ratio", "Actual flightmodel spoiler surface deployment.",
                       "sim/flightmodel2/controls/speedbrake_ratio", "analysis", "spoilers_deployed_ratio",
                       "Spoilers/Brakes"));
  // Same dataref as spoilers_deployed_ratio, which keeps the amount, while this row reduces it to
  // a yes or no. The source is a ratio, hence positive_bool instead of the default bool.
  rows.push_back(m({.name = "spoilers_deployed", .group = "Spoilers/Brakes",
                    .meaning = "Actual spoiler deployment derived from flightmodel surfaces.",
                    .candidates = {"sim/flightmodel2/controls/speedbrake_ratio"}, .kind = "positive_bool",
                    .sample_attr = "spoilers_deployed"}));
  // The ratio is listed first in keeping with its role as primary. One kind has to serve both the
  // ratio and the boolean dataref.
  rows.push_back(m({.name = "parking_brake", .group = "Spoilers/Brakes",
                    .meaning = "Parking brake state; ratio is primary and boolean corroborates.",
                    .candidates = {"sim/cockpit2/controls/parking_brake_ratio", "sim/cockpit2/controls/parking_brake"},
                    .required = "sop", .kind = "positive_bool", .sample_attr = "parking_brake_set"}));
  rows.push_back(u("autobrake_mode", "Spoilers/Brakes", "Autobrake selector mode."));
  rows.push_back(u("brake_left", "Spoilers/Brakes", "Left brake application."));
  rows.push_back(u("brake_right", "Spoilers/Brakes", "Right brake application."));
  // Engines.
  for (const int engine : {1, 2}) {
    // Sensor names count engines from 1 and dataref arrays from 0, so both forms are needed:
    // engine 2 gives "engine_2_running" and reads element [1].
    const std::string n = std::to_string(engine);
    const std::string i = std::to_string(engine - 1);
    rows.push_back(m({.name = "engine_" + n + "_running", .group = "Engines",
                      .meaning = "Engine " + n + " combustion state.",
                      .candidates = {"sim/flightmodel2/engines/engine_is_burning_fuel[" + i + "]",
                                     "sim/flightmodel/engine/ENGN_running[" + i + "]"},
                      .required = "sop", .kind = "positive_bool"}));
  }
  // The spool is the outer loop, which lists engine_1_n1, engine_2_n1, engine_1_n2, engine_2_n2.
  // Swapping the loops would change the list order.
  for (const std::string_view spool : {"N1", "N2"}) {
    for (const int engine : {1, 2}) {
      const std::string n = std::to_string(engine);
      // The name takes a lower-case suffix while the dataref keeps the capital letter: engine 2
      // with N1 gives "engine_2_n1" from "N1_percent[1]". The upper bound of 150 leaves room for
      // readings above 100 percent.
      rows.push_back(m({.name = "engine_" + n + (spool == "N1" ? "_n1" : "_n2"), .group = "Engines",
                        .meaning = "Engine " + n + " " + std::string(spool) + ".",
                        .candidates = {"sim/cockpit2/engine/indicators/" + std::string(spool) + "_percent[" +
                                       std::to_string(engine - 1) + "]"},
                        .kind = "number", .unit = "pct", .minimum = 0, .maximum = 150}));
    }
  }
  rows.push_back(u("engine_1_egt", "Engines", "Engine 1 exhaust gas temperature."));
  rows.push_back(u("engine_2_egt", "Engines", "Engine 2 exhaust gas temperature."));
  // Reversers.
  for (const int engine : {1, 2}) {
    const std::string n = std::to_string(engine);
    const std::string i = std::to_string(engine - 1);
    // The annunciator comes first, followed by the cockpit and flight model deploy ratios. The
    // candidates mix a lamp state with ratios, so they share the kind positive_bool. No single one
    // of them is an add-on dataref, so the exact list stays empty.
    rows.push_back(m({.name = "reverser_" + n + "_deployed", .group = "Reversers",
                      .meaning = "Engine " + n + " reverser deployment.",
                      .candidates = {"sim/cockpit2/annunciators/reverser_on[" + i + "]",
                                     "sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[" + i + "]",
                                     "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[" + i + "]"},
                      .kind = "positive_bool"}));
  }
  rows.push_back(u("reverser_1_in_transit", "Reversers", "Engine 1 reverser transit state."));
  rows.push_back(u("reverser_2_in_transit", "Reversers", "Engine 2 reverser transit state."));
  // Lights; the landing light dataref is spelled as the add-on publishes it.
  rows.push_back(m({.name = "beacon", .group = "Lights", .meaning = "Beacon light state.",
                    .candidates = {"ckpt/oh/beaconLight/anim", "sim/cockpit/electrical/beacon_lights_on"},
                    .required = "sop", .sample_attr = "beacon_on"}));
  // Only the ckpt/ dataref counts as exact; the other two are X-Plane's own switch and electrical
  // state.
  rows.push_back(m({.name = "taxi_light", .group = "Lights", .meaning = "Taxi light state.",
                    .candidates = {"ckpt/oh/taxiLight/anim", "sim/cockpit2/switches/taxi_light_on",
                                   "sim/cockpit/electrical/taxi_lights_on"},
                    .required = "sop", .sample_attr = "taxi_lights_on"}));
  // The sole candidate is the right-hand light, which stands for the landing lights as a whole;
  // there is no sim/ alternative as for the other light rows.
  rows.push_back(m({.name = "landing_lights", .group = "Lights", .meaning = "Landing light state.",
                    .candidates = {"ckpt/oh/ladningLightRight/anim"}, .required = "sop",
                    .sample_attr = "landing_lights_on"}));
  rows.push_back(m({.name = "strobe", .group = "Lights", .meaning = "Strobe light state.",
                    .candidates = {"ckpt/oh/strobeLight/anim", "sim/cockpit/electrical/strobe_lights_on"},
                    .required = "sop", .sample_attr = "strobe_on"}));
  rows.push_back(u("nav_light", "Lights", "Navigation light state."));
  rows.push_back(u("logo_light", "Lights", "Logo light state."));
  rows.push_back(u("runway_turnoff_lights", "Lights", "Runway turnoff lights."));
  rows.push_back(u("wing_light", "Lights", "Wing light state."));
  // Passenger Signs.
  rows.push_back(m({.name = "seatbelt_on", .group = "Passenger Signs", .meaning = "Seatbelt sign state.",
                    .candidates = {"ckpt/oh/seatbelts/anim"}, .required = "sop", .sample_attr = "seatbelt_on"}));
  // Raw 0 decodes to false and raw 2 to true. A raw 1 matches neither pair, which fits the rule
  // that AUTO stays unknown; adding an entry for it would turn AUTO into a definite answer.
  rows.push_back(m({.name = "no_smoking_on", .group = "Passenger Signs",
                    .meaning = "No-smoking selector, AUTO remains unknown.", .candidates = {"ckpt/oh/nosmoking/anim"},
                    .decoder = {{0, false}, {2, true}}, .sample_attr = "no_smoking_on"}));
  rows.push_back(u("ped_on", "Passenger Signs", "PED/no-mobile sign state."));
  // Transponder.
  rows.push_back(m({.name = "transponder_mode", .group = "Transponder", .meaning = "ToLiss transponder selector mode.",
                    .candidates = {"ckpt/transponder/mode/anim"}, .required = "sop", .kind = "scalar",
                    .unit = "mode",
                    .decoder = {{4, "STANDBY"}, {3, "ALT_OFF"}, {2, "XPNDR"}, {1, "TA_ONLY"}, {0, "TA_RA"}},
                    .sample_attr = "transponder_mode"}));
  // Anti-Ice, Automation, Optional Systems.
  rows.push_back(u("engine_1_anti_ice", "Anti-Ice", "Engine 1 anti-ice state."));
  rows.push_back(u("engine_2_anti_ice", "Anti-Ice", "Engine 2 anti-ice state."));
  rows.push_back(u("wing_anti_ice", "Anti-Ice", "Wing anti-ice state."));
  rows.push_back(u("probe_heat", "Anti-Ice", "Probe heat state."));
  // The whole Automation group is without a source, so nothing in this list tells which autopilot
  // or guidance mode is engaged.
  rows.push_back(u("ap1", "Automation", "Autopilot channel 1."));
  rows.push_back(u("ap2", "Automation", "Autopilot channel 2."));
  rows.push_back(u("autothrust", "Automation", "Autothrust state."));
  rows.push_back(u("selected_speed", "Automation", "Selected speed."));
  rows.push_back(u("selected_altitude", "Automation", "Selected altitude."));
  rows.push_back(u("lateral_mode", "Automation", "Active lateral mode."));
  rows.push_back(u("vertical_mode", "Automation", "Active vertical mode."));
  rows.push_back(u("localizer_deviation", "Automation", "Localizer deviation."));
  rows.push_back(u("glideslope_deviation", "Automation", "Glideslope deviation."));
  rows.push_back(u("apu_state", "Optional Systems", "APU state."));
  rows.push_back(u("external_power", "Optional Systems", "External power state."));
  rows.push_back(u("battery_state", "Optional Systems", "Battery state."));
  rows.push_back(u("passenger_doors", "Optional Systems", "Passenger door states."));
  rows.push_back(u("cargo_doors", "Optional Systems", "Cargo door states."));
  return rows;
}

std::string toliss_variant_of(const Json& detection, const Json& /*payload*/) {
  // The variant is taken as the detection states it, without a check against known names. A
  // missing entry or one that is not a string gives the fallback, which must stay equal to the
  // spec's unknown_variant.
  const Json* variant = find_entry(detection, "variant");
  return variant != nullptr && variant->is_string() ? variant->get<std::string>() : std::string("unknown_toliss_a32x");
}

}  // namespace

const std::vector<ProfileSensorDefinition>& toliss_sensor_definitions() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const std::vector<ProfileSensorDefinition> definitions = toliss_definitions();
  return definitions;
}

const GatedMemberSpec& toliss_member_spec() {
  // The definitions and variant members hold function addresses, so creating the spec does not
  // build the list. In contrast to the A339 spec, the builder is told to ignore the application
  // and not to annotate the detection, and no detection additions are given. The
  // real_validation_status text appears twice and has to be changed in both places.
  static const GatedMemberSpec spec{
      .profile = "toliss",
      .adapter_label = "ToLiss A32x",
      .coverage_schema = TOLISS_SENSOR_COVERAGE_SCHEMA,
      .transitions_schema = TOLISS_SENSOR_TRANSITIONS_SCHEMA,
      .definitions = &toliss_sensor_definitions,
      .variant = &toliss_variant_of,
      .unknown_variant = "unknown_toliss_a32x",
      .real_validation_status = "pending_controlled_toliss_flight",
      .detection_key = "toliss_detection",
      .application_checks_listener_and_effective = false,
      .generation_from_application = false,
      .annotations = {{"real_validation_status", "pending_controlled_toliss_flight"}},
      .builder_application = BuilderApplication::ignored,
      .builder_annotates_detection = false,
  };
  return spec;
}

std::string detect_toliss_variant(const CoverageDetection& detection, const Json& payload) {
  return gated_variant(toliss_member_spec(), detection, payload);
}

Json toliss_sensor_manifest() { return gated_sensor_manifest(toliss_member_spec()); }

GatedCoverageReadings build_toliss_sensor_readings(const CoverageDetection& detection,
                                                   const GatedReadingsArguments& arguments) {
  // The caller's arguments are const, so the change is made on a copy. Epochs a caller supplies
  // are dropped without an error, and the remaining arguments go through as given.
  GatedReadingsArguments forwarded = arguments;
  forwarded.source_observed_epochs = nullptr;  // this builder takes none
  return build_gated_sensor_readings(toliss_member_spec(), detection, forwarded);
}

}  // namespace flyvane_v2::core
