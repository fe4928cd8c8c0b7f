// The runtime observation overlay: every sensor of a matrix under construction graded
// against the current sample generation (declared pass, context gate, grading pass with its
// nine-rule decision and the special-sensor overlays).
#include <algorithm>
#include <set>
#include <string>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

// Counted in code points, not bytes, so the cut does not fall inside a multi-byte character.
constexpr std::size_t kProfileLimitationMaxChars = 240;

// These sensors report expected and observed counts even when no applicable engine indices could
// be worked out.
const Keys kEngineCoverageKeys{"engines_running", "engine_state",     "engine_arrays",   "engine_n1",
                               "engine_n2",       "engine_egt",       "engine_fuel_flow", "oil_temperature",
                               "engine_starter",  "engine_anti_ice", "reversers"};

// Tells whether a sensor gets runtime grading at all. It reads declared_status, so declared_pass
// must have run first.
bool graded(const SensorCapability& sensor) {
  return sensor.declared_status == "partial" || sensor.declared_status == "supported";
}

// Resets each selected sensor to the verdict that follows from its declaration alone. For
// unsupported and unknown declarations this verdict is final, since the grading pass skips them. A
// null graded_keys selects every sensor.
void declared_pass(SensorCapabilityMap& sensors, bool sample_present, const Keys* graded_keys) {
  for (SensorCapability& sensor : sensors) {
    if (graded_keys != nullptr && !listed(*graded_keys, sensor.key)) continue;
    sensor.declared_status = canonical_declared_status(Json(sensor.status));
    sensor.runtime_confidence = "none";
    if (sensor.declared_status == "unsupported") {
      sensor.runtime_status = "not_applicable";
      sensor.limitation_reason = "declared_unsupported";
    } else if (graded(sensor)) {
      // With a sample, "unknown" is only a placeholder that the context gate or grade_sensor
      // replaces. Without one, "missing" stands, because apply_runtime_observations returns
      // straight after this pass.
      sensor.runtime_status = sample_present ? "unknown" : "missing";
      if (sample_present) {
        sensor.limitation_reason.reset();
      } else {
        sensor.limitation_reason = "no_current_sample";
      }
    } else {
      sensor.runtime_status = "unknown";
      sensor.limitation_reason = "declared_capability_unknown";
    }
  }
}

// Copies only the identity values the sample really has. An absent key later reads as null in
// generation_mismatch and is skipped there, so incomplete stamps do not make evidence stale.
Json sample_generation(SampleReader& sample) {
  Json generation = Json::object();
  for (std::string_view key :
       {"source_instance_id", "source_generation", "aircraft_identity_generation", "profile_generation",
        "listener_packet_sequence"}) {
    const Json& value = sample.value(key);
    if (!value.is_null()) generation[std::string(key)] = value;
  }
  return generation;
}

// Ignores order and repeats: {2, 1, 1} equals {1, 2}.
bool same_index_set(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  return std::set<std::int64_t>(a.begin(), a.end()) == std::set<std::int64_t>(b.begin(), b.end());
}

// Writes the three verdict members together, so no reason or confidence from an earlier pass
// survives. Passing nullopt clears the reason.
void set_verdict(SensorCapability& sensor, std::string_view status, std::string_view confidence,
                 std::optional<std::string> reason) {
  sensor.runtime_status = status;
  sensor.runtime_confidence = confidence;
  sensor.limitation_reason = std::move(reason);
}

// The per-call inputs of the grading pass.
struct GradingInputs {
  // The references are borrowed from apply_runtime_observations and must not outlive its call.
  SampleReader& sample;
  const Json& generation;
  std::optional<std::int64_t> engine_count;
};

// Grades one sensor in stages: gather evidence and values, work out engine coverage, choose a
// source and its freshness, then let the first matching rule set the verdict. Earlier rules win,
// so their order is part of the behaviour. The caller passes only sensors declared supported or
// partial.
void grade_sensor(SensorCapability& sensor, const SensorInfo& info, GradingInputs& in) {
  SampleReader& sample = in.sample;
  const std::string_view key = sensor.key;
  static const Keys kNoFields;
  const Keys& fields = info.normalized_fields ? *info.normalized_fields : kNoFields;
  std::vector<Json> states;
  for (const std::string& evidence_key : info.common_evidence_keys) {
    const Json* row = sample.common_row(evidence_key);
    // Rows that are absent or not objects are skipped, so states may be shorter than the key list
    // and its positions do not correspond to the keys.
    if (row != nullptr && row->is_object()) states.push_back(runtime_evidence_state(*row, in.generation));
  }
  const std::vector<const Json*> values = runtime_values(key, sample, fields);
  std::vector<std::int64_t> observed = observed_indices_of(values);
  // The field of this sensor is an evidence object rather than a list by engine, so the indices
  // are taken from its starter_by_engine member.
  if (key == "engine_starter") {
    const Json& start = sample.value("engine_start_evidence");
    if (start.is_object()) observed = observed_indices_of({&member_or_null(start, "starter_by_engine")});
  }
  const std::vector<std::int64_t> applicable = applicable_indices_of(key, sample, in.engine_count, observed);
  sensor.applicable_indices = applicable;
  sensor.observed_indices.clear();
  for (const std::int64_t index : observed) {
    // An empty applicable list means that the channels are not known, so every observed index is
    // kept instead of being dropped.
    if (applicable.empty() || std::find(applicable.begin(), applicable.end(), index) != applicable.end()) {
      sensor.observed_indices.push_back(index);
    }
  }
  if (!applicable.empty() || listed(kEngineCoverageKeys, key)) {
    // Reversers may be fitted to only some engines, so their own applicable count is expected:
    // with four engines and reversers on two, 2 rather than 4. The other sensors expect the engine
    // count, which may be absent.
    sensor.expected_count = key == "reversers" ? std::optional<std::int64_t>(static_cast<std::int64_t>(applicable.size()))
                                               : in.engine_count;
    sensor.observed_count = static_cast<std::int64_t>(sensor.observed_indices.size());
    if (applicable.empty()) {
      // Without applicable indices completeness cannot be judged, so it is left unset instead of
      // being reported as false.
      sensor.coverage_complete.reset();
    } else {
      sensor.coverage_complete = same_index_set(sensor.observed_indices, applicable);
    }
  }
  const Json* capability = profile_capability(sample, key);
  const std::optional<std::string> profile_status = profile_runtime_status(capability);
  const bool profile_observed = profile_value_observed(key, values, applicable, sensor.observed_indices);
  const Json field_state = normalized_field_freshness_state(
      fields, values, [&sample](std::string_view field) { return sample.freshness_entry(field); }, in.generation);
  const bool field_state_present = field_state.is_object();
  const bool explicit_field_stale = field_state_present && exactly_false(member_or_null(field_state, "fresh"));
  const bool explicit_field_invalid = field_state_present && exactly_true(member_or_null(field_state, "invalid"));
  // A profile value counts as current only if its field entry is neither stale nor invalid;
  // otherwise an outdated value could be selected as the source.
  const bool profile_observed_current = profile_observed && !explicit_field_stale && !explicit_field_invalid;
  std::string profile_limitation;
  if (capability != nullptr) {
    profile_limitation = text::truncate_code_points(stripped_text(member_or_null(*capability, "limitation_reason")),
                                                    kProfileLimitationMaxChars);
  }

  const RuntimeSourceChoice choice = runtime_source(key, sample, states, profile_observed_current);
  // The name goes through safe_source, which may yield nothing, so later steps test the stored
  // selected_source and not the raw choice.
  sensor.selected_source = choice.source ? safe_source(std::string_view(*choice.source)) : std::nullopt;
  sensor.source_kind = choice.source_kind;
  sensor.fallback_source = choice.fallback ? safe_source(std::string_view(*choice.fallback)) : std::nullopt;
  RuntimeFreshness freshness = runtime_freshness(key, states, choice.selected_evidence, field_state, sample,
                                                 sensor.source_kind, profile_observed_current);
  sensor.freshness = std::move(freshness.freshness);
  sensor.age_ms = freshness.age_ms;
  sensor.fresh = freshness.fresh;

  const bool has_selected = sensor.selected_source.has_value() && !sensor.selected_source->empty();
  // A current source outweighs trouble in other evidence: with one conflicting row and one good
  // selected source, conflict stays false. Conflict or staleness in the states counts only when
  // there is no such source.
  const bool current_source_selected = has_selected && !explicit_field_stale && !explicit_field_invalid;
  const auto any_state = [&states](std::string_view flag) {
    return std::any_of(states.begin(), states.end(),
                       [flag](const Json& state) { return exactly_true(member_or_null(state, flag)); });
  };
  const bool conflict = !current_source_selected && any_state("conflict");
  // sensor.fresh is optional, and an unset value does not equal false, so unknown freshness is not
  // treated as stale.
  bool stale = explicit_field_stale || (has_selected && sensor.fresh == false) ||
               (!current_source_selected && any_state("stale"));
  bool proven_presence = has_selected && !conflict && !stale;
  // Falls back to a plain normalised value when no source has proven presence, unless the sensor
  // requires provenance. The source members are then rewritten to name the adapter value. The
  // rules below still test conflict and stale before presence, so the fallback cannot override
  // either.
  if (!info.provenance_required && !proven_presence) {
    proven_presence = has_normalized_observation(key, values, observed);
    if (proven_presence && explicit_field_stale) {
      stale = true;
      proven_presence = false;
    } else if (proven_presence) {
      sensor.selected_source = "normalized_adapter_value";
      sensor.source_kind = "adapter_normalized";
      sensor.freshness = "current_sample";
      sensor.fresh = true;
    }
  }
  // Evaluated again because the fallback above may just have set selected_source.
  const bool has_selected_now = sensor.selected_source.has_value() && !sensor.selected_source->empty();
  // True when the profile names a source but the value in use comes from a different one. This
  // lowers an otherwise available sensor to degraded.
  const bool profile_fallback_used =
      capability != nullptr && pyjson::truthy(member_or_null(*capability, "source")) &&
      sensor.source_kind != "aircraft_profile_capability" && has_selected_now &&
      stripped_text(member_or_null(*capability, "source")) != *sensor.selected_source;

  // The profile's own explanation is preferred over the generic code when it has one.
  const auto limitation_or = [&profile_limitation](std::string_view code) {
    return profile_limitation.empty() ? std::string(code) : profile_limitation;
  };
  const std::string status = profile_status.value_or("");
  // The profile's statement comes before the evidence, so a sensor it calls unsupported is
  // not_applicable even if a value was seen.
  if (status == "unsupported") {
    set_verdict(sensor, "not_applicable", "none", limitation_or("profile_capability_unsupported"));
  } else if (status == "conflicted") {
    set_verdict(sensor, "conflicted", "none", limitation_or("profile_capability_conflicted"));
  } else if (status == "stale") {
    set_verdict(sensor, "stale", "none", limitation_or("profile_capability_stale"));
  } else if (status == "unavailable" && sensor.source_kind == "aircraft_profile_capability") {
    set_verdict(sensor, "missing", "none", limitation_or("profile_capability_unavailable"));
  } else if (conflict) {
    set_verdict(sensor, "conflicted", "none", "current_sources_conflict");
  } else if (stale) {
    set_verdict(sensor, "stale", "none", "selected_source_stale");
  } else if (explicit_field_invalid) {
    std::string reason = text_of(member_or_null(field_state, "limitation_reason"));
    set_verdict(sensor, "missing", "none", reason.empty() ? std::string("selected_source_invalid") : reason);
  } else if (proven_presence) {
    const bool degrading = status == "partial" || status == "unreliable" || status == "unavailable" ||
                           status == "degraded" || profile_fallback_used;
    // With an empty or "supported" profile status and no fallback, the declaration decides:
    // supported gives "available", partial gives "degraded".
    std::string runtime_status = degrading              ? "degraded"
                                 : status == "unknown"  ? "unknown"
                                 : sensor.declared_status == "supported" ? "available"
                                                                         : "degraded";
    std::string confidence =
        runtime_confidence(states, sample, key, sensor.source_kind, choice.selected_evidence);
    // A doubtful profile status caps confidence at low whatever the evidence says, and an unknown
    // one removes it altogether.
    if (status == "partial" || status == "unreliable" || status == "degraded") confidence = "low";
    if (status == "unknown") confidence = "none";
    std::optional<std::string> reason;
    if (!profile_limitation.empty()) {
      reason = profile_limitation;
    } else if (profile_fallback_used) {
      reason = "profile_source_fallback_used";
    } else if (sensor.declared_status == "partial") {
      reason = "declared_partial_with_runtime_evidence";
    }
    // Incomplete coverage replaces the status, confidence and reason just worked out. With
    // applicable engines {1, 2} and only {1} observed, the sensor is degraded with low confidence,
    // even if engine 1 has perfect evidence.
    if (!applicable.empty() && !same_index_set(sensor.observed_indices, applicable)) {
      set_verdict(sensor, "degraded", "low", "applicable_channel_coverage_incomplete");
    } else {
      set_verdict(sensor, runtime_status, confidence, std::move(reason));
    }
  } else {
    // Reached when nothing proved the sensor present. An "unknown" profile status is kept as
    // unknown, while every other case is missing.
    set_verdict(sensor, status == "unknown" ? "unknown" : "missing", "none",
                limitation_or("declared_source_not_observed_in_current_generation"));
  }
  // These three sensors have rules of their own, applied last so that they start from the finished
  // general verdict.
  if (key == "radio_altitude") {
    apply_radio_altitude_runtime(sensor, sample);
  } else if (key == "oil_temperature") {
    apply_engine_oil_runtime(sensor, sample);
  } else if (key == "engine_fuel_flow") {
    apply_engine_fuel_flow_runtime(sensor, sample);
  }
}

}  // namespace

// Runs the declared pass, then the context gate, then the grading, changing the sensors in place.
// With graded_keys set, sensors outside that list are left untouched in all three steps.
void apply_runtime_observations(SensorCapabilityMap& sensors, SampleReader& sample, const Json& runtime_context,
                                const Keys* graded_keys) {
  // Must come first: it sets the declared_status that graded() relies on in the loops below.
  declared_pass(sensors, sample.present(), graded_keys);
  if (!sample.present()) return;
  const auto left_out = [graded_keys](const SensorCapability& sensor) {
    return graded_keys != nullptr && !listed(*graded_keys, sensor.key);
  };
  const Json generation = sample_generation(sample);
  // A context without a "valid" member counts as a mismatch, so the caller must supply the result
  // of runtime_context_state or an equivalent object.
  if (!pyjson::truthy(member_or_null(runtime_context, "valid"))) {
    std::string reason = text_of(member_or_null(runtime_context, "limitation_reason"));
    if (reason.empty()) reason = "current_sample_context_mismatch";
    for (SensorCapability& sensor : sensors) {
      if (left_out(sensor)) continue;
      sensor.generation = generation;
      // Only supported or partial sensors become missing. The others keep the verdict of the
      // declared pass, since a mismatched sample says nothing about them.
      if (graded(sensor)) set_verdict(sensor, "missing", "none", reason);
    }
    return;
  }
  // The engine count is worked out once here, so every sensor is graded against the same number.
  GradingInputs inputs{sample, generation, runtime_engine_count(sample)};
  const CapabilityRegistry& r = registry();
  for (SensorCapability& sensor : sensors) {
    if (left_out(sensor)) continue;
    // Stamped before the graded check, so ungraded sensors also record which sample generation
    // they were seen with.
    sensor.generation = generation;
    if (!graded(sensor)) continue;
    static const SensorInfo kUnregistered;
    const std::optional<std::size_t> index = r.index_of(sensor.key);
    // A key outside the registry is graded with an empty SensorInfo, so it has no fields or
    // evidence keys to read, and the missing index is never dereferenced.
    grade_sensor(sensor, index ? r.sensors[*index] : kUnregistered, inputs);
  }
}

}  // namespace flyvane_v2::core::sensor_capabilities
