// A sensor's runtime source, freshness and confidence, and the radio-altitude, engine-oil
// and fuel-flow overlays.
#include <algorithm>
#include <cmath>
#include <string>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

// Sensors that may take their source and confidence from engine_state_evidence. Oil temperature
// and the anti-ice keys are left out, so they skip those steps in both functions below.
const Keys kSourceEngineStateKeys{"engines_running", "engine_state", "engine_arrays",    "engine_n1",
                                  "engine_n2",       "engine_egt",   "engine_fuel_flow", "engine_starter"};

// The text of a direct sample field as the selection reads it; absent for null.
std::optional<std::string> source_field_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return text_of(value);
}

// Turns empty text into an absent value, so a missing fallback is not stored as an empty string.
std::optional<std::string> source_non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The output is overwritten even when the word is rejected, so callers may use it only after a
// true result.
bool source_valid_confidence(const Json& value, std::string& out) {
  out = text::to_lower(text_of(value));
  return listed(registry().confidence_values, out);
}

// Accepts JSON numbers only. Numeric strings, booleans, NaN and infinities all become absent,
// which keeps unusable ages out of the result.
std::optional<double> source_finite_number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Only a real JSON boolean counts; 1 or "true" gives an absent flag rather than a guess.
std::optional<bool> source_flag(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

// An engine evidence section's selection: canonical values for fuel flow, raw values for oil.
bool source_section_observed(std::string_view key, const Json& section) {
  // The tests look for null only, so a fuel flow or raw oil value of 0 is still an observation.
  const Json& list = member_or_null(section, key == "engine_fuel_flow" ? "canonical_kg_h_by_engine" : "engines");
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [key](const Json& item) {
    if (key == "engine_fuel_flow") return !item.is_null();
    return item.is_object() && !member_or_null(item, "raw_value").is_null();
  });
}

}  // namespace

// Walks the possible sources from strongest to weakest and returns at the first that qualifies:
// engine sensor evidence, the aircraft profile, the best usable evidence state, sensor-specific
// fields, then field freshness. Moving a block changes which source wins. If none qualifies, the
// default choice is returned.
RuntimeSourceChoice runtime_source(std::string_view key, SampleReader& sample,
                                   const std::vector<Json>& evidence_states, bool profile_observed_current) {
  RuntimeSourceChoice choice;
  // Oil temperature and fuel flow take the evidence section first, but only if it names a selected
  // source and holds at least one observed value. Otherwise they go through the general order
  // below.
  if ((key == "oil_temperature" || key == "engine_fuel_flow") && sample.object("engine_sensor_evidence")) {
    const Json& section =
        sample.member("engine_sensor_evidence", key == "engine_fuel_flow" ? "fuel_flow" : "oil_temperature");
    if (section.is_object() && pyjson::truthy(member_or_null(section, "selected_source")) &&
        source_section_observed(key, section)) {
      // The section is copied before it is marked fresh, so the sample itself is not altered.
      // These are the fields runtime_freshness reads from selected evidence; an age_ms already in
      // the section is kept.
      Json selected = section;
      selected["freshness"] = "current_generation";
      selected["fresh"] = true;
      choice.source = text_of(section.at("selected_source"));
      choice.source_kind = "engine_sensor_evidence";
      choice.selected_evidence = std::move(selected);
      return choice;
    }
  }
  const Json* capability = profile_capability(sample, key);
  const std::string profile_source =
      capability != nullptr ? stripped_text(member_or_null(*capability, "source")) : std::string();
  // Looks for a usable evidence state whose source text equals the stripped profile source
  // exactly; the first match wins. An empty profile source could match an empty state source, but
  // the check after the loop rejects that case.
  const Json* exact = nullptr;
  for (const Json& state : evidence_states) {
    const Json& source = member_or_null(state, "source");
    if (source.is_string() && source.get_ref<const std::string&>() == profile_source &&
        exactly_true(member_or_null(state, "usable"))) {
      exact = &state;
      break;
    }
  }
  // The profile source needs backing from either a current observation or a matching usable state.
  // A non-empty source also implies that the capability pointer is not null, which the fallback
  // read below relies on.
  if (!profile_source.empty() && (profile_observed_current || exact != nullptr)) {
    choice.source = profile_source;
    choice.source_kind = "aircraft_profile_capability";
    choice.fallback = source_non_empty(text_of(member_or_null(*capability, "fallback")));
    // Without an exact match the selected evidence stays empty, and runtime_freshness can then
    // take its profile branch.
    if (exact != nullptr) choice.selected_evidence = *exact;
    return choice;
  }
  const Json* best = nullptr;
  // Starts above the highest rank, 2, so that the first usable state is always accepted.
  int best_rank = 3;
  for (const Json& state : evidence_states) {
    if (!exactly_true(member_or_null(state, "usable"))) continue;
    const int rank = runtime_evidence_source_rank(state);
    // The strict comparison keeps the earliest state among equals: ranks 2, 0, 0 select the second
    // state.
    if (rank < best_rank) {
      best = &state;
      best_rank = rank;
    }
  }
  if (best != nullptr) {
    choice.source = text_of(member_or_null(*best, "source"));
    std::string kind = text_of(member_or_null(*best, "source_kind"));
    choice.source_kind = kind.empty() ? std::string("runtime_evidence") : std::move(kind);
    choice.fallback = source_non_empty(text_of(member_or_null(*best, "fallback")));
    choice.selected_evidence = *best;
    return choice;
  }
  // Track keys end here even when track_source is null. Magnetic track gets the source kind but no
  // source text, since track_source is read only for the other two.
  if (key == "track" || key == "true_track" || key == "magnetic_track") {
    choice.source_kind = "navigation_source";
    if (key != "magnetic_track") choice.source = source_field_text(sample.value("track_source"));
    return choice;
  }
  // Geometric height is recorded as the fallback, separate from the radio altitude source. Either
  // may be absent.
  if (key == "radio_altitude") {
    choice.source_kind = "radio_altitude_source";
    choice.source = source_field_text(sample.value("radio_altitude_source"));
    choice.fallback = source_field_text(sample.value("geometric_agl_source"));
    return choice;
  }
  if (key == "reversers") {
    choice.source_kind = "reverser_source";
    choice.source = source_field_text(sample.value("reverser_source"));
    return choice;
  }
  if (key == "spoilers") {
    const Json& actual = sample.member("spoiler_sensor_evidence", "actual");
    // If the actual reading is not marked valid or names no source, spoilers fall through to the
    // field freshness search at the end.
    if (exactly_true(member_or_null(actual, "valid")) && pyjson::truthy(member_or_null(actual, "source"))) {
      choice.source = text_of(actual.at("source"));
      choice.source_kind = "spoiler_sensor_evidence_actual";
      return choice;
    }
  }
  if (key == "engine_egt") {
    const Json& egt = sample.member("engine_sensor_evidence", "egt");
    // Without a selected EGT source this sensor still has a chance in the engine state block
    // below, because its key is in that list too.
    if (pyjson::truthy(member_or_null(egt, "selected_source"))) {
      choice.source = text_of(egt.at("selected_source"));
      choice.source_kind = "engine_sensor_evidence";
      return choice;
    }
  }
  if (listed(kSourceEngineStateKeys, key)) {
    const Json& source = sample.member("engine_state_evidence", "source");
    if (sample.object("engine_state_evidence") && pyjson::truthy(source)) {
      choice.source = text_of(source);
      choice.source_kind = "engine_state_evidence";
      return choice;
    }
  }
  const std::optional<std::size_t> index = registry().index_of(key);
  if (index && registry().sensors[*index].normalized_fields) {
    for (std::string_view field : *registry().sensors[*index].normalized_fields) {
      const Json* entry = sample.freshness_entry(field);
      // Only an explicit false flag rules a field out; an entry with no flag is accepted. The
      // first acceptable field in registry order supplies the source.
      if (entry == nullptr || !entry->is_object() || exactly_false(member_or_null(*entry, "fresh"))) continue;
      std::string source = text_of(member_or_null(*entry, "source"));
      // A freshness entry without a source is credited to the field's own name, so the source is
      // not left empty.
      choice.source = source.empty() ? std::string(field) : std::move(source);
      choice.source_kind = "listener_field_freshness";
      return choice;
    }
  }
  return choice;
}

// Applies the freshness evidence in order of precedence: a field marked not fresh, the selected
// evidence, the profile observation, the field state, then problems reported by any evidence
// state, and last the track fields.
RuntimeFreshness runtime_freshness(std::string_view key, const std::vector<Json>& evidence_states,
                                   const std::optional<Json>& selected_evidence, const Json& field_freshness_state,
                                   SampleReader& sample, std::string_view source_kind,
                                   bool profile_observed_current) {
  // The freshness, age and flag a state states; `forced_fresh` replaces its flag when given.
  const auto from = [](const Json& state, std::string_view fallback, std::optional<std::optional<bool>> forced_fresh) {
    RuntimeFreshness out;
    std::string text = text_of(member_or_null(state, "freshness"));
    out.freshness = text.empty() ? std::string(fallback) : std::move(text);
    out.age_ms = source_finite_number(member_or_null(state, "age_ms"));
    out.fresh = forced_fresh ? *forced_fresh : source_flag(member_or_null(state, "fresh"));
    return out;
  };
  const bool has_state = field_freshness_state.is_object();
  // This comes first so that selected evidence claiming to be fresh cannot hide a field that is
  // explicitly not fresh.
  if (has_state && exactly_false(member_or_null(field_freshness_state, "fresh"))) {
    return from(field_freshness_state, "stale", std::optional<bool>(false));
  }
  if (selected_evidence) return from(*selected_evidence, "unknown", std::nullopt);
  // A profile source has no evidence state of its own here, so a current observation counts as
  // fresh unless a field state gives its own flag and age.
  if (source_kind == "aircraft_profile_capability" && profile_observed_current) {
    if (!has_state) return RuntimeFreshness{"current_sample", std::nullopt, true};
    return from(field_freshness_state, "current_sample", std::nullopt);
  }
  if (has_state) return from(field_freshness_state, "unknown", std::nullopt);
  // Separate passes rank the problem above the position in the list. With a stale state first and
  // a conflicting one second, the result is "conflicted".
  for (const Json& state : evidence_states) {
    if (exactly_true(member_or_null(state, "conflict"))) {
      return RuntimeFreshness{"conflicted", source_finite_number(member_or_null(state, "age_ms")), false};
    }
  }
  for (const Json& state : evidence_states) {
    if (exactly_true(member_or_null(state, "stale"))) return from(state, "stale", std::optional<bool>(false));
  }
  for (const Json& state : evidence_states) {
    if (exactly_true(member_or_null(state, "missing"))) return from(state, "missing", std::optional<bool>(false));
  }
  if ((key == "track" || key == "true_track") && pyjson::truthy(sample.value("track_source"))) {
    // Low track confidence is treated as stale, any other word as a current packet. A confidence
    // of "low" with an age of -5 gives "stale", age 0 and not fresh.
    const bool low = text::to_lower(text_of(sample.value("track_confidence"))) == "low";
    RuntimeFreshness out{low ? "stale" : "current_packet", std::nullopt, !low};
    const std::optional<double> age =
        json_readers::number(sample.value("track_age_ms"), json_readers::kNumbersBooleansOrPythonText);
    // Negative ages are raised to 0, and an age that cannot be read or is not finite stays absent.
    if (age && std::isfinite(*age)) out.age_ms = std::max(0.0, *age);
    return out;
  }
  return RuntimeFreshness{};
}

// Uses the first valid confidence word it finds: the selected evidence, the profile record, the
// usable evidence states, then fields specific to the sensor. If all of these fail the answer is
// "medium".
std::string runtime_confidence(const std::vector<Json>& evidence_states, SampleReader& sample, std::string_view key,
                               std::string_view source_kind, const std::optional<Json>& selected_evidence) {
  std::string word;
  if (selected_evidence && source_valid_confidence(member_or_null(*selected_evidence, "confidence"), word)) return word;
  if (source_kind == "aircraft_profile_capability") {
    const Json* capability = profile_capability(sample, key);
    if (capability != nullptr && source_valid_confidence(member_or_null(*capability, "confidence"), word)) return word;
  }
  // The order runs from best to worst and the position serves as the rank, so reordering the words
  // changes the result.
  static const Keys kRanked{"high", "medium", "low", "none", "unknown"};
  std::optional<std::size_t> worst;
  for (const Json& state : evidence_states) {
    if (!exactly_true(member_or_null(state, "usable"))) continue;
    if (!source_valid_confidence(member_or_null(state, "confidence"), word)) continue;
    const auto rank = static_cast<std::size_t>(std::find(kRanked.begin(), kRanked.end(), word) - kRanked.begin());
    // Keeps the weakest confidence among usable states: "high" (0) and "low" (2) give "low". Since
    // "unknown" comes last, it outweighs even "none".
    if (!worst || rank > *worst) worst = rank;
  }
  if (worst) return std::string(kRanked[*worst]);
  if (key == "track" || key == "true_track") {
    return source_valid_confidence(sample.value("track_confidence"), word) ? word : std::string("medium");
  }
  if (key == "radio_altitude") {
    return source_valid_confidence(sample.value("radio_altitude_confidence"), word) ? word : std::string("medium");
  }
  if (key == "engine_egt" || key == "engine_fuel_flow" || key == "oil_temperature") {
    const std::string_view section_key =
        key == "engine_egt" ? "egt" : key == "engine_fuel_flow" ? "fuel_flow" : "oil_temperature";
    const Json& section = sample.member("engine_sensor_evidence", section_key);
    // An invalid word does not end the search. EGT and fuel flow go on to the engine state check,
    // while oil temperature ends at "medium".
    if (source_valid_confidence(member_or_null(section, "confidence"), word)) return word;
  }
  if (listed(kSourceEngineStateKeys, key)) {
    if (sample.object("engine_state_evidence")) {
      // The flag has three outcomes: true is "high", false is "low", and a missing or non-boolean
      // value is "medium".
      const Json& reliable = sample.member("engine_state_evidence", "reliable");
      if (exactly_true(reliable)) return "high";
      if (exactly_false(reliable)) return "low";
      return "medium";
    }
  }
  return "medium";
}

// Applies the sample's own radio altitude status on top of the state already worked out. A status
// not handled below leaves status and confidence alone, though a limitation text is still taken
// over.
void apply_radio_altitude_runtime(SensorCapability& sensor, SampleReader& sample) {
  // These states are final for this overlay; without the return, a "degraded" status in the sample
  // could lift a conflicted sensor back to degraded.
  if (sensor.runtime_status == "conflicted" || sensor.runtime_status == "stale" ||
      sensor.runtime_status == "not_applicable") {
    return;
  }
  const std::string status = folded_text(sample.value("radio_altitude_status"));
  const Json& limitation = sample.value("radio_altitude_limitation");
  // The limit counts code points rather than bytes, so a multi-byte character is not cut in half.
  if (pyjson::truthy(limitation)) sensor.limitation_reason = text::truncate_code_points(text_of(limitation), 240);
  if (status == "unavailable" || status == "degraded") {
    // Empty source strings count as no source. With a selected or fallback source the sensor is
    // degraded, without either it is missing.
    const bool sourced = (sensor.selected_source && !sensor.selected_source->empty()) ||
                         (sensor.fallback_source && !sensor.fallback_source->empty());
    sensor.runtime_status = sourced ? "degraded" : "missing";
    if (sourced) {
      const std::string confidence = folded_text(sample.value("radio_altitude_confidence"));
      // An unlisted confidence word becomes "low", in keeping with a degraded reading.
      sensor.runtime_confidence = listed(registry().confidence_values, confidence) ? confidence : std::string("low");
    }
  } else if (status == "unreliable") {
    // An unreliable radio altitude is treated as missing, not degraded, even if a source is known.
    sensor.runtime_status = "missing";
    sensor.runtime_confidence = "none";
  } else if (status == "stale" || status == "conflicted") {
    sensor.runtime_status = status;
    sensor.runtime_confidence = "none";
  }
}

// Handles oil readings that exist in raw form but are not proven to be Celsius. Engines 2, 1, 2
// with raw values give indices {1, 2}, a count of 2, status "degraded" and confidence "low"; no
// raw values give "missing" and "none".
void apply_engine_oil_runtime(SensorCapability& sensor, SampleReader& sample) {
  const Json& entry = sample.member("engine_sensor_evidence", "oil_temperature");
  // Only an explicit false triggers the overlay. A missing flag leaves the sensor untouched.
  if (!exactly_false(member_or_null(entry, "canonical_celsius_proven"))) return;
  std::vector<std::int64_t> indices;
  const Json& engines = member_or_null(entry, "engines");
  if (engines.is_array()) {
    for (const Json& row : engines) {
      if (!row.is_object() || member_or_null(row, "raw_value").is_null()) continue;
      const Json& index = member_or_null(row, "engine_index");
      // A boolean index counts as the number 1 or 0; an index of any other non-integer type drops
      // the row.
      if (index.is_boolean()) {
        indices.push_back(index.get<bool>() ? 1 : 0);
      } else if (index.is_number_integer()) {
        indices.push_back(index.get<std::int64_t>());
      }
    }
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  // The count here and the observed flag below must be taken before the vector is moved into the
  // sensor.
  sensor.observed_count = static_cast<std::int64_t>(indices.size());
  // Raw values do not count as coverage, so this stays false even if every engine reported one.
  sensor.coverage_complete = false;
  const bool observed = !indices.empty();
  sensor.observed_indices = std::move(indices);
  sensor.runtime_status = observed ? "degraded" : "missing";
  sensor.runtime_confidence = observed ? "low" : "none";
  const Json& withheld = member_or_null(entry, "canonical_withheld_reason");
  sensor.limitation_reason = pyjson::truthy(withheld)
                                 ? text_of(withheld)
                                 : std::string("raw_oil_temperature_available_but_canonical_celsius_unavailable");
}

// Adjusts confidence and limitation only when authority_used is explicitly false. The runtime
// status is not changed, so an available flow stays available with a stated limitation.
void apply_engine_fuel_flow_runtime(SensorCapability& sensor, SampleReader& sample) {
  const Json& entry = sample.member("engine_sensor_evidence", "fuel_flow");
  if (!exactly_false(member_or_null(entry, "authority_used"))) return;
  const std::string confidence = folded_text(member_or_null(entry, "confidence"));
  // An unlisted word keeps the confidence set earlier instead of replacing it.
  if (listed(registry().confidence_values, confidence)) sensor.runtime_confidence = confidence;
  sensor.limitation_reason =
      "canonical_kg_hour_available; engine_state_authority_diagnostic_only; operational_threshold_unproven";
}

}  // namespace flyvane_v2::core::sensor_capabilities
