/*
 * Checks PMDG 737 coverage: the definition table, the variant and MAX tests on a packet's identity
 * text, and the tracker that combines them. A packet first has to name the profile, or it is
 * refused and the tracker is emptied; a MAX identity is then recorded with its sources gated. The
 * later tests keep one tracker over many packets, because what it carries from one packet to the
 * next is what could go wrong. They compare it with answers worked out afresh, or with a second
 * tracker that records each packet at once under the same clock.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/pmdg737_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace pmdg737_test {
namespace {

using test::compact_text;
using test::parse_json;

// Searches the table by name and returns a reference into it, so the result lasts only as long as
// the table does.
const ProfileSensorDefinition& p737_definition(std::string_view name) {
  for (const ProfileSensorDefinition& d : pmdg737_sensor_definitions()) {
    if (d.name == name) return d;
  }
  // A misspelt or removed name ends the running test with the name in the message, since there is
  // no row to refer to.
  throw std::runtime_error("no definition " + std::string(name));
}

// The required counts and the group counts each add up to 118, so a row that is added, dropped or
// moved to another class shows up here.
TEST(Pmdg737Definitions, TheTableHoldsItsRowsInOrderWithTheirCounts) {
  const auto& definitions = pmdg737_sensor_definitions();
  ASSERT_EQ(definitions.size(), 118U);
  EXPECT_EQ(definitions.front().name, "on_ground");
  EXPECT_EQ(definitions.back().name, "service_doors");
  std::map<std::string, int> required;
  std::map<std::string, int> freshness;
  std::map<std::string, int> groups;
  int sourced = 0;
  int low = 0;
  int generic_fallback = 0;
  for (const ProfileSensorDefinition& d : definitions) {
    ++required[d.required];
    ++freshness[d.freshness_class];
    ++groups[d.group];
    // The comparison is a bool, which adds 1 when true and 0 when false.
    low += d.source_confidence == "low";
    generic_fallback += d.fallback_policy == "verified_generic_simconnect";
    // Whether a row has candidates decides its answer when no value is found: "unsupported"
    // without them, "unavailable" with them. The split is 60 to 58.
    if (d.candidates.empty()) {
      EXPECT_EQ(d.support_when_missing, "unsupported") << d.name;
    } else {
      ++sourced;
      EXPECT_EQ(d.support_when_missing, "unavailable") << d.name;
    }
    EXPECT_TRUE(d.unverified_candidates.empty()) << d.name;
  }
  EXPECT_EQ(sourced, 58);
  // Whole maps are compared, so a row with an unexpected class fails as an extra key. The two
  // freshness lookups below check only the classes they name.
  EXPECT_EQ(required, (std::map<std::string, int>{{"critical", 3}, {"sop", 16}, {"analysis", 92}, {"optional", 7}}));
  EXPECT_EQ(freshness["event"], 16);
  EXPECT_EQ(freshness["fast"], 5);
  EXPECT_EQ(low, 22);
  EXPECT_EQ(generic_fallback, 39);
  EXPECT_EQ(groups, (std::map<std::string, int>{{"Flight State", 8},
                                                {"Gear/Flaps", 16},
                                                {"Spoilers/Brakes", 15},
                                                {"Engines", 14},
                                                {"Reversers", 10},
                                                {"Lights", 15},
                                                {"Passenger Signs", 5},
                                                {"Transponder", 1},
                                                {"Anti-Ice", 6},
                                                {"Automation", 21},
                                                {"Optional Systems", 7}}));

  const ProfileSensorDefinition& flaps = p737_definition("flap_handle_index");
  // Order matters: the two PMDG variables come before the generic index. The tracker test below
  // sends the first and the last together and expects the first to be chosen.
  EXPECT_EQ(flaps.candidates, (std::vector<std::string>{"L:PMDG_FLAPS_HANDLE_INDEX",
                                                         "L:PMDG_FLIGHT_CONTROLS_FLAPS_HANDLE_INDEX",
                                                         "FLAPS HANDLE INDEX"}));
  EXPECT_EQ(flaps.exact_candidates.size(), 2U);
  EXPECT_EQ(flaps.max_value, 7);
  EXPECT_EQ(flaps.fallback_policy, "generic_index_detent_semantics_pending");
  const ProfileSensorDefinition& seatbelt = p737_definition("seatbelt_mode");
  EXPECT_EQ(seatbelt.value_kind, "selector");
  EXPECT_EQ(seatbelt.decoder_values.size(), 3U);
  // Decoder entries pair a raw number with its text, so a raw 50 reads as "AUTO".
  EXPECT_EQ(seatbelt.decoder_values[1].first, 50);
  EXPECT_EQ(seatbelt.decoder_values[1].second, "AUTO");
  EXPECT_EQ(p737_definition("engine_1_egt").min_value, 0);
  // The temperature has a lower bound of 0 and a null upper bound, meaning no maximum is declared.
  EXPECT_TRUE(p737_definition("engine_1_egt").max_value.is_null());
  EXPECT_EQ(p737_definition("all_gear_down").evidence, "derived_actual_positions_not_wired");
  EXPECT_EQ(p737_definition("all_gear_down").required, "sop");
  EXPECT_EQ(p737_definition("wing_light").evidence, "no_verified_source");
  EXPECT_EQ(p737_definition("cmd_a").evidence, "no_connector_source");

  const Json manifest = pmdg737_sensor_manifest();
  ASSERT_EQ(manifest.size(), 118U);
  // The manifest keeps the table's order: its entries 0 and 117 are the table's first and last
  // rows.
  EXPECT_EQ(manifest[0]["canonical_name"], "on_ground");
  EXPECT_EQ(manifest[0]["real_validation_status"], "pending_controlled_pmdg737_flight");
  EXPECT_EQ(manifest[117]["canonical_name"], "service_doors");
}

// Where several variants match, a fixed precedence decides and not the position in the text:
// "737-800 and 737-700" gives b737, and "737-900 737-600" gives b736. "B737-800" also gives b737,
// so the bare type name outranks the longer "737-800".
TEST(Pmdg737Identity, VariantsAndTheMaxTestReadTheJoinedIdentityText) {
  struct Row {
    const char* packet;
    const char* variant;
    bool max;
  } rows[] = {
      {R"({"title": "PMDG 737-800"})", "b738", false},
      {R"({"icao": "B736"})", "b736", false},
      {R"({"aircraft_icao": "B736"})", "b736", false},
      {R"({"title": "737-800 and 737-700"})", "b737", false},
      {R"({"title": "737-900 737-600"})", "b736", false},
      {R"({"title": "B737-800"})", "b737", false},
      {R"({"TITLE": "PMDG 737", "atc_model": "800"})", "b738", false},  // straddles two fields
      {R"({"title": "PMDG 737", "atc_model": "800"})", "unknown_pmdg737", false},  // "TITLE" sits between
      {R"({"Title": "PMDG 737-800"})", "unknown_pmdg737", false},       // keys match exactly
      {R"({"TITLE": "PMDG 737 MAX 8"})", "unknown_pmdg737", true},
      {R"({"icao": "B38M"})", "unknown_pmdg737", true},
      {R"({"ATC TYPE": "b39m"})", "unknown_pmdg737", true},
      {R"({"title": "max 80 livery 737-800"})", "b738", true},
      {R"({"title": 0, "icao": false})", "unknown_pmdg737", false},
      {"[1]", "unknown_pmdg737", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    const Json packet = parse_json(row.packet);
    // Fields are joined in a fixed key order before matching, so "PMDG 737" followed directly by
    // "800" reads as b738. An absent key still keeps its place between its neighbours, which is
    // why the same two texts under "title" and "atc_model" do not match.
    EXPECT_EQ(detect_pmdg737_variant(packet), row.variant);
    // The MAX test is independent of the variant: "max 80 livery 737-800" is b738 and a MAX at
    // once, while "B38M" is a MAX with no known variant. A packet that is not an object answers
    // unknown and false.
    EXPECT_EQ(pmdg737_is_max(packet), row.max);
  }
}

// Start of the injected clocks, in epoch seconds. Most tests hold it still; the last one moves on
// from it in small steps.
constexpr double kP737Now = 1800000000.0;

TEST(Pmdg737Tracker, TheGateOpensForThePmdg737ProfileUnlessTheIdentityIsAMax) {
  // Both flap sources are present with different values, 1 and 2, so the choice between them can
  // be seen.
  const Json ng = parse_json(R"({"title": "PMDG 737-800", "SIM ON GROUND": 1, "L:PMDG_FLAPS_HANDLE_INDEX": 1,
                                 "FLAPS HANDLE INDEX": 2})");
  const Json max = parse_json(R"({"title": "PMDG 737 MAX 8", "SIM ON GROUND": 1})");
  struct Row {
    const char* name;
    const Json* packet;
    const char* configured;
    std::optional<std::string> detected;
    std::optional<std::string> effective;
    std::optional<bool> override_value;
    const char* adapter_profile;  // nullptr: refused
  } rows[] = {
      {"configured in capitals with blanks", &ng, " PMDG737 ", std::nullopt, std::nullopt, std::nullopt, "pmdg737"},
      {"detected alone", &ng, "default", "pmdg737", std::nullopt, std::nullopt, "pmdg737"},
      {"a caller's false is not honoured", &ng, "default", std::nullopt, "pmdg737", false, "pmdg737"},
      {"a MAX is recorded gated", &max, "default", std::nullopt, "pmdg737", true, "unknown"},
      {"default alone", &ng, "default", std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"a caller's true grants nothing", &ng, "fenix", "fenix", "fenix", true, nullptr},
  };
  // The profile may be named by the configured, detected or effective field, and surrounding
  // blanks and capitals are ignored in the configured one. The caller's override neither opens nor
  // closes the gate.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pmdg737SensorCoverageTracker tracker({}, [] { return kP737Now; });
    CoveragePacketArguments arguments;
    arguments.payload = row.packet;
    arguments.configured_profile = row.configured;
    arguments.detected_profile = row.detected;
    arguments.effective_profile = row.effective;
    arguments.allowed_override = row.override_value;
    const Json recorded = tracker.record_packet(arguments);
    // A refused row leaves nothing to inspect, unlike the MAX, which still produces a snapshot.
    if (row.adapter_profile == nullptr) {
      EXPECT_EQ(recorded, Json::object());
      continue;
    }
    EXPECT_EQ(recorded["adapter_profile"], row.adapter_profile);
    const Json& flaps = recorded["groups"]["Gear/Flaps"][9];
    ASSERT_EQ(flaps["name"], "flap_handle_index");
    // Converted to std::string so that the texts are compared; two const char pointers would
    // compare addresses.
    if (row.adapter_profile == std::string("pmdg737")) {
      // The PMDG variable wins over FLAPS HANDLE INDEX, and being the aircraft's own source does
      // not raise its confidence above "low".
      EXPECT_EQ(flaps["selected_source"], "L:PMDG_FLAPS_HANDLE_INDEX");
      EXPECT_EQ(flaps["selected_source_kind"], "pmdg737");
      EXPECT_EQ(flaps["confidence"], "low");
      // With the gate open, a row without any candidate explains itself by the lack of a source,
      // not by the gate.
      EXPECT_EQ(recorded["groups"]["Flight State"][1]["reason"], "no_verified_pmdg737_source");
      EXPECT_EQ(recorded["variant"], "b738");
    } else {
      EXPECT_EQ(flaps["reason"], "profile_mismatch_pmdg737_sources_gated");
      EXPECT_EQ(recorded["variant"], "unknown_pmdg737");
    }
  }
}

TEST(Pmdg737Tracker, AnotherAircraftsPacketEmptiesAFilledTracker) {
  Pmdg737SensorCoverageTracker tracker({}, [] { return kP737Now; });
  const std::vector<Json> packets = test::recorded_pmdg737_packets();
  // Stops here if there are no recordings, because the first packet is indexed further down.
  ASSERT_FALSE(packets.empty());
  CoveragePacketArguments arguments;
  arguments.configured_profile = "pmdg737";
  arguments.effective_profile = "pmdg737";
  for (const Json& packet : packets) {
    arguments.payload = &packet;
    tracker.feed_packet(arguments);
  }
  const Json summary = tracker.summary();
  // These checks prove the tracker holds readings and transitions first; otherwise finding it
  // empty afterwards would show nothing.
  EXPECT_EQ(summary["variant"], "b738");
  EXPECT_EQ(summary["groups"]["Flight State"][0]["support"], "supported");
  EXPECT_FALSE(tracker.transitions().empty());

  arguments.configured_profile = "fenix";
  arguments.effective_profile = "fenix";
  (void)tracker.record_packet(arguments);
  // The refusal must clear what was held, not merely return an empty result, or the previous
  // aircraft's readings would remain visible.
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(tracker.transitions(), Json::array());

  // Stand-alone readings need no tracker, so the first recorded packet still opens the gate after
  // the tracker was emptied.
  const ProfileSensorReadingsArguments readings{.payload = &packets[0], .effective_profile = "pmdg737",
                                          .observed_epoch = kP737Now};
  EXPECT_EQ(build_pmdg737_sensor_readings(readings).adapter_profile, "pmdg737");
}

// The gate and variant a tracker reads from the identity values are kept while those values
// stay exactly the same: whatever the stream does to them, each packet must read as the
// identity tests read it fresh.
TEST(Pmdg737Tracker, TheIdentityReadingFollowsEveryChangeOfItsValues) {
  // One tracker serves all the steps, since the risk is a reading kept from the step before. The
  // order of the steps is therefore part of the test.
  Pmdg737SensorCoverageTracker tracker({}, [] { return kP737Now; });
  struct Step {
    const char* name;
    const char* identity;  // the packet's identity members
    const char* profile = "pmdg737";
  } steps[] = {
      {"first", R"({"title": "PMDG 737-800"})"},
      {"the same again", R"({"title": "PMDG 737-800"})"},
      {"the title moves", R"({"title": "PMDG 737-700"})"},
      {"a later key joins", R"({"title": "PMDG 737-700", "icao": "B736"})"},
      {"a text that straddles two keys", R"({"title": "PMDG 737", "TITLE": 600})"},
      {"the same number as a real", R"({"title": "PMDG 737", "TITLE": 600.0})"},
      {"as a boolean", R"({"title": "PMDG 737", "TITLE": true})"},
      {"a MAX", R"({"title": "PMDG 737", "TITLE": "MAX 8"})"},
      {"the MAX as a number", R"({"title": "max", "TITLE": 8})"},
      {"every value gone", R"({})"},
      {"refused while the values change", R"({"title": "PMDG 737-900"})", "fenix"},
      {"named again", R"({"title": "PMDG 737-900"})", " PMDG737 "},
      {"back to the first", R"({"title": "PMDG 737-800"})"},
  };
  const Json base = parse_json(R"({"SIM ON GROUND": 1, "RADIO HEIGHT": 0.0})");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Json packet = base;
    const Json identity = parse_json(step.identity);
    // The identity members are laid over a constant base, so nothing but the identity, and in two
    // steps the profile text, changes between packets. The step from 600 to 600.0 is the subtle
    // one: the numbers are equal but differ in kind, so a plain value comparison could miss the
    // change.
    for (const auto& [key, value] : identity.items()) packet[key] = value;
    CoveragePacketArguments arguments;
    arguments.payload = &packet;
    arguments.configured_profile = step.profile;
    tracker.feed_packet(arguments);
    const Json summary = tracker.summary();
    // Asking the gate about an empty packet leaves only the profile name to decide, as an empty
    // packet cannot be a MAX. False therefore means the packet is refused and the summary must be
    // empty.
    if (!pmdg737_profile_gate(Json::object(), step.profile, std::nullopt, std::nullopt)) {
      EXPECT_EQ(summary, Json::object());
      continue;
    }
    // With the profile accepted, the real packet can close the gate only by being a MAX, which is
    // recorded as "unknown".
    const bool open = pmdg737_profile_gate(packet, step.profile, std::nullopt, std::nullopt);
    EXPECT_EQ(summary["adapter_profile"], open ? "pmdg737" : "unknown");
    EXPECT_EQ(summary["variant"], detect_pmdg737_variant(packet));
  }
}

// The listener feeds the flown aircraft's packets and reads the coverage now and then. A fed
// packet is judged only where its readings' inputs changed and its snapshot is written when
// read, so whatever is read must be what recording every packet at once gives: the recorded
// flight, then the edits that move one input alone.
TEST(Pmdg737Tracker, FedPacketsReadAsRecordingEachAtOnce) {
  double now = kP737Now;
  // Captured by reference and shared by both trackers, so advancing now moves them together and
  // time cannot explain a difference.
  const auto clock = [&now] { return now; };
  Pmdg737SensorCoverageTracker fed({}, clock);
  Pmdg737SensorCoverageTracker recorded({}, clock);
  const std::vector<Json> flight = test::recorded_pmdg737_packets();
  // Enough packets for several reads at every third one, and a last packet for the edits to start
  // from.
  ASSERT_GE(flight.size(), 10U);

  struct Step {
    std::string name;
    Json packet;
    std::optional<bool> on_ground{};  // the sample's
    std::string profile = "pmdg737";
    // Whether the two trackers are compared after this step. Unread steps pile up, so the fed
    // tracker has to carry their effects to the next read.
    bool read = true;
    bool without_sample = false;
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < flight.size(); ++i) {
    // Reads fall after packets 2, 5, 8 and so on, leaving two unread packets before each.
    Step step{.name = "recorded " + std::to_string(i), .packet = flight[i], .read = i % 3 == 2};
    step.on_ground = flight[i].value("on_ground", false);
    steps.push_back(std::move(step));
  }
  const Json last = flight.back();
  // Every edit starts from the last recorded packet, not from the previous step, so changes do not
  // accumulate.
  const auto edited = [&last](const char* json) {
    Json packet = last;
    const Json edits = parse_json(json);
    for (const auto& [key, value] : edits.items()) {
      // The text "<absent>" asks for the key to be erased, since null would still leave the key
      // present.
      if (value == "<absent>") packet.erase(key);
      else packet[key] = value;
    }
    return packet;
  };
  steps.push_back({.name = "the same packet later", .packet = last, .read = false});
  // In this step and the next three the packets are identical without their ground keys, and only
  // the sample varies: true, false, none, then false again.
  steps.push_back({.name = "ground candidates gone, the sample on the ground",
                   .packet = edited(R"({"SIM ON GROUND": "<absent>", "on_ground": "<absent>"})"),
                   .read = false});
  steps.back().on_ground = true;
  steps.push_back({.name = "only the sample moves",
                   .packet = edited(R"({"SIM ON GROUND": "<absent>", "on_ground": "<absent>"})")});
  steps.back().on_ground = false;
  steps.push_back({.name = "the sample goes away",
                   .packet = edited(R"({"SIM ON GROUND": "<absent>", "on_ground": "<absent>"})"),
                   .without_sample = true});
  steps.push_back({.name = "the sample back",
                   .packet = edited(R"({"SIM ON GROUND": "<absent>", "on_ground": "<absent>"})")});
  steps.back().on_ground = false;
  // Equal values of another kind read alike, yet the snapshot reports the kind it was sent.
  steps.push_back({.name = "an integer", .packet = edited(R"({"SIM ON GROUND": 1, "RADIO HEIGHT": 0})"), .read = false});
  steps.push_back({.name = "the same as reals", .packet = edited(R"({"SIM ON GROUND": 1.0, "RADIO HEIGHT": 0.0})")});
  steps.push_back({.name = "as a boolean", .packet = edited(R"({"SIM ON GROUND": true})"), .read = false});
  steps.push_back({.name = "spelt in lower case",
                   .packet = edited(R"({"SIM ON GROUND": "<absent>", "sim on ground": 0})")});
  // This entry dates RADIO HEIGHT at least 1000 seconds behind the clock. The next step removes
  // it, and the comparison comes only after the one following, so both changes must survive
  // unread.
  steps.push_back({.name = "a listener entry ages its source",
                   .packet = edited(R"({"_field_freshness": {"RADIO HEIGHT": {"last_observed_epoch": 1799999000.0,
                                        "last_observed_at": "2027-01-15T08:00:00Z", "fresh": true}}})"),
                   .read = false});
  steps.push_back({.name = "dated by the packet again", .packet = last, .read = false});
  // This name is matched again at the end of the loop to hold the clock, so the next step runs at
  // the same instant. The two texts must stay equal.
  steps.push_back({.name = "the clock stands still", .packet = edited(R"({"RADIO HEIGHT": 7.0})")});
  steps.push_back({.name = "another variant", .packet = edited(R"({"TITLE": "PMDG 737-700 Flyvane Air"})"),
                   .read = false});
  steps.push_back({.name = "the variant back", .packet = last});
  // Nothing is read from here until the final step, so a closed gate, a reopened one and an
  // emptying by another profile must all take effect in order without a read between them.
  steps.push_back({.name = "a MAX is refused", .packet = edited(R"({"TITLE": "PMDG 737 MAX 8"})"), .read = false});
  steps.push_back({.name = "first observations again", .packet = last, .read = false});
  steps.push_back({.name = "another aircraft's profile", .packet = last, .profile = "fenix", .read = false});
  steps.push_back({.name = "the flight resumes", .packet = edited(R"({"RADIO HEIGHT": 9.0})")});

  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    TelemetrySample sample("msfs", step.packet.value("ts", 0.0));
    sample.on_ground = step.on_ground;
    CoveragePacketArguments arguments;
    // The arguments only borrow the packet and the sample, and the sample ends with this
    // iteration. A read after a later step must therefore not rely on it still existing.
    arguments.payload = &step.packet;
    arguments.sample = step.without_sample ? nullptr : &sample;
    arguments.configured_profile = step.profile;
    arguments.effective_profile = step.profile;
    arguments.identity_generation = 3;
    fed.feed_packet(arguments);
    (void)recorded.record(arguments);
    if (step.read) {
      // Compared as text because Json equality can treat 1 and 1.0 as the same, and the kind sent
      // is part of what must match.
      EXPECT_EQ(compact_text(fed.summary()), compact_text(recorded.summary()));
      EXPECT_EQ(compact_text(fed.transitions()), compact_text(recorded.transitions()));
      EXPECT_EQ(fed.observation_state(), recorded.observation_state());
    }
    if (step.name != "the clock stands still") now += 0.05;
  }
  // Makes sure the last comparison of transitions was not between two empty lists.
  EXPECT_FALSE(recorded.transitions().empty());
}

}  // namespace
}  // namespace pmdg737_test
}  // namespace flyvane_v2::core
