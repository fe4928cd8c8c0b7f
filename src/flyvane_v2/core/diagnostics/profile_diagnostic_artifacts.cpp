/*
 * Chooses which aircraft profiles' artifacts go into a support bundle and writes rows as
 * size-bounded, redacted JSON lines. Selection normalizes profile names to the keys of the pair
 * table, finds which profiles have coverage, then picks the active one, possibly the previous one,
 * or a fallback when no profile was hinted at all. Artifacts that belong to no profile pass
 * through, and a record explains what was chosen, why, and what was left out.
 */
#include "flyvane_v2/core/diagnostics/profile_diagnostic_artifacts.hpp"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

constexpr std::string_view kSelectionHintKey = "profile_artifact_selection";

// Looked up after '-' and ' ' have become '_' and case is folded, so an alias must be written in
// that form to match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kProfileAliases = {{
    {"fbw", "fbw_a32nx"},
    {"fslabs", "fslabs_a321"},
    {"pmdg_ng3", "pmdg737"},
    {"pmdg_737", "pmdg737"},
    {"pmdg_777", "pmdg777"},
    {"inibuilds", "inibuilds_a359"},
    {"felis", "felis742"},
}};

// The pointer leads into the table itself; nullptr means the profile has no artifact pair.
const ProfileArtifactPair* pair_of(std::string_view profile) {
  for (const auto& pair : PROFILE_ARTIFACT_PAIRS) {
    if (pair.profile == profile) return &pair;
  }
  return nullptr;
}

// Matches either half of a pair, coverage or transitions, so both are kept out of the general
// copy.
bool is_profile_artifact_name(std::string_view name) {
  return std::any_of(PROFILE_ARTIFACT_PAIRS.begin(), PROFILE_ARTIFACT_PAIRS.end(),
                     [name](const ProfileArtifactPair& pair) { return pair.coverage == name || pair.transitions == name; });
}

// A member of the wrong type counts as an empty mapping, so malformed input leads to missing hints
// instead of an error.
const Json& mapping_member(const Json& mapping, std::string_view key) {
  const Json& member = member_or_null(mapping, key);
  return member.is_object() ? member : json_empty_object();
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json text_list(const std::vector<std::string>& values) {
  Json list = Json::array();
  for (const auto& value : values) list.push_back(value);
  return list;
}

}  // namespace

// " PMDG-737 " is stripped and folded to "pmdg-737", becomes "pmdg_737", and the alias turns it
// into "pmdg737". The name is returned only if the pair table has it.
std::optional<std::string> profile_key(const Json& value) {
  std::string key = text::casefold(text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty)));
  std::replace(key.begin(), key.end(), '-', '_');
  std::replace(key.begin(), key.end(), ' ', '_');
  for (const auto& [alias, profile] : kProfileAliases) {
    if (key == alias) {
      key = profile;
      // One replacement is enough: the result is not looked up as an alias again.
      break;
    }
  }
  if (pair_of(key) == nullptr) return std::nullopt;
  return key;
}

bool nonempty_mapping(const Json& value) noexcept { return value.is_object() && !value.empty(); }

bool nonempty_sequence(const Json& value) noexcept { return value.is_array() && !value.empty(); }

ProfileArtifactSelection select_profile_diagnostic_artifacts(const Json& diagnostic_artifacts, const Json& snapshot) {
  const Json& artifacts = diagnostic_artifacts.is_object() ? diagnostic_artifacts : json_empty_object();
  const Json& hint = mapping_member(artifacts, kSelectionHintKey);
  const Json& identity = mapping_member(snapshot, "aircraft_identity");
  const Json& detection = mapping_member(artifacts, "aircraft_detection_summary");

  // The first truthy source wins, in the order selection hint, identity, detection summary. Later
  // sources are not tried even if the winner turns out to be an unknown profile.
  const Json* active_hint = &json_null();
  for (const Json* source : {&member_or_null(hint, "active_profile"), &member_or_null(identity, "effective_profile"),
                             &member_or_null(detection, "effective_profile")}) {
    if (pyjson::truthy(*source)) {
      active_hint = source;
      break;
    }
  }
  // Kept apart from `active` because an unknown name is still a hint: it leaves `active` empty but
  // must block the fallback below.
  const bool active_hint_present = !text::strip(pyjson::text_form(*active_hint, pyjson::TextRule::or_empty)).empty();
  const std::optional<std::string> active = profile_key(*active_hint);

  // Coverage alone makes a profile observed; transitions without coverage do not. The order is
  // that of the pair table.
  std::vector<std::string> observed;
  for (const auto& pair : PROFILE_ARTIFACT_PAIRS) {
    if (nonempty_mapping(member_or_null(artifacts, pair.coverage))) observed.emplace_back(pair.profile);
  }
  const auto is_observed = [&observed](const std::string& profile) {
    return std::find(observed.begin(), observed.end(), profile) != observed.end();
  };

  std::vector<std::string> selected;
  Json reasons = Json::object();
  if (active && is_observed(*active)) {
    selected.push_back(*active);
    reasons[*active] = "active_effective_profile";
  } else if (active) {
    // Records a reason without selecting anything, so the reasons can name a profile that is not
    // in the selected list.
    reasons[*active] = "active_profile_has_no_current_run_coverage";
  }

  const std::optional<std::string> previous = profile_key(member_or_null(hint, "previous_profile"));
  const Json& generation_flag = member_or_null(hint, "generation_changed");
  // Only a JSON true counts; 1 or "true" is treated as unchanged.
  const bool generation_changed = generation_flag.is_boolean() && generation_flag.get<bool>();
  // The previous profile must differ from the active one, or the same pair would be selected
  // twice. The test for `previous` comes first because later operands dereference it.
  if (previous && previous != active && generation_changed && is_observed(*previous) &&
      nonempty_sequence(member_or_null(artifacts, pair_of(*previous)->transitions))) {
    selected.push_back(*previous);
    reasons[*previous] = "previous_generation_material_transitions";
  }

  // Only for artifacts with no hint at all. A named profile without coverage must not be replaced
  // by whichever others happen to have data.
  if (selected.empty() && !active && !active_hint_present) {
    for (std::size_t i = 0; i < observed.size() && i < static_cast<std::size_t>(PROFILE_ARTIFACT_MAX_PAIRS); ++i) {
      selected.push_back(observed[i]);
      reasons[observed[i]] = "standalone_nonempty_artifact";
    }
  }
  // The active profile was added first, so a cut from the end removes the previous one before it.
  if (selected.size() > static_cast<std::size_t>(PROFILE_ARTIFACT_MAX_PAIRS)) selected.resize(PROFILE_ARTIFACT_MAX_PAIRS);

  ProfileArtifactSelection result{Json::object(), Json::object()};
  for (const auto& [name, value] : artifacts.items()) {
    // The incoming hint is not copied; the selection record returned beside the artifacts tells
    // the outcome.
    if (name != kSelectionHintKey && !is_profile_artifact_name(name)) result.artifacts[name] = value;
  }
  for (const auto& profile : selected) {
    // Cannot be null: each selected name came from the pair table or passed the lookup in
    // profile_key.
    const ProfileArtifactPair& pair = *pair_of(profile);
    const Json& coverage = member_or_null(artifacts, pair.coverage);
    if (nonempty_mapping(coverage)) result.artifacts[std::string(pair.coverage)] = coverage;
    const Json& transitions = member_or_null(artifacts, pair.transitions);
    if (nonempty_sequence(transitions)) result.artifacts[std::string(pair.transitions)] = transitions;
  }

  std::vector<std::string> omitted;
  for (const auto& profile : observed) {
    // Omitted means observed but not selected, so a profile without coverage is never listed here.
    if (std::find(selected.begin(), selected.end(), profile) == selected.end()) omitted.push_back(profile);
  }
  Json& record = result.selection;
  record["policy"] = PROFILE_ARTIFACT_SELECTION_POLICY;
  record["active_profile"] = optional_text(active);
  // Without a generation change the previous profile played no part in the choice and is reported
  // as null.
  record["previous_profile"] = generation_changed ? optional_text(previous) : Json(nullptr);
  record["generation_changed"] = generation_changed;
  record["selected_profiles"] = text_list(selected);
  record["selection_reasons"] = std::move(reasons);
  record["observed_profiles"] = text_list(observed);
  record["omitted_profiles"] = text_list(omitted);
  record["max_profile_pairs"] = PROFILE_ARTIFACT_MAX_PAIRS;
  return result;
}

// Returns the newest rows as one JSON object per line. Both bounds are raised to at least 1, and
// anything but an array gives the empty text.
std::string bounded_redacted_ndjson(const Json& rows, std::int64_t max_entries, std::int64_t max_bytes) {
  if (!rows.is_array()) return {};
  const auto entry_bound = static_cast<std::size_t>(std::max<std::int64_t>(1, max_entries));
  const auto byte_bound = static_cast<std::size_t>(std::max<std::int64_t>(1, max_bytes));
  pyjson::DumpsOptions options;
  options.ensure_ascii = true;
  options.sort_keys = true;
  options.non_finite_as_null = true;  // a strict reader on the support side refuses NaN tokens
  options.item_separator = ",";
  options.key_separator = ":";
  // The entry bound counts all rows, including those skipped below as non-objects, so fewer than
  // `max_entries` lines can result.
  const std::size_t first = rows.size() > entry_bound ? rows.size() - entry_bound : 0;
  std::deque<std::string> kept;
  std::size_t total = 0;
  for (std::size_t i = first; i < rows.size(); ++i) {
    const Json& row = rows[i];
    if (!row.is_object()) continue;
    // Redacted before it is measured, so the byte bound applies to the text that is really
    // written.
    std::string line = pyjson::dumps(redact_data(row), options);
    line += '\n';
    total += line.size();
    kept.push_back(std::move(line));
    // Drops the oldest lines first. With a bound of 10 and lines of 5 bytes including the line
    // feed, the third makes 15 and the first goes. A line larger than the bound by itself removes
    // everything before it and then itself; later rows start afresh.
    while (!kept.empty() && total > byte_bound) {
      total -= kept.front().size();
      kept.pop_front();
    }
  }
  std::string text;
  text.reserve(total);
  for (const auto& line : kept) text += line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace flyvane_v2::core::diagnostics
