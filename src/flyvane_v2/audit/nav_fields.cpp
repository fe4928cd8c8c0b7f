/*
 * Builds the catalog of sensor sources used for passive navigation diagnostics. It starts from the
 * loaded base catalog or an empty fallback, turns off rounding for the sources it shares with
 * FIELDS, and appends the missing FIELDS entries and the FCU candidates as read-only rows. The
 * result passes through the catalog validator and is then kept for the life of the process, one
 * shared copy for each choice of base.
 */
#include "flyvane_v2/audit/nav_fields.hpp"

#include <algorithm>
#include <mutex>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"

namespace flyvane_v2::audit::nav_fields {
namespace {

constexpr std::string_view NAV_FIELDS_EVIDENCE = "flyvane_v2/audit/nav_fields";
constexpr std::string_view NAV_FIELDS_REVISION_SUFFIX = "-nav-p1";

// Membership decides how an added row describes itself: listed keys get unknown semantics and
// candidate ownership, the others "partially_proven" and "generic".
bool nav_fields_is_zibo(std::string_view key) {
  return std::find(ZIBO.begin(), ZIBO.end(), key) != ZIBO.end();
}

// The 22 keys of an added row, in record order without "transport_key".
Json nav_fields_row(std::string id, std::string_view simulator, std::string_view profile, std::string_view source,
                    std::string_view source_type, std::string_view units, std::string_view status,
                    std::string_view authority, std::string_view semantics, std::string_view ownership,
                    std::string_view evidence, std::string_view version_scope, std::string notes) {
  // Polling rate, group and value type are fixed for every added row. A zero change_epsilon and a
  // null quantize keep the readings unrounded.
  Json row = Json::object();
  row["id"] = std::move(id);
  row["simulator"] = simulator;
  row["declared_profile"] = profile;
  row["canonical_candidate"] = nullptr;
  row["source"] = source;
  row["source_type"] = source_type;
  row["read_only"] = true;
  row["value_type"] = "float";
  row["units"] = units;
  row["array_index"] = nullptr;
  row["poll_group"] = "transponder_ap";
  row["requested_hz"] = 2.0;
  row["change_epsilon"] = 0.0;
  row["quantize"] = nullptr;
  row["status"] = status;
  row["authority"] = authority;
  row["semantics_status"] = semantics;
  row["ownership_status"] = ownership;
  row["evidence"] = evidence;
  row["version_scope"] = version_scope;
  row["notes"] = std::move(notes);
  row["transport_supported"] = true;
  return row;
}

}  // namespace

// Linear search for an exact key. Gives nullptr when the key is absent, and otherwise a pointer
// into FIELDS itself, which the caller must not free.
const FieldSpec* field(std::string_view key) noexcept {
  const auto it = std::find_if(FIELDS.begin(), FIELDS.end(), [key](const FieldSpec& f) { return f.key == key; });
  return it == FIELDS.end() ? nullptr : &*it;
}

namespace detail {

// Has no sources, so extending it yields only the rows added here.
SensorAuditCatalog fallback_base() {
  return SensorAuditCatalog{std::string(CATALOG_SCHEMA), "fallback", "", {}};
}

// Works on JSON rows rather than on the source objects, so that base rows and added rows pass the
// same validation at the end. The base itself is not modified.
SensorAuditCatalog extend_catalog(const SensorAuditCatalog& base) {
  Json rows = Json::array();
  for (const SensorAuditSource& s : base.sources) {
    Json row = s.to_mapping();
    // An unset key is removed altogether instead of being sent as null.
    if (!s.transport_key) row.erase("transport_key");
    // A base source that is also a FIELDS entry keeps its row but loses rounding and change
    // threshold, so its small changes are not hidden.
    if (field(s.source) != nullptr) {
      row["quantize"] = nullptr;
      row["change_epsilon"] = 0.0;
    }
    rows.push_back(std::move(row));
  }
  const std::set<std::string> present = catalog_source_names(base, "xplane");
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    const FieldSpec& f = FIELDS[i];
    // Skips sources the base already offers for "xplane", which would otherwise appear twice.
    if (present.contains(std::string(f.key))) continue;
    const bool zibo = nav_fields_is_zibo(f.key);
    // The id uses the position in FIELDS, not the number of rows added: if entry 0 is present in
    // the base and entry 1 is not, the first added id is "xplane.passive_nav.1". Reordering FIELDS
    // therefore changes ids.
    rows.push_back(nav_fields_row("xplane.passive_nav." + std::to_string(i), "xplane", "diagnostic_only", f.key,
                                  "generic_rref", f.unit, "KNOWN_DIAGNOSTIC", "diagnostic_only",
                                  zibo ? "unknown" : "partially_proven", zibo ? "candidate" : "generic",
                                  NAV_FIELDS_EVIDENCE, "runtime availability required",
                                  std::string(f.semantics) + "; never operational authority"));
  }
  for (const auto& fcu : core::fslabs_fcu_diagnostics::FSLABS_FCU_SOURCES) {
    // These rows are added without a check against the base. The id drops the first two characters
    // of the variable name and lowers the rest, while the source keeps the name unchanged.
    rows.push_back(nav_fields_row(
        "msfs.fslabs_a321.fcu_candidate." + text::to_lower(fcu.lvar.substr(2)), "msfs",
        core::fslabs_fcu_diagnostics::FSLABS_FCU_PROFILE, fcu.lvar, "lvar", "number", "NAME_ONLY_CANDIDATE",
        "candidate_only", "unknown", "candidate", "community:hubhop_mobiflight_submitted_2025-06-27",
        "fslabs_build_unknown",
        std::string(fcu.field) + "; raw FCU candidate, presence UNKNOWN, not FMA, never operational authority"));
  }
  Json payload = Json::object();
  payload["schema"] = base.schema;
  // The suffix keeps an extended catalog distinguishable from the base revision it came from.
  payload["revision"] = base.revision + std::string(NAV_FIELDS_REVISION_SUFFIX);
  payload["sources"] = std::move(rows);
  return validate_catalog_payload(payload);
}

}  // namespace detail

// Returns the shared, immutable catalog for the chosen base, building it on first use. If building
// throws, nothing is stored and the next call tries again.
std::shared_ptr<const SensorAuditCatalog> passive_catalog(bool include_base) {
  // One slot per argument value: the two-entry memo the callers rely on.
  static std::mutex memo_mutex;
  // Indexed by the bool: slot 0 is built from the fallback, slot 1 from the loaded base.
  static std::shared_ptr<const SensorAuditCatalog> memo[2];
  {
    std::lock_guard lock(memo_mutex);
    if (memo[include_base]) return memo[include_base];
  }
  // Built outside the lock: two first callers may each build one (equal in content).
  auto built = std::make_shared<const SensorAuditCatalog>(
      detail::extend_catalog(include_base ? load_sensor_audit_catalog() : detail::fallback_base()));
  std::lock_guard lock(memo_mutex);
  // The first finished build wins and a later one is discarded, so all callers receive the same
  // object.
  if (!memo[include_base]) memo[include_base] = std::move(built);
  return memo[include_base];
}

}  // namespace flyvane_v2::audit::nav_fields
