/*
 * Turns one packet into graded sensor readings for a configured profile, and writes readings,
 * listener freshness and manifest as JSON. build_profile_sensor_readings prepares the packet once
 * and takes each definition through the stages: candidates are normalised and checked, a source is
 * chosen and graded, its age is judged, and the reading is composed. The stages before the age
 * depend on no clock, so their result is a part of its own. Views, raw rows and candidates share
 * one index, the place in definition.candidates. Snapshots share the definitions with the config,
 * because their rows point into them.
 */
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/coverage/listener_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

// Compares whole names with case, unlike lookup(), so the same source has to be spelled alike in
// the candidate, exact and unverified lists.
bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

// The message takes the form of a Python KeyError, with the class name in quotes.
UnknownFreshnessClassError::UnknownFreshnessClassError(std::string_view freshness_class)
    : std::out_of_range("KeyError: '" + std::string(freshness_class) + "'") {}

// There is no default limit: an unknown class throws. The config constructor calls this for each
// definition, so a bad class is found there and not in the middle of a packet.
std::int64_t freshness_limit_ms(std::string_view freshness_class) {
  for (const auto& [name, limit] : FRESHNESS_MS) {
    if (name == freshness_class) return limit;
  }
  throw UnknownFreshnessClassError(freshness_class);
}

// Describes the definition alone, without any packet. The validation status is passed in because
// it belongs to the profile and not to the sensor.
Json ProfileSensorDefinition::to_manifest(std::string_view real_validation_status) const {
  Json generic = Json::array();
  for (const std::string& candidate : candidates) {
    // Generic means listed as a candidate but not as exact. An unverified candidate that is not
    // exact therefore appears here as well as under unverified_sources.
    if (!contains(exact_candidates, candidate)) generic.push_back(candidate);
  }
  // Stays null unless at least one bound is set; with one bound, the other key is written as null.
  Json range = nullptr;
  if (!min_value.is_null() || !max_value.is_null()) {
    range = Json::object();
    range["min"] = min_value;
    range["max"] = max_value;
  }
  Json values = Json::array();
  for (const Json& value : allowed_values) values.push_back(value);
  Json validator = Json::object();
  validator["range"] = std::move(range);
  validator["values"] = std::move(values);

  Json out = Json::object();
  out["canonical_name"] = name;
  out["operational_meaning"] = meaning;
  out["group"] = group;
  out["required"] = required;
  out["variant_scope"] = variant_scope;
  out["source_candidates"] = to_json_value(candidates);
  out["selected_source_precedence"] = to_json_value(candidates);
  out["exact_sources"] = to_json_value(exact_candidates);
  out["generic_sources"] = std::move(generic);
  out["unverified_sources"] = to_json_value(unverified_candidates);
  out["decoder"] = value_kind;
  out["validator"] = std::move(validator);
  out["freshness_class"] = freshness_class;
  out["freshness_threshold_ms"] = freshness_limit_ms(freshness_class);
  out["fallback_policy"] = fallback_policy;
  out["unit"] = to_json_value(unit);
  // The configured confidence describes a source, so a row without candidates says "unknown"
  // whatever the definition holds.
  out["confidence"] = candidates.empty() ? std::string("unknown") : source_confidence;
  out["consumers"] = to_json_value(consumers);
  out["evidence"] = evidence;
  out["test_status"] = "covered_by_manifest_tests";
  out["real_validation_status"] = std::string(real_validation_status);
  out["notes"] = notes;
  return out;
}

namespace {

// Keeps the order of the definitions, and passes on the exception of an unknown freshness class.
Json manifest_of(const std::vector<ProfileSensorDefinition>& definitions, std::string_view real_validation_status) {
  Json out = Json::array();
  for (const ProfileSensorDefinition& definition : definitions) {
    out.push_back(definition.to_manifest(real_validation_status));
  }
  return out;
}

}  // namespace

// Moves the definitions out of fields_ into a shared constant vector, so fields_ has to be
// declared first and fields_.definitions must not be read afterwards. The constructor throws on an
// unknown freshness class or a repeated sensor name, so a config that exists has passed both
// checks.
ProfileCoverageConfig::ProfileCoverageConfig(Fields fields)
    : fields_(std::move(fields)),
      definitions_(std::make_shared<const std::vector<ProfileSensorDefinition>>(std::move(fields_.definitions))) {
  // The views point at names inside *definitions_, which no longer changes.
  std::unordered_set<std::string_view> names;
  for (const ProfileSensorDefinition& definition : *definitions_) {
    (void)freshness_limit_ms(definition.freshness_class);
    // insert() reports false for a name already present. Names have to be unique because snapshots
    // list unsupported, unavailable and conflicted sensors by name alone.
    if (!names.insert(definition.name).second) {
      throw std::invalid_argument("duplicate sensor name in the " + fields_.profile + " coverage: " + definition.name);
    }
  }
  // Written once, after the checks, and then shared by the snapshots in place of a new manifest
  // per packet.
  manifest_ = std::make_shared<const Json>(manifest_of(*definitions_, fields_.real_validation_status));
}

// Without a detector each packet has the unknown variant, and grade() then blocks the sensors
// whose scope is not "common".
std::string ProfileCoverageConfig::detect_variant(const Json& payload) const {
  return fields_.variant_detector ? fields_.variant_detector(payload) : fields_.unknown_variant;
}

// Writes a fresh document for the caller, where the snapshots share the one that the config holds.
Json sensor_manifest(const ProfileCoverageConfig& config) {
  return manifest_of(config.definitions(), config.real_validation_status());
}

// Adds to the given row and overwrites keys of the same name. The listener's reason goes under
// freshness_reason, so the reading's own "reason" stays in place.
void ListenerFreshnessBlock::append_to(Json& row) const {
  row["status"] = status;
  row["source"] = source;
  row["last_observed_at"] = last_observed_at;
  row["age_sec"] = age_sec;
  row["freshness_limit_sec"] = freshness_limit_sec;
  row["source_generation"] = source_generation;
  row["current_source_generation"] = current_source_generation;
  row["profile_generation"] = profile_generation;
  row["current_profile_generation"] = current_profile_generation;
  row["freshness_reason"] = freshness_reason;
}

// Rows that carry a definition hold their reading without the texts that the definition already
// has. They are put in here, at the time of writing.
Json ProfileCoverageRow::to_dict() const {
  Json row;
  if (definition != nullptr) {
    // Works on a copy, so the stored row stays without the texts.
    SensorReading written = reading;
    profile_sensor_coverage::put_definition_texts(written, *definition);
    row = written.to_dict();
  } else {
    row = reading.to_dict();
  }
  // Written after the reading, so the listener's values win wherever both have a key.
  freshness.append_to(row);
  row["variant"] = variant;
  return row;
}

Json ProfileAircraftDetection::to_dict() const {
  Json out = Json::object();
  out["configured_profile"] = configured_profile;
  out["detected_profile"] = to_json_value(detected_profile);
  out["effective_profile"] = effective_profile;
  out["profile_lock"] = to_json_value(profile_lock);
  out["variant"] = variant;
  return out;
}

namespace {

// The counters by name, in document order.
using SummaryCounter = std::int64_t ProfileCoverageSummary::*;
// Serves two purposes: the order of the keys in the document, and the lookup by support text in
// count(). A renamed entry changes both.
constexpr std::array<std::pair<std::string_view, SummaryCounter>, 13> SUMMARY_COUNTERS{{
    {"critical_total", &ProfileCoverageSummary::critical_total},
    {"critical_supported", &ProfileCoverageSummary::critical_supported},
    {"sop_total", &ProfileCoverageSummary::sop_total},
    {"sop_supported", &ProfileCoverageSummary::sop_supported},
    {"analysis_total", &ProfileCoverageSummary::analysis_total},
    {"analysis_supported", &ProfileCoverageSummary::analysis_supported},
    {"supported", &ProfileCoverageSummary::supported},
    {"partially_supported", &ProfileCoverageSummary::partially_supported},
    {"unsupported", &ProfileCoverageSummary::unsupported},
    {"unavailable", &ProfileCoverageSummary::unavailable},
    {"stale", &ProfileCoverageSummary::stale},
    {"conflicted", &ProfileCoverageSummary::conflicted},
    {"unknown", &ProfileCoverageSummary::unknown},
}};

}  // namespace

// Adds one reading to its class total, to the counter of its support and, where it applies, to the
// supported and stale counters. A fresh "supported" SOP reading raises sop_total, sop_supported
// and supported by one each.
void ProfileCoverageSummary::count(std::string_view required, const SensorReading& reading) {
  // Analysis is the default, so every class other than "critical" and "sop", such as "optional",
  // is counted there.
  SummaryCounter total = &ProfileCoverageSummary::analysis_total;
  SummaryCounter supported_of_class = &ProfileCoverageSummary::analysis_supported;
  if (required == "critical") {
    total = &ProfileCoverageSummary::critical_total;
    supported_of_class = &ProfileCoverageSummary::critical_supported;
  } else if (required == "sop") {
    total = &ProfileCoverageSummary::sop_total;
    supported_of_class = &ProfileCoverageSummary::sop_supported;
  }
  this->*total += 1;
  // A conflicted reading still has a value, so it counts as supported here.
  const std::string_view support = reading.support;
  if ((support == "supported" || support == "partially_supported" || support == "conflicted") && !reading.is_stale) {
    this->*supported_of_class += 1;
  }
  // A support text that matches no counter is counted as unknown, so no reading is lost from the
  // tally.
  SummaryCounter named = &ProfileCoverageSummary::unknown;
  for (const auto& [name, counter] : SUMMARY_COUNTERS) {
    if (name == support) named = counter;
  }
  this->*named += 1;
  // Comes on top of the support counter. A stale reading is composed as "unavailable", so it
  // raises both unavailable and stale.
  if (reading.is_stale) stale += 1;
}

Json ProfileCoverageSummary::to_dict() const {
  Json out = Json::object();
  for (const auto& [name, counter] : SUMMARY_COUNTERS) out[std::string(name)] = this->*counter;
  return out;
}

// Writes the whole snapshot. The group rows are collected first, because each row may have to take
// its texts from its definition.
Json ProfileCoverageSnapshot::to_dict() const {
  Json group_rows = Json::object();
  for (const ProfileCoverageGroup& entry : groups) {
    Json& rows = group_rows[entry.group];
    // A new key starts as null and is made an array even if the group has no rows. Two entries
    // with the same group name would share one array.
    if (rows.is_null()) rows = Json::array();
    for (const ProfileCoverageRow& row : entry.rows) rows.push_back(row.to_dict());
  }
  Json out = Json::object();
  out["schema"] = schema;
  out["generated_at_utc"] = generated_at_utc;
  out["client_version"] = client_version;
  out["connector_version"] = to_json_value(connector_version);
  out["connector_health"] = connector_health;
  out["aircraft_detection"] = aircraft_detection.to_dict();
  out["variant"] = variant;
  out["adapter_profile"] = adapter_profile;
  out["effective_profile"] = effective_profile;
  out["session_profile_locked"] = to_json_value(session_profile_locked);
  out["coverage_summary"] = coverage_summary.to_dict();
  out["groups"] = std::move(group_rows);
  // A snapshot without a manifest writes an empty array, not null.
  out["manifest"] = manifest ? *manifest : Json::array();
  out["unsupported"] = to_json_value(unsupported);
  out["unavailable"] = to_json_value(unavailable);
  out["conflicts"] = to_json_value(conflicts);
  return out;
}

// The length of the event's JSON dump with sorted keys. The history's byte limit is counted in
// this measure, so it covers the document and not the memory it takes.
std::int64_t profile_coverage_event_size(const Json& payload) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  return static_cast<std::int64_t>(pyjson::dumps_size(payload, options));
}

namespace profile_sensor_coverage {

namespace {

constexpr std::string_view SAMPLE_PREFIX = "sample.";
constexpr std::string_view DERIVED_PREFIX = "derived.";
// 2^63 can be held exactly by a double, while the largest 64-bit integer cannot. The upper check
// therefore has to be "not below this bound".
constexpr double INT64_BOUND = 9223372036854775808.0;  // 2^63

// The value is null on rejection, so nothing can be read from a failed normalisation by mistake.
Normalized rejected(std::string_view reason) { return Normalized{Json(nullptr), false, reason}; }
Normalized accepted(Json value) { return Normalized{std::move(value), true, "ok"}; }

// Booleans count as numbers, as they do in Python.
bool is_numeric(const Json& value) noexcept { return value.is_number() || value.is_boolean(); }

// The text form of a value: text as it is, anything else as Python's str() writes it.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : pyfloat::py_str(value); }

// A listener value stands as it is, except that no document carries NaN or an infinity.
bool non_finite_real(const Json& value) { return value.is_number_float() && !std::isfinite(value.get<double>()); }

}  // namespace

// Set means true in the Python sense, which is narrower than present: a reading of false or 0 is
// there, yet not set.
bool is_set(const Json& value) noexcept { return pyjson::truthy(value); }

// Equality by value in the manner of Python: true equals 1 and 1 equals 1.0, but the text "1" does
// not equal 1, and null equals only null. Arrays and objects are compared member by member through
// the same rules.
bool values_equal(const Json& a, const Json& b) noexcept {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.is_string() || b.is_string()) {
    return a.is_string() && b.is_string() && a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  }
  if (is_numeric(a) || is_numeric(b)) {
    if (!is_numeric(a) || !is_numeric(b)) return false;
    // nlohmann keeps booleans and numbers apart as types, so a boolean is made 1 or 0 before the
    // comparison.
    const auto as_json_number = [](const Json& v) { return v.is_boolean() ? Json(v.get<bool>() ? 1 : 0) : v; };
    // nlohmann compares integers exactly and an integer with a real as Python does (by value).
    return as_json_number(a) == as_json_number(b);
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    // With equal sizes it is enough to find each key of one in the other; a further key in `b`
    // would show in the size.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const Json* other = find_entry(b, key);
      if (other == nullptr || !values_equal(value, *other)) return false;
    }
    return true;
  }
  return false;
}

// A name spelled exactly wins over one that differs only in case; among the latter the first
// counts. The overload for an index follows the same order without a scan of the payload.
const Json* lookup(const Json& payload, std::string_view name) {
  return caseless_scan_exact_first(payload, name, CaselessFold::casefold, CaselessWins::first);
}

const Json* lookup(const CaselessIndex& index, std::string_view name) { return index.find_exact_first(name); }

// Accepts finite numbers, booleans and decimal text, and gives nothing for the rest. It is
// noexcept, so it can be used on any packet value.
std::optional<double> number(const Json& value) noexcept {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrDecimalText);
}

// Turns a raw candidate value into the form the sensor's kind asks for, or rejects it with a
// reason. Ranges and allowed values are left to valid(), which takes the result.
Normalized normalize(const Json* value, const ProfileSensorDefinition& definition) {
  if (value == nullptr || value->is_null()) return rejected("missing");
  const std::optional<double> numeric = number(*value);
  // A decoder table replaces the handling by kind altogether. Each entry is tried by value and
  // then as a number, so the text "2" finds an entry for 2. A value outside the table is rejected
  // and not passed on raw.
  if (!definition.decoder_values.empty()) {
    for (const auto& [raw, decoded] : definition.decoder_values) {
      if (values_equal(raw, *value)) return accepted(decoded);
      if (numeric) {
        const std::optional<double> raw_number = number(raw);
        if (raw_number && *raw_number == *numeric) return accepted(decoded);
      }
    }
    return rejected("invalid_selector");
  }
  const std::string_view kind = definition.value_kind;
  if (kind == "bool") {
    if (value->is_boolean()) return accepted(*value);
    // Only 0 and 1 can stand for a bool; 0.5 or 2 is rejected and not rounded to true.
    if (numeric && (*numeric == 0.0 || *numeric == 1.0)) return accepted(*numeric == 1.0);
    return rejected("invalid_bool");
  }
  // For quantities where anything above zero means on: 0 gives false, 0.3 gives true, and a
  // negative number is rejected.
  if (kind == "positive_bool") {
    if (!numeric || *numeric < 0.0) return rejected("invalid_number");
    return accepted(*numeric > 0.0);
  }
  if (kind == "int") {
    if (!numeric) return rejected("invalid_number");
    // A fraction, or a magnitude past 64 bits, is no integer reading.
    if (std::trunc(*numeric) != *numeric || *numeric < -INT64_BOUND || *numeric >= INT64_BOUND) {
      return rejected("invalid_integer");
    }
    return accepted(static_cast<std::int64_t>(*numeric));
  }
  if (kind == "percent_ratio") {
    if (!numeric) return rejected("invalid_number");
    // Brings percent and ratio to one scale: 45 becomes 0.45 and 0.45 stays. Exactly 1 is taken as
    // a full ratio and not as one percent.
    return accepted(*numeric > 1.0 ? *numeric / 100.0 : *numeric);
  }
  // These kinds keep their scale, so a "percent" of 45 stays 45. Integers, booleans and decimal
  // text come out as a double.
  if (kind == "percent" || kind == "ratio" || kind == "number") {
    if (!numeric) return rejected("invalid_number");
    return accepted(*numeric);
  }
  // Other kinds keep text, booleans and integers as they are. A finite real is accepted below, and
  // a non-finite one, an array or an object ends as "invalid_type".
  if (value->is_string() || value->is_boolean() || value->is_number_integer()) return accepted(*value);
  if (numeric) return accepted(*numeric);
  return rejected("invalid_type");
}

// Checks a normalised value against the allowed values and then the range. Both have to pass when
// both are given.
Validity valid(const Json& value, const ProfileSensorDefinition& definition) {
  if (value.is_null()) return {false, "missing"};
  if (!definition.allowed_values.empty() &&
      std::none_of(definition.allowed_values.begin(), definition.allowed_values.end(),
                   [&value](const Json& allowed) { return values_equal(allowed, value); })) {
    return {false, "invalid_value"};
  }
  // Without bounds a value need not be a number, which is what lets text kinds through.
  if (definition.min_value.is_null() && definition.max_value.is_null()) return {true, "ok"};
  const std::optional<double> numeric = number(value);
  if (!numeric) return {false, "invalid_number"};
  // Bounds are inclusive and a null bound is open. With 0 to 120, a reading of 120 passes and
  // 120.5 is "out_of_range".
  const std::optional<double> low = number(definition.min_value);
  const std::optional<double> high = number(definition.max_value);
  if ((low && *low > *numeric) || (high && *high < *numeric)) return {false, "out_of_range"};
  return {true, "ok"};
}

// The first match decides. An exact candidate gives the profile's own name as its kind, which
// grade() compares with the profile to set the confidence. A name that is neither derived, sampled
// nor a candidate is "diagnostic".
std::string source_kind(std::optional<std::string_view> source, const ProfileSensorDefinition& definition,
                        std::string_view profile) {
  if (!source || source->empty()) return "none";
  if (source->starts_with(DERIVED_PREFIX)) return "derived";
  if (contains(definition.exact_candidates, *source)) return std::string(profile);
  if (source->starts_with(SAMPLE_PREFIX)) return "generic";
  if (contains(definition.candidates, *source)) return "generic";
  return "diagnostic";
}

// Three outcomes: no identity object gives "unknown", an identity without a usable version says
// so, and a version that still has text after trimming gives "healthy".
ConnectorHealth connector(const Json& payload) {
  const Json* identity = find_entry(payload, "connector_identity");
  if (identity == nullptr || !identity->is_object()) return {std::nullopt, "unknown"};
  const Json* version = find_entry(*identity, "connector_version");
  std::string text = is_set(version) ? text_of(*version) : std::string();
  // Stripped before it is cut, so leading blanks do not use up the limit. The cut counts code
  // points, so it does not split a character.
  text = text::truncate_code_points(text::strip(text), CONNECTOR_VERSION_CHARS);
  if (text.empty()) return {std::nullopt, "identity_present_version_unknown"};
  return {std::move(text), "healthy"};
}

// The listener's block is keyed by bare field names, so "sample.on_ground" is looked up as
// "on_ground". A block or entry that is not an object counts as absent.
const Json* listener_freshness_entry(const Json& payload, std::string_view source) noexcept {
  const Json* block = find_entry(payload, "_field_freshness");
  if (block == nullptr || !block->is_object()) return nullptr;
  if (source.starts_with(SAMPLE_PREFIX)) source.remove_prefix(SAMPLE_PREFIX.size());
  const Json* entry = find_entry(*block, source);
  return entry != nullptr && entry->is_object() ? entry : nullptr;
}

// The same lookup through a ListenerFreshness view. An entry that is no object becomes an empty
// view, so callers need to test only one thing.
FreshnessEntryView listener_freshness_entry_of(const ListenerFreshness& freshness, std::string_view source) {
  if (source.starts_with(SAMPLE_PREFIX)) source.remove_prefix(SAMPLE_PREFIX.size());
  const FreshnessEntryView entry = freshness.find(source);
  return entry.is_object() ? entry : FreshnessEntryView();
}

// Gives a source's place for later use with listener_freshness_entry_at, which has to get the same
// source name. Both drop the "sample." prefix in the same way.
std::size_t listener_freshness_place(const ListenerFreshness& freshness, std::string_view source) {
  if (source.starts_with(SAMPLE_PREFIX)) source.remove_prefix(SAMPLE_PREFIX.size());
  return freshness.place_of(source);
}

// A place of npos means that there is no entry, and gives an empty view.
FreshnessEntryView listener_freshness_entry_at(const ListenerFreshness& freshness, std::size_t place,
                                               std::string_view source) {
  if (place == ListenerFreshness::npos) return {};
  if (source.starts_with(SAMPLE_PREFIX)) source.remove_prefix(SAMPLE_PREFIX.size());
  const FreshnessEntryView entry = freshness.find_at(place, source);
  return entry.is_object() ? entry : FreshnessEntryView();
}

Json source_observed_epochs_from_payload(const Json& payload) {
  return source_observed_epochs_of(ListenerFreshness(&payload, nullptr));
}

// Each epoch is written twice, for example under "on_ground" and under "sample.on_ground", so a
// selected source finds it whichever form its name has. Entries without a finite epoch are left
// out.
Json source_observed_epochs_of(const ListenerFreshness& freshness) {
  Json out = Json::object();
  freshness.for_each([&out](std::string_view field, const FreshnessEntryView& entry) {
    if (!entry.is_object()) return;
    Json scratch;
    const std::optional<double> epoch = number(entry.member(CoverageFreshnessMember::last_observed_epoch, scratch));
    if (!epoch) return;
    out[field] = *epoch;
    out[std::string(SAMPLE_PREFIX) + std::string(field)] = *epoch;
  });
  return out;
}

// Takes from a reading the few facts that the freshness block depends on. No selected source
// becomes an empty text, which is how the verdict says none.
FreshnessVerdict freshness_verdict(const SensorReading& reading) {
  FreshnessVerdict verdict;
  verdict.selected_source = reading.selected_source.value_or(std::string());
  verdict.conflicted = reading.support == "conflicted";
  verdict.stale = reading.is_stale;
  verdict.valid = reading.is_valid;
  verdict.age_ms = reading.age_ms ? Json(*reading.age_ms) : Json(nullptr);
  verdict.reason = reading.reason;
  return verdict;
}

// Reads the same facts from a reading already written as a document. Members that are missing or
// of the wrong type count as false, null or empty.
FreshnessVerdict freshness_verdict(const Json& row) {
  FreshnessVerdict verdict;
  const Json* selected = find_entry(row, "selected_source");
  if (is_set(selected)) verdict.selected_source = text_of(*selected);
  const Json* support = find_entry(row, "support");
  verdict.conflicted =
      support != nullptr && support->is_string() && support->get_ref<const std::string&>() == "conflicted";
  verdict.stale = is_set(find_entry(row, "is_stale"));
  verdict.valid = is_set(find_entry(row, "is_valid"));
  verdict.age_ms = member_or_null(row, "age_ms");
  verdict.reason = member_or_null(row, "reason");
  return verdict;
}

namespace {

// Of several entries, the one with the greatest "age_sec" (an age that is no number
// ranks as 0.0), the earliest of equal ages; nullptr for none.
template <class Item, class EntryOf>
const Item* stalest(const std::vector<Item>& items, EntryOf entry_of) {
  // The result points into `items`, so the vector has to outlive it. The null test lets the first
  // item in even if its age is negative.
  const Item* best = nullptr;
  double best_age = 0.0;
  for (const Item& item : items) {
    Json scratch;
    const double age = number(entry_of(item).member(CoverageFreshnessMember::age_sec, scratch)).value_or(0.0);
    if (best == nullptr || age > best_age) {
      best = &item;
      best_age = age;
    }
  }
  return best;
}

}  // namespace

// The view over the payload lives only for this call; the block that is returned holds its own
// values.
ListenerFreshnessBlock listener_freshness_diagnostics(const FreshnessVerdict& verdict, const Json& payload,
                                                      const ProfileSensorDefinition& definition) {
  return listener_freshness_diagnostics_of(verdict, ListenerFreshness(&payload, nullptr), definition);
}

ListenerFreshnessBlock listener_freshness_diagnostics_of(const FreshnessVerdict& verdict, const ListenerFreshness& freshness,
                                                      const ProfileSensorDefinition& definition) {
  ListenerFreshnessBlock block;
  write_listener_freshness_diagnostics(verdict, freshness, definition, block);
  return block;
}

// Finds the entry that speaks for the reading in three steps: the selected source, then for a
// derived one its exact components, then the sample attribute. `block` may hold an earlier
// sensor's values, so each branch writes every member.
void write_listener_freshness_diagnostics(const FreshnessVerdict& verdict, const ListenerFreshness& freshness,
                                          const ProfileSensorDefinition& definition, ListenerFreshnessBlock& block) {
  const std::string& selected = verdict.selected_source;
  FreshnessEntryView entry = selected.empty() ? FreshnessEntryView() : listener_freshness_entry_of(freshness, selected);
  if (!entry && selected.starts_with(DERIVED_PREFIX)) {
    // A derived sensor is as fresh as its stalest exact component.
    std::vector<FreshnessEntryView> components;
    // All exact candidates with an entry are considered here, whether or not they gave a usable
    // value.
    for (const std::string& candidate : definition.exact_candidates) {
      if (const FreshnessEntryView found = listener_freshness_entry_of(freshness, candidate)) components.push_back(found);
    }
    const FreshnessEntryView* found = stalest(components, [](const FreshnessEntryView& component) { return component; });
    entry = found != nullptr ? *found : FreshnessEntryView();
  }
  // Also reached when nothing was selected, so a sensor without a source can still show what the
  // listener knows of its sample field.
  if (!entry && definition.sample_attr && !definition.sample_attr->empty()) {
    entry = listener_freshness_entry_of(freshness, *definition.sample_attr);
  }

  // Every member is written over what the block held; no document carries NaN or an infinity.
  const auto stand = [](Json& slot) {
    if (non_finite_real(slot)) slot = nullptr;
  };
  using Member = CoverageFreshnessMember;
  if (!entry) {
    // Without an entry the status speaks of the listener: it is "missing" even where the reading
    // itself has a value.
    block.status = verdict.conflicted ? "conflict" : "missing";
    if (selected.empty()) {
      block.source = nullptr;
    } else {
      assign_json_text(block.source, selected);
    }
    block.last_observed_at = nullptr;
    // The verdict's age is in milliseconds and the block's in seconds, so 2500 becomes 2.5.
    const std::optional<double> age_ms = number(verdict.age_ms);
    block.age_sec = age_ms ? Json(*age_ms / 1000.0) : Json(nullptr);
    // With no entry to give a limit, that of the sensor's freshness class stands in, also in
    // seconds.
    block.freshness_limit_sec = static_cast<double>(freshness_limit_ms(definition.freshness_class)) / 1000.0;
    block.source_generation = nullptr;
    block.current_source_generation = nullptr;
    block.profile_generation = nullptr;
    block.current_profile_generation = nullptr;
    assign_json(block.freshness_reason, verdict.reason);
    stand(block.freshness_reason);
    return;
  }
  // The reading's own verdict outranks the listener's status.
  if (verdict.conflicted) {
    block.status = "conflict";
  } else if (verdict.stale) {
    block.status = "stale";
  } else if (verdict.valid) {
    block.status = "observed";
  } else {
    Json scratch;
    const Json* status = entry.member(Member::status, scratch);
    block.status = is_set(status) ? text_of(*status) : "missing";
  }
  // The chosen source is named if there is one. Otherwise the entry's own source shows where its
  // values come from.
  if (selected.empty()) {
    entry.assign_member(Member::source, block.source);
    stand(block.source);
  } else {
    assign_json_text(block.source, selected);
  }
  const auto copy = [&entry, &stand](Member member, Json& slot) {
    entry.assign_member(member, slot);
    stand(slot);
  };
  copy(Member::last_observed_at, block.last_observed_at);
  copy(Member::age_sec, block.age_sec);
  copy(Member::freshness_limit_sec, block.freshness_limit_sec);
  copy(Member::source_generation, block.source_generation);
  copy(Member::current_source_generation, block.current_source_generation);
  copy(Member::profile_generation, block.profile_generation);
  copy(Member::current_profile_generation, block.current_profile_generation);
  // The listener's reason is preferred, and the reading's reason fills in when that is null or
  // empty.
  entry.assign_member(Member::reason, block.freshness_reason);
  if (!is_set(block.freshness_reason)) assign_json(block.freshness_reason, verdict.reason);
  stand(block.freshness_reason);
}

// For rows already written as documents: the verdict is read back from the row and the freshness
// members are added to it.
void attach_listener_freshness_diagnostics(Json& row, const Json& payload, const ProfileSensorDefinition& definition) {
  listener_freshness_diagnostics(freshness_verdict(row), payload, definition).append_to(row);
}

std::string utc_iso(double epoch) { return fenix_sensor_coverage::utc_iso(epoch); }

// ---- one sensor's reading ----

namespace {

// The entry's "reason" as text, `fallback` when it has none that is set.
std::string reason_text_or(const FreshnessEntryView& entry, std::string_view fallback) {
  Json scratch;
  const Json* reason = entry.member(CoverageFreshnessMember::reason, scratch);
  return is_set(reason) ? text_of(*reason) : std::string(fallback);
}

// Takes a place in candidates, not in exact_candidates, whose order may differ.
bool is_exact(const ProfileSensorDefinition& definition, std::size_t place) {
  return contains(definition.exact_candidates, definition.candidates[place]);
}

// Stage 1: every candidate, in order.
void observe_candidates(const ProfileSensorDefinition& definition, const std::vector<CandidateView>& candidates,
                        TimeFreeReading& state) {
  state.raw_rows.reserve(definition.candidates.size());
  state.valid_candidates.reserve(definition.candidates.size());
  for (std::size_t place = 0; place < definition.candidates.size(); ++place) {
    const std::string& name = definition.candidates[place];
    const CandidateView& view = candidates[place];
    const Json* raw = view.raw;
    const bool present = raw != nullptr;
    Normalized normalized = normalize(raw, definition);
    const Validity range = valid(normalized.value, definition);
    std::optional<std::string> not_fresh_reason;
    if (view.entry) {
      // Noted even when the payload has no value for the name, since judge_age may name such a
      // candidate as the stale source.
      state.with_entry.push_back(place);
      if (view.entry.declared_not_fresh()) {
        // The listener's word outranks the value: a candidate it calls not fresh is unusable even
        // if the packet still carries a good number.
        normalized.ok = false;
        not_fresh_reason = reason_text_or(view.entry, "expired");
      }
    }
    const bool usable = present && normalized.ok && range.ok;
    RawCandidateObservation row{.present = present};
    if (present) row.value_type = std::string(raw_value_type_name(*raw));
    if (usable) {
      row.normalized_value = normalized.value;
      row.rejection_reason = "available";
    } else if (not_fresh_reason) {
      row.rejection_reason = std::move(*not_fresh_reason);
    } else {
      row.rejection_reason = std::string(range.reason != "ok" ? range.reason : normalized.reason);
    }
    // An unverified candidate keeps its normalised value in the reported row but does not become a
    // valid candidate, so it can never be selected. grade() looks for this reason text.
    if (usable && contains(definition.unverified_candidates, name)) {
      row.rejection_reason = "semantic_evidence_pending";
    } else if (usable) {
      // The value is moved here, so the copy into the row above has to come first.
      state.valid_candidates.push_back({place, std::move(normalized.value)});
    }
    state.raw_rows.push_back(std::move(row));
  }
}

using Valid = TimeFreeReading::Valid;

bool any_set(const std::vector<Valid>& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [](const Valid& pair) { return is_set(pair.value); });
}

// Stage 2: the source, by aggregate or candidate order, else the sample. The selected name
// is written into `room` (a text of an earlier reading's), which it then holds.
void choose_source(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                   const ReadingInputs& inputs, TimeFreeReading& state, std::string& room) {
  // One pass over the valid candidates gathers what the aggregates need: how many are exact,
  // whether any of those is set, and the first generic one by precedence.
  std::size_t exact_count = 0;
  bool exact_set = false;
  const Valid* first_generic = nullptr;
  for (const Valid& pair : state.valid_candidates) {
    if (is_exact(definition, pair.place)) {
      ++exact_count;
      exact_set = exact_set || is_set(pair.value);
    } else if (first_generic == nullptr) {
      first_generic = &pair;
    }
  }
  // Callers write the name into `room` first, and this moves it out. A second call for the same
  // reading would need it written again.
  const auto select = [&state, &room](Json value, std::optional<std::size_t> place) {
    state.selected_source = std::move(room);
    state.selected_place = place;
    state.value = std::move(value);
  };
  const auto select_candidate = [&](const Valid& pair) {
    room.assign(definition.candidates[pair.place]);
    select(pair.value, pair.place);
  };
  // A derived value belongs to no single candidate, so it gets a name of its own, "derived." with
  // profile and sensor, and no place.
  const auto select_derived = [&](bool value) {
    room.assign(DERIVED_PREFIX).append(config.profile()).append("_").append(definition.name);
    select(Json(value), std::nullopt);
  };
  // The value is an "any", so it can be trusted as false only when each exact part has reported.
  // Of four exact switches, four valid ones with one set give true; three valid ones are only
  // partial, and no generic value replaces them. A generic candidate counts only when no exact one
  // is valid.
  if (definition.aggregate == "all_exact_any") {
    if (exact_count != 0 && exact_count == definition.exact_candidates.size()) {
      select_derived(exact_set);
    } else if (exact_count != 0) {
      state.partial_exact = true;
    } else if (first_generic != nullptr) {
      select_candidate(*first_generic);
    }
    return;
  }
  // Here each candidate not marked unverified has to be valid. Unverified ones never enter
  // valid_candidates, so comparing the two counts is enough. A shortfall is partial, or simply
  // missing when none is valid.
  if (definition.aggregate == "all_verified_any") {
    const auto verified = static_cast<std::size_t>(std::count_if(
        definition.candidates.begin(), definition.candidates.end(),
        [&definition](const std::string& name) { return !contains(definition.unverified_candidates, name); }));
    if (verified > 0 && state.valid_candidates.size() == verified) {
      select_derived(any_set(state.valid_candidates));
    } else {
      state.partial_exact = !state.valid_candidates.empty();
    }
    return;
  }
  // Valid candidates are kept in candidate order, so the front one has the highest precedence.
  if (!state.valid_candidates.empty()) {
    select_candidate(state.valid_candidates.front());
    return;
  }
  // The last resort, reached only without an aggregate and without a valid candidate. An attribute
  // the sample does not know gives null, which normalize() rejects, so nothing is selected.
  if (definition.sample_attr && !definition.sample_attr->empty() && inputs.sample != nullptr) {
    const std::optional<TelemetryField> field = telemetry_sample_field(*definition.sample_attr);
    const Json raw = field ? inputs.sample->field_json(*field) : Json(nullptr);
    Normalized normalized = normalize(&raw, definition);
    if (normalized.ok && valid(normalized.value, definition).ok) {
      room.assign(SAMPLE_PREFIX).append(*definition.sample_attr);
      select(std::move(normalized.value), std::nullopt);
    }
  }
}

// Clears value, source, place and kind together, so later stages cannot report a value for a
// source that was taken away.
void drop_selection(TimeFreeReading& state) {
  state.selected_source.reset();
  state.selected_place.reset();
  state.value = nullptr;
  state.kind = "none";
}

// Stages 3 and 4: support, confidence and reason; then a disagreement of exact and generic values.
void grade(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition, const ReadingInputs& inputs,
           TimeFreeReading& state) {
  // Writes kind, support, confidence and reason for every case, which is why
  // time_free_reading_into need not reset them. The tests run from the strongest obstacle to the
  // weakest: gate, partial aggregate, then missing source.
  const std::string& profile = config.profile();
  state.kind = source_kind(state.selected_source, definition, profile);
  state.support = "supported";
  state.confidence = state.kind == profile || state.kind == "derived" ? definition.source_confidence : "medium";
  state.reason = "selected_source_available";
  // A sensor bound to a variant cannot be read while the variant is unknown, even if its source
  // gave a value.
  const bool variant_blocked = definition.variant_scope != "common" && inputs.variant == config.unknown_variant();
  if (!inputs.allowed || variant_blocked) {
    drop_selection(state);
    state.support = "unavailable";
    state.confidence = "unknown";
    // With both obstacles present, the reason names the variant and not the profile.
    state.reason = variant_blocked ? "variant_specific_source_gated" : "profile_mismatch_" + profile + "_sources_gated";
  } else if (state.partial_exact) {
    drop_selection(state);
    state.support = "partially_supported";
    state.confidence = "low";
    state.reason = definition.aggregate == "all_verified_any" ? "required_verified_components_missing"
                                                              : "required_exact_components_missing";
  } else if (!state.selected_source) {
    state.support = definition.support_when_missing;
    state.confidence = "unknown";
    const bool unverified_observed =
        std::any_of(state.raw_rows.begin(), state.raw_rows.end(), [](const RawCandidateObservation& row) {
          return row.present && row.rejection_reason == "semantic_evidence_pending";
        });
    // A value that was seen but lacks proof of its meaning tells more than "missing", so it is
    // reported first.
    if (unverified_observed) {
      state.reason = "candidate_observed_semantic_evidence_pending";
    } else if (state.support == "unsupported") {
      state.reason = "no_verified_" + profile + "_source";
    } else {
      state.reason = "source_missing";
    }
  }

  // A disagreement matters only for a reading that has a source; gated and partial ones have
  // dropped theirs above.
  if (!state.selected_source) return;
  const Json* first_exact = nullptr;
  bool differs = false;
  for (const Valid& pair : state.valid_candidates) {
    if (is_exact(definition, pair.place)) {
      if (first_exact == nullptr) first_exact = &pair.value;
    }
  }
  if (first_exact == nullptr) return;
  // Generic values are held against the first exact one. An exact true with a generic 0 is a
  // conflict, an exact true with a generic 1 is not. Exact values that differ among themselves
  // raise none here.
  for (const Valid& pair : state.valid_candidates) {
    if (!is_exact(definition, pair.place) && !values_equal(pair.value, *first_exact)) differs = true;
  }
  if (differs) {
    // The selected source stays; only the grade says the candidates disagree.
    state.support = "conflicted";
    state.confidence = "low";
    state.reason = "candidate_conflict_selected_precedence";
  }
}

// Age in whole milliseconds: an epoch of 100.25 and a source at 100.0 give 250.
std::int64_t age_in_ms(double epoch, double source_epoch) {
  const double age = (epoch - source_epoch) * 1000.0;
  // Written as a negation so that NaN also gives 0, along with a source epoch ahead of the
  // packet's.
  if (!(age > 0.0)) return 0;
  // An absurd epoch from a packet saturates instead of overflowing.
  return pyfloat::round_to_int(age).value_or(std::numeric_limits<std::int64_t>::max());
}

// The source a reading of the two parts names: a substitute's, else the chosen one; nullptr for none.
const std::string* judged_source(const ProfileSensorDefinition& definition, const TimeFreeReading& reading,
                                 const AgeVerdict& age) {
  // The pointer leads into the definition or the reading, so both have to outlive it.
  if (age.substitute) return &definition.candidates[*age.substitute];
  return reading.selected_source ? &*reading.selected_source : nullptr;
}

// Stage 6: the reported candidate rows, marked in place.
void mark_rows(const ProfileSensorDefinition& definition, std::vector<RawCandidateObservation>& rows,
               const std::string* selected) {
  // Cuts the list from the end, so the rows that remain still line up with the candidates by
  // index.
  rows.resize(std::min(rows.size(), MAX_REPORTED_CANDIDATES));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RawCandidateObservation& row = rows[i];
    const std::string& source = definition.candidates[i];
    // Matched by name. A derived or sample source matches no candidate, so in that case usable
    // rows end as "lower_precedence".
    row.selected = selected != nullptr && source == *selected;
    if (row.selected) {
      row.rejection_reason = "selected";
    } else if (!contains(definition.unverified_candidates, source) && row.present &&
               !row.normalized_value.is_null()) {
      row.rejection_reason = "lower_precedence";
    }
  }
}

// The reading of the two parts written over `out`: the parts' texts moved from an rvalue
// `reading`, copied into the room of `out`'s from an lvalue.
template <class Reading>
void compose_into(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition, bool allowed,
                  Reading&& reading, const AgeVerdict& age, SensorReading& out) {
  // A substitute is a candidate judged stale where nothing was selected. Its name goes into the
  // reading, so the kind has to be worked out again.
  if (age.substitute) {
    out.selected_source = definition.candidates[*age.substitute];
    out.selected_source_kind = source_kind(out.selected_source, definition, config.profile());
  } else {
    // Forwarding the same reading several times is sound because each use moves one member only.
    out.selected_source = std::forward<Reading>(reading).selected_source;
    out.selected_source_kind = std::forward<Reading>(reading).kind;
  }
  // A stale reading loses its value and grade but keeps its source, so it can still be seen which
  // source went stale.
  if (age.stale) {
    out.value = nullptr;
    out.normalized_value = nullptr;
    out.support = "unavailable";
    out.confidence = "unknown";
    out.reason = age.stale_reason;
  } else {
    // This copy has to come before the next line, which may move the value away.
    out.value = reading.value;
    out.normalized_value = std::forward<Reading>(reading).value;
    out.support = std::forward<Reading>(reading).support;
    out.confidence = std::forward<Reading>(reading).confidence;
    out.reason = std::forward<Reading>(reading).reason;
  }
  out.observed_at = age.observed_at;
  out.age_ms = age.age_ms;
  out.is_stale = age.stale;
  // Valid asks for a source and freshness, not for a support of "supported": a conflicted reading
  // is valid too.
  out.is_valid = out.selected_source.has_value() && !age.stale;
  out.raw_candidates = std::forward<Reading>(reading).raw_rows;
  mark_rows(definition, out.raw_candidates, out.selected_source ? &*out.selected_source : nullptr);
  out.adapter_profile = allowed ? config.profile() : "unknown";
  // Only a generic source counts as a fallback; sample sources are of that kind as well.
  out.fallback_used = out.selected_source_kind == "generic" && definition.fallback_policy != "none";
  // The definition's texts are none of the two parts'.
  out.name.clear();
  out.unit.reset();
  out.fallback_reason.clear();
  out.last_transition_at.reset();
  out.group.clear();
  out.consumers.clear();
}

}  // namespace

void view_candidates(const ProfileSensorDefinition& definition, const ReadingInputs& inputs,
                     std::vector<CandidateView>& out) {
  // A null payload is read as an empty one, but inputs.freshness has to be set. The views point
  // into the payload and the freshness, so they last no longer than those.
  const Json& payload = inputs.payload != nullptr ? *inputs.payload : json_empty_object();
  out.resize(definition.candidates.size());
  for (std::size_t place = 0; place < definition.candidates.size(); ++place) {
    const std::string& name = definition.candidates[place];
    // The index saves scanning the payload for each name. Both lookups use the same exact-first
    // rule.
    out[place].raw = inputs.index != nullptr ? lookup(*inputs.index, name) : lookup(payload, name);
    out[place].entry = listener_freshness_entry_of(*inputs.freshness, name);
  }
}

void view_candidates(const ProfileSensorDefinition& definition, const ReadingInputs& inputs,
                     const std::vector<const Json*>& raws, const std::size_t* entry_places,
                     std::vector<CandidateView>& out) {
  // For values already looked up: `raws` needs one pointer per candidate, in candidate order, null
  // for absent. Places for the entries are optional; without them each entry is found by name.
  out.resize(definition.candidates.size());
  for (std::size_t place = 0; place < definition.candidates.size(); ++place) {
    const std::string& name = definition.candidates[place];
    out[place].raw = raws[place];
    out[place].entry = entry_places != nullptr ? listener_freshness_entry_at(*inputs.freshness, entry_places[place], name)
                                               : listener_freshness_entry_of(*inputs.freshness, name);
  }
}

// Tells whether a candidate looks the same to observe_candidates as when the key was assigned. The
// key covers what that stage reads from a view: the raw value, whether there is an entry, whether
// it is declared not fresh, and the reason for that. Age is no part of it.
bool TimeFreeCandidateKey::matches(const CandidateView& view) const {
  if (present != (view.raw != nullptr) || (view.raw != nullptr && !same_json(value, *view.raw))) return false;
  if (!view.entry) return entry == Entry::none;
  if (!view.entry.declared_not_fresh()) return entry == Entry::listed;
  return entry == Entry::not_fresh && not_fresh_reason == reason_text_or(view.entry, "expired");
}

// Has to store exactly what matches() compares, with the same "expired" fallback. The value is
// copied, so the key outlives the packet.
void TimeFreeCandidateKey::assign(const CandidateView& view) {
  present = view.raw != nullptr;
  value = present ? *view.raw : Json(nullptr);
  entry = !view.entry ? Entry::none : (view.entry.declared_not_fresh() ? Entry::not_fresh : Entry::listed);
  not_fresh_reason = entry == Entry::not_fresh ? reason_text_or(view.entry, "expired") : std::string();
}

TimeFreeReading time_free_reading(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                                  const ReadingInputs& inputs, const std::vector<CandidateView>& candidates) {
  TimeFreeReading out;
  time_free_reading_into(config, definition, inputs, candidates, out);
  return out;
}

// Runs the stages that need no time and writes over `out`, whose vectors keep their room from
// sensor to sensor.
void time_free_reading_into(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                            const ReadingInputs& inputs, const std::vector<CandidateView>& candidates,
                            TimeFreeReading& out) {
  // Taken before the reset below, so the selected name can be written into memory that already
  // exists.
  std::string room = out.selected_source ? std::move(*out.selected_source) : std::string();
  out.raw_rows.clear();
  out.valid_candidates.clear();
  out.with_entry.clear();
  out.partial_exact = false;
  out.selected_source.reset();
  out.selected_place.reset();
  out.value = nullptr;
  // The order is fixed: the choice needs the valid candidates, and the grade needs the choice and
  // the raw rows.
  observe_candidates(definition, candidates, out);
  choose_source(config, definition, inputs, out, room);
  grade(config, definition, inputs, out);
}

// Stage 5: the selected source's listener entry, a not-fresh substitute when nothing is
// selected, its age and staleness.
void judge_age(const ProfileSensorDefinition& definition, const ReadingInputs& inputs, const TimeFreeReading& reading,
               const std::vector<CandidateView>& candidates, AgeVerdict& out) {
  // Results go into `out`, which may come from an earlier sensor, so the members that are not
  // written on every path are reset first.
  const auto entry_of = [&candidates](std::size_t place) { return candidates[place].entry; };
  FreshnessEntryView entry;
  out.substitute.reset();
  out.age_ms.reset();
  out.stale = false;
  out.stale_reason.clear();
  // The place of the candidate whose own entry `entry` is, when it is one: its view holds
  // the entry a lookup of its name finds.
  std::optional<std::size_t> own;
  // Only a candidate has a place. Sample and derived sources are looked up by name instead.
  if (reading.selected_source) {
    if (reading.selected_place) {
      own = reading.selected_place;
      entry = entry_of(*own);
    } else {
      entry = listener_freshness_entry_of(*inputs.freshness, *reading.selected_source);
    }
    // The listener does not know a derived name as a rule, so the stalest of the valid exact
    // components speaks for it. One old component is enough to make the whole value old.
    if (!entry && reading.selected_source->starts_with(DERIVED_PREFIX)) {
      own.reset();
      std::vector<std::size_t> components;
      for (const Valid& pair : reading.valid_candidates) {
        if (!is_exact(definition, pair.place)) continue;
        for (const std::size_t place : reading.with_entry) {
          if (definition.candidates[place] == definition.candidates[pair.place]) components.push_back(place);
        }
      }
      if (const std::size_t* found = stalest(components, entry_of)) entry = entry_of(*found);
    }
  } else {
    // Nothing is selected, but the listener may have declared a candidate not fresh. The stalest
    // of these is named as the source and the reading is stale, not just missing. An entry that
    // was never observed does not qualify, since it had no value to go stale.
    std::vector<std::size_t> invalidated;
    for (const std::size_t place : reading.with_entry) {
      const FreshnessEntryView& listed = candidates[place].entry;
      if (listed.declared_not_fresh() && reason_text_or(listed, "") != "never_observed") invalidated.push_back(place);
    }
    if (const std::size_t* substitute = stalest(invalidated, entry_of)) {
      own = out.substitute = *substitute;
      entry = entry_of(*substitute);
      out.stale = true;
    }
  }
  const std::string* selected = judged_source(definition, reading, out);
  if (selected != nullptr) {
    // Epochs that are no finite number are passed over as if absent.
    std::optional<double> source_epoch;
    if (inputs.epochs_from_freshness) {
      // The epoch is read under the source's own name: a "sample." name's entry was found
      // without the prefix, so it is not the one read.
      source_epoch = own && !selected->starts_with(SAMPLE_PREFIX) ? observed_epoch_of(entry)
                                                                  : listener_observed_epoch(*inputs.freshness, *selected);
      // A non-finite epoch is dropped here so that the entry's own epoch can still be tried below.
      if (source_epoch && !std::isfinite(*source_epoch)) source_epoch.reset();
    } else {
      source_epoch = number(find_entry(inputs.source_observed_epochs, *selected));
    }
    if (!source_epoch) {
      Json scratch;
      source_epoch = number(entry.member(CoverageFreshnessMember::last_observed_epoch, scratch));
    }
    // With no epoch from any place the age is 0, as if the source had been observed with the
    // packet.
    out.age_ms = age_in_ms(inputs.epoch, source_epoch.value_or(inputs.epoch));
    // Either the listener or the age can make a reading stale. The limit itself still counts as
    // fresh: with a limit of 2000 ms, 2000 passes and 2001 is stale.
    if (entry.declared_not_fresh() || *out.age_ms > freshness_limit_ms(definition.freshness_class)) {
      out.stale = true;
    }
    if (out.stale) out.stale_reason = reason_text_or(entry, "selected_source_stale");
  }
  // Without an observation time in the entry, the packet's own time is used. A time that is not
  // text is written as text.
  const Json* observed = entry.member_into(CoverageFreshnessMember::last_observed_at, out.observed_member);
  if (!is_set(observed)) {
    // Copied into the room of the text held, as most readings of a packet have no entry.
    if (inputs.epoch_utc != nullptr) {
      out.observed_at = *inputs.epoch_utc;
    } else {
      out.observed_at = utc_iso(inputs.epoch);
    }
  } else if (observed->is_string()) {
    out.observed_at = observed->get_ref<const std::string&>();
  } else {
    out.observed_at = text_of(*observed);
  }
}

// Takes the reading by value and moves its parts out, so the caller has to hand over one it no
// longer needs.
SensorReading compose_reading(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                              bool allowed, TimeFreeReading reading, const AgeVerdict& age) {
  SensorReading out;
  compose_into(config, definition, allowed, std::move(reading), age, out);
  return out;
}

// Leaves `reading` whole, so the same time-free part can be composed again with another age.
void compose_reading_into(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition, bool allowed,
                          const TimeFreeReading& reading, const AgeVerdict& age, SensorReading& out) {
  compose_into(config, definition, allowed, reading, age, out);
}

// Gives the verdict that freshness_verdict would read from the composed reading, without composing
// it. A change to how compose_into treats stale readings has to be made here too.
void write_freshness_verdict(const ProfileSensorDefinition& definition, const TimeFreeReading& reading,
                             const AgeVerdict& age, FreshnessVerdict& out) {
  const std::string* selected = judged_source(definition, reading, age);
  if (selected != nullptr) {
    out.selected_source.assign(*selected);
  } else {
    out.selected_source.clear();
  }
  // Composing a stale reading turns its support into "unavailable", so staleness has to hide a
  // conflict here as well.
  out.conflicted = !age.stale && reading.support == "conflicted";
  out.stale = age.stale;
  out.valid = selected != nullptr && !age.stale;
  out.age_ms = age.age_ms ? Json(*age.age_ms) : Json(nullptr);
  assign_json_text(out.reason, age.stale ? age.stale_reason : reading.reason);
}

// The complete reading of one sensor, with the definition's texts already in place.
SensorReading reading(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                      const ReadingInputs& inputs) {
  SensorReading out = reading_without_texts(config, definition, inputs);
  put_definition_texts(out, definition);
  return out;
}

// Needs a composed reading: fallback_used decides the fallback reason, and the raw candidates get
// their source names by index, which works because they are the leading part of
// definition.candidates.
void put_definition_texts(SensorReading& reading, const ProfileSensorDefinition& definition) {
  reading.name = definition.name;
  reading.unit = definition.unit;
  for (std::size_t i = 0; i < reading.raw_candidates.size(); ++i) reading.raw_candidates[i].source = definition.candidates[i];
  reading.fallback_reason = reading.fallback_used ? definition.fallback_policy : std::string();
  reading.group = definition.group;
  reading.consumers = definition.consumers;
}

SensorReading reading_without_texts(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                                    const ReadingInputs& given) {
  // The stages read the freshness through a view: one of the payload's own when none is given.
  std::optional<ListenerFreshness> own;
  // A copy, so that the view can be filled in without touching the caller's inputs. `own` is
  // declared outside so that the view lasts until the reading is composed.
  ReadingInputs inputs = given;
  if (inputs.freshness == nullptr) inputs.freshness = &own.emplace(inputs.payload, nullptr);
  std::vector<CandidateView> candidates;
  view_candidates(definition, inputs, candidates);
  // Time-free part first, then the age, then both together. The candidate views are used by the
  // first two steps and have to stay unchanged between them.
  TimeFreeReading chosen = time_free_reading(config, definition, inputs, candidates);
  AgeVerdict age;
  judge_age(definition, inputs, chosen, candidates, age);
  return compose_reading(config, definition, inputs.allowed, std::move(chosen), age);
}

}  // namespace profile_sensor_coverage

// ---- the readings builder ----

namespace {

// The caller's epochs over the packet's own. A reading looks a selected source up in the
// epochs it is given and then in that source's listener entry, which gives the packet's
// epoch for it, so the packet's table is merged in only where a key of its own carries the
// "sample." prefix and the two lookups could part.
// With epochs read from the freshness, the caller's are those of every entry, written out
// here only when they are merged.
const Json* merged_source_epochs(const ListenerFreshness& freshness, const Json* caller, bool epochs_from_freshness,
                                 Json& merged, SampleKeyMemo* memo) {
  // The usual case: no field name starts with the prefix, so the caller's table is returned
  // untouched, and null stays null. The memo, when given, answers the same question.
  if (!(memo != nullptr ? memo->any_sample_key(freshness) : freshness.any_key_starts_with("sample."))) return caller;
  // The packet's epochs go in first and the caller's are written over them, so the caller wins for
  // a source that both have.
  merged = profile_sensor_coverage::source_observed_epochs_of(freshness);
  if (epochs_from_freshness) {
    freshness.for_each([&](std::string_view field, const FreshnessEntryView& /*entry*/) {
      if (const std::optional<double> epoch = listener_observed_epoch(freshness, field)) merged[field] = *epoch;
    });
  } else if (caller != nullptr && caller->is_object()) {
    for (const auto& [source, epoch] : caller->items()) merged[source] = epoch;
  }
  // Points at the argument `merged`, which has to live as long as the result is used.
  return &merged;
}

}  // namespace

namespace profile_sensor_coverage {

// Works out once per packet what all sensors share: the time, the three profile names, whether the
// profile may be read, and the variant.
PacketReadingContext packet_reading_context(const ProfileCoverageConfig& config,
                                            const ProfileSensorReadingsArguments& arguments, const Json& payload) {
  PacketReadingContext context;
  context.epoch = arguments.observed_epoch ? *arguments.observed_epoch : iso_time::now_unix_seconds();
  const auto given = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  // Absent or empty gives "default", but blanks alone pass the test and are trimmed to an empty
  // name.
  context.configured =
      given(arguments.configured_profile) ? text::lower_trimmed(*arguments.configured_profile) : "default";
  context.detected = given(arguments.detected_profile) ? text::lower_trimmed(*arguments.detected_profile) : "";
  // The caller's effective text is chosen before it is normalised, so blanks alone win and normalise to "".
  if (given(arguments.effective_profile)) {
    context.effective = text::lower_trimmed(*arguments.effective_profile);
  } else if (!context.detected.empty()) {
    context.effective = context.detected;
  } else if (!context.configured.empty()) {
    context.effective = context.configured;
  } else {
    // Reached only when nothing was detected and the configured name consisted of blanks.
    context.effective = "default";
  }
  const std::string& profile = config.profile();
  // An override decides outright. Otherwise one match among the three names is enough. They are in
  // lower case and trimmed, so config.profile() has to be written that way.
  context.allowed = arguments.allowed_override ? *arguments.allowed_override
                                               : profile == context.configured || profile == context.detected ||
                                                     profile == context.effective;
  // The detector runs only when the caller gives no variant.
  context.variant = arguments.variant ? *arguments.variant : config.detect_variant(payload);
  context.epoch_utc = utc_iso(context.epoch);
  return context;
}

PacketReadings::PacketReadings(const ProfileCoverageConfig& config, const ProfileSensorReadingsArguments& arguments,
                               const Json& payload, SampleKeyMemo* memo)
    : context(packet_reading_context(config, arguments, payload)),
      freshness(&payload, arguments.typed_freshness),
      index(payload, CaselessFold::casefold, CaselessWins::first) {
  // Fills merged_epochs only when a merge is needed; otherwise it returns the caller's own
  // pointer.
  const Json* epochs = merged_source_epochs(freshness, arguments.source_observed_epochs, arguments.epochs_from_freshness,
                                            merged_epochs, memo);
  // Merged epochs are written out whole, so they are read as given.
  const bool epochs_from_freshness = arguments.epochs_from_freshness && epochs != &merged_epochs;
  // The inputs point at members of this object, among them the freshness view, so they hold only
  // while the object stays where it is.
  inputs = context.inputs(payload, index, arguments.sample, epochs, &freshness, epochs_from_freshness);
}

void fill_snapshot_header(ProfileCoverageSnapshot& snapshot, const ProfileCoverageConfig& config,
                          const ProfileSensorReadingsArguments& arguments, const PacketReadingContext& context,
                          const Json& payload) {
  // Fills the fields that do not depend on the sensors. Groups, summary and the three name lists
  // are left alone, so it can run before or after the rows are placed.
  const ConnectorHealth health = connector(payload);
  snapshot.schema = config.coverage_schema();
  snapshot.generated_at_utc = context.epoch_utc;
  snapshot.client_version = app_meta::APP_CLIENT_VERSION;
  snapshot.connector_version = health.version;
  snapshot.connector_health = std::string(health.health);
  snapshot.aircraft_detection = ProfileAircraftDetection{
      .configured_profile = context.configured,
      .detected_profile = context.detected.empty() ? std::nullopt : std::optional<std::string>(context.detected),
      .effective_profile = context.effective,
      .profile_lock = arguments.session_profile_locked,
      .variant = context.variant};
  snapshot.variant = context.variant;
  // Says "unknown" when the profile's sources are gated, while effective_profile still names the
  // aircraft that was found.
  snapshot.adapter_profile = context.allowed ? config.profile() : "unknown";
  snapshot.effective_profile = context.effective;
  snapshot.session_profile_locked = arguments.session_profile_locked;
  snapshot.manifest = config.manifest();
  // Rows hold bare pointers to their definitions. Sharing the vector keeps them good after the
  // config is gone.
  snapshot.definitions = config.shared_definitions();
}

ProfileCoverageRow sensor_row(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                              const ReadingInputs& inputs) {
  // The reading stays without the definition's texts, and the pointer lets to_dict add them later.
  // The definition must therefore outlive the row.
  ProfileCoverageRow row{reading_without_texts(config, definition, inputs), {}, std::string(inputs.variant), &definition};
  if (inputs.freshness != nullptr) {
    row.freshness = listener_freshness_diagnostics_of(freshness_verdict(row.reading), *inputs.freshness, definition);
  } else {
    const Json& payload = inputs.payload != nullptr ? *inputs.payload : json_empty_object();
    row.freshness = listener_freshness_diagnostics(freshness_verdict(row.reading), payload, definition);
  }
  return row;
}

// Makes the same row as sensor_row in buffers that are used again. inputs.freshness has to be set
// and `raws` has to hold one pointer per candidate. What is in `row` and `scratch` beforehand does
// not matter, as each step overwrites its part.
void refill_sensor_row(const ProfileCoverageConfig& config, const ProfileSensorDefinition& definition,
                       const ReadingInputs& inputs, const std::vector<const Json*>& raws, SensorRowScratch& scratch,
                       ProfileCoverageRow& row) {
  view_candidates(definition, inputs, raws, nullptr, scratch.views);
  time_free_reading_into(config, definition, inputs, scratch.views, scratch.reading);
  judge_age(definition, inputs, scratch.reading, scratch.views, scratch.age);
  compose_reading_into(config, definition, inputs.allowed, scratch.reading, scratch.age, row.reading);
  // The verdict comes from the two parts, which saves reading it back from the row.
  write_freshness_verdict(definition, scratch.reading, scratch.age, scratch.verdict);
  write_listener_freshness_diagnostics(scratch.verdict, *inputs.freshness, definition, row.freshness);
  row.variant.assign(inputs.variant);
  row.definition = &definition;
}

// Gives for each definition the index of its group, and makes the groups in the order of first
// appearance. Sensors of groups A, A, B, A give 0, 0, 1, 0. `groups` has to be empty on entry,
// because `sizes` counts only the groups made here.
std::vector<std::size_t> lay_out_groups(std::vector<ProfileCoverageGroup>& groups,
                                        const std::vector<ProfileSensorDefinition>& definitions) {
  std::vector<std::size_t> positions;
  std::vector<std::size_t> sizes;
  positions.reserve(definitions.size());
  for (const ProfileSensorDefinition& definition : definitions) {
    // Tables list a group's sensors together, so the last group is nearly always the one.
    std::size_t position = groups.size();
    if (!groups.empty() && groups.back().group == definition.group) {
      position = groups.size() - 1;
    } else {
      // For a group that comes back after another one; the scan finds it and no second group of
      // that name is made.
      for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].group == definition.group) position = i;
      }
    }
    if (position == groups.size()) {
      groups.push_back(ProfileCoverageGroup{definition.group, {}});
      sizes.push_back(0);
    }
    sizes[position] += 1;
    positions.push_back(position);
  }
  // Room for all rows is reserved at once, so adding them later moves none.
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i].rows.reserve(sizes[i]);
  return positions;
}

// Adds the row and enters it in the summary and the name lists. The names come from the definition
// because the row's reading may not carry its own.
void place_row(ProfileCoverageSnapshot& snapshot, std::size_t group_position, const ProfileSensorDefinition& definition,
               ProfileCoverageRow row) {
  // The reference is to the row in its final place, since the argument has been moved from.
  const SensorReading& reading = snapshot.groups[group_position].rows.emplace_back(std::move(row)).reading;
  snapshot.coverage_summary.count(definition.required, reading);
  if (reading.support == "unsupported") snapshot.unsupported.push_back(definition.name);
  if (reading.support == "unavailable") snapshot.unavailable.push_back(definition.name);
  if (reading.support == "conflicted") snapshot.conflicts.push_back(definition.name);
}

}  // namespace profile_sensor_coverage

// Builds the snapshot of one packet from start to end. A sensor without a source still gets a row,
// so the rows always match the definitions in number.
ProfileCoverageSnapshot build_profile_sensor_readings(const ProfileCoverageConfig& config,
                                                      const ProfileSensorReadingsArguments& arguments) {
  namespace coverage = profile_sensor_coverage;
  // A payload that is null or no object is read as empty, so the sensors fall back on the sample
  // or count as missing.
  const Json& payload =
      arguments.payload != nullptr && arguments.payload->is_object() ? *arguments.payload : json_empty_object();
  const coverage::PacketReadings packet(config, arguments, payload);
  const coverage::ReadingInputs& inputs = packet.inputs;

  ProfileCoverageSnapshot snapshot;
  // The groups come first, because place_row addresses them by index.
  const std::vector<std::size_t> group_positions = coverage::lay_out_groups(snapshot.groups, config.definitions());
  for (std::size_t i = 0; i < config.definitions().size(); ++i) {
    const ProfileSensorDefinition& definition = config.definitions()[i];
    coverage::place_row(snapshot, group_positions[i], definition, coverage::sensor_row(config, definition, inputs));
  }
  coverage::fill_snapshot_header(snapshot, config, arguments, packet.context, payload);
  return snapshot;
}

}  // namespace flyvane_v2::core
