/*
 * Lists, sensor by sensor, which X-Plane datarefs can supply a value for the Zibo 737-800, and
 * packs that list into one spec for the shared gated-coverage helpers. zibo_sources feeds
 * zibo_sensor_definitions, and zibo_member_spec holds the address of that function beside the
 * address of zibo_variant_of. The public functions at the end hand the spec to the gated helpers
 * and add no logic of their own. The lasting state is two const function-local statics, each built
 * on first use, so callers need no setup call.
 */
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"

#include <string>
#include <array>
#include <utility>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::string_view kZiboCandidateEvidence =
    "custom_semantics_pending_controlled_zibo_flight;generic_xplane_transport_verified";

// What differs between the candidate-then-generic rows; freshness, fallback, confidence and
// evidence are fixed in the function below. A row that leaves kind out is a "bool", so a sensor
// with more than two values has to name its kind, as transponder_mode does.
struct ZiboCandidateOptions {
  std::optional<std::string> sample_attr{};
  std::string kind = "bool";
  std::optional<std::string> aggregate{};
  std::string notes;
};

// The Zibo's own datarefs first, as candidate evidence only (exact and unverified: observed,
// never selected), then the generic ones the value comes from.
SensorSourceSpec zibo_candidate_then_generic(std::vector<std::string> custom, std::vector<std::string> generic,
                                             ZiboCandidateOptions options) {
  // Copied rather than moved, because custom is read twice more below. The copy keeps the given
  // order, so the Zibo names come before the generic ones in the candidate list.
  std::vector<std::string> candidates = custom;
  candidates.insert(candidates.end(), generic.begin(), generic.end());
  // The same Zibo names go into both exact and unverified, while the generic names go into
  // neither. For taxi_light that means four candidates, of which the first two are marked. A name
  // added to the custom list is therefore marked unverified without further work.
  return source(std::move(candidates), {.exact = custom,
                                        .unverified = custom,
                                        .sample_attr = std::move(options.sample_attr),
                                        .kind = std::move(options.kind),
                                        .freshness = "event",
                                        .fallback = "verified_generic_xplane",
                                        .confidence = "medium",
                                        .evidence = std::string(kZiboCandidateEvidence),
                                        .aggregate = std::move(options.aggregate),
                                        .notes = std::move(options.notes)});
}

// The shared X-Plane rows go in first and the rows below are assigned by key afterwards, so where
// both set the same key the assignment here stands. Moving a helper call further down could undo
// that.
SensorSourceTable zibo_sources() {
  SensorSourceTable table;
  add_xplane_flight_state_sources(table);
  add_xplane_gear_and_brake_sources(table, "Generic handle command is distinct from actual deploy ratios.");
  table["flap_handle_ratio"] = xplane_generic_source({"sim/flightmodel2/controls/flap_handle_deploy_ratio"},
                                                     {.sample_attr = "flap_ratio", .kind = "ratio"});
  table["beacon"] = xplane_generic_source({"sim/cockpit/electrical/beacon_lights_on"},
                                          {.sample_attr = "beacon_on", .kind = "bool", .freshness = "event"});
  table["taxi_light"] = zibo_candidate_then_generic(
      {"laminar/B738/toggle_switch/taxi_light_brightness_pos", "laminar/B738/switch/taxi_light_brightness_pos"},
      {"sim/cockpit2/switches/taxi_light_on", "sim/cockpit/electrical/taxi_lights_on"},
      {.sample_attr = "taxi_lights_on",
       .notes = "Brightness selector values remain candidate evidence; generic light state is primary."});
  // Each side lists its direct and its retractable selector as candidates, but has a single
  // generic switch: index 0 for left, index 1 for right.
  table["landing_left"] = zibo_candidate_then_generic(
      {"laminar/B738/switch/land_lights_left_pos", "laminar/B738/switch/land_lights_ret_left_pos"},
      {"sim/cockpit2/switches/landing_lights_switch[0]"},
      {.notes = "Direct and retractable selector combination needs controlled-flight confirmation."});
  table["landing_right"] = zibo_candidate_then_generic(
      {"laminar/B738/switch/land_lights_right_pos", "laminar/B738/switch/land_lights_ret_right_pos"},
      {"sim/cockpit2/switches/landing_lights_switch[1]"},
      {.notes = "Direct and retractable selector combination needs controlled-flight confirmation."});
  // Covers both sides in one row, with the four selectors of the two rows above and both generic
  // switch indexes. It is the one row written in this function that sets an aggregate, since two
  // generic switches have to give one value.
  table["landing_lights"] = zibo_candidate_then_generic(
      {"laminar/B738/switch/land_lights_left_pos", "laminar/B738/switch/land_lights_right_pos",
       "laminar/B738/switch/land_lights_ret_left_pos", "laminar/B738/switch/land_lights_ret_right_pos"},
      {"sim/cockpit2/switches/landing_lights_switch[0]", "sim/cockpit2/switches/landing_lights_switch[1]"},
      {.sample_attr = "landing_lights_on", .aggregate = "all_verified_any",
       .notes = "Existing 0/5 selector decoding remains unverified here; generic switches are selected."});
  // The selector position has no generic counterpart in this table, so it is listed as unverified
  // only, with a range of -1 to 1. The same dataref returns in the strobe row below as a candidate
  // beside a generic on/off state.
  table["strobe_mode"] = unverified_source(
      {"laminar/B738/toggle_switch/position_light_pos"},
      {.notes = "OFF/STEADY/STROBE technical selector semantics await controlled-flight evidence.",
       .minimum = -1, .maximum = 1});
  table["strobe"] = zibo_candidate_then_generic(
      {"laminar/B738/toggle_switch/position_light_pos"}, {"sim/cockpit/electrical/strobe_lights_on"},
      {.sample_attr = "strobe_on",
       .notes = "Position/strobe selector remains candidate-only; generic strobe state is selected."});
  // Mode and effective state are kept as two sensors: this one is the three-position selector,
  // range 0 to 2, while seatbelt_on is a bool with generic sources. AUTO alone does not tell
  // whether the sign is lit, so the one cannot be derived from the other.
  table["seatbelt_mode"] = unverified_source(
      {"laminar/B738/toggle_switch/seatbelt_sign_pos"},
      {.notes = "0=OFF/1=AUTO/2=ON is retained as candidate technical evidence.", .minimum = 0, .maximum = 2});
  table["seatbelt_on"] = zibo_candidate_then_generic(
      {"laminar/B738/toggle_switch/seatbelt_sign_pos"},
      {"sim/cockpit2/switches/fasten_seat_belts", "sim/cockpit/switches/fasten_seat_belts",
       "sim/cockpit2/annunciators/fasten_seatbelt"},
      {.sample_attr = "seatbelt_on",
       .notes = "AUTO remains technical candidate evidence; generic effective state is selected."});
  table["no_smoking_mode"] = unverified_source(
      {"laminar/B738/toggle_switch/no_smoking_pos"},
      {.notes = "OFF/AUTO/ON selector semantics remain candidate-only in diagnostics.", .minimum = 0, .maximum = 2});
  // Overrides the default "bool" kind, because a transponder mode is a number with more than two
  // values.
  table["transponder_mode"] = zibo_candidate_then_generic(
      {"laminar/B738/knob/transponder_pos"}, {"sim/cockpit/radios/transponder_mode"},
      {.sample_attr = "transponder_mode", .kind = "scalar",
       .notes = "Raw Zibo knob modes remain candidate evidence; generic transponder mode is primary."});
  table["spoilers_armed"] = unverified_source(
      {"laminar/B738/flt_ctrls/speedbrake_arm"},
      {.notes = "Arm selector is kept distinct from actual speedbrake deployment.", .kind = "bool", .minimum = 0,
       .maximum = 1});
  add_xplane_engine_sources(table, 2, {EngineSource::running, EngineSource::starter, EngineSource::n1, EngineSource::n2, EngineSource::egt,
                             EngineSource::fuel_flow, EngineSource::reverser_deployed, EngineSource::reverser_ratio});
  return table;
}

constexpr std::array<std::string_view, 7> kZiboIdentityFields{"aircraft_icao",    "aircraft_author", "aircraft_description",
                                                              "aircraft_ui_name", "acf_basename",    "aircraft_path",
                                                              "title"};
// Tokens are searched in case-folded text, so they must be written in lower case. They must also
// hold no blank, since a blank could match the separator between two fields.
constexpr std::array<std::string_view, 3> kZiboVariantTokens{"b738x", "zibo", "737-800x"};

// The seven identity fields, each trimmed and case-folded (a falsy value is empty), joined
// by blanks: a token never spans two fields.
std::string zibo_identity_text(const Json& payload) {
  std::string out;
  // The separator is added even when a field is skipped, so the text has six separators whatever
  // the payload holds. An aircraft_icao of "B738" and a title of " Zibo Mod " alone give "b738",
  // six blanks and "zibo mod".
  for (std::size_t i = 0; i < kZiboIdentityFields.size(); ++i) {
    if (i > 0) out += ' ';
    // A payload that is not an object is treated as having no fields, which leaves only blanks and
    // thus matches no token.
    const Json* value = payload.is_object() ? find_entry(payload, kZiboIdentityFields[i]) : nullptr;
    if (value == nullptr || !pyjson::truthy(*value)) continue;
    out += text::casefold(text::strip(pyfloat::py_str(*value)));
  }
  return out;
}

std::string zibo_variant_of(const Json& detection, const Json& payload) {
  // The gate comes first, so identity text cannot name a variant for a detection that does not
  // match. The text returned here has to stay equal to unknown_variant in the spec.
  if (!gated_detection_matches(zibo_member_spec(), detection)) return "unknown_zibo_737";
  const std::string identity = zibo_identity_text(payload);
  // One token anywhere is enough. A title of "737-800X" folds to "737-800x" and gives "b738x",
  // while an ICAO code of "B738" with nothing else contains none of the tokens and falls through
  // to "b738".
  for (const std::string_view token : kZiboVariantTokens) {
    if (identity.find(token) != std::string::npos) return "b738x";
  }
  return "b738";
}

}  // namespace

const std::vector<ProfileSensorDefinition>& zibo_sensor_definitions() {
  static const std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions(zibo_sources(), "no_verified_zibo_or_xplane_core_source");
  return definitions;
}

// Stores function addresses and calls neither, so creating the spec does not build the
// definitions. It also lets zibo_variant_of ask for this spec without re-entering its
// initialisation. Designated initialisers must follow the order in which the struct declares its
// fields.
const GatedMemberSpec& zibo_member_spec() {
  static const GatedMemberSpec spec{
      .profile = "zibo",
      .adapter_label = "Zibo 737-800",
      .coverage_schema = ZIBO_SENSOR_COVERAGE_SCHEMA,
      .transitions_schema = ZIBO_SENSOR_TRANSITIONS_SCHEMA,
      .definitions = &zibo_sensor_definitions,
      .variant = &zibo_variant_of,
      .unknown_variant = "unknown_zibo_737",
      .real_validation_status = "pending_controlled_zibo_flight",
      .detection_key = "zibo_detection",
      .detection_is_trace = true,
      .annotations = {{"real_validation_status", "pending_controlled_zibo_flight"}},
      .records_context = true,
      .builder_generation = true,
  };
  return spec;
}

std::string detect_zibo_variant(const CoverageDetection& detection, const Json& payload) {
  return gated_variant(zibo_member_spec(), detection, payload);
}

Json zibo_sensor_manifest() { return gated_sensor_manifest(zibo_member_spec()); }

GatedCoverageReadings build_zibo_sensor_readings(const CoverageDetection& detection,
                                                 const GatedReadingsArguments& arguments) {
  return build_gated_sensor_readings(zibo_member_spec(), detection, arguments);
}

}  // namespace flyvane_v2::core
