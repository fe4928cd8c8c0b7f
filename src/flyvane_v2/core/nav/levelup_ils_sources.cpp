/*
 * Builds one approach evidence snapshot from a raw payload by walking the PFD datarefs in table
 * order and keeping those whose freshness entry is literally true. The kept values and the three
 * generations go into a single object, which the approach evidence contract then normalises.
 * Nothing is stored between calls.
 */
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/approach_evidence.hpp"

namespace flyvane_v2::core::levelup_ils_sources {

Result<Json> observation_snapshot(const Json& payload, const Json& freshness, std::int64_t source_generation,
                                  std::int64_t identity_generation, std::int64_t profile_generation) {
  if (!freshness.is_object()) return Error{"TypeError", "freshness is not a mapping"};
  Json sources = Json::array();
  // A payload that is not a mapping is no error: the snapshot goes on with an empty source list.
  if (payload.is_object()) {
    for (const std::string_view dataref : PFD) {
      const auto value = payload.find(dataref);
      if (value == payload.end()) continue;
      const auto entry = freshness.find(dataref);
      if (entry == freshness.end()) continue;
      if (!entry->is_object()) return Error{"TypeError", "freshness entry is not a mapping"};
      const auto fresh = entry->find("fresh");
      // A missing flag or a non-boolean such as 1 skips the source instead of failing.
      if (fresh == entry->end() || !fresh->is_boolean() || !fresh->get<bool>()) continue;
      const auto age = entry->find("age_sec");
      Json source = Json::object();
      source["source"] = dataref;
      source["raw"] = *value;
      source["age_sec"] = age == entry->end() ? Json() : *age;
      sources.push_back(std::move(source));
    }
  }
  Json snapshot = Json::object();
  snapshot["schema"] = approach_evidence::SCHEMA;
  snapshot["profile"] = "levelup";
  snapshot["addon_version"] = nullptr;
  snapshot["source_instance_id"] = "xplane-udp";
  snapshot["source_generation"] = source_generation;
  snapshot["identity_generation"] = identity_generation;
  snapshot["profile_generation"] = profile_generation;
  snapshot["sources"] = std::move(sources);
  // When normalisation yields no value, the caller gets a successful result holding null, not an
  // error.
  return approach_evidence::normalize(snapshot).value_or(Json());
}

}  // namespace flyvane_v2::core::levelup_ils_sources
