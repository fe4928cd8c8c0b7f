#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"

namespace flyvane_v2::core {
namespace {

using evidence_frame::json_raw;
using evidence_frame::raw_value;

constexpr std::string_view kTu154Profile = "felis_tu154";
constexpr std::string_view kE170Profile = "xcrafts_e170";
constexpr std::string_view kTu154LeverSource = "sim/custom/controlls/spoilers_lever";
constexpr double kMatchTolerance = 1e-09;

// Values the normalisers left on the sample go into the record; a record never holds a
// non-finite number, so such a value reads as absent.
using json_readers::finite_or_none;

[[nodiscard]] Json finite_list(const TelemetrySample::Reals& values) {
  if (!values) return nullptr;
  Json out = Json::array();
  for (const auto& v : *values) out.push_back(to_json_value(finite_or_none(v)));
  return out;
}

[[nodiscard]] std::optional<bool> deployed_of(const std::optional<double>& ratio_value) {
  if (!ratio_value) return std::nullopt;
  return *ratio_value > SPOILER_DEPLOYED_BOOLEAN_THRESHOLD;
}

[[nodiscard]] Json comparison(const std::optional<double>& command, const std::optional<double>& actual) {
  const bool comparable = command && actual;
  std::optional<double> delta;
  std::optional<double> absolute;
  if (comparable) {
    delta = *actual - *command;
    absolute = std::fabs(*delta);
  }
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(7);
  out["comparable"] = comparable;
  out["command_actual_delta"] = to_json_value(delta);
  out["absolute_delta"] = to_json_value(absolute);
  out["state"] = absolute && *absolute > kMatchTolerance ? "different" : comparable ? "match" : "not_comparable";
  out["mismatch_observed"] = comparable ? Json(*absolute > kMatchTolerance) : Json(nullptr);
  out["fault_inference"] = false;
  out["time_lag_fault_inference"] = false;
  return out;
}

[[nodiscard]] Json header(std::string_view simulator, std::string_view profile, const Json& raw) {
  Json out = evidence_frame::record_header(SPOILER_SENSOR_EVIDENCE_SCHEMA, simulator, profile, raw);
  out["authority_used"] = false;
  out["command_actual_semantics_separated"] = true;
  out["armed_deployed_semantics_separated"] = true;
  out["fault_inference"] = false;
  out["asymmetry_fault_inference"] = false;
  return out;
}

[[nodiscard]] EvidenceStatus present_status(bool valid, const Json& raw) {
  if (valid) return EvidenceStatus::supported;
  return raw.is_null() ? EvidenceStatus::missing : EvidenceStatus::invalid;
}

const Json& store(TelemetrySample& sample, Json record) {
  sample.spoiler_sensor_evidence = std::move(record);
  return *sample.spoiler_sensor_evidence;
}

// The generic X-Plane observation with a ratio: withheld when a freshness entry exists
// and does not vouch for a fresh value of the current generation.
struct RatioObservation {
  evidence_frame::XPlaneObservation observation;
  std::optional<double> ratio;
};

[[nodiscard]] RatioObservation xplane_ratio_observation(const Json& payload, std::string_view source) {
  RatioObservation out{evidence_frame::xplane_observation(payload, source), std::nullopt};
  out.ratio = json_readers::unit_ratio(out.observation.raw(), json_readers::kNumbersOnly);
  if (!out.observation.entry.empty() && !(out.observation.fresh && out.observation.generation_match)) {
    out.ratio.reset();
  }
  return out;
}

[[nodiscard]] EvidenceStatus xplane_value_status(const std::optional<double>& ratio_value, const Json& raw,
                                                 const evidence_frame::XPlaneObservation& observation) {
  if (ratio_value) return EvidenceStatus::supported;
  if (raw.is_null()) return EvidenceStatus::missing;
  if (!observation.generation_match) return EvidenceStatus::generation_mismatch;
  if (!observation.fresh) return EvidenceStatus::stale;
  return EvidenceStatus::invalid;
}

}  // namespace

const Json& apply_msfs_spoiler_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile) {
  Json record = header("msfs", profile, raw);

  const evidence_frame::RawLookup packet(raw);
  const Json& armed_raw = packet("SPOILERS ARMED");
  const Json& handle_raw = packet("SPOILERS HANDLE POSITION");
  const Json& left_raw = packet("SPOILERS LEFT POSITION");
  const Json& right_raw = packet("SPOILERS RIGHT POSITION");

  std::optional<bool> armed = json_readers::boolean_zero_or_one(armed_raw, json_readers::kNumbersOnly);
  if (!armed) armed = sample.spoilers_armed;  // the adapter's resolution, possibly null
  const std::optional<double> command = json_readers::percent_as_ratio(handle_raw, json_readers::kNumbersOnly);
  const std::optional<double> left = json_readers::percent_as_ratio(left_raw, json_readers::kNumbersOnly);
  const std::optional<double> right = json_readers::percent_as_ratio(right_raw, json_readers::kNumbersOnly);

  std::optional<double> aggregate;
  for (const auto& component : {left, right}) {
    if (component) aggregate = aggregate ? std::max(*aggregate, *component) : *component;
  }
  const int valid_count = int{left.has_value()} + int{right.has_value()};
  const bool any_present = !left_raw.is_null() || !right_raw.is_null();
  const std::string_view coverage = valid_count == 2   ? "complete"
                                    : valid_count == 1 ? "partial_component_coverage"
                                    : any_present      ? "invalid"
                                                       : "missing";
  const std::optional<bool> deployed = deployed_of(aggregate);

  // Always written, null included; the handle never stands in for a missing actual.
  sample.spoilers_armed = armed;
  sample.speedbrake_handle_ratio = command;
  sample.spoilers_deployed_ratio = aggregate;
  sample.spoilers_deployed = deployed;

  Json armed_section = Json::object();
  armed_section.get_ref<Json::object_t&>().reserve(7);
  armed_section["source"] = "SPOILERS ARMED";
  armed_section["raw_value"] = json_raw(armed_raw);
  armed_section["raw_unit"] = "Bool";
  armed_section["canonical_value"] = to_json_value(armed);
  armed_section["fresh"] = true;
  armed_section["valid"] = armed.has_value();
  armed_section["status"] = to_string(present_status(armed.has_value(), armed_raw));
  record["armed"] = std::move(armed_section);

  Json command_section = Json::object();
  command_section.get_ref<Json::object_t&>().reserve(8);
  command_section["source"] = "SPOILERS HANDLE POSITION";
  command_section["raw_value"] = json_raw(handle_raw);
  command_section["raw_unit"] = "Percent";
  command_section["handle_ratio"] = to_json_value(command);
  command_section["fresh"] = true;
  command_section["valid"] = command.has_value();
  command_section["status"] = to_string(present_status(command.has_value(), handle_raw));
  command_section["semantics"] = "cockpit_handle_command";
  record["command"] = std::move(command_section);

  Json actual = Json::object();
  actual.get_ref<Json::object_t&>().reserve(20);
  actual["source"] = "SPOILERS LEFT POSITION; SPOILERS RIGHT POSITION";
  actual["valid"] = aggregate.has_value();
  actual["aggregate_ratio"] = to_json_value(aggregate);
  actual["aggregate_policy"] = SPOILERS_DEPLOYED_RATIO_AGGREGATE_POLICY;
  actual["deployed"] = to_json_value(deployed);
  actual["deployed_boolean_threshold"] = SPOILER_DEPLOYED_BOOLEAN_THRESHOLD;
  actual["actual_left_ratio"] = to_json_value(left);
  actual["actual_right_ratio"] = to_json_value(right);
  actual["component_ratios"] = Json::array({to_json_value(left), to_json_value(right)});
  actual["component_sources"] = Json::array({"SPOILERS LEFT POSITION", "SPOILERS RIGHT POSITION"});
  actual["component_raw_values"] = Json::array({json_raw(left_raw), json_raw(right_raw)});
  actual["component_raw_unit"] = "Percent";
  actual["component_freshness"] = Json::array({"current_packet", "current_packet"});
  actual["component_valid"] = Json::array({left.has_value(), right.has_value()});
  actual["component_coverage"] = coverage;
  actual["component_spread"] = left && right ? Json(std::fabs(*left - *right)) : Json(nullptr);
  using enum EvidenceStatus;
  using C = EvidenceConfidence;
  actual["status"] = to_string(valid_count == 2   ? supported
                               : valid_count == 1 ? partial
                               : any_present      ? invalid
                                                  : missing);
  actual["confidence"] = to_string(valid_count == 2 ? C::high : valid_count == 1 ? C::medium : C::none);
  actual["runtime_fidelity"] = "unproven_for_complex_addons";
  record["actual"] = std::move(actual);

  record["comparison"] = comparison(command, aggregate);
  record["status"] = to_string(aggregate ? supported : !command ? missing : partial);
  record["confidence"] = to_string(valid_count == 2   ? C::high
                                   : valid_count == 1 ? C::medium
                                   : command          ? C::low
                                                      : C::none);
  record["limitations"] =
      Json::array({"generic_simconnect_actual_positions_do_not_prove_complex_addon_fidelity",
                   "command_actual_difference_is_not_a_fault", "component_spread_is_not_an_asymmetry_fault"});
  return store(sample, std::move(record));
}

const Json& apply_xplane_spoiler_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile) {
  Json record = header("xplane", profile, raw);

  // Not const: their freshness entries are moved into the record at the end.
  RatioObservation handle = xplane_ratio_observation(raw, XPLANE_HANDLE_SOURCE);
  RatioObservation actual_obs = xplane_ratio_observation(raw, XPLANE_ACTUAL_SOURCE);
  const std::string profile_key = text::to_lower(text::strip(evidence_frame::profile_label(profile)));

  std::optional<double> command = handle.ratio;
  const Json* command_raw = &handle.observation.raw();
  std::optional<double> actual_ratio = actual_obs.ratio;
  std::string_view actual_source = XPLANE_ACTUAL_SOURCE;
  EvidenceStatus actual_status =
      xplane_value_status(actual_ratio, actual_obs.observation.raw(), actual_obs.observation);
  std::optional<std::string> actual_limitation = actual_obs.observation.reason;
  std::string_view command_source = XPLANE_HANDLE_SOURCE;
  const bool tu154 = profile_key == kTu154Profile;

  if (tu154) {
    // Panels are reported in degrees; no ratio is derived from them.
    command = finite_or_none(sample.speedbrake_handle_ratio);
    command_raw = &raw_value(raw, kTu154LeverSource);
    if (!command_raw->is_null()) command_source = kTu154LeverSource;
    actual_ratio.reset();
    actual_source = "felis_tu154_actual_spoiler_panel_deflection_degrees";
    actual_status =
        sample.spoilers_deployed ? EvidenceStatus::supported_nonratio_representation : EvidenceStatus::missing;
    actual_limitation = "custom_actual_panel_degrees_have_no_proven_ratio_conversion";
    sample.spoilers_deployed_ratio.reset();
  } else if (profile_key == kE170Profile) {
    // The verified profile contract withholds the generic operational spoiler state.
    command = finite_or_none(sample.speedbrake_handle_ratio);
    actual_ratio.reset();
    actual_status = EvidenceStatus::actual_unavailable;
    actual_limitation = "verified_profile_contract_withholds_generic_operational_spoiler_state";
  } else {
    sample.speedbrake_handle_ratio = command;
    sample.spoilers_deployed_ratio = actual_ratio;
    sample.spoilers_deployed = deployed_of(actual_ratio);
  }

  Json armed = Json::object();
  armed["source"] = "profile_specific_armed_switch";
  armed["canonical_value"] = to_json_value(sample.spoilers_armed);
  armed["status"] = to_string(sample.spoilers_armed ? EvidenceStatus::supported : EvidenceStatus::missing);
  armed["inferred_from_handle"] = false;
  record["armed"] = std::move(armed);

  // Freshness and reason stay those of the generic handle dataref in every branch.
  Json command_section = Json::object();
  command_section.get_ref<Json::object_t&>().reserve(12);
  command_section["source"] = command_source;
  command_section["raw_value"] = json_raw(*command_raw);
  command_section["raw_unit"] = "ratio; -0.5 is armed detent for generic source";
  command_section["handle_ratio"] = to_json_value(command);
  command_section["fresh"] = handle.observation.fresh;
  command_section["generation_match"] = handle.observation.generation_match;
  command_section["freshness"] = std::move(handle.observation.entry);
  command_section["valid"] = command.has_value();
  command_section["status"] = to_string(xplane_value_status(command, *command_raw, handle.observation));
  command_section["limitation_reason"] = to_json_value(handle.observation.reason);
  command_section["semantics"] = "cockpit_handle_command";
  record["command"] = std::move(command_section);

  const bool deployed_present = sample.spoilers_deployed.has_value();
  Json actual = Json::object();
  actual.get_ref<Json::object_t&>().reserve(17);
  actual["source"] = actual_source;
  actual["raw_value"] = json_raw(actual_obs.observation.raw());
  actual["raw_unit"] = "ratio";
  actual["aggregate_ratio"] = to_json_value(actual_ratio);
  actual["aggregate_policy"] = "direct_flightmodel_actual_ratio";
  actual["deployed"] = to_json_value(sample.spoilers_deployed);
  actual["deployed_boolean_threshold"] = SPOILER_DEPLOYED_BOOLEAN_THRESHOLD;
  actual["fresh"] = actual_obs.observation.fresh;
  actual["generation_match"] = actual_obs.observation.generation_match;
  actual["freshness"] = std::move(actual_obs.observation.entry);
  actual["valid"] = actual_ratio.has_value() || (tu154 && deployed_present);
  actual["status"] = to_string(actual_status);
  actual["confidence"] = to_string(actual_ratio ? EvidenceConfidence::high : EvidenceConfidence::none);
  actual["limitation_reason"] = to_json_value(actual_limitation);
  actual["component_coverage"] = tu154 && deployed_present ? "profile_specific_panel_components"
                                 : actual_ratio            ? "single_direct_aggregate_source"
                                                           : "missing";
  if (tu154) {
    Json components = Json::object();
    components["inner_deg"] = finite_list(sample.spoiler_inner_deg);
    components["middle_deg"] = finite_list(sample.spoiler_middle_deg);
    components["roll_deg"] = finite_list(sample.spoiler_roll_deg);
    actual["profile_component_values"] = std::move(components);
  } else {
    actual["profile_component_values"] = nullptr;
  }
  record["actual"] = std::move(actual);

  record["comparison"] = comparison(command, actual_ratio);
  using enum EvidenceStatus;
  using C = EvidenceConfidence;
  record["status"] = to_string(actual_ratio ? supported : (command || deployed_present) ? partial : missing);
  record["confidence"] = to_string(actual_ratio ? C::high : deployed_present ? C::medium : command ? C::low : C::none);
  record["limitations"] = Json::array({"generic_flightmodel_actual_ratio_does_not_prove_addon_specific_fidelity",
                                       "handle_is_never_used_as_actual_fallback", "armed_is_not_inferred_from_handle",
                                       "command_actual_difference_is_not_a_fault"});
  return store(sample, std::move(record));
}

void bind_spoiler_sensor_evidence(TelemetrySample& sample) {
  evidence_frame::bind_record(sample, &TelemetrySample::spoiler_sensor_evidence);
}

}  // namespace flyvane_v2::core
