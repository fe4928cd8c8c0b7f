// Loads aircraft profiles from the JSON files of the profiles folder, by name or
// alias, following `extends` inheritance (one parent per profile, any depth).
//
// Failures. A load that fails throws one of three exceptions, all derived from
// ProfileLoadError:
//   ProfileReadError      the file is missing, unreadable, not a regular file (links
//                         included) or larger than MAX_PROFILE_FILE_BYTES;
//   ProfileDocumentError  the bytes are not UTF-8 or not JSON (a byte-order mark included);
//   ProfileTypeError      the top-level value is not an object
//                         ("Profile must be a JSON object: <name>").
// Callers catch exactly these three (or ProfileLoadError) around their loads and fall
// back to their own defaults. Exceptions fit here because a failed load has nothing to
// return and several layers (context resolution, rule engines) simply let it pass up.
// ProfileCycleError exists for the inheritance walk only: a cycle is cut where it closes
// and never reaches a caller of load_profile.
//
// Threads: a loader holds only its folder, fixed at construction, and caches nothing;
// one loader may be used from several threads at once. Every load reads the files again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

namespace flyvane_v2::core {

class ProfileLoadError : public std::runtime_error {
 public:
  // kind_name is the system's own failure name ("FileNotFoundError", "JSONDecodeError",
  // "UnicodeDecodeError", "TypeError", "ValueError", ...); what() is the message alone.
  ProfileLoadError(std::string kind_name, const std::string& message);
  [[nodiscard]] const std::string& kind_name() const noexcept { return kind_name_; }
  // {kind_name, message}, e.g. for "... failed safely: " log lines via describe().
  [[nodiscard]] Error error() const;

 private:
  std::string kind_name_;
};

class ProfileReadError : public ProfileLoadError {
 public:
  explicit ProfileReadError(const Error& os_error);
};

class ProfileDocumentError : public ProfileLoadError {
 public:
  using ProfileLoadError::ProfileLoadError;
};

class ProfileTypeError : public ProfileLoadError {
 public:
  explicit ProfileTypeError(const std::string& message);
};

class ProfileCycleError : public ProfileLoadError {
 public:
  explicit ProfileCycleError(const std::string& message);
};

// Profiles keyed by name in list order (what load_base_profiles / load_overlay_profiles return).
class ProfileMap {
 public:
  using value_type = std::pair<std::string, AircraftProfile>;

  void insert_or_assign(std::string name, AircraftProfile profile);
  [[nodiscard]] const AircraftProfile* find(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Throws std::out_of_range for a name that is not in the map.
  [[nodiscard]] const AircraftProfile& at(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> keys() const;
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] auto end() const noexcept { return entries_.end(); }

 private:
  std::vector<value_type> entries_;
};

class ProfileLoader {
 public:
  static constexpr std::array<std::string_view, 3> BASE_PROFILE_NAMES{"base_airliner", "base_turboprop", "base_ga"};
  static constexpr std::array<std::string_view, 25> OVERLAY_PROFILE_NAMES{
      "zibo",         "levelup", "toliss", "toliss_a339", "c750",     "airfoillabs_b350", "airfoillabs_c172ng",
      "md82",         "md83",    "ff757",  "ff767",       "ff777",    "felis742",         "felis_tu154",
      "xcrafts_e170", "atr76",   "fenix",  "fbw_a32nx",   "a2a_pa24", "inibuilds",        "inibuilds_a359",
      "pmdg737",      "pmdg777", "fslabs", "fslabs_a321"};
  // Condensed requested name (letters and digits only, lower case) -> profile name.
  static const std::array<std::pair<std::string_view, std::string_view>, 63> PROFILE_NAME_ALIASES;

  // Profile files larger than this are refused with a read failure.
  static constexpr std::uint64_t MAX_PROFILE_FILE_BYTES = 4u * 1024u * 1024u;

  // An absent or empty folder selects the default folder, flyvane_v2/profiles beside
  // the executable (absolute, links resolved). Reads nothing; never fails.
  explicit ProfileLoader(std::optional<std::filesystem::path> profiles_dir = std::nullopt);

  [[nodiscard]] const std::filesystem::path& profiles_dir() const noexcept { return profiles_dir_; }

  // The installed default profiles folder (what the constructor picks without a folder).
  [[nodiscard]] static std::filesystem::path default_profiles_dir();

  // Loads one profile by name or alias, with inheritance. Throws ProfileReadError,
  // ProfileDocumentError or ProfileTypeError for the requested profile's own file; a
  // failing parent (a cycle included) counts as an empty parent.
  [[nodiscard]] AircraftProfile load_profile(std::string_view profile_name) const;
  // BASE_PROFILE_NAMES / OVERLAY_PROFILE_NAMES in list order; the first failing load
  // throws its failure and nothing is returned.
  [[nodiscard]] ProfileMap load_base_profiles() const;
  [[nodiscard]] ProfileMap load_overlay_profiles() const;

  // A profile document (JSON object) to a record; never fails on the content. A value
  // that is not an object counts as an empty document.
  [[nodiscard]] static AircraftProfile from_dict(const Json& data, std::string_view default_name = "unnamed_profile");

  // Requested name -> profile (file) name: the last path component (/ and \, a drive
  // designator dropped) without its last extension, trimmed and lower-cased, replaced
  // by its alias target when its letters and digits form an alias key. The result
  // never contains a path separator, so a profile file is always directly inside
  // profiles_dir. May be empty.
  [[nodiscard]] static std::string normalize_profile_name(std::string_view profile_name);

  // The file of a normalised name: profiles_dir / (name + ".json").
  [[nodiscard]] std::filesystem::path profile_path(std::string_view normalised_name) const;

 private:
  // The file's top-level object. Throws read, document or type failures.
  [[nodiscard]] Json read_profile_dict(const std::string& profile_name) const;
  // The profile's document with every ancestor merged in. Throws the failures of the
  // profile's own file, and ProfileCycleError when the name is already being visited.
  [[nodiscard]] Json load_profile_with_inheritance(const std::string& profile_name,
                                                   std::set<std::string>& visiting) const;
  // The normalised name and file document of the parent named by an `extends` text, or
  // nullopt when it closes a cycle or its file fails in any of the three ways (the child
  // then merges over an empty parent).
  [[nodiscard]] std::optional<std::pair<std::string, Json>> read_parent(std::string_view parent_name,
                                                                        std::set<std::string>& visiting) const;

  std::filesystem::path profiles_dir_;
};

// Shortcuts with a new default-folder loader per call.
[[nodiscard]] ProfileMap load_base_profiles();
[[nodiscard]] ProfileMap load_overlay_profiles();
[[nodiscard]] AircraftProfile load_profile(std::string_view profile_name);

// The text form the loader uses for a JSON value where it needs text: a string as is,
// an integer as its digits, anything else as Python's str() shows it.
[[nodiscard]] std::string profile_value_text(const Json& value);
// Python truthiness: null, false, 0, 0.0, "", [] and {} are not set.
[[nodiscard]] bool profile_value_is_set(const Json& value);

}  // namespace flyvane_v2::core
