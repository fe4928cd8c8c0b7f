/*
 * Decides which MD-80 variant an identity names and whether that is sure enough to select a
 * profile. resolve_md80_detection reads four texts through Md80Reader, condenses them to letters
 * and digits, and compares the ICAO type with the variants named in title and model. Only an exact
 * ICAO type goes on to the conflict and staleness checks; the other identities end as generic or
 * unknown. The reader borrows the identity, so it must not outlive it.
 */
#include "flyvane_v2/core/detection/md80_detection.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"

namespace flyvane_v2::core {

namespace {

// Lower-case letters and digits only: "MD-82" -> "md82".
std::string condensed(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // The casts to unsigned char are needed because isalnum and tolower are undefined for negative
    // values, which a plain char above 0x7F can have.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// All five count as named variants in title and model, but only md82 and md83 can become the exact
// variant.
constexpr std::array<std::string_view, 5> kMd80Variants{"md81", "md82", "md83", "md87", "md88"};

struct Md80Reader {
  const Json& identity;
  detection_values::FoldedKeys folded;

  const Json* lookup(std::string_view key) const {
    // The exact spelling wins wherever it stands: with both "ICAO" and "icao" in the identity,
    // "icao" is read. The folded index is asked only when the exact key is absent.
    const Json* value = detection_values::member(identity, key);
    return value != nullptr ? value : folded.find(key);
  }
  // The order of keys is their priority. A member whose text is empty after trimming, such as null
  // or blanks, does not end the search, so a blank "aircraft_icao" still lets "icao" answer.
  std::string first(std::initializer_list<std::string_view> keys) const {
    for (const std::string_view key : keys) {
      const Json* value = lookup(key);
      if (value == nullptr) continue;
      std::string out = text::strip(detection_values::any_text(*value));
      if (!out.empty()) return out;
    }
    return {};
  }
};

// The reason the identity is not current, or empty when nothing says so.
std::string md80_staleness(const Md80Reader& read) {
  // The first finding is the one reported: flags, then refresh states, then generations. Both
  // spellings of a flag are tested, so a true "aircraft_identity_fresh" does not hide a false
  // "identity_fresh".
  for (const std::string_view key : {"aircraft_identity_fresh", "identity_fresh"}) {
    const Json* fresh = read.lookup(key);
    if (fresh == nullptr || fresh->is_null()) continue;
    // The text " False " counts as stale just like the boolean, since lower_text trims and folds
    // it.
    const bool stale = fresh->is_boolean() ? !fresh->get<bool>() : detection_values::lower_text(*fresh) == "false";
    if (stale) return "identity_not_fresh";
  }
  for (const std::string_view key : {"aircraft_identity_refresh_state", "identity_refresh_state"}) {
    const Json* state = read.lookup(key);
    if (state == nullptr) continue;
    const std::string text_state = detection_values::lower_text(*state);
    // An empty state says nothing and is passed over. Any word outside this list is stale, so
    // "Pending" gives "refresh_state:pending".
    if (text_state.empty() || text_state == "stable" || text_state == "fresh" || text_state == "current" ||
        text_state == "ready") {
      continue;
    }
    return "refresh_state:" + text_state;
  }
  std::optional<std::int64_t> generation;
  std::optional<std::int64_t> source_generation;
  for (const std::string_view key : {"aircraft_identity_generation", "identity_generation"}) {
    // The first key that yields an integer wins; a value that cannot be read as one leaves the
    // optional empty and the next key gets its turn.
    if (generation) break;
    if (const Json* value = read.lookup(key)) generation = json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
  }
  for (const std::string_view key : {"aircraft_identity_source_generation", "identity_source_generation"}) {
    if (source_generation) break;
    if (const Json* value = read.lookup(key)) {
      source_generation = json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
    }
  }
  // Both numbers are needed to disagree: 7 against 6 is a mismatch, but 7 with no source
  // generation is not.
  if (generation && source_generation && *generation != *source_generation) return "identity_generation_mismatch";
  return {};
}

}  // namespace

Json Md80DetectionResult::to_dict() const {
  Json out = Json::object();
  write_head(out);
  evidence.write_evidence(out);
  out["schema"] = std::string(MD80_DETECTION_SCHEMA);
  return out;
}

// Must list, in folded form, each key that lookup is asked for. A key added to a reader but not
// here would still be found in its exact spelling, while a variant such as " Title " would be
// missed. The set may keep views because string literals live as long as the program.
const detection_values::WantedKeys& md80_detection_keys() {
  static const detection_values::WantedKeys wanted{
      "aircraft_icao", "icao", "icao_type", "atc type", "atc_type", "atc model", "atc_model", "title", "aircraft_title",
      "aircraft_name", "sim_title", "model", "aircraft_model", "sim_model", "manufacturer", "aircraft_manufacturer",
      "author", "publisher", "aircraft_identity_fresh", "identity_fresh", "aircraft_identity_refresh_state",
      "identity_refresh_state", "aircraft_identity_generation", "identity_generation",
      "aircraft_identity_source_generation", "identity_source_generation"};
  return wanted;
}

Md80DetectionResult resolve_md80_detection(const Json& identity) {
  const Json& mapping = identity.is_object() ? identity : json_empty_object();
  // With first_wins set, the earlier of two keys that fold alike in the identity's iteration order
  // is kept.
  const Md80Reader read{mapping, detection_values::FoldedKeys(mapping, true, &md80_detection_keys())};
  const std::string icao =
      read.first({"aircraft_icao", "icao", "icao_type", "atc type", "atc_type", "atc model", "atc_model"});
  const std::string title = read.first({"title", "aircraft_title", "aircraft_name", "sim_title"});
  const std::string model = read.first({"model", "aircraft_model", "sim_model"});
  const std::string maker = read.first({"manufacturer", "aircraft_manufacturer", "author", "publisher"});

  const std::string icao_key = condensed(icao);
  // The blank stops a variant from forming across the two fields: title "MD" and model "82" give
  // "md 82", which does not contain "md82".
  const std::string text_key = condensed(title) + " " + condensed(model);
  // The condensed ICAO type must match whole, so "MD-82" is exact, while "MD88" gives no exact
  // variant and is caught below by the "md8" prefix.
  const std::optional<std::string> exact =
      icao_key == "md82" || icao_key == "md83" ? std::optional<std::string>(icao_key) : std::nullopt;
  std::vector<std::string> named;
  for (const std::string_view variant : kMd80Variants) {
    if (text_key.find(variant) != std::string::npos) named.emplace_back(variant);
  }
  // Maker and title are joined before condensing, so maker "McDonnell Douglas" with title "MD
  // Series" meets the last test although neither field does alone.
  const bool generic = !named.empty() || text_key.find("md80") != std::string::npos ||
                       icao_key.starts_with("md8") || condensed(maker + title).find("mcdonnelldouglasmd") != std::string::npos;

  Md80DetectionResult result;
  if (!icao.empty()) result.evidence.source_fields.emplace_back("aircraft_icao");
  if (!title.empty()) result.evidence.source_fields.emplace_back("aircraft_title");
  if (!model.empty()) result.evidence.source_fields.emplace_back("aircraft_model");
  if (!maker.empty()) result.evidence.source_fields.emplace_back("aircraft_manufacturer");
  // These are the values of the generic outcome; the branches below change only what differs. A
  // profile is selected solely in the high-confidence branch.
  result.variant = "md80";
  result.aircraft_family = "md80_family";
  result.confidence = "low";
  result.support = "generic";
  if (exact) {
    result.variant = *exact;
    result.evidence.identity_evidence.push_back("icao_exact:" + *exact);
    const bool corroborated = std::find(named.begin(), named.end(), *exact) != named.end();
    if (corroborated) result.evidence.identity_evidence.emplace_back("title_corroboration");
    for (const std::string& variant : named) {
      // Any other variant in title or model contradicts the ICAO type, even when the exact one is
      // named as well: ICAO "MD82" with title "MD-82" and model "MD-83" is both corroborated and
      // conflicted.
      if (variant != *exact) result.evidence.conflicting_evidence.push_back(variant);
    }
    const std::string staleness = md80_staleness(read);
    if (staleness.empty()) result.evidence.identity_evidence.emplace_back("identity_current");
    // Conflict is tested before staleness, so an identity with both faults is reported as
    // conflicted. Its evidence still shows "identity_current" when it is current.
    if (!result.evidence.conflicting_evidence.empty()) {
      result.confidence = "unknown";
      result.support = "conflicted";
      result.reason = "conflicting_md80_icao_title_identity";
      result.is_conflicted = true;
    } else if (staleness.empty()) {
      result.selected_profile = *exact;
      result.confidence = "high";
      result.support = "supported";
      result.reason = "exact_" + *exact + (corroborated ? "_icao_with_title_corroboration" : "_icao");
      result.is_exact = true;
      result.is_generic = false;
    } else {
      // The exact variant stays in the record, but confidence remains "low" and no profile is set.
      // The reason carries the cause, as in "md83_identity_not_current:identity_not_fresh".
      result.reason = *exact + "_identity_not_current:" + staleness;
    }
  } else if (generic) {
    result.reason = "generic_md80_identity_without_exact_variant_icao";
  } else {
    result.variant = "unknown_md80";
    result.aircraft_family = "unknown";
    result.confidence = "unknown";
    result.support = "unknown";
    result.reason = "identity_without_md80_variant";
  }
  return result;
}

}  // namespace flyvane_v2::core
