/*
 * Runs one recording thread against two reading threads on a single tracker and checks that
 * readers get whole documents and that no packet is lost. The recorder sends 300 packets,
 * alternating between record and feed_packet, with a context transition at every fiftieth. Until
 * the recorder raises the flag, both readers keep copying out and serialising the summary and the
 * transitions. The final counts are read only once all three threads have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {
namespace tracker_concurrent_test {
namespace {

ProfileCoverageConfig threaded_config() {
  std::vector<ProfileSensorDefinition> definitions;
  for (int i = 0; i < 8; ++i) {
    definitions.push_back(ProfileSensorDefinition{.name = "s" + std::to_string(i),
                                                  .group = i % 2 ? "Lights" : "Flight State",
                                                  .meaning = "m",
                                                  .required = "critical",
                                                  .candidates = {"k" + std::to_string(i)}});
  }
  return ProfileCoverageConfig({.profile = "c750",
                                .adapter_label = "C750",
                                .coverage_schema = "flyvane_v2.c750_sensor_coverage.v1",
                                .transitions_schema = "flyvane_v2.c750_sensor_transitions.v1",
                                .definitions = std::move(definitions),
                                .variant_detector = [](const Json&) { return std::string("c750"); },
                                .unknown_variant = "unknown_c750",
                                .real_validation_status = "r"});
}

TEST(ProfileSensorCoverageTrackerConcurrentTest, RecordingWhileTwoReadersSerialise) {
  ProfileSensorCoverageTracker tracker(threaded_config(), {.max_events = 64});
  std::atomic<bool> done{false};
  std::jthread recorder([&] {
    for (int n = 0; n < 300; ++n) {
      Json payload = Json::object();
      for (int i = 0; i < 8; ++i) payload["k" + std::to_string(i)] = (n + i) % 3;  // every packet changes
      CoveragePacketArguments arguments;
      arguments.payload = &payload;
      arguments.configured_profile = "c750";
      arguments.wall_epoch = 86400.0 + n;
      arguments.identity_generation = n;
      // The listener's feed leaves its snapshot for the first reader to write.
      if (n % 2 == 1) {
        tracker.feed_packet(arguments);
      } else {
        (void)tracker.record(arguments);
      }
      if (n % 50 == 0) tracker.record_context_transition(Json{{"n", n}});
    }
    // Raised after the last packet, so the readers can overlap the whole recording. Their loops
    // have no other way out, and the joins below would wait forever without it.
    done = true;
  });
  const auto reader = [&tracker, &done] {
    std::size_t longest = 0;
    while (!done) {
      const Json summary = tracker.summary();
      const Json transitions = tracker.transitions();
      longest = std::max(longest, pyjson::dumps(summary).size() + pyjson::dumps(transitions).size());
      // A reader sees a whole snapshot or none.
      if (!summary.empty()) {
        // Even numbers go to this group, which gives s0, s2, s4 and s6.
        EXPECT_EQ(summary["groups"]["Flight State"].size(), 4U);
      }
      EXPECT_LE(transitions.size(), 64U);
    }
    return longest;
  };
  std::size_t first = 0;
  std::size_t second = 0;
  std::jthread reader_a([&] { first = reader(); });
  std::jthread reader_b([&] { second = reader(); });
  // Joining the recorder first guarantees that all 300 packets are in before the counts below are
  // checked.
  recorder.join();
  reader_a.join();
  reader_b.join();
  EXPECT_EQ(tracker.observation_state()["observation_count"], 300);
  // The last packet has n = 299, an odd number, so it came through feed_packet and its generation
  // must still show in the summary.
  EXPECT_EQ(tracker.summary()["aircraft_detection"]["identity_generation"], 299);
}

}  // namespace
}  // namespace tracker_concurrent_test
}  // namespace flyvane_v2::core
