// The MSFS side of the aircraft identity: identity fields from the connector's payload,
// the add-on and family token rules, and the MSFS identity record.
#include <algorithm>
#include <array>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/aircraft_identity.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/md80_detection.hpp"

namespace flyvane_v2::core {

namespace {

using detection_values::has_any;
using Tokens = std::vector<std::string_view>;

// Pairs one output field with the payload keys that may fill it, in order of preference. Unused
// slots at the end of the array stay empty views, and readers of the table take the first empty
// one as the end of the list.
struct MsfsFieldAliases {
  const char* field;
  std::array<std::string_view, 6> aliases;
};

// Alias order is priority: the first one holding usable text wins. "vendor" stands under both
// author and publisher, so a single vendor entry can fill both fields. A seventh alias for one
// field needs a larger array in the struct.
constexpr std::array<MsfsFieldAliases, 7> kMsfsFieldAliases{{
    {"title", {"title", "aircraft_title", "aircraft_name", "sim_title", "atc model", "atc_model"}},
    {"model", {"model", "aircraft_model", "sim_model"}},
    {"package", {"package", "aircraft_package", "sim_package", "package_name", "package_folder", "aircraft_folder"}},
    {"author", {"author", "aircraft_author", "vendor"}},
    {"publisher", {"publisher", "aircraft_publisher", "sim_publisher", "vendor"}},
    {"icao", {"icao", "icao_type", "atc type", "atc_type", "aircraft_icao"}},
    {"type", {"type", "aircraft_type"}},
}};

// Compared with the raw payload keys by starts_with, so upper and lower case matter here, unlike
// the token rules, which work on lower-cased text.
constexpr std::array<std::string_view, 13> kRuntimeEvidencePrefixes{
    "SWITCH_104_73X", "SWITCH_103_73X", "SWITCH_8001_73X", "S_OH_",       "LIGHTING_", "INI_LIGHTS_", "INI_SEATBELTS",
    "INI_NO_SMOKING", "VC_OVHD_",       "FSLABS_A321",     "L:PMDG",      "SIGNS_",    "LTS_"};

// Entries copied beside the identity fields for profile detection, where the MD-80 resolution
// receives the whole object. The token rules read named fields and so pass over them.
constexpr std::array<std::string_view, 8> kIdentityFreshnessKeys{
    "aircraft_identity_fresh",      "identity_fresh",      "aircraft_identity_refresh_state",
    "identity_refresh_state",       "aircraft_identity_generation", "identity_generation",
    "aircraft_identity_source_generation", "identity_source_generation"};

// A field's text for the token rules: trimmed, lower-cased, empty when missing.
std::string field(const Json& fields, std::string_view key) {
  return detection_values::lower_text(member_or_null(fields, key));
}

// Builds one lower-case text from several fields, so a rule is met by whichever field carries the
// token. Tokens tested against it must be written in lower case.
std::string joined(const Json& fields, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> parts;
  for (const std::string_view key : keys) parts.push_back(field(fields, key));
  return detection_values::join_present(parts);
}

// The designators need their own entries because they don't all contain the number: "b738" has no
// "737" in it.
const Tokens k737Tokens{"737", "73x", "b737", "b738", "b739", "b736"};

}  // namespace

namespace aircraft_identity_detail {

// Turns tabs into blanks, cuts at each blank and joins the non-empty pieces again, so later rules
// see single blanks. Letter case is kept; the upper-case copy serves the prefix test alone.
std::string collapse_identity_text(const Json& value) {
  std::string collapsed = text::strip(detection_values::any_text(value));
  if (collapsed.empty()) return {};
  std::replace(collapsed.begin(), collapsed.end(), '\t', ' ');
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Runs while start is at most the size, and min turns a failed find into the end of the text, so
  // the last piece is taken too. For "A  B" (size 4) it takes "A", skips the empty piece at 2,
  // takes "B" from 3 and stops with start at 5.
  while (start <= collapsed.size()) {
    const std::size_t end = std::min(collapsed.find(' ', start), collapsed.size());
    if (end > start) pieces.push_back(collapsed.substr(start, end - start));
    start = end + 1;
  }
  collapsed = text::strip(text::join(pieces, " "));
  if (collapsed.empty()) return {};
  // Drops everything up to the first blank, so "ATCCOM.X B738.0.text" becomes "B738.0.text". A key
  // without a blank is kept whole, since nothing would be left of it.
  if (text::to_upper(collapsed).starts_with("ATCCOM.")) {
    const std::size_t space = collapsed.find(' ');
    if (space != std::string::npos) collapsed = text::strip(collapsed.substr(space + 1));
  }
  return collapsed;
}

// Reduces a localisation key to its last word without the suffix: "Boeing B738.0.text" gives
// "B738". Such a token comes back in upper case, while other texts keep their case; the rules are
// unaffected because field() lower-cases what it reads.
std::string normalize_identity_text(const Json& value) {
  std::string collapsed = collapse_identity_text(value);
  if (collapsed.empty()) return {};
  const std::string upper = text::to_upper(collapsed);
  if (upper.ends_with(".0.TEXT")) {
    const std::vector<std::string> words = text::split_whitespace(upper);
    if (!words.empty()) {
      std::string token = text::strip(text::replace_all(words.back(), ".0.TEXT", ""));
      // A text that is nothing but the suffix leaves an empty token, so the collapsed text is
      // returned instead.
      if (!token.empty()) return token;
    }
  }
  return collapsed;
}

// Derived from the alias table on the first call and kept for the life of the program, so the
// returned reference stays valid. Taking the keys from the table keeps the lookup filter and the
// aliases in step when one is added.
const detection_values::WantedKeys& msfs_identity_field_keys() {
  static const detection_values::WantedKeys keys = [] {
    detection_values::WantedKeys out;
    for (const MsfsFieldAliases& entry : kMsfsFieldAliases) {
      for (const std::string_view alias : entry.aliases) {
        if (!alias.empty()) out.insert(alias);
      }
    }
    return out;
  }();
  return keys;
}

// Looks up each field's aliases in turn and stores the first text that survives normalisation. A
// field without one is left out rather than stored empty, so an empty result means that no
// identity text was found.
Json extract_identity_fields(const Json& payload, IdentityTextNormaliser normalise) {
  Json fields = Json::object();
  if (!payload.is_object() || payload.empty()) return fields;
  const detection_values::FoldedKeys folded(payload, false, &msfs_identity_field_keys());
  for (const MsfsFieldAliases& entry : kMsfsFieldAliases) {
    for (const std::string_view alias : entry.aliases) {
      // Empty slots stand only at the tail of an alias list, so the first one ends the search for
      // this field.
      if (alias.empty()) break;
      const Json* value = folded.find(alias);
      if (value == nullptr) continue;
      std::string normalised = normalise(*value);
      // An alias that is present but normalises to nothing doesn't end the search: with "title"
      // blank and "aircraft_title" filled, the second supplies the title.
      if (normalised.empty()) continue;
      fields[entry.field] = std::move(normalised);
      break;
    }
  }
  return fields;
}

// Demands agreement of three fields, so a title alone never suffices. A title "A2A PA-24 Comanche"
// with model "PA24" passes when icao is exactly "piper"; that field can hold a maker word because
// "atc type" is among its aliases.
std::optional<std::string> a2a_pa24_reason(const Json& identity_fields) {
  const std::string title = field(identity_fields, "title");
  const std::string model = field(identity_fields, "model");
  const std::string icao = field(identity_fields, "icao");
  if (title.find("a2a") != std::string::npos && title.find("comanche") != std::string::npos &&
      has_any(title, {"pa-24", "pa24"}) && has_any(model, {"pa24", "pa-24"}) && icao == "piper") {
    return "identity_contains_a2a_pa24_comanche";
  }
  return std::nullopt;
}

std::optional<std::string> ga_identity_reason(const Json& identity_fields) {
  const std::string title = field(identity_fields, "title");
  const std::string model = field(identity_fields, "model");
  const std::string icao = field(identity_fields, "icao");
  const std::string combined = detection_values::join_present({title, model, icao});
  if (has_any(combined, {"c172", "c-172", "172 skyhawk", "skyhawk"})) return "identity_contains_ga_c172_tokens";
  if (has_any(combined, {"c152", "c-152", "152 aerobat", "a152"})) return "identity_contains_ga_c152_tokens";
  // The C208 tokens need support: "cessna" in the icao text together with a model or title token,
  // or a model token with no icao text at all. A model "208B" beside some other icao text gives no
  // answer.
  const bool model_c208 = has_any(model, {"c208", "208b"});
  if (icao.find("cessna") != std::string::npos &&
      (model_c208 || has_any(title, {"caravan", "c208", "super cargomaster"}))) {
    return "identity_contains_ga_c208_caravan_combo";
  }
  if (model_c208 && icao.empty()) return "identity_contains_ga_c208_model_token_without_icao";
  return std::nullopt;
}

// Looks at top-level key names only, never at their values, and returns matches in the payload's
// iteration order.
std::vector<std::string> msfs_runtime_evidence_keys(const Json& payload) {
  std::vector<std::string> keys;
  if (!payload.is_object()) return keys;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    const std::string& key = it.key();
    if (std::any_of(kRuntimeEvidencePrefixes.begin(), kRuntimeEvidencePrefixes.end(),
                    [&](std::string_view prefix) { return key.starts_with(prefix); })) {
      keys.push_back(key);
    }
  }
  return keys;
}

// Turns a coarse family into a profile when no add-on rule has matched. An absent profile, with or
// without a reason, lets the calling detection go on to its later rules.
IdentityAnswer promote_msfs_family_profile(const Json& identity_fields, std::string_view sim_mode) {
  const std::string mode = text::to_lower(text::strip(sim_mode));
  const std::optional<std::string> family = detect_msfs_family_from_identity(identity_fields).first;
  const std::string text_ = joined(identity_fields, {"title", "model", "icao"});
  // Must come before the A350 promotions: the A350-1000 belongs to the same family, and this
  // return keeps it from being given the A359 profile.
  if (has_any(text_, {"a35k", "a350-1000", "a350 1000", "a3501000"})) {
    return {std::nullopt, "a350_1000_not_supported_by_a359_profile"};
  }
  // Stands before the simulator check, so Airbus narrow-body promotion applies in every sim_mode.
  if (family == "a320") {
    if (text_.find("fslabs") != std::string::npos && has_any(text_, {"a321", "a21n"})) {
      return {"fslabs_a321", "msfs2024_fslabs_a321_identity_promoted_to_fslabs_a321"};
    }
    // The family rule also reads package and publisher and accepts "a318" and "neo", so it can
    // match where none of these tokens occurs. A title "Airbus A318" ends here with the
    // family-only reason.
    if (!has_any(text_, {"a319", "a31n", "a321", "a21n", "a320", "a20n", "a32nx"})) {
      return {"a320", "msfs_airbus_family_fallback:a320_family"};
    }
    return {"a320", "msfs_airbus_family_fallback:a320"};
  }
  // The promotions below hold for MSFS 2024 alone; the mode was trimmed and lower-cased first, so
  // " MSFS2024 " counts.
  if (mode != "msfs2024") return {std::nullopt, ""};
  const Tokens a359{"a350-900", "a350 900", "a359"};
  // Both A359 branches give the same profile. The narrower one comes first, or its reason could
  // never be reported.
  if (family == "a350" && text_.find("inibuilds") != std::string::npos && has_any(text_, a359)) {
    return {"inibuilds_a359", "msfs2024_a359_identity_promoted_from_inibuilds_title_model"};
  }
  if (family == "a350" && has_any(text_, a359)) {
    return {"inibuilds_a359", "msfs2024_a359_identity_promoted_to_inibuilds_a359"};
  }
  if (family == "b777" && has_any(text_, {"b77w", "777-300er", "777 300er"})) {
    return {"pmdg777", "msfs2024_b777_identity_promoted_to_pmdg777"};
  }
  return {std::nullopt, ""};
}

// Runs profile and family detection separately, then combines them with the pilot's selection. The
// family can still fill the label when no profile was found.
AircraftIdentity resolve_msfs_identity(const Json& payload, std::string_view sim_mode,
                                       std::string_view selected_profile, const ProfileLoader* loader) {
  const Json fields = extract_msfs_aircraft_identity_fields(payload);
  const std::string selected = known_profile_or_default(selected_profile, loader).value_or("");
  // A separate copy, so the freshness entries reach detection but stay out of raw_evidence and
  // don't count when fields is tested for being empty.
  Json detection_input = fields;
  if (payload.is_object()) {
    for (const std::string_view key : kIdentityFreshnessKeys) {
      if (const Json* value = find_entry(payload, key)) detection_input[std::string(key)] = *value;
    }
  }
  const auto [raw_detected, profile_reason] = detect_msfs_profile_from_identity(detection_input, sim_mode);
  const std::string detected = raw_detected ? known_profile_or_default(*raw_detected, loader).value_or("") : "";
  const auto [family_hint, family_reason] = detect_msfs_family_from_identity(fields);
  // A selection other than "default" outranks detection. With "default" selected and "fenix"
  // detected the candidate is "fenix"; with "pmdg737" selected it stays "pmdg737". Both values
  // still go to the source and confidence steps.
  const bool chosen = !selected.empty() && selected != "default";
  const std::string candidate = chosen ? selected : !detected.empty() ? detected : selected;
  const std::vector<std::string> runtime_keys = msfs_runtime_evidence_keys(payload);
  Json raw_evidence = fields;
  if (!runtime_keys.empty()) {
    Json listed = Json::array();
    // Caps the list in raw_evidence at sixteen keys; matched_by below receives them all.
    for (std::size_t i = 0; i < runtime_keys.size() && i < 16; ++i) listed.push_back(runtime_keys[i]);
    raw_evidence["runtime_evidence_keys"] = std::move(listed);
  }

  AircraftIdentity result;
  result.simulator = "msfs";
  result.simulator_version_hint = simulator_version_hint(sim_mode, payload);
  result.aircraft_family = aircraft_family_label(candidate, msfs_family_label(family_hint).value_or(""));
  const std::string title = detection_values::any_text(member_or_null(fields, "title"));
  const std::string model = detection_values::any_text(member_or_null(fields, "model"));
  if (!title.empty()) {
    result.aircraft_title = title;
  } else if (!model.empty()) {
    result.aircraft_title = model;
  }
  const std::string icao = detection_values::any_text(member_or_null(fields, "icao"));
  if (!icao.empty()) result.aircraft_icao = icao;
  if (!candidate.empty()) result.profile_candidate = candidate;
  result.profile_source = profile_source(selected, detected, !profile_reason.empty() ? profile_reason : family_reason);
  // Both detections can give the same reason, as for the A2A Comanche, and dedupe then keeps it
  // once.
  result.reasons = dedupe({profile_reason, family_reason});
  result.raw_evidence = std::move(raw_evidence);
  std::vector<std::string> matched{profile_reason};
  matched.insert(matched.end(), runtime_keys.begin(), runtime_keys.end());
  result.matched_by = dedupe(matched);
  apply_confidence(result, selected, detected, !fields.empty());
  if (fields.empty()) result.missing_evidence.emplace_back("msfs_aircraft_identity_fields");
  // An explicit selection suppresses this warning even when nothing was detected.
  if (detected.empty() && (candidate.empty() || candidate == "default")) {
    result.warnings.emplace_back("aircraft_identity_unknown_or_fallback");
  }
  return result;
}

}  // namespace aircraft_identity_detail

Json extract_msfs_aircraft_identity_fields(const Json& payload) {
  return aircraft_identity_detail::extract_identity_fields(payload, aircraft_identity_detail::normalize_identity_text);
}

// Rules run from specific to broad and the first match returns, so moving one changes results. An
// exact or conflicted MD-80 answer ends the search; any other MD-80 outcome falls through to the
// token rules.
IdentityAnswer detect_msfs_profile_from_identity(const Json& identity_fields, std::string_view sim_mode) {
  if (!identity_fields.is_object() || identity_fields.empty()) return {std::nullopt, "identity_missing"};
  const Md80DetectionResult md80 = resolve_md80_detection(identity_fields);
  if (md80.is_exact) return {md80.selected_profile, md80.reason};
  if (md80.is_conflicted) return {std::nullopt, md80.reason};
  const std::string combined = joined(identity_fields, {"title", "model", "package", "author", "publisher", "icao", "type"});
  // Leaves out author and publisher, so a short token such as "neo" inside a company name can't
  // pass for an aircraft type.
  const std::string airbus_type = joined(identity_fields, {"title", "model", "package", "icao", "type"});
  const std::string maker = joined(identity_fields, {"title", "model", "package", "publisher", "author"});
  const std::string title = field(identity_fields, "title");
  const std::string corroboration = joined(identity_fields, {"model", "icao", "type"});
  const Tokens fbw{"flybywire", "fly by wire", "fbw"};
  const Tokens pmdg{"pmdg", "precision manuals"};
  // Has to precede the 737 rules: a "Zibo B737" title with model "B738" would otherwise be
  // answered as "pmdg737".
  if (has_any(combined, {"toliss", "zibo", "flightfactor", "flight factor"})) {
    return {std::nullopt, "identity_matches_xplane_only_profile"};
  }
  if (has_any(combined, {"flybywire", "fly by wire", "fbw", "a32nx"}) &&
      has_any(airbus_type, {"a320", "a-320", "a20n", "a32nx", "neo"})) {
    return {"fbw_a32nx", "identity_contains_fbw_a32nx"};
  }
  if (has_any(maker, {"fenix", "fenixsim"}) && has_any(airbus_type, {"a320", "a-320", "a20n", "neo"})) {
    return {"fenix", "identity_contains_fenix_a320"};
  }
  if (has_any(combined, pmdg) && has_any(combined, {"777", "b777", "b77"})) {
    return {"pmdg777", "identity_contains_pmdg_777"};
  }
  if (has_any(combined, pmdg) && has_any(combined, k737Tokens)) return {"pmdg737", "identity_contains_pmdg_737"};
  Tokens corroborating = k737Tokens;
  corroborating.push_back("boeing");
  // The title can't confirm itself, as corroboration excludes it. Title "737-800" with icao
  // "Boeing" matches; the same title with no other field does not.
  if (has_any(title, k737Tokens) && has_any(corroboration, corroborating)) {
    return {"pmdg737", "identity_contains_737_family_combo"};
  }
  if (auto reason = aircraft_identity_detail::a2a_pa24_reason(identity_fields)) return {"a2a_pa24", *reason};
  auto promoted = aircraft_identity_detail::promote_msfs_family_profile(identity_fields, sim_mode);
  if (promoted.first && !promoted.first->empty()) return promoted;
  if (auto reason = aircraft_identity_detail::ga_identity_reason(identity_fields)) return {"ga", *reason};
  // Reached when no aircraft token or family promotion decided, so here the maker's name alone is
  // enough.
  if (has_any(maker, fbw)) return {"fbw_a32nx", "identity_contains_fbw"};
  return {std::nullopt, "identity_present_without_exact_match"};
}

// Checks families in a fixed order, airliners before light aircraft, and a text naming several
// gets the first. The MD-80 answer needs only the family, even where the exact variant is open or
// conflicted.
IdentityAnswer detect_msfs_family_from_identity(const Json& identity_fields) {
  if (!identity_fields.is_object() || identity_fields.empty()) return {std::nullopt, "identity_missing"};
  const Md80DetectionResult md80 = resolve_md80_detection(identity_fields);
  if (md80.aircraft_family == "md80_family") return {"md80_family", md80.reason};
  const std::string family = joined(identity_fields, {"title", "model", "package", "publisher", "icao", "type"});
  if (has_any(family, k737Tokens)) return {"b737", "identity_contains_b737_family"};
  if (has_any(family, {"757", "b757", "b752", "b753"})) return {"b757", "identity_contains_b757_family"};
  if (has_any(family, {"767", "b767", "b762", "b763"})) return {"b767", "identity_contains_b767_family"};
  if (has_any(family, {"777", "b777", "b77"})) return {"b777", "identity_contains_b777_family"};
  if (has_any(family, {"a350", "a350-900", "a350900", "a359"})) return {"a350", "identity_contains_a350_family"};
  if (has_any(family, {"a319", "a320", "a20n", "a321", "a21n", "a318", "neo", "a32nx"})) {
    return {"a320", "identity_contains_a320_family"};
  }
  if (aircraft_identity_detail::a2a_pa24_reason(identity_fields)) return {"ga", "identity_contains_a2a_pa24_comanche"};
  if (auto reason = aircraft_identity_detail::ga_identity_reason(identity_fields)) return {"ga", *reason};
  return {std::nullopt, "identity_present_without_family_match"};
}

}  // namespace flyvane_v2::core
