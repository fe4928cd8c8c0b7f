/*
 * Binds a table of sensor sources to the shared gated coverage machinery. The common X-Plane
 * helpers fill the table first, then single assignments for switches and lights, then slots
 * without a source, and last the engine sources; build_canonical_definitions turns the result into
 * definitions. The member spec holds the addresses of the definitions and variant functions beside
 * the schemas, annotations and builder switches, and the public functions pass that spec on. The
 * only state is two function-local statics, built on first call and read-only afterwards.
 */
#include "flyvane_v2/core/coverage/felis742_sensor_coverage.hpp"

#include <string>
#include <array>
#include <utility>

namespace flyvane_v2::core {

namespace {

constexpr std::string_view kFelisLightNotes = "Generic X-Plane light state only; exact Felis selector is unknown.";
constexpr std::string_view kFelisLandingNotes = "Generic illumination switch; Felis selector positions are unknown.";

// A sensor whose Felis dataref awaits a capture: no candidate, unsupported.
SensorSourceSpec felis742_candidate_slot(std::string_view notes) {
  // The empty candidate list leaves no variable to read, and support_when_missing says how that
  // counts. The fixed prefix marks a slot in the notes: "ap1" ends up with
  // "candidate_slot=unassigned; INS/autopilot modes require Felis evidence".
  return source({}, {.confidence = "unknown",
                     .evidence = "felis742_custom_datarefs_unconfirmed",
                     .support_when_missing = "unsupported",
                     .notes = "candidate_slot=unassigned; " + std::string(notes)});
}

SensorSourceTable felis742_sources() {
  SensorSourceTable table;
  add_xplane_flight_state_sources(table);
  add_xplane_gear_and_brake_sources(table, "Generic handle command is not actual Felis gear state.");
  // From here on entries are assigned by key, which replaces what a helper above may have put
  // there. The helper calls therefore stay first.
  table["flap_handle_ratio"] = xplane_generic_source(
      {"sim/flightmodel2/controls/flap_handle_deploy_ratio"},
      {.sample_attr = "flap_ratio", .kind = "ratio", .confidence = "low",
       .notes = "Generic ratio is lower-confidence; Felis selector/display semantics are unknown."});
  table["beacon"] =
      xplane_generic_source({"sim/cockpit/electrical/beacon_lights_on"},
                            {.sample_attr = "beacon_on", .kind = "bool", .freshness = "event",
                             .notes = std::string(kFelisLightNotes)});
  table["taxi_light"] =
      xplane_generic_source({"sim/cockpit2/switches/taxi_light_on", "sim/cockpit/electrical/taxi_lights_on"},
                            {.sample_attr = "taxi_lights_on", .kind = "bool", .notes = std::string(kFelisLightNotes)});
  // Element [0] is the left switch and [1] the right. Neither side names a sample field; only the
  // aggregate below is tied to landing_lights_on, one value that cannot tell the sides apart.
  table["landing_left"] = xplane_generic_source({"sim/cockpit2/switches/landing_lights_switch[0]"},
                                                {.kind = "bool", .notes = std::string(kFelisLandingNotes)});
  table["landing_right"] = xplane_generic_source({"sim/cockpit2/switches/landing_lights_switch[1]"},
                                                 {.kind = "bool", .notes = std::string(kFelisLandingNotes)});
  table["landing_lights"] = xplane_generic_source(
      {"sim/cockpit2/switches/landing_lights_switch[0]", "sim/cockpit2/switches/landing_lights_switch[1]"},
      {.sample_attr = "landing_lights_on", .kind = "bool", .aggregate = "all_verified_any",
       .notes = "Aggregate requires both generic left/right sources."});
  table["strobe"] =
      xplane_generic_source({"sim/cockpit/electrical/strobe_lights_on"},
                            {.sample_attr = "strobe_on", .kind = "bool", .freshness = "event",
                             .notes = std::string(kFelisLightNotes)});
  // The views point at literals, and felis742_candidate_slot copies the note into its own string.
  // A sensor that gains a source must leave this list: the loop below runs after the assignments
  // above, so "strobe" listed here would lose its dataref again.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> slots{{
      {"gear_disagreement", "actual gear disagreement indication requires a Felis capture"},
      {"flap_handle_index", "custom Felis flap selector/display remains unknown"},
      {"spoilers_armed", "speedbrake armed selector requires a Felis capture"},
      {"autobrake_mode", "autobrake selector requires a Felis capture"},
      {"seatbelt_mode", "seatbelt selector custom dataref is unconfirmed"},
      {"seatbelt_on", "generic sign integration is not accepted without Felis evidence"},
      {"no_smoking_mode", "no-smoking selector custom dataref is unconfirmed"},
      {"no_smoking_on", "unknown sign state must not become a penalty"},
      {"transponder_mode", "transponder selector custom dataref is unconfirmed"},
      {"autobrake_armed", "autobrake indications require a Felis capture"},
      {"ap1", "INS/autopilot modes require Felis evidence"},
      {"ap2", "INS/autopilot modes require Felis evidence"},
      {"lateral_mode", "INS/autopilot modes require Felis evidence"},
      {"vertical_mode", "INS/autopilot modes require Felis evidence"},
      {"wing_anti_ice", "anti-ice panel sources require Felis evidence"},
      {"probe_heat", "anti-ice panel sources require Felis evidence"},
  }};
  for (const auto& [sensor, notes] : slots) table[std::string(sensor)] = felis742_candidate_slot(notes);
  add_xplane_engine_sources(table, 4, {EngineSource::running, EngineSource::starter, EngineSource::n1, EngineSource::n2, EngineSource::egt,
                             EngineSource::fuel_flow, EngineSource::reverser_deployed, EngineSource::reverser_ratio},
                            [](EngineSource which, int engine) -> std::string {
                              // Engines count from one here and array elements from zero, so
                              // engine 3 gets "Felis engine 3; index 2 is not collapsed into a
                              // twin aggregate."
                              if (which == EngineSource::running) {
                                return "Felis engine " + std::to_string(engine) + "; index " +
                                       std::to_string(engine - 1) + " is not collapsed into a twin aggregate.";
                              }
                              if (which == EngineSource::reverser_deployed) {
                                return "Generic actual deploy ratio; Felis annunciation semantics remain unknown.";
                              }
                              // The other requested sources get an empty text, so this member adds
                              // no note of its own to them.
                              return {};
                            });
  return table;
}

// Judges by the detection alone; the payload parameter is there because the spec's function
// pointer fixes the signature. Asking for the spec from here does not recurse, since building the
// spec only stores this function's address and does not call it.
std::string felis742_variant_of(const Json& detection, const Json& /*payload*/) {
  return gated_detection_matches(felis742_member_spec(), detection) ? "b742" : "unknown_felis742";
}

}  // namespace

const std::vector<ProfileSensorDefinition>& felis742_sensor_definitions() {
  // The initialiser runs once, even if several threads make the first call together, and the
  // returned reference stays valid for later callers.
  static const std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions(felis742_sources(), "felis742_scaffold_only_custom_datarefs_unconfirmed");
  return definitions;
}

const GatedMemberSpec& felis742_member_spec() {
  // Designated initialisers must follow the declaration order of GatedMemberSpec, so a new field
  // goes in at its place there. Some texts are repeated on purpose for different outputs: the
  // support level stands in the annotations, the context extras and the builder additions, and the
  // validation status in its own field and the annotations. Change such a text in all its places.
  static const GatedMemberSpec spec{
      .profile = "felis742",
      .adapter_label = "Felis Boeing 747-200",
      .coverage_schema = FELIS742_SENSOR_COVERAGE_SCHEMA,
      .transitions_schema = FELIS742_SENSOR_TRANSITIONS_SCHEMA,
      .definitions = &felis742_sensor_definitions,
      .variant = &felis742_variant_of,
      .unknown_variant = "unknown_felis742",
      .real_validation_status = "pending_controlled_felis742_flight",
      .detection_key = "felis742_detection",
      .detection_is_trace = true,
      .annotations = {{"support_level", "scaffold_only"},
                      {"evidence_status", "custom_datarefs_unconfirmed"},
                      {"real_validation_status", "pending_controlled_felis742_flight"}},
      .records_context = true,
      .context_extras = {{"support_level", "scaffold_only"}},
      .builder_sanitizes_radio_altitude = true,
      .builder_generation = true,
      .builder_detection_additions = {{"support_level", "scaffold_only"},
                                      {"evidence_status", "custom_datarefs_unconfirmed"}},
  };
  return spec;
}

// felis742_variant_of judges a Json detection, so the CoverageDetection given here goes through
// gated_variant instead of straight to it.
std::string detect_felis742_variant(const CoverageDetection& detection, const Json& payload) {
  return gated_variant(felis742_member_spec(), detection, payload);
}

Json felis742_sensor_manifest() { return gated_sensor_manifest(felis742_member_spec()); }

// What the builder does with radio altitude and generation is switched by the builder_ fields of
// the spec, not by code in this body.
GatedCoverageReadings build_felis742_sensor_readings(const CoverageDetection& detection,
                                                 const GatedReadingsArguments& arguments) {
  return build_gated_sensor_readings(felis742_member_spec(), detection, arguments);
}

}  // namespace flyvane_v2::core
