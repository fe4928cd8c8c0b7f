// The runtime half's read layer: a sensor's current values, engine channels and aircraft
// capability record.
#include <algorithm>
#include <string>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

// For these keys has_normalized_observation asks for at least one engine position holding a value,
// so a lone scalar is not enough.
const Keys kPerEngineObservationKeys{"engines_running", "engine_state",     "engine_arrays",  "engine_n1",      "engine_n2",
                                     "engine_egt",      "engine_fuel_flow", "engine_starter", "oil_temperature"};
// Keys whose applicable engines come straight from the engine count. The two anti-ice keys are
// here but not in the list above, so one non-null value of any shape counts as an observation for
// them there.
const Keys kEngineApplicableKeys{"engines_running", "engine_state",   "engine_arrays",   "engine_n1",
                                 "engine_n2",       "engine_egt",     "engine_fuel_flow", "engine_starter",
                                 "oil_temperature", "engine_anti_ice", "anti_ice"};

}  // namespace

// Folds a declared status to a registered word. A null or otherwise falsy value and an unlisted
// word both become "unknown", while "unreliable" is mapped to "partial" before the registry is
// consulted.
std::string canonical_declared_status(const Json& value) {
  const std::string word = pyjson::truthy(value) ? folded_text(value) : std::string("unknown");
  if (word == "unreliable") return "partial";
  return listed(registry().declared_statuses, word) ? word : std::string("unknown");
}

// Tries four places in order and moves on only when the current one is null. An engine_count of 0
// therefore ends the search and then fails the range check, even if a later place holds 2.
std::optional<std::int64_t> runtime_engine_count(SampleReader& sample) {
  const Json* value = &sample.value("engine_count");
  if (value->is_null()) value = &sample.member("engine_diagnostics", "applicable_engine_count");
  if (value->is_null()) value = &sample.member("engine_state_evidence", "engine_count");
  if (value->is_null()) value = &member_or_null(sample.member("aircraft_capabilities", "engines"), "expected_count");
  const std::optional<std::int64_t> count = json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
  // Counts outside 1 to 4 are reported as no count at all, which leaves applicable_indices_of with
  // no engine indices to list.
  if (!count || *count < 1 || *count > 4) return std::nullopt;
  return count;
}

// Gathers the sensor's direct fields first, nulls included, then the matching by-engine evidence
// list if it is not null. The result holds pointers rather than copies, so the sample data must
// outlive it.
std::vector<const Json*> runtime_values(std::string_view key, SampleReader& sample, const Keys& fields) {
  std::vector<const Json*> values;
  values.reserve(fields.size() + 2);
  for (std::string_view field : fields) values.push_back(&sample.value(field));
  if (key == "engine_fuel_flow") {
    const Json& flow = member_or_null(sample.member("engine_sensor_evidence", "fuel_flow"), "canonical_kg_h_by_engine");
    if (!flow.is_null()) values.push_back(&flow);
    return values;
  }
  std::string_view list_key;
  if (key == "engines_running" || key == "engine_state" || key == "engine_arrays") list_key = "running_by_engine";
  if (key == "engine_n1") list_key = "n1_pct_by_engine";
  if (key == "engine_n2") list_key = "n2_pct_by_engine";
  if (key == "engine_starter") list_key = "starter_by_engine";
  if (!list_key.empty()) {
    const Json& list = sample.member("engine_state_evidence", list_key);
    if (!list.is_null()) values.push_back(&list);
  }
  if (key == "engine_egt") {
    const Json& egt = member_or_null(sample.member("engine_sensor_evidence", "egt"), "canonical_celsius_by_engine");
    if (!egt.is_null()) values.push_back(&egt);
  }
  return values;
}

// Merges the engine positions that hold a value across all arrays, counted from 1, sorted and
// without duplicates. For example [null, 5] and [3, null, 7] give 2, 1, 3 and end as {1, 2, 3}.
// Scalars and null pointers add nothing.
std::vector<std::int64_t> observed_indices_of(const std::vector<const Json*>& values) {
  std::vector<std::int64_t> out;
  for (const Json* value : values) {
    if (value == nullptr || !value->is_array()) continue;
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (!(*value)[i].is_null()) out.push_back(static_cast<std::int64_t>(i) + 1);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Per-engine keys are judged by observed positions. Other keys need just one non-null value, so
// false, 0 or an empty array still counts as observed.
bool has_normalized_observation(std::string_view key, const std::vector<const Json*>& values,
                                const std::vector<std::int64_t>& observed_indices) {
  if (listed(kPerEngineObservationKeys, key)) return !observed_indices.empty();
  return std::any_of(values.begin(), values.end(),
                     [](const Json* value) { return value != nullptr && !value->is_null(); });
}

// Finds the sensor's record through the key name kept in the registry. Every failed step gives
// nullptr: no capability object in the sample, an unregistered sensor, no profile key for it, or
// an entry that is not an object.
const Json* profile_capability(SampleReader& sample, std::string_view key) {
  if (!sample.object("aircraft_capabilities")) return nullptr;
  const std::optional<std::size_t> index = registry().index_of(key);
  if (!index) return nullptr;
  const std::optional<std::string_view>& capability_key = registry().sensors[*index].profile_capability_key;
  if (!capability_key) return nullptr;
  const Json& entry = sample.member("aircraft_capabilities", *capability_key);
  return entry.is_object() ? &entry : nullptr;
}

// Keeps two cases apart: no record gives an empty optional, while a record with a missing or
// unlisted status gives "unknown".
std::optional<std::string> profile_runtime_status(const Json* capability) {
  if (capability == nullptr || !capability->is_object()) return std::nullopt;
  const Json& status = member_or_null(*capability, "status");
  const std::string word = pyjson::truthy(status) ? folded_text(status) : std::string("unknown");
  return listed(registry().profile_runtime_statuses, word) ? word : std::string("unknown");
}

// Decides whether the current values back up the aircraft profile. Radio altitude never does here,
// even when a value is present.
bool profile_value_observed(std::string_view key, const std::vector<const Json*>& values,
                            const std::vector<std::int64_t>& applicable_indices,
                            const std::vector<std::int64_t>& observed_indices) {
  if (key == "radio_altitude") return false;
  if (key == "engine_anti_ice" || key == "reversers") {
    // With known applicable positions, at least one of them must be observed: applicable {1, 2}
    // with observed {3} is false. Without them, any observed position will do.
    if (applicable_indices.empty()) return !observed_indices.empty();
    return std::any_of(applicable_indices.begin(), applicable_indices.end(), [&](std::int64_t index) {
      return std::find(observed_indices.begin(), observed_indices.end(), index) != observed_indices.end();
    });
  }
  return has_normalized_observation(key, values, observed_indices);
}

// Lists the 1-based positions a sensor applies to. An engine key with a count of 2 gives {1, 2};
// an engine key without a count, like any key other than reversers, gives an empty list.
std::vector<std::int64_t> applicable_indices_of(std::string_view key, SampleReader& sample,
                                                std::optional<std::int64_t> engine_count,
                                                const std::vector<std::int64_t>& observed_indices) {
  std::vector<std::int64_t> out;
  if (listed(kEngineApplicableKeys, key) && engine_count) {
    for (std::int64_t i = 1; i <= *engine_count; ++i) out.push_back(i);
    return out;
  }
  if (key != "reversers") return out;
  const Json* capability = &sample.value("reverser_capability");
  if (capability->is_null()) {
    const Json* record = profile_capability(sample, "reversers");
    capability = record != nullptr ? &member_or_null(*record, "capability") : &json_null();
  }
  // Without a per-position capability array, the reversers actually observed stand in for the
  // applicable ones. With one, [true, false, true] gives {1, 3}.
  if (!capability->is_array()) return observed_indices;
  for (std::size_t i = 0; i < capability->size(); ++i) {
    if (exactly_true((*capability)[i])) out.push_back(static_cast<std::int64_t>(i) + 1);
  }
  return out;
}

// A lower rank is preferred by runtime_source. Aircraft-specific, profile, vendor or custom
// evidence ranks 0 and all other evidence 2; the markers match anywhere within the kind.
int runtime_evidence_source_rank(const Json& state) {
  const std::string kind = folded_text(member_or_null(state, "source_kind"));
  const std::string source = folded_text(member_or_null(state, "source"));
  for (std::string_view marker : {"aircraft_specific", "aircraft_profile", "vendor", "custom"}) {
    if (kind.find(marker) != std::string::npos) return 0;
  }
  // The slash makes "custom" match as a whole path segment: "custom/x" and "a/custom/b" rank 0,
  // "mycustom/x" does not.
  if (source.find("/custom/") != std::string::npos || source.starts_with("custom/")) return 0;
  return 2;
}

}  // namespace flyvane_v2::core::sensor_capabilities
