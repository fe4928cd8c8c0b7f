// A whole scripted flight through the session runtime as the window's tick feeds it (one
// sample every 500 ms of wall time, decoded by the real listener of each simulator), at the
// simulation rates the simulators allow: the phases, the vertical profile context and the
// touchdown follow the flight as they do at rate 1, and a relocation is still one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "support/flight_ticks.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

using test::FlightSimulator;
using test::ScriptedStage;

// What the runtime made of one flight.
struct FlownFlight {
  std::vector<std::string> phases;                          // each committed phase once, in order
  std::map<std::string, std::string> context_at_stage_end;  // stage -> on its last airborne sample
  std::optional<double> first_ground_ts_after_contact;      // logical time of that sample
  std::vector<std::string> rebase_reasons;                  // decisions that rebased the track
  std::int64_t teleport_markers = 0;
  bool touchdown_detected = false;
  std::optional<double> touchdown_ts;
};

FlownFlight fly(FlightSimulator simulator, double rate, std::function<void(test::FlightMoment&)> adjust = {}) {
  const test::ScriptedFlight flight({.sim_rate = rate});
  test::FlightTicks ticks(simulator, flight, std::move(adjust));
  const std::function<double()> mono = ticks.monotonic_clock();
  SessionTelemetryRuntimeState runtime{SessionRuntimeOptions{
      .monotonic_clock = mono,
      .wall_clock =
          [mono] {
            return test::utc(2026, 12, 19, 8, 0, 0) + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                          std::chrono::duration<double>(mono()));
          },
  }};
  runtime.activate("rate-session", std::optional<std::string>("F-RATE"));
  FlownFlight out;
  while (const std::optional<test::FlightTick> tick = ticks.next()) {
    // The window hands the runtime its own copy of the published sample.
    auto sample = std::make_shared<TelemetrySample>(*tick->sample);
    (void)runtime.update_latest_sample(sample, tick->packet_count);
    if (out.phases.empty() || out.phases.back() != runtime.phase().detected_phase) out.phases.push_back(runtime.phase().detected_phase);
    if (sample->vertical_profile_context && !tick->moment.on_ground) {
      out.context_at_stage_end[std::string(test::stage_name(tick->moment.stage))] = *sample->vertical_profile_context;
    }
    if (tick->moment.on_ground && tick->moment.sim_sec >= flight.contact_sec() && !out.first_ground_ts_after_contact) {
      out.first_ground_ts_after_contact = sample->ts;
    }
    if (sample->track_rebase == true) out.rebase_reasons.push_back(sample->track_rebase_reason.value_or("-"));
  }
  out.teleport_markers = runtime.teleport().teleport_marker_sequence;
  out.touchdown_detected = runtime.touchdown().touchdown_detected;
  out.touchdown_ts = runtime.touchdown().touchdown_ts;
  return out;
}

// The phases that need more samples than a fast rate leaves them (the takeoff set-up on the
// runway, a parked aircraft whose engines stop soon after), left out of the comparison.
std::vector<std::string> without_brief_phases(std::vector<std::string> phases) {
  std::erase_if(phases, [](const std::string& phase) { return phase == "takeoff_config" || phase == "parked"; });
  return phases;
}

const std::vector<std::string> kFlightPhases{"preflight", "taxi_out", "takeoff", "climb",    "cruise",
                                             "climb",     "cruise",   "descent", "approach", "flare",
                                             "touchdown", "rollout",  "taxi_in", "shutdown"};

struct RateCase {
  FlightSimulator simulator;
  double rate;
};

std::string case_text(const RateCase& c) {
  return std::string(c.simulator == FlightSimulator::msfs ? "Msfs" : "XPlane") + "Rate" +
         std::to_string(static_cast<int>(c.rate));
}
void PrintTo(const RateCase& c, std::ostream* out) { *out << case_text(c); }
std::string case_name(const ::testing::TestParamInfo<RateCase>& info) { return case_text(info.param); }

class SessionRuntimeAtRate : public ::testing::TestWithParam<RateCase> {};

// The climb after the first level segment is a climb, the glideslope after the level segment at
// 3,000 ft an approach, and the landing a touchdown with its rollout, taxi and shutdown.
TEST_P(SessionRuntimeAtRate, AWholeFlightKeepsItsPhasesVerticalContextAndTouchdown) {
  const FlownFlight flown = fly(GetParam().simulator, GetParam().rate);
  EXPECT_EQ(without_brief_phases(flown.phases), kFlightPhases);
  // The context confirms a change over 2 s of the phase clock, which is wall time: at rate 16
  // the 30 s level segment at 3,000 ft passes in less, and the flare between two samples.
  std::map<std::string, std::string> contexts = flown.context_at_stage_end;
  contexts.erase("approach_level");
  contexts.erase("flare");
  EXPECT_EQ(contexts, (std::map<std::string, std::string>{{"climb", "climb_context"},
                                                          {"level", "cruise_context"},
                                                          {"cruise", "cruise_context"},
                                                          {"descent", "descent_context"},
                                                          {"glideslope", "approach_context"}}));
  EXPECT_TRUE(flown.touchdown_detected);
  ASSERT_TRUE(flown.first_ground_ts_after_contact.has_value());
  EXPECT_EQ(flown.touchdown_ts, flown.first_ground_ts_after_contact);  // the first sample on the ground
  EXPECT_TRUE(flown.rebase_reasons.empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, SessionRuntimeAtRate,
                         ::testing::Values(RateCase{FlightSimulator::msfs, 1.0}, RateCase{FlightSimulator::msfs, 4.0},
                                           RateCase{FlightSimulator::msfs, 10.0}, RateCase{FlightSimulator::msfs, 16.0},
                                           RateCase{FlightSimulator::xplane, 1.0},
                                           RateCase{FlightSimulator::xplane, 4.0},
                                           RateCase{FlightSimulator::xplane, 10.0},
                                           RateCase{FlightSimulator::xplane, 16.0}),
                         case_name);

// A jump of 90 NM north in the middle of the cruise: the integrity tracker confirms it as a
// relocation (one rebase, one teleport marker), and the flight goes on being followed from the
// new position as before.
class SessionRuntimeRelocationAtRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SessionRuntimeRelocationAtRate, ARelocationInCruiseIsStillOneAndTheFlightIsFollowedOnAfterIt) {
  const test::ScriptedFlight flight({.sim_rate = GetParam().rate});
  double cruise_start = 0.0;
  while (flight.at(cruise_start).stage != ScriptedStage::cruise) cruise_start += 1.0;
  const double jump_at = cruise_start + 60.0;
  const FlownFlight flown = fly(GetParam().simulator, GetParam().rate, [jump_at](test::FlightMoment& moment) {
    if (moment.sim_sec >= jump_at) moment.lat_deg += 1.5;
  });
  EXPECT_EQ(flown.rebase_reasons, std::vector<std::string>{"position_teleport"});
  EXPECT_EQ(flown.teleport_markers, 1);
  EXPECT_EQ(without_brief_phases(flown.phases), kFlightPhases);
  EXPECT_TRUE(flown.touchdown_detected);
}

INSTANTIATE_TEST_SUITE_P(Accelerated, SessionRuntimeRelocationAtRate,
                         ::testing::Values(RateCase{FlightSimulator::msfs, 10.0},
                                           RateCase{FlightSimulator::xplane, 16.0}),
                         case_name);

}  // namespace
}  // namespace flyvane_v2::core
