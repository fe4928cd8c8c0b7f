// Structured flight event payload generation for Flyvane v2.
//
// The records in which the client describes a flight to the backend (the flight session
// context, the flight_started and flight_finished events and the summaries a finish
// carries) and the builder that fills them. A record's to_dict is both the wire form and
// the pending-finish file's form: its keys are the fields in declaration order, every field
// present (absent as null), nested records as nested mappings. Records are plain values:
// every field may be reassigned and keeps its place; a copy is complete.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "flyvane_v2/core/profiles/profile_argument.hpp"
// The records hold their mappings by value.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;
struct RuleResult;
struct LandingReport;
struct ApproachReport;
struct TouchdownReport;
struct RolloutReport;
struct ScoringReport;
struct FlightOutcomeDecision;

namespace detail {
// A mapping field starts as an empty mapping, every other field value-initialised.
template <class T>
[[nodiscard]] T payload_field_default() {
  if constexpr (std::is_same_v<T, Json>) {
    return Json::object();
  } else {
    return T{};
  }
}
}  // namespace detail

#define FLYVANE_PAYLOAD_FIELD_DECLARE(type, name) type name = ::flyvane_v2::core::detail::payload_field_default<type>();
#define FLYVANE_PAYLOAD_FIELDS(LIST) LIST(FLYVANE_PAYLOAD_FIELD_DECLARE)
// A record's body: its fields from the list, and to_dict with the keys in list order.
#define FLYVANE_PAYLOAD_RECORD(LIST)  \
  FLYVANE_PAYLOAD_FIELDS(LIST)        \
  [[nodiscard]] Json to_dict() const; \
  [[nodiscard]] Json to_json() const { return to_dict(); }

using PayloadText = std::optional<std::string>;
using PayloadReal = std::optional<double>;
using PayloadTexts = std::vector<std::string>;

#define FLYVANE_FLIGHT_SESSION_CONTEXT_FIELDS(X)     \
  X(PayloadText, session_id)                         \
  X(PayloadText, flight_id)                          \
  X(PayloadReal, timestamp) /* seconds */            \
  X(PayloadText, sim)       /* "msfs" or "xplane" */ \
  X(PayloadText, aircraft)                           \
  X(PayloadText, profile_name)                       \
  X(PayloadText, client_version)                     \
  X(PayloadText, departure_icao)                     \
  X(PayloadText, arrival_icao)                       \
  X(PayloadText, callsign)                           \
  X(PayloadText, pilot_id)                           \
  X(PayloadText, pilot_name)                         \
  X(Json, metadata) /* text keys to any value */

// What the window knows about a session when a flight starts or finishes.
struct FlightSessionContext {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_FLIGHT_SESSION_CONTEXT_FIELDS)
};

#define FLYVANE_APPROACH_SUMMARY_FIELDS(X)                               \
  X(bool, marker_1000_reached)                                           \
  X(bool, marker_500_reached)                                            \
  X(PayloadTexts, failed_checks) /* labels such as "1000ft:gear_down" */ \
  X(PayloadTexts, skipped_checks)                                        \
  X(PayloadTexts, flags)                                                 \
  X(PayloadTexts, messages)

struct ApproachSummaryPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_APPROACH_SUMMARY_FIELDS)
};

#define FLYVANE_TOUCHDOWN_SUMMARY_FIELDS(X)        \
  X(bool, touchdown_detected)                      \
  X(PayloadReal, touchdown_ts)       /* seconds */ \
  X(PayloadReal, touchdown_rate_fpm) /* ft/min */  \
  X(PayloadReal, vertical_g)         /* g */       \
  X(bool, bounce_detected)                         \
  X(PayloadTexts, flags)                           \
  X(PayloadTexts, messages)

struct TouchdownSummaryPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_TOUCHDOWN_SUMMARY_FIELDS)
};

#define FLYVANE_ROLLOUT_SUMMARY_FIELDS(X)                 \
  X(bool, rollout_started)                                \
  X(PayloadReal, rollout_start_ts)          /* seconds */ \
  X(PayloadReal, initial_rollout_speed_kts) /* knots */   \
  X(PayloadReal, current_rollout_speed_kts)               \
  X(PayloadReal, final_rollout_speed_kts)                 \
  X(bool, rollout_completed)                              \
  X(PayloadReal, rollout_completion_ts)                   \
  X(PayloadTexts, flags)                                  \
  X(PayloadTexts, messages)

struct RolloutSummaryPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_ROLLOUT_SUMMARY_FIELDS)
};

#define FLYVANE_LANDING_SUMMARY_FIELDS(X)              \
  X(std::optional<ApproachSummaryPayload>, approach)   \
  X(std::optional<TouchdownSummaryPayload>, touchdown) \
  X(std::optional<RolloutSummaryPayload>, rollout)     \
  X(PayloadTexts, flags)                               \
  X(PayloadTexts, messages)

struct LandingSummaryPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_LANDING_SUMMARY_FIELDS)
};

#define FLYVANE_SCORING_SUMMARY_FIELDS(X) \
  X(PayloadReal, overall_score)           \
  X(PayloadReal, approach_score)          \
  X(PayloadReal, landing_score)           \
  X(PayloadReal, sop_score)               \
  X(PayloadTexts, flags)                  \
  X(PayloadTexts, messages)

struct ScoringSummaryPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_SCORING_SUMMARY_FIELDS)
};

// One SOP rule finding, field for field as the rule engine's RuleResult carries it.
#define FLYVANE_RULE_RESULT_PAYLOAD_FIELDS(X) \
  X(std::string, name)                        \
  X(bool, passed)                             \
  X(std::string, severity)                    \
  X(std::string, message)                     \
  X(PayloadText, rule_code)                   \
  X(PayloadText, rule_label)                  \
  X(PayloadText, reason)                      \
  X(PayloadText, phase)                       \
  X(PayloadText, observed)                    \
  X(PayloadText, expected)                    \
  X(PayloadReal, score_delta)                 \
  X(std::optional<std::int64_t>, seq)         \
  X(PayloadReal, ts_sec) /* seconds */        \
  X(PayloadText, limitation_code)             \
  X(std::optional<Json>, trigger_evidence) /* a mapping, or absent */

struct RuleResultPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_RULE_RESULT_PAYLOAD_FIELDS)
};

#define FLYVANE_RULE_SUMMARY_FIELDS(X)                                      \
  X(std::int64_t, total_checks)                                             \
  X(std::int64_t, passed_checks)                                            \
  X(std::int64_t, failed_checks) /* a count here, labels in the approach */ \
  X(std::int64_t, skipped_checks)                                           \
  X(PayloadTexts, failed_rule_names)                                        \
  X(PayloadTexts, key_flags)                                                \
  X(std::vector<RuleResultPayload>, results)

struct RuleSummaryPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_RULE_SUMMARY_FIELDS)
};

// The four event fields first, then the time, then the session's fields.
#define FLYVANE_FLIGHT_EVENT_HEAD_FIELDS(X) \
  X(std::string, schema_version)            \
  X(PayloadText, client_version)            \
  X(std::string, event_id)                  \
  X(std::string, event_type)                \
  X(PayloadReal, timestamp) /* seconds */   \
  X(PayloadText, session_id)                \
  X(PayloadText, flight_id)                 \
  X(PayloadText, sim)                       \
  X(PayloadText, aircraft)                  \
  X(PayloadText, profile_name)              \
  X(PayloadText, departure_icao)            \
  X(PayloadText, arrival_icao)              \
  X(PayloadText, callsign)                  \
  X(PayloadText, pilot_id)                  \
  X(PayloadText, pilot_name)

#define FLYVANE_FLIGHT_STARTED_FIELDS(X) \
  FLYVANE_FLIGHT_EVENT_HEAD_FIELDS(X)    \
  X(Json, metadata)

struct FlightStartedPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_FLIGHT_STARTED_FIELDS)
};

// Two fields are named touchdown: the event's own measurements by name (field 22) and the
// landing summary's TouchdownSummaryPayload.
#define FLYVANE_FLIGHT_FINISHED_FIELDS(X)                              \
  FLYVANE_FLIGHT_EVENT_HEAD_FIELDS(X)                                  \
  X(PayloadReal, duration_seconds) /* seconds */                       \
  X(PayloadReal, first_fpm)        /* ft/min at the first touchdown */ \
  X(PayloadReal, touchdown_fpm)                                        \
  X(PayloadReal, max_g) /* g */                                        \
  X(PayloadReal, touchdown_g)                                          \
  X(std::int64_t, bounces)          /* 0 or more */                    \
  X(std::optional<Json>, touchdown) /* a mapping, or absent */         \
  X(std::optional<LandingSummaryPayload>, landing)                     \
  X(std::optional<ScoringSummaryPayload>, scoring)                     \
  X(RuleSummaryPayload, rule_summary)                                  \
  X(PayloadTexts, key_flags)                                           \
  X(PayloadTexts, messages)                                            \
  X(PayloadText, flight_outcome)                                       \
  X(PayloadText, outcome_reason)                                       \
  X(PayloadText, outcome_confidence)                                   \
  X(Json, metadata)

struct FlightFinishedPayload {
  FLYVANE_PAYLOAD_RECORD(FLYVANE_FLIGHT_FINISHED_FIELDS)
};

// The stored form of a mapping field given as anything: a copy when it is a mapping,
// absent otherwise (a list, a text, null).
[[nodiscard]] std::optional<Json> payload_mapping_or_absent(const std::optional<Json>& value);
// A non-negative count: absent, negative and non-finite values count as 0, a fractional
// value is cut toward zero.
[[nodiscard]] std::int64_t payload_count(std::optional<double> value);
// The JSON text in which a payload's to_dict is sent or stored: Python's separators and
// ASCII escapes, non-finite numbers as null.
[[nodiscard]] std::string payload_json_text(const Json& payload);

inline constexpr const char* EVENT_SCHEMA_VERSION = "flyvane_v2.event.v1";
inline constexpr const char* DEFAULT_CLIENT_VERSION = "flyvane_v2.dev";

// Inputs of build_flight_started_payload; every one may be absent. Pointers are borrowed
// for the call.
struct FlightStartedInputs {
  const FlightSessionContext* session_context = nullptr;
  const TelemetrySample* sample = nullptr;
  adapters::ProfileArgument profile{};
  std::optional<double> timestamp{};  // seconds
  std::optional<std::string> client_version{};
  std::optional<std::string> event_id{};
  std::optional<Json> metadata{};  // a mapping, or a list of [key, value] pairs
};

struct FlightFinishedInputs {
  const LandingReport* landing_report = nullptr;
  const ScoringReport* scoring_report = nullptr;
  std::optional<std::span<const RuleResult>> rule_results{};
  const FlightSessionContext* session_context = nullptr;
  const TelemetrySample* sample = nullptr;
  adapters::ProfileArgument profile{};
  std::optional<double> timestamp{};  // seconds
  std::optional<std::string> client_version{};
  std::optional<std::string> event_id{};
  std::optional<double> duration_seconds{};  // seconds
  std::optional<double> first_fpm{};         // ft/min; an explicit 0 is present
  std::optional<double> max_g{};             // g
  std::optional<double> bounces{};           // a count (see payload_count)
  std::optional<Json> touchdown{};           // measurements by name ("lat", "lon")
  const FlightOutcomeDecision* outcome_decision = nullptr;
  std::optional<Json> metadata{};  // a mapping, or a list of [key, value] pairs
};

// Builds the flight events. Holds only its default client version, so one builder may
// serve any thread. A call fails (std::invalid_argument) only on a metadata argument that
// is neither a mapping nor a list of [text, value] pairs; absent inputs never fail.
class EventPayloadBuilder {
 public:
  static constexpr const char* schema_version = EVENT_SCHEMA_VERSION;

  // Blanks around the default are dropped; a blank default is "flyvane_v2.dev".
  explicit EventPayloadBuilder(std::string_view default_client_version = DEFAULT_CLIENT_VERSION);

  [[nodiscard]] const std::string& default_client_version() const noexcept { return default_client_version_; }

  [[nodiscard]] FlightStartedPayload build_flight_started_payload(const FlightStartedInputs& inputs) const;
  [[nodiscard]] FlightFinishedPayload build_flight_finished_payload(const FlightFinishedInputs& inputs) const;

  // The explicit id (trimmed) when given; else "evt_" and 24 hex digits of the SHA-256 of
  // the identity document; "evt_" and a random UUID4's 32 hex digits when none of the six
  // identity values is present.
  struct EventIdentity {
    std::optional<std::string> explicit_id{};
    std::string event_type{};
    std::optional<std::string> session_id{};
    std::optional<std::string> flight_id{};
    std::optional<double> timestamp{};
    std::optional<std::string> sim{};
    std::optional<std::string> departure_icao{};
    std::optional<std::string> arrival_icao{};
    std::optional<std::string> identity_discriminator{};
  };
  [[nodiscard]] static std::string resolved_event_id(const EventIdentity& identity);
  // The identity document's JSON text exactly as hashed.
  [[nodiscard]] static std::string event_identity_text(const EventIdentity& identity);

  [[nodiscard]] static std::optional<LandingSummaryPayload> landing_summary(const LandingReport* report);
  [[nodiscard]] static std::optional<ApproachSummaryPayload> approach_summary(const ApproachReport* report);
  [[nodiscard]] static std::optional<TouchdownSummaryPayload> touchdown_summary(const TouchdownReport* report);
  [[nodiscard]] static std::optional<RolloutSummaryPayload> rollout_summary(const RolloutReport* report);
  [[nodiscard]] static std::optional<ScoringSummaryPayload> scoring_summary(const ScoringReport* report);
  [[nodiscard]] static RuleSummaryPayload rules_summary(std::optional<std::span<const RuleResult>> results);

 private:
  std::string default_client_version_;
};

}  // namespace flyvane_v2::core
