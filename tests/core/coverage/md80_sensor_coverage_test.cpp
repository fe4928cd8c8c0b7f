/*
 * Checks MD-82 and MD-83 sensor coverage from the shared definition table up to the tracker's
 * finished JSON. A fake detection takes its outcome from the packet itself, so a case picks the
 * identity result in its JSON text and no real identity rules take part. The tracker cases pair
 * that fake with a fixed clock, lend the packet and application to record_packet by pointer, then
 * compare the returned snapshot with the tracker's summary. Two kinds of rejection are kept apart:
 * a refused packet yields an empty object, while a gated one yields a full snapshot with
 * adapter_profile "unknown" and its sources withheld.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/md80_sensor_coverage.hpp"

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace md80_test {
namespace {

using test::keys_of;
using test::parse_json;

// Epoch seconds handed out by the injected clock and used as the observation time, so no result
// depends on when the test runs.
constexpr double kMd80Now = 1800000000.0;

// The detection as the window hands it in, reduced to what the member reads; the packet's
// "detected" key names the outcome.
Md80CoverageDetection md80_fake_detection(const Json& payload) {
  Md80CoverageDetection out;
  const std::string outcome = payload.value("detected", "");
  // Only the two exact lower-case names select a profile. "md82" gives selected_profile "md82" and
  // reason "exact_md82_icao".
  if (outcome == "md82" || outcome == "md83") {
    out.selected_profile = outcome;
    out.reason = "exact_" + outcome + "_icao";
  } else {
    // Any other outcome leaves selected_profile unset and becomes the reason word for word. A
    // packet without the key reads as empty and gets the generic reason instead.
    out.reason = outcome.empty() ? "identity_without_md80_variant" : outcome;
  }
  // The document repeats the two fields as JSON, with null for no profile. The tracker test later
  // expects to find this object unchanged under "md80_detection".
  out.document = Json::object();
  out.document["selected_profile"] = out.selected_profile ? Json(*out.selected_profile) : Json(nullptr);
  out.document["reason"] = out.reason;
  return out;
}

TEST(Md80Definitions, BothProfilesShareOneTableOfThirtyFiveGenericSources) {
  const auto& definitions = md80_sensor_definitions();
  ASSERT_EQ(definitions.size(), 151U);
  std::vector<std::string> low;
  std::size_t sourced = 0;
  for (const ProfileSensorDefinition& d : definitions) {
    // A row without candidates must carry this evidence text and report "unsupported". With 35
    // rows sourced out of 151, that covers the other 116.
    if (d.candidates.empty()) {
      EXPECT_EQ(d.evidence, "md80_vendor_specific_lvars_unconfirmed") << d.name;
      EXPECT_EQ(d.support_when_missing, "unsupported") << d.name;
      continue;
    }
    ++sourced;
    // A sourced row has one candidate and no exact ones, so both variants can share the table:
    // nothing in it depends on which MD-80 is flown.
    EXPECT_EQ(d.candidates.size(), 1U) << d.name;
    EXPECT_TRUE(d.exact_candidates.empty()) << d.name;
    EXPECT_EQ(d.fallback_policy, "verified_generic_simconnect") << d.name;
    if (d.source_confidence == "low") low.push_back(d.name);
  }
  EXPECT_EQ(sourced, 35U);
  // Names were gathered in table order, so this comparison fixes their order as well as which rows
  // are low.
  EXPECT_EQ(low, (std::vector<std::string>{"gear_handle_down", "flap_handle_index", "flap_handle_ratio",
                                           "reverser_1_deployed", "reverser_1_ratio", "reverser_2_deployed",
                                           "reverser_2_ratio"}));

  // The profile key is woven into the status and schema texts, for example
  // "pending_controlled_md82_flight" for "md82".
  for (const std::string profile : {"md82", "md83"}) {
    SCOPED_TRACE(profile);
    const Json manifest = md80_sensor_manifest(profile);
    ASSERT_EQ(manifest.size(), 151U);
    EXPECT_EQ(manifest[0]["real_validation_status"], "pending_controlled_" + profile + "_flight");
    const ProfileCoverageConfig config = md80_coverage_config(profile, md80_fake_detection);
    EXPECT_EQ(config.coverage_schema(), "flyvane_v2." + profile + "_sensor_coverage.v1");
    // The same md82 packet is "md82" to the md82 configuration but "unknown_md80" to the md83 one:
    // a configuration names a variant only when it is its own.
    EXPECT_EQ(config.detect_variant(parse_json(R"({"detected": "md82"})")), profile == "md82" ? "md82" : "unknown_md80");
  }
  EXPECT_EQ(md80_coverage_config("md83", {}).adapter_label(), "McDonnell Douglas MD-83");
  // A try block rather than EXPECT_THROW, because the message is checked too. It repeats the key
  // as given, and "MD82" is refused since capitals are not folded here.
  try {
    (void)md80_sensor_manifest("MD82");
    FAIL() << "an unknown key is refused";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "unsupported_md80_profile:MD82");
  }
  EXPECT_THROW(Md80SensorCoverageTracker("md88", md80_fake_detection), std::invalid_argument);
}

// The rows vary a complete application one point at a time. States "active" and "locked" both
// count, while "pending", a capitalised applied profile or a missing applied profile each make it
// invalid.
TEST(Md80Identity, AProfileApplicationCountsOnlyWhenItShowsTheProfileApplied) {
  struct Row {
    const char* application;
    bool valid;
  } rows[] = {
      {R"({"applied_overlay_profile": "md82", "listener_profile": "md82", "effective_profile": "md82",
           "consistency": "consistent", "state": "active"})", true},
      {R"({"applied_overlay_profile": "md82", "listener_profile": "md82", "effective_profile": "md82",
           "consistency": "consistent", "state": "locked"})", true},
      {R"({"applied_overlay_profile": "md82", "listener_profile": "md82", "effective_profile": "md82",
           "consistency": "consistent", "state": "pending"})", false},
      {R"({"applied_overlay_profile": "MD82", "listener_profile": "md82", "effective_profile": "md82",
           "consistency": "consistent", "state": "active"})", false},
      {R"({"listener_profile": "md82", "effective_profile": "md82", "consistency": "consistent",
           "state": "active"})", false},
      {"[]", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.application);
    const Json application = parse_json(row.application);
    // The "[]" row must answer false rather than throw, since an application that is not an object
    // can reach this check.
    EXPECT_EQ(md80_application_valid(&application, "md82"), row.valid);
  }
}

TEST(Md80Tracker, OnlyAnExactDetectionOfThisProfileUnderThisEffectiveProfileOpensTheGate) {
  struct Row {
    const char* name;
    const char* packet;
    const char* effective;
    const char* application;  // nullptr: none given
    const char* adapter_profile;  // nullptr: refused
  } rows[] = {
      {"exact md82", R"({"detected": "md82", "RADIO HEIGHT": 12})", "md82", nullptr, "md82"},
      {"generic MD-80", R"({"detected": "generic_md80_identity_without_exact_variant_icao"})", "md82", nullptr,
       "unknown"},
      {"identity not current", R"({"detected": "md82_identity_not_current:stale"})", "md82", nullptr, "unknown"},
      {"contradicted ICAO", R"({"detected": "conflicting_md80_icao_title_identity"})", "md82", nullptr, "unknown"},
      {"capitals: compared exactly", R"({"detected": "md82"})", "MD82", nullptr, "unknown"},
      {"an application that is no mapping", R"({"detected": "md82"})", "md82", "[]", "unknown"},
      {"the other variant's packet", R"({"detected": "md83"})", "md82", nullptr, "unknown"},
      {"another aircraft", R"({"detected": "md82"})", "fenix", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new tracker for each row, so no row can inherit readings from the one before.
    Md80SensorCoverageTracker tracker("md82", md80_fake_detection, {}, [] { return kMd80Now; });
    const Json packet = parse_json(row.packet);
    // Held in a local because the arguments keep only a pointer to it. The null value made for a
    // row without an application is never passed on.
    const Json application = row.application != nullptr ? parse_json(row.application) : Json();
    CoveragePacketArguments arguments;
    arguments.payload = &packet;
    arguments.configured_profile = "default";
    arguments.effective_profile = row.effective;
    arguments.allowed_override = true;  // never honoured
    arguments.profile_generation = 7;   // replaced by the application's
    if (row.application != nullptr) arguments.profile_application = &application;
    const Json recorded = tracker.record_packet(arguments);
    // The "fenix" row is refused outright although its packet is detected as md82: the effective
    // profile decides whether anything is recorded.
    if (row.adapter_profile == nullptr) {
      EXPECT_EQ(recorded, Json::object());
      continue;
    }
    EXPECT_EQ(recorded["adapter_profile"], row.adapter_profile);
    // Rows are found by position, so the name is asserted first; a moved row stops the test before
    // its values are misread.
    const Json& radio = recorded["groups"]["Flight State"][4];
    ASSERT_EQ(radio["name"], "radio_altitude");
    if (recorded["adapter_profile"] == "md82") {
      EXPECT_EQ(radio["value"], 12);
      EXPECT_EQ(recorded["variant"], "md82");
      EXPECT_EQ(recorded["groups"]["Flight State"][7]["reason"], "no_verified_md82_source");  // true airspeed
    } else {
      // None of the gated packets carries RADIO HEIGHT, yet the reason given is the gate and not a
      // missing value.
      EXPECT_EQ(radio["reason"], "profile_mismatch_md82_sources_gated");
    }
    std::vector<std::string> keys = keys_of(recorded);
    // The six MD-80 keys must close the snapshot in this order.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 6, keys.end()),
              (std::vector<std::string>{"md80_detection", "profile_application", "profile_consistency",
                                        "support_level", "evidence_status", "real_validation_status"}));
    EXPECT_EQ(recorded["md80_detection"], md80_fake_detection(packet).document);  // says why
    EXPECT_EQ(recorded["profile_application"], Json::object());
    // No row here supplies a valid application, so even the open one reports "mismatch", and the
    // caller's generation 7 is dropped instead of recorded.
    EXPECT_EQ(recorded["profile_consistency"], "mismatch");
    EXPECT_FALSE(recorded["aircraft_detection"].contains("profile_generation"));
    EXPECT_EQ(tracker.summary(), recorded);
  }
}

TEST(Md80Tracker, AValidApplicationStampsItsGenerationAndConsistency) {
  Md80SensorCoverageTracker tracker("md83", md80_fake_detection, {}, [] { return kMd80Now; });
  const Json packet = parse_json(R"({"detected": "md83", "FLAPS HANDLE PERCENT": 50, "TURB ENG REVERSE NOZZLE PERCENT:1": 20})");
  const Json application = parse_json(R"({"applied_overlay_profile": "md83", "listener_profile": "md83",
      "effective_profile": "md83", "consistency": "consistent", "state": "active", "generation": 3})");
  CoveragePacketArguments arguments;
  arguments.payload = &packet;
  arguments.configured_profile = "md83";
  arguments.effective_profile = "md83";
  arguments.profile_application = &application;
  const Json recorded = tracker.record_packet(arguments);
  EXPECT_EQ(recorded["adapter_profile"], "md83");
  // The arguments set no generation, so the 3 can only come from the application.
  EXPECT_EQ(recorded["aircraft_detection"]["profile_generation"], 3);
  EXPECT_EQ(recorded["profile_application"], application);
  EXPECT_EQ(recorded["profile_consistency"], "consistent");
  for (const Json& row : recorded["groups"]["Gear/Flaps"]) {
    if (row["name"] == "flap_handle_ratio") {
      // The handle's 50 percent becomes the ratio 50 / 100 = 0.5.
      EXPECT_EQ(row["value"], 0.5);
    }
  }
  // One nozzle percentage feeds two readings: 20 makes the reverser deployed and gives the ratio
  // 0.2.
  for (const Json& row : recorded["groups"]["Reversers"]) {
    if (row["name"] == "reverser_1_deployed") {
      EXPECT_EQ(row["value"], true);
    } else if (row["name"] == "reverser_1_ratio") {
      EXPECT_EQ(row["value"], 0.2);
    }
  }

  // The stand-alone readings fold the effective profile and take the four profile-context keys.
  const Md80ReadingsArguments readings{
      .readings = {.payload = &packet, .effective_profile = "MD83", .observed_epoch = kMd80Now}};
  // "MD83" in capitals opens the gate here, whereas the tracker compares exactly and gates "MD82".
  const Json built = build_md80_sensor_readings("md83", readings, md80_fake_detection).to_dict();
  EXPECT_EQ(built["adapter_profile"], "md83");
  const std::vector<std::string> keys = keys_of(built["aircraft_detection"]);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"coverage_profile", "detection_reason", "support_level", "evidence_status"}));
  // Same packet and profile with only the override set to false, which is enough to close the gate
  // for stand-alone readings.
  Md80ReadingsArguments closed = readings;
  closed.readings.allowed_override = false;
  EXPECT_EQ(build_md80_sensor_readings("md83", closed, md80_fake_detection).snapshot.adapter_profile, "unknown");
}

}  // namespace
}  // namespace md80_test
}  // namespace flyvane_v2::core
