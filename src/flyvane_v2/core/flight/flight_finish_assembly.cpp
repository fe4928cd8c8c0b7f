#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"

#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::launcher {

namespace {

// "n/a" for no value; a number in fixed-point notation. A value that is no number counts
// as none: the evidence mappings are read as they come.
std::string assembly_fmt_number(const Json& value, int decimals) {
  if (!value.is_number() || value.is_boolean()) return "n/a";
  return pyfloat::format_fixed(value.get<double>(), decimals < 0 ? 0 : decimals);
}

std::string assembly_fmt_number(const std::optional<double>& value, int decimals) {
  return value ? pyfloat::format_fixed(*value, decimals < 0 ? 0 : decimals) : std::string("n/a");
}

// Python's str() of a truth value.
std::string assembly_truth_text(bool value) { return value ? "True" : "False"; }

std::string assembly_text_or_dash(const Json& value) { return core::value_text(value).value_or("-"); }

}  // namespace

bool finish_landing_eligible(const std::optional<core::FlightOutcomeDecision>& decision) {
  return !decision || decision->landing_eligible;
}

bool finish_scoring_eligible(const std::optional<core::FlightOutcomeDecision>& decision) {
  return !decision || decision->scoring_eligible;
}

FinishTouchdownArguments finish_touchdown_arguments(const core::SessionTelemetryRuntimeState& runtime,
                                                    bool landing_eligible) {
  FinishTouchdownArguments out;
  if (!landing_eligible) return out;
  out.first_fpm = runtime.touchdown_fpm;
  out.max_g = runtime.touchdown_g;
  out.bounces = runtime.touchdown_bounce_count();
  if (runtime.touchdown_lat && runtime.touchdown_lon) {
    Json touchdown = Json::object();
    touchdown["lat"] = *runtime.touchdown_lat;
    touchdown["lon"] = *runtime.touchdown_lon;
    out.touchdown = std::move(touchdown);
  }
  return out;
}

Json finish_first_touchdown(const core::SessionTelemetryRuntimeState& runtime) {
  Json out = Json::object();
  out["at_utc"] = to_json_value(runtime.touchdown_at_utc);
  out["simulator_ts"] = to_json_value(runtime.touchdown_ts);
  out["lat"] = to_json_value(runtime.touchdown_lat);
  out["lon"] = to_json_value(runtime.touchdown_lon);
  out["ias_kts"] = to_json_value(runtime.touchdown_ias_kts);
  out["gs_kts"] = to_json_value(runtime.touchdown_gs_kts);
  out["sequence"] = to_json_value(runtime.touchdown_sequence);
  out["source"] = to_json_value(runtime.touchdown_evidence_source);
  out["confidence"] = to_json_value(runtime.touchdown_evidence_confidence);
  return out;
}

void add_finish_metadata_additions(Json& metadata, const FinishMetadataAdditions& additions) {
  if (additions.finish_initiated_by) metadata["finish_initiated_by"] = text::strip(*additions.finish_initiated_by);
  if (additions.auto_finished) metadata["auto_finished"] = *additions.auto_finished;
  if (additions.user_confirmed_finish_on_close) metadata["user_confirmed_finish_on_close"] = true;
  if (additions.live_score_history != nullptr && !additions.live_score_history->empty()) {
    Json events = Json::array();
    for (const Json& entry : *additions.live_score_history) {
      if (entry.is_object()) events.push_back(entry);
    }
    metadata["score_events"] = std::move(events);
  }
  if (additions.visible_sop_events != nullptr && additions.visible_sop_events->is_array() &&
      !additions.visible_sop_events->empty()) {
    metadata["sop_violations"] = *additions.visible_sop_events;
  }
  if (additions.finish_rule_results != nullptr && !additions.finish_rule_results->empty()) {
    Json rows = Json::array();
    for (const core::live_score::RuleResultPtr& result : *additions.finish_rule_results) {
      if (result) rows.push_back(result->mapping);
    }
    metadata["rule_results"] = std::move(rows);
  }
}

std::string terminal_landing_evidence_line(const Json& evidence) {
  const Json& reasons_entry = member_or_null(evidence, "touchdown_metric_unavailable_reasons");
  const Json& reasons = reasons_entry.is_object() ? reasons_entry : json_empty_object();
  return "Terminal landing evidence | touchdown_detected=" +
         assembly_truth_text(pyjson::truthy(member_or_null(evidence, "touchdown_detected"))) +
         " touchdown_ts=" + assembly_fmt_number(member_or_null(evidence, "touchdown_ts"), 3) +
         " touchdown_fpm=" + assembly_fmt_number(member_or_null(evidence, "touchdown_fpm"), 1) +
         " touchdown_g=" + assembly_fmt_number(member_or_null(evidence, "touchdown_g"), 3) +
         " position_present=" + assembly_truth_text(pyjson::truthy(member_or_null(evidence, "position_present"))) +
         " airborne_confirmed=" + assembly_truth_text(pyjson::truthy(member_or_null(evidence, "confirmed_airborne"))) +
         " final_phase=" + assembly_text_or_dash(member_or_null(evidence, "final_phase")) +
         " integrity_confidence=" + assembly_text_or_dash(member_or_null(evidence, "integrity_confidence")) +
         " touchdown_fpm_unavailable_reason=" + assembly_text_or_dash(member_or_null(reasons, "touchdown_fpm")) +
         " touchdown_g_unavailable_reason=" + assembly_text_or_dash(member_or_null(reasons, "touchdown_g"));
}

std::vector<std::string> msfs_landing_finish_debug_lines(const core::SessionTelemetryRuntimeState& runtime,
                                                         std::string_view session_id,
                                                         const core::FlightFinishedPayload& payload) {
  std::vector<std::string> lines;
  lines.push_back("MSFS Landing Debug | first_fpm before send session=" + std::string(session_id) +
                  " phase=" + runtime.detected_phase +
                  " touchdown_detected=" + assembly_truth_text(runtime.touchdown_detected) +
                  " touchdown_transition=" + assembly_truth_text(runtime.touchdown_transition_detected) +
                  " first_fpm=" + assembly_fmt_number(runtime.touchdown_fpm, 1) +
                  " touchdown_g=" + assembly_fmt_number(runtime.touchdown_g, 2));
  Json view = Json::object();
  view["event_type"] = payload.event_type;
  view["session_id"] = to_json_value(payload.session_id);
  view["flight_id"] = to_json_value(payload.flight_id);
  view["first_fpm"] = to_json_value(payload.first_fpm);
  view["max_g"] = to_json_value(payload.max_g);
  view["duration_seconds"] = to_json_value(payload.duration_seconds);
  view["phase"] = runtime.detected_phase;
  lines.push_back("MSFS Landing Debug | flight-finished payload sent: " + pyjson::dumps(view));
  if (runtime.detected_phase == "approach" && !runtime.touchdown_fpm) {
    lines.emplace_back(
        "MSFS Landing Debug | finish requested while phase=approach and first_fpm is empty. Check on_ground/wow "
        "telemetry and touchdown transition logs.");
  }
  return lines;
}

core::FlightFinishedPayload minimal_flight_finished_payload(const core::EventPayloadBuilder& builder,
                                                            const FlightFinishAssemblyInputs& inputs,
                                                            double duration_seconds,
                                                            std::string_view assembly_error) {
  core::FlightSessionContext context;
  context.session_id = inputs.active_session_id;
  const std::optional<std::string> flight_id = core::value_text(inputs.active_flight_id);
  context.flight_id = flight_id.value_or("flight");
  Json metadata = Json::object();
  metadata["finish_assembly_error"] = std::string(assembly_error);
  return builder.build_flight_finished_payload(core::FlightFinishedInputs{
      .session_context = &context,
      .duration_seconds = duration_seconds,
      .outcome_decision = inputs.outcome_decision ? &*inputs.outcome_decision : nullptr,
      .metadata = std::move(metadata),
  });
}

}  // namespace flyvane_v2::launcher
