/*
 * Decides whether an X-Plane identity is exactly a C750 and records the evidence for the decision.
 * The resolver normalises the identity texts, collects conflicts, sources and evidence, then lets
 * one branch of an ordered chain set the outcome. Only an exact, current and conflict-free
 * identity selects the profile. No state is kept between calls, and the result can be written out
 * as JSON.
 */
#include "flyvane_v2/core/detection/c750_detection.hpp"

#include <algorithm>
#include <array>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"

namespace flyvane_v2::core {

namespace {

// Used in two ways: as tokens searched for in the joined texts, and as whole designators compared
// with the icao text.
constexpr std::array<std::string_view, 3> kC750ConflictingIcao{"c680", "c700", "c25c"};
constexpr std::array<std::string_view, 5> kC750ConflictingAddons{"toliss", "flightfactor", "flight_factor", "zibo",
                                                                 "felis"};

}  // namespace

// Writes the parts in the order the header promises, so the calls shouldn't be rearranged.
Json C750DetectionResult::to_dict() const {
  Json out = Json::object();
  write_head(out);
  out["present_probes"] = to_json_value(present_probes);
  out["active_probes"] = to_json_value(active_probes);
  evidence.write_evidence(out);
  out["schema"] = std::string(C750_DETECTION_SCHEMA);
  return out;
}

C750DetectionResult resolve_c750_detection(const Json& payload) {
  const Json& mapping = payload.is_object() ? payload : json_empty_object();
  const XPlaneAircraftIdentity identity = extract_xplane_aircraft_identity(mapping);
  const std::string icao = normalize_hint_token(Json(identity.icao));
  const std::string combined = normalize_hint_token(
      Json(detection_values::join_present({identity.icao, identity.author, identity.description, identity.ui_name})));
  const bool exact = icao == "c750";
  const bool current = xplane_identity_is_current(mapping);
  // Affects only the reason and the evidence list; a missing title match neither blocks the
  // profile nor lowers its confidence.
  const bool corroborated = detection_values::has_any(combined, {"citation_x", "citationx", "cessna_750"});
  // When the designator is exactly "c750" it contains none of these tokens, so a hit comes from
  // the other texts: C750 with a description naming "C680" yields the conflict "c680".
  std::vector<std::string> conflicts;
  for (const std::string_view token : kC750ConflictingIcao) {
    if (combined.find(token) != std::string::npos) conflicts.emplace_back(token);
  }
  for (const std::string_view token : kC750ConflictingAddons) {
    if (combined.find(token) != std::string::npos) conflicts.emplace_back(token);
  }
  std::vector<std::string> sources;
  if (!identity.icao.empty()) sources.emplace_back("aircraft_icao");
  if (!identity.author.empty()) sources.emplace_back("aircraft_author");
  if (!identity.description.empty()) sources.emplace_back("aircraft_description");
  if (!identity.ui_name.empty()) sources.emplace_back("aircraft_ui_name");
  std::vector<std::string> evidence;
  if (exact) evidence.emplace_back("icao_exact:c750");
  if (corroborated) evidence.emplace_back("citation_x_title_corroboration");
  if (current) evidence.emplace_back("identity_current");

  C750DetectionResult result;
  result.variant = "c750";
  result.aircraft_family = "business_jet";
  // Low and generic are the starting values that the stale, other-variant and plain Citation
  // branches keep; the remaining branches overwrite them.
  result.confidence = "low";
  result.support = "generic";
  result.evidence.identity_evidence = std::move(evidence);
  result.evidence.source_fields = std::move(sources);
  // Tested before currency, so an identity that is both conflicted and stale is reported as
  // conflicted. Conflicts found without an exact designator are not stored.
  if (exact && !conflicts.empty()) {
    result.confidence = "unknown";
    result.support = "conflicted";
    result.reason = "conflicting_c750_identity";
    result.is_conflicted = true;
    result.evidence.conflicting_evidence = std::move(conflicts);
  } else if (exact && current) {
    result.selected_profile = "c750";
    result.confidence = "high";
    result.support = "supported";
    result.reason = corroborated ? "exact_c750_icao_with_citation_x_corroboration" : "exact_c750_icao";
    result.is_exact = true;
    result.is_generic = false;
  } else if (exact) {
    // An exact designator that isn't current selects no profile.
    result.reason = "c750_identity_not_current";
  } else if (std::find(kC750ConflictingIcao.begin(), kC750ConflictingIcao.end(), icao) != kC750ConflictingIcao.end()) {
    // Needs the whole designator to match, and the variant then names it, such as "c680". A token
    // found only in the description doesn't lead here.
    result.reason = "different_citation_variant";
    result.variant = icao;
  } else if (combined.find("citation") != std::string::npos) {
    result.reason = "generic_citation_identity_without_exact_c750_icao";
    result.variant = "unknown_citation";
  } else {
    result.confidence = "unknown";
    result.support = "unknown";
    result.reason = "identity_without_c750_variant";
    result.variant = "unknown_c750";
    result.aircraft_family = "unknown";
  }
  return result;
}

}  // namespace flyvane_v2::core
