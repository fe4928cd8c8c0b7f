/*
 * Turns launcher settings from several sources into one normalised record, and writes that record
 * back to disk and to the process environment. Loading starts from built-in defaults, lays the
 * .env file and then the process environment over them, and finally the JSON settings file, so the
 * later source wins. On the way the values sit in a loose record of JSON values, and a single
 * normalising pass makes the typed record. The included field list is expanded again and again
 * with different macros, so names, rules, environment lookups and output cannot drift apart.
 * Saving normalises first, seals the pilot API key and replaces the file atomically.
 */
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/settings/launcher_settings_detail.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <set>

#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/base64.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/data_protection.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

namespace fs = std::filesystem;
using launcher_settings_detail::as_text;
using launcher_settings_detail::is_true;
using platform::Env;

// The names come out in the order of the field list, the same order that kMirrors uses. A list
// longer than FIELD_COUNT does not compile.
const std::array<std::string_view, LauncherSettings::FIELD_COUNT> LauncherSettings::FIELD_NAMES{
#define FLYVANE_LAUNCHER_SETTING(type, name, ...) #name,
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
};

namespace {

constexpr std::string_view kSettingsFileName = "launcher_settings.json";
// Holds the sealed key as Base64 text. Saving writes this member in place of the plain one.
constexpr std::string_view kProtectedKeyMember = "pilot_api_key_protected";
// Must stay equal to the field's name in the settings record: saving fetches the rendered key
// under this name with at(), which throws when it is missing.
constexpr std::string_view kPlainKeyMember = "pilot_api_key";
// Far above any real document (a few kilobytes); a bigger file is not ours to parse.
constexpr std::uint64_t kMaxSettingsFileBytes = 1024 * 1024;
constexpr std::uint64_t kMaxEnvFileBytes = 1024 * 1024;
// Counted in code points, not bytes, and applied by apply_text_rule to a field whose rule sets
// `cut`.
constexpr std::size_t kNoticePolicyMaxCodePoints = 96;

using Alias = std::pair<std::string_view, std::string_view>;

// Keys are compared after trimming and lower-casing, so they must be lower case here. A target
// also has to be listed in SIM_MODE_OPTIONS, or normalize_sim_mode throws it away and takes the
// default.
constexpr std::array<Alias, 7> SIM_MODE_ALIASES{{
    {"auto", "auto"},
    {"xplane", "xplane-rref"},
    {"xplane-rref", "xplane-rref"},
    {"xpuipc", "xpuipc"},
    {"msfs", "msfs2024"},
    {"msfs2020", "msfs2024"},
    {"msfs2024", "msfs2024"},
}};

// The same contract as the table above: lower-case keys, and targets that
// FALLBACK_CATEGORY_OPTIONS knows.
constexpr std::array<Alias, 7> FALLBACK_CATEGORY_ALIASES{{
    {"airliner", "airliner"},
    {"airline", "airliner"},
    {"turboprop", "turboprop"},
    {"turbo", "turboprop"},
    {"ga", "ga"},
    {"general_aviation", "ga"},
    {"general-aviation", "ga"},
}};

// Keys are condensed texts: lower-case letters and digits only.
constexpr std::array<Alias, 37> PROFILE_SETTING_ALIASES{{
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
    {"ff767", "ff767"},
    {"flightfactor767", "ff767"},
    {"flightfactorb767", "ff767"},
    {"ff777", "ff777"},
    {"flightfactor777", "ff777"},
    {"flightfactorb777", "ff777"},
    {"xcraftse170", "xcrafts_e170"},
    {"fslabs", "fslabs"},
    {"fslabsa321", "fslabs_a321"},
    {"fslabsa321neo", "fslabs_a321"},
}};

// An exact, linear match. The returned view points at the table's string literals, so it stays
// valid after the call.
template <std::size_t N>
[[nodiscard]] std::optional<std::string_view> lookup(const std::array<Alias, N>& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Compares case and all, so callers lower-case the value first.
[[nodiscard]] bool contains(std::span<const std::string_view> options, std::string_view value) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// An absent value and a blank one both come out as empty text, so the callers need only one test.
[[nodiscard]] std::string trimmed(std::optional<std::string_view> value) { return text::strip(value.value_or("")); }
[[nodiscard]] std::string trimmed_lower(std::optional<std::string_view> value) {
  return text::to_lower(trimmed(value));
}

// Works on the value's text, so the number 8080 and the string "8_080" give the same result. Null,
// "True" or words yield nothing, and each caller picks its own fallback.
[[nodiscard]] std::optional<std::int64_t> parse_integer(const Json& value) {
  pyfloat::NumberTextOptions options;
  options.allow_underscores = true;  // int("1_000") is 1000
  options.allow_special = false;
  // Trimmed like every other setting text first: int() alone would keep U+001C..U+001F.
  return pyfloat::parse_int_text(text::strip(as_text(value)), options);
}

// A text field's value as text, or absent for null.
[[nodiscard]] std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return as_text(value);
}

// The options of a plain text field; apply_text_rule applies them in a fixed order.
struct TextRule {
  std::string_view fallback{};
  bool upper = false;
  bool cut = false;
  bool refill = false;
};

// The fallback is taken at two points. An empty or null value gets it before stripping, so it is
// then upper-cased and cut like any other text. A value of blanks only passes the first test,
// strips down to nothing, and gets the fallback only when `refill` is set; otherwise it stays
// empty.
[[nodiscard]] std::string apply_text_rule(const Json& value, const TextRule& rule) {
  std::string s = optional_text(value).value_or("");
  if (s.empty()) s = rule.fallback;
  s = text::strip(s);
  if (rule.upper) s = text::to_upper(s);
  // A cut may end inside a run of blanks; strip again so that the result is its own normal form.
  if (rule.cut) s = text::rstrip(text::truncate_code_points(s, kNoticePolicyMaxCodePoints));
  if (rule.refill && s.empty()) s = rule.fallback;
  return s;
}

// The one consent text survives; any other value means no consent.
[[nodiscard]] std::string consent_policy(const Json& value) {
  // The comparison is exact, without trimming or case folding, so a text with one extra blank
  // already counts as no consent.
  return value.is_string() && value.get_ref<const std::string&>() == FORENSIC_NOTICE_POLICY
             ? std::string(FORENSIC_NOTICE_POLICY)
             : std::string();
}

// The record before normalisation: each field may hold any JSON value (null = absent),
// which is what the settings file and the environment deliver.
struct RawSettings {
// Member names equal those of LauncherSettings, which lets one macro argument address both
// records.
#define FLYVANE_LAUNCHER_SETTING(type, name, ...) Json name;
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
};

// Sends an already typed record through the same rules as file and environment input, so there is
// only one normalising path.
[[nodiscard]] RawSettings to_raw(const LauncherSettings& s) {
  RawSettings raw;
#define FLYVANE_LAUNCHER_SETTING(type, name, ...) raw.name = Json(s.name);
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
  return raw;
}

// Each field's `normalise` argument is an expression from the field list, evaluated with `v` as
// the raw value and `d` as the field's default. Both are marked maybe_unused because a rule may
// need only one of them. Renaming either breaks the expressions in the list.
[[nodiscard]] LauncherSettings normalize_raw(const RawSettings& r) {
  // Built once and then only read.
  static const LauncherSettings defaults{};
  LauncherSettings out;
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, ...) \
  {                                                               \
    [[maybe_unused]] const Json& v = r.name;                      \
    [[maybe_unused]] const type& d = defaults.name;               \
    out.name = normalise;                                         \
  }
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
  return out;
}

// How a member of the settings file is laid over a field.
enum class Overlay { text, direct, secret };

// A member missing from the file leaves the field as the environment or the default set it. The
// rules differ on null: `text` ignores it and keeps the earlier value, while `direct` copies it,
// so the normaliser sees the field as absent.
void overlay_member(Overlay rule, const Json* member, Json& raw) {
  if (member == nullptr) return;
  switch (rule) {
    case Overlay::text:
      // Stored as text whatever its JSON type: true becomes "True" and 5 becomes "5".
      if (!member->is_null()) raw = Json(as_text(*member));
      return;
    case Overlay::direct:
      raw = *member;
      return;
    case Overlay::secret:
      return;  // stored under its own members, read by the overlay itself
  }
}

// Which environment names a field is read from.
enum class EnvRule { none, first_present, first_nonempty, flight_mode };

// Names are tried from first to last, so their order is their priority.
struct EnvSource {
  EnvRule rule = EnvRule::none;
  std::array<std::string_view, 3> names{};  // unused places are empty
};

constexpr EnvSource env_none() { return {}; }
// A variable that is present wins even when it is empty. More than three names do not fit the
// array and fail to compile.
template <class... Names>
constexpr EnvSource env_first(Names... names) {
  return {EnvRule::first_present, {names...}};
}
// Skips variables that are set but empty, so a later name can still supply the value.
template <class... Names>
constexpr EnvSource env_first_nonempty(Names... names) {
  return {EnvRule::first_nonempty, {names...}};
}
// The order matters: read_environment takes place 0 as the mode and place 1 as the SOP switch.
constexpr EnvSource env_flight_mode(std::string_view mode_name, std::string_view sop_name) {
  return {EnvRule::flight_mode, {mode_name, sop_name}};
}

// For the two list rules `raw` is written only when a variable is found, so whatever the caller
// put there beforehand serves as the default.
void read_environment(const std::map<std::string, std::string>& values, const EnvSource& source, Json& raw) {
  const auto find = [&](std::string_view name) -> const std::string* {
    // Unused places in the name array are empty and must not be looked up as variables.
    if (name.empty()) return nullptr;
    const auto it = values.find(std::string(name));
    return it == values.end() ? nullptr : &it->second;
  };
  switch (source.rule) {
    case EnvRule::none:
      return;
    case EnvRule::first_present:
    case EnvRule::first_nonempty:
      for (const std::string_view name : source.names) {
        const std::string* value = find(name);
        if (value == nullptr || (source.rule == EnvRule::first_nonempty && value->empty())) continue;
        raw = *value;
        return;
      }
      return;
    case EnvRule::flight_mode: {
      // The SOP switch counts whenever it is present, even empty.
      const std::string* mode = find(source.names[0]);
      const std::string* sop = find(source.names[1]);
      raw = normalize_flight_mode(mode != nullptr ? std::string_view(*mode) : std::string_view(),
                                  sop != nullptr ? std::string_view(*sop) : std::string_view());
      return;
    }
  }
}

// One entry of the environment mirror; a set `switch_text` makes it a "true"/"false"
// switch for whether the text field equals it.
struct MirrorEntry {
  // Index in the finished update list, independent of the field's place in the field list.
  std::size_t position = 0;
  std::string_view name;
  std::string_view switch_text{};
};

// A fixed array with a count instead of a vector, so the whole table can be a compile-time
// constant. Entries from `count` on are meaningless.
struct Mirror {
  std::array<MirrorEntry, 2> entries{};
  std::size_t count = 0;
};

constexpr Mirror mirror() { return {}; }
constexpr Mirror mirror(MirrorEntry first) { return {{first}, 1}; }
constexpr Mirror mirror(MirrorEntry first, MirrorEntry second) { return {{first, second}, 2}; }

// One entry per field, in field order; a field that is not mirrored has a count of zero.
constexpr std::array<Mirror, LauncherSettings::FIELD_COUNT> kMirrors{
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, overlay, environment, mirror_entries) mirror_entries,
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
};

// The total number of mirrored variables, computed from the table so that adding an entry needs no
// second edit.
constexpr std::size_t kMirrorSize = [] {
  std::size_t size = 0;
  for (const Mirror& m : kMirrors) size += m.count;
  return size;
}();

// Every position of the mirror is taken by exactly one entry.
constexpr bool mirror_positions_are_complete() {
  // The table has exactly kMirrorSize entries, so if none is out of range and none repeats, no
  // position can be left empty. With three entries, positions 0, 2, 2 are rejected at the second
  // 2.
  std::array<bool, kMirrorSize> taken{};
  for (const Mirror& m : kMirrors) {
    for (std::size_t i = 0; i < m.count; ++i) {
      const std::size_t position = m.entries[i].position;
      if (position >= kMirrorSize || taken[position]) return false;
      taken[position] = true;
    }
  }
  return true;
}
// put_mirror indexes the update list without a bounds check and relies on this assertion. A gap
// would also leave a pair with an empty name.
static_assert(mirror_positions_are_complete(), "mirror positions must be 0..n-1, each once");

// Lower case for the environment, unlike the "True" and "False" written to the settings file.
[[nodiscard]] const char* env_bool(bool v) { return v ? "true" : "false"; }

// Without a switch text the value is passed through. With one, the variable says "true" when the
// field equals it exactly and "false" otherwise, so one field can feed both a value and a switch.
[[nodiscard]] std::string mirror_text(const std::string& v, const MirrorEntry& entry) {
  return entry.switch_text.empty() ? v : std::string(env_bool(v == entry.switch_text));
}
[[nodiscard]] std::string mirror_text(std::int64_t v, const MirrorEntry&) { return std::to_string(v); }
[[nodiscard]] std::string mirror_text(bool v, const MirrorEntry&) { return env_bool(v); }

// The overload of mirror_text is chosen by the field's type. `m.count` may be zero, and then
// nothing is written.
template <class T>
void put_mirror(EnvUpdates& updates, const Mirror& m, const T& value) {
  for (std::size_t i = 0; i < m.count; ++i) {
    const MirrorEntry& entry = m.entries[i];
    updates[entry.position] = {std::string(entry.name), mirror_text(value, entry)};
  }
}

// The settings file stores each field as a string, numbers and booleans included; loading parses
// the text back through the normalisers.
[[nodiscard]] std::string persisted_text(const std::string& v) { return v; }
[[nodiscard]] std::string persisted_text(std::int64_t v) { return std::to_string(v); }
// The same spelling that as_text gives a JSON boolean, so a flag reads alike whether it was stored
// as text or as true.
[[nodiscard]] std::string persisted_text(bool v) { return v ? "True" : "False"; }

// A secret shows only whether it is set.
[[nodiscard]] std::string repr_text(Overlay rule, const std::string& v) {
  // Only a string field can be hidden; the integer and boolean overloads ignore the rule.
  if (rule == Overlay::secret) return v.empty() ? "''" : "'<hidden>'";
  return pyfloat::py_repr(Json(v));
}
[[nodiscard]] std::string repr_text(Overlay, std::int64_t v) { return std::to_string(v); }
[[nodiscard]] std::string repr_text(Overlay, bool v) { return v ? "True" : "False"; }

// With both parts unset there was no usable text member at all, which is not reported as a
// failure. The two are never set together.
struct KeyReadOutcome {
  std::optional<std::string> key;      // set when the protected member gave the key
  std::optional<std::string> failure;  // why a non-empty protected member was not usable
};

// Undoes what saving does: Base64 text to sealed bytes, sealed bytes to key. Each step that fails
// gives a reason and no key.
[[nodiscard]] KeyReadOutcome read_protected_key(const Json& member) {
  if (!member.is_string()) return {};
  const auto& stored = member.get_ref<const std::string&>();
  // An empty member is a valid answer meaning no key is stored. The key is set to empty text
  // rather than left unset, so overlay does not go on to an older plain member.
  if (stored.empty()) return KeyReadOutcome{std::string(), std::nullopt};
  const auto blob = base64::decode(stored);
  if (!blob) return KeyReadOutcome{std::nullopt, "not valid Base64"};
  auto opened = platform::unprotect_for_current_user(*blob);
  if (!opened.ok()) return KeyReadOutcome{std::nullopt, opened.error().message};
  // The key goes into a JSON string next, and that has to be UTF-8.
  if (!text::is_valid_utf8(*opened)) return KeyReadOutcome{std::nullopt, "protected key is not UTF-8 text"};
  return KeyReadOutcome{std::move(opened).value(), std::nullopt};
}

// Carries the reason for an unusable key beside the settings, so that loading can report it while
// the other fields still apply.
struct OverlayOutcome {
  LauncherSettings settings;
  std::optional<std::string> key_failure;
};

// Lays a payload over a complete record and normalises the result. A payload that is not an object
// changes nothing except that `current` comes back normalised.
[[nodiscard]] OverlayOutcome overlay(const LauncherSettings& current, const Json& payload) {
  RawSettings raw = to_raw(current);
  std::optional<std::string> key_failure;
  if (payload.is_object()) {
    // Returns a pointer into `payload`, so a missing member (nullptr) stays distinct from a member
    // holding null.
    const auto member = [&](std::string_view name) -> const Json* {
      const auto it = payload.find(std::string(name));
      return it == payload.end() ? nullptr : &*it;
    };
// The field name itself is the JSON member name, so renaming a field stops values stored under the
// old name from being read.
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, overlay, ...) \
  overlay_member(Overlay::overlay, member(#name), raw.name);
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING

    // The key: the protected member when it opens here, else an older plain member.
    KeyReadOutcome key;
    if (const Json* m = member(kProtectedKeyMember)) key = read_protected_key(*m);
    if (key.key) {
      raw.pilot_api_key = Json(*key.key);
    } else if (const Json* plain = member(kPlainKeyMember); plain != nullptr && !plain->is_null()) {
      raw.pilot_api_key = Json(as_text(*plain));
    }
    // Passed on even when the plain member has supplied a key, so the unusable protected member is
    // still reported.
    key_failure = std::move(key.failure);
  }
  return OverlayOutcome{normalize_raw(raw), std::move(key_failure)};
}


// The process environment with names in upper case, as the settings expect them.
// Where two names differ only in case, the one already in upper case wins.
[[nodiscard]] std::map<std::string, std::string> process_environment_upper() {
  // Names already in upper case are kept apart from folded ones because the snapshot's order must
  // not decide. Given Path=a and PATH=b, `folded` holds a and `exact` holds b, and the final loop
  // overwrites a with b.
  std::map<std::string, std::string> exact;
  std::map<std::string, std::string> folded;
  for (const auto& [name, value] : Env::snapshot()) {
    const std::string clean_name = text::sanitize_utf8(name);
    const std::string upper = text::to_upper(clean_name);
    (upper == clean_name ? exact : folded)[upper] = text::sanitize_utf8(value);
  }
  for (auto& [name, value] : exact) folded[name] = std::move(value);
  return folded;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Helpers

namespace launcher_settings_detail {

// The default stands in for null only; an empty string stays empty. Booleans get a capital letter,
// and arrays and objects are rendered by py_str. Readers that compare words therefore lower-case
// the text first.
std::string as_text(const Json& value, std::string_view default_value) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::string(default_value);
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return pyfloat::repr(value.get<double>());
    default:
      return pyfloat::py_str(value);
  }
}

// Absent, blank and unknown texts are all false. Case and surrounding blanks do not matter.
bool is_true(std::optional<std::string_view> value) {
  const std::string t = trimmed_lower(value);
  return !t.empty() && contains(TRUE_TEXTS, t);
}

// Reads NAME=value lines; `export NAME = "a b"` gives NAME the value a b. Blank lines, lines
// starting with #, and lines without an equals sign or a name are skipped silently. There is no
// escape handling and no trailing comment: in `A=1 # x` the value is `1 # x`. On an error `values`
// stays empty.
EnvFileRead parse_env_file(const fs::path& path) {
  EnvFileRead result;
  atomic_file::ReadOptions options;
  options.max_bytes = kMaxEnvFileBytes;
  options.refuse_links = false;  // a linked .env is the user's own choice
  auto read = atomic_file::read_file_safe(path, options);
  if (!read.ok()) {
    result.error = read.error().describe();
    return result;
  }
  // Only a view into the buffer owned by `read`, which has to outlive the loop below.
  std::string_view content = *read;
  // Left in place, the byte order mark would become part of the first variable's name.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (!text::is_valid_utf8(content)) {
    result.error = "not valid UTF-8";
    return result;
  }
  for (const std::string_view raw_line : text::split_lines(content)) {
    std::string line = text::strip(raw_line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = text::strip(std::string_view(line).substr(7));
    // Splits at the first equals sign, so a value may contain more of them.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = text::strip(std::string_view(line).substr(0, eq));
    if (name.empty()) continue;
    std::string value = text::strip(std::string_view(line).substr(eq + 1));
    // Only a matching pair is removed, and only one. The size test keeps a lone quote character
    // from counting as both ends. Blanks inside the quotes survive because trimming came first.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    // A name given twice keeps its last value.
    result.values[std::move(name)] = std::move(value);
  }
  return result;
}

// Gives either a payload, which is then certain to be an object, or a problem text. `absent`
// separates a missing file from one that exists but cannot be used, because loading words its
// message by that difference.
PersistedRead read_persisted_payload(const fs::path& path) {
  PersistedRead result;
  atomic_file::ReadOptions options;
  options.max_bytes = kMaxSettingsFileBytes;
  auto read = atomic_file::read_file_safe(path, options);
  if (!read.ok()) {
    // Depends on the exact kind name that the file layer reports; any other failure counts as a
    // file that is there but unreadable.
    result.absent = read.error().kind_name == "FileNotFoundError";
    result.problem = read.error().describe();
    return result;
  }
  if (!text::is_valid_utf8(*read)) {
    result.problem = "not valid UTF-8";
    return result;
  }
  pyjson::ParseOptions parse_options;
  parse_options.allow_bom = false;  // an editor's BOM makes the document unusable, as before
  // The bytes were checked above; what is left is a lone surrogate escape ("\ud800"),
  // which becomes U+FFFD instead of costing the whole document.
  parse_options.strict_utf8 = false;
  auto parsed = pyjson::parse(*read, parse_options);
  if (!parsed.ok()) {
    result.problem = "not a valid JSON document: " + parsed.error().describe();
  } else if (!parsed->is_object()) {
    result.problem = "not a JSON object";
  } else {
    result.payload = std::move(parsed).value();
  }
  return result;
}

// Drops the reason, so an empty result covers a missing file as well as an unusable one. Saving
// checks that the file exists before it draws a conclusion from this.
std::optional<Json> load_persisted_payload(const fs::path& path) { return read_persisted_payload(path).payload; }

}  // namespace launcher_settings_detail

// ---------------------------------------------------------------------------------
// Normalisers

std::string normalize_server_url(std::optional<std::string_view> value) {
  std::string url = trimmed(value);
  // Trailing slashes go with any white space between them ("host/ /"), and before the
  // scheme is added: the result must come out of a second pass unchanged, and slashes
  // alone name no server.
  for (;;) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string again = text::strip(url);
    if (again == url) break;
    url = std::move(again);
  }
  if (url.empty()) return std::string(DEFAULT_SERVER_URL);
  if (url.find("://") == std::string::npos) url = "https://" + url;
  return url;
}

// " MSFS2020 " is trimmed and lower-cased, then mapped to "msfs2024". A text without an alias is
// tested as it stands, and an unknown one gives the default.
std::string normalize_sim_mode(std::optional<std::string_view> value) {
  std::string mode = trimmed_lower(value);
  if (auto alias = lookup(SIM_MODE_ALIASES, mode)) mode = std::string(*alias);
  return contains(SIM_MODE_OPTIONS, mode) ? mode : std::string(DEFAULT_SIM_MODE);
}

// The mode text decides first, then the switch, then the default. "free" counts only in advanced
// mode; otherwise it is not an error but falls through as if no mode were given. With advanced
// mode off, "free" and a switch of "false" therefore still give "sop".
std::string normalize_flight_mode(std::optional<std::string_view> value, std::optional<std::string_view> sop_enabled) {
  const bool allow_free = advanced_mode_enabled();
  const std::string mode = trimmed_lower(value);
  if (mode == "sop") return "sop";
  if (mode == "free" && allow_free) return "free";
  if (sop_enabled) {
    if (is_true(sop_enabled)) return "sop";
    return allow_free ? "free" : "sop";
  }
  return std::string(DEFAULT_FLIGHT_MODE);
}

std::string normalize_update_channel(std::optional<std::string_view> value) {
  const std::string channel = trimmed_lower(value);
  return contains(UPDATE_CHANNEL_OPTIONS, channel) ? channel : std::string(DEFAULT_UPDATE_CHANNEL);
}

// Resolves the alias first and checks the list second, so "General_Aviation" arrives at the check
// as "ga".
std::string normalize_fallback_category(std::optional<std::string_view> value) {
  std::string category = trimmed_lower(value);
  if (auto alias = lookup(FALLBACK_CATEGORY_ALIASES, category)) category = std::string(*alias);
  return contains(FALLBACK_CATEGORY_OPTIONS, category) ? category : std::string(DEFAULT_FALLBACK_CATEGORY);
}

// "FBW A32NX" is lowered, condensed to "fbwa32nx" and found as "fbw_a32nx". That result condenses
// to the same key, so a second pass does not change it. A text without an alias is kept in lower
// case, unless `options` is given and does not list it. `default_value` is returned without being
// checked against `options`.
std::string normalize_profile(std::optional<std::string_view> value, std::string_view default_value,
                              std::optional<ProfileOptions> options) {
  const std::string lowered = trimmed_lower(value);
  if (lowered.empty()) return std::string(default_value);
  std::u32string condensed;
  // Goes by code points, so a letter outside ASCII is kept or dropped whole and never split into
  // bytes.
  for (const char32_t cp : text::to_u32(lowered)) {
    if (text::is_py_alnum(cp)) condensed.push_back(cp);
  }
  const auto alias = lookup(PROFILE_SETTING_ALIASES, text::from_u32(condensed));
  std::string candidate = alias ? std::string(*alias) : lowered;
  if (options && !contains(*options, candidate)) return std::string(default_value);
  return candidate;
}

// A number out of range is pulled to the nearest end, 150 to 100 and -5 to 0; only a text that is
// no integer gives 35.
std::int64_t normalize_reaction_volume(const Json& value) {
  const auto v = parse_integer(value);
  if (!v) return 35;
  return std::clamp<std::int64_t>(*v, 0, 100);
}

// Out of range means the default port here, not the nearest end: 70000 clamped to 65535 would be a
// valid port that nobody chose.
std::int64_t normalize_udp_port(const Json& value) {
  const auto v = parse_integer(value);
  if (!v || *v < 1 || *v > 65535) return DEFAULT_MSFS_UDP_PORT;
  return *v;
}

// Zero stands both for no usable number and for a negative one.
std::int64_t normalize_window_metric(const Json& value) {
  const auto v = parse_integer(value);
  if (!v) return 0;
  return std::max<std::int64_t>(*v, 0);
}

// Negative numbers are kept, unlike for the metric above, since a window on a screen left of or
// above the main one has negative coordinates.
std::int64_t normalize_window_position(const Json& value) { return parse_integer(value).value_or(0); }

// Null takes the default inside as_text; a blank text gets it from the second test. The host is
// not checked for being a real address.
std::string normalize_udp_bind_host(const Json& value) {
  std::string host = text::strip(as_text(value, DEFAULT_MSFS_UDP_BIND_HOST));
  return host.empty() ? std::string(DEFAULT_MSFS_UDP_BIND_HOST) : host;
}

// The default covers only null and blank input. A text that is not in TRUE_TEXTS is false even
// when `default_value` is true.
bool normalize_bool_flag(const Json& value, bool default_value) {
  if (value.is_boolean()) return value.get<bool>();
  const std::string t = text::to_lower(text::strip(as_text(value)));
  if (t.empty()) return default_value;
  return contains(TRUE_TEXTS, t);
}

bool normalize_window_maximized(const Json& value) { return normalize_bool_flag(value, false); }

// A text within the limit is returned untouched, trailing blanks included.
std::string bound_flight_code(std::string_view value) {
  if (text::code_point_count(value) <= FLIGHT_CODE_MAX_CODE_POINTS) return std::string(value);
  // Stripped after the cut, so that the next normalisation finds nothing left to change.
  return text::rstrip(text::truncate_code_points(value, FLIGHT_CODE_MAX_CODE_POINTS));
}

// ---------------------------------------------------------------------------------
// The record

LauncherSettings LauncherSettings::normalized() const {
  // The window normalises the same one or two records (the form's, the saved ones) several
  // times a tick. Each field's rule reads its own value alone, the flight mode's also the
  // advanced mode of the environment, so the thread's last two answers are kept under both,
  // the latest first.
  struct Answer {
    // The record exactly as it was passed in, compared field by field through operator==.
    LauncherSettings given;
    // Part of the cache key because normalize_flight_mode reads the environment. A rule that comes
    // to depend on anything else outside the record needs it added here, or old answers are
    // returned.
    bool advanced = false;
    LauncherSettings normal;
  };
  // One cache per thread, so no lock is needed. Two places let two alternating records both be
  // found each time.
  thread_local std::array<std::optional<Answer>, 2> answers;
  const bool advanced = advanced_mode_enabled();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i] || answers[i]->advanced != advanced || !(answers[i]->given == *this)) continue;
    // Moves the hit to the front, so the entry dropped at the next miss is the one used longer
    // ago.
    if (i != 0) std::swap(answers[0], answers[i]);
    return answers[0]->normal;
  }
  LauncherSettings normal = normalize_raw(to_raw(*this));
  // The former latest answer moves back and overwrites the older one; this has to happen before
  // place 0 is filled.
  answers[1] = std::move(answers[0]);
  answers[0] = Answer{*this, advanced, normal};
  return normal;
}

// The result still holds the pilot API key as plain text under its field name. It is not the
// document to write: save_launcher_settings first swaps that member for the sealed one.
Json LauncherSettings::to_persisted_dict() const {
  const LauncherSettings n = normalized();
  Json out = Json::object();
#define FLYVANE_LAUNCHER_SETTING(type, name, ...) out[#name] = persisted_text(n.name);
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
  return out;
}

EnvUpdates LauncherSettings::to_env_updates() const {
  const LauncherSettings n = normalized();
  // Sized in advance because put_mirror writes by position; the order of the list thus follows the
  // positions and not the fields.
  EnvUpdates updates(kMirrorSize);
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, overlay, environment, mirror_entries) \
  put_mirror(updates, mirror_entries, n.name);
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
  return updates;
}

LauncherSettings LauncherSettings::from_mapping(const std::map<std::string, std::string>& values) {
  // Starting from the defaults matters because read_environment leaves `raw` alone when no
  // variable is found.
  RawSettings raw = to_raw(LauncherSettings{});  // a field without names keeps its default
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, overlay, environment, mirror_entries) \
  read_environment(values, environment, raw.name);
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
  return normalize_raw(raw);
}

// The reason for an unusable key is lost here; load_launcher_settings calls overlay directly to
// keep it.
LauncherSettings LauncherSettings::overlay_persisted(const Json& payload) const {
  return overlay(*this, payload).settings;
}

// Shows the record as it stands, without normalising it. Whether a field is hidden follows from
// its overlay rule, so a new secret field is hidden once the list marks it as `secret`.
std::string settings_repr(const LauncherSettings& settings) {
  std::string out = "LauncherSettings(";
  bool first = true;
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, overlay, ...) \
  out += first ? "" : ", ";                                           \
  first = false;                                                      \
  out += #name "=";                                                   \
  out += repr_text(Overlay::overlay, settings.name);
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
  out += ")";
  return out;
}

std::ostream& operator<<(std::ostream& os, const LauncherSettings& settings) { return os << settings_repr(settings); }

// ---------------------------------------------------------------------------------
// Module operations

bool advanced_mode_enabled() {
  // Either variable is enough, and a false first one does not mask a true second one. This asks
  // the environment itself, not the values that loading collects from the .env file.
  for (const std::string_view name : {"FLYVANE_V2_ADVANCED_MODE", "FLYVANE_ADVANCED_MODE"}) {
    if (is_true(Env::get_or(name, ""))) return true;
  }
  return false;
}

// Tests the normalised mode, so an alias or odd case in `sim_mode` cannot pick the wrong side. A
// mode that does not start with "msfs" uses the X-Plane profile.
std::string active_profile_name(const LauncherSettings& settings) {
  const LauncherSettings n = settings.normalized();
  return n.sim_mode.starts_with("msfs") ? n.msfs_profile : n.xplane_profile;
}

// One line of selected fields from the normalised record; the pilot API key is not among them.
std::string settings_summary(const LauncherSettings& settings) {
  const LauncherSettings n = settings.normalized();
  std::string out;
  out += "server=" + n.server_url;
  out += " | sim=" + n.sim_mode;
  out += " | mode=" + n.flight_mode;
  out += " | profile=" + active_profile_name(n);
  out += " | route=" + n.dep + "->" + n.arr;
  out += " | ac=" + n.aircraft;
  out += " | msfs_udp=" + n.msfs_udp_bind_host + ":" + std::to_string(n.msfs_udp_port);
  out += std::string(" | connector_auto=") + env_bool(n.msfs_connector_auto_start);
  out += " | updates=" + n.update_channel + ":startup_auto";
  return out;
}

// Returns the first candidate that is a regular file: the explicit path, the two places under the
// base directory, then the configuration directory. An explicit path that does not exist is no
// error; the search simply goes on.
std::optional<fs::path> resolve_runtime_env_path(const FlyvaneV2AppContext& context) {
  std::vector<fs::path> candidates;
  if (const std::string explicit_path = text::strip(Env::get_or("FLYVANE_V2_ENV_PATH", "")); !explicit_path.empty()) {
    candidates.emplace_back(expand_user_path(explicit_path));
  }
  const fs::path base = runtime_base_dir();
  candidates.push_back(base / ".env");
  candidates.push_back(base / "flyvane_v2" / ".env");
  candidates.push_back(fs::path(context.config_dir) / ".env");

  std::set<std::string> seen;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // The written path identifies a candidate that does not exist or cannot be resolved. For an
    // existing one the canonical path replaces it, so two spellings of one place are examined only
    // once.
    std::string identity = candidate.string();
    if (fs::exists(candidate, ec)) {
      const fs::path resolved = fs::canonical(candidate, ec);
      if (!ec) identity = resolved.string();
    }
    if (!seen.insert(identity).second) continue;
    // Returns the path as it was composed, not the resolved one. A directory called .env is passed
    // over, and a link to a file is accepted.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Does not fail: each source that is missing or unusable only adds a message, and the settings
// come from what is left.
LauncherSettingsLoadResult load_launcher_settings(const FlyvaneV2AppContext& context) {
  std::vector<std::string> messages;
  std::map<std::string, std::string> source;

  const auto env_path = resolve_runtime_env_path(context);
  if (env_path) {
    auto read = launcher_settings_detail::parse_env_file(*env_path);
    if (read.error) {
      messages.push_back("Could not read defaults from .env: " + env_path->string() + " (" + *read.error + ")");
    } else {
      source = std::move(read.values);
      messages.push_back("Loaded defaults from .env: " + env_path->string());
    }
  } else {
    messages.emplace_back("No .env defaults found in runtime locations; using process env/defaults.");
  }
  // Overwrites what the .env file gave, even with an empty value.
  for (auto& [name, value] : process_environment_upper()) source[name] = std::move(value);

  LauncherSettings settings = LauncherSettings::from_mapping(source);
  const fs::path config_path = launcher_settings_path(context);
  bool loaded_from_config = false;
  launcher_settings_detail::PersistedRead persisted = launcher_settings_detail::read_persisted_payload(config_path);
  if (const auto& payload = persisted.payload) {
    OverlayOutcome laid = overlay(settings, *payload);
    settings = std::move(laid.settings);
    // Set also when the stored key could not be opened, since the other members did apply.
    loaded_from_config = true;
    messages.push_back("Applied persisted launcher settings: " + config_path.string());
    if (laid.key_failure) {
      messages.push_back("Stored pilot API key could not be unprotected and is not used: " + *laid.key_failure);
    }
  } else if (persisted.absent) {
    messages.push_back("No persisted launcher settings found at: " + config_path.string());
  } else {
    // A file is there but gives nothing: say what is wrong with it, and what happens to it.
    platform::EntryStatus status;
    // `status` is looked at only after the call has returned 0. A directory gets its own wording
    // because saving refuses to replace it, whereas another unreadable entry is moved aside.
    const bool directory = platform::entry_status(config_path, status) == 0 &&
                           status.kind == platform::EntryKind::directory;
    messages.push_back("Persisted launcher settings could not be read and are not used: " + config_path.string() +
                       " (" + persisted.problem + "). " +
                       (directory ? "Settings cannot be saved until it is removed."
                                  : "The file is kept and moved aside at the next save."));
  }
  // `env_path` names the file that was found, even if reading it failed; the messages tell the
  // difference.
  return LauncherSettingsLoadResult{std::move(settings), config_path, env_path, loaded_from_config,
                                    std::move(messages)};
}

// Returns exactly the pairs it set, in mirror order.
EnvUpdates apply_settings_to_environment(const LauncherSettings& settings) {
  EnvUpdates updates = settings.normalized().to_env_updates();
  for (const auto& [name, value] : updates) Env::set(name, value);
  return updates;
}

fs::path launcher_settings_path(const FlyvaneV2AppContext& context) {
  return fs::path(context.config_dir) / kSettingsFileName;
}

// Everything that can fail without touching the old file comes first: the directory, the look at
// the existing entry and the sealing of the key. Only then is an unreadable file moved aside and
// the new one written. An early return therefore leaves the stored settings as they were.
LauncherSettingsSaveResult save_launcher_settings(const FlyvaneV2AppContext& context,
                                                  const LauncherSettings& settings) {
  LauncherSettingsSaveResult result;
  result.path = launcher_settings_path(context);
  const fs::path& path = result.path;
  // Mode 0700 limits the directory to its owner.
  if (auto err = atomic_file::ensure_directory(path.parent_path(), 0700)) {
    result.error = std::move(err);
    return result;
  }

  const Json rendered = settings.normalized().to_persisted_dict();

  // What stands at the path now decides whether it must be kept aside first, and
  // whether its stored key must be carried over.
  bool move_aside = false;
  // The stored key text, taken over undecoded; it is set only when the old file parses and the
  // member is not empty.
  std::optional<std::string> previous_blob;
  platform::EntryStatus status;
  if (const int status_error = platform::entry_status(path, status); status_error == 0) {
    if (status.kind == platform::EntryKind::directory) {
      // A file cannot take a directory's place, so saving stops here, as the load message
      // announces.
      result.error = os_error(EISDIR, path.string());
      return result;
    }
    if (auto existing = launcher_settings_detail::load_persisted_payload(path)) {
      const auto it = existing->find(std::string(kProtectedKeyMember));
      if (it != existing->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        previous_blob = it->get<std::string>();
      }
    } else {
      // Something is there but is no usable settings document; it is kept under another name
      // rather than overwritten.
      move_aside = true;
    }
  } else if (status_error != ENOENT) {
    // ENOENT is the normal first save. After any other error it is unknown what stands at the
    // path, so nothing is written.
    result.error = os_error(status_error, path.string());
    return result;
  }

  // A reference into `rendered`, which must stay alive and unchanged until the key is sealed.
  // persisted_text made each member a string, as get_ref requires.
  const std::string& key = rendered.at(std::string(kPlainKeyMember)).get_ref<const std::string&>();
  // Three cases: a key in the settings is sealed afresh; no key, with a stored one that opens
  // here, leaves this empty and so clears it; no key, with a stored one that does not open,
  // carries the old text over.
  std::string protected_text;
  if (!key.empty()) {
    std::string key_notice;
    auto sealed = platform::protect_for_current_user(key, &key_notice);
    // Handed on before the error check, so the notice reaches the caller even when sealing fails.
    if (!key_notice.empty()) result.messages.push_back(std::move(key_notice));
    if (!sealed.ok()) {
      result.error = std::move(sealed).error();
      return result;
    }
    // The sealed bytes are arbitrary and cannot stand in a JSON string, hence Base64.
    protected_text = base64::encode(*sealed);
  } else if (previous_blob && !read_protected_key(Json(*previous_blob)).key) {
    // A stored key that does not open here (key file missing, another machine) is kept
    // as it is: an automatic save such as the window geometry must not destroy it.
    protected_text = *previous_blob;
  }

  Json document = Json::object();
  // Copies each member except the plain key, whose place the protected one takes. The plain key
  // thus never reaches the file, and a plain member left in an old document is gone after the
  // save.
  for (const auto& [name, value] : rendered.items()) {
    if (name == kPlainKeyMember) {
      document[std::string(kProtectedKeyMember)] = protected_text;
    } else {
      document[name] = value;
    }
  }
  pyjson::DumpsOptions dump_options;
  dump_options.indent = 2;
  // Sorted keys keep the text the same for the same settings, whatever order the field list has.
  dump_options.sort_keys = true;
  dump_options.ensure_ascii = true;
  const std::string bytes = pyjson::dumps(document, dump_options);

  // Left until the new content is ready, so the old file is not moved for a save that fails
  // earlier.
  if (move_aside) {
    auto moved = platform::move_unreadable_aside(path);
    if (!moved.ok()) {
      result.error = std::move(moved).error();
      return result;
    }
    result.messages.push_back("Moved unreadable launcher settings aside: " + moved->string());
  }

  atomic_file::WriteOptions write_options;
  // Readable and writable by the owner only.
  write_options.mode = 0600;
  write_options.fsync_directory = true;
  // A failed write is reported in `error`, while messages collected so far, such as the one about
  // the file moved aside, are still returned.
  if (auto err = atomic_file::write_file_atomic(path, bytes, write_options)) result.error = std::move(err);
  return result;
}

}  // namespace flyvane_v2::core
