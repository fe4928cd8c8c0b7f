/*
 * Checks an incoming observation record and builds a fresh one from the parts that pass. normalize
 * is the entry point: it tests the fixed header texts, the generations and the times, then hands
 * the two collections to sources_of and frame_fields_of, with number as the shared range check.
 * Faults have two grades: a wrong structure or unknown name refuses the whole record, while an
 * unusable measurement only drops its own entry. The result contains only keys named here or in
 * the tables, so extra input members do not pass through.
 */
#include "flyvane_v2/core/sensors/fenix_approach_observations.hpp"

#include <cmath>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/approach_evidence.hpp"

namespace flyvane_v2::core::fenix_approach_observations {
namespace {

// normalize pairs these with its generations array by index, both when reading and when writing.
constexpr std::array<std::string_view, 3> kGenerationKeys{"source_generation", "aircraft_identity_generation",
                                                           "profile_generation"};

bool text_equals(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The X-Plane contract's text rule, non-empty.
bool valid_instance_id(const Json* value) {
  // The order matters: the text is dereferenced only after clean_text has accepted the value.
  return approach_evidence::clean_text(value, MAX_SOURCE_INSTANCE_CHARS) != nullptr &&
         !value->get_ref<const std::string&>().empty();
}

const SourceRow* source_row(std::string_view name) {
  // Returns a pointer into the SOURCES table itself, which sources_of relies on to work out the
  // row's index.
  for (const SourceRow& row : SOURCES) {
    if (row.source == name) return &row;
  }
  return nullptr;
}

const FrameFieldRow* frame_row(std::string_view name) {
  for (const FrameFieldRow& row : FRAME_FIELDS) {
    if (row.field == name) return &row;
  }
  return nullptr;
}

// nullopt refuses the record; a failing entry is only dropped.
std::optional<Json> frame_fields_of(const Json* input) {
  Json out = Json::object();
  // Frame fields are optional and their absence gives an empty object, whereas absent sources
  // refuse the record.
  if (input == nullptr) return out;
  if (!input->is_object() || input->size() > FRAME_FIELDS.size()) return std::nullopt;
  for (const auto& [name, measured] : input->get_ref<const Json::object_t&>()) {
    const FrameFieldRow* row = frame_row(name);
    // An unknown name or a malformed entry refuses everything; a bad value, age or source further
    // down drops just this field.
    if (row == nullptr || !measured.is_object()) return std::nullopt;
    std::optional<Json> value;
    // The one boolean field needs its own branch because number() refuses booleans.
    if (row->field == "gear_down") {
      const Json* given = find_entry(measured, "value");
      if (given != nullptr && given->is_boolean()) value = *given;
    } else {
      value = number(find_entry(measured, "value"), row->low, row->high);
    }
    std::optional<Json> age = number(find_entry(measured, "age_sec"), 0.0, MAX_FRAME_FIELD_AGE_SEC);
    if (!value || !age || !text_equals(find_entry(measured, "source"), row->source) ||
        !text_equals(find_entry(measured, "source_mode"), FRAME_SOURCE_MODE)) {
      continue;
    }
    Json entry = Json::object();
    // Source and unit are written from the table row; a unit in the input is not even read.
    entry["source"] = row->source;
    entry["unit"] = row->unit;
    entry["value"] = std::move(*value);
    entry["age_sec"] = std::move(*age);
    entry["source_mode"] = FRAME_SOURCE_MODE;
    out[name] = std::move(entry);
  }
  return out;
}

std::optional<Json> sources_of(const Json* input) {
  // The array has to be present but may be empty.
  if (input == nullptr || !input->is_array() || input->size() > SOURCES.size()) return std::nullopt;
  Json sources = Json::array();
  std::array<bool, SOURCES.size()> seen{};
  for (const Json& item : *input) {
    if (!item.is_object()) return std::nullopt;
    const Json* name = find_entry(item, "source");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    const SourceRow* row = source_row(name->get_ref<const std::string&>());
    if (row == nullptr) return std::nullopt;
    // The row's distance from the table's start is its index, so each source has one flag. The
    // reference lets the claim below write to the array.
    bool& claimed = seen[static_cast<std::size_t>(row - SOURCES.data())];
    if (claimed) return std::nullopt;  // a repeat refuses even when the first was dropped
    claimed = true;
    std::optional<Json> raw = number(find_entry(item, "raw"), row->low, row->high, row->integer);
    // Out-of-range raw values are dropped after the claim, so the result may hold fewer entries
    // than the input, or none.
    if (!raw) continue;
    Json entry = Json::object();
    entry["source"] = row->source;
    entry["raw"] = std::move(*raw);
    entry["unit"] = row->unit;
    sources.push_back(std::move(entry));
  }
  return sources;
}

}  // namespace

// Accepts both ends of the range. With integer set, 3.0 becomes the integer 3 and 3.5 is refused;
// without it, an integer 5 comes back as the real 5.0.
std::optional<Json> number(const Json* value, double low, double high, bool integer) {
  if (value == nullptr || !value->is_number()) return std::nullopt;  // booleans are not numbers
  double real = 0.0;
  if (value->is_number_float()) {
    real = value->get<double>();
  } else if (value->is_number_unsigned()) {
    // Unsigned values are read as such first, because a large one would turn negative if read as
    // signed.
    real = static_cast<double>(value->get<std::uint64_t>());
  } else {
    real = static_cast<double>(value->get<std::int64_t>());
  }
  // The finite test is needed for NaN, which would pass both comparisons.
  if (!std::isfinite(real) || real < low || real > high) return std::nullopt;
  if (integer) {
    if (real != std::trunc(real)) return std::nullopt;
    // Callers that ask for integers must pass bounds that fit in 64 signed bits, as the cast
    // relies on them.
    return Json(static_cast<std::int64_t>(real));
  }
  return Json(real);
}

// Returns unset for any refusal without saying which check failed. The input is left untouched.
std::optional<Json> normalize(const Json& value) {
  if (!value.is_object() || !text_equals(find_entry(value, "schema"), SCHEMA)) return std::nullopt;
  if (!text_equals(find_entry(value, "profile"), "fenix") || !text_equals(find_entry(value, "sim"), "msfs")) {
    return std::nullopt;
  }
  const Json* instance = find_entry(value, "source_instance_id");
  if (!valid_instance_id(instance)) return std::nullopt;
  const Json* variant = find_entry(value, "variant");
  if (!text_equals(variant, "A320") && !text_equals(variant, "UNKNOWN")) return std::nullopt;

  std::array<Json, 3> generations;
  for (std::size_t i = 0; i < kGenerationKeys.size(); ++i) {
    // All three generations are required, from 0 to 2147483647; 7.0 is accepted and stored as 7.
    std::optional<Json> generation = number(find_entry(value, kGenerationKeys[i]), 0, 2147483647, true);
    if (!generation) return std::nullopt;
    generations[i] = std::move(*generation);
  }
  std::optional<Json> age = number(find_entry(value, "age_sec"), 0.0, MAX_RECORD_AGE_SEC);
  std::optional<Json> logical_ts = number(find_entry(value, "logical_ts"), 0.0, MAX_LOGICAL_TS);
  if (!age || !logical_ts) return std::nullopt;
  std::optional<Json> sources = sources_of(find_entry(value, "sources"));
  if (!sources) return std::nullopt;
  std::optional<Json> frame_fields = frame_fields_of(find_entry(value, "frame_fields"));
  if (!frame_fields) return std::nullopt;

  const Json* request_id = find_entry(value, "frame_request_id");
  // Absent and null mean the same: the record is accepted and the output has no request id.
  const bool has_request_id = request_id != nullptr && !request_id->is_null();
  if (has_request_id) {
    // Integers only, signed or unsigned as a producer stored them; booleans and reals are refused.
    if (!request_id->is_number_integer()) return std::nullopt;
    // Tested before the signed read below, where 18446744073709551615 would turn into -1 and
    // escape the upper bound.
    if (request_id->is_number_unsigned() &&
        request_id->get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_FRAME_REQUEST_ID)) {
      return std::nullopt;
    }
    const std::int64_t id = request_id->get<std::int64_t>();
    if (id < MIN_FRAME_REQUEST_ID || id > MAX_FRAME_REQUEST_ID) return std::nullopt;
  }

  Json out = Json::object();
  if (has_request_id) out["frame_request_id"] = request_id->get<std::int64_t>();
  out["schema"] = SCHEMA;
  out["profile"] = "fenix";
  out["sim"] = "msfs";
  out["source_instance_id"] = *instance;
  out["variant"] = *variant;
  // A fixed text, as are authority and semantics below; whatever the input says under those names
  // is ignored.
  out["addon_version"] = "UNKNOWN";
  out["logical_ts"] = std::move(*logical_ts);
  out["age_sec"] = std::move(*age);
  for (std::size_t i = 0; i < kGenerationKeys.size(); ++i) out[std::string(kGenerationKeys[i])] = generations[i];
  out["sources"] = std::move(*sources);
  out["frame_fields"] = std::move(*frame_fields);
  out["authority"] = "NOT_VERIFIED";
  out["semantics"] = "GENERIC_SIMVAR_FENIX_APPLICABILITY_NOT_VERIFIED";
  return out;
}

}  // namespace flyvane_v2::core::fenix_approach_observations
