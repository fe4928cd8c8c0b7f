/*
 * Feeds hand-built simulator payloads through apply_common_sensor_foundation and checks two
 * results together: the typed fields left on the TelemetrySample, and the evidence record that
 * says which source was read, how fresh it was and why it was accepted or refused. Most tests take
 * the same path: object and set_freshness build the raw JSON, run resolves it into a new sample,
 * and contract pulls one sensor's record out by name. Tests that need adapter values already on
 * the sample build it themselves and call the resolver directly. Later groups take the evidence
 * onward, into the sorted coverage document and into the ContractText storage its words use.
 * Tables of rows drive much of it, with SCOPED_TRACE naming the row that failed. An unset optional
 * in a row means "not known", which is kept apart from false and from zero throughout.
 */
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

using Entries = std::vector<std::pair<std::string, Json>>;

// Builds a JSON mapping by assigning the pairs one after another, so the order of the list becomes
// the member order. Tests rely on that order where they compare dumped text, and where the later
// of two keys differing in case has to win. A key given twice would keep its first place and take
// the last value.
Json object(const Entries& entries) {
  Json out = Json::object();
  for (const auto& [key, value] : entries) out[key] = value;
  return out;
}

// A freshness entry as the X-Plane listener writes it.
Json fresh_entry(const Json& fresh, const std::optional<Json>& age = std::nullopt) {
  // Without an age the "age_sec" member is left out altogether, not written as null, so a row can
  // tell "no age reported" from "an age that can't be read". The fresh argument is any JSON value,
  // not a bool, because the tests also pass numbers, texts, lists and null through it.
  Json entry = Json::object();
  entry["fresh"] = fresh;
  if (age) entry["age_sec"] = *age;
  return entry;
}

// Indexing creates the "_field_freshness" mapping on the first call and adds to it on later ones,
// so several sources can be given entries one by one. The payload is changed in place, which means
// this has to run before the payload is handed to run. A row that replaces the entire map assigns
// raw["_field_freshness"] itself.
void set_freshness(Json& raw, const std::string& source, const Json& entry) { raw["_field_freshness"][source] = entry; }

// Uses one simulator name both for the sample and for the resolver call, so the two can't
// disagree. The sample starts without adapter values; a test about how existing values are kept or
// replaced can't use this helper and sets up its own sample first.
TelemetrySample run(const std::string& sim, const Json& raw, std::string_view profile = "default") {
  TelemetrySample sample(sim, 100.0);
  apply_common_sensor_foundation(sample, raw, sim, profile);
  return sample;
}

// Returns one sensor's record by value. A caller may therefore write const Json& record =
// contract(...): the reference keeps the returned temporary alive to the end of its scope, even if
// the sample was itself a temporary. A missing name is reported through ADD_FAILURE, which marks
// the test as failed but lets it go on, and null is handed back in place of the record.
Json contract(const TelemetrySample& sample, const std::string& name) {
  if (!sample.common_sensor_evidence || !sample.common_sensor_evidence.to_json().contains(name)) {
    ADD_FAILURE() << "no contract " << name;
    return json_null();
  }
  return sample.common_sensor_evidence.to_json().at(name);
}

// Collects member names in iteration order and doesn't sort them. Comparing the result with a
// literal list thus checks the order of the fields as well as their presence, which matters
// because the records are also compared as dumped text.
std::vector<std::string> keys(const Json& value) {
  std::vector<std::string> out;
  for (const auto& [key, _] : value.items()) out.push_back(key);
  return out;
}

// Turns a mapping into the optional type of the row fields, so the entry lambdas below that end in
// opt(...) have std::optional<Json> as their deduced return type and can fill freshness_map and
// freshness directly.
std::optional<Json> opt(const Json& value) { return value; }

// Used both as the payload key and as the expected selected_source. The spelling, "surfce"
// included, is part of the key: altering it here would make the tests below look for a source the
// resolver doesn't list.
constexpr const char* kWingHeat = "sim/cockpit2/ice/ice_surfce_heat_on";
// The two places from which one engine's reverser ratio can come, in order of priority: the
// cockpit actuator is listed first and the flight model second. Index [0] is engine 1, since these
// arrays count from zero while the sensor names and engine_index count from one.
constexpr const char* kCockpitReverser0 = "sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[0]";
constexpr const char* kFlightModelReverser0 = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]";

// ---------------------------------------------------------------------------------------
// Contract record and the resolver core

TEST(CommonSensorContract, SerialisesAllTwelveKeysInFieldOrder) {
  // The profile is passed with blanks and capitals on purpose; the record must carry it trimmed
  // and in lower case. The whole record is then compared as one string, so a renamed, added or
  // reordered field shows up at once, and so does a raw value of 1 turning into true outside
  // "decoded".
  const auto sample = run("msfs", object({{"AUTOPILOT MASTER", 1}}), " PMDG737 ");
  EXPECT_EQ(sample.autopilot_engaged, true);
  EXPECT_EQ(pyjson::dumps(contract(sample, "autopilot_engaged")),
            R"({"selected_source": "AUTOPILOT MASTER", "source_kind": "simconnect_simvar", "support": "supported", )"
            R"("confidence": "high", "freshness": "current_packet", "reason": "verified_generic_source", )"
            R"("fallback": null, "conflict": false, "raw_candidates": [{"source": "AUTOPILOT MASTER", )"
            R"("present": true, "value": 1, "freshness": "current_packet", "decoded": true}], )"
            R"("profile": "pmdg737", "engine_index": null, "gear_index": null})");
  // gear_index counts from zero at the nose, so nose is 0, left is 1 and right is 2, while
  // engine_index counts from one. A sensor fills the index that belongs to it and leaves the other
  // null, as the four checks here show for one wheel and one engine.
  EXPECT_EQ(contract(sample, "wow_right")["gear_index"], 2);
  EXPECT_EQ(contract(sample, "wow_right")["engine_index"], nullptr);
  EXPECT_EQ(contract(sample, "engine_anti_ice_3")["engine_index"], 3);
  EXPECT_EQ(contract(sample, "engine_anti_ice_3")["gear_index"], nullptr);
}

// Calls serialize twice on the named record and expects equal mappings, which proves that the
// first call took nothing out of it. The call on std::move(record) comes last because that form is
// free to take the contents; it must still write the same mapping, and nothing reads the record
// after it.
TEST(CommonSensorContract, SerializeKeepsTheRecordWhenCopying) {
  SensorSourceContract record;
  record.source_kind = "xplane_generic_dataref";
  record.support = EvidenceStatus::unsupported;
  record.confidence = EvidenceConfidence::none;
  record.freshness = "missing";
  record.reason = "generic_source_missing";
  record.raw_candidates.push_back(object({{"source", "a"}}));
  record.profile = "zibo";
  record.engine_index = 2;
  const Json first = record.serialize();
  EXPECT_EQ(record.serialize(), first);
  EXPECT_EQ(keys(first), (std::vector<std::string>{"selected_source", "source_kind", "support", "confidence",
                                                   "freshness", "reason", "fallback", "conflict", "raw_candidates",
                                                   "profile", "engine_index", "gear_index"}));
  EXPECT_EQ(first["engine_index"], 2);
  // The vocabulary members are written as their texts.
  EXPECT_EQ(first["support"], "unsupported");
  EXPECT_EQ(first["confidence"], "none");
  EXPECT_EQ(std::move(record).serialize(), first);
}

// One reading of a boolean source. An unset expected value means that the key is present but can't
// be read as a boolean, which the record must report differently from a key that is absent.
struct BoolRow {
  const char* name;
  Json value;
  std::optional<bool> expected;
};

// The boolean reader, seen through "AUTOPILOT MASTER" on MSFS.
TEST(CommonSensorReaders, BooleanReaderAcceptsNumbersAndWordsOnly) {
  // Numbers count by being nonzero, so -2 is true, and so is the largest unsigned 64-bit value,
  // which has to be read without passing through a signed type. Text is trimmed and may be a
  // number or one of the words, in any case. A number must be finite: "1e400" is larger than a
  // double can hold and is refused, although 1e300, also huge, is a valid true. Lists and mappings
  // are refused whatever they contain.
  const std::vector<BoolRow> rows = {
      {"true", true, true},
      {"false", false, false},
      {"one", 1, true},
      {"zero", 0, false},
      {"minus two", -2, true},
      {"float zero", 0.0, false},
      {"text one", "1", true},
      {"text zero", "0", false},
      {"text float zero", "0.0", false},
      {"text with blanks", " 2.5 ", true},
      {"On with blanks", " On ", true},
      {"YES", "YES", true},
      {"true word", "true", true},
      {"Off", "Off", false},
      {"no", "no", false},
      {"false word", "false", false},
      {"text nan", "nan", std::nullopt},
      {"text inf", "inf", std::nullopt},
      {"text overflow", "1e400", std::nullopt},
      {"other word", "maybe", std::nullopt},
      {"empty text", "", std::nullopt},
      {"NaN", kNaN, std::nullopt},
      {"infinity", kInf, std::nullopt},
      {"minus infinity", -kInf, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"list", Json::array({1}), std::nullopt},
      {"mapping", object({{"a", 1}}), std::nullopt},
      {"huge unsigned", std::numeric_limits<std::uint64_t>::max(), true},
      {"huge float", 1e300, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sample = run("msfs", object({{"AUTOPILOT MASTER", row.value}}));
    EXPECT_EQ(sample.autopilot_engaged, row.expected);
    // Refusing a value changes the reason and the support but not the freshness: the packet was
    // current even though its content was no use. "decoded" shows what the reader made of the raw
    // value, and a default Json is null, which stands for "nothing" in that place.
    const Json& record = contract(sample, "autopilot_engaged");
    EXPECT_EQ(record["reason"], row.expected ? "verified_generic_source" : "generic_source_present_but_invalid");
    EXPECT_EQ(record["support"], row.expected ? "supported" : "unknown");
    EXPECT_EQ(record["freshness"], "current_packet");
    EXPECT_EQ(record["raw_candidates"][0]["decoded"], row.expected ? Json(*row.expected) : Json());
  }
}

// One ratio reading for either simulator. Most rows expect the raw value to be recorded as it came
// in; the stored field overrides that for the non-finite ones, where the record holds a text
// instead.
struct RatioRow {
  const char* name;
  const char* sim;
  Json value;
  std::optional<double> expected;
  std::optional<Json> stored = std::nullopt;  // the raw candidate's value, when not `value` itself
};

// MSFS brake positions arrive in percent, X-Plane brake ratios as 0..1; nothing is clamped.
TEST(CommonSensorReaders, RatioReaderBoundsWithoutClamping) {
  // MSFS values are divided by 100 before the range check, so 50 gives 0.5 and 150 gives 1.5,
  // which is refused, not cut to 1. The boolean row follows the same path: true reads as the
  // number 1 and 1 / 100 is 0.01. X-Plane values skip the division, so the same 50 is far above 1
  // and is refused. Both ends, 0 and 1, belong to the range.
  const std::vector<RatioRow> rows = {
      {"msfs half", "msfs", 50, 0.5},
      {"msfs text half", "msfs", "50", 0.5},
      {"msfs full", "msfs", 100, 1.0},
      {"msfs zero", "msfs", 0, 0.0},
      {"msfs above", "msfs", 150, std::nullopt},
      {"msfs below", "msfs", -1, std::nullopt},
      {"msfs boolean reads as one", "msfs", true, 0.01},
      {"msfs NaN", "msfs", kNaN, std::nullopt, "NaN"},
      {"msfs huge", "msfs", 1e308, std::nullopt},
      {"msfs junk text", "msfs", "abc", std::nullopt},
      {"xplane half", "xplane", 0.5, 0.5},
      {"xplane full", "xplane", 1.0, 1.0},
      {"xplane zero", "xplane", 0, 0.0},
      {"xplane above", "xplane", 1.2, std::nullopt},
      {"xplane below", "xplane", -0.01, std::nullopt},
      {"xplane no percent scaling", "xplane", 50, std::nullopt},
      // A non-finite raw value is recorded as its text, keeping the record strict JSON.
      {"xplane NaN", "xplane", kNaN, std::nullopt, "NaN"},
      {"xplane minus infinity", "xplane", -kInf, std::nullopt, "-Infinity"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source =
        std::string(row.sim) == "msfs" ? "BRAKE LEFT POSITION" : "sim/cockpit2/controls/left_brake_ratio";
    const auto sample = run(row.sim, object({{source, row.value}}));
    EXPECT_EQ(sample.brake_left_ratio, row.expected);
    const Json& record = contract(sample, "brake_left_ratio");
    EXPECT_EQ(record["support"], row.expected ? "supported" : "unknown");
    // Falls back to the row's own value when no stored text is given. A NaN row couldn't be
    // checked without that text, because NaN doesn't compare equal to itself and JSON has no
    // number to write for it.
    EXPECT_EQ(record["raw_candidates"][0]["value"], row.stored.value_or(row.value));
  }
}

// One freshness case for a single X-Plane source. The candidate's label and the contract's
// freshness are separate fields because they differ when the source is stale: the candidate keeps
// its age, as in "stale:3.000s", and the contract says just "stale".
struct FreshnessRow {
  const char* name;
  std::optional<Json> freshness_map;  // the whole "_field_freshness" entry
  const char* candidate_label;
  const char* support;
  const char* confidence;
  const char* contract_freshness;
  std::optional<bool> value;
};

// The source's value is 1 in all the rows, so the outcome depends on the freshness entry alone.
// With no usable entry the value is still accepted, but with "medium" confidence and the label
// "unknown". An entry that says fresh raises confidence to "high", and one that doesn't makes the
// sensor unavailable and leaves the sample field unset.
TEST(CommonSensorFreshness, XPlaneLabelsAndConfidence) {
  // Wraps one freshness entry for the wing heat source into the complete map the payload carries.
  // The rows about broken maps don't use it, since they need a map or an entry of the wrong type.
  const auto entry = [](const Json& fresh, const std::optional<Json>& age = std::nullopt) {
    return opt(object({{kWingHeat, fresh_entry(fresh, age)}}));
  };
  // An entry that gives an age but no "fresh" member. It must count as stale and still show its
  // age, giving "stale:12.000s"; a missing member is not taken as consent.
  Json without_fresh = object({{kWingHeat, object({{"age_sec", 12}})}});
  // The age is read as a number, kept from going below zero and written with three decimals: -4
  // becomes 0.000, and so does -0.0001, which would print as "-0.000" if its sign survived. Text
  // "1.5" and true are read as 1.5 and 1. An unreadable age drops out and leaves the bare word.
  // The "fresh" member accepts true, nonzero finite numbers and non-empty text; NaN, infinity, a
  // list and null all count as stale.
  const std::vector<FreshnessRow> rows = {
      {.name = "no freshness map",
       .freshness_map = std::nullopt,
       .candidate_label = "unknown",
       .support = "supported",
       .confidence = "medium",
       .contract_freshness = "unknown",
       .value = true},
      {.name = "map is not a mapping",
       .freshness_map = Json::array({1}),
       .candidate_label = "unknown",
       .support = "supported",
       .confidence = "medium",
       .contract_freshness = "unknown",
       .value = true},
      {.name = "no entry",
       .freshness_map = object({{"other", fresh_entry(true)}}),
       .candidate_label = "unknown",
       .support = "supported",
       .confidence = "medium",
       .contract_freshness = "unknown",
       .value = true},
      {.name = "entry is not a mapping",
       .freshness_map = object({{kWingHeat, "yes"}}),
       .candidate_label = "unknown",
       .support = "supported",
       .confidence = "medium",
       .contract_freshness = "unknown",
       .value = true},
      {.name = "fresh with age",
       .freshness_map = entry(true, 0.25),
       .candidate_label = "fresh:0.250s",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh:0.250s",
       .value = true},
      {.name = "fresh without age",
       .freshness_map = entry(true),
       .candidate_label = "fresh",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh",
       .value = true},
      {.name = "negative age",
       .freshness_map = entry(true, -4),
       .candidate_label = "fresh:0.000s",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh:0.000s",
       .value = true},
      {.name = "tiny negative age",
       .freshness_map = entry(true, -0.0001),
       .candidate_label = "fresh:0.000s",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh:0.000s",
       .value = true},
      {.name = "text age",
       .freshness_map = entry(true, "1.5"),
       .candidate_label = "fresh:1.500s",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh:1.500s",
       .value = true},
      {.name = "boolean age",
       .freshness_map = entry(true, true),
       .candidate_label = "fresh:1.000s",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh:1.000s",
       .value = true},
      {.name = "NaN age",
       .freshness_map = entry(true, kNaN),
       .candidate_label = "fresh",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh",
       .value = true},
      {.name = "junk age",
       .freshness_map = entry(true, "soon"),
       .candidate_label = "fresh",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh",
       .value = true},
      {.name = "fresh as one",
       .freshness_map = entry(1),
       .candidate_label = "fresh",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh",
       .value = true},
      {.name = "fresh as text",
       .freshness_map = entry("yes"),
       .candidate_label = "fresh",
       .support = "supported",
       .confidence = "high",
       .contract_freshness = "fresh",
       .value = true},
      {.name = "stale",
       .freshness_map = entry(false, 3),
       .candidate_label = "stale:3.000s",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
      {.name = "no fresh key",
       .freshness_map = without_fresh,
       .candidate_label = "stale:12.000s",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
      {.name = "fresh empty text",
       .freshness_map = entry(""),
       .candidate_label = "stale",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
      {.name = "fresh zero",
       .freshness_map = entry(0),
       .candidate_label = "stale",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
      {.name = "fresh NaN",
       .freshness_map = entry(kNaN),
       .candidate_label = "stale",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
      {.name = "fresh infinity",
       .freshness_map = entry(kInf),
       .candidate_label = "stale",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
      {.name = "fresh list",
       .freshness_map = entry(Json::array({1})),
       .candidate_label = "stale",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
      {.name = "fresh null",
       .freshness_map = entry(nullptr),
       .candidate_label = "stale",
       .support = "unavailable",
       .confidence = "none",
       .contract_freshness = "stale",
       .value = std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = object({{kWingHeat, 1}});
    // A row without a map leaves the key out of the payload entirely, which is a different case
    // from a map of the wrong type or one that lacks the source. All three must end in the same
    // "unknown" label.
    if (row.freshness_map) raw["_field_freshness"] = *row.freshness_map;
    const auto sample = run("xplane", raw);
    EXPECT_EQ(sample.wing_anti_ice_on, row.value);
    const Json& record = contract(sample, "wing_anti_ice_on");
    EXPECT_EQ(record["raw_candidates"][0]["freshness"], row.candidate_label);
    EXPECT_EQ(record["support"], row.support);
    EXPECT_EQ(record["confidence"], row.confidence);
    EXPECT_EQ(record["freshness"], row.contract_freshness);
    // When the source is stale the reason says so and selected_source is null, even though the
    // value itself could be read. A reader of the record can then tell a stale source from one
    // that was missing or malformed.
    EXPECT_EQ(record["reason"], row.value ? "verified_generic_source" : "generic_source_stale");
    EXPECT_EQ(record["selected_source"], row.value ? Json(kWingHeat) : Json());
  }
}

// Entries are read by key even when one holds its members in another order than the
// entry read before it (a reader tries the earlier place first).
TEST(CommonSensorFreshness, EntriesInAnotherMemberOrderAreReadByKey) {
  constexpr const char* kPilot = "sim/cockpit2/ice/ice_pitot_heat_on_pilot";
  constexpr const char* kCopilot = "sim/cockpit2/ice/ice_pitot_heat_on_copilot";
  Json raw = object({{kPilot, 1}, {kCopilot, 1}});
  set_freshness(raw, kPilot, object({{"fresh", true}, {"age_sec", 0.5}}));
  // Here "age_sec" stands where the pilot's entry has "fresh", and an extra member sits between. A
  // reader that trusted the place would take 2 for the fresh flag and call the source fresh;
  // reading by key gives false and an age of 2, so "stale:2.000s".
  set_freshness(raw, kCopilot, object({{"age_sec", 2}, {"status", "observed"}, {"fresh", false}}));
  const auto sample = run("xplane", raw);
  EXPECT_EQ(contract(sample, "probe_heat_left")["freshness"], "fresh:0.500s");
  EXPECT_EQ(contract(sample, "probe_heat_right")["raw_candidates"][0]["freshness"], "stale:2.000s");
  // The pilot side is fresh and on, and that is enough for the combined value to be true although
  // the copilot side is stale and therefore unknown.
  EXPECT_EQ(sample.probe_heat_on, true);
}

// Neighbouring sources mostly share one age, and the age's text is reused: each label must
// still carry its own entry's word and age.
TEST(CommonSensorFreshness, NeighbouringSourcesOfOneAgeKeepTheirOwnWords) {
  constexpr const char* kPilot = "sim/cockpit2/ice/ice_pitot_heat_on_pilot";
  constexpr const char* kCopilot = "sim/cockpit2/ice/ice_pitot_heat_on_copilot";
  // The two entries of a pair and the label expected for each. The pitot sources are suited to
  // this because each side has a contract of its own, so both labels can be read separately.
  struct Row {
    bool pilot_fresh;
    double pilot_age;
    bool copilot_fresh;
    double copilot_age;
    const char* pilot_label;
    const char* copilot_label;
  };
  // The first two rows share the age and differ in the word, in both orders, so reusing the label
  // whole instead of just the age's text would fail one of them. The fourth row changes the age
  // and keeps the word, which catches an age text held for too long. 0.5 and 0.25 are exact in
  // binary, so rounding plays no part in the expected texts.
  const Row rows[] = {
      {true, 0.5, false, 0.5, "fresh:0.500s", "stale:0.500s"},
      {false, 0.5, true, 0.5, "stale:0.500s", "fresh:0.500s"},
      {true, 0.5, true, 0.5, "fresh:0.500s", "fresh:0.500s"},
      {true, 0.5, true, 0.25, "fresh:0.500s", "fresh:0.250s"},
      // Past the room a label holds in place: each contract holds its own copy.
      {true, 123456.5, false, 123456.5, "fresh:123456.500s", "stale:123456.500s"},
      {true, 123456.5, true, 123456.5, "fresh:123456.500s", "fresh:123456.500s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pilot_label) + " / " + row.copilot_label);
    Json raw = object({{kPilot, 1}, {kCopilot, 1}});
    set_freshness(raw, kPilot, fresh_entry(row.pilot_fresh, row.pilot_age));
    set_freshness(raw, kCopilot, fresh_entry(row.copilot_fresh, row.copilot_age));
    const auto sample = run("xplane", raw);
    EXPECT_EQ(contract(sample, "probe_heat_left")["raw_candidates"][0]["freshness"], row.pilot_label);
    EXPECT_EQ(contract(sample, "probe_heat_right")["raw_candidates"][0]["freshness"], row.copilot_label);
  }
}

// More distinct ages in one pass than the resolver keeps formatted, met again after others
// took their place: every candidate still reads its own entry.
TEST(CommonSensorFreshness, ManyAgesInOnePassEachKeepTheirOwnLabel) {
  // Thirteen sources taken from different sensor groups, so that one pass over the payload has to
  // read a freshness entry for each of them. All are given the value 1, which every one of their
  // readers accepts.
  const std::vector<std::string> sources = {
      "sim/flightmodel2/gear/deploy_ratio[0]", "sim/flightmodel2/gear/deploy_ratio[1]",
      "sim/flightmodel2/gear/deploy_ratio[2]", "sim/flightmodel2/gear/on_ground[0]",
      "sim/flightmodel2/gear/on_ground[1]", "sim/flightmodel2/gear/on_ground[2]",
      "sim/cockpit2/annunciators/reverser_on[0]", "sim/cockpit2/annunciators/reverser_on[1]",
      "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[0]", "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[1]",
      "sim/cockpit2/ice/ice_pitot_heat_on_pilot", "sim/cockpit2/ice/ice_pitot_heat_on_copilot", kWingHeat};
  Json raw = Json::object();
  std::map<std::string, std::string> want;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    raw[sources[i]] = 1;
    // Eleven distinct ages, then the first two again; every third entry stale.
    const double age = 0.125 * static_cast<double>(i % 11);
    // Stale entries fall at indexes 2, 5, 8 and 11. With ages repeating after eleven, index 11 has
    // the same age as index 0, zero, but is stale where the first is fresh: "stale:0.000s" against
    // "fresh:0.000s". Index 12 repeats both the age and the word of index 1. The step of 0.125 is
    // exact in binary and fits three decimals, so the expected text loses nothing.
    const bool fresh = i % 3 != 2;
    set_freshness(raw, sources[i], fresh_entry(fresh, age));
    want[sources[i]] = std::string(fresh ? "fresh:" : "stale:") + pyfloat::format_fixed(age, 3) + "s";
  }
  // Takes a copy of the mapping, because the sample returned by run is a temporary and is gone at
  // the end of this statement.
  const Json evidence = run("xplane", raw).common_sensor_evidence.to_json();
  std::size_t seen = 0;
  // Walks all the contracts instead of naming them, so no table from source to sensor is needed
  // here. Derived contracts also have raw_candidates, but their "source" is a sensor name, which
  // isn't in want, so they are passed over. The contains check also comes before want[...], so
  // that lookup can't add an empty entry.
  for (const auto& [name, record] : evidence.items()) {
    const Json* candidates = find_entry(record, "raw_candidates");
    if (candidates == nullptr || !candidates->is_array()) continue;
    for (const Json& candidate : *candidates) {
      const Json* source = find_entry(candidate, "source");
      if (source == nullptr || !source->is_string() || !want.contains(source->get<std::string>())) continue;
      SCOPED_TRACE(name + " " + source->get<std::string>());
      EXPECT_EQ(candidate.value("freshness", Json()), want[source->get<std::string>()]);
      ++seen;
    }
  }
  // Guards against a test that passes by checking nothing: if the names or the layout changed, the
  // loop would skip everything and still look green. The comparison is "at least" because a source
  // may be listed by more than one contract.
  EXPECT_GE(seen, sources.size());
}

// The same kind of entry that makes an X-Plane source stale, fresh false with an age of 9, has no
// effect on an MSFS variable. Its label stays "current_packet" and its value is used.
TEST(CommonSensorFreshness, MsfsValuesAreAlwaysCurrent) {
  Json raw = object({{"AUTOPILOT MASTER", 1}});
  set_freshness(raw, "AUTOPILOT MASTER", fresh_entry(false, 9));
  const auto sample = run("msfs", raw);
  EXPECT_EQ(sample.autopilot_engaged, true);
  EXPECT_EQ(contract(sample, "autopilot_engaged")["freshness"], "current_packet");
}

// Lookup tries the exact name first and falls back to a comparison without case. In the second
// block neither key is exact, so the later one, 1, gives true; in the third the exact key holds 0
// and wins even though a variant with 1 comes after it. Whichever key was matched, selected_source
// shows the name as the resolver lists it.
TEST(CommonSensorLookup, KeysDifferingOnlyInCaseAreFound) {
  {
    const auto sample = run("msfs", object({{"autopilot master", 1}}));
    EXPECT_EQ(sample.autopilot_engaged, true);
    EXPECT_EQ(contract(sample, "autopilot_engaged")["selected_source"], "AUTOPILOT MASTER");
  }
  {
    SCOPED_TRACE("the later of two case variants wins");
    const auto sample = run("msfs", object({{"Autopilot Master", 0}, {"AUTOPILOT master", 1}}));
    EXPECT_EQ(sample.autopilot_engaged, true);
  }
  {
    SCOPED_TRACE("an exact key wins over a later case variant");
    const auto sample = run("msfs", object({{"AUTOPILOT MASTER", 0}, {"autopilot master", 1}}));
    EXPECT_EQ(sample.autopilot_engaged, false);
  }
  {
    SCOPED_TRACE("freshness is looked up under the source name as listed");
    const std::string variant = "SIM/cockpit2/ice/ice_surfce_heat_on";
    Json raw = object({{variant, 1}});
    // The entry marks the variant's spelling as stale, but the freshness lookup asks for the
    // listed spelling and finds none. The value is therefore used, with "unknown" freshness and
    // "medium" confidence, where a matched entry would have made the sensor unavailable.
    set_freshness(raw, variant, fresh_entry(false, 5));
    const auto sample = run("xplane", raw);
    EXPECT_EQ(sample.wing_anti_ice_on, true);
    EXPECT_EQ(contract(sample, "wing_anti_ice_on")["freshness"], "unknown");
    EXPECT_EQ(contract(sample, "wing_anti_ice_on")["confidence"], "medium");
  }
  {
    SCOPED_TRACE("keys are lower-cased with the Unicode mapping: a Kelvin sign lowers to k");
    // The Kelvin sign takes three bytes in UTF-8 and its lower-case form one, so the key changes
    // length when lowered. Lowering the ASCII letters alone, or comparing lengths before folding,
    // would miss this key.
    const auto sample = run("xplane", object({{"sim/coc\u212Apit2/ice/ice_surfce_heat_on", 1}}));
    EXPECT_EQ(sample.wing_anti_ice_on, true);
  }
}

// A key whose value is null was still delivered, so "present" is true and the reason is
// "generic_source_present_but_invalid", not "generic_source_missing". The fresh label survives in
// the contract because freshness and readability are judged apart: the source was up to date, just
// without a value.
TEST(CommonSensorLookup, NullValueIsPresentButInvalid) {
  Json raw = object({{kWingHeat, nullptr}});
  set_freshness(raw, kWingHeat, fresh_entry(true, 0.1));
  const auto sample = run("xplane", raw);
  EXPECT_EQ(sample.wing_anti_ice_on, std::nullopt);
  EXPECT_EQ(
      pyjson::dumps(contract(sample, "wing_anti_ice_on")),
      R"({"selected_source": null, "source_kind": "xplane_generic_dataref", "support": "unknown", )"
      R"("confidence": "none", "freshness": "fresh:0.100s", "reason": "generic_source_present_but_invalid", )"
      R"("fallback": null, "conflict": false, "raw_candidates": [{"source": "sim/cockpit2/ice/ice_surfce_heat_on", )"
      R"("present": true, "value": null, "freshness": "fresh:0.100s", "decoded": null}], )"
      R"("profile": "default", "engine_index": null, "gear_index": null})");
}

// The value and the freshness entry are set independently, so a row can describe a source that has
// an entry but sent no value. One of the rows below depends on exactly that.
struct Candidate {
  std::optional<Json> value;  // unset: absent from the payload
  std::optional<Json> freshness;
};

// What the record must say for one pairing of the two reverser sources. selected is unset when no
// source was chosen, whether through conflict, staleness, bad content or absence; support and
// reason tell those cases apart.
struct SelectionRow {
  const char* name;
  Candidate cockpit;
  Candidate flight_model;
  std::optional<const char*> selected;
  const char* support;
  const char* freshness;
  const char* reason;
  bool conflict;
  std::optional<double> value;
};

// The engine 1 reverser ratio is the one sensor with two sources.
TEST(CommonSensorResolution, PriorityConflictStaleAndInvalidSources) {
  const Json fresh = fresh_entry(true, 0.01);
  const Json stale = fresh_entry(false, 1);
  // Sources that are stale or unreadable drop out first, and the rest are compared. If both remain
  // and differ, 0.5 against 0.6, neither is chosen: the value is unset and the record says
  // "conflicted". If both agree, the first listed is selected. With nothing usable, stale comes
  // before invalid and invalid before missing. The freshness of an invalid result is the first
  // candidate's label even if that source sent no value, hence "stale:1.000s" beside a fresh but
  // unreadable second source.
  const std::vector<SelectionRow> rows = {
      {.name = "equal fresh values select the first",
       .cockpit = {0.5, fresh},
       .flight_model = {0.5, fresh},
       .selected = kCockpitReverser0,
       .support = "supported",
       .freshness = "fresh:0.010s",
       .reason = "verified_generic_source",
       .conflict = false,
       .value = 0.5},
      {.name = "fresh values disagree",
       .cockpit = {0.5, fresh},
       .flight_model = {0.6, fresh},
       .selected = std::nullopt,
       .support = "conflicted",
       .freshness = "mixed",
       .reason = "fresh_generic_sources_disagree",
       .conflict = true,
       .value = std::nullopt},
      {.name = "stale first source is passed over",
       .cockpit = {0.5, stale},
       .flight_model = {0.6, fresh},
       .selected = kFlightModelReverser0,
       .support = "supported",
       .freshness = "fresh:0.010s",
       .reason = "verified_generic_source",
       .conflict = false,
       .value = 0.6},
      {.name = "stale second source takes no part in the conflict",
       .cockpit = {0.5, fresh},
       .flight_model = {0.6, stale},
       .selected = kCockpitReverser0,
       .support = "supported",
       .freshness = "fresh:0.010s",
       .reason = "verified_generic_source",
       .conflict = false,
       .value = 0.5},
      {.name = "invalid source takes no part in the conflict",
       .cockpit = {0.5, fresh},
       .flight_model = {"junk", fresh},
       .selected = kCockpitReverser0,
       .support = "supported",
       .freshness = "fresh:0.010s",
       .reason = "verified_generic_source",
       .conflict = false,
       .value = 0.5},
      {.name = "invalid gives the first candidate's label",
       .cockpit = {std::nullopt, stale},
       .flight_model = {"junk", fresh},
       .selected = std::nullopt,
       .support = "unknown",
       .freshness = "stale:1.000s",
       .reason = "generic_source_present_but_invalid",
       .conflict = false,
       .value = std::nullopt},
      {.name = "stale outranks invalid",
       .cockpit = {0.5, stale},
       .flight_model = {"junk", fresh},
       .selected = std::nullopt,
       .support = "unavailable",
       .freshness = "stale",
       .reason = "generic_source_stale",
       .conflict = false,
       .value = std::nullopt},
      {.name = "first absent, second selected",
       .cockpit = {std::nullopt, std::nullopt},
       .flight_model = {1.0, std::nullopt},
       .selected = kFlightModelReverser0,
       .support = "supported",
       .freshness = "unknown",
       .reason = "verified_generic_source",
       .conflict = false,
       .value = 1.0},
      {.name = "both absent",
       .cockpit = {std::nullopt, std::nullopt},
       .flight_model = {std::nullopt, std::nullopt},
       .selected = std::nullopt,
       .support = "unsupported",
       .freshness = "missing",
       .reason = "generic_source_missing",
       .conflict = false,
       .value = std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    // Each of the four parts is added only when the row sets it, so an unset value leaves the key
    // out of the payload and does not write null. A null would count as present but invalid and
    // lead to a different reason.
    if (row.cockpit.value) raw[kCockpitReverser0] = *row.cockpit.value;
    if (row.cockpit.freshness) set_freshness(raw, kCockpitReverser0, *row.cockpit.freshness);
    if (row.flight_model.value) raw[kFlightModelReverser0] = *row.flight_model.value;
    if (row.flight_model.freshness) set_freshness(raw, kFlightModelReverser0, *row.flight_model.freshness);
    const auto sample = run("xplane", raw);
    const Json& record = contract(sample, "reverser_ratio_engine_1");
    EXPECT_EQ(record["selected_source"], row.selected ? Json(*row.selected) : Json());
    EXPECT_EQ(record["support"], row.support);
    EXPECT_EQ(record["freshness"], row.freshness);
    EXPECT_EQ(record["reason"], row.reason);
    EXPECT_EQ(record["conflict"], row.conflict);
    EXPECT_EQ(record["engine_index"], 1);
    // Both sources are listed as candidates in priority order, used or not, so the record shows
    // what was passed over as well as what was chosen. The size is asserted first because the
    // checks after it index into the list.
    ASSERT_EQ(record["raw_candidates"].size(), 2u);
    EXPECT_EQ(record["raw_candidates"][0]["source"], kCockpitReverser0);
    EXPECT_EQ(record["raw_candidates"][0]["present"], row.cockpit.value.has_value());
    EXPECT_EQ(record["raw_candidates"][1]["source"], kFlightModelReverser0);
    // Engine 1 sits at index 0 of the per-engine list. When neither engine has a known ratio the
    // list as a whole is unset; it isn't a list of unset entries.
    if (row.value) {
      ASSERT_TRUE(sample.reverser_ratio_by_engine);
      EXPECT_EQ(sample.reverser_ratio_by_engine->at(0), row.value);
    } else {
      EXPECT_EQ(sample.reverser_ratio_by_engine, std::nullopt);
    }
  }
}

// The generic MSFS set has no source for the two separate autopilot channels, so their contracts
// have an empty candidate list. The true put on the sample beforehand must be cleared all the
// same: a value from the adapter with no evidence behind it doesn't survive. AUTOPILOT MASTER is
// in the payload to show that it doesn't stand in for channel 1.
TEST(CommonSensorResolution, EmptySourceListIsUnsupported) {
  TelemetrySample sample("msfs", 1.0);
  sample.autopilot_1_engaged = true;
  apply_common_sensor_foundation(sample, object({{"AUTOPILOT MASTER", 1}}), "msfs", "pmdg737");
  EXPECT_EQ(sample.autopilot_1_engaged, std::nullopt);
  EXPECT_EQ(sample.autopilot_2_engaged, std::nullopt);
  for (const char* name : {"autopilot_1_engaged", "autopilot_2_engaged"}) {
    SCOPED_TRACE(name);
    const Json& record = contract(sample, name);
    EXPECT_EQ(record["support"], "unsupported");
    EXPECT_EQ(record["confidence"], "none");
    EXPECT_EQ(record["freshness"], "missing");
    EXPECT_EQ(record["reason"], "generic_source_missing");
    EXPECT_EQ(record["raw_candidates"], Json::array());
  }
}

TEST(CommonSensorResolution, DerivedContractsCopyTheirDependencies) {
  // Gear down and locked with the handle up: a settled mismatch, recorded as a conflict.
  Json raw = object({{"sim/flightmodel2/gear/deploy_ratio[0]", 1.0},
                     {"sim/flightmodel2/gear/deploy_ratio[1]", 1.0},
                     {"sim/flightmodel2/gear/deploy_ratio[2]", 1.0},
                     {"sim/cockpit2/controls/gear_handle_down", 0}});
  const auto sample = run("xplane", raw);
  // Derived records have the same keys in the same order as directly read ones, so a consumer
  // needs one layout. What differs is the content: the source is "derived", the freshness is
  // "dependency_bound", and both index fields are null because the result isn't about one wheel or
  // engine.
  const Json& disagreement = contract(sample, "gear_disagreement");
  EXPECT_EQ(keys(disagreement), keys(contract(sample, "wow_left")));
  EXPECT_EQ(disagreement["selected_source"], "derived");
  EXPECT_EQ(disagreement["source_kind"], "derived_generic_evidence");
  EXPECT_EQ(disagreement["support"], "conflicted");
  EXPECT_EQ(disagreement["confidence"], "none");
  EXPECT_EQ(disagreement["freshness"], "dependency_bound");
  EXPECT_EQ(disagreement["reason"], "derived_from_component_spread_and_settled_handle_mismatch");
  EXPECT_EQ(disagreement["conflict"], true);
  EXPECT_EQ(disagreement["engine_index"], nullptr);
  EXPECT_EQ(disagreement["gear_index"], nullptr);
  const Json& deps = disagreement["raw_candidates"];
  ASSERT_EQ(deps.size(), 4u);
  const char* names[] = {"gear_position_nose", "gear_position_left", "gear_position_right", "gear_handle_down_common"};
  // For a derived contract each candidate is just a name and a value, where the value is the
  // dependency's complete contract. Comparing it with the record of that name on the same sample
  // proves that the nested text doesn't drift from the top-level one. The order is fixed: the
  // three legs, then the handle.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(keys(deps[i]), (std::vector<std::string>{"source", "value"}));
    EXPECT_EQ(deps[i]["source"], names[i]);
    EXPECT_EQ(deps[i]["value"], contract(sample, names[i]));
  }

  // The same three positions of 1.0 are settled, so "in transit" is known to be false and counts
  // as supported. Derived evidence reaches "medium" confidence here, while the conflict about the
  // handle belongs to the other record and doesn't spread to this one.
  const Json& transit = contract(sample, "gear_in_transit");
  EXPECT_EQ(transit["selected_source"], "derived");
  EXPECT_EQ(transit["support"], "supported");
  EXPECT_EQ(transit["confidence"], "medium");
  EXPECT_EQ(transit["conflict"], false);

  // Nothing known: the derived record is unavailable and selects nothing.
  const auto empty = run("xplane", Json::object());
  const Json& unknown_transit = contract(empty, "gear_in_transit");
  EXPECT_EQ(unknown_transit["selected_source"], nullptr);
  EXPECT_EQ(unknown_transit["support"], "unavailable");
  EXPECT_EQ(unknown_transit["confidence"], "none");
  EXPECT_EQ(unknown_transit["raw_candidates"][0]["value"]["support"], "unsupported");
}

// Blanks and capitals around the simulator's name don't matter, and an empty profile becomes
// "default". For a simulator outside the two handled ones the call is close to a no-op: it drops
// the old evidence, which would otherwise describe a different resolution, and leaves the
// adapter's values as they are, unlike the handled simulators where fields without evidence are
// cleared. It returns the sample it was given, which the address check proves.
TEST(CommonSensorResolution, SimulatorKeyIsNormalisedAndOthersRecordNothing) {
  TelemetrySample sample(" XPlane ", 1.0);
  apply_common_sensor_foundation(sample, object({{kWingHeat, 1}}), " XPlane ", "");
  EXPECT_EQ(sample.wing_anti_ice_on, true);
  EXPECT_EQ(contract(sample, "wing_anti_ice_on")["profile"], "default");

  TelemetrySample other("p3d", 1.0);
  other.common_sensor_evidence = object({{"old", 1}});
  other.autopilot_engaged = true;
  other.wow = true;
  TelemetrySample& same = apply_common_sensor_foundation(other, object({{"AUTOPILOT MASTER", 0}}), "p3d", "x");
  EXPECT_EQ(&same, &other);
  EXPECT_EQ(other.common_sensor_evidence, std::nullopt);
  EXPECT_EQ(other.autopilot_engaged, true);
  EXPECT_EQ(other.wow, true);
}

// Resolving twice from one resolver must give equal evidence, so the first pass may not use up or
// alter what the second needs. The count of 35 comes from no engine count being sent, which falls
// back to four: 11 gear and wheel records, 3 for each of 4 engines, 1 aggregate and 11 others.
TEST(CommonSensorResolution, ResolverCanBeRunTwice) {
  const Json raw = object({{"AUTOPILOT MASTER", 1}});
  CommonSensorResolver resolver(raw, "MSFS", "  Fenix ");
  EXPECT_EQ(resolver.sim(), "msfs");
  EXPECT_EQ(resolver.profile(), "fenix");
  TelemetrySample first("msfs", 1.0);
  TelemetrySample second("msfs", 1.0);
  resolver.resolve_into(first);
  resolver.resolve_into(second);
  EXPECT_EQ(first.common_sensor_evidence, second.common_sensor_evidence);
  EXPECT_EQ(first.common_sensor_evidence.to_json().size(), 35u);
}

// The evidence is one shared record: a sample copy, a derived contract's dependencies and
// an extension by a later step all point at the same contracts instead of copying them.
TEST(CommonSensorResolution, EvidenceIsSharedByCopiesDependenciesAndExtensions) {
  const TelemetrySample sample = run("msfs", object({{"GEAR CENTER POSITION", 100}, {"GEAR LEFT POSITION", 100}}));
  const TelemetrySample copy = sample;  // NOLINT: the copy is the point
  // Compares addresses, not contents. Equal contents would also hold for two separate copies; one
  // address shows that copying a sample leaves a single evidence record shared by both.
  const auto* evidence = sample.common_sensor_evidence.get<CommonSensorEvidence>();
  ASSERT_NE(evidence, nullptr);
  EXPECT_EQ(copy.common_sensor_evidence.get<CommonSensorEvidence>(), evidence);

  const CommonSensorEntry* nose = evidence->find("gear_position_nose");
  const SensorSourceContract* transit = evidence->contract("gear_in_transit");
  ASSERT_TRUE(nose != nullptr && transit != nullptr);
  ASSERT_EQ(transit->raw_candidates.size(), 3u);
  ASSERT_NE(transit->raw_candidates[0].dependency(), nullptr);
  // Both sides are shared pointers, so this is true only if the dependency refers to the very
  // contract stored under the nose's name. A candidate is either a dependency or an observed
  // source, and the accessor for the other kind returns null, as the next two checks show from
  // both sides.
  EXPECT_EQ(transit->raw_candidates[0].dependency()->value, nose->contract);
  EXPECT_EQ(transit->raw_candidates[0].observed(), nullptr);
  EXPECT_EQ(nose->contract->raw_candidates[0].observed()->source, "GEAR CENTER POSITION");

  // Extending replaces an entry where it stands and appends a new one; the record on
  // the sample stays as it was.
  CommonSensorEvidence extended = CommonSensorEvidence::extending(sample.common_sensor_evidence);
  extended.set("gear_in_transit", object({{"reason", "replaced"}}));
  extended.set("contact_resolution", object({{"reason", "added"}}));
  EXPECT_EQ(extended.find("gear_position_nose")->contract, nose->contract);
  EXPECT_EQ(extended.entries[3].name, "gear_in_transit");
  EXPECT_EQ(extended.contract("gear_in_transit"), nullptr);
  EXPECT_EQ(extended.entries.back().name, "contact_resolution");
  EXPECT_EQ(evidence->entries.size() + 1, extended.entries.size());
  EXPECT_EQ(evidence->contract("gear_in_transit"), transit);

  // A mapping set by someone else extends member by member, each kept as written.
  TelemetrySample foreign("msfs", 1.0);
  // Evidence that is a plain JSON mapping is taken over member by member in its own order, "b"
  // before "a", and a member may be a bare number. None of them become contracts. Evidence that
  // isn't a mapping, such as a list, has no members to take and gives an empty record.
  foreign.common_sensor_evidence = object({{"b", 1}, {"a", object({{"support", "x"}})}});
  const CommonSensorEvidence from_mapping = CommonSensorEvidence::extending(foreign.common_sensor_evidence);
  EXPECT_EQ(pyjson::dumps(from_mapping.to_json()), R"({"b": 1, "a": {"support": "x"}})");
  EXPECT_EQ(from_mapping.contract("a"), nullptr);
  foreign.common_sensor_evidence = Json::array({1});
  EXPECT_TRUE(CommonSensorEvidence::extending(foreign.common_sensor_evidence).empty());

  // Taken to store back: a shared record is copied and stays with its other owner; one the
  // field holds alone moves; a mapping extends as above and stays on the field.
  TelemetrySample shared = sample;
  const CommonSensorEvidence from_shared = CommonSensorEvidence::extending(std::move(shared.common_sensor_evidence));
  EXPECT_EQ(from_shared.entries.size(), evidence->entries.size());
  EXPECT_EQ(copy.common_sensor_evidence.get<CommonSensorEvidence>(), evidence);
  TelemetrySample sole = run("msfs", object({{"GEAR CENTER POSITION", 100}}));
  // Remembers the address of the entry array while the field is the sole owner. If the record is
  // moved, the array changes hands without being copied and the address stays the same; a copy
  // would have allocated another array. The field is then empty, so nobody can go on reading from
  // a record that has been taken.
  const CommonSensorEntry* entries = sole.common_sensor_evidence.get<CommonSensorEvidence>()->entries.data();
  const CommonSensorEvidence moved = CommonSensorEvidence::extending(std::move(sole.common_sensor_evidence));
  EXPECT_EQ(moved.entries.data(), entries);
  EXPECT_EQ(sole.common_sensor_evidence, std::nullopt);
  // For a mapping the move is not a transfer: the result is built from its members and the field
  // still holds the JSON afterwards, as the last check confirms.
  foreign.common_sensor_evidence = object({{"b", 1}});
  EXPECT_EQ(pyjson::dumps(CommonSensorEvidence::extending(std::move(foreign.common_sensor_evidence)).to_json()),
            R"({"b": 1})");
  EXPECT_NE(foreign.common_sensor_evidence.json(), nullptr);
}

// A resolution's contracts share one block. A derived contract held alone, after its
// sample and every other entry are gone, still reads its dependencies; once it goes too,
// nothing of the block is left (a dependency held with a count would keep it for ever).
TEST(CommonSensorResolution, ADerivedContractHeldAloneKeepsItsDependenciesAndNothingMore) {
  // Declared outside the inner block so they outlive the sample. The strong pointer to the derived
  // contract is the last owner left after the block, and the weak pointer watches one of its
  // dependencies without keeping it alive. The text written while all was alive is the reference
  // for the later comparison.
  std::shared_ptr<const SensorSourceContract> disagreement;
  std::weak_ptr<const SensorSourceContract> nose;
  std::string written;
  {
    const TelemetrySample sample = run("xplane", object({{"sim/flightmodel2/gear/deploy_ratio[0]", 1.0},
                                                         {"sim/flightmodel2/gear/deploy_ratio[1]", 0.5},
                                                         {"sim/cockpit2/controls/gear_handle_down", 1}}));
    const auto* evidence = sample.common_sensor_evidence.get<CommonSensorEvidence>();
    ASSERT_NE(evidence, nullptr);
    disagreement = evidence->find("gear_disagreement")->contract;
    nose = evidence->find("gear_position_nose")->contract;
    written = pyjson::dumps(disagreement->to_json());
  }
  // Nothing outside holds the nose contract any more, so it's alive purely through the block that
  // the derived contract keeps. The path through dependency() and observed() then reads its source
  // name, which would touch freed memory if the dependency were a bare pointer into a released
  // block.
  ASSERT_FALSE(nose.expired());
  EXPECT_EQ(pyjson::dumps(disagreement->to_json()), written);
  EXPECT_EQ(disagreement->raw_candidates[0].dependency()->value->raw_candidates[0].observed()->source,
            "sim/flightmodel2/gear/deploy_ratio[0]");
  // Dropping the last strong pointer must free the nose contract as well. If a contract inside the
  // block owned another in the same block by count, the block would hold itself up and the weak
  // pointer would not expire.
  disagreement.reset();
  EXPECT_TRUE(nose.expired());
}

// A block let go of serves a later resolution: resolutions of other shapes (other
// simulators, sources present or not, engines counted) taking each other's blocks in turn
// read and count exactly as each did the first time, nothing of the last one left in them.
TEST(CommonSensorResolution, AResolutionInABlockLetGoOfReadsAndCountsAsTheFirst) {
  // Three shapes that leave different things behind: X-Plane with four engines and gear values,
  // MSFS with two engines, and an X-Plane payload with just the gear handle up. The last fills the
  // fewest fields, so leftovers from the first two would show up in it most easily.
  const std::vector<std::pair<std::string, Json>> payloads = {
      {"xplane", object({{"sim/flightmodel2/gear/deploy_ratio[0]", 1.0},
                         {"sim/flightmodel2/gear/deploy_ratio[1]", 0.5},
                         {"sim/cockpit2/controls/gear_handle_down", 1},
                         {"sim/aircraft/engine/acf_num_engines", 4},
                         {"sim/flightmodel/engine/ENGN_running[0]", 1}})},
      {"msfs", object({{"AUTOPILOT MASTER", 1}, {"GEAR HANDLE POSITION", 0}, {"NUMBER OF ENGINES", 2}})},
      {"xplane", object({{"sim/cockpit2/controls/gear_handle_down", 0}})},
  };
  // Joins the written JSON with the number of bytes the evidence reports. A leftover that no
  // longer appears in the text, such as a string buffer kept from an earlier sample, would still
  // change the count.
  const auto read = [](const TelemetrySample& sample) {
    return pyjson::dumps(sample.common_sensor_evidence.to_json()) + " " +
           std::to_string(sample.common_sensor_evidence.held_bytes());
  };
  std::vector<std::string> first;
  for (const auto& [sim, raw] : payloads) first.push_back(read(run(sim, raw)));
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      // Shifts the starting point by one each round, giving 0, 1, 2, then 1, 2, 0, then 2, 0, 1.
      // Each temporary sample is released at the end of its statement, so its block can serve the
      // next payload, and the shift changes which payload follows which.
      const std::size_t at = (i + static_cast<std::size_t>(round)) % payloads.size();
      EXPECT_EQ(read(run(payloads[at].first, payloads[at].second)), first[at]) << "payload " << at << ", round " << round;
    }
  }
}

// Resolutions refill the contracts of blocks let go of where they stand. A stream whose
// values change kind, go stale, take long ages and come back, whose engine count (and so
// which sensor each contract slot holds) and profile change, reads and counts alike whether
// each step refills the last step's block or takes a new one: nothing of an earlier sample
// shows through, and the texts hold the room new ones would.
TEST(CommonSensorResolution, ARefilledResolutionReadsAndCountsAsANewOne) {
  // Gives all the values of a step the same freshness and age, so a single argument turns a
  // complete payload stale or gives it a long age. The last step doesn't use it, because it needs
  // a payload with no freshness map.
  const auto xplane = [](const Entries& values, const Json& fresh, const Json& age) {
    Json raw = object(values);
    for (const auto& [key, _] : values) set_freshness(raw, key, fresh_entry(fresh, age));
    return raw;
  };
  // A text that neither a ratio reader nor a boolean reader can decode. It is still recorded as
  // the raw value, so a refilled slot first has to hold these forty characters and later something
  // much shorter.
  const std::string kLongText(40, 'x');
  struct Step {
    const char* sim;
    Json raw;
    const char* profile;
  };
  // The steps differ in as many ways as one slot can: numbers become text, flags or null, ages go
  // from 0.002 to 12345.678, and the engine count runs through 4, 2, 1, 3 and 3. Since each engine
  // adds three contracts, a change in the count moves all later sensors to other slots, so a slot
  // that held a brake ratio may next hold an autopilot flag.
  const std::vector<Step> steps = {
      {"xplane",
       xplane({{"sim/flightmodel2/gear/deploy_ratio[0]", 1.0},
               {"sim/flightmodel2/gear/deploy_ratio[1]", 1.0},
               {"sim/flightmodel2/gear/deploy_ratio[2]", 0.98},
               {"sim/flightmodel2/gear/on_ground[1]", 1},
               {"sim/cockpit2/controls/gear_handle_down", 1},
               {"sim/aircraft/engine/acf_num_engines", 4},
               {kCockpitReverser0, 0.2},
               {kFlightModelReverser0, 0.2},
               {"sim/cockpit2/autopilot/flight_director_mode", 2},
               {"sim/cockpit/autopilot/autopilot_state", 1},
               {kWingHeat, 1}},
              true, 0.002),
       "default"},
      // Numbers as text and flags, a long age, the reversers disagreeing, two engines.
      {"xplane",
       xplane({{"sim/flightmodel2/gear/deploy_ratio[0]", "0.5"},
               {"sim/flightmodel2/gear/on_ground[0]", true},
               {"sim/cockpit2/controls/gear_handle_down", false},
               {"sim/aircraft/engine/acf_num_engines", 2},
               {kCockpitReverser0, 1.0},
               {kFlightModelReverser0, 0.0},
               {"sim/cockpit2/switches/auto_brake_level", 4},
               {kWingHeat, "on"}},
              1, 12345.678),
       "an_unregistered_profile_name_of_some_length"},
      // Stale values, a long text where a ratio belongs, one engine.
      {"xplane",
       xplane({{"sim/flightmodel2/gear/deploy_ratio[1]", kLongText},
               {"sim/cockpit2/controls/gear_handle_down", 1},
               {"sim/aircraft/engine/acf_num_engines", 1},
               {kCockpitReverser0, 0.5},
               {kWingHeat, 0}},
              false, 3.5),
       "short_unregistered"},
      {"msfs",
       object({{"GEAR CENTER POSITION", 100},
               {"GEAR IS ON GROUND:1", 1},
               {"NUMBER OF ENGINES", 3},
               {"TURB ENG REVERSE NOZZLE PERCENT:2", 40.0},
               {"AUTO BRAKE SWITCH CB", " Medium "},
               {"AUTOPILOT MASTER", kLongText}}),
       "pmdg737"},
      // Present but invalid, and no freshness at all.
      {"xplane",
       object({{"sim/flightmodel2/gear/deploy_ratio[0]", nullptr},
               {"sim/aircraft/engine/acf_num_engines", 3},
               {"sim/cockpit2/autopilot/flight_director2_mode", 1.5}}),
       "zibo"},
  };
  const auto read = [](const TelemetrySample& sample) {
    return pyjson::dumps(sample.common_sensor_evidence.to_json()) + " " +
           std::to_string(sample.common_sensor_evidence.held_bytes());
  };
  // With more samples alive than blocks are kept for, a resolution takes a new block.
  const auto in_a_new_block = [&](const Step& step) {
    // The eight samples stay alive until the function returns, so none of their blocks can be
    // given to the ninth, which is the one read. The number has to stay above the count of blocks
    // kept for reuse; otherwise the baseline itself would come from a refilled block and the
    // comparison would prove nothing.
    std::vector<TelemetrySample> held;
    for (int i = 0; i < 8; ++i) held.push_back(run(step.sim, step.raw, step.profile));
    return read(run(step.sim, step.raw, step.profile));
  };
  std::vector<std::string> fresh;
  for (const Step& step : steps) fresh.push_back(in_a_new_block(step));
  // Each step refills the blocks the steps before it let go of, in orders (strides over the
  // five steps) that put each step after each other.
  ASSERT_EQ(steps.size(), 5U);
  for (std::size_t stride = 1; stride < steps.size(); ++stride) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::size_t at = (i * stride + stride) % steps.size();
      EXPECT_EQ(read(run(steps[at].sim, steps[at].raw, steps[at].profile)), fresh[at])
          << "step " << at << ", stride " << stride;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Gear and weight on wheels

struct GearRow {
  const char* name;
  std::optional<double> nose;
  std::optional<double> left;
  std::optional<double> right;
  std::optional<Json> handle;
  std::optional<bool> transit;
  std::optional<bool> disagreement;
};

TEST(CommonSensorGear, TransitAndDisagreement) {
  // A leg at 0.98 is moving and one at 0.99 is settled; one known moving leg is enough for "in
  // transit". Disagreement needs all three legs: it's true when they are more than 0.1 apart, or
  // when all are settled and the handle says the opposite. Legs at 0, 0 and 1 therefore disagree
  // with no handle at all, while 0, 1 and an unknown third stay undecided. During transit the
  // handle isn't compared, since legs on their way don't match it yet.
  const std::vector<GearRow> rows = {
      {.name = "down and locked, handle down",
       .nose = 1.0,
       .left = 1.0,
       .right = 1.0,
       .handle = true,
       .transit = false,
       .disagreement = false},
      {.name = "down and locked, handle up",
       .nose = 1.0,
       .left = 1.0,
       .right = 1.0,
       .handle = false,
       .transit = false,
       .disagreement = true},
      {.name = "spread without a handle",
       .nose = 0.0,
       .left = 0.0,
       .right = 1.0,
       .handle = std::nullopt,
       .transit = false,
       .disagreement = true},
      {.name = "all in transit, handle up",
       .nose = 0.5,
       .left = 0.5,
       .right = 0.5,
       .handle = false,
       .transit = true,
       .disagreement = false},
      {.name = "0.99 is settled and not below 0.99",
       .nose = 0.99,
       .left = 0.99,
       .right = 0.99,
       .handle = true,
       .transit = false,
       .disagreement = false},
      {.name = "spread of exactly 0.1 is symmetric",
       .nose = 0.0,
       .left = 0.0,
       .right = 0.1,
       .handle = std::nullopt,
       .transit = true,
       .disagreement = false},
      {.name = "up and locked, handle down",
       .nose = 0.0,
       .left = 0.0,
       .right = 0.0,
       .handle = true,
       .transit = false,
       .disagreement = true},
      {.name = "up and locked, handle up",
       .nose = 0.0,
       .left = 0.0,
       .right = 0.0,
       .handle = false,
       .transit = false,
       .disagreement = false},
      {.name = "0.98 is in transit, so no settled test",
       .nose = 0.98,
       .left = 0.98,
       .right = 0.98,
       .handle = true,
       .transit = true,
       .disagreement = false},
      {.name = "unreadable handle gives no settled mismatch",
       .nose = 1.0,
       .left = 1.0,
       .right = 1.0,
       .handle = "sideways",
       .transit = false,
       .disagreement = false},
      {.name = "two legs known",
       .nose = 0.0,
       .left = 1.0,
       .right = std::nullopt,
       .handle = true,
       .transit = false,
       .disagreement = std::nullopt},
      {.name = "no leg known",
       .nose = std::nullopt,
       .left = std::nullopt,
       .right = std::nullopt,
       .handle = true,
       .transit = std::nullopt,
       .disagreement = std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    // Puts the legs in the order nose, left, right, so the loop index is also the X-Plane array
    // index. An unknown leg is left out of the payload, which gives a missing source and not a
    // zero that would read as "up".
    const std::optional<double> legs[] = {row.nose, row.left, row.right};
    for (int i = 0; i < 3; ++i) {
      if (legs[i]) raw["sim/flightmodel2/gear/deploy_ratio[" + std::to_string(i) + "]"] = *legs[i];
    }
    if (row.handle) raw["sim/cockpit2/controls/gear_handle_down"] = *row.handle;
    TelemetrySample sample("xplane", 1.0);
    sample.gear_in_transit = true;  // adapter values are replaced, unset included
    sample.gear_disagreement = true;
    apply_common_sensor_foundation(sample, raw, "xplane", "default");
    EXPECT_EQ(sample.gear_position_nose, row.nose);
    EXPECT_EQ(sample.gear_position_left, row.left);
    EXPECT_EQ(sample.gear_position_right, row.right);
    EXPECT_EQ(sample.gear_in_transit, row.transit);
    EXPECT_EQ(sample.gear_disagreement, row.disagreement);
    const Json& record = contract(sample, "gear_disagreement");
    EXPECT_EQ(record["conflict"], row.disagreement == true);
    // Comparing an optional with true is false for an unset one, so the first test picks out just
    // the real disagreements. The second then splits what is left: known to be false is
    // "supported", unset is "unavailable". A true disagreement is the one case with the conflict
    // flag.
    EXPECT_EQ(record["support"],
              row.disagreement == true ? "conflicted" : (row.disagreement ? "supported" : "unavailable"));
    EXPECT_EQ(contract(sample, "gear_in_transit")["support"], row.transit ? "supported" : "unavailable");
  }
}

// Percent are turned into ratios, also from the text "50", before the gear rules apply. The right
// leg at 0.5 makes the gear "in transit", and the spread between 1.0 and 0.0 is a disagreement at
// the same time; the two results don't exclude each other. The handle belongs to no single leg, so
// its gear_index is null.
TEST(CommonSensorGear, MsfsPositionsArriveInPercent) {
  const auto sample = run("msfs", object({{"GEAR CENTER POSITION", 100},
                                          {"GEAR LEFT POSITION", 0},
                                          {"GEAR RIGHT POSITION", "50"},
                                          {"GEAR HANDLE POSITION", 1}}));
  EXPECT_EQ(sample.gear_position_nose, 1.0);
  EXPECT_EQ(sample.gear_position_left, 0.0);
  EXPECT_EQ(sample.gear_position_right, 0.5);
  EXPECT_EQ(sample.gear_in_transit, true);
  EXPECT_EQ(sample.gear_disagreement, true);
  EXPECT_EQ(contract(sample, "gear_position_left")["gear_index"], 1);
  EXPECT_EQ(contract(sample, "gear_handle_down_common")["selected_source"], "GEAR HANDLE POSITION");
  EXPECT_EQ(contract(sample, "gear_handle_down_common")["gear_index"], nullptr);
}

// Wheel readings plus the value an adapter may have set before. The aggregate and the final wow
// are separate columns because they differ when the adapter's value is kept: the evidence then
// says one thing and the sample another.
struct WowRow {
  const char* name;
  std::optional<Json> nose;
  std::optional<Json> left;
  std::optional<Json> right;
  std::optional<bool> preset_wow;
  std::optional<bool> aggregate;
  const char* disagreement_support;
  bool disagreement_conflict;
  std::optional<bool> wow;
};

TEST(CommonSensorWow, PerWheelAggregateNeverNegativeWithoutEveryWheel) {
  // On the ground is claimed when both main wheels say so, whatever the nose reports. Airborne
  // needs all three wheels known and off; two zeros with an unknown nose prove nothing. Anything
  // in between, such as the nose alone touching, stays unset. Disagreement is judged over the
  // known wheels and needs at least two of them, so a single reading is "unavailable" and not
  // "supported".
  const std::vector<WowRow> rows = {
      {.name = "both mains",
       .nose = std::nullopt,
       .left = 1,
       .right = 1,
       .preset_wow = std::nullopt,
       .aggregate = true,
       .disagreement_support = "supported",
       .disagreement_conflict = false,
       .wow = true},
      {.name = "mains without the nose",
       .nose = 0,
       .left = 1,
       .right = 1,
       .preset_wow = std::nullopt,
       .aggregate = true,
       .disagreement_support = "conflicted",
       .disagreement_conflict = true,
       .wow = true},
      {.name = "all airborne",
       .nose = 0,
       .left = 0,
       .right = 0,
       .preset_wow = std::nullopt,
       .aggregate = false,
       .disagreement_support = "supported",
       .disagreement_conflict = false,
       .wow = false},
      {.name = "nose unknown",
       .nose = std::nullopt,
       .left = 0,
       .right = 0,
       .preset_wow = std::nullopt,
       .aggregate = std::nullopt,
       .disagreement_support = "supported",
       .disagreement_conflict = false,
       .wow = std::nullopt},
      {.name = "nose only on ground",
       .nose = 1,
       .left = 0,
       .right = 0,
       .preset_wow = std::nullopt,
       .aggregate = std::nullopt,
       .disagreement_support = "conflicted",
       .disagreement_conflict = true,
       .wow = std::nullopt},
      {.name = "single wheel",
       .nose = std::nullopt,
       .left = 1,
       .right = std::nullopt,
       .preset_wow = std::nullopt,
       .aggregate = std::nullopt,
       .disagreement_support = "unavailable",
       .disagreement_conflict = false,
       .wow = std::nullopt},
      {.name = "unreadable wheel",
       .nose = 0,
       .left = "maybe",
       .right = 0,
       .preset_wow = std::nullopt,
       .aggregate = std::nullopt,
       .disagreement_support = "supported",
       .disagreement_conflict = false,
       .wow = std::nullopt},
      {.name = "adapter false is kept",
       .nose = std::nullopt,
       .left = 1,
       .right = 1,
       .preset_wow = false,
       .aggregate = true,
       .disagreement_support = "supported",
       .disagreement_conflict = false,
       .wow = false},
      {.name = "adapter true is kept",
       .nose = 0,
       .left = 0,
       .right = 0,
       .preset_wow = true,
       .aggregate = false,
       .disagreement_support = "supported",
       .disagreement_conflict = false,
       .wow = true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    // Pointers into the row avoid copying the JSON values. In the loop the first star reaches the
    // optional, to see if the wheel is set, and the second reaches the value inside it.
    const std::optional<Json>* wheels[] = {&row.nose, &row.left, &row.right};
    for (int i = 0; i < 3; ++i) {
      if (*wheels[i]) raw["sim/flightmodel2/gear/on_ground[" + std::to_string(i) + "]"] = **wheels[i];
    }
    TelemetrySample sample("xplane", 1.0);
    // Set before the call because an existing wow takes priority: the aggregate fills the field
    // only where it was unset. The rows with a preset that contradicts all the wheels show this,
    // while the aggregate record is still computed from the wheels.
    sample.wow = row.preset_wow;
    apply_common_sensor_foundation(sample, raw, "xplane", "default");
    EXPECT_EQ(sample.wow, row.wow);
    const Json& aggregate = contract(sample, "wow_aggregate_evidence");
    EXPECT_EQ(aggregate["support"], row.aggregate ? "supported" : "unavailable");
    EXPECT_EQ(aggregate["reason"], "both_main_gear_required_for_positive_aggregate");
    const Json& disagreement = contract(sample, "wow_disagreement");
    EXPECT_EQ(disagreement["support"], row.disagreement_support);
    EXPECT_EQ(disagreement["conflict"], row.disagreement_conflict);
  }
}

TEST(CommonSensorWow, StaleWheelIsUnknownNotAirborne) {
  Json raw = object({{"sim/flightmodel2/gear/on_ground[0]", 0},
                     {"sim/flightmodel2/gear/on_ground[1]", 0},
                     {"sim/flightmodel2/gear/on_ground[2]", 0}});
  // All three wheels report 0, but the left one's report is 30 old and stale. It becomes unknown
  // instead of off, and since airborne needs every wheel, the total is unset. Treating a stale
  // wheel as off would claim flight on the strength of an old reading.
  set_freshness(raw, "sim/flightmodel2/gear/on_ground[1]", fresh_entry(false, 30));
  const auto sample = run("xplane", raw);
  EXPECT_EQ(sample.wow_nose, false);
  EXPECT_EQ(sample.wow_left, std::nullopt);
  EXPECT_EQ(sample.wow_right, false);
  EXPECT_EQ(sample.wow, std::nullopt);
  EXPECT_EQ(contract(sample, "wow_left")["reason"], "generic_source_stale");
}

// The wheel suffix starts at :0 for the nose, with :1 left and :2 right, while the engine
// variables start at :1. Shifting the wheels by one would still find keys for two of them but give
// the values to the wrong side; the nose at 0 and the others at 1 make that visible.
TEST(CommonSensorWow, MsfsWheelsAreNumberedFromTheNose) {
  const auto sample =
      run("msfs", object({{"GEAR IS ON GROUND:0", 0}, {"GEAR IS ON GROUND:1", 1}, {"GEAR IS ON GROUND:2", true}}));
  EXPECT_EQ(sample.wow_nose, false);
  EXPECT_EQ(sample.wow_left, true);
  EXPECT_EQ(sample.wow_right, true);
  EXPECT_EQ(sample.wow, true);
  EXPECT_EQ(contract(sample, "wow_nose")["selected_source"], "GEAR IS ON GROUND:0");
}

// ---------------------------------------------------------------------------------------
// Engines

using Flags = std::vector<std::optional<bool>>;
using Reals = std::vector<std::optional<double>>;

// Inputs for two engines and the per-engine lists expected from them. Inputs are numbered from 1,
// the datarefs they feed from [0]. A list is unset when no engine has a value, and otherwise has
// one entry for each engine, with unset entries for the unknown ones.
struct ReverserRow {
  const char* name;
  std::optional<Json> ratio1, ratio2, state1, state2, anti1, anti2;
  std::optional<bool> preset;
  std::optional<Reals> ratios;
  std::optional<Flags> deployed;
  std::optional<Flags> transit;
  std::optional<Flags> anti_ice;
  std::optional<bool> reverser_deployed;
  const char* aggregate_support;
};

TEST(CommonSensorEngines, ReverserListsAndAggregate) {
  const auto none = std::nullopt;
  // A state source decides "deployed" when there is one; otherwise the ratio does, from 0.99 up.
  // Transit comes from the ratio alone and means strictly between 0.01 and 0.99, so 0.98 is moving
  // and not deployed, and 0.99 is the reverse. The aggregate is true as soon as one engine is
  // deployed, but false only if all are known to be stowed: false beside an unknown engine gives
  // unset. A value the adapter already set is kept.
  const std::vector<ReverserRow> rows = {
      {.name = "ratios decide without state sources",
       .ratio1 = 1.0,
       .ratio2 = 0.0,
       .state1 = none,
       .state2 = none,
       .anti1 = none,
       .anti2 = none,
       .preset = none,
       .ratios = Reals{1.0, 0.0},
       .deployed = Flags{true, false},
       .transit = Flags{false, false},
       .anti_ice = none,
       .reverser_deployed = true,
       .aggregate_support = "supported"},
      {.name = "0.99 deploys but is not in transit",
       .ratio1 = 0.98,
       .ratio2 = 0.99,
       .state1 = none,
       .state2 = none,
       .anti1 = none,
       .anti2 = none,
       .preset = none,
       .ratios = Reals{0.98, 0.99},
       .deployed = Flags{false, true},
       .transit = Flags{true, false},
       .anti_ice = none,
       .reverser_deployed = true,
       .aggregate_support = "supported"},
      {.name = "0.01 is stowed; unknown second engine",
       .ratio1 = 0.01,
       .ratio2 = none,
       .state1 = none,
       .state2 = none,
       .anti1 = none,
       .anti2 = none,
       .preset = none,
       .ratios = Reals{0.01, none},
       .deployed = Flags{false, none},
       .transit = Flags{false, none},
       .anti_ice = none,
       .reverser_deployed = none,
       .aggregate_support = "unavailable"},
      {.name = "state source wins over the ratio",
       .ratio1 = 0.0,
       .ratio2 = none,
       .state1 = 1,
       .state2 = 0,
       .anti1 = none,
       .anti2 = none,
       .preset = none,
       .ratios = Reals{0.0, none},
       .deployed = Flags{true, false},
       .transit = Flags{false, none},
       .anti_ice = none,
       .reverser_deployed = true,
       .aggregate_support = "supported"},
      {.name = "one engine unknown keeps the aggregate unset",
       .ratio1 = none,
       .ratio2 = none,
       .state1 = 0,
       .state2 = none,
       .anti1 = none,
       .anti2 = none,
       .preset = none,
       .ratios = none,
       .deployed = Flags{false, none},
       .transit = none,
       .anti_ice = none,
       .reverser_deployed = none,
       .aggregate_support = "unavailable"},
      {.name = "every engine stowed",
       .ratio1 = none,
       .ratio2 = none,
       .state1 = 0,
       .state2 = 0,
       .anti1 = none,
       .anti2 = none,
       .preset = none,
       .ratios = none,
       .deployed = Flags{false, false},
       .transit = none,
       .anti_ice = none,
       .reverser_deployed = false,
       .aggregate_support = "supported"},
      {.name = "nothing known",
       .ratio1 = none,
       .ratio2 = none,
       .state1 = none,
       .state2 = none,
       .anti1 = none,
       .anti2 = none,
       .preset = none,
       .ratios = none,
       .deployed = none,
       .transit = none,
       .anti_ice = none,
       .reverser_deployed = none,
       .aggregate_support = "unavailable"},
      {.name = "anti-ice alone",
       .ratio1 = none,
       .ratio2 = none,
       .state1 = none,
       .state2 = none,
       .anti1 = 1,
       .anti2 = none,
       .preset = none,
       .ratios = none,
       .deployed = none,
       .transit = none,
       .anti_ice = Flags{true, none},
       .reverser_deployed = none,
       .aggregate_support = "unavailable"},
      {.name = "anti-ice on both",
       .ratio1 = none,
       .ratio2 = none,
       .state1 = none,
       .state2 = none,
       .anti1 = "on",
       .anti2 = "OFF",
       .preset = none,
       .ratios = none,
       .deployed = none,
       .transit = none,
       .anti_ice = Flags{true, false},
       .reverser_deployed = none,
       .aggregate_support = "unavailable"},
      {.name = "adapter value is kept",
       .ratio1 = 1.0,
       .ratio2 = 1.0,
       .state1 = none,
       .state2 = none,
       .anti1 = none,
       .anti2 = none,
       .preset = false,
       .ratios = Reals{1.0, 1.0},
       .deployed = Flags{true, true},
       .transit = Flags{false, false},
       .anti_ice = none,
       .reverser_deployed = false,
       .aggregate_support = "supported"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    if (row.ratio1) raw[kCockpitReverser0] = *row.ratio1;
    if (row.ratio2) raw["sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[1]"] = *row.ratio2;
    if (row.state1) raw["sim/cockpit2/annunciators/reverser_on[0]"] = *row.state1;
    if (row.state2) raw["sim/cockpit2/annunciators/reverser_on[1]"] = *row.state2;
    if (row.anti1) raw["sim/cockpit2/ice/ice_inlet_heat_on_per_engine[0]"] = *row.anti1;
    if (row.anti2) raw["sim/cockpit2/ice/ice_inlet_heat_on_per_engine[1]"] = *row.anti2;
    TelemetrySample sample("xplane", 1.0);
    sample.reverser_deployed = row.preset;
    // Puts a value of the wrong length on the sample on purpose. In rows where nothing is known
    // the lists must come out unset, so a resolver that skipped unknown lists would leave this 0.3
    // behind and fail.
    sample.reverser_ratio_by_engine = Reals{0.3};  // adapter values are replaced, unset included
    sample.engine_anti_ice_by_engine = Flags{true};
    apply_common_sensor_foundation(sample, raw, "xplane", "default");
    EXPECT_EQ(sample.reverser_ratio_by_engine, row.ratios);
    EXPECT_EQ(sample.reverser_deployed_by_engine, row.deployed);
    EXPECT_EQ(sample.reverser_in_transit_by_engine, row.transit);
    EXPECT_EQ(sample.engine_anti_ice_by_engine, row.anti_ice);
    EXPECT_EQ(sample.reverser_deployed, row.reverser_deployed);
    // Two engines, the default when no count is sent, give 34 records for X-Plane: 11 for gear and
    // wheels, 3 for each engine and 17 after them. The aggregate names the two deployed contracts
    // as its dependencies, in engine order.
    EXPECT_EQ(sample.common_sensor_evidence.to_json().size(), 34u);
    const Json& aggregate = contract(sample, "reverser_aggregate");
    EXPECT_EQ(aggregate["support"], row.aggregate_support);
    ASSERT_EQ(aggregate["raw_candidates"].size(), 2u);
    EXPECT_EQ(aggregate["raw_candidates"][1]["source"], "reverser_deployed_engine_2");
  }
}

// With 100 percent on a single engine the ratio is 1.0, so the sample says deployed although no
// state source exists. The state contract still says "unsupported": inference fills the sample's
// field but doesn't rewrite the evidence to look like a direct reading. The ratio contract is
// where the real source is named.
TEST(CommonSensorEngines, StateInferredFromTheRatioLeavesTheStateContractAlone) {
  const auto sample = run("msfs", object({{"NUMBER OF ENGINES", 1}, {"TURB ENG REVERSE NOZZLE PERCENT:1", 100}}));
  EXPECT_EQ(sample.reverser_ratio_by_engine, (Reals{1.0}));
  EXPECT_EQ(sample.reverser_deployed_by_engine, (Flags{true}));
  EXPECT_EQ(sample.reverser_deployed, true);
  EXPECT_EQ(contract(sample, "reverser_deployed_engine_1")["support"], "unsupported");
  EXPECT_EQ(contract(sample, "reverser_ratio_engine_1")["selected_source"], "TURB ENG REVERSE NOZZLE PERCENT:1");
}

// A payload with one variable and the engine count it must lead to. The key is part of the row
// because two of the rows test the name itself, once absent and once in another case.
struct MsfsEngineCountRow {
  const char* name;
  std::string key;
  Json value;
  std::int64_t expected;
};

TEST(CommonSensorEngines, MsfsEngineCountFromItsExactVariable) {
  // The value is cut to an integer and then has to lie from 1 to 4; everything else gives 4. So
  // 2.9 counts as 2, while 0.5 is cut to 0 and falls back. The check has to hold for 1e300 and NaN
  // as well, which an integer can't represent. The name must match exactly here, unlike the sensor
  // lookups, which ignore case.
  const std::vector<MsfsEngineCountRow> rows = {
      {"two", "NUMBER OF ENGINES", 2.0, 2},
      {"fraction is cut", "NUMBER OF ENGINES", 2.9, 2},
      {"one", "NUMBER OF ENGINES", 1, 1},
      {"four", "NUMBER OF ENGINES", 4, 4},
      {"text number", "NUMBER OF ENGINES", "3", 3},
      {"boolean reads as one", "NUMBER OF ENGINES", true, 1},
      {"below one", "NUMBER OF ENGINES", 0.5, 4},
      {"above four", "NUMBER OF ENGINES", 6.0, 4},
      {"negative", "NUMBER OF ENGINES", -3, 4},
      {"huge", "NUMBER OF ENGINES", 1e300, 4},
      {"NaN", "NUMBER OF ENGINES", kNaN, 4},
      {"junk text", "NUMBER OF ENGINES", "two", 4},
      {"absent", "OTHER", 2, 4},
      {"case variant is not read", "number of engines", 2, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample sample("msfs", 1.0);
    sample.engine_count = 9;
    // The lower-case wheel variable rides along in all the rows to show that the strict matching
    // applies to the engine count alone. The count of 9 set just before must be replaced, also
    // when the payload has no usable count.
    apply_common_sensor_foundation(sample, object({{row.key, row.value}, {"gear is on ground:1", 1}}), "msfs", "");
    EXPECT_EQ(sample.engine_count, row.expected);
    const auto count = static_cast<std::size_t>(row.expected);
    // 11 gear and wheel records, 3 per engine, 1 aggregate and 11 others: 2 engines make 29 and 4
    // make 35. The two checks after it pin the edge, since the last counted engine has a record
    // and the next one has none.
    EXPECT_EQ(sample.common_sensor_evidence.to_json().size(), 11 + 3 * count + 1 + 11);
    EXPECT_TRUE(sample.common_sensor_evidence.to_json().contains("engine_anti_ice_" + std::to_string(count)));
    EXPECT_FALSE(sample.common_sensor_evidence.to_json().contains("engine_anti_ice_" + std::to_string(count + 1)));
    EXPECT_EQ(sample.wow_left, true);  // other variables are still found case-insensitively
  }
}

// Engine 3 reports anti-ice on and reverse engaged, but the aircraft says it has two engines. Both
// readings are ignored: the anti-ice list has two entries, and the reverser list and the aggregate
// stay unset because engines 1 and 2 said nothing about reverse.
TEST(CommonSensorEngines, MsfsEnginesBeyondTheCountAreNotRead) {
  const auto sample = run("msfs", object({{"NUMBER OF ENGINES", 2},
                                          {"ENG ANTI ICE:1", 1},
                                          {"ENG ANTI ICE:2", 0},
                                          {"ENG ANTI ICE:3", 1},
                                          {"GENERAL ENG REVERSE THRUST ENGAGED:3", 1}}));
  EXPECT_EQ(sample.engine_anti_ice_by_engine, (Flags{true, false}));
  EXPECT_EQ(sample.reverser_deployed_by_engine, std::nullopt);
  EXPECT_EQ(sample.reverser_deployed, std::nullopt);
  EXPECT_FALSE(sample.common_sensor_evidence.to_json().contains("reverser_deployed_engine_3"));
}

// The result has three parts: the count to use, where it came from, and the number the simulator
// reported. The last is kept even if it was refused, so a row can expect a reading of 6.0 next to
// a count of 2.
struct EngineCountRow {
  const char* name;
  std::string profile;
  std::optional<Json> reported;
  std::optional<Json> freshness;  // the whole "_field_freshness" entry
  std::int64_t count;
  std::string_view source;
  std::optional<double> reading;
};

TEST(CommonSensorEngines, GenericXPlaneEngineCount) {
  constexpr std::string_view kReported = "sim/aircraft/engine/acf_num_engines";
  constexpr std::string_view kFallback = "profile_configured_fallback";
  const std::string dataref(kReported);
  // Builds a freshness map with a single entry for the engine count dataref. The rows about a
  // malformed map or entry write theirs out, since they need something this can't produce.
  const auto entry = [&](const Json& fresh) { return opt(object({{dataref, fresh_entry(fresh)}})); };
  // A report is used if it's a whole number from 1 to 4 and its entry doesn't mark it as stale;
  // otherwise the count set for the profile applies, which is 2 unless the profile has its own.
  // Unlike the MSFS count, a fraction is refused and not cut: 2.5 falls back. A map or entry of
  // the wrong type says nothing about staleness and the report stands, but an entry that is a
  // mapping without "fresh" counts as stale.
  const std::vector<EngineCountRow> rows = {
      {.name = "four-engine profile in capitals",
       .profile = " FELIS742 ",
       .reported = std::nullopt,
       .freshness = std::nullopt,
       .count = 4,
       .source = kFallback,
       .reading = std::nullopt},
      {.name = "second four-engine profile",
       .profile = "felis_b742",
       .reported = std::nullopt,
       .freshness = std::nullopt,
       .count = 4,
       .source = kFallback,
       .reading = std::nullopt},
      {.name = "three-engine profile",
       .profile = "felis_tu154",
       .reported = std::nullopt,
       .freshness = std::nullopt,
       .count = 3,
       .source = kFallback,
       .reading = std::nullopt},
      {.name = "unset profile",
       .profile = "",
       .reported = std::nullopt,
       .freshness = std::nullopt,
       .count = 2,
       .source = kFallback,
       .reading = std::nullopt},
      {.name = "fresh report",
       .profile = "felis_tu154",
       .reported = 3.0,
       .freshness = entry(true),
       .count = 3,
       .source = kReported,
       .reading = 3.0},
      {.name = "stale report",
       .profile = "felis_tu154",
       .reported = 3.0,
       .freshness = entry(false),
       .count = 3,
       .source = kFallback,
       .reading = 3.0},
      {.name = "fraction",
       .profile = "",
       .reported = 2.5,
       .freshness = std::nullopt,
       .count = 2,
       .source = kFallback,
       .reading = 2.5},
      {.name = "too many",
       .profile = "c750",
       .reported = 6.0,
       .freshness = std::nullopt,
       .count = 2,
       .source = kFallback,
       .reading = 6.0},
      {.name = "four reported",
       .profile = "c750",
       .reported = 4.0,
       .freshness = std::nullopt,
       .count = 4,
       .source = kReported,
       .reading = 4.0},
      {.name = "zero",
       .profile = "c750",
       .reported = 0.0,
       .freshness = std::nullopt,
       .count = 2,
       .source = kFallback,
       .reading = 0.0},
      {.name = "text number",
       .profile = "c750",
       .reported = "1",
       .freshness = std::nullopt,
       .count = 1,
       .source = kReported,
       .reading = 1.0},
      {.name = "NaN",
       .profile = "felis742",
       .reported = kNaN,
       .freshness = std::nullopt,
       .count = 4,
       .source = kFallback,
       .reading = std::nullopt},
      {.name = "junk",
       .profile = "c750",
       .reported = "many",
       .freshness = std::nullopt,
       .count = 2,
       .source = kFallback,
       .reading = std::nullopt},
      {.name = "huge",
       .profile = "c750",
       .reported = 1e300,
       .freshness = std::nullopt,
       .count = 2,
       .source = kFallback,
       .reading = 1e300},
      {.name = "freshness map not a mapping",
       .profile = "c750",
       .reported = 1,
       .freshness = Json::array(),
       .count = 1,
       .source = kReported,
       .reading = 1.0},
      {.name = "entry not a mapping",
       .profile = "c750",
       .reported = 1,
       .freshness = object({{dataref, false}}),
       .count = 1,
       .source = kReported,
       .reading = 1.0},
      {.name = "entry without fresh",
       .profile = "c750",
       .reported = 1,
       .freshness = object({{dataref, Json::object()}}),
       .count = 2,
       .source = kFallback,
       .reading = 1.0},
      {.name = "fresh NaN",
       .profile = "c750",
       .reported = 1,
       .freshness = entry(kNaN),
       .count = 2,
       .source = kFallback,
       .reading = 1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    if (row.reported) raw[dataref] = *row.reported;
    if (row.freshness) raw["_field_freshness"] = *row.freshness;
    const auto result = resolve_generic_xplane_engine_count(raw, row.profile);
    // The fresh and the stale row for the same profile both give 3, because the report and the
    // profile agree. Just the source tells them apart, so checking the count alone would miss a
    // stale report being used.
    EXPECT_EQ(result.count, row.count);
    EXPECT_EQ(result.source, row.source);
    EXPECT_EQ(result.reported, row.reading);
  }
  // A null payload isn't an object, so there is nothing to look up; it must behave like one
  // without the dataref and give the profile's count.
  const auto from_nothing = resolve_generic_xplane_engine_count(Json(), "felis_b742");
  EXPECT_EQ(from_nothing.count, 4);
  EXPECT_EQ(from_nothing.source, kFallback);
}

// For X-Plane the engine count shapes the lists and the number of records but isn't written to the
// sample, so the 7 stays. The profile gives four engines, hence 11 + 3 * 4 + 17 = 40 records. The
// reading at dataref index [3] lands in the fourth place of the list and is named engine 4, with
// the first three present and unset.
TEST(CommonSensorEngines, XPlaneLeavesTheSampleEngineCountAlone) {
  TelemetrySample sample("xplane", 1.0);
  sample.engine_count = 7;
  Json raw = object({{"sim/cockpit2/ice/ice_inlet_heat_on_per_engine[3]", 1}});
  apply_common_sensor_foundation(sample, raw, "xplane", "Felis742");
  EXPECT_EQ(sample.engine_count, 7);
  EXPECT_EQ(sample.common_sensor_evidence.to_json().size(), 40u);
  EXPECT_EQ(sample.engine_anti_ice_by_engine, (Flags{std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_EQ(contract(sample, "engine_anti_ice_4")["selected_source"],
            "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[3]");
}

// ---------------------------------------------------------------------------------------
// MSFS and X-Plane generic sources

struct AutobrakeRow {
  const char* name;
  const char* sim;
  Json value;
  std::optional<std::string> mode;
};

TEST(CommonSensorAutobrake, TextAndNumericSelectorValues) {
  // Words are trimmed, compared without case and brought to one vocabulary, so "MED" and "MaXiMuM"
  // become "medium" and "max". Numbers are accepted from X-Plane alone, where they must be whole
  // and within range: 2.5 lies between two modes and is refused, not rounded. A digit sent as text
  // is refused for both simulators, since text is looked up among the words and never read as a
  // number.
  const std::vector<AutobrakeRow> rows = {
      {"msfs text in capitals", "msfs", "MAX", "max"},
      {"msfs text with blanks", "msfs", " rto ", "rto"},
      {"msfs med", "msfs", "MED", "medium"},
      {"msfs none", "msfs", "none", "off"},
      {"msfs maximum", "msfs", "MaXiMuM", "max"},
      {"msfs digit text", "msfs", "2", std::nullopt},
      {"msfs unknown word", "msfs", "auto", std::nullopt},
      {"msfs number", "msfs", 1, std::nullopt},
      {"msfs zero", "msfs", 0, std::nullopt},
      {"msfs boolean", "msfs", true, std::nullopt},
      {"xplane 0", "xplane", 0, "off"},
      {"xplane 1", "xplane", 1, "rto"},
      {"xplane 2.0", "xplane", 2.0, "low"},
      {"xplane 3", "xplane", 3, "medium"},
      {"xplane 4", "xplane", 4, "max"},
      {"xplane minus zero", "xplane", -0.0, "off"},
      {"xplane true", "xplane", true, "rto"},
      {"xplane false", "xplane", false, "off"},
      {"xplane text", "xplane", " Low ", "low"},
      {"xplane digit text", "xplane", "2", std::nullopt},
      {"xplane fraction", "xplane", 2.5, std::nullopt},
      {"xplane 5", "xplane", 5, std::nullopt},
      {"xplane -1", "xplane", -1, std::nullopt},
      {"xplane NaN", "xplane", kNaN, std::nullopt},
      {"xplane huge", "xplane", 1e300, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source =
        std::string(row.sim) == "msfs" ? "AUTO BRAKE SWITCH CB" : "sim/cockpit2/switches/auto_brake_level";
    const auto sample = run(row.sim, object({{source, row.value}}));
    EXPECT_EQ(sample.autobrake_mode, row.mode);
    const Json& record = contract(sample, "autobrake_mode");
    EXPECT_EQ(record["support"], row.mode ? "supported" : "unknown");
    EXPECT_EQ(record["reason"], row.mode ? "verified_generic_source" : "generic_source_present_but_invalid");
    EXPECT_EQ(record["selected_source"], row.mode ? Json(source) : Json());
    EXPECT_EQ(record["raw_candidates"][0]["decoded"], row.mode ? Json(*row.mode) : Json());
  }
}

// Fills a range of fields first and then resolves a null payload. Every one of them must end
// unset, even those set to false, because a value with no source behind it in this packet would be
// a leftover. The engine count is the exception: it gets its fallback of 4, since the number of
// records depends on it.
TEST(CommonSensorMsfs, PacketWithoutVariablesAssignsEverythingUnset) {
  TelemetrySample sample("msfs", 1.0);
  sample.autopilot_engaged = true;
  sample.flight_director_left_on = true;
  sample.autothrottle_engaged = false;
  sample.autobrake_mode = "max";
  sample.brake_left_ratio = 0.2;
  sample.wing_anti_ice_on = true;
  sample.probe_heat_on = false;
  sample.engine_count = 2;
  TelemetrySample& same = apply_common_sensor_foundation(sample, Json(), "msfs", "pmdg777");
  EXPECT_EQ(&same, &sample);
  EXPECT_EQ(sample.autopilot_engaged, std::nullopt);
  EXPECT_EQ(sample.flight_director_left_on, std::nullopt);
  EXPECT_EQ(sample.autothrottle_engaged, std::nullopt);
  EXPECT_EQ(sample.autobrake_mode, std::nullopt);
  EXPECT_EQ(sample.brake_left_ratio, std::nullopt);
  EXPECT_EQ(sample.wing_anti_ice_on, std::nullopt);
  EXPECT_EQ(sample.probe_heat_on, std::nullopt);
  EXPECT_EQ(sample.wow, std::nullopt);
  EXPECT_EQ(sample.reverser_deployed, std::nullopt);
  EXPECT_EQ(sample.engine_count, 4);

  // Spells out the full order of the records, not just their names. Derived records stand after
  // the ones they are built from, and the engine groups are written engine by engine, three
  // records at a time, before the aggregate that sums them up.
  std::vector<std::string> expected = {"gear_position_nose",
                                       "gear_position_left",
                                       "gear_position_right",
                                       "gear_in_transit",
                                       "gear_handle_down_common",
                                       "gear_disagreement",
                                       "wow_nose",
                                       "wow_left",
                                       "wow_right",
                                       "wow_disagreement",
                                       "wow_aggregate_evidence"};
  for (int n = 1; n <= 4; ++n) {
    const std::string e = std::to_string(n);
    expected.insert(expected.end(),
                    {"reverser_ratio_engine_" + e, "reverser_deployed_engine_" + e, "engine_anti_ice_" + e});
  }
  expected.insert(expected.end(),
                  {"reverser_aggregate", "autopilot_engaged", "autopilot_1_engaged", "autopilot_2_engaged",
                   "flight_director_left_on", "flight_director_right_on", "autothrottle_engaged", "autobrake_mode",
                   "brake_left_ratio", "brake_right_ratio", "wing_anti_ice_on", "probe_heat_on"});
  ASSERT_TRUE(sample.common_sensor_evidence);
  const Json evidence = sample.common_sensor_evidence.to_json();
  EXPECT_EQ(keys(evidence), expected);
  // Separates the two ways of knowing nothing. A record read straight from a variable is
  // "unsupported" because its source never came, and a derived one is "unavailable" because its
  // inputs were unknown. The profile is written into all of them, which is where the coverage
  // document finds it later.
  for (const auto& [name, record] : evidence.items()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(record["profile"], "pmdg777");
    if (record["source_kind"] == "simconnect_simvar") {
      EXPECT_EQ(record["support"], "unsupported");
      EXPECT_EQ(record["reason"], "generic_source_missing");
    } else {
      EXPECT_EQ(record["support"], "unavailable");
    }
  }
}

// Checks the variables that map straight to one field each. The autopilot isn't in the payload and
// must stay unset, while two switches that report zero give a real false; the difference between
// the two is what a consumer relies on to know if it was told anything.
TEST(CommonSensorMsfs, DirectVariables) {
  const auto sample = run("msfs", object({{"AUTOPILOT FLIGHT DIRECTOR ACTIVE:1", 1},
                                          {"AUTOPILOT FLIGHT DIRECTOR ACTIVE:2", 0},
                                          {"AUTOTHROTTLE ACTIVE", "true"},
                                          {"BRAKE RIGHT POSITION", 100},
                                          {"STRUCTURAL DEICE SWITCH", 0.0},
                                          {"PITOT HEAT", 1.0}}));
  EXPECT_EQ(sample.autopilot_engaged, std::nullopt);  // absent, never false
  EXPECT_EQ(sample.flight_director_left_on, true);
  EXPECT_EQ(sample.flight_director_right_on, false);
  EXPECT_EQ(sample.autothrottle_engaged, true);
  EXPECT_EQ(sample.brake_right_ratio, 1.0);
  EXPECT_EQ(sample.wing_anti_ice_on, false);
  EXPECT_EQ(sample.probe_heat_on, true);
  EXPECT_EQ(contract(sample, "probe_heat_on")["selected_source"], "PITOT HEAT");
}

// The two flight director modes and the five values derived from them. The modes are JSON so that
// rows can send fractions, booleans and text.
struct FlightDirectorRow {
  const char* name;
  std::optional<Json> left;
  std::optional<Json> right;
  std::optional<bool> fd_left, fd_right, ap1, ap2, ap;
};

TEST(CommonSensorXPlane, FlightDirectorModesDriveTheAutopilotChannels) {
  const auto none = std::nullopt;
  // A mode must be 0, 1 or 2. The director is on for 1 and 2, and the autopilot channel on that
  // side is engaged for 2 alone, so mode 1 gives a lit director with the channel off. The combined
  // autopilot is true if either channel is, but false only if both are known to be off: left off
  // with the right one absent stays unset. An unreadable mode makes both values on its side
  // unknown.
  const std::vector<FlightDirectorRow> rows = {
      {.name = "both servos",
       .left = 2,
       .right = 2,
       .fd_left = true,
       .fd_right = true,
       .ap1 = true,
       .ap2 = true,
       .ap = true},
      {.name = "on and off",
       .left = 1,
       .right = 0,
       .fd_left = true,
       .fd_right = false,
       .ap1 = false,
       .ap2 = false,
       .ap = false},
      {.name = "left servos, right absent",
       .left = 2,
       .right = none,
       .fd_left = true,
       .fd_right = none,
       .ap1 = true,
       .ap2 = none,
       .ap = true},
      {.name = "right servos, left absent",
       .left = none,
       .right = 2.0,
       .fd_left = none,
       .fd_right = true,
       .ap1 = none,
       .ap2 = true,
       .ap = true},
      {.name = "left off, right absent",
       .left = 0,
       .right = none,
       .fd_left = false,
       .fd_right = none,
       .ap1 = false,
       .ap2 = none,
       .ap = none},
      {.name = "fractional mode",
       .left = 1.5,
       .right = 1,
       .fd_left = none,
       .fd_right = true,
       .ap1 = none,
       .ap2 = false,
       .ap = none},
      {.name = "mode out of range",
       .left = 3.0,
       .right = none,
       .fd_left = none,
       .fd_right = none,
       .ap1 = none,
       .ap2 = none,
       .ap = none},
      {.name = "boolean reads as one",
       .left = true,
       .right = "2",
       .fd_left = true,
       .fd_right = true,
       .ap1 = false,
       .ap2 = true,
       .ap = true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    if (row.left) raw["sim/cockpit2/autopilot/flight_director_mode"] = *row.left;
    if (row.right) raw["sim/cockpit2/autopilot/flight_director2_mode"] = *row.right;
    const auto sample = run("xplane", raw);
    EXPECT_EQ(sample.flight_director_left_on, row.fd_left);
    EXPECT_EQ(sample.flight_director_right_on, row.fd_right);
    EXPECT_EQ(sample.autopilot_1_engaged, row.ap1);
    EXPECT_EQ(sample.autopilot_2_engaged, row.ap2);
    EXPECT_EQ(sample.autopilot_engaged, row.ap);
    EXPECT_EQ(contract(sample, "flight_director_left_on")["support"], row.fd_left ? "supported" : "unavailable");
    EXPECT_EQ(contract(sample, "autopilot_2_engaged")["support"], row.ap2 ? "supported" : "unavailable");
    const Json& engaged = contract(sample, "autopilot_engaged");
    EXPECT_EQ(engaged["support"], row.ap ? "supported" : "unavailable");
    EXPECT_EQ(engaged["reason"], "decoded_from_generic_fd_servo_mode");
    // Only channel 1 is listed, also when the value came from channel 2.
    ASSERT_EQ(engaged["raw_candidates"].size(), 1u);
    EXPECT_EQ(engaged["raw_candidates"][0]["source"], "autopilot_1_engaged");
    // When a mode arrived but was refused, the reason is found on the mode's own contract. The
    // derived director record just says "unavailable", so whoever looks for the cause has to
    // follow the dependency down to this one.
    if (row.left && !row.fd_left) {
      EXPECT_EQ(contract(sample, "flight_director_left_mode")["reason"], "generic_source_present_but_invalid");
    }
  }
}

// One state word and the flag taken from it. Staleness is a field of its own because it has to be
// written to the freshness map, not to the value.
struct StateWordRow {
  const char* name;
  std::optional<Json> value;
  bool stale;
  std::optional<bool> autothrottle;
  const char* reason;
};

TEST(CommonSensorXPlane, AutothrottleFromTheLowestStateBit) {
  const char* ok = "verified_generic_source";
  const char* invalid = "generic_source_present_but_invalid";
  // The number is cut to an integer and its lowest bit is the answer: 3 is binary 11 and gives
  // true, 2 is binary 10 and gives false, 5.9 is cut to 5 and gives true. A negative odd number
  // such as -3 also has that bit set. A number too large for 64 bits can't be turned into an
  // integer, so it's refused before any bit is looked at.
  const std::vector<StateWordRow> rows = {
      {"zero", 0, false, false, ok},
      {"one", 1, false, true, ok},
      {"two", 2, false, false, ok},
      {"three", 3, false, true, ok},
      {"integer part of 5.9", 5.9, false, true, ok},
      {"negative odd", -3, false, true, ok},
      {"text", "3", false, true, ok},
      {"absent", std::nullopt, false, std::nullopt, "generic_source_missing"},
      {"stale", 1, true, std::nullopt, "generic_source_stale"},
      {"beyond 64 bits", 1e300, false, std::nullopt, invalid},
      {"NaN", kNaN, false, std::nullopt, invalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    if (row.value) raw["sim/cockpit/autopilot/autopilot_state"] = *row.value;
    if (row.stale) set_freshness(raw, "sim/cockpit/autopilot/autopilot_state", fresh_entry(false, 2));
    const auto sample = run("xplane", raw);
    EXPECT_EQ(sample.autothrottle_engaged, row.autothrottle);
    EXPECT_EQ(contract(sample, "xplane_autopilot_state")["reason"], row.reason);
    // The derived record gives the same reason in all the rows, also when the word was absent or
    // stale, because it states the rule and not the outcome. The outcome is on the state word's
    // own contract, checked just above.
    EXPECT_EQ(contract(sample, "autothrottle_engaged")["reason"], "decoded_from_documented_autopilot_state_bit_1");
  }
  const auto sample = run("xplane", object({{"sim/cockpit/autopilot/autopilot_state", 5.9}}));
  // "decoded" holds the integer the bit was taken from, so the record shows both the raw 5.9 and
  // the 5 that was actually used.
  EXPECT_EQ(contract(sample, "xplane_autopilot_state")["raw_candidates"][0]["decoded"], 5);
}

struct ProbeRow {
  const char* name;
  std::optional<Json> pilot;
  std::optional<Json> copilot;
  std::optional<bool> on;
};

TEST(CommonSensorXPlane, ProbeHeatFromEitherSide) {
  // One heated side is enough for true, even if the other is off or unknown. False needs both
  // sides known to be off, so the pilot side off with nothing from the copilot stays unset.
  const std::vector<ProbeRow> rows = {
      {"pilot on, copilot absent", 1, std::nullopt, true},
      {"copilot on, pilot off", 0, 1, true},
      {"both off", 0, 0, false},
      {"pilot off, copilot absent", 0, std::nullopt, std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    if (row.pilot) raw["sim/cockpit2/ice/ice_pitot_heat_on_pilot"] = *row.pilot;
    if (row.copilot) raw["sim/cockpit2/ice/ice_pitot_heat_on_copilot"] = *row.copilot;
    const auto sample = run("xplane", raw);
    EXPECT_EQ(sample.probe_heat_on, row.on);
    const Json& record = contract(sample, "probe_heat_on");
    EXPECT_EQ(record["support"], row.on ? "supported" : "unavailable");
    EXPECT_EQ(record["raw_candidates"][0]["source"], "probe_heat_left");
    EXPECT_EQ(record["raw_candidates"][1]["source"], "probe_heat_right");
    // Looks inside the nested contract to confirm that a side which sent nothing is carried as
    // "unsupported" and isn't dropped from the list. Both sides stay listed in fixed order in all
    // the rows.
    EXPECT_EQ(record["raw_candidates"][1]["value"]["support"], row.copilot ? "supported" : "unsupported");
  }
}

// The payload has one key that no sensor listens to, so it's not empty but gives nothing. The
// fields set beforehand, false ones included, must be cleared. The engine count was not set here
// and must stay unset, because for X-Plane the fallback count isn't written back.
TEST(CommonSensorXPlane, PayloadWithoutGenericDatarefs) {
  TelemetrySample sample("xplane", 1.0);
  sample.autopilot_engaged = false;
  sample.autopilot_1_engaged = false;
  sample.flight_director_right_on = true;
  sample.autothrottle_engaged = true;
  sample.autobrake_mode = "rto";
  sample.brake_right_ratio = 1.0;
  sample.probe_heat_on = true;
  sample.wow_left = true;
  apply_common_sensor_foundation(sample, object({{"sim/other", 1}}), "xplane", "");
  EXPECT_EQ(sample.autopilot_engaged, std::nullopt);
  EXPECT_EQ(sample.autopilot_1_engaged, std::nullopt);
  EXPECT_EQ(sample.flight_director_right_on, std::nullopt);
  EXPECT_EQ(sample.autothrottle_engaged, std::nullopt);
  EXPECT_EQ(sample.autobrake_mode, std::nullopt);
  EXPECT_EQ(sample.brake_right_ratio, std::nullopt);
  EXPECT_EQ(sample.probe_heat_on, std::nullopt);
  EXPECT_EQ(sample.wow_left, std::nullopt);
  EXPECT_EQ(sample.engine_count, std::nullopt);

  const std::vector<std::string> tail = {"reverser_aggregate",
                                         "flight_director_left_mode",
                                         "flight_director_right_mode",
                                         "flight_director_left_on",
                                         "flight_director_right_on",
                                         "autopilot_1_engaged",
                                         "autopilot_2_engaged",
                                         "autopilot_engaged",
                                         "xplane_autopilot_state",
                                         "autothrottle_engaged",
                                         "autobrake_mode",
                                         "brake_left_ratio",
                                         "brake_right_ratio",
                                         "wing_anti_ice_on",
                                         "probe_heat_left",
                                         "probe_heat_right",
                                         "probe_heat_on"};
  const auto names = keys(sample.common_sensor_evidence.to_json());
  ASSERT_EQ(names.size(), 34u);
  // Places 0 to 10 are gear and wheels, 11 to 13 engine 1 and 14 to 16 engine 2, so the 17 names
  // of the tail start at 17 and end at 33. Checking the two ends of the engine block and the tail
  // pins the complete order without listing the first part again.
  EXPECT_EQ(names[11], "reverser_ratio_engine_1");
  EXPECT_EQ(names[16], "engine_anti_ice_2");
  EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(tail.size()), names.end()), tail);
}

// ---------------------------------------------------------------------------------------
// Coverage document

const Json* row_named(const Json& document, const std::string& name) {
  for (const auto& row : document["sensors"]) {
    if (row["name"] == name) return &row;
  }
  ADD_FAILURE() << "no row " << name;
  return nullptr;
}

TEST(CommonSensorCoverage, ProfileApplicabilityGatesSupportedRowsOnly) {
  Json raw = object({{"sim/flightmodel2/gear/on_ground[1]", 1}});
  set_freshness(raw, "sim/flightmodel2/gear/on_ground[1]", fresh_entry(true, 0.04));

  const auto zibo = run("xplane", raw, "zibo");
  const Json declared = serialize_common_sensor_coverage(zibo);
  EXPECT_EQ(keys(declared), (std::vector<std::string>{"sim", "profile", "profile_applicable", "sensors"}));
  EXPECT_EQ(declared["sim"], "xplane");
  EXPECT_EQ(declared["profile"], "zibo");
  EXPECT_EQ(declared["profile_applicable"], true);
  ASSERT_EQ(declared["sensors"].size(), 34u);
  // The rows are sorted by name, unlike the evidence, which keeps the order of resolution. The row
  // itself is the contract's fields in their own order with "name" added at the end, which is why
  // the last key is taken off before the two key lists are compared.
  std::vector<std::string> names;
  for (const auto& row : declared["sensors"]) names.push_back(row["name"].get<std::string>());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  const Json* wow_left = row_named(declared, "wow_left");
  ASSERT_NE(wow_left, nullptr);
  auto row_keys = keys(*wow_left);
  EXPECT_EQ(row_keys.back(), "name");
  row_keys.pop_back();
  EXPECT_EQ(row_keys, keys(contract(zibo, "wow_left")));
  EXPECT_EQ((*wow_left)["support"], "supported");
  EXPECT_EQ(serialize_common_sensor_coverage(zibo), declared);  // reads only

  // The same payload under a profile that isn't declared. A supported row is lowered to "unknown"
  // with no confidence and a reason of its own, but the source, the freshness and the candidates
  // stay, so it can still be seen what was read. "support" keeps its place as the third key, which
  // shows that it's overwritten and not removed and added again.
  const auto undeclared_sample = run("xplane", raw, "Some_Addon");
  const Json undeclared = serialize_common_sensor_coverage(undeclared_sample);
  EXPECT_EQ(undeclared["profile"], "some_addon");
  EXPECT_EQ(undeclared["profile_applicable"], false);
  const Json* demoted = row_named(undeclared, "wow_left");
  ASSERT_NE(demoted, nullptr);
  EXPECT_EQ(keys(*demoted)[2], "support");
  EXPECT_EQ((*demoted)["support"], "unknown");
  EXPECT_EQ((*demoted)["confidence"], "none");
  EXPECT_EQ((*demoted)["reason"], "profile_runtime_applicability_not_declared");
  EXPECT_EQ((*demoted)["selected_source"], "sim/flightmodel2/gear/on_ground[1]");
  EXPECT_EQ((*demoted)["freshness"], "fresh:0.040s");
  EXPECT_EQ((*demoted)["raw_candidates"], contract(undeclared_sample, "wow_left")["raw_candidates"]);
  // A row that was not supported to begin with has nothing to lower. It keeps its word and its
  // reason, so the original cause isn't hidden behind the one about the profile.
  const Json* autobrake = row_named(undeclared, "autobrake_mode");
  ASSERT_NE(autobrake, nullptr);
  EXPECT_EQ((*autobrake)["support"], "unsupported");
  EXPECT_EQ((*autobrake)["reason"], "generic_source_missing");
}

TEST(CommonSensorCoverage, MsfsRowsOfEverySupportWord) {
  const Json raw = object({{"AUTOPILOT MASTER", 1},
                           {"AUTO BRAKE SWITCH CB", 1},
                           {"GEAR IS ON GROUND:0", 0},
                           {"GEAR IS ON GROUND:1", 1},
                           {"GEAR IS ON GROUND:2", 1}});
  // One payload that produces all five support words. Wheels at 0, 1 and 1 have both mains down,
  // so the aggregate is supported, while the nose differs and makes the disagreement conflicted.
  // The autobrake is sent as a number, which MSFS text selectors don't accept, so it's "unknown".
  // No leg positions were sent, so transit is unavailable.
  const std::vector<std::pair<std::string, std::string>> expected_support = {
      {"autopilot_engaged", "supported"}, {"wow_aggregate_evidence", "supported"}, {"autobrake_mode", "unknown"},
      {"gear_in_transit", "unavailable"}, {"autopilot_1_engaged", "unsupported"},  {"wow_disagreement", "conflicted"}};
  const Json declared = serialize_common_sensor_coverage(run("msfs", raw, "pmdg737"));
  // The profile used here is declared for X-Plane, as the test above shows, but not for MSFS.
  // Applicability therefore belongs to the pair of simulator and profile, not to the profile's
  // name alone.
  const Json undeclared = serialize_common_sensor_coverage(run("msfs", raw, "zibo"));
  EXPECT_EQ(declared["profile_applicable"], true);
  EXPECT_EQ(undeclared["profile_applicable"], false);
  for (const auto& [name, support] : expected_support) {
    SCOPED_TRACE(name);
    const Json* kept = row_named(declared, name);
    const Json* gated = row_named(undeclared, name);
    ASSERT_TRUE(kept && gated);
    EXPECT_EQ((*kept)["support"], support);
    EXPECT_EQ((*gated)["support"], support == "supported" ? "unknown" : support);
    if (support != "supported") {
      EXPECT_EQ((*gated)["reason"], (*kept)["reason"]);
    }
  }
}

// A step's own typed record (not a contract) is read through its mapping form.
struct StepRecordForCoverage {
  std::string support;
  [[nodiscard]] std::size_t held_bytes() const noexcept { return ::flyvane_v2::held_value_bytes(support); }
  [[nodiscard]] Json to_json() const { return object({{"profile", "zibo"}, {"support", support}}); }
};

TEST(CommonSensorCoverage, TypedStepRecordsRowByTheirMapping) {
  CommonSensorEvidence evidence;
  // Stored in the order z, a. The coverage document must list them as a, z, while the evidence
  // itself still writes them as they were set, so sorting works on the rows and doesn't reorder
  // the record. The profile comes out of the records' own mappings, since the sample was never
  // resolved with one.
  evidence.set("z_step", Evidence::of(StepRecordForCoverage{"supported"}));
  evidence.set("a_step", Evidence::of(StepRecordForCoverage{"unknown"}));
  TelemetrySample sample("xplane", 1.0);
  sample.common_sensor_evidence = Evidence::of(std::move(evidence));
  const Json document = serialize_common_sensor_coverage(sample);
  EXPECT_EQ(pyjson::dumps(document),
            R"({"sim": "xplane", "profile": "zibo", "profile_applicable": true, "sensors": [)"
            R"({"profile": "zibo", "support": "unknown", "name": "a_step"}, )"
            R"({"profile": "zibo", "support": "supported", "name": "z_step"}]})");
  EXPECT_EQ(pyjson::dumps(sample.common_sensor_evidence.to_json()),
            R"({"z_step": {"profile": "zibo", "support": "supported"}, )"
            R"("a_step": {"profile": "zibo", "support": "unknown"}})");
}

TEST(CommonSensorCoverage, EmptyAndForeignEvidence) {
  // Without evidence there is no profile to read, so "default" is used. It counts as applicable
  // for the two handled simulators and not for the third; the first letter is enough to pick that
  // one out among these three names.
  for (const char* sim : {"msfs", "xplane", "p3d"}) {
    SCOPED_TRACE(sim);
    const Json document = serialize_common_sensor_coverage(TelemetrySample(sim, 1.0));
    EXPECT_EQ(pyjson::dumps(document), std::string(R"({"sim": ")") + sim + R"(", "profile": "default", )" +
                                           R"("profile_applicable": )" + (sim[0] == 'p' ? "false" : "true") +
                                           R"(, "sensors": []})");
  }

  // The simulator's name is written back as the sample has it, capitals included, while the check
  // for applicability ignores case. The records are given as b, a and come out sorted as a, b.
  TelemetrySample upper("XPlane", 1.0);
  upper.common_sensor_evidence = object({{"b", object({{"profile", "zibo"}, {"support", "supported"}})},
                                         {"a", object({{"profile", "zibo"}, {"support", "supported"}})}});
  const Json document = serialize_common_sensor_coverage(upper);
  EXPECT_EQ(document["sim"], "XPlane");
  EXPECT_EQ(document["profile_applicable"], true);
  EXPECT_EQ(document["sensors"][0]["name"], "a");
  EXPECT_EQ(document["sensors"][1]["name"], "b");

  // An empty profile text is treated like no profile and becomes "default", which is applicable
  // here, so the row keeps "supported".
  TelemetrySample empty_profile("msfs", 1.0);
  empty_profile.common_sensor_evidence = object({{"x", object({{"profile", ""}, {"support", "supported"}})}});
  EXPECT_EQ(serialize_common_sensor_coverage(empty_profile)["profile"], "default");
  EXPECT_EQ(serialize_common_sensor_coverage(empty_profile)["sensors"][0]["support"], "supported");

  // Evidence from elsewhere may hold anything. A member that isn't a mapping still gets a row,
  // with just its name; a mapping keeps its members and has the name added last. Since no member
  // names a profile, the default applies and nothing is lowered.
  TelemetrySample foreign("msfs", 1.0);
  foreign.common_sensor_evidence = object({{"x", 5}, {"y", object({{"support", "supported"}})}});
  const Json foreign_document = serialize_common_sensor_coverage(foreign);
  EXPECT_EQ(foreign_document["profile"], "default");
  EXPECT_EQ(pyjson::dumps(foreign_document["sensors"]), R"([{"name": "x"}, {"support": "supported", "name": "y"}])");

  // A list has no named members, so it yields no rows at all. The document still has to be
  // complete, with an empty "sensors" list.
  TelemetrySample not_mapping("msfs", 1.0);
  not_mapping.common_sensor_evidence = Json::array({1, 2});
  EXPECT_EQ(serialize_common_sensor_coverage(not_mapping)["sensors"], Json::array());

  // A profile that isn't text is turned into text, 5 into "5", and is then looked up like any
  // other name. It isn't declared, so the supported row is lowered to "unknown".
  TelemetrySample numeric_profile("msfs", 1.0);
  numeric_profile.common_sensor_evidence = object({{"x", object({{"profile", 5}, {"support", "supported"}})}});
  const Json numeric_document = serialize_common_sensor_coverage(numeric_profile);
  EXPECT_EQ(numeric_document["profile"], "5");
  EXPECT_EQ(numeric_document["profile_applicable"], false);
  EXPECT_EQ(numeric_document["sensors"][0]["support"], "unknown");
}

// A contract text moved over another, kept or owned either way, reads as the one moved in.
TEST(ContractText, MovedOverAnotherReadsAsTheOneMovedIn) {
  const std::string owned_word = std::string("generic_source_") + "owned_reason_longer_than_inline";
  // Makes either a kept text, which views a static literal, or an owned one with its own copy of a
  // word named long enough to need the heap. The literal has static storage, so the view stays
  // valid after the lambda returns.
  const auto make = [&](bool kept) {
    return kept ? ContractText::kept("verified_generic_source") : ContractText(std::string(owned_word));
  };
  for (const bool target_kept : {true, false}) {
    for (const bool source_kept : {true, false}) {
      ContractText text = make(target_kept);
      // make returns a temporary, so this is the move assignment. Going through all four pairs
      // covers the cases where the target must release its own buffer first, where it had none,
      // and where the source has a buffer to hand over or just a view.
      text = make(source_kept);
      EXPECT_EQ(text.view(), source_kept ? std::string_view("verified_generic_source") : std::string_view(owned_word))
          << target_kept << source_kept;
      EXPECT_EQ(pyjson::dumps(text.to_json()), source_kept ? R"("verified_generic_source")" : '"' + owned_word + '"');
    }
  }
}


// Each way a contract text holds its text (a static view, in place, on the heap; an empty
// one), copied, moved and written over by each other way: every text reads, writes and
// counts as what it was given, a moved-from text is empty, and none is freed twice or left
// behind (the sanitizer build checks the heap).
TEST(ContractText, EachHoldingReadsAndCountsAsGivenThroughCopiesMovesAndAssignments) {
  // Static because a kept text stores the view and not a copy: the characters have to outlive all
  // the texts made from them. It also lets the lambda without captures below use it, and gives a
  // fixed address to compare with.
  static constexpr std::string_view kKeptWord = "verified_generic_source";
  const std::string in_place(ContractText::kInPlace, 'p');       // the longest kept in place
  const std::string on_heap(ContractText::kInPlace + 1, 'h');    // the shortest on the heap
  const std::string quoted = "a \"quoted\" text past the room";  // written escaped
  // Describes one way of holding a text. make builds a new one on each call, because the tests
  // move from and write over what they get. text views the strings declared above, which outlive
  // the table. A null json means that the text needs no escaping and is written between quotes as
  // it stands.
  struct Kind {
    const char* name;
    std::function<ContractText()> make;
    std::string_view text;
    std::size_t held;  // heap bytes
    bool kept;
    const char* json;
  };
  // The lengths kInPlace and kInPlace + 1 sit on either side of the border, so the first must
  // report no heap bytes and the second exactly its own length. The quoted text is counted by its
  // 29 characters, not by the longer escaped form. The empty row has to stay first, since it's
  // taken from the front as the expected state of a moved-from text.
  const std::vector<Kind> kinds = {
      {"empty", [] { return ContractText(); }, "", 0, false, R"("")"},
      {"kept", [] { return ContractText::kept(kKeptWord); }, kKeptWord, 0, true, R"("verified_generic_source")"},
      {"short", [] { return ContractText("fresh:0.016s"); }, "fresh:0.016s", 0, false, R"("fresh:0.016s")"},
      {"in place", [&] { return ContractText(in_place); }, in_place, 0, false, nullptr},
      {"heap", [&] { return ContractText(on_heap); }, on_heap, on_heap.size(), false, nullptr},
      {"quoted", [&] { return ContractText(std::string_view(quoted)); }, quoted, quoted.size(), false,
       R"("a \"quoted\" text past the room")"},
  };
  // Checks one text against a description in all the ways it can be read. The JSON is produced
  // twice, directly through the writer and by way of a Json value, and the two must agree, because
  // either may end up in the written evidence.
  const auto expect_reads_as = [](const ContractText& text, const Kind& kind, const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(text.view(), kind.text);
    EXPECT_TRUE(text == kind.text);
    EXPECT_EQ(text.empty(), kind.text.empty());
    EXPECT_EQ(text.held_bytes(), kind.held);
    EXPECT_EQ(text.is_kept(), kind.kept);
    pyjson::TextWriter writer;
    text.write_json(writer);
    const std::string json = kind.json != nullptr ? std::string(kind.json) : '"' + std::string(kind.text) + '"';
    EXPECT_EQ(writer.take(), json);
    EXPECT_EQ(pyjson::dumps(text.to_json()), json);
  };
  const Kind& empty = kinds.front();
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ContractText made = kind.make();
    expect_reads_as(made, kind, "made");
    if (kind.kept) {
      // Equal characters would not prove that nothing was copied; equal addresses do. This is what
      // sets a kept text apart from a short one held in place, as both report zero heap bytes.
      EXPECT_EQ(made.view().data(), kKeptWord.data()) << "a kept text is the static text itself";
    }
    ContractText copy(made);
    expect_reads_as(copy, kind, "copy");
    expect_reads_as(made, kind, "copied from");
    ContractText moved(std::move(copy));
    expect_reads_as(moved, kind, "moved");
    expect_reads_as(copy, empty, "moved from");  // NOLINT(bugprone-use-after-move): left empty
    // Goes through a const reference so that this is the copy assignment with the same object on
    // both sides. An assignment that released the old buffer before copying would read from freed
    // memory here.
    const ContractText& alias = moved;
    moved = alias;
    expect_reads_as(moved, kind, "assigned to itself");
    const std::size_t from = kind.text.empty() ? 0 : 1;
    // Writes a text from a view into its own characters, shifted by one, so source and target
    // overlap. The copy has to cope with that, whether the characters are in place or on the heap.
    // The empty text starts at 0, because substr(1) on an empty view throws. For the shortest heap
    // text the result is one shorter and just fits in place.
    moved.assign_copy(moved.view().substr(from));
    EXPECT_EQ(moved.view(), kind.text.substr(from)) << "a part of itself";
    // Puts all six kinds over all six, the same kind included, with a new target each time. The
    // copied and the moved case use different sources: made has to stay whole for the following
    // rounds, so the move takes one built for the purpose.
    for (const Kind& over : kinds) {
      const std::string step = std::string("over ") + over.name;
      ContractText copied_over = over.make();
      copied_over = made;
      expect_reads_as(copied_over, kind, step + ", copied");
      ContractText moved_over = over.make();
      ContractText source = kind.make();
      moved_over = std::move(source);
      expect_reads_as(moved_over, kind, step + ", moved");
      expect_reads_as(source, empty, step + ", moved from");  // NOLINT(bugprone-use-after-move)
      ContractText written_over = over.make();
      written_over.assign_copy(kind.text);
      // A copy owns its text: a static word written so is held, not viewed.
      const std::size_t held = kind.text.size() > ContractText::kInPlace ? kind.text.size() : 0;
      const Kind owned{kind.name, nullptr, kind.text, held, false, kind.json};
      expect_reads_as(written_over, owned, step + ", written");
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::core
