/*
 * Tests the per-engine sensor record built for a telemetry sample from one simulator packet. The
 * first group takes the shared helpers singly: raw-value lookup, freshness reading, the header
 * with its generation block, and the binding that restamps a finished record. The MSFS and X-Plane
 * groups run a packet through the matching apply function and read the record back as JSON. The
 * apply call reads the engine count, diagnostics and state evidence from the sample, so tests set
 * those first; stamping and then binding come after it. Many expectations compare key order or
 * dumped text, so the record's layout is under test as well as its values.
 */
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

namespace frame = evidence_frame;

// Passed to the MSFS apply function as its conversion factor, so the kg/h figures expected below
// follow from it: 2000 pounds per hour gives 907.18474.
constexpr double kLbToKg = 0.45359237;

// Goes through pyjson because some packets below hold bare NaN or Infinity, which strict JSON
// cannot express. A text that does not parse is reported as a non-fatal failure and gives an empty
// object, so the calling test runs on and may fail again on missing readings.
Json sensor_packet(const std::string& text) {
  auto parsed = pyjson::parse(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return std::move(parsed).value_or(Json::object());
}

using ::flyvane_v2::test::keys_of;

using Reals = std::vector<std::optional<double>>;

// With allow_nan off, a successful try_dumps shows that a record holds no NaN or infinity as a
// number; such readings must have become text or null before.
pyjson::DumpsOptions strict_json() {
  pyjson::DumpsOptions options;
  options.allow_nan = false;
  return options;
}

// ---- frame -------------------------------------------------------------------------------

TEST(EvidenceFrame, FiniteAndJsonRawKeepBooleansTextAndNonFiniteApart) {
  const double inf = std::numeric_limits<double>::infinity();
  // finite is what a reader that takes numbers only gives; json_raw is what the record stores.
  // They part on NaN and the infinities, which give no number for calculations but a text such as
  // "-Infinity" in the record.
  struct Case {
    const char* name;
    Json value;
    std::optional<double> finite;
    Json json_raw;
  };
  // The unsigned maximum, 2^64 - 1, has no exact double. The literal 18446744073709551615.0 rounds
  // to 2^64 as the conversion does, so the two compare equal, while the stored form must stay the
  // exact integer. The text "12" is not converted, and true does not count as 1.
  const std::vector<Case> cases = {
      {"integer", 3, 3.0, 3},
      {"float", 2.5, 2.5, 2.5},
      {"huge unsigned", std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0,
       std::numeric_limits<std::uint64_t>::max()},
      {"boolean", true, std::nullopt, true},
      {"numeric text", "12", std::nullopt, "12"},
      {"null", nullptr, std::nullopt, nullptr},
      {"list", Json::array({1}), std::nullopt, Json::array({1})},
      {"NaN", std::nan(""), std::nullopt, "NaN"},
      {"infinity", inf, std::nullopt, "Infinity"},
      {"negative infinity", -inf, std::nullopt, "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_readers::finite(c.value, json_readers::kNumbersOnly), c.finite);
    const Json raw = frame::json_raw(c.value);
    EXPECT_EQ(raw, c.json_raw);
    EXPECT_EQ(raw.type(), c.json_raw.type());  // an integer stays an integer
  }
}

// A value written over the one a refilled slot held reads as json_raw gives it, type
// included, whatever the slot held before.
TEST(EvidenceFrame, AssignJsonRawOverAHeldValueGivesJsonRaw) {
  const double inf = std::numeric_limits<double>::infinity();
  // The held values cover null, float, signed, unsigned, boolean, text and list, because a write
  // into a used slot has to change its type when the new value is of another kind.
  const std::vector<Json> held = {nullptr, 1.5, 7, std::numeric_limits<std::uint64_t>::max(), false, "text",
                                  Json::array({1})};
  // The unsigned maximum less one differs from the held maximum by 1, yet both round to the same
  // double, so a comparison made on doubles would take the slot as already up to date. NaN and
  // infinity must arrive as text even where the slot held a float.
  const std::vector<Json> values = {2.5,
                                    -0.0,
                                    std::nan(""),
                                    inf,
                                    -3,
                                    std::numeric_limits<std::uint64_t>::max() - 1,
                                    true,
                                    "12",
                                    nullptr,
                                    Json::array({2})};
  for (const Json& before : held) {
    for (const Json& value : values) {
      SCOPED_TRACE(before.dump() + " <- " + pyjson::dumps(value));
      Json slot = before;
      frame::assign_json_raw(slot, value);
      const Json expected = frame::json_raw(value);
      EXPECT_EQ(slot, expected);
      EXPECT_EQ(slot.type(), expected.type());
      // -0.0 equals 0.0 in a comparison, so the checks above would pass with the sign lost. NaN
      // and infinity do not get here, as their expected form is text.
      if (expected.is_number_float()) {
        EXPECT_EQ(std::signbit(slot.get<double>()), std::signbit(expected.get<double>()));
      }
    }
  }
}

TEST(EvidenceFrame, RawValuePrefersTheExactKeyThenFoldsCase) {
  // The key with a trailing space has the asked-for case, and its 9 would come back if keys were
  // trimmed before the exact match. The N2 pair has null under the exact key and 50 under another
  // spelling, which must not be used as a substitute.
  const Json raw = sensor_packet(R"({"Turb Eng N1:1": 1, "TURB ENG N1:1 ": 9, "turb eng n1:1": 2,
    "TURB ENG N2:1": null, "turb eng n2:1": 50, "STRASSE": 7})");
  EXPECT_EQ(frame::raw_value(raw, "TURB ENG N1:1"), 1);  // first caseless match in packet order
  EXPECT_EQ(frame::raw_value(raw, "turb eng n1:1"), 2);  // exact key wins
  EXPECT_TRUE(frame::raw_value(raw, "TURB ENG N2:1").is_null());  // present null ends the search
  EXPECT_EQ(frame::raw_value(raw, "straße"), 7);  // full case folding: ß folds to ss
  EXPECT_TRUE(frame::raw_value(raw, "TURB ENG N1:2").is_null());
  EXPECT_TRUE(frame::raw_value(Json::array({1}), "x").is_null());
  EXPECT_TRUE(frame::raw_value(Json(nullptr), "x").is_null());
}

// Sequences and generations in evidence read with the non-negative whole-number rule.
TEST(EvidenceFrame, WholeCountsOnly) {
  struct Case {
    Json value;
    std::optional<std::int64_t> expected;
  };
  // 17.0 is accepted because its value is whole, while 2.5, the text "17" and true are refused.
  // 1e300 and the unsigned maximum are whole but do not fit a signed 64-bit count, so they must
  // give no value instead of a wrapped one.
  const std::vector<Case> cases = {{0, 0},          {17, 17},           {17.0, 17},          {-1, std::nullopt},
                                   {2.5, std::nullopt}, {true, std::nullopt}, {"17", std::nullopt}, {nullptr, std::nullopt},
                                   {std::nan(""), std::nullopt}, {1e300, std::nullopt},
                                   {std::numeric_limits<std::uint64_t>::max(), std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(json_readers::integer(c.value, json_readers::kNonNegativeWholeNumbers), c.expected);
  }
}

TEST(EvidenceFrame, HeaderReadsTheRawPacketByExactKey) {
  // Three fields take their second key here. listener_packet_sequence is 0, so 17 is used;
  // source_generation is 0, so connector_source_generation gives 3; profile_generation is absent,
  // since PROFILE_GENERATION differs in case, so the adapter hint gives 5 and not 9. The sensor
  // lookup, by contrast, folds case.
  const Json raw = sensor_packet(R"({"connector_sent_at_utc": "2024-05-01T10:00:00Z", "connector_instance_id": "conn-7",
    "connector_packet_sequence": 41, "source_packet_sequence": 40, "listener_packet_sequence": 0,
    "msfs_listener_packet_sequence": 17, "source_generation": 0, "connector_source_generation": 3,
    "aircraft_identity_generation": 2, "PROFILE_GENERATION": 9, "runtime_adapter_hint_generation": 5})");
  const Json header = frame::record_header(ENGINE_SENSOR_EVIDENCE_SCHEMA, "msfs", "", raw).to_json();
  // The empty profile argument is written as "default". Comparing dumped text checks the order of
  // the keys and the integer form of the counts too.
  EXPECT_EQ(pyjson::dumps(header),
            R"({"schema": "flyvane_v2.engine_sensor_evidence.v1", "simulator": "msfs", "profile": "default", )"
            R"("observed_at": "2024-05-01T10:00:00Z", "generation": {"connector_instance_id": "conn-7", )"
            R"("connector_packet_sequence": 41, "source_packet_sequence": 40, "listener_packet_sequence": 17, )"
            R"("source_generation": 3, "aircraft_identity_generation": 2, "profile_generation": 5}})");

  // This order differs from the common one by a single move: listener_packet_sequence comes before
  // source_packet_sequence.
  const Json weight_order =
      frame::generation_block_from_raw(raw, frame::GenerationKeyOrder::listener_first).to_json();
  EXPECT_EQ(keys_of(weight_order),
            (std::vector<std::string>{"connector_instance_id", "connector_packet_sequence", "listener_packet_sequence",
                                      "source_packet_sequence", "source_generation", "aircraft_identity_generation",
                                      "profile_generation"}));

  // Stamps read once give every builder the header it would read itself, in its order.
  const frame::RawStamps stamps = frame::raw_stamps(raw);
  for (const auto order : {frame::GenerationKeyOrder::common, frame::GenerationKeyOrder::listener_first}) {
    EXPECT_EQ(pyjson::dumps(frame::record_header(ENGINE_SENSOR_EVIDENCE_SCHEMA, "xplane", "zibo", raw, order, &stamps)
                                .to_json()),
              pyjson::dumps(frame::record_header(ENGINE_SENSOR_EVIDENCE_SCHEMA, "xplane", "zibo", raw, order).to_json()));
  }
}

TEST(EvidenceFrame, GenerationValuesThatAreNoWholeCountsAreNull) {
  struct Case {
    const char* name;
    const char* raw;
    const char* key;
    Json expected;
  };
  // A 0 can end in two ways. listener_packet_sequence has a second key, so its 0 hands over, and
  // if that key is absent the result is null. aircraft_identity_generation has no second key, so
  // its 0 stays. A first value that is unusable but not false-like, such as -1 or true, stops the
  // search: the 5 or 9 behind it is not read and the field is null.
  const std::vector<Case> cases = {
      {"zero sequence without fallback", R"({"listener_packet_sequence": 0})", "listener_packet_sequence", nullptr},
      {"zero falls to a zero fallback", R"({"listener_packet_sequence": 0, "msfs_listener_packet_sequence": 0})",
       "listener_packet_sequence", 0},
      // Only a false-valued first key (absent, null, 0, "", false) hands over to the second.
      {"negative first hides the second", R"({"source_generation": -1, "connector_source_generation": 5})",
       "source_generation", nullptr},
      {"boolean first hides the second", R"({"listener_packet_sequence": true, "msfs_listener_packet_sequence": 9})",
       "listener_packet_sequence", nullptr},
      {"false first gives way", R"({"profile_generation": false, "runtime_adapter_hint_generation": 4})",
       "profile_generation", 4},
      {"boolean is no count", R"({"aircraft_identity_generation": true})", "aircraft_identity_generation", nullptr},
      {"text is no count", R"({"connector_packet_sequence": "12"})", "connector_packet_sequence", nullptr},
      {"fraction is no count", R"({"source_packet_sequence": 2.5})", "source_packet_sequence", nullptr},
      {"whole float is a count", R"({"source_packet_sequence": 12.0})", "source_packet_sequence", 12},
      {"zero without fallback key stays", R"({"aircraft_identity_generation": 0})", "aircraft_identity_generation", 0},
      {"NaN instance id is stored as text", R"({"connector_instance_id": NaN})", "connector_instance_id", "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json block = frame::generation_block_from_raw(sensor_packet(c.raw)).to_json();
    EXPECT_EQ(block[c.key], c.expected);
    EXPECT_EQ(block[c.key].type(), c.expected.type());
  }
  // A profile that is not empty is kept as given, with its spaces and upper case, and an infinite
  // send time is stored as text. A packet without generation keys still gives the block its seven
  // keys, with null values, so the layout does not change.
  EXPECT_EQ(frame::record_header("s", "xplane", " Felis_TU154 ", sensor_packet(R"({"connector_sent_at_utc": Infinity})"))
                .to_json()
                .dump(),
            R"({"schema":"s","simulator":"xplane","profile":" Felis_TU154 ","observed_at":"Infinity","generation":)"
            R"({"connector_instance_id":null,"connector_packet_sequence":null,"source_packet_sequence":null,)"
            R"("listener_packet_sequence":null,"source_generation":null,"aircraft_identity_generation":null,)"
            R"("profile_generation":null}})");
}

TEST(EvidenceFrame, XPlaneObservationReadsTheFreshnessEntry) {
  const std::string key = "sim/flightmodel2/engines/EGT_deg_cel[0]";
  struct Case {
    const char* name;
    const char* payload;
    Json value;
    std::optional<double> number;
    bool fresh;
    bool generation_match;
    std::optional<std::string> reason;
    Json entry;
  };
  const Json fresh_entry = {{"fresh", true}, {"age_sec", 0.2}};
  // Without a usable freshness map a value counts as fresh and of the current generation. Once
  // there is a map, a present value needs its own entry, or it is neither fresh nor of this
  // generation; an absent value without entry raises no objection. In an entry, fresh must be the
  // boolean true: 1 fails and gets the reason "stale" when none is given.
  // source_generation_mismatch clears generation_match, while identity_changed clears only fresh.
  const std::vector<Case> cases = {
      {.name = "no freshness map, present",
       .payload = R"({"K": 500})",
       .value = 500,
       .number = 500.0,
       .fresh = true,
       .generation_match = true,
       .reason = std::nullopt,
       .entry = Json::object()},
      {.name = "no freshness map, absent",
       .payload = R"({})",
       .value = nullptr,
       .number = std::nullopt,
       .fresh = true,
       .generation_match = true,
       .reason = std::nullopt,
       .entry = Json::object()},
      {.name = "freshness map not a mapping",
       .payload = R"({"K": 500, "_field_freshness": [1]})",
       .value = 500,
       .number = 500.0,
       .fresh = true,
       .generation_match = true,
       .reason = std::nullopt,
       .entry = Json::object()},
      {.name = "present without entry",
       .payload = R"({"K": 500, "_field_freshness": {}})",
       .value = 500,
       .number = 500.0,
       .fresh = false,
       .generation_match = false,
       .reason = "freshness_evidence_missing",
       .entry = Json::object()},
      {.name = "absent without entry",
       .payload = R"({"_field_freshness": {}})",
       .value = nullptr,
       .number = std::nullopt,
       .fresh = true,
       .generation_match = true,
       .reason = std::nullopt,
       .entry = Json::object()},
      {.name = "fresh entry",
       .payload = R"({"K": 500, "_field_freshness": {"K": {"fresh": true, "age_sec": 0.2}}})",
       .value = 500,
       .number = 500.0,
       .fresh = true,
       .generation_match = true,
       .reason = std::nullopt,
       .entry = fresh_entry},
      {.name = "fresh given as 1 without reason",
       .payload = R"({"K": 500, "_field_freshness": {"K": {"fresh": 1}}})",
       .value = 500,
       .number = 500.0,
       .fresh = false,
       .generation_match = true,
       .reason = "stale",
       .entry = Json{{"fresh", 1}}},
      {.name = "source generation mismatch",
       .payload = R"({"K": 500, "_field_freshness": {"K": {"fresh": false, "reason": "source_generation_mismatch"}}})",
       .value = 500,
       .number = 500.0,
       .fresh = false,
       .generation_match = false,
       .reason = "source_generation_mismatch",
       .entry = Json{{"fresh", false}, {"reason", "source_generation_mismatch"}}},
      {.name = "identity change keeps the generation",
       .payload = R"({"K": 500, "_field_freshness": {"K": {"fresh": false, "reason": "identity_changed"}}})",
       .value = 500,
       .number = 500.0,
       .fresh = false,
       .generation_match = true,
       .reason = "identity_changed",
       .entry = Json{{"fresh", false}, {"reason", "identity_changed"}}},
      {.name = "non-text reason",
       .payload = R"({"K": "hot", "_field_freshness": {"K": {"fresh": false, "reason": 7}}})",
       .value = "hot",
       .number = std::nullopt,
       .fresh = false,
       .generation_match = true,
       .reason = "7",
       .entry = Json{{"fresh", false}, {"reason", 7}}},
      {.name = "entry that is no mapping",
       .payload = R"({"K": 500, "_field_freshness": {"K": "fresh"}})",
       .value = 500,
       .number = 500.0,
       .fresh = false,
       .generation_match = false,
       .reason = "freshness_evidence_missing",
       .entry = Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.payload;
    // Puts the real source name wherever the payload text has "K", both as value key and as
    // freshness key. The search restarts from the front each time and ends because the inserted
    // name holds no quoted K. The three characters replaced are the letter and its two quotes.
    for (std::size_t at; (at = text.find("\"K\"")) != std::string::npos;) text.replace(at, 3, "\"" + key + "\"");
    const Json payload = sensor_packet(text);
    const frame::XPlaneObservation observation = frame::xplane_observation(payload, key);
    EXPECT_EQ(observation.raw(), c.value);
    EXPECT_EQ(observation.number, c.number);
    EXPECT_EQ(observation.fresh, c.fresh);
    EXPECT_EQ(observation.generation_match, c.generation_match);
    EXPECT_EQ(observation.reason, c.reason);
    EXPECT_EQ(observation.entry.to_json(), c.entry);
  }
}

// Where a source's key stood is kept as a guess and checked against the key: sources of
// every length, more than the places kept for them (so many share one), asked over payloads
// of other layouts in turn (one holding only every other source, some in upper case), with
// their texts at new addresses, each read what the plain lookup reads.
TEST(EvidenceFrame, XPlaneObservationsOfManySourcesReadWhatTheLookupReads) {
  std::vector<std::string> sources;
  for (int i = 0; i < 700; ++i) {
    // Every third name is short, such as "s0" or "s699"; the others are long and differ from one
    // another only in the index, so comparing just the length or the first characters would
    // confuse them.
    sources.push_back(i % 3 == 0 ? "s" + std::to_string(i) : "sim/flightmodel/engine/ENGN_N1_[" + std::to_string(i) + "]");
  }
  Json forward = Json::object();
  Json backward = Json::object();
  Json sparse = Json::object();
  // The values tell the payloads apart: 0 to 699 here, 1000 to 1699 in the reversed one, 2000 to
  // 2699 in the sparse one. A read from a place remembered for another payload, with the key
  // unchecked, would bring back a number that does not fit.
  for (std::size_t i = 0; i < sources.size(); ++i) forward[sources[i]] = static_cast<int>(i);
  for (std::size_t i = sources.size(); i-- > 0;) backward[sources[i]] = static_cast<int>(i) + 1000;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string key = sources[i];
    // In each group of four, the first and third keys are copied unchanged, the second is put in
    // upper case and the fourth is left out: 0 and 2 kept, 1 in capitals, 3 absent. The lookup
    // thus meets exact matches, matches without case, and misses.
    if (i % 4 == 1) {
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (i % 2 == 1) {
      continue;
    }
    sparse[key] = static_cast<int>(i) + 2000;
  }
  // Collects the names that read wrong, so the 8400 lookups end in one assertion that lists them.
  std::string wrong;
  for (int round = 0; round < 3; ++round) {
    // forward stands at both ends, so the next round asks the same layout twice running. This
    // covers a remembered place that still fits as well as one that a change of payload has made
    // wrong.
    for (const Json* payload : {&forward, &backward, &sparse, &forward}) {
      for (const std::string& source : sources) {
        const std::string asked = source;  // another address each ask
        const Json& read = frame::xplane_observation(*payload, asked).raw();
        if (read != frame::raw_value(*payload, source)) wrong += " " + source;
      }
    }
  }
  EXPECT_EQ(wrong, "");
}

TEST(EvidenceFrame, BindingRestampsObservedAtAndGenerationInPlace) {
  // The instance id appears both in the connector_identity block and at the top level. The stamps
  // prefer the block, so the bound record must show conn-block.
  const Json raw = sensor_packet(R"({"connector_sent_at_utc": "2024-05-01T10:00:00Z", "connector_packet_sequence": 3,
    "connector_identity": {"connector_instance_id": "conn-block"}, "connector_instance_id": "conn-top",
    "connector_source_generation": 4, "aircraft_identity_generation": 2, "runtime_adapter_hint_generation": 6,
    "TURB ENG N1:1": 50})");
  TelemetrySample sample("msfs", 1.0);
  sample.engine_count = 1;
  apply_msfs_engine_sensor_evidence(sample, raw, "a320", kLbToKg);
  const std::vector<std::string> key_order = keys_of(sample.engine_sensor_evidence.to_json());
  // A rebuilt copy with equal contents would pass a comparison of the JSON, but not one of
  // addresses, so the address is kept from before the binding.
  const EngineSensorSections* sections = sample.engine_sensor_evidence.get<EngineSensorEvidence>()->sections.get();

  // The order matters: the record must exist before it is bound, and the stamps must be on the
  // sample by then, because binding takes the time and generation from the sample.
  stamp_listener_sample(sample, msfs_listener_sample_stamps(raw, 88, std::string("2024-05-01T10:00:01Z")));
  bind_engine_sensor_evidence(sample);
  // The bound record shares the sensor sections: only the header is new.
  ASSERT_NE(sample.engine_sensor_evidence.get<EngineSensorEvidence>(), nullptr);
  EXPECT_EQ(sample.engine_sensor_evidence.get<EngineSensorEvidence>()->sections.get(), sections);
  // The packet holds one sequence, connector_packet_sequence 3, and on an MSFS sample it fills
  // both the connector and the source field. 88 is the argument of the stamps call, 4 comes from
  // connector_source_generation and 6 from the adapter hint.
  const Json expected_generation = {{"connector_instance_id", "conn-block"}, {"connector_packet_sequence", 3},
                                    {"source_packet_sequence", 3},           {"listener_packet_sequence", 88},
                                    {"source_generation", 4},                {"aircraft_identity_generation", 2},
                                    {"profile_generation", 6}};
  const Json record = sample.engine_sensor_evidence.to_json();
  EXPECT_EQ(keys_of(record), key_order);
  EXPECT_EQ(record["observed_at"], "2024-05-01T10:00:01Z");
  EXPECT_EQ(record["generation"].dump(), expected_generation.dump());
  const Json once = record;
  // Binding twice must give the same text as binding once.
  bind_engine_sensor_evidence(sample);
  EXPECT_EQ(sample.engine_sensor_evidence.to_json().dump(), once.dump());

  // No receive time: the build-time observation time stays.
  sample.received_at_utc = "";
  // With the simulator set to xplane, the bound generation has a null connector_packet_sequence,
  // though the source sequence is still 3.
  sample.sim = "xplane";
  sample.source_generation = -1;  // never published as a generation
  bind_engine_sensor_evidence(sample);
  EXPECT_EQ(sample.engine_sensor_evidence.to_json()["observed_at"], "2024-05-01T10:00:01Z");
  EXPECT_EQ(sample.engine_sensor_evidence.to_json()["generation"]["connector_packet_sequence"], nullptr);
  EXPECT_EQ(sample.engine_sensor_evidence.to_json()["generation"]["source_packet_sequence"], 3);
  EXPECT_EQ(sample.engine_sensor_evidence.to_json()["generation"]["source_generation"], nullptr);
}

TEST(EvidenceFrame, BindingLeavesMissingOrNonMappingRecordsAlone) {
  TelemetrySample sample("msfs", 1.0);
  sample.received_at_utc = "2024-05-01T10:00:01Z";
  // Binding creates no record where there is none, even though the sample has a receive time that
  // could be stamped. A stored list likewise comes back unchanged.
  bind_engine_sensor_evidence(sample);
  EXPECT_FALSE(sample.engine_sensor_evidence.has_value());
  sample.engine_sensor_evidence = Json::array({1, 2});
  bind_engine_sensor_evidence(sample);
  EXPECT_EQ(sample.engine_sensor_evidence.to_json(), Json::array({1, 2}));
  // The shared step also serves the sibling records.
  sample.spoiler_sensor_evidence = Json{{"schema", "x"}, {"observed_at", nullptr}, {"generation", nullptr}, {"z", 1}};
  // The record to bind is chosen by a pointer to the sample's member. A plain JSON mapping works
  // as well as the typed engine record: the header fields are replaced where they stand, and z
  // keeps its place at the end.
  frame::bind_record(sample, &TelemetrySample::spoiler_sensor_evidence);
  EXPECT_EQ(keys_of(sample.spoiler_sensor_evidence.to_json()),
            (std::vector<std::string>{"schema", "observed_at", "generation", "z"}));
  EXPECT_EQ(sample.spoiler_sensor_evidence.to_json()["observed_at"], "2024-05-01T10:00:01Z");
}

TEST(ListenerSampleStamps, MsfsStampsTakeOnlyUsableIdentifiersAndCounts) {
  // The empty id in the block gives way to conn-top. The counts -2, true and the text "5" are
  // dropped, as is the listener sequence -1 passed as an argument, while 7.0 is whole and becomes
  // 7. A dropped count has no value; it is not set to 0.
  const Json raw = sensor_packet(R"({"connector_identity": {"connector_instance_id": ""}, "connector_instance_id": "conn-top",
    "connector_packet_sequence": -2, "connector_source_generation": true, "aircraft_identity_generation": 7.0,
    "runtime_adapter_hint_generation": "5"})");
  const ListenerSampleStamps stamps = msfs_listener_sample_stamps(raw, -1, std::nullopt);
  EXPECT_EQ(stamps.source_instance_id, "conn-top");
  EXPECT_EQ(stamps.source_packet_sequence, std::nullopt);
  EXPECT_EQ(stamps.listener_packet_sequence, std::nullopt);
  EXPECT_EQ(stamps.source_generation, std::nullopt);
  EXPECT_EQ(stamps.aircraft_identity_generation, 7);
  EXPECT_EQ(stamps.profile_generation, std::nullopt);
}

// ---- MSFS --------------------------------------------------------------------------------

// A section of the record as written.
Json section(const TelemetrySample& sample, const char* name) {
  // Writes out the whole record on each call and returns a copy of one part, so a result does not
  // follow later changes to the sample.
  return sample.engine_sensor_evidence.to_json()[name];
}
// Engines are numbered from 1 as in the record, so engine 1 is at index 0. The argument must be 1
// to 4, the length of the engines list; 0 would wrap the unsigned index.
Json entry(const TelemetrySample& sample, const char* name, std::size_t engine) {
  return section(sample, name)["engines"][engine - 1];
}

// The profile and factor are fixed. Tests that need diagnostics, state evidence or another factor
// build the sample themselves, because those have to be in place before the apply call.
TelemetrySample msfs_sample(std::optional<std::int64_t> engine_count, const Json& raw) {
  TelemetrySample sample("msfs", 1.0);
  sample.engine_count = engine_count;
  apply_msfs_engine_sensor_evidence(sample, raw, "a320", kLbToKg);
  return sample;
}

// The Rankine readings for engine 1 give simple results: 671.67 less 491.67 is 180, which is 100
// Celsius, and 1491.67 gives 1000 times 5/9, about 555.56.
const char* kTwoEnginePacket = R"({"TURB ENG N1:1": 85.0, "TURB ENG N1:2": 84.5, "TURB ENG N2:1": 95,
  "TURB ENG N2:2": 94.5, "ENG FUEL FLOW PPH:1": 2000, "ENG FUEL FLOW PPH:2": 1980.5,
  "GENERAL ENG OIL TEMPERATURE:1": 671.67, "GENERAL ENG OIL TEMPERATURE:2": 670.0,
  "GENERAL ENG EXHAUST GAS TEMPERATURE:1": 1491.67, "GENERAL ENG EXHAUST GAS TEMPERATURE:2": 1400.0})";

TEST(MsfsEngineSensorEvidence, TwoEngineRecordLayoutAndSampleArrays) {
  TelemetrySample sample("msfs", 1.0);
  sample.engine_count = 2;
  // Both members feed the record: the count source is copied from the diagnostics, and the
  // acceptance list gives legacy_accepted_for_authority. The list has one element for two engines,
  // so engine 1 reads false and engine 2, past its end, reads null.
  sample.engine_diagnostics = Json{{"engine_count_source", "profile"}};
  sample.engine_state_evidence = Json{{"fuel_flow_state_evidence_accepted_by_engine", Json::array({false})}};
  apply_msfs_engine_sensor_evidence(sample, sensor_packet(kTwoEnginePacket), "", kLbToKg);
  const Json record = sample.engine_sensor_evidence.to_json();
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"schema", "simulator", "profile", "observed_at", "generation", "engine_count",
                                      "engine_count_source", "maximum_engine_count", "authority_used", "shadow_only",
                                      "engine_running_authority_changed", "engine_running_authority_change",
                                      "authority_correction_version", "n1", "n2", "fuel_flow", "oil_temperature", "egt",
                                      "coverage", "applicability", "limitations"}));
  EXPECT_EQ(record["profile"], "default");
  EXPECT_EQ(record["engine_count_source"], "profile");
  EXPECT_EQ(record["maximum_engine_count"], 4);
  EXPECT_EQ(pyjson::dumps(record["coverage"]),
            R"({"n1": "supported", "n2": "supported", "fuel_flow": "supported", "oil_temperature": "supported", )"
            R"("egt": "supported", "ignored_extra_indices": []})");
  // The engines lists have four entries although the count is two. The entries above the count are
  // marked not_applicable and do not lower the section's confidence.
  for (const char* name : {"n1", "n2", "fuel_flow", "oil_temperature", "egt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(section(sample, name)["engines"].size(), 4u);
    EXPECT_EQ(section(sample, name)["confidence"], "high");
    EXPECT_EQ(entry(sample, name, 3)["status"], "not_applicable");
  }
  // The reading appears converted and untouched, because the two state contributions use different
  // numbers: the legacy one takes 2000, the shadow one 2000 times 0.45359237, or 907.18474.
  EXPECT_EQ(pyjson::dumps(entry(sample, "fuel_flow", 1)),
            R"({"engine_index": 1, "raw_source": "ENG FUEL FLOW PPH:1", "raw_value": 2000, )"
            R"("raw_unit": "Pounds per hour", "canonical_value": 907.18474, "canonical_unit": "kg/hour", )"
            R"("fresh": true, "generation_match": true, "status": "supported", "confidence": "high", )"
            R"("limitation_reason": null, "legacy_raw_fuel_flow": 2000, "legacy_raw_unit": "pounds/hour", )"
            R"("canonical_fuel_flow_kg_h": 907.18474, "legacy_state_contribution": "running", )"
            R"("unit_safe_shadow_state_contribution": "running", "legacy_vs_shadow_agree": true, )"
            R"("legacy_accepted_for_authority": false, "shadow_only": true})");
  EXPECT_EQ(entry(sample, "fuel_flow", 2)["legacy_accepted_for_authority"], nullptr);
  // An entry beyond the engine count still names the source for its index. It says fresh true with
  // a null value, so status, not fresh, tells whether there is a usable reading.
  EXPECT_EQ(pyjson::dumps(entry(sample, "egt", 4)),
            R"({"engine_index": 4, "raw_source": "GENERAL ENG EXHAUST GAS TEMPERATURE:4", "raw_value": null, )"
            R"("raw_unit": "Rankine", "canonical_value": null, "canonical_unit": "Celsius", "fresh": true, )"
            R"("generation_match": true, "status": "not_applicable", "confidence": "none", )"
            R"("limitation_reason": "engine_index_exceeds_current_aircraft_engine_count"})");
  // The helper returns by value; binding the temporary to a const reference keeps it alive to the
  // end of the scope.
  const Json& fuel = section(sample, "fuel_flow");
  EXPECT_EQ(keys_of(fuel), (std::vector<std::string>{
                               "selected_source", "engines", "canonical_kg_h_by_engine", "coverage_complete", "status",
                               "confidence", "legacy_unit_ambiguous", "legacy_threshold_unit", "shadow_threshold_unit",
                               "shadow_running_threshold", "shadow_off_threshold", "authority_used",
                               "engine_state_authority", "operational_threshold_proven",
                               "legacy_threshold_comparison_only", "shadow_comparison_only"}));
  EXPECT_EQ(fuel["selected_source"], "ENG FUEL FLOW PPH:index");
  EXPECT_EQ(fuel["shadow_running_threshold"], 5.0);
  EXPECT_EQ(fuel["shadow_off_threshold"], 1.0);
  // The canonical lists and the sample arrays are as long as the number of applicable engines, two
  // here, unlike the engines lists with four.
  EXPECT_EQ(section(sample, "n1")["canonical_percent_by_engine"], Json::array({85.0, 84.5}));
  EXPECT_EQ(sample.engine_n1_pct, (Reals{85.0, 84.5}));
  EXPECT_EQ(sample.engine_n2_pct, (Reals{95.0, 94.5}));
  ASSERT_TRUE(sample.engine_egt_c.has_value());
  EXPECT_NEAR(*(*sample.engine_egt_c)[0], 555.5555555555557, 1e-9);
  EXPECT_NEAR((*section(sample, "oil_temperature")["canonical_celsius_by_engine"][0].get_ptr<const double*>()), 100.0,
              1e-9);
}

// The per-engine list carries its unit in its key, so the key differs between sections and a loop
// over them needs this table.
const std::vector<std::pair<const char*, const char*>> kCanonicalKeys = {
    {"n1", "canonical_percent_by_engine"},
    {"n2", "canonical_percent_by_engine"},
    {"fuel_flow", "canonical_kg_h_by_engine"},
    {"oil_temperature", "canonical_celsius_by_engine"},
    {"egt", "canonical_celsius_by_engine"}};

TEST(MsfsEngineSensorEvidence, EngineCountDecidesApplicableEngines) {
  // An index is listed as ignored when it lies above the applicable count and holds a reading. The
  // 0 at engine 3 is a reading, the null at engine 4 is not, so a count of zero gives 1 and 3, and
  // a count of two gives 3 alone.
  const Json raw = sensor_packet(R"({"TURB ENG N1:1": 30, "ENG FUEL FLOW PPH:3": 0, "GENERAL ENG OIL TEMPERATURE:4": null})");
  struct Case {
    const char* name;
    std::optional<std::int64_t> count;
    std::size_t applicable;
    Json ignored;
  };
  const std::vector<Case> cases = {{"absent", std::nullopt, 0, Json::array({1, 3})},
                                   {"zero", 0, 0, Json::array({1, 3})},
                                   {"negative", -1, 0, Json::array({1, 3})},
                                   {"two", 2, 2, Json::array({3})},
                                   {"six counts as four", 6, 4, Json::array()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelemetrySample sample = msfs_sample(c.count, raw);
    const Json record = sample.engine_sensor_evidence.to_json();
    // engine_count is reported as the sample has it, -1 and 6 included; the limit of 0 to 4 shows
    // only in the number of applicable engines.
    EXPECT_EQ(record["engine_count"], c.count ? Json(*c.count) : Json(nullptr));
    EXPECT_EQ(record["coverage"]["ignored_extra_indices"], c.ignored);
    // The arrays are set even if no engine applies. They are then empty, not absent, which is why
    // they can be dereferenced here.
    EXPECT_EQ(sample.engine_n1_pct->size(), c.applicable);
    EXPECT_EQ(sample.engine_egt_c->size(), c.applicable);
    for (const auto& [name, canonical_key] : kCanonicalKeys) {
      SCOPED_TRACE(name);
      EXPECT_EQ(section(sample, name)["engines"].size(), 4u);
      EXPECT_EQ(section(sample, name)[canonical_key].size(), c.applicable);
    }
    // With no engine to look at, the section must read as missing and incomplete, not as complete
    // because nothing was found lacking.
    if (c.applicable == 0) {
      EXPECT_EQ(section(sample, "n1")["status"], "missing");
      EXPECT_EQ(section(sample, "n1")["confidence"], "none");
      EXPECT_EQ(section(sample, "n1")["coverage_complete"], false);
    }
  }
}

TEST(MsfsEngineSensorEvidence, EntryStatusesForUnusableRawValues) {
  const Json raw = sensor_packet(R"({"TURB ENG N2:1": -1, "TURB ENG N2:2": 60, "TURB ENG N1:1": "85", "TURB ENG N1:2": true,
    "ENG FUEL FLOW PPH:1": NaN, "ENG FUEL FLOW PPH:2": -Infinity, "GENERAL ENG OIL TEMPERATURE:1": 1e308,
    "GENERAL ENG EXHAUST GAS TEMPERATURE:1": {"v": 1}, "turb eng n2:3": 70, "TURB ENG N2:4": null,
    "Turb Eng N2:4": 71})");
  const TelemetrySample sample = msfs_sample(4, raw);
  struct Case {
    const char* sensor;
    std::size_t engine;
    Json raw_value;
    const char* status;
    const char* confidence;
    Json reason;
  };
  // 1e308 Rankine is supported although it is near the top of the double range. Multiplying it by
  // 5 before dividing by 9 would overflow to infinity, so the conversion must not take that step
  // in double. The reason non_finite_or_negative also covers text, booleans and mappings, while an
  // absent or null value is source_missing.
  const std::vector<Case> cases = {
      {"n2", 1, -1, "invalid", "none", "non_finite_or_negative"},
      {"n2", 2, 60, "supported", "high", nullptr},
      {"n2", 3, 70, "supported", "high", nullptr},  // caseless key found
      {"n2", 4, nullptr, "missing", "none", "source_missing"},  // exact null wins
      {"n1", 1, "85", "invalid", "none", "non_finite_or_negative"},
      {"n1", 2, true, "invalid", "none", "non_finite_or_negative"},
      {"n1", 3, nullptr, "missing", "none", "source_missing"},
      {"fuel_flow", 1, "NaN", "invalid", "none", "non_finite_or_negative"},
      {"fuel_flow", 2, "-Infinity", "invalid", "none", "non_finite_or_negative"},
      {"oil_temperature", 1, 1e308, "supported", "high", nullptr},
      {"egt", 1, Json{{"v", 1}}, "invalid", "none", "non_finite_or_negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sensor) + " engine " + std::to_string(c.engine));
    const Json& e = entry(sample, c.sensor, c.engine);
    EXPECT_EQ(e["raw_value"], c.raw_value);
    EXPECT_EQ(e["status"], c.status);
    EXPECT_EQ(e["confidence"], c.confidence);
    EXPECT_EQ(e["limitation_reason"], c.reason);
    EXPECT_EQ(e["canonical_value"].is_null(), std::string(c.status) != "supported");
  }
  // Two of the four engines have a usable N2, so the section is partial with medium confidence.
  // The sample array keeps gaps for engines 1 and 4, so a position still stands for the same
  // engine.
  EXPECT_EQ(section(sample, "n2")["status"], "partial");
  EXPECT_EQ(section(sample, "n2")["confidence"], "medium");
  EXPECT_EQ(sample.engine_n2_pct, (Reals{std::nullopt, 60.0, 70.0, std::nullopt}));
  // The record is strict JSON whatever the packet held.
  EXPECT_TRUE(pyjson::try_dumps(sample.engine_sensor_evidence.to_json(), strict_json()).has_value());
}

TEST(MsfsEngineSensorEvidence, ZeroReadingsAndTemperatureConversion) {
  const Json raw = sensor_packet(R"({"TURB ENG N1:1": 0, "TURB ENG N1:2": 0.0, "GENERAL ENG OIL TEMPERATURE:1": 0,
    "GENERAL ENG EXHAUST GAS TEMPERATURE:1": 491.67, "GENERAL ENG EXHAUST GAS TEMPERATURE:2": 0,
    "ENG FUEL FLOW PPH:1": 0})");
  const TelemetrySample sample = msfs_sample(2, raw);
  // A zero N1 is kept as 0.0 but marked unproven with medium confidence, for the integer 0 and the
  // float 0.0 alike. The section does not follow: it stays supported with high confidence, since
  // both engines gave a value.
  for (std::size_t engine : {1u, 2u}) {
    EXPECT_EQ(entry(sample, "n1", engine)["status"], "applicability_unproven");
    EXPECT_EQ(entry(sample, "n1", engine)["confidence"], "medium");
    EXPECT_EQ(entry(sample, "n1", engine)["limitation_reason"], "engine_type_applicability_not_transported");
  }
  EXPECT_EQ(section(sample, "n1")["status"], "supported");
  EXPECT_EQ(section(sample, "n1")["confidence"], "high");
  EXPECT_EQ(sample.engine_n1_pct, (Reals{0.0, 0.0}));
  // For EGT the zero mark depends on the converted value: 491.67 Rankine is 0 Celsius and becomes
  // unproven, while 0 Rankine is -273.15 Celsius and stays supported. A fuel flow of 0 does not
  // get the mark.
  EXPECT_EQ(entry(sample, "egt", 1)["canonical_value"], 0.0);
  EXPECT_EQ(entry(sample, "egt", 1)["status"], "applicability_unproven");
  EXPECT_EQ(entry(sample, "egt", 2)["status"], "supported");
  EXPECT_NEAR(entry(sample, "egt", 2)["canonical_value"].get<double>(), -273.15, 1e-9);
  EXPECT_EQ(entry(sample, "oil_temperature", 1)["status"], "supported");
  EXPECT_NEAR(entry(sample, "oil_temperature", 1)["canonical_value"].get<double>(), -273.15, 1e-9);
  EXPECT_EQ(entry(sample, "fuel_flow", 1)["status"], "supported");
}

TEST(MsfsEngineSensorEvidence, LegacyAndShadowFuelFlowContributions) {
  struct Case {
    const char* raw;
    const char* legacy;
    const char* shadow;
    bool agree;
  };
  // The legacy side takes the number in pounds per hour as it is; the shadow side takes kg/h, with
  // 5.0 for running and 1.0 for off. 12 is 5.44 kg/h, running on both. 10 is 4.54, under the
  // shadow limit, and 2 is 0.91, already off there, so the two disagree. 5 and 1 are 2.27 and 0.45
  // and agree. -3 is off on the legacy side but has no canonical value, so the shadow side is
  // missing.
  const std::vector<Case> cases = {{"12", "running", "running", true},     {"10", "running", "indeterminate", false},
                                   {"2", "indeterminate", "off", false},  {"5", "indeterminate", "indeterminate", true},
                                   {"1", "off", "off", true},             {"-3", "off", "missing", false},
                                   {"null", "missing", "missing", true},  {"NaN", "missing", "missing", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const TelemetrySample sample = msfs_sample(1, sensor_packet(std::string(R"({"ENG FUEL FLOW PPH:1": )") + c.raw + "}"));
    const Json& e = entry(sample, "fuel_flow", 1);
    EXPECT_EQ(e["legacy_state_contribution"], c.legacy);
    EXPECT_EQ(e["unit_safe_shadow_state_contribution"], c.shadow);
    EXPECT_EQ(e["legacy_vs_shadow_agree"], c.agree);
    EXPECT_EQ(e["legacy_accepted_for_authority"], nullptr);
  }
  const TelemetrySample sample = msfs_sample(1, sensor_packet(R"({"ENG FUEL FLOW PPH:1": 12})"));
  EXPECT_NEAR(entry(sample, "fuel_flow", 1)["canonical_fuel_flow_kg_h"].get<double>(), 5.44310844, 1e-9);
}

TEST(MsfsEngineSensorEvidence, AcceptedListOfUnusableEngineStateEvidenceReadsAsEmpty) {
  // Three shapes without a usable list: evidence that is not a mapping, and a mapping with text or
  // null under the key. The result must be null, not a false that would claim a refusal.
  for (const Json& evidence : {Json::array({true}), Json{{"fuel_flow_state_evidence_accepted_by_engine", "yes"}},
                               Json{{"fuel_flow_state_evidence_accepted_by_engine", nullptr}}}) {
    SCOPED_TRACE(evidence.dump());
    TelemetrySample sample("msfs", 1.0);
    sample.engine_count = 1;
    sample.engine_state_evidence = evidence;
    apply_msfs_engine_sensor_evidence(sample, sensor_packet(R"({"ENG FUEL FLOW PPH:1": 12})"), "a320", kLbToKg);
    EXPECT_EQ(entry(sample, "fuel_flow", 1)["legacy_accepted_for_authority"], nullptr);
  }
}

TEST(MsfsEngineSensorEvidence, EveryCallRewritesTheSampleArrays) {
  TelemetrySample sample("msfs", 1.0);
  sample.engine_count = 2;
  apply_msfs_engine_sensor_evidence(sample, sensor_packet(kTwoEnginePacket), "a320", kLbToKg);
  ASSERT_EQ(sample.engine_n1_pct, (Reals{85.0, 84.5}));
  // The second packet has only a text for N1 of engine 2, so the arrays must drop the earlier
  // numbers and hold two nulls. Values left from the first packet would look like current
  // readings.
  apply_msfs_engine_sensor_evidence(sample, sensor_packet(R"({"TURB ENG N1:2": "bad"})"), "a320", kLbToKg);
  EXPECT_EQ(sample.engine_n1_pct, (Reals{std::nullopt, std::nullopt}));
  EXPECT_EQ(sample.engine_n2_pct, (Reals{std::nullopt, std::nullopt}));
  EXPECT_EQ(sample.engine_egt_c, (Reals{std::nullopt, std::nullopt}));
  EXPECT_EQ(section(sample, "n1")["status"], "missing");
  // A conversion factor that is no number gives no canonical fuel flow rather than NaN.
  apply_msfs_engine_sensor_evidence(sample, sensor_packet(kTwoEnginePacket), "a320", std::nan(""));
  EXPECT_EQ(entry(sample, "fuel_flow", 1)["status"], "invalid");
  EXPECT_EQ(entry(sample, "fuel_flow", 1)["canonical_value"], nullptr);
}

TEST(EngineSensorEvidence, PacketThatIsNoMappingGivesMissingEntries) {
  // The text is itself a sensor key, which must not be taken for a reading. Both apply functions
  // still have to write a record for such packets, with entries marked missing.
  for (const Json& raw : {Json(nullptr), Json::array({1, 2}), Json("TURB ENG N1:1")}) {
    SCOPED_TRACE(raw.dump());
    TelemetrySample msfs = msfs_sample(2, raw);
    EXPECT_EQ(msfs.engine_sensor_evidence.to_json()["observed_at"], nullptr);
    EXPECT_EQ(entry(msfs, "n1", 1)["status"], "missing");
    EXPECT_EQ(msfs.engine_n1_pct, (Reals{std::nullopt, std::nullopt}));
    TelemetrySample xplane("xplane", 1.0);
    xplane.engine_count = 2;
    apply_xplane_engine_sensor_evidence(xplane, raw, "", true);
    EXPECT_EQ(entry(xplane, "egt", 2)["status"], "missing");
    EXPECT_EQ(xplane.engine_sensor_evidence.to_json()["coverage"]["fuel_flow"], "missing");
  }
}

// ---- X-Plane -----------------------------------------------------------------------------

std::string n1p(int i) { return std::string(XPLANE_N1_PRIMARY) + "[" + std::to_string(i) + "]"; }
// These helpers take the zero-based index of the X-Plane array, while the record numbers engines
// from 1: index 0 is engine 1, and n1p(2) belongs to engine 3.
std::string n1f(int i) { return std::string(XPLANE_N1_FALLBACK) + "[" + std::to_string(i) + "]"; }
std::string ffp(int i) { return std::string(XPLANE_FUEL_FLOW_PRIMARY) + "[" + std::to_string(i) + "]"; }
std::string oil(int i) { return std::string(XPLANE_OIL_TEMP_SOURCE) + "[" + std::to_string(i) + "]"; }
std::string egt(int i) { return std::string(XPLANE_EGT_SOURCE) + "[" + std::to_string(i) + "]"; }

Json fresh() { return Json{{"fresh", true}, {"status", "observed"}, {"age_sec", 0.1}}; }
// The reason decides the status a refused reading ends with: "expired" leads to stale, while
// "source_generation_mismatch" and "profile_generation_mismatch" lead to generation_mismatch.
Json stale(const char* reason) { return Json{{"fresh", false}, {"reason", reason}, {"status", "observed"}}; }

// materialize_egt decides whether the EGT readings are also written to the sample's engine_egt_c;
// with false that array is left as it was.
TelemetrySample xplane_sample(std::optional<std::int64_t> engine_count, const Json& raw, std::string_view profile = "",
                              bool materialize_egt = true) {
  TelemetrySample sample("xplane", 1.0);
  sample.engine_count = engine_count;
  apply_xplane_engine_sensor_evidence(sample, raw, profile, materialize_egt);
  return sample;
}

TEST(XPlaneEngineSensorEvidence, PrimaryIsSelectedWithoutFreshnessMap) {
  // The payload has no _field_freshness, so both candidates count as fresh and the primary is
  // taken. Engine 1 has equal candidates. Engine 2 has 50.0 and 50.5: the delta of 0.5 is flagged
  // as a conflict, but the primary still stands as supported.
  Json raw = Json::object();
  raw[n1p(0)] = 62.5;
  raw[n1f(0)] = 62.5;
  raw[n1p(1)] = 50.0;
  raw[n1f(1)] = 50.5;
  const TelemetrySample sample = xplane_sample(2, raw);
  const Json& e1 = entry(sample, "n1", 1);
  EXPECT_EQ(keys_of(e1), (std::vector<std::string>{"engine_index", "raw_source", "raw_value", "raw_unit",
                                                   "canonical_value", "canonical_unit", "fresh", "generation_match",
                                                   "status", "confidence", "limitation_reason", "candidates",
                                                   "candidate_delta_percent", "source_conflict"}));
  EXPECT_EQ(e1["raw_source"], n1p(0));
  EXPECT_EQ(e1["canonical_unit"], "percent");
  EXPECT_EQ(e1["status"], "supported");
  EXPECT_EQ(e1["confidence"], "high");
  EXPECT_EQ(e1["candidate_delta_percent"], 0.0);
  EXPECT_EQ(e1["source_conflict"], false);
  EXPECT_EQ(pyjson::dumps(e1["candidates"][1]),
            R"({"source": "sim/flightmodel/engine/ENGN_N1_[0]", "raw_value": 62.5, "raw_unit": "percent", )"
            R"("canonical_value": 62.5, "fresh": true, "generation_match": true, "freshness": {}, )"
            R"("status": "supported", "limitation_reason": null})");
  const Json& e2 = entry(sample, "n1", 2);
  EXPECT_EQ(e2["canonical_value"], 50.0);
  EXPECT_EQ(e2["candidate_delta_percent"], 0.5);
  EXPECT_EQ(e2["source_conflict"], true);
  EXPECT_EQ(e2["status"], "supported");
  // Engine 3 lies above the count of two. It keeps the name of its primary source but has 11 keys
  // instead of 14, without candidates, candidate_delta_percent and source_conflict.
  EXPECT_EQ(entry(sample, "n1", 3)["raw_source"], n1p(2));
  EXPECT_EQ(entry(sample, "n1", 3).size(), 11u);
  EXPECT_EQ(section(sample, "n1")["selected_source"], std::string(XPLANE_N1_PRIMARY) + "[index]");
}

TEST(XPlaneEngineSensorEvidence, CandidateChoiceUnderFreshness) {
  struct Case {
    const char* name;
    Json primary;
    Json primary_freshness;  // null: no entry
    Json fallback;
    Json fallback_freshness;
    const char* raw_source;  // "p" or "f"
    const char* status;
    const char* confidence;
    Json reason;
    Json canonical;
    // Status of the first candidate itself, which can differ from the entry's: the primary may be
    // a generation mismatch while the entry is supported through the fallback.
    const char* primary_status;
  };
  // The primary wins if it is fresh and valid, else the fallback if that is. When neither is, the
  // entry describes the primary: its source, its status and the reason from its freshness entry,
  // or no_fresh_valid_candidate where there is no such reason, as with a fresh but negative value.
  const std::vector<Case> cases = {
      {.name = "primary without entry gives way to fresh fallback",
       .primary = 70.0,
       .primary_freshness = nullptr,
       .fallback = 71.0,
       .fallback_freshness = fresh(),
       .raw_source = "f",
       .status = "supported",
       .confidence = "high",
       .reason = nullptr,
       .canonical = 71.0,
       .primary_status = "generation_mismatch"},
      {.name = "negative fresh primary, no fallback",
       .primary = -1.0,
       .primary_freshness = fresh(),
       .fallback = nullptr,
       .fallback_freshness = nullptr,
       .raw_source = "p",
       .status = "invalid",
       .confidence = "none",
       .reason = "no_fresh_valid_candidate",
       .canonical = nullptr,
       .primary_status = "invalid"},
      {.name = "expired primary, no fallback",
       .primary = 70.0,
       .primary_freshness = stale("expired"),
       .fallback = nullptr,
       .fallback_freshness = nullptr,
       .raw_source = "p",
       .status = "stale",
       .confidence = "none",
       .reason = "expired",
       .canonical = nullptr,
       .primary_status = "stale"},
      {.name = "primary of another generation, stale fallback",
       .primary = 70.0,
       .primary_freshness = stale("profile_generation_mismatch"),
       .fallback = 71.0,
       .fallback_freshness = stale("expired"),
       .raw_source = "p",
       .status = "generation_mismatch",
       .confidence = "none",
       .reason = "profile_generation_mismatch",
       .canonical = nullptr,
       .primary_status = "generation_mismatch"},
      {.name = "both absent",
       .primary = nullptr,
       .primary_freshness = nullptr,
       .fallback = nullptr,
       .fallback_freshness = nullptr,
       .raw_source = "p",
       .status = "missing",
       .confidence = "none",
       .reason = "no_fresh_valid_candidate",
       .canonical = nullptr,
       .primary_status = "missing"},
      {.name = "boolean primary, fresh",
       .primary = true,
       .primary_freshness = fresh(),
       .fallback = 40.0,
       .fallback_freshness = fresh(),
       .raw_source = "f",
       .status = "supported",
       .confidence = "high",
       .reason = nullptr,
       .canonical = 40.0,
       .primary_status = "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json raw = Json::object();
    Json freshness = Json::object();
    // A null in the table means the key is left out, so these cases test absent sources, not
    // sources sent as null.
    if (!c.primary.is_null()) raw[n1p(0)] = c.primary;
    if (!c.fallback.is_null()) raw[n1f(0)] = c.fallback;
    if (!c.primary_freshness.is_null()) freshness[n1p(0)] = c.primary_freshness;
    if (!c.fallback_freshness.is_null()) freshness[n1f(0)] = c.fallback_freshness;
    // The presence of the map is what makes a present value need an entry. Without it, the primary
    // in the first case would pass as fresh.
    raw["_field_freshness"] = freshness;
    const TelemetrySample sample = xplane_sample(1, raw);
    const Json& e = entry(sample, "n1", 1);
    EXPECT_EQ(e["raw_source"], std::string(c.raw_source) == "p" ? n1p(0) : n1f(0));
    EXPECT_EQ(e["status"], c.status);
    EXPECT_EQ(e["confidence"], c.confidence);
    EXPECT_EQ(e["limitation_reason"], c.reason);
    EXPECT_EQ(e["canonical_value"], c.canonical);
    EXPECT_EQ(e["candidates"][0]["status"], c.primary_status);
    // A delta needs two usable candidates, and no case here has them. Null keeps that apart from a
    // measured difference of 0.0.
    EXPECT_EQ(e["candidate_delta_percent"], nullptr);
    EXPECT_EQ(e["source_conflict"], false);
  }
}

TEST(XPlaneEngineSensorEvidence, FuelFlowIsConvertedAndComparedInBothUnits) {
  Json raw = Json::object();
  // 0.5 kg/s times 3600 is 1800 kg/h. The 1e306 is finite as a reading but would be 3.6e309 in
  // kg/h, above the largest double of about 1.8e308, so that entry must become invalid instead of
  // holding infinity.
  raw[ffp(0)] = 0.5;
  raw[ffp(1)] = 0.0;
  raw[ffp(2)] = 1e306;  // kg/h would overflow
  TelemetrySample sample("xplane", 1.0);
  sample.engine_count = 3;
  sample.engine_state_evidence = Json{{"fuel_flow_state_evidence_accepted_by_engine", Json::array({false, nullptr})}};
  apply_xplane_engine_sensor_evidence(sample, raw, "b738", true);
  const Json& e = entry(sample, "fuel_flow", 1);
  EXPECT_EQ(e["canonical_value"], 1800.0);
  EXPECT_EQ(e["canonical_unit"], "kg/hour");
  EXPECT_EQ(e["legacy_raw_fuel_flow"], 0.5);
  EXPECT_EQ(e["legacy_raw_unit"], "kilograms/second");
  EXPECT_EQ(e["canonical_fuel_flow_kg_h"], 1800.0);
  // The legacy side takes 0.5 without conversion and calls it off; the shadow side takes 1800 and
  // calls it running. One reading gives opposite answers, and legacy_vs_shadow_agree reports that.
  EXPECT_EQ(e["legacy_state_contribution"], "off");
  EXPECT_EQ(e["unit_safe_shadow_state_contribution"], "running");
  EXPECT_EQ(e["legacy_vs_shadow_agree"], false);
  EXPECT_EQ(e["legacy_accepted_for_authority"], false);
  EXPECT_EQ(e["shadow_only"], true);
  EXPECT_EQ(entry(sample, "fuel_flow", 2)["status"], "supported");  // a zero fuel flow is a reading
  EXPECT_EQ(entry(sample, "fuel_flow", 2)["legacy_accepted_for_authority"], nullptr);
  EXPECT_EQ(entry(sample, "fuel_flow", 3)["status"], "invalid");
  EXPECT_EQ(entry(sample, "fuel_flow", 3)["canonical_value"], nullptr);
  const Json& fuel = section(sample, "fuel_flow");
  EXPECT_EQ(fuel["fallback_source"], std::string(XPLANE_FUEL_FLOW_FALLBACK) + "[index]");
  EXPECT_EQ(fuel["fallback_unit_authority"], "CURRENT registry kilograms/second");
  // Index 6 comes right after confidence. In the MSFS section that place belongs to
  // legacy_unit_ambiguous, so the X-Plane fields are inserted there, not appended at the end.
  EXPECT_EQ(keys_of(fuel)[6], "fallback_source");
  EXPECT_EQ(fuel["status"], "partial");
  EXPECT_TRUE(pyjson::try_dumps(sample.engine_sensor_evidence.to_json(), strict_json()).has_value());
}

TEST(XPlaneEngineSensorEvidence, EgtStatusesZeroReadingsAndMaterialisation) {
  Json raw = Json::object();
  raw[egt(0)] = -10.0;
  raw[egt(1)] = 0.0;
  raw[egt(2)] = 600.0;
  raw[egt(3)] = "hot";
  raw[n1p(0)] = 0.0;
  // The four EGT readings take different paths: below zero, exactly zero, a good number from
  // another generation, and a text that is fresh.
  raw["_field_freshness"] = {{egt(0), fresh()}, {egt(1), fresh()}, {egt(2), stale("source_generation_mismatch")},
                             {egt(3), fresh()}, {n1p(0), fresh()}};
  TelemetrySample sample = xplane_sample(4, raw);
  // -10 Celsius is a valid EGT; the rule that rejects an N1 of -1 does not apply to this
  // temperature.
  EXPECT_EQ(entry(sample, "egt", 1)["status"], "supported");
  EXPECT_EQ(entry(sample, "egt", 1)["canonical_value"], -10.0);
  EXPECT_EQ(entry(sample, "egt", 2)["status"], "applicability_unproven");
  EXPECT_EQ(entry(sample, "egt", 2)["limitation_reason"], "engine_type_applicability_not_subscribed");
  EXPECT_EQ(entry(sample, "egt", 3)["status"], "generation_mismatch");
  EXPECT_EQ(entry(sample, "egt", 3)["limitation_reason"], "source_generation_mismatch");
  EXPECT_EQ(entry(sample, "egt", 4)["status"], "invalid");
  EXPECT_EQ(entry(sample, "egt", 4)["limitation_reason"], nullptr);
  EXPECT_EQ(entry(sample, "egt", 1)["freshness"], fresh());
  EXPECT_EQ(entry(sample, "egt", 1)["source_version_min"], "12.0.8");
  EXPECT_EQ(entry(sample, "n1", 1)["status"], "applicability_unproven");
  EXPECT_EQ(entry(sample, "n1", 1)["confidence"], "medium");
  EXPECT_EQ(section(sample, "egt")["status"], "partial");
  EXPECT_EQ(section(sample, "egt")["canonical_celsius_proven"], true);
  // The unproven zero is still written as 0.0, so that mark does not withhold the number. The
  // mismatched 600.0 and the text leave gaps.
  EXPECT_EQ(sample.engine_egt_c, (Reals{-10.0, 0.0, std::nullopt, std::nullopt}));

  // The arrays start with values that appear nowhere in the packet, so an unwanted write would
  // show. The last argument is false, and the one-element EGT array stays although four engines
  // apply.
  TelemetrySample kept("xplane", 1.0);
  kept.engine_count = 4;
  kept.engine_egt_c = Reals{1.0};
  kept.engine_n1_pct = Reals{2.0};
  apply_xplane_engine_sensor_evidence(kept, raw, "felis_tu154", false);
  EXPECT_EQ(kept.engine_egt_c, (Reals{1.0}));
  EXPECT_EQ(kept.engine_n1_pct, (Reals{2.0}));  // X-Plane never writes N1
}

TEST(XPlaneEngineSensorEvidence, OilTemperatureIsNeverCanonical) {
  const std::string gauge1 = "sim/custom/gauges/eng/oil_temp_1";
  Json raw = Json::object();
  // Engine 1 has both a gauge value and the general source, 75.0 and 70.0, so the result shows
  // which is preferred. The 70.0 has no freshness entry, which matters for the second sample
  // below.
  raw[gauge1] = 75.0;
  raw[oil(0)] = 70.0;
  raw[oil(1)] = 71.0;
  raw[oil(2)] = "warm";
  raw["_field_freshness"] = {{gauge1, fresh()}, {oil(1), stale("expired")}, {oil(2), fresh()}};
  // The profile is matched after trimming and without regard to case, so this spelling still
  // selects the gauges.
  TelemetrySample sample = xplane_sample(3, raw, "  FELIS_Tu154 ");
  const Json& e1 = entry(sample, "oil_temperature", 1);
  EXPECT_EQ(e1["raw_source"], gauge1);
  // The reading is fresh and numeric, yet its unit, Celsius or Fahrenheit, depends on the
  // aircraft. It is therefore shown raw with low confidence, and no canonical value is given.
  EXPECT_EQ(e1["status"], "raw_unit_aircraft_dependent");
  EXPECT_EQ(e1["confidence"], "low");
  EXPECT_EQ(e1["canonical_value"], nullptr);
  EXPECT_EQ(e1["limitation_reason"], "source_unit_inherits_aircraft_dependent_X-Plane_C_or_F_contract");
  EXPECT_EQ(e1["legacy_canonical_label_not_unit_proven"], true);
  EXPECT_EQ(entry(sample, "oil_temperature", 2)["raw_source"], oil(1));  // no gauge value for engine 2
  EXPECT_EQ(entry(sample, "oil_temperature", 2)["status"], "stale");
  EXPECT_EQ(entry(sample, "oil_temperature", 2)["limitation_reason"], "expired");
  EXPECT_EQ(entry(sample, "oil_temperature", 3)["status"], "invalid");
  EXPECT_EQ(entry(sample, "oil_temperature", 3)["limitation_reason"], "source_missing_or_invalid");
  // One reading of unproven unit is enough to give the section that status, ahead of the stale and
  // invalid engines. The canonical list still has a place, null, for each of the three applicable
  // engines.
  const Json& oil_section = section(sample, "oil_temperature");
  EXPECT_EQ(oil_section["selected_source"], "sim/custom/gauges/eng/oil_temp_1..3");
  EXPECT_EQ(oil_section["status"], "raw_unit_aircraft_dependent");
  EXPECT_EQ(oil_section["confidence"], "low");
  EXPECT_EQ(oil_section["canonical_celsius_by_engine"], Json::array({nullptr, nullptr, nullptr}));
  EXPECT_EQ(oil_section["canonical_withheld"], true);
  EXPECT_EQ(entry(sample, "oil_temperature", 4)["raw_source"], oil(3));

  // Other profiles never read the gauge.
  TelemetrySample generic = xplane_sample(1, raw, "felis_tu154_v2");
  // felis_tu154_v2 only begins like the profile that has gauges, so the match has to be on the
  // full name. The general source is read instead, and as the map has no entry for it, its 70.0 is
  // refused.
  EXPECT_EQ(entry(generic, "oil_temperature", 1)["raw_source"], oil(0));
  EXPECT_EQ(entry(generic, "oil_temperature", 1)["status"], "generation_mismatch");
  EXPECT_EQ(entry(generic, "oil_temperature", 1)["limitation_reason"], "freshness_evidence_missing");
  EXPECT_EQ(section(generic, "oil_temperature")["selected_source"], std::string(XPLANE_OIL_TEMP_SOURCE) + "[index]");
  EXPECT_EQ(section(generic, "oil_temperature")["status"], "missing");
}

TEST(XPlaneEngineSensorEvidence, EngineCountAndIgnoredExtraIndices) {
  Json raw = Json::object();
  // Indexes 2 and 3 are engines 3 and 4, both above the count of two. The oil reading is listed
  // although it is expired: the list tells that a source sent something, not that it can be used.
  raw[n1f(2)] = 40.0;  // fallback alone does not count
  raw[oil(3)] = 60.0;
  raw["_field_freshness"] = {{oil(3), stale("expired")}};
  TelemetrySample two = xplane_sample(2, raw);
  EXPECT_EQ(two.engine_sensor_evidence.to_json()["coverage"]["ignored_extra_indices"], Json::array({4}));
  raw[n1p(2)] = 41.0;  // primary counts, even without freshness
  two = xplane_sample(2, raw);
  EXPECT_EQ(two.engine_sensor_evidence.to_json()["coverage"]["ignored_extra_indices"], Json::array({3, 4}));

  // A missing and a negative count behave alike: no engine applies, and the EGT array is set but
  // empty. The ignored list still shows just 3 and 4, as engines 1 and 2 sent nothing.
  for (std::optional<std::int64_t> count : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{-1}}) {
    const TelemetrySample none = xplane_sample(count, raw);
    const Json record = none.engine_sensor_evidence.to_json();
    EXPECT_EQ(record["coverage"]["ignored_extra_indices"], Json::array({3, 4}));
    EXPECT_EQ(none.engine_egt_c, Reals{});
    for (const char* name : {"n1", "n2", "fuel_flow", "oil_temperature", "egt"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(record["coverage"][name], "missing");
      EXPECT_EQ(section(none, name)["confidence"], "none");
      EXPECT_EQ(section(none, name)["engines"].size(), 4u);
    }
  }
  const TelemetrySample six = xplane_sample(6, raw);
  // The list is cut to four engines, while engine_count still reports the sample's 6.
  EXPECT_EQ(section(six, "n1")["canonical_percent_by_engine"].size(), 4u);
  EXPECT_EQ(six.engine_sensor_evidence.to_json()["engine_count"], 6);
  EXPECT_EQ(six.engine_sensor_evidence.to_json()["simulator"], "xplane");
  EXPECT_EQ(six.engine_sensor_evidence.to_json()["applicability"]["reason"], "engine_type_metadata_not_subscribed");
  EXPECT_EQ(six.engine_sensor_evidence.to_json()["limitations"].size(), 5u);
}

}  // namespace
}  // namespace flyvane_v2::core
