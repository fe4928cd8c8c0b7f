/*
 * Runs launcher::DetectionMetadata against a fake window and checks the JSON it builds about the
 * aircraft: its identity, the sensor capability matrix or summary, and the runtime metadata that
 * holds both. A test sets the fake's fields, builds the metadata on it and then asks; a summary,
 * stamp or source key changed afterwards is seen by the next ask. Many results are compared as
 * compact text, so key order and null members are part of what is checked. Tests about reuse count
 * the builder's calls, since a kept answer and a rebuilt one read the same.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;
namespace launcher = flyvane_v2::launcher;

namespace {

// Each override answers straight from a public field, so a test steers the metadata by assigning
// fields. The window has to outlive the DetectionMetadata made on it, which goes on asking it.
class FakeMetadataWindow final : public launcher::DetectionMetadataWindow {
 public:
  core::LauncherSettings settings{};
  // False sends the identity to be resolved from the payload, and the runtime metadata to the
  // sensor debug details.
  bool tracker = true;
  // Used while kept_summary is null. It is copied into a new object for each ask and carries no
  // stamp.
  Json summary = Json::object();
  // Handed out when set, with `stamp` beside it: a tracker's members of its state.
  std::shared_ptr<const Json> kept_summary;
  // Takes effect only together with kept_summary; a summary made from the plain field ignores it.
  std::optional<std::string> stamp;
  bool summary_throws = false;
  std::string effective = "default";
  // Names the simulator of a normal capability build, even when the identity names another one.
  std::optional<std::string> source_key = "msfs";
  Json details = Json::object();
  // Left unset, the capability answers are still the registry's. Tests set it to count builds, to
  // look at their arguments or to make one fail.
  launcher::CapabilityMatrixBuilder builder;
  // Holds addresses, not copies, so a test can tell that the caller's own payload was passed on.
  // An entry is usable only while that payload lives.
  std::vector<const Json*> summary_payloads;

  core::LauncherSettings collected_settings() override { return settings; }
  bool has_detection_tracker() override { return tracker; }
  core::AircraftDetectionSummary aircraft_detection_summary(const core::LauncherSettings&,
                                                            const core::ListenerPayload& payload) override {
    // Recorded before the throw, so a failing ask is counted too.
    summary_payloads.push_back(payload.body());
    if (summary_throws) throw std::runtime_error("tracker unavailable");
    // The same object is handed out on every ask, with only the stamp beside it changing. This is
    // the case in which an answer kept by address alone would carry an old time.
    if (kept_summary != nullptr) return core::AircraftDetectionSummary(kept_summary, stamp);
    return core::AircraftDetectionSummary(std::make_shared<const Json>(summary));
  }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return effective; }
  std::optional<std::string> current_source_key(const core::LauncherSettings&) override { return source_key; }
  // With no loader there is no profile data to pass on, even when a request asks for it.
  const core::ProfileLoader* profile_loader() override { return nullptr; }
  Json sensor_debug_aircraft_detection_details(const core::ListenerPayload&, std::string_view,
                                               std::optional<std::string_view>) override {
    return details;
  }
  launcher::CapabilityMatrixBuilder capability_matrix_builder() override { return builder; }
};

// The summary's own members come first in their own order, and the derived ones follow. Comparing
// the text rather than single members also catches a key that moved or was added.
TEST(AircraftIdentityMetadata, SummaryFormKeepsTheSummaryAndAppendsTheNineDerivedKeys) {
  FakeMetadataWindow window;
  window.summary = parse_json(
      R"({"configured_profile":"default","detected_profile":"fenix","confidence":"medium","reason":"exact_title",)"
      R"("conflict":true,"matched_rules":["msfs_fenix_title"],"mismatch":true,"raw_aircraft_title":"FenixA320",)"
      R"("creator":"Fenix"})");
  const Json payload = parse_json(R"({"title":"FenixA320"})");
  launcher::DetectionMetadata metadata(window);
  const Json identity = metadata.aircraft_identity_metadata(nullptr, &payload, std::nullopt);
  // Here "medium" scores 65, the single reason becomes a one-element list, and matched_rules comes
  // back as matched_by. The two warnings stand for the true mismatch and conflict flags, in that
  // order. Evidence that the summary lacks, such as the manufacturer, is written as null rather
  // than left out.
  EXPECT_EQ(compact_text(identity),
            R"({"configured_profile":"default","detected_profile":"fenix","confidence":"medium","reason":"exact_title",)"
            R"("conflict":true,"matched_rules":["msfs_fenix_title"],"mismatch":true,"raw_aircraft_title":"FenixA320",)"
            R"("creator":"Fenix","aircraft_title":"FenixA320","profile_candidate":"fenix",)"
            R"("profile_source":"identity_match","confidence_score":65,"reasons":["exact_title"],)"
            R"("warnings":["profile_mismatch_manual_override","aircraft_identity_reconciliation_conflict"],)"
            R"("raw_evidence":{"creator":"Fenix","manufacturer":null,"redacted_path_basename":null},)"
            R"("matched_by":["msfs_fenix_title"],"missing_evidence":[]})");
  // One identity takes exactly one summary ask, made with the caller's payload and not a copy of
  // it.
  ASSERT_EQ(window.summary_payloads.size(), 1U);
  EXPECT_EQ(window.summary_payloads[0], &payload);
}

TEST(AircraftIdentityMetadata, TheSummarysStampIsWrittenIntoTheIdentityButNotTheProjection) {
  // A tracker shares its members, stamps null, between hand-outs; each hand-out's stamp is its own.
  FakeMetadataWindow window;
  // The time is null in two places, at the top and inside "detection". Both have to be filled in a
  // copy, because the kept object is const and is shared between hand-outs.
  window.kept_summary = std::make_shared<const Json>(parse_json(
      R"({"detected_profile":"pmdg737","confidence":"high","detection":{"observed_at_utc":null},"reason":"r",)"
      R"("observed_at_utc":null})"));
  launcher::DetectionMetadata metadata(window);
  // The second round changes only the stamp. An identity reused because the kept summary is the
  // same object would still show the first time and fail here.
  for (const char* stamp : {"2026-12-20T10:00:00.100000Z", "2026-12-20T10:00:00.200000Z"}) {
    SCOPED_TRACE(stamp);
    window.stamp = stamp;
    const Json identity = metadata.aircraft_identity_metadata(nullptr, nullptr, std::nullopt);
    EXPECT_EQ(identity["observed_at_utc"], stamp);
    EXPECT_EQ(identity["detection"]["observed_at_utc"], stamp);
    Json point = metadata.runtime_detection_metadata(nullptr, "default", std::nullopt);
    EXPECT_EQ(compact_text(point["aircraft_identity"]), compact_text(identity));
    // The projection leaves the time out, while the identity beside it in the same point carries
    // it.
    EXPECT_FALSE(point["aircraft_detection"].contains("observed_at_utc"));
    EXPECT_EQ(point["aircraft_detection"]["detected_profile"], "pmdg737");
  }
  // Members without stamp members get none.
  window.kept_summary = std::make_shared<const Json>(parse_json(R"({"detected_profile":"c750","detection":{}})"));
  // The window still holds the stamp of the last round, so its absence here comes from the members
  // and not from a missing stamp.
  const Json identity = metadata.aircraft_identity_metadata(nullptr, nullptr, std::nullopt);
  EXPECT_FALSE(identity.contains("observed_at_utc"));
  EXPECT_EQ(compact_text(identity["detection"]), "{}");
}

// Calls the free function directly, so these rules are checked without a window or a tracker.
TEST(AircraftIdentityMetadata, ScoreSourceAndMissingEvidenceFollowTheSummary) {
  struct Case {
    const char* summary;
    const char* derived;  // profile_source, confidence_score, matched_by, missing_evidence
  };
  // Together with the "medium" case above, the scores are 90, 65 and 35, with 0 for everything
  // else. The word is matched exactly: "High" scores 0 where "high" scores 90. A manual override
  // makes the source "user_setting" although a profile was detected. Without a detected profile
  // the source is "fallback" and the exact identity is listed as missing, whatever rules matched.
  const Case cases[] = {
      {R"({"confidence":"high","detected_profile":"pmdg737"})", R"(["identity_match",90,[],[]])"},
      {R"({"confidence":"low","manual_override":true,"detected_profile":"pmdg737"})", R"(["user_setting",35,[],[]])"},
      {R"({"confidence":"conflicted"})", R"(["fallback",0,[],["exact_addon_identity"]])"},
      {R"({"confidence":"High","matched_rules":["a"]})", R"(["fallback",0,["a"],["exact_addon_identity"]])"},
      {R"({"confidence":""})", R"(["fallback",0,[],["exact_addon_identity"]])"},
      {"{}", R"(["fallback",0,[],["exact_addon_identity"]])"},
  };
  for (const Case& c : cases) {
    const Json identity = launcher::identity_metadata_from_summary(parse_json(c.summary));
    // Packs the four values into one array, so a row needs a single expected text and a failure
    // shows them all.
    const Json derived = Json::array({identity["profile_source"], identity["confidence_score"], identity["matched_by"],
                                      identity["missing_evidence"]});
    EXPECT_EQ(compact_text(derived), c.derived) << c.summary;
  }
}

// An exception from the window must not leave the call. It becomes a warning made of the
// exception's type and message, while the given profile, trimmed and lower-cased, stays as the
// candidate: "  PMDG737 " gives "pmdg737".
TEST(AircraftIdentityMetadata, AFailingSummaryGivesTheFailureForm) {
  FakeMetadataWindow window;
  window.summary_throws = true;
  launcher::DetectionMetadata metadata(window);
  EXPECT_EQ(compact_text(metadata.aircraft_identity_metadata(nullptr, nullptr, "  PMDG737 ")),
            R"({"simulator":"unknown","simulator_version_hint":null,"aircraft_family":"unknown",)"
            R"("aircraft_title":null,"aircraft_icao":null,"profile_candidate":"pmdg737","profile_source":"unknown",)"
            R"("confidence":"unknown","confidence_score":null,"reasons":["aircraft_identity_resolution_failed"],)"
            R"("warnings":["runtime_error: tracker unavailable"],"raw_evidence":{},"matched_by":[],)"
            R"("missing_evidence":["identity_resolution"]})");
  // With no runtime profile given, the candidate is null and not "default".
  EXPECT_TRUE(metadata.aircraft_identity_metadata(nullptr, nullptr, std::nullopt)["profile_candidate"].is_null());
}

// The resolved identity has the same fourteen keys in the same order as the failure form, so a
// reader finds every member in both.
TEST(AircraftIdentityMetadata, WithoutTrackerTheIdentityIsResolvedFromThePayload) {
  FakeMetadataWindow window;
  window.tracker = false;
  const Json payload = parse_json(R"({"sim":"msfs","title":"Airbus A320 Neo FlyByWire"})");
  launcher::DetectionMetadata metadata(window);
  const Json identity = metadata.aircraft_identity_metadata(nullptr, &payload, std::nullopt);
  EXPECT_EQ(flyvane_v2::test::keys_of(identity),
            (std::vector<std::string>{"simulator", "simulator_version_hint", "aircraft_family", "aircraft_title",
                                      "aircraft_icao", "profile_candidate", "profile_source", "confidence",
                                      "confidence_score", "reasons", "warnings", "raw_evidence", "matched_by",
                                      "missing_evidence"}));
  EXPECT_EQ(identity["simulator"], "msfs");
  // The tracker's summary must not be asked for once the window reports that it has no tracker.
  EXPECT_TRUE(window.summary_payloads.empty());
}

// The registry's summary of one build, for comparison.
Json registry_summary(const Json* identity, std::string profile, std::string simulator) {
  // Only these three inputs are set; the rest keep their defaults. The identity is borrowed and
  // has to live until this call returns, while the two strings are moved in.
  core::CapabilityMatrixInputs inputs;
  inputs.identity = identity;
  inputs.profile_key = std::move(profile);
  inputs.simulator = std::move(simulator);
  return core::summarize_capability_matrix(core::build_capability_matrix(inputs));
}

// The identity, the runtime profile and the window's source key each leave a trace in the matrix:
// the family, the overlay's name and the simulator. The family is lower-cased on the way,
// "A320_family" to "a320_family".
TEST(SensorCapabilityMetadata, TheRegistryBuildsTheMatrixOfTheIdentityProfileAndSource) {
  FakeMetadataWindow window;
  const Json identity = parse_json(R"({"simulator":"msfs","aircraft_family":"A320_family","profile_candidate":"fenix"})");
  launcher::DetectionMetadata metadata(window);
  launcher::CapabilityMetadataRequest request;
  request.aircraft_identity = &identity;
  request.runtime_profile = "fenix";
  const Json matrix = metadata.sensor_capability_matrix_metadata(request);
  EXPECT_EQ(matrix["profile"], "fenix");
  EXPECT_EQ(matrix["simulator"], "msfs");
  EXPECT_EQ(matrix["aircraft_family"], "a320_family");
  EXPECT_EQ(matrix["capability_confidence"], "medium");
  // This is the size of the whole registry, as is the count of dependencies below. Adding or
  // removing a registry entry means changing these numbers as well.
  EXPECT_EQ(matrix["sensors"].size(), 61U);
  EXPECT_EQ(matrix["sensors"]["beacon"]["source"], "profile_overlay:fenix");
  EXPECT_EQ(matrix["sop_dependencies"].size(), 16U);
  // The runtime profile decides the build's profile although the identity's candidate is "fenix".
  EXPECT_EQ(compact_text(metadata.sensor_capability_summary_metadata(nullptr, &identity, "pmdg737", nullptr)),
            compact_text(registry_summary(&identity, "pmdg737", "msfs")));
  // Changed on the same metadata object, so the next ask has to read the source key again.
  window.source_key = "xplane";
  const Json xplane_identity = parse_json(R"({"simulator":"xplane","profile_candidate":"zibo"})");
  // The name is trimmed but keeps its case on the way to the registry, hence "Zibo" in the
  // comparison below; the registry itself answers "zibo". The identity names no family, so "b737"
  // follows from the profile.
  const Json zibo = metadata.sensor_capability_summary_metadata(nullptr, &xplane_identity, " Zibo ", nullptr);
  EXPECT_EQ(compact_text(zibo), compact_text(registry_summary(&xplane_identity, "Zibo", "xplane")));
  EXPECT_EQ(compact_text(Json::array({zibo["simulator"], zibo["profile"], zibo["aircraft_family"]})),
            R"(["xplane","zibo","b737"])");
  EXPECT_EQ(zibo["capability_confidence"], "medium");
}

// The counting builder passes each call on to the real registry, so the answers stay realistic
// while the count tells a kept answer from a new build.
TEST(SensorCapabilityMetadata, EqualPerPointAsksAreHandedTheKeptAnswer) {
  FakeMetadataWindow window;
  int calls = 0;
  const launcher::CapabilityMatrixBuilder registry = launcher::registry_capability_matrix_builder();
  window.builder = [&calls, &registry](const launcher::CapabilityMatrixArguments& arguments) {
    ++calls;
    return registry(arguments);
  };
  launcher::DetectionMetadata metadata(window);
  const Json identity = parse_json(R"({"simulator":"msfs","aircraft_family":"b737"})");
  const Json first = metadata.sensor_capability_summary_metadata(&window.settings, &identity, "pmdg737", nullptr);
  EXPECT_EQ(metadata.sensor_capability_summary_metadata(&window.settings, &identity, "pmdg737", nullptr), first);
  EXPECT_EQ(calls, 1);
  // Another identity, profile or form is built anew.
  const Json other = parse_json(R"({"simulator":"msfs","aircraft_family":"a320_family"})");
  // The count after each new ask is 2 for the other identity, 3 for the other profile and 4 for
  // the whole matrix. That last one has the identity and profile of the ask before it, so the form
  // has to be part of what is compared.
  EXPECT_EQ(metadata.sensor_capability_summary_metadata(&window.settings, &other, "pmdg737", nullptr)["aircraft_family"],
            "a320_family");
  EXPECT_EQ(metadata.sensor_capability_summary_metadata(&window.settings, &other, "fenix", nullptr)["profile"], "fenix");
  launcher::CapabilityMetadataRequest whole;
  whole.settings = &window.settings;
  whole.aircraft_identity = &other;
  whole.runtime_profile = "fenix";
  EXPECT_TRUE(metadata.sensor_capability_matrix_metadata(whole).contains("sensors"));
  EXPECT_EQ(calls, 4);
  // A build with a runtime sample is never reused.
  const core::TelemetrySample sample("msfs", 1.0);
  whole.runtime_sample = &sample;
  (void)metadata.sensor_capability_matrix_metadata(whole);
  (void)metadata.sensor_capability_matrix_metadata(whole);
  // Two asks with the same sample add two builds, from 4 to 6, although nothing in the request
  // changed between them.
  EXPECT_EQ(calls, 6);
}

// A reader's part reaches the build and its fallback, is never reused, and the registry's
// build answers only its entries.
TEST(SensorCapabilityMetadata, APartRequestReachesTheBuildAndItsFallback) {
  FakeMetadataWindow window;
  const launcher::CapabilityMatrixBuilder registry = launcher::registry_capability_matrix_builder();
  // Keeps the address seen by each build, in order, which proves both how many builds ran and that
  // each had the caller's own part.
  std::vector<const core::CapabilityMatrixPart*> parts;
  bool fail = false;
  window.builder = [&](const launcher::CapabilityMatrixArguments& arguments) {
    parts.push_back(arguments.part);
    // The flag is cleared as it is read, so only one build throws and the fallback build right
    // after it succeeds.
    if (std::exchange(fail, false)) throw std::runtime_error("broken row");
    return registry(arguments);
  };
  launcher::DetectionMetadata metadata(window);
  // Two sensors and one dependency, which gives the [2,1] checked below.
  const core::CapabilityMatrixPart part{{"beacon", "wow"}, {"beacon_on_while_moving"}};
  const Json identity = parse_json(R"({"simulator":"msfs","profile_candidate":"pmdg737"})");
  launcher::CapabilityMetadataRequest request;
  request.aircraft_identity = &identity;
  request.runtime_profile = "pmdg737";
  request.part = &part;
  const Json first = metadata.sensor_capability_matrix_metadata(request);
  EXPECT_EQ(compact_text(Json::array({first["sensors"].size(), first["sop_dependencies"].size()})), "[2,1]");
  EXPECT_EQ(first["sensors"]["beacon"]["source"], "profile_overlay:pmdg737");
  // The answer is equal but built again; the number of recorded parts at the end shows it.
  EXPECT_EQ(metadata.sensor_capability_matrix_metadata(request), first);
  fail = true;
  const Json failed = metadata.sensor_capability_matrix_metadata(request);
  // The source marks this as the fallback's answer, yet it still holds just the two sensors asked
  // for.
  EXPECT_EQ(failed["source"], core::CAPABILITY_MATRIX_FAILED_SAFE);
  EXPECT_EQ(failed["sensors"].size(), 2U);
  // Four builds: one for each of the first two asks, then the failing one and its fallback for the
  // third.
  EXPECT_EQ(parts, (std::vector<const core::CapabilityMatrixPart*>(4, &part)));
}

// The first build throws and the second, made for the fallback, returns rows. The fallback gets
// the runtime profile as given, spaces included, and no simulator, where the normal build gets the
// trimmed name and the source key.
TEST(SensorCapabilityMetadata, AFailingBuildFallsBackToTheIdentityAndRuntimeProfile) {
  FakeMetadataWindow window;
  window.source_key = "xplane";
  std::vector<std::string> calls;
  window.builder = [&calls](const launcher::CapabilityMatrixArguments& arguments) {
    calls.push_back(arguments.profile_key.value_or("<none>") + "|" + arguments.simulator.value_or("<none>") + "|" +
                    (arguments.profile_data != nullptr ? "data" : "no data"));
    if (calls.size() == 1) throw std::invalid_argument("bad sensor row");
    // The counts come from these rows. " Partial " is trimmed and lower-cased before it is
    // counted, while "odd" and the row with no status both count as unknown, giving 1, 1 and 2.
    return parse_json(R"({"capability_confidence":"medium","sensors":{"a":{"status":"supported"},)"
                      R"("b":{"status":" Partial "},"c":{"status":"odd"},"d":{}},"source":"static_registry"})");
  };
  launcher::DetectionMetadata metadata(window);
  launcher::CapabilityMetadataRequest request;
  request.runtime_profile = " Zibo ";
  request.include_profile_data = true;
  request.summary_only = true;
  // The build said "medium", but a fallback's confidence is reported as "unknown". The members
  // that the build left out are filled in, with "default" as the profile.
  EXPECT_EQ(compact_text(metadata.sensor_capability_matrix_metadata(request)),
            R"({"schema_version":"flyvane_v2.sensor_capabilities.v1","simulator":"unknown","profile":"default",)"
            R"("aircraft_family":"unknown","capability_confidence":"unknown","supported_count":1,"partial_count":1,)"
            R"("unreliable_count":0,"unsupported_count":0,"unknown_count":2,)"
            R"("warnings":["invalid_argument: bad sensor row"]})");
  // The normal build has the trimmed name and the source key; without a loader no profile data.
  EXPECT_EQ(calls, (std::vector<std::string>{"Zibo|xplane|no data", " Zibo |<none>|no data"}));
}

TEST(RuntimeDetectionMetadata, TheTrackerIdentityDecidesTheHintAndFamily) {
  struct Case {
    const char* summary;
    std::optional<std::string_view> runtime_profile;
    const char* tail;  // runtime_profile, mismatch, then the optional keys
  };
  // Without a runtime profile "default" is used, so a detected "Fenix" is a mismatch; the hint is
  // lower-cased and the family upper-cased. The values "unknown" and "generic" count as nothing
  // detected, so both optional keys are absent and there is no mismatch. An equal profile is no
  // mismatch but still gives the hint.
  const Case cases[] = {
      {R"({"detected_profile":"Fenix","aircraft_family":"a320_family"})", std::nullopt,
       R"(["default",true,"fenix","A320_FAMILY"])"},
      {R"({"detected_profile":"unknown","aircraft_family":"generic"})", " PMDG737 ", R"(["pmdg737",false])"},
      {R"({"detected_profile":"pmdg737"})", "pmdg737", R"(["pmdg737",false,"pmdg737"])"},
  };
  for (const Case& c : cases) {
    FakeMetadataWindow window;
    window.summary = parse_json(c.summary);
    // These details name a different aircraft, and none of the rows expects it: with a tracker
    // they are not used, even when its own detection is "unknown".
    window.details = parse_json(R"({"detected_profile":"zibo","detected_aircraft_family":"B737"})");
    launcher::DetectionMetadata metadata(window);
    const Json out = metadata.runtime_detection_metadata(nullptr, c.runtime_profile, "msfs2024");
    // The optional keys are appended only when present, so the length of the array also checks
    // that they are absent.
    Json tail = Json::array({out["runtime_profile"], out["profile_mismatch_detected"]});
    if (out.contains("detected_profile_hint")) tail.push_back(out["detected_profile_hint"]);
    if (out.contains("detected_aircraft_family")) tail.push_back(out["detected_aircraft_family"]);
    EXPECT_EQ(compact_text(tail), c.tail) << c.summary;
  }

  FakeMetadataWindow window;
  window.summary = parse_json(R"({"detected_profile":"fenix","session_locked":true,"confidence":"high"})");
  launcher::DetectionMetadata metadata(window);
  const Json out = metadata.runtime_detection_metadata(nullptr, "fenix", std::nullopt);
  EXPECT_EQ(flyvane_v2::test::keys_of(out),
            (std::vector<std::string>{"runtime_profile", "profile_mismatch_detected", "aircraft_identity",
                                      "aircraft_detection", "sensor_capabilities", "detected_profile_hint"}));
  // The projection has a fixed set of seventeen keys. Those missing from the summary are null, so
  // a reader need not test whether they exist.
  EXPECT_EQ(compact_text(out["aircraft_detection"]),
            R"({"configured_profile":null,"detected_profile":"fenix","effective_profile":null,"confidence":"high",)"
            R"("reason":null,"identity_fingerprint":null,"session_locked":true,"identity_profile":null,)"
            R"("runtime_hint_profile":null,"reconciled_profile":null,"identity_generation":null,)"
            R"("aircraft_loaded_event_seq":null,"identity_fresh":null,"identity_refresh_state":null,"status":null,)"
            R"("conflict":null,"start_allowed":null})");
}

TEST(RuntimeDetectionMetadata, APointsCapabilitiesFollowItsIdentityAndProfileOverEveryAsk) {
  // Points in a row: the capability summary reads as the one of the identity and profile of its
  // own point (the window's source key, "msfs", names the simulator), whether or not the
  // tracker's stamp moved since the last point.
  struct Ask {
    const char* summary;  // a new kept summary; nullptr: the kept one again
    const char* stamp;    // the tracker's observation time, nullptr for none
    const char* runtime_profile;
    const char* frame;  // simulator, profile, family
  };
  // In the fourth row a new summary arrives with the stamp of the row before it. A capability
  // answer kept by the stamp alone would still say "b737" there. From that row on the summary
  // names "xplane", yet the simulator stays "msfs".
  const Ask asks[] = {
      {R"({"simulator":"msfs","aircraft_family":"b737"})", nullptr, "pmdg737", R"(["msfs","pmdg737","b737"])"},
      {nullptr, "2026-01-01T10:00:00Z", "pmdg737", R"(["msfs","pmdg737","b737"])"},
      {nullptr, "2026-01-01T10:00:01Z", "fenix", R"(["msfs","fenix","b737"])"},
      {R"({"simulator":"xplane","aircraft_family":"b757"})", "2026-01-01T10:00:01Z", "fenix",
       R"(["msfs","fenix","b757"])"},
      {nullptr, "2026-01-01T10:00:02Z", "fenix", R"(["msfs","fenix","b757"])"},
      {R"({"simulator":"xplane","aircraft_family":"a320_family"})", "2026-01-01T10:00:03Z", "fenix",
       R"(["msfs","fenix","a320_family"])"},
      {nullptr, nullptr, "pmdg737", R"(["msfs","pmdg737","a320_family"])"},
  };
  FakeMetadataWindow window;
  // One object serves all the rows, so whatever it keeps from one point is there to be wrongly
  // reused by the next.
  launcher::DetectionMetadata metadata(window);
  for (const Ask& ask : asks) {
    SCOPED_TRACE(std::string(ask.summary != nullptr ? ask.summary : "kept") + " " + ask.runtime_profile);
    if (ask.summary != nullptr) window.kept_summary = std::make_shared<const Json>(parse_json(ask.summary));
    window.stamp = ask.stamp != nullptr ? std::optional<std::string>(ask.stamp) : std::nullopt;
    const Json point = metadata.runtime_detection_metadata(nullptr, ask.runtime_profile, std::nullopt);
    const Json& capabilities = point["sensor_capabilities"];
    EXPECT_EQ(compact_text(Json::array({capabilities["simulator"], capabilities["profile"], capabilities["aircraft_family"]})),
              ask.frame);
  }
}

// The detected name is trimmed and lower-cased before it is compared, so " Zibo " against
// "default" is a mismatch with the hint "zibo". A "generic" family is left out, as it is with a
// tracker.
TEST(RuntimeDetectionMetadata, WithoutTrackerTheSensorDebugDetailsDecide) {
  FakeMetadataWindow window;
  window.tracker = false;
  window.details = parse_json(R"({"detected_profile":" Zibo ","detected_aircraft_family":"generic"})");
  launcher::DetectionMetadata metadata(window);
  const Json out = metadata.runtime_detection_metadata(nullptr, "default", "xplane-rref");
  EXPECT_EQ(out["detected_profile_hint"], "zibo");
  EXPECT_EQ(out["profile_mismatch_detected"], true);
  EXPECT_FALSE(out.contains("detected_aircraft_family"));
}

}  // namespace
