// The runtime's full-rate feed at the edges the window's polls leave: entries published after
// the polled sample wait for the next intake, in their place on the time line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

constexpr double kSourceBase = 63850001000.0;

// A polled MSFS sample of the final approach, `seq` of the listener at source time `t`.
std::shared_ptr<TelemetrySample> polled(std::int64_t seq, double t, double height_ft, double vs_fpm, double g) {
  auto sample = std::make_shared<TelemetrySample>("msfs", t);
  sample->source_ts = kSourceBase + t;
  sample->listener_packet_sequence = seq;
  sample->on_ground = height_ft <= 0.0;
  sample->alt_agl_ft = height_ft;
  sample->radio_alt_ft = height_ft;
  sample->alt_msl_ft = 433.0 + height_ft;
  sample->vs_fpm = vs_fpm;
  sample->vertical_g = g;
  sample->gs_kts = 135.0;
  sample->ias_kts = 135.0;
  sample->lat = 47.0 + t * 1e-5;
  sample->lon = 8.0;
  return sample;
}

RateFeedEntry entry(std::int64_t seq, double t, double height_ft, double vs_fpm, double g) {
  RateFeedEntry e;
  e.listener_packet_sequence = seq;
  e.source_ts = kSourceBase + t;
  e.on_ground = height_ft <= 0.0;
  e.alt_agl_ft = height_ft;
  e.radio_alt_ft = height_ft;
  e.vs_fpm = vs_fpm;
  e.vertical_g = g;
  e.gs_kts = 135.0;
  return e;
}

// The runtime's clocks, both from the one manual clock.
SessionRuntimeOptions runtime_options(test::ManualClock& mono) {
  return {.monotonic_clock = [&mono] { return mono(); },
          .wall_clock = [&mono] {
            return test::utc(2026, 12, 19, 9, 30, 0) + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           std::chrono::duration<double>(mono() - 1000.0));
          }};
}

// The contact was published after the poll that took the last airborne sample, in the same
// read of the feed: it is held and taken before the next polled sample, not dropped and not
// put before the sample it came after.
TEST(SessionRuntimeRateFeed, EntriesPublishedAfterThePolledSampleAreTakenBeforeTheNext) {
  test::ManualClock mono(1000.0);
  SessionTelemetryRuntimeState runtime(runtime_options(mono));
  runtime.activate("s");
  auto first = polled(10, 100.0, 120.0, -700.0, 1.0);
  runtime.update_latest_sample(first, 10);
  ASSERT_TRUE(runtime.has_been_airborne());

  mono.advance(0.5);
  std::vector<RateFeedEntry> feed;
  for (int i = 11; i < 20; ++i) feed.push_back(entry(i, 100.0 + (i - 10) * 0.05, 20.0 - (i - 10) * 2.0, -300.0, 1.0));
  feed.push_back(entry(21, 100.55, 0.0, -180.0, 1.3));  // published after the poll's sample
  feed.push_back(entry(22, 100.60, 0.0, -40.0, 1.05));
  // 50 ms above the ground at 200 fpm: 0.17 ft.
  runtime.update_latest_sample(polled(20, 100.5, 0.17, -200.0, 1.0), 20, std::nullopt, nullptr, feed);
  EXPECT_FALSE(runtime.touchdown().touchdown_detected);
  EXPECT_EQ(runtime.rate_feed_last_sequence(), 22);

  mono.advance(0.5);
  feed.clear();
  for (int i = 23; i < 30; ++i) feed.push_back(entry(i, 100.5 + (i - 20) * 0.05, 0.0, 0.0, 1.0));
  const auto settled = polled(30, 101.0, 0.0, 0.0, 1.0);
  runtime.update_latest_sample(settled, 30, std::nullopt, nullptr, feed);
  ASSERT_TRUE(runtime.touchdown().touchdown_detected);
  EXPECT_EQ(runtime.touchdown().touchdown_fpm, -180.0);
  EXPECT_EQ(runtime.touchdown().touchdown_g, 1.3);
  EXPECT_EQ(runtime.touchdown().touchdown_fpm_source, "touchdown_contact_sample");
  ASSERT_TRUE(runtime.touchdown().touchdown_ts);
  EXPECT_NEAR(*runtime.touchdown().touchdown_ts, settled->ts - 0.45, 1e-9);
  EXPECT_EQ(runtime.touchdown().touchdown_sequence, 21);
  EXPECT_EQ(runtime.touchdown_bounce_count(), 0);
  // The touchdown of this intake, though an entry's: the window's point of this sample says so.
  EXPECT_TRUE(runtime.touchdown().touchdown_transition_detected);
  // What the entry does not carry comes from the sample that brought it.
  EXPECT_EQ(runtime.touchdown().touchdown_lat, settled->lat);
}

// MSFS latches its own vertical speed at each touchdown and the listener's entries carry it
// (feet per second): where it changed after the last airborne entry, it is the contact's rate;
// held over from an earlier landing, fallen to zero, or absent, the estimate at the contact
// stands. A polled sample's entry carries none, so the nearest entries that do are compared.
TEST(SessionRuntimeRateFeed, TheSimulatorsLatchedTouchdownVelocityIsTheRateWhereItChangedAtTheContact) {
  struct Row {
    const char* name;
    std::optional<double> airborne_fps;
    std::optional<double> ground_fps;
    bool last_airborne_carries_none;
    double fpm;
    const char* source;
  };
  const Row rows[] = {
      {"changed at the contact", 2.0, -3.1, false, -186.0, "simulator_touchdown_velocity"},
      {"changed, sent as a downward speed", 2.0, 3.1, false, -186.0, "simulator_touchdown_velocity"},
      {"changed, the last airborne entry a polled one", 2.0, -3.1, true, -186.0, "simulator_touchdown_velocity"},
      {"held from the landing before", 3.1, 3.1, false, -300.0, "estimated_between_samples"},
      {"fallen to zero", 3.1, 0.0, false, -300.0, "estimated_between_samples"},
      {"beyond any real sink", 2.0, -40.0, false, -300.0, "estimated_between_samples"},
      {"never sent", std::nullopt, std::nullopt, false, -300.0, "estimated_between_samples"},
      {"sent on the ground only", std::nullopt, -3.1, false, -300.0, "estimated_between_samples"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ManualClock mono(1000.0);
    SessionTelemetryRuntimeState runtime(runtime_options(mono));
    runtime.activate("s");
    runtime.update_latest_sample(polled(10, 100.0, 120.0, -300.0, 1.0), 10);
    ASSERT_TRUE(runtime.has_been_airborne());
    mono.advance(0.5);
    // -300 fpm down to the ground at 100.5, the gear already taking sink off on that entry
    // (the heights above the gear, 3 ft above the wheels, so no low height alone decides, and
    // the contact is not placed from them: the estimate lies between the two entries).
    std::vector<RateFeedEntry> feed;
    for (int i = 11; i < 20; ++i) {
      RateFeedEntry& e = feed.emplace_back(entry(i, 100.0 + (i - 10) * 0.05, 3.0 + 0.25 * (20 - i), -300.0, 1.0));
      if (i < 19 || !row.last_airborne_carries_none) e.touchdown_normal_velocity_fps = row.airborne_fps;
    }
    feed.push_back(entry(20, 100.5, 0.0, -280.0, 1.3));
    feed.back().touchdown_normal_velocity_fps = row.ground_fps;
    runtime.update_latest_sample(polled(21, 100.55, 0.0, -150.0, 1.1), 21, std::nullopt, nullptr, feed);
    ASSERT_TRUE(runtime.touchdown().touchdown_detected);
    ASSERT_TRUE(runtime.touchdown().touchdown_fpm);
    EXPECT_NEAR(*runtime.touchdown().touchdown_fpm, row.fpm, 1e-9);
    EXPECT_EQ(runtime.touchdown().touchdown_fpm_source, row.source);
    EXPECT_EQ(runtime.touchdown().touchdown_fpm_confidence, "high");
    // The flare's deepest sink takes the contact's rate in, whichever gave it.
    ASSERT_TRUE(runtime.touchdown().flare_sink_peak_fpm);
    EXPECT_LE(*runtime.touchdown().flare_sink_peak_fpm, row.fpm);
  }
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// No airborne entry before the contact (the approach's samples carried no vertical speed, so
// none was recorded): nothing bounds how long after the contact the first sample on the
// ground came, and neither figure claims to be the contact's with confidence.
TEST(SessionRuntimeRateFeed, WithoutAnAirborneEntryBeforeItTheContactSampleIsLimited) {
  test::ManualClock mono(1000.0);
  SessionTelemetryRuntimeState runtime(runtime_options(mono));
  runtime.activate("s");
  for (int i = 0; i < 3; ++i) {
    auto approach = polled(10 + i, 100.0 + 0.5 * i, 120.0 - 40.0 * i, -300.0, 1.0);
    approach->vs_fpm.reset();
    runtime.update_latest_sample(approach, 10 + i);
    mono.advance(0.5);
  }
  ASSERT_TRUE(runtime.has_been_airborne());
  runtime.update_latest_sample(polled(13, 101.5, 0.0, -40.0, 1.1), 13);
  ASSERT_TRUE(runtime.touchdown().touchdown_detected);
  EXPECT_EQ(runtime.touchdown().touchdown_fpm, -40.0);
  EXPECT_EQ(runtime.touchdown().touchdown_fpm_source, "touchdown_contact_sample");
  EXPECT_EQ(runtime.touchdown().touchdown_fpm_confidence, "limited");
  EXPECT_EQ(runtime.touchdown().touchdown_g_confidence, "limited");
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// The load's field authority of a contact without a load of its own is that of the last
// airborne load, read from the freshness map of the intake that brought it: the entries of
// an intake read their polled sample's map, never the map of an intake before.
TEST(SessionRuntimeRateFeed, TheLastAirborneLoadsAuthorityIsThatOfTheIntakeThatBroughtIt) {
  const auto with_source = [](std::shared_ptr<TelemetrySample> sample, const char* source) {
    sample->field_freshness = Json{{"vertical_g", Json{{"source", source}, {"fresh", true}}}};
    return sample;
  };
  struct Row {
    const char* name;
    bool feed_in_last_airborne_intake;
  };
  const Row rows[] = {{"taken on the polled sample", false}, {"taken on the intake's entries", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ManualClock mono(1000.0);
    SessionTelemetryRuntimeState runtime(runtime_options(mono));
    runtime.activate("s");
    runtime.update_latest_sample(with_source(polled(10, 100.0, 120.0, -300.0, 1.0), "first"), 10);
    ASSERT_TRUE(runtime.has_been_airborne());
    mono.advance(0.5);
    std::vector<RateFeedEntry> feed;
    if (row.feed_in_last_airborne_intake) {
      for (int i = 11; i < 20; ++i) feed.push_back(entry(i, 100.0 + (i - 10) * 0.05, 90.0 - (i - 10), -300.0, 1.02));
    }
    runtime.update_latest_sample(with_source(polled(20, 100.5, 80.0, -300.0, 1.01), "second"), 20, std::nullopt,
                                 nullptr, feed);
    // On the ground without a load: the contact's load is the last airborne one.
    for (const std::int64_t seq : {30, 40}) {
      mono.advance(0.5);
      auto ground = with_source(polled(seq, 100.5 + (seq - 20) * 0.05, 0.0, -150.0, 1.0), "on the ground");
      ground->vertical_g.reset();
      runtime.update_latest_sample(ground, seq);
    }
    ASSERT_TRUE(runtime.touchdown().touchdown_detected);
    EXPECT_EQ(runtime.touchdown().touchdown_g_source, "last_airborne_normal_acceleration");
    ASSERT_TRUE(runtime.touchdown().touchdown_g_field_authority);
    EXPECT_EQ((*runtime.touchdown().touchdown_g_field_authority)["source"], "second");
  }
}

}  // namespace
}  // namespace flyvane_v2::core
