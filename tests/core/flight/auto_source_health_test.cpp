/*
 * Takes a per-simulator health record through probes at made-up clock times and checks its grade,
 * its counters and the choice between two sources. Observing a probe updates the record in place,
 * and the grade is read back as state and reason. Ages are differences between probe times, so the
 * calls on one record must run in time order. The boundary table sets the stored times itself and
 * grades directly, which keeps its ages exact.
 */
#include "flyvane_v2/core/flight/auto_source_health.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::launcher {
namespace {

// Latitude, longitude and altitude make three present fields, just enough for a sample to count as
// usable.
core::TelemetrySample usable(std::string sim, double ts) {
  core::TelemetrySample sample(std::move(sim), ts);
  sample.lat = 47.4;
  sample.lon = 8.5;
  sample.altitude_ft = 1400.0;
  return sample;
}

// A probe at `now` of a running listener that took one more packet.
struct Feed {
  core::AutoSimSourceState state{"msfs"};
  Json payload = Json::object();
  std::int64_t packets = 0;
  void packet(double now, const core::TelemetrySample& sample) {
    // The count goes up before it is passed, so the record sees a new packet even when the sample
    // is unchanged. No packet age is given, so it has to come from the recorded times.
    core::AutoSourceObservation seen{true, true, ++packets, std::nullopt, &sample, &payload, true};
    observe_auto_source_probe(state, now, seen);
  }
  void quiet(double now, std::optional<double> packet_age_mono = std::nullopt) {
    // The count is the same as before and there is no sample, so nothing new has arrived and the
    // ages simply grow.
    core::AutoSourceObservation seen{true, true, packets, packet_age_mono, nullptr, &payload, false};
    observe_auto_source_probe(state, now, seen);
  }
  [[nodiscard]] std::string grade() const { return state.health_state + "/" + state.health_reason; }
};

TEST(AutoSourceHealth, UsableSamplesCountTowardsStabilityAndRepeatsAreStreaks) {
  Feed feed;
  feed.packet(100.0, usable("msfs", 1.0));
  EXPECT_EQ(feed.state.stable_valid_packets, 1);
  EXPECT_EQ(feed.state.repeat_streak, 0);
  EXPECT_EQ(feed.state.last_signature.size(), 40u);
  EXPECT_DOUBLE_EQ(feed.state.sim_rate_estimate, 1.0);  // no previous sample to rate against
  EXPECT_EQ(feed.grade(), "healthy/fresh_valid_packets");
  // The very same sample offered on two more packets.
  feed.packet(100.5, usable("msfs", 1.0));
  feed.packet(101.0, usable("msfs", 1.0));
  // The first of the three packets is no repeat, so the streak is 2. Repeats still count as valid,
  // which brings the stable count to 3.
  EXPECT_EQ(feed.state.repeat_streak, 2);
  EXPECT_EQ(feed.state.stable_valid_packets, 3);
  EXPECT_EQ(feed.state.last_seen_packet_count, 3);
  // Acceleration-like: a 10 s silence stays degraded under the widened limit of 14 s.
  feed.quiet(111.0, 10.0);
  EXPECT_EQ(feed.grade(), "degraded/acceleration_or_sparse_updates");

  Feed capped;
  capped.state.stable_valid_packets = 999;
  capped.packet(1.0, usable("msfs", 1.0));
  capped.packet(2.0, usable("msfs", 2.0));
  EXPECT_EQ(capped.state.stable_valid_packets, 1000);
}

TEST(AutoSourceHealth, UnusableSamplesNeverMakeASourceHealthy) {
  const Json payload = Json::object();
  core::TelemetrySample sparse("msfs", 1.0);
  sparse.lat = 1.0;
  sparse.on_ground = false;  // two present fields: one short
  EXPECT_FALSE(source_sample_is_usable("msfs", &sparse, &payload));
  sparse.wow = false;  // false counts as present
  EXPECT_TRUE(source_sample_is_usable("msfs", &sparse, &payload));
  const core::TelemetrySample other = usable(" XPlane ", 1.0);
  EXPECT_TRUE(source_sample_is_usable("xplane", &other, &payload));
  EXPECT_FALSE(source_sample_is_usable("msfs", &other, &payload));
  const Json not_mapping = Json::array();
  EXPECT_FALSE(source_sample_is_usable("xplane", &other, &not_mapping));
  EXPECT_FALSE(source_sample_is_usable("xplane", &other, nullptr));

  // Packets of the other simulator: graded on packet age alone, never healthy.
  Feed feed;
  feed.packet(0.0, other);
  EXPECT_EQ(feed.grade(), "suspect/awaiting_stronger_liveness");
  feed.quiet(16.0);
  EXPECT_EQ(feed.grade(), "suspect/awaiting_stronger_liveness");
  feed.quiet(25.0);
  EXPECT_EQ(feed.grade(), "suspect/grace_window_before_dead");
  // Ages run from the packet at 0.0, so 25.0 was still inside the grace window and 25.5 is just
  // past it.
  feed.quiet(25.5);
  EXPECT_EQ(feed.grade(), "dead/sustained_missing_valid_packets");
  EXPECT_EQ(feed.state.stable_valid_packets, 0);
}

TEST(AutoSourceHealth, GradeBoundariesAreInclusiveAndAStoppedListenerIsDead) {
  struct Row {
    double valid_age, packet_age;
    double rate;
    std::string expected;
  };
  // At rate 1.75 the limits become 8 * 1.75 = 14 and 25 * 1.75 = 43.75, and both ages still fall
  // inside. The last row shows the healthy limit staying put: 3 * 1.75 = 5.25 would have let an
  // age of 4.0 pass as healthy.
  const Row rows[] = {
      {3.0, 3.0, 1.0, "healthy/fresh_valid_packets"},
      {8.0, 8.0, 1.0, "degraded/sparse_updates"},
      {9.0, 8.5, 1.0, "suspect/awaiting_stronger_liveness"},
      {25.0, 25.0, 1.0, "suspect/grace_window_before_dead"},
      {26.0, 26.0, 1.0, "dead/sustained_missing_valid_packets"},
      // Four times faster than wall time widens every limit but the healthy one by 1.75.
      {13.0, 14.0, 1.75, "degraded/acceleration_or_sparse_updates"},
      {43.75, 43.75, 1.75, "suspect/grace_window_before_dead"},
      {4.0, 4.0, 1.75, "degraded/acceleration_or_sparse_updates"},
  };
  for (const Row& row : rows) {
    core::AutoSimSourceState state{"xplane"};
    state.last_valid_mono = 100.0;
    // The probe happens at 100 + valid_age, so the packet time is set back from there. For ages
    // 9.0 and 8.5 the probe is at 109.0 and the packet at 100.5.
    state.last_packet_mono = 100.0 + row.valid_age - row.packet_age;
    state.sim_rate_estimate = row.rate;
    grade_auto_source(state, 100.0 + row.valid_age, true, std::nullopt);
    EXPECT_EQ(state.health_state + "/" + state.health_reason, row.expected) << row.valid_age << " " << row.packet_age;
  }
  // The listener's own monotonic packet age wins over the window's observation.
  core::AutoSimSourceState state{"xplane"};
  state.last_valid_mono = 0.0;
  state.last_packet_mono = 0.0;
  // The stored times alone give an age of 30 s, which would be dead. The reported 2.0 lifts the
  // grade to degraded, but not to healthy, as the last valid packet is still 30 s old.
  grade_auto_source(state, 30.0, true, 2.0);
  EXPECT_EQ(state.health_state + "/" + state.health_reason, "degraded/sparse_updates");
  grade_auto_source(state, 30.0, false, 2.0);
  EXPECT_EQ(state.health_state + "/" + state.health_reason, "dead/listener_stopped");

  // A new usable sample on a stopped listener is still counted, but graded dead.
  Feed feed;
  const core::TelemetrySample sample = usable("msfs", 1.0);
  observe_auto_source_probe(feed.state, 5.0,
                            core::AutoSourceObservation{false, false, 7, std::nullopt, &sample, &feed.payload, true});
  EXPECT_EQ(feed.state.stable_valid_packets, 1);
  EXPECT_EQ(feed.state.last_seen_packet_count, 0);
  EXPECT_EQ(feed.grade(), "dead/listener_stopped");
}

TEST(AutoSourceHealth, RateEstimateMovesOnlyWithinItsWindow) {
  Feed feed;
  feed.packet(10.0, usable("msfs", 100.0));
  feed.packet(11.0, usable("msfs", 104.0));  // four times wall time
  // A new ratio enters with a quarter of the weight: 1.0 * 0.75 + 4.0 * 0.25 = 1.75.
  EXPECT_DOUBLE_EQ(feed.state.sim_rate_estimate, 1.75);
  const double before = feed.state.sim_rate_estimate;
  feed.packet(12.0, usable("msfs", 103.0));   // simulated time going back
  feed.packet(24.5, usable("msfs", 200.0));   // a wall gap of 12.5 s
  feed.packet(24.52, usable("msfs", 201.0));  // two packets within 0.05 s
  EXPECT_DOUBLE_EQ(feed.state.sim_rate_estimate, before);
  // The refused packets still moved the reference point. Measured from the packet at 11.0 the gap
  // would be 14.52 s, longer than the 12.5 s refused above, and the estimate would not have
  // changed.
  feed.packet(25.52, usable("msfs", 300.0));  // a huge ratio is limited to 8
  EXPECT_DOUBLE_EQ(feed.state.sim_rate_estimate, before * 0.75 + 8.0 * 0.25);
}

TEST(AutoSourceHealth, BestCandidatePrefersHealthyThenRecencyThenMsfs) {
  const auto state = [](std::string key, std::string health, std::int64_t valid, double last_valid) {
    core::AutoSimSourceState out{std::move(key)};
    out.health_state = std::move(health);
    out.stable_valid_packets = valid;
    out.last_valid_mono = last_valid;
    return out;
  };
  using Key = std::optional<std::string>;
  EXPECT_EQ(best_auto_source_candidate(state("msfs", "degraded", 5, 9.0), state("xplane", "healthy", 5, 1.0)),
            Key("xplane"));
  EXPECT_EQ(best_auto_source_candidate(state("msfs", "healthy", 5, 1.0), state("xplane", "healthy", 5, 1.0)),
            Key("msfs"));
  EXPECT_EQ(best_auto_source_candidate(state("msfs", "degraded", 5, 1.0), state("xplane", "degraded", 5, 2.0)),
            Key("xplane"));
  // Two valid packets are too few even for a healthy source, and a suspect one is ruled out
  // despite its 1000 packets and its newer last one, so there is no candidate.
  EXPECT_EQ(best_auto_source_candidate(state("msfs", "healthy", 2, 1.0), state("xplane", "suspect", 1000, 2.0)),
            std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::launcher
