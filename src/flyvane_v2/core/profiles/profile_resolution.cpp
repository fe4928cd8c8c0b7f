/*
 * Turns whatever is known about an aircraft (a profile record, an inline JSON mapping, a name or
 * loose hints) into one ResolvedProfileContext holding category, family, limits and labels. Text
 * first becomes a lower-case underscore token, which is matched against the fixed family and
 * category tables below. The resolve function tries its routes from most to least specific and
 * returns at the first that fits, reading profile files only for the named-profile route. Apart
 * from tables built on first use, no state is kept between calls. The inventory lists a profile
 * folder separately and reports folder errors as an empty result, whereas a failed profile load
 * leaves resolve as an exception.
 */
#include "flyvane_v2/core/profiles/profile_resolution.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/profiles/profile_loader_detail.hpp"

namespace flyvane_v2::core {

namespace {

// Compared with whole tokens only, so "unknown" is dropped but "unknown_jet" is not. A lone "-"
// passed through normalize_hint_token is already empty by then; its entry serves callers of
// is_unknown_hint with raw text.
constexpr std::array<std::string_view, 8> kUnknownHints{"",    "-",    "default", "generic",
                                                        "n/a", "none", "null",    "unknown"};

// Tokens arrive here through normalize_family_hint, so an entry must be lower case, use
// underscores and spell the suffix "_family"; an entry written "b737family" could never match.
// Add-on names such as "zibo" or "ff767" need their own entries because no prefix below covers
// them.
constexpr std::array<std::string_view, 12> kBoeingFamilyHints{"boeing",      "b737",    "b737_family", "b777",
                                                              "b777_family", "pmdg737", "pmdg777",     "zibo",
                                                              "levelup",     "ff757",   "ff767",       "ff777"};
// Catches variants without listing them: "B737-800" becomes "b737_800" and matches "b737". Keep
// the array size equal to the number of entries, since a spare slot would be an empty prefix,
// which every token starts with.
constexpr std::array<std::string_view, 3> kBoeingPrefixes{"b737", "b757", "b777"};

constexpr std::array<std::string_view, 19> kAirbusFamilyHints{"airbus",
                                                              "a320",
                                                              "a320_family",
                                                              "a321",
                                                              "a321_family",
                                                              "a32x",
                                                              "a330",
                                                              "a330_family",
                                                              "a350",
                                                              "a350_family",
                                                              "fbw_a32nx",
                                                              "fenix",
                                                              "fslabs",
                                                              "fslabs_a321",
                                                              "inibuilds",
                                                              "inibuilds_a359",
                                                              "inibuilds_airbus_family",
                                                              "toliss",
                                                              "toliss_a339"};
constexpr std::array<std::string_view, 3> kAirbusPrefixes{"a32", "a33", "a350"};

constexpr std::array<std::string_view, 5> kTurbopropHints{"turboprop", "atr", "atr72", "atr76", "atr72_76"};
constexpr std::array<std::string_view, 1> kTurbopropPrefixes{"atr"};

constexpr std::array<std::string_view, 7> kGaHints{
    "ga", "general_aviation", "generalaviation", "c152", "c172", "c208", "c208b"};
constexpr std::array<std::string_view, 3> kGaPrefixes{"c152", "c172", "c208"};

constexpr std::array<std::string_view, 5> kBusinessJetHints{"business_jet", "businessjet", "c750", "citation_x",
                                                            "citationx"};

// Overlays whose behaviour is covered by the regular detection paths; the others are
// reported as special cases by the inventory.
constexpr std::array<std::string_view, 15> kRegularOverlayProfileNames{
    "atr76", "c750", "fbw_a32nx", "fenix",   "ff757",  "ff767",       "ff777", "levelup",
    "md82",  "md83", "pmdg737",   "pmdg777", "toliss", "toliss_a339", "zibo"};

// The only categories that can make a context resolved. The "unknown" used elsewhere in this file
// is a filler for the category field and deliberately not a member.
constexpr std::array<std::string_view, 3> kProfileCategories{"airliner", "turboprop", "ga"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view token) {
  // A linear scan, so the tables need no particular order.
  return std::find(set.begin(), set.end(), token) != set.end();
}

template <std::size_t N>
bool starts_with_any(std::string_view token, const std::array<std::string_view, N>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return token.starts_with(p); });
}

// The text of an "any value": empty for absent, false, zero and empty values.
std::string any_value_text(const Json& value) {
  // Without the check, null or false would become text such as "None" or "False" and be matched as
  // if somebody had given a name.
  return profile_value_is_set(value) ? profile_value_text(value) : std::string();
}

// The trimmed text of a value, absent when that is empty.
std::optional<std::string> trimmed_label(const Json& value) {
  // Does not filter unset values itself: a JSON null would yield the label "None". Callers pass a
  // string or a value already found to be set.
  std::string out = text::strip(profile_value_text(value));
  if (out.empty()) return std::nullopt;
  return out;
}

// Repeats until no pair is left, because one replacement pass can leave new pairs behind: "____"
// becomes "__" and only then "_".
std::string collapse_and_trim_underscores(std::string s) {
  while (s.find("__") != std::string::npos) s = text::replace_all(s, "__", "_");
  return text::strip_chars(s, "_");
}

bool is_profile_category(std::string_view category) { return contains(kProfileCategories, category); }

// The list must hold exactly eight numbers in the order of kKeys. The loop advances through it
// without a length check, so a shorter list would be read past its end and a swapped pair would
// land under the wrong key.
Json family_table(std::initializer_list<double> speeds_and_ratios, int flap_index_1000, int flap_index_500) {
  static constexpr std::array<std::string_view, 8> kKeys{"approach_ias_1000_min",        "approach_ias_1000_max",
                                                         "approach_ias_500_min",         "approach_ias_500_max",
                                                         "approach_vs_1000_max_fpm",     "approach_vs_500_max_fpm",
                                                         "approach_flap_ratio_1000_min", "approach_flap_ratio_500_min"};
  Json table = Json::object();
  auto value = speeds_and_ratios.begin();
  for (auto key : kKeys) table[key] = *value++;
  table["approach_flap_index_1000_min"] = flap_index_1000;
  table["approach_flap_index_500_min"] = flap_index_500;
  return table;
}

// Built on the first call and then shared; initialisation of a local static is thread-safe. The
// numbers follow kKeys: speed 125 to 185 at 1000 and 120 to 180 at 500, vertical speed 950 and 750
// fpm, flap ratio 0.5 and 0.7, then flap index 2 and 3.
const Json& boeing_family_limits() {
  static const Json table = family_table({125.0, 185.0, 120.0, 180.0, 950.0, 750.0, 0.5, 0.7}, 2, 3);
  return table;
}
const Json& airbus_family_limits() {
  static const Json table = family_table({125.0, 175.0, 120.0, 170.0, 900.0, 700.0, 0.6, 0.75}, 2, 3);
  return table;
}
const Json& turboprop_family_limits() {
  static const Json table = family_table({95.0, 155.0, 90.0, 145.0, 900.0, 700.0, 0.35, 0.55}, 1, 1);
  return table;
}
const Json& ga_family_limits() {
  static const Json table = family_table({60.0, 130.0, 60.0, 130.0, 800.0, 600.0, 0.15, 0.25}, 1, 1);
  return table;
}

}  // namespace

// ---- family vocabulary ----

bool is_unknown_hint(std::string_view token) { return contains(kUnknownHints, token); }

// For example " B737 - 800 " is trimmed and lowered to "b737 - 800", becomes "b737___800" and ends
// as "b737_800". Unset values give an empty token.
std::string normalize_hint_token(const Json& value) {
  std::string token = text::to_lower(text::strip(any_value_text(value)));
  if (token.empty()) return token;
  std::replace(token.begin(), token.end(), '-', '_');
  std::replace(token.begin(), token.end(), ' ', '_');
  return collapse_and_trim_underscores(std::move(token));
}

std::optional<std::string> normalize_family_hint(const Json& value) {
  std::string token = normalize_hint_token(value);
  if (token.empty() || is_unknown_hint(token)) return std::nullopt;
  // Brings both spellings to one form: "a320family" becomes "a320_family", while "a320_family"
  // first becomes "a320__family" and is collapsed back. A bare "family" loses its added underscore
  // again.
  return collapse_and_trim_underscores(text::replace_all(token, "family", "_family"));
}

// Exact match only: "GA" gives "ga", but "general aviation" gives nothing here although
// family_from_value knows it as a family.
std::optional<std::string> normalize_category(const Json& value) {
  std::string token = normalize_hint_token(value);
  if (is_profile_category(token)) return token;
  return std::nullopt;
}

std::optional<std::string> known_profile_name(const Json& value, const ProfileLoader* loader) {
  const std::string given = text::strip(any_value_text(value));
  if (given.empty()) return std::nullopt;
  std::string name = ProfileLoader::normalize_profile_name(given);
  if (name.empty()) return std::nullopt;
  // These names are accepted without looking at the disk. If such a file is absent, the failure
  // shows up later, when resolve loads the profile, and not as an unknown name here.
  if (name == "default" || contains(ProfileLoader::BASE_PROFILE_NAMES, name) ||
      contains(ProfileLoader::OVERLAY_PROFILE_NAMES, name)) {
    return name;
  }
  // A NUL would cut the path short and test some other file.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  // Declared outside the if so that the loader built on demand outlives the pointer set to it.
  std::optional<ProfileLoader> default_loader;
  if (loader == nullptr) loader = &default_loader.emplace();
  // With an error code the status query reports trouble through ec instead of throwing; any
  // failure means the name is not known.
  std::error_code ec;
  // Regular files only: a folder or a link named <name>.json is no profile (the loader
  // refuses to read links as well).
  const auto status = std::filesystem::symlink_status(loader->profile_path(name), ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  return name;
}

// Exact names and prefixes are tested family by family. No token fits two families at present, so
// the order does not matter; a new prefix must keep that true or the earlier family wins.
// "airliner" yields no family, whereas "turboprop" and "ga" are both categories and families.
std::optional<std::string> family_from_value(const Json& value) {
  const auto hint = normalize_family_hint(value);
  if (!hint) return std::nullopt;
  const std::string_view token = *hint;
  if (contains(kBoeingFamilyHints, token) || starts_with_any(token, kBoeingPrefixes)) return "boeing";
  if (contains(kAirbusFamilyHints, token) || starts_with_any(token, kAirbusPrefixes)) return "airbus";
  if (contains(kTurbopropHints, token) || starts_with_any(token, kTurbopropPrefixes)) return "turboprop";
  if (contains(kGaHints, token) || starts_with_any(token, kGaPrefixes)) return "ga";
  if (contains(kBusinessJetHints, token)) return "business_jet";
  return std::nullopt;
}

std::optional<std::string> category_from_family(const std::optional<std::string>& family) {
  if (!family) return std::nullopt;
  // There is no business jet category, so these aircraft count as airliners.
  if (*family == "boeing" || *family == "airbus" || *family == "business_jet") return "airliner";
  if (*family == "turboprop") return "turboprop";
  if (*family == "ga") return "ga";
  return std::nullopt;
}

// Returns a copy of the shared table, so a caller may change its own. "business_jet" has no table:
// it resolves to a category but gets no limits.
std::optional<Json> family_limits(const std::optional<std::string>& family) {
  if (!family) return std::nullopt;
  if (*family == "boeing") return boeing_family_limits();
  if (*family == "airbus") return airbus_family_limits();
  if (*family == "turboprop") return turboprop_family_limits();
  if (*family == "ga") return ga_family_limits();
  return std::nullopt;
}

// ---- XPlaneAircraftIdentity ----

bool XPlaneAircraftIdentity::available() const {
  return !icao.empty() || !author.empty() || !description.empty() || !ui_name.empty() || !tailnum.empty() ||
         !path_basename.empty();
}

// Joins the non-empty fields in this fixed order with single spaces: icao "B738" and ui_name
// "Zibo" give "B738 Zibo". The result is empty exactly when available() is false.
std::string XPlaneAircraftIdentity::combined() const {
  std::string out;
  for (const std::string* field : {&icao, &author, &description, &ui_name, &tailnum, &path_basename}) {
    if (field->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *field;
  }
  return out;
}

// ---- ResolvedProfileContext ----

Json ResolvedProfileContext::to_dict() const {
  Json out = Json::object();
  out["resolved"] = resolved;
  out["source"] = source;
  out["category"] = category;
  out["profile_name"] = to_json_value(profile_name);
  out["family"] = to_json_value(family);
  // The key is written even without a profile, as null, so the shape of the output stays the same.
  out["profile"] = profile ? profile->to_dict() : Json(nullptr);
  out["limits"] = to_json_value(limits);
  out["hint_label"] = to_json_value(hint_label);
  return out;
}

bool ResolvedProfileContext::operator==(const ResolvedProfileContext& other) const {
  // Presence is compared first, so both optionals hold a value by the time they are dereferenced.
  const bool limits_equal =
      limits.has_value() == other.limits.has_value() && (!limits || json_values_equal(*limits, *other.limits));
  return resolved == other.resolved && source == other.source && category == other.category &&
         profile_name == other.profile_name && family == other.family && profile == other.profile && limits_equal &&
         hint_label == other.hint_label;
}

namespace {

// The category, family and limits of a profile record (record and named-profile routes).
ResolvedProfileContext context_of_profile(const AircraftProfile& profile, std::string_view source) {
  // A loaded profile with an unrecognised category still fills the context but leaves resolved
  // false. Limits are always set on these routes, as an empty object if the profile has no
  // mapping, and are not filled from the family tables. The family comes from the metadata alone,
  // without falling back to the category.
  ResolvedProfileContext ctx;
  ctx.category = normalize_category(Json(profile.category)).value_or("unknown");
  ctx.resolved = is_profile_category(ctx.category);
  ctx.source = std::string(source);
  ctx.family = family_from_value(member_or_null(profile.metadata, "aircraft_family"));
  ctx.limits = profile_loader_detail::normalize_mapping(profile.limits);
  return ctx;
}

// Route order: record, inline mapping, explicit name, detected name, explicit category, family
// hint, category hint, unresolved. Moving a block changes which input wins. In particular a
// detected profile name beats an explicit category.
ResolvedProfileContext resolve(const AircraftProfile* record, const Json& profile, const ProfileContextHints& hints) {
  // Must stay in this scope, because the loader reference below may point into it for the rest of
  // the call.
  std::optional<ProfileLoader> default_loader;
  const ProfileLoader& loader = hints.loader != nullptr ? *hints.loader : default_loader.emplace();

  if (record != nullptr) {
    ResolvedProfileContext ctx = context_of_profile(*record, SOURCE_AIRCRAFT_PROFILE_OBJECT);
    ctx.profile_name = trimmed_label(Json(record->name));
    ctx.hint_label = ctx.profile_name;
    ctx.profile = *record;
    return ctx;
  }

  if (profile.is_object()) {
    std::optional<Json> limits;
    if (const Json& given_limits = member_or_null(profile, "limits"); given_limits.is_object()) limits = given_limits;
    const std::string category = normalize_category(member_or_null(profile, "category")).value_or("unknown");
    const Json& family_entry = member_or_null(profile, "family");
    // A "family" that is set but not recognised hides "aircraft_family"; the only fallback left is
    // then the category.
    auto family = family_from_value(profile_value_is_set(family_entry) ? family_entry
                                                                       : member_or_null(profile, "aircraft_family"));
    if (!family) family = family_from_value(Json(category));
    // Either part is enough. A mapping with just {"limits": {}} is accepted here, giving category
    // "unknown" and resolved false.
    if (is_profile_category(category) || limits) {
      ResolvedProfileContext ctx;
      ctx.resolved = is_profile_category(category);
      ctx.source = std::string(SOURCE_INLINE_PROFILE_MAPPING);
      ctx.category = category;
      const Json& name = member_or_null(profile, "name");
      const Json& category_entry = member_or_null(profile, "category");
      // The choice depends on the value being set, not on its label: a name of blanks only leaves
      // both labels absent, and the category is not tried.
      if (profile_value_is_set(name)) {
        ctx.profile_name = trimmed_label(name);
        ctx.hint_label = ctx.profile_name;
      } else if (profile_value_is_set(category_entry)) {
        ctx.hint_label = trimmed_label(category_entry);
      }
      ctx.family = std::move(family);
      ctx.limits = std::move(limits);
      return ctx;
    }
    // Not an inline profile: it is treated as any other value below.
  }

  // The explicit value goes first. If it names no known profile the hint gets its turn, but if it
  // is known and fails to load, the hint is not tried.
  const std::pair<std::string_view, const Json*> named_candidates[] = {
      {SOURCE_EXPLICIT_PROFILE, &profile}, {SOURCE_DETECTED_PROFILE_HINT, &hints.profile_hint}};
  for (const auto& [source, candidate] : named_candidates) {
    const auto name = known_profile_name(*candidate, &loader);
    if (!name) continue;
    AircraftProfile loaded = loader.load_profile(*name);  // failures end the call
    ResolvedProfileContext ctx = context_of_profile(loaded, source);
    // This is the normalised name that was requested, which can differ from the name inside the
    // document; the label keeps the text as it was given.
    ctx.profile_name = *name;
    ctx.hint_label = trimmed_label(*candidate);
    ctx.profile = std::move(loaded);
    return ctx;
  }

  // This route sets no limits, unlike the detected category below, which takes them from the
  // family table.
  if (auto category = normalize_category(profile)) {
    ResolvedProfileContext ctx;
    ctx.resolved = true;
    ctx.source = std::string(SOURCE_EXPLICIT_CATEGORY);
    ctx.family = family_from_value(Json(*category));
    // The move must come after the family lookup, which still reads the category.
    ctx.category = std::move(*category);
    ctx.hint_label = trimmed_label(profile);
    return ctx;
  }

  // For example "A320 Family" gives family "airbus", category "airliner" and the Airbus limits.
  // The family is moved into the context last because source, category and limits are derived from
  // it.
  if (auto family = family_from_value(hints.family_hint)) {
    ResolvedProfileContext ctx;
    ctx.resolved = true;
    ctx.source = std::string(SOURCE_FAMILY_HINT_PREFIX) + *family;
    ctx.category = category_from_family(family).value_or("unknown");
    ctx.limits = family_limits(family);
    ctx.hint_label = trimmed_label(hints.family_hint);
    ctx.family = std::move(family);
    return ctx;
  }

  if (auto category = normalize_category(hints.category_hint)) {
    ResolvedProfileContext ctx;
    ctx.resolved = true;
    ctx.source = std::string(SOURCE_DETECTED_CATEGORY);
    ctx.family = family_from_value(Json(*category));
    // Needs the family set just above. "turboprop" gets the turboprop table; "airliner" has no
    // family and so gets no limits.
    ctx.limits = family_limits(ctx.family);
    ctx.category = std::move(*category);
    ctx.hint_label = trimmed_label(hints.category_hint);
    return ctx;
  }

  ResolvedProfileContext ctx;
  ctx.resolved = false;
  ctx.source = std::string(SOURCE_UNRESOLVED);
  ctx.category = "unknown";
  // Only a label for diagnostics: the first set value is used, hints before the profile argument.
  // Unset values are skipped so that null does not appear as "None".
  for (const Json* value : {&hints.profile_hint, &hints.family_hint, &hints.category_hint, &profile}) {
    if (profile_value_is_set(*value)) {
      ctx.hint_label = trimmed_label(*value);
      break;
    }
  }
  return ctx;
}

}  // namespace

ResolvedProfileContext resolve_profile_context(const AircraftProfile& profile, const ProfileContextHints& hints) {
  // The null JSON value is never looked at, since a record is answered by the first route.
  return resolve(&profile, Json(), hints);
}

ResolvedProfileContext resolve_profile_context(const Json& profile, const ProfileContextHints& hints) {
  return resolve(nullptr, profile, hints);
}

// ---- inventory ----

Json ProfileInventory::to_dict() const {
  Json out = Json::object();
  out["base_profiles"] = base_profiles;
  out["overlay_profiles"] = overlay_profiles;
  out["special_cases"] = special_cases;
  out["repo_profiles"] = repo_profiles;
  return out;
}

ProfileInventory profile_inventory(const ProfileLoader* loader) {
  std::optional<ProfileLoader> default_loader;
  if (loader == nullptr) loader = &default_loader.emplace();

  ProfileInventory inventory;
  std::error_code ec;
  std::filesystem::directory_iterator it(loader->profiles_dir(), ec);
  // A folder that cannot be opened, a missing one included, gives an empty inventory and no
  // exception.
  if (ec) return inventory;
  constexpr std::string_view kSuffix = ".json";
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ProfileInventory{};
    const std::string file_name = it->path().filename().string();
    // The length test drops a file called just ".json", which would leave an empty name. The
    // suffix is case-sensitive.
    if (file_name.size() <= kSuffix.size() || !file_name.ends_with(kSuffix)) continue;
    // Both tests are needed: is_regular_file follows links, so a link to a regular file would pass
    // it.
    std::error_code status_ec;
    // Regular files only, as the loader reads them: folders and links are not profiles.
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec) || status_ec) continue;
    std::string name = file_name.substr(0, file_name.size() - kSuffix.size());
    // Names go into diagnostics and JSON; a file name that is not UTF-8 names no profile.
    if (!text::is_valid_utf8(name)) continue;
    inventory.repo_profiles.push_back(std::move(name));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check; without this one a partial list would look complete.
  if (ec) return ProfileInventory{};
  // Directory order is unspecified. Sorting makes the output repeatable and is required by the
  // binary search below.
  std::sort(inventory.repo_profiles.begin(), inventory.repo_profiles.end());

  auto installed = [&](std::string_view name) {
    return std::binary_search(inventory.repo_profiles.begin(), inventory.repo_profiles.end(), name);
  };
  // Overlays and bases keep the order of the loader's lists, not the alphabetical order of
  // repo_profiles.
  for (auto name : ProfileLoader::OVERLAY_PROFILE_NAMES) {
    if (installed(name)) inventory.overlay_profiles.emplace_back(name);
  }
  for (auto name : ProfileLoader::BASE_PROFILE_NAMES) {
    if (installed(name)) inventory.base_profiles.emplace_back(name);
  }
  // Special cases stay in overlay_profiles as well: an installed "fslabs" appears in both lists,
  // "zibo" only in the overlays.
  for (const auto& name : inventory.overlay_profiles) {
    if (!contains(kRegularOverlayProfileNames, name)) inventory.special_cases.push_back(name);
  }
  std::sort(inventory.special_cases.begin(), inventory.special_cases.end());
  return inventory;
}

}  // namespace flyvane_v2::core

std::size_t std::hash<flyvane_v2::core::XPlaneAircraftIdentity>::operator()(
    const flyvane_v2::core::XPlaneAircraftIdentity& identity) const noexcept {
  std::size_t seed = 0;
  // Each step mixes in the seed so far, so the order of the fields affects the result. Equal
  // identities must hash equal, so a field may be added here only if equality compares it too.
  for (const std::string* field : {&identity.icao, &identity.author, &identity.description, &identity.ui_name,
                                   &identity.tailnum, &identity.path_basename}) {
    seed ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
