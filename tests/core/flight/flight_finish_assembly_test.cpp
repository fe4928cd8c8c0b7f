// The finish assembly over a real session runtime, event builder and flight core: its pure
// rules (the touchdown figures a decision lets through, the flags and lists added to the
// sanitised metadata, the log and debug lines, the minimal finish), and the core's assembly
// itself over its own runtime and clock and a context of recording sources in place of the
// rooms.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../session/session_runtime_access.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/poll_stage_profile.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/completed_decision.hpp"
#include "support/flight_core_windows.hpp"
#include "support/json.hpp"
#include "support/recording_flight_events.hpp"
#include "support/recording_pipeline_host.hpp"
#include "support/rule_results.hpp"

namespace flyvane_v2::launcher {
namespace {

// The runtime holds the same rate, load and latitude in each row, so the differences come from the
// longitude and the eligibility alone. A missing longitude drops the whole touchdown object, never
// leaving half a position, while -142.5 and 1.31 still go out. Without landing eligibility the
// rate and load are blanked too, even though both coordinates are there. Bounces stay a plain 0
// because that field is a number, not an optional.
TEST(FlightFinishAssembly, TouchdownArgumentsNeedLandingEligibilityAndBothCoordinates) {
  struct Row {
    bool landing_eligible;
    std::optional<double> lon;
    const char* expected;  // first_fpm, max_g, bounces, touchdown
  };
  const std::vector<Row> rows = {
      {true, 8.55, R"([-142.5,1.31,0,{"lat":47.46,"lon":8.55}])"},
      {true, std::nullopt, R"([-142.5,1.31,0,null])"},
      {false, 8.55, R"([null,null,0,null])"},
  };
  for (const Row& row : rows) {
    // A new runtime for each row keeps one row's touchdown from leaking into the next. The fields
    // are written directly through the test access, so no telemetry has to be fed to reach this
    // state.
    core::SessionTelemetryRuntimeState runtime;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_fpm = -142.5;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_g = 1.31;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_lat = 47.46;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_lon = row.lon;
    const core::FinishTouchdownArguments got = finish_touchdown_arguments(runtime, row.landing_eligible);
    EXPECT_EQ(test::compact_text(Json::array({to_json_value(got.first_fpm), to_json_value(got.max_g), got.bounces,
                                              to_json_value(got.touchdown)})),
              row.expected);
  }
  // No decision counts as eligible for both questions. That is why a finish assembled without an
  // outcome decision still carries its touchdown figures and rule checks, as the first row of the
  // decision test further down expects.
  EXPECT_TRUE(core::finish_landing_eligible(std::nullopt));
  EXPECT_TRUE(core::finish_scoring_eligible(std::nullopt));
}

// The additions are appended to metadata that already exists: the phase entry keeps its place and
// value, and the new keys follow it. Entries of the wrong kind are dropped one by one, so a single
// bad entry does not cost the rest of its list.
TEST(FlightFinishAssembly, AdditionsKeepOnlyMappingsAndRuleResultsAndSkipEmptyLists) {
  // The string and the number sit between the two mappings on purpose: A and B must both come out,
  // in their original order, which shows that filtering skips an entry and does not stop at it.
  const std::vector<Json> history = {test::parse_json(R"({"score_event_code": "A"})"), Json("not a mapping"),
                                     Json(3), test::parse_json(R"({"score_event_code": "B"})")};
  const Json visible = test::parse_json(R"([{"code": "TAXI_SPEED"}])");
  auto remembered = std::make_shared<core::live_score::RememberedRuleResult>();
  remembered->mapping = test::parse_json(R"({"rule_code": "TAXI_SPEED"})");
  // The null pointer comes first, so the addition has to step over it before it reaches the
  // remembered result. What is written for that result is its mapping, unchanged.
  const std::vector<core::live_score::RuleResultPtr> rules = {nullptr, remembered};
  Json metadata = test::parse_json(R"({"phase": "taxi_in"})");
  // The three lists are handed over by pointer, so they must outlive the call. The initiator is
  // trimmed: " landing_auto_finish " is written without its spaces. A confirmation of false writes
  // no key at all.
  add_finish_metadata_additions(metadata, core::FinishMetadataAdditions{
                                              .finish_initiated_by = " landing_auto_finish ",
                                              .auto_finished = true,
                                              .user_confirmed_finish_on_close = false,
                                              .live_score_history = &history,
                                              .visible_sop_events = &visible,
                                              .finish_rule_results = &rules,
                                          });
  EXPECT_EQ(test::compact_text(metadata),
            R"({"phase":"taxi_in","finish_initiated_by":"landing_auto_finish","auto_finished":true,)"
            R"("score_events":[{"score_event_code":"A"},{"score_event_code":"B"}],)"
            R"("sop_violations":[{"code":"TAXI_SPEED"}],"rule_results":[{"rule_code":"TAXI_SPEED"}]})");

  // Nothing to add: no flags and no empty lists.
  const std::vector<Json> no_history;
  // An empty array, unlike a missing pointer, still reaches the addition, and must leave no
  // "sop_violations": [] behind.
  const Json no_visible = Json::array();
  const std::vector<core::live_score::RuleResultPtr> no_rules;
  Json bare = Json::object();
  // auto_finished is an optional, so unset and false differ: unset leaves the key out here, while
  // the full assembly below passes false and finds false in the metadata.
  add_finish_metadata_additions(bare, core::FinishMetadataAdditions{.finish_initiated_by = std::nullopt,
                                                                    .auto_finished = std::nullopt,
                                                                    .user_confirmed_finish_on_close = false,
                                                                    .live_score_history = &no_history,
                                                                    .visible_sop_events = &no_visible,
                                                                    .finish_rule_results = &no_rules});
  EXPECT_EQ(test::compact_text(bare), "{}");
}

// The evidence is loosely typed JSON, so each entry is read by its own leniency. Timestamps and
// loads print with three decimals and the rate with one (-142.46 becomes -142.5), the number 1
// counts as True, and an empty text prints as a dash. In the second case the text "fast" is no
// number and becomes n/a instead of raising an error.
TEST(FlightFinishAssembly, TerminalLandingEvidenceLineReadsTheEvidenceAsItComes) {
  EXPECT_EQ(
      core::terminal_landing_evidence_line(test::parse_json(
          R"({"touchdown_detected": true, "touchdown_ts": 1234.5, "touchdown_fpm": -142.46, "touchdown_g": 1.3,)"
          R"( "position_present": 1, "confirmed_airborne": false, "final_phase": "taxi_in",)"
          R"( "integrity_confidence": "", "touchdown_metric_unavailable_reasons": {"touchdown_g": "no_sample"}})")),
      "Terminal landing evidence | touchdown_detected=True touchdown_ts=1234.500 touchdown_fpm=-142.5 "
      "touchdown_g=1.300 position_present=True airborne_confirmed=False final_phase=taxi_in "
      "integrity_confidence=- touchdown_fpm_unavailable_reason=- touchdown_g_unavailable_reason=no_sample");
  // Missing entries and reasons that are no mapping.
  EXPECT_EQ(core::terminal_landing_evidence_line(
                test::parse_json(R"({"touchdown_fpm": "fast", "touchdown_metric_unavailable_reasons": ["x"]})")),
            "Terminal landing evidence | touchdown_detected=False touchdown_ts=n/a touchdown_fpm=n/a "
            "touchdown_g=n/a position_present=False airborne_confirmed=False final_phase=- integrity_confidence=- "
            "touchdown_fpm_unavailable_reason=- touchdown_g_unavailable_reason=-");
}

// The first line takes the session id from the argument and the second from the payload, so the
// test gives them different ids to tell the two apart. The phase is set on the runtime alone, yet
// it appears in the payload line as well, which shows that this entry is read from the runtime.
TEST(FlightFinishAssembly, MsfsDebugLinesShowTheFinishAsSentAndWarnOfAnApproachWithoutTouchdown) {
  core::SessionTelemetryRuntimeState runtime;
  core::SessionRuntimeTestAccess::phase(runtime).detected_phase = "approach";
  core::FlightFinishedPayload payload;
  payload.event_type = "flight_finished";
  payload.session_id = "sess-\u00e9";
  payload.flight_id = "F-1";
  payload.duration_seconds = 61.0;
  EXPECT_EQ(test::compact_text(Json(msfs_landing_finish_debug_lines(runtime, "sess-1", payload))),
            R"(["MSFS Landing Debug | first_fpm before send session=sess-1 phase=approach touchdown_detected=False )"
            R"(touchdown_transition=False first_fpm=n/a touchdown_g=n/a",)"
            R"("MSFS Landing Debug | flight-finished payload sent: {\"event_type\": \"flight_finished\", )"
            R"(\"session_id\": \"sess-\\u00e9\", \"flight_id\": \"F-1\", \"first_fpm\": null, \"max_g\": null, )"
            R"(\"duration_seconds\": 61.0, \"phase\": \"approach\"}",)"
            R"("MSFS Landing Debug | finish requested while phase=approach and first_fpm is empty. Check )"
            R"(on_ground/wow telemetry and touchdown transition logs."])");
  // Setting the rate on the runtime is enough to silence the third line, although the payload's
  // first_fpm is still empty. The warning therefore follows the runtime's measurement and not the
  // figure being sent.
  core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_fpm = -120.0;
  EXPECT_EQ(msfs_landing_finish_debug_lines(runtime, "sess-1", payload).size(), 2U);
}

// The minimal finish has to work from very little. With no flight id in the inputs it sends the
// placeholder "flight", and with no decision its outcome is null. The error text travels in the
// metadata, so the receiver can tell this finish from a full one.
TEST(FlightFinishAssembly, MinimalFinishCarriesTheIdsDurationAndTheError) {
  const core::EventPayloadBuilder builder("flyvane_v2.desktop.2.4.147");
  core::FlightFinishAssemblyInputs inputs;
  inputs.active_session_id = "sess-1";
  const core::FlightFinishedPayload got = minimal_flight_finished_payload(builder, inputs, 42.0, "runtime_error: boom");
  EXPECT_EQ(test::compact_text(Json::array({to_json_value(got.session_id), to_json_value(got.flight_id),
                                            to_json_value(got.duration_seconds), to_json_value(got.flight_outcome),
                                            got.metadata})),
            R"(["sess-1","flight",42.0,null,{"finish_assembly_error":"runtime_error: boom"}])");
  // The same stop gives the same event id, so a resend is recognised as one finish.
  EXPECT_EQ(got.event_id, minimal_flight_finished_payload(builder, inputs, 42.0, "runtime_error: boom").event_id);
}

// The components beside the core the assembly reads (the settings and their form, the plans,
// the sources, the session's identity, the detection) and the window's log: every question in
// the order asked and the log lines; a step named in `failing` throws.
class RecordingSources final : public core::FlightSettings,
                               public core::FlightPlans,
                               public core::FlightSources,
                               public core::CanonicalSessionReads,
                               public core::FlightAircraftDetection {
 public:
  // Mutable because several of the overridden reads are const and still have to be recorded
  // through ask.
  mutable std::vector<std::string> calls;
  // Log lines are kept apart from the questions, so a test can compare the order of the questions
  // exactly without the log text mixed in.
  std::vector<std::string> lines;
  std::optional<Json> plan;
  // Matched as a prefix of the recorded text, arguments included: "runway_geometry" hits
  // "runway_geometry:default". It has to follow the text passed to ask, which is not in each case
  // the name of the method.
  std::string failing;

  // Does not go through ask, so writing a log line can neither fail nor show up among the
  // questions. The failure messages the tests look for depend on this.
  void append_log(std::string_view line) { lines.emplace_back(line); }
  // The number of lines logged so far is part of the recorded question. That lets the order test
  // see how much had been written before the technical log was taken, and an extra log line ahead
  // of this read changes the expected text.
  std::string current_log_text() {
    ask("current_log_text(" + std::to_string(lines.size()) + " lines)");
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  core::LauncherSettings in_force;
  // Not recorded, unlike the read of the form below, so a use of the settings in force leaves no
  // trace in the expected order.
  const core::LauncherSettings& current_settings() const override { return in_force; }
  // The mode set here comes back in later questions such as
  // effective_active_profile_name(msfs2024). This is how the tests see that the assembly works
  // from the form's settings.
  core::LauncherSettings _collect_settings_from_vars() override {
    ask("collect_settings");
    core::LauncherSettings settings;
    settings.sim_mode = "msfs2024";
    return settings;
  }
  std::pair<std::string, std::string> _route_fields_as_typed() override { return {}; }
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    ask("effective_active_profile_name(" + settings.sim_mode + ")");
    return "";
  }
  const core::CanonicalSessionMetadata* active_canonical_session_metadata(std::string_view session_id) override {
    ask("active_canonical_session_metadata(" + std::string(session_id) + ")");
    return nullptr;
  }
  // Recorded as active_session_simbrief_payload, so that is the text a test must name to make this
  // read fail. The plan is returned by reference from the member, which a test fills before it
  // assembles.
  const std::optional<Json>& active_session() const override {
    ask("active_session_simbrief_payload");
    return plan;
  }
  Json start_source() const override { return nullptr; }
  void set_starting_session(std::optional<Json>) override {}
  void set_active_session(std::optional<Json>) override {}
  Json resolve_payload_for_context() const override { return Json::object(); }
  // The listener's payload, the profile and the mode are all written into the question, so the
  // test checks what the detection was given as well as when it was asked. A payload without a
  // body is recorded as "none" and is not dereferenced.
  Json runtime_detection_metadata(const core::ListenerPayload& payload, std::string_view runtime_profile,
                                  std::string_view sim_mode) override {
    ask("runtime_detection_metadata(" + test::compact_text(payload.body() ? *payload.body() : Json("none")) + "," +
        std::string(runtime_profile) + "," + std::string(sim_mode) + ")");
    // The hint is padded and in capitals, and the order test expects "a320" in the metadata, so
    // the assembly must trim and lower it. The runtime profile given here also ends up in the
    // metadata, while the assembly's own profile_name stays "default".
    return test::parse_json(R"({"runtime_profile": "a320", "detected_profile_hint": " A320 ",
        "detected_aircraft_family": "a320", "profile_mismatch_detected": true})");
  }
  // The payload cannot be built without this answer. A throw here leads to the minimal finish, in
  // contrast to a throw from the runway geometry request, which is merely logged.
  Json review_versions_payload(std::string_view profile_name) override {
    ask("review_versions_payload(" + std::string(profile_name) + ")");
    return test::parse_json(R"({"client": "2.4"})");
  }
  // The order test expects neither this question nor an outbound_metadata_summary entry, so a call
  // from the assembly would show up there as an extra question.
  Json _record_outbound_metadata_summary(std::string_view stage) override {
    ask("record_outbound_metadata_summary(" + std::string(stage) + ")");
    return Json::object();
  }
  // Echoes both ids into the context, so the ids that reach later steps are those the assembly
  // passed. The sample is ignored.
  core::FlightSessionContext build_session_context(const std::string& session_id, const std::string& flight_id,
                                                   const core::TelemetrySample*) const override {
    ask("build_session_context(" + session_id + "," + flight_id + ")");
    core::FlightSessionContext context;
    context.session_id = session_id;
    context.flight_id = flight_id;
    return context;
  }
  // The listener's latest payload the detection is read with.
  std::shared_ptr<const Json> _active_listener_latest_payload() override {
    return std::make_shared<const Json>(test::parse_json(R"({"aircraft": "A320"})"));
  }
  // What the finish does not read.
  void _bootstrap_auto_source_selection_for_session() override {}
  // There is no current sample here: the one the finish uses arrives through the assembly inputs.
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::optional<core::CanonicalSessionView> canonical_session_view(std::optional<std::string_view>) override {
    return std::nullopt;
  }
  std::shared_ptr<const core::TelemetrySample> _canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::optional<std::string_view>) override {
    return sample;
  }
  Json canonical_aircraft_identity() override { return Json::object(); }
  core::AircraftDetectionSummary aircraft_detection_summary() override { return {}; }

  // The question is recorded before the throw, so a failing step still appears in the list at the
  // place where it was asked.
  void ask(const std::string& call) const {
    calls.push_back(call);
    // The check for an empty name is needed because every string starts with the empty string;
    // without it each question would throw by default.
    if (!failing.empty() && call.starts_with(failing)) throw std::runtime_error("collector closed");
  }
};

// A poll the flight's stage profile counted, so the finish has a summary to write.
void profile_one_poll(core::PollStageProfile& profile, std::int64_t& now_ns) {
  core::RuntimeStageCallback& timer = profile.begin_poll();
  {
    // The inner block ends the span's life, and with it the measurement, before the poll is
    // finished. The clock is moved by 2,000,000 ns inside that block, so the stage is measured at
    // 2 ms and not at zero.
    core::RuntimeStageSpan span = timer.measure("snapshot_status_read");
    now_ns += 2000000;
  }
  profile.finish_poll(true, true);
}

// A session that touched down and taxies in, one failed rule remembered, an hour flown.
struct LandedCore : ::testing::Test {
  test::RecordingHost pipeline_window;
  test::FakeLiveScoreSession score_session;
  test::FakeLiveScoreWindow score_window;
  test::FakePreStartWindow buffer_window;
  core::EventPayloadBuilder builder{"flyvane_v2.desktop.2.4.147"};
  RecordingSources sources;
  // The runway geometry request is told in the order of the questions.
  test::RecordingFlightEvents events{pipeline_window, [this](std::string line) { sources.ask(line); }};
  // The counter is shared because the profile keeps its own clock function. The copied pointer in
  // that function and this member refer to the same number, so advancing it here is seen by the
  // profile.
  std::shared_ptr<std::int64_t> stage_now_ns = std::make_shared<std::int64_t>(0);
  core::PollStageProfile stage_profile{250.0, [now = stage_now_ns] { return *now; }};
  // Read through a callback at the time of the question, so assemble can switch it after the core
  // has been built.
  bool landing_debug = false;
  // make_core runs during member initialisation and hands out references to the members above, so
  // this has to stay below all of them. Members are destroyed in reverse order, which also makes
  // the core go before the objects it refers to.
  std::unique_ptr<core::FlightSessionCore> landed = make_core(true);
  core::FlightSessionCore& core = *landed;
  // Dereferences the core's runtime, which is there because this core is made with one. Tests
  // change the landed session through this reference, and it stays bound to this core when
  // assemble uses another.
  core::SessionTelemetryRuntimeState& runtime = *core.session_runtime();

  LandedCore() {
    profile_one_poll(stage_profile, *stage_now_ns);
    runtime.activate("sess-1", "F-1");
    core::SessionRuntimeTestAccess::phase(runtime).detected_phase = "taxi_in";
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_detected = true;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_fpm = -142.5;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_g = 1.31;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_ts = 1234.5;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_lat = 47.46;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_lon = 8.55;
    // This one remembered failure is what makes the rule summary count 1 check when scoring is
    // allowed and 0 when it is not.
    core.remember_failed_rule_results({test::failed_rule("taxi_speed", "TAXI_SPEED", "taxi_in")});
  }
  // A core over the recording sources, with its own session runtime or none and with the
  // event builder or none, an hour flown.
  std::unique_ptr<core::FlightSessionCore> make_core(bool with_runtime, bool with_builder = true) {
    // The same recording object plays five of the roles, so questions to different components land
    // in one list in the order they were asked. The windows hold references and callbacks into the
    // fixture, so a core made here must not outlive it.
    const core::FlightSessionWindows windows{
        .live_score_session = score_session,
        .events = events,
        .sources = sources,
        .canonical_session = sources,
        .detection = sources,
        .settings = sources,
        .plans = sources,
        .live_score_rules = score_window,
        .window = core::FlightWindowPort{.append_log = [this](std::string_view line) { sources.append_log(line); },
                                         .log_text = [this] { return sources.current_log_text(); }},
        .msfs_landing_debug = [this] { return landing_debug; },
        .stage_profile = &stage_profile,
        .payload_builder = with_builder ? &builder : nullptr,
        .client_version = "flyvane_v2.desktop.2.4.147",
    };
    auto made = std::make_unique<core::FlightSessionCore>(
        windows, [] { return 100.0; }, iso_time::WallClock{},
        with_runtime ? std::make_unique<core::SessionTelemetryRuntimeState>() : nullptr);
    // There is no start of a running segment, so the time flown is the stored 3600 s alone. The
    // fixed clock value of 100.0 does not enter the duration, and the minimal finish can expect
    // exactly 3600.0.
    made->set_flight_clock(std::nullopt, std::nullopt, 3600.0);
    return made;
  }
  // The defaults give the normal case, the landed core with its debug lines off. Switching off the
  // runtime or the builder swaps in another core made for this one call; it writes to the same
  // sources, so its log lines can be checked in the same way.
  core::FlightFinishAssembly assemble(std::optional<core::FlightOutcomeDecision> decision, bool with_runtime = true,
                                      bool builder_given = true, bool trace_on = false) {
    auto sample = std::make_shared<core::TelemetrySample>("msfs", 1300.0);
    // This figure reappears as total_fuel_kg in the metadata, which shows that the finish sample
    // passed in was the one read.
    sample->total_fuel_kg = 2150.0;
    // Set on each call, so a test that turned the debug lines on does not leave them on for a
    // later assembly.
    landing_debug = trace_on;
    // Without a runtime or a builder the finish fails before it reads the landed session.
    std::unique_ptr<core::FlightSessionCore> other =
        with_runtime && builder_given ? nullptr : make_core(with_runtime, builder_given);
    // The temporary core is destroyed when this function returns, so the result has to be complete
    // in itself and is returned by value.
    return (other ? *other : core)
        ._assemble_flight_finished_payload(
            core::FlightFinishAssemblyInputs{.active_session_id = "sess-1",
                                             .active_flight_id = "F-1",
                                             .current_finish_sample = sample,
                                             .outcome_decision = std::move(decision),
                                             .finish_initiated_by = "  manual_stop_button ",
                                             .auto_finished = false,
                                             .user_confirmed_finish_on_close = true});
  }
};

using test::completed_decision;

// The stage summary is written before the log is read, so the technical log sent carries
// it; the profile falls back to the window's choice, then "default"; without session
// metadata the active plan names the flight and no session entries are asked for. The SOP
// block reads the same form (twice) for the rule profile before the session context.
TEST_F(LandedCore, TheAssemblyAsksTheWindowInOrderAndFillsTheFinishFromTheAnswers) {
  // A flight number of blanks counts as missing, so the callsign is used, trimmed to "SWR12". The
  // plan handed back in the result keeps its original spaces: the trimming applies to the metadata
  // and not to the stored plan.
  sources.plan = test::parse_json(R"({"flight_number": " ", "callsign": " SWR12 "})");
  const core::FlightFinishAssembly got = assemble(completed_decision(true, true));
  ASSERT_TRUE(got.finish_payload);
  ASSERT_FALSE(got.assembly_error);
  // The whole list is compared, so an added, dropped or reordered question fails the test. The raw
  // strings need the x delimiter because texts such as (9 lines)" contain the sequence that would
  // end a plain raw string.
  EXPECT_EQ(test::compact_text(Json(sources.calls)),
            R"x(["collect_settings","active_canonical_session_metadata(sess-1)",)x"
            R"x("effective_active_profile_name(msfs2024)","active_session_simbrief_payload",)x"
            R"x("runtime_detection_metadata({\"aircraft\":\"A320\"},default,msfs2024)",)x"
            R"x("current_log_text(9 lines)","review_versions_payload(default)",)x"
            // the live score's visible SOP events and rule results read the form's profile
            R"x("collect_settings","effective_active_profile_name(msfs2024)",)x"
            R"x("collect_settings","effective_active_profile_name(msfs2024)",)x"
            R"x("build_session_context(sess-1,F-1)","runway_geometry:default"])x");
  const Json& metadata = got.finish_payload->metadata;
  const std::string technical_log = metadata["technical_log"].get<std::string>();
  EXPECT_TRUE(technical_log.starts_with("client_runtime_stage_summary")) << technical_log;
  EXPECT_EQ(test::compact_text(Json::array({metadata["flight_number"],
                                            metadata["runtime_profile"], metadata["detected_profile_hint"],
                                            metadata["detected_aircraft_family"], metadata["profile_mismatch_detected"],
                                            metadata["versions"], metadata["total_fuel_kg"],
                                            metadata["finish_initiated_by"], metadata["auto_finished"],
                                            metadata["user_confirmed_finish_on_close"], got.profile_name,
                                            got.simbrief_payload})),
            R"(["SWR12","a320","a320","a320",true,{"client":"2.4"},2150.0,)"
            R"("manual_stop_button",false,true,"default",{"flight_number":" ","callsign":" SWR12 "}])");
  EXPECT_FALSE(metadata.contains("session_identity_history"));
  EXPECT_FALSE(metadata.contains("outbound_metadata_summary"));
  // The evidence is also kept on the core after the assembly, with the decision's outcome in it,
  // and the runway request carries its touchdown position.
  ASSERT_TRUE(core.last_terminal_landing_evidence());
  EXPECT_EQ(test::compact_text((*core.last_terminal_landing_evidence())["terminal_outcome"]), R"("completed")");
  ASSERT_EQ(events.runway_geometry_requests.size(), 1U);
  EXPECT_EQ(test::compact_text(events.runway_geometry_requests[0].terminal_landing_evidence["touchdown_lat"]), "47.46");
}

// Landing and scoring eligibility act independently. With landing refused and scoring allowed, the
// figures and position are null but the one rule check stays; with the two reversed, the touchdown
// is complete and the count drops to 0. The runway request is made in each case and passes the
// landing answer on as its flag.
TEST_F(LandedCore, TheDecisionDecidesWhichTouchdownFiguresAndRuleResultsThePayloadCarries) {
  struct Row {
    std::optional<core::FlightOutcomeDecision> decision;
    const char* expected;  // first_fpm, max_g, bounces, touchdown, rule checks, runway final landing
  };
  const std::vector<Row> rows = {
      {std::nullopt, R"([-142.5,1.31,0,{"lat":47.46,"lon":8.55},1,true])"},
      {completed_decision(true, true), R"([-142.5,1.31,0,{"lat":47.46,"lon":8.55},1,true])"},
      {completed_decision(false, true), R"([null,null,0,null,1,false])"},
      {completed_decision(true, false), R"([-142.5,1.31,0,{"lat":47.46,"lon":8.55},0,true])"},
      {completed_decision(false, false), R"([null,null,0,null,0,false])"},
  };
  for (const Row& row : rows) {
    // All rows run on the same core and event recorder, so the requests of the row before must go.
    // Otherwise the count of one would fail from the second row on.
    events.runway_geometry_requests.clear();
    const core::FlightFinishAssembly got = assemble(row.decision);
    ASSERT_TRUE(got.finish_payload);
    const core::FlightFinishedPayload& payload = *got.finish_payload;
    ASSERT_EQ(events.runway_geometry_requests.size(), 1U);
    EXPECT_EQ(test::compact_text(Json::array({to_json_value(payload.first_fpm), to_json_value(payload.max_g),
                                              payload.bounces, to_json_value(payload.touchdown),
                                              payload.rule_summary.total_checks,
                                              events.runway_geometry_requests.front().landing_eligible})),
              row.expected);
    // The metadata keeps the runtime's touchdown whatever the decision says.
    EXPECT_EQ(test::compact_text(payload.metadata["first_touchdown"]["lat"]), "47.46");
  }
}

// A touchdown whose rate and load the runtime could not measure: the finish sends no figure
// in their place, and the terminal landing evidence and its log line say why.
TEST_F(LandedCore, ATouchdownWithoutRateOrLoadSendsNullsAndTheirReasons) {
  // Only the two measurements are removed. The detection, the time and the coordinates stay, so
  // the evidence still reports a touchdown with a position and has to explain the missing figures
  // separately.
  core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_fpm.reset();
  core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_g.reset();
  const core::FlightFinishAssembly got = assemble(completed_decision(true, true));
  ASSERT_TRUE(got.finish_payload);
  const Json sent = got.finish_payload->to_dict();
  EXPECT_EQ(test::compact_text(Json::array({sent["first_fpm"], sent["touchdown_fpm"], sent["max_g"],
                                            sent["touchdown_g"], sent["landing"], sent["scoring"]})),
            "[null,null,null,null,null,null]");
  EXPECT_EQ(test::compact_text(sent["metadata"]["terminal_landing_evidence"]["touchdown_metric_unavailable_reasons"]),
            R"({"touchdown_fpm":"no_trustworthy_touchdown_rate_sample",)"
            R"("touchdown_g":"no_trustworthy_normal_acceleration_sample"})");
  EXPECT_NE(std::find(sources.lines.begin(), sources.lines.end(),
                      "Terminal landing evidence | touchdown_detected=True touchdown_ts=1234.500 "
                      "touchdown_fpm=n/a touchdown_g=n/a position_present=True airborne_confirmed=False "
                      "final_phase=taxi_in integrity_confidence=- "
                      "touchdown_fpm_unavailable_reason=no_trustworthy_touchdown_rate_sample "
                      "touchdown_g_unavailable_reason=no_trustworthy_normal_acceleration_sample"),
            sources.lines.end());
}

TEST_F(LandedCore, AFailingDiagnosticStepIsLoggedAndTheFinishGoesOn) {
  // The runway request is recorded by the event double, whose callback goes through the sources'
  // ask. That is how a name set here can make a call on another object throw.
  sources.failing = "runway_geometry";
  // The debug lines are switched on because they are written after the runway request, which makes
  // them the proof that the assembly went on.
  const core::FlightFinishAssembly got = assemble(completed_decision(true, true), true, true, /*landing_debug=*/true);
  ASSERT_TRUE(got.finish_payload);
  // A failed diagnostic step must not count as an assembly error, since that would mark a complete
  // payload as a fallback.
  EXPECT_FALSE(got.assembly_error);
  const auto has = [this](std::string_view line) {
    return std::find(sources.lines.begin(), sources.lines.end(), line) != sources.lines.end();
  };
  EXPECT_TRUE(has("Finish reliability | assembly runway geometry request failed safely: collector closed"));
  // The steps after the failed one still ran.
  EXPECT_TRUE(has("MSFS Landing Debug | first_fpm before send session=sess-1 phase=taxi_in "
                  "touchdown_detected=True touchdown_transition=False first_fpm=-142.5 touchdown_g=1.31"));
}

// What the payload is made of failing, or no runtime or builder: the minimal finish (with
// the client version's own builder when there is none), logged as such.
TEST_F(LandedCore, APayloadThatCannotBeBuiltIsReplacedByTheMinimalFinish) {
  struct Row {
    const char* name;
    bool with_runtime, with_builder;
    const char* failing;
    const char* error;
  };
  // The first two rows break the core itself and need no failing question; the third keeps the
  // landed core intact and fails a read in the middle of the build. The error text joins the kind
  // of the exception and its message, as in "runtime_error: collector closed".
  const Row rows[] = {
      {"no builder", true, false, "", "logic_error: the window has no event payload builder"},
      {"no runtime", false, true, "", "logic_error: the window has no session runtime"},
      {"a failing read", true, true, "review_versions_payload", "runtime_error: collector closed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The sources are shared by all rows, so the old lines are cleared to make sure that the last
    // line checked below was written by this row.
    sources.lines.clear();
    sources.failing = row.failing;
    const core::FlightFinishAssembly got = assemble(completed_decision(true, true), row.with_runtime, row.with_builder);
    ASSERT_TRUE(got.finish_payload);
    const core::FlightFinishedPayload& payload = *got.finish_payload;
    EXPECT_EQ(got.assembly_error, row.error);
    // Even the minimal finish keeps the ids, the 3600 s flown and the outcome of the decision. The
    // outcome is "completed" here and not null as in the builder test above, because a decision
    // was passed in.
    EXPECT_EQ(test::compact_text(Json::array({to_json_value(payload.session_id), to_json_value(payload.flight_id),
                                              to_json_value(payload.duration_seconds),
                                              to_json_value(payload.flight_outcome), payload.event_type,
                                              payload.metadata["finish_assembly_error"]})),
              test::compact_text(Json::array({"sess-1", "F-1", 3600.0, "completed", "flight_finished", row.error})));
    // The failure is expected as the last line logged, so nothing may be written to the log after
    // the fallback has been chosen.
    EXPECT_EQ(sources.lines.back(), "Finish reliability | assembly_failed session=sess-1 error=" +
                                        std::string(row.error) + " fallback=minimal_finish");
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
