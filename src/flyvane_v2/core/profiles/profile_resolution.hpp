// The aircraft family vocabulary (hint tokens, families, categories and family
// approach limits), the X-Plane aircraft identity record, and the resolution of
// whatever is known about an aircraft into one profile context.
//
// "Any value" arguments are JSON values: null (absent), false, 0 and empty values
// count as empty text; a string is taken as is, an integer as its digits.
// Everything here is stateless and may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

namespace flyvane_v2::core {

// ---- Family vocabulary ----

// Lower case, trimmed, "-" and " " as "_", underscore runs collapsed, no underscore at
// either end. Other characters (tabs inside the text included) stay. May be empty.
[[nodiscard]] std::string normalize_hint_token(const Json& value);
// The hint token with "family" written as its own word ("b777family" -> "b777_family");
// absent for empty tokens and the unknown hints ("", "-", "default", "generic", "n/a",
// "none", "null", "unknown").
[[nodiscard]] std::optional<std::string> normalize_family_hint(const Json& value);
// "airliner", "turboprop" or "ga" when the hint token is exactly one of them.
[[nodiscard]] std::optional<std::string> normalize_category(const Json& value);
// The canonical name of a built-in profile ("default", the base and overlay names,
// answered from memory) or of a regular file <name>.json in the loader's folder
// (links and folders do not count). With no loader, the default folder is searched.
[[nodiscard]] std::optional<std::string> known_profile_name(const Json& value, const ProfileLoader* loader = nullptr);
// "boeing", "airbus", "turboprop", "ga" or "business_jet".
[[nodiscard]] std::optional<std::string> family_from_value(const Json& value);
// Exact family name -> "airliner", "turboprop" or "ga".
[[nodiscard]] std::optional<std::string> category_from_family(const std::optional<std::string>& family);
// A new copy of the family's ten approach limits (boeing, airbus, turboprop, ga); absent
// for "business_jet" and anything else.
[[nodiscard]] std::optional<Json> family_limits(const std::optional<std::string>& family);
// Tokens that carry no information about an aircraft (shared with X-Plane identification).
[[nodiscard]] bool is_unknown_hint(std::string_view token);

// The aircraft X-Plane has loaded, as the source gave it (nothing is cleaned here).
// Immutable once built; hashable, so it can key a cache.
struct XPlaneAircraftIdentity {
  std::string icao{};
  std::string author{};
  std::string description{};
  std::string ui_name{};
  std::string tailnum{};
  std::string path_basename{};  // last component of the aircraft's file or package path

  // At least one field non-empty.
  [[nodiscard]] bool available() const;
  // The non-empty fields in field order, joined with one space.
  [[nodiscard]] std::string combined() const;
  [[nodiscard]] bool operator==(const XPlaneAircraftIdentity& other) const = default;
};

// ---- Profile context ----

// The route texts of ResolvedProfileContext::source (the debrief maps them to labels).
inline constexpr std::string_view SOURCE_AIRCRAFT_PROFILE_OBJECT = "aircraft_profile_object";
inline constexpr std::string_view SOURCE_INLINE_PROFILE_MAPPING = "inline_profile_mapping";
inline constexpr std::string_view SOURCE_EXPLICIT_PROFILE = "explicit_profile";
inline constexpr std::string_view SOURCE_DETECTED_PROFILE_HINT = "detected_profile_hint";
inline constexpr std::string_view SOURCE_EXPLICIT_CATEGORY = "explicit_category";
inline constexpr std::string_view SOURCE_FAMILY_HINT_PREFIX = "family_hint:";  // + family
inline constexpr std::string_view SOURCE_DETECTED_CATEGORY = "detected_category";
inline constexpr std::string_view SOURCE_UNRESOLVED = "unresolved";

struct ResolvedProfileContext {
  bool resolved = false;  // category is "airliner", "turboprop" or "ga"
  std::string source;     // the route, see SOURCE_*
  std::string category;   // a profile category or "unknown"
  std::optional<std::string> profile_name;
  std::optional<std::string> family;
  // The profile that was given or loaded (a copy of the caller's record on the
  // profile-record route).
  std::optional<AircraftProfile> profile;
  // The context's own mapping: never shared with the profile or a family table.
  std::optional<Json> limits;
  std::optional<std::string> hint_label;  // text of the value the context was found from

  // The eight fields in order; profile as its to_dict(), absent values as null.
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] bool operator==(const ResolvedProfileContext& other) const;
};

// The by-name arguments of resolve_profile_context.
struct ProfileContextHints {
  // Default member initialisers keep designated initialisers such as
  // {.family_hint = "B737-800"} free of missing-initialiser warnings.
  Json profile_hint{};                    // a profile name detected elsewhere
  Json family_hint{};                     // an aircraft type or add-on name
  Json category_hint{};                   // a category word
  const ProfileLoader* loader = nullptr;  // default: a new default-folder loader
};

// Tries, in order: the profile record; an inline mapping with a category or limits; a
// known profile named by `profile`, then by `profile_hint` (loaded); `profile` as a
// category word; the family hint; the category hint; else "unresolved". Throws only the
// load failures of a named profile (ProfileLoadError), which end the call.
[[nodiscard]] ResolvedProfileContext resolve_profile_context(const AircraftProfile& profile,
                                                             const ProfileContextHints& hints = {});
// `profile` may be null (absent), an object (inline profile) or a name / category text.
[[nodiscard]] ResolvedProfileContext resolve_profile_context(const Json& profile = nullptr,
                                                             const ProfileContextHints& hints = {});

// Installed profile files of the loader's folder (regular *.json files directly in it).
struct ProfileInventory {
  std::vector<std::string> base_profiles;     // BASE_PROFILE_NAMES installed, list order
  std::vector<std::string> overlay_profiles;  // OVERLAY_PROFILE_NAMES installed, list order
  std::vector<std::string> special_cases;     // installed overlays outside the regular set, sorted
  std::vector<std::string> repo_profiles;     // every profile file's name, sorted

  // {"base_profiles", "overlay_profiles", "special_cases", "repo_profiles"} in this order.
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] bool operator==(const ProfileInventory& other) const = default;
};

// Never fails: an unreadable or missing folder gives four empty lists.
[[nodiscard]] ProfileInventory profile_inventory(const ProfileLoader* loader = nullptr);

}  // namespace flyvane_v2::core

template <>
struct std::hash<flyvane_v2::core::XPlaneAircraftIdentity> {
  std::size_t operator()(const flyvane_v2::core::XPlaneAircraftIdentity& identity) const noexcept;
};
