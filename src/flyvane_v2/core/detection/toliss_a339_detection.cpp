/*
 * Grades an X-Plane identity as exact, conflicted, generic or unknown for the ToLiss A330-900. The
 * public function replaces a payload that is not an object with an empty one, has detail::observe
 * gather texts, probes and currency, and passes them to a339_detection. That second function reads
 * no payload itself, so a caller holding an observation can reuse it for another recognition.
 */
#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/detection/toliss_detection_detail.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"

namespace flyvane_v2::core {

namespace {

namespace detail = toliss_detection_detail;

// Plain "a330" is left out on purpose of the match: a text naming only that does not count as an
// A330-900.
constexpr std::array<std::string_view, 4> kA339TextTokens{"a339", "a330_900", "a330900", "a330_neo"};
constexpr std::array<std::string_view, 7> kA339ConflictTokens{"flightfactor", "flight_factor", "zibo",      "b738x",
                                                              "felis",        "jar_design",    "jardesign"};

}  // namespace

TolissA339DetectionResult resolve_toliss_a339_detection(const Json& payload) {
  return detail::a339_detection(detail::observe(payload.is_object() ? payload : json_empty_object()));
}

TolissA339DetectionResult toliss_detection_detail::a339_detection(const TolissObservation& observed) {
  const IdentityTexts& texts = observed.texts;
  const std::string& identity_text = texts.identity_text;
  // The exact outcome needs the whole ICAO key to equal "a339". A token anywhere in the joined
  // text is enough for a339_identity, which alone leads no further than generic or conflicted.
  const bool icao_exact = texts.icao_key == "a339";
  bool a339_identity = icao_exact;
  for (const std::string_view token : kA339TextTokens) {
    a339_identity = a339_identity || identity_text.find(token) != std::string::npos;
  }
  const bool explicit_toliss = identity_text.find("toliss") != std::string::npos;
  const bool creator = texts.author_key == "parrowen";
  const ProbeObservations& probes = observed.probes;
  // One present probe is not product evidence; two are, even when their values are inactive.
  const bool multiple = probes.present.size() >= 2;
  const bool product_evidence = explicit_toliss || creator || multiple;
  std::vector<std::string> conflicts = tokens_in(identity_text, kA339ConflictTokens);
  const bool current = observed.identity_current;

  TolissA339DetectionResult out;
  out.schema = TOLISS_A339_DETECTION_SCHEMA;
  out.present_probes = probes.present;
  out.active_probes = probes.active;
  if (icao_exact) out.evidence.identity_evidence.emplace_back("icao_exact:a339");
  if (explicit_toliss) out.evidence.identity_evidence.emplace_back("explicit_toliss_identity");
  if (creator) out.evidence.identity_evidence.emplace_back("parrowen_creator");
  if (multiple) out.evidence.identity_evidence.emplace_back("multiple_toliss_probe_presence");
  if (current) out.evidence.identity_evidence.emplace_back("identity_current");
  out.evidence.source_fields = texts.source_fields;

  out.variant = "a339";
  out.aircraft_family = "a330_family";
  // Must stand before the exact branch, or an exact A339 with "zibo" in its text would select the
  // profile. Without product evidence the foreign word is not held against the identity, which
  // then ends as generic.
  if (a339_identity && !conflicts.empty() && product_evidence) {
    out.confidence = "unknown";
    out.support = "conflicted";
    out.reason = "conflicting_xplane_addon_identity";
    out.is_conflicted = true;
    out.evidence.conflicting_evidence = std::move(conflicts);
  } else if (icao_exact && product_evidence && current) {
    out.selected_profile = "toliss_a339";
    out.confidence = "high";
    out.support = "supported";
    out.reason = "toliss_product_evidence_and_exact_a339";
    out.is_exact = true;
    out.is_generic = false;
  } else if (a339_identity) {
    out.confidence = "low";
    out.support = "generic";
    // A stale identity gets the second reason whatever else it lacks. The first also covers an
    // identity with product evidence whose ICAO type is not exactly a339.
    out.reason = current ? "generic_a330_family_without_trusted_toliss_evidence" : "a339_identity_not_current";
  } else {
    out.variant = "unknown_toliss_a339";
    out.aircraft_family = "unknown";
    out.confidence = "unknown";
    out.support = "unknown";
    out.reason = "identity_without_a339_variant";
  }
  return out;
}

}  // namespace flyvane_v2::core
