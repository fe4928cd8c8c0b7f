/*
 * Builds the 777 member's table from sensor names to candidate X-Plane datarefs and the way each
 * is read. Shared helpers fill in the flight-state, gear, brake and engine rows, and the rows
 * between them put this aircraft's own datarefs ahead of generic ones. The table becomes the
 * canonical definitions on first use. One member spec ties those definitions to the labels, the
 * schemas and the variant function, and the public functions hand that spec to the shared gated
 * code, which does the evaluation.
 */
#include "flyvane_v2/core/coverage/ff777_sensor_coverage.hpp"

#include <string>
#include <utility>

namespace flyvane_v2::core {

namespace {

// The parts of a verified custom row that may differ. Freshness, fallback, confidence and evidence
// are fixed by ff777_verified_custom, so a row can't change them here.
struct Ff777CustomOptions {
  std::vector<std::string> generic{};
  std::optional<std::string> sample_attr{};
  std::string kind = "bool";
  // Pairs of raw value and decoded reading; left empty, the row has no decoding of its own.
  std::vector<std::pair<Json, Json>> decoder{};
  std::optional<std::string> aggregate{};
  std::string notes;
};

// The FF777 v2 overlay's confirmed custom datarefs (exact, first), then generic ones.
SensorSourceSpec ff777_verified_custom(std::vector<std::string> custom, Ff777CustomOptions options) {
  // A copy, because `custom` is still needed for the exact set below. For landing_left the
  // candidates become the 1-sim dataref followed by switch[0], while the exact set holds the 1-sim
  // dataref alone.
  std::vector<std::string> candidates = custom;
  candidates.insert(candidates.end(), options.generic.begin(), options.generic.end());
  // By now the generic names are copied into the candidates, so `custom` and the remaining options
  // can be moved from; each is used once here.
  return source(std::move(candidates), {.exact = std::move(custom),
                                        .sample_attr = std::move(options.sample_attr),
                                        .kind = std::move(options.kind),
                                        .freshness = "event",
                                        .fallback = "verified_generic_xplane",
                                        .confidence = "medium",
                                        .evidence = "existing_ff777_v2_overlay_contract",
                                        .decoder = std::move(options.decoder),
                                        .aggregate = std::move(options.aggregate),
                                        .notes = std::move(options.notes)});
}

// Custom datarefs whose stuck behaviour is unproven (exact but unverified), then generic ones.
SensorSourceSpec ff777_unverified_then_generic(std::vector<std::string> custom, std::vector<std::string> generic,
                                               std::optional<std::string> sample_attr, std::string kind,
                                               std::string notes) {
  // Custom names again come first in the list; being unverified is expressed by the separate set
  // below, not by their position.
  std::vector<std::string> candidates = custom;
  candidates.insert(candidates.end(), generic.begin(), generic.end());
  // The custom names go into both the exact and the unverified set, so they are copied twice and
  // must not be moved into the first. No confidence is given, unlike in ff777_verified_custom, so
  // the default applies.
  return source(std::move(candidates), {.exact = custom,
                                        .unverified = custom,
                                        .sample_attr = std::move(sample_attr),
                                        .kind = std::move(kind),
                                        .freshness = "event",
                                        .fallback = "verified_generic_xplane",
                                        .evidence = "custom_stuck_behavior_pending;generic_xplane_transport_verified",
                                        .notes = std::move(notes)});
}

// Returns a new table on each call. Assignments made after a helper has run replace a row of the
// same name, so the order of helpers and rows matters when a name is added to both.
SensorSourceTable ff777_sources() {
  SensorSourceTable table;
  add_xplane_flight_state_sources(table);
  add_xplane_gear_and_brake_sources(table, "Handle command remains distinct from actual deploy ratios.");
  table["transponder_mode"] = xplane_generic_source(
      {"sim/cockpit/radios/transponder_mode"},
      {.sample_attr = "transponder_mode", .kind = "scalar", .freshness = "event"});
  table["localizer_deviation"] =
      xplane_generic_source({"sim/cockpit/radios/nav1_hdef_dot"}, {.sample_attr = "loc_dev_dots"});
  table["glideslope_deviation"] =
      xplane_generic_source({"sim/cockpit/radios/nav1_vdef_dot"}, {.sample_attr = "gs_dev_dots"});
  // With no generic name given, the single dataref is both the whole candidate list and the whole
  // exact set.
  table["spoilers_armed"] = ff777_verified_custom(
      {"1-sim/ckpt/spoilerLever/stat"},
      {.notes = "Existing FF777 spoiler-arm selector contract; deployment remains separate."});
  table["landing_left"] = ff777_verified_custom(
      {"1-sim/lights/landing_lights/left"},
      {.generic = {"sim/cockpit2/switches/landing_lights_switch[0]"},
       .notes = "Confirmed FF777 boolean illumination source precedes the generic switch."});
  table["landing_right"] = ff777_verified_custom(
      {"1-sim/lights/landing_lights/right"},
      {.generic = {"sim/cockpit2/switches/landing_lights_switch[1]"},
       .notes = "Confirmed FF777 boolean illumination source precedes the generic switch."});
  // Candidates run left, right, switch[0], switch[1]; the first two are the exact set that the
  // aggregate works on. The switch indexes match the landing_left and landing_right rows, so the
  // three rows should be changed together.
  table["landing_lights"] = ff777_verified_custom(
      {"1-sim/lights/landing_lights/left", "1-sim/lights/landing_lights/right"},
      {.generic = {"sim/cockpit2/switches/landing_lights_switch[0]", "sim/cockpit2/switches/landing_lights_switch[1]"},
       .aggregate = "all_exact_any",
       .notes = "Aggregate requires both confirmed left/right FF777 illumination sources."});
  table["taxi_light"] = ff777_verified_custom(
      {"1-sim/lights/taxi"},
      {.generic = {"sim/cockpit2/switches/taxi_light_on", "sim/cockpit/electrical/taxi_lights_on"},
       .sample_attr = "taxi_lights_on",
       .notes = "Confirmed boolean taxi illumination precedes animation and generic fallbacks."});
  table["strobe"] = ff777_verified_custom(
      {"1-sim/lights/strobe"},
      {.generic = {"sim/cockpit/electrical/strobe_lights_on"},
       .sample_attr = "strobe_on",
       .notes = "Exact and generic disagreement is surfaced as a deterministic conflict."});
  table["seatbelt_on"] = ff777_verified_custom(
      {"1-sim/lights/seatbelt_sign"},
      {.generic = {"sim/cockpit2/switches/fasten_seat_belts", "sim/cockpit/switches/fasten_seat_belts",
                   "sim/cockpit2/annunciators/fasten_seatbelt"},
       .sample_attr = "seatbelt_on",
       .notes = "Coverage is diagnostic only; existing non-penalizing policy is unchanged."});
  // Kept as an integer so that the three selector positions stay distinct; a boolean would merge
  // two of them.
  table["no_smoking_mode"] = ff777_verified_custom(
      {"1-sim/ckpt/passSignsNosmockingSwitch/anim"},
      {.kind = "int", .notes = "Technical selector preserves 0=OFF, 1=AUTO, 2=ON."});
  // Reads the same dataref as no_smoking_mode but through a decoder: 0 gives false, 2 gives true,
  // and 1 has no pair.
  table["no_smoking_on"] = ff777_verified_custom(
      {"1-sim/ckpt/passSignsNosmockingSwitch/anim"},
      {.decoder = {{0, false}, {2, true}}, .notes = "AUTO=1 is deliberately unavailable for the boolean reading."});
  table["flap_handle_ratio"] = ff777_unverified_then_generic(
      {"1-sim/flight_controls/flaps/ratio"}, {"sim/flightmodel2/controls/flap_handle_deploy_ratio"}, "flap_ratio",
      "ratio", "Custom-stuck recovery is not inferred by diagnostics; generic ratio is selected.");
  table["beacon"] = ff777_unverified_then_generic(
      {"1-sim/lights/beacon"}, {"sim/cockpit/electrical/beacon_lights_on"}, "beacon_on", "bool",
      "The custom stuck condition is unproven; generic beacon is the safe primary.");
  // Calls source directly because there is no generic dataref to fall back on. The one candidate
  // is exact and unverified at once, with its range bounded to 0 through 1.
  table["nose_light_mode"] = source({"1-sim/ckpt/landingLightNoseSwitch/anim"},
                                    {.exact = {"1-sim/ckpt/landingLightNoseSwitch/anim"},
                                     .unverified = {"1-sim/ckpt/landingLightNoseSwitch/anim"},
                                     .kind = "number",
                                     .minimum = 0,
                                     .maximum = 1,
                                     .evidence = "animation_semantics_pending_controlled_ff777_v2_flight",
                                     .support_when_missing = "unsupported",
                                     .notes = "Nose switch animation remains technical candidate evidence."});
  // The engine count of 2 goes with an explicit list of sources, so an engine value outside the
  // list is not requested here.
  add_xplane_engine_sources(table, 2, {EngineSource::running, EngineSource::starter, EngineSource::n1, EngineSource::n2, EngineSource::egt,
                             EngineSource::fuel_flow, EngineSource::reverser_deployed, EngineSource::reverser_ratio});
  return table;
}

// The detection alone decides; the payload parameter is there to fit the spec's variant pointer.
// The fallback text must stay equal to the spec's unknown_variant.
std::string ff777_variant_of(const Json& detection, const Json& /*payload*/) {
  return gated_detection_matches(ff777_member_spec(), detection) ? "ff777_v2" : "unknown_ff777";
}

}  // namespace

const std::vector<ProfileSensorDefinition>& ff777_sensor_definitions() {
  // A function-local static is initialised once, even with several threads calling, and the
  // returned reference stays valid afterwards.
  static const std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions(ff777_sources(), "no_verified_ff777_v2_or_xplane_core_source");
  return definitions;
}

const GatedMemberSpec& ff777_member_spec() {
  // Holds the addresses of the definitions and variant functions, not their results.
  // ff777_variant_of calls back into this function, so calling it while this static is being
  // initialised would re-enter the initialisation. The validation status appears both as a field
  // and as an annotation; keep the two equal.
  static const GatedMemberSpec spec{
      .profile = "ff777",
      .adapter_label = "FlightFactor 777 v2",
      .coverage_schema = FF777_SENSOR_COVERAGE_SCHEMA,
      .transitions_schema = FF777_SENSOR_TRANSITIONS_SCHEMA,
      .definitions = &ff777_sensor_definitions,
      .variant = &ff777_variant_of,
      .unknown_variant = "unknown_ff777",
      .real_validation_status = "pending_controlled_ff777_v2_flight",
      .detection_key = "ff777_detection",
      .detection_is_trace = true,
      .annotations = {{"real_validation_status", "pending_controlled_ff777_v2_flight"}},
      .records_context = true,
      .builder_generation = true,
  };
  return spec;
}

std::string detect_ff777_variant(const CoverageDetection& detection, const Json& payload) {
  // The payload is passed on for the common signature, though ff777_variant_of does not read it.
  return gated_variant(ff777_member_spec(), detection, payload);
}

Json ff777_sensor_manifest() { return gated_sensor_manifest(ff777_member_spec()); }

GatedCoverageReadings build_ff777_sensor_readings(const CoverageDetection& detection,
                                                 const GatedReadingsArguments& arguments) {
  return build_gated_sensor_readings(ff777_member_spec(), detection, arguments);
}

}  // namespace flyvane_v2::core
