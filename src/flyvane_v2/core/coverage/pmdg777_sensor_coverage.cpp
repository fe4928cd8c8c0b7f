// The PMDG 777 member's variant detector, value rules, per-sensor reading and readings builder.
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace pmdg777_sensor_coverage {

namespace {

using profile_sensor_coverage::number;
using profile_sensor_coverage::values_equal;

// pmdg777_reading compares this with definition.name. The sensor so named is combined from its
// exact candidates, while the others take the first usable source, so the spelling must match the
// table row exactly.
constexpr std::string_view P777_LANDING_LIGHTS = "landing_lights_on";
// The cap applies when rows are copied into the reading, after selection. A candidate past the
// sixteenth can therefore still be selected, though no reported row then shows it.
constexpr std::size_t P777_REPORTED_CANDIDATES = 16;

Normalized p777_ok(Json value) { return {std::move(value), true, "ok"}; }
// The reason is kept as a view, so callers must pass text that outlives the result, as the string
// literals here do.
Normalized p777_bad(std::string_view reason) { return {Json(), false, reason}; }

// A whole number of the selector positions, else nothing.
std::optional<std::int64_t> p777_position(const std::optional<double>& numeric) {
  // These tests must come before the cast, because converting a double outside the integer's range
  // is undefined. NaN fails the trunc comparison since it equals nothing, and infinity passes that
  // but fails the 1e15 bound. So 2.0 gives 2, and 2.5 gives nothing.
  if (!numeric || std::trunc(*numeric) != *numeric || std::fabs(*numeric) > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(*numeric);
}

// Positions must match exactly and are never rounded to the nearest detent: with the 0/50/100 map,
// 50 gives "AUTO" but 49 gives "invalid_selector". A value with no numeric reading ends in that
// same reason, not in "invalid_number".
Normalized p777_selector(const std::optional<double>& numeric, std::initializer_list<std::pair<std::int64_t, Json>> map) {
  const auto position = p777_position(numeric);
  if (position) {
    for (const auto& [raw, decoded] : map) {
      if (raw == *position) return p777_ok(decoded);
    }
  }
  return p777_bad("invalid_selector");
}

}  // namespace

// The kinds are tried one by one, and a kind that matches no branch gets the scalar handling at
// the end, so a misspelt kind in the table raises no error. Null is answered first, which gives it
// the same "missing" under every kind.
Normalized normalize(const Json& value, std::string_view kind) {
  if (value.is_null()) return p777_bad("missing");
  const std::optional<double> numeric = number(value);
  if (kind == "bool") {
    if (value.is_boolean()) return p777_ok(value);
    // An empty optional compares unequal to any number, so a value without a numeric reading drops
    // through to "invalid_bool". So does 2, which "positive_bool" would take as true.
    if (numeric == 0.0) return p777_ok(false);
    if (numeric == 1.0) return p777_ok(true);
    return p777_bad("invalid_bool");
  }
  if (kind == "positive_bool") {
    // Here the number is an amount, not a flag: 0.3 becomes true, 0 becomes false, and -1 is
    // refused rather than read as off.
    if (!numeric || *numeric < 0.0) return p777_bad("invalid_number");
    return p777_ok(*numeric > 0.0);
  }
  if (kind == "int") {
    if (!numeric) return p777_bad("invalid_number");
    const auto whole = p777_position(numeric);
    // The two failures stay apart: a value with no numeric reading was "invalid_number" above,
    // while 3.5 is a number but "invalid_integer".
    return whole ? p777_ok(*whole) : p777_bad("invalid_integer");
  }
  // The division is unconditional, so 50 becomes 0.5 and 1 becomes 0.01. A value that is already a
  // ratio must not come through this kind, which is why pmdg777_reading switches to "ratio" for
  // the sample field.
  if (kind == "percent") return numeric ? p777_ok(*numeric / 100.0) : p777_bad("invalid_number");
  if (kind == "percent_ratio") {
    if (!numeric) return p777_bad("invalid_number");
    // The size of the number decides its scale: 45 becomes 0.45, while 0.45 is kept. The boundary
    // value 1 is kept too, so it means full scale and not one percent.
    return p777_ok(*numeric > 1.0 ? *numeric / 100.0 : *numeric);
  }
  if (kind == "ratio" || kind == "number") return numeric ? p777_ok(*numeric) : p777_bad("invalid_number");
  if (kind == "seatbelt_mode") return p777_selector(numeric, {{0, "OFF"}, {1, "AUTO"}, {2, "ON"}});
  // AUTO (1) counts as on here, just like ON (2). A sensor that must tell them apart needs
  // "seatbelt_mode".
  if (kind == "seatbelt_on") return p777_selector(numeric, {{0, false}, {1, true}, {2, true}});
  if (kind == "switch_29_mode") return p777_selector(numeric, {{0, "OFF"}, {50, "AUTO"}, {100, "ON"}});
  if (kind == "xpdr_mode") {
    if (value.is_string()) {
      // Text is trimmed and upper-cased before the aliases and names are compared, so " standby "
      // ends as "STBY". Text that matches no name is not refused at once but goes on to the
      // numeric selector below.
      std::string mode = text::to_upper(text::strip(value.get_ref<const std::string&>()));
      if (mode == "STANDBY") mode = "STBY";
      if (mode == "XPNDR") mode = "XPDR";
      for (const std::string_view name : {"STBY", "XPDR", "ALT RPTG OFF", "TA ONLY", "TA/RA"}) {
        if (mode == name) return p777_ok(mode);
      }
    }
    return p777_selector(numeric, {{0, "STBY"}, {10, "ALT RPTG OFF"}, {20, "XPDR"}, {30, "TA ONLY"}, {40, "TA/RA"}});
  }
  // Text, booleans and integers keep their JSON type, so an integer is not turned into a
  // floating-point number. Anything else must have a numeric reading or it is "invalid_type".
  if (value.is_string() || value.is_boolean() || value.is_number_integer()) return p777_ok(value);
  return numeric ? p777_ok(*numeric) : p777_bad("invalid_type");
}

// The checks work on the normalised value, so the table's bounds and allowed values must be in
// normalised units: a "percent" sensor that sends 50 is compared as 0.5.
Validity valid_range(const Json& value, const Pmdg777SensorDefinition& definition) {
  if (value.is_null()) return {false, "missing"};
  if (!definition.allowed_values.empty() &&
      std::none_of(definition.allowed_values.begin(), definition.allowed_values.end(),
                   [&value](const Json& allowed) { return values_equal(value, allowed); })) {
    return {false, "invalid_value"};
  }
  // Leaving here when no bound is declared lets text and boolean values pass. With even one bound,
  // a value that has no numeric reading is refused.
  if (definition.min_value.is_null() && definition.max_value.is_null()) return {true, "ok"};
  const std::optional<double> numeric = number(value);
  if (!numeric) return {false, "invalid_number"};
  // Both bounds are inclusive, and either may be left null to keep that side open.
  if (!definition.min_value.is_null() && *numeric < definition.min_value.get<double>()) return {false, "out_of_range"};
  if (!definition.max_value.is_null() && *numeric > definition.max_value.get<double>()) return {false, "out_of_range"};
  return {true, "ok"};
}

std::string source_kind(const std::optional<std::string>& source, const Pmdg777SensorDefinition& definition) {
  if (!source || source->empty()) return "none";
  const auto in = [&source](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), *source) != names.end();
  };
  // The exact list must be tested first: those names are candidates as well, and the test for
  // "generic" below would otherwise claim them and cost the reading its high confidence.
  if (in(definition.exact_candidates)) return std::string(PMDG777_PROFILE);
  if (source->starts_with("derived.")) return "derived";
  if (source->starts_with("sample.") || in(definition.candidates)) return "generic";
  return "diagnostic";
}

std::optional<std::string> connector_version(const Json& payload) {
  const Json* identity = find_entry(payload, "connector_identity");
  if (identity == nullptr || !identity->is_object()) return std::nullopt;
  const Json* version = find_entry(*identity, "connector_version");
  if (version == nullptr || !pyjson::truthy(*version)) return std::nullopt;
  // Trimming comes before the cut, so leading blanks do not use up the 64 characters. A version
  // made of blanks alone ends up empty and is reported as unset.
  const std::string text = text::truncate_code_points(
      text::strip(version->is_string() ? version->get<std::string>() : pyfloat::py_str(*version)), 64);
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace pmdg777_sensor_coverage

namespace {

namespace p777 = pmdg777_sensor_coverage;

// A candidate that passed both checks. The source points at the name inside the definition's own
// list, so an entry must not outlive the definition.
struct P777Usable {
  const std::string* source;
  Json value;
  bool exact;
};

bool p777_is_exact(const Pmdg777SensorDefinition& definition, const std::string& name) {
  return std::find(definition.exact_candidates.begin(), definition.exact_candidates.end(), name) !=
         definition.exact_candidates.end();
}

}  // namespace

// Support, confidence and reason are first set as if all were well, then overwritten by later
// stages: the profile gate or a missing source, then a conflict, then staleness. The order
// matters, since a reading that is both conflicted and stale must end as "unavailable".
SensorReading pmdg777_reading(const Pmdg777SensorDefinition& definition, const Pmdg777ReadingInputs& inputs) {
  static const Json empty = Json::object();
  const Json& payload = inputs.payload != nullptr && inputs.payload->is_object() ? *inputs.payload : empty;
  SensorReading reading;
  reading.name = definition.name;
  reading.unit = definition.unit;
  reading.observed_at = inputs.epoch_utc != nullptr ? *inputs.epoch_utc : profile_sensor_coverage::utc_iso(inputs.epoch);
  reading.group = definition.group;
  reading.consumers = definition.consumers;

  // Every candidate is looked up, normalised and range-checked; table order decides.
  std::vector<RawCandidateObservation> rows;
  std::vector<P777Usable> usable;
  for (const std::string& name : definition.candidates) {
    // Both lookups must answer from the same packet, so an index passed in has to be built over
    // this payload. Without one, each candidate name scans the payload.
    const Json* raw = inputs.index != nullptr ? profile_sensor_coverage::lookup(*inputs.index, name)
                                              : profile_sensor_coverage::lookup(payload, name);
    const p777::Normalized normalized = raw != nullptr ? p777::normalize(*raw, definition.value_kind)
                                                       : p777::Normalized{Json(), false, "missing"};
    const p777::Validity range = p777::valid_range(normalized.value, definition);
    const bool ok = normalized.ok && range.ok;
    RawCandidateObservation row{.source = name,
                                .present = raw != nullptr,
                                .value_type = raw != nullptr ? std::optional<std::string>(raw_value_type_name(*raw))
                                                             : std::nullopt,
                                .normalized_value = ok ? normalized.value : Json(),
                                .selected = false,
                                .rejection_reason = ok ? std::string("available") : std::string(range.reason)};
    rows.push_back(std::move(row));
    // Entries are added in candidate order, which is what lets the first one stand for the highest
    // precedence later.
    if (raw != nullptr && ok) usable.push_back({&name, normalized.value, p777_is_exact(definition, name)});
  }
  // These pointers are gathered only once the usable list is complete, because a further push_back
  // could move its elements and leave them dangling.
  std::vector<const P777Usable*> exact_available;
  for (const P777Usable& entry : usable) {
    if (entry.exact) exact_available.push_back(&entry);
  }

  std::optional<std::string> selected;
  Json value;
  // One usable exact switch is enough to commit to the combined path. If three of four are usable,
  // nothing is selected, and neither a generic candidate nor the sample field is tried. With no
  // usable exact switch, the sensor is read like any other.
  const bool aggregate = definition.name == p777::P777_LANDING_LIGHTS && !exact_available.empty();
  if (aggregate) {
    // All four switches or nothing: one missing side is never read as off.
    if (exact_available.size() == definition.exact_candidates.size()) {
      // The "derived." prefix is what source_kind recognises, and it earns the reading high
      // confidence.
      selected = "derived.pmdg777_landing_lights";
      value = std::any_of(exact_available.begin(), exact_available.end(),
                          [](const P777Usable* entry) { return entry->value == true; });
    }
  } else if (!usable.empty()) {
    // Position alone decides here and the exact flag is not consulted, so exact sources win over
    // generic ones only if the table lists them first.
    selected = *usable.front().source;
    value = usable.front().value;
  } else if (definition.sample_attr && inputs.sample != nullptr) {
    const std::optional<TelemetryField> attribute = telemetry_sample_field(*definition.sample_attr);
    const Json field = attribute ? inputs.sample->field_json(*attribute) : Json(nullptr);
    // The sample holds ratios where the packet holds percentages.
    const p777::Normalized normalized =
        p777::normalize(field, definition.value_kind == "percent" ? "ratio" : definition.value_kind);
    value = normalized.value;
    // The "sample." prefix makes source_kind answer "generic", so the reading gets medium
    // confidence and counts as a fallback if the definition has a fallback policy.
    if (normalized.ok && p777::valid_range(normalized.value, definition).ok) selected = "sample." + *definition.sample_attr;
  }

  std::string kind = p777::source_kind(selected, definition);
  reading.support = "supported";
  reading.confidence = kind == "derived" || kind == PMDG777_PROFILE ? "high" : "medium";
  reading.reason = "selected_source_available";
  // The gate comes after the lookup so that the candidate rows still show what the packet held.
  // Clearing the selection also skips the conflict and age checks below, and usable rows are then
  // labelled "lower_precedence".
  if (!inputs.allowed) {
    selected.reset();
    value = Json();
    kind = "none";
    reading.support = "unavailable";
    reading.confidence = "unknown";
    reading.reason = "profile_mismatch_pmdg777_sources_gated";
  } else if (!selected) {
    reading.support = definition.support_when_missing;
    reading.confidence = "unknown";
    reading.reason = aggregate                                        ? "required_exact_components_missing"
                     : definition.support_when_missing == "unsupported" ? "no_verified_pmdg777_source"
                                                                        : "source_missing";
  }

  if (selected) {
    std::vector<const Json*> exact_values;
    std::vector<const Json*> generic_values;
    for (const P777Usable& entry : usable) (entry.exact ? exact_values : generic_values).push_back(&entry.value);
    // The combined landing lights are compared by their combined answer, not by the first switch.
    // With switches off, off, on, off the answer is true, which agrees with a generic true
    // although the first switch is off.
    const Json* compared = kind == "derived" ? &value : (exact_values.empty() ? nullptr : exact_values.front());
    const bool conflict = !exact_values.empty() && !generic_values.empty() &&
                          std::any_of(generic_values.begin(), generic_values.end(), [compared](const Json* generic) {
                            return compared == nullptr || !profile_sensor_coverage::values_equal(*generic, *compared);
                          });
    if (conflict) {
      // A conflict lowers the grade but keeps the selected value, and the reading can still be
      // valid.
      reading.support = "conflicted";
      reading.confidence = "medium";
      reading.reason = "exact_generic_conflict_exact_precedence";
    }
    // A source with no observation time of its own counts as seen with the packet, so its age is
    // 0. Times are looked up by the selected source's name, which for the combined landing lights
    // is the derived name, not that of a switch.
    double source_epoch = inputs.epoch;
    if (inputs.source_observed_epochs != nullptr) {
      if (const std::optional<double> observed =
              profile_sensor_coverage::number(find_entry(*inputs.source_observed_epochs, *selected))) {
        source_epoch = *observed;
      }
    }
    // Seconds become whole milliseconds, and a source time later than the packet is clamped to 0.
    // With the packet at 100.0, a source at 98.5 is 1500 ms old and one at 101.0 is 0 ms old.
    const std::int64_t age = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::nearbyint((inputs.epoch - source_epoch) * 1000.0)));
    reading.age_ms = age;
    // An age equal to the limit still counts as fresh. A stale reading loses its value but keeps
    // its selected source and kind, so a reader can see which source went quiet.
    if (age > freshness_limit_ms(definition.freshness_class)) {
      reading.is_stale = true;
      value = Json();
      reading.support = "unavailable";
      reading.confidence = "unknown";
      reading.reason = "selected_source_stale";
    }
  }

  const std::size_t kept = std::min(rows.size(), p777::P777_REPORTED_CANDIDATES);
  reading.raw_candidates.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    RawCandidateObservation& row = rows[i];
    // Rows carry candidate names, so a selection from the sample field or the combined switches
    // marks none of them unless a candidate has that very name.
    row.selected = selected && row.source == *selected;
    if (row.selected) {
      row.rejection_reason = "selected";
    } else if (row.present && !row.normalized_value.is_null()) {
      // Rows that failed a check hold a null normalised value and keep the reason given at lookup.
      // A usable false is not null, so it is relabelled here.
      row.rejection_reason = "lower_precedence";
    }
    reading.raw_candidates.push_back(std::move(row));
  }
  reading.value = value;
  reading.normalized_value = value;
  reading.selected_source = selected;
  reading.selected_source_kind = kind;
  reading.is_valid = selected.has_value() && !reading.is_stale;
  reading.adapter_profile = inputs.allowed ? std::string(PMDG777_PROFILE) : std::string("unknown");
  // This depends on the kind and not on validity, so a stale generic source is still reported as a
  // fallback.
  reading.fallback_used = kind == "generic" && definition.fallback_policy != "none";
  reading.fallback_reason = reading.fallback_used ? definition.fallback_policy : std::string();
  return reading;
}

std::string detect_pmdg777_variant(const Json& payload) {
  std::string text;
  bool first = true;
  for (const std::string_view key : {"title", "TITLE", "atc_model", "ATC MODEL", "atc_type", "ATC TYPE", "icao",
                                     "aircraft_icao"}) {
    // The separator is added even for absent keys, so neighbouring values are not run together
    // into one word.
    if (!first) text += ' ';
    first = false;
    const Json* value = payload.is_object() ? find_entry(payload, key) : nullptr;
    if (value == nullptr || !pyjson::truthy(*value)) continue;
    text += text::to_lower(text::strip(value->is_string() ? value->get<std::string>()
                                       : value->is_object() || value->is_array() ? pyjson::dumps_compact(*value)
                                                                                 : pyfloat::py_str(*value)));
  }
  const auto holds = [&text](std::initializer_list<std::string_view> tokens) {
    return std::any_of(tokens.begin(), tokens.end(),
                       [&text](std::string_view token) { return text.find(token) != std::string::npos; });
  };
  // The text was lower-cased, so the tokens must be lower case too. This group is tested first and
  // wins if the identity names both variants. Matching is by substring: "PMDG 777-200LR" contains
  // "777-200" and gives "b772", while "PMDG 777F" gives "unknown".
  if (holds({"b77w", "777-300er", "777 300er", "777-300"})) return "b77w";
  if (holds({"b772", "777-200er", "777 200er", "777-200"})) return "b772";
  return "unknown";
}

Json Pmdg777CoverageSnapshot::to_dict() const {
  Json out = Json::object();
  out["schema"] = std::string(PMDG777_SENSOR_COVERAGE_SCHEMA);
  out["generated_at_utc"] = generated_at_utc;
  out["client_version"] = client_version;
  out["connector_version"] = to_json_value(connector_version);
  out["aircraft_detection"] = aircraft_detection;
  out["variant"] = variant;
  out["adapter_profile"] = adapter_profile;
  out["effective_profile"] = effective_profile;
  out["session_profile_locked"] = to_json_value(session_profile_locked);
  out["coverage_summary"] = coverage_summary;
  Json groups_document = Json::object();
  for (const Pmdg777CoverageGroup& group : groups) {
    Json rows = Json::array();
    for (const SensorReading& reading : group.readings) {
      Json row = reading.to_dict();
      row["variant"] = variant;
      rows.push_back(std::move(row));
    }
    // Assignment by name replaces an earlier entry, so two groups with the same name would leave
    // just the later one's rows in the document.
    groups_document[group.group] = std::move(rows);
  }
  out["groups"] = std::move(groups_document);
  out["manifest"] = manifest ? *manifest : Json::array();
  const auto names = [](const std::vector<std::string>& list) {
    Json array = Json::array();
    for (const std::string& name : list) array.push_back(name);
    return array;
  };
  out["unsupported"] = names(unsupported);
  out["unavailable"] = names(unavailable);
  out["conflicts"] = names(conflicts);
  return out;
}

Pmdg777CoverageSnapshot build_pmdg777_sensor_readings(const ProfileSensorReadingsArguments& arguments) {
  // The manifest is built on the first call and then shared by every snapshot through the pointer,
  // so a build does not copy it.
  static const std::shared_ptr<const Json> manifest = std::make_shared<const Json>(pmdg777_sensor_manifest());
  const double epoch = arguments.observed_epoch ? *arguments.observed_epoch : iso_time::now_unix_seconds();
  static const Json empty = Json::object();
  const Json& payload = arguments.payload != nullptr && arguments.payload->is_object() ? *arguments.payload : empty;
  const auto lowered = [](const std::optional<std::string>& profile) {
    return profile ? text::to_lower(text::strip(*profile)) : std::string();
  };
  // A missing or empty configured profile becomes "default", while a missing detected profile
  // stays empty, so that the choice below can pass over it.
  std::string configured = arguments.configured_profile && !arguments.configured_profile->empty()
                               ? lowered(arguments.configured_profile)
                               : std::string("default");
  const std::string detected = lowered(arguments.detected_profile);
  std::string effective = "default";
  // An explicit effective profile wins, then the detected one, then the configured one. With
  // nothing configured and " PMDG777 " detected, the effective profile is "pmdg777".
  if (arguments.effective_profile && !arguments.effective_profile->empty()) {
    effective = lowered(arguments.effective_profile);
  } else if (!detected.empty()) {
    effective = detected;
  } else if (!configured.empty()) {
    effective = configured;
  }
  // Any one of the three names opens the sources, so a configured "pmdg777" is enough even when
  // the effective profile is a different one.
  const bool allowed = configured == PMDG777_PROFILE || detected == PMDG777_PROFILE || effective == PMDG777_PROFILE;

  Pmdg777CoverageSnapshot out;
  out.generated_at_utc = profile_sensor_coverage::utc_iso(epoch);
  out.client_version = app_meta::APP_CLIENT_VERSION;
  out.connector_version = p777::connector_version(payload);
  out.variant = detect_pmdg777_variant(payload);
  out.adapter_profile = allowed ? std::string(PMDG777_PROFILE) : std::string("unknown");
  out.effective_profile = effective;
  out.session_profile_locked = arguments.session_profile_locked;
  out.manifest = manifest;

  ProfileCoverageSummary summary;
  // One folded index and one time text serve every reading of the packet.
  const CaselessIndex index(payload, CaselessFold::casefold, CaselessWins::first);
  // These inputs borrow the payload, the index and the snapshot's time text. That text must be
  // written before the loop and left unchanged while readings are built.
  const Pmdg777ReadingInputs inputs{.payload = &payload,
                                    .sample = arguments.sample,
                                    .allowed = allowed,
                                    .epoch = epoch,
                                    .source_observed_epochs = arguments.source_observed_epochs,
                                    .index = &index,
                                    .epoch_utc = &out.generated_at_utc};
  for (const Pmdg777SensorDefinition& definition : pmdg777_sensor_definitions()) {
    SensorReading reading = pmdg777_reading(definition, inputs);
    // Counting and the three name lists must come before the reading is moved into its group,
    // since a moved-from reading no longer has dependable contents.
    summary.count(definition.required, reading);
    if (reading.support == "unsupported") out.unsupported.push_back(reading.name);
    if (reading.support == "unavailable") out.unavailable.push_back(reading.name);
    if (reading.support == "conflicted") out.conflicts.push_back(reading.name);
    // A new group starts whenever the name differs from the last one, so the table must keep each
    // group's rows together. Rows ordered A, B, A would make three groups, and to_dict would lose
    // the first A.
    if (out.groups.empty() || out.groups.back().group != definition.group) {
      out.groups.push_back({definition.group, {}});
    }
    out.groups.back().readings.push_back(std::move(reading));
  }
  out.coverage_summary = summary.to_dict();
  out.aircraft_detection["configured_profile"] = configured;
  // No detection is reported as null, whereas an absent configured profile appears as "default".
  out.aircraft_detection["detected_profile"] = detected.empty() ? Json(nullptr) : Json(detected);
  out.aircraft_detection["effective_profile"] = effective;
  out.aircraft_detection["profile_lock"] = to_json_value(arguments.session_profile_locked);
  out.aircraft_detection["variant"] = out.variant;
  return out;
}

}  // namespace flyvane_v2::core
