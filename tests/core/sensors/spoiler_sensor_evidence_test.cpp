/*
 * Tests that turn raw simulator packets into spoiler evidence records and check both the record
 * and the fields written back to the telemetry sample. A test fills a sample with earlier or
 * adapter values, calls the MSFS or X-Plane apply function with a JSON packet and a profile name,
 * then reads the result through to_json. The sample is input as well as output: some of its values
 * must be overwritten, some cleared and some kept, depending on simulator and profile. The last
 * test covers the later binding step, which refreshes an already stored record from the sample's
 * own metadata.
 */
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

#include "support/numbers.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using ::flyvane_v2::test::kNaN;
// These two names are used both as payload keys and as keys of the freshness map, so a row can
// make one source stale while the other stays fresh.
const std::string kHandle(XPLANE_HANDLE_SOURCE);
const std::string kActual(XPLANE_ACTUAL_SOURCE);

using ::flyvane_v2::test::parse_json;

using ::flyvane_v2::test::keys_of;

// Serialising with NaN disallowed must succeed, so a NaN that reaches the record as a number fails
// the test. Rows that feed NaN in rely on this: the value has to leave as null or as text.
void expect_strict_json(const Json& record) {
  pyjson::DumpsOptions strict;
  strict.allow_nan = false;
  EXPECT_TRUE(pyjson::try_dumps(record, strict).has_value());
}

// Pins the layout of the MSFS record. The key lists are compared as ordered vectors, so moving a
// member fails the test just as removing one does.
TEST(MsfsSpoilerEvidence, RecordShape) {
  TelemetrySample sample("msfs", 1.0);
  const MsfsSpoilerSensorEvidence& stored = apply_msfs_spoiler_evidence(
      sample, parse_json(R"({"connector_sent_at_utc": "2024-05-01T10:20:30Z", "connector_packet_sequence": 5,
                "SPOILERS ARMED": true, "SPOILERS HANDLE POSITION": 40, "SPOILERS LEFT POSITION": 40,
                "SPOILERS RIGHT POSITION": 40})"),
      "");
  // The returned reference must be the very object held in the sample, so its address is compared,
  // not its contents. Returning a separate copy would fail here.
  EXPECT_EQ(&stored, sample.spoiler_sensor_evidence.get<MsfsSpoilerSensorEvidence>());
  const Json record = stored.to_json();
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"schema", "simulator", "profile", "observed_at", "generation", "authority_used",
                                      "command_actual_semantics_separated", "armed_deployed_semantics_separated",
                                      "fault_inference", "asymmetry_fault_inference", "armed", "command", "actual",
                                      "comparison", "status", "confidence", "limitations"}));
  EXPECT_EQ(record["schema"], "flyvane_v2.spoiler_sensor_evidence.v1");
  // The empty profile argument is reported as "default" in the header.
  EXPECT_EQ(record["profile"], "default");
  EXPECT_EQ(record["observed_at"], "2024-05-01T10:20:30Z");
  EXPECT_EQ(record["generation"]["connector_packet_sequence"], 5);
  EXPECT_EQ(keys_of(record["armed"]), (std::vector<std::string>{"source", "raw_value", "raw_unit", "canonical_value",
                                                                "fresh", "valid", "status"}));
  EXPECT_EQ(keys_of(record["command"]), (std::vector<std::string>{"source", "raw_value", "raw_unit", "handle_ratio",
                                                                  "fresh", "valid", "status", "semantics"}));
  EXPECT_EQ(keys_of(record["actual"]),
            (std::vector<std::string>{
                "source", "valid", "aggregate_ratio", "aggregate_policy", "deployed", "deployed_boolean_threshold",
                "actual_left_ratio", "actual_right_ratio", "component_ratios", "component_sources",
                "component_raw_values", "component_raw_unit", "component_freshness", "component_valid",
                "component_coverage", "component_spread", "status", "confidence", "runtime_fidelity"}));
  // The handle at 40 gives 0.4 and both panels at 40 give 0.4, so the delta is exactly 0.0 and the
  // state is "match".
  EXPECT_EQ(record["comparison"],
            parse_json(R"({"comparable": true, "command_actual_delta": 0.0, "absolute_delta": 0.0, "state": "match",
                      "mismatch_observed": false, "fault_inference": false, "time_lag_fault_inference": false})"));
  EXPECT_EQ(keys_of(record["comparison"])[0], "comparable");
  EXPECT_EQ(record["limitations"].size(), 3u);
  EXPECT_EQ(record["status"], "supported");
  EXPECT_EQ(record["confidence"], "high");
}

// Each row sends one packet through the default MSFS path. Positions arrive as percentages and are
// divided by 100, and the aggregate is the larger of the two panels, not their mean: 0.5 and 0
// give 0.005.
TEST(MsfsSpoilerEvidence, CommandActualAndCoverage) {
  struct Row {
    const char* name;
    const char* packet;
    // Null means the sample field must end up empty. Values outside 0 to 100 are rejected, not
    // clamped: 100 gives 1.0, while 100.5 and -1 give null with status "invalid". The text "40" is
    // not parsed as a number either.
    Json command;  // sample speedbrake_handle_ratio
    const char* command_status;
    Json aggregate;  // sample spoilers_deployed_ratio
    // The flag turns true only strictly above a ratio of 0.01. A panel at 1 percent gives 0.01 and
    // stays false, 1.01 percent gives 0.0101 and is true. Without an aggregate the flag is null,
    // which is different from false.
    Json deployed;   // sample spoilers_deployed
    // Coverage tells an absent panel from an unusable one. No panel keys give "missing", one good
    // side gives "partial_component_coverage", and a panel holding text or a boolean gives
    // "invalid".
    const char* coverage;
    const char* actual_status;
    // The overall status follows the actual side first: a usable aggregate gives "supported" even
    // with no handle. A usable handle alone gives "partial", and neither gives "missing", even
    // where the actual side itself says "invalid".
    const char* status;
    // Confidence falls with the evidence: "high" for both panels, "medium" for one, "low" for a
    // handle alone and "none" when nothing is usable.
    const char* confidence;
  };
  // The last row shows that packet keys are matched without regard to letter case: the lower-case
  // handle key at 50 still yields 0.5.
  const std::vector<Row> rows = {
      {.name = "full handle",
       .packet = R"({"SPOILERS HANDLE POSITION": 100})",
       .command = 1.0,
       .command_status = "supported",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "missing",
       .actual_status = "missing",
       .status = "partial",
       .confidence = "low"},
      {.name = "handle above range",
       .packet = R"({"SPOILERS HANDLE POSITION": 100.5})",
       .command = nullptr,
       .command_status = "invalid",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "missing",
       .actual_status = "missing",
       .status = "missing",
       .confidence = "none"},
      {.name = "handle negative",
       .packet = R"({"SPOILERS HANDLE POSITION": -1})",
       .command = nullptr,
       .command_status = "invalid",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "missing",
       .actual_status = "missing",
       .status = "missing",
       .confidence = "none"},
      {.name = "handle text",
       .packet = R"({"SPOILERS HANDLE POSITION": "40"})",
       .command = nullptr,
       .command_status = "invalid",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "missing",
       .actual_status = "missing",
       .status = "missing",
       .confidence = "none"},
      {.name = "small deployment",
       .packet = R"({"SPOILERS LEFT POSITION": 0.5, "SPOILERS RIGHT POSITION": 0})",
       .command = nullptr,
       .command_status = "missing",
       .aggregate = 0.005,
       .deployed = false,
       .coverage = "complete",
       .actual_status = "supported",
       .status = "supported",
       .confidence = "high"},
      {.name = "threshold itself",
       .packet = R"({"SPOILERS LEFT POSITION": 1, "SPOILERS RIGHT POSITION": 1})",
       .command = nullptr,
       .command_status = "missing",
       .aggregate = 0.01,
       .deployed = false,
       .coverage = "complete",
       .actual_status = "supported",
       .status = "supported",
       .confidence = "high"},
      {.name = "above threshold",
       .packet = R"({"SPOILERS LEFT POSITION": 1.01, "SPOILERS RIGHT POSITION": 0})",
       .command = nullptr,
       .command_status = "missing",
       .aggregate = 0.0101,
       .deployed = true,
       .coverage = "complete",
       .actual_status = "supported",
       .status = "supported",
       .confidence = "high"},
      {.name = "one side",
       .packet = R"({"SPOILERS RIGHT POSITION": 30})",
       .command = nullptr,
       .command_status = "missing",
       .aggregate = 0.3,
       .deployed = true,
       .coverage = "partial_component_coverage",
       .actual_status = "partial",
       .status = "supported",
       .confidence = "medium"},
      {.name = "text panel with handle",
       .packet = R"({"SPOILERS LEFT POSITION": "abc", "SPOILERS HANDLE POSITION": 40})",
       .command = 0.4,
       .command_status = "supported",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "invalid",
       .actual_status = "invalid",
       .status = "partial",
       .confidence = "low"},
      {.name = "text panel without handle",
       .packet = R"({"SPOILERS LEFT POSITION": "abc"})",
       .command = nullptr,
       .command_status = "missing",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "invalid",
       .actual_status = "invalid",
       .status = "missing",
       .confidence = "none"},
      {.name = "boolean panel",
       .packet = R"({"SPOILERS LEFT POSITION": true})",
       .command = nullptr,
       .command_status = "missing",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "invalid",
       .actual_status = "invalid",
       .status = "missing",
       .confidence = "none"},
      {.name = "other letter case",
       .packet = R"({"spoilers handle position": 50})",
       .command = 0.5,
       .command_status = "supported",
       .aggregate = nullptr,
       .deployed = nullptr,
       .coverage = "missing",
       .actual_status = "missing",
       .status = "partial",
       .confidence = "low"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample("msfs", 1.0);
    // No row expects 0.9, so a ratio left over from before the call cannot pass the checks below.
    sample.speedbrake_handle_ratio = 0.9;  // earlier values never survive
    sample.spoilers_deployed_ratio = 0.9;
    sample.spoilers_deployed = true;
    const Json record = apply_msfs_spoiler_evidence(sample, parse_json(row.packet), "a320").to_json();
    expect_strict_json(record);
    // Maps an empty optional to null, so one comparison covers true, false and absent.
    auto as_json = [](const auto& field) { return field ? Json(*field) : Json(nullptr); };
    if (row.command.is_null()) {
      EXPECT_FALSE(sample.speedbrake_handle_ratio.has_value());
    } else {
      // The ratio comes from a floating-point conversion of a percentage, so it is compared within
      // a few units in the last place instead of bit for bit.
      EXPECT_DOUBLE_EQ(*sample.speedbrake_handle_ratio, row.command.get<double>());
    }
    EXPECT_EQ(record["command"]["status"], row.command_status);
    if (row.aggregate.is_null()) {
      EXPECT_FALSE(sample.spoilers_deployed_ratio.has_value());
    } else {
      EXPECT_DOUBLE_EQ(*sample.spoilers_deployed_ratio, row.aggregate.get<double>());
    }
    EXPECT_EQ(as_json(sample.spoilers_deployed), row.deployed);
    EXPECT_EQ(record["actual"]["deployed"], row.deployed);
    EXPECT_EQ(record["actual"]["component_coverage"], row.coverage);
    EXPECT_EQ(record["actual"]["status"], row.actual_status);
    // The actual side counts as valid whenever an aggregate exists. One reporting panel is enough,
    // so partial coverage is still valid.
    EXPECT_EQ(record["actual"]["valid"], !row.aggregate.is_null());
    EXPECT_EQ(record["status"], row.status);
    EXPECT_EQ(record["confidence"], row.confidence);
  }

  // Spread is the difference between the two panels, here 0.005 - 0 = 0.005, and needs both of
  // them.
  TelemetrySample sample("msfs", 1.0);
  const Json record = apply_msfs_spoiler_evidence(
      sample, parse_json(R"({"SPOILERS LEFT POSITION": 0.5, "SPOILERS RIGHT POSITION": 0})"), "a320").to_json();
  EXPECT_DOUBLE_EQ(record["actual"]["component_spread"].get<double>(), 0.005);
  EXPECT_EQ(record["actual"]["component_valid"], parse_json("[true, true]"));
  // The same sample is reused, so the left panel of the previous packet must not leak in. With
  // only the right side at 30, the spread is null and the left slot stays as null in [null, 0.3],
  // which keeps the order left, right.
  const Json one_side = apply_msfs_spoiler_evidence(sample, parse_json(R"({"SPOILERS RIGHT POSITION": 30})"), "a320").to_json();
  EXPECT_TRUE(one_side["actual"]["component_spread"].is_null());
  EXPECT_EQ(one_side["actual"]["confidence"], "medium");
  EXPECT_EQ(one_side["actual"]["component_ratios"], parse_json("[null, 0.3]"));
}

// The packet value is used when it is a boolean or the number 1. Otherwise the armed state already
// on the sample is used, and only when that is empty too does the result become null.
TEST(MsfsSpoilerEvidence, ArmedFallsBackToTheAdapterValue) {
  struct Row {
    const char* name;
    Json packet;
    // The armed state placed on the sample before the call; nullopt means the adapter supplied
    // none.
    std::optional<bool> adapter;
    Json canonical;
    bool valid;
    // Describes the final result, not the packet field alone: 0.5 in the packet with an adapter
    // value of true is "supported". Without an adapter value, an absent field is "missing" and an
    // unusable one is "invalid".
    const char* status;
    // The packet's own value is reported even when it was not used, so the 0.5 row shows 0.5
    // beside a canonical true. NaN is reported as the text "NaN", which keeps the record valid as
    // strict JSON.
    Json raw_value;
  };
  // Standard JSON text has no literal for NaN, so this packet is built in code instead of being
  // parsed.
  Json nan_armed = Json::object();
  nan_armed["SPOILERS ARMED"] = kNaN;
  const std::vector<Row> rows = {
      {.name = "packet boolean wins",
       .packet = parse_json(R"({"SPOILERS ARMED": false})"),
       .adapter = true,
       .canonical = false,
       .valid = true,
       .status = "supported",
       .raw_value = false},
      {.name = "packet one",
       .packet = parse_json(R"({"SPOILERS ARMED": 1})"),
       .adapter = std::nullopt,
       .canonical = true,
       .valid = true,
       .status = "supported",
       .raw_value = 1},
      {.name = "half uses adapter",
       .packet = parse_json(R"({"SPOILERS ARMED": 0.5})"),
       .adapter = true,
       .canonical = true,
       .valid = true,
       .status = "supported",
       .raw_value = 0.5},
      {.name = "both absent",
       .packet = Json::object(),
       .adapter = std::nullopt,
       .canonical = nullptr,
       .valid = false,
       .status = "missing",
       .raw_value = nullptr},
      {.name = "text without adapter",
       .packet = parse_json(R"({"SPOILERS ARMED": "1"})"),
       .adapter = std::nullopt,
       .canonical = nullptr,
       .valid = false,
       .status = "invalid",
       .raw_value = "1"},
      {.name = "nan without adapter",
       .packet = nan_armed,
       .adapter = std::nullopt,
       .canonical = nullptr,
       .valid = false,
       .status = "invalid",
       .raw_value = "NaN"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample("msfs", 1.0);
    // Must be set before the call, because the call reads this field as its fallback and then
    // writes the outcome back to it.
    sample.spoilers_armed = row.adapter;
    const Json record = apply_msfs_spoiler_evidence(sample, row.packet, "a320").to_json();
    expect_strict_json(record);
    EXPECT_EQ(record["armed"]["canonical_value"], row.canonical);
    EXPECT_EQ(record["armed"]["valid"], row.valid);
    EXPECT_EQ(record["armed"]["status"], row.status);
    EXPECT_EQ(record["armed"]["raw_value"], row.raw_value);
    // The sample and the record must agree: the field is empty exactly when the canonical value is
    // null.
    EXPECT_EQ(sample.spoilers_armed.has_value(), !row.canonical.is_null());
  }
}

// A difference between handle and panels, or between left and right, is reported as an observation
// while the fault flags stay false.
TEST(MsfsSpoilerEvidence, CommandVersusActualIsNeverAFault) {
  TelemetrySample sample("msfs", 1.0);
  const Json different = apply_msfs_spoiler_evidence(
      sample, parse_json(R"({"SPOILERS HANDLE POSITION": 40, "SPOILERS LEFT POSITION": 60, "SPOILERS RIGHT POSITION": 10})"),
      "a320").to_json();
  // The larger panel, 0.6, minus the handle, 0.4, gives +0.2, so a positive delta means the panels
  // are further out than commanded. The subtraction is not exact in binary, hence the tolerance.
  EXPECT_NEAR(different["comparison"]["command_actual_delta"].get<double>(), 0.2, 1e-12);
  EXPECT_EQ(different["comparison"]["state"], "different");
  EXPECT_EQ(different["comparison"]["mismatch_observed"], true);
  EXPECT_EQ(different["comparison"]["fault_inference"], false);
  // The panels are 50 points apart here, and even that does not set the asymmetry flag.
  EXPECT_EQ(different["asymmetry_fault_inference"], false);

  // With no panels there is nothing to compare, so the mismatch flag is null and not false; false
  // is kept for a comparison that was made and matched.
  const Json alone = apply_msfs_spoiler_evidence(sample, parse_json(R"({"SPOILERS HANDLE POSITION": 40})"), "a320").to_json();
  EXPECT_EQ(alone["comparison"]["comparable"], false);
  EXPECT_EQ(alone["comparison"]["state"], "not_comparable");
  EXPECT_TRUE(alone["comparison"]["mismatch_observed"].is_null());
  EXPECT_TRUE(alone["comparison"]["command_actual_delta"].is_null());
}

// Builds an X-Plane packet. A nullopt argument leaves its key out altogether, which is how rows
// tell an absent source or freshness map from one that is present but unusable.
Json xplane_payload(std::optional<Json> handle, std::optional<Json> actual, std::optional<Json> freshness) {
  Json payload = Json::object();
  if (handle) payload[kHandle] = *handle;
  if (actual) payload[kActual] = *actual;
  if (freshness) payload["_field_freshness"] = *freshness;
  return payload;
}

// Covers the generic X-Plane path, where ratios are taken as they arrive, with no division by 100:
// 0.2 stays 0.2. Handle and actual are judged separately, so a stale handle does not withhold the
// actual, and the reverse holds too.
TEST(XPlaneSpoilerEvidence, GenericProfileFreshnessAndRatios) {
  const Json fresh_both = Json{{kHandle, {{"fresh", true}}}, {kActual, {{"fresh", true}}}};
  struct Row {
    const char* name;
    Json payload;
    // Null when the handle is withheld. A handle at -0.5 is a number but below the ratio range, so
    // the command is "invalid" instead of being clamped to 0.
    Json handle_ratio;
    const char* command_status;
    // Null when the source is marked not fresh, is NaN or is absent. A freshness map with no entry
    // for this source does not withhold the ratio: 0.3 is kept.
    Json actual_ratio;
    const char* actual_status;
    // Only a boolean true in the entry counts as fresh; the text "true" does not. With no
    // freshness map at all the source is taken as fresh, but a map that lacks its entry makes this
    // false.
    bool actual_fresh;
    // False for a "source_generation_mismatch" reason and for a missing entry. Plain staleness
    // leaves it true, so the two causes can be told apart.
    bool actual_generation_match;
    // A reason in the freshness entry is passed through, and a stale entry without one is reported
    // as "stale". A NaN value has no reason here, because the limitation concerns freshness and
    // not the value.
    Json actual_reason;
    Json deployed;
  };
  const std::vector<Row> rows = {
      {.name = "armed detent is not a ratio",
       .payload = xplane_payload(Json(-0.5), Json(0.0), fresh_both),
       .handle_ratio = nullptr,
       .command_status = "invalid",
       .actual_ratio = 0.0,
       .actual_status = "supported",
       .actual_fresh = true,
       .actual_generation_match = true,
       .actual_reason = nullptr,
       .deployed = false},
      {.name = "generation mismatch withholds",
       .payload = xplane_payload(
           Json(0.2), Json(0.6),
           Json{{kHandle, {{"fresh", true}}}, {kActual, {{"fresh", false}, {"reason", "source_generation_mismatch"}}}}),
       .handle_ratio = 0.2,
       .command_status = "supported",
       .actual_ratio = nullptr,
       .actual_status = "generation_mismatch",
       .actual_fresh = false,
       .actual_generation_match = false,
       .actual_reason = "source_generation_mismatch",
       .deployed = nullptr},
      {.name = "stale without reason",
       .payload =
           xplane_payload(Json(0.2), Json(0.6), Json{{kHandle, {{"fresh", true}}}, {kActual, {{"fresh", false}}}}),
       .handle_ratio = 0.2,
       .command_status = "supported",
       .actual_ratio = nullptr,
       .actual_status = "stale",
       .actual_fresh = false,
       .actual_generation_match = true,
       .actual_reason = "stale",
       .deployed = nullptr},
      {.name = "text fresh is not fresh",
       .payload =
           xplane_payload(Json(0.2), Json(0.6), Json{{kHandle, {{"fresh", true}}}, {kActual, {{"fresh", "true"}}}}),
       .handle_ratio = 0.2,
       .command_status = "supported",
       .actual_ratio = nullptr,
       .actual_status = "stale",
       .actual_fresh = false,
       .actual_generation_match = true,
       .actual_reason = "stale",
       .deployed = nullptr},
      {.name = "entry missing keeps the ratio",
       .payload = xplane_payload(Json(0.2), Json(0.3), Json{{kHandle, {{"fresh", true}}}}),
       .handle_ratio = 0.2,
       .command_status = "supported",
       .actual_ratio = 0.3,
       .actual_status = "supported",
       .actual_fresh = false,
       .actual_generation_match = false,
       .actual_reason = "freshness_evidence_missing",
       .deployed = true},
      {.name = "no freshness map",
       .payload = xplane_payload(Json(0.2), Json(0.3), std::nullopt),
       .handle_ratio = 0.2,
       .command_status = "supported",
       .actual_ratio = 0.3,
       .actual_status = "supported",
       .actual_fresh = true,
       .actual_generation_match = true,
       .actual_reason = nullptr,
       .deployed = true},
      {.name = "stale handle",
       .payload =
           xplane_payload(Json(0.2), Json(0.3),
                          Json{{kHandle, {{"fresh", false}, {"reason", "expired"}}}, {kActual, {{"fresh", true}}}}),
       .handle_ratio = nullptr,
       .command_status = "stale",
       .actual_ratio = 0.3,
       .actual_status = "supported",
       .actual_fresh = true,
       .actual_generation_match = true,
       .actual_reason = nullptr,
       .deployed = true},
      {.name = "nan actual",
       .payload = xplane_payload(Json(0.2), Json(kNaN), std::nullopt),
       .handle_ratio = 0.2,
       .command_status = "supported",
       .actual_ratio = nullptr,
       .actual_status = "invalid",
       .actual_fresh = true,
       .actual_generation_match = true,
       .actual_reason = nullptr,
       .deployed = nullptr},
      {.name = "both absent",
       .payload = xplane_payload(std::nullopt, std::nullopt, std::nullopt),
       .handle_ratio = nullptr,
       .command_status = "missing",
       .actual_ratio = nullptr,
       .actual_status = "missing",
       .actual_fresh = true,
       .actual_generation_match = true,
       .actual_reason = nullptr,
       .deployed = nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample("xplane", 1.0);
    sample.speedbrake_handle_ratio = 0.9;
    sample.spoilers_armed = true;  // the adapter's; never derived here
    const Json record = apply_xplane_spoiler_evidence(sample, row.payload, "B738").to_json();
    expect_strict_json(record);
    EXPECT_EQ(record["command"]["handle_ratio"], row.handle_ratio);
    EXPECT_EQ(record["command"]["status"], row.command_status);
    EXPECT_EQ(sample.speedbrake_handle_ratio.has_value(), !row.handle_ratio.is_null());
    EXPECT_EQ(record["actual"]["aggregate_ratio"], row.actual_ratio);
    EXPECT_EQ(record["actual"]["status"], row.actual_status);
    EXPECT_EQ(record["actual"]["fresh"], row.actual_fresh);
    EXPECT_EQ(record["actual"]["generation_match"], row.actual_generation_match);
    EXPECT_EQ(record["actual"]["limitation_reason"], row.actual_reason);
    EXPECT_EQ(record["actual"]["deployed"], row.deployed);
    // The deployed flag on the sample is cleared whenever the actual ratio is withheld, so an
    // unknown state is not reported as retracted.
    EXPECT_EQ(sample.spoilers_deployed.has_value(), !row.deployed.is_null());
    // This holds for the -0.5 handle row as well: the handle position neither sets nor clears the
    // armed state.
    EXPECT_EQ(sample.spoilers_armed, true);
    EXPECT_EQ(record["armed"]["inferred_from_handle"], false);
    EXPECT_EQ(record["armed"]["status"], "supported");
  }

  // A plain packet without a freshness map pins the key order of the X-Plane sections, which
  // differ from the MSFS ones.
  TelemetrySample sample("xplane", 1.0);
  const Json record = apply_xplane_spoiler_evidence(sample, xplane_payload(Json(0.2), Json(0.3), std::nullopt), "").to_json();
  EXPECT_EQ(keys_of(record["command"]),
            (std::vector<std::string>{"source", "raw_value", "raw_unit", "handle_ratio", "fresh", "generation_match",
                                      "freshness", "valid", "status", "limitation_reason", "semantics"}));
  EXPECT_EQ(keys_of(record["actual"]),
            (std::vector<std::string>{"source", "raw_value", "raw_unit", "aggregate_ratio", "aggregate_policy",
                                      "deployed", "deployed_boolean_threshold", "fresh", "generation_match",
                                      "freshness", "valid", "status", "confidence", "limitation_reason",
                                      "component_coverage", "profile_component_values"}));
  EXPECT_EQ(keys_of(record["armed"]),
            (std::vector<std::string>{"source", "canonical_value", "status", "inferred_from_handle"}));
  // This sample carries no armed value from the adapter, so the status is "missing", where the
  // rows above gave "supported".
  EXPECT_EQ(record["armed"]["status"], "missing");
  // An absent freshness map appears as an empty object, not as null.
  EXPECT_EQ(record["command"]["freshness"], Json::object());
  EXPECT_EQ(record["actual"]["component_coverage"], "single_direct_aggregate_source");
  EXPECT_TRUE(record["actual"]["profile_component_values"].is_null());
  EXPECT_EQ(record["status"], "supported");
  EXPECT_EQ(record["limitations"].size(), 4u);
}

// On this profile the command and the deployed state come from values already on the sample. The
// generic 0.1 and 0.7 in the payload must not show up as ratios.
TEST(XPlaneSpoilerEvidence, Tu154ReportsPanelsInDegreesWithoutARatio) {
  TelemetrySample sample("xplane", 1.0);
  sample.spoilers_deployed = true;
  sample.speedbrake_handle_ratio = 0.4;
  sample.spoilers_deployed_ratio = 0.5;
  // The NaN must come out as null in its own position, giving [12.0, null], so the index of each
  // panel is kept. The two panel lists left unset are reported as null, not as empty lists.
  sample.spoiler_inner_deg = std::vector<std::optional<double>>{12.0, kNaN};
  Json payload = xplane_payload(Json(0.1), Json(0.7), std::nullopt);
  payload["sim/custom/controlls/spoilers_lever"] = 2;
  const Json record = apply_xplane_spoiler_evidence(sample, payload, " Felis_TU154 ").to_json();
  expect_strict_json(record);
  EXPECT_EQ(record["profile"], " Felis_TU154 ");  // the header keeps the text
  // The 0.5 set above is removed, because this profile has panel angles but no ratio to offer. The
  // handle ratio of 0.4 is left as it was.
  EXPECT_FALSE(sample.spoilers_deployed_ratio.has_value());
  EXPECT_EQ(sample.speedbrake_handle_ratio, 0.4);
  EXPECT_EQ(record["command"]["source"], "sim/custom/controlls/spoilers_lever");
  // The raw value is the lever's own 2, while the ratio beside it is the sample's 0.4; the one is
  // not computed from the other here.
  EXPECT_EQ(record["command"]["raw_value"], 2);
  EXPECT_EQ(record["command"]["handle_ratio"], 0.4);
  const Json& actual = record["actual"];
  EXPECT_TRUE(actual["aggregate_ratio"].is_null());
  EXPECT_EQ(actual["source"], "felis_tu154_actual_spoiler_panel_deflection_degrees");
  EXPECT_EQ(actual["status"], "supported_nonratio_representation");
  // Valid without an aggregate ratio: the panel state is supported, only not as a ratio. That is
  // also why the comparison below is "not_comparable" and the whole record is "partial".
  EXPECT_EQ(actual["valid"], true);
  EXPECT_EQ(actual["confidence"], "none");
  EXPECT_EQ(actual["limitation_reason"], "custom_actual_panel_degrees_have_no_proven_ratio_conversion");
  EXPECT_EQ(actual["component_coverage"], "profile_specific_panel_components");
  EXPECT_EQ(actual["profile_component_values"],
            parse_json(R"({"inner_deg": [12.0, null], "middle_deg": null, "roll_deg": null})"));
  EXPECT_EQ(record["status"], "partial");
  EXPECT_EQ(record["confidence"], "medium");
  EXPECT_EQ(record["comparison"]["state"], "not_comparable");

  // Without the lever the generic handle is named; without deployed state the actual is missing.
  TelemetrySample bare("xplane", 1.0);
  const Json missing =
      apply_xplane_spoiler_evidence(bare, xplane_payload(std::nullopt, std::nullopt, std::nullopt), "felis_tu154").to_json();
  EXPECT_EQ(missing["command"]["source"], kHandle);
  EXPECT_EQ(missing["actual"]["status"], "missing");
  EXPECT_EQ(missing["actual"]["valid"], false);
  EXPECT_EQ(missing["actual"]["component_coverage"], "missing");
  EXPECT_EQ(missing["status"], "missing");
}

// On this profile the payload's handle and actual values are recorded as raw values but not used.
// The sample keeps its own handle ratio of 0.25, and both deployed fields stay empty.
TEST(XPlaneSpoilerEvidence, E170WithholdsGenericSpoilerState) {
  TelemetrySample sample("xplane", 1.0);
  sample.speedbrake_handle_ratio = 0.25;
  Json payload = xplane_payload(Json(0.8), Json(0.9), std::nullopt);
  const Json record = apply_xplane_spoiler_evidence(sample, payload, "xcrafts_e170").to_json();
  EXPECT_EQ(sample.speedbrake_handle_ratio, 0.25);
  EXPECT_FALSE(sample.spoilers_deployed_ratio.has_value());
  EXPECT_FALSE(sample.spoilers_deployed.has_value());
  EXPECT_EQ(record["command"]["handle_ratio"], 0.25);
  EXPECT_EQ(record["command"]["raw_value"], 0.8);
  EXPECT_EQ(record["actual"]["status"], "actual_unavailable");
  EXPECT_TRUE(record["actual"]["aggregate_ratio"].is_null());
  // The raw 0.9 stays visible although the ratio is null, so a reader can see what was withheld.
  EXPECT_EQ(record["actual"]["raw_value"], 0.9);
  EXPECT_EQ(record["actual"]["limitation_reason"],
            "verified_profile_contract_withholds_generic_operational_spoiler_state");
  EXPECT_EQ(record["status"], "partial");
  EXPECT_EQ(record["confidence"], "low");
}

// The profile picks the branch as its stripped, lower-case form; the header keeps the text.
TEST(XPlaneSpoilerEvidence, ProfileSpellingsPickTheBranch) {
  struct Row {
    const char* profile;
    const char* actual_source;  // the branch's actual source
    const char* header;         // the record's profile member
  };
  // The rows keep c_str() pointers into this string, so it has to outlive them and must not be
  // changed while they are in use.
  const std::string generic(XPLANE_ACTUAL_SOURCE);
  // The match is on the whole name after trimming and lower-casing. Tabs and outer spaces are
  // ignored, but "felis_tu154x" and "felis tu154" fall through to the generic branch.
  const std::vector<Row> rows = {
      {"felis_tu154", "felis_tu154_actual_spoiler_panel_deflection_degrees", "felis_tu154"},
      {"\tFELIS_Tu154  ", "felis_tu154_actual_spoiler_panel_deflection_degrees", "\tFELIS_Tu154  "},
      {"xcrafts_e170", generic.c_str(), "xcrafts_e170"},
      {" XCrafts_E170", generic.c_str(), " XCrafts_E170"},
      {"felis_tu154x", generic.c_str(), "felis_tu154x"},
      {"felis tu154", generic.c_str(), "felis tu154"},
      {"", generic.c_str(), "default"},
      {"default", generic.c_str(), "default"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.profile);
    TelemetrySample sample("xplane", 1.0);
    // Differs from the 0.8 in the payload, so the reported handle ratio shows which of the two the
    // branch used.
    sample.speedbrake_handle_ratio = 0.25;
    const Json record =
        apply_xplane_spoiler_evidence(sample, xplane_payload(Json(0.8), Json(0.9), std::nullopt), row.profile).to_json();
    EXPECT_EQ(record["profile"], row.header);
    EXPECT_EQ(record["actual"]["source"], row.actual_source);
    // This branch names the same actual source as the generic one, so it is recognised by the
    // profile text; the other special branch can be told by its source.
    const bool e170 = std::string_view(row.profile).find("170") != std::string_view::npos;
    const bool tu154 = std::string(row.actual_source) != generic;
    // Only the generic branch takes the handle dataref as the command.
    EXPECT_EQ(record["command"]["handle_ratio"], e170 || tu154 ? 0.25 : 0.8);
    // The "missing" case arises because this sample has no deployed state, which that branch
    // needs; the payload's 0.9 does not stand in for it.
    EXPECT_EQ(record["actual"]["status"], e170 ? "actual_unavailable" : tu154 ? "missing" : "supported");
  }
}

// Binding copies the sample's current time, instance and sequence fields into the stored record.
// On a sample without a record it does nothing and creates none.
TEST(SpoilerEvidenceBinding, RebindsOrLeavesAlone) {
  TelemetrySample none("msfs", 1.0);
  bind_spoiler_sensor_evidence(none);
  EXPECT_FALSE(none.spoiler_sensor_evidence.has_value());

  TelemetrySample sample("xplane", 1.0);
  (void)apply_xplane_spoiler_evidence(sample, parse_json(R"({"source_packet_sequence": 3})"), "default");
  // Set after the record was made, as binding exists to bring in such later values. The packet's
  // own sequence of 3 must give way to 12.
  sample.received_at_utc = "2024-05-01T10:20:30Z";
  sample.source_instance_id = "xplane-udp";
  sample.source_packet_sequence = 12;
  sample.listener_packet_sequence = 12;
  bind_spoiler_sensor_evidence(sample);
  bind_spoiler_sensor_evidence(sample);  // idempotent
  ASSERT_NE(sample.spoiler_sensor_evidence.get<XPlaneSpoilerSensorEvidence>(), nullptr);  // still the typed record
  const Json record = sample.spoiler_sensor_evidence.to_json();
  EXPECT_EQ(record["observed_at"], "2024-05-01T10:20:30Z");
  // Sample fields that were not set come out as null, with their keys still present.
  EXPECT_EQ(record["generation"], parse_json(R"({"connector_instance_id": "xplane-udp", "connector_packet_sequence": null,
      "source_packet_sequence": 12, "listener_packet_sequence": 12, "source_generation": null,
      "aircraft_identity_generation": null, "profile_generation": null})"));
  // Rebinding must replace the member in place: "generation" stays fifth, the position it also has
  // in the MSFS record, instead of moving to the end.
  EXPECT_EQ(keys_of(record)[4], "generation");
}

}  // namespace
}  // namespace flyvane_v2::core
