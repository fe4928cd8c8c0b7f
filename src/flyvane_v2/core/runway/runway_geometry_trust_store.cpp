/*
 * Keeps runway trust decisions in memory as pairs of signature and sanitised mapping, and mirrors
 * them to a file. Construction loads the file, drops what is expired or unusable and writes the
 * result back. After that a decision is sanitised, signed, checked for duplicates, appended,
 * pruned by age and then persisted. Count and storage limits drop entries from the front of the
 * list, so its order must stay oldest first. A write failure leaves the memory list untouched and
 * shows only in the failure counter.
 */
#include "flyvane_v2/core/runway/runway_geometry_trust_store.hpp"

#include <algorithm>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

namespace {

Json trust_store_retention() {
  Json out = Json::object();
  out["max_decisions"] = MAX_TRUST_DECISIONS;
  out["max_storage_bytes"] = MAX_TRUST_STORAGE_BYTES;
  out["retention_seconds"] = TRUST_RETENTION_SECONDS;
  out["cleanup_trigger"] = "store_start_and_decision_record";
  return out;
}

// The mapping test must come first, because the schema is then looked up as a member.
bool is_trust_decision(const Json& item) {
  return item.is_object() && member_or_null(item, "schema") == Json(std::string(TRUST_DECISION_SCHEMA));
}

}  // namespace

RunwayGeometryTrustStore::RunwayGeometryTrustStore(std::optional<std::filesystem::path> path, iso_time::WallClock utc_now)
    : path_(std::move(path)), utc_now_(utc_now ? std::move(utc_now) : iso_time::WallClock(iso_time::now_utc)) {
  // Loading may prune and write, which needs the path, the clock and the counters; all members are
  // initialised by the time the body runs.
  load();
}

void RunwayGeometryTrustStore::put(const std::string& signature, Json item) {
  // Used while loading: a later entry with the same signature replaces the earlier one but keeps
  // its place. The keep method does the opposite and leaves the first one alone.
  const auto it = std::find_if(decisions_.begin(), decisions_.end(), [&](const auto& e) { return e.first == signature; });
  if (it != decisions_.end()) {
    it->second = std::move(item);
  } else {
    decisions_.emplace_back(signature, std::move(item));
  }
}

bool RunwayGeometryTrustStore::keep(const RunwayGeometryTrustDecision& decision) {
  // The signature is taken from the sanitised copy, as it is in load, so a decision compares on
  // the same form before and after a restart.
  Json item = trust::sanitize_tree(decision.to_dict());
  if (!item.is_object()) return false;
  const std::string signature = trust::decision_signature(item);
  // A duplicate does not refresh the kept entry: its observation time stays, so repeats do not
  // extend its retention.
  if (std::any_of(decisions_.begin(), decisions_.end(), [&](const auto& e) { return e.first == signature; })) {
    ++duplicate_suppressed_count_;
    return false;
  }
  // New entries go to the back and the cap removes from the front; inserting anywhere else would
  // make the cap drop the wrong ones.
  decisions_.emplace_back(signature, std::move(item));
  while (decisions_.size() > MAX_TRUST_DECISIONS) decisions_.erase(decisions_.begin());
  prune();
  return true;
}

bool RunwayGeometryTrustStore::record(const RunwayGeometryTrustDecision& decision) {
  try {
    if (!keep(decision)) return false;
    // A failed write is counted inside persist and does not throw, so true means kept in memory,
    // not necessarily on disk.
    persist();
    return true;
  } catch (...) {
    ++persistence_failure_count_;
    return false;
  }
}

std::size_t RunwayGeometryTrustStore::record_all(const std::vector<RunwayGeometryTrustDecision>& decisions) {
  std::size_t kept = 0;
  for (const auto& decision : decisions) {
    // Each decision has its own guard, so one that throws is counted and the rest are still
    // recorded.
    try {
      if (keep(decision)) ++kept;
    } catch (...) {
      ++persistence_failure_count_;
    }
  }
  // With nothing but duplicates or failures there is nothing new to save, and the file is not
  // touched.
  if (kept > 0) {
    try {
      persist();
    } catch (...) {
      ++persistence_failure_count_;
    }
  }
  return kept;
}

Json RunwayGeometryTrustStore::summary() {
  prune();
  Json local = Json::object();
  local["schema"] = TRUST_STORE_SCHEMA;
  local["enabled"] = path_.has_value();
  local["failure_count"] = persistence_failure_count_;
  const Json retention = trust_store_retention();
  for (const auto& [key, value] : retention.items()) local[key] = value;
  Json items = Json::array();
  for (const auto& entry : decisions_) items.push_back(entry.second);
  Json out = Json::object();
  out["schema"] = TRUST_DECISION_SCHEMA;
  out["authority"] = "structural_candidate_only_centerline_disabled";
  out["authority_used"] = false;
  out["centerline_authority_enabled"] = false;
  out["history_bounded"] = true;
  out["decision_count"] = static_cast<std::int64_t>(decisions_.size());
  out["duplicate_suppressed_count"] = duplicate_suppressed_count_;
  out["local_persistence"] = std::move(local);
  out["decisions"] = std::move(items);
  return out;
}

void RunwayGeometryTrustStore::load() {
  if (!path_) return;
  platform::EntryStatus status;
  if (platform::entry_status(*path_, status) != 0 || status.kind != platform::EntryKind::regular || status.size == 0 ||
      status.size > MAX_TRUST_STORAGE_BYTES) {
    return;
  }
  atomic_file::ReadOptions options;
  // The limit is given again for the read itself, since the file can grow after its size was
  // checked.
  options.max_bytes = MAX_TRUST_STORAGE_BYTES;
  auto bytes = atomic_file::read_file_safe(*path_, options);
  if (!bytes.ok()) {
    ++persistence_failure_count_;
    return;
  }
  auto document = pyjson::parse(*bytes);
  if (!document.ok()) {
    ++persistence_failure_count_;
    return;
  }
  if (!document->is_object() || member_or_null(*document, "schema") != Json(std::string(TRUST_STORE_SCHEMA))) return;
  const Json& stored = member_or_null(*document, "decisions");
  // If "decisions" is missing, null, a mapping or text, this stays empty and loading goes on, so
  // the file is rewritten with an empty list.
  std::vector<Json> items;
  if (stored.is_array()) {
    items.assign(stored.begin(), stored.end());
  } else if (pyjson::truthy(stored) && !stored.is_object() && !stored.is_string()) {
    // A number or true is no list of decisions (a mapping or text yields only non-decisions).
    ++persistence_failure_count_;
    return;
  }
  // Only the newest entries are taken: 130 stored items with a cap of 128 start at index 2. The
  // cut comes before the schema check, so foreign items among the last 128 use up places.
  const std::size_t first = items.size() > MAX_TRUST_DECISIONS ? items.size() - MAX_TRUST_DECISIONS : 0;
  try {
    for (std::size_t i = first; i < items.size(); ++i) {
      // Stored content is sanitised and signed afresh, because the file holds no signatures and
      // may have been changed since it was written.
      Json item = trust::sanitize_tree(items[i]);
      if (!is_trust_decision(item)) continue;
      const std::string signature = trust::decision_signature(item);
      put(signature, std::move(item));
    }
    prune();
    persist();
  } catch (...) {
    ++persistence_failure_count_;
  }
}

void RunwayGeometryTrustStore::prune() {
  // An entry exactly at the cutoff stays. An absent or unreadable time counts as 0.0, the year
  // 1970, and so falls out as expired.
  const double cutoff = iso_time::unix_seconds(utc_now_()) - static_cast<double>(TRUST_RETENTION_SECONDS);
  std::erase_if(decisions_, [&](const auto& entry) {
    return trust::utc_timestamp(member_or_null(entry.second, "observed_at_utc")) < cutoff;
  });
}

void RunwayGeometryTrustStore::persist() {
  if (!path_) return;
  const std::size_t first = decisions_.size() > MAX_TRUST_DECISIONS ? decisions_.size() - MAX_TRUST_DECISIONS : 0;
  Json document = Json::object();
  document["decisions"] = Json::array();
  document["retention"] = trust_store_retention();
  document["schema"] = TRUST_STORE_SCHEMA;
  document["updated_at_utc"] = iso_time::isoformat_utc(utc_now_());
  // Only the written copy shrinks: the oldest decisions leave it until it fits. The canonical
  // text of a list is its items' texts joined by commas, so the sizes are summed instead of
  // encoding the document once per dropped decision.
  std::size_t total = trust::encode(document).size();
  // The total so far already includes the brackets of the empty list, so only item texts and
  // commas are added.
  std::vector<std::size_t> sizes;
  for (std::size_t i = first; i < decisions_.size(); ++i) {
    sizes.push_back(trust::encode(decisions_[i].second).size());
    // Every item but the first brings a comma. With a base of 150 and items of 100, 200 and 300
    // the total is 150 + 100 + 201 + 301 = 752.
    total += sizes.back() + (sizes.size() > 1 ? 1 : 0);
  }
  std::size_t keep_from = first;
  for (std::size_t k = 0; k < sizes.size() && total > MAX_TRUST_STORAGE_BYTES; ++k, ++keep_from) {
    // Dropping an item also drops the comma after it, except for the last: in that example 752 -
    // 101 = 651, which is 150 + 200 + 300 and one comma.
    total -= sizes[k] + (k + 1 < sizes.size() ? 1 : 0);
  }
  // True only when the document is too large even with every decision dropped; nothing is written
  // then.
  if (total > MAX_TRUST_STORAGE_BYTES) {
    ++persistence_failure_count_;  // runway trust evidence exceeds storage cap
    return;
  }
  for (std::size_t i = keep_from; i < decisions_.size(); ++i) document["decisions"].push_back(decisions_[i].second);
  const std::string bytes = trust::encode(document);
  atomic_file::WriteOptions options;
  options.create_parents = true;
  if (atomic_file::write_file_atomic(*path_, bytes, options)) ++persistence_failure_count_;
}

}  // namespace flyvane_v2::core
