// Replays recorded sample traces (tests/fixtures/session_*.jsonl) through the session runtime
// the way the window's pipeline drives it, with one manual clock for monotonic, wall and UTC
// time, and compares every line's outcome with the golden text the line carries.
//
// A line: {"mono": seconds (the receive time and, unless given, the sample's ts), "count":
// listener packet count (default one more than the line before), "do": "activate" |
// "deactivate" (before the sample; "session" and "flight" name the ids), "sample": fields,
// "locked": locked session identity continuity (carries over), "rows": landing rows,
// "pop": true to take the pending teleport marker, "expect": golden text}. A sample's fields
// carry over from the line before unless the line gives them; null clears a field; "ts" and
// "source_ts" never carry over. A line without "sample" only acts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "session_runtime_access.hpp"
#include "support/json.hpp"
#include "support/sample_fields.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

using Access = SessionRuntimeTestAccess;

std::string number_text(const std::optional<double>& value) {
  return value ? pyfloat::repr(pyfloat::round_to(*value, 1)) : "-";
}

// The decision, the phase with its reason ("!" when it changed on this sample), the airborne
// latch, the touchdown, bounces, landing attempts, teleport markers and an open recovery.
std::string golden_text(SessionTelemetryRuntimeState& r, bool changed) {
  std::string out;
  if (const auto& d = r.evidence().last_integrity_decision) {
    out = std::string(base::enum_name(d->continuity_action)) + " " + d->reason + " L" +
          (d->accepted_for_lifecycle ? "1" : "0") + "P" + (d->previous_sample_safe_for_transition ? "1" : "0");
  }
  out += " | " + r.phase().detected_phase + (changed ? "!" : "") + " " + r.phase().last_phase_change_reason;
  if (r.has_been_airborne()) out += " air";
  if (r.touchdown().touchdown_detected) {
    out += " | td " + number_text(r.touchdown().touchdown_fpm) + " " + number_text(r.touchdown().touchdown_g) + " " +
           r.touchdown().touchdown_evidence_source.value_or("-") + " " + r.touchdown().touchdown_evidence_confidence.value_or("-");
  }
  if (r.touchdown_bounce_count() > 0) out += " b=" + std::to_string(r.touchdown_bounce_count());
  if (r.touchdown().landing_attempts && !r.touchdown().landing_attempts->empty()) out += " att=" + std::to_string(r.touchdown().landing_attempts->size());
  if (r.teleport().teleport_marker_sequence > 0) out += " mk=" + std::to_string(r.teleport().teleport_marker_sequence);
  if (Access::recovery_pending_since(r)) out += " rec=" + std::to_string(Access::recovery_streak(r));
  return out;
}

struct Trace {
  double mono = 0.0;
  SessionTelemetryRuntimeState runtime{SessionRuntimeOptions{
      .monotonic_clock = [this] { return mono; },
      .wall_clock =
          [this] {
            return test::utc(2026, 12, 19, 8, 0, 0) +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(mono));
          },
  }};
};

// Feeds trace lines to the runtime; the carried sample fields, the packet count and the
// identity lock persist between lines.
struct Replayer {
  Trace& trace;
  Json carried = Json::object();
  std::optional<bool> locked{};
  std::int64_t count = 0;

  // The golden text of a line with a sample, or nullopt for a line that only acts.
  std::optional<std::string> feed(const Json& line) {
    SessionTelemetryRuntimeState& r = trace.runtime;
    trace.mono = line.at("mono").get<double>();
    if (line.contains("do")) {
      const std::string action = line["do"].get<std::string>();
      if (action == "activate") {
        const std::optional<std::string> flight =
            line.contains("flight") ? std::optional<std::string>(line["flight"].get<std::string>()) : std::nullopt;
        r.activate(line.value("session", std::string("trace-session")), flight);
      } else if (action == "deactivate") {
        r.deactivate();
      }
    }
    if (line.contains("locked")) {
      locked = line["locked"].is_null() ? std::nullopt : std::optional<bool>(line["locked"].get<bool>());
    }
    if (!line.contains("sample")) return std::nullopt;
    for (const auto& [key, value] : line["sample"].items()) carried[key] = value;
    count = line.contains("count") ? line["count"].get<std::int64_t>() : count + 1;
    auto sample = std::make_shared<TelemetrySample>(carried.value("sim", std::string("xplane")), trace.mono);
    sample->received_monotonic = trace.mono;
    for (const auto& [key, value] : carried.items()) {
      if (key != "sim") test::set_sample_field(*sample, key, value);
    }
    carried.erase("ts");
    carried.erase("source_ts");
    const Json* rows = line.contains("rows") ? &line["rows"] : nullptr;
    const bool changed = r.update_latest_sample(sample, count, locked, rows);
    std::string actual = golden_text(r, changed);
    if (line.value("pop", false)) {
      const std::optional<Json> marker = r.pop_pending_teleport_marker();
      actual += marker ? " popped=" + marker->at("marker_seq").dump() : " popped=-";
    }
    return actual;
  }
};

// Replays the fixture's lines (those before `until_mono` when given) and compares each golden.
Replayer replay(std::string_view fixture, Trace& trace, std::optional<double> until_mono = std::nullopt) {
  Replayer replayer{trace};
  int number = 0;
  for (const std::string& text : test::fixture_lines(fixture)) {
    ++number;
    const Json line = test::parse_json(text);
    if (until_mono && line.at("mono").get<double>() >= *until_mono) break;
    SCOPED_TRACE(std::string(fixture) + " line " + std::to_string(number) + ": " + text);
    const std::optional<std::string> actual = replayer.feed(line);
    if (!actual) continue;
    EXPECT_EQ(*actual, line.value("expect", std::string()));
  }
  return replayer;
}

// One X-Plane flight from the gate: preflight, fueling, taxi, takeoff configuration, the roll
// with runway context, liftoff, climb, cruise, descent, approach, flare, a touchdown with one
// bounce, rollout, taxi-in, parking and shutdown. Its samples come every 500 ms: the contact's
// rate is the airborne sink carried to the ground (-300 fpm down to 2.5 ft), not the -180 fpm
// of the first sample on the ground, and neither it nor the load is bounded that far apart.
TEST(SessionRuntimeReplay, XPlaneFlightFromGateToShutdown) {
  Trace trace;
  replay("session_xplane_flight.jsonl", trace);
  const SessionTelemetryRuntimeState& r = trace.runtime;
  ASSERT_TRUE(r.evidence().liftoff_evidence.has_value());
  EXPECT_EQ(r.evidence().liftoff_evidence->at("evidence_source"), "wow+on_ground");
  EXPECT_EQ(r.touchdown_bounce_count(), 1);
  EXPECT_EQ(r.touchdown_detection_mode(), "normal");
  // Liftoff is the sample on which the takeoff phase was committed (still on the runway).
  EXPECT_EQ(pyjson::dumps(*r.evidence().liftoff_evidence),
            R"({"sample_ts": 117.0, "source_ts": 117.0, "at_utc": "2026-12-19T08:01:57Z", "lat": 48.0, )"
            R"("lon": 10.9984917, "ias_kts": 35.0, "gs_kts": 40.0, "evidence_source": "wow+on_ground", )"
            R"("confidence": "high", "track_segment_id": 1, "source_generation": 1, "aircraft_identity_generation": null})");
  EXPECT_EQ(pyjson::dumps(r.landing_attempts_payload()),
            R"([{"attempt_index": 1, "touchdown_at": "2026-12-19T08:06:02Z", "touchdown_fpm": -300.0, "touchdown_g": 1.35, )"
            R"("bounce_count": 1, "outcome": "final_landing", "touchdown": {"lat": 48.0, "lon": 10.6534233}, )"
            R"("first_contact_evidence": {"source": "airborne_to_ground_transition", "confidence": "high", )"
            R"("sequence": 159, "ias_kts": 127.0, "gs_kts": 132.0, "coordinates_present": true}, )"
            R"("touchdown_fpm_source": "estimated_at_contact", "touchdown_fpm_confidence": "limited", )"
            R"("touchdown_g_source": "touchdown_contact_normal_acceleration", "touchdown_g_confidence": "limited", )"
            R"("flare_sink_peak_fpm": -700.0, "first_contact_ts": 362.0, "rebound_airborne_ts": 363.0, )"
            R"("second_contact_ts": 364.5, "airborne_gap_sec": 1.5, "confidence": "medium", )"
            R"("reason": "post_touchdown_rebound_recontact"}])");
  const Json snapshot = r.telemetry_integrity_snapshot();
  std::string keys;
  for (const auto& [key, value] : snapshot.items()) keys += key + " ";
  EXPECT_TRUE(keys.ends_with(
      "recent_events phase air_ground_evidence low_altitude_evidence vertical_profile_context has_confirmed_airborne "
      "liftoff_evidence touchdown_evidence track_navigation dispatch_counters "))
      << keys;
  EXPECT_EQ(pyjson::dumps(snapshot["touchdown_evidence"]),
            R"({"present": true, "mode": "normal", "sample_ts": 362.0, "at_utc": "2026-12-19T08:06:02Z", )"
            R"("source": "airborne_to_ground_transition", "confidence": "high", "track_segment_id": 1})");
  EXPECT_EQ(pyjson::dumps(snapshot["teleport_confirmation"]["last_completed_session"]), "{}");
}

// An MSFS approach with a locked aircraft identity: the first sample is already in the air,
// two soft contacts (the ground flag still false at 1 ft) take the touchdown, an immediate
// strong climb archives it as a go-around, and the second approach lands on a hard contact.
TEST(SessionRuntimeReplay, MsfsSoftContactsGoAroundAndSecondLanding) {
  Trace trace;
  replay("session_msfs_go_around.jsonl", trace);
  const Json attempts = trace.runtime.landing_attempts_payload();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0]["outcome"], "abandoned_go_around");
  EXPECT_EQ(attempts[0]["reason"], "post_touchdown_go_around");
  EXPECT_EQ(attempts[1]["attempt_index"], 2);
  EXPECT_EQ(attempts[1]["outcome"], "final_landing");
}

// A slew from the runway to 3,000 ft before any takeoff re-arms the takeoff edge: the airborne
// samples after it are held back, no liftoff and no airborne latch are taken, and the slew
// back onto the runway ends the wait.
TEST(SessionRuntimeReplay, SlewFromRunwayIntoTheAirTakesNoTakeoff) {
  Trace trace;
  replay("session_xplane_slew.jsonl", trace);
  EXPECT_FALSE(trace.runtime.evidence().liftoff_evidence.has_value());
  EXPECT_FALSE(trace.runtime.has_been_airborne());
  EXPECT_FALSE(Access::takeoff_rearm(trace.runtime));
}

// MSFS cruise through a pause, a replay, a source clock rewind, an aircraft reload with and
// without a locked identity and a map teleport with its one marker.
TEST(SessionRuntimeReplay, MsfsCruiseThroughPauseReplayRewindReloadAndTeleport) {
  Trace trace;
  replay("session_msfs_cruise_events.jsonl", trace);
  SessionTelemetryRuntimeState& r = trace.runtime;
  EXPECT_EQ(r.phase().detected_phase, "cruise");
  EXPECT_FALSE(r.plausibility().plausibility_suppressed);
  EXPECT_EQ(r.plausibility().last_plausibility_recovery_reason, "position_teleport");
  EXPECT_EQ(r.plausibility().last_plausibility_recovery_episode_id, r.teleport().last_teleport_marker->at("episode_id"));
  ASSERT_TRUE(r.teleport().last_teleport_marker.has_value());
  Json marker = *r.teleport().last_teleport_marker;
  marker.erase("episode_id");  // a digest of the episode
  EXPECT_EQ(pyjson::dumps(marker),
            R"({"marker_seq": 1, "ts_utc": "2026-12-19T08:02:19Z", "session_id": "cruise-session", )"
            R"("flight_id": "CR303", "phase": "cruise", "marker_reason": "position_teleport", "simulator": "msfs", )"
            R"("sample_ts": 122.0, "previous_sample_ts": 119.0, "delta_sec": 3.0, "distance_nm": 59.686, )"
            R"("implied_speed_kts": 71623.7, "prev_lat": 45.0, "prev_lon": 5.06089, "lat": 45.0, "lon": 6.466782, )"
            R"("prev_alt_msl_ft": 20500.0, "alt_msl_ft": 20500.0, "alt_delta_ft": 0.0, "implied_vs_fpm": 0.0, )"
            R"("prev_on_ground": false, "on_ground": false, "prev_wow": false, "wow": false, )"
            R"("recovery_required_samples": 2, "confirmation_samples": 2, "source_generation_before": 7, )"
            R"("source_generation_after": 7, "source_generation_unchanged": true, "track_rebased": true, )"
            R"("derivatives_rebased": true, "distance_excluded_nm": 59.686, "recovery_started": true, )"
            R"("recovery_completed": true, "phase_preserved": "cruise"})");
  // The same confirmed episode reported again is no second marker.
  const TelemetrySample& latest = *r.intake().latest_telemetry_sample;
  Access::record_marker(r, latest, &latest, " Position_Teleport ");
  EXPECT_EQ(r.teleport().teleport_marker_sequence, 1);
  EXPECT_FALSE(r.pop_pending_teleport_marker().has_value());
  EXPECT_EQ(r.teleport_marker_debug_snapshot()["event_sequence"], 1);
}

// A touchdown hidden by a pause: the hard contacts arrive on held samples, so no normal
// transition is seen; the bounded recovery takes it on the third contact with the first
// contact's time and place, and the terminal evidence reports the recovered mode.
TEST(SessionRuntimeReplay, TouchdownHiddenByAPauseIsRecoveredWithinBounds) {
  Trace trace;
  replay("session_xplane_recovery.jsonl", trace);
  SessionTelemetryRuntimeState& r = trace.runtime;
  EXPECT_EQ(r.touchdown_detection_mode(), "recovered_after_integrity_gap");
  EXPECT_TRUE(r.reconcile_terminal_landing_evidence());
  const Json terminal = r.terminal_landing_evidence_snapshot(" Completed ");
  EXPECT_EQ(terminal["terminal_outcome"], "completed");
  EXPECT_EQ(terminal["touchdown_metric_unavailable_reasons"].dump(),
            R"({"touchdown_fpm":"no_trustworthy_touchdown_rate_sample","touchdown_g":"no_trustworthy_normal_acceleration_sample"})");
  EXPECT_EQ(terminal["touchdown_metric_confidence"], "medium");
  ASSERT_TRUE(r.final_landing_continuity_snapshot().has_value());
  EXPECT_EQ(r.final_landing_continuity_snapshot()->at("state"), "verified");
}

// A teleport candidate rejected at its sample (or time) limit is dropped without a lifecycle
// anchor; the plain accepted samples after it end the plausibility suppression, which would
// otherwise stay on for the rest of the flight.
TEST(SessionRuntimeReplay, RejectedTeleportCandidateEndsThePlausibilitySuppression) {
  Trace trace;
  Replayer replayer = replay("session_msfs_cruise_events.jsonl", trace, 107.0);
  SessionTelemetryRuntimeState& r = trace.runtime;
  std::vector<std::string> reasons;
  auto feed = [&](double mono, const char* fields) {
    replayer.feed(Json{{"mono", mono}, {"sample", test::parse_json(fields)}});
    reasons.push_back(r.evidence().last_integrity_decision->reason);
  };
  feed(107.0, R"({"lon": 6.4})");
  EXPECT_TRUE(r.plausibility().plausibility_suppressed);
  // Far from the track but never coherent among themselves: the candidate cannot confirm.
  for (int i = 0; i < 6; ++i) {
    replayer.feed(Json{{"mono", 108.0 + i}, {"sample", Json{{"lon", 7.8 + 1.4 * i}}}});
    reasons.push_back(r.evidence().last_integrity_decision->reason);
  }
  // Back on the original track.
  for (int i = 0; i < 6; ++i) {
    const double mono = 115.0 + i;
    const double lon = 5.0117851 + 0.0019642 * (mono - 106.0);
    replayer.feed(Json{{"mono", mono}, {"sample", Json{{"lon", lon}}}});
    reasons.push_back(r.evidence().last_integrity_decision->reason);
  }
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "teleport_candidate_rejected"), reasons.end())
      << testing::PrintToString(reasons);
  EXPECT_EQ(r.evidence().last_integrity_decision->continuity_action, ContinuityAction::continue_);
  EXPECT_FALSE(r.plausibility().plausibility_suppressed);
  EXPECT_EQ(r.teleport().teleport_marker_sequence, 0);
}

// The takeoff-intent annotations the SOP taxi check and the finish decision read, on a ground
// roll accelerating 2 kt/s with a steady heading, strobe and flaps, and no transponder or
// runway hint: the motion streak lives on the samples and the duration on the runtime.
TEST(SessionRuntimeReplay, TakeoffIntentBuildsUpOverTheRoll) {
  Trace trace;
  Replayer replayer{trace};
  replayer.feed(Json{{"mono", 100.0}, {"do", "activate"}});
  const Json base = test::parse_json(
      R"({"lat": 48.0, "lon": 11.0, "alt_msl_ft": 1500, "alt_agl_ft": 0, "on_ground": true, "wow": true,
          "heading_deg": 90.0, "strobe_on": true, "flap_ratio": 0.25, "parking_brake_set": false, "sim_rate": 1.0})");
  struct Row {
    double mono;
    double gs_kts;
    const char* intent;  // active score streak reason
  };
  const std::vector<Row> rows = {
      {101.0, 10.0, "0 0 0 awaiting_previous_sample"},
      {102.0, 24.0, "0 0 0 speed_below_takeoff_intent_window"},
      {103.0, 26.0, "0 5 1 takeoff_intent_not_confirmed"},
      {104.0, 28.0, "0 6 2 takeoff_intent_not_confirmed"},
      {105.0, 30.0, "1 6 3 takeoff_intent_supported_roll"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mono);
    Json fields = base;
    fields["gs_kts"] = row.gs_kts;
    fields["ias_kts"] = row.gs_kts;
    replayer.feed(Json{{"mono", row.mono}, {"sample", fields}});
    const TelemetrySample& s = *trace.runtime.intake().latest_telemetry_sample;
    EXPECT_EQ(std::to_string(s.takeoff_intent_active.value_or(false)) + " " +
                  std::to_string(s.takeoff_intent_score.value_or(-1)) + " " +
                  std::to_string(s.takeoff_intent_motion_streak.value_or(-1)) + " " +
                  s.takeoff_intent_reason.value_or("-"),
              row.intent);
  }
}

// Each bound of the bounded recovery, after the approach of the recovery trace up to its last
// trustworthy airborne sample (t = 261.0, phase "flare"). Every contact line is held by a
// pause unless it says otherwise; the row ends with the touchdown taken or not and the
// streak of a candidate still open.
TEST(SessionRuntimeReplay, BoundedRecoveryHoldsEveryBound) {
  struct Row {
    const char* name;
    std::vector<std::pair<double, const char*>> tail;  // mono, sample fields
    bool touchdown;
    std::optional<std::int64_t> open_streak;
  };
  const char* contact = R"({"paused": true, "on_ground": true, "wow": true, "alt_agl_ft": 0, "radio_alt_ft": 0, "gs_kts": 130})";
  const std::vector<Row> rows = {
      {"three held contacts", {{261.5, contact}, {262.0, "{}"}, {262.5, "{}"}}, true, std::nullopt},
      {"opening 26 s after the last airborne sample", {{287.0, contact}, {287.5, "{}"}, {288.0, "{}"}}, false,
       std::nullopt},
      {"opening below 20 kt on X-Plane",
       {{261.5, R"({"paused": true, "on_ground": true, "wow": true, "alt_agl_ft": 0, "gs_kts": 19.9, "ias_kts": 15})"},
        {262.0, "{}"}},
       false,
       std::nullopt},
      {"third contact 20.5 s after the opening", {{261.5, contact}, {262.0, "{}"}, {282.0, "{}"}}, false,
       std::nullopt},
      {"a contact at 181 kt", {{261.5, contact}, {262.0, R"({"gs_kts": 181})"}}, false, std::nullopt},
      {"a contact 120 ft above the ground", {{261.5, contact}, {262.0, R"({"radio_alt_ft": 120})"}}, false,
       std::nullopt},
      {"a slew on a contact", {{261.5, contact}, {262.0, R"({"slew_active": true})"}}, false, std::nullopt},
      {"a latitude of 91 leaves the candidate as it is", {{261.5, contact}, {262.0, R"({"lat": 91.0})"}}, false, 1},
      // Samples neither on hard ground nor airborne leave a candidate uncounted, but only
      // while it can still confirm: past its window it is dropped.
      {"an open candidate expires on samples that are neither ground nor air",
       {{261.5, contact},
        {262.0, R"({"on_ground": null, "wow": null})"},
        {270.0, "{}"},
        {282.0, "{}"}},
       false,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Trace trace;
    Replayer replayer = replay("session_xplane_recovery.jsonl", trace, 261.5);
    for (const auto& [mono, fields] : row.tail) {
      replayer.feed(Json{{"mono", mono}, {"sample", test::parse_json(fields)}});
    }
    EXPECT_EQ(trace.runtime.touchdown().touchdown_detected, row.touchdown);
    const std::optional<std::int64_t> open =
        Access::recovery_pending_since(trace.runtime) ? std::optional<std::int64_t>(Access::recovery_streak(trace.runtime))
                                                      : std::nullopt;
    EXPECT_EQ(open, row.open_streak);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
