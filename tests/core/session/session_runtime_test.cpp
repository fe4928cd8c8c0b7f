// The session runtime's record, lifecycle, counters, live score, sanitisers, landing evidence
// shields and read-outs. The per-sample behaviour is replayed from traces in
// session_runtime_replay_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/sensors/low_altitude_evidence.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"
#include "session_runtime_access.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "support/typed_freshness.hpp"

namespace flyvane_v2::core {
namespace {

using Access = SessionRuntimeTestAccess;
using S = SessionTelemetryRuntimeState;

// One settable time drives both clocks, so a test moves monotonic and wall time together by
// changing mono. The callbacks capture this object's address, so a Clock has to outlive the
// runtime built from its options and must not be moved meanwhile; the tests declare it first for
// that reason.
struct Clock {
  double mono = 1000.0;
  // With landing left null the runtime still answers with a landing_evidence_window.v1 snapshot,
  // as the terminal tests read it; passing a window puts the test's own in its place.
  SessionRuntimeOptions options(std::unique_ptr<SessionLandingEvidence> landing = nullptr) {
    return SessionRuntimeOptions{
        .monotonic_clock = [this] { return mono; },
        .wall_clock =
            [this] {
              // The 1000 s start value is subtracted so that mono 1000.0 reads 09:30:00 UTC and
              // mono 1001.0 reads 09:30:01. The cast is needed because fractional seconds held in
              // a double do not convert implicitly to the system clock's integer ticks.
              return test::utc(2026, 12, 19, 9, 30, 0) +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::duration<double>(mono - 1000.0));
            },
        .landing_evidence = std::move(landing),
    };
  }
};

using pyjson::dumps;

// The snapshot is compared as one text, which pins the key order and the spelling of unset values
// as well as the values: every entry is a string, an unset number reads "-" and an unset ground
// state "n/a".
TEST(SessionRuntimeRecord, FreshRecordHoldsItsInitialValues) {
  Clock clock;
  S r(clock.options());
  EXPECT_EQ(dumps(r.phase_debug_snapshot()),
            R"({"current_phase": "preflight", "previous_phase": "-", "last_phase_change_utc": "-", )"
            R"("last_phase_change_reason": "initial_state", "touchdown_detected": "false", )"
            R"("touchdown_transition_detected": "false", "touchdown_fpm": "-", "touchdown_fpm_source": "-", )"
            R"("touchdown_fpm_confidence": "-", "flare_sink_peak_fpm": "-", "touchdown_g": "-", "touchdown_ts": "-", )"
            R"("touchdown_ground_state": "n/a", "touchdown_ground_source": "unknown", "landing_attempt_count": "0", )"
            R"("fueling_signal_state": "fuel_total_unavailable", "fueling_current_fuel_kg": "-", )"
            R"("fueling_baseline_fuel_kg": "-", "fueling_last_delta_kg": "-", "fueling_positive_streak": "0", )"
            R"("live_score_total": "-", "live_score_event_seq": "-"})");
  // This starting context matters to the next test, which expects cruise_context until enough
  // climb evidence has come in.
  EXPECT_EQ(r.phase().vertical_profile_context, "cruise_context");
  EXPECT_FALSE(r.identity().session_active);
  EXPECT_FALSE(r.intake().latest_telemetry_sample);
  // The attempts are unset here, not an empty list, yet landing_attempts_payload() below writes
  // "[]" for them, so its readers need no case for a missing list.
  EXPECT_FALSE(r.touchdown().landing_attempts.has_value());
  EXPECT_EQ(r.plausibility().last_sample_rejected_reason, "");
  EXPECT_FALSE(r.auto_finish_allowed());
  EXPECT_EQ(r.distance_nm(), 0.0);
  EXPECT_EQ(dumps(r.landing_attempts_payload()), "[]");
  EXPECT_FALSE(r.final_landing_continuity_snapshot().has_value());
}

// A new vertical context is taken once two seconds of the phase clock confirm it, however
// often samples come; a gap in the evidence starts the count again, and the approach
// context is taken at once.
TEST(SessionRuntimeRecord, VerticalContextIsTakenAfterTwoSecondsOfEvidence) {
  Clock clock;
  S r(clock.options());
  TelemetrySample sample("msfs", 1.0);
  // Calls the context step directly with a chosen phase time. The sample's own ts stays at 1.0
  // throughout, so the confirmation can only come from the mono argument.
  const auto context_after = [&](double agl_ft, double vs_fpm, double mono) {
    Access::update_vertical_profile_context(r, sample, agl_ft, vs_fpm, mono);
    return r.phase().vertical_profile_context;
  };
  // The steps run from 10.0 to about 11.9, so the evidence is at most 1.9 s old. The bound is
  // 11.95 and not 12.0 because adding 0.1 repeatedly gathers rounding error, and a sum just under
  // 12.0 would let in one more step at the moment the context may change.
  for (double mono = 10.0; mono < 11.95; mono += 0.1) {
    EXPECT_EQ(context_after(5000.0, 1500.0, mono), "cruise_context") << mono;
  }
  // Exactly 2.0 s after the first evidence at 10.0 is enough: the limit is inclusive. The chosen
  // context is also written onto the sample, which the next check reads.
  EXPECT_EQ(context_after(5000.0, 1500.0, 12.0), "climb_context");
  EXPECT_EQ(sample.vertical_profile_context, "climb_context");

  // Descent evidence three seconds apart: each sample starts again.
  for (const double mono : {20.0, 23.0, 26.0}) EXPECT_EQ(context_after(5000.0, -800.0, mono), "climb_context") << mono;
  // The count last started at 26.0, and 28.0 is 2.0 s later, so the context is taken. The same 2 s
  // step that confirms here does not count as a gap, while the 3 s steps above did.
  EXPECT_EQ(context_after(5000.0, -800.0, 28.0), "descent_context");

  // The phase is set by hand because this test runs the context step alone, without the phase
  // logic that would otherwise commit it. The next sample comes only 0.5 s after the last one, far
  // less than the two seconds the other contexts had to wait.
  core::SessionRuntimeTestAccess::phase(r).detected_phase = "approach";
  EXPECT_EQ(context_after(2000.0, -700.0, 28.5), "approach_context");
}

TEST(SessionRuntimeRecord, PhaseTablesNameOnlySupportedPhases) {
  // Going through a set makes the size check below prove that the names are distinct as well as
  // fifteen in number: a duplicate would shrink it.
  const std::set<std::string_view> supported(S::SUPPORTED_PHASES.begin(), S::SUPPORTED_PHASES.end());
  ASSERT_EQ(supported.size(), 15u);
  for (const auto phase : S::AIRBORNE_PHASES) EXPECT_TRUE(supported.contains(phase)) << phase;
  for (const auto phase : S::DEPARTURE_GROUND_PHASES) EXPECT_TRUE(supported.contains(phase)) << phase;
  for (std::size_t i = 0; i < S::ALLOWED_TRANSITIONS.size(); ++i) {
    const auto& row = S::ALLOWED_TRANSITIONS[i];
    // Row i of the transition table has to describe phase i of SUPPORTED_PHASES. Inserting or
    // reordering a phase in one table means doing the same in the other.
    EXPECT_EQ(row.from, S::SUPPORTED_PHASES[i]);
    for (const auto target : row.targets) {
      // An empty target names no phase and is passed over; it is also why the expected set for
      // takeoff below contains an empty text beside the two phase names.
      if (!target.empty()) {
        EXPECT_TRUE(supported.contains(target)) << row.from << " -> " << target;
      }
    }
  }
  // Spot checks of the rows the flight rules lean on.
  auto allowed = [](std::string_view from) {
    // A linear search by name, so these spot checks do not depend on row positions. A phase
    // without a row gives an empty set, for which every contains() is false.
    for (const auto& row : S::ALLOWED_TRANSITIONS) {
      if (row.from == from) return std::set<std::string_view>(row.targets.begin(), row.targets.end());
    }
    return std::set<std::string_view>{};
  };
  // From takeoff the flight can only stay there or go on to climb. The comparison is of the whole
  // set, so an added target fails here even if it is a supported phase.
  EXPECT_EQ(allowed("takeoff"), (std::set<std::string_view>{"", "takeoff", "climb"}));
  EXPECT_FALSE(allowed("touchdown").contains("taxi_in"));
  EXPECT_TRUE(allowed("shutdown").contains("preflight"));
  EXPECT_TRUE(allowed("parked").contains("preflight"));
  // A go-around may begin at any of these points, so climb has to stay reachable even from the
  // ground phases touchdown, rollout and taxi_in. Removing it from a row would leave a flight that
  // climbs away stuck in its landing phase.
  for (const auto phase : {"takeoff", "climb", "cruise", "descent", "approach", "flare", "touchdown", "rollout",
                           "taxi_in"}) {
    EXPECT_TRUE(allowed(phase).contains("climb")) << phase;
  }
  // The array type in the comparison fixes the length at fifteen, the same count as the supported
  // phases, so a new phase needs an entry here too.
  EXPECT_EQ(S::DEBOUNCE_SAMPLES, (std::array<std::int64_t, 15>{3, 3, 2, 2, 2, 2, 4, 3, 3, 1, 1, 2, 2, 4, 2}));
}

TEST(SessionRuntimeLifecycle, ActivationTrimsIdsAndDeactivationKeepsTheEndedSessionsCounters) {
  Clock clock;
  S r(clock.options());
  // Set before activation so that the later check of 41 shows that neither activate() nor
  // deactivate() clears the listener's packet count.
  core::SessionRuntimeTestAccess::intake(r).last_listener_packet_count = 41;
  r.activate("  session-1 ", " flight-9 ");
  EXPECT_EQ(r.identity().current_session_id, "session-1");
  EXPECT_EQ(r.identity().current_flight_id, "flight-9");
  EXPECT_TRUE(r.identity().session_active);
  EXPECT_EQ(r.phase().last_phase_change_reason, "session_activated");
  // The change time comes from the wall clock callback, which reads 09:30:00 while mono is still
  // 1000.0.
  EXPECT_EQ(r.phase().last_phase_change_utc, "2026-12-19T09:30:00Z");
  // Each call consumes a number, starting at 1 in a new session. Deactivation puts the stored
  // sequence back to 0, and the first call after the later activation gives 1 again.
  EXPECT_EQ(r.next_point_sequence(), 1);
  EXPECT_EQ(r.next_point_sequence(), 2);
  // One attempt that succeeded and one sample held back, so that the sent and dropped counters are
  // both 1 and can be followed through the end of the session.
  r.mark_send_attempt(true);
  r.record_telemetry_dispatch_sample(false, "integrity_held");
  // The completed summary is produced by ending a session, so it must still be unset while the
  // first one runs.
  EXPECT_FALSE(r.teleport().last_completed_teleport_confirmation.has_value());

  r.deactivate();
  EXPECT_FALSE(r.identity().session_active);
  EXPECT_FALSE(r.identity().current_session_id.has_value());
  EXPECT_EQ(r.phase().last_phase_change_reason, "session_deactivated");
  // Deactivation treats the counters differently: the point sequence goes back to 0, but the sent
  // and dropped totals stay readable for the session that just ended. They are cleared only by the
  // next activation.
  EXPECT_EQ(r.dispatch().telemetry_point_sequence, 0);
  EXPECT_EQ(r.dispatch().telemetry_points_sent, 1);
  EXPECT_EQ(r.dispatch().telemetry_dispatch_dropped, 1);
  EXPECT_EQ(r.intake().last_listener_packet_count, 41);
  ASSERT_TRUE(r.teleport().last_completed_teleport_confirmation.has_value());
  EXPECT_EQ(r.teleport().last_completed_teleport_confirmation->at("schema"), "flyvane_v2.teleport_confirmation.v1");
  // A copy, not a reference, so that the comparisons after the second deactivate() and after the
  // next activate() would notice a summary rewritten in place.
  const Json kept = *r.teleport().last_completed_teleport_confirmation;
  r.deactivate();  // idle: the summary of the ended session stays
  EXPECT_EQ(dumps(*r.teleport().last_completed_teleport_confirmation), dumps(kept));

  // A blank session id trims to nothing, is stored as unset and leaves the runtime inactive,
  // whereas a blank flight id becomes an empty text. The call still resets the counters and the
  // point sequence, and it leaves the last summary alone.
  r.activate("   ", " ");
  EXPECT_FALSE(r.identity().current_session_id.has_value());
  EXPECT_EQ(r.identity().current_flight_id, "");
  EXPECT_FALSE(r.identity().session_active);
  EXPECT_EQ(r.dispatch().telemetry_points_sent, 0);
  EXPECT_EQ(r.dispatch().telemetry_dispatch_dropped, 0);
  EXPECT_EQ(r.next_point_sequence(), 1);
  EXPECT_EQ(dumps(*r.teleport().last_completed_teleport_confirmation), dumps(kept));
}

TEST(SessionRuntimeCounters, DispatchCountsRunsOfHeldBackSamples) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  // The fourth argument, true only in this call, is what the rebased count of 1 comes from.
  // Together with the next two calls it makes one run of three held back samples with different
  // reasons.
  r.record_telemetry_dispatch_sample(false, "integrity_held", true);
  r.record_telemetry_dispatch_sample(false, "recovery_warming");
  // An empty reason is recorded as "invalid", which the last_drop_reason below shows.
  r.record_telemetry_dispatch_sample(false, "");
  // The first sample let through after a run of drops counts as resumed; the one after it follows
  // a sample already let through and adds nothing. Hence resumed is 1 for two valid samples.
  r.record_telemetry_dispatch_sample(true, "valid");
  r.record_telemetry_dispatch_sample(true, "valid");
  r.mark_send_attempt(false);
  // The send time is stamped even for an attempt that failed, while the sent counter stays at 0.
  // The number is 2026-12-19T09:30:00Z in Unix seconds, the clock's start value.
  EXPECT_EQ(r.intake().last_backend_send_ts, 1797672600.0);
  EXPECT_EQ(r.dispatch().telemetry_points_sent, 0);
  // Five calls were sampled, three of them dropped. transmitted is 0 although two samples were let
  // through, because it does not follow the dispatch decision and no send attempt succeeded.
  EXPECT_EQ(dumps(r.telemetry_integrity_snapshot()["dispatch_counters"]),
            R"({"sampled": 5, "dropped": 3, "transmitted": 0, "resumed": 1, "rebased": 1, "last_drop_reason": "invalid"})");
}

TEST(SessionRuntimeCounters, PhaseSnapshotWritesFixedDecimals) {
  Clock clock;
  S r(clock.options());
  // A rate of exactly zero has to print as "0.0": zero is a measured value and must not be
  // mistaken for the "-" of an unset field.
  core::SessionRuntimeTestAccess::touchdown(r).touchdown_fpm = 0.0;
  // Each field has its own precision: 1.236 g prints as "1.24" with two decimals, 12.3456 s as
  // "12.346" with three, and the score 87.5 as "87.50".
  core::SessionRuntimeTestAccess::touchdown(r).touchdown_g = 1.236;
  core::SessionRuntimeTestAccess::touchdown(r).touchdown_ts = 12.3456;
  // A known false prints as "false", distinct from the "n/a" that an unset ground state gives in
  // the fresh record.
  core::SessionRuntimeTestAccess::touchdown(r).touchdown_ground_state = false;
  core::SessionRuntimeTestAccess::live_score(r).live_score_total = 87.5;
  core::SessionRuntimeTestAccess::live_score(r).live_score_event_seq = 4;
  EXPECT_EQ(dumps(r.phase_debug_snapshot()),
            R"({"current_phase": "preflight", "previous_phase": "-", "last_phase_change_utc": "-", )"
            R"("last_phase_change_reason": "initial_state", "touchdown_detected": "false", )"
            R"("touchdown_transition_detected": "false", "touchdown_fpm": "0.0", "touchdown_fpm_source": "-", )"
            R"("touchdown_fpm_confidence": "-", "flare_sink_peak_fpm": "-", "touchdown_g": "1.24", )"
            R"("touchdown_ts": "12.346", "touchdown_ground_state": "false", "touchdown_ground_source": "unknown", )"
            R"("landing_attempt_count": "0", "fueling_signal_state": "fuel_total_unavailable", )"
            R"("fueling_current_fuel_kg": "-", "fueling_baseline_fuel_kg": "-", "fueling_last_delta_kg": "-", )"
            R"("fueling_positive_streak": "0", "live_score_total": "87.50", "live_score_event_seq": "4"})");
}

// Updates may arrive late, twice or incomplete. The sequence decides: an older one is refused, the
// same one may only add to or correct its event, and a newer one replaces the event.
TEST(SessionRuntimeLiveScore, EventsAreOrderedBySequence) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  struct Step {
    const char* name;
    const char* update;  // the arguments by name
    // The expected return value of apply_live_score_update(), which is true only when the update
    // changed something that is held. Repeating an identical update gives false.
    bool taken;
    const char* last_event;  // "null" while no sequenced event is held
  };
  // The steps share one runtime and build on each other, so their order matters. The totals run
  // 90, then 87.5 (delta -2.5), then 82.5 from a delta of -5, then 80 (delta -2.5 again); taking
  // out a step changes the numbers expected after it.
  const std::vector<Step> steps = {
      {"nothing", "{}", false, "null"},
      {"a total before any sequence", R"({"score_total": 90})", true, "null"},
      {"an unsequenced event fills the fields", R"({"score_event_label": " Taxi "})", true, "null"},
      {"sequence 5 with a total", R"({"score_event_seq": 5, "score_total": 87.5, "score_event_label": "Flaps"})", true,
       R"({"score_total": 87.5, "score_delta": -2.5, "score_event_code": null, "score_event_label": "Flaps", )"
       R"("score_event_reason": null, "score_event_phase": null, "score_event_observed": null, )"
       R"("score_event_expected": null, "score_event_value": null, "score_event_ts": null, "score_event_seq": 5})"},
      {"an older sequence", R"({"score_event_seq": 4, "score_total": 10})", false, nullptr},
      {"the same sequence with a new label", R"({"score_event_seq": "5", "score_event_label": "Flaps late"})", true,
       R"({"score_total": 87.5, "score_delta": -2.5, "score_event_code": null, "score_event_label": "Flaps late", )"
       R"("score_event_reason": null, "score_event_phase": null, "score_event_observed": null, )"
       R"("score_event_expected": null, "score_event_value": null, "score_event_ts": null, "score_event_seq": 5})"},
      {"the same update again", R"({"score_event_seq": 5, "score_event_label": "Flaps late"})", false, nullptr},
      {"the same sequence never replaces a code once set",
       R"({"score_event_seq": 5, "score_event_code": "A"})", true, nullptr},
      {"...", R"({"score_event_seq": 5, "score_event_code": "B"})", false, nullptr},
      {"a delta completes the total", R"({"score_event_seq": 6, "score_delta": -5})", true, nullptr},
      {"a total completes the delta; a negative time is no time",
       R"({"score_event_seq": 7, "score_total": 80, "score_event_ts": -1, "score_event_code": "x"})", true,
       R"({"score_total": 80.0, "score_delta": -2.5, "score_event_code": "x", "score_event_label": null, )"
       R"("score_event_reason": null, "score_event_phase": null, "score_event_observed": null, )"
       R"("score_event_expected": null, "score_event_value": null, "score_event_ts": null, "score_event_seq": 7})"},
      {"fractional and negative sequences are no sequence",
       R"({"score_event_seq": "8.0", "score_total": 1})", false, nullptr},
      {"...", R"({"score_event_seq": -1, "score_total": 1})", false, nullptr},
      {"a NaN total is no total", R"({"score_event_seq": 9, "score_total": NaN})", true, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const Json u = test::parse_json(step.update);
    // An argument the step does not name is passed as null, which means "not given": the first
    // step passes nothing but nulls and changes nothing.
    auto arg = [&u](const char* key) { return u.contains(key) ? u[key] : Json(); };
    const bool taken = r.apply_live_score_update({.score_total = arg("score_total"),
                                                  .score_delta = arg("score_delta"),
                                                  .score_event_code = arg("score_event_code"),
                                                  .score_event_label = arg("score_event_label"),
                                                  .score_event_reason = arg("score_event_reason"),
                                                  .score_event_phase = arg("score_event_phase"),
                                                  .score_event_observed = arg("score_event_observed"),
                                                  .score_event_expected = arg("score_event_expected"),
                                                  .score_event_value = arg("score_event_value"),
                                                  .score_event_ts = arg("score_event_ts"),
                                                  .score_event_seq = arg("score_event_seq")});
    EXPECT_EQ(taken, step.taken);
    // A step with a nullptr here checks the return value alone; the text "null" is different and
    // demands that no sequenced event is held.
    if (step.last_event) {
      const std::optional<Json> last = r.live_score_last_event();
      EXPECT_EQ(last ? dumps(*last) : std::string("null"), step.last_event);
    }
  }
  EXPECT_FALSE(r.live_score().live_score_event_label.has_value());  // newer events replace every event field
  EXPECT_EQ(r.live_score().live_score_total, 80.0);  // the NaN total left it alone
  // The update with the NaN total was still accepted for its sequence, so 9 is now the number
  // later updates are measured against.
  EXPECT_EQ(r.live_score().live_score_event_seq, 9);
  r.deactivate();
  // Ending the session also drops the last event, so a reader cannot take it for one of the next
  // session.
  EXPECT_FALSE(r.live_score_last_event().has_value());
}

TEST(SessionRuntimeSanitisers, OutsideValuesBecomeNumbersSequencesOrBoundedTexts) {
  struct Row {
    // JSON source text, so a string value carries its own quotes: "42" inside quotes and a bare 42
    // are different inputs.
    const char* value;
    const char* number;  // safe_score_number, negatives allowed
    const char* seq;
    const char* text;  // safe_score_text with max_len 2
  };
  // The three readers accept different things. A sequence has to be a whole number of zero or more
  // in plain digits, so 12.0, true, "1_0" and the Arabic-Indic digit give a number but no
  // sequence. Text is refused for false, 0 and blanks, and true is spelled "True" before it is cut
  // to "Tr".
  const std::vector<Row> rows = {
      {R"("12.5")", "12.5", "null", R"("12")"},       {R"(" 7 ")", "7.0", "7", R"("7")"},
      {R"("abc")", "null", "null", R"("ab")"},        {R"("nan")", "null", "null", R"("na")"},
      {"-3.0", "-3.0", "null", R"("-3")"},            {"12.0", "12.0", "null", R"("12")"},
      {"42", "42.0", "42", R"("42")"},                {"-1", "-1.0", "null", R"("-1")"},
      {"true", "1.0", "null", R"("Tr")"},             {"false", "0.0", "null", "null"},
      {"0", "0.0", "0", "null"},                      {R"("  ")", "null", "null", "null"},
      {"null", "null", "null", "null"},               {R"("٣")", "3.0", "null", R"("\u0663")"},
      {R"("1_0")", "10.0", "null", R"("1_")"},        {R"("+0")", "0.0", "0", R"("+0")"},
  };
  // Writes all three result types in one form, with "null" for an unset result, so that the table
  // can hold plain texts.
  auto text = [](const auto& value) { return value ? dumps(Json(*value)) : std::string("null"); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const Json value = test::parse_json(row.value);
    EXPECT_EQ(text(S::safe_score_number(value)), row.number);
    EXPECT_EQ(text(S::safe_score_seq(value)), row.seq);
    EXPECT_EQ(text(S::safe_score_text(value, 2)), row.text);
  }
  // With negatives refused -3.0 gives nothing, but -0.0 passes because it is not less than zero.
  // The equality check does not tell -0.0 from 0.0, so it only proves that a zero came back.
  EXPECT_FALSE(S::safe_score_number(Json(-3.0), false).has_value());
  EXPECT_EQ(S::safe_score_number(Json(-0.0), false), -0.0);
  // A limit of 0 still keeps one character, and blanks are trimmed before the cut; otherwise the
  // result would be a space.
  EXPECT_EQ(S::safe_score_text(Json(" abc "), 0), "a");
}

TEST(SessionRuntimeSignals, RunwayDesignatorsGiveNominalHeadings) {
  struct Row {
    std::optional<std::string> ident;
    std::vector<double> headings;
  };
  // The heading is the runway number times ten, with 36 written as 0 instead of 360. Numbers
  // outside 1 to 36, three digits and digits outside ASCII give no heading, a pair gives both in
  // the order written, and prefix and side letter are ignored in either case.
  const std::vector<Row> rows = {
      {"27L", {270.0}}, {"09/27", {90.0, 270.0}}, {"36", {0.0}}, {"36R", {0.0}}, {"RWY 09", {90.0}},
      {"00", {}},       {"37", {}},               {"123", {}},  {"", {}},      {std::nullopt, {}},
      {"rw27c", {270.0}}, {"٢٧", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ident.value_or("<unset>"));
    EXPECT_EQ(S::runway_headings_from_ident(row.ident), row.headings);
  }
  // One degree of latitude on a sphere with the mean Earth radius of 6371 km is about 111.19 km,
  // or 60.04 nautical miles. The tolerance is narrow enough to reject the rounded value of 60.
  EXPECT_NEAR(S::haversine_nm(0.0, 0.0, 1.0, 0.0), 60.04, 0.005);
  EXPECT_EQ(S::haversine_nm(10.0, 10.0, 10.0, 10.0), 0.0);
  // The fraction is written with six digits only when there is one, as the next line shows for a
  // whole second. A time beyond the range of representable dates gives no text instead of failing.
  EXPECT_EQ(S::landing_attempt_timestamp_iso(0.5), "1970-01-01T00:00:00.500000+00:00");
  EXPECT_EQ(S::landing_attempt_timestamp_iso(0.0), "1970-01-01T00:00:00+00:00");
  EXPECT_FALSE(S::landing_attempt_timestamp_iso(1e20).has_value());
}

// A landing evidence window that throws from the operations it is told to.
class ThrowingLandingEvidence final : public SessionLandingEvidence {
 public:
  // The set of failing operations is owned, but the failure list is kept by reference because the
  // runtime takes over this object and the test still has to read the list. The list must
  // therefore outlive the runtime.
  explicit ThrowingLandingEvidence(std::set<std::string> failing, std::vector<std::string>& failures)
      : failing_(std::move(failing)), failures_(failures) {}
  void reset() override { maybe_throw("reset"); }
  void configure_context(std::optional<std::string_view>, std::optional<std::string_view>,
                         std::optional<std::string_view>, std::optional<std::string_view>) override {
    maybe_throw("configure_context");
  }
  Json project(const TelemetrySample&) override {
    maybe_throw("project");
    return Json::object();
  }
  void ingest(const Json&, std::optional<std::string_view>) override { maybe_throw("ingest"); }
  void annotate_selected_ground(const TelemetrySample&, std::optional<bool>, std::string_view,
                                std::optional<std::string_view>, std::optional<std::string_view>) override {
    maybe_throw("annotate_selected_ground");
  }
  void record_transition(const TelemetrySample&, const LandingEvidenceTransition&) override {
    maybe_throw("record_transition");
  }
  void arm_from_confirmed_airborne() override { maybe_throw("arm_from_confirmed_airborne"); }
  void begin_attempt(const TelemetrySample&, std::string_view) override { maybe_throw("begin_attempt"); }
  void archive_attempt(std::string_view) override { maybe_throw("archive_attempt"); }
  // An exception_ptr can only be read by throwing it again. maybe_throw raises runtime_error
  // alone, so this handler covers whatever the class itself throws, and the stored text is the
  // name of the operation that failed.
  void fail_partial(const std::exception_ptr& error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      failures_.push_back(e.what());
    }
  }
  // Returns a different text from snapshot(), so a test can tell which of the two the runtime
  // handed back.
  Json finalize(std::string_view) override {
    maybe_throw("finalize");
    return Json("finalized");
  }
  Json snapshot() override { return Json("snapshot"); }
  // A negative number no real row would carry; the runtime is expected to report it as 0.
  std::optional<std::int64_t> last_source_sequence() const override { return -4; }
  bool armed() const override { return false; }
  bool active() const override { return false; }

 private:
  // The operation's name is both the key looked up and the exception's text, so the failure list
  // reads as the order in which the failing calls were made.
  void maybe_throw(const std::string& operation) {
    if (failing_.contains(operation)) throw std::runtime_error(operation);
  }
  std::set<std::string> failing_;
  std::vector<std::string>& failures_;
};

TEST(SessionRuntimeLandingEvidence, RecorderFailuresAreShieldedAndReported) {
  // Declared before the runtime so that it is destroyed after it: the window inside the runtime
  // holds a reference to this list.
  std::vector<std::string> failures;
  Clock clock;
  S r(clock.options(std::make_unique<ThrowingLandingEvidence>(
      std::set<std::string>{"reset", "configure_context", "ingest", "annotate_selected_ground", "finalize"},
      failures)));
  r.activate("s");
  // Activation goes on after the failed reset and still configures the context, so both failures
  // are listed, in that order.
  EXPECT_EQ(failures, (std::vector<std::string>{"reset", "configure_context"}));
  auto sample = std::make_shared<TelemetrySample>("msfs", 10.0);
  sample->on_ground = true;
  sample->gs_kts = 0.0;
  sample->lat = 1.0;
  sample->lon = 2.0;
  clock.mono = 1001.0;
  r.update_latest_sample(sample, 3, true);
  // The intake went on: the sample is stamped, judged and kept.
  EXPECT_EQ(r.intake().latest_telemetry_sample, sample);
  EXPECT_EQ(sample->listener_packet_sequence, 3);
  EXPECT_TRUE(r.evidence().last_integrity_decision.has_value());
  // The failed ingest did not stop the later ground annotation. The list gains exactly one entry
  // for each failing call, so a failure is reported once and not repeated.
  EXPECT_EQ(failures, (std::vector<std::string>{"reset", "configure_context", "ingest", "annotate_selected_ground"}));
  // configure_context fails first and is the last failure reported, although finalize is set to
  // fail as well. The caller still gets a usable result, the window's snapshot, and no exception.
  EXPECT_EQ(r.finalize_landing_evidence("flight_finished"), Json("snapshot"));
  EXPECT_EQ(failures.back(), "configure_context");
  EXPECT_EQ(r.landing_evidence_last_source_sequence(), 0);
}

TEST(SessionRuntimeLandingEvidence, RealWindowKeepsTheSessionAndTheFailureKind) {
  Clock clock;
  S r(clock.options());
  r.activate("s", "f");
  const Json window = r.finalize_landing_evidence("flight_finished", "a320", "A320");
  EXPECT_EQ(window["schema"], "flyvane_v2.landing_evidence_window.v1");
  EXPECT_EQ(window["session_id"], "s");
  // No sample has been taken yet, so there is no source row to report and the answer is 0, the
  // same value the negative sequence gave above.
  EXPECT_EQ(r.landing_evidence_last_source_sequence(), 0);

  struct Row {
    std::exception_ptr error;
    const char* kind;
  };
  // Standard exceptions are reported under the matching Python names. The last row throws an int,
  // which is no std::exception at all and still has to end in a kind, the general "Exception".
  const std::vector<Row> rows = {{std::make_exception_ptr(std::invalid_argument("x")), "ValueError"},
                                 {std::make_exception_ptr(std::out_of_range("x")), "IndexError"},
                                 {std::make_exception_ptr(std::runtime_error("x")), "RuntimeError"},
                                 {std::make_exception_ptr(std::bad_alloc()), "MemoryError"},
                                 {std::make_exception_ptr(42), "Exception"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    // A new recorder for each row, so that the reason read back cannot be one left by the row
    // before.
    const auto recorder = make_session_landing_evidence();
    recorder->fail_partial(row.error);
    const Json snapshot = recorder->snapshot();
    EXPECT_EQ(snapshot["failure_reason"], row.kind);
    EXPECT_EQ(snapshot["capture_status"], "failed_partial");
  }
}

TEST(SessionRuntimeTerminal, TerminalSnapshotReportsOnlyStoredProof) {
  Clock clock;
  S r(clock.options());
  Json fresh = r.terminal_landing_evidence_snapshot();
  EXPECT_EQ(fresh["landing_evidence_window"]["schema"], "flyvane_v2.landing_evidence_window.v1");
  // The window is checked by its schema alone and then taken out, so that the exact text below
  // covers just the terminal fields and does not change with the window's contents.
  fresh.erase("landing_evidence_window");
  EXPECT_EQ(dumps(fresh),
            R"({"msfs_contact_delivery": null, "touchdown_detected": false, "touchdown_ts": null, )"
            R"("touchdown_detection_mode": null, "touchdown_fpm": null, "touchdown_g": null, )"
            R"("touchdown_fpm_source": null, "touchdown_g_source": null, "touchdown_g_field_authority": null, )"
            R"("touchdown_metric_confidence": null, "touchdown_metric_unavailable_reasons": {}, )"
            R"("position_present": false, "confirmed_airborne": false, "final_phase": "preflight", )"
            R"("terminal_outcome": null, "integrity_confidence": null})");
  struct Row {
    const char* name;
    std::optional<std::string> evidence, fpm, g;
    bool has_fpm, has_g;
    const char* confidence;
    const char* reasons;
  };
  // The result is the weakest of the evidence, rate and load confidences. An unrecognised text
  // ranks at the bottom, so "unknown" wins over "high". A metric without a value takes no part:
  // with the rate missing, its "low" is ignored, "high" remains, and a reason is listed for the
  // rate instead.
  const std::vector<Row> rows = {
      {.name = "limited before low",
       .evidence = "medium",
       .fpm = "limited",
       .g = "low",
       .has_fpm = true,
       .has_g = true,
       .confidence = R"("limited")",
       .reasons = "{}"},
      {.name = "a text outside the table is level 0",
       .evidence = "high",
       .fpm = "unknown",
       .g = std::nullopt,
       .has_fpm = true,
       .has_g = true,
       .confidence = R"("unknown")",
       .reasons = "{}"},
      {.name = "no rate: its confidence is ignored",
       .evidence = "high",
       .fpm = "low",
       .g = "high",
       .has_fpm = false,
       .has_g = true,
       .confidence = R"("high")",
       .reasons = R"({"touchdown_fpm": "no_trustworthy_touchdown_rate_sample"})"},
  };
  // All rows use the same runtime, so each one writes every confidence and metric again, including
  // the unset ones; a value left from the row before would otherwise enter the result.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_detected = true;
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_evidence_confidence = row.evidence;
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_fpm_confidence = row.fpm;
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_g_confidence = row.g;
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_fpm = row.has_fpm ? std::optional<double>(-150.0) : std::nullopt;
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_g = row.has_g ? std::optional<double>(1.2) : std::nullopt;
    // Only the latitude is set. Half a position does not count as one, which is why
    // position_present is expected to stay false.
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_lat = 1.0;
    // A blank outcome is treated as not given and is reported as null.
    const Json snapshot = r.terminal_landing_evidence_snapshot("  ");
    EXPECT_EQ(dumps(snapshot["touchdown_metric_confidence"]), row.confidence);
    EXPECT_EQ(dumps(snapshot["touchdown_metric_unavailable_reasons"]), row.reasons);
    EXPECT_EQ(snapshot["position_present"], false);
    EXPECT_EQ(snapshot["terminal_outcome"], Json());
    // A detected touchdown that was not taken by the recovery reads as "normal"; before any
    // touchdown the same field was null.
    EXPECT_EQ(snapshot["touchdown_detection_mode"], "normal");
  }
}

TEST(SessionRuntimeTerminal, FinalLandingContinuityComparesTheLandingWithTheLastBreak) {
  Clock clock;
  S r(clock.options());
  r.activate("s", "f");
  struct Row {
    std::optional<std::int64_t> landing;
    std::int64_t last_break;
    const char* state;
  };
  // The landing is verified only if it was observed strictly after the last break: 12 against 7
  // passes, while 12 against 12 is already broken because the break fell on the landing's own
  // observation. Without a landing there is nothing to compare, whatever the break says.
  for (const Row& row : std::vector<Row>{{std::nullopt, 7, "unavailable"}, {12, 7, "verified"}, {12, 12, "broken"},
                                         {12, 15, "broken"}}) {
    Access::landing_observation(r) = row.landing;
    Access::landing_break_observation(r) = row.last_break;
    Access::landing_break_reason(r) = "position_teleport";
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_detected = row.landing.has_value();
    core::SessionRuntimeTestAccess::touchdown(r).touchdown_at_utc = "2026-12-19T09:00:00Z";
    // Two attempts are already archived, so the landing being judged is the third, which gives the
    // index of 3 below.
    core::SessionRuntimeTestAccess::touchdown(r).landing_attempts = std::vector<Json>{Json::object(), Json::object()};
    const std::optional<Json> snapshot = r.final_landing_continuity_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->at("state"), row.state);
    EXPECT_EQ(snapshot->at("landing_attempt_index"), 3);
    // The stored time is the same in every row but is reported only with a landing, so an
    // unavailable state never carries a landing time.
    EXPECT_EQ(snapshot->at("landing_at_utc"), row.landing ? Json("2026-12-19T09:00:00Z") : Json());
  }
}

TEST(SessionRuntimeTeleport, DebugViewBeforeAnyMarker) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  EXPECT_FALSE(r.pop_pending_teleport_marker().has_value());
  // Every key is present before the first marker, with null for what only a marker can fill in, so
  // a reader can rely on a fixed set of keys. The sequence and the flags have real starting
  // values.
  EXPECT_EQ(dumps(r.teleport_marker_debug_snapshot()),
            R"({"event_sequence": 0, "pending_upload": false, "last_reason": null, "last_detected_utc": null, )"
            R"("sample_ts": null, "previous_sample_ts": null, "distance_nm": null, "delta_sec": null, )"
            R"("implied_speed_kts": null, "alt_delta_ft": null, "phase": null, "simulator": null, )"
            R"("episode_id": null, "track_rebased": null, "derivatives_rebased": null, )"
            R"("distance_excluded_nm": null, "recovery_started": null, "recovery_completed": null, )"
            R"("confirmation_samples": null, "source_generation_before": null, "source_generation_after": null, )"
            R"("source_generation_unchanged": null, "takeoff_rearm_required": false, "landing_rearm_required": false})");
}

TEST(SessionRuntimeTouchdown, RateBufferStaysBoundedWhenTheSampleTimeStandsStill) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  TelemetrySample sample("xplane", 50.0);
  sample.vs_fpm = -300.0;
  for (int i = 0; i < 1000; ++i) Access::record_rate_sample(r, sample, 10.0);
  // While the sample time stands at 50.0 no entry ever grows old, so the time window removes
  // nothing and only the entry limit stops the buffer from growing through 1000 calls.
  EXPECT_EQ(Access::rate_buffer_size(r), S::TOUCHDOWN_RATE_BUFFER_MAX_ENTRIES);
  sample.ts = 70.0;  // 20 s later: the time window prunes the rest
  Access::record_rate_sample(r, sample, 10.0);
  EXPECT_EQ(Access::rate_buffer_size(r), 1u);
  // The window drops every entry older than 12 s before the newest, wherever it stands: after
  // the sample time steps back the expired entries are no longer the oldest ones.
  struct Step {
    double ts;
    std::size_t size;
  };
  // At 111.0 the limit is 99.0, so 50.0 and 60.0 go although they were added last, leaving 100,
  // 101, 102 and 111. At 113.0 the limit is 101.0: 100 goes, but 101 is exactly 12 s old and
  // stays. At 114.5 both 101 and 102 go, leaving three. Dropping only from the front would give
  // other sizes.
  for (const Step& step : std::vector<Step>{{100.0, 1}, {101.0, 2}, {102.0, 3}, {50.0, 4}, {60.0, 5},
                                            {111.0, 4}, {113.0, 4}, {114.5, 3}, {120.0, 4}, {140.0, 1}}) {
    sample.ts = step.ts;
    Access::record_rate_sample(r, sample, 10.0);
    EXPECT_EQ(Access::rate_buffer_size(r), step.size) << step.ts;
  }
}

// The first sample after activation has no previous sample: only the first-sample rule may
// set the airborne latch (not on the ground, 100 kt or more, 15 ft or more).
TEST(SessionRuntimeIntake, FirstSampleAirborneRuleHasExactBounds) {
  struct Row {
    double speed_kts;
    double height_ft;
    bool airborne;
  };
  // The first two rows each miss one bound by 0.1 while the other is met with room to spare, so
  // each bound is tested alone. The last row lies exactly on both and shows that they are
  // inclusive.
  for (const Row& row : std::vector<Row>{{99.9, 500.0, false}, {150.0, 14.9, false}, {100.0, 15.0, true}}) {
    SCOPED_TRACE(std::to_string(row.speed_kts) + " kt " + std::to_string(row.height_ft) + " ft");
    // Each row needs its own runtime and activation, because after one sample there is a previous
    // one and the first-sample rule no longer applies.
    Clock clock;
    S r(clock.options());
    r.activate("s");
    auto sample = std::make_shared<TelemetrySample>("msfs", 500.0);
    sample->on_ground = false;
    sample->gs_kts = row.speed_kts;
    sample->alt_agl_ft = row.height_ft;
    sample->lat = 10.0;
    sample->lon = 10.0;
    // The phase does not change on this sample even when the airborne latch is set. The packet
    // count of -5 is passed to show that a negative count is stored as 0.
    EXPECT_FALSE(r.update_latest_sample(sample, -5));
    EXPECT_EQ(r.has_been_airborne(), row.airborne);
    EXPECT_EQ(r.intake().last_listener_packet_count, 0);
    // No source time was given, so the sample's own ts is used for it.
    EXPECT_EQ(sample->source_ts, 500.0);
    EXPECT_EQ(sample->received_monotonic, 1000.0);  // stamped from the clock
    ASSERT_TRUE(sample->low_altitude_evidence.has_value());
    ASSERT_NE(r.evidence().low_altitude_evidence, nullptr);
    EXPECT_EQ(*r.evidence().low_altitude_evidence, *sample->low_altitude_evidence);
  }
}

// The runtime writes each sample's low-altitude mapping over one it made before only once
// no sample holds that one: a sample kept aside keeps the mapping it was given, and every
// sample's mapping tells its own heights.
TEST(SessionRuntimeIntake, LowAltitudeEvidenceOfAKeptSampleStaysItsOwn) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  // Holding this pointer is what keeps the third sample's mapping in use; the other samples are
  // released by the test at the end of each pass, so their mappings may be written over.
  std::shared_ptr<TelemetrySample> kept;
  // A copy by value, so that it keeps the third sample's heights even if the mapping itself were
  // overwritten.
  Json kept_evidence;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    clock.mono += 0.05;
    auto sample = std::make_shared<TelemetrySample>("xplane", 500.0 + 0.05 * i);
    sample->on_ground = false;
    sample->gs_kts = 140.0;
    sample->lat = 10.0;
    sample->lon = 10.0;
    sample->radio_alt_ft = 1000.0 - 10.0 * i;
    sample->alt_agl_ft = 990.0 - 10.0 * i;
    (void)r.update_latest_sample(sample, i + 1);
    ASSERT_NE(r.evidence().low_altitude_evidence, nullptr);
    const Json& evidence = *sample->low_altitude_evidence;
    EXPECT_EQ(evidence, *r.evidence().low_altitude_evidence);
    // The heights fall by 10 ft with each sample, so no two mappings are alike and one written
    // over by a later sample would show. The third sample has 980 ft radio and 970 ft above
    // ground.
    EXPECT_EQ(evidence.at("radio_alt_ft"), 1000.0 - 10.0 * i);
    EXPECT_EQ(evidence.at("alt_agl_ft"), 990.0 - 10.0 * i);
    if (i == 2) {
      kept = sample;
      kept_evidence = evidence;
    }
    if (kept) {
      // Checked on the pass that keeps the sample and on the five after it, which gives the
      // runtime several chances to reuse a mapping.
      EXPECT_EQ(*kept->low_altitude_evidence, kept_evidence);
    }
  }
}

// A listener restarted inside the session numbers its packets from 1 again under a new source
// generation: the landing window starts a new numbering epoch instead of skipping the rows.
TEST(SessionRuntimeLandingEvidence, ListenerRestartRestartsTheWindowsRowNumbering) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  struct Row {
    std::int64_t generation;
    std::int64_t sequence;
    std::int64_t last_source_sequence;
  };
  // In the third row the sequence falls from 51 to 1. Within one generation that would look like
  // an old row; the change from generation 1 to 2 makes it the first row of a new numbering, and
  // the following row counts on from there.
  for (const Row& row : std::vector<Row>{{1, 50, 50}, {1, 51, 51}, {2, 1, 1}, {2, 2, 2}}) {
    clock.mono += 0.5;
    auto sample = std::make_shared<TelemetrySample>("msfs", clock.mono);
    sample->on_ground = true;
    sample->lat = 1.0;
    sample->lon = 2.0;
    // The instance name stays the same in all rows, so the generation is the only sign of the
    // restart.
    sample->source_instance_id = "connector-a";
    sample->source_generation = row.generation;
    // The same number is put on the sample and passed as the listener count below, so the two
    // cannot disagree about which row this is.
    sample->listener_packet_sequence = row.sequence;
    r.update_latest_sample(sample, row.sequence, true);
    EXPECT_EQ(r.landing_evidence_last_source_sequence(), row.last_source_sequence) << row.sequence;
  }
}

// An invalid MSFS delivery is stored as unset, and until the frame-chain check exists a frame
// binding never reads as an accepted chain.
TEST(SessionRuntimeIntake, MsfsDeliveryAndFrameChainFailClosed) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  auto sample = std::make_shared<TelemetrySample>("msfs", 500.0);
  sample->msfs_definition_delivery = test::parse_json(
      R"({"contract": "x", "definition": "Telemetry_ONCE_DEFAULT_v1", "clock": "msfs_absolute_seconds", "delivery_state": "DELIVERED"})");
  // The incoming claim of an accepted chain is overwritten with false, while the other keys of the
  // binding are kept.
  sample->msfs_frame_binding = test::parse_json(R"({"frame": 7, "runtime_chain_accepted": true})");
  auto xplane = std::make_shared<TelemetrySample>("xplane", 501.0);
  // An X-Plane sample's binding passes through as it is: the acceptance key is written only for
  // the MSFS one.
  xplane->msfs_frame_binding = test::parse_json(R"({"frame": 8})");
  r.update_latest_sample(sample, 1, true);
  r.update_latest_sample(xplane, 2, true);
  EXPECT_FALSE(sample->msfs_definition_delivery.has_value());
  EXPECT_EQ(dumps(*sample->msfs_frame_binding), R"({"frame": 7, "runtime_chain_accepted": false})");
  EXPECT_EQ(dumps(*xplane->msfs_frame_binding), R"({"frame": 8})");
}

// A checked delivery keeps its contract through intake and gains the runtime's keys; one the
// lifecycle does not accept reads as a discontinuity.
TEST(SessionRuntimeIntake, MsfsDeliveryIsAnnotatedWithTheLifecycleDecision) {
  Clock clock;
  S r(clock.options());
  r.activate("s");
  auto sample = std::make_shared<TelemetrySample>("msfs", 500.0);
  Json block = test::delivery_block(test::DeliveryScript{});
  // The state is set before normalising, so the block that enters the intake has already passed
  // the same check the runtime applies. normalize() returns an optional, and dereferencing it
  // relies on the block being valid.
  block["delivery_state"] = "DELIVERED";
  sample->msfs_definition_delivery = *msfs_definition_delivery::normalize(block);
  r.update_latest_sample(sample, 1, true);
  ASSERT_TRUE(sample->msfs_definition_delivery.has_value());
  const Json& stamped = *sample->msfs_definition_delivery;
  EXPECT_EQ(stamped["contract"], "msfs_definition_delivery_v1");
  EXPECT_TRUE(stamped.contains("runtime_segment"));
  EXPECT_EQ(stamped["attempt_index"], 1);
  // The expected state is worked out from the sample's own acceptance flag, so the check holds for
  // either decision: accepted has to read DELIVERED, and anything else DISCONTINUITY.
  EXPECT_EQ(stamped["delivery_state"], stamped["runtime_lifecycle_accepted"] == true ? "DELIVERED" : "DISCONTINUITY");
  // The stamped block has to pass the delivery check again without changing, which shows that the
  // keys added by the runtime belong to the accepted form.
  EXPECT_EQ(dumps(*msfs_definition_delivery::normalize(stamped)), dumps(stamped));
}

// The intake's freshness readers (air/ground integrity, the low-altitude heights, the phase's
// vertical-speed authority, the landing row) answer a listener's typed map as they answer its JSON, without
// having it written.
TEST(SessionRuntimeFreshnessReaders, TypedMapAnswersAsItsJson) {
  struct Case {
    const char* name;
    bool fresh;
    std::optional<double> age_sec;
    const char* status;
    const char* validity;  // nullptr: not marked
    // A typed map may also contain entries already written as JSON, so the readers have to handle
    // both kinds within one map.
    bool json_entry;       // the entry as JSON in the typed map
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Most cases differ from the first in one property, so that a reader which misses that property
  // in the typed form gives a different answer from the JSON form. With a freshness limit of 2.5
  // s, the age of 4.0 s is too old even though the entry is flagged fresh.
  const std::vector<Case> cases{
      {"fresh and available", true, 0.05, "observed", "available", false},
      {"flagged stale", false, 0.05, "observed", "available", false},
      {"too old", true, 4.0, "observed", nullptr, false},
      {"age not finite", true, nan, "observed", nullptr, false},
      {"no age", true, std::nullopt, "observed", nullptr, false},
      {"status invalid", true, 0.05, " INVALID ", nullptr, false},
      {"marked invalid", true, 0.05, "observed", "invalid", false},
      {"marked limited", true, 0.05, "observed", "available_limited", false},
      {"a JSON entry", false, 3.0, "observed", "available", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldFreshnessMap map;
    // Each reader compared below looks up different fields, so all of these get the same record;
    // the last key is one of the raw gear sources.
    for (const std::string_view key : {std::string_view("vs_fpm"), std::string_view("radio_alt_ft"),
                                       std::string_view("on_ground"), std::string_view("vertical_g"),
                                       RAW_GEAR_WOW_SOURCES[1]}) {
      RrefFreshnessRecord record;
      record.status = c.status;
      record.source = "sim/flightmodel/position/vh_ind_fpm";
      record.source_mode = "rref";
      record.source_generation = 3;
      record.raw_value = 1.0;
      record.reason = c.fresh ? "fresh" : "age_exceeded";
      record.age_sec = c.age_sec;
      record.freshness_limit_sec = 2.5;
      record.fresh = c.fresh;
      FieldFreshnessEntry entry(record);
      if (c.validity != nullptr)
        entry.mark(FreshnessValidity{c.validity, "high", FreshnessValidity::Limitation::absent, {}});
      map.append_new(key, c.json_entry ? FieldFreshnessEntry::owned(entry.to_json()) : std::move(entry));
    }
    // The JSON form has to be written before the map is moved into the typed source further down;
    // afterwards the map no longer holds its entries.
    const Json written = map.to_json();
    // The previous sample is 1 s older and 10 ft higher than the ones compared, a sink of 600 fpm
    // by altitude, which differs from the -500 fpm tried as a reported rate below.
    TelemetrySample previous("xplane", 9.0);
    previous.indicated_alt_ft = 1000.0;
    TelemetrySample typed("xplane", 10.0);
    typed.indicated_alt_ft = 990.0;
    typed.radio_alt_ft = 40.0;
    // Copied before either sample gets its freshness, so the two differ only in how that is stored
    // and any difference in an answer comes from there.
    TelemetrySample plain = typed;
    const auto source = std::make_shared<const test::CountingTypedFreshness>(std::move(map), false);
    typed.field_freshness = Evidence::deferred_json(source);
    plain.field_freshness = written;

    // Two field names are asked for in one call, so the choice between candidate fields is
    // compared along with the entry itself.
    const auto typed_entry = integrity_detail::freshness_entry(typed, {"on_ground", "radio_alt_ft"});
    const auto plain_entry = integrity_detail::freshness_entry(plain, {"on_ground", "radio_alt_ft"});
    EXPECT_EQ(typed_entry.fresh, plain_entry.fresh);
    EXPECT_EQ(typed_entry.age_sec.value_or(-1.0), plain_entry.age_sec.value_or(-1.0));
    const S runtime;
    // The sentinel is replaced unless the entry declares the rate valid; any rate is once it
    // declares it invalid.
    for (const double vs : {S::XPLANE_VS_INVALID_SENTINEL_FPM, -500.0}) {
      typed.vs_fpm = plain.vs_fpm = vs;
      EXPECT_EQ(Access::phase_vertical_speed_fpm(runtime, typed, &previous),
                Access::phase_vertical_speed_fpm(runtime, plain, &previous))
          << vs;
    }
    // Each side gets its own new tracker. A shared one would carry the typed sample's observation
    // into the plain one's answer.
    EXPECT_EQ(LowAltitudeEvidenceTracker().observe(typed, true, true).to_dict(),
              LowAltitudeEvidenceTracker().observe(plain, true, true).to_dict());
    EXPECT_EQ(compact_landing_sensor_projection(typed), compact_landing_sensor_projection(plain));
    // Has to come after all the readers above: the count covers every one of them, and a single
    // reader that had the JSON written would raise it above 0 even if its answer was right.
    EXPECT_EQ(source->reads, 0);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
