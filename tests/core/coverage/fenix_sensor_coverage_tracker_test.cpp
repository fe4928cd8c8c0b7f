#include "flyvane_v2/core/coverage/fenix_sensor_coverage_tracker.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;

// One Fenix packet: a sample with position and beacon, the beacon's switch diagnostics.
struct TrackerPacket {
  Json payload = parse_json(R"({"LATITUDE": 52.3, "S_OH_EXT_LT_BEACON": 1})");
  TelemetrySample sample{"msfs", 1.0};
  Json diagnostics =
      parse_json(R"({"beacon_on": {"state": "on", "source": "overlay", "support": "supported", "confidence": "high",)"
                 R"( "reason": "", "note": ""}})");
  TrackerPacket() {
    sample.lat = 52.3;
    sample.beacon_on = true;
  }
  CoveragePacketArguments at(double epoch) const {
    CoveragePacketArguments out;
    out.payload = &payload;
    out.sample = &sample;
    out.diagnostics = &diagnostics;
    out.configured_profile = "fenix";
    out.wall_epoch = epoch;
    return out;
  }
};

std::vector<Json> tracker_events(const FenixSensorCoverageTracker& tracker) {
  const Json all = tracker.transitions();
  return std::vector<Json>(all.begin(), all.end());
}

TEST(FenixSensorCoverageTracker, FirstPacketRecordsEverySensorOnceThenOnlyMaterialChanges) {
  FenixSensorCoverageTracker tracker;
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(tracker.transitions(), Json::array());

  TrackerPacket packet;
  const Json stored = tracker.record_packet(packet.at(1800000000.0));
  EXPECT_EQ(stored, tracker.summary());
  std::vector<Json> events = tracker_events(tracker);
  ASSERT_EQ(events.size(), 73U);
  EXPECT_EQ(events.front()["sensor"], "latitude");
  EXPECT_EQ(events.back()["sensor"], "touchdown_rate");
  for (const Json& event : events) EXPECT_EQ(event["event"], "sensor_first_observation");
  const Json& latitude = events.front();
  EXPECT_EQ(keys_of(latitude), (std::vector<std::string>{"schema", "event", "sensor", "group", "value", "support",
                                                         "confidence", "selected_source", "selected_source_kind",
                                                         "reason", "is_stale", "observed_at"}));
  EXPECT_EQ(compact_text(latitude),
            R"({"schema":"flyvane_v2.fenix_sensor_transitions.v1","event":"sensor_first_observation",)"
            R"("sensor":"latitude","group":"Flight State","value":52.3,"support":"supported","confidence":"medium",)"
            R"("selected_source":"LATITUDE","selected_source_kind":"diagnostic","reason":"selected_source_available",)"
            R"("is_stale":false,"observed_at":"2027-01-15T08:00:00Z"})");

  // The same readings a second later: no event, but the snapshot is the new packet's.
  tracker.feed_packet(packet.at(1800000001.0));
  EXPECT_EQ(tracker_events(tracker).size(), 73U);
  EXPECT_EQ(tracker.summary()["generated_at_utc"], "2027-01-15T08:00:01Z");

  // Only the reason changes: nothing material.
  packet.diagnostics["beacon_on"]["reason"] = "overlay_confirmed";
  tracker.feed_packet(packet.at(1800000002.0));
  EXPECT_EQ(tracker_events(tracker).size(), 73U);

  // The support changes: one transition for that sensor alone.
  packet.diagnostics["beacon_on"]["support"] = "unreliable";
  tracker.feed_packet(packet.at(1800000003.0));
  events = tracker_events(tracker);
  ASSERT_EQ(events.size(), 74U);
  EXPECT_EQ(events.back()["event"], "sensor_material_transition");
  EXPECT_EQ(events.back()["sensor"], "beacon");
  EXPECT_EQ(events.back()["support"], "partially_supported");
  EXPECT_EQ(events.back()["reason"], "overlay_confirmed");
  EXPECT_EQ(events.back()["observed_at"], "2027-01-15T08:00:03Z");

  // A changing position records every change.
  packet.sample.lat = 52.31;
  tracker.feed_packet(packet.at(1800000004.0));
  EXPECT_EQ(tracker_events(tracker).back()["value"], 52.31);
}

TEST(FenixSensorCoverageTracker, PrunesByAgeCountAndBytes) {
  TrackerPacket packet;
  {
    FenixSensorCoverageTracker tracker({.retention_sec = 10.0});
    tracker.feed_packet(packet.at(1000.0));
    tracker.feed_packet(packet.at(1010.0));  // exactly at the cutoff: kept
    EXPECT_EQ(tracker_events(tracker).size(), 73U);
    tracker.feed_packet(packet.at(1010.01));
    EXPECT_TRUE(tracker_events(tracker).empty());
    // Pruning forgets events, not signatures: the same readings record nothing again.
    tracker.feed_packet(packet.at(1011.0));
    EXPECT_TRUE(tracker_events(tracker).empty());
  }
  {
    FenixSensorCoverageTracker tracker({.max_events = 1});
    tracker.feed_packet(packet.at(1000.0));
    const std::vector<Json> events = tracker_events(tracker);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["sensor"], "touchdown_rate");
  }
  {
    FenixSensorCoverageTracker tracker({.max_bytes = 4096});
    tracker.feed_packet(packet.at(1000.0));
    const std::vector<Json> events = tracker_events(tracker);
    std::size_t bytes = 0;
    for (const Json& event : events) {
      pyjson::DumpsOptions options;
      options.sort_keys = true;
      bytes += pyjson::dumps_size(event, options);
    }
    EXPECT_LE(bytes, 4096U);
    EXPECT_GT(bytes, 3500U);  // cut from the oldest end only as far as needed
    EXPECT_EQ(events.back()["sensor"], "touchdown_rate");

    // One event larger than the limit empties the history, itself included.
    packet.sample.transponder_mode = std::string(5000, 'x');
    tracker.feed_packet(packet.at(1001.0));
    EXPECT_TRUE(tracker_events(tracker).empty());
  }
}

TEST(FenixSensorCoverageTracker, LimitsHaveFloors) {
  const FenixSensorCoverageTracker defaults;
  EXPECT_EQ(defaults.retention_sec(), 900.0);
  EXPECT_EQ(defaults.max_events(), 2048);
  EXPECT_EQ(defaults.max_bytes(), 1048576);
  const FenixSensorCoverageTracker floored({.retention_sec = 0.2, .max_events = 0, .max_bytes = 100});
  EXPECT_EQ(floored.retention_sec(), 1.0);
  EXPECT_EQ(floored.max_events(), 1);
  EXPECT_EQ(floored.max_bytes(), 4096);
}

TEST(FenixSensorCoverageTracker, ClearForgetsEverythingAndEarlierResultsStayAsTheyWere) {
  double now = 1800000000.0;
  FenixSensorCoverageTracker tracker({}, [&now] { return now; });
  TrackerPacket packet;
  CoveragePacketArguments arguments = packet.at(0.0);
  arguments.wall_epoch.reset();  // the tracker's clock stamps it
  tracker.feed_packet(arguments);
  const Json archived_summary = tracker.summary();
  const Json archived_transitions = tracker.transitions();
  EXPECT_EQ(archived_summary["generated_at_utc"], "2027-01-15T08:00:00Z");

  tracker.clear();
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(tracker.transitions(), Json::array());
  EXPECT_EQ(archived_summary["groups"]["Flight State"][0]["value"], 52.3);
  EXPECT_EQ(archived_transitions.size(), 73U);

  now += 5.0;
  tracker.feed_packet(arguments);
  const std::vector<Json> again = tracker_events(tracker);
  ASSERT_EQ(again.size(), 73U);
  EXPECT_EQ(again.front()["event"], "sensor_first_observation");
  EXPECT_EQ(again.front()["observed_at"], "2027-01-15T08:00:05Z");
}

TEST(FenixSensorCoverageTracker, AFailedPacketLeavesTheStateUnchanged) {
  FenixSensorCoverageTracker tracker;
  TrackerPacket packet;
  tracker.feed_packet(packet.at(1800000000.0));
  const Json before = tracker.summary();
  packet.sample.lat = 10.0;
  EXPECT_THROW(tracker.feed_packet(packet.at(std::numeric_limits<double>::infinity())), std::out_of_range);
  EXPECT_EQ(tracker.summary(), before);
  EXPECT_EQ(tracker_events(tracker).size(), 73U);
}

// A packet of another profile is kept until its snapshot is read (the listener's feed);
// whatever is read is what recording it at once gives, packet by packet: alone, and under a
// listener's shared packet index, where the held values of a layout met again are refreshed
// through their kept places.
TEST(FenixSensorCoverageTracker, APacketOfAnotherProfileReadsAsRecordingItAtOnce) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "under a shared index" : "alone");
    FenixSensorCoverageTracker fed;
    FenixSensorCoverageTracker recorded;
    TrackerPacket packet;
    CaselessLayoutCache layouts(CaselessFold::casefold, CaselessWins::first, 2);
    struct Step {
      const char* name;
      const char* profile;
      const char* payload;
    };
    const Step steps[] = {
        {"fenix first", "fenix", R"({"LATITUDE": 52.3, "S_OH_EXT_LT_BEACON": 1})"},
        {"gated after fenix", "pmdg737", R"({"LATITUDE": 52.4, "S_OH_EXT_LT_BEACON": 0})"},
        {"gated again, values moved", "pmdg737", R"({"latitude": 52.5, "S_OH_EXT_LT_BEACON": "1", "X": [1]})"},
        {"gated, both spellings", "PMDG737 ", R"({"latitude": 1, "LATITUDE": 2, "Latitude": 3})"},
        // Unread, then read: the held packet's values are kept only while they are exactly the same.
        {"gated, the same values later", "pmdg737", R"({"latitude": 1, "LATITUDE": 2, "Latitude": 3})"},
        {"gated, a value of another kind", "pmdg737", R"({"latitude": 1, "LATITUDE": 2.0, "Latitude": 3})"},
        {"gated, the kind back", "pmdg737", R"({"latitude": 1, "LATITUDE": 2, "Latitude": 3})"},
        {"gated, one value more", "pmdg737", R"({"latitude": 1, "LATITUDE": 2, "S_OH_EXT_LT_BEACON": 1})"},
        {"gated, that value gone", "pmdg737", R"({"latitude": 1, "LATITUDE": 2})"},
        {"gated, nothing of fenix", "default", R"({"TITLE": "PMDG 737"})"},
        {"fenix again", "fenix", R"({"LATITUDE": 52.6})"},
        {"gated once more", "md82", R"({"LATITUDE": 52.7, "S_OH_EXT_LT_BEACON": 1})"},
    };
    double epoch = 1800000000.0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      packet.payload = parse_json(step.payload);
      std::optional<CaselessIndex::Share> share;
      if (shared) share.emplace(layouts.index_for(packet.payload));
      CoveragePacketArguments arguments = packet.at(epoch);
      arguments.configured_profile = step.profile;
      fed.feed_packet(arguments);
      (void)recorded.record(arguments);
      // Read every other packet: a snapshot never read is replaced unwritten.
      if (static_cast<int>(epoch) % 2 == 0) {
        EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
        EXPECT_EQ(compact_text(fed.transitions()), compact_text(recorded.transitions()));
      }
      epoch += 1.0;
    }
    EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
    EXPECT_EQ(compact_text(fed.transitions()), compact_text(recorded.transitions()));

    // A gated packet the snapshot could not be written for is refused at once, as recording refuses it.
    const Json before = fed.summary();
    CoveragePacketArguments bad = packet.at(std::numeric_limits<double>::infinity());
    bad.configured_profile = "pmdg737";
    EXPECT_THROW(fed.feed_packet(bad), std::out_of_range);
    EXPECT_EQ(fed.summary(), before);

    // After a clear the first gated packet is recorded at once: its readings are first observations.
    fed.clear();
    recorded.clear();
    CoveragePacketArguments gated = packet.at(epoch);
    gated.configured_profile = "pmdg737";
    fed.feed_packet(gated);
    (void)recorded.record(gated);
    EXPECT_EQ(tracker_events(fed).size(), 73U);
    EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
  }
}

// An event's size is counted from its parts, so it must be its document's canonical size for
// every reading of the recorded flight, for texts that need escapes or lie beyond ASCII, and
// for reals and non-finite values.
TEST(FenixSensorCoverageTracker, EventSizesAreTheirDocumentsCanonicalSizes) {
  pyjson::DumpsOptions canonical;
  canonical.sort_keys = true;
  std::vector<SensorReading> readings;
  for (const Json& packet : test::recorded_fenix_packets()) {
    FenixSensorReadingsArguments arguments;
    arguments.payload = &packet;
    arguments.configured_profile = "fenix";
    arguments.observed_epoch = 1800000000.25;
    for (const FenixCoverageGroup& group : build_fenix_sensor_readings(arguments).groups) {
      readings.insert(readings.end(), group.readings.begin(), group.readings.end());
    }
  }
  ASSERT_FALSE(readings.empty());
  SensorReading odd = readings.front();
  odd.name = "vitesse_\u00e9 \"x\"";
  odd.group = "Gr\u00fcppe\n";
  odd.value = std::numeric_limits<double>::quiet_NaN();
  odd.selected_source = std::nullopt;
  odd.reason = "\x01\xf0\x9f\x98\x80";
  readings.push_back(odd);
  odd.value = 1e-05;
  odd.selected_source = "L:FNX \\ \u00e9";
  odd.is_stale = true;
  readings.push_back(odd);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const FenixSensorEvent event = FenixSensorEvent::of(i % 2 == 0, readings[i]);
    ASSERT_EQ(event.size_bytes(), static_cast<std::int64_t>(pyjson::dumps_size(event.to_json(), canonical)))
        << compact_text(event.to_json());
  }
}

// A Fenix flight's packets are judged only where a reading's inputs changed, and the snapshot
// is written when read: whatever is read must be what recording every packet at once gives,
// over the recorded flight and edits that move one input alone.
TEST(FenixSensorCoverageTracker, FenixPacketsFedReadAsRecordingEachAtOnce) {
  FenixSensorCoverageTracker fed;
  FenixSensorCoverageTracker recorded;
  const std::vector<Json> flight = test::recorded_fenix_packets();
  ASSERT_GE(flight.size(), 4U);
  struct Step {
    std::string name;
    Json payload;
    std::string diagnostics = R"({"beacon_on": {"state": "on", "source": "overlay", "support": "supported",)"
                              R"( "confidence": "high", "reason": ""}})";
    std::optional<double> lat{};  // the sample's; unset: no sample
    std::string profile = "fenix";
    bool read = true;
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < flight.size(); ++i) {
    steps.push_back({.name = "recorded " + std::to_string(i), .payload = flight[i],
                     .lat = flight[i].value("lat", 0.0), .read = i % 3 == 1});
  }
  Json last = flight.back();
  const double lat = last.value("lat", 0.0);
  steps.push_back({.name = "the same packet later", .payload = last, .lat = lat, .read = false});
  steps.push_back({.name = "only the reason", .payload = last,
                   .diagnostics = R"({"beacon_on": {"state": "on", "source": "overlay", "support": "supported",)"
                                  R"( "confidence": "high", "reason": "overlay_confirmed"}})",
                   .lat = lat});
  steps.push_back({.name = "the support", .payload = last,
                   .diagnostics = R"({"beacon_on": {"state": "on", "source": "overlay", "support": "unreliable",)"
                                  R"( "confidence": "high", "reason": ""}})",
                   .lat = lat, .read = false});
  steps.push_back({.name = "only the sample moves", .payload = last, .lat = lat + 0.01});
  Json as_real = last;
  as_real["S_OH_EXT_LT_BEACON"] = 1.0;
  steps.push_back({.name = "a real for an integer", .payload = as_real, .lat = lat + 0.01});
  steps.push_back({.name = "no sample", .payload = last, .read = false});
  steps.push_back({.name = "no diagnostics entry", .payload = last, .diagnostics = "{}", .lat = lat});
  steps.push_back({.name = "another aircraft's profile", .payload = last, .lat = lat, .profile = "pmdg737",
                   .read = false});
  steps.push_back({.name = "the Fenix again", .payload = last, .lat = lat});

  double epoch = 1800000000.0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    TelemetrySample sample("msfs", 1.0);
    sample.lat = step.lat;
    sample.beacon_on = true;  // the beacon reads its grade from the diagnostics entry
    const Json diagnostics = parse_json(step.diagnostics);
    CoveragePacketArguments arguments;
    arguments.payload = &step.payload;
    arguments.sample = step.lat ? &sample : nullptr;
    arguments.diagnostics = &diagnostics;
    arguments.configured_profile = step.profile;
    arguments.wall_epoch = epoch;
    fed.feed_packet(arguments);
    (void)recorded.record(arguments);
    if (step.read) {
      EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
      EXPECT_EQ(compact_text(fed.transitions()), compact_text(recorded.transitions()));
    }
    epoch += 0.05;
  }
  EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
  EXPECT_EQ(compact_text(fed.transitions()), compact_text(recorded.transitions()));
}

}  // namespace
}  // namespace flyvane_v2::core
