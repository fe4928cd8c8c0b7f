/*
 * Checks how a delivery block from the connector is reduced to a bounded, predictable form. Single
 * numbers pass through number() and field_number(), whole blocks through normalize(), and the
 * diagnostics member through normalize_diagnostics(). Bad input has two outcomes that must be kept
 * apart: a fault in a required member refuses the whole block, while a bad optional member or
 * field value drops out and the rest survives. Results are compared as compact text, so key order
 * and the difference between 7 and 7.0 count. Valid results are also normalized a second time,
 * since a normalized block has to come through unchanged.
 */
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core::msfs_definition_delivery {
namespace {

using test::compact_text;
using test::parse_json;

// Turns a refusal into the text "null", so the table can hold every outcome as a string. The
// compact text also shows the number's kind, which a comparison by value would hide.
std::string number_text(const Json& value, bool integer = false) {
  const std::optional<Json> out = number(value, integer);
  return out ? compact_text(*out) : "null";
}

TEST(MSFSDeliveryNumber, KeepsKindsAndBounds) {
  struct Row {
    const char* input;
    bool integer;
    const char* expected;
  };
  // In plain mode the kind is kept and the magnitude may reach 1e12 inclusive. In integer mode a
  // whole float becomes an integer (7.0 gives 7, -0.0 gives 0), fractions and negatives are
  // refused, and the top is 2147483647. Booleans and quoted numbers are refused in both modes.
  const Row rows[] = {
      {"7", false, "7"},          {"7.0", false, "7.0"},         {"-2.5", false, "-2.5"},
      {"1e12", false, "1000000000000.0"}, {"1.5e12", false, "null"}, {"-1000000000001", false, "null"},
      {"true", false, "null"},    {"\"7\"", false, "null"},      {"null", false, "null"},
      {"[1]", false, "null"},     {"7.0", true, "7"},            {"-0.0", true, "0"},
      {"7.5", true, "null"},      {"-1", true, "null"},          {"2147483647", true, "2147483647"},
      {"2147483648", true, "null"}, {"false", true, "null"},     {"18446744073709551615", false, "null"},
      // Integers past 64 bits decode as floats: far beyond the magnitude bound.
      {"100000000000000000000000", true, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + (row.integer ? " integer" : ""));
    EXPECT_EQ(number_text(parse_json(row.input), row.integer), row.expected);
  }
  // JSON text has no way to write infinity or NaN, so these values are built directly instead of
  // going through the table.
  EXPECT_FALSE(number(Json(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(number(Json(std::nan(""))));
}

TEST(MSFSDeliveryNumber, FieldNumberBoundsGearPositions) {
  // Gear positions have a range of their own on top of the general bound: 100 is allowed, 100.5
  // and -0.1 are not. Other fields may be negative, as vs_fpm shows.
  EXPECT_EQ(compact_text(*field_number("gear_position_left", Json(100))), "100");
  EXPECT_FALSE(field_number("gear_position_left", Json(100.5)));
  EXPECT_FALSE(field_number("gear_position_nose", Json(-0.1)));
  EXPECT_EQ(compact_text(*field_number("vs_fpm", Json(-1500.0))), "-1500.0");
  // A truth-valued field must still arrive as a number; the JSON boolean is refused.
  EXPECT_FALSE(field_number("on_ground", Json(true)));
  EXPECT_EQ(compact_text(*field_number("on_ground", Json(2))), "2");  // a truth value's range is not limited
  EXPECT_FALSE(field_number("ias_kts", Json(2e12)));
}

Json connector_block() { return test::delivery_block(test::DeliveryScript{}); }

TEST(MSFSDeliveryNormalize, ConnectorBlockIsBoundedAndNeverAuthoritative) {
  Json block = connector_block();
  // These four members claim more than a connector may say. The first two are overwritten with
  // fixed values, the lifecycle flag of 1 becomes false because it is not the boolean true, and
  // the updates are rebuilt from the block's own fields and sequence.
  block["measurement_time_proven"] = true;
  block["source_authority"] = "VERIFIED";
  block["runtime_lifecycle_accepted"] = 1;
  block["field_updates"] = "forged";
  const std::optional<Json> out = normalize(block);
  ASSERT_TRUE(out);
  EXPECT_EQ(test::keys_of(*out),
            (std::vector<std::string>{"contract", "definition", "clock", "instance", "segment", "callback_utc", "profile",
                                      "connection_generation", "aircraft_generation", "sequence", "sim_time",
                                      "simulation_rate", "callback_monotonic_sec", "send_monotonic_sec", "paused",
                                      "slew", "fields", "runtime_lifecycle_accepted", "measurement_time_proven",
                                      "source_authority", "delivery_state", "field_updates"}));
  EXPECT_EQ(test::keys_of((*out)["fields"]),
            (std::vector<std::string>{"bank_deg", "gear_handle", "gear_position_left", "gear_position_nose",
                                      "gear_position_right", "height_agl_ft", "ias_kts", "on_ground", "radio_alt_ft",
                                      "vertical_g", "vs_fpm"}));
  EXPECT_EQ((*out)["runtime_lifecycle_accepted"], false);
  EXPECT_EQ((*out)["measurement_time_proven"], false);
  EXPECT_EQ((*out)["source_authority"], "NOT_VERIFIED");
  EXPECT_EQ((*out)["delivery_state"], "UNASSESSED");
  // The delivery sequence of 7 is copied from the block, and the state follows the block's own
  // delivery_state.
  EXPECT_EQ(compact_text((*out)["field_updates"]["ias_kts"]),
            R"({"presence":true,"delivery_sequence":7,"state":"UNASSESSED","measurement_age_sec":null,"unit":"knots"})");
  EXPECT_EQ((*out)["field_updates"].size(), 11U);
  // Idempotent, key order included.
  EXPECT_EQ(compact_text(*normalize(*out)), compact_text(*out));
  // Input that is not an object gives no result instead of an empty block.
  EXPECT_FALSE(normalize(Json(nullptr)));
}

TEST(MSFSDeliveryNormalize, AddedKeysChangeOnlyThemselvesAndTheFieldUpdates) {
  Json first = *normalize(connector_block());
  Json added = first;
  // These are members added to a block that has already been normalized once. An accepted flag
  // that is really true survives, unlike the 1 in the test above.
  added["delivery_state"] = "DELIVERED";
  added["runtime_segment"] = 4;
  added["attempt_index"] = 1.0;
  added["logical_ts"] = -0.5;
  added["runtime_lifecycle_accepted"] = true;
  added["delivery_diagnostics"] = parse_json(R"({"reasons": [], "counters": {"ACCEPTED": 1}})");
  const Json again = *normalize(added);
  EXPECT_EQ(again["delivery_state"], "DELIVERED");
  // The block's state is carried into the entry of a field that is present, so a changed state has
  // to show up here as well.
  EXPECT_EQ(again["field_updates"]["vs_fpm"]["state"], "DELIVERED");
  // The attempt index is read in integer mode, so 1.0 becomes 1, while logical_ts keeps its sign
  // and fraction.
  EXPECT_EQ(compact_text(again["attempt_index"]), "1");
  EXPECT_EQ(compact_text(again["logical_ts"]), "-0.5");
  EXPECT_EQ(again["runtime_lifecycle_accepted"], true);
  // Undoes each expected change and compares the full text with the first result. A side effect on
  // any other member, or a shift in key order, would remain and fail the comparison.
  Json back = again;
  for (const char* key : {"runtime_segment", "attempt_index", "logical_ts", "delivery_diagnostics"}) back.erase(key);
  back["runtime_lifecycle_accepted"] = false;
  back["delivery_state"] = "UNASSESSED";
  back["field_updates"] = first["field_updates"];
  EXPECT_EQ(compact_text(back), compact_text(first));
  EXPECT_EQ(compact_text(*normalize(again)), compact_text(again));
}

TEST(MSFSDeliveryNormalize, RequiredKeysRefuseTheBlockOptionalOnesDropOut) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
    bool valid;
  };
  // One character over the limit of 128. Two rows capture it by reference, so it has to outlive
  // the table.
  const std::string long_text(129, 'a');
  // The same overlong text refuses the block as an instance but not as a segment, which is
  // optional. Length is counted in characters: 128 accented letters take 256 bytes and still pass.
  // A UTC time needs an explicit zero offset, and a send time may equal the callback time of 10.0
  // but not precede it.
  const std::vector<Row> rows = {
      {"33 keys", [](Json& b) { for (int i = 0; b.size() < 33; ++i) b["extra_" + std::to_string(i)] = i; }, false},
      {"32 keys", [](Json& b) { for (int i = 0; b.size() < 32; ++i) b["extra_" + std::to_string(i)] = i; }, true},
      {"wrong contract", [](Json& b) { b["contract"] = "simconnect_approach_v3"; }, false},
      {"wrong definition", [](Json& b) { b["definition"] = "Telemetry"; }, false},
      {"wrong clock", [](Json& b) { b["clock"] = "msfs_local_seconds"; }, false},
      {"instance with a tab", [](Json& b) { b["instance"] = "a\tb"; }, false},
      {"instance of 129", [&](Json& b) { b["instance"] = long_text; }, false},
      {"instance of 128 accents", [](Json& b) { std::string t; for (int i = 0; i < 128; ++i) t += "\xc3\xa9"; b["instance"] = t; }, true},
      {"segment of 129", [&](Json& b) { b["segment"] = long_text; }, true},
      {"utc +00:00", [](Json& b) { b["callback_utc"] = "2026-12-19T08:00:00+00:00"; }, true},
      {"utc -00:00", [](Json& b) { b["callback_utc"] = "2026-12-19T08:00:00-00:00"; }, true},
      {"utc +03:00", [](Json& b) { b["callback_utc"] = "2026-12-19T08:00:00+03:00"; }, false},
      {"utc naive", [](Json& b) { b["callback_utc"] = "2026-12-19T08:00:00"; }, false},
      {"utc date alone", [](Json& b) { b["callback_utc"] = "2026-12-19"; }, false},
      {"utc garbage", [](Json& b) { b["callback_utc"] = "yesterday"; }, false},
      {"sequence 7.5", [](Json& b) { b["sequence"] = 7.5; }, false},
      {"sequence -1", [](Json& b) { b["sequence"] = -1; }, false},
      {"sequence 2^31", [](Json& b) { b["sequence"] = 2147483648LL; }, false},
      {"sequence true", [](Json& b) { b["sequence"] = true; }, false},
      {"generation missing", [](Json& b) { b.erase("aircraft_generation"); }, false},
      {"sim_time -0.5", [](Json& b) { b["sim_time"] = -0.5; }, false},
      {"rate as text", [](Json& b) { b["simulation_rate"] = "1.0"; }, false},
      {"send equals callback", [](Json& b) { b["send_monotonic_sec"] = 10.0; }, true},
      {"send before callback", [](Json& b) { b["send_monotonic_sec"] = 9.999; }, false},
      {"paused as 0", [](Json& b) { b["paused"] = 0; }, false},
      {"slew missing", [](Json& b) { b.erase("slew"); }, false},
      {"fields empty", [](Json& b) { b["fields"] = Json::object(); }, true},
      {"fields of 12", [](Json& b) { b["fields"]["unknown_field"] = 1; }, false},
      {"fields a list", [](Json& b) { b["fields"] = Json::array(); }, false},
      {"diagnostics of 5 keys", [](Json& b) { b["delivery_diagnostics"] = parse_json(R"({"reasons": [], "counters": {}, "a": 1, "b": 2, "c": 3})"); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json block = connector_block();
    row.edit(block);
    const std::optional<Json> out = normalize(block);
    EXPECT_EQ(out.has_value(), row.valid);
    if (out) {
      EXPECT_EQ(compact_text(*normalize(*out)), compact_text(*out));
    }
  }
  // The table shows only that such blocks stay valid; here the oversized optional members are
  // shown to be gone from the result.
  Json long_segment = connector_block();
  long_segment["segment"] = long_text;
  EXPECT_FALSE(normalize(long_segment)->contains("segment"));
  Json with_diagnostics = connector_block();
  with_diagnostics["delivery_diagnostics"] = parse_json(R"({"reasons": [], "counters": {}, "a": 1, "b": 2, "c": 3})");
  EXPECT_FALSE(normalize(with_diagnostics)->contains("delivery_diagnostics"));
}

TEST(MSFSDeliveryNormalize, InvalidFieldValuesDropWithTheirUpdate) {
  Json block = connector_block();
  // Three values fail for different reasons: out of the gear range, wrong kind, and over the
  // magnitude bound. The eleven fields therefore shrink to eight.
  block["fields"]["gear_position_left"] = 100.5;
  block["fields"]["on_ground"] = true;
  block["fields"]["ias_kts"] = 2e12;
  block["sequence"] = 7.0;
  // State names are matched exactly, so the lower-case form counts as unknown and falls back to
  // UNASSESSED.
  block["delivery_state"] = "delivered";
  const Json out = *normalize(block);
  EXPECT_EQ(out["fields"].size(), 8U);
  EXPECT_EQ(compact_text(out["sequence"]), "7");
  EXPECT_EQ(out["delivery_state"], "UNASSESSED");
  // A dropped value keeps its entry in field_updates, but marked absent with no sequence, so a
  // reader can tell a missing field from one that was delivered.
  EXPECT_EQ(compact_text(out["field_updates"]["on_ground"]),
            R"({"presence":false,"delivery_sequence":null,"state":"MISSING","measurement_age_sec":null,"unit":"Bool_numeric"})");

  // A block with no fields at all is still valid; its update entries all have to say MISSING.
  block["fields"] = Json::object();
  const Json empty = *normalize(block);
  for (const auto& [name, entry] : empty["field_updates"].items()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry["presence"], false);
    EXPECT_TRUE(entry["delivery_sequence"].is_null());
    EXPECT_EQ(entry["state"], "MISSING");
  }
}

TEST(MSFSDeliveryDiagnostics, FiltersBoundsAndSaturates) {
  struct Row {
    const char* input;
    const char* expected;
  };
  // Unknown reasons and counters drop out, and SLEW, PAUSE, SLEW comes back as PAUSE, SLEW. A
  // counter of 3000000000 is capped at 2147483647, but true, 2.0 and -1 are dropped, so whole
  // floats get no leniency here. A frame group that is not an object or has too many members is
  // left out whole, while one with only bad values stays as an empty object. Wrong types for
  // reasons or counters, 17 reasons, or five members refuse everything.
  const Row rows[] = {
      {R"({"reasons": ["SLEW", "PAUSE", "SLEW", "NOT_A_REASON", 3], "counters": {"PAUSE": 1}})",
       R"({"reasons":["PAUSE","SLEW"],"counters":{"PAUSE":1}})"},
      {R"({"reasons": [], "counters": {"OBSERVED": 3000000000, "PAUSE": true, "SLEW": 2.0, "ACCEPTED": -1, "NOPE": 1}})",
       R"({"reasons":[],"counters":{"OBSERVED":2147483647}})"},
      {R"({"reasons": [], "counters": {}, "frame_binding": {"BOUND": 1, "frame_measured_after_callback": 1, "nope": 2},
           "frame_timing": {"measured_minus_callback_ms": 12, "callback_minus_issued_ms": 60001}})",
       R"({"reasons":[],"counters":{},"frame_binding":{"BOUND":1,"frame_measured_after_callback":1},"frame_timing":{"measured_minus_callback_ms":12}})"},
      {R"({"reasons": [], "counters": {}, "frame_timing": {"measured_minus_callback_ms": 1, "callback_minus_issued_ms": 1,
           "frame_events_since_request": 1, "x": 1}})",
       R"({"reasons":[],"counters":{}})"},
      {R"({"reasons": [], "counters": {}, "frame_binding": [], "frame_timing": {"measured_minus_callback_ms": 1.0}})",
       R"({"reasons":[],"counters":{},"frame_timing":{}})"},
      {R"({"reasons": {}, "counters": {}})", "null"},
      {R"({"reasons": [], "counters": []})", "null"},
      {R"({"counters": {}})", "null"},
      {R"({"reasons": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17], "counters": {}})", "null"},
      {R"({"reasons": [], "counters": {}, "a": 1, "b": 2, "c": 3})", "null"},
      {R"([])", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const std::optional<Json> out = normalize_diagnostics(parse_json(row.input));
    EXPECT_EQ(out ? compact_text(*out) : "null", row.expected);
    if (out) {
      // Sorting, capping and dropping must settle in one pass, or a stored block would change each
      // time it is read.
      EXPECT_EQ(compact_text(*normalize_diagnostics(*out)), compact_text(*out));
    }
  }
}

TEST(MSFSDeliveryDiagnostics, KeepsThePackagedProbeFigures) {
  // Both optional groups are present with known names and in-range integers, so their figures have
  // to come through untouched.
  const Json merged = parse_json(R"({"reasons": [], "counters": {"ACCEPTED": 2},
    "frame_binding": {"BOUND": 1, "frame_measured_after_callback": 1}, "frame_timing": {"measured_minus_callback_ms": 12}})");
  const Json out = *normalize_diagnostics(merged);
  EXPECT_EQ(out["frame_binding"]["BOUND"], 1);
  EXPECT_EQ(out["frame_binding"]["frame_measured_after_callback"], 1);
  EXPECT_EQ(out["frame_timing"]["measured_minus_callback_ms"], 12);
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_definition_delivery
