/*
 * Exercises the weight and balance evidence that is built from one simulator packet and stored on
 * a TelemetrySample. The tests build a packet as Json, pass it to apply_msfs_weight_balance or
 * apply_xplane_weight_balance, and then check two outputs: the kilogram and metre fields set on
 * the sample, and the record read back through record_of. Tables of rows cover missing, wrongly
 * typed, out-of-range and stale input, with SCOPED_TRACE naming the row that failed. The last test
 * covers the later step, in which bind_weight_balance_evidence rewrites the time and generation
 * data from the sample's own fields, so it must run after an apply call.
 */
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

#include "support/numbers.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

// Kilograms per pound. The tests compare doubles exactly, so expected values are computed with
// this factor in the same order of operations as the result; a rounded literal such as 68038.9 for
// 150000 lb would fail.
constexpr double kLb = 0.45359237;
using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

using ::flyvane_v2::test::parse_json;

using ::flyvane_v2::test::keys_of;

// Every record must serialise as strict JSON (no NaN or infinity anywhere).
Json record_of(const TelemetrySample& sample) {
  // A non-fatal check: a sample without evidence is reported as a failure, but the helper still
  // goes on and returns a record, so further failures may follow from the same cause.
  EXPECT_TRUE(sample.weight_balance_evidence.has_value());
  pyjson::DumpsOptions strict;
  strict.allow_nan = false;
  Json record = sample.weight_balance_evidence.to_json();
  // An empty result means the strict writer refused the record, which is how a stray NaN or
  // infinity would show up. The rows that feed NaN in rely on this check as much as on their own
  // expectations.
  EXPECT_TRUE(pyjson::try_dumps(record, strict).has_value());
  return record;
}

// A packet whose masses balance in pounds: 90000 empty + 40000 fuel + 20000 payload = 150000
// gross. EMPTY WEIGHT is an integer on purpose while its neighbours are floating point, and the
// sequence and generation numbers all differ, so a value copied from the wrong key is noticed.
Json full_msfs_packet() {
  return parse_json(R"({
    "connector_sent_at_utc": "2024-05-01T10:20:30Z", "connector_instance_id": "conn-1",
    "connector_packet_sequence": 41, "msfs_listener_packet_sequence": 7, "connector_source_generation": 2,
    "aircraft_identity_generation": 3, "runtime_adapter_hint_generation": 4,
    "TOTAL WEIGHT": 150000.0, "EMPTY WEIGHT": 90000, "FUEL TOTAL QUANTITY WEIGHT": 40000.0,
    "PAYLOAD STATION COUNT": 2, "PAYLOAD STATION WEIGHT:1": 12000.0, "PAYLOAD STATION WEIGHT:2": 8000.0,
    "CG PERCENT": 0.25})");
}

TEST(MsfsWeightBalance, FullPacketRecordAndMaterialisedFields) {
  TelemetrySample sample("msfs", 1.0);
  // Differs from the packet's fuel, which is 40000 lb or about 18143.7 kg, so the fuel checks
  // below can tell which of the two was reported.
  sample.total_fuel_kg = 18000.0;
  // Set beforehand to show that an MSFS packet leaves the metre offset alone, even when it carries
  // a centre of gravity.
  sample.cg_offset_m = 1.5;
  // The empty profile name is recorded as "default", as the profile check below expects.
  apply_msfs_weight_balance(sample, full_msfs_packet(), "");
  // record_of returns by value; binding the result to a const reference keeps that temporary alive
  // until the end of the test.
  const Json& record = record_of(sample);

  // Key order is part of what is checked, not just the set of keys, so adding or moving a section
  // means updating this list as well.
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"schema", "simulator", "profile", "observed_at", "generation", "authority_used",
                                      "same_sample_or_fresh_generation_only", "representations_are_not_cross_converted",
                                      "gross_weight", "empty_weight", "payload", "cg", "fuel", "mass_balance", "status",
                                      "confidence", "limitations"}));
  EXPECT_EQ(record["schema"], "flyvane_v2.weight_balance_sensor_evidence.v1");
  EXPECT_EQ(record["profile"], "default");
  EXPECT_EQ(record["observed_at"], "2024-05-01T10:20:30Z");
  // Before binding, the listener sequence stands before the source sequence.
  EXPECT_EQ(keys_of(record["generation"]),
            (std::vector<std::string>{"connector_instance_id", "connector_packet_sequence", "listener_packet_sequence",
                                      "source_packet_sequence", "source_generation", "aircraft_identity_generation",
                                      "profile_generation"}));
  EXPECT_EQ(record["generation"]["listener_packet_sequence"], 7);
  EXPECT_EQ(record["generation"]["source_generation"], 2);
  // The profile generation comes from the packet's runtime_adapter_hint_generation, which is 4,
  // and not from a key of the same name.
  EXPECT_EQ(record["generation"]["profile_generation"], 4);

  EXPECT_EQ(record["gross_weight"], Json({{"canonical_value_kg", 150000.0 * kLb},
                                          {"raw_value", 150000.0},
                                          {"raw_unit", "Pounds"},
                                          {"source", "TOTAL WEIGHT"},
                                          {"value_present", true},
                                          {"fresh", true},
                                          {"valid", true},
                                          {"status", "supported"},
                                          {"confidence", "high"},
                                          {"limitation_reason", nullptr}}));
  EXPECT_EQ(keys_of(record["gross_weight"]),
            (std::vector<std::string>{"canonical_value_kg", "raw_value", "raw_unit", "source", "value_present", "fresh",
                                      "valid", "status", "confidence", "limitation_reason"}));
  EXPECT_EQ(record["empty_weight"]["raw_value"], 90000);  // raw values keep their own type
  EXPECT_EQ(record["empty_weight"]["canonical_value_kg"], 90000 * kLb);
  EXPECT_EQ(sample.gross_weight_kg, 150000.0 * kLb);
  EXPECT_EQ(sample.gross_weight_status, "supported");
  // Stations are converted one by one and then added. Converting the 20000 lb total instead could
  // differ in the last bit, and this comparison is exact.
  EXPECT_EQ(sample.payload_weight_kg, 12000.0 * kLb + 8000.0 * kLb);

  EXPECT_EQ(keys_of(record["payload"]),
            (std::vector<std::string>{
                "source", "raw_unit", "declared_station_count_raw", "declared_station_count", "station_weights_raw",
                "station_weights_kg", "valid_station_indices", "invalid_station_indices", "valid_station_count",
                "station_coverage_complete", "canonical_payload_kg", "value_present", "fresh", "valid", "status",
                "confidence", "limitation_reason", "slots_beyond_declared_count_ignored", "maximum_station_count"}));
  EXPECT_EQ(record["payload"]["valid_station_count"], 2);
  // The upper limit for a declared station count. A count of 16 is rejected in the coverage table
  // below, and the station arrays have this length whatever the count is.
  EXPECT_EQ(record["payload"]["maximum_station_count"], 15);

  // The raw fraction 0.25 is kept and shown as 25.0 for display. The metre offset stays null and a
  // limitation is given, although the section still counts as valid with high confidence.
  EXPECT_EQ(record["cg"], Json({{"source", "CG PERCENT"},
                                {"source_representation", "percent_reference_chord"},
                                {"raw_value", 0.25},
                                {"raw_unit", "Percent Over 100"},
                                {"cg_percent_reference_chord_raw", 0.25},
                                {"cg_percent_reference_chord_display", 25.0},
                                {"canonical_cg_offset_m", nullptr},
                                {"value_present", true},
                                {"fresh", true},
                                {"valid", true},
                                {"status", "supported_raw_noncanonical_representation"},
                                {"confidence", "high"},
                                {"limitation_reason", "percent_of_reference_chord_is_not_cg_offset_m"},
                                {"reference_chord_not_labeled_mean_aerodynamic_chord", true}}));
  EXPECT_EQ(keys_of(record["cg"]).size(), 14u);
  EXPECT_EQ(sample.cg_offset_m, 1.5);  // a chord fraction is never a metre offset

  // The fuel section reports the adapter's total, not the direct packet value.
  EXPECT_EQ(record["fuel"]["canonical_value_kg"], 18000.0);
  // Raw and canonical fuel come from different places here: 40000 lb from the packet beside 18000
  // kg from the sample. The raw value therefore can't be used to recompute the canonical one.
  EXPECT_EQ(record["fuel"]["raw_value"], 40000.0);

  const double gross = 150000.0 * kLb;
  const double empty = 90000 * kLb;
  // The mass balance uses the packet's own fuel weight, about 18143.7 kg, and not the 18000 kg
  // adapter total, so that its components all come from the same packet.
  const double fuel = 40000.0 * kLb;
  const double payload = 12000.0 * kLb + 8000.0 * kLb;
  EXPECT_EQ(keys_of(record["mass_balance"]),
            (std::vector<std::string>{"comparable", "component_sum_kg", "gross_weight_kg", "residual_kg",
                                      "derived_nonfuel_load_kg", "diagnostic_only",
                                      "canonical_values_modified_from_residual", "limitation_reason"}));
  EXPECT_EQ(record["mass_balance"]["comparable"], true);
  // The brackets repeat the order of addition, empty plus fuel and then payload. Floating-point
  // addition is not associative, so another grouping could break the exact match.
  EXPECT_EQ(record["mass_balance"]["component_sum_kg"], (empty + fuel) + payload);
  EXPECT_EQ(record["mass_balance"]["residual_kg"], gross - ((empty + fuel) + payload));
  // Gross less empty less fuel, which is 20000 lb or about 9071.8 kg. It is worked out without the
  // station weights, so it remains available when those are incomplete.
  EXPECT_EQ(record["mass_balance"]["derived_nonfuel_load_kg"], (gross - empty) - fuel);
  EXPECT_TRUE(record["mass_balance"]["limitation_reason"].is_null());

  EXPECT_EQ(record["status"], "supported");
  EXPECT_EQ(record["confidence"], "high");
  EXPECT_EQ(record["limitations"], parse_json(R"(["cg_percent_reference_chord_is_retained_raw_and_not_converted_to_meters",
                      "generic_simulator_sources_do_not_prove_complex_addon_load_manager_fidelity"])"));
}

// Runs gross weight through one row per kind of input and checks the record and the sample
// together. Only a finite number above zero is supported; null counts as missing, while text,
// booleans and lists are invalid even when they look numeric. The last two rows cover key lookup:
// letter case is ignored, but an exact match wins, so 1000 is chosen over the 5 stored under
// "Total Weight".
TEST(MsfsWeightBalance, GrossWeightValuesAndLookup) {
  struct Row {
    const char* name;
    Json packet;
    const char* status;
    Json reason;
    // Empty when the sample must end up with no gross weight, which is the case for the rows that
    // are not supported.
    std::optional<double> kg;
    // The value as the record shows it, not always as it was sent: NaN and infinities appear as
    // the texts "NaN" and "-Infinity", because strict JSON has no number for them.
    Json raw_value;
  };
  const std::vector<Row> rows = {
      {"zero", parse_json(R"({"TOTAL WEIGHT": 0})"), "invalid", "direct_total_weight_not_finite_positive", std::nullopt, 0},
      {"negative", parse_json(R"({"TOTAL WEIGHT": -5.0})"), "invalid", "direct_total_weight_not_finite_positive",
       std::nullopt, -5.0},
      {"missing", Json::object(), "missing", "direct_total_weight_missing", std::nullopt, nullptr},
      {"present null", parse_json(R"({"TOTAL WEIGHT": null})"), "missing", "direct_total_weight_missing", std::nullopt,
       nullptr},
      {"numeric text", parse_json(R"({"TOTAL WEIGHT": "150000"})"), "invalid", "direct_total_weight_not_finite_positive",
       std::nullopt, "150000"},
      {"boolean", parse_json(R"({"TOTAL WEIGHT": true})"), "invalid", "direct_total_weight_not_finite_positive",
       std::nullopt, true},
      {"nan", Json{{"TOTAL WEIGHT", kNaN}}, "invalid", "direct_total_weight_not_finite_positive", std::nullopt, "NaN"},
      {"infinity", Json{{"TOTAL WEIGHT", -kInf}}, "invalid", "direct_total_weight_not_finite_positive", std::nullopt,
       "-Infinity"},
      {"list", parse_json(R"({"TOTAL WEIGHT": [1]})"), "invalid", "direct_total_weight_not_finite_positive", std::nullopt,
       parse_json("[1]")},
      {"other letter case", parse_json(R"({"total weight": 1000})"), "supported", nullptr, 1000 * kLb, 1000},
      {"exact key wins", parse_json(R"({"Total Weight": 5, "TOTAL WEIGHT": 1000})"), "supported", nullptr, 1000 * kLb, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample("msfs", 1.0);
    sample.gross_weight_kg = 1.0;  // a previous packet's values never survive
    sample.payload_weight_kg = 2.0;
    apply_msfs_weight_balance(sample, row.packet, "a320");
    // Copied rather than bound to a reference, because a reference obtained through the subscript
    // would not keep the temporary record alive.
    const Json gross = record_of(sample)["gross_weight"];
    EXPECT_EQ(gross["status"], row.status);
    EXPECT_EQ(gross["limitation_reason"], row.reason);
    EXPECT_EQ(gross["raw_value"], row.raw_value);
    // Presence is separate from validity: a weight of 0 or "150000" is present but invalid, while
    // an explicit null is treated like an absent key.
    EXPECT_EQ(gross["value_present"], !row.raw_value.is_null());
    EXPECT_EQ(sample.gross_weight_kg, row.kg);
    EXPECT_EQ(sample.gross_weight_status, row.status);
    // None of these packets declares a station count, so the earlier 2.0 must be cleared and not
    // left beside a new gross weight.
    EXPECT_FALSE(sample.payload_weight_kg.has_value());
  }
}

// Checks that a payload is published only when the declared count is a whole number from 1 to 15
// and the stations up to that count hold usable weights. One bad station makes the section partial
// and withholds the sum; a bad count makes it invalid and leaves both index lists empty.
TEST(MsfsWeightBalance, PayloadStationCoverage) {
  struct Row {
    const char* name;
    Json packet;
    const char* status;
    const char* confidence;
    Json reason;
    Json valid_indices;
    Json invalid_indices;
    std::optional<double> payload_kg;
  };
  // A count of 2.0 is accepted as whole, but 2.5 is not. Station numbers start at 1, and a weight
  // of 0.0 is a valid station. In "station missing", stations 1 and 3 hold 10 and 20 lb, yet no
  // total of 30 lb is given because station 2 is unknown. A boolean true is not taken as a count
  // of 1, even though station 1 has a weight.
  const std::vector<Row> rows = {
      {.name = "declared two, beyond ignored",
       .packet = parse_json(
           R"({"PAYLOAD STATION COUNT": 2.0, "PAYLOAD STATION WEIGHT:1": 180.0, "PAYLOAD STATION WEIGHT:2": 0.0,
                 "PAYLOAD STATION WEIGHT:3": 50.0})"),
       .status = "supported",
       .confidence = "high",
       .reason = nullptr,
       .valid_indices = parse_json("[1, 2]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = 180.0 * kLb},
      {.name = "station missing",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": 3, "PAYLOAD STATION WEIGHT:1": 10,
                                    "PAYLOAD STATION WEIGHT:3": 20})"),
       .status = "partial",
       .confidence = "low",
       .reason = "partial_station_coverage",
       .valid_indices = parse_json("[1, 3]"),
       .invalid_indices = parse_json("[2]"),
       .payload_kg = std::nullopt},
      {.name = "negative station",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": 1, "PAYLOAD STATION WEIGHT:1": -1})"),
       .status = "partial",
       .confidence = "low",
       .reason = "partial_station_coverage",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[1]"),
       .payload_kg = std::nullopt},
      {.name = "count zero",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": 0})"),
       .status = "invalid",
       .confidence = "none",
       .reason = "payload_station_count_invalid",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = std::nullopt},
      {.name = "count fractional",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": 2.5})"),
       .status = "invalid",
       .confidence = "none",
       .reason = "payload_station_count_invalid",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = std::nullopt},
      {.name = "count above maximum",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": 16})"),
       .status = "invalid",
       .confidence = "none",
       .reason = "payload_station_count_invalid",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = std::nullopt},
      {.name = "count nan",
       .packet = Json{{"PAYLOAD STATION COUNT", kNaN}},
       .status = "invalid",
       .confidence = "none",
       .reason = "payload_station_count_invalid",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = std::nullopt},
      {.name = "count text",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": "3"})"),
       .status = "invalid",
       .confidence = "none",
       .reason = "payload_station_count_invalid",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = std::nullopt},
      {.name = "count boolean",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": true, "PAYLOAD STATION WEIGHT:1": 10})"),
       .status = "invalid",
       .confidence = "none",
       .reason = "payload_station_count_invalid",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = std::nullopt},
      {.name = "count null",
       .packet = parse_json(R"({"PAYLOAD STATION COUNT": null})"),
       .status = "missing",
       .confidence = "none",
       .reason = "payload_station_count_missing",
       .valid_indices = parse_json("[]"),
       .invalid_indices = parse_json("[]"),
       .payload_kg = std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample("msfs", 1.0);
    apply_msfs_weight_balance(sample, row.packet, "a320");
    const Json payload = record_of(sample)["payload"];
    EXPECT_EQ(payload["status"], row.status);
    EXPECT_EQ(payload["confidence"], row.confidence);
    EXPECT_EQ(payload["limitation_reason"], row.reason);
    EXPECT_EQ(payload["valid_station_indices"], row.valid_indices);
    EXPECT_EQ(payload["invalid_station_indices"], row.invalid_indices);
    // Both arrays have the full 15 slots even when the count is missing or invalid, so a reader
    // can index them by station number minus one without checking the count first.
    EXPECT_EQ(payload["station_weights_raw"].size(), 15u);
    EXPECT_EQ(payload["station_weights_kg"].size(), 15u);
    EXPECT_EQ(sample.payload_weight_kg, row.payload_kg);
    // The sample and the record must agree: an empty optional on the sample goes with a null in
    // the record, not with zero.
    EXPECT_EQ(payload["canonical_payload_kg"], row.payload_kg ? Json(*row.payload_kg) : Json(nullptr));
  }

  TelemetrySample sample("msfs", 1.0);
  apply_msfs_weight_balance(sample, parse_json(R"({"PAYLOAD STATION COUNT": 2.0, "PAYLOAD STATION WEIGHT:1": 180.0,
                                             "PAYLOAD STATION WEIGHT:2": 0.0, "PAYLOAD STATION WEIGHT:3": 50.0})"),
                            "a320");
  const Json payload = record_of(sample)["payload"];
  EXPECT_EQ(payload["declared_station_count"], 2);
  // Slot 2 is station 3, which lies beyond the declared count of 2. Its weight still appears raw
  // and converted (50 lb is about 22.68 kg), but it is left out of the payload sum.
  EXPECT_EQ(payload["station_weights_raw"][2], 50.0);
  EXPECT_EQ(payload["station_weights_kg"][2], 50.0 * kLb);
  EXPECT_TRUE(payload["station_weights_raw"][3].is_null());

  Json nan_station = parse_json(R"({"PAYLOAD STATION COUNT": 1})");
  // JSON text has no NaN literal, so the value is put into the parsed packet by hand.
  nan_station["PAYLOAD STATION WEIGHT:1"] = kNaN;
  // The sample is reused, which also shows that a second apply replaces the earlier record.
  apply_msfs_weight_balance(sample, nan_station, "a320");
  EXPECT_EQ(record_of(sample)["payload"]["station_weights_raw"][0], "NaN");
  EXPECT_TRUE(record_of(sample)["payload"]["station_weights_kg"][0].is_null());
}

// Covers station weights that are valid alone but too large together. Each converts to about
// 7.7e307 kg, which is finite, but three already make about 2.3e308, above the largest double of
// about 1.8e308. The section must become invalid instead of publishing infinity, which strict JSON
// could not hold.
TEST(MsfsWeightBalance, OverflowingStationSumIsNotAPayload) {
  Json packet = parse_json(R"({"PAYLOAD STATION COUNT": 4})");
  for (int i = 1; i <= 4; ++i) packet["PAYLOAD STATION WEIGHT:" + std::to_string(i)] = 1.7e308;
  TelemetrySample sample("msfs", 1.0);
  apply_msfs_weight_balance(sample, packet, "a320");
  const Json payload = record_of(sample)["payload"];
  EXPECT_EQ(payload["status"], "invalid");
  EXPECT_EQ(payload["limitation_reason"], "payload_station_weight_sum_not_finite");
  EXPECT_TRUE(payload["canonical_payload_kg"].is_null());
  EXPECT_FALSE(sample.payload_weight_kg.has_value());
}

// Shows how the sections combine into the overall status. Gross, payload and centre of gravity
// together give "supported" even without empty weight or fuel; a single usable section, including
// fuel or empty weight alone, gives "partial". Sections that are present but invalid add nothing,
// so a packet with only negative fuel is "missing" overall.
TEST(MsfsWeightBalance, CgFuelAndRecordStatus) {
  struct Row {
    const char* name;
    Json packet;
    const char* cg_status;
    const char* fuel_status;
    const char* status;
    const char* confidence;
  };
  // Fuel of 0 is a valid reading, unlike a gross weight of 0. A negative chord fraction is also
  // accepted, since the position may lie ahead of the reference point.
  const std::vector<Row> rows = {
      {"nothing", Json::object(), "missing", "missing", "missing", "none"},
      {"only fuel zero", parse_json(R"({"FUEL TOTAL QUANTITY WEIGHT": 0})"), "missing", "supported", "partial", "medium"},
      {"negative fuel", parse_json(R"({"FUEL TOTAL QUANTITY WEIGHT": -5})"), "missing", "invalid", "missing", "none"},
      {"only empty weight", parse_json(R"({"EMPTY WEIGHT": 1})"), "missing", "missing", "partial", "medium"},
      {"cg text", parse_json(R"({"CG PERCENT": "0.25"})"), "invalid", "missing", "missing", "none"},
      {"cg negative counts", parse_json(R"({"CG PERCENT": -3})"), "supported_raw_noncanonical_representation", "missing",
       "partial", "medium"},
      {"gross, payload and cg without empty and fuel",
       parse_json(R"({"TOTAL WEIGHT": 100, "PAYLOAD STATION COUNT": 1, "PAYLOAD STATION WEIGHT:1": 1,
                 "CG PERCENT": 0.3})"),
       "supported_raw_noncanonical_representation", "missing", "supported", "high"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample("msfs", 1.0);
    // No row contains this number, so seeing 500 in the record proves that the value came from the
    // sample.
    sample.total_fuel_kg = 500.0;
    apply_msfs_weight_balance(sample, row.packet, "a320");
    const Json& record = record_of(sample);
    EXPECT_EQ(record["cg"]["status"], row.cg_status);
    EXPECT_EQ(record["fuel"]["status"], row.fuel_status);
    EXPECT_EQ(record["status"], row.status);
    EXPECT_EQ(record["confidence"], row.confidence);
    // The packet's fuel decides whether the section is valid, and the sample supplies the amount.
    // In "only fuel zero" the packet says 0 but the canonical value is 500.
    const bool fuel_ok = std::string(row.fuel_status) == "supported";
    EXPECT_EQ(record["fuel"]["canonical_value_kg"], fuel_ok ? Json(500.0) : Json(nullptr));
    // Missing and negative fuel share one reason; only the section's status tells them apart.
    EXPECT_EQ(record["fuel"]["limitation_reason"],
              fuel_ok ? Json(nullptr) : Json("direct_fuel_weight_missing_or_invalid"));
  }
}

// Removing one of two declared stations makes the payload partial, so the component sum and the
// residual are withheld. The derived non-fuel load does not need the stations and is still given.
TEST(MsfsWeightBalance, MassBalanceNeedsCompletePayload) {
  Json packet = full_msfs_packet();
  packet.erase("PAYLOAD STATION WEIGHT:2");
  TelemetrySample sample("msfs", 1.0);
  // The last argument is the pound-to-kilogram factor. Using 0.5 shows that it is applied
  // throughout: gross becomes 75000, and the non-fuel load is 75000 - 45000 - 20000 = 10000.
  apply_msfs_weight_balance(sample, packet, "a320", 0.5);
  const Json balance = record_of(sample)["mass_balance"];
  EXPECT_EQ(balance["comparable"], false);
  EXPECT_TRUE(balance["component_sum_kg"].is_null());
  EXPECT_TRUE(balance["residual_kg"].is_null());
  EXPECT_EQ(balance["derived_nonfuel_load_kg"], (150000.0 * 0.5 - 90000 * 0.5) - 40000.0 * 0.5);
  EXPECT_EQ(balance["gross_weight_kg"], 75000.0);
  EXPECT_EQ(balance["limitation_reason"], "requires_same_packet_direct_gross_empty_fuel_and_complete_payload");
}

// Builds one entry for the _field_freshness map. The reason key is left out entirely when no
// reason is given, and the tests expect the entry to be copied into the record unchanged,
// including status and age.
Json freshness_entry(bool fresh, const char* reason = nullptr) {
  Json entry = Json::object();
  entry["fresh"] = fresh;
  entry["status"] = fresh ? "observed" : "expired";
  if (reason != nullptr) entry["reason"] = reason;
  entry["age_sec"] = 0.1;
  return entry;
}

// The X-Plane path with no freshness map, so values are judged by themselves. These sources are
// already in kilograms and metres and are stored without conversion. Unlike in the MSFS record,
// the centre of gravity does set the sample's metre offset, and the empty weight section follows
// fuel instead of gross weight.
TEST(XPlaneWeightBalance, FreshValuesAreMaterialisedAndKeyOrderHolds) {
  TelemetrySample sample("xplane", 1.0);
  sample.total_fuel_kg = 6000.0;
  Json payload = Json::object();
  payload["source_generation"] = 3;
  payload[std::string(XPLANE_GROSS_WEIGHT_SOURCE)] = 70000.0;
  payload[std::string(XPLANE_PAYLOAD_SOURCE)] = 0;
  // Negative on purpose: the sign carries the direction of the offset and must survive into both
  // the sample and the record.
  payload[std::string(XPLANE_CG_OFFSET_SOURCE)] = -0.35;
  payload["sim/cockpit2/fuel/fuel_total_kg"] = 6000.0;
  apply_xplane_weight_balance(sample, payload, "B738");
  const Json& record = record_of(sample);

  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"schema", "simulator", "profile", "observed_at", "generation", "authority_used",
                                      "same_sample_or_fresh_generation_only", "representations_are_not_cross_converted",
                                      "gross_weight", "payload", "cg", "fuel", "empty_weight", "mass_balance", "status",
                                      "confidence", "limitations"}));
  EXPECT_EQ(record["profile"], "B738");
  EXPECT_EQ(record["generation"]["source_generation"], 3);
  EXPECT_EQ(sample.gross_weight_kg, 70000.0);
  EXPECT_EQ(sample.gross_weight_status, "supported");
  EXPECT_EQ(sample.payload_weight_kg, 0.0);  // an empty aircraft's zero payload is a value
  EXPECT_EQ(sample.cg_offset_m, -0.35);
  EXPECT_EQ(keys_of(record["payload"]),
            (std::vector<std::string>{"canonical_value_kg", "raw_value", "raw_unit", "source", "value_present", "fresh",
                                      "valid", "status", "confidence", "limitation_reason", "canonical_payload_kg",
                                      "source_semantics", "freshness"}));
  EXPECT_EQ(keys_of(record["cg"]),
            (std::vector<std::string>{"source", "source_representation", "raw_value", "raw_unit",
                                      "canonical_cg_offset_m", "value_present", "fresh", "valid", "status",
                                      "confidence", "limitation_reason", "signed_value_preserved",
                                      "source_excludes_internal_external_fuel_and_weapons", "freshness"}));
  EXPECT_EQ(record["cg"]["canonical_cg_offset_m"], -0.35);
  // Fuel: the first source is absent, the second chosen; the value is the adapter's total.
  EXPECT_EQ(record["fuel"]["source"], "sim/cockpit2/fuel/fuel_total_kg");
  EXPECT_EQ(record["fuel"]["canonical_value_kg"], 6000.0);
  EXPECT_EQ(record["fuel"]["status"], "supported");
  // Empty weight is reported as missing with a fixed reason, and this does not keep the overall
  // status from being "supported".
  EXPECT_EQ(record["empty_weight"],
            Json({{"status", "missing"},
                  {"confidence", "none"},
                  {"source", nullptr},
                  {"canonical_value_kg", nullptr},
                  {"limitation_reason", "no_generic_empty_weight_subscription_required_for_task"}}));
  EXPECT_EQ(
      keys_of(record["mass_balance"]),
      (std::vector<std::string>{"comparable", "component_sum_kg", "gross_weight_kg", "residual_kg", "diagnostic_only",
                                "canonical_values_modified_from_residual", "limitation_reason"}));
  EXPECT_EQ(record["mass_balance"]["gross_weight_kg"], 70000.0);
  EXPECT_EQ(record["status"], "supported");
  EXPECT_EQ(record["confidence"], "high");
  EXPECT_EQ(record["limitations"][0], "cg_offset_is_zero_fuel_longitudinal_offset_and_excludes_fuel_and_weapons");
}

// Checks the order of the gross weight tests: an absent value is "missing" first, then freshness
// is judged, and only a fresh value is checked for type and range. Only the row without a map
// skips the freshness step.
TEST(XPlaneWeightBalance, GrossWeightFreshnessAndBounds) {
  struct Row {
    const char* name;
    Json value;
    std::optional<Json> entry;  // nullopt: the freshness map has no entry for the source
    // Separates a packet without any freshness map, where 70000 is accepted, from one whose map
    // lacks this source, where the same 70000 is stale.
    bool with_map;
    const char* status;
    Json reason;
  };
  // A reason of source_generation_mismatch gets its own status, while other reasons fall under
  // "stale" with the reason passed on. Only the boolean true counts as fresh; 1 and "true" do not,
  // and since those entries give no reason, the limitation falls back to "stale".
  const std::vector<Row> rows = {
      {"no map: judged by value", 70000.0, std::nullopt, false, "supported", nullptr},
      {"entry missing", 70000.0, std::nullopt, true, "stale", "freshness_evidence_missing"},
      {"generation mismatch", 70000.0, freshness_entry(false, "source_generation_mismatch"), true,
       "generation_mismatch", "source_generation_mismatch"},
      {"identity changed", 70000.0, freshness_entry(false, "identity_changed"), true, "stale", "identity_changed"},
      {"fresh one is not true", 70000.0, Json{{"fresh", 1}}, true, "stale", "stale"},
      {"fresh text is not true", 70000.0, Json{{"fresh", "true"}}, true, "stale", "stale"},
      {"zero gross", 0, freshness_entry(true), true, "invalid", "source_value_outside_contract"},
      {"nan gross", kNaN, freshness_entry(true), true, "invalid", "source_value_outside_contract"},
      {"text gross", "70000", freshness_entry(true), true, "invalid", "source_value_outside_contract"},
      {"absent gross", nullptr, std::nullopt, true, "missing", "source_missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json payload = Json::object();
    // A null in the row means that the key is left out of the packet, not sent as null.
    if (!row.value.is_null()) payload[std::string(XPLANE_GROSS_WEIGHT_SOURCE)] = row.value;
    if (row.with_map) {
      payload["_field_freshness"] = Json::object();
      if (row.entry) payload["_field_freshness"][std::string(XPLANE_GROSS_WEIGHT_SOURCE)] = *row.entry;
    }
    TelemetrySample sample("xplane", 1.0);
    sample.gross_weight_kg = 1.0;
    apply_xplane_weight_balance(sample, payload, "default");
    const Json gross = record_of(sample)["gross_weight"];
    EXPECT_EQ(gross["status"], row.status);
    EXPECT_EQ(gross["limitation_reason"], row.reason);
    EXPECT_EQ(sample.gross_weight_status, row.status);
    const bool ok = std::string(row.status) == "supported";
    EXPECT_EQ(sample.gross_weight_kg, ok ? std::optional<double>(70000.0) : std::nullopt);
    // The entry is echoed as received. Without one the record holds an empty object rather than
    // null, so readers can look up keys in it either way.
    EXPECT_EQ(gross["freshness"], row.entry ? *row.entry : Json::object());
  }
}

// Fuel sources are tried in order and the first one that qualifies is used. The first source holds
// 5000 but has expired, so the fresh second one is chosen, along with its raw value and freshness
// entry.
TEST(XPlaneWeightBalance, CgAndFuelSelection) {
  Json payload = Json::object();
  // A boolean is not accepted as an offset even when marked fresh, and the 2.0 already on the
  // sample must then be cleared.
  payload[std::string(XPLANE_CG_OFFSET_SOURCE)] = true;
  payload["sim/flightmodel/weight/m_fuel_total"] = 5000.0;
  payload["sim/cockpit2/fuel/fuel_total_kg"] = 5100.0;
  payload["_field_freshness"] = Json::object();
  payload["_field_freshness"][std::string(XPLANE_CG_OFFSET_SOURCE)] = freshness_entry(true);
  payload["_field_freshness"]["sim/flightmodel/weight/m_fuel_total"] = freshness_entry(false, "expired");
  payload["_field_freshness"]["sim/cockpit2/fuel/fuel_total_kg"] = freshness_entry(true);
  TelemetrySample sample("xplane", 1.0);
  sample.cg_offset_m = 2.0;
  sample.total_fuel_kg = 5100.0;
  apply_xplane_weight_balance(sample, payload, "default");
  Json record = record_of(sample);
  EXPECT_EQ(record["cg"]["status"], "invalid");
  EXPECT_EQ(record["cg"]["limitation_reason"], "source_non_finite_or_wrong_datatype");
  EXPECT_FALSE(sample.cg_offset_m.has_value());
  EXPECT_EQ(record["fuel"]["source"], "sim/cockpit2/fuel/fuel_total_kg");
  EXPECT_EQ(record["fuel"]["raw_value"], 5100.0);
  EXPECT_EQ(record["fuel"]["freshness"], freshness_entry(true));
  // Fuel is supported here, yet the overall status is "missing": for X-Plane, fuel alone does not
  // raise it, whereas for MSFS it gives "partial".
  EXPECT_EQ(record["status"], "missing");

  // With both fuel sources expired, the section falls back to naming the first source with null
  // values and value_present false, although the packet still holds both numbers.
  payload["_field_freshness"]["sim/cockpit2/fuel/fuel_total_kg"] = freshness_entry(false, "expired");
  payload["_field_freshness"][std::string(XPLANE_CG_OFFSET_SOURCE)] =
      freshness_entry(false, "profile_generation_mismatch");
  apply_xplane_weight_balance(sample, payload, "default");
  record = record_of(sample);
  // The offset is still the boolean true, but the mismatch is reported instead of the wrong type,
  // because freshness is judged before the value.
  EXPECT_EQ(record["cg"]["status"], "generation_mismatch");
  EXPECT_EQ(record["fuel"], Json({{"canonical_value_kg", nullptr},
                                     {"raw_value", nullptr},
                                     {"raw_unit", "kilograms"},
                                     {"source", "sim/flightmodel/weight/m_fuel_total"},
                                     {"value_present", false},
                                     {"fresh", false},
                                     {"valid", false},
                                     {"status", "missing"},
                                     {"confidence", "none"},
                                     {"limitation_reason", "fresh_existing_fuel_source_missing"},
                                     {"freshness", Json::object()}}));
}

TEST(XPlaneWeightBalance, WithoutMaterialiseTheSampleKeepsItsValues) {
  TelemetrySample sample("xplane", 1.0);
  sample.gross_weight_kg = 90000.0;
  sample.gross_weight_status = "supported";
  sample.payload_weight_kg = 12000.0;
  sample.cg_offset_m = 0.2;
  Json payload = Json::object();
  payload[std::string(XPLANE_GROSS_WEIGHT_SOURCE)] = 1.0;
  payload[std::string(XPLANE_PAYLOAD_SOURCE)] = 2.0;
  apply_xplane_weight_balance(sample, payload, "felis_tu154", false);
  EXPECT_EQ(sample.gross_weight_kg, 90000.0);
  EXPECT_EQ(sample.gross_weight_status, "supported");
  EXPECT_EQ(sample.payload_weight_kg, 12000.0);
  EXPECT_EQ(sample.cg_offset_m, 0.2);
  const Json& record = record_of(sample);
  EXPECT_EQ(record["gross_weight"]["canonical_value_kg"], 1.0);
  EXPECT_EQ(record["payload"]["canonical_payload_kg"], 2.0);
  EXPECT_EQ(record["status"], "partial");
}

// Binding replaces the observation time and the generation block with the sample's own values and
// leaves the measurements alone. It also covers the fallbacks: an empty receive time, sequence
// numbers for X-Plane, and a sample without evidence.
TEST(WeightBalanceBinding, RebindsToTheAcceptedSample) {
  TelemetrySample msfs("msfs", 1.0);
  apply_msfs_weight_balance(msfs, full_msfs_packet(), "a320");
  msfs.received_at_utc = "2024-05-01T10:20:31.500000Z";
  msfs.source_instance_id = "conn-1";
  msfs.source_packet_sequence = 41;
  // The packet said 7, so an 8 in the bound record shows that the sample's value took over.
  msfs.listener_packet_sequence = 8;
  msfs.source_generation = 2;
  msfs.aircraft_identity_generation = 3;
  msfs.profile_generation = 4;
  const Json before = msfs.weight_balance_evidence.to_json();
  bind_weight_balance_evidence(msfs);
  bind_weight_balance_evidence(msfs);  // idempotent
  const Json bound = msfs.weight_balance_evidence.to_json();
  // Binding updates the top-level keys in place, so the section order of the record is unchanged.
  EXPECT_EQ(keys_of(bound), keys_of(before));
  EXPECT_EQ(bound["observed_at"], "2024-05-01T10:20:31.500000Z");
  EXPECT_EQ(bound["generation"], parse_json(R"({"connector_instance_id": "conn-1", "connector_packet_sequence": 41,
      "source_packet_sequence": 41, "listener_packet_sequence": 8, "source_generation": 2,
      "aircraft_identity_generation": 3, "profile_generation": 4})"));
  EXPECT_EQ(keys_of(bound["generation"])[2], "source_packet_sequence");  // the common order once bound
  EXPECT_EQ(bound["gross_weight"], before["gross_weight"]);

  TelemetrySample xplane("xplane", 1.0);
  apply_xplane_weight_balance(xplane, parse_json(R"({"connector_sent_at_utc": "t0"})"), "default");
  // An empty receive time does not overwrite the observation time, so "t0" from the packet
  // remains.
  xplane.received_at_utc = "";
  xplane.source_packet_sequence = 9;
  bind_weight_balance_evidence(xplane);
  EXPECT_EQ(xplane.weight_balance_evidence.to_json()["observed_at"], "t0");
  // For X-Plane the sample's sequence number 9 fills only source_packet_sequence; the connector's
  // sequence stays null and is not filled in from it.
  EXPECT_TRUE(xplane.weight_balance_evidence.to_json()["generation"]["connector_packet_sequence"].is_null());
  EXPECT_EQ(xplane.weight_balance_evidence.to_json()["generation"]["source_packet_sequence"], 9);

  TelemetrySample none("msfs", 1.0);
  // Binding a sample that has no evidence must do nothing; it does not create an empty record.
  bind_weight_balance_evidence(none);
  EXPECT_FALSE(none.weight_balance_evidence.has_value());
}

}  // namespace
}  // namespace flyvane_v2::core
