/*
 * Recognises ToLiss A32x aircraft from identity texts and bootstrap datarefs, and joins that with
 * the A330-900 recognition. observe reduces a payload to a TolissObservation, and a32x_detection
 * and a339_detection each grade it without touching the payload again. The A32x grading tests
 * exclusion first, then conflict, then exact evidence, and returns at the first that holds, so the
 * order of its blocks is part of the rule. resolve_toliss_profile_detection asks the A330-900 side
 * first and the A32x side only when that finds no A330 family.
 */
#include "flyvane_v2/core/detection/toliss_detection.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection_detail.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"

namespace flyvane_v2::core {

namespace toliss_detection_detail {

namespace {

constexpr double kActivityThreshold = 1e-06;
// The empty word stands for text that is blank after stripping.
constexpr std::array<std::string_view, 5> kInactiveWords{"", "null", "off", "false", "none"};

struct A32xTextVariant {
  std::string_view token;
  std::string_view variant;
};
// The neo tokens stand before the plain tokens they contain.
constexpr std::array<A32xTextVariant, 5> kA32xTextVariants{{
    {"a321neo", "a21n"},
    {"a320neo", "a20n"},
    {"a321", "a321"},
    {"a320", "a320"},
    {"a319", "a319"},
}};
// Matched against the whole ICAO key, unlike the text tokens above, which may stand anywhere.
constexpr std::array<std::string_view, 5> kA32xIcaoVariants{"a319", "a20n", "a320", "a321", "a21n"};

// The set holds views into folded, so the strings must be static too. Being built first, they are
// also destroyed after the set.
const detection_values::WantedKeys& probe_keys() {
  static const std::vector<std::string> folded = [] {
    std::vector<std::string> out;
    for (const std::string_view probe : TOLISS_BOOTSTRAP_PROBES) out.push_back(text::to_lower(probe));
    return out;
  }();
  static const detection_values::WantedKeys keys = [] {
    detection_values::WantedKeys out;
    for (const std::string& key : folded) out.insert(key);
    return out;
  }();
  return keys;
}

}  // namespace

// Drops underscores, hyphens and white space from the normalised author, so that spellings
// differing only in separators compare equal: a token "jar_design" becomes "jardesign".
std::string author_key(std::string_view author) {
  const std::string token = normalize_hint_token(Json(std::string(author)));
  std::string out;
  out.reserve(token.size());
  for (std::size_t pos = 0; pos < token.size();) {
    // Stepping by code point rather than byte lets white space of several bytes be recognised and
    // copies other characters whole.
    const utf8::Step step = utf8::decode(token, pos);
    const char32_t cp = step.code_point;
    if (cp != U'_' && cp != U'-' && !text::is_py_whitespace(cp)) out.append(token, pos, step.length);
    pos += step.length;
  }
  return out;
}

IdentityTexts identity_texts(const Json& mapping) {
  const XPlaneAircraftIdentity identity = extract_xplane_aircraft_identity(mapping);
  IdentityTexts out;
  // Kept apart from the joined text because the ICAO type is compared for equality, while the
  // joined text is searched for tokens.
  out.icao_key = normalize_hint_token(Json(identity.icao));
  // Empty fields still contribute their blank; the token folds the runs away.
  out.identity_text =
      normalize_hint_token(Json(identity.icao + ' ' + identity.author + ' ' + identity.description + ' ' + identity.ui_name));
  out.author_key = author_key(identity.author);
  if (!identity.icao.empty()) out.source_fields.emplace_back("aircraft_icao");
  if (!identity.author.empty()) out.source_fields.emplace_back("aircraft_author");
  if (!identity.description.empty()) out.source_fields.emplace_back("aircraft_description");
  if (!identity.ui_name.empty()) out.source_fields.emplace_back("aircraft_ui_name");
  out.available = identity.available();
  return out;
}

bool active_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // A value that reads as a number is judged by size alone and never reaches the word list.
  if (const std::optional<double> number = json_readers::number(value, json_readers::kNumbersOrText)) {
    // The sign does not matter and the threshold itself is inactive: -0.5 is active, 1e-06 is not.
    // NaN and infinities are inactive.
    return std::isfinite(*number) && std::fabs(*number) > kActivityThreshold;
  }
  const std::string word = text::casefold(text::strip(pyfloat::py_str(value)));
  // Any word outside the list is active, so "On" counts and " OFF " does not.
  return std::find(kInactiveWords.begin(), kInactiveWords.end(), word) == kInactiveWords.end();
}

ProbeObservations probe_observations(const Json& mapping) {
  ProbeObservations out;
  // With first_wins false, the last of several payload keys that fold to the same probe supplies
  // the value.
  const detection_values::FoldedKeys folded(mapping, false, &probe_keys());
  if (folded.empty()) return out;
  std::string key;
  for (const std::string_view probe : TOLISS_BOOTSTRAP_PROBES) {
    detection_values::fold_key(probe, key);
    const Json* value = folded.find(key);
    // Presence and activity differ: null or blank text is not present, but 0 or false is present
    // without being active. Since activity is tested after these checks, the active probes are a
    // subset of the present ones, both in probe table order.
    if (value == nullptr || value->is_null()) continue;
    if (value->is_string() && text::strip(value->get_ref<const std::string&>()).empty()) continue;
    out.present.emplace_back(probe);
    if (active_value(*value)) out.active.emplace_back(probe);
  }
  return out;
}

// Hits come in table order, each table entry at most once, and overlapping tokens are all
// reported: with the excluded aircraft table, "a330_900" yields both "a330" and "a330_900".
std::vector<std::string> tokens_in(std::string_view text, std::span<const std::string_view> table) {
  std::vector<std::string> out;
  for (const std::string_view token : table) {
    if (text.find(token) != std::string_view::npos) out.emplace_back(token);
  }
  return out;
}

}  // namespace toliss_detection_detail

namespace {

namespace detail = toliss_detection_detail;

constexpr std::string_view kUnknownA32xVariant = "unknown_toliss_a32x";
constexpr std::array<std::string_view, 11> kExcludedAircraftTokens{
    "a330", "a339", "a330_900", "a330900", "a340", "a343", "a345", "a346", "a350", "a359", "a35k"};
constexpr std::array<std::string_view, 7> kTolissConflictTokens{"flightfactor", "flight_factor", "zibo",      "b738x",
                                                                "felis",        "jar_design",    "jardesign"};

// Every field but the decision: what both builders fill alike.
TolissDetectionResult toliss_record(std::string variant, const detail::ProbeObservations& probes,
                                    std::vector<std::string> evidence, std::vector<std::string> source_fields) {
  TolissDetectionResult out;
  out.variant = std::move(variant);
  out.present_probes = probes.present;
  out.active_probes = probes.active;
  out.evidence.identity_evidence = std::move(evidence);
  out.evidence.source_fields = std::move(source_fields);
  return out;
}

}  // namespace

std::string toliss_detection_detail::a32x_variant(std::string_view icao_key, std::string_view identity_text) {
  // An excluded name anywhere in the text overrides even a valid ICAO type: "a320" with "a350" in
  // the description gives the unknown variant.
  for (const std::string_view token : kExcludedAircraftTokens) {
    if (identity_text.find(token) != std::string_view::npos) return std::string(kUnknownA32xVariant);
  }
  // The ICAO type outranks the text, so ICAO "a321" stays "a321" although the title says
  // "a321neo". Only a key outside the table lets the text decide.
  if (std::find(kA32xIcaoVariants.begin(), kA32xIcaoVariants.end(), icao_key) != kA32xIcaoVariants.end()) {
    return std::string(icao_key);
  }
  for (const auto& [token, variant] : kA32xTextVariants) {
    if (identity_text.find(token) != std::string_view::npos) return std::string(variant);
  }
  return std::string(kUnknownA32xVariant);
}

Json TolissDetectionResult::to_dict() const {
  Json out = Json::object();
  write_head(out);
  out["present_probes"] = to_json_value(present_probes);
  out["active_probes"] = to_json_value(active_probes);
  evidence.write_evidence(out);
  out["schema"] = std::string(schema);
  return out;
}

toliss_detection_detail::TolissObservation toliss_detection_detail::observe(const Json& mapping) {
  return {identity_texts(mapping), probe_observations(mapping), xplane_identity_is_current(mapping)};
}

TolissDetectionResult resolve_toliss_detection(const Json& payload) {
  return detail::a32x_detection(detail::observe(payload.is_object() ? payload : json_empty_object()));
}

TolissDetectionResult toliss_detection_detail::a32x_detection(const TolissObservation& observed) {
  const IdentityTexts& texts = observed.texts;
  // The variant equals kUnknownA32xVariant when nothing matched, and that comparison is what a32x
  // rests on below.
  const std::string variant = a32x_variant(texts.icao_key, texts.identity_text);
  const bool a32x = variant != kUnknownA32xVariant;
  const std::vector<std::string> excluded = tokens_in(texts.identity_text, kExcludedAircraftTokens);
  std::vector<std::string> conflicts = tokens_in(texts.identity_text, kTolissConflictTokens);
  const bool explicit_toliss = texts.identity_text.find("toliss") != std::string::npos;
  const bool creator = texts.author_key == "parrowen";
  const ProbeObservations& probes = observed.probes;
  const bool multiple = probes.present.size() >= 2;
  const bool any_probe = !probes.present.empty();

  std::vector<std::string> evidence;
  if (explicit_toliss) evidence.emplace_back("explicit_toliss_identity");
  if (creator) evidence.emplace_back("parrowen_creator");
  if (a32x) evidence.push_back("a32x_variant:" + variant);
  if (multiple) evidence.emplace_back("multiple_toliss_probe_presence");

  TolissDetectionResult out = toliss_record(variant, probes, std::move(evidence), texts.source_fields);
  // Fills the four decision fields for the exact and generic outcomes as well as the refusals.
  // Profile and flags are not touched here; a branch that needs them sets them itself.
  const auto refuse = [&out](std::string family, std::string confidence, std::string support, std::string reason) {
    out.aircraft_family = std::move(family);
    out.confidence = std::move(confidence);
    out.support = std::move(support);
    out.reason = std::move(reason);
  };
  // Comes first because another Airbus type settles the matter whatever the probes or author say.
  // The ToLiss name only raises the confidence of this answer from "low" to "high".
  if (!excluded.empty()) {
    out.variant = std::string(kUnknownA32xVariant);
    refuse("airbus", explicit_toliss ? "high" : "low", "unsupported", "excluded_non_a32x_airbus_identity");
    out.evidence.conflicting_evidence = excluded;
    return out;
  }
  // A foreign add-on word is a conflict only against ToLiss evidence. Two probes count as such
  // only with an A32x variant, whereas the name or the creator is enough alone. Without that
  // evidence, "zibo" in the text leads to the generic outcome.
  if (!conflicts.empty() && (explicit_toliss || creator || (a32x && multiple))) {
    refuse(a32x ? "a320_family" : "unknown", "unknown", "conflicted", "conflicting_xplane_addon_identity");
    out.is_conflicted = true;
    out.evidence.conflicting_evidence = std::move(conflicts);
    return out;
  }
  // The tests run in order of precedence and the first names the reason: an A32x with ToLiss name,
  // creator and two probes reports "toliss_identity_and_a32x". A null pointer afterwards means no
  // exact evidence.
  const char* exact_reason = nullptr;
  if (a32x && explicit_toliss) {
    exact_reason = "toliss_identity_and_a32x";
  } else if (a32x && creator) {
    exact_reason = "parrowen_creator_and_a32x";
  } else if (a32x && multiple) {
    exact_reason = "a32x_and_multiple_toliss_probe_presence";
  }
  if (exact_reason != nullptr) {
    out.selected_profile = "toliss";
    refuse("a320_family", "high", "supported", exact_reason);
    out.is_exact = true;
    out.is_generic = false;
    return out;
  }
  // One probe with no identity text is enough for "low" and "generic"; with neither, both answers
  // are "unknown".
  const bool seen = texts.available || any_probe;
  std::string reason = a32x        ? "generic_a320_family_identity_without_exact_addon_evidence"
                       : any_probe ? "toliss_probe_presence_without_a32x_identity"
                                   : "xplane_identity_without_exact_toliss_a32x_evidence";
  refuse(a32x ? "a320_family" : "unknown", seen ? "low" : "unknown", seen ? "generic" : "unknown", std::move(reason));
  return out;
}

TolissDetectionResult resolve_toliss_profile_detection(const Json& payload) {
  // Both recognitions read the same identity texts and probes: read once.
  const detail::TolissObservation observed = detail::observe(payload.is_object() ? payload : json_empty_object());
  TolissDetectionResult a339 = detail::a339_detection(observed);
  // The family is "a330_family" for exact, conflicted and generic A330-900 answers alike, so a
  // weak one is returned too. Passed on, it would meet the exclusion table, as "a339" is in it,
  // and come back as unsupported. An A350 has family "unknown" here and does go on to that
  // exclusion.
  if (a339.aircraft_family == "a330_family") return a339;
  return detail::a32x_detection(observed);
}

}  // namespace flyvane_v2::core
