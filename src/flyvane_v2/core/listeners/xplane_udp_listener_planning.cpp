/*
 * Builds the plan of X-Plane datarefs to subscribe to, gives each one an index and a requested
 * rate, and reports on the result. plan_subscription gathers datarefs source by source into one
 * list without repeats, numbers them, then hands the plan to index_entries, which derives flags,
 * rates and lookup positions from the sets filled along the way. Because later sources test what
 * earlier ones added, the order of the gathering steps decides which datarefs count as audit-only
 * or probe-only. stale_entries compares two finished plans, while subscription_inventory_for_index
 * rebuilds the source lists from a plan's profile and registry to count where its subscriptions
 * come from.
 */
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"

namespace flyvane_v2::core::xplane_listener {

namespace {

// Returns null for a non-object parent, a missing key or a value of the wrong kind, so callers
// treat malformed metadata like absent metadata. With want_object false the value must be an
// array. The pointer refers into the parent, which has to outlive it.
const Json* object_member(const Json& object, std::string_view key, bool want_object) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end()) return nullptr;
  if (want_object ? !it->is_object() : !it->is_array()) return nullptr;
  return &*it;
}

// The working list: first position wins.
class WorkingList {
 public:
  // The set takes a copy and its insert result tells whether the text is new; the original is
  // moved into the list afterwards, so the two members hold the same texts.
  void append(std::string dataref) {
    if (seen_.insert(dataref).second) list_.push_back(std::move(dataref));
  }
  [[nodiscard]] bool contains(std::string_view dataref) const { return seen_.find(dataref) != seen_.end(); }
  [[nodiscard]] const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
  TextSet seen_;
};

// Expands one string dataref into its indexed elements: a length of 3 gives name[0], name[1] and
// name[2], and a length of 0 gives nothing. The length must not be negative, since it is cast to
// an unsigned size for the reserve.
std::vector<std::string> identity_elements(const IdentityStringDataref& row) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(row.length));
  for (std::int64_t i = 0; i < row.length; ++i) {
    out.push_back(std::string(row.dataref) + "[" + std::to_string(i) + "]");
  }
  return out;
}

// "xplane_datarefs" entries, distinct, sorted (the inventory's order; planning's is free).
std::vector<std::string> profile_metadata_datarefs(const Json& metadata) {
  std::set<std::string> distinct;
  if (const Json* list = object_member(metadata, "xplane_datarefs", false)) {
    for (const Json& entry : *list) {
      if (auto text = dataref_entry_text(entry)) distinct.insert(std::move(*text));
    }
  }
  return {distinct.begin(), distinct.end()};
}

// Signal name -> its alias entries (overlay, then generic), repeats kept.
std::vector<std::pair<std::string, std::vector<std::string>>> overlay_signal_aliases(const Json& metadata) {
  std::vector<std::pair<std::string, std::vector<std::string>>> signals;
  const Json* overlay = object_member(metadata, "xplane_overlay", true);
  const Json* table = overlay == nullptr ? nullptr : object_member(*overlay, "signals", true);
  if (table == nullptr) return signals;
  for (auto it = table->begin(); it != table->end(); ++it) {
    const Json* aliases = object_member(*it, "aliases", true);
    if (aliases == nullptr) continue;
    std::vector<std::string> sources;
    for (const std::string_view key : {"overlay", "generic"}) {
      if (const Json* list = object_member(*aliases, key, false)) {
        for (const Json& entry : *list) {
          if (auto text = dataref_entry_text(entry)) sources.push_back(std::move(*text));
        }
      }
    }
    signals.emplace_back(it.key(), std::move(sources));
  }
  return signals;
}

// Rounds up to a whole rate from 1 to 10: 0.2 becomes 1, 2.3 becomes 3 and 50 becomes 10. The
// caller must filter out NaN first, as it would pass through the clamp and make the cast
// undefined.
std::int64_t audit_rate(double requested_hz) {
  // Clamped before the cast: a catalog rate beyond the integer range would overflow it.
  return static_cast<std::int64_t>(std::clamp(std::ceil(requested_hz), 1.0, 10.0));
}

bool is_levelup_source(std::string_view dataref) {
  return std::find(levelup_ils_sources::SOURCES.begin(), levelup_ils_sources::SOURCES.end(), dataref) !=
         levelup_ils_sources::SOURCES.end();
}

// Completes a plan whose entries have their index and dataref and whose sets are already filled.
// Sorting comes first because the two position maps store places in the sorted vector; reordering
// or inserting entries afterwards would make both maps wrong.
void index_entries(XPlaneSubscriptionPlan& plan) {
  std::sort(plan.entries.begin(), plan.entries.end(),
            [](const PlanEntry& a, const PlanEntry& b) { return a.index < b.index; });
  const bool levelup = plan.profile_name == "levelup";
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    PlanEntry& entry = plan.entries[i];
    // Only the address is kept, so the policy object returned here has to outlive the plan.
    entry.policy = &rref_field_policy(entry.dataref);
    entry.profile_specific = plan.profile_specific_datarefs.count(entry.dataref) != 0;
    entry.audit_only = plan.audit_only_datarefs.count(entry.dataref) != 0;
    entry.probe_only = plan.probe_only_datarefs.count(entry.dataref) != 0;
    entry.forensic = catalog().forensic_rref_sources.count(entry.dataref) != 0;
    // The first matching case sets the rate, so a levelup source gets its own rate even when it is
    // also audit-only. A dataref that has an audit rate but was already wanted by an earlier
    // source is not audit-only and keeps the default rate.
    if (levelup && is_levelup_source(entry.dataref)) {
      entry.requested_hz = levelup_ils_sources::HZ;
    } else if (entry.audit_only) {
      const auto rate = plan.audit_requested_hz.find(entry.dataref);
      entry.requested_hz = rate == plan.audit_requested_hz.end() ? 1 : rate->second;
    } else if (entry.probe_only) {
      entry.requested_hz = PROBE_ONLY_REQUESTED_HZ;
    } else {
      entry.requested_hz = DEFAULT_REQUESTED_HZ;
    }
    plan.position_of_index[entry.index] = i;
    plan.position_of_dataref[entry.dataref] = i;
  }
}

}  // namespace

// Pairs come out in ascending index order, because index_entries has sorted the entries.
std::vector<std::pair<std::int64_t, std::string>> XPlaneSubscriptionPlan::index_to_dataref() const {
  std::vector<std::pair<std::int64_t, std::string>> out;
  out.reserve(entries.size());
  for (const PlanEntry& entry : entries) out.emplace_back(entry.index, entry.dataref);
  return out;
}

// Pass the plan now in force as previous to keep its numbering, or null to number from 1. The
// steps run from core datarefs through profile, identity, detection and overlay sources to audit,
// automatic FMA, levelup and probe additions; moving one changes both the flags and the indexes of
// a first plan.
std::shared_ptr<const XPlaneSubscriptionPlan> plan_subscription(const XPlanePlanningInputs& inputs,
                                                                const XPlaneSubscriptionPlan* previous) {
  auto plan = std::make_shared<XPlaneSubscriptionPlan>();
  plan->profile_name = inputs.profile_name;
  const ProfileLoader fallback_loader;
  const ProfileLoader& loader = inputs.loader != nullptr ? *inputs.loader : fallback_loader;
  plan->profile = loader.load_profile(inputs.profile_name);
  plan->registry = xplane_detection_registry(inputs.use_installed_registry ? nullptr : &loader);
  const Json& metadata = plan->profile.metadata;
  const XPlaneDatarefCatalog& tables = catalog();

  WorkingList working;
  // Collects every dataref a profile-related step names, including ones that are also core; the
  // core ones are filtered out near the end.
  TextSet profile_specific;
  for (const std::string& dataref : tables.core_datarefs) working.append(dataref);
  for (std::string& dataref : profile_metadata_datarefs(metadata)) {
    profile_specific.insert(dataref);
    working.append(std::move(dataref));
  }
  for (const IdentityStringDataref& row : XPLANE_IDENTITY_STRING_DATAREFS) {
    for (std::string& dataref : identity_elements(row)) {
      profile_specific.insert(dataref);
      working.append(std::move(dataref));
    }
  }
  for (const XPlaneDetectionRecord& record : plan->registry) {
    for (const std::string& probe : record.probes) {
      profile_specific.insert(probe);
      plan->registered_probe_keys.insert(probe);
      working.append(probe);
    }
  }
  if (plan->profile.name == "ff777") {
    profile_specific.emplace(LANDING_LIGHTS_SPECIAL_CASE);
    working.append(std::string(LANDING_LIGHTS_SPECIAL_CASE));
  }
  for (auto& [signal, aliases] : overlay_signal_aliases(metadata)) {
    // Keeps the signal's own source order without repeats: overlay A, B and generic B, C give A,
    // B, C. The separate seen set matters, since a source already in the working list must still
    // be recorded for this signal.
    std::vector<std::string> sources;
    TextSet seen;
    for (const std::string& dataref : aliases) {
      profile_specific.insert(dataref);
      working.append(dataref);
      if (seen.insert(dataref).second) sources.push_back(dataref);
    }
    if (!sources.empty()) plan->profile_signal_sources.emplace_back(signal, std::move(sources));
  }

  if (inputs.catalog != nullptr) {
    for (const SensorAuditSubscriptionRow& source : inputs.catalog->for_simulator("xplane")) {
      if (source.source_type == "command" || !source.transport_supported) continue;
      const std::string& dataref = source.source;
      const bool standard_ap = std::find(XPLANE_STANDARD_AP_SOURCES.begin(), XPLANE_STANDARD_AP_SOURCES.end(),
                                         dataref) != XPLANE_STANDARD_AP_SOURCES.end();
      // This only keeps the catalog from adding the source; another step can still subscribe to
      // it.
      if (standard_ap && !inputs.automatic_fma_enabled) continue;
      // A rate that is no number cannot be requested; the row is left out (and logged by
      // the listener) instead of failing the whole start.
      if (!std::isfinite(source.requested_hz)) {
        plan->skipped_catalog_sources.push_back(dataref);
        continue;
      }
      // Stored even when the dataref is already on the list, although index_entries uses it only
      // for audit-only entries. If a source has several accepted rows, the last one's rate stands.
      plan->audit_requested_hz[dataref] = audit_rate(source.requested_hz);
      if (!working.contains(dataref)) {
        working.append(dataref);
        plan->audit_only_datarefs.insert(dataref);
      }
    }
  }
  const std::string& profile_key = plan->profile.name;
  if (inputs.automatic_fma_enabled && inputs.observer_attached && (profile_key == "zibo" || profile_key == "levelup")) {
    const std::span<const std::string_view> sources =
        profile_key == "levelup" ? std::span<const std::string_view>(levelup_ils_sources::PFD)
                                 : std::span<const std::string_view>(nav_fma_automatic::ZIBO_SOURCES);
    for (const std::string_view source : sources) {
      std::string dataref(source);
      if (!working.contains(dataref)) {
        working.append(dataref);
        plan->audit_only_datarefs.insert(dataref);
      }
      // Replaces a rate set by the catalog above, so a source that is audit-only because of the
      // catalog also gets the automatic FMA rate. The move on the next line must stay last, as it
      // empties the string.
      plan->audit_requested_hz[dataref] = AUTOMATIC_FMA_REQUESTED_HZ;
      profile_specific.insert(std::move(dataref));
    }
  }
  if (profile_key == "levelup") {
    for (const std::string_view source : levelup_ils_sources::SOURCES) {
      working.append(std::string(source));
      profile_specific.emplace(source);
    }
  }
  if (inputs.probe != nullptr) {
    // Snapshot taken before the probe adds anything; without it the accounting could not tell
    // subscriptions that existed anyway from those the probe brought in.
    const TextSet before(working.list().begin(), working.list().end());
    for (std::string& dataref : inputs.probe->extra_datarefs(inputs.profile_name)) {
      // Also drops repeats within the probe's own list, since the first occurrence is on the
      // working list by then.
      if (working.contains(dataref)) continue;
      plan->probe_only_datarefs.insert(dataref);
      working.append(std::move(dataref));
    }
    const std::vector<std::string> candidates = inputs.probe->candidate_datarefs();
    const TextSet candidate_set(candidates.begin(), candidates.end());
    std::int64_t in_index = 0;
    std::int64_t already = 0;
    // Candidates are counted once each, after the additions. With 10 distinct candidates, 7 on the
    // list and 4 of those in the snapshot, the accounting shows 7 in the index, 4 already existing
    // and 3 missing.
    for (const std::string& candidate : candidate_set) {
      if (!working.contains(candidate)) continue;
      ++in_index;
      if (before.count(candidate) != 0) ++already;
    }
    Json accounting = Json::object();
    accounting["candidate_catalog_count"] = static_cast<std::int64_t>(candidate_set.size());
    accounting["candidate_sources_in_subscription_index"] = in_index;
    accounting["probe_only_subscription_count"] = static_cast<std::int64_t>(plan->probe_only_datarefs.size());
    accounting["already_existing_subscription_count"] = already;
    accounting["missing_candidate_count"] = static_cast<std::int64_t>(candidate_set.size()) - in_index;
    plan->probe_accounting = std::move(accounting);
  }
  for (const std::string& dataref : profile_specific) {
    if (tables.core_dataref_set.count(dataref) == 0) plan->profile_specific_datarefs.insert(dataref);
  }

  // A re-plan keeps every surviving dataref's index: X-Plane goes on sending an index's old
  // meaning for a while after it was given to another dataref.
  std::int64_t next_index = 1;
  if (previous != nullptr) {
    for (const PlanEntry& entry : previous->entries) next_index = std::max(next_index, entry.index + 1);
  }
  for (const std::string& dataref : working.list()) {
    PlanEntry entry;
    entry.dataref = dataref;
    const PlanEntry* kept = previous == nullptr ? nullptr : previous->find(std::string_view(dataref));
    // In a first plan the entry is not pushed yet, so size plus one yields 1, 2, 3 in working-list
    // order. In a re-plan, kept and new indexes can be out of order here, which index_entries
    // sorts out.
    entry.index = kept != nullptr ? kept->index : (previous == nullptr ? static_cast<std::int64_t>(plan->entries.size()) + 1
                                                                       : next_index++);
    plan->entries.push_back(std::move(entry));
  }
  // Has to follow all the set and rate updates above, because the flags and rates are read from
  // them once.
  index_entries(*plan);
  return plan;
}

// Lists the old index and dataref pairs that no longer hold, either because the index is gone or
// because it now means something else. From 1=A, 2=B to 1=A, 2=C the result is the pair 2, B.
std::vector<std::pair<std::int64_t, std::string>> stale_entries(const XPlaneSubscriptionPlan& previous,
                                                                const XPlaneSubscriptionPlan& next) {
  std::vector<std::pair<std::int64_t, std::string>> stale;
  for (const PlanEntry& entry : previous.entries) {
    const PlanEntry* now = next.find(entry.index);
    if (now == nullptr || now->dataref != entry.dataref) stale.emplace_back(entry.index, entry.dataref);
  }
  return stale;
}

// The index list is passed separately from the plan, so the totals describe that list while the
// categories come from the plan's profile and registry.
Json subscription_inventory_for_index(const XPlaneSubscriptionPlan& plan,
                                      std::span<const std::pair<std::int64_t, std::string>> index_to_dataref) {
  const XPlaneDatarefCatalog& tables = catalog();
  const Json& metadata = plan.profile.metadata;
  std::vector<std::pair<std::string, std::vector<std::string>>> categories;
  std::vector<std::string> core;
  std::vector<std::string> engines;
  // Membership in the engine set sends each core dataref to exactly one of the two lists, so these
  // two categories cannot overlap.
  for (const std::string& dataref : tables.core_datarefs) {
    (tables.generic_engine_system_set.count(dataref) != 0 ? engines : core).push_back(dataref);
  }
  std::vector<std::string> identity;
  for (const IdentityStringDataref& row : XPLANE_IDENTITY_STRING_DATAREFS) {
    for (std::string& element : identity_elements(row)) identity.push_back(std::move(element));
  }
  std::vector<std::string> probes;
  for (const XPlaneDetectionRecord& record : plan.registry) {
    probes.insert(probes.end(), record.probes.begin(), record.probes.end());
  }
  std::vector<std::string> aliases;
  for (const auto& [signal, sources] : overlay_signal_aliases(metadata)) {
    aliases.insert(aliases.end(), sources.begin(), sources.end());
  }
  std::vector<std::string> special;
  if (plan.profile.name == "ff777") special.emplace_back(LANDING_LIGHTS_SPECIAL_CASE);
  std::vector<std::string> levelup;
  if (plan.profile.name == "levelup") levelup.assign(levelup_ils_sources::SOURCES.begin(), levelup_ils_sources::SOURCES.end());
  // The order of these categories is part of the result: a dataref found in several is attributed
  // to the earliest one, and pair names follow the same order.
  categories.emplace_back("core", std::move(core));
  categories.emplace_back("generic_engine_system", std::move(engines));
  categories.emplace_back("identity_string_indices", std::move(identity));
  categories.emplace_back("detection_probes", std::move(probes));
  categories.emplace_back("profile_metadata_xplane_datarefs", profile_metadata_datarefs(metadata));
  categories.emplace_back("overlay_signal_aliases", std::move(aliases));
  categories.emplace_back("profile_special_cases", std::move(special));
  categories.emplace_back("levelup_sources", std::move(levelup));

  std::vector<TextSet> distinct;
  std::int64_t raw_total = 0;
  Json raw_counts = Json::object();
  Json unique_counts = Json::object();
  Json primary_counts = Json::object();
  for (const auto& [key, list] : categories) {
    // The list keeps repeats and the set does not, so a category holding A, A, B has a raw count
    // of 3 and a unique count of 2.
    distinct.emplace_back(list.begin(), list.end());
    raw_total += static_cast<std::int64_t>(list.size());
    raw_counts[key] = static_cast<std::int64_t>(list.size());
    unique_counts[key] = static_cast<std::int64_t>(distinct.back().size());
    // The zero makes unused categories show up in the report and gives the later increment a
    // number to read instead of null.
    primary_counts[key] = 0;
  }
  std::int64_t overlap = 0;
  Json pairs = Json::object();
  for (const auto& [index, dataref] : index_to_dataref) {
    std::vector<std::size_t> memberships;
    for (std::size_t c = 0; c < categories.size(); ++c) {
      if (distinct[c].count(dataref) != 0) memberships.push_back(c);
    }
    // A dataref in no category, such as one added only by the audit catalog, counts toward the
    // total but has no attribution.
    if (memberships.empty()) continue;
    Json& primary = primary_counts[categories[memberships.front()].first];
    primary = primary.get<std::int64_t>() + 1;
    if (memberships.size() < 2) continue;
    ++overlap;
    // Counts every pair of categories sharing the dataref. One found in three categories raises
    // the overlap count by 1 but adds to three pairs.
    for (std::size_t i = 0; i < memberships.size(); ++i) {
      for (std::size_t j = i + 1; j < memberships.size(); ++j) {
        const std::string pair_key = categories[memberships[i]].first + "|" + categories[memberships[j]].first;
        Json& count = pairs[pair_key];
        // Looking up a new pair key creates a null value, which counts as 0; pairs that never
        // occur are therefore absent from the report.
        count = (count.is_null() ? 0 : count.get<std::int64_t>()) + 1;
      }
    }
  }
  const auto total = static_cast<std::int64_t>(index_to_dataref.size());
  Json inventory = Json::object();
  inventory["profile_name"] = plan.profile_name;
  inventory["total_unique_subscriptions"] = total;
  inventory["requested_hz_per_dataref"] = DEFAULT_REQUESTED_HZ;
  inventory["raw_entries_before_dedupe"] = raw_total;
  inventory["duplicates_removed"] = raw_total - total;
  inventory["category_raw_counts"] = std::move(raw_counts);
  inventory["category_unique_membership_counts"] = std::move(unique_counts);
  inventory["category_primary_attribution_counts"] = std::move(primary_counts);
  inventory["overlap_dataref_count"] = overlap;
  inventory["overlap_pair_counts"] = std::move(pairs);
  return inventory;
}

}  // namespace flyvane_v2::core::xplane_listener
