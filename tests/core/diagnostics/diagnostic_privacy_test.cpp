/*
 * Passes JSON envelopes through apply_to_envelope and checks what is left in them, because the
 * call edits the body in place and returns an error only when it refuses. The consent object and
 * the current time are both arguments, so the tests set them freely and need no clock. They go
 * from no consent, through the age of the capability, to full permission, where nothing but the
 * marker may differ. The last two tests feed payloads of unusual shape and payloads at the limits
 * of depth and container count.
 */
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::diagnostic_privacy {
namespace {

using test::parse_json;

// Stands in for the delivery that holds the consent state. It counts how often the capability is
// read, so a test can prove that it was not consulted, or was consulted once. The counter is
// mutable because the overridden method is const.
struct FakeConsent final : ConsentView {
  bool stopped = false;
  CapabilitySnapshot snapshot{};
  mutable int snapshot_reads = 0;
  bool consent_stopped() const noexcept override { return stopped; }
  CapabilitySnapshot capability_snapshot() const override {
    ++snapshot_reads;
    return snapshot;
  }
};

// The time handed to apply_to_envelope as now; the stamps in the snapshots are offsets from it, so
// an age is exact: kNow - 30.0 is 970.0, an age of 30 seconds.
constexpr double kNow = 1000.0;

// Raw blocks at three depths, freshness raw values, the Fenix keys and a batch.
Json rich_body() {
  return parse_json(R"({"event_id": "evt_1", "approach_observations": {"keep": "outside payload"},
    "payload": {"session_id": "s1",
      "sample": {"ts": 1.0, "approach_observations": {"schema": "x"}, "msfs_definition_delivery": {},
                 "fenix_approach_observations": {"a": 1}, "fenix_frame_request_id": 1000000001,
                 "field_freshness": {"vs_fpm": {"raw_value": 5, "fresh": true}, "ias_kts": 3, "note": "text"},
                 "nested": [{"FMA_observations": [1], "msfs_contact_delivery": {}, "fenix_frame_request_id": 7}]},
      "metadata": {"forensic_batch": {"events": []}, "bounces": 0}}})");
}

TEST(DiagnosticPrivacy, WithoutConsentStripsEveryRawBlockAndMarksConsentOff) {
  FakeConsent stopped;
  stopped.stopped = true;
  // Everything is granted and fresh here, so the stop flag alone must cause the refusal.
  stopped.snapshot = {true, kNow, true};
  // A null consent pointer is valid input and has to give the same bytes as a stopped one.
  for (const ConsentView* consent : {static_cast<const ConsentView*>(nullptr), static_cast<const ConsentView*>(&stopped)}) {
    Json body = rich_body();
    ASSERT_FALSE(apply_to_envelope(body, consent, kNow).has_value());
    // The raw blocks go at each depth, while the block beside the payload stays. In
    // field_freshness the raw_value member is taken out and the rest of the entry, scalars
    // included, is kept. The fenix_frame_request_id directly in the sample is removed; the 7
    // inside nested survives.
    EXPECT_EQ(body.dump(),
              R"({"event_id":"evt_1","approach_observations":{"keep":"outside payload"},"payload":{"session_id":"s1",)"
              R"("sample":{"ts":1.0,"field_freshness":{"vs_fpm":{"fresh":true},"ias_kts":3,"note":"text"},)"
              R"("nested":[{"fenix_frame_request_id":7}]},"metadata":{"bounces":0,"diagnostic_capture":)"
              R"({"schema":"flyvane.diagnostic_capture.v1","state":"NOT_AUTHORIZED","reason":"CONSENT_OFF"}}}})");
  }
  EXPECT_EQ(stopped.snapshot_reads, 0);  // a stopped delivery's capability is never looked at
}

TEST(DiagnosticPrivacy, CapabilityCountsOnlyWithinThirtySecondsOfTheLastNegotiation) {
  struct Case {
    CapabilitySnapshot snapshot;
    bool allowed;
  };
  // The age limit includes its end: 970.0 is 30 seconds old and counts, 969.999 is 30.001 seconds
  // old and does not. A missing stamp refuses as well, and the last row shows that a true third
  // flag cannot replace the first one.
  const Case cases[] = {
      {{true, kNow - 30.0, false}, true},
      {{true, kNow, false}, true},
      {{true, kNow - 30.001, false}, false},
      {{true, kNow + 0.5, false}, false},  // a stamp in the future
      {{true, std::nullopt, false}, false},
      {{false, kNow, true}, false},
  };
  for (const Case& c : cases) {
    FakeConsent consent;
    consent.snapshot = c.snapshot;
    Json body = rich_body();
    ASSERT_FALSE(apply_to_envelope(body, &consent, kNow).has_value());
    // The whole decision must come from one read; with two reads the snapshot could change in
    // between, and the stripping could then disagree with the marker.
    EXPECT_EQ(consent.snapshot_reads, 1);
    const Json& sample = body["payload"]["sample"];
    EXPECT_EQ(sample.contains("approach_observations"), c.allowed);
    EXPECT_EQ(body["payload"]["metadata"].contains("forensic_batch"), c.allowed);
    // Without the Fenix capability the two sample keys go in every case.
    EXPECT_FALSE(sample.contains("fenix_approach_observations"));
    EXPECT_FALSE(sample.contains("fenix_frame_request_id"));
    // The refusals share one reason, whether the stamp is old, missing or in the future or the
    // first flag is false.
    EXPECT_EQ(body["payload"]["metadata"]["diagnostic_capture"].dump(),
              c.allowed ? R"({"schema":"flyvane.diagnostic_capture.v1","state":"CONSENTED","notice":"forensic_privacy_v1_30_90"})"
                        : R"({"schema":"flyvane.diagnostic_capture.v1","state":"NOT_AUTHORIZED","reason":"SERVER_CAPABILITY_NOT_CURRENT"})");
  }
}

TEST(DiagnosticPrivacy, AllowedWithFenixCapabilityChangesOnlyTheMarker) {
  FakeConsent consent;
  // One second old with both flags set, so no block may be stripped, the Fenix keys included.
  consent.snapshot = {true, kNow - 1.0, true};
  Json body = rich_body();
  ASSERT_FALSE(apply_to_envelope(body, &consent, kNow).has_value());
  Json expected = rich_body();
  expected["payload"]["metadata"]["diagnostic_capture"] =
      parse_json(R"({"schema": "flyvane.diagnostic_capture.v1", "state": "CONSENTED", "notice": "forensic_privacy_v1_30_90"})");
  // Comparing the dumps checks the order of the members too, so the marker has to be the last
  // member of metadata.
  EXPECT_EQ(body.dump(), expected.dump());
}

TEST(DiagnosticPrivacy, PayloadAndMetadataShapes) {
  // A payload that is not an object is left as it is: no stripping, no marker and no error.
  Json list_payload = parse_json(R"({"payload": [{"approach_observations": 1}]})");
  const std::string before = list_payload.dump();
  EXPECT_FALSE(apply_to_envelope(list_payload, nullptr, kNow).has_value());
  EXPECT_EQ(list_payload.dump(), before);

  // Null metadata is replaced by an object that holds just the marker, hence a size of 1.
  Json null_metadata = parse_json(R"({"payload": {"metadata": null}})");
  EXPECT_FALSE(apply_to_envelope(null_metadata, nullptr, kNow).has_value());
  EXPECT_EQ(null_metadata["payload"]["metadata"].size(), 1U);

  Json no_metadata = parse_json(R"({"payload": {}})");
  EXPECT_FALSE(apply_to_envelope(no_metadata, nullptr, kNow).has_value());
  EXPECT_TRUE(no_metadata["payload"]["metadata"].contains("diagnostic_capture"));

  Json text_metadata = parse_json(R"({"payload": {"metadata": "", "sample": {"approach_observations": 1}}})");
  const std::optional<Error> failure = apply_to_envelope(text_metadata, nullptr, kNow);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->describe(), "ValueError: invalid_diagnostic_metadata");
  // A refused envelope has already been changed, so a caller cannot take the body to be untouched
  // after an error.
  EXPECT_EQ(text_metadata["payload"]["sample"].dump(), "{}");  // stripped before the refusal
}

// Builds a chain of objects with the given number of levels below the root: 0 gives {} and 2 gives
// {"x":{"x":{}}}. The pointer moves to each new child before the next one is added.
Json nested(std::size_t levels) {
  Json root = Json::object();
  Json* at = &root;
  for (std::size_t i = 0; i < levels; ++i) at = &((*at)["x"] = Json::object());
  return root;
}

TEST(DiagnosticPrivacy, BoundsDepthAndContainerCount) {
  Json deep_ok = Json::object();
  deep_ok["payload"] = nested(MAX_DEPTH);  // the innermost container is 64 levels below
  EXPECT_FALSE(apply_to_envelope(deep_ok, nullptr, kNow).has_value());
  Json too_deep = Json::object();
  too_deep["payload"] = nested(MAX_DEPTH + 1);
  const std::optional<Error> deep_failure = apply_to_envelope(too_deep, nullptr, kNow);
  ASSERT_TRUE(deep_failure.has_value());
  EXPECT_EQ(deep_failure->message, "diagnostic_wire_projection_too_complex");

  // The payload itself counts: payload + list + (MAX_CONTAINERS - 2) children is the limit.
  const auto wide = [](std::size_t children) {
    Json body = Json::object();
    Json list = Json::array();
    for (std::size_t i = 0; i < children; ++i) list.push_back(Json::array());
    body["payload"]["items"] = std::move(list);
    return body;
  };
  // The metadata and marker that the call adds to this payload must not use up the limit, or this
  // case would fail.
  Json at_limit = wide(MAX_CONTAINERS - 2);
  EXPECT_FALSE(apply_to_envelope(at_limit, nullptr, kNow).has_value());
  // One child more makes payload + list + children equal to MAX_CONTAINERS + 1.
  Json over_limit = wide(MAX_CONTAINERS - 1);
  EXPECT_TRUE(apply_to_envelope(over_limit, nullptr, kNow).has_value());
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostic_privacy
