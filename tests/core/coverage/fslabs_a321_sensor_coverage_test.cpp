/*
 * Checks how FSLabs A321 coverage turns a telemetry packet into a document that rates each
 * sensor's support and records which aircraft and profile it was judged under. The tests start
 * with the definition table, go on to the identity helpers and the radio height guard, and end
 * with the tracker and the builder, whose documents show the effect of those earlier parts. The
 * tracker keeps its summary and transitions from one packet to the next, so the order of the
 * record calls inside a tracker test matters. The builder instead gets its packet, profiles and
 * time with each call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace fslabs_test {
namespace {

namespace fslabs = fslabs_a321_sensor_coverage;
using test::keys_of;
using test::parse_json;

// The tracker's clock and the builder's observed_epoch both use this fixed value, so the documents
// do not vary with the time of the run.
constexpr double kFslabsNow = 1800000000.0;

// The result refers into the document, so callers keep the document in a named variable for as
// long as they use the row. A missing name throws, which fails the test at the lookup instead of
// letting it compare against an empty value.
const Json& fslabs_row(const Json& document, std::string_view name) {
  for (const auto& [group, rows] : document["groups"].items()) {
    for (const Json& row : rows) {
      if (row["name"] == name) return row;
    }
  }
  throw std::runtime_error("no row " + std::string(name));
}

// The first match wins, so a second definition with the same name would stay hidden from the
// checks that use this lookup.
const ProfileSensorDefinition& fslabs_definition(std::string_view name) {
  for (const ProfileSensorDefinition& d : fslabs_a321_sensor_definitions()) {
    if (d.name == name) return d;
  }
  throw std::runtime_error("no definition " + std::string(name));
}

// Totals come first and catch an added or dropped row; the single rows after them pin fields that
// a total cannot show, such as ranges, evidence labels and the split between exact and other
// candidates.
TEST(FslabsA321Definitions, TheTableHoldsItsRowsAndSelectorsAsWritten) {
  const Json manifest = fslabs_a321_sensor_manifest();
  ASSERT_EQ(manifest.size(), 136U);
  EXPECT_EQ(manifest.front()["canonical_name"], "latitude");
  EXPECT_EQ(manifest.back()["canonical_name"], "doors");
  std::vector<std::pair<std::string, int>> groups;
  int generic = 0;
  int selectors = 0;
  for (const ProfileSensorDefinition& d : fslabs_a321_sensor_definitions()) {
    // A new entry opens whenever the group differs from that of the row before, so this counts
    // consecutive runs, not totals per name. A row placed away from its group would form a run of
    // its own and change the list of sizes.
    if (groups.empty() || groups.back().first != d.group) groups.emplace_back(d.group, 0);
    ++groups.back().second;
    // A generic row has candidates and none of them unverified, while a selector row has at least
    // one unverified. Rows with neither add to no counter: 136 - 32 - 11 leaves 93 without a
    // source.
    generic += !d.candidates.empty() && d.unverified_candidates.empty();
    selectors += !d.unverified_candidates.empty();
  }
  EXPECT_EQ(generic, 32);
  EXPECT_EQ(selectors, 11);
  std::vector<int> sizes;
  for (const auto& [group, size] : groups) sizes.push_back(size);
  // The eleven runs add up to 136, the same number as the manifest entries, so the table and the
  // manifest agree in length.
  EXPECT_EQ(sizes, (std::vector<int>{23, 17, 16, 16, 10, 17, 5, 4, 6, 18, 4}));

  const ProfileSensorDefinition& ratio = fslabs_definition("flap_handle_ratio");
  const ProfileSensorDefinition& percent = fslabs_definition("flap_handle_percent");
  // Both rows read the same sources and differ only in how the value is presented: the ratio row
  // ends at 1 and also names a sample attribute, the percent row ends at 100 and names none.
  EXPECT_EQ(ratio.candidates, percent.candidates);
  EXPECT_EQ(ratio.value_kind, "percent_ratio");
  EXPECT_EQ(ratio.sample_attr, "flap_ratio");
  EXPECT_EQ(ratio.max_value, 1);
  EXPECT_EQ(percent.value_kind, "number");
  EXPECT_FALSE(percent.sample_attr.has_value());
  EXPECT_EQ(percent.max_value, 100);
  EXPECT_EQ(fslabs_definition("seatbelt_mode").required, "sop");
  EXPECT_EQ(fslabs_definition("no_smoking_mode").required, "analysis");
  EXPECT_EQ(fslabs_definition("no_smoking_mode").notes,
            "Observed raw value is never selected until repeated cockpit-transition evidence exists.");
  EXPECT_EQ(fslabs_definition("atc_system_selector").max_value, 20);
  EXPECT_EQ(fslabs_definition("beacon_selector").max_value, 100);
  const ProfileSensorDefinition& legacy = fslabs_definition("landing_lights_legacy_candidate");
  EXPECT_EQ(legacy.candidates, (std::vector<std::string>{"L:FSLABS_OVHD_EXTLT_LANDING", "LIGHT LANDING"}));
  // Only the L: name counts as exact; the second candidate, LIGHT LANDING, is a candidate without
  // being an exact one.
  EXPECT_EQ(legacy.exact_candidates, std::vector<std::string>{"L:FSLABS_OVHD_EXTLT_LANDING"});
  EXPECT_TRUE(legacy.notes.starts_with("Historical LVar"));
  EXPECT_EQ(fslabs_definition("no_smoking_on").evidence, "selector_value_table_unproven");
  EXPECT_EQ(fslabs_definition("seatbelt_on").required, "sop");
  EXPECT_EQ(fslabs_definition("doors").evidence, "door_index_semantics_unproven");
  EXPECT_EQ(fslabs_definition("true_airspeed").consumers, (std::vector<std::string>{"diagnostics", "evidence"}));
  EXPECT_EQ(manifest[0]["real_validation_status"], "pending_controlled_fslabs_a321_flight");
}

// Freshness and consistency are separate answers. A source generation that differs from the
// identity generation, as 7 against 8, fails both, but an adapter hint of generation 6 against 7
// leaves the identity fresh and only makes it inconsistent.
TEST(FslabsA321Identity, FreshnessAndGenerationConsistencyReadTopLevelThenConnectorIdentity) {
  // The rows also fix how generations are read. The string "7" equals the number 7, and 0 is a
  // real generation that conflicts with 1. An empty string, "1.5" and NaN are not integers, so
  // they count as absent and cannot cause a mismatch. With 4 at the top level and 3 in
  // connector_identity, a runtime hint of 4 is consistent, because the top level wins.
  struct Row {
    const char* packet;
    bool fresh;
    bool consistent;
  } rows[] = {
      {"{}", true, true},
      {R"({"aircraft_identity_refresh_state": " Refresh_Pending "})", false, false},
      {R"({"aircraft_identity_refresh_state": "stale"})", true, true},  // not one of the four
      {R"({"aircraft_identity_generation": "7", "aircraft_identity_source_generation": 7})", true, true},
      {R"({"aircraft_identity_generation": 7, "aircraft_identity_source_generation": 8})", false, false},
      {R"({"aircraft_identity_generation": 7, "connector_adapter_hint_generation": 6})", true, false},
      {R"({"aircraft_identity_generation": 7, "connector_adapter_hint_generation": ""})", true, true},
      {R"({"connector_identity": {"aircraft_identity_generation": 3}, "runtime_adapter_hint_generation": 4})", true,
       false},
      {R"({"aircraft_identity_generation": 4, "connector_identity": {"aircraft_identity_generation": 3},
           "runtime_adapter_hint_generation": 4})", true, true},
      {R"({"aircraft_identity_generation": 0, "aircraft_identity_source_generation": 1})", false, false},
      {R"({"aircraft_identity_generation": "1.5", "aircraft_identity_source_generation": 1})", true, true},
      {R"({"aircraft_identity_generation": NaN, "aircraft_identity_source_generation": 1})", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    const Json packet = parse_json(row.packet);
    EXPECT_EQ(fslabs::identity_is_fresh(packet), row.fresh);
    EXPECT_EQ(fslabs::identity_generation_consistent(packet), row.consistent);
  }
  const Json huge = parse_json("1e300");
  // A number too large for the integer type gives no value, so it is treated like a missing
  // generation and is never converted out of range.
  EXPECT_EQ(fslabs::safe_int(&huge), std::nullopt);
  const Json negative = parse_json(R"(" -3 ")");
  // Text is trimmed before parsing, and a negative number is accepted; the parser itself sets no
  // lower limit of zero.
  EXPECT_EQ(fslabs::safe_int(&negative), -3);
}

// A321-271N and A321NEO also contain A321, so testing the plain token first would report them as
// a321. A pending refresh suppresses even a title that names the neo, since the texts may still
// belong to the previous aircraft.
TEST(FslabsA321Identity, TheVariantComesFromFreshIdentityNeoTokensFirst) {
  struct Row {
    const char* packet;
    const char* variant;
  } rows[] = {
      {R"({"ATC TYPE": "A21N"})", "a21n"},
      {R"({"title": "FSLabs A321-211 IAE"})", "a321"},
      {R"({"title": "FSLabs A320"})", "unknown_fslabs_a321"},
      {R"({"model": "A321-271N"})", "a21n"},
      {R"({"TITLE": "FSLABS A321NEO"})", "a21n"},
      {R"({"title": "FSLabs A321neo", "aircraft_identity_refresh_state": "Refresh_Pending"})", "unknown_fslabs_a321"},
      {R"({"connector_identity": {"title": "A321"}})", "unknown_fslabs_a321"},  // texts are top level only
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    EXPECT_EQ(detect_fslabs_a321_variant(parse_json(row.packet)), row.variant);
  }
}

// Zero feet while airborne is taken as no reading. Only an exact zero qualifies, so 0.4 stays, and
// a ground state that is not a number leaves the height alone because being airborne is not
// established.
TEST(FslabsA321Guard, AnAirborneZeroRadioHeightBecomesNullWithoutTouchingTheCallersData) {
  struct Row {
    const char* name;
    const char* packet;
    std::optional<bool> sample_on_ground;  // nullopt: no sample
    bool guarded;
  } rows[] = {
      {"airborne zero", R"({"SIM ON GROUND": 0, "RADIO HEIGHT": 0})", std::nullopt, true},
      {"on the ground", R"({"SIM ON GROUND": 1, "RADIO HEIGHT": 0})", std::nullopt, false},
      {"0.4 ft stays", R"({"SIM ON GROUND": 0, "RADIO HEIGHT": 0.4})", std::nullopt, false},
      {"the sample's state and height", "{}", false, true},
      {"no number", R"({"SIM ON GROUND": "no", "RADIO HEIGHT": 0})", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json packet = parse_json(row.packet);
    TelemetrySample sample("msfs", 1.0);
    sample.on_ground = row.sample_on_ground;
    sample.radio_alt_ft = 0.0;
    // This tests whether the optional holds a value, not the value itself: the row that holds
    // false does pass a sample, and that sample says airborne.
    const TelemetrySample* given = row.sample_on_ground ? &sample : nullptr;
    const FslabsGuardedPacket guarded = fslabs_safe_radio_altitude(&packet, given);
    // The contains check has to come before the index, as the key may be absent. In the row with
    // the empty packet the guard adds RADIO HEIGHT as null, so the sample's zero is blocked in the
    // payload too.
    EXPECT_EQ(guarded.payload.contains("RADIO HEIGHT") && guarded.payload["RADIO HEIGHT"].is_null(), row.guarded);
    EXPECT_EQ(packet, parse_json(row.packet));
    EXPECT_EQ(sample.radio_alt_ft, 0.0);
    if (given != nullptr) {
      // A guarded result points to a different sample whose height is cleared, which is how the
      // caller's own sample can still read 0.0 above.
      EXPECT_EQ(guarded.sample != given, row.guarded);
      EXPECT_EQ(guarded.sample->radio_alt_ft.has_value(), !row.guarded);
    }
  }
}

// GoogleTest builds a new fixture for each test, so a tracker starts without history; within one
// test, successive record calls build on each other.
class FslabsA321Tracker : public ::testing::Test {
 protected:
  // The configured profile stays "default", so the effective profile passed in decides whether the
  // packet belongs to this tracker. The arguments hold a pointer to the packet, which therefore
  // has to live through the call.
  Json record(const Json& packet, std::optional<std::string> effective = std::string("fslabs_a321"),
              std::optional<bool> override_value = std::nullopt) {
    CoveragePacketArguments arguments;
    arguments.payload = &packet;
    arguments.configured_profile = "default";
    arguments.effective_profile = std::move(effective);
    arguments.session_profile_locked = false;
    arguments.allowed_override = override_value;
    return tracker_.record_packet(arguments);
  }
  FslabsA321SensorCoverageTracker tracker_{{}, [] { return kFslabsNow; }};
};

TEST_F(FslabsA321Tracker, RecordedPacketsCarryTheProvenanceAndOnlyAConsistentIdentityOpensTheSources) {
  const std::vector<Json> recorded = test::recorded_coverage_packets("fslabs_a321");
  ASSERT_EQ(recorded.size(), 3U);
  Json packet = recorded[1];  // the approach: airborne
  // The recorded packet gets a known generation so that a later hint generation can be made to
  // agree or conflict with it.
  packet["aircraft_identity_generation"] = 5;
  packet["connector_adapter_hint"] = " FSLABS_A321 ";
  const Json document = record(packet, "  FSLabs_A321 ", false);  // the caller's false is replaced
  EXPECT_EQ(document["adapter_profile"], "fslabs_a321");
  EXPECT_EQ(document["variant"], "a321");
  EXPECT_EQ(fslabs_row(document, "latitude")["support"], "supported");
  // An observed selector whose meaning is unproven is reported as unsupported with a null value,
  // even though the sources are open for rows such as latitude.
  EXPECT_EQ(fslabs_row(document, "beacon_selector")["support"], "unsupported");
  EXPECT_TRUE(fslabs_row(document, "beacon_selector")["value"].is_null());
  EXPECT_EQ(fslabs_row(document, "mach")["reason"], "no_verified_fslabs_a321_source");
  const Json& detection = document["aircraft_detection"];
  // The vector comparison fixes the order of the keys as well as their names.
  EXPECT_EQ(keys_of(detection),
            (std::vector<std::string>{"configured_profile", "detected_profile", "effective_profile", "profile_lock",
                                      "variant", "reconciled_profile", "loaded_profile", "coverage_profile",
                                      "identity_generation", "identity_fresh", "identity_refresh_state",
                                      "runtime_adapter_hint", "session_profile_locked", "profile_consistency"}));
  EXPECT_EQ(detection["reconciled_profile"], "fslabs_a321");
  EXPECT_EQ(detection["loaded_profile"], "fslabs_a321");
  EXPECT_EQ(detection["identity_generation"], 5);
  EXPECT_EQ(detection["identity_refresh_state"], "legacy");
  EXPECT_EQ(detection["runtime_adapter_hint"], "fslabs_a321");
  EXPECT_EQ(detection["profile_consistency"], "consistent");
  EXPECT_EQ(tracker_.summary(), document);

  // The profile context event is the last one appended for a packet, after any sensor transitions,
  // so back() finds it. The copy is reused below for the second event.
  Json context = tracker_.transitions().back();
  EXPECT_EQ(context["event"], "profile_context_first_observation");
  EXPECT_EQ(context["schema"], "flyvane_v2.fslabs_a321_sensor_transitions.v1");
  EXPECT_EQ(context["loaded_profile"], "fslabs_a321");

  // The same provenance adds no context event; an adapter hint of another generation does.
  const std::size_t before = tracker_.transitions().size();
  (void)record(packet, "fslabs_a321");
  // The size covers sensor events as well as context events. The profile is spelled differently
  // this time, yet it normalises to the same name and so counts as unchanged.
  EXPECT_EQ(tracker_.transitions().size(), before);
  // Hint generation 4 now conflicts with identity generation 5. The effective profile still
  // matches, so a document is returned, but the sources close even with the override set to true.
  packet["connector_adapter_hint_generation"] = 4;
  const Json mismatch = record(packet, "fslabs_a321", true);
  EXPECT_EQ(mismatch["adapter_profile"], "unknown");
  EXPECT_EQ(mismatch["aircraft_detection"]["loaded_profile"], "unknown");
  // The coverage profile still names the aircraft whose table is shown, while the loaded profile
  // falls to unknown; together they tell a mismatch from a different aircraft.
  EXPECT_EQ(mismatch["aircraft_detection"]["coverage_profile"], "fslabs_a321");
  EXPECT_EQ(mismatch["aircraft_detection"]["profile_consistency"], "identity_generation_mismatch");
  context = tracker_.transitions().back();
  EXPECT_EQ(context["event"], "profile_context_material_transition");
  EXPECT_EQ(context["profile_consistency"], "identity_generation_mismatch");

  // Another effective profile empties the tracker, even with the configured one named.
  CoveragePacketArguments other;
  other.payload = &packet;
  other.configured_profile = "fslabs_a321";
  other.effective_profile = "fenix";
  // The effective profile takes precedence over the configured one. Refusal also clears the
  // history, so the two context events recorded above are gone afterwards.
  EXPECT_EQ(tracker_.record_packet(other), Json::object());
  EXPECT_EQ(tracker_.summary(), Json::object());
  EXPECT_EQ(tracker_.transitions(), Json::array());
}

// Both packets carry the same zero, and only the ground state differs: airborne it becomes a
// missing reading, on the ground it is a valid height of 0.
TEST_F(FslabsA321Tracker, TheLiveRoadGuardsTheRadioHeight) {
  const Json airborne = parse_json(R"({"SIM ON GROUND": 0, "RADIO HEIGHT": 0})");
  const Json guarded = record(airborne);
  EXPECT_EQ(fslabs_row(guarded, "radio_altitude")["support"], "unavailable");
  const Json ground = parse_json(R"({"SIM ON GROUND": 1, "RADIO HEIGHT": 0})");
  const Json document = record(ground);
  EXPECT_EQ(fslabs_row(document, "radio_altitude")["value"], 0);
}

TEST(FslabsA321Readings, TheBuilderWritesItsProvenanceColumn) {
  const Json packet = parse_json(R"({"title": "FSLabs A321-231", "reconciled_profile": " FSLABS_A321 ",
                                     "adapter_hint": "FSLabs", "PLANE LATITUDE": 1.0})");
  // No effective profile is given here, and the padded, capitalised names show that the builder
  // normalises its inputs as the tracker does.
  const ProfileCoverageRecordedSnapshot readings = build_fslabs_a321_sensor_readings(
      {.payload = &packet, .configured_profile = " Default ", .detected_profile = "fslabs_a321",
       .observed_epoch = kFslabsNow});
  const Json document = readings.to_dict();
  EXPECT_EQ(document["adapter_profile"], "fslabs_a321");  // effective falls back to the detected profile
  const Json& detection = document["aircraft_detection"];
  EXPECT_EQ(detection["configured_profile"], "default");
  EXPECT_EQ(detection["effective_profile"], "fslabs_a321");
  EXPECT_EQ(detection["reconciled_profile"], "fslabs_a321");
  EXPECT_EQ(detection["coverage_profile"], "fslabs_a321");
  // The hint is taken from adapter_hint here, whereas the tracker test supplies it as
  // connector_adapter_hint; both end up in this one field.
  EXPECT_EQ(detection["runtime_adapter_hint"], "fslabs");
  EXPECT_TRUE(detection["identity_generation"].is_null());

  // For a foreign profile the builder still returns a full document with its rows gated, unlike
  // the tracker, which returns an empty object. Latitude is present in the packet, so its reason
  // shows the gate and not a missing source.
  const ProfileCoverageRecordedSnapshot other =
      build_fslabs_a321_sensor_readings({.payload = &packet, .effective_profile = "fenix", .observed_epoch = kFslabsNow});
  const Json gated = other.to_dict();
  EXPECT_EQ(gated["adapter_profile"], "unknown");
  EXPECT_EQ(gated["aircraft_detection"]["coverage_profile"], "unknown");
  EXPECT_EQ(fslabs_row(gated, "latitude")["reason"], "profile_mismatch_fslabs_a321_sources_gated");
}

}  // namespace
}  // namespace fslabs_test
}  // namespace flyvane_v2::core
