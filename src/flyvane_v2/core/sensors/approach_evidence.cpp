/*
 * Turns JSON observations of approach modes into a checked record and reports how they change over
 * time. ObservationTimeline::observe normalizes each input, drops held values that are stale or no
 * longer present, decodes the fresh sources and returns those that are new or different. The
 * decoder looks raw numbers up in a fixed table and marks each result as not verified, even when
 * it finds a name. The timeline's state belongs to one scope and is cleared as a whole, so inputs
 * must arrive in time order for changes to be recognised.
 */
#include "flyvane_v2/core/sensors/approach_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::core::approach_evidence {
namespace {

Json copy_or_null(const Json* value) { return value == nullptr ? Json(nullptr) : *value; }

// Counts UTF-8 code points and refuses control characters; malformed UTF-8 is refused too
// (it cannot come out of our parser, but a caller may build a Json from raw bytes).
bool text_within(std::string_view text, std::size_t length) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Step step = utf8::decode(text, i);
    if (!step.ok() || step.code_point < 32) return false;
    i += step.length;
    // Stops at the first code point over the limit; a text of exactly `length` passes. A two-byte
    // character counts once.
    if (++count > length) return false;
  }
  return true;
}

}  // namespace

bool is_source(std::string_view name) noexcept {
  return std::find(SOURCES.begin(), SOURCES.end(), name) != SOURCES.end();
}

// Returns the caller's own pointer rather than a double, so a copy keeps the JSON number type.
// nullptr stands for missing, unsuitable and out of range alike. Both bounds are inclusive, and
// the result lives only as long as `value`.
const Json* finite(const Json* value, double low, double high) noexcept {
  const std::optional<double> number = json_readers::finite(value, json_readers::kNumbersOnly);
  if (!number || *number < low || *number > high) return nullptr;
  return value;
}

const Json* clean_text(const Json* value, std::size_t length) noexcept {
  if (value == nullptr || !value->is_string()) return nullptr;
  return text_within(value->get_ref<const std::string&>(), length) ? value : nullptr;
}

Json ApproachSource::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_APPROACH_SOURCE_MEMBERS); }
Json ApproachObservations::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_APPROACH_OBSERVATIONS_MEMBERS); }

std::optional<Json> normalize(const Json& value) { return normalize(&value); }

// The output is built from the typed record, so input keys that normalized_record does not read
// are dropped.
std::optional<Json> normalize(const Json* value) {
  std::optional<ApproachObservations> record = normalized_record(value);
  if (!record) return std::nullopt;
  return record->to_json();
}

// Only a value that is no object or has the wrong schema is refused outright. A bad field is left
// unset on its own, and a bad source is skipped without affecting the others.
std::optional<ApproachObservations> normalized_record(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const Json* schema = find_entry(*value, "schema");
  if (schema == nullptr || !schema->is_string() || schema->get_ref<const std::string&>() != SCHEMA) {
    return std::nullopt;
  }
  ApproachObservations out;
  out.schema = SCHEMA;
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const Json* clean = clean_text(find_entry(*value, key));
    if (clean == nullptr) return std::nullopt;
    return clean->get<std::string>();
  };
  out.profile = text("profile");
  out.addon_version = text("addon_version");
  out.simulator_version = text("simulator_version");
  out.source_instance_id = text("source_instance_id");
  out.probe_session_id = text("probe_session_id");
  out.session_id = text("session_id");
  const auto generation = [&](std::string_view key) -> std::optional<std::int64_t> {
    const Json* number = finite(find_entry(*value, key), 0.0, static_cast<double>(MAX_GENERATION));
    if (number == nullptr) return std::nullopt;
    const double as_real = number->get<double>();
    // A whole number written as a real, such as 3.0, is accepted as 3, while 3.5 leaves the field
    // unset. The cast below runs only on values already inside the range.
    if (as_real != std::trunc(as_real)) return std::nullopt;
    return static_cast<std::int64_t>(as_real);
  };
  out.source_generation = generation("source_generation");
  out.identity_generation = generation("identity_generation");
  out.profile_generation = generation("profile_generation");
  const Json* input = find_entry(*value, "sources");
  // A list over the limit is not cut short: the record comes back with its other fields and no
  // sources.
  if (input == nullptr || !input->is_array() || input->size() > MAX_SOURCES) return out;

  std::array<bool, SOURCES.size()> seen{};
  for (const Json& element : *input) {
    if (!element.is_object()) continue;
    const Json* source = find_entry(element, "source");
    if (source == nullptr || !source->is_string()) continue;
    const std::string& name = source->get_ref<const std::string&>();
    const auto slot = std::find(SOURCES.begin(), SOURCES.end(), name);
    if (slot == SOURCES.end()) continue;
    // One flag for each position in SOURCES, so every name yields at most one entry.
    bool& claimed = seen[static_cast<std::size_t>(slot - SOURCES.begin())];
    if (claimed) continue;
    claimed = true;  // the first element naming a source claims it, even if it then fails
    const Json* raw = finite(find_entry(element, "raw"), -MAX_ABS_RAW, MAX_ABS_RAW);
    // Without a usable raw value the source is dropped, while a bad age_sec keeps it with a null
    // age.
    if (raw == nullptr) continue;
    out.sources.push_back({.source = *slot,
                           .raw = *raw,
                           .age_sec = copy_or_null(finite(find_entry(element, "age_sec"), 0.0, MAX_AGE_SEC))});
  }
  return out;
}

}  // namespace flyvane_v2::core::approach_evidence

namespace flyvane_v2::core::approach_evidence {
namespace {

// Raw value n sits at index n - 1, and places a row does not fill are empty texts. In
// "pfd_hdg_mode", 3 gives "LNAV" and 7 gives an empty text, which callers read as unknown.
struct EnumRow {
  std::string_view name;
  std::array<std::string_view, 11> modes;  // raw values 1..11
};
constexpr std::array<EnumRow, 5> kExternalEnums{{
    {"pfd_spd_mode", {"ARM", "N1", "MCP_SPD", "FMC_SPD", "GA", "THR_HLD", "RETARD"}},
    {"pfd_hdg_mode", {"HDG", "VOR_LOC", "LNAV", "ROLLOUT", "FAC", "B_CRS"}},
    {"pfd_hdg_mode_arm", {"VOR_LOC", "ROLLOUT", "LNAV", "FAC", "LNAV+VOR_LOC", "LNAV+ROLLOUT", "LNAV+FAC"}},
    {"pfd_alt_mode",
     {"VS", "MCP_SPD", "ALT_ACQUIRE", "ALT_HOLD", "GS", "FLARE", "GP", "VNAV_SPD", "VNAV_PTH", "VNAV_ALT", "TO_GA"}},
    {"pfd_alt_mode_arm", {"GS", "VS", "FLARE", "GP", "VNAV", "GS+VS"}},
}};

struct SourceMatch {
  std::string_view name;      // the dataref row, e.g. "pfd_hdg_mode_arm"
  std::optional<int> index;   // the "[0]" / "[1]" stream
};

// PREFIX + "pfd_(hdg|alt|spd)_mode(_arm)?" + optional "[0]" / "[1]", matched in full.
std::optional<SourceMatch> match_source(std::string_view source) {
  if (!source.starts_with(PREFIX)) return std::nullopt;
  std::string_view rest = source.substr(PREFIX.size());
  // Twelve is the length of the shortest row name, such as "pfd_hdg_mode", so the fixed offsets
  // below stay inside the text.
  if (!rest.starts_with("pfd_") || rest.size() < 12) return std::nullopt;
  const std::string_view row = rest.substr(4, 3);
  if (row != "hdg" && row != "alt" && row != "spd") return std::nullopt;
  if (rest.substr(7, 5) != "_mode") return std::nullopt;
  std::size_t end = 12;
  if (rest.substr(end, 4) == "_arm") end += 4;
  // The name is a view into the caller's text and must not outlive it. After the prefix,
  // "pfd_alt_mode_arm[1]" gives that row with index 1; "[2]" or any other ending is refused.
  SourceMatch match{rest.substr(0, end), std::nullopt};
  const std::string_view suffix = rest.substr(end);
  if (suffix.empty()) return match;
  if (suffix == "[0]" || suffix == "[1]") {
    match.index = suffix[1] - '0';
    return match;
  }
  return std::nullopt;
}

Json with_reason(Json result, std::string_view reason) {
  result["reason"] = reason;
  return result;
}

std::optional<double> finite_real(const Json* value, double low, double high) {
  const Json* number = finite(value, low, high);
  if (number == nullptr) return std::nullopt;
  return number->get<double>();
}

}  // namespace

std::string_view external_enum(std::string_view name, std::int64_t raw) noexcept {
  // The range test must come before the lookup, because raw - 1 is used as an index into eleven
  // places.
  if (raw < 1 || raw > 11) return {};
  for (const EnumRow& row : kExternalEnums) {
    if (row.name == name) return row.modes[static_cast<std::size_t>(raw - 1)];
  }
  return {};
}

// Starts from a copy of the observation and runs its tests in a fixed order; the first that fails
// sets the reason and returns. candidate_mode stays null until the last test has passed, and a
// success keeps the general reason set at the start.
Json decode_candidate(const Json& profile, const Json& addon_version, const Json& observation) {
  const Json* source_value = find_entry(observation, "source");
  const std::string_view source =
      source_value != nullptr && source_value->is_string() ? std::string_view(source_value->get_ref<const std::string&>())
                                                           : std::string_view{};
  const std::optional<SourceMatch> match = match_source(source);

  Json result = observation.is_object() ? observation : Json::object();
  // These assignments replace keys of the same name in the observation, so it cannot bring its own
  // authority or decoder version along.
  result["decoder_version"] = DECODER_VERSION;
  result["profile"] = profile;
  result["addon_version"] = addon_version;
  result["candidate_mode"] = nullptr;
  result["authority"] = "NOT_VERIFIED";
  result["authoritative"] = false;
  result["reason"] = "installed_producer_and_PFD_evidence_missing";

  const std::string profile_text = profile.is_string() ? profile.get<std::string>() : std::string{};
  const bool levelup = profile_text == "levelup";
  if (!match || (!levelup && profile_text != "zibo") || !profile.is_string()) {
    return with_reason(std::move(result), "profile_or_source_not_supported");
  }
  const std::string_view name = match->name;
  result["index"] = match->index ? Json(*match->index) : Json(nullptr);
  // "vertical" can be the remaining case because match_source admits only hdg, spd and alt rows.
  result["channel"] = name.find("hdg") != std::string_view::npos   ? "lateral"
                      : name.find("spd") != std::string_view::npos ? "autothrottle"
                                                                   : "vertical";
  result["state_kind"] = name.ends_with("_arm") ? "armed" : "active";
  result["hypothesis_source"] = "external_Zibo_renderer22fdad4d; applicability_not_proven_for_" + profile_text;

  const std::optional<double> raw = finite_real(find_entry(observation, "raw"), -MAX_ABS_RAW, MAX_ABS_RAW);
  const std::optional<double> age = finite_real(find_entry(observation, "age_sec"), 0.0, MAX_AGE_SEC);
  // Age is tested before the raw value, so a stale and malformed observation is reported as stale.
  // A missing age is treated like one that is too old.
  if (!age || *age > DIAGNOSTIC_TTL_SEC) return with_reason(std::move(result), "raw_observation_age_unproven_or_stale");
  if (!raw || *raw != std::trunc(*raw)) return with_reason(std::move(result), "non_integral_or_invalid_enum");
  if (*raw == 0.0) return with_reason(std::move(result), "zero_presence_unproven");
  // A zibo source may come without an index; for levelup the "[0]" or "[1]" is required.
  if (levelup && !match->index) return with_reason(std::move(result), "levelup_unindexed_source_not_qualified");
  // The table does have names for these values, but for zibo they are withheld before the lookup:
  // raw 6 in "pfd_hdg_mode" would otherwise give "B_CRS". The raw value stays in the result.
  if (!levelup && (name == "pfd_spd_mode" || (name == "pfd_hdg_mode" && *raw == 6.0))) {
    return with_reason(std::move(result), "unknown_enum_preserved");
  }
  const std::string_view mode = external_enum(name, static_cast<std::int64_t>(*raw));
  if (mode.empty()) return with_reason(std::move(result), "unknown_enum_preserved");
  result["candidate_mode"] = mode;
  return result;
}

// The four fields are cleared together, because held values and their times mean nothing outside
// the scope they were recorded in.
void ObservationTimeline::reset() {
  scope_.reset();
  last_ts_.reset();
  values_.clear();
  last_seen_.clear();
}

// A SNAPSHOT stands for the full set, so a held source missing from it is dropped. A DELTA may
// leave sources out, and those keep their value until it expires. Each returned entry is a decoded
// candidate with the sample time and "INITIAL" or "CHANGE".
std::vector<Json> ObservationTimeline::observe(const Json& value, const Json& ts_value, const Json& attempt_id,
                                               bool interrupted, std::string_view input_kind) {
  std::vector<Json> changes;
  const std::optional<Json> record = normalize(value);
  const std::optional<double> ts = finite_real(&ts_value, 0.0, 1e15);
  const bool snapshot = input_kind == "SNAPSHOT";
  if (!record || !ts || (!snapshot && input_kind != "DELTA")) {
    // Input that cannot be used breaks continuity: the next good one reports its sources as
    // "INITIAL".
    reset();
    return changes;
  }
  // The values that identify one continuous run. A difference in any of them, including the
  // attempt, starts the timeline afresh.
  std::vector<Json> scope;
  scope.reserve(10);
  for (const char* key : {"profile", "addon_version", "simulator_version", "source_instance_id", "probe_session_id",
                          "session_id", "source_generation", "identity_generation", "profile_generation"}) {
    scope.push_back((*record)[key]);
  }
  scope.push_back(attempt_id);

  // A snapshot repeated at the same time in the same scope changes nothing. A DELTA with that time
  // goes on, since it may bring sources not seen yet.
  if (!interrupted && scope_ == scope && last_ts_ == ts && snapshot) return changes;
  // Time running backwards or a gap above the limit also starts afresh, so no change is reported
  // across a stretch without observations.
  if (interrupted || scope_ != scope ||
      (last_ts_ && (*ts < *last_ts_ || *ts - *last_ts_ > DIAGNOSTIC_TTL_SEC))) {
    reset();
  }
  scope_ = std::move(scope);
  last_ts_ = ts;
  // The new scope and time are stored but the sources are not read, so the next input starts with
  // "INITIAL" entries.
  if (interrupted) return changes;

  const Json& sources = (*record)["sources"];
  std::vector<const Json*> fresh;
  std::vector<std::string_view> present;
  for (const Json& entry : sources) {
    // A null age fails this test too, so a source counts as fresh only with a proven age.
    if (finite(find_entry(entry, "age_sec"), 0.0, DIAGNOSTIC_TTL_SEC) != nullptr) {
      fresh.push_back(&entry);
      present.push_back(entry["source"].get_ref<const std::string&>());
    }
  }
  const auto in = [](const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Sources that were sent but are not fresh. Their held values are removed even for a DELTA,
  // where mere absence would have kept them.
  std::vector<std::string_view> invalid;
  for (const Json& entry : sources) {
    const std::string_view name = entry["source"].get_ref<const std::string&>();
    if (!in(present, name)) invalid.push_back(name);
  }
  for (auto it = values_.begin(); it != values_.end();) {
    const auto seen = last_seen_.find(it->first);
    const bool expired = seen == last_seen_.end() || *ts - seen->second > DIAGNOSTIC_TTL_SEC;
    if (in(invalid, it->first) || (snapshot && !in(present, it->first)) || expired) {
      // The time goes with the value, so both maps hold the same names.
      if (seen != last_seen_.end()) last_seen_.erase(seen);
      it = values_.erase(it);
    } else {
      ++it;
    }
  }
  const Json& profile = (*record)["profile"];
  const Json& addon_version = (*record)["addon_version"];
  for (const Json* entry : fresh) {
    const std::string& name = (*entry)["source"].get_ref<const std::string&>();
    const auto seen = last_seen_.find(name);
    // Within one timestamp the first value of a source stands; a later DELTA with the same time
    // cannot replace it.
    if (!snapshot && seen != last_seen_.end() && seen->second == *ts) continue;
    Json candidate = decode_candidate(profile, addon_version, *entry);
    // Copied out before the candidate is moved into the result below. The age is not held, so a
    // source that only grows older makes no change.
    Held held{candidate["raw"], candidate["candidate_mode"], candidate["reason"].get<std::string>()};
    const auto previous = values_.find(name);
    const bool had = previous != values_.end();
    // Numbers compare by value: nlohmann's == treats 3 and 3.0 as equal.
    if (!had || previous->second.raw != held.raw || previous->second.candidate_mode != held.candidate_mode ||
        previous->second.reason != held.reason) {
      candidate["sample_ts"] = ts_value;
      candidate["continuity"] = had ? "CHANGE" : "INITIAL";
      changes.push_back(std::move(candidate));
    }
    values_[name] = std::move(held);
    // Renewed even when nothing changed, so a steady source that keeps arriving does not expire.
    last_seen_[name] = *ts;
  }
  return changes;
}

}  // namespace flyvane_v2::core::approach_evidence
