// The capability records' mapping forms, the matrix summary and the per-sensor lookup.
#include <algorithm>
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

// Fills the array's own storage directly, with room reserved up front. An empty list gives an
// empty array, not null, so readers can always iterate over the member.
Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(texts.size());
  for (const std::string& text : texts) items.emplace_back(text);
  return out;
}

// The same approach as texts_json, for index lists; no indices gives an empty array.
Json integers_json(const std::vector<std::int64_t>& values) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(values.size());
  for (const std::int64_t value : values) items.emplace_back(value);
  return out;
}


template <class T>
Json optional_json(const std::optional<T>& value) {
  // Tests whether a value is present, not what it is: a held false or 0 is written as such, and
  // only an absent value becomes null.
  return value ? Json(*value) : Json();
}

// A record's mapping form is filled with its fixed member names, each appended once.
Json::object_t& record_members(Json& out, std::size_t count) {
  // out must already be an object, since get_ref refuses any other type. The reference points into
  // out, so it is usable only while out keeps its contents. count only reserves room; it should
  // follow the number of members the caller appends.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(count);
  return members;
}

// Indexed as "supported", "partial", "unreliable", "unsupported", "unknown".
constexpr std::array<std::string_view, 5> kSummaryStatuses{"supported", "partial", "unreliable", "unsupported",
                                                           "unknown"};

// Maps a status to its position in kSummaryStatuses. It tries the stored text as it is, then the
// folded text, and anything unrecognised lands in the last slot, unknown. Every sensor therefore
// falls in exactly one slot, and the five counts add up to the number of sensors.
std::size_t summary_slot(const Json& status) {
  // The matrix's own records hold the words as written: matched before any folding.
  if (status.is_string()) {
    const std::string& stored = status.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kSummaryStatuses.size(); ++i) {
      if (kSummaryStatuses[i] == stored) return i;
    }
  }
  // Null and empty text count as unknown without being folded.
  if (!pyjson::truthy(status)) return kSummaryStatuses.size() - 1;
  // A stored status is already a folded word: read in place, without a copy.
  std::string buffer;
  // word may point into buffer, so buffer is declared outside the expression and must not change
  // while word is in use. For a value that is not text, the folded result is stored in buffer
  // first, because a view of the temporary would dangle. A text such as " Partial " folds to
  // "partial" and gives slot 1.
  const std::string_view word = status.is_string()
                                    ? text::lower_trimmed_view(status.get_ref<const std::string&>(), buffer)
                                    : std::string_view(buffer = folded_text(status));
  for (std::size_t i = 0; i < kSummaryStatuses.size(); ++i) {
    if (kSummaryStatuses[i] == word) return i;
  }
  return kSummaryStatuses.size() - 1;
}

// The summary of a payload holding the matrix's top-level texts and per-sensor statuses.
Json summary_of(const Json& payload, const std::array<std::int64_t, 5>& counts) {
  // The fallback replaces a falsy value as well as a missing one, so an empty simulator text is
  // reported as "unknown".
  const auto value_or = [&payload](std::string_view key, std::string_view fallback) {
    const Json* value = find_entry(payload, key);
    return value != nullptr && pyjson::truthy(*value) ? *value : Json(fallback);
  };
  // Must stay in the same order as kSummaryStatuses, because the loop below pairs names and counts
  // by position: slot 3 is both "unsupported" and unsupported_count.
  constexpr std::array<std::string_view, 5> kCountKeys{"supported_count", "partial_count", "unreliable_count",
                                                       "unsupported_count", "unknown_count"};
  Json out = Json::object();
  // Eleven members: five texts, five counts and the warnings.
  Json::object_t& members = record_members(out, 11);
  members.append_identifier_from("schema_version", value_or("schema_version", SENSOR_CAPABILITIES_SCHEMA));
  members.append_identifier_from("simulator", value_or("simulator", "unknown"));
  members.append_identifier_from("profile", value_or("profile", "default"));
  members.append_identifier_from("aircraft_family", value_or("aircraft_family", "unknown"));
  members.append_identifier_from("capability_confidence", value_or("capability_confidence", "unknown"));
  for (std::size_t i = 0; i < kSummaryStatuses.size(); ++i) members.append_identifier_from(kCountKeys[i], counts[i]);
  // Elements only of a list: a text is not split into its characters.
  Json warnings = Json::array();
  const Json& given = member_or_null(payload, "warnings");
  if (given.is_array()) {
    // Keeps the first eight warnings in their order; with twelve given, the last four are left out
    // and nothing in the summary marks the cut. Elements are copied as they are, whatever their
    // type.
    for (std::size_t i = 0; i < given.size() && i < 8; ++i) warnings.push_back(given[i]);
  }
  members.append_identifier_from("warnings", std::move(warnings));
  return out;
}

}  // namespace

// Writes the full record with a fixed set of members: an absent optional appears as null and an
// empty list as an empty array, so the shape does not depend on what is known about the sensor.
// The reserved count of 25 matches the members appended below.
Json SensorCapability::to_dict() const {
  Json out = Json::object();
  Json::object_t& members = record_members(out, 25);
  members.append_identifier_from("key", key);
  members.append_identifier_from("status", status);
  members.append_identifier_from("confidence", confidence);
  members.append_identifier_from("source", source);
  members.append_identifier_from("required_for", texts_json(required_for));
  members.append_identifier_from("notes", texts_json(notes));
  members.append_identifier_from("declared_status", declared_status);
  members.append_identifier_from("runtime_status", runtime_status);
  members.append_identifier_from("runtime_confidence", runtime_confidence);
  members.append_identifier_from("selected_source", optional_text_json(selected_source));
  members.append_identifier_from("source_kind", source_kind);
  members.append_identifier_from("fallback_source", optional_text_json(fallback_source));
  members.append_identifier_from("freshness", freshness);
  // A non-finite age would be refused by the session context and reach the backend as null.
  members.append_identifier_from("age_ms", age_ms && std::isfinite(*age_ms) ? Json(*age_ms) : Json());
  members.append_identifier_from("fresh", optional_json(fresh));
  members.append_identifier_from("simulator_scope", texts_json(simulator_scope));
  members.append_identifier_from("profile_scope", texts_json(profile_scope));
  members.append_identifier_from("normalized_fields", texts_json(normalized_fields));
  members.append_identifier_from("applicable_indices", integers_json(applicable_indices));
  members.append_identifier_from("observed_indices", integers_json(observed_indices));
  members.append_identifier_from("expected_count", optional_json(expected_count));
  members.append_identifier_from("observed_count", observed_count);
  members.append_identifier_from("coverage_complete", optional_json(coverage_complete));
  // Readers get an object here even when no generation data was set; any other type is replaced by
  // an empty object.
  members.append_identifier_from("generation", generation.is_object() ? generation : Json::object());
  members.append_identifier_from("limitation_reason", optional_text_json(limitation_reason));
  return out;
}

// Lists the sensors by key only; their details are found under the same keys in the matrix's
// sensors.
Json SopDependencyCapability::to_dict() const {
  Json out = Json::object();
  Json::object_t& members = record_members(out, 6);
  members.append_identifier_from("check_key", check_key);
  members.append_identifier_from("status", status);
  members.append_identifier_from("required_sensors", texts_json(required_sensors));
  members.append_identifier_from("missing_sensors", texts_json(missing_sensors));
  members.append_identifier_from("unreliable_sensors", texts_json(unreliable_sensors));
  members.append_identifier_from("warnings", texts_json(warnings));
  return out;
}

// No part is given, so all sensors and checks are written.
Json AircraftCapabilityMatrix::to_dict() const { return sensor_capabilities::matrix_document(*this, nullptr); }

// Builds the matrix document, whole or limited to a part. The part narrows only sensors and
// sop_dependencies; the top-level texts, warnings, raw_profile and source are written in either
// case. Entries follow the matrix's order, not the part's, and a requested key that the matrix
// lacks is left out without an error.
Json sensor_capabilities::matrix_document(const AircraftCapabilityMatrix& matrix, const CapabilityMatrixPart* part) {
  const auto wanted = [](const std::vector<std::string_view>* keys, std::string_view key) {
    // A null list means no filter, while an empty list matches nothing. A part with no sensor keys
    // thus gives an empty sensors object, not all sensors.
    return keys == nullptr || std::find(keys->begin(), keys->end(), key) != keys->end();
  };
  const std::vector<std::string_view>* sensor_keys = part != nullptr ? &part->sensor_keys : nullptr;
  const std::vector<std::string_view>* check_keys = part != nullptr ? &part->check_keys : nullptr;
  Json out = Json::object();
  out["schema_version"] = matrix.schema_version;
  out["simulator"] = matrix.simulator;
  out["profile"] = matrix.profile;
  out["aircraft_family"] = matrix.aircraft_family;
  out["capability_confidence"] = matrix.capability_confidence;
  Json sensor_forms = Json::object();
  // This refers to storage inside sensor_forms, so all appending has to finish before sensor_forms
  // is moved into out. The dependencies below follow the same order.
  Json::object_t& sensor_members =
      record_members(sensor_forms, sensor_keys != nullptr ? sensor_keys->size() : matrix.sensors.size());
  for (const SensorCapability& sensor : matrix.sensors) {
    if (wanted(sensor_keys, sensor.key)) sensor_members.append_identifier_from(sensor.key, sensor.to_dict());
  }
  out["sensors"] = std::move(sensor_forms);
  Json dependency_forms = Json::object();
  Json::object_t& dependency_members =
      record_members(dependency_forms, check_keys != nullptr ? check_keys->size() : matrix.sop_dependencies.size());
  for (const SopDependencyCapability& dependency : matrix.sop_dependencies) {
    if (wanted(check_keys, dependency.check_key)) {
      dependency_members.append_identifier_from(dependency.check_key, dependency.to_dict());
    }
  }
  out["sop_dependencies"] = std::move(dependency_forms);
  out["warnings"] = texts_json(matrix.warnings);
  // Anything but an object, such as a profile that was never set, is written as an empty object.
  out["raw_profile"] = matrix.raw_profile.is_object() ? matrix.raw_profile : Json::object();
  out["source"] = matrix.source;
  return out;
}

// Counts straight from the records and builds a small payload with just the members that
// summary_of reads, which avoids writing out every sensor. Two supported sensors and one unknown
// give the counts 2, 0, 0, 0, 1.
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

// The same summary for a matrix already in document form. The document itself serves as the
// payload, so its missing or empty texts get the fallbacks of summary_of.
Json summarize_capability_matrix(const Json& matrix) {
  std::array<std::int64_t, 5> counts{};
  const Json& sensors = member_or_null(matrix, "sensors");
  // Without a sensors object the summary is still produced, with all five counts at zero.
  if (sensors.is_object()) {
    for (const auto& [key, entry] : sensors.items()) ++counts[summary_slot(member_or_null(entry, "status"))];
  }
  return summary_of(matrix, counts);
}

// Folds the requested key but compares it with the stored keys as written, so those have to be in
// folded form to be found. The result points into matrix.sensors and lasts only as long as that
// list is alive and unchanged. Null means an empty key or no match.
const SensorCapability* capability_for_sensor(const AircraftCapabilityMatrix& matrix, const Json& key) {
  const std::string wanted = folded_text(key);
  if (wanted.empty()) return nullptr;
  for (const SensorCapability& sensor : matrix.sensors) {
    if (sensor.key == wanted) return &sensor;
  }
  return nullptr;
}

// The counterpart for a matrix document, returning a pointer into it. The entry is not checked to
// be an object, so a caller has to test its type as well as the pointer: a null pointer means not
// found, while a stored JSON null comes back as a valid pointer.
const Json* capability_for_sensor(const Json& matrix, const Json& key) {
  const std::string wanted = folded_text(key);
  if (wanted.empty()) return nullptr;
  const Json* sensors = find_entry(matrix, "sensors");
  if (sensors == nullptr || !sensors->is_object()) return nullptr;
  return find_entry(*sensors, wanted);
}

}  // namespace flyvane_v2::core
