/*
 * Pins the forensic record format from single values up to whole batches. A sample is projected to
 * a row with a fixed set of fields, rows are gathered into a batch, normalising the batch rebuilds
 * its rows and refuses bad ones, and the batch id is computed for a flight and a session. Most
 * tests start from one accepted sample or row and change a single thing, so a refusal points at
 * that rule. Results are often compared as encoded text, because the canonical encoding keeps
 * apart values such as 1 and 1.0.
 */
#include "flyvane_v2/core/forensic/forensic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/sensors/approach_evidence.hpp"
#include "support/json.hpp"

namespace fx = flyvane_v2::core::forensic;
using flyvane_v2::Json;

namespace {

Json contract_parse(std::string_view text) { return flyvane_v2::test::parse_json(text); }

// What a fresh, accepted X-Plane observation looks like, generations 1/2/3 throughout.
Json contract_fresh_observation(std::string_view source) {
  // The stamped generations equal the current ones and the age of 0 lies within the limit of 30,
  // so the observation meets the freshness conditions. Tests break one of them at a time.
  Json o = contract_parse(
      R"({"status":"fresh","validity_status":"valid","fresh":true,"age_sec":0,"freshness_limit_sec":30,
          "reason":"observed","last_observed_epoch":1700000000.5,
          "source_generation":1,"aircraft_identity_generation":2,"profile_generation":3,
          "current_source_generation":1,"current_aircraft_identity_generation":2,"current_profile_generation":3})");
  // The source is the caller's choice because each field accepts only its own sources; a wrong
  // name turns this same observation into a refused one.
  o["source"] = std::string(source);
  return o;
}

// The generations at the top level repeat those of the observation, since the verdict compares the
// two. Only radio_alt_ft has an observation; vs_fpm has a value but no freshness data.
Json contract_sample() {
  Json s = contract_parse(
      R"({"logical_ts":12.5,"source_ts":99,"measurement_clock_domain":"client_session_logical_seconds_v1",
          "sim":"xplane","aircraft_profile":"zibo","source_instance_id":"0123456789abcdef0123456789ABCDEF",
          "source_generation":1,"aircraft_identity_generation":2,"profile_generation":3,
          "radio_alt_ft":850.0,"vs_fpm":-700,"field_freshness":{}})");
  s["field_freshness"]["radio_alt_ft"] =
      contract_fresh_observation("sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot");
  // Differs from the field's own 850.0 so that a mix-up of raw and normalised value would show.
  s["field_freshness"]["radio_alt_ft"]["raw_value"] = 851.25;
  return s;
}

// Returns a reference into the row, so the row must outlive it. Where the row is a temporary,
// callers use the value within the same statement or copy it.
const Json& contract_field(const Json& row, std::string_view name) { return row.at("fields").at(std::string(name)); }

// The marker cannot be mistaken for an encoded value, since no JSON text begins with "<".
std::string contract_encoded(const Json& v) { return fx::encode(v).value_or("<refused>"); }

}  // namespace

TEST(ForensicContract, BudgetsAndFieldTableAddUp) {
  // The four parts must use up the flight budget exactly; raising one without lowering another or
  // the total breaks this sum.
  EXPECT_EQ(fx::ORDINARY_BYTES + fx::FMA_BYTES + fx::FINAL_BYTES + fx::CRITICAL_RESERVE_BYTES, fx::MAX_FLIGHT_BYTES);
  EXPECT_EQ(fx::FINAL_SEGMENT_BYTES * 2, fx::FINAL_BYTES);
  EXPECT_EQ(fx::FINAL_BYTES, 1048576);
  // The position in the table matters as well as the content, so a field inserted before these
  // entries fails here.
  EXPECT_EQ(fx::FIELDS[14].field, "gear_position_nose");
  EXPECT_EQ(fx::FIELDS[16].sources[0], "sim/flightmodel2/gear/deploy_ratio[2]");
}

TEST(ForensicContract, ScalarKeepsKindAndRefusesTheRest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Json in;
    Json out;
  };
  // The limit of 1e12 is inclusive in both directions and holds for integers and floats. 1e12 +
  // 0.5 is exactly representable as a double, so that row really lies past the limit. Text is
  // refused even when it reads as a number.
  const std::vector<Case> cases{
      {"true", true, true},
      {"false", false, false},
      {"float 1e12", 1e12, 1e12},
      {"int -1e12", std::int64_t{-1000000000000}, std::int64_t{-1000000000000}},
      {"float 1e12+0.5", 1e12 + 0.5, nullptr},
      {"int 1e12+1", std::int64_t{1000000000001}, nullptr},
      {"uint64 max", std::numeric_limits<std::uint64_t>::max(), nullptr},
      {"nan", nan, nullptr},
      {"inf", -inf, nullptr},
      {"text", "5", nullptr},
      {"list", Json::array({1}), nullptr},
      {"null", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = fx::scalar(c.in);
    // Encoded text is compared because it shows the kind as well as the value: true, 1 and 1.0 all
    // encode differently.
    EXPECT_EQ(contract_encoded(got), contract_encoded(c.out));
  }
  // 0 stays the integer 0, never 0.0.
  EXPECT_TRUE(fx::scalar(0).is_number_integer());
}

TEST(ForensicContract, ContextStateAdmitsOnlyTheClosedWords) {
  EXPECT_EQ(fx::context_state("fresh"), Json("fresh"));
  // The match is exact: no trimming, no change of case and no conversion from other kinds.
  // Anything else becomes one fixed word, so foreign text cannot enter the record.
  for (const Json& other : {Json("FRESH"), Json(""), Json(" fresh"), Json(3), Json(true), Json::object()}) {
    EXPECT_EQ(fx::context_state(other), Json("UNRECOGNIZED")) << contract_encoded(other);
  }
  // Null means that nothing was given and stays null, distinct from a value that was given but not
  // known.
  EXPECT_TRUE(fx::context_state(nullptr).is_null());
}

TEST(ForensicContract, EncodeIsCanonical) {
  Json m = Json::object();
  m["b"] = 1;
  m["a"] = Json::array({1.0, true, nullptr});
  // Key b was added first, yet a is written first: the encoding sorts keys, so equal content gives
  // equal bytes whatever the order of insertion.
  EXPECT_EQ(contract_encoded(m), R"({"a":[1.0,true,null],"b":1})");
  EXPECT_EQ(contract_encoded(Json("\xc3\xa9")), "\"\\u00e9\"");
  EXPECT_EQ(contract_encoded(Json("\x7f\t\"\\\xf0\x9f\x98\x80")), "\"\\u007f\\t\\\"\\\\\\ud83d\\ude00\"");
  EXPECT_EQ(contract_encoded(0.00001), "1e-05");
  // A float of this size switches to exponent form while the equal integer on the next line keeps
  // its digits, so the kind can still be read from the text.
  EXPECT_EQ(contract_encoded(1e16), "1e+16");
  EXPECT_EQ(contract_encoded(std::int64_t{10000000000000000}), "10000000000000000");
  EXPECT_EQ(contract_encoded(1e12), "1000000000000.0");
  EXPECT_EQ(contract_encoded(-0.0), "-0.0");
  Json bad = Json::object();
  // One NaN deep inside refuses the whole value, since JSON has no way to write it.
  bad["x"] = Json::array({std::numeric_limits<double>::quiet_NaN()});
  EXPECT_FALSE(fx::encode(bad).has_value());
  EXPECT_FALSE(fx::encoded_size(bad).has_value());
  // The size must agree with the real text length, because the batch limit is checked in encoded
  // bytes.
  EXPECT_EQ(fx::encoded_size(m), contract_encoded(m).size());
}

TEST(ForensicProjection, NotAMappingGivesNoRow) {
  // An empty array and text are refused like null, whereas an empty object is a valid sample with
  // nothing known.
  for (const Json& v : {Json(), Json::array(), Json("x")}) EXPECT_FALSE(fx::project(v).has_value());
}

// The row of an empty sample, computed from the layout tables on their own (sorted,
// compact, ASCII): pins every key, default and unit of the projection.
TEST(ForensicProjection, EmptySampleGivesTheCompleteDefaultRow) {
  const std::optional<Json> row = fx::project(Json::object());
  ASSERT_TRUE(row);
  const std::string text = contract_encoded(*row);
  EXPECT_EQ(text.size(), 9355u);
  // A change to a key, default or unit alters this hash. The size check above it helps to tell an
  // added or lost key from a changed one.
  EXPECT_EQ(flyvane_v2::core::sha256_hex(text), "bfe7c84b84f7858622a19acd55c90322b2a44ecd8598a9e5b20527425d8dcd79");
  // This key is optional: it is left out when the sample has no such observations, not written as
  // null.
  EXPECT_FALSE(row->contains("fenix_approach_observations"));
  // The row itself keeps its order of insertion with schema first; sorting happens only when it is
  // encoded.
  EXPECT_EQ(flyvane_v2::test::keys_of(*row).front(), "schema");
}

TEST(ForensicProjection, AcceptedFieldCarriesRawContextAndOwnVerdict) {
  // Raw comes from the observation's raw_value (851.25) and normalized from the sample's own field
  // (850.0). The row is kept in a named variable because ra refers into it.
  const Json row = *fx::project(contract_sample());
  const Json& ra = contract_field(row, "radio_alt_ft");
  EXPECT_EQ(ra.at("source"), "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot");
  EXPECT_EQ(ra.at("raw"), 851.25);
  EXPECT_EQ(ra.at("raw_state"), "PRESENT");
  EXPECT_EQ(ra.at("normalized"), 850.0);
  EXPECT_EQ(ra.at("status"), "fresh");
  EXPECT_EQ(ra.at("reason"), "observed");
  EXPECT_EQ(ra.at("callback_received_epoch"), 1700000000.5);
  EXPECT_TRUE(ra.at("fresh").get<bool>());
  EXPECT_EQ(contract_encoded(ra.at("current_generations")),
            R"({"aircraft_identity_generation":2,"profile_generation":3,"source_generation":1})");
  EXPECT_EQ(row.at("clock_domain"), "client_session_logical_seconds_v1");
  EXPECT_EQ(row.at("identity").at("sim"), "xplane");
  EXPECT_EQ(row.at("identity").at("profile"), "zibo");
  EXPECT_EQ(row.at("identity").at("source_instance"), "0123456789abcdef0123456789ABCDEF");
  // Projecting twice gives the same bytes.
  EXPECT_EQ(contract_encoded(row), contract_encoded(*fx::project(contract_sample())));
}

TEST(ForensicProjection, FreshnessVerdictNeedsEveryCondition) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
  };
  // Each entry spoils one condition of an otherwise fresh observation. The claim must be a real
  // true and the age a number from 0 up to the limit, the limit itself may not exceed 30, the
  // generations must agree, and the source must be accepted.
  const std::vector<Case> refusals{
      {"claimed 1 instead of true", "fresh", 1},
      {"age above a limit over 30", "age_sec", 30.5},
      {"negative age", "age_sec", -1},
      {"limit 31", "freshness_limit_sec", 31},
      {"age as boolean", "age_sec", false},
      {"stamped generation differs", "profile_generation", 4},
      {"current generation differs", "current_source_generation", 9},
      {"source not accepted", "source", "RADIO HEIGHT"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    Json sample = contract_sample();
    Json& o = sample["field_freshness"]["radio_alt_ft"];
    o[c.key] = c.value;
    // With a limit of 60 the age of 30.5 is within its own limit, so the refusal shows that a
    // producer cannot stretch the period by claiming a larger one.
    if (std::string_view(c.key) == "age_sec" && c.value == Json(30.5)) o["freshness_limit_sec"] = 60;
    const Json row = *fx::project(sample);
    EXPECT_FALSE(contract_field(row, "radio_alt_ft").at("fresh").get<bool>());
  }
  for (const char* generation : {"source_generation", "aircraft_identity_generation", "profile_generation"}) {
    SCOPED_TRACE(generation);
    // The sample's own generation must be present and an integer. For
    // aircraft_identity_generation, 2.0 equals the stamped 2 in value, so its kind alone refuses
    // it; true does the same against source_generation 1.
    for (const Json& bad : {Json(), Json(2.0), Json(true)}) {
      Json sample = contract_sample();
      // Null stands for a missing key in this list, so the key is removed instead of being set.
      if (bad.is_null()) {
        sample.erase(generation);
      } else {
        sample[generation] = bad;
      }
      EXPECT_FALSE(contract_field(*fx::project(sample), "radio_alt_ft").at("fresh").get<bool>());
    }
  }
}

TEST(ForensicProjection, UnacceptedSourceKeepsClaimsButNoRaw) {
  Json sample = contract_sample();
  Json& o = sample["field_freshness"]["radio_alt_ft"];
  // One change per rule: an unaccepted source, a status word in the wrong case and a reason
  // outside the known words.
  o["source"] = "RADIO HEIGHT";
  o["status"] = "Fresh";
  o["reason"] = "stale";
  // Copied, not bound to a reference, because the projected row is a temporary that ends with this
  // statement.
  const Json ra = contract_field(*fx::project(sample), "radio_alt_ft");
  EXPECT_TRUE(ra.at("source").is_null());
  EXPECT_TRUE(ra.at("raw").is_null());
  EXPECT_EQ(ra.at("raw_state"), "NOT_RETAINED");
  EXPECT_EQ(ra.at("status"), "UNRECOGNIZED");
  EXPECT_EQ(ra.at("reason"), "unknown");
  // Age and the producer's claim are still recorded, so a reader can see that the producer called
  // the value fresh while the row's own verdict is false.
  EXPECT_EQ(ra.at("age_sec"), 0);
  EXPECT_TRUE(ra.at("producer_claimed_fresh").get<bool>());
  EXPECT_FALSE(ra.at("fresh").get<bool>());
}

TEST(ForensicProjection, RawValueFromObservationOrDatarefKey) {
  const std::string dataref = "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot";
  Json sample = contract_sample();
  sample["field_freshness"]["radio_alt_ft"].erase("raw_value");
  sample[dataref] = 849;
  // With no raw_value in the observation, the sample's key named after the accepted source
  // supplies the raw value.
  EXPECT_EQ(contract_field(*fx::project(sample), "radio_alt_ft").at("raw"), 849);
  sample["field_freshness"]["radio_alt_ft"]["raw_value"] = nullptr;
  // A raw_value that is present but null counts as an answer: the 849 under the dataref key is
  // still there and is not used.
  EXPECT_TRUE(contract_field(*fx::project(sample), "radio_alt_ft").at("raw").is_null());
  // Too large, not a number and text: each becomes null in both places, and a bad raw_value does
  // not bring back the 849 either.
  for (const Json& bad : {Json(1e13), Json(std::numeric_limits<double>::quiet_NaN()), Json("850")}) {
    sample["field_freshness"]["radio_alt_ft"]["raw_value"] = bad;
    sample["radio_alt_ft"] = bad;
    const Json ra = contract_field(*fx::project(sample), "radio_alt_ft");
    EXPECT_TRUE(ra.at("raw").is_null());
    EXPECT_TRUE(ra.at("normalized").is_null());
  }
}

TEST(ForensicProjection, IdentityAndClockAreScreened) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
    const char* field;
    Json expected;
  };
  // A refused clock becomes null while refused identity parts become UNKNOWN. A source instance
  // needs 32 hex digits, plain or in the dashed UUID form, so 31 digits or one letter g are
  // refused and not repaired.
  const std::vector<Case> cases{
      {"absolute clock", "measurement_clock_domain", "msfs_absolute_seconds", "clock_domain", nullptr},
      {"upper-case sim", "sim", "MSFS", "sim", "UNKNOWN"},
      {"31 hex digits", "source_instance_id", "0123456789abcdef0123456789abcde", "source_instance", "UNKNOWN"},
      {"letter g", "source_instance_id", "0123456g-89ab-cdef-0123-456789abcdef", "source_instance", "UNKNOWN"},
      {"canonical uuid", "source_instance_id", "01234567-89ab-cdef-0123-456789abcdef", "source_instance",
       "01234567-89ab-cdef-0123-456789abcdef"},
      {"unknown profile", "aircraft_profile", "my_own", "profile", "UNKNOWN"},
      {"base profile", "aircraft_profile", "base_ga", "profile", "base_ga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json sample = contract_sample();
    sample[c.key] = c.value;
    const Json row = *fx::project(sample);
    // The clock sits at the top of the row and the other screened values sit under identity.
    const Json& got = std::string_view(c.field) == "clock_domain" ? row.at("clock_domain") : row.at("identity").at(c.field);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ForensicProjection, ApproachObservationsSetProfileAndDecoder) {
  // The sample's aircraft_profile is zibo in each case, so the expected fma_profile shows that the
  // value comes from the approach observations. Of these three, levelup alone names a decoder.
  for (const auto& [profile, fma_profile, decoder] :
       std::vector<std::tuple<const char*, Json, Json>>{{"levelup", "levelup", "b738_external_display_candidate.v2"},
                                                        {"zibo", "zibo", nullptr},
                                                        {"toliss", nullptr, nullptr}}) {
    SCOPED_TRACE(profile);
    Json sample = contract_sample();
    sample["approach_observations"] = contract_parse(
        R"({"schema":"flyvane.approach_observations.v1","sources":[
             {"source":"laminar/B738/autopilot/pfd_spd_mode","raw":3,"age_sec":0.25}]})");
    sample["approach_observations"]["profile"] = profile;
    const Json row = *fx::project(sample);
    EXPECT_EQ(row.at("fma_profile"), fma_profile);
    EXPECT_EQ(row.at("decoder_version"), decoder);
    // The annunciation entry is kept even for toliss, which gets neither a profile nor a decoder.
    ASSERT_EQ(row.at("fma").size(), 1u);
    EXPECT_EQ(row.at("fma")[0].at("raw"), 3);
  }
}

namespace {

// Null for dropped leaves the key out, which differs from the default 0. No lifecycle or outcome
// is set, so tests add those themselves.
Json contract_batch(std::vector<Json> events, Json dropped = 0) {
  Json b = Json::object();
  b["schema"] = fx::SCHEMA;
  b["events"] = Json::array();
  for (Json& e : events) b["events"].push_back(std::move(e));
  if (!dropped.is_null()) b["dropped"] = std::move(dropped);
  return b;
}

Json contract_row() { return *fx::project(contract_sample()); }

}  // namespace

TEST(ForensicBatch, EventsDroppedAndLifecycleRules) {
  struct Case {
    const char* name;
    Json batch;
    bool accepted;
  };
  // Takes the batch by value, so the shared empty batch stays unchanged between table rows.
  auto with = [](Json b, const char* key, Json v) {
    b[key] = std::move(v);
    return b;
  };
  const Json empty = contract_batch({});
  // Rows of a projection are over 9 KB each, so three fit the byte limit; the event count
  // refuses a 17-row batch before any row is looked at.
  std::vector<Json> three(3, contract_row());
  std::vector<Json> seventeen(17, contract_row());
  // A batch without events must say something else: a terminal lifecycle or a dropped count above
  // 0. The count must be a true integer from 0 to 1000000, so true and 3.0 are refused although
  // they could be converted.
  const std::vector<Case> cases{
      {"empty, nothing dropped", empty, false},
      {"empty, dropped absent", contract_batch({}, nullptr), false},
      {"empty terminal", with(empty, "lifecycle", "TERMINAL_REQUESTED"), true},
      {"empty, dropped 3", contract_batch({}, 3), true},
      {"empty, dropped true", contract_batch({}, true), false},
      {"dropped 1000000", contract_batch({contract_row()}, 1000000), true},
      {"dropped 1000001", contract_batch({contract_row()}, 1000001), false},
      {"dropped -1", contract_batch({contract_row()}, -1), false},
      {"dropped 3.0", contract_batch({contract_row()}, 3.0), false},
      {"3 events", contract_batch(three), true},
      {"17 events", contract_batch(seventeen), false},
      {"other lifecycle", with(contract_batch({contract_row()}), "lifecycle", "STARTED"), false},
      {"wrong schema", with(empty, "schema", "flyvane.forensic.v2"), false},
      {"not a mapping", Json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fx::normalize_batch(c.batch).has_value(), c.accepted);
  }
  const Json terminal = *fx::normalize_batch(with(empty, "lifecycle", "TERMINAL_REQUESTED"));
  // Normalising fills in the outcome and the commit as UNKNOWN when a lifecycle is given without
  // them.
  EXPECT_EQ(contract_encoded(terminal),
            R"({"client_outcome":"UNKNOWN","client_source_commit":"UNKNOWN","dropped":0,"events":[],)"
            R"("lifecycle":"TERMINAL_REQUESTED","schema":"flyvane.forensic.v1"})");
  // The encoded text above is sorted, so the stored key order needs a check of its own.
  EXPECT_EQ(flyvane_v2::test::keys_of(terminal),
            (std::vector<std::string>{"schema", "events", "dropped", "lifecycle", "client_outcome",
                                      "client_source_commit"}));
}

TEST(ForensicBatch, OutcomeAndCommitAreClosed) {
  Json b = contract_batch({contract_row()});
  b["client_outcome"] = "completed";
  // Without a lifecycle the outcome is dropped from the batch, even a known one; it appears once a
  // lifecycle is set.
  EXPECT_FALSE(fx::normalize_batch(b)->contains("client_outcome"));
  b["lifecycle"] = "SAMPLE_STREAM_STARTED";
  EXPECT_EQ(fx::normalize_batch(b)->at("client_outcome"), "completed");
  b["client_outcome"] = "landed";
  // An unknown word does not refuse the batch; it is replaced.
  EXPECT_EQ(fx::normalize_batch(b)->at("client_outcome"), "UNKNOWN");
  const std::string commit(40, 'a');
  // A commit is kept only as 40 lower-case hex digits. Upper case, 39 digits and 41 digits become
  // UNKNOWN, with no cutting or change of case.
  for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
           {commit, commit}, {std::string(40, 'A'), "UNKNOWN"}, {commit.substr(1), "UNKNOWN"}, {commit + "a", "UNKNOWN"}}) {
    b["client_source_commit"] = given;
    EXPECT_EQ(fx::normalize_batch(b)->at("client_source_commit"), kept) << given;
  }
}

TEST(ForensicBatch, EventRulesRefuseTheWholeBatch) {
  struct Case {
    const char* name;
    void (*change)(Json& event);
  };
  // The unknown field gets a copy of a valid field's content, so its name is the only possible
  // reason for the refusal. Sixteen fma entries are one above the limit, and the fifteen further
  // down are just allowed.
  const std::vector<Case> cases{
      {"unknown field", [](Json& e) { e["fields"]["heading_deg"] = e["fields"]["ias_kts"]; }},
      {"no source generations", [](Json& e) { e["fields"]["ias_kts"].erase("source_generations"); }},
      {"field not a mapping", [](Json& e) { e["fields"]["ias_kts"] = 3; }},
      {"fma null", [](Json& e) { e["fma"] = nullptr; }},
      {"fma of 16", [](Json& e) { e["fma"] = Json::array(); for (int i = 0; i < 16; ++i) e["fma"].push_back(Json::object()); }},
      {"other field context", [](Json& e) { e["field_context_contract"] = "flyvane.forensic_field_context.v2"; }},
      {"event schema", [](Json& e) { e["schema"] = "x"; }},
      {"bad fenix observations", [](Json& e) { e["fenix_approach_observations"] = Json::object(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json bad = contract_row();
    c.change(bad);
    // The bad event follows a good one: the batch is refused as a whole, and the good event is not
    // kept on its own.
    EXPECT_FALSE(fx::normalize_batch(contract_batch({contract_row(), bad})).has_value());
  }
  // A missing fma is allowed although a null one is refused, so a producer without annunciations
  // must leave the key out.
  Json no_fma = contract_row();
  no_fma.erase("fma");
  EXPECT_TRUE(fx::normalize_batch(contract_batch({no_fma})).has_value());
  Json fifteen = contract_row();
  fifteen["fma"] = Json::array();
  for (int i = 0; i < 15; ++i) fifteen["fma"].push_back(Json::object());
  EXPECT_TRUE(fx::normalize_batch(contract_batch({fifteen})).has_value());
}

// Incoming rows are rebuilt from the fields that are known, so a sender cannot set the authority
// or the verdict and cannot smuggle in extra keys.
TEST(ForensicBatch, EventsAreReprojectedNotCopied) {
  Json event = contract_row();
  event["authority"] = "SCORING";
  event["extra"] = 1;
  Json& ra = event["fields"]["radio_alt_ft"];
  // A key that is present wins even when null, so the claim becomes false and the true in "fresh"
  // is not consulted. Without a claim the verdict is false too.
  ra["producer_claimed_fresh"] = nullptr;  // present: wins over "fresh"
  ra["fresh"] = true;
  // The raw value -700 is valid by itself and is lost only because its source is not accepted for
  // this field.
  event["fields"]["vs_fpm"]["source"] = "VERTICAL SPEED";
  event["fields"]["vs_fpm"]["raw"] = -700;
  const Json out = fx::normalize_batch(contract_batch({event}))->at("events")[0];
  EXPECT_EQ(out.at("authority"), "DIAGNOSTIC_ONLY");
  EXPECT_FALSE(out.contains("extra"));
  EXPECT_FALSE(contract_field(out, "radio_alt_ft").at("producer_claimed_fresh").get<bool>());
  EXPECT_FALSE(contract_field(out, "radio_alt_ft").at("fresh").get<bool>());
  EXPECT_TRUE(contract_field(out, "vs_fpm").at("raw").is_null());
  // An accepted field keeps its raw value and its verdict through the rebuild.
  const Json again = fx::normalize_batch(contract_batch({contract_row()}))->at("events")[0];
  // A projected row passes through normalisation byte for byte, so normalising again does no harm;
  // the size test further down builds on this.
  EXPECT_EQ(contract_encoded(again), contract_encoded(contract_row()));
}

TEST(ForensicBatch, LegacyEventsLoseTheContextKeys) {
  Json legacy = contract_row();
  // A missing contract key marks an older event, which is accepted with fewer keys per field. A
  // contract key with another version refuses the batch instead.
  legacy.erase("field_context_contract");
  const Json out = fx::normalize_batch(contract_batch({legacy}))->at("events")[0];
  EXPECT_FALSE(out.contains("field_context_contract"));
  EXPECT_FALSE(contract_field(out, "ias_kts").contains("status"));
  EXPECT_FALSE(contract_field(out, "ias_kts").contains("validity_status"));
  const Json current = fx::normalize_batch(contract_batch({contract_row()}))->at("events")[0];
  EXPECT_TRUE(contract_field(current, "ias_kts").contains("status"));
}

// Three rows grown field by field to exactly MAX_BATCH_BYTES once normalised; one more
// digit of "dropped" makes it one byte too many. Projected rows come back unchanged from
// normalisation, so the unnormalised batch (with the commit key added) has the same size.
TEST(ForensicBatch, SizeLimitIsInclusive) {
  std::vector<Json> samples(3, contract_sample());
  // Rows are projected afresh from samples at each call, so a change to a sample shows in the next
  // measurement. The commit is added because normalising would add it and so change the size.
  auto batch_of = [&](Json dropped) {
    std::vector<Json> rows;
    for (const Json& s : samples) rows.push_back(*fx::project(s));
    Json b = contract_batch(rows, std::move(dropped));
    b["client_source_commit"] = "UNKNOWN";
    return b;
  };
  // Measured with the one-digit count 1, so that replacing it by 10 later adds exactly one byte.
  auto size_of = [&] { return static_cast<std::int64_t>(*fx::encoded_size(batch_of(1))); };
  std::vector<std::pair<std::size_t, std::string_view>> slots;
  for (std::size_t r = 0; r < samples.size(); ++r) {
    for (const fx::FieldSources& f : fx::FIELDS) slots.emplace_back(r, f.field);
  }
  // Annunciation entries first (about 80 bytes each), then fresh observations per field,
  // each step undone when it would pass the limit.
  for (std::size_t r = 0; r < samples.size(); ++r) {
    Json sources = Json::array();
    for (const std::string_view source : flyvane_v2::core::approach_evidence::SOURCES) {
      Json entry = Json::object();
      entry["source"] = std::string(source);
      entry["raw"] = 12345.5;
      entry["age_sec"] = 0.5;
      sources.push_back(entry);
      samples[r]["approach_observations"] = Json::object();
      samples[r]["approach_observations"]["schema"] = flyvane_v2::core::approach_evidence::SCHEMA;
      samples[r]["approach_observations"]["profile"] = "zibo";
      samples[r]["approach_observations"]["sources"] = sources;
      // The first two stages stop at least 60 bytes short, because their steps are coarse. The
      // last stage closes the gap with digits, at most 8 bytes per null field.
      if (size_of() > fx::MAX_BATCH_BYTES - 60) {
        sources.erase(sources.end() - 1);
        samples[r]["approach_observations"]["sources"] = sources;
        break;
      }
    }
  }
  for (const auto& [r, field] : slots) {
    Json& fresh = samples[r]["field_freshness"][std::string(field)];
    // Kept to undo the step. If the key was absent, operator[] has just created it as null, and
    // null is what gets put back.
    const Json before = fresh;
    // The first source in the field's table entry is an accepted one, so the observation is kept
    // in the row and really adds bytes.
    fresh = contract_fresh_observation(fx::field_sources(field)->sources[0]);
    if (size_of() > fx::MAX_BATCH_BYTES - 60) {
      fresh = before;
      break;
    }
  }
  for (const auto& [r, field] : slots) {
    const std::int64_t remaining = fx::MAX_BATCH_BYTES - size_of();
    if (remaining == 0) break;
    ASSERT_GT(remaining, 0);
    // null (4 characters) becomes an integer of remaining + 4 digits, at most 12.
    const std::int64_t digits = std::min<std::int64_t>(12, remaining + 4);
    samples[r][std::string(field)] = std::stoll(std::string(static_cast<std::size_t>(digits), '9'));
  }
  // Must hold exactly before the two checks below mean anything; a batch that is one byte short
  // would pass with 10 as well.
  ASSERT_EQ(size_of(), fx::MAX_BATCH_BYTES);
  EXPECT_TRUE(fx::normalize_batch(batch_of(1)).has_value());
  EXPECT_FALSE(fx::normalize_batch(batch_of(10)).has_value());
}

TEST(ForensicBatchId, MatchesIndependentlyComputedIds) {
  Json terminal = contract_batch({});
  terminal["lifecycle"] = "TERMINAL_REQUESTED";
  terminal["client_outcome"] = "completed";
  // Fixed ids guard the encoding and the hashed content together: a change in either gives new ids
  // for batches that were sent before.
  EXPECT_EQ(*fx::batch_id("123", "s1", terminal), "a65239b7d114ca520b39eb8259f07d61429682666801554a1039d6f20a17586d");
  // The flight id of 20 digits is larger than an unsigned 64-bit integer can hold, so ids have to
  // be handled as text.
  Json one = contract_batch({*fx::project(Json::object())}, 2);
  EXPECT_EQ(*fx::batch_id("98765432109876543210", "sess-1", one),
            "e8a3134126c6f6f4f2636ee15be3a438336d523d60c907728475ab2424cb41e2");
  Json legacy_row = *fx::project(Json::object());
  legacy_row.erase("field_context_contract");
  // An older event without the contract key and an empty session id are both valid input for an
  // id.
  EXPECT_EQ(*fx::batch_id("7", "", contract_batch({legacy_row})),
            "404e05f4887eb48fafa6e9f02dbe77ea4496a836e3a6f863ac0c6c34c82a6435");
}

TEST(ForensicBatchId, UnreadKeysAndOrderDoNotChangeTheId) {
  const Json base = contract_batch({contract_row(), contract_row()});
  const std::string id = *fx::batch_id("42", "s", base);
  // The keys are put in a different order than in contract_batch, and unread ones are added at the
  // top, in an event and in a field. raw_state is changed too, but it is worked out again and does
  // not count.
  Json noisy = contract_parse(R"({"privacy_notice_version":"forensic_privacy_v1_30_90","zzz":1})");
  noisy["dropped"] = 0;
  noisy["events"] = base.at("events");
  noisy["events"][0]["units_note"] = "x";
  noisy["events"][0]["fields"]["ias_kts"]["raw_state"] = "PRESENT";
  noisy["schema"] = fx::SCHEMA;
  EXPECT_EQ(*fx::batch_id("42", "s", noisy), id);
  // The session and the flight both go into the id, so the same batch sent for another one is not
  // taken for a repeat.
  EXPECT_NE(*fx::batch_id("42", "t", base), id);
  EXPECT_NE(*fx::batch_id("43", "s", base), id);
  // 1.50 and 1.5 are one value; 1 and 1.0 are two.
  Json a = base;
  a["events"][0]["logical_ts"] = contract_parse("1.50");
  Json b = base;
  b["events"][0]["logical_ts"] = contract_parse("1.5");
  Json c = base;
  c["events"][0]["logical_ts"] = contract_parse("1");
  Json d = base;
  d["events"][0]["logical_ts"] = contract_parse("1.0");
  EXPECT_EQ(*fx::batch_id("1", "s", a), *fx::batch_id("1", "s", b));
  // The encoding writes 1 and 1.0 differently, so a producer that changes the kind of a number on
  // a resend gets a new id.
  EXPECT_NE(*fx::batch_id("1", "s", c), *fx::batch_id("1", "s", d));

  // A batch that normalising refuses has no id; the caller gets an error value to check before
  // reading the string.
  const flyvane_v2::Result<std::string> refused = fx::batch_id("1", "s", contract_batch({}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind_name, "ValueError");
  EXPECT_EQ(refused.error().message, "invalid forensic batch");
}
