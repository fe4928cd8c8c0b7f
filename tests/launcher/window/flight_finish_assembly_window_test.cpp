// The flight core's finish assembly over the real window's sources, session runtime and live
// score (Tk under Xvfb): the metadata's key order with the session's identity, the decision's
// facts merged last, the log panel's stage summary and the active plan without session
// metadata. The assembly's own rules are tested without a window (tests/core/flight).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"
#include "flyvane_v2/core/session/flight_evidence.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/completed_decision.hpp"
#include "support/json.hpp"
#include "support/rule_results.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// A window whose session runtime already holds a finished landing, so a finish can be assembled
// without flying one. The constructor sets the runtime, begin_session_metadata adds the session's
// identity where a test wants it, and assemble runs the real assembly with fixed inputs. All three
// use "sess-1" and "F-1", which have to stay the same for the parts to belong to one session.
struct LandedWindow {
  test::WindowScope scope;
  tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window;

  // Writes the landing directly into the runtime through its test access, with no telemetry
  // passing through. The runtime therefore knows a touchdown but has never seen the aircraft
  // airborne, a gap the first test relies on.
  LandedWindow() {
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());
    core::SessionTelemetryRuntimeState& runtime = *window->_flight_session_core().session_runtime();
    runtime.activate("sess-1", "F-1");
    core::SessionRuntimeTestAccess::phase(runtime).detected_phase = "taxi_in";
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_detected = true;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_fpm = -142.5;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_g = 1.31;
    // From here to the evidence confidence, the time, position, speeds, sequence and source come
    // back in the metadata's first_touchdown object; 1234.5, for example, appears there as
    // simulator_ts.
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_ts = 1234.5;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_at_utc = "2026-12-19T20:01:02Z";
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_lat = 47.46;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_lon = 8.55;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_ias_kts = 131.0;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_gs_kts = 128.5;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_sequence = 812;
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_evidence_source = "on_ground";
    core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_evidence_confidence = "high";
    core::SessionRuntimeTestAccess::live_score(runtime).live_score_total = 92.0;
    core::SessionRuntimeTestAccess::live_score(runtime).live_score_event_code = "TAXI_SPEED";
    core::SessionRuntimeTestAccess::live_score(runtime).live_score_event_seq = 40;
    // Only the elapsed time is set, one hour; both start times stay empty, so the clock is not
    // that of a flight still running.
    window->_flight_session_core().set_flight_clock(std::nullopt, std::nullopt, 3600.0);
  }

  // The session's canonical metadata, as the flight start made it.
  void begin_session_metadata() {
    // Departure and arrival replace whatever the form holds, so the session's route does not
    // depend on the form's defaults.
    core::LauncherSettings start = window->_settings()._collect_settings_from_vars();
    start.dep = "LSGG";
    start.arr = "LSZH";
    window->_session_identity_state()._begin_canonical_session_metadata("sess-1", "F-1", start, Json());
  }

  // The decision is the one input a test chooses; std::nullopt assembles the finish without any.
  // The initiator is padded with blanks on purpose, so that the metadata can show it trimmed.
  core::FlightFinishAssembly assemble(std::optional<core::FlightOutcomeDecision> decision) {
    // Its time of 1300.0 lies after the touchdown at 1234.5, and its fuel of 2150 kg is the value
    // expected as total_fuel_kg.
    auto sample = std::make_shared<core::TelemetrySample>("msfs", 1300.0);
    sample->total_fuel_kg = 2150.0;
    return window->_flight_session_core()._assemble_flight_finished_payload(core::FlightFinishAssemblyInputs{
        .active_session_id = "sess-1",
        .active_flight_id = "F-1",
        .current_finish_sample = sample,
        .outcome_decision = std::move(decision),
        .finish_initiated_by = "  manual_stop_button ",
        .auto_finished = false,
        .user_confirmed_finish_on_close = true,
    });
  }
};

using test::completed_decision;

// The key list is compared as one text, so a key that is added, lost or moved fails the test. The
// decision's facts are shown to win by has_confirmed_airborne, which ends as true although the
// runtime by itself would not say so.
TEST(FlightFinishAssemblyWindow, MetadataKeepsItsKeyOrderAndTheDecisionsFactsWinOverEarlierEntries) {
  LandedWindow landed;
  landed.begin_session_metadata();
  CockpitLauncherUI& window = *landed.window;
  core::FlightSessionCore& core = window._flight_session_core();
  // Repeats the event code and sequence number 40 that the fixture put in the live score and adds
  // a delta. The expected keys also include a label, a reason and a phase that this payload does
  // not carry.
  const Json score_event =
      test::parse_json(R"({"score_event_code": "TAXI_SPEED", "score_event_seq": 40, "score_delta": -2})");
  core.update_live_score_from_raw_payload(&score_event, core::TelemetrySample("msfs", 120.0), {});
  core.remember_failed_rule_results({test::failed_rule("taxi_speed", "TAXI_SPEED", "taxi_in")});
  // One recorded timing gives the profiler something to summarize; the check on the log's last
  // line needs that summary.
  core::RuntimeStageTiming timing;
  timing.total_ms = 3.0;
  window._poll_stage_profile().profiler().record(timing);
  // The runtime never saw the aircraft airborne; the decision says it was.
  ASSERT_FALSE(window._flight_session_core().session_runtime()->has_been_airborne());

  const core::FlightFinishAssembly got = landed.assemble(completed_decision(true, true));
  // Checked with ASSERT because the lines below read through the payload, and metadata is a
  // reference into got.
  ASSERT_TRUE(got.finish_payload);
  ASSERT_FALSE(got.assembly_error);
  const Json& metadata = got.finish_payload->metadata;
  // The session context's entries come first (the builder's merge), then the finish's.
  EXPECT_EQ(test::compact_text(Json(test::keys_of(metadata))),
            R"(["runtime_mode","phase","flight_mode","mode","simbrief","session_simbrief_attachment",)"
            R"("aircraft_identity","session_aircraft_identity","aircraft_detection","sensor_capabilities",)"
            R"("score_total","score_event","score_events","lifecycle_integrity","has_confirmed_airborne",)"
            R"("liftoff_evidence","landing_attempts","terminal_landing_evidence","first_touchdown","score_delta",)"
            R"("score_event_code","score_event_label","score_event_reason","score_event_phase",)"
            R"("score_event_observed","score_event_expected","score_event_value","score_event_ts",)"
            R"("score_event_seq","total_fuel_kg","aircraft_profile","aircraft_icao","aircraft_title","simulator",)"
            R"("runtime_profile","detected_profile_hint","detected_aircraft_family","profile_mismatch_detected",)"
            R"("flight_number","versions","technical_log","session_identity_history","outbound_metadata_summary",)"
            R"("liftoff_evidence_present","takeoff_roll_evidence_present","touchdown_evidence_present",)"
            R"("final_landing_evidence_present","ground_after_airborne_confirmed","lifecycle_integrity_state",)"
            R"("track_segment_count","finish_trigger","authoritative_final_lifecycle_evidence",)"
            R"("terminal_integrity_reconciled","outcome_evidence","technical_log_truncated",)"
            R"("technical_log_original_chars","technical_log_tail_lines","finish_initiated_by","auto_finished",)"
            R"("user_confirmed_finish_on_close","sop_violations","rule_results"])");
  // No effective profile anywhere: "default". The stop's initiator is trimmed.
  EXPECT_EQ(test::compact_text(Json::array({metadata["has_confirmed_airborne"], metadata["first_touchdown"],
                                            metadata["total_fuel_kg"], metadata["aircraft_profile"],
                                            metadata["finish_initiated_by"], metadata["auto_finished"],
                                            metadata["user_confirmed_finish_on_close"], got.profile_name})),
            R"([true,{"at_utc":"2026-12-19T20:01:02Z","simulator_ts":1234.5,"lat":47.46,"lon":8.55,)"
            R"("ias_kts":131.0,"gs_kts":128.5,"sequence":812,"source":"on_ground","confidence":"high"},)"
            R"(2150.0,"default","manual_stop_button",false,true,"default"])");
  // The technical log sent ends with this stop's runtime stage summary.
  const std::string technical_log = metadata["technical_log"].get<std::string>();
  // The lines are views into technical_log, so the text has to be kept in a named variable for as
  // long as they are read.
  const std::vector<std::string_view> log = text::split_lines(technical_log);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("client_runtime_stage_summary"), std::string_view::npos) << log.back();
  // Read from the core and not from the payload: the assembly also leaves its landing evidence
  // behind there. If there were none, the empty Json would yield null and the comparison would
  // fail instead of throwing.
  EXPECT_EQ(test::compact_text(core.last_terminal_landing_evidence().value_or(Json())["terminal_outcome"]),
            R"("completed")");
}

// The panel is full before the stop adds its summary, and the log sent is cut to a bound of its
// own. The summary has to survive both limits in full.
TEST(FlightFinishAssemblyWindow, ALogPanelFullToItsBoundStillHandsOnThisStopsStageSummary) {
  LandedWindow landed;
  CockpitLauncherUI& window = *landed.window;
  // Writes 50 lines more than the panel's bound, so it is full whatever it held before. The packet
  // number makes each line different from the others.
  for (std::size_t i = 0; i < CockpitLauncherUI::LOG_PANEL_MAX_LINES + 50; ++i) {
    window.append_log("MSFS telemetry normalized: packet=" + std::to_string(i));
  }
  core::RuntimeStageTiming timing;
  timing.total_ms = 3.0;
  window._poll_stage_profile().profiler().record(timing);

  const core::FlightFinishAssembly got = landed.assemble(completed_decision(true, true));
  ASSERT_TRUE(got.finish_payload);
  const Json& metadata = got.finish_payload->metadata;
  // The evidence upload's reader finds all nine parts of one summary in the log sent.
  const std::vector<std::string> summary =
      core::runtime_stage_summary_lines(metadata["technical_log"].get<std::string>());
  // Exactly nine lines mean one whole summary, neither cut at its start nor mixed with a second
  // one; the last line being part 9 shows that it is complete to its end.
  ASSERT_EQ(summary.size(), 9U);
  EXPECT_NE(summary.back().find("part=9/9"), std::string::npos) << summary.back();
  // The log sent has exactly its maximum number of lines, so it really was cut and the summary was
  // kept within that limit.
  EXPECT_EQ(metadata["technical_log_tail_lines"], core::FINISH_TECHNICAL_LOG_MAX_LINES);
}

// begin_session_metadata is not called and no decision is given, yet a payload still has to come
// out.
TEST(FlightFinishAssemblyWindow, WithoutSessionMetadataTheSessionEntriesAreMissingAndTheActivePlanNamesTheFlight) {
  LandedWindow landed;
  // A flight number of one blank counts as missing, so the callsign takes its place, and " SWR12 "
  // is trimmed to "SWR12".
  landed.window->_simbrief().plans().set_active_session(test::parse_json(R"({"flight_number": " ", "callsign": " SWR12 "})"));
  const core::FlightFinishAssembly got = landed.assemble(std::nullopt);
  ASSERT_TRUE(got.finish_payload);
  const Json& metadata = got.finish_payload->metadata;
  EXPECT_EQ(test::compact_text(metadata["flight_number"]), R"("SWR12")");
  // The trimming applies to the metadata's flight number only; the plan itself is handed on with
  // its blanks as it was set.
  EXPECT_EQ(test::compact_text(got.simbrief_payload), R"({"flight_number":" ","callsign":" SWR12 "})");
  // Both keys stand in the first test's list, where the session metadata had been begun. Here they
  // must be absent altogether, not present with a null value.
  for (const char* key : {"session_identity_history", "outbound_metadata_summary"}) {
    EXPECT_FALSE(metadata.contains(key)) << key;
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
