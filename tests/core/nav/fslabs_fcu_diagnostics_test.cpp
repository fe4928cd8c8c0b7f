/*
 * Checks how FCU readings are accepted from a connector payload and then followed over time. One
 * function judges a single payload and returns either its usable raw values or a reason for
 * refusal. A capture object takes the same payloads in sequence, projects values with a freshness
 * mark for each source and counts what it sees. The tests start from one good payload and alter
 * it, against a clock fixed at noon. Within a capture test the order of calls matters, because
 * each projection builds on the state left by the one before.
 */
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "support/json.hpp"

namespace flyvane_v2::core::fslabs_fcu_diagnostics {
namespace {

using test::compact_text;
using test::parse_json;

// 2026-01-01T12:00:00Z
const iso_time::SystemTime kNow = iso_time::from_unix_seconds(1767268800.0);

// Builds a payload that passes each check: generations and instance ids agree and the default
// stamp equals the fixed clock. The envelope's identity generation is 7.0, since a float equal to
// the integer is accepted there. L:NOT_IN_TABLE has to be filtered out, which leaves three usable
// values.
Json fcu_payload(const std::string& observed_at = "2026-01-01T12:00:00Z") {
  Json p = parse_json(R"({
    "aircraft_identity_generation": 7, "aircraft_identity_refresh_state": "fresh",
    "connector_adapter_hint": "fslabs_a321", "connector_adapter_hint_generation": 7,
    "connector_identity": {"connector_instance_id": "conn-a"},
    "msfs_fslabs_fcu_diagnostics": {
      "schema_version": "flyvane_v2.msfs_fslabs_fcu_raw.v1", "profile_generation": 4,
      "identity_generation": 7.0, "connector_instance_id": "conn-a",
      "raw_sources": {"L:FSL_FCU_HDG_MANAGED": 1, "L:FSL_FCU_ALT_MANAGED": 0.0, "L:VC_GSLD_FCU_AP1_Brt_Lt": 0.5,
                      "L:NOT_IN_TABLE": 3}}})");
  p[std::string(ENVELOPE_KEY)]["observed_at_utc"] = observed_at;
  return p;
}

// Each refused row spoils one condition of the good payload, so the reason shows which check
// stopped it.
TEST(FslabsFcuPacket, EachCheckRefusesWithItsReason) {
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
    std::optional<std::int64_t> generation;
    const char* reason;
  };
  // The lambdas below capture this string by reference, so it has to outlive the table.
  const std::string env(ENVELOPE_KEY);
  // Types matter as well as values: a profile generation of true doesn't pass for 1, nor 4.0 for
  // 4, and the top-level identity generation may not be a float. A stamp must be text with an
  // offset and at most 40 characters. Its age may run from -0.5 to 2.5 seconds, both included. For
  // example, 14:59:59+03:00 is 11:59:59Z, an age of 1 second.
  const Row rows[] = {
      {"accepted", [](Json&) {}, 4, "fresh"},
      {"not an object", [](Json& p) { p = Json::array(); }, 4, "invalid_payload"},
      {"no envelope", [&](Json& p) { p.erase(env); }, 4, "envelope_missing"},
      {"envelope text", [&](Json& p) { p[env] = "x"; }, 4, "envelope_missing"},
      {"schema", [&](Json& p) { p[env]["schema_version"] = "v2"; }, 4, "envelope_schema_mismatch"},
      {"no caller generation", [](Json&) {}, std::nullopt, "profile_generation_mismatch"},
      {"other generation", [](Json&) {}, 5, "profile_generation_mismatch"},
      {"generation true", [&](Json& p) { p[env]["profile_generation"] = true; }, 1, "profile_generation_mismatch"},
      {"generation 4.0", [&](Json& p) { p[env]["profile_generation"] = 4.0; }, 4, "profile_generation_mismatch"},
      {"refresh pending", [](Json& p) { p["aircraft_identity_refresh_state"] = "pending"; }, 4,
       "identity_generation_mismatch"},
      {"hint", [](Json& p) { p["connector_adapter_hint"] = "fenix"; }, 4, "identity_generation_mismatch"},
      {"hint generation", [](Json& p) { p["connector_adapter_hint_generation"] = 6; }, 4,
       "identity_generation_mismatch"},
      {"identity float", [](Json& p) { p["aircraft_identity_generation"] = 7.0; }, 4, "identity_generation_mismatch"},
      {"envelope identity", [&](Json& p) { p[env]["identity_generation"] = 8; }, 4, "identity_generation_mismatch"},
      {"empty instance", [](Json& p) { p["connector_identity"]["connector_instance_id"] = ""; }, 4,
       "connector_instance_mismatch"},
      {"identity text", [](Json& p) { p["connector_identity"] = "conn-a"; }, 4, "connector_instance_mismatch"},
      {"other instance", [&](Json& p) { p[env]["connector_instance_id"] = "conn-b"; }, 4,
       "connector_instance_mismatch"},
      {"stamp number", [&](Json& p) { p[env]["observed_at_utc"] = 5; }, 4, "source_time_unverified"},
      {"stamp naive", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T12:00:00"; }, 4, "source_time_unverified"},
      {"stamp junk", [&](Json& p) { p[env]["observed_at_utc"] = "yesterday+00:00"; }, 4, "source_time_unverified"},
      {"stamp 40 chars", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T12:00:00.00000000000000+00:00"; }, 4,
       "fresh"},
      {"stamp 41 chars", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T12:00:00.000000000000000+00:00"; }, 4,
       "source_time_unverified"},
      {"offset +03:00", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T14:59:59+03:00"; }, 4, "fresh"},
      {"age 2.5", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T11:59:57.5Z"; }, 4, "fresh"},
      {"age -0.5", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T12:00:00.5Z"; }, 4, "fresh"},
      {"age 2.6", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T11:59:57.4Z"; }, 4, "source_stale"},
      {"age -0.6", [&](Json& p) { p[env]["observed_at_utc"] = "2026-01-01T12:00:00.6Z"; }, 4, "source_stale"},
      {"no raw sources", [&](Json& p) { p[env].erase("raw_sources"); }, 4, "raw_sources_missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The change edits the payload, so each row needs a new one.
    Json payload = fcu_payload();
    row.change(payload);
    const FcuPacket packet = fslabs_fcu_packet(payload, row.generation, kNow);
    EXPECT_EQ(packet.reason, row.reason);
    EXPECT_EQ(packet.valid, std::string(row.reason) == "fresh");
    // A refused packet carries no values, so a caller that reads them without looking at the valid
    // flag gets nothing stale.
    if (!packet.valid) {
      EXPECT_TRUE(packet.values.empty());
    }
  }
  // Comparing text shows that number types survive: 1 stays an integer and 0.0 a float.
  const FcuPacket accepted = fslabs_fcu_packet(fcu_payload(), 4, kNow);
  EXPECT_EQ(compact_text(accepted.values),
            R"({"L:FSL_FCU_HDG_MANAGED":1,"L:FSL_FCU_ALT_MANAGED":0.0,"L:VC_GSLD_FCU_AP1_Brt_Lt":0.5})");
}

TEST(FslabsFcuPacket, UnusableRawValuesAreAbsent) {
  Json payload = fcu_payload();
  Json& raw = payload[std::string(ENVELOPE_KEY)]["raw_sources"];
  raw = Json::object();
  // A boolean, text, null and non-finite numbers count as absent one by one; they don't cause the
  // whole packet to be refused.
  raw["L:FSL_FCU_HDG_MANAGED"] = true;
  raw["L:FSL_FCU_HDG_DASHED"] = "1";
  raw["L:FSL_FCU_ALT_MANAGED"] = nullptr;
  raw["L:FSL_FCU_SPD_MANAGED"] = std::nan("");
  raw["L:FSL_FCU_SPD_DASHED"] = INFINITY;
  raw["L:FSL_FCU_VS_DASHED"] = 2;
  EXPECT_EQ(compact_text(fslabs_fcu_packet(payload, 4, kNow).values), R"({"L:FSL_FCU_VS_DASHED":2})");
}

// Wraps the capture with the fixed clock and default arguments, so a test names just what it
// varies. A different connector generation moves it to another scope.
struct Capture {
  FslabsFcuCapture capture{[] { return kNow; }};
  FcuProjection project(const Json& payload, std::int64_t connector_generation = 1,
                        std::optional<std::int64_t> generation = 4, std::string_view profile = "fslabs_a321") {
    return capture.project(payload, profile, "sess-1", connector_generation, 7, generation);
  }
};

// Takes one capture through opening a scope, a change, a refusal, a scope change and leaving the
// profile. The counters add up across the steps, so moving a step changes the numbers expected
// after it.
TEST(FslabsFcuCapture, ProjectsPerScopeAndCountsRepeatsAndChanges) {
  Capture c;
  FcuProjection first = c.project(fcu_payload());
  EXPECT_TRUE(c.capture.active());
  EXPECT_EQ(compact_text(first.values),
            R"({"L:FSL_FCU_HDG_MANAGED":1,"L:FSL_FCU_ALT_MANAGED":0.0,"L:VC_GSLD_FCU_AP1_Brt_Lt":0.5})");
  EXPECT_EQ(compact_text(first.freshness),
            R"({"L:FSL_FCU_HDG_MANAGED":{"fresh":true},"L:FSL_FCU_ALT_MANAGED":{"fresh":true},)"
            R"("L:VC_GSLD_FCU_AP1_Brt_Lt":{"fresh":true}})");
  EXPECT_FALSE(first.reset_reason);
  // The table has 14 sources; 3 have values here, so 11 are missing. First values are a baseline
  // and not transitions.
  EXPECT_EQ(c.capture.observed, 3);
  EXPECT_EQ(c.capture.missing, 11);
  EXPECT_EQ(c.capture.transitions, 0);

  // The same values again are projected again; one change counts.
  Json payload = fcu_payload();
  // HDG goes from 1 to 0, the one transition. ALT stays at 0.0 and counts as suppressed, though
  // its value is still projected. The erased AP1 source gets a false freshness entry and no value.
  payload[std::string(ENVELOPE_KEY)]["raw_sources"]["L:FSL_FCU_HDG_MANAGED"] = 0;
  payload[std::string(ENVELOPE_KEY)]["raw_sources"].erase("L:VC_GSLD_FCU_AP1_Brt_Lt");
  FcuProjection second = c.project(payload);
  EXPECT_EQ(compact_text(second.values), R"({"L:FSL_FCU_HDG_MANAGED":0,"L:FSL_FCU_ALT_MANAGED":0.0})");
  EXPECT_EQ(second.freshness["L:VC_GSLD_FCU_AP1_Brt_Lt"], parse_json(R"({"fresh":false})"));
  EXPECT_EQ(c.capture.transitions, 1);
  EXPECT_EQ(c.capture.suppressed_same_value, 1);

  // A refused packet withdraws what is projected and keeps the scope.
  FcuProjection stale = c.project(fcu_payload("2026-01-01T11:00:00Z"));
  EXPECT_TRUE(stale.values.empty());
  // There are three entries, although AP1 was already withdrawn in the step before: the scope
  // remembers each source it has projected.
  EXPECT_EQ(stale.freshness.size(), 3u);
  EXPECT_EQ(c.capture.stale, 1);
  EXPECT_TRUE(c.capture.active());
  EXPECT_EQ(c.capture.last_reason, "source_stale");

  // Another connector generation: reset, no values; the next packet opens the scope.
  FcuProjection changed = c.project(fcu_payload(), 2);
  EXPECT_EQ(changed.reset_reason, "scope_changed");
  // The packet that brings the new scope is valid, but its values aren't used in this call. The
  // caller receives just the withdrawals for the old scope.
  EXPECT_TRUE(changed.values.empty());
  EXPECT_EQ(changed.freshness.size(), 3u);
  EXPECT_EQ(c.capture.scope_resets, 1);
  EXPECT_FALSE(c.capture.active());
  EXPECT_EQ(c.project(fcu_payload(), 2).values.size(), 3u);
  EXPECT_EQ(c.capture.transitions, 1);  // a new scope counts no change for its first values

  // Leaving the profile resets once, then counts nothing.
  FcuProjection away = c.project(fcu_payload(), 2, 4, "fenix");
  EXPECT_EQ(away.reset_reason, "profile_not_fslabs_a321");
  EXPECT_EQ(away.freshness.size(), 3u);
  // Read after the reset, so that only the second call outside the profile is measured.
  const std::int64_t packets = c.capture.packets;
  FcuProjection again = c.project(fcu_payload(), 2, 4, "fenix");
  EXPECT_FALSE(again.reset_reason);
  EXPECT_TRUE(again.freshness.empty());
  EXPECT_EQ(c.capture.packets, packets);
  EXPECT_EQ(c.capture.scope_resets, 2);

  // A reset with nothing held only notes the reason.
  EXPECT_TRUE(c.capture.reset("source_detached").empty());
  EXPECT_EQ(c.capture.scope_resets, 2);
  EXPECT_EQ(c.capture.last_reason, "source_detached");
}

// A packet refused for its generation adds one to missing, not one for each of the 14 sources, and
// it doesn't open a scope.
TEST(FslabsFcuCapture, WithoutAProfileGenerationEveryPacketIsRefused) {
  Capture c;
  for (int i = 0; i < 3; ++i) (void)c.project(fcu_payload(), 1, std::nullopt);
  EXPECT_EQ(c.capture.packets, 3);
  EXPECT_EQ(c.capture.missing, 3);
  EXPECT_FALSE(c.capture.active());
  EXPECT_EQ(c.capture.last_reason, "profile_generation_mismatch");
}

// An empty raw_sources object is still an accepted packet, unlike a payload without that key. So
// all 14 sources count as missing, and the three projected before are withdrawn.
TEST(FslabsFcuCapture, EmptyRawSourcesWithdrawEverySourceAndCountEachMissing) {
  Capture c;
  (void)c.project(fcu_payload());
  Json empty = fcu_payload();
  empty[std::string(ENVELOPE_KEY)]["raw_sources"] = Json::object();
  const std::int64_t missing = c.capture.missing;
  FcuProjection out = c.project(empty);
  EXPECT_TRUE(out.values.empty());
  EXPECT_EQ(out.freshness.size(), 3u);
  EXPECT_EQ(c.capture.missing, missing + 14);
}

TEST(FslabsFcuCapture, A513thChangeRateLimitsTheSourceForTheScope) {
  Capture c;
  Json payload = fcu_payload();
  Json& raw = payload[std::string(ENVELOPE_KEY)]["raw_sources"];
  // 513 packets carry 0 to 512. The first sets the baseline, so they make exactly 512 transitions,
  // which is still within the limit.
  for (int i = 0; i <= 512; ++i) {
    raw["L:FSL_FCU_HDG_MANAGED"] = i;
    (void)c.project(payload);
  }
  EXPECT_EQ(c.capture.transitions, 512);
  EXPECT_EQ(c.capture.rate_limited, 0);
  // This is change 513. The source loses its value and gets one last false freshness entry, which
  // tells the consumer to drop what it holds.
  raw["L:FSL_FCU_HDG_MANAGED"] = 1000;
  FcuProjection limited = c.project(payload);
  EXPECT_EQ(c.capture.rate_limited, 1);
  EXPECT_FALSE(limited.values.contains("L:FSL_FCU_HDG_MANAGED"));
  EXPECT_EQ(limited.freshness["L:FSL_FCU_HDG_MANAGED"], parse_json(R"({"fresh":false})"));
  const std::int64_t observed = c.capture.observed;
  // From now on the source is in neither object. It still counts as observed, hence the 3 added,
  // and rate_limited stays at 1 because it counts sources and not packets.
  raw["L:FSL_FCU_HDG_MANAGED"] = 1001;
  FcuProjection later = c.project(payload);
  EXPECT_FALSE(later.values.contains("L:FSL_FCU_HDG_MANAGED"));
  EXPECT_FALSE(later.freshness.contains("L:FSL_FCU_HDG_MANAGED"));
  EXPECT_EQ(c.capture.observed, observed + 3);
  EXPECT_EQ(c.capture.rate_limited, 1);
}

TEST(FslabsFcuCapture, SummaryFinishAndMarkerLabel) {
  Capture c;
  // The label says NOT_FINISHED until finish is called. Finishing isn't final: the first call
  // finds no observation, and the later one works the status out again.
  EXPECT_EQ(c.capture.marker_label(), "fslabs_fcu:NOT_FINISHED:o0:t0:m0:s0:r0:g0");
  EXPECT_EQ(c.capture.finish()["terminal_status"], "NO_OBSERVATION");
  (void)c.project(fcu_payload());
  (void)c.project(fcu_payload("2020-01-01T00:00:00Z"));
  // The refused packet adds to stale and leaves missing at the 11 from the accepted one. Comparing
  // the whole text also fixes the order of the keys.
  const Json summary = c.capture.finish();
  EXPECT_EQ(compact_text(summary),
            R"({"schema_version":"flyvane_v2.fslabs_fcu_capture_summary.v1","aircraft_profile":"fslabs_a321",)"
            R"("source_count":14,"packets":2,"observed":3,"transitions":0,"suppressed_same_value":0,"missing":11,)"
            R"("stale":1,"rate_limited_sources":0,"scope_resets":0,"last_reason":"source_stale",)"
            R"("terminal_status":"OBSERVED","source_presence":"UNKNOWN",)"
            R"("presence_mechanism":"NONE_AVAILABLE_EXTERNAL_SIMCONNECT","zero_is_presence_proof":false,)"
            R"("decoded_mode":"UNKNOWN","fslabs_version":null,"diagnostic_only":true,"authority_eligible":false})");
  EXPECT_EQ(c.capture.marker_label(), "fslabs_fcu:OBSERVED:o3:t0:m11:s1:r0:g0");
  // The label reads the counters as they stand, without another finish, and caps them: observed
  // shows as 10000000 and missing as 1000000. This bounds the label's length in a long capture.
  c.capture.observed = 12345678901;
  c.capture.missing = 2000000;
  EXPECT_EQ(c.capture.marker_label(), "fslabs_fcu:OBSERVED:o10000000:t0:m1000000:s1:r0:g0");
}

}  // namespace
}  // namespace flyvane_v2::core::fslabs_fcu_diagnostics
