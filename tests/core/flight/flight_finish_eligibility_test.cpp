/*
 * Feeds made-up flights to the finish eligibility check and compares what comes back: the
 * classification, the flight outcome and the JSON evidence behind them. A fake window holds the
 * check's four inputs, namely a session runtime, the latest MSFS sample, the operational sample
 * and the elapsed time, and helpers fill them before the check is called. The evidence table
 * starts each case from one finished flight and changes it, while the outcome table builds each
 * flight from an empty window. The last test covers how a stop's automatic flag and reason become
 * the trigger name.
 */
#include "flyvane_v2/core/flight/flight_finish_eligibility.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using core::SessionRuntimeTestAccess;
using core::SessionTelemetryRuntimeState;
using core::TelemetrySample;
using test::compact_text;
using test::parse_json;

// Starts with no runtime, no samples and zero elapsed time, which is itself a tested state. The
// two sample pointers are independent, so a case can supply one and leave the other null.
struct FakeEligibilityWindow final : core::FinishEligibilityWindow {
  std::unique_ptr<SessionTelemetryRuntimeState> runtime;
  std::shared_ptr<TelemetrySample> msfs;
  std::shared_ptr<TelemetrySample> operational;
  double elapsed = 0.0;

  const SessionTelemetryRuntimeState* session_runtime() override { return runtime.get(); }
  std::shared_ptr<const TelemetrySample> latest_msfs_sample() override { return msfs; }
  std::shared_ptr<const TelemetrySample> current_operational_sample() override { return operational; }
  double flight_elapsed_sec() override { return elapsed; }

  // Creates the runtime on first use, so merely calling this moves a window out of the "no
  // runtime" state. The reference dies when a case replaces `runtime`.
  SessionTelemetryRuntimeState& rt() {
    if (!runtime) runtime = std::make_unique<SessionTelemetryRuntimeState>();
    return *runtime;
  }
  // Creates the operational sample on first use; a case that wants it absent must reset
  // `operational` and not call this afterwards.
  TelemetrySample& op() {
    if (!operational) operational = std::make_shared<TelemetrySample>("msfs", 100.0);
    return *operational;
  }
};

// A few accepted legs give the session a distance flown.
void fly_short_leg(SessionTelemetryRuntimeState& rt) {
  // Three samples make two legs. Each step is 0.001 degrees of latitude, about 0.06 nm, in one
  // second: roughly 216 kt and 0.12 nm in total, a plausible speed for an aircraft in the air.
  for (int i = 0; i <= 2; ++i) {
    TelemetrySample s("msfs", 100.0 + i);
    s.lat = 45.0 + 0.001 * i;
    s.lon = 20.0;
    s.on_ground = false;
    // Goes straight to the integrity tracker, so the runtime's latest telemetry sample stays
    // unset. The receive clocks advance by the same second as the sample's own time, which keeps
    // the three consistent.
    SessionRuntimeTestAccess::integrity_tracker(rt).observe(
        s, {.receive_wall_timestamp = 1800000000.0 + i, .receive_monotonic_timestamp = 100.0 + i});
  }
}

// A flight that took off, landed and parked, seen by a runtime with a sound final ground state.
void landed_and_parked(FakeEligibilityWindow& w) {
  // Sets every input the authoritative evidence test relies on, so that a table case can take one
  // away and see the answer turn. The phase and the landing outcome carry stray spaces and
  // capitals on purpose: the check must still report "parked" and recognise the landing.
  SessionTelemetryRuntimeState& rt = w.rt();
  fly_short_leg(rt);
  SessionRuntimeTestAccess::has_been_airborne(rt) = true;
  core::SessionRuntimeTestAccess::phase(rt).detected_phase = " Parked ";
  core::SessionRuntimeTestAccess::touchdown(rt).touchdown_ground_state = true;
  core::SessionRuntimeTestAccess::touchdown(rt).landing_attempts =
      std::vector<Json>{parse_json(R"({"outcome": "  LANDED  "})")};
  // The clock state set here comes back as the evidence's `integrity_state`.
  core::TelemetryIntegrityDecision integrity;
  integrity.clock_state = "running";
  integrity.accepted_for_lifecycle = true;
  integrity.touchdown_update_allowed = true;
  core::SessionRuntimeTestAccess::evidence(rt).last_integrity_decision = integrity;
  core::SessionRuntimeTestAccess::evidence(rt).liftoff_evidence = parse_json(R"({"ts": 10.0})");
  w.op().on_ground = true;
  w.op().gs_kts = 0.0;
  w.elapsed = 3600.0;
}

TEST(FinishEligibility, WithoutRuntimeOrSamplesTheAnswerIsWholeAndGroundOnly) {
  FakeEligibilityWindow w;
  const core::FinishEligibility got = _finish_eligibility_for_current_session(w);
  // Compares the whole snapshot as text, so a renamed, reordered or dropped key fails here. It
  // also pins which unknowns are null (distance, touchdown values, ground speed) and which fall
  // back to 0, false or "unknown". The call passes neither trigger nor reason, hence "manual" and
  // null.
  EXPECT_EQ(compact_text(got.snapshot()),
            R"({"allowed":true,"classification":"ground_only","reason":"no_confirmed_airborne_or_strong_takeoff_roll",)"
            R"("evidence":{"has_airborne_evidence":false,"has_touchdown_evidence":false,)"
            R"("has_landing_or_returned_ground_evidence":false,"phase":"unknown","on_ground_hint":false,)"
            R"("current_operational_sample_available":false,"landing_attempt_count":0,"touchdown_fpm":null,)"
            R"("touchdown_g":null,"touchdown_ts":null,"bounded_touchdown_recovery_confirmed":false,"distance_nm":null,)"
            R"("confirmed_airborne":false,"liftoff_evidence_present":false,"takeoff_roll_evidence":false,)"
            R"("maximum_takeoff_intent":0,"final_phase":"unknown","touchdown_evidence":false,)"
            R"("final_landing_evidence":false,"ground_after_airborne_evidence":false,"final_landing_outcome":null,)"
            R"("current_air_ground_state":"unknown","current_ground_speed_kts":null,)"
            R"("returned_to_low_speed_or_stopped":false,"finish_trigger":"manual","session_duration_sec":0.0,)"
            R"("track_segment_count":0,"integrity_state":"unknown","authoritative_final_lifecycle_evidence":false,)"
            R"("terminal_integrity_reconciled":false,"simulator_source":null,"terminal_finish_reason":null},)"
            R"("flight_outcome":"ground_only"})");
  EXPECT_EQ(got.decision.outcome, core::FlightOutcome::GROUND_ONLY);

  // Without a runtime the ground hint comes from the operational sample alone.
  w.op().wow = true;
  // Only `wow` was set on the sample and `on_ground` was left alone, so weight on wheels is enough
  // for the hint.
  EXPECT_EQ(_finish_eligibility_for_current_session(w).evidence["on_ground_hint"], Json(true));
}

TEST(FinishEligibility, LandedAndParkedFlightIsCompletedWithAuthoritativeEvidence) {
  FakeEligibilityWindow w;
  landed_and_parked(w);
  // The trigger and the reason are passed in by the caller and must reach the evidence unchanged.
  const core::FinishEligibility got = _finish_eligibility_for_current_session(w, "automatic", std::string("pilot"));
  EXPECT_TRUE(got.allowed);
  EXPECT_EQ(got.classification, "completed");
  EXPECT_EQ(got.flight_outcome, got.classification);
  EXPECT_TRUE(got.decision.completed_eligible);
  const Json& e = got.evidence;
  EXPECT_EQ(compact_text(Json::array({e["phase"], e["has_touchdown_evidence"], e["has_landing_or_returned_ground_evidence"],
                                      e["on_ground_hint"], e["authoritative_final_lifecycle_evidence"],
                                      e["returned_to_low_speed_or_stopped"], e["integrity_state"], e["finish_trigger"],
                                      e["terminal_finish_reason"], e["session_duration_sec"]})),
            R"(["parked",true,true,true,true,true,"running","automatic","pilot",3600.0])");
  EXPECT_EQ(test::keys_of(got.snapshot()),
            (std::vector<std::string>{"allowed", "classification", "reason", "evidence", "flight_outcome"}));
}

// Each case changes the landed-and-parked flight in one way.
TEST(FinishEligibility, EvidenceRulesTable) {
  struct Case {
    const char* name;
    std::function<void(FakeEligibilityWindow&)> change;
    const char* key;
    Json expected;
  };
  // The two speed cases pin the low-speed limit as inclusive: 30.0 kt counts, 30.1 kt does not.
  const std::vector<Case> cases = {
      {"attempt whose only touchdown key is null is no landed evidence",
       [](FakeEligibilityWindow& w) {
         // The runtime's touchdown ground state is still true here, so the expected false also
         // shows that this state alone is not touchdown evidence.
         core::SessionRuntimeTestAccess::touchdown(w.rt()).landing_attempts =
             std::vector<Json>{parse_json(R"({"touchdown_fpm": null})")};
       },
       "has_touchdown_evidence", Json(false)},
      {"attempt with a touchdown value is landed evidence",
       [](FakeEligibilityWindow& w) {
         // No outcome is given: one non-null touchdown value is sufficient.
         core::SessionRuntimeTestAccess::touchdown(w.rt()).landing_attempts =
             std::vector<Json>{parse_json(R"({"touchdown_g": 1.2})")};
       },
       "has_touchdown_evidence", Json(true)},
      {"last attempt without a landed outcome is not authoritative",
       [](FakeEligibilityWindow& w) {
         // The order matters: an earlier landing does not make up for a last attempt that went
         // around.
         core::SessionRuntimeTestAccess::touchdown(w.rt()).landing_attempts =
             std::vector<Json>{parse_json(R"({"outcome": "landed"})"), parse_json(R"({"outcome": "go_around"})")};
       },
       "authoritative_final_lifecycle_evidence", Json(false)},
      {"zero distance is not authoritative",
       [](FakeEligibilityWindow& w) {
         // The flown distance lives in the tracker of the existing runtime, so a new runtime is
         // built that never flies the short leg.
         auto fresh = std::make_unique<SessionTelemetryRuntimeState>();
         SessionRuntimeTestAccess::has_been_airborne(*fresh) = true;
         core::SessionRuntimeTestAccess::phase(*fresh).detected_phase = "parked";
         core::SessionRuntimeTestAccess::touchdown(*fresh).touchdown_ground_state = true;
         // Must be read before the move below, which destroys the old runtime together with its
         // attempts.
         core::SessionRuntimeTestAccess::touchdown(*fresh).landing_attempts =
             core::SessionRuntimeTestAccess::touchdown(w.rt()).landing_attempts;
         w.runtime = std::move(fresh);
       },
       "authoritative_final_lifecycle_evidence", Json(false)},
      {"30.0 kt on the ground is low speed", [](FakeEligibilityWindow& w) { w.op().gs_kts = 30.0; },
       "returned_to_low_speed_or_stopped", Json(true)},
      {"30.1 kt is not low speed", [](FakeEligibilityWindow& w) { w.op().gs_kts = 30.1; },
       "returned_to_low_speed_or_stopped", Json(false)},
      {"low speed without the ground hint does not count",
       [](FakeEligibilityWindow& w) {
         // The runtime and the sample both deny the ground, so 5 kt, well under the limit, is not
         // taken as a return to low speed.
         core::SessionRuntimeTestAccess::touchdown(w.rt()).touchdown_ground_state = false;
         w.op().on_ground = false;
         w.op().gs_kts = 5.0;
       },
       "returned_to_low_speed_or_stopped", Json(false)},
      {"ground hint needs a plain true",
       [](FakeEligibilityWindow& w) {
         // With two inputs unknown and `wow` false, the hint must come out as false, not null.
         core::SessionRuntimeTestAccess::touchdown(w.rt()).touchdown_ground_state = std::nullopt;
         w.op().on_ground = std::nullopt;
         w.op().wow = false;
       },
       "on_ground_hint", Json(false)},
      {"airborne and parked without touchdown still returned to the ground",
       [](FakeEligibilityWindow& w) {
         // Landing attempts, ground state and operational sample are all gone; having been
         // airborne and now being in the parked phase still proves the return.
         core::SessionRuntimeTestAccess::touchdown(w.rt()).landing_attempts = std::nullopt;
         core::SessionRuntimeTestAccess::touchdown(w.rt()).touchdown_ground_state = std::nullopt;
         w.operational = nullptr;
       },
       "has_landing_or_returned_ground_evidence", Json(true)},
      {"a negative track segment counts none",
       [](FakeEligibilityWindow& w) {
         // A negative id gives a count of 0 and is not passed on as it stands.
         w.msfs = std::make_shared<TelemetrySample>("msfs", 90.0);
         w.msfs->track_segment_id = -4;
       },
       "track_segment_count", Json(0)},
      {"the reference sample falls back to the latest MSFS sample",
       [](FakeEligibilityWindow& w) {
         // The operational sample is still present with source "msfs", so the expected "msfs2024"
         // shows that the latest MSFS sample is preferred to it.
         w.msfs = std::make_shared<TelemetrySample>("msfs2024", 90.0);
         w.msfs->track_segment_id = 3;
         w.msfs->takeoff_intent_score = 2;
       },
       "simulator_source", Json("msfs2024")},
      {"an empty phase is unknown",
       [](FakeEligibilityWindow& w) { core::SessionRuntimeTestAccess::phase(w.rt()).detected_phase = "  "; }, "phase",
       Json("unknown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case keeps one change from leaking into the next.
    FakeEligibilityWindow w;
    landed_and_parked(w);
    c.change(w);
    EXPECT_EQ(compact_text(_finish_eligibility_for_current_session(w).evidence[c.key]), compact_text(c.expected));
  }
}

TEST(FinishEligibility, OutcomeTable) {
  struct Case {
    const char* name;
    std::function<void(FakeEligibilityWindow&)> setup;
    const char* classification;
  };
  // Only the first case uses the finished flight; the others set just what their outcome depends
  // on.
  const std::vector<Case> cases = {
      {"landed and parked", landed_and_parked, "completed"},
      {"airborne, never landed",
       [](FakeEligibilityWindow& w) {
         SessionRuntimeTestAccess::has_been_airborne(w.rt()) = true;
         core::SessionRuntimeTestAccess::phase(w.rt()).detected_phase = "cruise";
       },
       "aborted"},
      {"takeoff roll without liftoff, back at low speed",
       [](FakeEligibilityWindow& w) {
         core::SessionRuntimeTestAccess::phase(w.rt()).detected_phase = "taxi_out";
         w.op().on_ground = true;
         w.op().gs_kts = 12.0;
         // The roll flag sits on the runtime's latest sample, not the operational one, which
         // supplies the ground contact and the 12 kt that show the takeoff was given up.
         core::SessionRuntimeTestAccess::intake(w.rt()).latest_telemetry_sample = [] {
           auto s = std::make_shared<TelemetrySample>("msfs", 50.0);
           s->takeoff_roll_candidate_active = true;
           return s;
         }();
       },
       "rejected_takeoff"},
      {"strong takeoff intent, stopped on the ground",
       [](FakeEligibilityWindow& w) {
         // No runtime is created in this case or the next, so the intent score and the operational
         // sample must settle the outcome between them.
         w.msfs = std::make_shared<TelemetrySample>("msfs", 50.0);
         w.msfs->takeoff_intent_score = 3;
         w.op().wow = true;
         w.op().gs_kts = 0.0;
       },
       "rejected_takeoff"},
      {"strong takeoff intent still rolling fast",
       [](FakeEligibilityWindow& w) {
         // Same score as above, but 90 kt is over the low-speed limit: strong intent becomes a
         // rejected takeoff only once the aircraft has slowed.
         w.msfs = std::make_shared<TelemetrySample>("msfs", 50.0);
         w.msfs->takeoff_intent_score = 3;
         w.op().wow = true;
         w.op().gs_kts = 90.0;
       },
       "ground_only"},
      {"never moved",
       [](FakeEligibilityWindow& w) { core::SessionRuntimeTestAccess::phase(w.rt()).detected_phase = "preflight"; },
       "ground_only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEligibilityWindow w;
    c.setup(w);
    const core::FinishEligibility got = _finish_eligibility_for_current_session(w);
    EXPECT_EQ(got.classification, c.classification);
    EXPECT_EQ(got.flight_outcome, c.classification);
    // The outcome labels the finish but does not block it: even a flight that never moved may be
    // finished.
    EXPECT_TRUE(got.allowed);
  }
}

TEST(FinishEligibility, StopTriggerNaming) {
  // The automatic flag wins over a given reason. Otherwise the reason itself is the trigger, and
  // an empty or absent one becomes "manual".
  EXPECT_EQ(core::finish_trigger_for_stop(true, std::string("exit_guard")), "automatic");
  EXPECT_EQ(core::finish_trigger_for_stop(false, std::string("exit_guard")), "exit_guard");
  EXPECT_EQ(core::finish_trigger_for_stop(false, std::string()), "manual");
  EXPECT_EQ(core::finish_trigger_for_stop(false, std::nullopt), "manual");
}

}  // namespace
}  // namespace flyvane_v2::launcher
