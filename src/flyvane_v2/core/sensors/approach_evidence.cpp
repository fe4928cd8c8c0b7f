#include "flyvane_v2/core/sensors/approach_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::core::approach_evidence {
namespace {

const Json* member(const Json& mapping, std::string_view key) {
  if (!mapping.is_object()) return nullptr;
  const auto& object = mapping.get_ref<const Json::object_t&>();
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

Json copy_or_null(const Json* value) { return value == nullptr ? Json(nullptr) : *value; }

// Counts UTF-8 code points and refuses control characters; malformed UTF-8 is refused too
// (it cannot come out of our parser, but a caller may build a Json from raw bytes).
bool text_within(std::string_view text, std::size_t length) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Step step = utf8::decode(text, i);
    if (!step.ok() || step.code_point < 32) return false;
    i += step.length;
    if (++count > length) return false;
  }
  return true;
}

}  // namespace

bool is_source(std::string_view name) noexcept {
  return std::find(SOURCES.begin(), SOURCES.end(), name) != SOURCES.end();
}

const Json* finite(const Json* value, double low, double high) noexcept {
  const std::optional<double> number = json_readers::finite(value, json_readers::kNumbersOnly);
  if (!number || *number < low || *number > high) return nullptr;
  return value;
}

const Json* clean_text(const Json* value, std::size_t length) noexcept {
  if (value == nullptr || !value->is_string()) return nullptr;
  return text_within(value->get_ref<const std::string&>(), length) ? value : nullptr;
}

Json ApproachSource::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_APPROACH_SOURCE_MEMBERS); }
Json ApproachObservations::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_APPROACH_OBSERVATIONS_MEMBERS); }

std::optional<Json> normalize(const Json& value) { return normalize(&value); }

std::optional<Json> normalize(const Json* value) {
  std::optional<ApproachObservations> record = normalized_record(value);
  if (!record) return std::nullopt;
  return record->to_json();
}

std::optional<ApproachObservations> normalized_record(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const Json* schema = member(*value, "schema");
  if (schema == nullptr || !schema->is_string() || schema->get_ref<const std::string&>() != SCHEMA) {
    return std::nullopt;
  }
  ApproachObservations out;
  out.schema = SCHEMA;
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const Json* clean = clean_text(member(*value, key));
    if (clean == nullptr) return std::nullopt;
    return clean->get<std::string>();
  };
  out.profile = text("profile");
  out.addon_version = text("addon_version");
  out.simulator_version = text("simulator_version");
  out.source_instance_id = text("source_instance_id");
  out.probe_session_id = text("probe_session_id");
  out.session_id = text("session_id");
  const auto generation = [&](std::string_view key) -> std::optional<std::int64_t> {
    const Json* number = finite(member(*value, key), 0.0, static_cast<double>(MAX_GENERATION));
    if (number == nullptr) return std::nullopt;
    const double as_real = number->get<double>();
    if (as_real != std::trunc(as_real)) return std::nullopt;
    return static_cast<std::int64_t>(as_real);
  };
  out.source_generation = generation("source_generation");
  out.identity_generation = generation("identity_generation");
  out.profile_generation = generation("profile_generation");
  const Json* input = member(*value, "sources");
  if (input == nullptr || !input->is_array() || input->size() > MAX_SOURCES) return out;

  std::array<bool, SOURCES.size()> seen{};
  for (const Json& element : *input) {
    if (!element.is_object()) continue;
    const Json* source = member(element, "source");
    if (source == nullptr || !source->is_string()) continue;
    const std::string& name = source->get_ref<const std::string&>();
    const auto slot = std::find(SOURCES.begin(), SOURCES.end(), name);
    if (slot == SOURCES.end()) continue;
    bool& claimed = seen[static_cast<std::size_t>(slot - SOURCES.begin())];
    if (claimed) continue;
    claimed = true;  // the first element naming a source claims it, even if it then fails
    const Json* raw = finite(member(element, "raw"), -MAX_ABS_RAW, MAX_ABS_RAW);
    if (raw == nullptr) continue;
    out.sources.push_back({.source = *slot,
                           .raw = *raw,
                           .age_sec = copy_or_null(finite(member(element, "age_sec"), 0.0, MAX_AGE_SEC))});
  }
  return out;
}

}  // namespace flyvane_v2::core::approach_evidence
