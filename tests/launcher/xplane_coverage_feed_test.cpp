/*
 * Checks how X-Plane packets reach the coverage trackers and how debug signals are reported. A
 * payload's per-field freshness is first reduced to a map of observation times; that map, the
 * profile decision and the sample's identity generation then go to the trackers under a guard,
 * which turns a throwing tracker into a log line. A separate path reads the debug signals from a
 * sample and reports each one with a normalized time label.
 */
#include "flyvane_v2/launcher/xplane_coverage_feed.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

class RecordingTracker final : public XPlaneCoverageTracker {
 public:
  explicit RecordingTracker(bool fails = false) : fails_(fails) {}
  std::vector<std::string> seen;
  void record_packet(const XPlaneCoverageInputs& inputs) override {
    seen.push_back(inputs.decision->effective_profile + " " + test::compact_text(*inputs.source_observed_epochs) + " " +
                   (inputs.identity_generation ? std::to_string(*inputs.identity_generation) : "None"));
    // The entry is stored before the throw, so a failing tracker still shows that it was called
    // and with what.
    if (fails_) throw std::runtime_error("tracker");
  }

 private:
  bool fails_;
};

TEST(XPlaneCoverageFeed, ObservationTimesKeepOnlyEntriesWithAnEpoch) {
  // An epoch of 0 counts as a time and stays, as 0.0. Entry b has no epoch, c is not an object and
  // d holds null, so those three drop out.
  const Json payload = test::parse_json(
      R"({"_field_freshness":{"12":{"last_observed_epoch":1700000000},"a":{"last_observed_epoch":0},
          "b":{"age_ms":3},"c":5,"d":{"last_observed_epoch":null}}})");
  EXPECT_EQ(test::compact_text(source_observed_epochs(&payload)), R"({"12":1700000000.0,"a":0.0})");
  for (const char* none : {R"({"_field_freshness":[1]})", "{}"}) {
    const Json other = test::parse_json(none);
    EXPECT_EQ(source_observed_epochs(&other), Json::object()) << none;
  }
  EXPECT_EQ(source_observed_epochs(nullptr), Json::object());
}

TEST(XPlaneCoverageFeed, EveryTrackerGetsTheSameInputsAndAFailingOneIsContained) {
  std::vector<std::string> logs;
  ObservationalGuard guard([&logs](std::string_view line) { logs.emplace_back(line); }, [] { return 0.0; });
  RecordingTracker failing(true);
  RecordingTracker second;
  // Neither the throw of the first tracker nor the null slot may keep the second from being fed.
  XPlaneCoverageTracker* const trackers[] = {&failing, nullptr, &second};
  const Json application = Json::object();
  core::TelemetrySample sample("xplane", 1.0);
  sample.aircraft_identity_generation = 3;
  const Json payload = test::parse_json(R"({"_field_freshness":{"x":{"last_observed_epoch":2.5}}})");
  const AircraftProfileDecision decision{"default", "zibo", "zibo", true};

  record_xplane_sensor_coverage(guard, std::nullopt, &application, trackers, &payload, &sample, nullptr);
  record_xplane_sensor_coverage(guard, decision, nullptr, trackers, &payload, &sample, nullptr);
  EXPECT_TRUE(second.seen.empty());  // without either profile tracker nothing is fed

  record_xplane_sensor_coverage(guard, decision, &application, trackers, &payload, &sample, nullptr);
  EXPECT_EQ(failing.seen, std::vector<std::string>{R"(zibo {"x":2.5} 3)"});
  EXPECT_EQ(second.seen, failing.seen);
  EXPECT_EQ(logs, std::vector<std::string>{"X-Plane sensor coverage failed safely: runtime_error"});
}

TEST(XPlaneCoverageFeed, DebugSignalsShareOnePacketTimeLabel) {
  EXPECT_EQ(normalize_utc_label(std::nullopt), "-");
  EXPECT_EQ(normalize_utc_label(""), "-");
  EXPECT_EQ(normalize_utc_label("2026-12-19T10:00:00+00:00"), "2026-12-19T10:00:00Z");
  EXPECT_EQ(normalize_utc_label("10:00:00"), "10:00:00");
  std::vector<std::string> tracked;
  // With no sample the reader is still called for each signal, so the row says UNKNOWN instead of
  // being left out. The label goes through the same normalization: t+00:00 becomes tZ.
  track_xplane_debug_signal_changes(
      "t+00:00", nullptr, [](std::string_view, const core::TelemetrySample* s) { return s ? "ON" : "UNKNOWN"; },
      [&tracked](std::string_view key, const std::string& value, const std::string& label) {
        tracked.push_back(std::string(key) + "=" + value + "@" + label);
      });
  EXPECT_EQ(tracked, (std::vector<std::string>{"beacon=UNKNOWN@tZ", "taxi_light=UNKNOWN@tZ", "landing_lights=UNKNOWN@tZ",
                                               "strobe=UNKNOWN@tZ", "seatbelts=UNKNOWN@tZ", "no_smoking=UNKNOWN@tZ",
                                               "transponder=UNKNOWN@tZ"}));
}

}  // namespace
}  // namespace flyvane_v2::launcher
