/*
 * Reads an aircraft's identity texts out of a payload whose key names vary, and derives a coarse
 * family from them. extract_xplane_aircraft_identity asks one AliasReader for each field, and
 * identity_text cleans every candidate value. resolve_xplane_family_fallback tests those texts
 * from the narrowest match to the broadest and turns to the payload's key prefixes only when none
 * fits. xplane_identity_is_current stands apart: it reads the state and freshness stamps, not the
 * texts.
 */
#include "flyvane_v2/core/detection/xplane_identification.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"

namespace flyvane_v2::core {

namespace {


// NULs as blanks, white space collapsed, placeholders empty.
std::string identity_text(const Json& value) {
  // Turning NULs into blanks before the split lets one pass remove padding and inner gaps: "A320",
  // NUL, NUL, "NEO" becomes "A320 NEO". Only the placeholder test sees lower case; the returned
  // text keeps its own.
  std::string raw = detection_values::any_text(value);
  std::replace(raw.begin(), raw.end(), '\0', ' ');
  std::string out = text::join(text::split_whitespace(raw), " ");
  if (is_unknown_hint(text::to_lower(out))) return {};
  return out;
}

// Keeps a reference to the payload, which must outlive the reader. The folded key index is built
// at the first exact miss and then shared by later lookups, so a payload with exact keys never
// pays for it.
struct AliasReader {
  const Json& payload;
  std::optional<detection_values::FoldedKeys> folded{};

  std::string first(std::initializer_list<std::string_view> aliases) {
    for (const std::string_view alias : aliases) {
      const Json* value = detection_values::member(payload, alias);
      if (value == nullptr || value->is_null()) {
        // The index is built with the set from xplane_identity_alias_keys, so an alias added to a
        // call of first belongs in that set too.
        if (!folded) folded.emplace(payload, true, &xplane_identity_alias_keys());
        value = folded->find(alias);
      }
      if (value == nullptr) continue;
      std::string out = identity_text(*value);
      // A blank or placeholder text doesn't end the search: with "aircraft_icao" empty and "icao"
      // set to "B738", the result is "B738".
      if (!out.empty()) return out;
    }
    return {};
  }
};

// Plain substring search, so a token also counts inside a longer word: "a32" is found in "a320"
// and "a321".
bool contains_token(std::string_view text, std::initializer_list<std::string_view> tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [&](std::string_view t) { return text.find(t) != std::string_view::npos; });
}

// "(?:^|_)(?:tu_?154m?|tupolev_154)(?:_|$)" over a hint token.
bool matches_tu154_word(std::string_view token) {
  for (std::size_t start = 0; start < token.size(); ++start) {
    // A match may begin only at the start of the text or just after an underscore.
    if (start > 0 && token[start - 1] != '_') continue;
    const std::string_view rest = token.substr(start);
    for (const std::string_view stem : {"tupolev_154", "tu_154", "tu154"}) {
      if (!rest.starts_with(stem)) continue;
      std::size_t end = stem.size();
      const auto ends_word = [&](std::size_t at) { return at == rest.size() || rest[at] == '_'; };
      if (ends_word(end)) return true;
      // Reading rest[end] is in range here, because the failed ends_word(end) has ruled out end ==
      // rest.size(). For "tu_154m_x" the stem ends at 6, rest[6] is 'm' and rest[7] is '_', so it
      // matches; "tu1542" fails on the '2'.
      if (stem != "tupolev_154" && rest[end] == 'm' && ends_word(end + 1)) return true;
    }
  }
  return false;
}

}  // namespace

const detection_values::WantedKeys& xplane_identity_alias_keys() {
  static const detection_values::WantedKeys keys{
      "aircraft_icao",        "icao",          "sim/aircraft/view/acf_icao",    "aircraft_author",
      "author",               "publisher",     "aircraft_publisher",            "sim/aircraft/view/acf_author",
      "aircraft_description", "description",   "aircraft_name",                 "sim/aircraft/view/acf_descrip",
      "aircraft_ui_name",     "ui_name",       "title",                         "aircraft_title",
      "sim/aircraft/view/acf_ui_name",         "aircraft_tailnum",              "tailnum",
      "sim/aircraft/view/acf_tailnum",         "acf_basename",                  "aircraft_path_basename",
      "aircraft_package",     "package_name"};
  return keys;
}

XPlaneAircraftIdentity extract_xplane_aircraft_identity(const Json& payload) {
  XPlaneAircraftIdentity identity;
  if (!payload.is_object() || payload.empty()) return identity;
  AliasReader read{payload};
  identity.icao = read.first({"aircraft_icao", "icao", "sim/aircraft/view/acf_icao"});
  identity.author = read.first(
      {"aircraft_author", "author", "publisher", "aircraft_publisher", "sim/aircraft/view/acf_author"});
  identity.description =
      read.first({"aircraft_description", "description", "aircraft_name", "sim/aircraft/view/acf_descrip"});
  identity.ui_name =
      read.first({"aircraft_ui_name", "ui_name", "title", "aircraft_title", "sim/aircraft/view/acf_ui_name"});
  identity.tailnum = read.first({"aircraft_tailnum", "tailnum", "sim/aircraft/view/acf_tailnum"});
  std::string path = read.first({"acf_basename", "aircraft_path_basename", "aircraft_package", "package_name"});
  // With separators unified, one rfind serves both path styles: "Aircraft\Jets/b738.acf" gives
  // "b738.acf". A text without a separator is kept whole, and one that ends in a separator gives
  // an empty name.
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  identity.path_basename = text::strip(slash == std::string::npos ? path : path.substr(slash + 1));
  return identity;
}

bool is_tu154_identity(const XPlaneAircraftIdentity& identity) {
  // The ICAO code must equal "t154" as a whole, while the combined texts need only contain the
  // name as a separate word.
  return normalize_hint_token(Json(identity.icao)) == "t154" ||
         matches_tu154_word(normalize_hint_token(Json(identity.combined())));
}

std::pair<std::optional<std::string>, std::string> resolve_xplane_family_fallback(
    const Json& payload, const XPlaneAircraftIdentity* identity) {
  // Declared outside the if because identity may point to it for the rest of the function.
  XPlaneAircraftIdentity read_identity;
  if (identity == nullptr) {
    read_identity = extract_xplane_aircraft_identity(payload);
    identity = &read_identity;
  }
  const auto from_identity = [](std::string family) {
    // The reason is composed before family is moved into the pair; the other order would read a
    // moved-from string.
    std::string reason = "identity_family_fallback:" + family;
    return std::pair<std::optional<std::string>, std::string>{std::move(family), std::move(reason)};
  };
  const std::string combined = normalize_hint_token(Json(identity->combined()));
  // The checks run in order and the first hit wins, so the exact ICAO and Tu-154 tests precede the
  // loose token lists. A text holding both "a320" and "737" resolves to "airbus".
  if (normalize_hint_token(Json(identity->icao)) == "e170") return from_identity("e170");
  if (is_tu154_identity(*identity)) return from_identity("tu154");
  if (contains_token(combined, {"airbus", "a319", "a320", "a321", "a32", "a20n", "a21n", "a330", "a339", "toliss"})) {
    return from_identity("airbus");
  }
  if (contains_token(combined, {"boeing", "b737", "737", "b747", "747", "b742", "b757", "757", "b767", "767", "b777",
                                "777", "zibo"})) {
    return from_identity("boeing");
  }
  if (contains_token(combined, {"atr", "atr72", "atr76"})) return from_identity("turboprop");
  if (contains_token(combined, {"c750", "citation_x", "citationx"})) return from_identity("business_jet");
  if (payload.is_object()) {
    // The flags are gathered over all keys before a family is chosen, so key order has no
    // influence. Keys under both "1-sim/" and "ckpt/" give "airbus", since one_sim is asked last.
    bool laminar = false;
    bool airbus = false;
    bool one_sim = false;
    std::string key;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      detection_values::fold_key(it.key(), key);
      laminar = laminar || key.starts_with("laminar/b738/");
      airbus = airbus || key.starts_with("ckpt/") || key.starts_with("airbusfbw/");
      one_sim = one_sim || key.starts_with("1-sim/");
    }
    const char* family = laminar ? "boeing" : airbus ? "airbus" : one_sim ? "boeing" : nullptr;
    if (family != nullptr) return {std::string(family), std::string("probe_family_fallback:") + family};
  }
  return {std::nullopt, "generic_fallback"};
}

Json xplane_identity_to_dict(const XPlaneAircraftIdentity& identity) {
  Json out = Json::object();
  out["icao"] = identity.icao;
  out["author"] = identity.author;
  out["description"] = identity.description;
  out["ui_name"] = identity.ui_name;
  out["tailnum"] = identity.tailnum;
  out["path_basename"] = identity.path_basename;
  return out;
}

bool xplane_identity_is_current(const Json& payload) {
  const Json* state = detection_values::member(payload, "aircraft_identity_state");
  // The underscored key is consulted only when the plain one is absent or has no text; a plain
  // state with text decides alone.
  if (state == nullptr || detection_values::any_text(*state).empty()) {
    state = detection_values::member(payload, "_aircraft_identity_state");
  }
  const std::string state_text =
      state == nullptr ? std::string() : text::casefold(text::strip(detection_values::any_text(*state)));
  // No state at all is not evidence against the identity, so the freshness stamps still get their
  // say.
  if (!state_text.empty() && state_text != "stable") return false;
  const Json* freshness = detection_values::member(payload, "_field_freshness");
  if (freshness == nullptr || !freshness->is_object()) return true;
  for (const std::string_view key : {"aircraft_icao", "sim/aircraft/view/acf_ICAO"}) {
    const Json* entry = detection_values::member(*freshness, key);
    if (entry == nullptr || !entry->is_object()) continue;
    const Json* fresh = detection_values::member(*entry, "fresh");
    // One stale ICAO entry is enough to reject. A missing "fresh", or one that isn't a boolean,
    // leaves the identity current.
    if (fresh != nullptr && fresh->is_boolean() && !fresh->get<bool>()) return false;
  }
  return true;
}

}  // namespace flyvane_v2::core
