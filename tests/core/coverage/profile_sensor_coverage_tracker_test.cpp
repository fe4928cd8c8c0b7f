/*
 * Checks how one packet becomes a document of sensor readings, and how a tracker turns a series of
 * packets into a current summary and a bounded history of transitions. The builder tests call
 * build_profile_sensor_readings directly with a fixed time. The tracker tests go through
 * record_packet, record or feed_packet and then read summary, transitions and observation_state.
 * Several of them run two trackers side by side, one taking the incremental feed and one recording
 * every packet in full, and require the same text from both. The later tests cover context
 * transitions and the pruning of the history by age, group, count and bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

#include "support/json.hpp"
#include "support/typed_freshness.hpp"

namespace flyvane_v2::core {
namespace tracker_test {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;

constexpr double kNow = 86400.0;  // 1970-01-02T00:00:00Z

// Fields not named here keep the defaults of the definition type, and tests set the few they need
// on the returned value. A candidate counts as exact only when it is also passed in the last
// argument.
ProfileSensorDefinition sensor(std::string name, std::string group, std::string required,
                               std::vector<std::string> candidates, std::vector<std::string> exact = {}) {
  return ProfileSensorDefinition{.name = std::move(name),
                                 .group = std::move(group),
                                 .meaning = "m",
                                 .required = std::move(required),
                                 .candidates = std::move(candidates),
                                 .exact_candidates = std::move(exact)};
}

// The detector captures the variant by value because it lives on inside the configuration after
// this function's arguments are gone. It ignores the payload, so the variant is fixed for each
// configuration and cannot change between packets.
ProfileCoverageConfig config_of(std::vector<ProfileSensorDefinition> definitions, std::string profile = "c750",
                                std::string variant = "c750") {
  return ProfileCoverageConfig({.profile = std::move(profile),
                                .adapter_label = "C750 / Citation X",
                                .coverage_schema = "flyvane_v2.c750_sensor_coverage.v1",
                                .transitions_schema = "flyvane_v2.c750_sensor_transitions.v1",
                                .definitions = std::move(definitions),
                                .variant_detector = [variant](const Json&) { return variant; },
                                .unknown_variant = "unknown_c750",
                                .real_validation_status = "pending_controlled_c750_flight"});
}

// gear (critical, one exact source), beacon (sop, in another group), wow (analysis).
ProfileCoverageConfig small_config() {
  // The two Flight State sensors are deliberately split by the Lights one. Table order is
  // gear_down, beacon, wow, but output grouped by first appearance is gear_down, wow, beacon, so a
  // test can tell which order was used.
  return config_of({sensor("gear_down", "Flight State", "critical", {"gear"}, {"gear"}),
                    sensor("beacon", "Lights", "sop", {"beacon"}),
                    sensor("wow", "Flight State", "analysis", {"wow"})});
}

// Only the address of the payload is kept, so the caller's document must outlive the returned
// arguments. A null pointer is accepted and stands for a packet without a payload. The observation
// time is always kNow, which makes ages plain subtractions from 86400.
ProfileSensorReadingsArguments readings_args(const Json* payload) {
  ProfileSensorReadingsArguments arguments;
  arguments.payload = payload;
  arguments.configured_profile = "c750";
  arguments.observed_epoch = kNow;
  return arguments;
}

// Keeps the order of the rows, so comparing the result checks order as well as membership. Each
// row must carry a string under "name", or the conversion throws.
std::vector<std::string> names_in(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& row : rows) out.push_back(row["name"].get<std::string>());
  return out;
}

// ---- readings builder ----

TEST(ProfileSensorReadingsBuilder, CountsNamesGroupsAndKeyOrder) {
  // An empty required class is counted under analysis: with wow it makes the analysis total of 2
  // expected below.
  ProfileSensorDefinition odd_class = sensor("flaps", "Flight State", "", {"flaps"});
  ProfileSensorDefinition own_missing = sensor("apu", "Systems", "sop", {"apu"});
  // This text is none of the states the summary has a counter for, so the missing apu ends up in
  // the "unknown" count and in neither the unsupported nor the unavailable list.
  own_missing.support_when_missing = "not_wired";
  ProfileSensorDefinition unsupported = sensor("brake", "Systems", "critical", {"brake"});
  unsupported.support_when_missing = "unsupported";
  const ProfileCoverageConfig config = config_of({
      sensor("gear_down", "Flight State", "critical", {"gear", "gear_generic"}, {"gear"}),  // conflicted
      sensor("beacon", "Lights", "sop", {"beacon"}),                                       // supported
      odd_class,                                                                             // supported, analysis
      own_missing, unsupported,
      sensor("wow", "Flight State", "analysis", {"wow"}),                                   // unavailable
  });
  // gear and gear_generic hold opposite values, which makes gear_down conflicted. The version text
  // has blanks on both sides, and the document must show it trimmed to 1.2.3.
  const Json payload = parse_json(
      R"({"gear": true, "gear_generic": false, "beacon": 1, "flaps": 0.5,
          "connector_identity": {"connector_version": "  1.2.3  "}})");
  const ProfileCoverageSnapshot snapshot = build_profile_sensor_readings(config, readings_args(&payload));
  const Json document = snapshot.to_dict();

  // The state counts add up to the six definitions: 2 supported, 1 unsupported, 1 unavailable, 1
  // conflicted and 1 unknown. The class counts use a wider notion of support. The critical sensors
  // are the conflicted gear_down and the unsupported brake, yet critical_supported is 1, so a
  // conflicted reading still counts as supported there.
  EXPECT_EQ(compact_text(document["coverage_summary"]),
            R"({"critical_total":2,"critical_supported":1,"sop_total":2,"sop_supported":1,"analysis_total":2,)"
            R"("analysis_supported":1,"supported":2,"partially_supported":0,"unsupported":1,"unavailable":1,)"
            R"("stale":0,"conflicted":1,"unknown":1})");
  EXPECT_EQ(snapshot.unsupported, std::vector<std::string>{"brake"});
  EXPECT_EQ(snapshot.unavailable, std::vector<std::string>{"wow"});
  EXPECT_EQ(snapshot.conflicts, std::vector<std::string>{"gear_down"});
  // Groups in order of their first definition, rows in definition order.
  EXPECT_EQ(keys_of(document["groups"]), (std::vector<std::string>{"Flight State", "Lights", "Systems"}));
  // beacon stands between gear_down and flaps in the table, and two Systems sensors stand before
  // wow. Grouping must gather the rows without changing their relative order.
  EXPECT_EQ(names_in(document["groups"]["Flight State"]), (std::vector<std::string>{"gear_down", "flaps", "wow"}));
  EXPECT_EQ(names_in(document["groups"]["Systems"]), (std::vector<std::string>{"apu", "brake"}));
  const Json& beacon = document["groups"]["Lights"][0];
  EXPECT_EQ(keys_of(beacon).back(), "variant");
  EXPECT_EQ(beacon["variant"], "c750");
  // Support and status are separate answers: the value is in the packet, so the reading is
  // supported with beacon as its source, while the status speaks of the freshness entry, which
  // this packet does not have.
  EXPECT_EQ(beacon["status"], "missing");  // no listener entry
  EXPECT_EQ(beacon["selected_source"], "beacon");

  EXPECT_EQ(document["schema"], "flyvane_v2.c750_sensor_coverage.v1");
  EXPECT_EQ(document["generated_at_utc"], "1970-01-02T00:00:00Z");
  EXPECT_EQ(document["client_version"], "flyvane_v2.desktop.2.4.147");
  EXPECT_EQ(document["connector_version"], "1.2.3");
  EXPECT_EQ(document["connector_health"], "healthy");
  // The manifest is the configuration's, written once and shared.
  EXPECT_EQ(snapshot.manifest, config.manifest());
  EXPECT_EQ(compact_text(document["manifest"]), compact_text(sensor_manifest(config)));
}

TEST(ProfileSensorReadingsBuilder, EmptyConfigurationAndAbsentPayload) {
  // A starting value that no detector call could leave behind. It separates a detector that was
  // never called from one that was called with an empty document. The lambda holds a reference to
  // it, so it has to be declared before the configuration and outlive it.
  Json seen = "not called";
  const ProfileCoverageConfig config({.profile = "c750",
                                      .adapter_label = "C750",
                                      .coverage_schema = "s",
                                      .transitions_schema = "t",
                                      .definitions = {},
                                      .variant_detector =
                                          [&seen](const Json& payload) {
                                            seen = payload;
                                            return std::string("c750");
                                          },
                                      .unknown_variant = "unknown_c750",
                                      .real_validation_status = "r"});
  const Json document = build_profile_sensor_readings(config, readings_args(nullptr)).to_dict();
  // A null payload pointer reaches the detector as an empty object, so detectors can look up keys
  // without checking for null first.
  EXPECT_EQ(seen, Json::object());
  EXPECT_EQ(document["groups"], Json::object());
  EXPECT_EQ(document["manifest"], Json::array());
  EXPECT_EQ(document["unavailable"], Json::array());
  // The counters are present even with no definitions, and each is zero. The key is printed on
  // failure to show which one was not.
  for (const auto& [key, count] : document["coverage_summary"].items()) EXPECT_EQ(count, 0) << key;
  EXPECT_EQ(document["connector_version"], nullptr);
  EXPECT_EQ(document["connector_health"], "unknown");
}

TEST(ProfileSensorReadingsBuilder, ProfileNormalisationAndOverride) {
  struct Case {
    // The first three are what the caller passes and may be unset. An unset value and a blank one
    // are different inputs: an unset effective profile is derived from the others, while a blank
    // one is taken as given and becomes empty.
    std::optional<std::string> configured, detected, effective;
    // Three-valued: unset lets the profile comparison decide, true opens the gate for a foreign
    // profile, and false closes it even when every profile matches.
    std::optional<bool> override_;
    std::string config_profile;
    std::string detection;  // aircraft_detection without "variant"
    std::string adapter_profile;
  };
  // Profiles are trimmed and lower-cased before they are compared, so " C750 " matches c750. With
  // nothing configured the text becomes "default". An unset effective profile is taken from the
  // detected one in the second case, and from the configured or default one when nothing was
  // detected. The last column is the configuration's profile when the gate is open and "unknown"
  // when it is closed.
  const std::vector<Case> cases = {
      {" C750 ", std::nullopt, std::nullopt, std::nullopt, "c750",
       R"("configured_profile":"c750","detected_profile":null,"effective_profile":"c750","profile_lock":true)", "c750"},
      {std::nullopt, "FBW_A32NX", std::nullopt, std::nullopt, "c750",
       R"("configured_profile":"default","detected_profile":"fbw_a32nx","effective_profile":"fbw_a32nx","profile_lock":true)",
       "unknown"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "c750",
       R"("configured_profile":"default","detected_profile":null,"effective_profile":"default","profile_lock":true)",
       "unknown"},
      // Blanks alone are a given effective text; they normalise to nothing.
      {"c750", std::nullopt, "  ", std::nullopt, "c750",
       R"("configured_profile":"c750","detected_profile":null,"effective_profile":"","profile_lock":true)", "c750"},
      {"c750", "c750", "c750", false, "c750",
       R"("configured_profile":"c750","detected_profile":"c750","effective_profile":"c750","profile_lock":true)",
       "unknown"},
      {"fbw", "fbw", "fbw", true, "c750",
       R"("configured_profile":"fbw","detected_profile":"fbw","effective_profile":"fbw","profile_lock":true)", "c750"},
      // A configuration profile with capitals never equals a normalised profile.
      {"C750", std::nullopt, std::nullopt, std::nullopt, "C750",
       R"("configured_profile":"c750","detected_profile":null,"effective_profile":"c750","profile_lock":true)",
       "unknown"},
  };
  const Json payload = parse_json(R"({"gear": true})");
  for (const Case& c : cases) {
    const ProfileCoverageConfig config =
        config_of({sensor("gear_down", "Flight State", "critical", {"gear"}, {"gear"})}, c.config_profile);
    ProfileSensorReadingsArguments arguments = readings_args(&payload);
    arguments.configured_profile = c.configured;
    arguments.detected_profile = c.detected;
    arguments.effective_profile = c.effective;
    arguments.allowed_override = c.override_;
    // This flag is what appears as profile_lock inside aircraft_detection, as well as under its
    // own name at the top level. GenerationStamping leaves it unset and expects null there.
    arguments.session_profile_locked = true;
    const Json document = build_profile_sensor_readings(config, arguments).to_dict();
    SCOPED_TRACE(c.detection);
    // The table leaves out the outer braces and the variant, which is the same in each case.
    // Comparing text rather than values also pins down the key order.
    EXPECT_EQ(compact_text(document["aircraft_detection"]), "{" + c.detection + R"(,"variant":"c750"})");
    EXPECT_EQ(document["adapter_profile"], c.adapter_profile);
    EXPECT_EQ(document["effective_profile"], document["aircraft_detection"]["effective_profile"]);
    EXPECT_EQ(document["session_profile_locked"], true);
    const Json& row = document["groups"]["Flight State"][0];
    // With the gate closed the value is in the packet but must not be used: the sensor becomes
    // unavailable. The reason carries the configuration's profile as written, so the last case
    // gives profile_mismatch_C750_sources_gated with its capitals.
    if (c.adapter_profile == "unknown") {
      EXPECT_EQ(row["reason"], "profile_mismatch_" + c.config_profile + "_sources_gated");
      EXPECT_EQ(document["coverage_summary"]["unavailable"], 1);
    } else {
      EXPECT_EQ(row["support"], "supported");
    }
  }
}

// The detector returns the same text as the configuration's unknown_variant, which marks the
// variant as not determined. A sensor without a variant scope can still be read in that state,
// while a scoped one is refused although its value is in the packet.
TEST(ProfileSensorReadingsBuilder, UnknownVariantGatesOnlyVariantScopedSensors) {
  ProfileSensorDefinition scoped = sensor("autobrake", "Systems", "sop", {"autobrake"});
  scoped.variant_scope = "c750_only";
  const ProfileCoverageConfig config =
      config_of({sensor("beacon", "Lights", "sop", {"beacon"}), scoped}, "c750", "unknown_c750");
  const Json payload = parse_json(R"({"beacon": true, "autobrake": 2})");
  const Json document = build_profile_sensor_readings(config, readings_args(&payload)).to_dict();
  EXPECT_EQ(document["variant"], "unknown_c750");
  EXPECT_EQ(document["aircraft_detection"]["variant"], "unknown_c750");
  EXPECT_EQ(document["groups"]["Lights"][0]["support"], "supported");
  EXPECT_EQ(document["groups"]["Lights"][0]["variant"], "unknown_c750");
  EXPECT_EQ(document["groups"]["Systems"][0]["reason"], "variant_specific_source_gated");
  // Only the gated sensor is listed, so being refused for its variant counts as unavailable and
  // does not spill over to beacon.
  EXPECT_EQ(document["unavailable"], Json::array({"autobrake"}));
}

TEST(ProfileSensorReadingsBuilder, SourceEpochsOfTheCallerWinOverThePacket) {
  const ProfileCoverageConfig config = config_of({sensor("gear_down", "Flight State", "critical", {"gear"}, {"gear"})});
  // The packet dates the value at 86300 and the reading is taken at 86400, so the age is 100 s, or
  // 100000 ms, and the reading is stale.
  const Json payload = parse_json(R"({"gear": true, "_field_freshness": {"gear": {"last_observed_epoch": 86300.0}}})");
  ProfileSensorReadingsArguments arguments = readings_args(&payload);
  const Json stale = build_profile_sensor_readings(config, arguments).to_dict()["groups"]["Flight State"][0];
  EXPECT_EQ(stale["is_stale"], true);
  EXPECT_EQ(stale["age_ms"], 100000);

  const Json epochs = parse_json(R"({"gear": 86399.0})");
  // The same arguments are used again with one addition, so the change in age can only come from
  // the caller's epochs: 86400 minus 86399 is 1 s, or 1000 ms, although the packet's own entry
  // still says 86300. The pointer is borrowed, so the document must outlive the call.
  arguments.source_observed_epochs = &epochs;
  const Json fresh = build_profile_sensor_readings(config, arguments).to_dict()["groups"]["Flight State"][0];
  EXPECT_EQ(fresh["is_stale"], false);
  EXPECT_EQ(fresh["age_ms"], 1000);
}

TEST(ProfileSensorReadingsBuilder, PrefixedFreshnessKeyDatesTheSampleSource) {
  // The listener's table names the sample field both bare and with "sample.": the packet's
  // epochs give the prefixed entry to the "sample." source, not the bare one.
  ProfileSensorDefinition ias = sensor("ias", "Flight State", "analysis", {});
  ias.sample_attr = "ias_kts";
  const ProfileCoverageConfig config = config_of({ias});
  // The two entries are dated far apart on purpose. The prefixed one gives 86400 - 86397 = 3 s and
  // a fresh reading, while the bare one would give 100 s, so the expected 3000 ms shows which
  // entry was used.
  const Json payload = parse_json(R"({"_field_freshness": {"ias_kts": {"last_observed_epoch": 86300.0},
                                                            "sample.ias_kts": {"last_observed_epoch": 86397.0}}})");
  TelemetrySample sample("xplane", 1.0);
  sample.ias_kts = 140.0;
  ProfileSensorReadingsArguments arguments = readings_args(&payload);
  arguments.sample = &sample;
  const Json row = build_profile_sensor_readings(config, arguments).to_dict()["groups"]["Flight State"][0];
  EXPECT_EQ(row["selected_source"], "sample.ias_kts");
  EXPECT_EQ(row["age_ms"], 3000);
  EXPECT_EQ(row["is_stale"], false);
}

// ---- tracker ----

// Exposes the history records, which carry each event's measured size.
class ProbeTracker : public ProfileSensorCoverageTracker {
 public:
  using ProfileSensorCoverageTracker::ProfileSensorCoverageTracker;
  // Follows the order in which transitions() lists the events, so sizes()[i] belongs to
  // transitions()[i]. The vector is built anew at each call and goes out of date with the next
  // event.
  [[nodiscard]] std::vector<std::int64_t> sizes() const {
    std::vector<std::int64_t> out;
    for (const ProfileCoverageEvent& event : events_) out.push_back(event.size_bytes);
    return out;
  }
  // The total kept by the history itself, which tests compare with the sum of sizes() to show that
  // adding and pruning events keep it in step.
  [[nodiscard]] std::int64_t bytes() const { return events_.bytes(); }
  // The group each record is counted under for the per-group limit. It can differ from the "group"
  // shown in the event's document, as ContextTransitions shows.
  [[nodiscard]] std::vector<std::string> groups() const {
    std::vector<std::string> out;
    for (const ProfileCoverageEvent& event : events_) out.push_back(event.group);
    return out;
  }
};

struct ManualClock {
  double now = kNow;
  // The returned function reads the member at each call, so setting now takes effect on the
  // tracker's next reading of the time. It holds this object's address, so the clock must be
  // declared before the tracker, must outlive it and must not be moved.
  ProfileSensorCoverageTracker::Clock clock() {
    return [this] { return now; };
  }
};

// Passing std::nullopt leaves the packet undated, and the tracker then takes the time from its
// clock. As with the readings arguments, the payload is only pointed to and has to stay alive
// while the arguments are used.
CoveragePacketArguments packet_args(const Json* payload, std::optional<double> epoch = kNow) {
  CoveragePacketArguments arguments;
  arguments.payload = payload;
  arguments.configured_profile = "c750";
  arguments.wall_epoch = epoch;
  return arguments;
}

// This is the form in which the tracker measures an event: keys sorted, and a space after each
// comma and colon. It is longer than compact_text of the same document, so the two must not be
// swapped when sizes are compared.
std::string canonical_text(const Json& document) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  return pyjson::dumps(document, options);
}

// Context events have no sensor, so they show "-" in its place instead of failing the lookup. The
// lines keep the order of the history.
std::vector<std::string> event_lines(const Json& transitions) {
  std::vector<std::string> out;
  for (const Json& event : transitions) {
    out.push_back(event["event"].get<std::string>() + " " + event.value("sensor", std::string("-")));
  }
  return out;
}

TEST(ProfileSensorCoverageTrackerTest, ConstructorFloorsAndDefaults) {
  const ProfileSensorCoverageTracker defaults(small_config());
  EXPECT_EQ(defaults.retention_sec(), 900.0);
  EXPECT_EQ(defaults.max_events(), 2048);
  EXPECT_EQ(defaults.max_events_per_group(), 512);
  EXPECT_EQ(defaults.max_bytes(), 1048576);
  // Limits that are too small are raised rather than refused: zero or negative counts become 1, a
  // retention of 0 becomes 1 second, and 100 bytes becomes 4096. A tracker can therefore always
  // hold at least one event of ordinary size.
  const ProfileSensorCoverageTracker floored(
      small_config(), {.retention_sec = 0.0, .max_events = 0, .max_events_per_group = -5, .max_bytes = 100});
  EXPECT_EQ(floored.retention_sec(), 1.0);
  EXPECT_EQ(floored.max_events(), 1);
  EXPECT_EQ(floored.max_events_per_group(), 1);
  EXPECT_EQ(floored.max_bytes(), 4096);
}

TEST(ProfileSensorCoverageTrackerTest, NewTrackerAndObservationState) {
  ManualClock clock;
  ProfileSensorCoverageTracker tracker(small_config(), {}, clock.clock());
  // Before the first packet the summary is an empty object rather than null, and the transitions
  // are an empty array. Readers can use that to tell that there is no snapshot yet.
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(tracker.transitions(), Json::array());
  EXPECT_EQ(compact_text(tracker.observation_state()),
            R"({"profile":"c750","observation_count":0,"last_observed_at":null,"has_snapshot":false,)"
            R"("material_transition_count":0})");

  const Json payload = parse_json(R"({"gear": true})");
  // The half second shows that a fraction is written with six digits, whereas whole seconds are
  // written with none.
  clock.now = kNow + 0.5;
  (void)tracker.record_packet(packet_args(&payload, std::nullopt));  // dated by the clock
  // Context transitions take the clock's time too when they are given no epoch. This one raises
  // the transition count to 4, after one first observation for each of the three sensors, but
  // leaves observation_count at 1 because it is not a packet.
  tracker.record_context_transition(Json{{"effective_profile", "c750"}});
  EXPECT_EQ(compact_text(tracker.observation_state()),
            R"({"profile":"c750","observation_count":1,"last_observed_at":"1970-01-02T00:00:00.500000Z",)"
            R"("has_snapshot":true,"material_transition_count":4})");
  EXPECT_EQ(tracker.summary()["generated_at_utc"], "1970-01-02T00:00:00.500000Z");
}

TEST(ProfileSensorCoverageTrackerTest, FirstObservationsThenOnlyMaterialChanges) {
  ManualClock clock;
  ProbeTracker tracker(small_config(), {}, clock.clock());
  // wow is absent from this packet and still gets a first observation: a missing reading is a
  // state worth recording the first time it is seen.
  const Json first = parse_json(R"({"gear": true, "beacon": false})");
  (void)tracker.record_packet(packet_args(&first));
  // Group order, then definition order: gear_down and wow stand in the first group.
  EXPECT_EQ(event_lines(tracker.transitions()),
            (std::vector<std::string>{"sensor_first_observation gear_down", "sensor_first_observation wow",
                                      "sensor_first_observation beacon"}));

  // The same readings: no event, but the packet counts and its snapshot replaces the last.
  const Json same = parse_json(R"({"gear": 1, "beacon": 0})");
  (void)tracker.record_packet(packet_args(&same, kNow + 10.0));
  // 1 and true, like 0 and false, give the same signature here, so a source that changes how it
  // writes a flag adds nothing to the history.
  EXPECT_EQ(tracker.transitions().size(), 3U);
  EXPECT_EQ(tracker.observation_state()["observation_count"], 2);
  EXPECT_EQ(tracker.summary()["generated_at_utc"], "1970-01-02T00:00:10Z");

  // A value gone changes the support: one material transition.
  const Json changed = parse_json(R"({"gear": 1})");
  (void)tracker.record_packet(packet_args(&changed, kNow + 20.0));
  const Json events = tracker.transitions();
  ASSERT_EQ(events.size(), 4U);
  // gear_down still has its value and wow is still missing, so beacon is the only sensor whose
  // reading differs from the one before.
  EXPECT_EQ(event_lines(events).back(), "sensor_material_transition beacon");

  // Sizes are the canonical text lengths, and the byte total is their sum.
  std::int64_t total = 0;
  // The lengths are taken from the documents as read back, which ties the stored sizes to the text
  // a reader would actually serialise.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(tracker.sizes()[i], static_cast<std::int64_t>(canonical_text(events[i]).size()));
    total += tracker.sizes()[i];
  }
  EXPECT_EQ(tracker.bytes(), total);
}

// The listener's feed judges only the readings whose inputs moved; it writes their events in
// the order recording writes them (group by group, where a group's rows stand apart in the
// table) and reads as recording each packet does.
TEST(ProfileSensorCoverageTrackerTest, FedPacketsWriteWhatRecordingWrites) {
  ManualClock clock;
  ProfileSensorCoverageTracker fed(small_config(), {}, clock.clock());
  ProfileSensorCoverageTracker recorded(small_config(), {}, clock.clock());
  double epoch = kNow;
  // The second packet only adds wow, so the feed has a single reading to judge again. The third
  // moves all three, and the events must come out as gear_down, wow, beacon although the table has
  // beacon in the middle.
  for (const char* text : {R"({"gear": true, "beacon": false})", R"({"gear": true, "beacon": false, "wow": 1})",
                           R"({"gear": false, "beacon": true, "wow": 0})"}) {
    SCOPED_TRACE(text);
    const Json payload = parse_json(text);
    fed.feed_packet(packet_args(&payload, epoch));
    (void)recorded.record(packet_args(&payload, epoch));
    // Both calls get the same payload and epoch, so any difference in the text comes from the path
    // taken and not from the input.
    EXPECT_EQ(compact_text(fed.transitions()), compact_text(recorded.transitions()));
    EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
    epoch += 1.0;
  }
}

// The stream tests' gear (an exact and a generic source), airspeed (the sample standing in)
// and lights (an aggregate of two exact sources).
std::vector<ProfileSensorDefinition> stream_sensors() {
  ProfileSensorDefinition gear = sensor("gear_down", "Flight State", "critical", {"gear", "gear_generic"}, {"gear"});
  gear.value_kind = "bool";
  ProfileSensorDefinition ias = sensor("ias", "Flight State", "critical", {"ias"});
  ias.value_kind = "number";
  // The airspeed can come from the payload's "ias" or, when that is absent, from the sample's
  // attribute, so dropping the key changes the source without losing the reading.
  ias.sample_attr = "ias_kts";
  ProfileSensorDefinition lights = sensor("lights", "Lights", "sop", {"l1", "l2"}, {"l1", "l2"});
  // Both lights are exact sources feeding one reading. If only one of them is in the packet, the
  // reading is partially supported, which KeptReadingsReadAsReadingsJudgedAfresh checks for.
  lights.aggregate = "all_exact_any";
  return {gear, ias, lights};
}

// The feed refills the rows of changed readings in the room of rows it judged before, of any
// definition: a stream in which readings of every shape (a conflict, an aggregate, an
// unverified candidate, a fallback, more candidates than are reported, the sample standing in)
// change on different packets, go away, come back and meet a closed gate reads as recording
// each packet afresh does. Definitions of no candidate stand between others, so that the
// candidates' places repeat an offset.
TEST(ProfileSensorCoverageTrackerTest, RefilledRowsReadAsRowsJudgedAfresh) {
  std::vector<ProfileSensorDefinition> definitions = stream_sensors();
  ProfileSensorDefinition sample_only = sensor("ias_sample", "Flight State", "analysis", {});
  sample_only.sample_attr = "ias_kts";
  definitions.push_back(sample_only);
  definitions.push_back(sensor("unread", "Systems", "analysis", {}));
  ProfileSensorDefinition apu = sensor("apu", "Systems", "analysis", {"apu_pending", "apu_generic"});
  // An unverified candidate is reported but not selected. With the policy below, apu_generic can
  // take its place, so the packets that carry one or both of them lead to different selections.
  apu.unverified_candidates = {"apu_pending"};
  apu.fallback_policy = "generic_when_exact_missing";
  std::vector<std::string> many_names;
  // Candidates c0 to c25 go past the number that is reported. The packets place values at both
  // ends of the list, such as c0, c3, c24 and c25, so that selection and reporting can disagree
  // about the same row.
  for (int i = 0; i < 26; ++i) many_names.push_back("c" + std::to_string(i));
  ProfileSensorDefinition many = sensor("many", "Systems", "analysis", many_names);
  many.value_kind = "bool";
  definitions.push_back(apu);
  definitions.push_back(many);
  const ProfileCoverageConfig config = config_of(definitions);

  struct Packet {
    // sample_ias left empty means the sample has no airspeed to offer. gate_open set to false is
    // passed on as an override of false, which closes the gate although the profile matches.
    const char* payload;
    std::optional<double> sample_ias;
    bool gate_open;
  };
  // Each packet changes a few readings and leaves others alone. The second turns the agreeing gear
  // sources into a conflict, the fourth sends the airspeed as text, and the fifth drops it so that
  // the sample's 140.0 is used. The seventh repeats the sixth with the gate closed. The ninth
  // repeats the eighth with the gate open. The tenth is empty, and the last repeats the first, so
  // rows must recover completely from having had no values.
  const std::vector<Packet> packets = {
      {R"({"gear": true, "gear_generic": true, "ias": 150.0, "l1": 1, "l2": 0, "apu_generic": true, "c25": true})", std::nullopt, true},
      {R"({"gear": true, "gear_generic": false, "ias": 151.0, "l1": 1, "l2": 0, "apu_generic": true, "c25": true})", std::nullopt, true},
      {R"({"gear": true, "gear_generic": false, "ias": 152.0, "l1": 1, "apu_pending": true, "c3": false})", std::nullopt, true},
      {R"({"gear_generic": false, "ias": "152.5", "l1": 1, "l2": 1, "apu_pending": true, "apu_generic": false})", std::nullopt, true},
      {R"({"gear": false, "l1": 0, "l2": 0, "c0": "x", "c3": true})", 140.0, true},
      {R"({"gear": false, "l1": 0, "l2": 0, "c0": "x", "c3": true})", 141.5, true},
      {R"({"gear": false, "l1": 0, "l2": 0, "c0": "x", "c3": true})", 141.5, false},
      {R"({"gear": true, "ias": 160, "l2": 1, "c24": true})", std::nullopt, false},
      {R"({"gear": true, "ias": 160, "l2": 1, "c24": true})", std::nullopt, true},
      {R"({})", std::nullopt, true},
      {R"({"gear": true, "gear_generic": true, "ias": 150.0, "l1": 1, "l2": 0, "apu_generic": true, "c25": true})", std::nullopt, true},
  };
  ProfileSensorCoverageTracker fed(config);
  ProfileSensorCoverageTracker afresh(config);
  double epoch = kNow;
  for (std::size_t i = 0; i < packets.size(); ++i, epoch += 0.5) {
    SCOPED_TRACE(i);
    const Json payload = parse_json(packets[i].payload);
    // Payload and sample are created anew in each pass and destroyed at its end, so whatever a
    // later summary needs from a packet must have been taken over while it was being fed.
    TelemetrySample sample("msfs", 1.0);
    sample.ias_kts = packets[i].sample_ias;
    CoveragePacketArguments arguments = packet_args(&payload, epoch);
    arguments.sample = &sample;
    // Left unset otherwise, so that the profile comparison decides and the gate is open for c750.
    if (!packets[i].gate_open) arguments.allowed_override = false;
    fed.feed_packet(arguments);
    (void)afresh.record(arguments);
    // Fatal on purpose: once the histories differ, each later packet would fail as well and hide
    // the one that caused it. SCOPED_TRACE names the packet.
    ASSERT_EQ(compact_text(fed.transitions()), compact_text(afresh.transitions()));
    // Left unread now and then, so that rows are refilled more than once between reads.
    if (i % 3 != 1) {
      ASSERT_EQ(compact_text(fed.summary()), compact_text(afresh.summary()));
    }
  }
  // There are 11 packets, so the last index is 10, and 10 % 3 == 1 leaves that packet unread in
  // the loop. This read therefore comes after the last payload and sample have been destroyed, and
  // must still match.
  EXPECT_EQ(compact_text(fed.summary()), compact_text(afresh.summary()));
}

// Under a listener's shared packet index the feed keeps where the candidates stand for each
// key layout: packets of a layout met again, another order, another case, a candidate gone,
// and a layout come back read as recording each packet does.
TEST(ProfileSensorCoverageTrackerTest, FedPacketsUnderASharedIndexReadAsRecorded) {
  ManualClock clock;
  ProfileSensorCoverageTracker fed(small_config(), {}, clock.clock());
  ProfileSensorCoverageTracker recorded(small_config(), {}, clock.clock());
  // Keys are compared in lower case, and the last of several equal keys wins. The cache stands
  // outside the loop because it has to see several packets before a layout can be met again.
  CaselessLayoutCache layouts(CaselessFold::lower, CaselessWins::last, 4);
  double epoch = kNow;
  // Twelve packets in four runs of three: gear, beacon, wow; then the reverse order with GEAR in
  // capitals; then the first layout again; then one without wow. Within a run only values change,
  // so remembered positions can be used again. At the edge of a run they must not be, or a value
  // would be read from the wrong place.
  for (const char* text : {R"({"gear": true, "beacon": false, "wow": 1})", R"({"gear": false, "beacon": false, "wow": 1})",
                           R"({"gear": false, "beacon": true, "wow": 0})", R"({"wow": 0, "beacon": true, "GEAR": true})",
                           R"({"wow": 1, "beacon": true, "GEAR": false})", R"({"wow": 1, "beacon": false, "GEAR": true})",
                           R"({"gear": true, "beacon": false, "wow": 1})", R"({"gear": false, "beacon": true, "wow": 0})",
                           R"({"gear": true, "beacon": true, "wow": 0})", R"({"gear": false, "beacon": false})",
                           R"({"gear": true, "beacon": false})", R"({"gear": true, "beacon": true})"}) {
    SCOPED_TRACE(text);
    const Json payload = parse_json(text);
    // The share stays in force until the end of the pass, so it covers both trackers. It is
    // declared after the payload and is therefore destroyed before the document it was made for.
    const CaselessIndex::Share share(layouts.index_for(payload));
    fed.feed_packet(packet_args(&payload, epoch));
    (void)recorded.record(packet_args(&payload, epoch));
    EXPECT_EQ(compact_text(fed.transitions()), compact_text(recorded.transitions()));
    EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
    epoch += 1.0;
  }
}

// The feed the X-Plane members take: it keeps each reading's time-free part.
class KeepingTracker final : public ProfileSensorCoverageTracker {
 public:
  using ProfileSensorCoverageTracker::ProfileSensorCoverageTracker;
  // Makes the protected entry point callable from the test and drops its result. The outcome is
  // checked through transitions, summary and observation_state, as it is for the other tracker.
  void feed(const CoveragePacketArguments& arguments) { (void)feed_keeping_readings_(arguments); }
};

// A stream of packets the listener dates, fed to a tracker that keeps each reading's time-free
// part and recorded afresh by another, reads the same packet by packet, with typed entries (the
// map shared, so that the freshness blocks wait for a read, or lent for the call alone) and
// with JSON ones: candidates that move one at a time or change their number kind, keys that
// change their case, order or number (the kept places follow the key layouts of the payload
// and of the map), an entry listed late, entries that age past their class or are declared
// not fresh and come back, substitutes chosen by age,
// reasons and generations that change, the gate closing and opening, the sample standing in.
TEST(ProfileSensorCoverageTrackerTest, KeptReadingsReadAsReadingsJudgedAfresh) {
  std::vector<ProfileSensorDefinition> definitions = stream_sensors();
  definitions[1].freshness_class = "fast";  // the airspeed
  // Neither candidate is exact, so when both are not fresh the choice between them depends on
  // their ages. The steps below use this to move the selection from one to the other.
  ProfileSensorDefinition apu = sensor("apu", "Systems", "analysis", {"apu_a", "apu_b"});
  apu.value_kind = "bool";
  definitions.push_back(apu);
  definitions.push_back(sensor("n1", "Engines", "analysis", {"n1"}));
  const ProfileCoverageConfig config = config_of(definitions);

  // What the listener would say about one key. An observed time of 0.0 means that none has been
  // set yet, so even a held entry gets a time on its first packet.
  struct Entry {
    bool held = false;  // its observation time stands still
    bool fresh = true;
    RecordText reason = RrefFreshnessRecord::kObserved;
    std::int64_t generation = 1;
    double observed = 0.0;
  };
  // Carried through all steps of one run and never reset between them, so each step starts from
  // what the earlier ones left behind. Moving or removing a step changes the input of those after
  // it.
  struct State {
    Json values = parse_json(R"({"gear": true, "gear_generic": true, "ias": 150.0, "l1": 1, "l2": 0,
                                 "apu_a": true, "apu_b": false, "n1": 80})");
    // Holds only the keys the listener has listed. A key with a value but no entry here reaches
    // the tracker without freshness information, as n1 does at the start.
    std::map<std::string, Entry> entries;
    std::optional<double> sample_ias;
    bool gate_open = true;
    std::int64_t profile_generation = 0;
  };
  // change is applied once, before the first of the step's packets. The remaining packets then
  // differ only in time and in the ages that follow from it.
  struct Step {
    const char* name;
    int packets;
    std::function<void(State&)> change;
  };
  // Leaves the observation time alone, so an entry can be declared not fresh while it is still
  // being dated anew with each packet. Standing still is controlled separately by held.
  const auto not_fresh = [](Entry& entry, RecordText reason) {
    entry.fresh = false;
    entry.reason = reason;
  };
  // The seven packets with a held airspeed are 0.5 s apart. Its last time was 0.05 s before the
  // previous packet, so the ages run 0.55, 1.05 and so on up to 3.55 s, which takes it past the
  // fast class. The changes of n1 from 80 to 80.0 and to the next double check that kept values
  // are compared by number kind and to the last bit.
  const std::vector<Step> steps = {
      {"first packet", 1, [](State&) {}},
      {"only the time moves", 3, [](State&) {}},
      {"n1 listed by the listener at last, not fresh", 1,
       [&](State& s) { not_fresh(s.entries["n1"], RrefFreshnessRecord::kExpired); }},
      {"n1 fresh", 1, [](State& s) { s.entries["n1"] = Entry{}; }},
      {"the generic gear disagrees", 1, [](State& s) { s.values["gear_generic"] = false; }},
      {"the generic gear's key in capitals, last", 2,
       [](State& s) {
         // The old key has to go first, since keys that differ only in case can stand side by side
         // in the document. Adding the new one then places it at the end, which changes both the
         // spelling and the layout.
         s.values.erase("gear_generic");
         s.values["GEAR_GENERIC"] = true;
       }},
      {"a second gear key that the exact key outranks", 2, [](State& s) { s.values["GEAR"] = false; }},
      {"the key as written again", 1,
       [](State& s) {
         // Removes both spellings in capitals, so that gear and gear_generic are again the only
         // gear keys. Their values are true and false, which brings the conflict back.
         s.values.erase("GEAR");
         s.values.erase("GEAR_GENERIC");
         s.values["gear_generic"] = false;
       }},
      {"ias stops coming and ages past its class", 7, [](State& s) { s.entries["ias"].held = true; }},
      {"ias comes back", 1, [](State& s) { s.entries["ias"].held = false; }},
      {"n1 as a real", 1, [](State& s) { s.values["n1"] = 80.0; }},
      {"n1 as an integer again", 1, [](State& s) { s.values["n1"] = 80; }},
      {"n1 by the last bit", 1, [](State& s) { s.values["n1"] = std::nextafter(80.0, 81.0); }},
      {"the apu sources declared not fresh, the second standing still", 2,
       [&](State& s) {
         // Both entries are refused, but only the second is held. The first is still dated 0.05 s
         // before each packet, so the second grows steadily older by comparison.
         not_fresh(s.entries["apu_a"], RrefFreshnessRecord::kExpired);
         not_fresh(s.entries["apu_b"], RrefFreshnessRecord::kExpired);
         s.entries["apu_b"].held = true;
       }},
      {"the first standing still too, then the stalest", 4,
       [](State& s) {
         // Releasing one entry and holding the other in the same step reverses their ages at once:
         // on the first packet the second is 0.05 s old again and the first is already 0.55 s old.
         s.entries["apu_b"].held = false;
         s.entries["apu_a"].held = true;
       }},
      {"an apu source never observed", 1,
       [&](State& s) { not_fresh(s.entries["apu_a"], RecordText{"never_observed"}); }},
      {"a light's entry declared not fresh", 1, [&](State& s) { not_fresh(s.entries["l2"], RrefFreshnessRecord::kExpired); }},
      {"its reason changes", 1, [&](State& s) { not_fresh(s.entries["l2"], RrefFreshnessRecord::kStale); }},
      {"it is fresh again", 1, [](State& s) { s.entries["l2"] = Entry{}; }},
      {"generations move", 1,
       [](State& s) {
         // Each record names 2 as the current source generation, so entries move here from lagging
         // behind it to matching it. Entries created by later steps start at 1 again.
         for (auto& [key, entry] : s.entries) entry.generation = 2;
         s.profile_generation = 1;
       }},
      {"the gate closes", 1, [](State& s) { s.gate_open = false; }},
      {"and opens", 1, [](State& s) { s.gate_open = true; }},
      {"ias leaves the packet and the sample stands in", 1,
       [](State& s) {
         // The value and its entry go together, so that no freshness record for a key that is no
         // longer sent stays behind. The sample's 151.0 then becomes the source, named
         // sample.ias_kts in the events.
         s.values.erase("ias");
         s.entries.erase("ias");
         s.sample_ias = 151.0;
       }},
      {"the sample moves", 2, [](State& s) { s.sample_ias = 152.5; }},
      {"ias back as text", 1,
       [](State& s) {
         // The value returns as text, and the new entry has no observation time yet, so the loop
         // dates it as just seen.
         s.values["ias"] = "150.5";
         s.entries["ias"] = Entry{};
       }},
      {"a light leaves", 1, [](State& s) { s.values.erase("l1"); }},
  };

  enum class Entries { shared, lent, json };
  // The same steps run once for each way of handing over the freshness entries, each time with new
  // trackers and a new state, so a failure in one form does not affect the others.
  for (const Entries entries : {Entries::shared, Entries::lent, Entries::json}) {
    SCOPED_TRACE(entries == Entries::shared ? "typed entries, shared" : entries == Entries::lent ? "typed entries, lent" : "JSON entries");
    // The shared maps are filled as the listener fills its own, following one key index, and
    // keep views of texts that stay put.
    std::set<std::string> key_texts;
    FreshnessKeyIndex key_index;
    KeepingTracker kept(config);
    ProfileSensorCoverageTracker afresh(config);
    State state;
    for (const auto& [key, value] : state.values.items()) {
      // Naming the element is enough to create it with default values. n1 is left out until the
      // third step, which lists it for the first time.
      if (key != "n1") state.entries[key];
    }
    double epoch = kNow;
    std::size_t packet = 0;
    // A deque keeps references to its elements valid while it grows at the end. In a vector, a
    // reallocation could move short texts and leave earlier records pointing at memory that has
    // been freed.
    std::deque<std::string> times;  // what the records' observation texts point into
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.change(state);
      for (int n = 0; n < step.packets; ++n, ++packet, epoch += 0.5) {
        // Each packet gets a map of its own, so a tracker that holds on to an earlier one still
        // sees the entries as they were when that packet was fed.
        auto shared = std::make_shared<FieldFreshnessMap>();
        FieldFreshnessMap& map = *shared;
        Json payload = state.values;
        // A reference into the payload, usable only until the key is erased further down for the
        // typed forms. The loop that fills it must therefore come before that.
        Json& table = payload["_field_freshness"] = Json::object();
        for (auto& [key, entry] : state.entries) {
          // Held entries keep their old time and so age by 0.5 s with each packet. The others are
          // always 0.05 s old, which keeps them fresh unless a step declares otherwise.
          if (!entry.held || entry.observed == 0.0) entry.observed = epoch - 0.05;
          RrefFreshnessRecord record = test::observed_freshness_record(key);
          record.status = entry.fresh ? RrefFreshnessRecord::kObserved : RrefFreshnessRecord::kStale;
          record.reason = entry.reason;
          record.fresh = entry.fresh;
          record.age_sec = epoch - entry.observed;
          record.last_observed_epoch = entry.observed;
          // emplace_back returns a reference to the stored text, so the record points into the
          // deque and not at a temporary that ends with the statement.
          record.last_observed_at = times.emplace_back(profile_sensor_coverage::utc_iso(entry.observed));
          record.source_generation = entry.generation;
          record.current_source_generation = 2;
          record.profile_generation = state.profile_generation;
          if (entries == Entries::shared) {
            // insert returns the existing element when the key is already there, so the same text
            // at the same address serves every packet of the run.
            map.append_unindexed(*key_texts.insert(key).first, record);
          } else {
            map.set(key, FieldFreshnessEntry(record));
          }
          // Written from the same record as the typed entry, so the JSON form and the typed forms
          // describe identical freshness.
          table[key] = record.to_json();
        }
        // Comes after the last entry has been appended, since the entries were added without an
        // index. Passing the same key index each time lets successive maps with equal keys follow
        // one layout.
        if (entries == Entries::shared) map.index_with(key_index);
        TelemetrySample sample("xplane", 1.0);
        sample.ias_kts = state.sample_ias;
        CoveragePacketArguments arguments = packet_args(&payload, epoch);
        if (entries != Entries::json) {
          // Without this the freshness would be given twice, and a mistake in reading the typed
          // entries could be hidden by the JSON ones.
          payload.erase("_field_freshness");
          arguments.typed_freshness = &map;
          arguments.epochs_from_freshness = true;
        }
        if (entries == Entries::shared) {
          // Gives the tracker a way to share ownership of the map. The lambda refers to the local
          // pointer, which is reset below, so a tracker that wants to keep the map must call it
          // while the packet is being fed.
          arguments.shared_typed_freshness = [&shared] { return std::shared_ptr<const FieldFreshnessMap>(shared); };
        }
        arguments.sample = &sample;
        arguments.profile_generation = state.profile_generation;
        if (!state.gate_open) arguments.allowed_override = false;
        kept.feed(arguments);
        (void)afresh.record(arguments);
        // What the kept tracker reads of the map from now on it holds itself.
        shared.reset();
        SCOPED_TRACE(packet);
        ASSERT_EQ(compact_text(kept.transitions()), compact_text(afresh.transitions()));
        // Inside a step left unread now and then: the kept snapshot is written from the last packet alone.
        if (n % 2 == 0 || n == step.packets - 1) {
          // The last packet of a step is always compared, whatever its number. In the step of
          // seven, packets 1, 3 and 5 are skipped, so the next summary has to come out right
          // although the one before was never written.
          ASSERT_EQ(compact_text(kept.summary()), compact_text(afresh.summary()));
        }
      }
    }
    EXPECT_EQ(compact_text(kept.observation_state()), compact_text(afresh.observation_state()));
    // The stream moved the readings these ways, each a material transition.
    const Json events = afresh.transitions();
    // Looks through the whole history for at least one event of the sensor with the given value,
    // since the position of an event depends on the steps around it.
    const auto seen = [&events](const char* sensor, const char* key, const Json& value) {
      return std::any_of(events.begin(), events.end(),
                         [&](const Json& event) { return event["sensor"] == sensor && event[key] == value; });
    };
    // Two trackers can also agree because nothing interesting happened. These checks make sure
    // that the steps really produced a conflict, an aged reading, a sample in place of a value,
    // both apu choices, a partial aggregate and a closed gate.
    EXPECT_TRUE(seen("gear_down", "support", "conflicted"));
    EXPECT_TRUE(seen("ias", "stale", true));
    EXPECT_TRUE(seen("ias", "candidate", "sample.ias_kts"));
    EXPECT_TRUE(seen("apu", "candidate", "apu_a"));
    EXPECT_TRUE(seen("apu", "candidate", "apu_b"));
    EXPECT_TRUE(seen("lights", "support", "partially_supported"));
    EXPECT_TRUE(seen("n1", "reason", "profile_mismatch_c750_sources_gated"));
  }
}

TEST(ProfileSensorCoverageTrackerTest, WhatCountsAsAMaterialChange) {
  std::vector<std::string> candidates;
  for (int i = 0; i < 25; ++i) candidates.push_back("c" + std::to_string(i));
  ProfileSensorDefinition many = sensor("many", "Flight State", "analysis", candidates);
  // As a bool reading, 1 and true normalise to the same value, which the first case relies on.
  many.value_kind = "bool";
  struct Case {
    const char* base;
    const char* next;
    bool material;
  };
  const std::vector<Case> cases = {
      {R"({"c3": true})", R"({"c3": 1})", false},                        // true equals 1
      {R"({"c3": true})", R"({"c3": true, "c24": true})", false},        // the 25th candidate is not signed
      {R"({"c3": true})", R"({"c3": true, "c0": "x"})", true},           // the first candidate's rejection
      {R"({"c3": true})", R"({"c3": false})", true},                     // the value
      {R"({"c3": true, "_field_freshness": {"c3": {"last_observed_at": "a"}}})",
       R"({"c3": true, "_field_freshness": {"c3": {"last_observed_at": "b"}}})", false},  // observed_at only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    // A new tracker for each case, because signatures remembered from the case before would change
    // which packet counts as a first observation.
    ProfileSensorCoverageTracker tracker(config_of({many}));
    const Json base = parse_json(c.base);
    const Json next = parse_json(c.next);
    (void)tracker.record_packet(packet_args(&base));
    // Confirms that the base packet selects c3. Otherwise a case could pass because the selection
    // differs from what its payload was written to show.
    ASSERT_EQ(tracker.summary()["groups"]["Flight State"][0]["selected_source"], "c3");
    (void)tracker.record_packet(packet_args(&next));
    // The first packet always gives one first observation for the only sensor, so a size of 2
    // means that the second packet was judged material and 1 that it was not.
    EXPECT_EQ(tracker.transitions().size(), c.material ? 2U : 1U);
  }
}

TEST(ProfileSensorCoverageTrackerTest, SensorEventTextsAndSizes) {
  ProbeTracker tracker(config_of({sensor("gear_down", "Flight State", "critical", {"gear"}, {"gear"}),
                                  sensor("wow", "Flight State", "analysis", {"wow"})}));
  // The event keeps only part of this block: the null client_version and the member named "other"
  // are dropped, and the instance id comes before the protocol version although the packet has
  // them the other way round.
  const Json payload = parse_json(R"({"gear": true, "connector_identity": {"protocol_version": 2,
      "client_version": null, "connector_version": "", "connector_instance_id": "conn-1", "other": "x"}})");
  (void)tracker.record_packet(packet_args(&payload));
  const Json events = tracker.transitions();
  ASSERT_EQ(events.size(), 2U);
  const std::string selected =
      R"({"schema":"flyvane_v2.c750_sensor_transitions.v1","event":"sensor_first_observation","sensor":"gear_down",)"
      R"("group":"Flight State","candidate":"gear","typed_value":"bool","normalized_value":true,"selected":true,)"
      R"("rejection_reason":"selected","stale":false,"support":"supported","confidence":"medium",)"
      R"("reason":"selected_source_available","variant":"c750",)"
      R"("connector_identity":{"connector_instance_id":"conn-1","protocol_version":2},)"
      R"("observed_at":"1970-01-02T00:00:00Z"})";
  EXPECT_EQ(compact_text(events[0]), selected);
  // With no candidate found, the candidate, its type, its value and its rejection reason are all
  // null, and the reason explains the state. The connector identity is still included.
  const std::string missing =
      R"({"schema":"flyvane_v2.c750_sensor_transitions.v1","event":"sensor_first_observation","sensor":"wow",)"
      R"("group":"Flight State","candidate":null,"typed_value":null,"normalized_value":null,"selected":false,)"
      R"("rejection_reason":null,"stale":false,"support":"unavailable","confidence":"unknown",)"
      R"("reason":"source_missing","variant":"c750",)"
      R"("connector_identity":{"connector_instance_id":"conn-1","protocol_version":2},)"
      R"("observed_at":"1970-01-02T00:00:00Z"})";
  EXPECT_EQ(compact_text(events[1]), missing);
  // The measured form: sorted keys, ", " and ": ".
  EXPECT_EQ(tracker.sizes(), (std::vector<std::int64_t>{499, 476}));
  EXPECT_EQ(canonical_text(events[1]).substr(0, 72),
            R"({"candidate": null, "confidence": "unknown", "connector_identity": {"con)");
}

// Each packet's events name the identity of that packet's block, though the tracker keeps the
// identity of the block it read last: blocks that change a member, its kind, an unread member
// or go away and come back, on both the fed and the recorded path (the gear flips every
// packet, so each writes an event).
TEST(ProfileSensorCoverageTrackerTest, EachPacketsEventsNameItsOwnConnectorIdentity) {
  // Neighbouring blocks differ by one thing at a time. The first two are equal, which lets a kept
  // identity be used again. The change from 2 to 2.0 matters because the numbers compare equal
  // while their texts differ, so the kept identity must not be reused there. A missing block and
  // one that is not an object must both give an empty identity, not the last one seen.
  const std::vector<const char*> blocks = {
      R"({"connector_instance_id": "conn-1", "protocol_version": 2})",
      R"({"connector_instance_id": "conn-1", "protocol_version": 2})",
      R"({"connector_instance_id": "conn-2", "protocol_version": 2})",
      R"({"connector_instance_id": "conn-2", "protocol_version": 2.0})",
      R"({"connector_instance_id": "conn-2", "protocol_version": 2.0, "other": "x"})",
      nullptr,
      R"("not a block")",
      R"({"connector_instance_id": "conn-1", "protocol_version": 2})",
      R"({})",
      R"({"connector_instance_id": "conn-1", "protocol_version": 2, "connector_version": "3.1"})",
  };
  for (const bool fed_path : {true, false}) {
    SCOPED_TRACE(fed_path ? "fed" : "recorded");
    ManualClock clock;
    ProfileSensorCoverageTracker tracker(config_of({sensor("gear_down", "Flight State", "critical", {"gear"}, {"gear"})}),
                                         {}, clock.clock());
    double epoch = kNow;
    bool gear = true;
    for (const char* block : blocks) {
      SCOPED_TRACE(block != nullptr ? block : "no block");
      // The assignment inside the initialiser flips the flag before it is used, so the first
      // packet sends false. There is one sensor, so each packet adds exactly one event, and the
      // last event belongs to the packet just sent.
      Json payload = Json{{"gear", gear = !gear}};
      if (block != nullptr) payload["connector_identity"] = parse_json(block);
      Json expected = Json::object();
      // Builds the expected identity from this packet's block alone, in the fixed member order
      // used by the events. Checking that a member is present is enough, since none of these
      // blocks holds a null or blank member.
      if (block != nullptr && payload["connector_identity"].is_object()) {
        for (const char* key : {"connector_instance_id", "connector_version", "client_version", "protocol_version"}) {
          if (payload["connector_identity"].contains(key)) expected[key] = payload["connector_identity"][key];
        }
      }
      if (fed_path) {
        tracker.feed_packet(packet_args(&payload, epoch));
      } else {
        (void)tracker.record(packet_args(&payload, epoch));
      }
      const Json events = tracker.transitions();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(compact_text(events.back()["connector_identity"]), compact_text(expected));
      epoch += 1.0;
    }
  }
}

// Rows and events take their sensor's texts from its own definition, whatever order the
// snapshot lists the rows in (here a group's rows stand apart in the table), and each event
// names the candidate it saw at that candidate's place.
TEST(ProfileSensorCoverageTrackerTest, RowsAndEventsCarryTheirDefinitionsTexts) {
  // Three candidates cover the three outcomes in one row: the left light has a value but is
  // unverified, the right one is missing, and the generic one is selected.
  ProfileSensorDefinition lights =
      sensor("landing_lights_combined", "Lights", "sop", {"laminar/lights/left", "laminar/lights/right", "sim/lights"});
  lights.unverified_candidates = {"laminar/lights/left"};
  lights.unit = "flag";
  lights.value_kind = "bool";
  lights.consumers = {"diagnostics", "rules_engine_review"};
  lights.fallback_policy = "verified_generic_xplane";
  ProfileSensorDefinition gear = sensor("gear_handle_position", "Flight State", "critical", {"gear/a", "gear/b"});
  gear.unit = "ratio";
  ProfileSensorDefinition selector =
      sensor("strobe_selector_mode", "Lights", "analysis", {"laminar/strobe/one", "laminar/strobe/two"});
  // With no verified candidate there is nothing to select, so this sensor is unavailable although
  // a value arrives for its second source.
  selector.unverified_candidates = selector.candidates;
  ProbeTracker tracker(config_of({lights, gear, selector}));
  const Json payload =
      parse_json(R"({"laminar/lights/left": 1, "sim/lights": true, "gear/b": 0.5, "laminar/strobe/two": 2})");
  (void)tracker.record_packet(packet_args(&payload));

  const Json summary = tracker.summary();
  std::vector<std::string> rows;
  for (const auto& [group, group_rows] : summary["groups"].items()) {
    for (const Json& row : group_rows) {
      // Each line combines texts from the definition with the outcome for each candidate, so texts
      // taken from a neighbouring definition would show up as a mixed line. Sensors that set no
      // unit or policy show null and an empty text.
      std::string line = group + ": " + row["name"].get<std::string>() + " " + compact_text(row["unit"]) + " " +
                         row["group"].get<std::string>() + " " + compact_text(row["consumers"]) + " " +
                         compact_text(row["fallback_reason"]);
      for (const Json& candidate : row["raw_candidates"]) {
        line += " " + candidate["source"].get<std::string>() + ":" + candidate["rejection_reason"].get<std::string>();
      }
      rows.push_back(line);
    }
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"(Lights: landing_lights_combined "flag" Lights ["diagnostics","rules_engine_review"] )"
                      R"("verified_generic_xplane" laminar/lights/left:semantic_evidence_pending )"
                      R"(laminar/lights/right:missing sim/lights:selected)",
                      R"(Lights: strobe_selector_mode null Lights ["diagnostics"] "" )"
                      R"(laminar/strobe/one:missing laminar/strobe/two:semantic_evidence_pending)",
                      R"(Flight State: gear_handle_position "ratio" Flight State ["diagnostics"] "" )"
                      R"(gear/a:missing gear/b:selected)",
                  }));
  std::vector<std::string> events;
  for (const Json& event : tracker.transitions()) {
    events.push_back(event["sensor"].get<std::string>() + " " + event["group"].get<std::string>() + " " +
                     compact_text(event["candidate"]));
  }
  // The strobe event names the second candidate although it was rejected: the event reports the
  // source where a value was seen, and not the first in the list. The order is by group, with both
  // Lights sensors ahead of the gear defined between them.
  EXPECT_EQ(events, (std::vector<std::string>{R"(landing_lights_combined Lights "sim/lights")",
                                              R"(strobe_selector_mode Lights "laminar/strobe/two")",
                                              R"(gear_handle_position Flight State "gear/b")"}));
  EXPECT_EQ(summary["unavailable"], parse_json(R"(["strobe_selector_mode"])"));
}

// A sensor event's size is counted from its parts: texts that need escapes, text beyond
// ASCII and reals count as the written document does.
TEST(ProfileSensorCoverageTrackerTest, SensorEventSizesCountEscapesAndReals) {
  ProbeTracker tracker(config_of({sensor("vitesse_\u00e9", "Flight \"State\"", "analysis", {"t\u00e9xt"}),
                                  sensor("real", "Lights", "analysis", {"real"})},
                                 "c750", "v\u00e4riant"));
  // The value mixes a quote, a backslash, a line break, an accented letter, a character that needs
  // a surrogate pair, and a control character. Each takes up a different number of bytes when
  // written, so counting characters instead of written text would give a wrong size.
  const Json payload = parse_json(R"({"t\u00e9xt": "a\"b\\c\n\u00e9\ud83d\ude00\u0001", "real": 1e-05,
      "connector_identity": {"connector_instance_id": "inst\u00e9 \"1\""}})");
  (void)tracker.record_packet(packet_args(&payload));
  const Json events = tracker.transitions();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0]["normalized_value"], payload["t\u00e9xt"]);
  EXPECT_EQ(events[1]["normalized_value"], 1e-05);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(tracker.sizes()[i], static_cast<std::int64_t>(canonical_text(events[i]).size())) << i;
  }
}

TEST(ProfileSensorCoverageTrackerTest, ProfileGateClearsOrRecords) {
  const Json payload = parse_json(R"({"gear": true})");
  ManualClock clock;
  ProfileSensorCoverageTracker tracker(small_config(), {}, clock.clock());
  CoveragePacketArguments arguments = packet_args(&payload);
  arguments.configured_profile = " C750 ";
  EXPECT_FALSE(tracker.record_packet(arguments).empty());
  tracker.record_context_transition(Json{{"effective_profile", "c750"}});
  // Three first observations, one for each sensor, and the context event.
  ASSERT_EQ(tracker.transitions().size(), 4U);

  // Every profile foreign: the tracker empties and the packet is refused.
  CoveragePacketArguments foreign = packet_args(&payload);
  foreign.configured_profile = "fbw_a32nx";
  foreign.detected_profile = "fbw_a32nx";
  foreign.allowed_override = false;
  // The refusal is an empty object and not an error. It also clears the snapshot, the history and
  // the count, so nothing recorded for the earlier profile can be read as belonging to the new
  // one.
  EXPECT_EQ(tracker.record_packet(foreign), Json::object());
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(tracker.transitions(), Json::array());
  EXPECT_EQ(tracker.observation_state()["observation_count"], 0);
  // The context recorded before is new again.
  tracker.record_context_transition(Json{{"effective_profile", "c750"}});
  // Being at index 0 shows that the history was emptied, and being a first observation shows that
  // the remembered context was dropped too.
  EXPECT_EQ(tracker.transitions()[0]["event"], "profile_context_first_observation");

  // Exactly true lets the foreign packet through; the readings are read as the configuration's.
  foreign.allowed_override = true;
  const Json let_through = tracker.record_packet(foreign);
  EXPECT_EQ(let_through["adapter_profile"], "c750");
  // The context event is at index 0, so the sensors follow from index 1. They are first
  // observations again because the refused packet had cleared their signatures as well.
  EXPECT_EQ(tracker.transitions()[1]["event"], "sensor_first_observation");

  // False with a matching profile passes the gate, and the builder gates every reading.
  ProfileSensorCoverageTracker gated(small_config());
  CoveragePacketArguments matching = packet_args(&payload);
  // False is not enough to refuse a packet whose profile matches. The packet is recorded and
  // counted, and all three sensors get a first observation, but each reading is gated.
  matching.allowed_override = false;
  const Json recorded = gated.record_packet(matching);
  EXPECT_EQ(recorded["adapter_profile"], "unknown");
  EXPECT_EQ(recorded["groups"]["Flight State"][0]["reason"], "profile_mismatch_c750_sources_gated");
  EXPECT_EQ(gated.transitions().size(), 3U);
}

TEST(ProfileSensorCoverageTrackerTest, GenerationStamping) {
  const Json payload = parse_json(R"({"gear": true})");
  ProfileSensorCoverageTracker tracker(small_config());
  CoveragePacketArguments arguments = packet_args(&payload);
  (void)tracker.record_packet(arguments);
  Json document = tracker.summary();
  // Without generations the block has only its five fixed keys: the configured, detected and
  // effective profiles, the lock and the variant. Unset generations are left out rather than
  // written as null.
  EXPECT_EQ(document["aircraft_detection"].size(), 5U);
  EXPECT_FALSE(document["groups"]["Lights"][0].contains("identity_generation"));

  arguments.identity_generation = 7;
  arguments.profile_generation = 3;
  document = tracker.record_packet(arguments);
  EXPECT_EQ(compact_text(document["aircraft_detection"]),
            R"({"configured_profile":"c750","detected_profile":null,"effective_profile":"c750","profile_lock":null,)"
            R"("variant":"c750","identity_generation":7,"profile_generation":3})");
  for (const auto& [group, rows] : document["groups"].items()) {
    for (const Json& row : rows) {
      // The identity generation is added to each row after the keys it already has, so "variant"
      // is no longer the last key as it is in the builder's own output.
      EXPECT_EQ(keys_of(row).back(), "identity_generation");
      EXPECT_EQ(row["identity_generation"], 7);
      EXPECT_EQ(row["profile_generation"], nullptr);  // the row's own freshness key stays
    }
  }
  // The value handed back and the one stored for readers must carry the same generations.
  EXPECT_EQ(compact_text(tracker.summary()), compact_text(document));
}

TEST(ProfileSensorCoverageTrackerTest, ReadersAndCallersGetCopiesTheyMayChange) {
  const Json payload = parse_json(R"({"gear": true})");
  ProfileSensorCoverageTracker tracker(small_config());
  // The text is stored before any change is made, and three separate documents are then altered:
  // the returned one, the summary and the transitions. If one of them shared its data with the
  // tracker, the comparison at the end would show the edit.
  Json returned = tracker.record_packet(packet_args(&payload));
  const std::string stored = compact_text(tracker.summary());
  EXPECT_EQ(compact_text(returned), stored);
  returned["added"] = 1;
  returned["aircraft_detection"]["variant"] = "changed";
  Json summary = tracker.summary();
  summary["groups"]["Lights"].clear();
  Json transitions = tracker.transitions();
  transitions[0]["event"] = "changed";
  transitions.push_back(1);
  EXPECT_EQ(compact_text(tracker.summary()), stored);
  EXPECT_EQ(tracker.transitions().size(), 3U);
  EXPECT_EQ(tracker.transitions()[0]["event"], "sensor_first_observation");
}

// A member that annotates each snapshot before it is stored.
class AnnotatingTracker : public ProfileSensorCoverageTracker {
 public:
  using ProfileSensorCoverageTracker::ProfileSensorCoverageTracker;

 protected:
  // Runs before the snapshot is stored, so both the returned document and later summaries contain
  // its additions. An annotation whose key already exists replaces that value in its place, and a
  // new key is added at the end.
  void annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded, const CoveragePacketArguments& arguments) override {
    Json detection = recorded.aircraft_detection_document();
    // The profile application is optional and passed by pointer, so its absence has to be turned
    // into a null before it is looked into.
    detection["profile_application_state"] =
        arguments.profile_application != nullptr ? (*arguments.profile_application)["state"] : Json(nullptr);
    recorded.annotations["aircraft_detection"] = std::move(detection);
    recorded.annotations["member_note"] = "annotated";
  }
};

TEST(ProfileSensorCoverageTrackerTest, MemberAnnotationsAreStoredWithTheSnapshot) {
  const Json payload = parse_json(R"({"gear": true})");
  const Json application = parse_json(R"({"state": "active"})");
  AnnotatingTracker tracker(small_config());
  CoveragePacketArguments arguments = packet_args(&payload);
  arguments.profile_application = &application;
  arguments.identity_generation = 4;
  const Json returned = tracker.record_packet(arguments);
  const Json summary = tracker.summary();
  EXPECT_EQ(compact_text(summary), compact_text(returned));
  EXPECT_EQ(keys_of(summary).back(), "member_note");
  EXPECT_EQ(keys_of(summary)[5], "aircraft_detection");  // replaced in its place
  // The identity generation is there although the member replaced the whole block, so the document
  // it started from already carried the generations.
  EXPECT_EQ(summary["aircraft_detection"]["identity_generation"], 4);
  EXPECT_EQ(summary["aircraft_detection"]["profile_application_state"], "active");

  // Through the member interface the feed records the same way, without a document.
  SensorCoverageMember& member = tracker;
  // feed_packet returns nothing, so the annotation can only be checked by reading the summary. The
  // count of 2 shows that this packet was recorded in addition to the first.
  member.feed_packet(arguments);
  EXPECT_EQ(tracker.observation_state()["observation_count"], 2);
  EXPECT_EQ(member.summary()["member_note"], "annotated");
}

TEST(ProfileSensorCoverageTrackerTest, ContextTransitions) {
  ManualClock clock;
  ProbeTracker tracker(small_config(), {}, clock.clock());
  // Only nulls: a first observation with the four fixed keys alone; again, nothing.
  tracker.record_context_transition(Json{{"detected_profile", nullptr}});
  // An empty context equals one made only of nulls, since nulls are dropped before the comparison,
  // so no second event is written.
  tracker.record_context_transition(Json::object());
  Json events = tracker.transitions();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(compact_text(events[0]),
            R"({"schema":"flyvane_v2.c750_sensor_transitions.v1","event":"profile_context_first_observation",)"
            R"("group":"Aircraft Identity","observed_at":"1970-01-02T00:00:00Z"})");
  EXPECT_EQ(tracker.sizes()[0], static_cast<std::int64_t>(canonical_text(events[0]).size()));

  const Json context = parse_json(R"({"effective_profile": "c750", "detected_profile": "c750", "generation": 1})");
  tracker.record_context_transition(context, kNow + 60.0);
  // Reordered, a null added, 1 written as 1.0: the same context.
  tracker.record_context_transition(
      parse_json(R"({"generation": 1.0, "detected_profile": "c750", "x": null, "effective_profile": "c750"})"));
  tracker.record_context_transition(parse_json(R"({"effective_profile": "fbw", "detected_profile": "c750", "generation": 1})"));
  // Returning to the earlier context is recorded again, because each context is compared only with
  // the one given just before it. That makes four events: the first observation, the change, fbw,
  // and the way back.
  tracker.record_context_transition(context);
  events = tracker.transitions();
  ASSERT_EQ(events.size(), 4U) << compact_text(events);
  EXPECT_EQ(compact_text(events[1]),
            R"({"schema":"flyvane_v2.c750_sensor_transitions.v1","event":"profile_context_material_transition",)"
            R"("group":"Aircraft Identity","observed_at":"1970-01-02T00:01:00Z","effective_profile":"c750",)"
            R"("detected_profile":"c750","generation":1})");
  EXPECT_EQ(events[2]["effective_profile"], "fbw");
  EXPECT_EQ(events[3]["event"], "profile_context_material_transition");

  // A "group" entry shows in the document; the record stays under the argument's group.
  tracker.record_context_transition(Json{{"group", "shown"}}, std::nullopt, "Counted");
  EXPECT_EQ(keys_of(tracker.transitions()[4])[2], "group");
  EXPECT_EQ(tracker.transitions()[4]["group"], "shown");
  // The third argument decides where the event is counted for the per-group limit, while the
  // document shows the entry from the context. A context can therefore not move itself into
  // another group's allowance.
  EXPECT_EQ(tracker.groups().back(), "Counted");

  // Emptied, the tracker takes the context it was given last as its first again, and only once.
  tracker.clear();
  tracker.record_context_transition(Json{{"group", "shown"}});
  tracker.record_context_transition(Json{{"group", "shown"}});
  ASSERT_EQ(tracker.transitions().size(), 1U);
  EXPECT_EQ(tracker.transitions()[0]["event"], "profile_context_first_observation");

  // Only objects are accepted as contexts; anything else throws instead of being recorded as an
  // empty one.
  EXPECT_THROW(tracker.record_context_transition(Json::array()), std::invalid_argument);
}

// Distinct contexts, one event each.
void context_event(ProfileSensorCoverageTracker& tracker, int n, double epoch, std::string_view group = "A") {
  // A different n makes a different context, so each call adds one event. Repeating the same n
  // twice in a row would add nothing.
  tracker.record_context_transition(Json{{"n", n}}, epoch, group);
}

// Events without "n" show as -1, so an unexpected sensor event would appear in the comparison
// instead of throwing.
std::vector<std::int64_t> ns_of(const Json& transitions) {
  std::vector<std::int64_t> out;
  for (const Json& event : transitions) out.push_back(event.value("n", std::int64_t{-1}));
  return out;
}

TEST(ProfileSensorCoverageTrackerTest, PruningByAgeFromTheHeadOnly) {
  // The cut-off follows the epoch of the event being added, less the retention, and not the clock.
  // These epochs lie close to 1970, so a cut-off taken from the real time would remove every
  // event.
  ProfileSensorCoverageTracker tracker(small_config(), {.retention_sec = 500.0});
  context_event(tracker, 1, 1000.0);
  context_event(tracker, 2, 100.0);   // older than the cut-off, behind a newer head
  context_event(tracker, 3, 1000.0);  // cut-off 500: the head is not older, so nothing goes
  EXPECT_EQ(ns_of(tracker.transitions()), (std::vector<std::int64_t>{1, 2, 3}));
  context_event(tracker, 4, 1100.0);
  context_event(tracker, 5, 1600.0);  // cut-off 1100: the three before go, the one at it stays
  EXPECT_EQ(ns_of(tracker.transitions()), (std::vector<std::int64_t>{4, 5}));
}

TEST(ProfileSensorCoverageTrackerTest, PruningPerGroupCountAndBytes) {
  ProbeTracker per_group(small_config(), {.max_events_per_group = 2});
  context_event(per_group, 1, kNow, "A");
  context_event(per_group, 2, kNow, "B");
  context_event(per_group, 3, kNow, "A");
  EXPECT_EQ(ns_of(per_group.transitions()), (std::vector<std::int64_t>{1, 2, 3}));  // exactly at the bound
  context_event(per_group, 4, kNow, "A");  // the earliest A goes, though B is older than the rest
  EXPECT_EQ(ns_of(per_group.transitions()), (std::vector<std::int64_t>{2, 3, 4}));
  context_event(per_group, 5, kNow, "B");
  context_event(per_group, 6, kNow, "B");
  // After event 5 group B holds 2 and 5, which is exactly its limit. Event 6 makes three, so 2 is
  // removed, while group A keeps 3 and 4.
  EXPECT_EQ(ns_of(per_group.transitions()), (std::vector<std::int64_t>{3, 4, 5, 6}));

  ProbeTracker by_count(small_config(), {.max_events = 3});
  for (int n = 1; n <= 5; ++n) context_event(by_count, n, kNow, n % 2 ? "A" : "B");
  // Both groups are far below their default limit of 512, so only the total count applies here and
  // removes the oldest events whatever their group.
  EXPECT_EQ(ns_of(by_count.transitions()), (std::vector<std::int64_t>{3, 4, 5}));

  // One event larger than the byte bound alone takes every event with it.
  ProbeTracker by_bytes(small_config(), {.max_bytes = 4096});
  context_event(by_bytes, 1, kNow);
  const std::int64_t small = by_bytes.bytes();
  EXPECT_GT(small, 0);
  // The 5000 characters alone exceed the 4096 bytes allowed. Pruning starts with the oldest event,
  // so the small one goes first, and since that does not bring the total under the limit the large
  // one follows.
  by_bytes.record_context_transition(Json{{"blob", std::string(5000, 'x')}}, kNow);
  EXPECT_EQ(by_bytes.transitions(), Json::array());
  EXPECT_EQ(by_bytes.bytes(), 0);
  // Below the bound again, events are kept, and the total is their sum.
  context_event(by_bytes, 2, kNow);
  context_event(by_bytes, 3, kNow);
  EXPECT_EQ(by_bytes.bytes(), by_bytes.sizes()[0] + by_bytes.sizes()[1]);
}

TEST(ProfileSensorCoverageTrackerTest, SignaturesOutliveTheirPrunedEvents) {
  // The first packet gives gear_down, wow and beacon in that order, and with room for a single
  // event only beacon remains.
  ProfileSensorCoverageTracker tracker(small_config(), {.max_events = 1});
  const Json payload = parse_json(R"({"gear": true})");
  (void)tracker.record_packet(packet_args(&payload));
  EXPECT_EQ(event_lines(tracker.transitions()), std::vector<std::string>{"sensor_first_observation beacon"});
  (void)tracker.record_packet(packet_args(&payload));
  // If the signatures had gone with their events, gear_down and wow would count as new here, and
  // wow would have pushed beacon out. The unchanged history shows that they are kept apart from
  // it.
  EXPECT_EQ(event_lines(tracker.transitions()), std::vector<std::string>{"sensor_first_observation beacon"});
}

}  // namespace
}  // namespace tracker_test
}  // namespace flyvane_v2::core
