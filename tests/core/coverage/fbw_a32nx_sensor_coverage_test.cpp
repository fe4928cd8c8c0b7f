/*
 * Checks how the FlyByWire A32NX sensor coverage decides whether a packet may be read as that
 * aircraft, and what it reports afterwards. The tests climb from the sensor table, through the
 * lookup and integer rules for identity members, to the freshness, consistency and exact-context
 * verdicts that rest on them. The radio height guard is tested apart, then the tracker and the
 * readings builder, where table, verdicts and guard meet in one JSON document. The tracker tests
 * share a fixture with a fixed clock and feed it packets from fbw_packet() through
 * fbw_arguments(), which keeps a pointer to the packet.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace fbw_test {
namespace {

namespace fbw = fbw_a32nx_sensor_coverage;
using test::keys_of;
using test::parse_json;

// Searches the table by name and throws on a miss, so a misspelled or removed sensor fails the
// test instead of giving a default definition. The result refers into the table and relies on the
// table outliving the call.
const ProfileSensorDefinition& definition(std::string_view name) {
  for (const ProfileSensorDefinition& d : fbw_a32nx_sensor_definitions()) {
    if (d.name == name) return d;
  }
  throw std::runtime_error("no definition " + std::string(name));
}

// Builds a detector that ignores its packet and gives the same verdict each time, so a test can
// vary hints and generations while the detection stays put. The captures are copies because the
// returned callable outlives the parameters.
FbwAircraftDetector detecting(std::optional<std::string> profile, bool exact, bool conflicted) {
  return [=](const Json&) { return FbwAircraftDetection{profile, exact, conflicted}; };
}

TEST(FbwA32nxDefinitions, TheTableSourcesFortyTwoSensorsFromTheConnectorsGenericVariables) {
  const auto& definitions = fbw_a32nx_sensor_definitions();
  ASSERT_EQ(definitions.size(), 151U);
  // Splits the table in two: 42 definitions have candidates, and the other 109 must carry the same
  // three "no source" texts. A sensor that gains a candidate therefore changes this count and
  // leaves the checks in the loop.
  std::size_t sourced = 0;
  for (const ProfileSensorDefinition& d : definitions) {
    if (!d.candidates.empty()) {
      ++sourced;
      continue;
    }
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.support_when_missing, "unsupported");
    EXPECT_EQ(d.source_confidence, "unknown");
    EXPECT_EQ(d.evidence, "no_verified_fbw_a32nx_connector_source");
  }
  EXPECT_EQ(sourced, 42U);
  for (const char* unsupported : {"true_airspeed", "wow", "slat_position", "engine_3_running", "reverser_1_deployed",
                                  "nav_light", "ap1", "engine_1_egt", "throttle_1"}) {
    EXPECT_TRUE(definition(unsupported).candidates.empty()) << unsupported;
  }

  const ProfileSensorDefinition& running = definition("engine_1_running");
  EXPECT_EQ(running.candidates, std::vector<std::string>{"GENERAL ENG COMBUSTION:1"});
  EXPECT_TRUE(running.exact_candidates.empty());
  EXPECT_FALSE(running.sample_attr.has_value());
  EXPECT_EQ(running.value_kind, "bool");
  EXPECT_EQ(running.fallback_policy, "verified_generic_simconnect");
  EXPECT_EQ(running.evidence, "existing_connector_generic_simconnect_contract");
  EXPECT_EQ(running.support_when_missing, "unavailable");
  EXPECT_EQ(running.source_confidence, "medium");
  EXPECT_EQ(running.freshness_class, "medium");

  // The same two selectors are listed as candidates, exact and unverified at once. That is why
  // support_when_missing is "unsupported" although candidates exist, unlike engine_1_running,
  // whose missing value is merely "unavailable".
  const ProfileSensorDefinition& strobe = definition("strobe_mode");
  const std::vector<std::string> strobe_candidates{"LIGHTING_STROBE_0", "STROBE_0_AUTO"};
  EXPECT_EQ(strobe.candidates, strobe_candidates);
  EXPECT_EQ(strobe.exact_candidates, strobe_candidates);
  EXPECT_EQ(strobe.unverified_candidates, strobe_candidates);
  EXPECT_EQ(strobe.value_kind, "number");
  EXPECT_EQ(strobe.min_value, 0);
  EXPECT_EQ(strobe.max_value, 2);
  EXPECT_EQ(strobe.freshness_class, "event");
  EXPECT_EQ(strobe.support_when_missing, "unsupported");
  EXPECT_EQ(strobe.unit, "mode");
  // Kind and unit are separate members: this value is handled as a number even though its unit
  // says bool, so neither may be derived from the other.
  EXPECT_EQ(definition("ped_no_mobile").value_kind, "number");
  EXPECT_EQ(definition("ped_no_mobile").unit, "bool");

  // The handle alone falls back on the sample's flap_ratio among these two. The left flap position
  // has no sample attribute, so a handle ratio cannot be passed off as a measured surface
  // position.
  EXPECT_FALSE(definition("flap_left_position").sample_attr.has_value());
  EXPECT_EQ(definition("flap_handle_ratio").sample_attr, "flap_ratio");
  for (const char* flap : {"flap_handle_ratio", "flap_left_position", "flap_right_position"}) {
    EXPECT_EQ(definition(flap).value_kind, "percent_ratio") << flap;
    EXPECT_EQ(definition(flap).source_confidence, "low") << flap;
    EXPECT_EQ(definition(flap).max_value, 1.0) << flap;
  }
  EXPECT_EQ(definition("latitude").freshness_class, "fast");
  EXPECT_EQ(definition("beacon").sample_attr, "beacon_on");
  EXPECT_EQ(definition("gear_handle_down").notes, "Handle command is not actual gear position.");
  EXPECT_EQ(definition("engine_2_fuel_flow").candidates, std::vector<std::string>{"ENG FUEL FLOW PPH:2"});
  EXPECT_EQ(definition("engine_2_fuel_flow").unit, "kg_s");

  const Json manifest = fbw_a32nx_sensor_manifest();
  ASSERT_EQ(manifest.size(), 151U);
  // Row 0 is read by index, so this also pins the manifest's order: the latitude entry comes
  // first.
  EXPECT_EQ(manifest[0]["real_validation_status"], "pending_controlled_fbw_a32nx_flight");
  EXPECT_EQ(manifest[0]["generic_sources"], parse_json(R"(["PLANE LATITUDE"])"));
  EXPECT_EQ(fbw_a32nx_coverage_config().adapter_label(), "FlyByWire A32NX");
}

// A name is tried exactly, then without regard to case, before the next name gets a turn. So
// AIRCRAFT_IDENTITY_GENERATION with 1 beats an exactly spelled identity_generation with 2 when the
// longer name is asked for first.
TEST(FbwA32nxIdentity, LookupTriesEachNameExactlyThenCaselesslyBeforeTheNext) {
  struct Row {
    const char* name;
    const char* packet;
    std::vector<std::string_view> names;
    // A null pointer means that no name matched. It differs from the text "null", where a member
    // was found and holds null, which ends the search and hides the 4 under the second name.
    const char* expected;  // nullptr: not found
  } rows[] = {
      {"capital initials", R"({"Aircraft_Identity_Generation": 7})", {"aircraft_identity_generation"}, "7"},
      {"exact null ends the search", R"({"aircraft_identity_generation": null, "identity_generation": 4})",
       {"aircraft_identity_generation", "identity_generation"}, "null"},
      {"first name caseless beats second exact", R"({"AIRCRAFT_IDENTITY_GENERATION": 1, "identity_generation": 2})",
       {"aircraft_identity_generation", "identity_generation"}, "1"},
      {"the later of two folded keys", R"({"Title": "a", "TITLE": "b"})", {"title"}, R"("b")"},
      {"none", R"({"x": 1})", {"title"}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json packet = parse_json(row.packet);
    // The names go in as a braced list, so the call is written out for one name and for two. A row
    // with three names would need another branch, since its third would be ignored here.
    const Json* found = row.names.size() == 1 ? fbw::lookup(packet, {row.names[0]})
                                              : fbw::lookup(packet, {row.names[0], row.names[1]});
    if (row.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, parse_json(row.expected));
    }
  }
  // A packet that is no mapping has no members to find, and the lookup answers as for a missing
  // name instead of throwing.
  EXPECT_EQ(fbw::lookup(parse_json("[1]"), {"title"}), nullptr);
}

// Numbers and texts follow different rules. The number 12.9 is cut to 12, while the text "12.0" is
// refused because it is not written as an integer; blanks around the digits and an underscore
// between them are accepted. Negative values, non-finite ones and 1e300, which no 64-bit integer
// can hold, count as absent, and true counts as 1.
TEST(FbwA32nxIdentity, SafeIntGivesNonNegativeIntegersOrAbsent) {
  struct Row {
    const char* value;
    std::optional<std::int64_t> expected;
  } rows[] = {
      {R"(" 12 ")", 12}, {R"("12.0")", std::nullopt}, {"12.9", 12},       {"-1", std::nullopt},
      {R"("-3")", std::nullopt}, {"0", 0},            {"true", 1},        {"null", std::nullopt},
      {R"({"a": 1})", std::nullopt}, {"Infinity", std::nullopt}, {"NaN", std::nullopt}, {R"("1_000")", 1000},
      {"1e300", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const Json value = parse_json(row.value);
    EXPECT_EQ(fbw::safe_int(&value), row.expected);
  }
  // A null pointer is what lookup() returns for a missing name, so its result can be passed on
  // without a check in between.
  EXPECT_EQ(fbw::safe_int(nullptr), std::nullopt);
}

// The two verdicts are independent. Generation 5 against source generation 6 spoils freshness
// only, and generation 4 against hint generation 3 spoils consistency only. A comparison needs
// both numbers: a source generation of -1 counts as absent, so it cannot make the identity stale.
TEST(FbwA32nxIdentity, FreshnessAndConsistencyRestOnTheRefreshStateAndTheGenerations) {
  struct Row {
    const char* packet;
    bool fresh;
    bool consistent;
  } rows[] = {
      {"{}", true, true},
      {R"({"aircraft_identity_refresh_state": "  STALE "})", false, true},
      {R"({"aircraft_identity_refresh_state": "ready"})", true, true},
      {R"({"aircraft_identity_refresh_state": 0, "identity_refresh_state": "loading"})", true, true},
      {R"({"identity_refresh_state": false})", true, true},
      {R"({"aircraft_identity_generation": 5, "aircraft_identity_source_generation": "5"})", true, true},
      {R"({"aircraft_identity_generation": 5, "aircraft_identity_source_generation": 6})", false, true},
      {R"({"aircraft_identity_generation": 5, "aircraft_identity_source_generation": -1})", true, true},
      {R"({"aircraft_identity_generation": 4, "runtime_adapter_hint_generation": 3})", true, false},
      {R"({"aircraft_identity_generation": 4, "connector_adapter_hint_generation": null,
           "runtime_adapter_hint_generation": 3})", true, true},
      {R"({"aircraft_identity_generation": null, "identity_generation": 4, "identity_source_generation": 9,
           "runtime_adapter_hint_generation": 3})", true, true},
  };
  // In the rows with two spellings, a first member that is present but unusable ends the search. A
  // refresh state of 0 hides "loading" in the second member, a null connector hint generation
  // hides the runtime one's 3, and a null aircraft_identity_generation hides the 4 that would
  // differ from both 9 and 3.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    const Json packet = parse_json(row.packet);
    EXPECT_EQ(fbw::identity_is_fresh(packet), row.fresh);
    EXPECT_EQ(fbw::generation_is_consistent(packet), row.consistent);
  }
}

// The variant is searched in one text made of the identity fields joined by blanks. "Airbus A320"
// followed by "neo" in the next field reads as "A320 neo" and matches; an empty field in between
// leaves two blanks, and the match is gone. A stale identity gives the unknown variant even when
// the title names the A32NX.
TEST(FbwA32nxIdentity, TheVariantComesFromFreshIdentityTextOnly) {
  struct Row {
    const char* packet;
    const char* variant;
  } rows[] = {
      {R"({"title": "FlyByWire A320neo"})", "a32nx"},
      {R"({"title": "Airbus A320 Neo"})", "a20n"},
      {R"({"aircraft_title": "Airbus A320", "title": "neo"})", "a20n"},  // straddles two fields
      {R"({"aircraft_title": "Airbus A320", "title": "", "aircraft_model": "neo"})", "unknown_fbw_a32nx"},
      {R"({"title": "FlyByWire A32NX", "aircraft_identity_refresh_state": "stale"})", "unknown_fbw_a32nx"},
      {R"({"aircraft_icao": "A20N"})", "a20n"},
      {R"({"publisher": "FLY BY WIRE Simulations"})", "a32nx"},
      {R"({"title": "Airbus A320"})", "unknown_fbw_a32nx"},
      {R"({"title": {"name": "A32NX"}})", "a32nx"},  // a nested value reads as its JSON text
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    EXPECT_EQ(detect_fbw_a32nx_variant(parse_json(row.packet)), row.variant);
  }
  // Eleven empty fields joined by single blanks leave ten blanks. In the next check one blank
  // precedes the title, three precede the model and ten precede the icao, which fixes the order of
  // the fields as well as how numbers and booleans are written.
  EXPECT_EQ(fbw::identity_text(Json::object()), std::string(10, ' '));
  EXPECT_EQ(fbw::identity_text(parse_json(R"({"title": 738, "icao": true, "model": 1e16})")),
            " 738  1e+16       true");
  EXPECT_EQ(fbw::normalized_text(nullptr), "");
  const Json big = parse_json("1e16");
  EXPECT_EQ(fbw::normalized_text(&big), "1e+16");
  EXPECT_EQ(detect_fbw_a32nx_variant(parse_json("[1, 2]")), "unknown_fbw_a32nx");
}

// Freshness and consistency come first: a stale identity or a mismatched hint generation refuses
// even an exact detection together with an FBW hint. Past them, either an exact detection without
// a conflict or a hint that names FBW is enough.
TEST(FbwA32nxIdentity, AnExactContextNeedsFreshConsistentIdentityAndAnExactDetectionOrAnFbwHint) {
  const auto exact_fbw = detecting("fbw_a32nx", true, false);
  const auto conflicted = detecting("fbw_a32nx", true, true);
  const auto other = detecting("pmdg737", true, false);
  struct Row {
    const char* name;
    const char* packet;
    // The rows borrow the three detectors above by address, so those have to stay alive until the
    // loop has run.
    const FbwAircraftDetector* detector;
    bool exact;
  } rows[] = {
      {"exact detection", "{}", &exact_fbw, true},
      {"conflicted, runtime hint in capitals", R"({"runtime_adapter_hint": "  FBW "})", &conflicted, true},
      {"runtime hint wins over the connector's", R"({"runtime_adapter_hint": "pmdg737",
                                                     "connector_adapter_hint": "fbw"})", &other, false},
      {"connector hint without a runtime one", R"({"connector_adapter_hint": "fbw_a32nx"})", &other, true},
      {"loading", R"({"aircraft_identity_refresh_state": "loading", "runtime_adapter_hint": "fbw_a32nx"})",
       &exact_fbw, false},
      {"stale generation", R"({"aircraft_identity_generation": 5, "aircraft_identity_source_generation": 6})",
       &exact_fbw, false},
      {"hint generation mismatch", R"({"aircraft_identity_generation": 5, "connector_adapter_hint_generation": 4,
                                       "runtime_adapter_hint": "fbw"})", &exact_fbw, false},
      {"not exact, no hint", "{}", &conflicted, false},
  };
  // The hint overrules a detection that fails to qualify, and the runtime hint is taken before the
  // connector's. With "pmdg737" as the runtime hint, the connector's "fbw" is not consulted;
  // without a runtime hint, the connector's "fbw_a32nx" is enough although the detector reports
  // another aircraft.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fbw::fbw_exact_context(parse_json(row.packet), *row.detector), row.exact);
  }
  // An empty detector is allowed and counts as no detection; with no hint either, the context is
  // not exact.
  EXPECT_FALSE(fbw::fbw_exact_context(Json::object(), {}));
}

TEST(FbwA32nxGuard, AZeroRadioHeightInFlightIsDroppedWithoutTouchingTheCallersData) {
  TelemetrySample airborne("msfs", 1.0);
  airborne.on_ground = false;
  airborne.radio_alt_ft = 0.0;
  airborne.ias_kts = 140.0;
  // Two spellings of one variable with different values. Removing just the zero would let a
  // caseless lookup find the 350 afterwards, so the guard removes both.
  const Json packet = parse_json(R"({"RADIO HEIGHT": 0, "radio height": 350, "PLANE LATITUDE": 1.0})");

  const FbwGuardedPacket guarded = fbw_safe_radio_altitude(&packet, &airborne);
  EXPECT_EQ(keys_of(guarded.payload), std::vector<std::string>{"PLANE LATITUDE"});  // both spellings go
  ASSERT_NE(guarded.sample, nullptr);
  // A different address shows that the radio height was cleared on a copy. The caller's sample
  // keeps its 0.0, and fields other than the height, such as the airspeed, carry over to the copy.
  EXPECT_NE(guarded.sample, &airborne);
  EXPECT_FALSE(guarded.sample->radio_alt_ft.has_value());
  EXPECT_EQ(guarded.sample->ias_kts, 140.0);
  EXPECT_EQ(airborne.radio_alt_ft, 0.0);
  EXPECT_TRUE(packet.contains("RADIO HEIGHT"));

  // Packet and sample are judged apart. The packet's zero is still removed, but a sample height of
  // 12 ft is credible, so the caller's own sample comes back without a copy.
  TelemetrySample high = airborne;
  high.radio_alt_ft = 12.0;
  const FbwGuardedPacket kept_sample = fbw_safe_radio_altitude(&packet, &high);
  EXPECT_FALSE(kept_sample.payload.contains("RADIO HEIGHT"));
  EXPECT_EQ(kept_sample.sample, &high);

  // The packet's own height sets the guard off. With 0.5 ft or no height in the packet, the
  // sample's airborne 0.0 does not, and the sample comes back as it was. The ground state is taken
  // from the sample if there is one, otherwise from the packet, where "0.7" is cut to 0 and means
  // airborne while the text "false" gives no state.
  struct Row {
    const char* name;
    const char* packet;
    std::optional<bool> sample_on_ground;  // nullopt: no sample
    bool fires;
  } rows[] = {
      {"on ground", R"({"RADIO HEIGHT": 0})", true, false},
      {"half a foot", R"({"RADIO HEIGHT": 0.5})", false, false},
      {"no radio height", R"({"PLANE LATITUDE": 1})", false, false},
      {"0.7 as text truncates to airborne", R"({"SIM ON GROUND": "0.7", "RADIO HEIGHT": -0.0})", std::nullopt, true},
      {"false as text is no state", R"({"SIM ON GROUND": "false", "RADIO HEIGHT": 0})", std::nullopt, false},
      {"the sample's state wins", R"({"SIM ON GROUND": 0, "RADIO HEIGHT": 0})", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json input = parse_json(row.packet);
    TelemetrySample sample("msfs", 1.0);
    sample.on_ground = row.sample_on_ground;
    sample.radio_alt_ft = 0.0;
    // The condition tests whether the optional holds a value, not whether that value is true, so a
    // row with false still passes a sample.
    const FbwGuardedPacket out = fbw_safe_radio_altitude(&input, row.sample_on_ground ? &sample : nullptr);
    EXPECT_EQ(out.payload.contains("RADIO HEIGHT"), !row.fires && input.contains("RADIO HEIGHT"));
    // The rows that pass a sample are rows where the guard must not fire, so the caller's own
    // pointer has to come back.
    if (row.sample_on_ground) {
      EXPECT_EQ(out.sample, &sample);
    }
  }
  EXPECT_EQ(fbw_safe_radio_altitude(nullptr, nullptr).payload, Json::object());
}

constexpr double kFbwNow = 1800000000.0;

// Starts from a packet that gives an exact FBW context through its runtime hint, then lays the
// extra members over it. An extra with the same key replaces the base value, which is how tests
// change the hint or the latitude.
Json fbw_packet(const char* extra = "{}") {
  Json packet = parse_json(R"({"title": "FlyByWire A320neo", "runtime_adapter_hint": "fbw_a32nx",
                               "aircraft_identity_generation": 4, "PLANE LATITUDE": 47.5, "LIGHTING_STROBE_0": 1})");
  const Json members = parse_json(extra);
  // Iterates over a named object because items() merely refers to it; called on a temporary, it
  // would leave the loop reading a destroyed value.
  for (const auto& [key, value] : members.items()) packet[key] = value;
  return packet;
}

CoveragePacketArguments fbw_arguments(const Json& packet, std::string effective = "fbw_a32nx",
                                      std::string configured = "fbw_a32nx") {
  CoveragePacketArguments arguments;
  // Stores the address, not a copy, so the packet must live until the record call has returned.
  // The tests keep their packets in local variables for this reason.
  arguments.payload = &packet;
  arguments.configured_profile = std::move(configured);
  arguments.effective_profile = std::move(effective);
  arguments.session_profile_locked = false;
  return arguments;
}

class FbwA32nxTracker : public ::testing::Test {
 protected:
  // The clock stands still, so the transitions a test counts come from changed packets and not
  // from elapsed time.
  FbwA32nxSensorCoverageTracker tracker_{{}, {}, [] { return kFbwNow; }};
};

// Two decisions are tested. A packet is recorded if the effective or the configured profile names
// this aircraft, otherwise an empty object comes back and nothing is stored. The adapter profile
// then becomes fbw_a32nx only with a matching effective profile and an exact context; an override
// of false takes it away, and an override of true cannot grant it.
TEST_F(FbwA32nxTracker, TheGateAllowsOnlyAnExactFbwContextAndAnOverrideOnlyWithdraws) {
  const Json exact = fbw_packet();
  const Json foreign = fbw_packet(R"({"runtime_adapter_hint": "pmdg737"})");
  struct Row {
    const char* name;
    const Json* packet;
    const char* effective;
    const char* configured;
    std::optional<bool> override_value;
    const char* adapter_profile;  // nullptr: refused
  } rows[] = {
      {"exact, in capitals with blanks", &exact, "  FBW_A32NX ", "default", std::nullopt, "fbw_a32nx"},
      {"exact, caller true", &exact, "fbw_a32nx", "default", true, "fbw_a32nx"},
      {"exact, caller false", &exact, "fbw_a32nx", "default", false, "unknown"},
      {"no exact context", &foreign, "fbw_a32nx", "default", std::nullopt, "unknown"},
      {"configured only, override true", &exact, "default", "fbw_a32nx", true, "unknown"},
      {"another aircraft", &exact, "fenix", "fenix", true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one tracker. Without this, the refused row would find the summary and
    // transitions of the row before it instead of empty ones.
    tracker_.clear();
    CoveragePacketArguments arguments = fbw_arguments(*row.packet, row.effective, row.configured);
    arguments.allowed_override = row.override_value;
    const Json recorded = tracker_.record_packet(arguments);
    if (row.adapter_profile == nullptr) {
      EXPECT_EQ(recorded, Json::object());
      EXPECT_EQ(tracker_.summary(), Json::object());
      EXPECT_EQ(tracker_.transitions(), Json::array());
      continue;
    }
    EXPECT_EQ(recorded["adapter_profile"], row.adapter_profile);
    const Json& latitude = recorded["groups"]["Flight State"][0];
    // Wrapping one side in std::string makes this a comparison of texts; two const char pointers
    // would be compared by address.
    EXPECT_EQ(latitude["support"], row.adapter_profile == std::string("fbw_a32nx") ? "supported" : "unavailable");
    EXPECT_EQ(tracker_.summary(), recorded);
  }
}

TEST_F(FbwA32nxTracker, TheSnapshotCarriesThePacketsGenerationAndTheIdentityVerdicts) {
  const Json packet = fbw_packet();
  CoveragePacketArguments arguments = fbw_arguments(packet, "  FBW_A32NX ", "default");
  // The argument says 9 and the packet says 4, so each 4 expected below shows that the packet's
  // generation was used.
  arguments.identity_generation = 9;  // the packet's own generation wins
  const Json recorded = tracker_.record_packet(arguments);

  const Json& detection = recorded["aircraft_detection"];
  EXPECT_EQ(keys_of(detection),
            (std::vector<std::string>{"configured_profile", "detected_profile", "effective_profile", "profile_lock",
                                      "variant", "identity_generation", "identity_fresh", "profile_consistency",
                                      "coverage_profile"}));
  EXPECT_EQ(detection["identity_generation"], 4);
  EXPECT_EQ(detection["identity_fresh"], true);
  EXPECT_EQ(detection["profile_consistency"], "consistent");
  EXPECT_EQ(detection["variant"], "a32nx");
  EXPECT_EQ(recorded["groups"]["Flight State"][0]["identity_generation"], 4);
  EXPECT_EQ(keys_of(recorded).back(), "real_validation_status");
  EXPECT_EQ(recorded["real_validation_status"], "pending_controlled_fbw_a32nx_flight");
  EXPECT_EQ(keys_of(tracker_.summary()).back(), "real_validation_status");
  // An unverified selector is observed, never selected.
  for (const Json& row : recorded["groups"]["Lights"]) {
    // The packet does contain LIGHTING_STROBE_0 with the value 1. The row must still read
    // unsupported, with a reason that tells an observed candidate from a missing one.
    if (row["name"] != "strobe_mode") continue;
    EXPECT_EQ(row["support"], "unsupported");
    EXPECT_EQ(row["reason"], "candidate_observed_semantic_evidence_pending");
  }

  const Json transitions = tracker_.transitions();
  // Within one packet the sensor events are written first and the context event last, so the back
  // of the list is the context and index 0 a sensor.
  const Json& context = transitions.back();
  EXPECT_EQ(context["schema"], "flyvane_v2.fbw_a32nx_sensor_transitions.v1");
  EXPECT_EQ(context["event"], "profile_context_first_observation");
  EXPECT_EQ(keys_of(context),
            (std::vector<std::string>{"schema", "event", "group", "observed_at", "configured_profile",
                                      "effective_profile", "coverage_profile", "identity_generation", "identity_fresh",
                                      "profile_consistency", "session_profile_locked"}));
  EXPECT_EQ(context["effective_profile"], "fbw_a32nx");
  EXPECT_EQ(context["identity_generation"], 4);
  EXPECT_EQ(transitions[0]["schema"], "flyvane_v2.fbw_a32nx_sensor_transitions.v1");
  EXPECT_EQ(transitions[0]["event"], "sensor_first_observation");

  // Only sensor values change: no new context event. A fresher identity: one.
  const std::size_t before = transitions.size();
  // The latitude goes from 47.5 to 47.6 and nothing else differs, so exactly one event, for that
  // sensor, may be added.
  const Json moved = fbw_packet(R"({"PLANE LATITUDE": 47.6})");
  (void)tracker_.record_packet(fbw_arguments(moved, "  FBW_A32NX ", "default"));
  Json after = tracker_.transitions();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back()["sensor"], "latitude");
  // Source generation 3 against generation 4 makes the identity stale. Returning to a fresh packet
  // must then give a context event even though that same context was seen at the start, because it
  // is compared with the one just before it.
  const Json stale = fbw_packet(R"({"aircraft_identity_source_generation": 3, "PLANE LATITUDE": 47.6})");
  (void)tracker_.record_packet(fbw_arguments(stale, "  FBW_A32NX ", "default"));
  const Json fresh_again = fbw_packet(R"({"PLANE LATITUDE": 47.6})");
  (void)tracker_.record_packet(fbw_arguments(fresh_again, "  FBW_A32NX ", "default"));
  after = tracker_.transitions();
  EXPECT_EQ(after.back()["event"], "profile_context_material_transition");
  EXPECT_EQ(after.back()["identity_fresh"], true);
}

// Absence is written in two ways: the detection block keeps the member with null, so its set of
// keys stays fixed, while rows and context events leave the member out.
TEST_F(FbwA32nxTracker, APacketWithoutAGenerationLeavesItOutOfRowsAndContext) {
  Json packet = fbw_packet();
  packet.erase("aircraft_identity_generation");
  const Json recorded = tracker_.record_packet(fbw_arguments(packet));
  EXPECT_TRUE(recorded["aircraft_detection"]["identity_generation"].is_null());
  EXPECT_FALSE(recorded["groups"]["Flight State"][0].contains("identity_generation"));
  EXPECT_FALSE(tracker_.transitions().back().contains("identity_generation"));

  const Json list = parse_json("[1]");  // no mapping: no exact context, still recorded
  const Json gated = tracker_.record_packet(fbw_arguments(list));
  EXPECT_EQ(gated["adapter_profile"], "unknown");
}

TEST(FbwA32nxReadings, TheBuilderGuardsTheRadioHeightAndStampsEveryRow) {
  TelemetrySample sample("msfs", 1.0);
  sample.on_ground = false;
  // Sample and packet both hold an airborne zero. If the builder cleared just one of them, the
  // other could still supply the radio altitude.
  sample.radio_alt_ft = 0.0;
  const Json packet = fbw_packet(R"({"RADIO HEIGHT": 0})");
  ProfileSensorReadingsArguments arguments{.payload = &packet,
                                           .sample = &sample,
                                           .effective_profile = "fbw_a32nx",
                                           .observed_epoch = kFbwNow};
  const Json document = build_fbw_a32nx_sensor_readings(arguments).to_dict();
  EXPECT_EQ(document["adapter_profile"], "fbw_a32nx");  // by the runtime hint, without a detector
  const Json& detection = document["aircraft_detection"];
  const std::vector<std::string> keys = keys_of(detection);
  // The four members that belong to this adapter come after the shared ones, so the last four keys
  // are compared without pinning those before them.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"identity_generation", "identity_fresh", "profile_consistency",
                                      "coverage_profile"}));
  for (const auto& [group, rows] : document["groups"].items()) {
    for (const Json& row : rows) {
      ASSERT_EQ(keys_of(row).back(), "identity_generation");
      EXPECT_EQ(row["identity_generation"], 4);
    }
  }
  const Json& radio = document["groups"]["Flight State"][4];
  // Asserts the name before the support, so a reordered table fails here and not with a misleading
  // verdict about another sensor.
  ASSERT_EQ(radio["name"], "radio_altitude");
  EXPECT_NE(radio["support"], "supported");  // neither the packet's 0 nor the sample's

  arguments.allowed_override = false;  // an override only withdraws
  EXPECT_EQ(build_fbw_a32nx_sensor_readings(arguments).to_dict()["adapter_profile"], "unknown");
  // Source generation 1 against the packet's 4 makes the identity stale. The runtime hint, an
  // exact detector and an override of true are then all present, and together they still do not
  // open the gate.
  const Json stale = fbw_packet(R"({"aircraft_identity_source_generation": 1})");
  arguments.payload = &stale;
  arguments.allowed_override = true;
  const Json gated = build_fbw_a32nx_sensor_readings(arguments, detecting("fbw_a32nx", true, false)).to_dict();
  EXPECT_EQ(gated["adapter_profile"], "unknown");
  EXPECT_EQ(gated["aircraft_detection"]["identity_fresh"], false);
}

}  // namespace
}  // namespace fbw_test
}  // namespace flyvane_v2::core
