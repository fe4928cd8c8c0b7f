// The packaged passive evidence contract the command line's self-check reports: the store's
// bounds and caps, the field inventory, and the counters of an audit runtime that is built but
// never started (no folder, no thread, nothing written).
#include <algorithm>
#include <set>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/audit/nav_fields.hpp"

namespace flyvane_v2::audit::nav_evidence {

// Builds the runtime only to read its stats; no start call is made here. It throws
// std::runtime_error when a policy field has no X-Plane source in the catalog, or when the
// critical drop counter is absent or not zero, so a returned report means both checks passed.
Json passive_evidence_contract(const std::filesystem::path& config_dir, std::string_view client_version) {
  const std::shared_ptr<const SensorAuditCatalog> catalog = nav_fields::passive_catalog();
  std::set<std::string> xplane_sources;
  for (const SensorAuditSource& source : catalog->for_simulator("xplane")) xplane_sources.insert(source.source);
  for (const nav_fields::FieldSpec& field : evidence_policy::FIELDS) {
    if (xplane_sources.count(std::string(field.key)) == 0) throw std::runtime_error("");
  }
  SensorAuditRuntime::Options options;
  options.spool_root = config_dir / "nav_contract_not_started";
  options.simulator = "xplane";
  options.effective_profile = "default";
  options.client_version = std::string(client_version);
  // Copied, not moved: the catalog is shared and const, and its sha256 is read again for the
  // report.
  options.catalog = *catalog;
  const SensorAuditRuntime runtime(std::move(options));
  const Json stats = runtime.stats();
  // Points into stats, so stats must outlive the last use of dropped, in the report below.
  const Json* dropped = find_entry(stats, "critical_events_dropped");
  if (dropped == nullptr || *dropped != 0) throw std::runtime_error("");
  std::vector<std::string> counters;
  for (const auto& [name, value] : stats.items()) {
    // Matches by substring. The conditions are joined with "or", so critical_events_dropped, which
    // fits both "events" and "drop", is still listed once.
    if (name.find("events") != std::string::npos || name.find("queue") != std::string::npos ||
        name.find("drop") != std::string::npos) {
      counters.push_back(name);
    }
  }
  // Sorting makes the reported list independent of the order in which the stats hold their
  // members.
  std::sort(counters.begin(), counters.end());
  Json report = Json::object();
  report["schema"] = PASSIVE_SCHEMA;
  report["max_bytes"] = MAX_BYTES;
  report["max_events"] = MAX_EVENTS;
  report["field_count"] = evidence_policy::FIELDS.size();
  report["catalog_sha256"] = catalog->sha256;
  report["authority_eligible"] = false;
  report["retention_policy"] = evidence_policy::RETENTION_POLICY;
  report["retention_caps"] = retention_caps_json();
  report["critical_mode_field_count"] = evidence_policy::MODE_FIELDS().size();
  report["audit_queue_capacity"] = MAX_PENDING_EVENTS;
  report["critical_queue_reserve"] = CRITICAL_QUEUE_RESERVE;
  report["critical_drop_counter"] = "critical_events_dropped";
  report["critical_events_dropped"] = *dropped;
  report["lifecycle_counters"] = counters;
  report["admitted_state_only"] = true;
  return report;
}

}  // namespace flyvane_v2::audit::nav_evidence
