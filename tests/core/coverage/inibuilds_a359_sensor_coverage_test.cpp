/*
 * Checks how iniBuilds A350-900 coverage reports which sensors a packet supports, and when it must
 * refuse to read the sources. The definition table sorts rows by how well their sources are
 * proven, and the identity helpers decide whether the packet describes the right variant. The
 * tracker and the builder combine both into a document of grouped rows, which the tests look up by
 * name. The radio height guard is exercised through the builder, as the tracker does not apply it.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/inibuilds_a359_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace inibuilds_test {
namespace {

using test::parse_json;

// Fixed time for the tracker's clock and the builder's observed_epoch, which keeps the documents
// the same from run to run.
constexpr double kIniNow = 1800000000.0;

// Returns a reference into the document, so the document must outlive the row. An unknown name
// throws and so fails the test at once.
const Json& ini_row(const Json& document, std::string_view name) {
  for (const auto& [group, rows] : document["groups"].items()) {
    for (const Json& row : rows) {
      if (row["name"] == name) return row;
    }
  }
  throw std::runtime_error("no row " + std::string(name));
}

// The three kinds of row exclude each other, and their counts 31 + 7 + 91 make up the 129
// definitions. The group sizes add up to the same total.
TEST(InibuildsA359Definitions, TheTableHasGenericSelectorAndUnsupportedRowsInOrder) {
  const auto& definitions = inibuilds_a359_sensor_definitions();
  ASSERT_EQ(definitions.size(), 129U);
  EXPECT_EQ(definitions.front().name, "latitude");
  // The manifest checks further down index entries 19 and 76 directly, so these two names tell
  // which sensors those positions stand for.
  EXPECT_EQ(definitions[19].name, "sim_rate");
  EXPECT_EQ(definitions[76].name, "beacon");
  EXPECT_EQ(definitions.back().name, "service_doors");
  int generic = 0;
  int selectors = 0;
  int unsupported = 0;
  // A map totals rows by group name and sorts the names, so it checks the sizes but not the order
  // of the groups or whether their rows are adjacent.
  std::map<std::string, int> groups;
  for (const ProfileSensorDefinition& d : definitions) {
    ++groups[d.group];
    // Rows without candidates are sorted out first. Otherwise they would land in the last branch,
    // since their list of unverified candidates may be empty too.
    if (d.candidates.empty()) {
      ++unsupported;
      EXPECT_EQ(d.support_when_missing, "unsupported") << d.name;
    } else if (!d.unverified_candidates.empty()) {
      ++selectors;
      // In a selector row all candidates are unverified, so there is no proven source to fall back
      // on when the exact one is missing.
      EXPECT_EQ(d.unverified_candidates, d.candidates) << d.name;
      EXPECT_EQ(d.evidence, "transport_proven_semantics_pending_controlled_a359_flight") << d.name;
    } else {
      ++generic;
      EXPECT_TRUE(d.exact_candidates.empty()) << d.name;
      EXPECT_EQ(d.evidence, "repository_connector") << d.name;
    }
  }
  EXPECT_EQ(generic, 31);
  EXPECT_EQ(selectors, 7);
  EXPECT_EQ(unsupported, 91);
  EXPECT_EQ(groups, (std::map<std::string, int>{{"Flight State", 21},
                                                {"Gear/Flaps", 15},
                                                {"Spoilers/Brakes", 15},
                                                {"Engines", 15},
                                                {"Reversers", 10},
                                                {"Lights", 13},
                                                {"Passenger Signs", 6},
                                                {"Transponder", 1},
                                                {"Anti-Ice", 6},
                                                {"Automation", 19},
                                                {"Optional Systems", 8}}));

  const Json manifest = inibuilds_a359_sensor_manifest();
  ASSERT_EQ(manifest.size(), 129U);
  std::vector<std::string> low;
  for (const Json& entry : manifest) {
    if (entry["confidence"] == "low") low.push_back(entry["canonical_name"]);
  }
  // The list is compared in table order, and it shows that low confidence is the exception, held
  // by five of the 129 entries.
  EXPECT_EQ(low, (std::vector<std::string>{"gear_handle_down", "flap_handle_index", "flap_handle_percent",
                                           "flap_left_percent", "flap_right_percent"}));
  const Json& beacon = manifest[76];
  EXPECT_EQ(beacon["confidence"], "unknown");
  // The manifest splits the beacon's candidates into an exact and a generic list. That split says
  // how a source is named, not whether it is proven: both are still unverified.
  EXPECT_EQ(beacon["exact_sources"], parse_json(R"(["INI_LIGHTS_BEACON"])"));
  EXPECT_EQ(beacon["generic_sources"], parse_json(R"(["LIGHT BEACON"])"));
  EXPECT_EQ(beacon["validator"]["range"], parse_json(R"({"min": 0, "max": 3})"));
  EXPECT_EQ(manifest[19]["fallback_policy"], "connector_normalized");
  EXPECT_EQ(manifest[0]["real_validation_status"], "pending_controlled_inibuilds_a359_flight");
}

// A single A350-1000 token decides against the A350-900, even when another key names the smaller
// type, as with title A350-900 and icao A35K. Numbers and false are not read as text, so a model
// of 359 identifies nothing.
TEST(InibuildsA359Identity, AnA3501000TokenAnywhereOutweighsTheA350900) {
  struct Row {
    const char* packet;
    const char* variant;
    bool a35k;
  } rows[] = {
      {R"({"title": "iniBuilds A350-1000"})", "unknown_inibuilds_a350", true},
      {R"({"TITLE": "INIBUILDS A350-1000"})", "unknown_inibuilds_a350", true},
      {R"({"title": "A350-900", "icao": "A35K"})", "unknown_inibuilds_a350", true},
      {R"({"atc_type": "A359"})", "A359", false},
      {R"({"aircraft_title": "Airbus A350-900"})", "A359", false},
      {R"({"model": "A350", "atc_model": "900"})", "A359", false},  // straddles two keys
      {R"({"title": 0, "icao": false, "model": 359})", "unknown_inibuilds_a350", false},
      {R"({"model": "A350900"})", "A359", false},
      {R"({"Title": "A350-900"})", "unknown_inibuilds_a350", false},  // exact keys only
      {"{}", "unknown_inibuilds_a350", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    const Json packet = parse_json(row.packet);
    EXPECT_EQ(detect_inibuilds_a359_variant(packet), row.variant);
    // The variant alone cannot tell an A350-1000 from a packet with no usable identity, as both
    // give unknown_inibuilds_a350. This second answer separates them: it is true for the first and
    // false for the empty packet.
    EXPECT_EQ(inibuilds_a359_is_a35k(packet), row.a35k);
  }
}

TEST(InibuildsA359Tracker, TheA350900ProfileOpensTheSourcesNeverForAnA3501000) {
  const std::vector<Json> recorded = test::recorded_coverage_packets("inibuilds_a359");
  ASSERT_EQ(recorded.size(), 3U);
  // A copy is changed, so the other rows still see the recorded A350-900 packet. Apart from the
  // title the two are identical, which leaves the variant as the only cause of a different result.
  Json a35k = recorded[0];
  a35k["TITLE"] = "iniBuilds A350-1000 Flyvane";
  // The rows point at the packets above instead of copying them, so recorded and a35k have to stay
  // in place while the loop runs.
  struct Row {
    const char* name;
    const Json* packet;
    const char* configured;
    std::optional<std::string> effective;
    std::optional<bool> override_value;
    const char* adapter_profile;  // nullptr: refused
  } rows[] = {
      {"the A350-900", &recorded[0], "default", "inibuilds_a359", std::nullopt, "inibuilds_a359"},
      {"capitals and blanks", &recorded[0], "default", "  INIBUILDS_A359 ", std::nullopt, "inibuilds_a359"},
      {"a caller's false is replaced", &recorded[0], "default", "inibuilds_a359", false, "inibuilds_a359"},
      {"an A350-1000, override true", &a35k, "default", "inibuilds_a359", true, "unknown"},
      {"another aircraft", &recorded[0], "default", "fenix", true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own tracker, so no summary or transition from an earlier row can affect
    // the next.
    InibuildsA359SensorCoverageTracker tracker({}, [] { return kIniNow; });
    CoveragePacketArguments arguments;
    arguments.payload = row.packet;
    arguments.configured_profile = row.configured;
    arguments.effective_profile = row.effective;
    arguments.allowed_override = row.override_value;
    const Json document = tracker.record_packet(arguments);
    // A refused packet yields an empty object without the fields read below, so this case must
    // leave the loop body first. It also keeps the null pointer out of the string comparisons that
    // follow.
    if (row.adapter_profile == nullptr) {
      EXPECT_EQ(document, Json::object());
      EXPECT_EQ(tracker.transitions(), Json::array());
      continue;
    }
    EXPECT_EQ(document["adapter_profile"], row.adapter_profile);
    const Json& summary = document["coverage_summary"];
    // The totals 9 + 18 + 102 cover all 129 rows. They are checked before the gated case branches
    // off, because closing the sources changes the support of rows but not their number.
    EXPECT_EQ(summary["critical_total"], 9);
    EXPECT_EQ(summary["sop_total"], 18);
    EXPECT_EQ(summary["analysis_total"], 102);
    // The std::string makes this compare text; two plain character pointers would be compared by
    // address.
    if (row.adapter_profile == std::string("unknown")) {
      EXPECT_EQ(document["variant"], "unknown_inibuilds_a350");
      EXPECT_EQ(ini_row(document, "latitude")["reason"], "profile_mismatch_inibuilds_a359_sources_gated");
      continue;
    }
    EXPECT_EQ(document["variant"], "A359");
    // The 91 rows without a source and the 7 selectors with only unverified ones make 98.
    EXPECT_EQ(document["unsupported"].size(), 98U);
    EXPECT_EQ(ini_row(document, "latitude")["support"], "supported");
    // On the ground a zero radio height stays; the tracker has no guard anyway.
    EXPECT_EQ(ini_row(document, "radio_altitude")["value"], 0.0);
    const Json& beacon = ini_row(document, "beacon");
    EXPECT_EQ(beacon["support"], "unsupported");
    EXPECT_TRUE(beacon["value"].is_null());
    EXPECT_EQ(beacon["reason"], "candidate_observed_semantic_evidence_pending");  // "LIGHT BEACON" is unverified too
  }
}

// The beacon's range is 0 to 3, so a 7 is rejected and the row reads as if it had no source, while
// the raw candidate keeps the reason. A value in range would be reported as observed with its
// evidence pending.
TEST(InibuildsA359Tracker, SelectorValuesOutsideTheirRangeAreRecordedAsSuch) {
  InibuildsA359SensorCoverageTracker tracker({}, [] { return kIniNow; });
  const Json packet = parse_json(R"({"INI_LIGHTS_BEACON": 7, "ATC MODEL": "A359"})");
  CoveragePacketArguments arguments;
  arguments.payload = &packet;
  // No effective profile is set, so the configured one alone has to open the sources.
  arguments.configured_profile = "inibuilds_a359";
  const Json document = tracker.record_packet(arguments);
  const Json& beacon = ini_row(document, "beacon");
  EXPECT_EQ(beacon["reason"], "no_verified_inibuilds_a359_source");
  EXPECT_EQ(beacon["raw_candidates"][0]["rejection_reason"], "out_of_range");
  const Json empty = Json::object();
  arguments.payload = &empty;
  const Json gated = tracker.record_packet(arguments);
  // An empty packet names no variant, yet the sources stay open: the reason is a missing source,
  // not a profile mismatch. Only a positive A350-1000 match closes them.
  EXPECT_EQ(ini_row(gated, "latitude")["reason"], "source_missing");
  EXPECT_EQ(ini_row(gated, "beacon")["reason"], "no_verified_inibuilds_a359_source");
}

// The packet's own ground state comes before the sample's. A key that is present but null still
// counts as the packet's answer, so the sample's false is not consulted and the zero height stays.
TEST(InibuildsA359Readings, AnAirborneZeroRadioHeightIsAMissingReading) {
  struct Row {
    const char* name;
    const char* packet;
    std::optional<bool> sample_on_ground;  // nullopt: no sample
    std::optional<double> sample_radio;
    bool guarded;
  } rows[] = {
      {"airborne by the packet", R"({"SIM ON GROUND": 0, "RADIO HEIGHT": 0.0})", std::nullopt, std::nullopt, true},
      {"on the ground", R"({"SIM ON GROUND": 1, "RADIO HEIGHT": 0})", std::nullopt, std::nullopt, false},
      {"airborne by the sample", "{}", false, 0.0, true},
      {"a null ground state", R"({"SIM ON GROUND": null, "RADIO HEIGHT": 0})", false, 0.0, false},
      {"a height that is no number", R"({"SIM ON GROUND": 0, "RADIO HEIGHT": "abc"})", std::nullopt, std::nullopt,
       false},
      {"false counts as airborne", R"({"SIM ON GROUND": false, "RADIO HEIGHT": 0})", std::nullopt, std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json packet = parse_json(row.packet);
    // The copy is taken before the call so that the comparison at the end can show that the guard
    // leaves the caller's packet unchanged.
    const Json before = packet;
    TelemetrySample sample("msfs", 1.0);
    sample.on_ground = row.sample_on_ground;
    sample.radio_alt_ft = row.sample_radio;
    // Presence of the value decides whether a sample is passed; a held false means a sample that
    // is airborne.
    const bool with_sample = row.sample_on_ground.has_value();
    const ProfileCoverageSnapshot snapshot = build_inibuilds_a359_sensor_readings(
        {.payload = &packet, .sample = with_sample ? &sample : nullptr, .effective_profile = "inibuilds_a359",
         .observed_epoch = kIniNow});
    const Json document = snapshot.to_dict();
    const Json& radio = ini_row(document, "radio_altitude");
    if (row.guarded) {
      EXPECT_EQ(radio["support"], "unavailable");
      // The row with the height "abc" enters neither branch, as it is neither guarded nor a
      // number. For that row only the checks for unchanged inputs apply.
      EXPECT_EQ(radio["reason"], "source_missing");
    } else if (packet.contains("RADIO HEIGHT") && packet["RADIO HEIGHT"].is_number()) {
      EXPECT_EQ(radio["support"], "supported");
      EXPECT_EQ(radio["value"], 0);
    }
    EXPECT_EQ(packet, before);
    EXPECT_EQ(sample.radio_alt_ft, row.sample_radio);
  }
}

}  // namespace
}  // namespace inibuilds_test
}  // namespace flyvane_v2::core
