/*
 * Checks a tracker that turns telemetry packets of one aircraft profile into a JSON coverage
 * snapshot and keeps a bounded history of material changes. Most tests build a sample with
 * tu154_sample(), wrap it with inputs(), feed it to record_packet() and inspect the returned
 * snapshot, while summary() and transitions() read the kept state back. Observation times, change
 * counts and transitions build up inside one tracker, so the order of packets matters wherever a
 * test feeds several. That state is dropped by a new identity generation, by a packet that fails
 * the profile gate, or by clear().
 */
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/numbers.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using Reals = std::vector<std::optional<double>>;
using Flags = std::vector<std::optional<bool>>;

using ::flyvane_v2::test::kNaN;
// A whole second, so times built from it print without a fraction unless a test adds one.
constexpr double kEpoch = 1767225600.0;  // 2026-01-01T00:00:00Z

// The baseline packet. Each caller gets its own copy and alters single fields, so the expected
// counts and key lists below depend on exactly which fields are set here; setting one more would
// add a key to first_observation in the layout test.
TelemetrySample tu154_sample() {
  TelemetrySample s("xplane", 1.0);
  // The middle of the three engines is unset in both lists, in line with the expected
  // observed_count of 2 out of 3 and the status "degraded".
  s.engine_running = Flags{true, std::nullopt, false};
  s.engine_n1_pct = Reals{60.0, std::nullopt, 20.0};
  s.engine_coverage_complete = false;
  s.flap_detent_deg = 15;
  s.radio_alt_ft = 250.0;
  s.radio_altitude_status = "supported";
  s.radio_altitude_source = "sim/custom/misc/rv5_alt_left";
  s.reverser_source = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]";
  s.flap_source = "sim/custom/controll/flaps_lever";
  s.beacon_on = true;
  // Only speedbrake_armed and late belong in the snapshot's unsupported list. The entry odd is a
  // bare text instead of a mapping with a status, armed_case differs in letter case, and slats has
  // another status.
  s.aircraft_capabilities = Json{{"profile", "felis_tu154"},
                                 {"speedbrake_armed", {{"status", "unsupported"}}},
                                 {"slats", {{"status", "degraded"}}},
                                 {"odd", "unsupported"},
                                 {"armed_case", {{"status", "Unsupported"}}},
                                 {"late", {{"status", "unsupported"}}}};
  return s;
}

// Stores the addresses of payload and sample, not copies, so both must live until record_packet()
// returns. A temporary payload is fine when this call is nested inside record_packet(...), because
// it lasts to the end of that full expression; a test that keeps the result in a variable needs a
// named payload. The defaults pass the profile gate, and std::nullopt stands for an unset profile.
FelisTu154CoverageInputs inputs(const Json& payload, const TelemetrySample& sample, double epoch = kEpoch,
                                std::optional<std::string> profile = std::string("felis_tu154")) {
  FelisTu154CoverageInputs in;
  in.payload = &payload;
  in.sample = &sample;
  in.effective_profile = std::move(profile);
  in.observed_epoch = epoch;
  return in;
}

using ::flyvane_v2::test::keys_of;

// The first packet on a fresh tracker opens a transition even though there is nothing to compare
// it with. Key lists are compared as ordered vectors and blocks as dumped text, so moving a key
// fails as surely as dropping one.
TEST(FelisTu154Coverage, SnapshotLayoutAndFirstTransition) {
  FelisTu154SensorCoverageTracker tracker;
  const TelemetrySample sample = tu154_sample();
  const Json payload = Json{{"aircraft_identity_generation", 3}, {"profile_generation", 8}};
  FelisTu154CoverageInputs in = inputs(payload, sample);
  in.detected_profile = "felis_tu154";
  in.session_profile_locked = true;
  const Json snapshot = tracker.record_packet(in);

  EXPECT_EQ(keys_of(snapshot),
            (std::vector<std::string>{"schema", "generated_at_utc", "profile", "configured_profile", "detected_profile",
                                      "effective_profile", "session_profile_locked", "profile_application", "identity",
                                      "engine_model", "capabilities", "values", "coverage_tracker", "unsupported",
                                      "transition_count"}));
  EXPECT_EQ(snapshot["schema"], "flyvane_v2.felis_tu154_sensor_coverage.v1");
  EXPECT_EQ(snapshot["generated_at_utc"], "2026-01-01T00:00:00Z");
  // The test sets no configured profile and no profile application, so "default" and the empty
  // object below are what a caller gets when leaving them out.
  EXPECT_EQ(snapshot["configured_profile"], "default");
  EXPECT_EQ(snapshot["detected_profile"], "felis_tu154");
  EXPECT_EQ(snapshot["session_profile_locked"], true);
  EXPECT_EQ(snapshot["profile_application"], Json::object());
  // Only the two generations come from this payload. The other entries show their empty forms,
  // null for single values and [] for lists, because the tracker was built without a detection
  // function and the payload names no aircraft file.
  EXPECT_EQ(snapshot["identity"].dump(),
            R"({"icao":null,"author":null,"description":null,"safe_acf_basename":null,"selected_profile":null,)"
            R"("detection_reason":null,"signature_datarefs_present":[],"signature_groups":[],)"
            R"("identity_generation":3,"profile_generation":8})");
  EXPECT_EQ(snapshot["engine_model"].dump(),
            R"({"expected_count":3,"observed_count":2,"coverage_complete":false,"status":"degraded"})");
  EXPECT_EQ(keys_of(snapshot["values"]), (std::vector<std::string>{"engine_running",
                                                                   "engine_n1_pct",
                                                                   "engine_n2_pct",
                                                                   "engine_egt_c",
                                                                   "engine_fuel_flow",
                                                                   "engine_coverage_complete",
                                                                   "reverser_deploy_ratio",
                                                                   "flap_detent_deg",
                                                                   "flap_inner_deg",
                                                                   "flap_middle_deg",
                                                                   "slat_ratio",
                                                                   "spoiler_inner_deg",
                                                                   "spoiler_middle_deg",
                                                                   "radio_altitude_ft",
                                                                   "radio_altitude_status",
                                                                   "nav_lights",
                                                                   "beacon",
                                                                   "seatbelt",
                                                                   "no_smoking",
                                                                   "absu_stabilization",
                                                                   "loc_mode",
                                                                   "gs_mode",
                                                                   "transponder_powered",
                                                                   "gross_weight_kg",
                                                                   "fuel_total_kg"}));
  EXPECT_EQ(snapshot["values"]["engine_running"].dump(), "[true,null,false]");
  EXPECT_EQ(snapshot["values"]["nav_lights"], nullptr);
  const Json& tracker_block = snapshot["coverage_tracker"];
  EXPECT_EQ(
      keys_of(tracker_block),
      (std::vector<std::string>{"first_observation", "latest_observation", "value_changes", "dataref_source_selected",
                                "fallback_activation", "stale_sources", "malformed_fields", "expected_engine_channels",
                                "observed_engine_channels", "coverage_complete"}));
  // Only set values are booked, in table order.
  EXPECT_EQ(keys_of(tracker_block["first_observation"]),
            (std::vector<std::string>{"engine_running", "engine_n1_pct", "engine_coverage_complete", "flap_detent_deg",
                                      "radio_altitude_ft", "radio_altitude_status", "beacon"}));
  // Seeing a value for the first time is an observation and not a change, so the map is empty
  // instead of holding zeros.
  EXPECT_EQ(tracker_block["value_changes"], Json::object());
  EXPECT_EQ(tracker_block["dataref_source_selected"].dump(),
            R"({"radio_altitude":"sim/custom/misc/rv5_alt_left",)"
            R"("reversers":"sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]",)"
            R"("flaps":"sim/custom/controll/flaps_lever"})");
  // The flag depends on which source the sample names: rv5_alt_left gives false here, while the
  // radio_altimeter_height_ft_pilot source used in MaterialChangesOnly gives true.
  EXPECT_EQ(tracker_block["fallback_activation"].dump(), R"({"radio_altitude":false})");
  EXPECT_EQ(tracker_block["observed_engine_channels"], 2);
  EXPECT_EQ(snapshot["unsupported"].dump(), R"(["speedbrake_armed","late"])");
  EXPECT_EQ(snapshot["transition_count"], 1);

  const Json transitions = tracker.transitions();
  ASSERT_EQ(transitions.size(), 1u);
  EXPECT_EQ(keys_of(transitions[0]), (std::vector<std::string>{"schema", "observed_at_utc", "profile", "material"}));
  EXPECT_EQ(transitions[0]["schema"], "flyvane_v2.felis_tu154_sensor_transitions.v1");
  EXPECT_EQ(transitions[0]["observed_at_utc"], "2026-01-01T00:00:00Z");
  // These parts decide whether a packet opens a new transition. Selected sources, capabilities and
  // identity are absent, which is why a change in those alone adds no record.
  EXPECT_EQ(keys_of(transitions[0]["material"]),
            (std::vector<std::string>{"profile", "values", "stale", "malformed", "fallback", "coverage_complete"}));
  // summary() gives back the snapshot of the latest packet, equal to what record_packet() returned
  // for it.
  EXPECT_EQ(tracker.summary(), snapshot);
}

// The normaliser's typed capabilities are read by member: the same document as their
// mapping, and only a vocabulary "unsupported" is listed (a text outside the vocabulary,
// whatever its case, is not).
TEST(FelisTu154Coverage, TypedCapabilitiesReadAsTheirMapping) {
  FelisTu154Capabilities caps;
  caps.profile = "felis_tu154";
  FelisTu154Capability armed;
  armed.status = EvidenceStatus::unsupported;
  armed.freshness = "per_value_timestamp";
  armed.confidence = EvidenceConfidence::none;
  armed.limitation_reason = "no_proven_dataref";
  // Starts as a copy of armed, so freshness, confidence and limitation reason are shared and only
  // the fields set below differ. The status can hold either an enumerator or a free text; this one
  // holds a text that is not in the vocabulary.
  FelisTu154Capability flaps = armed;
  flaps.status = std::string("Unsupported");
  flaps.units = "deg";
  flaps.detents_deg = std::vector<std::int64_t>{0, 15};
  FelisTu154Capability engines = armed;
  engines.status = EvidenceStatus::degraded;
  engines.expected_count = 3;
  engines.observed_count = 2;
  caps.systems = {{"speedbrake_armed", armed}, {"flaps", flaps}, {"engines", engines}};

  TelemetrySample typed = tu154_sample();
  typed.aircraft_capabilities = Evidence::of(caps);
  TelemetrySample mapping = tu154_sample();
  mapping.aircraft_capabilities = caps.to_json();
  const Json payload = Json::object();
  // Two trackers, so that neither packet is compared with the history of the other form.
  FelisTu154SensorCoverageTracker a;
  FelisTu154SensorCoverageTracker b;
  const Json from_typed = a.record_packet(inputs(payload, typed));
  const Json from_mapping = b.record_packet(inputs(payload, mapping));
  EXPECT_EQ(from_typed["unsupported"].dump(), R"(["speedbrake_armed"])");
  EXPECT_EQ(from_typed["unsupported"], from_mapping["unsupported"]);
  EXPECT_EQ(from_typed["capabilities"], from_mapping["capabilities"]);
  // Unset source, units and fallback are written as null, but an unset detents_deg is left out
  // altogether: the key is missing here and present for flaps, where it was set.
  EXPECT_EQ(from_typed["capabilities"]["engines"].dump(),
            R"({"status":"degraded","source":null,"units":null,"freshness":"per_value_timestamp","confidence":"none",)"
            R"("fallback":null,"limitation_reason":"no_proven_dataref","expected_count":3,"observed_count":2})");
  EXPECT_EQ(from_typed["capabilities"]["flaps"]["detents_deg"].dump(), "[0,15]");
}

// The gate ignores surrounding blanks and letter case. A packet that fails it does more than
// return an empty object: it also wipes the summary and the transitions, so no data of the earlier
// aircraft remains readable.
TEST(FelisTu154Coverage, GateClearsOnAnyOtherProfileOrMissingSample) {
  struct Row {
    const char* name;
    std::optional<std::string> profile;
    bool with_sample;
    bool passes;
  };
  const std::vector<Row> rows = {
      {"exact", "felis_tu154", true, true},          {"blanks and case", "  FELIS_Tu154 \n", true, true},
      {"another aircraft", "felis742", true, false}, {"unset profile", std::nullopt, true, false},
      {"no sample", "felis_tu154", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FelisTu154SensorCoverageTracker tracker;
    const TelemetrySample sample = tu154_sample();
    const Json payload = Json::object();
    // Fills the tracker with one accepted packet first. Without it the empty results expected of
    // the failing rows would prove nothing, since a fresh tracker has no history to clear.
    ASSERT_FALSE(tracker.record_packet(inputs(payload, sample)).empty());
    FelisTu154CoverageInputs in = inputs(payload, sample, kEpoch + 1, row.profile);
    if (!row.with_sample) in.sample = nullptr;
    const Json snapshot = tracker.record_packet(in);
    if (row.passes) {
      EXPECT_EQ(snapshot["effective_profile"], *row.profile);  // kept as given
      EXPECT_FALSE(tracker.transitions().empty());
    } else {
      EXPECT_EQ(snapshot, Json::object());
      EXPECT_EQ(tracker.summary(), Json::object());
      EXPECT_EQ(tracker.transitions(), Json::array());
    }
  }
}

// The blocks share one tracker and one sample that is altered step by step, so they cannot be
// reordered or run alone. The transition count goes 1, 1, 2, 2, 3, 4 through the blocks that check
// it.
TEST(FelisTu154Coverage, MaterialChangesOnly) {
  FelisTu154SensorCoverageTracker tracker;
  TelemetrySample sample = tu154_sample();
  const Json payload = Json::object();
  tracker.record_packet(inputs(payload, sample, kEpoch));

  {
    SCOPED_TRACE("the same packet again moves only the times");
    // Material is equal to the last record, so no transition is added. The first observation keeps
    // the original time and only the latest one moves.
    const Json again = tracker.record_packet(inputs(payload, sample, kEpoch + 1.5));
    EXPECT_EQ(again["transition_count"], 1);
    EXPECT_EQ(again["generated_at_utc"], "2026-01-01T00:00:01.500000Z");
    EXPECT_EQ(again["coverage_tracker"]["first_observation"]["radio_altitude_ft"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(again["coverage_tracker"]["latest_observation"]["radio_altitude_ft"], "2026-01-01T00:00:01.500000Z");
  }
  {
    SCOPED_TRACE("a move below the fourth decimal is no change");
    // Rounded to four decimals this is 250.0, the value already on record, so neither the
    // transition count nor value_changes moves.
    sample.radio_alt_ft = 250.00001;
    const Json snapshot = tracker.record_packet(inputs(payload, sample, kEpoch + 2));
    EXPECT_EQ(snapshot["transition_count"], 1);
    EXPECT_FALSE(snapshot["coverage_tracker"]["value_changes"].contains("radio_altitude_ft"));
  }
  {
    SCOPED_TRACE("a move of the rounded value is one");
    // This is 250.0001 after rounding and differs from 250.0, so it counts once as a value change
    // and opens the second transition.
    sample.radio_alt_ft = 250.0001;
    const Json snapshot = tracker.record_packet(inputs(payload, sample, kEpoch + 3));
    EXPECT_EQ(snapshot["transition_count"], 2);
    EXPECT_EQ(snapshot["coverage_tracker"]["value_changes"]["radio_altitude_ft"], 1);
    EXPECT_EQ(snapshot["values"]["radio_altitude_ft"], 250.0001);
  }
  {
    SCOPED_TRACE("selected sources, capabilities and identity alone make no transition");
    sample.flap_source = "other";
    sample.aircraft_capabilities = Json{{"profile", "felis_tu154"}};
    // The generation "x" cannot be read as a number and so does not count as a new one. Had it
    // reset the history, the count below would be 1 instead of 2.
    const Json with_identity = Json{{"aircraft_identity_generation", "x"}, {"acf_basename", "Tu154.acf"}};
    const Json snapshot = tracker.record_packet(inputs(with_identity, sample, kEpoch + 4));
    EXPECT_EQ(snapshot["transition_count"], 2);
  }
  {
    SCOPED_TRACE("the fallback flag alone makes one");
    sample.radio_altitude_source = "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot";
    const Json snapshot = tracker.record_packet(inputs(payload, sample, kEpoch + 5));
    EXPECT_EQ(snapshot["coverage_tracker"]["fallback_activation"]["radio_altitude"], true);
    EXPECT_EQ(snapshot["transition_count"], 3);
    EXPECT_EQ(tracker.transitions()[2]["material"]["fallback"], true);
  }
  {
    SCOPED_TRACE("so does the effective profile's letter case");
    // The gate accepts this spelling, but material holds the profile as given, so the comparison
    // sees a different text and opens a record.
    const Json snapshot = tracker.record_packet(inputs(payload, sample, kEpoch + 6, "Felis_Tu154"));
    EXPECT_EQ(snapshot["transition_count"], 4);
    EXPECT_EQ(tracker.transitions()[3]["material"]["profile"], "Felis_Tu154");
  }
  {
    SCOPED_TRACE("a value that goes unset and returns with the same form counts no change");
    sample.beacon_on.reset();
    // An unset value is not compared; the last set form is kept, and true after true is no change.
    // The profile also returns to its default spelling in this packet, which is itself material,
    // so the block checks the beacon entries and not the transition count.
    tracker.record_packet(inputs(payload, sample, kEpoch + 7));
    sample.beacon_on = true;
    const Json snapshot = tracker.record_packet(inputs(payload, sample, kEpoch + 8));
    EXPECT_FALSE(snapshot["coverage_tracker"]["value_changes"].contains("beacon"));
    EXPECT_EQ(snapshot["coverage_tracker"]["latest_observation"]["beacon"], "2026-01-01T00:00:08Z");
  }
}

// A NaN or infinite number still counts as observed: it gets an observation time and can count as
// a change, but the document shows null in its place and its field is listed as malformed.
TEST(FelisTu154Coverage, NonFiniteValuesAreMalformedAndNeverInTheDocument) {
  FelisTu154SensorCoverageTracker tracker;
  TelemetrySample sample = tu154_sample();
  // A NaN generation is no usable generation, so the second packet keeps the history and
  // transitions()[1] exists below.
  const Json payload = Json{{"aircraft_identity_generation", kNaN}};
  tracker.record_packet(inputs(payload, sample, kEpoch));
  sample.radio_alt_ft = kNaN;
  sample.gross_weight_kg = -std::numeric_limits<double>::infinity();
  // A NaN inside a list becomes null in its slot, yet engine_n1_pct is not among the malformed
  // fields expected below; only the two single values are.
  sample.engine_n1_pct = Reals{kNaN, 1.0, 2.0};
  Json application = Json{{"ratio", kNaN}, {"ok", 1.5}};
  FelisTu154CoverageInputs in = inputs(payload, sample, kEpoch + 1);
  // Held by address like the payload and the sample, so application must outlive the call.
  in.profile_application = &application;
  const Json snapshot = tracker.record_packet(in);

  const Json& block = snapshot["coverage_tracker"];
  // Sorted by name and not in the order of the values block, where radio_altitude_ft comes before
  // gross_weight_kg.
  EXPECT_EQ(block["malformed_fields"].dump(), R"(["gross_weight_kg","radio_altitude_ft"])");
  EXPECT_EQ(snapshot["values"]["radio_altitude_ft"], nullptr);
  EXPECT_EQ(snapshot["values"]["engine_n1_pct"].dump(), "[null,1.0,2.0]");
  EXPECT_EQ(block["latest_observation"]["radio_altitude_ft"], "2026-01-01T00:00:01Z");
  EXPECT_EQ(block["first_observation"]["gross_weight_kg"], "2026-01-01T00:00:01Z");
  // Going from 250.0 to NaN is one change. The gross weight was unset before, so this packet is
  // its first observation.
  EXPECT_EQ(block["value_changes"]["radio_altitude_ft"], 1);
  EXPECT_EQ(snapshot["profile_application"].dump(), R"({"ratio":null,"ok":1.5})");
  EXPECT_EQ(snapshot["identity"]["identity_generation"], nullptr);
  EXPECT_EQ(tracker.transitions()[1]["material"]["malformed"].dump(), R"(["gross_weight_kg","radio_altitude_ft"])");
}

// The profile application is copied into the snapshot in a bounded form: at most 8 list elements,
// 32 mapping entries, 80 characters per key and four decimals per float.
TEST(FelisTu154Coverage, MadeSafeFormBoundsListsMappingsKeysAndFloats) {
  FelisTu154SensorCoverageTracker tracker;
  const TelemetrySample sample = tu154_sample();
  const Json payload = Json::object();
  Json application = Json::object();
  application["list"] = Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Must come down to 2.0 and not go up to 2.0001.
  application["float"] = 2.00005;
  application["text"] = std::string(300, 'x');
  application["nested"] = Json{{"deep", Json::array({1.23456789})}};
  application[std::string(90, 'k')] = 1;
  application[std::string(80, 'k') + "other"] = 2;  // shortens to the same key: later wins
  // Six entries stand before these, so the limit of 32 is reached with extra25 and extra26 is the
  // first one left out. This relies on the mapping keeping its insertion order.
  for (int i = 0; i < 40; ++i) application["extra" + std::to_string(i)] = i;
  FelisTu154CoverageInputs in = inputs(payload, sample);
  in.profile_application = &application;
  const Json safe = tracker.record_packet(in)["profile_application"];
  EXPECT_EQ(safe.size(), 31u);  // 32 entries taken, two of them under one shortened key
  EXPECT_EQ(safe["list"].dump(), "[0,1,2,3,4,5,6,7]");
  EXPECT_EQ(safe["float"], 2.0);
  EXPECT_EQ(safe["text"].get<std::string>().size(), 300u);  // texts are not shortened
  // Rounding also reaches floats inside nested mappings and lists.
  EXPECT_EQ(safe["nested"].dump(), R"({"deep":[1.2346]})");
  EXPECT_EQ(safe[std::string(80, 'k')], 2);
  EXPECT_TRUE(safe.contains("extra25"));
  EXPECT_FALSE(safe.contains("extra26"));
}

TEST(FelisTu154Coverage, StaleSources) {
  FelisTu154SensorCoverageTracker tracker;
  const TelemetrySample sample = tu154_sample();
  // A source is stale only when its entry is a mapping whose fresh flag is the boolean false. A
  // missing flag, null, the number 0 and an entry that is not a mapping do not count. Here b is
  // given before a to show that the result is sorted.
  Json freshness = Json{{"b", {{"fresh", false}}},   {"a", {{"fresh", false}}},           {"ok", {{"fresh", true}}},
                        {"no_flag", Json::object()}, {"null_flag", {{"fresh", nullptr}}}, {"zero", {{"fresh", 0}}},
                        {"not_mapping", false}};
  Json snapshot = tracker.record_packet(inputs(Json{{"_field_freshness", freshness}}, sample));
  EXPECT_EQ(snapshot["coverage_tracker"]["stale_sources"].dump(), R"(["a","b"])");

  Json many = Json::object();
  // Starting at 100 gives all names three digits, so text order equals number order. Of the 70
  // names s100 to s169 the first 64 are kept, which ends at s163.
  for (int i = 0; i < 70; ++i) many["s" + std::to_string(100 + i)] = Json{{"fresh", false}};
  snapshot = tracker.record_packet(inputs(Json{{"_field_freshness", many}}, sample, kEpoch + 1));
  // Refers into snapshot, so it must be read before the next packet is assigned over it.
  const Json& stale = snapshot["coverage_tracker"]["stale_sources"];
  ASSERT_EQ(stale.size(), 64u);
  EXPECT_EQ(stale.front(), "s100");
  EXPECT_EQ(stale.back(), "s163");

  // A freshness entry that is a list and not a mapping yields an empty result; the 64 names of the
  // previous packet are not carried over.
  snapshot = tracker.record_packet(inputs(Json{{"_field_freshness", Json::array({"x"})}}, sample, kEpoch + 2));
  EXPECT_EQ(snapshot["coverage_tracker"]["stale_sources"], Json::array());
}

TEST(FelisTu154Coverage, IdentityGenerationResetsHistory) {
  const TelemetrySample sample = tu154_sample();
  struct Row {
    const char* name;
    Json second;  // payload of the second packet (the first carries generation 3)
    bool resets;
  };
  // The generation is read as an integer before it is compared with 3: blanks around a text are
  // ignored, 3.9 is cut to 3, and true counts as 1 and therefore as new. The text "3.0" is no
  // integer, and an unreadable or absent generation keeps the history. If an identity record is
  // present, only its own generation counts, so the top-level 9 beside it has no effect.
  const std::vector<Row> rows = {
      {"same generation", Json{{"aircraft_identity_generation", 3}}, false},
      {"same as text", Json{{"aircraft_identity_generation", " 3 "}}, false},
      {"same as float", Json{{"aircraft_identity_generation", 3.9}}, false},
      {"no generation", Json::object(), false},
      {"junk text", Json{{"aircraft_identity_generation", "3.0"}}, false},
      {"identity record without generation hides the top level",
       Json{{"_aircraft_identity", {{"state", "stable"}}}, {"aircraft_identity_generation", 9}}, false},
      {"new generation", Json{{"aircraft_identity_generation", 4}}, true},
      {"new generation as boolean", Json{{"aircraft_identity_generation", true}}, true},
      {"new generation in the identity record", Json{{"_aircraft_identity", {{"identity_generation", "5"}}}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FelisTu154SensorCoverageTracker tracker;
    TelemetrySample changed = sample;
    tracker.record_packet(inputs(Json{{"aircraft_identity_generation", 3}}, sample, kEpoch));
    changed.radio_alt_ft = 900.0;
    tracker.record_packet(inputs(Json{{"aircraft_identity_generation", 3}}, changed, kEpoch + 1));
    // The radio altitude goes 250, 900 and back to 250. Material is compared with the latest
    // record only, so the return is a third transition when history is kept. On a reset the old
    // state is dropped before this packet is booked, which leaves one transition, a new first
    // observation and no changes.
    const Json snapshot = tracker.record_packet(inputs(row.second, sample, kEpoch + 2));
    const Json& first = snapshot["coverage_tracker"]["first_observation"];
    if (row.resets) {
      EXPECT_EQ(snapshot["transition_count"], 1);
      EXPECT_EQ(first["radio_altitude_ft"], "2026-01-01T00:00:02Z");
      EXPECT_EQ(snapshot["coverage_tracker"]["value_changes"], Json::object());
    } else {
      EXPECT_EQ(snapshot["transition_count"], 3);
      EXPECT_EQ(first["radio_altitude_ft"], "2026-01-01T00:00:00Z");
    }
    // The snapshot shows the payload's top-level entry as it came.
    const Json* top =
        row.second.contains("aircraft_identity_generation") ? &row.second["aircraft_identity_generation"] : nullptr;
    // Reading the generation for the reset does not alter what is shown: " 3 " and 3.9 appear
    // unchanged, and so does the 9 that the reset ignored. A generation found only in the identity
    // record resets the history but shows as null here.
    EXPECT_EQ(snapshot["identity"]["identity_generation"], top != nullptr ? *top : Json(nullptr));
  }
}

TEST(FelisTu154Coverage, HistoryKeepsTheNewest512) {
  FelisTu154SensorCoverageTracker tracker;
  TelemetrySample sample = tu154_sample();
  const Json payload = Json::object();
  Json snapshot;
  // Each packet has a new flap value, so 513 transitions are opened with values 0 to 512. The
  // oldest one, value 0, falls out.
  for (int i = 0; i < 513; ++i) {
    sample.flap_detent_deg = i;
    snapshot = tracker.record_packet(inputs(payload, sample, kEpoch + i));
  }
  // The count is the size of the kept history and not a running total, so it stops at 512.
  EXPECT_EQ(snapshot["transition_count"], 512);
  const Json all = tracker.transitions();
  ASSERT_EQ(all.size(), 512u);
  EXPECT_EQ(all.front()["material"]["values"]["flap_detent_deg"], 1);
  EXPECT_EQ(all.back()["material"]["values"]["flap_detent_deg"], 512);
  // With a limit, transitions() returns the newest records, still oldest first: 128 records ending
  // at value 512 start at 512 - 128 + 1 = 385.
  const Json newest = tracker.transitions(felis_tu154_sensor_coverage::DIAGNOSTIC_TRANSITIONS);
  ASSERT_EQ(newest.size(), 128u);
  EXPECT_EQ(newest.front()["material"]["values"]["flap_detent_deg"], 385);
  EXPECT_EQ(newest.back(), all.back());
}

TEST(FelisTu154Coverage, AcfBasename) {
  struct Row {
    const char* name;
    Json payload;
    Json expected;
  };
  // Payload keys are tried in a fixed order, and the first value that is not empty is used; a NUL
  // counts as a blank. Both slash kinds separate components, and the last component is taken. A
  // bare "C:\" has none, and this gives an empty text without trying the next key, while no usable
  // key at all gives null. The split literal keeps the compiler from reading \015 as one octal
  // escape, and the explicit lengths keep the text from ending at the NUL.
  const std::vector<Row> rows = {
      {"none", Json::object(), nullptr},
      {"plain", Json{{"acf_basename", "Tu154.acf"}}, "Tu154.acf"},
      {"blank and NUL first key skipped",
       Json{{"aircraft_path_basename", std::string(" \0 ", 3)}, {"acf_basename", "Tu154M.acf"}}, "Tu154M.acf"},
      {"false and zero count as empty",
       Json{{"aircraft_path_basename", false}, {"acf_basename", 0}, {"aircraft_package", "pkg"}}, "pkg"},
      {"Windows path", Json{{"aircraft_path_basename", R"(C:\X-Plane 12\Aircraft\Tu154\Tu154M.acf)"}}, "Tu154M.acf"},
      {"trailing separators", Json{{"acf_basename", "/Aircraft/Tu154//"}}, "Tu154"},
      {"no last component ends the search", Json{{"aircraft_path_basename", "C:\\"}, {"acf_basename", "x.acf"}}, ""},
      {"NUL inside a name",
       Json{{"package_name", std::string("Tu\0"
                                         "154",
                                         6)}},
       "Tu 154"},
      {"a number is written as text", Json{{"package_name", 154}}, "154"},
      {"long names are cut", Json{{"package_name", std::string(200, 'n')}}, std::string(160, 'n')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FelisTu154SensorCoverageTracker tracker;
    const TelemetrySample sample = tu154_sample();
    EXPECT_EQ(tracker.record_packet(inputs(row.payload, sample))["identity"]["safe_acf_basename"], row.expected);
  }
}

TEST(FelisTu154Coverage, DetectionTraceFeedsTheIdentityBlock) {
  // The first three entries have no usable payload_key and are skipped without using up a place,
  // so p0 is still first in the result. Of the 20 good ones 16 are kept.
  Json probes = Json::array();
  probes.push_back("not a mapping");
  probes.push_back(Json{{"payload_key", ""}});
  probes.push_back(Json{{"payload_key", nullptr}});
  for (int i = 0; i < 20; ++i) probes.push_back(Json{{"payload_key", "sim/custom/p" + std::to_string(i)}});
  const Json trace =
      Json{{"selected_profile", "felis_tu154"},
           {"reason", "signature_match"},
           {"identity", {{"icao", "T154"}, {"author", "Felis"}}},
           {"profiles",
            {{"felis_tu154", {{"matched_probes", probes}, {"signature_groups", Json::array({"absu", "rv5"})}}}}}};
  const Json* seen = nullptr;
  // Both captures are references, so seen and trace must outlive the tracker's calls. Keeping the
  // address lets the test prove that the function gets the caller's own payload and not a copy.
  FelisTu154SensorCoverageTracker tracker([&](const Json& payload) {
    seen = &payload;
    return trace;
  });
  const TelemetrySample sample = tu154_sample();
  const Json payload = Json{{"sim/custom/p0", 1}};
  const Json identity = tracker.record_packet(inputs(payload, sample))["identity"];
  EXPECT_EQ(seen, &payload);
  EXPECT_EQ(identity["icao"], "T154");
  EXPECT_EQ(identity["author"], "Felis");
  EXPECT_EQ(identity["description"], nullptr);
  EXPECT_EQ(identity["selected_profile"], "felis_tu154");
  EXPECT_EQ(identity["detection_reason"], "signature_match");
  // The payload holds only p0, yet 16 names are listed: the list is taken from the trace's matched
  // probes and is not checked against the payload again.
  ASSERT_EQ(identity["signature_datarefs_present"].size(), 16u);
  EXPECT_EQ(identity["signature_datarefs_present"][0], "sim/custom/p0");
  EXPECT_EQ(identity["signature_groups"].dump(), R"(["absu","rv5"])");

  // A trace whose parts have the wrong kinds gives the empty forms.
  FelisTu154SensorCoverageTracker odd([](const Json&) { return Json{{"identity", "x"}, {"profiles", Json::array()}}; });
  const Json empty_identity = odd.record_packet(inputs(payload, sample))["identity"];
  EXPECT_EQ(empty_identity["icao"], nullptr);
  EXPECT_EQ(empty_identity["signature_datarefs_present"], Json::array());
}

TEST(FelisTu154Coverage, TimesAreUtcWithMicrosecondsOnlyWhenNeeded) {
  const TelemetrySample sample = tu154_sample();
  const Json payload = Json::object();
  struct Row {
    double epoch;
    const char* expected;
  };
  // Near this epoch neighbouring doubles lie about 0.24 microseconds apart, so an added
  // microsecond is stored slightly off and has to be rounded, not cut, to print as .000001.
  for (const Row& row : {Row{kEpoch, "2026-01-01T00:00:00Z"}, Row{kEpoch + 0.25, "2026-01-01T00:00:00.250000Z"},
                         Row{kEpoch + 0.000001, "2026-01-01T00:00:00.000001Z"}}) {
    FelisTu154SensorCoverageTracker tracker;
    EXPECT_EQ(tracker.record_packet(inputs(payload, sample, row.epoch))["generated_at_utc"], row.expected);
  }
  // Without an epoch (or with one that names no time) the injected wall clock is read.
  FelisTu154SensorCoverageTracker clocked({}, [] { return iso_time::from_unix_seconds(kEpoch + 60); });
  FelisTu154CoverageInputs in = inputs(payload, sample);
  // Needed because inputs() sets an epoch by default, which would be used instead of the clock.
  in.observed_epoch.reset();
  EXPECT_EQ(clocked.record_packet(in)["generated_at_utc"], "2026-01-01T00:01:00Z");
  in.observed_epoch = kNaN;
  EXPECT_EQ(clocked.record_packet(in)["generated_at_utc"], "2026-01-01T00:01:00Z");
}

// Feeding, reading and clearing from several threads; run under the sanitizers, no timing.
TEST(FelisTu154Coverage, ConcurrentFeedingReadingAndClearing) {
  FelisTu154SensorCoverageTracker tracker;
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> threads;
  for (int feeder = 0; feeder < 2; ++feeder) {
    // The loop variable is captured by value because the thread can outlive its iteration. The
    // tracker is captured by reference, which holds because the threads are joined before the test
    // ends.
    threads.emplace_back([&tracker, feeder] {
      TelemetrySample sample = tu154_sample();
      const Json payload = Json{{"aircraft_identity_generation", 7}};
      for (int i = 0; i < 300; ++i) {
        // The feeders use 0 to 299 and 1000 to 1299, so no two packets share a flap value and each
        // one opens a transition. The snapshot returned for it must therefore count at least 1,
        // even if another thread clears the tracker around the call.
        sample.flap_detent_deg = feeder * 1000 + i;
        const Json snapshot = tracker.record_packet(inputs(payload, sample, kEpoch + i));
        if (snapshot.empty() || snapshot["transition_count"].get<std::size_t>() < 1) std::abort();
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      const Json summary = tracker.summary();
      const Json transitions = tracker.transitions(felis_tu154_sensor_coverage::DIAGNOSTIC_TRANSITIONS);
      // An empty summary is a valid reading before the first packet or just after a clear; a
      // summary that is not empty must carry the schema.
      if (!summary.empty() && summary["schema"] != "flyvane_v2.felis_tu154_sensor_coverage.v1") ++bad_reads;
      if (transitions.size() > felis_tu154_sensor_coverage::DIAGNOSTIC_TRANSITIONS) ++bad_reads;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) tracker.clear();
  });
  // Index 2 is the reader, which loops until stop is set. Joining it in this loop would block
  // forever, so the feeders and the clearing thread are joined first, then stop is set and the
  // reader joined. Adding a thread before it would shift the index.
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (i != 2) threads[i].join();
  }
  stop = true;
  threads[2].join();
  EXPECT_EQ(bad_reads.load(), 0);
  // The feeders open 600 transitions in all, so the limit of 512 can be reached if the clears
  // happen early.
  EXPECT_LE(tracker.transitions().size(), felis_tu154_sensor_coverage::MAX_TRANSITIONS);

  // The state is still consistent afterwards: a fresh generation opens one record.
  const TelemetrySample sample = tu154_sample();
  const Json next = Json{{"aircraft_identity_generation", 8}};
  // Holds whichever thread finished last: either the change from generation 7 to 8 drops the
  // history, or a clear already did.
  EXPECT_EQ(tracker.record_packet(inputs(next, sample))["transition_count"], 1);
}

}  // namespace
}  // namespace flyvane_v2::core
