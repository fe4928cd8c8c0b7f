// The capability records' mapping forms, the matrix summary and the per-sensor lookup.
#include <array>
#include <cmath>
#include <cstdint>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core {

namespace {

using sensor_capabilities::folded_text;
using sensor_capabilities::optional_text_json;

Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

Json integers_json(const std::vector<std::int64_t>& values) {
  Json out = Json::array();
  for (const std::int64_t value : values) out.push_back(value);
  return out;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// Indexed as "supported", "partial", "unreliable", "unsupported", "unknown".
constexpr std::array<std::string_view, 5> kSummaryStatuses{"supported", "partial", "unreliable", "unsupported",
                                                           "unknown"};

std::size_t summary_slot(const Json& status) {
  const std::string word = pyjson::truthy(status) ? folded_text(status) : std::string("unknown");
  for (std::size_t i = 0; i < kSummaryStatuses.size(); ++i) {
    if (kSummaryStatuses[i] == word) return i;
  }
  return kSummaryStatuses.size() - 1;
}

// The summary of a payload holding the matrix's top-level texts and per-sensor statuses.
Json summary_of(const Json& payload, const std::array<std::int64_t, 5>& counts) {
  const auto value_or = [&payload](std::string_view key, std::string_view fallback) {
    const Json* value = find_entry(payload, key);
    return value != nullptr && pyjson::truthy(*value) ? *value : Json(fallback);
  };
  Json out = Json::object();
  out["schema_version"] = value_or("schema_version", SENSOR_CAPABILITIES_SCHEMA);
  out["simulator"] = value_or("simulator", "unknown");
  out["profile"] = value_or("profile", "default");
  out["aircraft_family"] = value_or("aircraft_family", "unknown");
  out["capability_confidence"] = value_or("capability_confidence", "unknown");
  for (std::size_t i = 0; i < kSummaryStatuses.size(); ++i) {
    out[std::string(kSummaryStatuses[i]) + "_count"] = counts[i];
  }
  // Elements only of a list: a text is not split into its characters.
  Json warnings = Json::array();
  const Json& given = member_or_null(payload, "warnings");
  if (given.is_array()) {
    for (std::size_t i = 0; i < given.size() && i < 8; ++i) warnings.push_back(given[i]);
  }
  out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace

Json SensorCapability::to_dict() const {
  Json out = Json::object();
  out["key"] = key;
  out["status"] = status;
  out["confidence"] = confidence;
  out["source"] = source;
  out["required_for"] = texts_json(required_for);
  out["notes"] = texts_json(notes);
  out["declared_status"] = declared_status;
  out["runtime_status"] = runtime_status;
  out["runtime_confidence"] = runtime_confidence;
  out["selected_source"] = optional_text_json(selected_source);
  out["source_kind"] = source_kind;
  out["fallback_source"] = optional_text_json(fallback_source);
  out["freshness"] = freshness;
  // A non-finite age would be refused by the session context and reach the backend as null.
  out["age_ms"] = age_ms && std::isfinite(*age_ms) ? Json(*age_ms) : Json();
  out["fresh"] = optional_json(fresh);
  out["simulator_scope"] = texts_json(simulator_scope);
  out["profile_scope"] = texts_json(profile_scope);
  out["normalized_fields"] = texts_json(normalized_fields);
  out["applicable_indices"] = integers_json(applicable_indices);
  out["observed_indices"] = integers_json(observed_indices);
  out["expected_count"] = optional_json(expected_count);
  out["observed_count"] = observed_count;
  out["coverage_complete"] = optional_json(coverage_complete);
  out["generation"] = generation.is_object() ? generation : Json::object();
  out["limitation_reason"] = optional_text_json(limitation_reason);
  return out;
}

Json SopDependencyCapability::to_dict() const {
  Json out = Json::object();
  out["check_key"] = check_key;
  out["status"] = status;
  out["required_sensors"] = texts_json(required_sensors);
  out["missing_sensors"] = texts_json(missing_sensors);
  out["unreliable_sensors"] = texts_json(unreliable_sensors);
  out["warnings"] = texts_json(warnings);
  return out;
}

Json AircraftCapabilityMatrix::to_dict() const {
  Json out = Json::object();
  out["schema_version"] = schema_version;
  out["simulator"] = simulator;
  out["profile"] = profile;
  out["aircraft_family"] = aircraft_family;
  out["capability_confidence"] = capability_confidence;
  Json sensor_forms = Json::object();
  for (const SensorCapability& sensor : sensors) sensor_forms[sensor.key] = sensor.to_dict();
  out["sensors"] = std::move(sensor_forms);
  Json dependency_forms = Json::object();
  for (const SopDependencyCapability& dependency : sop_dependencies) {
    dependency_forms[dependency.check_key] = dependency.to_dict();
  }
  out["sop_dependencies"] = std::move(dependency_forms);
  out["warnings"] = texts_json(warnings);
  out["raw_profile"] = raw_profile.is_object() ? raw_profile : Json::object();
  out["source"] = source;
  return out;
}

Json summarize_capability_matrix(const AircraftCapabilityMatrix& matrix) {
  std::array<std::int64_t, 5> counts{};
  for (const SensorCapability& sensor : matrix.sensors) ++counts[summary_slot(Json(sensor.status))];
  Json payload = Json::object();
  payload["schema_version"] = matrix.schema_version;
  payload["simulator"] = matrix.simulator;
  payload["profile"] = matrix.profile;
  payload["aircraft_family"] = matrix.aircraft_family;
  payload["capability_confidence"] = matrix.capability_confidence;
  payload["warnings"] = texts_json(matrix.warnings);
  return summary_of(payload, counts);
}

Json summarize_capability_matrix(const Json& matrix) {
  std::array<std::int64_t, 5> counts{};
  const Json& sensors = member_or_null(matrix, "sensors");
  if (sensors.is_object()) {
    for (const auto& [key, entry] : sensors.items()) ++counts[summary_slot(member_or_null(entry, "status"))];
  }
  return summary_of(matrix, counts);
}

const SensorCapability* capability_for_sensor(const AircraftCapabilityMatrix& matrix, const Json& key) {
  const std::string wanted = folded_text(key);
  if (wanted.empty()) return nullptr;
  for (const SensorCapability& sensor : matrix.sensors) {
    if (sensor.key == wanted) return &sensor;
  }
  return nullptr;
}

const Json* capability_for_sensor(const Json& matrix, const Json& key) {
  const std::string wanted = folded_text(key);
  if (wanted.empty()) return nullptr;
  const Json* sensors = find_entry(matrix, "sensors");
  if (sensors == nullptr || !sensors->is_object()) return nullptr;
  return find_entry(*sensors, wanted);
}

}  // namespace flyvane_v2::core
