/*
 * Builds a flat JSON view of one telemetry sample. Twelve keys are written by hand, with numbers
 * rounded for display, and the rest come from a table that names each field and its rounding. The
 * field_freshness mapping of the sample supplies the evidence for two authority blocks, which set
 * the accepted vertical speed and vertical g beside the raw observation from another source.
 * Missing or malformed evidence turns into empty mappings and then into nulls or a fallback
 * status, so the keys of the view stay the same for any sample.
 */
#include "flyvane_v2/launcher/diagnostics/diagnostics_sample_snapshot.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_values.hpp"

namespace flyvane_v2::launcher {

namespace {

using core::TelemetryField;

// One shared static object, so that entry_of can return a reference to it that outlives the call.
const Json& empty_mapping() {
  static const Json empty = Json::object();
  return empty;
}

// The result refers into freshness or to the shared empty mapping, so the caller must keep
// freshness alive while using it. An entry that is no mapping reads as an empty one.
const Json& entry_of(const Json& freshness, std::string_view key) {
  if (!freshness.is_object()) return empty_mapping();
  const auto found = freshness.find(std::string(key));
  if (found == freshness.end() || !found->is_object()) return empty_mapping();
  return *found;
}

using diagnostics_detail::member;

// str(entry.get(key) or "").strip() or None
Json text_rule(const Json& entry, std::string_view key) {
  // text_of gives "" for null, false, zero and empty values, so these end as null, as does text
  // made of blanks.
  std::string text = text::strip(diagnostics_detail::text_of(member(entry, key)));
  if (text.empty()) return nullptr;
  return text;
}

// As text_rule, but a blank or missing text gives the fallback instead of null.
Json text_rule_or(const Json& entry, std::string_view key, std::string_view fallback) {
  Json value = text_rule(entry, key);
  if (value.is_null()) return std::string(fallback);
  return value;
}

Json field(const core::TelemetrySample& sample, TelemetryField which) { return sample.field_json(which); }

// accepted is the value already rounded by the caller; entry describes where it came from and raw
// is the separate VVI observation. Nothing here compares the two or picks one: the block shows
// them side by side.
Json vertical_speed_authority(const Json& accepted, const Json& entry, const Json& raw) {
  Json block = Json::object();
  block["accepted_value_fpm"] = accepted;
  block["source"] = text_rule(entry, "source");
  // A status stated by the entry wins. Without one it is derived from the value: null gives
  // "missing", while an accepted 0.0 still gives "available" because the test is for null and not
  // for zero.
  block["validity_status"] = text_rule_or(entry, "validity_status", accepted.is_null() ? "missing" : "available");
  block["confidence"] = text_rule(entry, "confidence");
  block["limitation_reason"] = text_rule(entry, "limitation_reason");
  // entry_of returns {} for a missing entry, so empty means that there is no observation; null is
  // then written in place of an object full of nulls.
  if (raw.empty()) {
    block["raw_observation"] = nullptr;
  } else {
    Json observation = Json::object();
    observation["source"] = text_rule(raw, "source");
    observation["value_fpm"] = diagnostics_rounded(member(raw, "raw_value"), 1);
    observation["validity_status"] = text_rule(raw, "validity_status");
    block["raw_observation"] = std::move(observation);
  }
  return block;
}

// The vertical g counterpart of the block above, with a different fallback word for a missing
// value ("unavailable" instead of "missing") and with the generations that tie the value to its
// source, aircraft and profile.
Json vertical_g_authority(const Json& accepted, const Json& entry, const Json& raw) {
  Json block = Json::object();
  block["accepted_value"] = accepted;
  block["source"] = text_rule(entry, "source");
  block["source_mode"] = text_rule(entry, "source_mode");
  block["validity_status"] = text_rule_or(entry, "validity_status", accepted.is_null() ? "unavailable" : "available");
  block["confidence"] = text_rule(entry, "confidence");
  // Copied as it stands and not through text_rule, which would turn false into null and so hide
  // the difference between stale and unknown.
  block["fresh"] = member(entry, "fresh");
  block["reason"] = text_rule(entry, "reason");
  // Generations are copied unchanged too: a generation of 0 stays 0, where text_rule would give
  // null. A missing one is null.
  for (const char* key :
       {"source_generation", "current_source_generation", "aircraft_identity_generation", "profile_generation"}) {
    block[key] = member(entry, key);
  }
  if (raw.empty()) {
    block["raw_data_candidate"] = nullptr;
  } else {
    Json candidate = Json::object();
    candidate["source"] = text_rule(raw, "source");
    // Four decimals, the same as the accepted g, so that the two can be compared; 1.00347 is shown
    // as 1.0035.
    candidate["value"] = diagnostics_rounded(member(raw, "raw_value"), 4);
    candidate["raw_value_class"] = member(raw, "raw_value_class");
    candidate["validity_status"] = text_rule(raw, "validity_status");
    candidate["reason"] = text_rule(raw, "reason");
    candidate["suppressed_by"] = text_rule(raw, "suppressed_by");
    block["raw_data_candidate"] = std::move(candidate);
  }
  return block;
}

// One row of the copy table: the field also supplies the key, through telemetry_field_name, so a
// new row needs no separate name. Its position in the table sets its place in the writing order.
struct CopiedField {
  TelemetryField field;
  int places;  // -1: copied unchanged
};

// Keys 13 to 70 of the view, in order.
constexpr std::array<CopiedField, 58> kCopiedFields{{
    {TelemetryField::on_ground, -1},
    {TelemetryField::wow, -1},
    {TelemetryField::engine_count_running, -1},
    {TelemetryField::engine_count, -1},
    {TelemetryField::aircraft_profile, -1},
    {TelemetryField::engine_running, -1},
    {TelemetryField::engine_n1_pct, -1},
    {TelemetryField::engine_n2_pct, -1},
    {TelemetryField::engine_egt_c, -1},
    {TelemetryField::engine_fuel_flow, -1},
    {TelemetryField::oil_temp_c_by_engine, -1},
    {TelemetryField::all_engines_running, -1},
    {TelemetryField::all_engines_off, -1},
    {TelemetryField::engine_coverage_complete, -1},
    {TelemetryField::engine_state_evidence, -1},
    {TelemetryField::engine_sensor_evidence, -1},
    {TelemetryField::engine_diagnostics, -1},
    {TelemetryField::engine_start_evidence, -1},
    {TelemetryField::reverser_deployed_by_engine, -1},
    {TelemetryField::reverser_ratio_by_engine, -1},
    {TelemetryField::engine_anti_ice_by_engine, -1},
    {TelemetryField::reverser_capability, -1},
    {TelemetryField::reverser_deploy_ratio, -1},
    {TelemetryField::flap_detent_deg, -1},
    {TelemetryField::flap_status, -1},
    {TelemetryField::slat_ratio, -1},
    {TelemetryField::slat_sensor_evidence, -1},
    {TelemetryField::spoiler_sensor_evidence, -1},
    {TelemetryField::gross_weight_kg, 3},
    {TelemetryField::payload_weight_kg, 3},
    {TelemetryField::cg_offset_m, 4},
    {TelemetryField::gross_weight_status, -1},
    {TelemetryField::weight_balance_evidence, -1},
    {TelemetryField::radio_altitude_source, -1},
    {TelemetryField::radio_altitude_status, -1},
    {TelemetryField::radio_altitude_confidence, -1},
    {TelemetryField::radio_altitude_limitation, -1},
    {TelemetryField::geometric_agl_source, -1},
    {TelemetryField::track_true_deg, -1},
    {TelemetryField::track_magnetic_deg, -1},
    {TelemetryField::track_source, -1},
    {TelemetryField::track_confidence, -1},
    {TelemetryField::track_age_ms, -1},
    {TelemetryField::paused, -1},
    {TelemetryField::slew_active, -1},
    {TelemetryField::autopilot_engaged, -1},
    {TelemetryField::autopilot_1_engaged, -1},
    {TelemetryField::autopilot_2_engaged, -1},
    {TelemetryField::wing_anti_ice_on, -1},
    {TelemetryField::probe_heat_on, -1},
    {TelemetryField::source_instance_id, -1},
    {TelemetryField::source_generation, -1},
    {TelemetryField::aircraft_identity_generation, -1},
    {TelemetryField::profile_generation, -1},
    {TelemetryField::air_ground_field_evidence, -1},
    {TelemetryField::aircraft_capabilities, -1},
    {TelemetryField::departure_icao, -1},
    {TelemetryField::arrival_icao, -1},
}};

}  // namespace

// Used for display values here and open to other views. A value that is no number becomes null
// instead of raising an error, so one bad field does not cost the whole view.
Json diagnostics_rounded(const Json& value, int places) {
  const auto number = json_readers::number(value, json_readers::kNumbersBooleansOrPythonText);
  if (!number || std::isnan(*number)) return nullptr;
  // An exact tie goes to the even digit: 2.25 with one place gives 2.2, and 2.75 gives 2.8.
  return pyfloat::round_to(*number, places);
}

Json diagnostics_sample_snapshot(const core::TelemetrySample* sample) {
  Json view = Json::object();
  if (sample == nullptr) return view;
  // Held in a local because the four entries below are references into it; passing the temporary
  // straight to entry_of would leave them dangling.
  const Json freshness = field(*sample, TelemetryField::field_freshness);
  const Json& vs_entry = entry_of(freshness, "vs_fpm");
  const Json& vvi_entry = entry_of(freshness, "xplane_data_group_4_vvi");
  const Json& g_entry = entry_of(freshness, "vertical_g");
  const Json& g_candidate = entry_of(freshness, "xplane_data_group_4_normal_g_candidate");
  // Rounded once and used twice, so the plain key and its authority block cannot show different
  // values.
  const Json vs = diagnostics_rounded(field(*sample, TelemetryField::vs_fpm), 1);
  const Json g = diagnostics_rounded(field(*sample, TelemetryField::vertical_g), 4);

  // An empty simulator name is written as null, so readers have one form of "not known" to test.
  if (sample->sim.empty()) {
    view["sim"] = nullptr;
  } else {
    view["sim"] = sample->sim;
  }
  view["ts"] = diagnostics_rounded(field(*sample, TelemetryField::ts), 3);
  view["lat"] = diagnostics_rounded(field(*sample, TelemetryField::lat), 4);
  view["lon"] = diagnostics_rounded(field(*sample, TelemetryField::lon), 4);
  view["alt_msl_ft"] = diagnostics_rounded(field(*sample, TelemetryField::alt_msl_ft), 1);
  view["alt_agl_ft"] = diagnostics_rounded(field(*sample, TelemetryField::alt_agl_ft), 1);
  view["ias_kts"] = diagnostics_rounded(field(*sample, TelemetryField::ias_kts), 1);
  view["gs_kts"] = diagnostics_rounded(field(*sample, TelemetryField::gs_kts), 1);
  view["vs_fpm"] = vs;
  view["vertical_speed_authority"] = vertical_speed_authority(vs, vs_entry, vvi_entry);
  view["vertical_g"] = g;
  view["vertical_g_authority"] = vertical_g_authority(g, g_entry, g_candidate);
  // Adds the 58 table fields after the 12 keys above, which makes the 70 keys of the view.
  // Changing the table changes that total and the array size with it.
  for (const auto& copied : kCopiedFields) {
    Json value = field(*sample, copied.field);
    view[std::string(core::telemetry_field_name(copied.field))] =
        copied.places < 0 ? std::move(value) : diagnostics_rounded(value, copied.places);
  }
  return view;
}

}  // namespace flyvane_v2::launcher
