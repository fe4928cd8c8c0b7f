/*
 * Checks how one X-Plane packet reaches the aircraft-specific sensor coverage trackers and what
 * they report afterwards. The feed bundles payload, sample, profile decision, applied profile and
 * observation times into one set of inputs and offers it to the trackers under a guard that
 * contains failures. Adapters carry those inputs on to shared members or to the Tu-154 tracker,
 * and a set holds the trackers for all supported aircraft together. The later tests replay
 * recorded payloads, once to show that a packet fills just its own aircraft's tracker and once to
 * show that a published payload with typed freshness reads the same as its JSON.
 */
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "flyvane_v2/core/coverage/toliss_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/json.hpp"
#include "support/recording_coverage_member.hpp"

namespace flyvane_v2::launcher {
namespace {

// Writes one line per packet with the effective profile, the observation times and the identity
// generation. It reads the decision and the times without a null check, so it suits only callers
// that supply both.
class RecordingTracker final : public core::XPlaneCoverageTracker {
 public:
  explicit RecordingTracker(bool fails = false) : fails_(fails) {}
  std::vector<std::string> seen;
  void record_packet(const core::XPlaneCoverageInputs& inputs) override {
    seen.push_back(inputs.decision->effective_profile + " " + test::compact_text(*inputs.source_observed_epochs) + " " +
                   (inputs.identity_generation ? std::to_string(*inputs.identity_generation) : "None"));
    // Thrown after the line is stored, so a failing tracker still shows what it was given.
    if (fails_) throw std::runtime_error("tracker");
  }
  void clear() override {}
  [[nodiscard]] Json summary() const override { return Json::object(); }
  [[nodiscard]] Json transitions() const override { return Json::array(); }

 private:
  bool fails_;
};

TEST(XPlaneCoverageFeed, ObservationTimesKeepOnlyEntriesWithAnEpoch) {
  const Json payload = test::parse_json(
      R"({"_field_freshness":{"12":{"last_observed_epoch":1700000000},"a":{"last_observed_epoch":0},
          "b":{"age_ms":3},"c":5,"d":{"last_observed_epoch":null}}})");
  // Whole-number times come out as doubles. An epoch of 0 is a real value and stays, while an
  // entry without the member, with null, or that is no object is dropped.
  EXPECT_EQ(test::compact_text(core::source_observed_epochs(&payload)), R"({"12":1700000000.0,"a":0.0})");
  // Freshness that is an array, or is missing altogether, gives an empty object, as does the null
  // payload below.
  for (const char* none : {R"({"_field_freshness":[1]})", "{}"}) {
    const Json other = test::parse_json(none);
    EXPECT_EQ(core::source_observed_epochs(&other), Json::object()) << none;
  }
  EXPECT_EQ(core::source_observed_epochs(nullptr), Json::object());
}

TEST(XPlaneCoverageFeed, EveryTrackerGetsTheSameInputsAndAFailingOneIsContained) {
  std::vector<std::string> logs;
  // Log lines go to the vector and the guard's clock stands still at 0.0, so the result does not
  // depend on real time.
  core::ObservationalGuard guard([&logs](std::string_view line) { logs.emplace_back(line); }, [] { return 0.0; });
  RecordingTracker failing(true);
  RecordingTracker second;
  // The failing tracker comes first and a null entry second, so the last one is reached only if
  // neither stops the loop.
  core::XPlaneCoverageTracker* const trackers[] = {&failing, nullptr, &second};
  const Json application = Json::object();
  core::TelemetrySample sample("xplane", 1.0);
  sample.aircraft_identity_generation = 3;
  const Json payload = test::parse_json(R"({"_field_freshness":{"x":{"last_observed_epoch":2.5}}})");
  const core::AircraftProfileDecision decision{"default", "zibo", "zibo", true};

  // The first call lacks the profile decision and the second the applied profile. Either gap is
  // enough to skip all trackers.
  record_xplane_sensor_coverage(guard, std::nullopt, &application, trackers, &payload, &sample, nullptr);
  record_xplane_sensor_coverage(guard, decision, nullptr, trackers, &payload, &sample, nullptr);
  EXPECT_TRUE(second.seen.empty());  // without either profile tracker nothing is fed

  record_xplane_sensor_coverage(guard, decision, &application, trackers, &payload, &sample, nullptr);
  EXPECT_EQ(failing.seen, std::vector<std::string>{R"(zibo {"x":2.5} 3)"});
  EXPECT_EQ(second.seen, failing.seen);
  // The log names the kind of exception and leaves out its message, "tracker".
  EXPECT_EQ(logs, std::vector<std::string>{"X-Plane sensor coverage failed safely: runtime_error"});
}

TEST(XPlaneCoverageFeed, AMemberReceivesEveryFieldOfTheInputsAndAnswersThroughTheSeam) {
  auto member = std::make_shared<test::RecordingCoverageMember>();
  core::XPlaneCoverageMemberFeed feed(member);
  const Json payload = test::parse_json(R"({"sim/aircraft/view/acf_ICAO":"C750"})");
  const Json diagnostics = test::parse_json(R"({"beacon_on":{}})");
  const Json application = test::parse_json(R"({"state":"active","generation":4})");
  const Json epochs = test::parse_json(R"({"x":2.5})");
  const core::TelemetrySample sample("xplane", 3.0);
  const core::AircraftProfileDecision decision{"default", "c750", "c750", true};
  // The last two numbers are the identity generation, 9, and the profile generation, 4. Being
  // different, they would show a swap in the recorded line.
  core::XPlaneCoverageInputs inputs{&payload, &sample, &diagnostics, &decision, &application, &epochs, 9, 4};
  feed.record_packet(inputs);
  feed.record_packet(core::XPlaneCoverageInputs{});  // nothing given: every argument absent

  // The packet epoch and the override are no part of this seam.
  EXPECT_EQ(member->packets,
            (std::vector<std::string>{
                R"(payload={"sim/aircraft/view/acf_ICAO":"C750"} sample=xplane@3.0 diagnostics={"beacon_on":{}} )"
                R"(configured='default' detected='c750' effective='c750' locked=True wall_epoch=None override=None )"
                R"(epochs={"x":2.5} identity=9 profile=4 application={"state":"active","generation":4})",
                R"(payload=None sample=None diagnostics=None configured='' detected=None effective=None locked=None )"
                R"(wall_epoch=None override=None epochs=None identity=None profile=None application=None)"}));
  // Compares addresses: the member gets the caller's sample itself, not a copy.
  EXPECT_EQ(member->samples.front(), &sample);

  feed.clear();
  EXPECT_EQ(test::compact_text(feed.summary()), R"({"packets":2})");
  // The one clear reached the member, and both readings come from the member's own documents.
  EXPECT_EQ(test::compact_text(feed.transitions()), R"([{"clears":1}])");
}

TEST(XPlaneCoverageFeed, TheTu154TrackerAnswersThroughTheSeamWithItsOwnDocuments) {
  // The fixed clock makes the generated_at_utc text below predictable.
  core::FelisTu154SensorCoverageTracker tracker(
      {}, [] { return iso_time::SystemTime(std::chrono::seconds(1767225600)); });  // 2026-01-01T00:00:00Z
  // The feed works on this very tracker, as the checks on `tracker` after feed.clear() rely on, so
  // the tracker has to outlive it.
  core::FelisTu154CoverageFeed feed(tracker);
  core::TelemetrySample sample("xplane", 1.0);
  sample.beacon_on = true;
  const Json payload = Json::object();
  const Json application = test::parse_json(R"({"state":"active"})");
  const core::AircraftProfileDecision decision{"default", "felis_tu154", "felis_tu154", true};
  // Diagnostics and observation times may be absent; the packet is still taken in.
  feed.record_packet(core::XPlaneCoverageInputs{&payload, &sample, nullptr, &decision, &application, nullptr, 2, 1});

  const Json summary = feed.summary();
  EXPECT_EQ(summary, tracker.summary());
  EXPECT_EQ(summary["schema"], "flyvane_v2.felis_tu154_sensor_coverage.v1");
  EXPECT_EQ(summary["generated_at_utc"], "2026-01-01T00:00:00Z");
  // Five members are joined into one string so that a single comparison covers them all, including
  // true and the nested object keeping their JSON types.
  EXPECT_EQ(test::compact_text(summary["configured_profile"]) + test::compact_text(summary["detected_profile"]) +
                test::compact_text(summary["effective_profile"]) + test::compact_text(summary["session_profile_locked"]) +
                test::compact_text(summary["profile_application"]),
            R"("default""felis_tu154""felis_tu154"true{"state":"active"})");
  const Json transitions = feed.transitions();
  EXPECT_EQ(transitions, tracker.transitions());
  ASSERT_EQ(transitions.size(), 1U);
  EXPECT_EQ(transitions[0]["schema"], "flyvane_v2.felis_tu154_sensor_transitions.v1");

  // Another aircraft's packet: the tracker's own gate empties it.
  const core::AircraftProfileDecision c750{"default", "c750", "c750", false};
  feed.record_packet(core::XPlaneCoverageInputs{&payload, &sample, nullptr, &c750, &application, nullptr, 2, 1});
  EXPECT_EQ(feed.summary(), Json::object());
  // Fills the tracker again first; after the c750 packet it was empty already, and clear() would
  // have had nothing to prove.
  feed.record_packet(core::XPlaneCoverageInputs{&payload, &sample, nullptr, &decision, &application, nullptr, 2, 1});
  feed.clear();
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(feed.transitions(), Json::array());
}

TEST(XPlaneCoverageFeed, DebugSignalsShareOnePacketTimeLabel) {
  EXPECT_EQ(core::normalize_utc_label(std::nullopt), "-");
  EXPECT_EQ(core::normalize_utc_label(""), "-");
  EXPECT_EQ(core::normalize_utc_label("2026-12-19T10:00:00+00:00"), "2026-12-19T10:00:00Z");
  // A label without the +00:00 offset passes through unchanged.
  EXPECT_EQ(core::normalize_utc_label("10:00:00"), "10:00:00");
  std::vector<std::string> tracked;
  // The label "t+00:00" is no valid time, yet it becomes "tZ": only the ending is rewritten. The
  // null sample still reaches the reader function, so all seven signals are tracked as UNKNOWN and
  // not skipped.
  core::track_xplane_debug_signal_changes(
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

namespace flyvane_v2::launcher {
namespace {

// All three profile members name the same aircraft, in line with the "consistent" and "active"
// that follow.
Json coverage_set_application(std::string_view profile) {
  Json out = Json::object();
  for (const char* key : {"applied_overlay_profile", "listener_profile", "effective_profile"}) out[key] = profile;
  out["consistency"] = "consistent";
  out["state"] = "active";
  out["generation"] = 2;
  return out;
}

TEST(XPlaneSensorCoverageSet, RecordedToLissAndZiboPacketsFillOnlyTheirMembers) {
  const auto trace = [](const Json& payload) { return core::trace_xplane_profile_detection(payload); };
  core::FelisTu154SensorCoverageTracker tu154(trace);
  // Each aircraft gets its own detection function, and the Tu-154 tracker is passed by pointer, so
  // it has to outlive the set.
  core::XPlaneSensorCoverageSet set(
      {.toliss = [](const Json& payload) { return core::resolve_toliss_detection(payload).to_dict(); },
       .toliss_a339 = [](const Json& payload) { return core::resolve_toliss_a339_detection(payload).to_dict(); },
       .c750 = [](const Json& payload) { return core::resolve_c750_detection(payload).to_dict(); },
       .zibo = trace,
       .ff777 = trace,
       .felis742 = trace},
      &tu154);
  const std::vector<std::string> lines = test::fixture_lines("xplane_coverage_payloads.jsonl");
  const Json toliss_payload = test::parse_json(lines.front())["payload"];
  const Json zibo_payload = test::parse_json(lines.back())["payload"];
  core::ObservationalGuard guard([](std::string_view) {}, [] { return 0.0; });
  const core::TelemetrySample sample("xplane", 1.0);

  // Joins the names of all coverage documents that are not empty. An exact match on one name
  // therefore also proves that the others are empty.
  const auto filled = [&set] {
    std::string out;
    const Json diagnostics = set.diagnostics();
    for (const auto& [key, value] : diagnostics.items()) {
      if (key.ends_with("_sensor_coverage") && !value.empty()) out += key + "=" + value["adapter_profile"].get<std::string>();
    }
    return out;
  };
  const Json toliss_application = coverage_set_application("toliss");
  set.record(guard, core::AircraftProfileDecision{"default", "toliss", "toliss", false}, &toliss_application,
             &toliss_payload, &sample, nullptr);
  EXPECT_EQ(filled(), "toliss_sensor_coverage=toliss");
  const Json toliss = set.toliss().summary();
  EXPECT_EQ(toliss["toliss_detection"]["reason"], "toliss_identity_and_a32x");
  EXPECT_EQ(toliss["profile_consistency"], "consistent");
  EXPECT_EQ(toliss["coverage_summary"]["critical_total"], 10);

  const Json zibo_application = coverage_set_application("zibo");
  // Goes to the same set as the ToLiss packet, so the ToLiss tracker has to empty itself when
  // another aircraft takes over.
  set.record(guard, core::AircraftProfileDecision{"default", "zibo", "zibo", false}, &zibo_application, &zibo_payload,
             &sample, nullptr);
  EXPECT_EQ(filled(), "zibo_sensor_coverage=zibo");
  EXPECT_EQ(set.toliss().summary(), Json::object());
  EXPECT_EQ(set.zibo().summary()["variant"], "b738x");
  // Empty documents keep their keys, so the size does not depend on which aircraft is loaded.
  EXPECT_EQ(set.diagnostics().size(), 12U);
  // The guard swallows exceptions, so without this check a tracker that threw could pass for one
  // that merely stayed empty.
  EXPECT_EQ(guard.failure_count(), 0U);
}

}  // namespace
}  // namespace flyvane_v2::launcher

namespace flyvane_v2::launcher {
namespace {

constexpr double kNow = 1767225600.0;  // 2026-01-01T00:00:00Z

// The recorded Zibo packet as the listener publishes it: its body with both freshness members
// left null and its freshness typed. Entries vary with `turn` (fresh, expired, never observed,
// too old for their class, and now and then one kept as JSON), so the readings and their
// transitions differ from packet to packet. `recorded` keeps what the keys point into.
std::shared_ptr<const core::XPlanePublishedPayload> published_zibo(const Json& recorded, std::size_t turn) {
  // A copy, so that blanking the two members leaves `recorded` whole for the loop below.
  auto body = std::make_shared<Json>(recorded);
  (*body)["_field_freshness"] = nullptr;
  (*body)["_field_freshness_summary"] = nullptr;
  auto map = std::make_shared<core::FieldFreshnessMap>();
  // Raised before use, so the first entry gets turn + 1. Another turn shifts every entry to a
  // different number and with it to a possibly different state.
  std::size_t i = turn;
  for (const auto& [key, entry] : recorded["_field_freshness"].items()) {
    ++i;
    // The tests run in order and the first match wins. Number 13 is kept as JSON; 16 fits both the
    // 5 and the 7 rule and becomes expired; 9 is never observed; 14 is too old for its class.
    if (i % 13 == 0) {
      map->set(key, core::FieldFreshnessEntry::owned(entry));
      continue;
    }
    core::RrefFreshnessRecord record;
    record.source = key;
    record.freshness_limit_sec = 2.5;
    record.status = "observed";
    record.reason = "fresh";
    record.fresh = true;
    record.age_sec = 0.05;
    record.last_observed_epoch = kNow - 0.5;
    record.last_observed_at = "2025-12-31T23:59:59.500000Z";
    if (i % 5 == 1) {
      record.status = "stale";
      record.reason = "expired";
      record.fresh = false;
      record.age_sec = 9.0;
    } else if (i % 7 == 2) {
      record.status = "missing";
      record.reason = "never_observed";
      record.fresh = false;
      // An entry that was never observed has no age and no times at all, which is not the same as
      // zero.
      record.age_sec.reset();
      record.last_observed_epoch.reset();
      record.last_observed_at.reset();
    } else if (i % 11 == 3) {
      // Status and freshness flag stay as they were, so the age of 10 s shows only to a reader
      // that compares the epoch with its own clock.
      record.last_observed_epoch = kNow - 10.0;
    }
    map->set(key, core::FieldFreshnessEntry(record));
  }
  return core::XPlanePublishedPayload::deferred(std::move(body), std::move(map), nullptr, nullptr);
}

// A member fed a published payload reads its body and typed map as one fed the payload's
// JSON reads it whole: the same snapshot and transitions, and the JSON is never written. The
// snapshot is read once the payload is gone: what it still reads of the map it holds.
TEST(XPlaneCoverageFeed, APublishedPayloadReadsAsItsJson) {
  const Json recorded = test::parse_json(test::fixture_lines("xplane_coverage_payloads.jsonl").back())["payload"];
  const auto trace = [](const Json& payload) { return core::trace_xplane_profile_detection(payload); };
  const auto clock = [] { return kNow; };
  // Both trackers share the detection, the limits and the fixed clock, so a difference in their
  // output can come only from the form of the payload.
  auto typed = std::make_shared<core::ZiboSensorCoverageTracker>(trace, core::ProfileCoverageTrackerLimits{}, clock);
  auto whole = std::make_shared<core::ZiboSensorCoverageTracker>(trace, core::ProfileCoverageTrackerLimits{}, clock);
  core::XPlaneCoverageMemberFeed typed_feed(typed);
  core::XPlaneCoverageMemberFeed whole_feed(whole);
  core::XPlaneCoverageTracker* const typed_trackers[] = {&typed_feed};
  core::XPlaneCoverageTracker* const whole_trackers[] = {&whole_feed};
  core::ObservationalGuard guard([](std::string_view) {}, [] { return 0.0; });
  const Json application = coverage_set_application("zibo");
  const core::AircraftProfileDecision decision{"default", "zibo", "zibo", false};
  core::TelemetrySample sample("xplane", 1.0);
  sample.beacon_on = true;

  // The trackers live across the turns, so entries that change state from one turn to the next
  // produce the transitions compared at the end.
  for (const std::size_t turn : {0U, 1U, 3U}) {
    std::shared_ptr<const core::XPlanePublishedPayload> published = published_zibo(recorded, turn);
    // The JSON payload is null here and the published one is given in its place as the last
    // argument.
    record_xplane_sensor_coverage(guard, decision, &application, typed_trackers, nullptr, &sample, nullptr,
                                  published.get());
    // Has to be checked before the next call, whose json() writes the value.
    EXPECT_FALSE(published->value_written()) << turn;
    record_xplane_sensor_coverage(guard, decision, &application, whole_trackers, &published->json(), &sample, nullptr);
    // Drops the last reference held here before the summaries are read, so the typed tracker must
    // keep alive whatever it still needs.
    published.reset();
    const std::string summary = test::compact_text(whole->summary());
    ASSERT_EQ(test::compact_text(typed->summary()), summary) << turn;
    // Makes sure the compared summaries hold at least one expired entry, so that two equally bare
    // documents cannot pass.
    EXPECT_NE(summary.find(R"("expired")"), std::string::npos);
  }
  EXPECT_EQ(test::compact_text(typed->transitions()), test::compact_text(whole->transitions()));
  EXPECT_EQ(guard.failure_count(), 0U);
  EXPECT_EQ(typed->summary()["variant"], "b738x");
}

}  // namespace
}  // namespace flyvane_v2::launcher
