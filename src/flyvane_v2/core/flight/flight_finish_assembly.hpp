// The flight-finished payload assembly: what the stop hands over (ids, the current sample,
// the outcome decision, the stop's three flags) and what it gets back (the payload, the
// profile, the runtime detection and the SimBrief payload), with the pure rules of the
// assembly: which touchdown figures a decision lets through, the finish flags and lists added
// after sanitising, the log and debug lines, and the minimal finish that stands in when the
// full payload cannot be built. The flight core assembles
// (FlightSessionCore::_assemble_flight_finished_payload) over its own state and the narrow
// reads it is built with: in the order asked, the form's settings, the session's identity,
// the sources' profile choice, the session's plan, the listener's detection, the log (the
// stage summary is written into it before its text is read), the versions and the session's
// context; the runway geometry request goes out as an event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/flight_outcome.hpp"

namespace flyvane_v2::core {
class CanonicalSessionMetadata;
class SessionTelemetryRuntimeState;
struct LauncherSettings;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// What the stop hands the assembly.
struct FlightFinishAssemblyInputs {
  std::string active_session_id;
  std::optional<std::string> active_flight_id;                         // absent or empty: "flight"
  std::shared_ptr<const core::TelemetrySample> current_finish_sample;  // may be null
  std::optional<core::FlightOutcomeDecision> outcome_decision;
  std::optional<std::string> finish_initiated_by;
  std::optional<bool> auto_finished;
  bool user_confirmed_finish_on_close = false;
};

// What the assembly hands back. With `assembly_error` unset the payload is the full finish.
// With it set the full payload could not be built: `finish_payload` is then the minimal
// finish (ids, duration, outcome, metadata "finish_assembly_error"), to be stored and sent
// like the full one, or absent when even that failed; the stop then finishes locally. Both
// failures are logged by the assembly itself.
struct FlightFinishAssembly {
  std::optional<core::FlightFinishedPayload> finish_payload;
  std::string profile_name = "default";
  Json runtime_detection = Json::object();
  Json simbrief_payload = Json::object();
  std::optional<std::string> assembly_error;  // "<type>: <message>" of the error
};

// A flight is landing- and scoring-eligible when there is no decision or the decision says so.
[[nodiscard]] bool finish_landing_eligible(const std::optional<core::FlightOutcomeDecision>& decision);
[[nodiscard]] bool finish_scoring_eligible(const std::optional<core::FlightOutcomeDecision>& decision);

// The touchdown figures the payload builder gets: the runtime's when landing-eligible,
// otherwise none and no bounces. `touchdown` needs both coordinates.
struct FinishTouchdownArguments {
  std::optional<double> first_fpm;
  std::optional<double> max_g;
  std::int64_t bounces = 0;
  std::optional<Json> touchdown;  // {"lat", "lon"}
};
[[nodiscard]] FinishTouchdownArguments finish_touchdown_arguments(const core::SessionTelemetryRuntimeState& runtime,
                                                                  bool landing_eligible);

// The runtime's "first_touchdown" mapping of the finish metadata.
[[nodiscard]] Json finish_first_touchdown(const core::SessionTelemetryRuntimeState& runtime);

// What is added to the sanitised metadata, in this order: the stop's flags, the live-score
// history's mappings (other entries left out), the visible SOP events and the mappings of
// the finish rule results (null entries left out); each list only when not empty.
struct FinishMetadataAdditions {
  std::optional<std::string> finish_initiated_by;
  std::optional<bool> auto_finished;
  bool user_confirmed_finish_on_close = false;
  const std::vector<Json>* live_score_history = nullptr;
  const Json* visible_sop_events = nullptr;  // a list
  const std::vector<core::live_score::RuleResultPtr>* finish_rule_results = nullptr;
};
void add_finish_metadata_additions(Json& metadata, const FinishMetadataAdditions& additions);

// "Terminal landing evidence | ..." of a terminal landing evidence mapping.
[[nodiscard]] std::string terminal_landing_evidence_line(const Json& evidence);

// The three MSFS landing debug lines written before the finish is sent (the third only for
// a finish on approach without a touchdown rate).
[[nodiscard]] std::vector<std::string> msfs_landing_finish_debug_lines(const core::SessionTelemetryRuntimeState& runtime,
                                                                      std::string_view session_id,
                                                                      const core::FlightFinishedPayload& payload);

// The minimal finish: the ids, the duration, the outcome and, in its metadata,
// "finish_assembly_error" (and what the builder adds of the decision). Built without the
// window, so what broke the full payload cannot break it.
[[nodiscard]] core::FlightFinishedPayload minimal_flight_finished_payload(const core::EventPayloadBuilder& builder,
                                                                          const FlightFinishAssemblyInputs& inputs,
                                                                          double duration_seconds,
                                                                          std::string_view assembly_error);

}  // namespace flyvane_v2::core
