// Aircraft identity, sensors, simulator telemetry, the optional local features, and the
// MSFS and X-Plane evidence with the per-aircraft coverage. Views only: nothing here feeds
// scoring, rules or the session.
#include <array>
#include <exception>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_sample_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_snapshot_sections.hpp"

namespace flyvane_v2::launcher {

using namespace diagnostics_detail;

namespace {

// Bound for the air/ground, nav guidance and facility data transition lists, each limited on its
// own.
constexpr std::size_t kEvidenceTransitions = 128;
constexpr std::size_t kSlatTransitions = 64;
constexpr std::size_t kTrackPlausibilityEntries = 1800;

// The fifteen coverage values in the document's order.
constexpr std::array<const char*, 15> kCoverageKeys = {
    "fbw_a32nx_sensor_coverage", "fenix_sensor_coverage",       "fslabs_a321_sensor_coverage",
    "pmdg777_sensor_coverage",   "pmdg737_sensor_coverage",     "inibuilds_a359_sensor_coverage",
    "md82_sensor_coverage",      "md83_sensor_coverage",        "toliss_sensor_coverage",
    "toliss_a339_sensor_coverage", "c750_sensor_coverage",      "zibo_sensor_coverage",
    "ff777_sensor_coverage",     "felis742_sensor_coverage",    "felis_tu154_sensor_coverage"};

// Copied from the connector ownership into the aircraft identity, in this order.
constexpr std::array<const char*, 12> kOwnershipKeys = {
    "authoritative_connector_instance", "managed_launch_id_present",     "ownership_state",
    "selection_reason",                 "duplicate_connector",           "duplicate_connector_conflict",
    "compatible_duplicate_count",       "conflicting_duplicate_count",   "ignored_duplicate_packet_count",
    "takeover_count",                   "authoritative_sender_age_sec",  "authoritative_stream_state"};

// Fields that aircraft_detection_section copies out of the aircraft identity. The array size must
// change together with the list: an entry too many does not compile, while one too few leaves a
// null pointer at the end that would then be used as a key.
constexpr std::array<const char*, 36> kDetectionKeys = {
    "configured_profile", "detected_profile", "effective_profile", "confidence", "support", "reason",
    "matched_rules", "conflicting_rules", "simulator", "normalized_aircraft_title", "aircraft_icao", "creator",
    "manufacturer", "identity_fingerprint", "session_locked", "lock_timestamp_utc", "identity_changed_during_session",
    "duplicate_connector", "duplicate_connector_conflict", "identity_validation_reasons", "identity_profile",
    "runtime_hint_profile", "runtime_hint_confidence", "runtime_hint_generation", "reconciled_profile",
    "identity_generation", "aircraft_loaded_event_seq", "identity_fresh", "identity_age_ms", "identity_refresh_state",
    "identity_refresh_reason", "status", "conflict", "conflict_profiles", "refresh_required", "start_allowed"};

// The picked value under `key` of the artifacts, or the fallback when the key is missing
// (a key present with null keeps null).
Json pick(const Json& artifacts, const char* key, Json fallback) {
  // Artifacts that are not an object, such as null when no callback supplied them, give the
  // fallback for any key.
  if (!artifacts.is_object()) return fallback;
  const auto found = artifacts.find(key);
  return found == artifacts.end() ? fallback : *found;
}

// Flattens null, arrays and plain values to an empty object. The section writers need it although
// pick has fallbacks, because pick lets a null that is present through.
Json mapping_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

// RAW_ONLY: whether each raw dataref of the LevelUp FMA is received, never its value.
Json levelup_view(const DiagnosticsSources& sources, const std::string& profile_name, const std::string& source_key,
                  const core::TelemetrySample* sample) {
  // The source key must be exactly "xplane" here, while the profile name is compared without
  // regard to case. In other cases the view is an empty object, which tells a reader that it does
  // not apply.
  if (source_key != "xplane" || text::to_lower(profile_name) != "levelup") return Json::object();
  // Without a sample, or with a freshness field that is not an object, the map is empty and the
  // sources below come out as MISSING.
  Json freshness = sample != nullptr ? sample->field_json(core::TelemetryField::field_freshness) : Json(nullptr);
  if (!freshness.is_object()) freshness = Json::object();
  const Json stats = sources.xplane_recorder_stats ? sources.xplane_recorder_stats() : Json::object();
  Json view = Json::object();
  view["profile"] = "levelup";
  view["mode"] = "RAW_ONLY";
  view["authority_eligible"] = false;
  // True when either statistic says so: recording that is effectively enabled, or automatic
  // capture.
  view["recording"] = present(member(stats, "enabled_effective")) || present(member(stats, "automatic_capture_enabled"));
  Json states = Json::object();
  for (const auto name : core::nav_fma_automatic::ZIBO_SOURCES) {
    const Json& entry = member(freshness, name);
    // MISSING is the start value and stays unless the entry proves otherwise. An entry with fresh
    // true is FRESH; one with fresh false and last_observed_at 12.5 is STALE; one with fresh false
    // and no last_observed_at stays MISSING. A fresh value that is not a boolean does not count as
    // fresh.
    std::string state = "MISSING";
    if (entry.is_object()) {
      const Json& fresh = member(entry, "fresh");
      if (fresh.is_boolean() && fresh.get<bool>()) {
        state = "FRESH";
      } else if (!member(entry, "last_observed_at").is_null()) {
        state = "STALE";
      }
    }
    states[std::string(name)] = state;
  }
  view["sources"] = std::move(states);
  return view;
}

}  // namespace

// Reads the sensor sources once and keeps the results in one structure, from which the section
// writers below build their parts of the document. The order matters: the capability matrix takes
// the identity, the ownership merge changes the identity, and the health view needs the merged
// identity together with the picked coverage and the integrity snapshot. Callbacks that are not
// set leave their field at its default or, for the slat and runway parts, are not involved.
SensorInputs gather_sensor_inputs(const DiagnosticsSources& sources, const core::LauncherSettings& settings,
                                  const std::string& profile_name, const std::string& source_key,
                                  const core::TelemetrySample* sample) {
  SensorInputs inputs;
  // 10-11: LevelUp view, identity, capability matrix, sample view.
  inputs.levelup_fma_raw = levelup_view(sources, profile_name, source_key, sample);
  if (sources.aircraft_identity) inputs.aircraft_identity = sources.aircraft_identity(settings, profile_name);
  if (sources.sensor_capabilities) {
    // The matrix gets the identity as it stands before the connector ownership is merged in;
    // moving this call below the merge would change its input.
    inputs.sensor_capabilities = sources.sensor_capabilities(settings, inputs.aircraft_identity, profile_name, sample);
  }
  inputs.last_sample_snapshot = diagnostics_sample_snapshot(sample);

  // 12: the artifacts, picked, with the ownership merged into the identity.
  if (sources.beacon_artifacts) inputs.beacon_artifacts = sources.beacon_artifacts();
  const Json& artifacts = inputs.beacon_artifacts;
  Json& picked = inputs.picked;
  // The fallback fixes the kind of an absent entry: objects for summaries and evidence, arrays for
  // transitions and the process inventory.
  picked["beacon_summary"] = pick(artifacts, "beacon_summary", Json::object());
  picked["field_instrumentation"] = pick(artifacts, "field_instrumentation", Json::object());
  picked["air_ground_field_evidence"] = pick(artifacts, "air_ground_field_evidence", Json::object());
  picked["air_ground_field_transitions"] = pick(artifacts, "air_ground_field_transitions", Json::array());
  picked["nav_guidance_evidence"] = pick(artifacts, "nav_guidance_evidence", Json::object());
  picked["nav_guidance_transitions"] = pick(artifacts, "nav_guidance_transitions", Json::array());
  picked["connector_ownership"] = pick(artifacts, "connector_ownership", Json::object());
  // A copy and not a reference, because picked gains more keys below while the ownership is needed
  // again for the health view.
  const Json ownership = picked["connector_ownership"];
  // Both sides must be objects: a null ownership leaves the identity untouched, and an identity
  // that is not an object cannot take keys.
  if (ownership.is_object() && inputs.aircraft_identity.is_object()) {
    // Each listed key is written even if the identity already had it, so the connector's value
    // replaces the earlier one. Two of them, duplicate_connector and duplicate_connector_conflict,
    // are read again by aircraft_detection_section.
    for (const char* key : kOwnershipKeys) inputs.aircraft_identity[key] = member(ownership, key);
  }
  for (const char* key : kCoverageKeys) picked[key] = pick(artifacts, key, Json::object());
  picked["felis_tu154_sensor_transitions"] = pick(artifacts, "felis_tu154_sensor_transitions", Json::array());
  picked["toliss_detection_summary"] = pick(artifacts, "toliss_detection_summary", Json::object());
  picked["process_inventory"] = pick(artifacts, "process_inventory", Json::array());

  // 13-15: reconnect store, integrity, health view.
  if (sources.reconnect_diagnostics) inputs.reconnect_diagnostics = sources.reconnect_diagnostics();
  inputs.telemetry_lifecycle_integrity = operation(sources.runtime, "telemetry_integrity_snapshot", Json::object());
  // The health view gets mappings throughout: fields of another kind are replaced by empty objects
  // in its inputs, while the gathered values themselves stay as they were for the other sections.
  core::SensorHealthViewInputs health;
  health.aircraft_identity = mapping_or_empty(inputs.aircraft_identity);
  health.sensor_capabilities = mapping_or_empty(inputs.sensor_capabilities);
  health.last_sample = mapping_or_empty(inputs.last_sample_snapshot);
  health.configured_profile = profile_name;
// Expanded once per coverage in the shared list. The name serves both as the member of health and,
// turned into a string, as the key in picked, so a coverage added to that list must carry the same
// name in kCoverageKeys or its data does not reach the health view. The other three parameters are
// needed to match the list and are not used here.
#define FLYVANE_DIAGNOSTICS_HEALTH_COVERAGE(name, schema, profile, title) \
  health.name = mapping_or_empty(member(picked, #name));
  FLYVANE_SENSOR_HEALTH_COVERAGES(FLYVANE_DIAGNOSTICS_HEALTH_COVERAGE)
#undef FLYVANE_DIAGNOSTICS_HEALTH_COVERAGE
  health.msfs_connector_ownership = mapping_or_empty(ownership);
  health.telemetry_lifecycle_integrity = mapping_or_empty(inputs.telemetry_lifecycle_integrity);
  // Must come after the ownership merge and the coverage loop, since it works on what they filled
  // in.
  inputs.sensor_health_summary = core::build_sensor_health_view(health);

  // 16: X-Plane profile application, load statistics and the slat evidence of the source.
  if (sources.xplane_profile_application) inputs.xplane_profile_application = sources.xplane_profile_application();
  inputs.xplane_rref_load = guarded_operation(sources.xplane_listener, "rref_load_diagnostics", Json::object());
  Json xplane_slat = Json::object();
  Json xplane_slat_transitions = Json::array();
  // Evidence and transitions are guarded as a pair: if the second call throws, the first result is
  // dropped too, so a summary is not shown beside transitions that could not be read.
  try {
    xplane_slat = operation(sources.xplane_listener, "slat_sensor_evidence_summary", Json::object());
    xplane_slat_transitions = operation(sources.xplane_listener, "slat_sensor_transitions", Json::array());
  } catch (const std::exception&) {
    xplane_slat = Json::object();
    xplane_slat_transitions = Json::array();
  }
  const Json msfs_slat = pick(artifacts, "slat_sensor_evidence", Json::object());
  const Json msfs_slat_transitions = pick(artifacts, "slat_sensor_transitions", Json::array());
  // A prefix test on the case-folded key, wider than the exact one in levelup_view: a key such as
  // "XPlane12" folds to "xplane12" and selects the X-Plane evidence.
  const bool xplane_source = text::starts_with(text::casefold(source_key), "xplane");
  // Both origins were read above, but the document gets one of them, and the summary and its
  // transitions are switched by the same flag so that they belong together.
  inputs.slat_sensor_evidence = xplane_source ? xplane_slat : msfs_slat;
  inputs.slat_sensor_transitions = xplane_source ? xplane_slat_transitions : msfs_slat_transitions;

  // 17: the runway geometry collector, guarded as one.
  try {
    inputs.facilitydata_lifecycle = operation(sources.runway_collector, "facilitydata_lifecycle_summary", Json::object());
    inputs.facilitydata_transitions =
        operation(sources.runway_collector, "facilitydata_lifecycle_transitions", Json::array());
    inputs.runway_geometry_trust = operation(sources.runway_collector, "runway_geometry_trust_summary", Json::object());
  } catch (const std::exception&) {
    // Resets what the earlier calls may already have stored, so a failure in the last one does not
    // leave a partial set.
    inputs.facilitydata_lifecycle = Json::object();
    inputs.facilitydata_transitions = Json::array();
    inputs.runway_geometry_trust = Json::object();
  }
  return inputs;
}

// Reports the normalized settings and the player's state. A missing error callback and a player
// without an error look the same here: audio_error is null.
Json passenger_reactions_section(const DiagnosticsSources& sources, const core::LauncherSettings& normalized) {
  Json section = Json::object();
  section["enabled"] = normalized.passenger_reactions_enabled;
  section["volume_percent"] = normalized.passenger_reactions_volume;
  section["local_only"] = true;
  std::optional<std::string> error;
  if (sources.reaction_player_last_error) error = sources.reaction_player_last_error();
  section["audio_error"] = error ? Json(*error) : Json(nullptr);
  section["playback_events"] = sources.reaction_player_events ? sources.reaction_player_events() : Json::array();
  return section;
}

Json passive_evidence_section(const std::function<Json()>& recorder_stats) {
  Json section = Json::object();
  // The key is left out when there is no recorder callback, so an empty section differs from a
  // recorder that returned empty statistics.
  if (recorder_stats) section["sensor_audit_lifecycle_summary"] = recorder_stats();
  return section;
}

// Expects the identity from gather_sensor_inputs, after the ownership merge; an identity taken
// earlier would lack the connector's duplicate flags.
Json aircraft_detection_section(const Json& aircraft_identity) {
  Json section = Json::object();
  for (const char* key : kDetectionKeys) section[key] = member(aircraft_identity, key);
  return section;
}

Json simulator_telemetry_section(const DiagnosticsSources& sources, const SensorInputs& sensors) {
  // Reads one of the window's variables as text; the lambda below reads a runtime value and keeps
  // its JSON kind.
  const auto variable = [&](std::string_view name) { return text_of(lookup(sources.variable_text, name)); };
  const auto runtime = [&](std::string_view name) { return lookup(sources.runtime_value, name); };
  Json section = Json::object();
  section["selected_sim_var"] = variable("selected_sim_var");
  section["selected_profile_var"] = variable("selected_profile_var");
  section["msfs_udp_listener_status"] = variable("msfs_udp_listener_status_var");
  section["xplane_udp_status"] = variable("xplane_udp_status_var");
  section["msfs_listener_log_queue"] = operation(sources.msfs_listener, "log_queue_diagnostics", Json::object());
  section["xplane_listener_log_queue"] = operation(sources.xplane_listener, "log_queue_diagnostics", Json::object());
  section["last_listener_packet_count"] = runtime("last_listener_packet_count");
  section["last_backend_send_ts"] = runtime("last_backend_send_ts");
  section["telemetry_point_sequence"] = runtime("telemetry_point_sequence");
  section["telemetry_points_sent"] = runtime("telemetry_points_sent");
  const Json rejected = runtime("last_sample_rejected_reason");
  // Null becomes an empty text, so a reader sees a string when nothing was rejected.
  section["last_sample_rejected_reason"] = rejected.is_null() ? Json("") : rejected;
  section["plausibility_suppressed"] = present(runtime("plausibility_suppressed"));
  section["aircraft_identity"] = sensors.aircraft_identity;
  // The matrix goes in summarized here, while the health view was built from the gathered mapping.
  section["sensor_capabilities"] = core::summarize_capability_matrix(sensors.sensor_capabilities);
  section["last_sample"] = sensors.last_sample_snapshot;
  // The history is read from the window at this point and not during gathering, so it can be newer
  // than the sample shown above it.
  section["track_plausibility_history"] =
      bounded_mapping_copies(lookup(sources.window_value, "_track_plausibility_history"), kTrackPlausibilityEntries);
  return section;
}

// Writes from the gathered inputs alone and asks no source again. Summaries are forced to objects,
// because a picked value may still be null, and the transition lists are bounded.
void add_msfs_evidence_sections(Json& document, const SensorInputs& sensors) {
  const Json& picked = sensors.picked;
  document["field_instrumentation"] = mapping_or_empty(member(picked, "field_instrumentation"));
  document["msfs_air_ground_field_evidence"] = mapping_or_empty(member(picked, "air_ground_field_evidence"));
  document["msfs_air_ground_field_transitions"] =
      bounded_mapping_copies(member(picked, "air_ground_field_transitions"), kEvidenceTransitions);
  document["msfs_nav_guidance_evidence"] = mapping_or_empty(member(picked, "nav_guidance_evidence"));
  document["msfs_nav_guidance_transitions"] =
      bounded_mapping_copies(member(picked, "nav_guidance_transitions"), kEvidenceTransitions);
  document["msfs_facilitydata_request_lifecycle"] = mapping_or_empty(sensors.facilitydata_lifecycle);
  document["msfs_facilitydata_request_transitions"] =
      bounded_mapping_copies(sensors.facilitydata_transitions, kEvidenceTransitions);
  document["runway_geometry_trust_decisions"] = mapping_or_empty(sensors.runway_geometry_trust);
}

// Also works from the gathered inputs alone. Most values are forced to an object or array;
// beacon_summary, the profile application and the process inventory are passed on as they were
// gathered, so a null in them stays visible.
void add_coverage_sections(Json& document, const SensorInputs& sensors) {
  const Json& picked = sensors.picked;
  document["fenix_beacon_diagnostics"] = member(picked, "beacon_summary");
  document["msfs_connector_ownership"] = mapping_or_empty(member(picked, "connector_ownership"));
  // The same key list filled picked, so a coverage added there appears in the document without a
  // change here.
  for (const char* key : kCoverageKeys) document[key] = mapping_or_empty(member(picked, key));
  const Json& tu154 = member(picked, "felis_tu154_sensor_transitions");
  // Checked for being an array but not cut to a length here, unlike the slat transitions below.
  document["felis_tu154_sensor_transitions"] = tu154.is_array() ? tu154 : Json::array();
  document["toliss_detection"] = mapping_or_empty(member(picked, "toliss_detection_summary"));
  document["xplane_profile_application"] = sensors.xplane_profile_application;
  document["xplane_rref_load"] = mapping_or_empty(sensors.xplane_rref_load);
  document["slat_sensor_evidence"] = mapping_or_empty(sensors.slat_sensor_evidence);
  document["slat_sensor_transitions"] = bounded_mapping_copies(sensors.slat_sensor_transitions, kSlatTransitions);
  document["msfs_connector_process_inventory"] = member(picked, "process_inventory");
}

}  // namespace flyvane_v2::launcher
