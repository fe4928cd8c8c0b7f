/*
 * Builds the payloads for the start and the finish of a flight and turns payload records into
 * JSON. Both events take one path: resolved_context picks the given session context or makes one
 * from the sample and profile, event_head resolves the shared fields, and the event id is derived
 * last from those resolved values. The finish event then adds landing, scoring and rule summaries,
 * flags and messages without repeats, and metadata that obeys a clock-domain rule. Field-list
 * macros drive much of the copying and the JSON output, so the lists decide which members travel.
 * The builder's own state is a default client version set in its constructor.
 */
#include "flyvane_v2/core/session/event_payloads.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/landing/landing_engine.hpp"
#include "flyvane_v2/core/landing/scoring_engine.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/session/flight_outcome.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

// Each to_dict expands the field list of its type. The touchdown, rollout, scoring and rule result
// lists are expanded again further down to copy members from the source reports, so a field added
// to one of those needs a member of the same name in the report, or the copy does not compile.
Json FlightSessionContext::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_FLIGHT_SESSION_CONTEXT_FIELDS); }
Json ApproachSummaryPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_APPROACH_SUMMARY_FIELDS); }
Json TouchdownSummaryPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_TOUCHDOWN_SUMMARY_FIELDS); }
Json RolloutSummaryPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_ROLLOUT_SUMMARY_FIELDS); }
Json LandingSummaryPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_LANDING_SUMMARY_FIELDS); }
Json ScoringSummaryPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_SCORING_SUMMARY_FIELDS); }
Json RuleResultPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_RULE_RESULT_PAYLOAD_FIELDS); }
Json RuleSummaryPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_RULE_SUMMARY_FIELDS); }
Json FlightStartedPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_FLIGHT_STARTED_FIELDS); }
Json FlightFinishedPayload::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_FLIGHT_FINISHED_FIELDS); }

std::optional<Json> payload_mapping_or_absent(const std::optional<Json>& value) {
  // An array, a text or a JSON null counts as absent; an empty object is still a mapping and is
  // kept.
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

std::int64_t payload_count(std::optional<double> value) {
  // Absent and non-finite count as nothing, so a broken counter never fails a finish.
  if (!value || !std::isfinite(*value) || *value <= 0.0) return 0;
  // Fractions are dropped toward zero: 2.9 counts as 2 and 0.4 as 0.
  const double whole = std::trunc(*value);
  // Casting a double beyond the int64 range is undefined behaviour, so large values are capped
  // first. The cap lies a little below the true limit of about 9.223e18.
  return whole >= 9.2e18 ? std::int64_t{9'200'000'000'000'000'000} : static_cast<std::int64_t>(whole);
}

std::string payload_json_text(const Json& payload) {
  pyjson::DumpsOptions options;
  // JSON has no NaN or infinity, so they go out as null. The identity text further down is written
  // without this option, because it is hashed and not sent.
  options.non_finite_as_null = true;
  return pyjson::dumps(payload, options);
}

namespace {

// finish_metadata both writes and erases this key, and callers' metadata or the outcome decision
// may bring it in as well.
constexpr const char* CLOCK_DOMAIN_KEY = "measurement_clock_domain";
constexpr const char* LOGICAL_CLOCK_DOMAIN = "client_session_logical_seconds_v1";

template <class T>
std::optional<T> first_present(const std::optional<T>& first, const std::optional<T>& second) {
  // Only presence counts, not content: an empty text in the first value still wins over a filled
  // second one.
  return first ? first : second;
}

// The sample's value of a field, absent without a sample.
template <class Read>
auto from_sample(const TelemetrySample* sample, Read&& read) -> decltype(std::optional(read(*sample))) {
  if (sample == nullptr) return std::nullopt;
  // If read already returns an optional, deduction copies that optional instead of nesting it, so
  // a field absent in the sample stays absent.
  return std::optional(read(*sample));
}

// Takes the name from whichever form the profile argument has. In a mapping, an absent or null
// name gives no value, and a name that is not text is converted to text; any other kind of
// argument gives no value.
std::optional<std::string> profile_name(const adapters::ProfileArgument& profile) {
  switch (profile.kind()) {
    case adapters::ProfileArgument::Kind::record:
      return profile.record()->name;
    case adapters::ProfileArgument::Kind::name:
      return std::string(profile.name());
    case adapters::ProfileArgument::Kind::mapping: {
      const Json& mapping = *profile.mapping();
      const auto found = mapping.find("name");
      if (found == mapping.end() || found->is_null()) return std::nullopt;
      return pyfloat::py_str(*found);
    }
    default:
      return std::nullopt;
  }
}

// The given context itself, or one made from the sample and the profile.
const FlightSessionContext& resolved_context(const FlightSessionContext* given, const TelemetrySample* sample,
                                             const adapters::ProfileArgument& profile, FlightSessionContext& made) {
  // A given context is taken as it stands, and the profile is not merged into it. If it lacks a
  // profile name, the event has none either, even when a profile was passed; event_head fills just
  // the time, sim and airports from the sample.
  if (given != nullptr) return *given;
  // The returned reference may point to `made`, which is why the caller owns it and must keep it
  // alive as long as the context is in use.
  made = FlightSessionContext{};
  if (sample != nullptr) {
    made.timestamp = sample->ts;
    made.sim = sample->sim;
    made.departure_icao = sample->departure_icao;
    made.arrival_icao = sample->arrival_icao;
  }
  made.profile_name = profile_name(profile);
  return made;
}

// Copies every entry of a metadata argument over `into`: a mapping, or a list of
// [text, value] pairs as dict() takes them. Anything else is the caller's fault.
void write_entries(Json& into, const Json& entries) {
  if (entries.is_object()) {
    // An entry replaces an existing one with the same key, so whoever writes last wins.
    for (auto it = entries.begin(); it != entries.end(); ++it) into[it.key()] = it.value();
    return;
  }
  if (entries.is_array()) {
    for (const Json& pair : entries) {
      // Pairs are written as they are checked, so a bad pair throws after the ones before it have
      // already gone into `into`.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
        throw std::invalid_argument("metadata entries must be [text, value] pairs");
      }
      into[pair[0].get_ref<const std::string&>()] = pair[1];
    }
    return;
  }
  // Null is accepted and adds nothing; a text, number or boolean throws.
  if (!entries.is_null()) throw std::invalid_argument("metadata must be a mapping");
}

bool empty_mapping(const Json& value) { return value.is_null() || (value.is_object() && value.empty()); }

Json merged_metadata(const FlightSessionContext& context, const std::optional<Json>& argument) {
  // Works on a copy, so the context stays unchanged. The argument's entries win: a context of
  // {"a": 1} and an argument of {"a": 2, "b": 3} give {"a": 2, "b": 3}. Context metadata that is
  // not an object is dropped, while an argument of the wrong shape throws in write_entries.
  Json out = context.metadata.is_object() ? context.metadata : Json::object();
  if (argument && !argument->empty()) write_entries(out, *argument);
  return out;
}

std::optional<std::string> accepted_version(const Json& candidate) {
  if (candidate.is_null()) return std::nullopt;
  // A version that is not text, such as a number, is turned into text before trimming. Blank
  // results count as no version, so the search moves on to the next source.
  std::string stripped = text::strip(pyfloat::py_str(candidate));
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

std::optional<std::string> accepted_version(const std::optional<std::string>& candidate) {
  if (!candidate) return std::nullopt;
  std::string stripped = text::strip(*candidate);
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

std::optional<std::string> entry_version(const Json& mapping) {
  if (!mapping.is_object()) return std::nullopt;
  const auto found = mapping.find("client_version");
  return found == mapping.end() ? std::nullopt : accepted_version(*found);
}

// Tries the explicit argument, the context's field, the argument's metadata, the context's
// metadata and then the fallback, taking the first that is not blank. An explicit "  " with a
// context version of "1.4.0 " gives "1.4.0". Argument metadata comes before context metadata, the
// same precedence that merged_metadata applies.
std::string resolved_client_version(const std::optional<std::string>& explicit_version,
                                    const FlightSessionContext& context, const std::optional<Json>& metadata,
                                    const std::string& fallback) {
  if (auto v = accepted_version(explicit_version)) return *v;
  if (auto v = accepted_version(context.client_version)) return *v;
  if (metadata) {
    if (auto v = entry_version(*metadata)) return *v;
  }
  if (!empty_mapping(context.metadata)) {
    if (auto v = entry_version(context.metadata)) return *v;
  }
  return fallback;
}

// Keeps the first occurrence of each text and the order of the rest: a, b, a becomes a, b. The
// linear search makes the cost grow with the square of the length, which suits short lists of
// flags and messages.
PayloadTexts dedupe_list(const PayloadTexts& values) {
  PayloadTexts out;
  out.reserve(values.size());
  for (const std::string& value : values) {
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
  }
  return out;
}

template <class Read>
std::optional<double> resolved_touchdown_value(std::optional<double> explicit_value, const LandingReport* report,
                                               Read&& read) {
  // An explicit value wins even when it is 0.0, because presence is tested and not size.
  if (explicit_value) return explicit_value;
  // A touchdown record can exist without a detected touchdown; its numbers are then ignored and
  // the value stays absent.
  if (report == nullptr || !report->touchdown || !report->touchdown->touchdown_detected) return std::nullopt;
  return read(*report->touchdown);
}

bool msfs_terminal_clock(const TelemetrySample& sample) {
  return sample.sim == "msfs" && declares_terminal_clock(sample);
}

// The metadata of a finish, with the clock-domain rule: an X-Plane sample stamped on the
// logical clock declares it; an MSFS flight carries the declaration only when its last
// sample passes the terminal-clock test, whoever wrote it.
Json finish_metadata(const FlightSessionContext& context, const FlightFinishedInputs& inputs) {
  // The order of steps matters: caller metadata first, then the declaration from the sample, then
  // the decision's entries, which may overwrite either, and the MSFS removal last so that it also
  // catches a key written by any earlier step.
  Json out = merged_metadata(context, inputs.metadata);
  const TelemetrySample* sample = inputs.sample;
  // An exact comparison of the two stamps: it asks whether ts is the logical time itself, not
  // merely close to it.
  if (sample != nullptr && sample->logical_ts && sample->ts == *sample->logical_ts) {
    if (sample->sim == "xplane" || msfs_terminal_clock(*sample)) out[CLOCK_DOMAIN_KEY] = LOGICAL_CLOCK_DOMAIN;
  }
  if (inputs.outcome_decision != nullptr) write_entries(out, inputs.outcome_decision->metadata());
  // Either the sample or the context can mark the flight as MSFS, and the context's text is
  // compared without regard to case. A context of "MSFS" with an X-Plane sample therefore gets the
  // key written above and loses it here.
  const bool msfs_flight =
      (sample != nullptr && sample->sim == "msfs") || text::to_lower(context.sim.value_or(std::string())) == "msfs";
  // An MSFS flight without any sample cannot pass the test, so a declaration supplied by the
  // caller is removed as well.
  if (msfs_flight && !(sample != nullptr && msfs_terminal_clock(*sample))) out.erase(CLOCK_DOMAIN_KEY);
  return out;
}

}  // namespace

EventPayloadBuilder::EventPayloadBuilder(std::string_view default_client_version)
    : default_client_version_(text::strip(default_client_version)) {
  // Trimming comes first, so a version of blanks also falls back to DEFAULT_CLIENT_VERSION.
  if (default_client_version_.empty()) default_client_version_ = DEFAULT_CLIENT_VERSION;
}

// Produces the text whose hash becomes the event id. Renaming a key, adding one or changing the
// output form changes the id of every event that is identified this way.
std::string EventPayloadBuilder::event_identity_text(const EventIdentity& identity) {
  // An absent value is written as null, so it stays distinct from an empty text and gives a
  // different hash.
  const auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json document = Json::object();
  document["event_type"] = identity.event_type;
  document["session_id"] = text(identity.session_id);
  document["flight_id"] = text(identity.flight_id);
  document["timestamp"] = identity.timestamp ? Json(*identity.timestamp) : Json(nullptr);
  document["sim"] = text(identity.sim);
  document["departure_icao"] = text(identity.departure_icao);
  document["arrival_icao"] = text(identity.arrival_icao);
  document["identity_discriminator"] = text(identity.identity_discriminator);
  // Hashed, never sent: the Python form (sorted keys, ", " and ": ", ASCII escapes, float
  // repr, NaN as NaN), so the same identity gives the same id in every client.
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  return pyjson::dumps(document, options);
}

std::string EventPayloadBuilder::resolved_event_id(const EventIdentity& identity) {
  // A caller's own id is used trimmed and without the "evt_" prefix; a blank one is treated as not
  // given.
  if (identity.explicit_id) {
    std::string stripped = text::strip(*identity.explicit_id);
    if (!stripped.empty()) return stripped;
  }
  // The event type and the discriminator are left out of this test because they do not tell
  // flights apart. With those alone, unrelated events would hash to the same id, so such an event
  // gets a random one, and building it twice gives two ids.
  const bool has_identity = identity.session_id || identity.flight_id || identity.timestamp || identity.sim ||
                            identity.departure_icao || identity.arrival_icao;
  if (!has_identity) return "evt_" + random_uuid4_hex();
  // Keeps 24 of the 64 hex digits, which is 96 bits, for an id of 28 characters with its prefix.
  return "evt_" + sha256_hex(event_identity_text(identity)).substr(0, 24);
}

// Summaries and events take their source's same-named members: `to` from `from`.
#define FLYVANE_PAYLOAD_COPY_MEMBER(type, name) to.name = from.name;

namespace {

// The fields both events share, resolved the same way for each.
struct FlightEventHead {
  // The same list drives the copy into both payloads, so a field added to it must exist in both of
  // them and needs a value in event_head.
  FLYVANE_PAYLOAD_FIELDS(FLYVANE_FLIGHT_EVENT_HEAD_FIELDS)
};

// Mostly references into the caller's inputs, so an instance must not outlive the call it is built
// for.
struct EventHeadInputs {
  const char* event_type;
  const FlightSessionContext& context;
  const TelemetrySample* sample;
  const std::optional<double>& timestamp;
  const std::optional<std::string>& client_version;
  const std::optional<std::string>& event_id;
  const std::optional<Json>& metadata;
  std::optional<std::string> identity_discriminator;
};

FlightEventHead event_head(const EventHeadInputs& in, const std::string& default_client_version) {
  const FlightSessionContext& context = in.context;
  const TelemetrySample* sample = in.sample;
  FlightEventHead head;
  head.schema_version = EventPayloadBuilder::schema_version;
  head.event_type = in.event_type;
  // The explicit time wins, then the context's, then the sample's. The result also feeds the event
  // id, so a different time means a different id.
  head.timestamp = first_present(first_present(in.timestamp, context.timestamp),
                                 from_sample(sample, [](const TelemetrySample& s) { return s.ts; }));
  head.client_version = resolved_client_version(in.client_version, context, in.metadata, default_client_version);
  head.session_id = context.session_id;
  head.flight_id = context.flight_id;
  head.sim = first_present(context.sim, from_sample(sample, [](const TelemetrySample& s) { return s.sim; }));
  // Aircraft, profile name, callsign and pilot come from the context alone; the sample is not
  // asked for them.
  head.aircraft = context.aircraft;
  head.profile_name = context.profile_name;
  head.departure_icao = first_present(context.departure_icao, sample ? sample->departure_icao : std::nullopt);
  head.arrival_icao = first_present(context.arrival_icao, sample ? sample->arrival_icao : std::nullopt);
  head.callsign = context.callsign;
  head.pilot_id = context.pilot_id;
  head.pilot_name = context.pilot_name;
  // Must come after the fields above, because it hashes their resolved values. The same sim or
  // airport then gives the same id whether it came from the context or from the sample.
  head.event_id = EventPayloadBuilder::resolved_event_id({.explicit_id = in.event_id,
                                                          .event_type = head.event_type,
                                                          .session_id = head.session_id,
                                                          .flight_id = head.flight_id,
                                                          .timestamp = head.timestamp,
                                                          .sim = head.sim,
                                                          .departure_icao = head.departure_icao,
                                                          .arrival_icao = head.arrival_icao,
                                                          .identity_discriminator = in.identity_discriminator});
  return head;
}

}  // namespace

FlightStartedPayload EventPayloadBuilder::build_flight_started_payload(const FlightStartedInputs& inputs) const {
  // Declared here because `context` may refer to it until the payload is complete.
  FlightSessionContext made;
  const FlightSessionContext& context = resolved_context(inputs.session_context, inputs.sample, inputs.profile, made);
  // The copy macro expands to `to.name = from.name`, so these two locals have to be called `from`
  // and `to`.
  FlightEventHead from = event_head({.event_type = "flight_started",
                                     .context = context,
                                     .sample = inputs.sample,
                                     .timestamp = inputs.timestamp,
                                     .client_version = inputs.client_version,
                                     .event_id = inputs.event_id,
                                     .metadata = inputs.metadata,
                                     .identity_discriminator = std::nullopt},
                                    default_client_version_);
  FlightStartedPayload to;
  FLYVANE_FLIGHT_EVENT_HEAD_FIELDS(FLYVANE_PAYLOAD_COPY_MEMBER)
  to.metadata = merged_metadata(context, inputs.metadata);
  return to;
}

FlightFinishedPayload EventPayloadBuilder::build_flight_finished_payload(const FlightFinishedInputs& inputs) const {
  FlightSessionContext made;
  const FlightSessionContext& context = resolved_context(inputs.session_context, inputs.sample, inputs.profile, made);
  const FlightOutcomeDecision* decision = inputs.outcome_decision;
  // The outcome's name doubles as the identity discriminator, so two finishes of one flight that
  // differ just in outcome get different derived ids. Without a decision both stay absent.
  const PayloadText outcome =
      decision != nullptr ? PayloadText(std::string(base::enum_name(decision->outcome))) : std::nullopt;
  FlightEventHead from = event_head({.event_type = "flight_finished",
                                     .context = context,
                                     .sample = inputs.sample,
                                     .timestamp = inputs.timestamp,
                                     .client_version = inputs.client_version,
                                     .event_id = inputs.event_id,
                                     .metadata = inputs.metadata,
                                     .identity_discriminator = outcome},
                                    default_client_version_);
  FlightFinishedPayload to;
  FLYVANE_FLIGHT_EVENT_HEAD_FIELDS(FLYVANE_PAYLOAD_COPY_MEMBER)
  to.landing = landing_summary(inputs.landing_report);
  to.scoring = scoring_summary(inputs.scoring_report);
  // Has to be filled before the flags and messages are gathered, since its key flags and failed
  // count are read there.
  to.rule_summary = rules_summary(inputs.rule_results);

  // Flags and messages of the landing and scoring reports themselves (not of their parts),
  // then the rules', each once at its first place.
  PayloadTexts key_flags;
  PayloadTexts messages;
  const auto append = [](PayloadTexts& into, const PayloadTexts& more) {
    into.insert(into.end(), more.begin(), more.end());
  };
  if (inputs.landing_report != nullptr) {
    append(key_flags, inputs.landing_report->flags);
    append(messages, inputs.landing_report->messages);
  }
  if (inputs.scoring_report != nullptr) {
    append(key_flags, inputs.scoring_report->flags);
    append(messages, inputs.scoring_report->messages);
  }
  append(key_flags, to.rule_summary.key_flags);
  // One general message however many checks failed; the names of the failed rules are in the rule
  // summary.
  if (to.rule_summary.failed_checks > 0) messages.emplace_back("Rule summary includes failed checks.");
  // Repeats are removed after everything is joined, so a flag in both the landing and the scoring
  // report stays at its landing position.
  to.key_flags = dedupe_list(key_flags);
  to.messages = dedupe_list(messages);

  to.duration_seconds = inputs.duration_seconds;
  // The caller's rate wins over the one in the landing report, which is used only for a detected
  // touchdown.
  to.first_fpm = resolved_touchdown_value(inputs.first_fpm, inputs.landing_report,
                                          [](const TouchdownReport& t) { return t.touchdown_rate_fpm; });
  // The same resolved value goes out under both names, so the two cannot disagree; max_g and
  // touchdown_g are paired in the same way.
  to.touchdown_fpm = to.first_fpm;
  to.max_g = resolved_touchdown_value(inputs.max_g, inputs.landing_report,
                                      [](const TouchdownReport& t) { return t.vertical_g; });
  to.touchdown_g = to.max_g;
  to.bounces = payload_count(inputs.bounces);
  to.touchdown = payload_mapping_or_absent(inputs.touchdown);
  to.flight_outcome = outcome;
  // Without a decision, reason and confidence keep the payload's defaults.
  if (decision != nullptr) {
    to.outcome_reason = decision->reason;
    to.outcome_confidence = decision->confidence;
  }
  to.metadata = finish_metadata(context, inputs);
  return to;
}

std::optional<LandingSummaryPayload> EventPayloadBuilder::landing_summary(const LandingReport* report) {
  // No report gives no summary at all, while a report lacking one part still gives a summary with
  // that part absent.
  if (report == nullptr) return std::nullopt;
  return LandingSummaryPayload{
      .approach = approach_summary(report->approach ? &*report->approach : nullptr),
      .touchdown = touchdown_summary(report->touchdown ? &*report->touchdown : nullptr),
      .rollout = rollout_summary(report->rollout ? &*report->rollout : nullptr),
      .flags = report->flags,
      .messages = report->messages,
  };
}

std::optional<ApproachSummaryPayload> EventPayloadBuilder::approach_summary(const ApproachReport* report) {
  if (report == nullptr) return std::nullopt;
  PayloadTexts failed;
  PayloadTexts skipped;
  // A marker that was not reached still contributes whatever checks it holds.
  for (const ApproachMarkerResult* marker : {&report->marker_1000, &report->marker_500}) {
    for (const ApproachCheckResult& check : marker->checks) {
      // Checks with any other status are left out of both lists.
      PayloadTexts* into = check.status == ApproachCheckStatus::FAIL      ? &failed
                           : check.status == ApproachCheckStatus::SKIPPED ? &skipped
                                                                          : nullptr;
      // The height prefix keeps a check that failed at both markers apart: a whole marker_ft of
      // 500 and a check called "speed" give "500ft:speed".
      if (into != nullptr) into->push_back(std::to_string(marker->marker_ft) + "ft:" + check.name);
    }
  }
  return ApproachSummaryPayload{.marker_1000_reached = report->marker_1000.reached,
                                .marker_500_reached = report->marker_500.reached,
                                .failed_checks = std::move(failed),
                                .skipped_checks = std::move(skipped),
                                .flags = report->flags,
                                .messages = report->messages};
}

std::optional<TouchdownSummaryPayload> EventPayloadBuilder::touchdown_summary(const TouchdownReport* report) {
  if (report == nullptr) return std::nullopt;
  // Named for the copy macro, which reads from `from` and writes to `to`; the rollout and scoring
  // summaries follow the same pattern.
  const TouchdownReport& from = *report;
  TouchdownSummaryPayload to;
  FLYVANE_TOUCHDOWN_SUMMARY_FIELDS(FLYVANE_PAYLOAD_COPY_MEMBER)
  return to;
}

std::optional<RolloutSummaryPayload> EventPayloadBuilder::rollout_summary(const RolloutReport* report) {
  if (report == nullptr) return std::nullopt;
  const RolloutReport& from = *report;
  RolloutSummaryPayload to;
  FLYVANE_ROLLOUT_SUMMARY_FIELDS(FLYVANE_PAYLOAD_COPY_MEMBER)
  return to;
}

std::optional<ScoringSummaryPayload> EventPayloadBuilder::scoring_summary(const ScoringReport* report) {
  if (report == nullptr) return std::nullopt;
  const ScoringReport& from = *report;
  ScoringSummaryPayload to;
  FLYVANE_SCORING_SUMMARY_FIELDS(FLYVANE_PAYLOAD_COPY_MEMBER)
  return to;
}

RuleSummaryPayload EventPayloadBuilder::rules_summary(std::optional<std::span<const RuleResult>> results) {
  RuleSummaryPayload summary;
  // No results and an empty span both give a summary without checks, names or flags.
  if (!results) return summary;
  summary.results.reserve(results->size());
  for (const RuleResult& finding : *results) {
    ++summary.total_checks;
    // Passed and failed add up to the total, while skipped overlaps them: a passed info finding
    // and a failed one of another severity give total 2, passed 1, failed 1 and skipped 1.
    if (finding.passed) {
      ++summary.passed_checks;
    } else {
      ++summary.failed_checks;
      summary.failed_rule_names.push_back(finding.name);
    }
    // "info" exactly: an info finding counts as skipped and as passed or failed too.
    if (finding.severity == "info") ++summary.skipped_checks;
    // An alias for the copy macro. The evidence is assigned after the copy, so that anything other
    // than a mapping ends up absent.
    const RuleResult& from = finding;
    RuleResultPayload to;
    FLYVANE_RULE_RESULT_PAYLOAD_FIELDS(FLYVANE_PAYLOAD_COPY_MEMBER)
    to.trigger_evidence = payload_mapping_or_absent(finding.trigger_evidence);
    summary.results.push_back(std::move(to));
  }
  // Added once, however many rules failed; build_flight_finished_payload carries it into the
  // event's own key flags.
  if (!summary.failed_rule_names.empty()) summary.key_flags.emplace_back("rules_failed");
  return summary;
}

}  // namespace flyvane_v2::core
