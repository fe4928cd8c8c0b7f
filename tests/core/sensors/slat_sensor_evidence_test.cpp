/*
 * Feeds raw simulator packets to SlatSensorEvidenceTracker and checks the record that comes back,
 * the slat ratio left on the sample, and the tracker's summary and transition history. A packet's
 * components are validated and checked for freshness, then joined to a proof of capability that
 * the tracker carries from packet to packet. That proof belongs to a binding of source, aircraft
 * identity and profile; a change in the binding starts it again. Because of this state the order
 * of observe calls matters, and most cases use a new tracker per row. The later tests cover
 * generation stamps, identifiers, times, profile names, the independence of kept records and use
 * from several threads.
 */
#include "flyvane_v2/core/sensors/slat_sensor_evidence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

// Raw packet keys for MSFS. The percent pair holds the actual positions, from 0 to 100; the index
// pair holds detents, which can prove capability but do not supply the ratio.
constexpr const char* kLeftPct = "LEADING EDGE FLAPS LEFT PERCENT";
constexpr const char* kRightPct = "LEADING EDGE FLAPS RIGHT PERCENT";
constexpr const char* kLeftIdx = "LEADING EDGE FLAPS LEFT INDEX";
constexpr const char* kRightIdx = "LEADING EDGE FLAPS RIGHT INDEX";
// The X-Plane keys hold ratios from 0 to 1, so these values are not divided by 100. There is no
// index pair for this simulator.
constexpr const char* kSlat1 = "sim/flightmodel2/controls/slat1_deploy_ratio";
constexpr const char* kSlat2 = "sim/flightmodel2/controls/slat2_deploy_ratio";

using ::flyvane_v2::test::parse_json;

using ::flyvane_v2::test::keys_of;

// A clock that stands still, handed to a tracker so that the time it falls back on can be compared
// exactly.
iso_time::SystemTime fixed_now() { return iso_time::parse_iso8601("2030-01-02T03:04:05Z").value(); }

// Makes a full MSFS packet whose instance and three generation stamps are constant. Two such
// packets therefore stay in one binding, and a test restarts the proof by altering one stamp.
Json msfs_packet(double left, double right, int left_index = 0, int right_index = 0) {
  Json raw = Json::object();
  raw["connector_instance_id"] = "conn-a";
  raw["connector_source_generation"] = 1;
  raw["aircraft_identity_generation"] = 2;
  raw["runtime_adapter_hint_generation"] = 3;
  raw[kLeftPct] = left;
  raw[kRightPct] = right;
  raw[kLeftIdx] = left_index;
  raw[kRightIdx] = right_index;
  return raw;
}

// Both readers can be called before any packet has come. They give an empty object and an empty
// array rather than null.
TEST(SlatSensorEvidenceTracker, NewTrackerHasNoEvidenceOrTransitions) {
  SlatSensorEvidenceTracker tracker("msfs");
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(tracker.transitions(), Json::array());
}

// Follows one binding through three packets: zeros without proof, a movement that proves the slats
// report, and zeros again. Equal zero readings get different answers because of what came between
// them.
TEST(SlatSensorEvidenceTracker, ZeroOnlyReadingsWithholdRatioUntilANonZeroActualProvesCapability) {
  SlatSensorEvidenceTracker tracker("msfs", fixed_now);
  TelemetrySample sample("msfs", 1.0);
  sample.slat_ratio = 0.7;  // an earlier step's value must not survive

  Json first = tracker.observe(msfs_packet(0.0, 0.0), sample, "A320").to_json();
  // Pins the complete set of keys and their order. The concurrency test at the end relies on the
  // same total of 23.
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"schema",
                                                      "observed_at_utc",
                                                      "simulator",
                                                      "profile",
                                                      "authority_used",
                                                      "capability_status",
                                                      "capability_proof_reason",
                                                      "aggregate_ratio",
                                                      "aggregate_policy",
                                                      "component_ratios",
                                                      "component_raw_values",
                                                      "component_sources",
                                                      "raw_detent_indices",
                                                      "raw_detent_index_sources",
                                                      "component_coverage",
                                                      "component_spread",
                                                      "components_equal",
                                                      "source_freshness",
                                                      "generation",
                                                      "generation_reset",
                                                      "status",
                                                      "confidence",
                                                      "limitation_reason"}));
  EXPECT_EQ(first["schema"], "flyvane_v2.slat_sensor_evidence.v1");
  EXPECT_EQ(first["observed_at_utc"], "2030-01-02T03:04:05Z");
  // The profile is passed as "A320" and comes out folded to lower case, which also makes the
  // spelling irrelevant to the binding.
  EXPECT_EQ(first["profile"], "a320");
  EXPECT_EQ(first["capability_status"], "unproven");
  EXPECT_TRUE(first["capability_proof_reason"].is_null());
  EXPECT_TRUE(first["aggregate_ratio"].is_null());
  EXPECT_FALSE(sample.slat_ratio.has_value());
  // Coverage and spread describe the values that arrived, so they are filled in even while the
  // ratio is withheld for want of proof.
  EXPECT_EQ(first["component_coverage"], "full_component_coverage");
  EXPECT_EQ(first["component_spread"], 0.0);
  EXPECT_EQ(first["components_equal"], true);
  EXPECT_EQ(first["status"], "transport_available_capability_unproven");
  EXPECT_EQ(first["confidence"], "low");
  EXPECT_EQ(first["limitation_reason"], "zero_only_actual_sources_do_not_prove_aircraft_slat_capability");
  EXPECT_EQ(first["generation_reset"], false);
  // An MSFS packet has no freshness entries here; being present in the accepted packet is what
  // makes a component fresh.
  EXPECT_EQ(first["source_freshness"],
            parse_json(R"({"left": {"fresh": true, "status": "observed_in_current_accepted_packet", "detail": null},
                      "right": {"fresh": true, "status": "observed_in_current_accepted_packet", "detail": null}})"));
  // Stamps absent from the packet are written as null instead of being left out, so the block has
  // the same seven keys either way.
  EXPECT_EQ(first["generation"], parse_json(R"({"source_instance_id": "conn-a", "source_generation": 1,
      "source_packet_sequence": null, "listener_packet_sequence": null, "aircraft_identity_generation": 2,
      "profile_generation": 3, "profile": "a320"})"));
  EXPECT_EQ(keys_of(first["generation"]),
            (std::vector<std::string>{"source_instance_id", "source_generation", "source_packet_sequence",
                                      "listener_packet_sequence", "aircraft_identity_generation", "profile_generation",
                                      "profile"}));
  ASSERT_TRUE(sample.slat_sensor_evidence.has_value());
  EXPECT_EQ(sample.slat_sensor_evidence.to_json(), first);

  // The left side reads 12.5 percent, which is 0.125, and the right side 0. The aggregate takes
  // the larger value, 0.125, and the spread is the difference, also 0.125.
  Json second = tracker.observe(msfs_packet(12.5, 0.0), sample, "A320").to_json();
  EXPECT_EQ(second["capability_status"], "proven");
  EXPECT_EQ(second["capability_proof_reason"], "nonzero_actual_component:left");
  EXPECT_EQ(second["aggregate_ratio"], 0.125);
  EXPECT_EQ(sample.slat_ratio, 0.125);
  EXPECT_EQ(second["status"], "supported");
  EXPECT_EQ(second["confidence"], "high");
  EXPECT_TRUE(second["limitation_reason"].is_null());
  EXPECT_EQ(second["component_spread"], 0.125);
  EXPECT_EQ(second["components_equal"], false);

  // Proof is never withdrawn inside a binding: zeros are now reported as they are.
  Json third = tracker.observe(msfs_packet(0.0, 0.0), sample, "A320").to_json();
  EXPECT_EQ(third["aggregate_ratio"], 0.0);
  EXPECT_EQ(sample.slat_ratio, 0.0);
  EXPECT_EQ(third["status"], "supported");
  // The reason still names the component that moved in the previous packet. It is remembered with
  // the binding and not worked out from the zeros at hand.
  EXPECT_EQ(third["capability_proof_reason"], "nonzero_actual_component:left");

  const Json transitions = tracker.transitions();
  // All three packets changed something material, so each left an entry: no ratio at first, then
  // 0.125 between the bands, then a reported 0.
  ASSERT_EQ(transitions.size(), 3u);
  EXPECT_EQ(keys_of(transitions[0]),
            (std::vector<std::string>{"schema", "observed_at_utc", "simulator", "profile", "capability_status",
                                      "status", "component_coverage", "deployment_state", "raw_detent_indices",
                                      "generation", "authority_used"}));
  EXPECT_EQ(transitions[0]["schema"], "flyvane_v2.slat_sensor_transition.v1");
  EXPECT_EQ(transitions[0]["deployment_state"], "unavailable");
  EXPECT_EQ(transitions[1]["deployment_state"], "intermediate");
  EXPECT_EQ(transitions[2]["deployment_state"], "retracted");
  // The summary is the latest record, not a merge of the three.
  EXPECT_EQ(tracker.summary(), third);
}

// A zero percentage is withheld without proof, but a detent index of 2 on the left is proof
// enough. The ratio is then reported as 0.0 and not taken from the index. Only the left side is
// named, because the right index is 0.
TEST(SlatSensorEvidenceTracker, NonZeroRawIndexProvesCapabilityWithZeroPercents) {
  SlatSensorEvidenceTracker tracker("msfs");
  TelemetrySample sample("msfs", 1.0);
  Json evidence = tracker.observe(msfs_packet(0.0, 0.0, 2, 0), sample, "a320").to_json();
  EXPECT_EQ(evidence["capability_proof_reason"], "nonzero_raw_leading_edge_index:left");
  EXPECT_EQ(evidence["aggregate_ratio"], 0.0);
  EXPECT_EQ(evidence["status"], "supported");
  EXPECT_EQ(evidence["raw_detent_indices"], parse_json(R"({"left": 2, "right": 0})"));
  EXPECT_EQ(evidence["raw_detent_index_sources"],
            parse_json(R"({"left": "LEADING EDGE FLAPS LEFT INDEX", "right": "LEADING EDGE FLAPS RIGHT INDEX"})"));

  // Both proofs at once: the actual component reason wins.
  SlatSensorEvidenceTracker both("msfs");
  // Several proving components are joined by a comma in component order. The indices are also
  // non-zero here but do not show in the reason.
  EXPECT_EQ(both.observe(msfs_packet(10.0, 20.0, 1, 1), sample).to_json()["capability_proof_reason"],
            "nonzero_actual_component:left,right");
}

// A stream per simulator whose components come and go, turn non-zero and back, and whose
// X-Plane freshness texts change form: each packet's proof reason is the last packet's that
// had a non-zero component (an actual one before a raw index), named as the test spells it,
// its freshness texts are the packet's own, and both written forms agree.
TEST(SlatSensorEvidenceTracker, ProofReasonAndFreshnessTextsFollowTheStream) {
  // One position of a packet, written so that the same table can drive both simulators. Index is
  // used for MSFS alone and status for X-Plane alone.
  struct Component {
    std::optional<double> value;  // absent when unset
    int index = 0;                 // MSFS raw detent; 0 is none
    const char* status = nullptr;  // X-Plane freshness entry status; no entry when null
  };
  struct Packet {
    Component first;
    Component second;
  };
  // Must outlive the table, which keeps plain pointers into it. Its 40 characters are below the 48
  // at which a status is cut, so it is expected back whole.
  const std::string long_status(40, 'q');
  // For MSFS the reasons run: none twice, left, right, both, index left, unchanged, index left and
  // right, unchanged, left. For X-Plane the index packets carry no proof, so "slat1,slat2" from
  // the fifth packet stays until the last one turns it into "slat1".
  const std::vector<Packet> stream = {
      {{0.0}, {0.0}},
      {{0.0, 0, "observed"}, {}},
      {{25.0, 0, "observed"}, {0.0, 0, "observed"}},
      {{}, {0.5, 0, long_status.c_str()}},
      {{0.5, 0, "observed"}, {0.5, 0, "observed"}},
      {{0.0, 3}, {0.0, 0, ""}},
      {{}, {}},
      {{0.0, 2}, {0.0, 1}},
      {{0.0}, {0.0, 0, long_status.c_str()}},
      {{0.75, 0, "observed"}, {}},
  };
  for (const bool msfs : {true, false}) {
    SCOPED_TRACE(msfs ? "msfs" : "xplane");
    const std::array<std::string, 2> names = msfs ? std::array<std::string, 2>{"left", "right"}
                                                  : std::array<std::string, 2>{"slat1", "slat2"};
    const std::array<const char*, 2> keys = msfs ? std::array<const char*, 2>{kLeftPct, kRightPct}
                                                 : std::array<const char*, 2>{kSlat1, kSlat2};
    const std::array<const char*, 2> index_keys{kLeftIdx, kRightIdx};
    SlatSensorEvidenceTracker tracker(msfs ? "msfs" : "xplane", fixed_now);
    TelemetrySample sample(msfs ? "msfs" : "xplane", 1.0);
    // Declared outside the packet loop so that it carries over. A packet without a non-zero
    // component must leave the earlier reason standing.
    Json expected_reason;  // null until a proof
    for (std::size_t n = 0; n < stream.size(); ++n) {
      SCOPED_TRACE(n);
      const std::array<Component, 2> parts{stream[n].first, stream[n].second};
      Json raw = Json::object();
      if (msfs) raw["connector_instance_id"] = "conn-a";
      std::vector<std::string> actual;
      std::vector<std::string> indexed;
      for (std::size_t i = 0; i < 2; ++i) {
        // The table value 0.5 goes out as 50 percent or as 0.5, and 25.0 goes out as 25 percent or
        // is capped at 1.0. Either way it stays in range and keeps being zero or non-zero, which
        // is all the reason depends on.
        const Component& c = parts[i];
        // MSFS sends percents, X-Plane ratios: the stream's values are both.
        if (c.value) raw[keys[i]] = msfs ? *c.value * (*c.value <= 1.0 ? 100.0 : 1.0) : std::min(*c.value, 1.0);
        // The index goes in even when it is 0 or the percentage is absent, so the tracker has to
        // tell a zero index from a proof.
        if (msfs) raw[index_keys[i]] = c.index;
        if (!msfs && c.status != nullptr) {
          // The freshness block comes into being with its first entry. A packet whose components
          // have no status therefore has no such block at all, which must read as unknown and not
          // as stale.
          raw["_field_freshness"][keys[i]] = Json::object({{"fresh", true}, {"status", c.status}});
        }
        // Every value is in range and every entry fresh: a present component is usable.
        if (c.value && *c.value > 0.0) actual.push_back(names[i]);
        if (msfs && c.index > 0) indexed.push_back(names[i]);
      }
      // Spells the name list independently of the tracker, with commas between names and none at
      // the ends.
      const auto joined = [](const std::vector<std::string>& list) {
        std::string out;
        for (const std::string& name : list) out += (out.empty() ? "" : ",") + name;
        return out;
      };
      // Actual movement is tried first and indices second. With neither, the expectation is left
      // as it was, mirroring a proof that lasts.
      if (!actual.empty()) {
        expected_reason = "nonzero_actual_component:" + joined(actual);
      } else if (!indexed.empty()) {
        expected_reason = "nonzero_raw_leading_edge_index:" + joined(indexed);
      }

      const Evidence record = tracker.observe(raw, sample, "a320");
      const Json evidence = record.to_json();
      pyjson::TextWriter writer;
      record.write_json(writer);
      // A record has two ways out: straight to text, and through a Json value that is then dumped.
      // They must match character by character, so a field added to one needs adding to the other.
      EXPECT_EQ(writer.take(), pyjson::dumps(evidence));
      EXPECT_EQ(evidence["capability_proof_reason"], expected_reason);
      EXPECT_EQ(evidence["capability_status"], expected_reason.is_null() ? "unproven" : "proven");
      // Both component names are present even for a packet that lacks the values. For X-Plane the
      // index block is an empty object rather than one filled with nulls.
      EXPECT_EQ(keys_of(evidence["component_ratios"]), (std::vector<std::string>(names.begin(), names.end())));
      EXPECT_EQ(keys_of(evidence["raw_detent_indices"]),
                msfs ? std::vector<std::string>(names.begin(), names.end()) : std::vector<std::string>{});
      for (std::size_t i = 0; i < 2; ++i) {
        const Component& c = parts[i];
        // For MSFS the status follows from presence alone. For X-Plane an entry's own text is
        // used, while a missing entry and an empty text both become "unknown".
        const std::string status = msfs ? (c.value ? "observed_in_current_accepted_packet" : "missing")
                                        : (c.status == nullptr ? "unknown" : *c.status ? c.status : "unknown");
        EXPECT_EQ(evidence["source_freshness"][names[i]]["status"], status) << names[i];
      }
    }
  }
}

// One left-component value (the right key absent) per row, on a fresh tracker.
TEST(SlatSensorEvidenceTracker, MsfsComponentValuesAreCheckedNotClipped) {
  // Ratio is what the tracker accepts, raw_value what it admits to having read. They differ for a
  // finite number outside the range: no ratio, but the number is still shown.
  struct Row {
    const char* name;
    std::optional<Json> left;  // nullopt: key absent
    const char* status;
    const char* limitation;
    Json ratio;
    Json raw_value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // For example, the integer 50 gives raw 50.0 and ratio 0.5, while 100.5 gives raw 100.5 and no
  // ratio instead of a clipped 1.0. Values that are not finite numbers show null for both. A
  // present null is invalid, an absent key is missing. The accepted rows are partial, since the
  // right side is not sent.
  const std::vector<Row> rows = {
      {"full", Json(100.0), "partial", "one_actual_component_unavailable", 1.0, 100.0},
      {"integer percent", Json(50), "partial", "one_actual_component_unavailable", 0.5, 50.0},
      {"above range", Json(100.5), "invalid", "actual_slat_source_out_of_range_or_non_finite", nullptr, 100.5},
      {"negative", Json(-1.0), "invalid", "actual_slat_source_out_of_range_or_non_finite", nullptr, -1.0},
      {"nan", Json(nan), "invalid", "actual_slat_source_out_of_range_or_non_finite", nullptr, nullptr},
      {"infinity", Json(std::numeric_limits<double>::infinity()), "invalid",
       "actual_slat_source_out_of_range_or_non_finite", nullptr, nullptr},
      {"boolean", Json(true), "invalid", "actual_slat_source_out_of_range_or_non_finite", nullptr, nullptr},
      {"numeric text", Json("50"), "invalid", "actual_slat_source_out_of_range_or_non_finite", nullptr, nullptr},
      {"present null", Json(nullptr), "invalid", "actual_slat_source_out_of_range_or_non_finite", nullptr, nullptr},
      {"absent", std::nullopt, "missing", "actual_slat_source_missing", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SlatSensorEvidenceTracker tracker("msfs");
    TelemetrySample sample("msfs", 1.0);
    Json raw = Json::object();
    // The key is left out altogether for nullopt; storing a null instead would turn the missing
    // case into the invalid one.
    if (row.left) raw[kLeftPct] = *row.left;
    Json evidence = tracker.observe(raw, sample).to_json();
    EXPECT_EQ(evidence["status"], row.status);
    EXPECT_EQ(evidence["limitation_reason"], row.limitation);
    EXPECT_EQ(evidence["component_ratios"]["left"], row.ratio);
    EXPECT_EQ(evidence["component_raw_values"]["left"], row.raw_value);
    // Fresh says that a value came with this packet, not that it was usable, so rejected values
    // are fresh as well. An absent one has null rather than false.
    EXPECT_EQ(evidence["source_freshness"]["left"]["fresh"], row.left ? Json(true) : Json(nullptr));
    EXPECT_EQ(evidence["source_freshness"]["right"], parse_json(R"({"fresh": null, "status": "missing", "detail": null})"));
    // The sample must agree with the record: a ratio where one is reported, nothing where it is
    // null.
    EXPECT_EQ(sample.slat_ratio, row.ratio.is_null() ? std::nullopt : std::optional<double>(row.ratio.get<double>()));
  }
}

// With nothing to read, the record is still complete: both index names appear with null values,
// and confidence drops to none.
TEST(SlatSensorEvidenceTracker, MsfsPacketWithoutSlatKeysIsMissing) {
  SlatSensorEvidenceTracker tracker("msfs");
  TelemetrySample sample("msfs", 1.0);
  Json evidence = tracker.observe(Json::object(), sample).to_json();
  EXPECT_EQ(evidence["component_coverage"], "no_valid_component_coverage");
  EXPECT_EQ(evidence["status"], "missing");
  EXPECT_EQ(evidence["confidence"], "none");
  EXPECT_EQ(evidence["limitation_reason"], "actual_slat_source_missing");
  EXPECT_EQ(evidence["raw_detent_indices"], parse_json(R"({"left": null, "right": null})"));
  // A raw packet that is not a mapping reads as empty.
  EXPECT_EQ(tracker.observe(Json::array({1, 2}), sample).to_json()["status"], "missing");
}

// X-Plane packets can say per field whether a value is fresh. The cases show which components then
// count, and which status wins when the two have different problems.
TEST(SlatSensorEvidenceTracker, XPlaneFreshnessDecidesUsableComponents) {
  struct Row {
    const char* name;
    const char* payload;
    const char* status;
    const char* confidence;
    const char* coverage;
    Json aggregate;
    Json spread;
  };
  // With one stale side, slat1 alone gives the aggregate 0.4, and there is no spread because that
  // takes two usable values. Missing metadata does not disqualify a value: 0.2 and 0.5 give the
  // aggregate 0.5 and a spread of 0.3. The reason "identity_changed" counts as plain staleness,
  // unlike "source_generation_mismatch". In the last row the out-of-range slat1 decides the
  // status, although slat2 is absent.
  const std::vector<Row> rows = {
      {.name = "one stale",
       .payload = R"({"sim/flightmodel2/controls/slat1_deploy_ratio": 0.4,
                        "sim/flightmodel2/controls/slat2_deploy_ratio": 0.4,
                        "_field_freshness": {
                          "sim/flightmodel2/controls/slat1_deploy_ratio": {"fresh": true, "status": "observed"},
                          "sim/flightmodel2/controls/slat2_deploy_ratio": {"fresh": false, "reason": "expired"}}})",
       .status = "partial",
       .confidence = "medium",
       .coverage = "partial_component_coverage",
       .aggregate = 0.4,
       .spread = nullptr},
      {.name = "mismatch wins over stale",
       .payload = R"({"sim/flightmodel2/controls/slat1_deploy_ratio": 0.4,
                        "sim/flightmodel2/controls/slat2_deploy_ratio": 0.4,
                        "_field_freshness": {
                          "sim/flightmodel2/controls/slat1_deploy_ratio": {"fresh": false, "reason": "expired"},
                          "sim/flightmodel2/controls/slat2_deploy_ratio":
                              {"fresh": false, "reason": "source_generation_mismatch"}}})",
       .status = "generation_mismatch",
       .confidence = "none",
       .coverage = "no_valid_component_coverage",
       .aggregate = nullptr,
       .spread = nullptr},
      {.name = "both stale",
       .payload = R"({"sim/flightmodel2/controls/slat1_deploy_ratio": 0.4,
                        "sim/flightmodel2/controls/slat2_deploy_ratio": 0.4,
                        "_field_freshness": {
                          "sim/flightmodel2/controls/slat1_deploy_ratio": {"fresh": false, "reason": "expired"},
                          "sim/flightmodel2/controls/slat2_deploy_ratio":
                              {"fresh": false, "reason": "identity_changed"}}})",
       .status = "stale",
       .confidence = "none",
       .coverage = "no_valid_component_coverage",
       .aggregate = nullptr,
       .spread = nullptr},
      {.name = "no metadata",
       .payload = R"({"sim/flightmodel2/controls/slat1_deploy_ratio": 0.2,
                          "sim/flightmodel2/controls/slat2_deploy_ratio": 0.5})",
       .status = "supported",
       .confidence = "high",
       .coverage = "full_component_coverage",
       .aggregate = 0.5,
       .spread = 0.3},
      {.name = "ratio out of range",
       .payload = R"({"sim/flightmodel2/controls/slat1_deploy_ratio": 1.5})",
       .status = "invalid",
       .confidence = "none",
       .coverage = "no_valid_component_coverage",
       .aggregate = nullptr,
       .spread = nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SlatSensorEvidenceTracker tracker("xplane");
    TelemetrySample sample("xplane", 1.0);
    Json evidence = tracker.observe(parse_json(row.payload), sample, "default").to_json();
    EXPECT_EQ(evidence["status"], row.status);
    EXPECT_EQ(evidence["confidence"], row.confidence);
    EXPECT_EQ(evidence["component_coverage"], row.coverage);
    // Null has to be handled apart, because it cannot be read as a double. The spread is a
    // floating-point difference, hence the tolerance.
    if (row.spread.is_null()) {
      EXPECT_TRUE(evidence["component_spread"].is_null());
    } else {
      EXPECT_NEAR(evidence["component_spread"].get<double>(), row.spread.get<double>(), 1e-12);
    }
    EXPECT_EQ(evidence["aggregate_ratio"], row.aggregate);
    EXPECT_EQ(evidence["raw_detent_indices"], Json::object());
    // None of the payloads names an instance, so this is the default that X-Plane records get.
    EXPECT_EQ(evidence["generation"]["source_instance_id"], "xplane-udp");
  }
}

// Shows how a freshness entry is cleaned before it goes into a record, in two passes over one
// tracker: first odd value types, then long text and another member order.
TEST(SlatSensorEvidenceTracker, XPlaneFreshnessRecordForms) {
  SlatSensorEvidenceTracker tracker("xplane");
  TelemetrySample sample("xplane", 1.0);
  Json payload = Json::object();
  payload[kSlat1] = 0.0;
  payload["_field_freshness"] = Json::object();
  // The number 1 is not accepted as a boolean, so fresh becomes null, and the empty status becomes
  // "unknown". A generation of -1 is dropped to null while 2.0 is read as the whole number 2. The
  // member "group" does not reach the record.
  payload["_field_freshness"][kSlat1] =
      parse_json(R"({"fresh": 1, "status": "", "age_sec": 0.25, "reason": null, "source_generation": 4,
                "aircraft_identity_generation": -1, "profile_generation": 2.0, "group": "slats"})");
  // The record is kept in its own form and not turned into Json at once, so that the direct writer
  // can be compared as well.
  const Evidence record = tracker.observe(payload, sample);
  pyjson::TextWriter writer;
  record.write_json(writer);
  Json evidence = record.to_json();
  EXPECT_EQ(writer.take(), pyjson::dumps(evidence));
  EXPECT_EQ(evidence["source_freshness"]["slat1"],
            parse_json(R"({"fresh": null, "status": "unknown", "detail": {"fresh": null, "status": "unknown",
                      "age_sec": 0.25, "reason": null, "source_generation": 4,
                      "aircraft_identity_generation": null, "profile_generation": 2}})"));
  // The detail has a fixed member order of its own, whatever order the incoming entry used.
  EXPECT_EQ(keys_of(evidence["source_freshness"]["slat1"]["detail"]),
            (std::vector<std::string>{"fresh", "status", "age_sec", "reason", "source_generation",
                                      "aircraft_identity_generation", "profile_generation"}));
  // No entry for slat2: the four-key form.
  EXPECT_EQ(evidence["source_freshness"]["slat2"]["detail"],
            parse_json(R"({"fresh": null, "status": "unknown", "age_sec": null,
                      "reason": "freshness_metadata_unavailable"})"));

  // Twelve characters over the limit: 60 go in and 48 are expected back.
  payload["_field_freshness"][kSlat1]["status"] = std::string(60, 's');
  // An entry whose members stand in another order reads alike; with no usable value its
  // reason decides the verdict.
  payload.erase(kSlat1);
  // The blanks around the reason are deliberate. They have to be stripped before it is compared,
  // or the verdict would not be generation_mismatch.
  payload["_field_freshness"][kSlat2] =
      parse_json(R"({"profile_generation": 3, "reason": " source_generation_mismatch ", "age_sec": 1.5,
                "status": "stale", "fresh": false, "aircraft_identity_generation": 0, "source_generation": 1})");
  evidence = tracker.observe(payload, sample).to_json();
  EXPECT_EQ(evidence["source_freshness"]["slat1"]["status"], std::string(48, 's'));
  EXPECT_EQ(evidence["source_freshness"]["slat2"],
            parse_json(R"({"fresh": false, "status": "stale", "detail": {"fresh": false, "status": "stale",
                      "age_sec": 1.5, "reason": "source_generation_mismatch", "source_generation": 1,
                      "aircraft_identity_generation": 0, "profile_generation": 3}})"));
  EXPECT_EQ(evidence["status"], "generation_mismatch");
}

// For this profile the source counts as verified beforehand, so even the first packet of zeros is
// reported as a ratio. With an ordinary profile the same packet would be withheld. The name is
// given with capitals and blanks to show that it is normalised before the lookup.
TEST(SlatSensorEvidenceTracker, VerifiedProfileStartsEveryBindingProven) {
  SlatSensorEvidenceTracker tracker("xplane");
  TelemetrySample sample("xplane", 1.0);
  Json payload = Json::object();
  payload[kSlat1] = 0.0;
  payload[kSlat2] = 0.0;
  Json evidence = tracker.observe(payload, sample, " Felis_TU154 ").to_json();
  EXPECT_EQ(evidence["profile"], "felis_tu154");
  EXPECT_EQ(evidence["capability_status"], "proven");
  EXPECT_EQ(evidence["capability_proof_reason"], "verified_profile_actual_source");
  EXPECT_EQ(evidence["aggregate_ratio"], 0.0);
  EXPECT_EQ(evidence["status"], "supported");
}

// The two values differ by 5e-10, which is within the 1e-9 allowed for equality. The aggregate is
// still the larger of them, neither an average nor a rounded value.
TEST(SlatSensorEvidenceTracker, NearlyEqualComponentsCountAsEqual) {
  SlatSensorEvidenceTracker tracker("xplane");
  TelemetrySample sample("xplane", 1.0);
  Json payload = Json::object();
  payload[kSlat1] = 0.3;
  payload[kSlat2] = 0.3000000005;
  Json evidence = tracker.observe(payload, sample).to_json();
  EXPECT_LE(evidence["component_spread"].get<double>(), 1e-09);
  EXPECT_EQ(evidence["components_equal"], true);
  EXPECT_EQ(evidence["aggregate_ratio"], 0.3000000005);
}

// Maps a single ratio to the deployment state in the transition history. Up to 0.001 counts as
// retracted, from 0.999 as full, and what lies between as intermediate.
TEST(SlatSensorEvidenceTracker, DeploymentBandsAreInclusive) {
  struct Row {
    double ratio;
    const char* band;
  };
  // Values sit on the limits and just past the lower one: 0.001 is still retracted, 0.0011 no
  // longer is.
  for (const Row& row : {Row{0.0, "retracted"}, Row{0.001, "retracted"}, Row{0.0011, "intermediate"},
                         Row{0.5, "intermediate"}, Row{0.999, "full"}, Row{1.0, "full"}}) {
    SCOPED_TRACE(row.ratio);
    SlatSensorEvidenceTracker tracker("xplane");
    TelemetrySample sample("xplane", 1.0);
    Json payload = Json::object();
    // Sent as slat1 alone, so the aggregate is this value. The verified profile used below is
    // needed for the 0.0 row, which would otherwise be "unavailable" for lack of proof.
    payload[kSlat1] = row.ratio;
    (void)tracker.observe(payload, sample, "felis_tu154");
    EXPECT_EQ(tracker.transitions().back()["deployment_state"], row.band);
  }
}

// Proves the capability with 30 percent, then sends zeros with one key altered. Whether the proof
// survives tells if that key is part of the binding.
TEST(SlatSensorEvidenceTracker, BindingKeyChangesRestartTheCapability) {
  struct Row {
    const char* name;
    const char* key;
    Json value;
    bool reset;
  };
  // The first four values differ from what msfs_packet sends: 3, 1, 2 and "conn-a". The last two
  // are packet counters; if they belonged to the binding, an ordinary stream would lose its proof
  // whenever they advanced.
  const std::vector<Row> rows = {
      {"profile generation", "runtime_adapter_hint_generation", 4, true},
      {"source generation", "connector_source_generation", 9, true},
      {"identity generation", "aircraft_identity_generation", 5, true},
      {"instance", "connector_instance_id", "conn-b", true},
      {"packet sequence only", "connector_packet_sequence", 77, false},
      {"listener sequence only", "msfs_listener_packet_sequence", 78, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SlatSensorEvidenceTracker tracker("msfs");
    TelemetrySample sample("msfs", 1.0);
    (void)tracker.observe(msfs_packet(30.0, 30.0), sample, "a320");
    Json next = msfs_packet(0.0, 0.0);
    next[row.key] = row.value;
    Json evidence = tracker.observe(next, sample, "a320").to_json();
    EXPECT_EQ(evidence["generation_reset"], row.reset);
    // After a reset the zero reading proves nothing again; otherwise the proof holds.
    EXPECT_EQ(evidence["capability_status"], row.reset ? "unproven" : "proven");
    // Two entries in either case, for different reasons. After a reset the generation and
    // capability changed; without one, the state went from intermediate at 0.3 to retracted at 0.
    EXPECT_EQ(tracker.transitions().size(), 2u);
  }
  SlatSensorEvidenceTracker tracker("msfs");
  TelemetrySample sample("msfs", 1.0);
  (void)tracker.observe(msfs_packet(30.0, 30.0), sample, "a320");
  // The profile name is part of the binding too, even with the stamps unchanged.
  Json evidence = tracker.observe(msfs_packet(30.0, 30.0), sample, "b738").to_json();
  EXPECT_EQ(evidence["generation_reset"], true);
  EXPECT_EQ(evidence["capability_status"], "proven");  // the same packet proves it again
}

// The reset takes effect with the next packet, not at the call. That packet reports
// generation_reset once, and the zeros it carries no longer have a proof behind them.
TEST(SlatSensorEvidenceTracker, ResetCapabilityForcesAFreshBinding) {
  SlatSensorEvidenceTracker tracker("msfs");
  TelemetrySample sample("msfs", 1.0);
  (void)tracker.observe(msfs_packet(20.0, 20.0), sample);
  (void)tracker.observe(msfs_packet(0.0, 0.0), sample);
  const Json before = tracker.summary();
  tracker.reset_capability();
  // The latest record stays readable after the reset, so a reader does not see the evidence vanish
  // between two packets.
  EXPECT_EQ(tracker.summary(), before);
  Json evidence = tracker.observe(msfs_packet(0.0, 0.0), sample).to_json();
  EXPECT_EQ(evidence["generation_reset"], true);
  EXPECT_EQ(evidence["capability_status"], "unproven");
  // The ratio 0.0 left on the sample by the packet before the reset has to be cleared, not merely
  // left out of the new record.
  EXPECT_FALSE(sample.slat_ratio.has_value());
  // The flag marks the first packet of the new binding alone; an identical packet after it is an
  // ordinary one.
  EXPECT_EQ(tracker.observe(msfs_packet(0.0, 0.0), sample).to_json()["generation_reset"], false);
}

TEST(SlatSensorEvidenceTracker, TransitionHistoryIsBoundedAndRecordsOnlyMaterialChanges) {
  SlatSensorEvidenceTracker tracker("msfs");
  TelemetrySample sample("msfs", 1.0);
  // Seventy identities give seventy changes, and repeating each packet adds none.
  for (int i = 0; i < 70; ++i) {
    Json raw = msfs_packet(10.0, 10.0);
    raw["aircraft_identity_generation"] = i;
    raw["connector_packet_sequence"] = i;
    (void)tracker.observe(raw, sample);
    (void)tracker.observe(raw, sample);  // identical: nothing new
  }
  const Json transitions = tracker.transitions();
  ASSERT_EQ(transitions.size(), MAX_SLAT_SENSOR_TRANSITIONS);
  // The oldest entries go first. With 0 to 69 recorded and 6 now in front, entries 0 to 5 were
  // dropped and 64 remain.
  EXPECT_EQ(transitions.front()["generation"]["aircraft_identity_generation"], 6);
  EXPECT_EQ(transitions.back()["generation"]["aircraft_identity_generation"], 69);

  // A ratio moving inside one band records nothing; crossing into "full" does.
  SlatSensorEvidenceTracker bands("msfs");
  (void)bands.observe(msfs_packet(10.0, 10.0), sample);
  (void)bands.observe(msfs_packet(40.0, 40.0), sample);
  // 10 and 40 percent are ratios 0.1 and 0.4, both intermediate, so the second packet adds
  // nothing.
  EXPECT_EQ(bands.transitions().size(), 1u);
  (void)bands.observe(msfs_packet(100.0, 100.0), sample);
  // 100 percent is the ratio 1.0, past the 0.999 limit, and so counts as a change of state.
  EXPECT_EQ(bands.transitions().size(), 2u);
}

// The simulator name chooses which packet keys are read, so a name left with blanks or capitals
// would make MSFS packets look empty.
TEST(SlatSensorEvidenceTracker, SimulatorKeyIsNormalised) {
  SlatSensorEvidenceTracker msfs(" MSFS ");
  EXPECT_EQ(msfs.simulator(), "msfs");
  TelemetrySample sample("msfs", 1.0);
  EXPECT_EQ(msfs.observe(msfs_packet(10.0, 10.0), sample).to_json()["status"], "supported");

  // An empty name becomes "unknown", which reads the X-Plane keys.
  SlatSensorEvidenceTracker unknown("");
  EXPECT_EQ(unknown.simulator(), "unknown");
  Json evidence = unknown.observe(msfs_packet(10.0, 10.0), sample).to_json();
  EXPECT_EQ(evidence["component_sources"], parse_json(R"({"slat1": "sim/flightmodel2/controls/slat1_deploy_ratio",
                                                     "slat2": "sim/flightmodel2/controls/slat2_deploy_ratio"})"));
  // The packet holds valid MSFS percentages, but under this name they are not looked at, so the
  // components count as missing.
  EXPECT_EQ(evidence["status"], "missing");
}

// Each packet's record is made where its holder keeps it, its per-component entries
// included: a record reads as a replay of the stream so far on a new tracker, stays as it
// was while later packets come (a reader keeping an old sample's evidence), and a copy or
// a move of it reads alike (text and held bytes).
TEST(SlatSensorEvidenceTracker, RecordsReadAsAReplayAndStayAsTheyWereWhileTheStreamMoves) {
  // Values are ratios here and are turned into percentages for MSFS. The freshness text is applied
  // to both components alike.
  struct Packet {
    const char* name;
    std::optional<double> first;
    std::optional<double> second;
    const char* freshness;  // X-Plane: the entries' JSON (null: none); MSFS: not read
  };
  // Seventy characters stay under the 96 at which a reason is cut, so the text is expected back
  // unshortened.
  const std::string long_reason = std::string(70, 'r');
  const std::string stale_long = R"({"fresh": false, "status": "stale_beyond_the_small_text_room", "reason": ")" +
                                 long_reason + R"(", "age_sec": 9.5, "source_generation": 2})";
  // Chosen so that neighbouring packets differ in what they hold: repeats, longer texts after
  // shorter ones, components that vanish and return. Anything carried over from the packet before
  // would show in the comparison.
  const std::vector<Packet> stream = {
      {"zero both", 0.0, 0.0, R"({"fresh": true, "status": "observed", "age_sec": 0.1})"},
      {"the same again", 0.0, 0.0, R"({"fresh": true, "status": "observed", "age_sec": 0.1})"},
      {"first moves", 0.4, 0.0, R"({"fresh": true, "status": "observed", "age_sec": 0.2})"},
      {"stale with long texts", 0.4, 0.4, stale_long.c_str()},
      {"the same stale again", 0.4, 0.4, stale_long.c_str()},
      {"second gone, no entries", 0.6, std::nullopt, nullptr},
      {"both gone", std::nullopt, std::nullopt, nullptr},
      {"back and full", 1.0, 1.0, R"({"fresh": true, "status": "observed", "age_sec": 0.0})"},
  };
  for (const bool msfs : {true, false}) {
    SCOPED_TRACE(msfs ? "msfs" : "xplane");
    const std::array<const char*, 2> keys = msfs ? std::array<const char*, 2>{kLeftPct, kRightPct}
                                                 : std::array<const char*, 2>{kSlat1, kSlat2};
    std::vector<Json> payloads;
    // The payloads are built once and reused, so the running tracker and the replays see exactly
    // the same input.
    for (const Packet& packet : stream) {
      Json raw = Json::object();
      if (msfs) raw["connector_instance_id"] = "conn-a";
      // The count grows with each payload, so the times are one second apart. With its own time in
      // the packet, a record does not depend on the clock.
      raw["ts"] = 1.7e9 + static_cast<double>(payloads.size());
      for (std::size_t i = 0; i < 2; ++i) {
        const std::optional<double> value = i == 0 ? packet.first : packet.second;
        if (value) raw[keys[i]] = msfs ? *value * 100.0 : *value;
        // The index is 2 above half deployment and 0 otherwise: 0.4 gives 0, while 0.6 and 1.0
        // give 2. An absent value gives 0.
        if (msfs) raw[i == 0 ? kLeftIdx : kRightIdx] = value && *value > 0.5 ? 2 : 0;
        if (!msfs && packet.freshness != nullptr) raw["_field_freshness"][keys[i]] = parse_json(packet.freshness);
      }
      payloads.push_back(std::move(raw));
    }
    // Replays the first count payloads and returns the last record. Each packet gets a new sample,
    // so nothing can pass between packets except through the tracker.
    const auto observe_all = [&](SlatSensorEvidenceTracker& tracker, std::size_t count) {
      Evidence last;
      for (std::size_t n = 0; n < count; ++n) {
        TelemetrySample sample(msfs ? "msfs" : "xplane", 1.0);
        last = tracker.observe(payloads[n], sample, "a320");
      }
      return last;
    };

    SlatSensorEvidenceTracker tracker(msfs ? "msfs" : "xplane", fixed_now);
    // Holds every record beside the text and size it had when new, for comparison once the stream
    // has ended.
    std::vector<Evidence> kept;
    std::vector<std::string> kept_text;
    std::vector<std::size_t> kept_bytes;
    for (std::size_t n = 0; n < stream.size(); ++n) {
      SCOPED_TRACE(stream[n].name);
      TelemetrySample sample(msfs ? "msfs" : "xplane", 1.0);
      const Evidence record = tracker.observe(payloads[n], sample, "a320");
      const std::string text = pyjson::dumps(record.to_json());
      pyjson::TextWriter writer;
      record.write_json(writer);
      EXPECT_EQ(writer.take(), text);

      // A new tracker is given packets 0 to n. If the long-running tracker let older content into
      // a record, its text or size would differ from the replayed one.
      SlatSensorEvidenceTracker replay(msfs ? "msfs" : "xplane", fixed_now);
      const Evidence replayed = observe_all(replay, n + 1);
      EXPECT_EQ(pyjson::dumps(replayed.to_json()), text);
      EXPECT_EQ(replayed.held_bytes(), record.held_bytes());

      const SlatSensorEvidence& typed = *record.get<SlatSensorEvidence>();
      // A chain of copy, move, move assignment and copy assignment. The copy is checked before it
      // is moved from, since its content may not be relied on after that.
      SlatSensorEvidence copied = typed;
      const Evidence copy = Evidence::of(copied);
      EXPECT_EQ(pyjson::dumps(copy.to_json()), text);
      EXPECT_EQ(copy.held_bytes(), record.held_bytes());
      SlatSensorEvidence moved = std::move(copied);
      // Assigned over a record of the previous packet (or of none), then moved again.
      SlatSensorEvidence assigned = n > 0 ? *kept.back().get<SlatSensorEvidence>() : SlatSensorEvidence{};
      assigned = std::move(moved);
      // The target already holds the previous packet's record, or an empty one at the start, so
      // assignment has to replace old content and not just fill empty members.
      SlatSensorEvidence copy_assigned = n > 0 ? *kept.back().get<SlatSensorEvidence>() : SlatSensorEvidence{};
      copy_assigned = assigned;
      for (const SlatSensorEvidence* other : {&assigned, &copy_assigned}) {
        const Evidence held = Evidence::of(*other);
        EXPECT_EQ(pyjson::dumps(held.to_json()), text);
        EXPECT_EQ(held.held_bytes(), record.held_bytes());
      }

      // Appended after the checks above, because they use the last kept element as the previous
      // packet's record.
      kept.push_back(record);
      kept_text.push_back(text);
      kept_bytes.push_back(record.held_bytes());
    }
    // The stream has now moved on past these records. A record that still pointed into storage the
    // tracker reuses would read differently here.
    for (std::size_t n = 0; n < kept.size(); ++n) {
      SCOPED_TRACE(stream[n].name);
      EXPECT_EQ(pyjson::dumps(kept[n].to_json()), kept_text[n]);
      EXPECT_EQ(kept[n].held_bytes(), kept_bytes[n]);
    }
    // The stale packet's long texts are the record's own, not the payload's.
    if (!msfs) {
      // Index 3 is the first packet with the long stale texts and index 5 the one without entries.
      // MSFS is left out because these entries are not put into its packets.
      const Json stale = kept[3].to_json()["source_freshness"]["slat1"];
      EXPECT_EQ(stale["status"], "stale_beyond_the_small_text_room");
      EXPECT_EQ(stale["detail"]["reason"], long_reason.substr(0, 96));
      EXPECT_EQ(kept[5].to_json()["source_freshness"]["slat2"]["detail"]["reason"], "freshness_metadata_unavailable");
    }
  }
}

// Changing a Json taken from a record or from the summary must not reach the tracker or the
// sample. Each later read builds on the record, so the changed status and the 99 are not seen
// again.
TEST(SlatSensorEvidenceTracker, ReturnedEvidenceIsACopy) {
  SlatSensorEvidenceTracker tracker("msfs");
  TelemetrySample sample("msfs", 1.0);
  Json returned = tracker.observe(msfs_packet(10.0, 10.0), sample).to_json();
  returned["status"] = "tampered";
  Json summary = tracker.summary();
  summary["component_ratios"]["left"] = 99;
  EXPECT_EQ(tracker.summary()["status"], "supported");
  EXPECT_EQ(tracker.summary()["component_ratios"]["left"], 0.1);
  EXPECT_EQ(sample.slat_sensor_evidence.to_json()["status"], "supported");
}

// The sample and the tracker hold one record: observing builds it once and copies nothing.
TEST(SlatSensorEvidenceTracker, SampleAndReturnedEvidenceShareOneRecord) {
  SlatSensorEvidenceTracker tracker("msfs");
  TelemetrySample sample("msfs", 1.0);
  const Evidence returned = tracker.observe(msfs_packet(10.0, 10.0), sample);
  // The pointer leads into the record held by returned, so that handle has to stay alive while it
  // is used.
  const auto* record = returned.get<SlatSensorEvidence>();
  ASSERT_NE(record, nullptr);
  // Compares addresses, not content: an equal copy would fail here.
  EXPECT_EQ(sample.slat_sensor_evidence.get<SlatSensorEvidence>(), record);
  EXPECT_EQ(record->status, EvidenceStatus::supported);
  EXPECT_EQ(record->aggregate_ratio, 0.1);
  EXPECT_EQ(tracker.summary(), returned.to_json());
}

// A stamp on the sample goes before the one in the packet. Either counts only as a whole number of
// at least 0 that fits a signed 64-bit integer; otherwise the record shows null.
TEST(SlatSensorEvidenceTracker, GenerationContextPrefersSampleStampsAndReadsOnlyWholeNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    Json packet_value;  // connector_source_generation
    std::optional<std::int64_t> sample_stamp;
    Json expected;
  };
  // So 3.0 is read as 3 and -0.0 as 0, while 2.5, true and "7" are refused instead of converted.
  // The largest unsigned 64-bit value is a whole number, but beyond the signed range. In the last
  // row a sample stamp of -1 gives null and not the packet's 5, because the packet is asked only
  // if the sample has no stamp.
  const std::vector<Row> rows = {
      {"packet zero is used", 0, std::nullopt, 0},
      {"packet float whole", 3.0, std::nullopt, 3},
      {"packet negative zero", -0.0, std::nullopt, 0},
      {"packet fractional", 2.5, std::nullopt, nullptr},
      {"packet negative", -1, std::nullopt, nullptr},
      {"packet boolean", true, std::nullopt, nullptr},
      {"packet text", "7", std::nullopt, nullptr},
      {"packet nan", nan, std::nullopt, nullptr},
      {"packet huge float", 1e300, std::nullopt, nullptr},
      {"packet beyond int64", std::numeric_limits<std::uint64_t>::max(), std::nullopt, nullptr},
      {"sample stamp wins", 5, 8, 8},
      {"negative sample stamp is absent, packet not consulted", 5, -1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SlatSensorEvidenceTracker tracker("msfs");
    TelemetrySample sample("msfs", 1.0);
    sample.source_generation = row.sample_stamp;
    Json raw = Json::object();
    raw["connector_source_generation"] = row.packet_value;
    EXPECT_EQ(tracker.observe(raw, sample).to_json()["generation"]["source_generation"], row.expected);
  }
}

// The identifier is looked for on the sample, then in the connector_identity block, then at the
// top level of the packet. X-Plane has a default after that, MSFS has null.
TEST(SlatSensorEvidenceTracker, InstanceIdentifierSources) {
  const std::string long_id(200, 'x');
  // Ends up as 127 letters, a blank and two more letters. Cutting at 128 leaves the blank last,
  // and it is expected to stay: stripping happens before the cut and is not repeated afterwards.
  std::string blank_at_cut = std::string(127, 'y') + " z";  // 130 code points, a blank at position 128
  blank_at_cut += "z";
  struct Row {
    const char* name;
    const char* simulator;
    Json raw;
    std::optional<std::string> sample_id;
    Json expected;
  };
  // A text that is empty or blank passes the choice on to the next source. This differs from the
  // generation numbers, where a bad sample stamp still hides the packet's.
  const std::vector<Row> rows = {
      {"block first", "msfs",
       parse_json(R"({"connector_identity": {"connector_instance_id": "blk"}, "connector_instance_id": "top"})"),
       std::nullopt, "blk"},
      {"empty block id falls back", "msfs",
       parse_json(R"({"connector_identity": {"connector_instance_id": "  "}, "connector_instance_id": "top"})"),
       std::nullopt, "top"},
      {"block not a mapping", "msfs", parse_json(R"({"connector_identity": "blk", "connector_instance_id": "top"})"),
       std::nullopt, "top"},
      {"none at all", "msfs", Json::object(), std::nullopt, nullptr},
      {"sample stamp wins", "msfs", parse_json(R"({"connector_instance_id": "top"})"), "stamped", "stamped"},
      {"empty sample stamp ignored", "msfs", parse_json(R"({"connector_instance_id": "top"})"), "", "top"},
      {"xplane default", "xplane", Json::object(), std::nullopt, "xplane-udp"},
      {"cut to 128", "msfs", Json{{"connector_instance_id", long_id}}, std::nullopt, std::string(128, 'x')},
      {"cut keeps a trailing blank", "msfs", Json{{"connector_instance_id", blank_at_cut}}, std::nullopt,
       std::string(127, 'y') + " "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SlatSensorEvidenceTracker tracker(row.simulator);
    TelemetrySample sample(row.simulator, 1.0);
    sample.source_instance_id = row.sample_id;
    EXPECT_EQ(tracker.observe(row.raw, sample).to_json()["generation"]["source_instance_id"], row.expected);
  }
}

// The time comes from the receive stamp, else the connector's send time, else the number in ts,
// and finally the tracker's clock.
TEST(SlatSensorEvidenceTracker, ObservationTimeFallbacks) {
  struct Row {
    const char* name;
    Json raw;
    std::optional<std::string> received;
    const char* expected;
  };
  // ts counts seconds since 1970, so 0 is a proper time and not a missing one, and 1.5 gives one
  // and a half seconds. A fraction is written with six digits or not at all. Negative, textual and
  // far too large values end at the clock, recognisable by the year 2030.
  const std::vector<Row> rows = {
      {"receive stamp wins", parse_json(R"({"connector_sent_at_utc": "2024-01-01T00:00:00Z", "ts": 5})"),
       " 2024-05-01T10:20:30Z ", "2024-05-01T10:20:30Z"},
      {"connector send time", parse_json(R"({"connector_sent_at_utc": "2024-01-01T00:00:00Z", "ts": 5})"), std::nullopt,
       "2024-01-01T00:00:00Z"},
      {"ts zero", parse_json(R"({"ts": 0})"), std::nullopt, "1970-01-01T00:00:00Z"},
      {"ts fraction", parse_json(R"({"ts": 1.5})"), std::nullopt, "1970-01-01T00:00:01.500000Z"},
      {"ts rounds to the microsecond", parse_json(R"({"ts": 1714558830.25})"), std::nullopt, "2024-05-01T10:20:30.250000Z"},
      {"ts negative", parse_json(R"({"ts": -1})"), std::nullopt, "2030-01-02T03:04:05Z"},
      {"ts text", parse_json(R"({"ts": "5"})"), std::nullopt, "2030-01-02T03:04:05Z"},
      {"ts beyond the calendar", parse_json(R"({"ts": 1e300})"), std::nullopt, "2030-01-02T03:04:05Z"},
      // Both sides of the seam between the shared stamp writer and the wide-year form.
      {"ts just inside the system clock", parse_json(R"({"ts": 8999999999.5})"), std::nullopt,
       "2255-03-14T15:59:59.500000Z"},
      {"ts past the system clock", parse_json(R"({"ts": 9000000000.25})"), std::nullopt, "2255-03-14T16:00:00.250000Z"},
      {"ts on the calendar's last second", parse_json(R"({"ts": 253402300799})"), std::nullopt, "9999-12-31T23:59:59Z"},
      {"empty texts skipped", parse_json(R"({"connector_sent_at_utc": "", "ts": 0})"), "", "1970-01-01T00:00:00Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SlatSensorEvidenceTracker tracker("msfs", fixed_now);
    TelemetrySample sample("msfs", 1.0);
    sample.received_at_utc = row.received;
    EXPECT_EQ(tracker.observe(row.raw, sample).to_json()["observed_at_utc"], row.expected);
  }
}

// The profile can be given as nothing, as text, as Json or as an AircraftProfile. All of them are
// reduced to one stripped, lower-case name, with "default" when nothing usable remains.
TEST(SlatSensorEvidenceTracker, ProfileNameForms) {
  AircraftProfile record;
  record.name = " FENIX_A320 ";
  AircraftProfile unnamed;
  struct Row {
    const char* name;
    SlatProfileName profile;
    const char* expected;
  };
  // An empty name in a mapping gives way to its profile member, but a name of three blanks does
  // not. It is chosen for not being empty, and stripping then leaves nothing, so the result is
  // "default" and not "abc".
  const std::vector<Row> rows = {
      {"none", std::nullopt, "default"},
      {"empty text", "", "default"},
      {"stripped and folded", " Felis_TU154 ", "felis_tu154"},
      {"mapping name", Json{{"name", "A20N"}, {"profile", "other"}}, "a20n"},
      {"mapping empty name uses profile", Json{{"name", ""}, {"profile", "ABC"}}, "abc"},
      {"mapping blank name", Json{{"name", "   "}, {"profile", "ABC"}}, "default"},
      {"mapping without either", Json{{"other", 1}}, "default"},
      {"json text", Json("XYZ"), "xyz"},
      {"json number", Json(5), "default"},
      {"profile record", record, "fenix_a320"},
      {"unnamed record", unnamed, "default"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.profile.value(), row.expected);
  }
}

// Builders, readers and resetters at once; run under ASan/TSan-style sanitisers this
// shows torn state. Checks only consistency, never timing.
TEST(SlatSensorEvidenceTracker, ConcurrentObserveReadAndResetStayConsistent) {
  SlatSensorEvidenceTracker tracker("msfs");
  std::atomic<bool> stop{false};
  // The threads count broken records here, and the main thread checks the total once they have all
  // ended.
  std::atomic<int> bad{0};

  // Used on returned records and on summaries alike. An empty summary is accepted, as the reader
  // may get there before the first packet has been observed.
  auto check_evidence = [&](const Json& evidence) {
    if (evidence.empty()) return;
    if (evidence.size() != 23 || evidence["schema"] != "flyvane_v2.slat_sensor_evidence.v1") ++bad;
    // A ratio is only ever reported under a proven capability.
    if (!evidence["aggregate_ratio"].is_null() && evidence["capability_status"] != "proven") ++bad;
  };

  std::vector<std::thread> builders;
  for (int b = 0; b < 2; ++b) {
    builders.emplace_back([&, b] {
      TelemetrySample sample("msfs", 1.0);
      for (int i = 0; i < 400; ++i) {
        // Every third packet is all zeros and the others prove the capability, so withheld and
        // reported ratios keep alternating, depending also on when a reset falls.
        Json raw = msfs_packet(i % 3 == 0 ? 0.0 : 25.0, 0.0);
        // Whole-number division changes the identity every 50 packets, 0 to 7 for one builder and
        // 100 to 107 for the other. The two never share an identity, so the binding also changes
        // whenever they take turns.
        raw["aircraft_identity_generation"] = (i / 50) + b * 100;
        Json evidence = tracker.observe(raw, sample).to_json();
        check_evidence(evidence);
        // The sample belongs to this thread, so its record must equal the returned one even if the
        // other builder has been observed in between.
        if (sample.slat_sensor_evidence.to_json() != evidence) ++bad;
      }
    });
  }
  std::thread reader([&] {
    while (!stop.load()) {
      check_evidence(tracker.summary());
      // A list of its own, so its size can be checked while the builders go on adding entries.
      const Json transitions = tracker.transitions();
      if (transitions.size() > MAX_SLAT_SENSOR_TRANSITIONS) ++bad;
    }
  });
  std::thread resetter([&] {
    while (!stop.load()) tracker.reset_capability();
  });
  // The order matters. The reader and the resetter run until stop is set, so joining either of
  // them before that would wait for ever.
  for (auto& t : builders) t.join();
  stop = true;
  reader.join();
  resetter.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(tracker.transitions().size(), MAX_SLAT_SENSOR_TRANSITIONS);
}

}  // namespace
}  // namespace flyvane_v2::core
