/*
 * Pins how normalize turns a raw observation record into its canonical form or refuses it by
 * returning an empty optional. The tests start from one valid record, change it directly or
 * through with, and compare the dumped text or just whether a record came back. Bad input has two
 * grades: some faults drop a single source item or frame field and keep the record, others refuse
 * the whole record. Since dumped text is compared, key order and number type (3 against 3.0) count
 * too.
 */
#include "flyvane_v2/core/sensors/fenix_approach_observations.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::fenix_approach_observations {
namespace {

using test::parse_json;

// Accepted by normalize as it stands, so a refusal in a test comes from the key that test changed.
// It has no frame_fields, which come back as an empty object.
Json synthetic() {
  return parse_json(R"({"schema": "flyvane.fenix_approach_observations.v1", "profile": "fenix", "sim": "msfs",
    "source_instance_id": "synthetic", "variant": "A320", "source_generation": 1, "aircraft_identity_generation": 2,
    "profile_generation": 3, "logical_ts": 123, "age_sec": 0.1, "frame_request_id": 1000000001,
    "sources": [{"source": "FLAPS HANDLE INDEX", "raw": 3}]})");
}

// The default age of 0.2 and the mode set here are accepted ones, so a case that leaves them alone
// tests only its source, value or field name.
Json frame_entry(std::string_view source, Json value, Json age = 0.2) {
  Json out = Json::object();
  out["source"] = std::string(source);
  out["value"] = std::move(value);
  out["age_sec"] = std::move(age);
  out["source_mode"] = std::string(FRAME_SOURCE_MODE);
  return out;
}

// The record with one key replaced; nullptr as `value` removes the key.
std::optional<Json> with(std::string_view key, std::optional<Json> value) {
  Json input = synthetic();
  // An empty optional erases the key; a JSON null is stored like any other value, so the tests can
  // tell an absent key from a null one.
  if (value) {
    input[std::string(key)] = std::move(*value);
  } else {
    input.erase(std::string(key));
  }
  return normalize(input);
}

TEST(FenixApproachObservations, NormalisesTheSyntheticRecordAndIsIdempotent) {
  Json input = synthetic();
  // The record makes claims about itself here, and the expected text shows that normalize replaces
  // them instead of passing them on.
  input["authority"] = "VERIFIED";
  input["semantics"] = "PROVEN";
  input["addon_version"] = "1.2";
  const std::optional<Json> out = normalize(input);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->dump(),
            R"({"frame_request_id":1000000001,"schema":"flyvane.fenix_approach_observations.v1","profile":"fenix",)"
            R"("sim":"msfs","source_instance_id":"synthetic","variant":"A320","addon_version":"UNKNOWN",)"
            R"("logical_ts":123.0,"age_sec":0.1,"source_generation":1,"aircraft_identity_generation":2,)"
            R"("profile_generation":3,"sources":[{"source":"FLAPS HANDLE INDEX","raw":3,"unit":"number"}],)"
            R"("frame_fields":{},"authority":"NOT_VERIFIED",)"
            R"("semantics":"GENERIC_SIMVAR_FENIX_APPLICABILITY_NOT_VERIFIED"})");
  // Normalised output has members the input lacked, such as unit and frame_fields, and must still
  // be accepted and come back unchanged.
  EXPECT_EQ(normalize(*out), out);
}

TEST(FenixApproachObservations, SourceItems) {
  const auto sources_of = [](const char* list) -> std::string {
    const std::optional<Json> out = with("sources", parse_json(list));
    return out ? out->at("sources").dump() : "refused";
  };
  // An index must be a whole number: 3.0 is stored as 3, while 3.5, 21 and true drop the item but
  // keep the record. A percent goes the other way, from 50 to 50.0.
  EXPECT_EQ(sources_of(R"([{"source": "FLAPS HANDLE INDEX", "raw": 3.0}])"),
            R"([{"source":"FLAPS HANDLE INDEX","raw":3,"unit":"number"}])");
  EXPECT_EQ(sources_of(R"([{"source": "FLAPS HANDLE INDEX", "raw": 3.5}])"), "[]");
  EXPECT_EQ(sources_of(R"([{"source": "FLAPS HANDLE INDEX", "raw": 21}])"), "[]");
  EXPECT_EQ(sources_of(R"([{"source": "FLAPS HANDLE INDEX", "raw": true}])"), "[]");
  EXPECT_EQ(sources_of(R"([{"source": "FLAPS HANDLE PERCENT", "raw": 50}])"),
            R"([{"source":"FLAPS HANDLE PERCENT","raw":50.0,"unit":"percent"}])");
  EXPECT_EQ(sources_of("[]"), "[]");
  // These refuse the whole record: a repeated source (even though 21 alone would only drop its
  // item), a source name not accepted here, a name that is not text, an item that is no object,
  // and seven items whose last repeats the first.
  for (const char* refused : {
           R"([{"source": "FLAPS HANDLE INDEX", "raw": 21}, {"source": "FLAPS HANDLE INDEX", "raw": 3}])",
           R"([{"source": "PLANE PITCH DEGREES", "raw": 1}])", R"([{"source": 5, "raw": 1}])", R"([7])",
           R"([{"source": "FLAPS HANDLE INDEX", "raw": 1}, {"source": "FLAPS HANDLE PERCENT", "raw": 1},
               {"source": "LEADING EDGE FLAPS LEFT PERCENT", "raw": 1}, {"source": "LEADING EDGE FLAPS RIGHT PERCENT", "raw": 1},
               {"source": "TRAILING EDGE FLAPS LEFT PERCENT", "raw": 1}, {"source": "TRAILING EDGE FLAPS RIGHT PERCENT", "raw": 1},
               {"source": "FLAPS HANDLE INDEX", "raw": 1}])"}) {
    EXPECT_EQ(sources_of(refused), "refused") << refused;
  }
  // An empty list is accepted, but the key itself must be present.
  EXPECT_FALSE(with("sources", std::nullopt).has_value());
}

TEST(FenixApproachObservations, FrameFields) {
  const auto fields_of = [](Json fields) -> std::string {
    const std::optional<Json> out = with("frame_fields", std::move(fields));
    return out ? out->at("frame_fields").dump() : "refused";
  };
  Json kept = Json::object();
  kept["gear_down"] = frame_entry("GEAR HANDLE POSITION", true);
  // An age of 2.5 is still kept, while 2.6 below drops the field.
  kept["radio_alt_ft"] = frame_entry("RADIO HEIGHT", 1500, 2.5);
  EXPECT_EQ(fields_of(kept),
            R"({"gear_down":{"source":"GEAR HANDLE POSITION","unit":"bool","value":true,"age_sec":0.2,)"
            R"("source_mode":"simconnect_frame_trigger_request_response"},"radio_alt_ft":{"source":"RADIO HEIGHT",)"
            R"("unit":"ft","value":1500.0,"age_sec":2.5,"source_mode":"simconnect_frame_trigger_request_response"}})");
  // Each of these loses only its field: a bool field takes neither 1 nor text, the source must be
  // the one paired with the field, and age and value must lie in range.
  for (Json dropped : {Json::object({{"gear_down", frame_entry("GEAR HANDLE POSITION", 1)}}),
                       Json::object({{"gear_down", frame_entry("GEAR HANDLE POSITION", "true")}}),
                       Json::object({{"ias_kts", frame_entry("AIRSPEED INDICATED", 140, 2.6)}}),
                       Json::object({{"ias_kts", frame_entry("AIRSPEED TRUE", 140)}}),
                       Json::object({{"vs_fpm", frame_entry("VERTICAL SPEED", -12001)}})}) {
    EXPECT_EQ(fields_of(dropped), "{}") << dropped.dump();
  }
  Json wrong_mode = Json::object({{"bank_deg", frame_entry("PLANE BANK DEGREES", 3)}});
  wrong_mode["bank_deg"]["source_mode"] = "periodic";
  EXPECT_EQ(fields_of(wrong_mode), "{}");
  // An unknown field name, an entry that is no object and a container that is no object refuse the
  // record instead.
  EXPECT_EQ(fields_of(Json::object({{"pitch_deg", frame_entry("PLANE PITCH DEGREES", 1)}})), "refused");
  EXPECT_EQ(fields_of(Json::object({{"ias_kts", 5}})), "refused");
  EXPECT_EQ(fields_of(Json::array()), "refused");
}

TEST(FenixApproachObservations, IdentityAndBounds) {
  struct Case {
    const char* key;
    Json value;
    bool accepted;
  };
  // Both ends of the id range, 1000000000 and 2000000000, are accepted, but only as integers: the
  // double 1000000000.0 is refused, although a generation may be 5.0. Generations stop below
  // 2147483648, which is 2 to the power 31.
  const Case cases[] = {
      {"frame_request_id", 999999999, false},
      {"frame_request_id", 2000000001, false},
      {"frame_request_id", true, false},
      {"frame_request_id", 1000000000.0, false},
      {"frame_request_id", 1000000000, true},
      {"frame_request_id", 2000000000, true},
      {"frame_request_id", nullptr, true},
      {"frame_request_id", Json(std::uint64_t{1000000005}), true},  // as a producer may store a uint32 id
      {"frame_request_id", Json(std::uint64_t{2000000001}), false},
      {"source_instance_id", std::string(96, 'x'), true},
      {"source_instance_id", std::string(97, 'x'), false},
      {"source_instance_id", "a\tb", false},
      {"source_instance_id", "a\x7f", true},
      {"source_instance_id", "", false},
      {"variant", "A321", false},
      {"variant", "UNKNOWN", true},
      {"source_generation", 2147483648LL, false},
      {"source_generation", 5.5, false},
      {"source_generation", true, false},
      {"source_generation", 5.0, true},
      {"age_sec", 30, true},
      {"age_sec", 30.0001, false},
      {"age_sec", std::numeric_limits<double>::quiet_NaN(), false},
      {"logical_ts", 1000000000000.5, false},
      {"profile", "FENIX", false},
      {"sim", "xplane", false},
  };
  for (const Case& c : cases) EXPECT_EQ(with(c.key, c.value).has_value(), c.accepted) << c.key << " " << c.value.dump();
  EXPECT_EQ(with("source_generation", 5.0)->at("source_generation").dump(), "5");
  // Absent and null ids end alike: the record is accepted and carries no id key, not a null one.
  EXPECT_FALSE(with("frame_request_id", std::nullopt)->contains("frame_request_id"));
  EXPECT_FALSE(with("frame_request_id", nullptr)->contains("frame_request_id"));
  EXPECT_FALSE(normalize(Json::array()).has_value());
}

}  // namespace
}  // namespace flyvane_v2::core::fenix_approach_observations
