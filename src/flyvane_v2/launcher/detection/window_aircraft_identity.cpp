/*
 * Turns the identity texts of an aircraft payload into profile and family keys by ordered token
 * rules. Fields are extracted and normalised first, then read by separate profile and family
 * detectors; the promotion step takes a detected profile and family hint and fits them to the
 * simulator mode. Answers pair an optional key with a reason code, and a reason can come without a
 * key. The first matching rule wins, so the order of the rules is part of the result. Nothing is
 * kept between calls.
 */
#include "flyvane_v2/launcher/detection/window_aircraft_identity.hpp"

#include <array>
#include <initializer_list>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"

namespace flyvane_v2::launcher {

namespace {

using Tokens = std::vector<std::string_view>;
using core::detection_values::has_any;

// The window's 737 tokens: the core's with the "b-" form and "b37".
const Tokens kWindow737Tokens{"737", "73x", "b737", "b-737", "b738", "b739", "b736", "b37"};
const Tokens kWindow777Tokens{"777", "b777", "b-777", "b77"};
// "a32nx" stands here and among the A320 tokens, so a title of just "a32nx" meets both halves of
// the FlyByWire rule.
const Tokens kWindowFbwMakerTokens{"flybywire", "fly by wire", "fbw", "a32nx"};
const Tokens kWindowAirbusA320Tokens{"a320", "a-320", "a20n", "a32nx", "neo"};

// Compared with the whole profile key, which is why "toliss" and "toliss_a339" each need an entry.
// The array size has to follow the list.
constexpr std::array<std::string_view, 9> kXPlaneOnlyProfiles{
    "c750", "felis742", "felis_tu154", "ff757", "ff767", "ff777", "toliss", "toliss_a339", "zibo"};

// Lower-cases the value, so tokens compared with it must be written in lower case.
std::string identity_field(const Json& fields, std::string_view key) {
  return core::detection_values::lower_text(member_or_null(fields, key));
}

std::string identity_joined(const Json& fields, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> parts;
  parts.reserve(keys.size());
  for (const std::string_view key : keys) parts.push_back(identity_field(fields, key));
  return core::detection_values::join_present(parts);
}

bool contains(std::string_view text, std::string_view token) { return text.find(token) != std::string_view::npos; }

// Knows upper-case letters only, so the text has to be upper-cased first. A dot or space ends the
// run.
bool localisation_class(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A byte that continues a word after ".0.TEXT": ASCII letters, digits, the underscore,
// and (conservatively) any byte of a non-ASCII character.
bool word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The leftmost "([A-Z0-9_-]{2,})\.0\.TEXT\b" of the upper-case text: since '.' is outside
// the class, a match's run is the whole maximal run ending at its suffix.
std::optional<std::string> localisation_token(const std::string& upper) {
  constexpr std::string_view kSuffix = ".0.TEXT";
  // A refused suffix does not end the search; the next one is tried. "X.AC_MODEL_C208.0.TEXT"
  // walks back from its suffix to the dot before "AC" and yields "AC_MODEL_C208".
  for (std::size_t at = upper.find(kSuffix); at != std::string::npos; at = upper.find(kSuffix, at + 1)) {
    const std::size_t after = at + kSuffix.size();
    // The suffix has to end a word: ".0.TEXTURE" is refused because "U" follows, while the end of
    // the text is accepted.
    if (after < upper.size() && word_byte(upper[after])) continue;
    std::size_t start = at;
    while (start > 0 && localisation_class(upper[start - 1])) --start;
    if (at - start >= 2) return upper.substr(start, at - start);
  }
  return std::nullopt;
}

}  // namespace

// A localisation token replaces the whole text and comes back in upper case; other text is
// returned as collapsed. The rules below lower-case fields as they read them, so the difference
// does not reach them.
std::string normalize_aircraft_identity_value(const Json& value) {
  std::string collapsed = core::aircraft_identity_detail::collapse_identity_text(value);
  if (collapsed.empty()) return {};
  if (std::optional<std::string> token = localisation_token(text::to_upper(collapsed))) return std::move(*token);
  return collapsed;
}

// Passes this window's normaliser to the core's field extraction, so localisation keys are reduced
// to their token before a rule reads the fields.
Json extract_aircraft_identity_fields(const Json& payload) {
  return core::aircraft_identity_detail::extract_identity_fields(payload, normalize_aircraft_identity_value);
}

// The window's rules read the same fields, conditions and tokens as the core's (its
// Caravan title tokens add "black square caravan", which "caravan" already covers), and
// the core's readers give absent for a value that is not a mapping.
std::optional<std::string> detect_a2a_pa24_identity_reason(const Json& identity_fields) {
  if (!identity_fields.is_object()) return std::nullopt;
  return core::aircraft_identity_detail::a2a_pa24_reason(identity_fields);
}

std::optional<std::string> detect_ga_identity_reason(const Json& identity_fields) {
  if (!identity_fields.is_object()) return std::nullopt;
  return core::aircraft_identity_detail::ga_identity_reason(identity_fields);
}

// Specific maker and type rules come first, looser ones later. No match gives an absent key with
// an empty reason.
core::IdentityAnswer detect_profile_from_identity_fields(const Json& identity_fields) {
  if (!identity_fields.is_object()) return {std::nullopt, ""};
  // The core's answer is kept only for the MD-82, the MD-83 and the conflicting MD-80 identity.
  // Any other core answer is dropped and the rules below decide.
  core::IdentityAnswer core_answer = core::detect_msfs_profile_from_identity(identity_fields);
  if (core_answer.first == "md82" || core_answer.first == "md83" ||
      core_answer.second == "conflicting_md80_icao_title_identity") {
    return core_answer;
  }
  const std::string combined =
      identity_joined(identity_fields, {"title", "model", "package", "author", "publisher", "icao", "type"});
  // The maker text leaves out ICAO and type, and the Airbus type text leaves out author and
  // publisher, so a publisher's name cannot pass for an aircraft type.
  const std::string maker = identity_joined(identity_fields, {"title", "model", "package", "author", "publisher"});
  const std::string airbus_type = identity_joined(identity_fields, {"title", "model", "package", "icao", "type"});
  if (contains(combined, "toliss")) return {"toliss", "identity_contains_toliss"};
  if (contains(combined, "zibo")) return {"zibo", "identity_contains_zibo"};
  // "ff" counts as a FlightFactor mark for the 757 and 767 only as the whole maker text.
  const bool flightfactor = has_any(combined, {"flightfactor", "flight factor", "flightfactor simulations"}) ||
                            identity_field(identity_fields, "author") == "ff" ||
                            identity_field(identity_fields, "publisher") == "ff";
  // Tested before the 767, so a FlightFactor identity that carries tokens of both becomes "ff757".
  if (flightfactor && has_any(combined, {"757", "b757", "b-757", "b752", "b753", "b75"})) {
    return {"ff757", "identity_contains_flightfactor_757"};
  }
  if (flightfactor && has_any(combined, {"767", "b767", "b-767", "b762", "b763", "b76"})) {
    return {"ff767", "identity_contains_flightfactor_767"};
  }
  if (has_any(combined, {"flightfactor", "flight factor", "flightfactor simulations", "ff"}) &&
      has_any(combined, kWindow777Tokens)) {
    return {"ff777", "identity_contains_flightfactor_777"};
  }
  if (has_any(maker, kWindowFbwMakerTokens) && has_any(airbus_type, kWindowAirbusA320Tokens)) {
    return {"fbw_a32nx", "identity_contains_fbw_a32nx"};
  }
  if (has_any(maker, {"fenix", "fenixsim"}) && has_any(airbus_type, kWindowAirbusA320Tokens)) {
    return {"fenix", "identity_contains_fenix_a320"};
  }
  const bool pmdg = has_any(combined, {"pmdg", "precision manuals"});
  // The 777 goes first: a PMDG identity with tokens of both types becomes "pmdg777".
  if (pmdg && has_any(combined, kWindow777Tokens)) return {"pmdg777", "identity_contains_pmdg_777"};
  if (pmdg && has_any(combined, kWindow737Tokens)) return {"pmdg737", "identity_contains_pmdg_737"};
  // Needs no maker name, but a second field must confirm the title. Title "b738" with ICAO "b738"
  // gives "pmdg737"; the title alone does not satisfy this rule.
  if (has_any(identity_field(identity_fields, "title"), kWindow737Tokens) &&
      (has_any(identity_field(identity_fields, "model"), kWindow737Tokens) ||
       has_any(identity_field(identity_fields, "icao"), kWindow737Tokens) ||
       has_any(identity_field(identity_fields, "type"), kWindow737Tokens))) {
    return {"pmdg737", "identity_contains_737_family_combo"};
  }
  // Asked before the general GA rule, so an aircraft both would accept keeps its own profile key.
  if (std::optional<std::string> reason = detect_a2a_pa24_identity_reason(identity_fields)) {
    return {"a2a_pa24", std::move(*reason)};
  }
  if (std::optional<std::string> reason = detect_ga_identity_reason(identity_fields)) return {"ga", std::move(*reason)};
  // Last resort for a FlyByWire maker without an A320 type. It stands after the GA rules, so a GA
  // match wins over it.
  if (has_any(maker, kWindowFbwMakerTokens)) return {"fbw_a32nx", "identity_contains_fbw"};
  return {std::nullopt, ""};
}

// Needs no maker, so it can name a family where the profile rules find nothing. The author field
// is not read here.
core::IdentityAnswer detect_aircraft_family_from_identity_fields(const Json& identity_fields) {
  if (!identity_fields.is_object()) return {std::nullopt, ""};
  const std::string family =
      identity_joined(identity_fields, {"title", "model", "package", "publisher", "icao", "type"});
  if (has_any(family, {"md80", "md-80", "md 80", "md82", "md-82", "md 82", "md83", "md-83", "md 83", "maddog"})) {
    return {"md80_family", "identity_contains_md80_family"};
  }
  if (has_any(family, kWindow737Tokens)) return {"b737", "identity_contains_b737_family"};
  if (has_any(family, {"757", "757-2", "757-3", "757-200", "757-300", "b757", "b-757", "b75"})) {
    return {"b757", "identity_contains_b757_family"};
  }
  if (has_any(family, {"767", "767-2", "767-3", "767-200", "767-300", "767-300er", "b767", "b-767", "b76"})) {
    return {"b767", "identity_contains_b767_family"};
  }
  if (has_any(family, {"777", "777-2", "777-3", "777-200", "777-300", "777-300er", "b777", "b-777", "b77"})) {
    return {"b777", "identity_contains_b777_family"};
  }
  // Stands before the A320 rule, whose tokens include the bare "neo", so a text matching both
  // stays in the A350 family.
  if (has_any(family, {"a350", "a350-900", "a350900", "a359"})) return {"a350", "identity_contains_a350_family"};
  if (has_any(family, {"a319", "a320", "a20n", "a321", "a21n", "a318", "neo"})) {
    return {"a320", "identity_contains_a320_family"};
  }
  // The Comanche shares the "ga" family but gets a fixed reason in place of the detector's own
  // text.
  if (detect_a2a_pa24_identity_reason(identity_fields)) return {"ga", "identity_contains_a2a_pa24_comanche"};
  if (std::optional<std::string> reason = detect_ga_identity_reason(identity_fields)) return {"ga", std::move(*reason)};
  return {std::nullopt, ""};
}

// A profile that survives the mode check is returned with an empty reason; the family rules are
// reached only in an MSFS mode without one.
core::IdentityAnswer promote_profile_for_sim_mode(std::string_view detected_profile,
                                                  std::string_view detected_family_hint, const Json& identity_fields,
                                                  std::string_view /*runtime_profile*/, std::string_view sim_mode) {
  const std::string mode = text::to_lower(text::strip(sim_mode));
  const bool msfs_mode = mode.starts_with("msfs");
  std::string profile = text::to_lower(text::strip(detected_profile));
  // An X-Plane profile is treated as undetected in an MSFS mode. "toliss" with family "a320" and
  // title "a320" in "msfs2020" thus ends as "a320", while outside MSFS "toliss" is kept.
  if (msfs_mode) {
    for (const std::string_view xplane_only : kXPlaneOnlyProfiles) {
      if (profile == xplane_only) profile.clear();
    }
  }
  if (!profile.empty()) return {std::move(profile), ""};
  if (!msfs_mode) return {std::nullopt, ""};
  const std::string family = text::to_lower(text::strip(detected_family_hint));
  const std::string title = identity_field(identity_fields, "title");
  const std::string model = identity_field(identity_fields, "model");
  const std::string icao = identity_field(identity_fields, "icao");
  const std::string promotion = core::detection_values::join_present({title, model, icao});
  // Comes before the family rules, since the A350 branch could otherwise promote such a title to
  // the A359 profile. The reason is returned without a profile.
  if (has_any(promotion, {"a35k", "a350-1000", "a350 1000", "a3501000"})) {
    return {std::nullopt, "a350_1000_not_supported_by_a359_profile"};
  }
  // Holds for any MSFS mode and always returns a profile. Title "fslabs a321" gives "fslabs_a321";
  // ICAO "a21n" without "fslabs" gives "a320" with the a321 fallback reason.
  if (family == "a320") {
    const bool a321 = has_any(promotion, {"a321", "a21n"});
    if (contains(promotion, "fslabs") && a321) {
      return {"fslabs_a321", "msfs2024_fslabs_a321_identity_promoted_to_fslabs_a321"};
    }
    if (has_any(promotion, {"a319", "a31n"})) return {"a320", "msfs_airbus_family_fallback:a319"};
    if (a321) return {"a320", "msfs_airbus_family_fallback:a321"};
    if (has_any(promotion, {"a320", "a20n", "a32nx"})) return {"a320", "msfs_airbus_family_fallback:a320"};
    return {"a320", "msfs_airbus_family_fallback:a320_family"};
  }
  // The A350 and 777 promotions below need exactly "msfs2024"; another MSFS mode ends here without
  // a profile.
  if (mode != "msfs2024") return {std::nullopt, ""};
  // The three tests lead to the same profile and differ in their reason, strictest first. ICAO
  // "a359" alone passes none of them: it needs the matching title and model, or "inibuilds" in one
  // of the three fields.
  if (family == "a350") {
    if (contains(icao, "a359") && has_any(model, {"a350-900", "a350900"}) && has_any(title, {"a350-900", "a350 900"})) {
      return {"inibuilds_a359", "msfs2024_a359_identity_promoted_to_inibuilds_a359"};
    }
    if (contains(promotion, "inibuilds") && has_any(promotion, {"a350-900", "a350 900", "a359"})) {
      return {"inibuilds_a359", "msfs2024_a359_identity_promoted_from_inibuilds_title_model"};
    }
    if (has_any(promotion, {"a350-900", "a350 900"})) {
      return {"inibuilds_a359", "msfs2024_a359_identity_promoted_from_a350_900_title_model"};
    }
  }
  // The family hint alone is not enough: model "b77w" or a 777-300ER title has to mark the
  // variant, and no maker name is required.
  if (family == "b777" && (contains(model, "b77w") || has_any(title, {"777-300er", "777 300er"}))) {
    return {"pmdg777", "msfs2024_b777_identity_promoted_to_pmdg777"};
  }
  return {std::nullopt, ""};
}

}  // namespace flyvane_v2::launcher
