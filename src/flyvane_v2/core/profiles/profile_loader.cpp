/*
 * Turns a requested aircraft name into a finished profile record. The name is reduced to a file
 * stem, with aliases resolved; the JSON document of that stem is read, its extends chain is
 * followed to the oldest ancestor, and the documents are merged from there down before from_dict
 * builds the record. A failure of the requested document is thrown, while a parent that cannot be
 * loaded just ends the chain. Loading keeps its progress in a set of visited names passed between
 * the methods, not in the loader.
 */
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_loader_detail.hpp"

#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::core {

using profile_loader_detail::merge_profile_dicts;
using profile_loader_detail::normalize_mapping;
using profile_loader_detail::normalize_profile_dict;

// Keys are stored condensed, in lower case and without spaces or punctuation, because
// normalize_profile_name looks them up in that form; a key with a hyphen would never match.
// Targets are file stems and may hold underscores. The length is part of the type and must follow
// the rows: too large a number leaves blank pairs at the end, and a blank key matches a name that
// has no letters or digits.
const std::array<std::pair<std::string_view, std::string_view>, 63> ProfileLoader::PROFILE_NAME_ALIASES{{
    {"default", "default"},
    {"fenix", "fenix"},
    {"fenixa320", "fenix"},
    {"fenixa320ceo", "fenix"},
    {"fbw", "fbw_a32nx"},
    {"flybywire", "fbw_a32nx"},
    {"flybywirea32nx", "fbw_a32nx"},
    {"a32nx", "fbw_a32nx"},
    {"fbwa32nx", "fbw_a32nx"},
    {"a2apa24", "a2a_pa24"},
    {"a2acomanche", "a2a_pa24"},
    {"a2apa24250comanche", "a2a_pa24"},
    {"piperpa24", "a2a_pa24"},
    {"pa24", "a2a_pa24"},
    {"pa24250", "a2a_pa24"},
    {"pa24250comanche", "a2a_pa24"},
    {"inibuildsa359", "inibuilds_a359"},
    {"inibuildsa350", "inibuilds_a359"},
    {"inibuildsa350900", "inibuilds_a359"},
    {"a350900", "inibuilds_a359"},
    {"a359", "inibuilds_a359"},
    {"pmdg737", "pmdg737"},
    {"pmdgng3", "pmdg737"},
    {"pmdg737ng3", "pmdg737"},
    {"pmdg737ngx", "pmdg737"},
    {"pmdg73x", "pmdg737"},
    {"pmdg777", "pmdg777"},
    {"pmdg777x", "pmdg777"},
    {"pmdg777xv2", "pmdg777"},
    {"ff757", "ff757"},
    {"flightfactor757", "ff757"},
    {"flightfactorb757", "ff757"},
    {"b757flightfactor", "ff757"},
    {"ff767", "ff767"},
    {"flightfactor767", "ff767"},
    {"flightfactorb767", "ff767"},
    {"b767flightfactor", "ff767"},
    {"ff777", "ff777"},
    {"flightfactor777", "ff777"},
    {"flightfactorb777", "ff777"},
    {"b777flightfactor", "ff777"},
    {"felis742", "felis742"},
    {"felis747200", "felis742"},
    {"felis747", "felis742"},
    {"boeing747200", "felis742"},
    {"742", "felis742"},
    {"felistu154", "felis_tu154"},
    {"felistu154m", "felis_tu154"},
    {"tu154felis", "felis_tu154"},
    {"tu154ce", "felis_tu154"},
    {"xcraftse170", "xcrafts_e170"},
    {"tolissa339", "toliss_a339"},
    {"tolissa330900", "toliss_a339"},
    {"c750", "c750"},
    {"citationx", "c750"},
    {"cessnacitationx", "c750"},
    {"airfoillabsb350", "airfoillabs_b350"},
    {"airfoillabsc172ng", "airfoillabs_c172ng"},
    {"md82", "md82"},
    {"md83", "md83"},
    {"fslabs", "fslabs"},
    {"fslabsa321", "fslabs_a321"},
    {"fslabsa321neo", "fslabs_a321"},
}};

// ---- failures ----

ProfileLoadError::ProfileLoadError(std::string kind_name, const std::string& message)
    : std::runtime_error(message), kind_name_(std::move(kind_name)) {}

Error ProfileLoadError::error() const { return Error{kind_name_, what()}; }

// Keeps the kind name of the error it wraps, while the type and cycle errors below fix their own.
ProfileReadError::ProfileReadError(const Error& os_error) : ProfileLoadError(os_error.kind_name, os_error.message) {}

ProfileTypeError::ProfileTypeError(const std::string& message) : ProfileLoadError("TypeError", message) {}

ProfileCycleError::ProfileCycleError(const std::string& message) : ProfileLoadError("ValueError", message) {}

// ---- ProfileMap ----

void ProfileMap::insert_or_assign(std::string name, AircraftProfile profile) {
  // A repeated name is replaced where it stands and a new one goes to the end, so keys() lists
  // names in the order they were first added.
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(profile);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(profile));
}

// The pointer leads into the map's own storage: a later insert_or_assign may move or overwrite
// what it points at.
const AircraftProfile* ProfileMap::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

// For callers that count on the name being there: a missing one throws out_of_range where find
// gives nullptr.
const AircraftProfile& ProfileMap::at(std::string_view name) const {
  if (const auto* profile = find(name)) return *profile;
  throw std::out_of_range("no profile named " + std::string(name));
}

std::vector<std::string> ProfileMap::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

// ---- value helpers ----

std::string profile_value_text(const Json& value) {
  // Returned as it stands, since dump would put quotes round it. Integers do go through dump, and
  // the remaining kinds, such as floats, booleans and null, through py_str.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  return pyfloat::py_str(value);
}

bool profile_value_is_set(const Json& value) {
  return pyjson::truthy(value);
}

namespace {

bool is_blank_or_not_string(const Json& value) {
  // The type test must come first, because get_ref throws when the value is not a string.
  return !value.is_string() || text::strip(value.get_ref<const std::string&>()).empty();
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The last path component of a name, Windows style: both separators, drive dropped.
std::string_view last_component(std::string_view name) {
  // The drive goes first, then trailing separators, then everything up to the last separator left:
  // C:\profiles\Fenix.json gives Fenix.json, C:fenix gives fenix and a/b/ gives b. The result
  // holds no separator of either kind.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
  while (!name.empty() && is_separator(name.back())) name.remove_suffix(1);
  for (std::size_t i = name.size(); i > 0; --i) {
    if (is_separator(name[i - 1])) return name.substr(i);
  }
  return name;
}

std::string_view without_last_extension(std::string_view component) {
  // A dot at the very start or end does not begin an extension, so .hidden and name. stay whole.
  // Just the last extension goes: a.b.json becomes a.b.
  const auto dot = component.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && dot != component.size() - 1) return component.substr(0, dot);
  return component;
}


}  // namespace

// ---- ProfileLoader ----

ProfileLoader::ProfileLoader(std::optional<std::filesystem::path> profiles_dir) {
  // An empty path counts as none given and leads to the default folder.
  if (profiles_dir && !profiles_dir->empty()) {
    profiles_dir_ = std::move(*profiles_dir);
  } else {
    profiles_dir_ = default_profiles_dir();
  }
}

std::filesystem::path ProfileLoader::default_profiles_dir() {
  const auto folder = runtime_base_dir() / "flyvane_v2" / "profiles";
  std::error_code ec;
  // weakly_canonical accepts a path whose tail does not exist, so a missing folder is not an error
  // here. If it does fail, the absolute path is tried, and after that the folder is used as built.
  auto resolved = std::filesystem::weakly_canonical(folder, ec);
  if (!ec) return resolved;
  auto absolute = std::filesystem::absolute(folder, ec);
  return ec ? folder : absolute;
}

// Expects a name that is already normalised; case, aliases and extensions are not looked at again
// here.
std::filesystem::path ProfileLoader::profile_path(std::string_view normalised_name) const {
  std::string file_name(normalised_name);
  file_name += ".json";
  return profiles_dir_ / file_name;
}

namespace {

// The alias target of a condensed key, if any.
std::optional<std::string_view> alias_target(std::string_view condensed_key) {
  for (const auto& [key, target] : ProfileLoader::PROFILE_NAME_ALIASES) {
    if (key == condensed_key) return target;
  }
  return std::nullopt;
}

}  // namespace

// Gives the file stem for whatever the caller typed. "Fenix A320.json" becomes the base "fenix
// a320", is condensed to "fenixa320" and found as an alias of "fenix". A name without an alias
// keeps its spaces and punctuation: "My-Jet" gives "my-jet", not "myjet". Input with nothing left
// after trimming gives an empty string.
std::string ProfileLoader::normalize_profile_name(std::string_view profile_name) {
  std::string base = text::to_lower(text::strip(without_last_extension(last_component(profile_name))));
  if (base.empty()) return base;
  std::u32string condensed;
  // Walks code points rather than bytes, so letters outside ASCII are judged whole.
  for (char32_t cp : text::to_u32(base)) {
    if (text::is_py_alnum(cp)) condensed.push_back(cp);
  }
  if (auto target = alias_target(text::from_u32(condensed))) return std::string(*target);
  return base;
}

// A value that is not an array gives an empty list, and elements become text: [1, "gear"] turns
// into ["1", "gear"]. merge_profile_dicts relies on this when it reads each check as a string.
Json profile_loader_detail::normalize_list(const Json& value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const auto& element : value) out.push_back(profile_value_text(element));
  return out;
}

Json profile_loader_detail::normalize_mapping(const Json& value) { return value.is_object() ? value : Json::object(); }

// The child wins except where both sides hold an object, which is merged key by key at any depth:
// {"a":{"x":1,"y":2}} with {"a":{"y":3}} gives {"a":{"x":1,"y":3}}. Arrays are replaced whole, and
// a null in the child overwrites the parent's value.
Json profile_loader_detail::deep_merge_mappings(const Json& parent, const Json& child) {
  Json out = normalize_mapping(parent);
  if (!child.is_object()) return out;
  for (auto it = child.begin(); it != child.end(); ++it) {
    // For a key the parent lacks, operator[] adds a null, which is no object, so the child's value
    // is copied in.
    Json& current = out[it.key()];
    if (current.is_object() && it.value().is_object()) {
      current = deep_merge_mappings(current, it.value());
    } else {
      current = it.value();
    }
  }
  return out;
}

// Returns a copy whose standard fields are present and of a fixed type, while other members of the
// object pass through. That is what lets merge_profile_dicts use at() and get_ref without tests of
// its own.
Json profile_loader_detail::normalize_profile_dict(const Json& data, std::string_view default_name) {
  Json out = data.is_object() ? data : Json::object();
  const Json& name = member_or_null(data, "name");
  out["name"] = profile_value_is_set(name) ? profile_value_text(name) : std::string(default_name);
  const Json& category = member_or_null(data, "category");
  out["category"] = profile_value_is_set(category) ? profile_value_text(category) : std::string("unknown");
  out["disabled_checks"] = normalize_list(member_or_null(data, "disabled_checks"));
  out["limits"] = normalize_mapping(member_or_null(data, "limits"));
  out["metadata"] = normalize_mapping(member_or_null(data, "metadata"));
  // The top-level hints win whenever they are an object, even an empty one.
  const Json& own_hints = member_or_null(data, "behavior_hints");
  const Json& metadata_hints = member_or_null(out["metadata"], "behavior_hints");
  // Copied before the assignment below, because metadata_hints may refer into out and adding a
  // member to out can move what it refers to.
  Json hints = own_hints.is_object() ? own_hints : metadata_hints.is_object() ? metadata_hints : Json::object();
  out["behavior_hints"] = std::move(hints);
  if (data.is_object() && data.contains("extends")) {
    const Json& extends = data["extends"];
    // Null stays null rather than becoming text, and an absent extends stays absent.
    out["extends"] = extends.is_null() ? Json(nullptr) : Json(profile_value_text(extends));
  }
  return out;
}

// Lays a child document over its parent, with a rule for each field: disabled checks are joined,
// limits and metadata are replaced key by key at their top level, and hints are merged in depth.
// Other members come from the child where it has them, else from the parent.
Json profile_loader_detail::merge_profile_dicts(const Json& parent, const Json& child, std::string_view default_name) {
  const Json p = normalize_profile_dict(parent, default_name);
  const Json c = normalize_profile_dict(child, default_name);
  // Read from the raw child, since normalising fills in "unknown": tested on c, a child without a
  // category would wipe out its parent's.
  const bool child_has_category = !is_blank_or_not_string(member_or_null(child, "category"));

  Json checks = Json::array();
  std::set<std::string> seen;
  for (const Json* list : {&p.at("disabled_checks"), &c.at("disabled_checks")}) {
    for (const auto& check : *list) {
      // insert reports true at the first sight of a check, so the parent's come first and repeats
      // are left out: [a, b] with [b, c] gives [a, b, c].
      if (seen.insert(check.get<std::string>()).second) checks.push_back(check);
    }
  }
  auto merge_one_level = [](const Json& base, const Json& over) {
    Json out = base;
    for (auto it = over.begin(); it != over.end(); ++it) out[it.key()] = it.value();
    return out;
  };
  // One level means a nested object is swapped whole: {"a":{"x":1}} under {"a":{"y":2}} leaves
  // {"a":{"y":2}}.
  Json limits = merge_one_level(p.at("limits"), c.at("limits"));
  Json metadata = merge_one_level(p.at("metadata"), c.at("metadata"));
  Json hints = deep_merge_mappings(p.at("behavior_hints"), c.at("behavior_hints"));

  // Brings over the members without a rule of their own; the fields with one are then set over
  // this result.
  Json out = merge_one_level(p, c);
  // The parent's name is not inherited: a child that gives none already carries default_name from
  // normalising.
  const auto& child_name = c.at("name").get_ref<const std::string&>();
  out["name"] = child_name.empty() ? std::string(default_name) : child_name;
  if (child_has_category) {
    out["category"] = c.at("category");
  } else {
    const auto& parent_category = p.at("category").get_ref<const std::string&>();
    out["category"] = parent_category.empty() ? std::string("unknown") : parent_category;
  }
  out["disabled_checks"] = std::move(checks);
  out["limits"] = std::move(limits);
  out["metadata"] = std::move(metadata);
  out["behavior_hints"] = std::move(hints);
  return out;
}

// The stages depend on each other: the bytes are checked as UTF-8 before parsing, and the object
// test comes last, so callers can look up members in the result without testing its type.
Json ProfileLoader::read_profile_dict(const std::string& profile_name) const {
  // The OS would cut the path at a NUL and open a different file.
  if (profile_name.find('\0') != std::string::npos) throw ProfileReadError(Error{"ValueError", "embedded null byte"});
  atomic_file::ReadOptions options;
  options.max_bytes = MAX_PROFILE_FILE_BYTES;
  options.refuse_links = true;
  options.require_regular = true;
  auto read = atomic_file::read_file_safe(profile_path(profile_name), options);
  if (!read.ok()) throw ProfileReadError(read.error());
  const std::string& bytes = *read;
  if (auto decode_error = utf8::first_decode_error(bytes)) throw ProfileDocumentError("UnicodeDecodeError", *decode_error);
  auto parsed = pyjson::parse(bytes);  // NaN literals allowed, BOM refused, member order kept
  if (!parsed.ok()) throw ProfileDocumentError(parsed.error().kind_name, parsed.error().message);
  if (!parsed->is_object()) throw ProfileTypeError("Profile must be a JSON object: " + profile_name);
  return std::move(parsed).value();
}

std::optional<std::pair<std::string, Json>> ProfileLoader::read_parent(std::string_view parent_name,
                                                                       std::set<std::string>& visiting) const {
  // Normalised like a requested name, so a parent may be given by alias: extends "A32NX" reads
  // fbw_a32nx.json, and visiting knows it under that one name.
  std::string name = normalize_profile_name(parent_name);
  if (visiting.contains(name)) return std::nullopt;  // the cycle is cut where it closes
  visiting.insert(name);
  // A parent that fails to load gives the same empty result as a closed cycle, so a broken
  // ancestor does not take the requested profile down with it.
  try {
    Json document = read_profile_dict(name);
    return std::make_pair(std::move(name), std::move(document));
  } catch (const ProfileLoadError&) {
    return std::nullopt;
  }
}

Json ProfileLoader::load_profile_with_inheritance(const std::string& profile_name,
                                                  std::set<std::string>& visiting) const {
  // Throws only when the caller's set already holds the name. load_profile passes an empty set,
  // and a cycle further up is cut by read_parent instead.
  if (visiting.contains(profile_name)) {
    throw ProfileCycleError("Cyclic profile inheritance detected: " + profile_name);
  }
  visiting.insert(profile_name);
  // Walk the extends chain first, then merge from the oldest ancestor down. This is the
  // recursive definition unrolled, so a long chain cannot exhaust the stack.
  std::vector<std::pair<std::string, Json>> chain;
  // Not caught here: when the requested document itself cannot be read, the whole load fails.
  chain.emplace_back(profile_name, read_profile_dict(profile_name));
  bool oldest_has_parent = false;  // its extends named a parent that could not be loaded
  while (true) {
    // Looked up afresh on each round, since push_back may move the documents this reference leads
    // into. An extends that is blank or not a string counts as no parent.
    const Json& extends = member_or_null(chain.back().second, "extends");
    if (is_blank_or_not_string(extends)) break;
    auto parent = read_parent(text::strip(extends.get_ref<const std::string&>()), visiting);
    if (!parent) {
      oldest_has_parent = true;
      break;
    }
    chain.push_back(std::move(*parent));
  }
  // Merging with an empty parent does more than normalising: it also removes repeated disabled
  // checks and turns a category that is blank or not a string into "unknown".
  Json merged = oldest_has_parent ? merge_profile_dicts(Json::object(), chain.back().second, chain.back().first)
                                  : normalize_profile_dict(chain.back().second, chain.back().first);
  // The requested profile is at index 0 and the oldest ancestor at the end. For a, b, c the merge
  // starts from c, lays b over it and then a. The chain holds at least one entry, so the
  // subtraction cannot wrap, and a lone entry skips the loop.
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    merged = merge_profile_dicts(merged, chain[i - 1].second, chain[i - 1].first);
  }
  for (const auto& link : chain) visiting.erase(link.first);
  return merged;
}

// Applies the same defaults as normalize_profile_dict, so it also takes a mapping that was never
// normalised.
AircraftProfile ProfileLoader::from_dict(const Json& data, std::string_view default_name) {
  AircraftProfile profile;
  const Json& name = member_or_null(data, "name");
  profile.name = profile_value_is_set(name) ? profile_value_text(name) : std::string(default_name);
  const Json& category = member_or_null(data, "category");
  profile.category = profile_value_is_set(category) ? profile_value_text(category) : std::string("unknown");
  const Json& checks = member_or_null(data, "disabled_checks");
  if (checks.is_array()) {
    profile.disabled_checks.reserve(checks.size());
    for (const auto& check : checks) profile.disabled_checks.push_back(profile_value_text(check));
  }
  profile.limits = normalize_mapping(member_or_null(data, "limits"));
  profile.metadata = normalize_mapping(member_or_null(data, "metadata"));
  const Json& own_hints = member_or_null(data, "behavior_hints");
  // Reads the record's own metadata, which therefore has to be set before this line.
  const Json& metadata_hints = member_or_null(profile.metadata, "behavior_hints");
  profile.behavior_hints = own_hints.is_object()        ? own_hints
                           : metadata_hints.is_object() ? metadata_hints
                                                        : Json::object();
  return profile;
}

AircraftProfile ProfileLoader::load_profile(std::string_view profile_name) const {
  const std::string name = normalize_profile_name(profile_name);
  std::set<std::string> visiting;
  // The stem serves as the default name: "FBW" reads fbw_a32nx.json, and if no name is set there
  // the record is called fbw_a32nx.
  return from_dict(load_profile_with_inheritance(name, visiting), name);
}

ProfileMap ProfileLoader::load_base_profiles() const {
  ProfileMap out;
  // Keyed by the listed name, not by the name inside the record. The first profile that fails to
  // load throws, and no partial map is returned.
  for (auto name : BASE_PROFILE_NAMES) out.insert_or_assign(std::string(name), load_profile(name));
  return out;
}

ProfileMap ProfileLoader::load_overlay_profiles() const {
  ProfileMap out;
  for (auto name : OVERLAY_PROFILE_NAMES) out.insert_or_assign(std::string(name), load_profile(name));
  return out;
}

// The free functions build a new loader on the default folder for each call, so nothing is kept
// between calls and the files are read again.
ProfileMap load_base_profiles() { return ProfileLoader().load_base_profiles(); }

ProfileMap load_overlay_profiles() { return ProfileLoader().load_overlay_profiles(); }

AircraftProfile load_profile(std::string_view profile_name) { return ProfileLoader().load_profile(profile_name); }

}  // namespace flyvane_v2::core
