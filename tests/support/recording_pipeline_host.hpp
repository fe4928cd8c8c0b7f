// A recording window for the per-sample consume pipeline: every call into the window and
// the flight state as one line, in call order, with scripted answers and failures.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../core/session/session_runtime_access.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/core/rules/live_score_visible.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {

// Derives the track flag and the continuity action from the two flags, so a test states only
// those. Both must be true for the track to be accepted and the action to be continue_:
// decision_of(true, false) streams, is refused for the lifecycle and the track, and holds. The
// reason is not derived, so a refusal still says "ok" unless the caller passes another text.
inline core::TelemetryIntegrityDecision decision_of(bool stream, bool lifecycle, std::string reason = "ok") {
  core::TelemetryIntegrityDecision decision;
  decision.accepted_for_backend_stream = stream;
  decision.accepted_for_lifecycle = lifecycle;
  decision.accepted_for_track = stream && lifecycle;
  decision.continuity_action = stream && lifecycle ? core::ContinuityAction::continue_ : core::ContinuityAction::hold;
  decision.reason = std::move(reason);
  return decision;
}

// Records every call into the window and the flight state as one line, in call order; the
// intake applies a scripted integrity decision the way the runtime would leave it (a start
// recovery offered is a call like the others). As the window it also takes the core's events:
// the phase shown, the score panel and the points handed to the transport.
class RecordingHost final : public core::SamplePipelineState,
                            public core::FlightSessionEvents,
                            public core::FlightSources,
                            public core::FlightAircraftDetection {
 public:
  // The pipeline gets this very object by reference from flight_runtime(), so a test can prepare
  // it beforehand and read the pipeline's changes afterwards.
  core::SessionTelemetryRuntimeState runtime;
  // Filled by note() only. Calls that merely store a value, such as the latest sample, the rule
  // results, the phase, the panel or a point, leave no line here and are checked through their own
  // fields.
  std::vector<std::string> calls;
  std::vector<std::string> logs;
  // What the next intake leaves in the runtime; it is not used up, so it holds for later intakes
  // until a test changes it. An empty value plays a sample that got no decision at all.
  std::optional<core::TelemetryIntegrityDecision> next_decision = decision_of(true, true);
  bool next_phase_changed = false;
  // Two levels tell three cases apart: outer empty answers with published_, outer set with an
  // empty inner value answers that there is no sample, and both set answers with that sample.
  // Calling emplace() without arguments gives the middle case, while assigning std::nullopt gives
  // the first.
  std::optional<std::optional<core::PublishedSample>> msfs_operational;  // unset: the listener has it
  // A function and not a value, so it runs at each read and a test can change the answer between
  // reads or throw from it.
  std::function<Json()> xplane_landing = [] { return Json::array(); };
  std::function<std::vector<core::RateFeedEntry>()> msfs_rate_feed = [] { return std::vector<core::RateFeedEntry>{}; };
  Json detection_summary = Json::object();
  std::map<std::string, std::int64_t> consumed;
  std::vector<core::RuleResult> rule_results;
  // Each streamed sample with its extra document, or a default Json where the pipeline passed
  // none.
  std::vector<std::pair<core::PipelineSample, Json>> streamed;
  core::PipelineSample latest;
  // The starting text is a marker: if it is still there, no phase event arrived.
  std::string phase_display = "untouched";
  std::optional<core::live_score::ScorePanelTexts> panel;
  std::vector<core::TelemetryPoint> points;
  // Keys are the names in front of the bracket, such as "stream" or "history". An entry is not
  // removed when it fires, so the call fails each time until the test erases it.
  std::map<std::string, std::function<void()>> failures;  // call name -> what it throws

  void fail_if_asked(const std::string& name) {
    if (auto it = failures.find(name); it != failures.end()) it->second();
  }
  // The name is cut out before the line is moved away. With no bracket, find() returns npos and
  // the whole line is the name, so "beacon" and "stream(None)" give "beacon" and "stream". The
  // line is recorded before the scripted failure runs, so a call that throws still shows in the
  // list.
  void note(std::string line) {
    const std::string name = line.substr(0, line.find('('));
    calls.push_back(std::move(line));
    fail_if_asked(name);
  }

  core::SessionTelemetryRuntimeState& flight_runtime() override { return runtime; }
  // Stands in for the real intake: it writes its line, then changes the sample and the runtime as
  // scripted. Since the line comes first, a scripted failure of "intake" leaves both untouched.
  bool intake(const core::PipelineSample& sample, std::int64_t count, std::optional<bool> locked,
              core::LandingSensorRows* landing, std::span<const core::RateFeedEntry> rate_feed) override {
    std::string feed;
    // Each sequence number brings its own leading comma. With count 7, locked true, no landing
    // rows and feed entries 3 and 4, the line reads "intake(7,true,None,feed,3,4)"; an empty feed
    // adds nothing.
    for (const core::RateFeedEntry& entry : rate_feed) feed += "," + std::to_string(entry.listener_packet_sequence);
    note("intake(" + std::to_string(count) + "," + (locked ? (*locked ? "true" : "false") : "None") + "," +
         (landing ? test::compact_text(core::landing_sensor_rows_json(*landing)) : "None") + (feed.empty() ? "" : ",feed" + feed) + ")");
    // Changes the sample the handle refers to, although the handle itself is const, so what the
    // pipeline passes on afterwards shows the shifted time. A step that used the time from before
    // the intake would differ by 1000.
    sample->ts += 1000.0;  // the intake stamps its copy in place
    core::SessionRuntimeTestAccess::evidence(runtime).last_integrity_decision = next_decision;
    // A decision that accepts only the stream leaves the previous latest sample in place.
    if (next_decision && next_decision->accepted_for_lifecycle)
      core::SessionRuntimeTestAccess::intake(runtime).latest_telemetry_sample = sample;
    // Written only when there was no decision at all. A refusing decision carries its own reason,
    // and a reason set here is not cleared by a later intake.
    if (!next_decision)
      core::SessionRuntimeTestAccess::plausibility(runtime).last_sample_rejected_reason = "invalid_timestamp";
    return next_phase_changed;
  }
  // ---- as the sources: the listeners' reads, and the point's as RecordingPointHost answers them
  std::optional<core::PublishedSample> msfs_operational_sample() override {
    if (!msfs_operational) return published_;
    return *msfs_operational;
  }
  std::optional<core::LandingSensorRows> xplane_landing_rows_since(std::int64_t) override {
    // The starting sequence is ignored, so each read returns the whole scripted answer; a test
    // that wants only newer rows has to script that itself.
    return core::landing_sensor_rows_of(xplane_landing());
  }
  std::vector<core::RateFeedEntry> msfs_rate_feed_since(std::int64_t) override { return msfs_rate_feed(); }
  void note_consumed_packet_count(std::string_view source, std::int64_t count) override {
    std::int64_t& seen = consumed[std::string(source)];
    // A source seen for the first time starts at 0, and the maximum keeps the count from going
    // back: 5, 3, 8 leaves 5, 5, 8.
    seen = std::max(seen, count);
  }
  std::string active_source_key() override { return "xplane"; }
  core::ListenerPayload _active_listener_published_payload() override {
    return core::ListenerPayload(std::make_shared<const Json>(Json::object()));
  }
  std::shared_ptr<const Json> _active_listener_latest_diagnostics() override {
    return std::make_shared<const Json>(Json::object());
  }
  std::string _active_telemetry_metadata_source() override { return "launcher_udp_xplane"; }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "zibo"; }
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  // The port below holds a callback that captures this host, so the host must stay where it was
  // built; a copy's port would still log into the original.
  void append_log(std::string_view line) { logs.emplace_back(line); }
  // The window port a part built on its own logs through.
  core::FlightWindowPort port{.append_log = [this](std::string_view line) { append_log(line); }};
  void set_latest_sample(const core::PipelineSample& sample) override { latest = sample; }
  void set_latest_rule_results(std::vector<core::RuleResult> results) override { rule_results = std::move(results); }
  const std::vector<core::RuleResult>& latest_rule_results() const override { return rule_results; }
  core::AircraftDetectionSummary aircraft_detection_summary() override {
    return core::AircraftDetectionSummary(std::make_shared<const Json>(detection_summary));
  }
  Json runtime_detection_metadata(const core::ListenerPayload&, std::string_view, std::string_view) override {
    return Json::object();
  }
  void record_track_plausibility_history(const core::TelemetrySample&, const core::TelemetrySample* previous,
                                         bool accepted, std::optional<std::string_view> reason) override {
    // The reason and the previous sample are written as "None" when absent, so an accepted first
    // sample without a reason gives "history(true,None,None)".
    note(std::string("history(") + (accepted ? "true" : "false") + "," + std::string(reason.value_or("None")) + "," +
         (previous ? "previous" : "None") + ")");
  }
  void clear_pre_start_buffer(std::string_view reason, bool reset) override {
    note("clear_pre_start(" + std::string(reason) + "," + (reset ? "true" : "false") + ")");
  }
  void offer_start_recovery(const core::PipelineSample&, std::string_view) override { note("start_recovery"); }
  void append_pre_start_sample(const core::PipelineSample&, std::string_view source) override {
    note("pre_start(" + std::string(source) + ")");
  }
  void stream_sample_for_active_session(const core::PipelineSample& sample, const Json* extra) override {
    // Stored before the line is noted, so a scripted failure of "stream" still leaves the sample
    // in this list.
    streamed.emplace_back(sample, extra ? *extra : Json());
    note("stream(" + (extra ? test::compact_text(*extra) : std::string("None")) + ")");
  }
  void log_msfs_landing_pipeline_sample(const core::TelemetrySample&, bool changed) override {
    note(std::string("landing_debug(") + (changed ? "true" : "false") + ")");
  }
  void maybe_finalize_post_landing(const core::PipelineSample&) override { note("post_landing"); }
  Json attach_beacon_rule_evidence(const core::TelemetrySample&, const core::ListenerPayload&, const Json*) override {
    note("beacon");
    // A fixed, recognisable value: the rules line prints the evidence it was handed, so a test
    // sees whether this result reached the rule evaluation.
    return Json("beacon-evidence");
  }
  std::vector<core::RuleResult> evaluate_local_rule_results(const core::TelemetrySample&, std::int64_t seq,
                                                            const Json& beacon) override {
    note("rules(" + std::to_string(seq) + "," + test::compact_text(beacon) + ")");
    // The one scripted result carries false, which gives the steps for failed rules something to
    // work on. It is returned only after the line, so a failure set for "rules" yields no results.
    return {core::RuleResult{"beacon_on", false}};
  }
  void remember_failed_rule_results(const std::vector<core::RuleResult>& results) override {
    note("remember_failed(" + std::to_string(results.size()) + ")");
  }
  void log_local_failed_rule_results(const std::vector<core::RuleResult>&) override { note("log_failed"); }
  void update_live_score_from_raw_payload(const core::ListenerPayload&, const core::TelemetrySample&,
                                          const std::vector<core::RuleResult>&) override {
    note("live_score");
  }

  // This event and the next two only store what they carry; as they do not pass through note(), an
  // entry in failures cannot make them throw.
  void phase_changed(const core::FlightPhaseChanged& event) override { phase_display = event.phase; }
  void score_panel_changed(const core::live_score::ScorePanelTexts& texts) override { panel = texts; }
  void point_ready(core::TelemetryPoint point) override { points.push_back(std::move(point)); }
  void profile_hint_observed(const core::ProfileHintObserved&) override { note("profile_hint"); }
  void session_identity_observed(const core::SessionIdentityObserved&) override { note("reconcile"); }
  void profile_commit_due(const core::ProfileCommitDue&) override { note("commit_profile"); }
  void teleport_marker_upload_due(const core::TeleportMarkerUploadDue&) override { note("teleport_marker"); }
  void passenger_reaction_due(const core::PassengerReactionDue&) override { note("reaction"); }
  void msfs_navigation_sampled(const core::MsfsNavigationSampled&) override { note("nav_feed"); }
  void runway_geometry_sampled(const core::RunwayGeometrySampled& event) override {
    note("runway_feed(" + std::string(event.source_name) + ")");
  }
  void xplane_rule_audit_due(const core::XPlaneRuleAuditDue&) override { note("xplane_audit"); }

  // Default-built and not changed by any method here; a test that needs a published sample sets it
  // directly.
  core::PublishedSample published_;
};

// The recorded calls as one text, '|' between them.
inline std::string joined(const std::vector<std::string>& calls) {
  std::string out;
  // The separator depends on the text so far and not on the position, so there is none in front:
  // "intake" and "beacon" give "intake|beacon", and an empty list gives an empty text.
  for (const std::string& call : calls) out += (out.empty() ? "" : "|") + call;
  return out;
}

}  // namespace flyvane_v2::test
