/*
 * Checks the bounded log of track samples: what one entry holds for a given sample, previous
 * sample, verdict and reason, and which entries remain once the log is full. Fixed wall clocks
 * make the entries comparable as exact text.
 */
#include "flyvane_v2/core/flight/track_plausibility_history.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

// Just time and place are set, so the sim rate stays empty and must appear as null in the entry.
core::TelemetrySample positioned(double ts, double lat, double lon) {
  core::TelemetrySample sample("xplane", ts);
  sample.lat = lat;
  sample.lon = lon;
  return sample;
}

TEST(TrackPlausibilityHistory, EntriesCarryVerdictDeltaAndWallTime) {
  core::TrackPlausibilityHistory history([] { return test::utc(2026, 12, 17, 2, 12, 10); });
  const core::TelemetrySample first = positioned(100.0, 50.0, 8.0);
  // With no previous sample there is nothing to subtract or to measure speed from, so the delta
  // and the implied speed are null.
  history.record(first, nullptr, true, std::nullopt);
  // A clock running backwards is recorded as it is; an accepted teleport still reads "rejected".
  core::TelemetrySample second = positioned(99.5, 50.0, 8.0);
  second.sim_rate = 1.0;
  history.record(second, &first, true, "position_teleport");
  history.record(positioned(101.0, 50.0, 8.0), &first, false, "");

  ASSERT_EQ(history.size(), 3U);
  EXPECT_EQ(test::compact_text(history.entries()[0]),
            R"({"wall_utc":"2026-12-17T02:12:10Z","simulator_ts":100.0,"simulator_delta_sec":null,"sim_rate":null,)"
            R"("lat":50.0,"lon":8.0,"selected":true,"rejection_reason":"ok","implied_simulator_speed_kts":null,)"
            R"("teleport_or_rebase":"accepted"})");
  // 99.5 - 100.0 = -0.5; the negative step is kept and not clamped to zero.
  EXPECT_EQ(history.entries()[1]["simulator_delta_sec"], -0.5);
  EXPECT_EQ(history.entries()[1]["rejection_reason"], "position_teleport");
  EXPECT_EQ(history.entries()[1]["teleport_or_rebase"], "rejected");
  // An empty reason falls back to the plausibility assessment's own reason.
  EXPECT_EQ(history.entries()[2]["rejection_reason"], "ok");
  EXPECT_EQ(history.entries()[2]["teleport_or_rebase"], "accepted");
}

TEST(TrackPlausibilityHistory, KeepsExactlyTheNewestEntries) {
  core::TrackPlausibilityHistory history([] { return test::utc(2026, 12, 17, 2, 12, 10, 250000); });
  // The loop runs one time more than the limit, with times 0 to 1800. That makes 1801 records for
  // 1800 places, so the entry with time 0 drops out.
  for (std::size_t i = 0; i <= core::TrackPlausibilityHistory::MAX_ENTRIES; ++i) {
    history.record(positioned(static_cast<double>(i), 50.0, 8.0), nullptr, true, std::nullopt);
  }
  ASSERT_EQ(history.size(), 1800U);
  EXPECT_EQ(history.entries().front()["simulator_ts"], 1.0);
  EXPECT_EQ(history.entries().back()["simulator_ts"], 1800.0);
  // The clock has 250000 microseconds here, which are written out; the whole second in the other
  // test has no fraction.
  EXPECT_EQ(history.entries().back()["wall_utc"], "2026-12-17T02:12:10.250000Z");
  history.reset();
  EXPECT_TRUE(history.empty());
}

}  // namespace
}  // namespace flyvane_v2::launcher
