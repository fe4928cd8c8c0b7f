// Whether the current sample may inform the matrix, whether an evidence row or freshness
// entry belongs to the current generation, and the fixed states the runtime overlay reads
// of each evidence row and of a sensor's normalised fields.
#include <algorithm>
#include <cmath>
#include <string>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

// A value read as Python's float() reads it, never below 0.0; absent when unreadable or not
// finite (a non-finite age would reach the backend as null or be refused).
std::optional<double> context_age_value(const Json& value, double scale) {
  const std::optional<double> number = json_readers::number(value, json_readers::kNumbersBooleansOrPythonText);
  if (!number) return std::nullopt;
  // Scaling comes before the finite test, so a finite input that overflows is dropped too: 1e306
  // seconds times 1000 exceeds the range of a double and gives no age.
  const double scaled = *number * scale;
  if (!std::isfinite(scaled)) return std::nullopt;
  // A negative age, such as a timestamp slightly ahead of the clock, counts as just now: -0.5 s
  // becomes -500 ms and is returned as 0.0.
  return std::max(0.0, scaled);
}

// An absent age becomes JSON null, which keeps "not known" distinct from an age of 0.
Json context_age_json(const std::optional<double>& age) { return age ? Json(*age) : Json(); }

// The text a generation value compares by: its string form (7 and "7" agree, 7 and 7.0 differ).
std::string generation_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
}

}  // namespace

// Reads an age out of a freshness label. "age:2.5s" has its last colon at 3 and a length of 8, so
// three characters from position 4 are taken, "2.5", giving 2500 ms. Of the other labels only
// "current_packet" has an age, namely 0.
std::optional<double> age_ms_from_freshness(const Json& value) {
  const std::string label = folded_text(value);
  if (label.find(':') != std::string::npos && label.ends_with('s')) {
    const std::size_t colon = label.rfind(':');
    // Takes the text between the last colon and the closing s. The length cannot wrap below zero,
    // because the label ends in s and the colon therefore lies before its last character.
    const std::string_view number = std::string_view(label).substr(colon + 1, label.size() - colon - 2);
    const std::optional<double> seconds = pyfloat::parse_float_text(number);
    // Tests the product rather than the seconds, so a value that overflows only when turned into
    // milliseconds is refused as well.
    if (!seconds || !std::isfinite(*seconds * 1000.0)) return std::nullopt;
    return std::max(0.0, *seconds * 1000.0);
  }
  if (label == "current_packet") return 0.0;
  return std::nullopt;
}

// Decides whether the sample describes the simulator and aircraft the matrix is built for. The
// simulator is compared first, so when both differ the reason given is the simulator mismatch.
Json runtime_context_state(SampleReader& sample, std::string_view simulator, std::string_view profile) {
  Json out = Json::object();
  const auto answer = [&out](bool valid, std::string_view reason) {
    out["valid"] = valid;
    out["limitation_reason"] = reason.empty() ? Json() : Json(reason);
    return out;
  };
  // No sample means nothing can contradict the matrix, so the context is valid;
  // apply_runtime_observations marks the sensors as lacking a sample by itself.
  if (!sample.present()) return answer(true, "");
  const std::string sample_simulator = normalize_simulator(sample.value("sim"));
  // An "unknown" simulator in the sample is accepted, but the requested simulator has no such
  // exemption.
  if (sample_simulator != "unknown" && sample_simulator != simulator) {
    return answer(false, "current_sample_simulator_mismatch");
  }
  const std::string sample_profile = normalize_profile_key(sample.value("aircraft_profile"));
  // "default" on either side matches any profile, so only two specific and different profiles are
  // a mismatch.
  if (sample_profile != "default" && profile != "default" && sample_profile != profile) {
    return answer(false, "current_sample_profile_mismatch");
  }
  return answer(true, "");
}

// Compares the generation stamps of a row with those of the current sample and stops at the first
// difference. A stamp missing on either side proves nothing and is skipped. A row whose stamps all
// agree can still declare itself outdated through its own two flags.
bool generation_mismatch(const Json& row, const Json& generation) {
  // Pairs a row's key with the key of the current generation it is checked against. They differ
  // only in the last pair, where a subscription's generation is held against the current source
  // generation.
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"source_generation", "source_generation"},
      {"aircraft_identity_generation", "aircraft_identity_generation"},
      {"profile_generation", "profile_generation"},
      {"subscription_generation", "source_generation"},
  };
  for (const auto& [row_key, current_key] : kPairs) {
    const Json& own = member_or_null(row, row_key);
    const Json& current = member_or_null(generation, current_key);
    if (own.is_null() || current.is_null()) continue;
    if (generation_text(own) != generation_text(current)) return true;
  }
  return pyjson::truthy(member_or_null(row, "generation_mismatch")) ||
         exactly_false(member_or_null(row, "current_generation"));
}

// Reduces a loosely typed evidence row to a fixed set of members, so that later steps need not
// handle missing keys or odd types. The flags are worked out separately and several may be true at
// once; only usable excludes the others. An empty row comes out missing, not observed, not usable,
// with fresh and age_ms null.
Json runtime_evidence_state(const Json& row, const Json& generation) {
  const CapabilityRegistry& r = registry();
  const std::string source = stripped_text(member_or_null(row, "selected_source"));
  std::string source_kind = stripped_text(member_or_null(row, "source_kind"));
  if (source_kind.empty()) source_kind = "runtime_evidence";
  std::string support = folded_text(member_or_null(row, "support"));
  if (support.empty()) support = "unknown";
  std::string confidence = folded_text(member_or_null(row, "confidence"));
  if (!listed(r.confidence_values, confidence)) confidence = "unknown";
  const std::string freshness = stripped_text(member_or_null(row, "freshness"));
  const std::string lower_freshness = text::to_lower(freshness);
  const std::string reason = folded_text(member_or_null(row, "reason"));
  // The free-text reason counts too: a row whose support looks good is still in conflict if its
  // reason contains "conflict". The stale test below treats its word the same way.
  const bool conflict = pyjson::truthy(member_or_null(row, "conflict")) || support == "conflicted" ||
                        support == "conflict" || reason.find("conflict") != std::string::npos;
  const bool stale = support == "stale" || exactly_false(member_or_null(row, "fresh")) ||
                     lower_freshness.starts_with("stale") || reason.find("stale") != std::string::npos ||
                     generation_mismatch(row, generation);
  // Unknown support alone is not missing; it becomes so only when no source is named. With a
  // source, the row is neither missing nor usable.
  const bool missing = support == "missing" || support == "unavailable" || support == "unsupported" ||
                       lower_freshness == "missing" || lower_freshness == "unavailable" ||
                       (support == "unknown" && source.empty());
  const bool observed = !source.empty() || exactly_true(member_or_null(row, "observed"));
  static const Keys kUsableSupport{"available", "degraded", "unreliable", "supported", "reliable", "partial"};
  // Needs a named source, a support word from the list and none of the three failure flags. An
  // unlisted support word is passed on in the output but never makes the row usable.
  const bool usable = !source.empty() && listed(kUsableSupport, support) && !missing && !conflict && !stale;
  std::optional<double> age;
  const Json& age_ms = member_or_null(row, "age_ms");
  const Json& age_sec = member_or_null(row, "age_sec");
  bool age_ms_given = !age_ms.is_null();
  // Which member is used depends on its presence, not on whether it can be read. An unreadable
  // age_ms therefore does not lead to age_sec, but the freshness label is still tried afterwards.
  if (age_ms_given) {
    age = context_age_value(age_ms, 1.0);
  } else if (!age_sec.is_null()) {
    age = context_age_value(age_sec, 1000.0);
  }
  if (!age && !freshness.empty()) age = age_ms_from_freshness(Json(freshness));
  // Has three outcomes: false for conflict or stale, true for a usable row whose freshness is not
  // "unknown", and null where nothing is decided.
  Json fresh;
  if (conflict || stale) {
    fresh = false;
  } else if (usable && lower_freshness != "unknown") {
    fresh = true;
  }
  const std::string fallback = stripped_text(member_or_null(row, "fallback"));
  Json out = Json::object();
  // Fixed member names, each appended once.
  Json::object_t& members = out.get_ref<Json::object_t&>();
  // Matches the number of members appended below; keep the two in step when adding one.
  members.reserve(13);
  members.append_identifier_from("source", source.empty() ? Json() : Json(source));
  members.append_identifier_from("source_kind", std::move(source_kind));
  members.append_identifier_from("observed", observed);
  members.append_identifier_from("usable", usable);
  members.append_identifier_from("conflict", conflict);
  members.append_identifier_from("stale", stale);
  members.append_identifier_from("missing", missing);
  members.append_identifier_from("support", std::move(support));
  members.append_identifier_from("confidence", std::move(confidence));
  members.append_identifier_from("freshness", freshness.empty() ? std::string("unknown") : freshness);
  members.append_identifier_from("age_ms", context_age_json(age));
  members.append_identifier_from("fresh", std::move(fresh));
  members.append_identifier_from("fallback", fallback.empty() ? Json() : Json(fallback));
  return out;
}

// Adapts a plain freshness map to the callback form, so both overloads share one set of rules.
Json normalized_field_freshness_state(const Keys& fields, const std::vector<const Json*>& values,
                                      const Json& freshness_map, const Json& generation) {
  return normalized_field_freshness_state(
      fields, values, [&freshness_map](std::string_view field) { return find_entry(freshness_map, field); },
      generation);
}

// Builds a state for each field with a relevant freshness entry, then returns the single one that
// matters most. fields and values are parallel: values[i] belongs to fields[i]. The result is null
// when no entry qualifies, which callers must tell apart from an object.
Json normalized_field_freshness_state(const Keys& fields, const std::vector<const Json*>& values,
                                      const FreshnessEntryOf& entry_of, const Json& generation) {
  std::vector<Json> states;
  // Stops at the shorter list, so a missing value is never read past the end.
  const std::size_t count = std::min(fields.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view field = fields[i];
    const Json* entry = entry_of(field);
    if (entry == nullptr || !entry->is_object()) continue;
    const std::string validity = folded_text(member_or_null(*entry, "validity_status"));
    const bool invalid = validity == "invalid" || folded_text(member_or_null(*entry, "status")) == "invalid";
    const Json& fresh_flag = member_or_null(*entry, "fresh");
    const bool stale = exactly_false(fresh_flag) || exactly_true(member_or_null(*entry, "stale")) ||
                       folded_text(member_or_null(*entry, "freshness")).starts_with("stale") ||
                       generation_mismatch(*entry, generation);
    const bool has_value = values[i] != nullptr && !values[i]->is_null();
    // An entry without a value is kept only if it reports a problem; otherwise a field that was
    // never filled could pass as a fresh one.
    if (!has_value && !stale && !invalid) continue;
    // Freshness must be stated outright. An entry without a fresh flag ends up as null and
    // "unknown", not as fresh.
    const bool fresh = exactly_true(fresh_flag) && !stale;
    const Json& age_sec = member_or_null(*entry, "age_sec");
    const std::optional<double> age = age_sec.is_null() ? std::nullopt : context_age_value(age_sec, 1000.0);
    std::string source = text_of(member_or_null(*entry, "source"));
    if (source.empty()) source = field;
    const std::string limitation = stripped_text(member_or_null(*entry, "limitation_reason"));
    Json state = Json::object();
    Json::object_t& members = state.get_ref<Json::object_t&>();
    members.reserve(8);
    members.append_identifier_from("field", field);
    members.append_identifier_from("source", std::move(source));
    members.append_identifier_from("fresh", stale ? Json(false) : fresh ? Json(true) : Json());
    members.append_identifier_from("freshness", stale ? "stale" : fresh ? "fresh" : "unknown");
    members.append_identifier_from("age_ms", context_age_json(age));
    members.append_identifier_from("invalid", invalid);
    members.append_identifier_from("validity_status", validity.empty() ? Json() : Json(validity));
    members.append_identifier_from("limitation_reason", limitation.empty() ? Json() : Json(limitation));
    states.push_back(std::move(state));
  }
  if (states.empty()) return Json();
  // Invalid outranks stale, and stale outranks the rest, with field order deciding within a rank.
  // For three fields that are fresh, stale and invalid in that order, the third one's state is
  // returned, so one bad field is not hidden by a good one before it.
  for (const Json& state : states) {
    if (exactly_true(state["invalid"])) return state;
  }
  for (const Json& state : states) {
    if (exactly_false(state["fresh"])) return state;
  }
  return states.front();
}

}  // namespace flyvane_v2::core::sensor_capabilities
