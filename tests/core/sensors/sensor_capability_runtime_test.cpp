// The runtime half of the capability matrix: context, generations, evidence and field
// freshness states, the sample reads, source selection and the observation overlay. Every
// overlay case runs on a hand-built sample mapping and on the same sample as a typed
// TelemetrySample, which must grade alike.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "support/json.hpp"
#include "support/sample_fields.hpp"
#include "support/typed_freshness.hpp"

namespace flyvane_v2::core {
namespace {

namespace sc = sensor_capabilities;
using test::compact_text;
using test::parse_json;

// The constructor takes sim and ts, falling back to "xplane" and 1.0, so the loop skips both keys.
// The other keys are assigned by name, which lets one JSON literal describe the mapping and the
// typed form of a case.
TelemetrySample typed_from(const Json& mapping) {
  TelemetrySample sample(mapping.value("sim", std::string("xplane")), mapping.value("ts", 1.0));
  for (const auto& [key, value] : mapping.items()) {
    // This key is converted here as a plain list of booleans. A sample passed to observe() must
    // therefore hold nothing but true and false in it; the rows with mixed or textual capabilities
    // use a SampleReader on the mapping directly.
    if (key == "reverser_capability") {
      sample.reverser_capability = value.get<std::vector<bool>>();
    } else if (key != "sim" && key != "ts") {
      test::set_sample_field(sample, key, value);
    }
  }
  return sample;
}

// The context that observe() grades under unless a case passes its own. It has the two members
// that runtime_context_state() reports, so a test can grade a sample without judging its simulator
// and profile first.
const Json kValid = parse_json(R"({"valid":true,"limitation_reason":null})");

// The xplane base map, adjusted, graded against `sample` as a mapping and as a typed sample.
SensorCapabilityMap observe(const Json& sample, const std::function<void(SensorCapabilityMap&)>& adjust = {},
                            const Json& context = kValid) {
  // Grades up to three forms of the sample and expects the same text from each. Mismatches are
  // reported with EXPECT, so a failing sensor does not stop the comparison of the others or the
  // caller's own checks.
  SensorCapabilityMap from_mapping = sc::base_sensor_map("xplane");
  if (adjust) adjust(from_mapping);
  // Copied after adjust and before any grading, so both maps start from identical declarations. A
  // copy taken after the first overlay would already carry runtime results.
  SensorCapabilityMap from_typed = from_mapping;
  {
    sc::SampleReader reader(&sample);
    sc::apply_runtime_observations(from_mapping, reader, context);
  }
  // A named local, because the reader is given its address and has to find the sample alive during
  // the whole overlay.
  const TelemetrySample typed = typed_from(sample);
  sc::SampleReader reader(&typed);
  sc::apply_runtime_observations(from_typed, reader, context);
  // Both maps stem from one copy, so index i names the same sensor in each. The whole to_dict()
  // text is compared, which also covers members that no test below checks by name.
  for (std::size_t i = 0; i < from_mapping.size(); ++i) {
    EXPECT_EQ(compact_text(from_mapping[i].to_dict()), compact_text(from_typed[i].to_dict())) << from_mapping[i].key;
  }
  // The same freshness as the X-Plane listener hands it on, a typed map: read entry by entry,
  // never written whole.
  const Json* freshness = find_entry(sample, "field_freshness");
  // Samples without field freshness, or with freshness that is not an object, have no entries to
  // put in a typed map, so the third grading is left out for them.
  if (freshness != nullptr && freshness->is_object()) {
    FieldFreshnessMap map;
    for (const auto& [key, entry] : freshness->items()) map.set(key, FieldFreshnessEntry::owned(entry));
    const auto counting = std::make_shared<test::CountingTypedFreshness>(std::move(map), false);
    // Starts from the same typed sample and swaps in the deferred freshness, so the form of that
    // one field is the sole difference between this grading and the typed one.
    TelemetrySample deferred = typed_from(sample);
    deferred.field_freshness = Evidence::deferred_json(counting);
    // By now from_mapping has been graded, so the declarations are rebuilt and adjust runs a
    // second time. An adjust callback must therefore give the same result on each call; one that
    // counts or toggles would make the maps differ.
    SensorCapabilityMap from_deferred = sc::base_sensor_map("xplane");
    if (adjust) adjust(from_deferred);
    sc::SampleReader deferred_reader(&deferred);
    sc::apply_runtime_observations(from_deferred, deferred_reader, context);
    for (std::size_t i = 0; i < from_mapping.size(); ++i) {
      EXPECT_EQ(compact_text(from_mapping[i].to_dict()), compact_text(from_deferred[i].to_dict()))
          << from_mapping[i].key;
    }
    // Checked after the overlay and after the sensors were written out, so neither step may have
    // triggered a read of the whole freshness document.
    EXPECT_EQ(counting->reads, 0);
  }
  // The forms were compared above, so the caller's expectations on this one map speak for the
  // typed samples too.
  return from_mapping;
}

// An empty reason is an expectation of its own: the sensor must then carry no limitation reason at
// all.
struct Verdict {
  std::string status;
  std::string confidence;
  std::optional<std::string> reason;
};

void expect_verdict(const SensorCapabilityMap& sensors, std::string_view key, const Verdict& want) {
  // The result is dereferenced at once, so the key must name a sensor of the map.
  const SensorCapability& sensor = *sc::find_sensor(sensors, key);
  EXPECT_EQ(sensor.runtime_status, want.status) << key;
  EXPECT_EQ(sensor.runtime_confidence, want.confidence) << key;
  EXPECT_EQ(sensor.limitation_reason, want.reason) << key;
}

// The row with sim msfs and profile zibo against xplane and toliss fails on both counts and must
// report the simulator reason, which pins the order of the two checks.
TEST(CapabilityRuntimeContext, JudgesSimulatorThenProfile) {
  struct Row {
    const char* sample;  // null: no sample
    const char* simulator;
    const char* profile;
    bool valid;
    const char* reason;
  };
  // Spelling differences are no mismatch: "X-Plane" fits xplane, and " FBW " fits fbw_a32nx.
  // Neither an empty sample profile nor an expected profile of "default" causes one. The text
  // "x-plane 12" is accepted even against msfs, while "msfs2024" is still held against xplane. An
  // expected simulator of "unknown" does not match a sample from msfs.
  const Row rows[] = {
      {nullptr, "msfs", "zibo", true, nullptr},
      {R"({"sim":"X-Plane"})", "xplane", "zibo", true, nullptr},
      {R"({"sim":"msfs2024"})", "xplane", "zibo", false, "current_sample_simulator_mismatch"},
      {R"({"sim":"x-plane 12"})", "msfs", "zibo", true, nullptr},
      {R"({"sim":"msfs"})", "unknown", "default", false, "current_sample_simulator_mismatch"},
      {R"({"sim":"msfs","aircraft_profile":" FBW "})", "msfs", "fbw_a32nx", true, nullptr},
      {R"({"sim":"msfs","aircraft_profile":""})", "msfs", "fenix", true, nullptr},
      {R"({"sim":"xplane","aircraft_profile":"zibo"})", "xplane", "default", true, nullptr},
      {R"({"sim":"xplane","aircraft_profile":"zibo"})", "xplane", "toliss", false, "current_sample_profile_mismatch"},
      {R"({"sim":"msfs","aircraft_profile":"zibo"})", "xplane", "toliss", false, "current_sample_simulator_mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sample != nullptr ? row.sample : "none");
    const Json sample = row.sample != nullptr ? parse_json(row.sample) : Json();
    // The row without a sample hands over an empty CapabilitySample, not the address of the null
    // Json, so it tests absence and not a null document.
    sc::SampleReader reader(row.sample != nullptr ? CapabilitySample(&sample) : CapabilitySample());
    const Json state = sc::runtime_context_state(reader, row.simulator, row.profile);
    EXPECT_EQ(state["valid"], row.valid);
    // A valid context has to report its reason as null, which the empty Json() stands for here.
    EXPECT_EQ(state["limitation_reason"], row.reason != nullptr ? Json(row.reason) : Json());
  }
}

// Comparing text makes 5 and "5" equal but 5 and 5.0 different, so a generation that changes its
// number type on the way counts as another generation.
TEST(CapabilityRuntimeContext, GenerationsCompareByTheirText) {
  struct Row {
    const char* row;
    const char* generation;
    bool mismatch;
  };
  // A generation known on one side alone is no mismatch for source_generation and
  // profile_generation. A subscription_generation of 3 is one, although the source_generation
  // beside it agrees at 4. The flags differ in strictness: current_generation must be false
  // itself, as 0 and null pass, whereas generation_mismatch accepts 1 and "yes" as well.
  const Row rows[] = {
      {R"({"source_generation":5})", R"({"source_generation":5})", false},
      {R"({"source_generation":5})", R"({"source_generation":"5"})", false},
      {R"({"source_generation":5})", R"({"source_generation":5.0})", true},
      {"{}", R"({"source_generation":5})", false},
      {R"({"profile_generation":2})", "{}", false},
      {R"({"subscription_generation":3,"source_generation":4})", R"({"source_generation":4})", true},
      {R"({"current_generation":false})", "{}", true},
      {R"({"current_generation":0})", "{}", false},
      {R"({"current_generation":null})", "{}", false},
      {R"({"generation_mismatch":1})", "{}", true},
      {R"({"generation_mismatch":"yes"})", "{}", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sc::generation_mismatch(parse_json(row.row), parse_json(row.generation)), row.mismatch) << row.row;
  }
}

TEST(CapabilityRuntimeContext, EvidenceStatesAsTabled) {
  struct Row {
    const char* row;
    const char* want;  // the state's expected members (a subset)
  };
  // A row is usable when it has a selected source, supported evidence and no stale, missing or
  // conflict mark. Leaving freshness out gives fresh true, but writing "unknown" gives fresh null,
  // still usable. For the age, age_ms goes first; if it cannot be read, the freshness label is
  // used, so "fresh:0.250s" gives 250.0 and the age_sec of 2 beside it is ignored. A row with
  // age_sec alone does use it: 1.5 becomes 1500.0. Negative ages become 0.0 and infinite ones
  // null.
  const Row rows[] = {
      {R"({"observed":true})",
       R"({"source":null,"source_kind":"runtime_evidence","observed":true,"usable":false,"conflict":false,"stale":false,)"
       R"("missing":true,"support":"unknown","confidence":"unknown","freshness":"unknown","age_ms":null,"fresh":null})"},
      {R"({"selected_source":" ap ","support":"Supported"})",
       R"({"source":"ap","usable":true,"fresh":true,"freshness":"unknown","support":"supported"})"},
      {R"({"selected_source":"ap","support":"supported","freshness":"unknown"})", R"({"usable":true,"fresh":null})"},
      {R"({"selected_source":"ap","support":"supported","freshness":"stale:12.000s"})",
       R"({"stale":true,"fresh":false,"usable":false,"age_ms":12000.0})"},
      {R"({"selected_source":"ap","support":"CONFLICTED"})", R"({"conflict":true,"usable":false,"fresh":false})"},
      {R"({"selected_source":"ap","support":"supported","reason":"source_stale_by_age"})",
       R"({"stale":true,"usable":false})"},
      {R"({"selected_source":"ap","support":"unavailable"})", R"({"missing":true,"usable":false})"},
      {R"({"selected_source":"ap","support":"supported","freshness":"MISSING"})", R"({"missing":true})"},
      {R"({"age_ms":-5})", R"({"age_ms":0.0})"},
      {R"({"age_ms":"12.5"})", R"({"age_ms":12.5})"},
      {R"({"age_ms":"soon","age_sec":2,"freshness":"fresh:0.250s"})", R"({"age_ms":250.0})"},
      {R"({"age_ms":"soon","age_sec":2})", R"({"age_ms":null})"},
      {R"({"age_sec":1.5})", R"({"age_ms":1500.0})"},
      {R"({"freshness":"current_packet"})", R"({"age_ms":0.0})"},
      {R"({"age_ms":"1e400"})", R"({"age_ms":null})"},
      {R"({"age_sec":"inf"})", R"({"age_ms":null})"},
      {R"({"freshness":"stale:infs"})", R"({"age_ms":null,"stale":true})"},
      {R"({"confidence":"HIGH"})", R"({"confidence":"high"})"},
      {R"({"confidence":"certain"})", R"({"confidence":"unknown"})"},
      {R"({"selected_source":"ap","support":"supported","source_generation":4})", R"({"stale":true,"usable":false})"},
      {R"({"selected_source":"ap","support":"supported","fallback":" alt "})", R"({"fallback":"alt"})"},
  };
  // Shared by every row. Rows that name no generation are unaffected; the one with
  // source_generation 4 differs from 5 and turns stale and unusable despite its supported source.
  const Json generation = parse_json(R"({"source_generation":5})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    const Json state = sc::runtime_evidence_state(parse_json(row.row), generation);
    // The state has the same 13 members however little the row holds, so readers can index it
    // without testing for presence. The loop below then compares just the members a row lists.
    EXPECT_EQ(test::keys_of(state).size(), 13u);
    const Json want = parse_json(row.want);
    for (const auto& [key, value] : want.items()) EXPECT_EQ(state[key], value) << key;
  }
}

// An invalid field outranks a stale one, a stale one outranks the rest, and within a rank the
// earlier field is reported.
TEST(CapabilityRuntimeContext, FieldFreshnessStateTakesTheWorstField) {
  struct Row {
    const char* name;
    sc::Keys fields;
    const char* values;
    const char* freshness;
    const char* want;  // null: no state
  };
  // With a stale, b invalid and c fresh, the state is that of b, although a comes first. A null
  // value with a fresh entry is passed over, so in the last row b is reported and not a; a null
  // value with a stale entry does count. Fields beyond the end of the values are not looked at,
  // which is why b's stale entry gives no state there. Here age_sec goes before age_ms, the
  // reverse of the evidence rows: "3" beside 9 gives 3000.0.
  const Row rows[] = {
      {"no entries", {"a"}, "[1]", "{}", nullptr},
      {"text entry", {"a"}, "[1]", R"({"a":"fresh"})", nullptr},
      {"more fields than values", {"a", "b"}, "[1]", R"({"b":{"fresh":false}})", nullptr},
      {"null value, fresh", {"a"}, "[null]", R"({"a":{"fresh":true}})", nullptr},
      {"null value, stale", {"a"}, "[null]", R"({"a":{"fresh":false}})",
       R"({"field":"a","source":"a","fresh":false,"freshness":"stale","age_ms":null,"invalid":false,)"
       R"("validity_status":null,"limitation_reason":null})"},
      {"empty entry", {"a"}, "[1]", R"({"a":{}})",
       R"({"field":"a","source":"a","fresh":null,"freshness":"unknown","age_ms":null,"invalid":false,)"
       R"("validity_status":null,"limitation_reason":null})"},
      {"invalid validity", {"a"}, "[1]", R"({"a":{"validity_status":" INVALID ","limitation_reason":" why "}})",
       R"({"invalid":true,"validity_status":"invalid","limitation_reason":"why"})"},
      {"invalid status", {"a"}, "[1]", R"({"a":{"status":"Invalid"}})", R"({"invalid":true,"validity_status":null})"},
      {"stale wins over fresh", {"a"}, "[1]", R"({"a":{"fresh":true,"stale":true}})",
       R"({"fresh":false,"freshness":"stale"})"},
      {"stale label", {"a"}, "[1]", R"({"a":{"freshness":"Stale:2s"}})", R"({"fresh":false})"},
      {"older generation", {"a"}, "[1]", R"({"a":{"fresh":true,"source_generation":4}})", R"({"fresh":false})"},
      {"age text", {"a"}, "[1]", R"({"a":{"age_sec":"3","age_ms":9}})", R"({"age_ms":3000.0})"},
      {"negative age", {"a"}, "[1]", R"({"a":{"age_sec":-1}})", R"({"age_ms":0.0})"},
      {"unreadable age", {"a"}, "[1]", R"({"a":{"age_sec":"x"}})", R"({"age_ms":null})"},
      {"infinite age", {"a"}, "[1]", R"({"a":{"age_sec":"1e400"}})", R"({"age_ms":null})"},
      {"invalid beats earlier stale", {"a", "b", "c"}, "[1,1,1]",
       R"({"a":{"fresh":false},"b":{"status":"invalid"},"c":{"fresh":true}})", R"({"field":"b"})"},
      {"first stale", {"a", "b"}, "[1,1]", R"({"a":{"fresh":false},"b":{"stale":true}})", R"({"field":"a"})"},
      {"first reported", {"a", "b"}, "[null,1]", R"({"a":{"fresh":true},"b":{"fresh":true,"source":"rref"}})",
       R"({"field":"b","source":"rref","fresh":true,"freshness":"fresh"})"},
  };
  const Json generation = parse_json(R"({"source_generation":5})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The pointers collected below refer to the elements of this array, so it has to outlive the
    // call that reads them.
    const Json values_json = parse_json(row.values);
    std::vector<const Json*> values;
    for (const Json& value : values_json) values.push_back(&value);
    const Json state = sc::normalized_field_freshness_state(row.fields, values, parse_json(row.freshness), generation);
    // Rows without an expected state require a null result, not an object filled with unknowns,
    // and have no text to parse for the member comparison.
    if (row.want == nullptr) {
      EXPECT_TRUE(state.is_null());
      continue;
    }
    const Json want = parse_json(row.want);
    for (const auto& [key, value] : want.items()) EXPECT_EQ(state[key], value) << key;
  }
}

TEST(CapabilityRuntimeReads, AgesEngineCountsAndChannels) {
  struct Age {
    Json label;
    std::optional<double> want;
  };
  // Labels carry seconds and the result is in milliseconds: "stale:2.5s" gives 2500.0. Blanks and
  // letter case are ignored, but the part before the colon is required, so "2.5s" alone gives no
  // age. A negative age is raised to 0.0, and an unreadable or infinite one yields no age instead
  // of zero, which would pass for brand new.
  const Age ages[] = {{Json("stale:2.5s"), 2500.0}, {Json(" Stale: 1.5S "), 1500.0}, {Json("age:-3s"), 0.0},
                      {Json("stale:xs"), std::nullopt}, {Json("2.5s"), std::nullopt}, {Json("current_packet"), 0.0},
                      {Json("stale"), std::nullopt},  {Json(), std::nullopt},       {Json("stale:infs"), std::nullopt}};
  for (const Age& row : ages) EXPECT_EQ(sc::age_ms_from_freshness(row.label), row.want) << row.label;

  struct Count {
    const char* sample;
    std::optional<std::int64_t> want;
  };
  // A count that is present but unusable blocks the places behind it: engine_count 0 gives none
  // even though the diagnostics say 2. Numbers are cut, not rounded, so 2.7 gives 2, and 0.5
  // becomes 0 and is refused. Of the whole counts shown, 2 to 4 are accepted, while 5 and -1 are
  // refused rather than clamped.
  const Count counts[] = {{R"({"engine_count":0,"engine_diagnostics":{"applicable_engine_count":2}})", std::nullopt},
                          {R"({"engine_diagnostics":{"applicable_engine_count":2}})", 2},
                          {R"({"engine_count":" 3 "})", 3},
                          {R"({"engine_count":2.7})", 2},
                          {R"({"engine_count":5})", std::nullopt},
                          {R"({"engine_count":-1})", std::nullopt},
                          {R"({"engine_count":0.5})", std::nullopt},
                          {R"({"engine_count":"two"})", std::nullopt},
                          {R"({"engine_count":"inf"})", std::nullopt},
                          {R"({"engine_state_evidence":{"engine_count":4}})", 4},
                          {R"({"aircraft_capabilities":{"engines":{"expected_count":3}}})", 3}};
  for (const Count& row : counts) {
    const Json sample = parse_json(row.sample);
    sc::SampleReader reader(&sample);
    EXPECT_EQ(sc::runtime_engine_count(reader), row.want) << row.sample;
  }

  // Channels are numbered from 1 by their place in a list: the 5 stands second and the 0 first in
  // its own list, giving 2 and 1, returned in ascending order.
  const Json values_json = parse_json(R"([[null, 5, null], true, "ab", [0]])");
  std::vector<const Json*> values;
  for (const Json& value : values_json) values.push_back(&value);
  EXPECT_EQ(sc::observed_indices_of(values), (std::vector<std::int64_t>{1, 2}));
  const Json falsy = parse_json("[null, false]");
  // For gear, false is a real reading and counts as observed, while null does not. For
  // engines_running, a lone false is not enough.
  EXPECT_TRUE(sc::has_normalized_observation("gear", {&falsy[0], &falsy[1]}, {}));
  EXPECT_FALSE(sc::has_normalized_observation("gear", {&falsy[0], &falsy[0]}, {}));
  EXPECT_FALSE(sc::has_normalized_observation("engines_running", {&falsy[1]}, {}));

  struct Applicable {
    const char* sample;
    std::vector<std::int64_t> observed;
    std::vector<std::int64_t> want;
  };
  // An explicit capability list decides even against the observed channels: [true,false,true]
  // gives 1 and 3 though 2 was seen, and [false,false] gives none. Entries must be true itself, so
  // 1 and "yes" do not count. A value that is no list, such as "all", leads to the observed
  // channels and not to the list under aircraft_capabilities, which is used when the direct field
  // is absent.
  const Applicable applicable[] = {
      {R"({"reverser_capability":[true,false,true]})", {2}, {1, 3}},
      {R"({"reverser_capability":[true,1,"yes"]})", {}, {1}},
      {R"({"reverser_capability":"all","aircraft_capabilities":{"reversers":{"capability":[true]}}})", {2, 3}, {2, 3}},
      {R"({"aircraft_capabilities":{"reversers":{"capability":[false,true]}}})", {1}, {2}},
      {"{}", {4}, {4}},
      {R"({"reverser_capability":[false,false]})", {1}, {}},
  };
  for (const Applicable& row : applicable) {
    const Json sample = parse_json(row.sample);
    sc::SampleReader reader(&sample);
    EXPECT_EQ(sc::applicable_indices_of("reversers", reader, std::nullopt, row.observed), row.want) << row.sample;
  }
  const Json none = Json::object();
  sc::SampleReader reader(&none);
  // Engine channels come from the engine count, not from what was seen. Without a count there are
  // none, even with channel 3 observed; a count of 2 gives 1 and 2.
  EXPECT_TRUE(sc::applicable_indices_of("engine_n1", reader, std::nullopt, {3}).empty());
  EXPECT_EQ(sc::applicable_indices_of("engine_n1", reader, 2, {3}), (std::vector<std::int64_t>{1, 2}));
  // values_json[1] is true, and a boolean is no radio altitude. For the reversers below, one
  // shared index is enough: {1,3} and {2} have none in common, {1,3} and {3} share 3.
  EXPECT_FALSE(sc::profile_value_observed("radio_altitude", {&values_json[1]}, {}, {}));
  EXPECT_FALSE(sc::profile_value_observed("reversers", {}, {1, 3}, {2}));
  EXPECT_TRUE(sc::profile_value_observed("reversers", {}, {1, 3}, {3}));
  // No capability entry at all gives no status, which callers must tell apart from "unknown", the
  // result for an entry whose status is absent or not recognised, such as "available".
  EXPECT_EQ(sc::profile_runtime_status(nullptr), std::nullopt);
  const Json status = parse_json(R"([{}, {"status":"available"}, {"status":" STALE "}])");
  EXPECT_EQ(sc::profile_runtime_status(&status[0]), "unknown");
  EXPECT_EQ(sc::profile_runtime_status(&status[1]), "unknown");
  EXPECT_EQ(sc::profile_runtime_status(&status[2]), "stale");
  // Declarations have their own vocabulary: "unreliable" is folded into "partial", and the runtime
  // word "degraded" is not a declared status, so it becomes "unknown".
  EXPECT_EQ(sc::canonical_declared_status(Json(" UnReliable ")), "partial");
  EXPECT_EQ(sc::canonical_declared_status(Json("degraded")), "unknown");
}

TEST(CapabilityRuntimeReads, SourceRankFreshnessAndConfidence) {
  const Json usable = parse_json(
      R"([{"source":"a","source_kind":"runtime_evidence","usable":true,"confidence":"high"},
          {"source":"b","source_kind":"Vendor_LVAR","usable":true,"confidence":"low"},
          {"source":"c","source_kind":"x","usable":true,"confidence":"medium"}])");
  // The states are ordered so that neither position nor confidence explains the choice: b stands
  // second and has the lowest confidence, yet its kind wins. The kind is handed back in its
  // original letter case.
  const std::vector<Json> states(usable.begin(), usable.end());
  EXPECT_EQ(sc::runtime_evidence_source_rank(parse_json(R"({"source":"custom/abc"})")), 0);
  const Json sample = parse_json(R"({"track_source":"hpath","track_confidence":"LOW","track_age_ms":-40})");
  sc::SampleReader reader(&sample);
  const sc::RuntimeSourceChoice choice = sc::runtime_source("autopilot", reader, states, false);
  EXPECT_EQ(choice.source, "b");
  EXPECT_EQ(choice.source_kind, "Vendor_LVAR");
  EXPECT_EQ(sc::runtime_confidence(states, reader, "autopilot", "x", std::nullopt), "low");
  // The sample names a source for track, and that must not be taken as one for magnetic_track.
  EXPECT_EQ(sc::runtime_source("magnetic_track", reader, {}, false).source, std::nullopt);
  // With no evidence states to go by, the sample's own track fields are graded; the age of -40 is
  // raised to 0.0.
  const sc::RuntimeFreshness track = sc::runtime_freshness("track", {}, std::nullopt, Json(), reader, "navigation_source", false);
  EXPECT_EQ(track.freshness, "stale");
  EXPECT_EQ(track.fresh, false);
  EXPECT_EQ(track.age_ms, 0.0);
  // Conflict outranks staleness although the stale state comes first, and the age reported is 5.0,
  // not the stale state's 1000.0.
  const std::vector<Json> flagged{parse_json(R"({"stale":true,"freshness":"stale:1s","age_ms":1000.0})"),
                                  parse_json(R"({"conflict":true,"age_ms":5.0})")};
  const sc::RuntimeFreshness conflicted = sc::runtime_freshness("autopilot", flagged, std::nullopt, Json(), reader, "x", false);
  EXPECT_EQ(conflicted.freshness, "conflicted");
  EXPECT_EQ(conflicted.age_ms, 5.0);
  const Json infinite = parse_json(R"({"track_source":"hpath","track_age_ms":"1e400"})");
  sc::SampleReader infinite_reader(&infinite);
  EXPECT_EQ(sc::runtime_freshness("track", {}, std::nullopt, Json(), infinite_reader, "", false).age_ms, std::nullopt);
  const Json engines = parse_json(R"({"engine_state_evidence":{"reliable":"yes"}})");
  sc::SampleReader engine_reader(&engines);
  EXPECT_EQ(sc::runtime_confidence({}, engine_reader, "engine_egt", "", std::nullopt), "medium");
  EXPECT_EQ(sc::runtime_confidence({}, engine_reader, "oil_temperature", "", std::nullopt), "medium");
}

TEST(CapabilityRuntimeOverlay, WithoutSampleOrValidContext) {
  const CapabilitySample none;
  SensorCapabilityMap sensors = sc::base_sensor_map("xplane");
  // Changes the declaration before the overlay runs, so the test can see the old word come out as
  // "partial" in declared_status while the runtime verdict is still that of a missing sample.
  sc::find_sensor(sensors, "beacon")->status = "unreliable";
  sc::SampleReader reader(none);
  sc::apply_runtime_observations(sensors, reader, kValid);
  expect_verdict(sensors, "gear", {"missing", "none", "no_current_sample"});
  expect_verdict(sensors, "beacon", {"missing", "none", "no_current_sample"});
  EXPECT_EQ(sc::find_sensor(sensors, "beacon")->declared_status, "partial");
  // What the declaration already rules out or leaves open keeps its own reason. The absent sample
  // is blamed just for sensors that were declared as having a source.
  expect_verdict(sensors, "slew_mode", {"not_applicable", "none", "declared_unsupported"});
  expect_verdict(sensors, "ped_sign", {"unknown", "none", "declared_capability_unknown"});
  EXPECT_TRUE(sc::find_sensor(sensors, "gear")->generation.empty());

  // A source_generation of 0 is a real generation and must be recorded, not dropped as empty. The
  // gear value is there to show that a rejected context keeps it from being used.
  const Json sample = parse_json(R"({"sim":"xplane","source_generation":0,"profile_generation":3,"gear_down":true})");
  // The empty context has no valid member; it is treated as invalid and gets a general reason, so
  // a context that was not filled in cannot let a sample through.
  for (const auto& [context, reason] : std::vector<std::pair<const char*, const char*>>{
           {R"({"valid":false,"limitation_reason":"current_sample_profile_mismatch"})", "current_sample_profile_mismatch"},
           {"{}", "current_sample_context_mismatch"}}) {
    const SensorCapabilityMap gated = observe(sample, {}, parse_json(context));
    expect_verdict(gated, "gear", {"missing", "none", reason});
    expect_verdict(gated, "ped_sign", {"unknown", "none", "declared_capability_unknown"});
    EXPECT_EQ(compact_text(sc::find_sensor(gated, "slew_mode")->generation), R"({"source_generation":0,"profile_generation":3})");
    EXPECT_EQ(sc::find_sensor(gated, "gear")->selected_source, std::nullopt);
  }
  SensorCapabilityMap graded = observe(sample);
  // Writing into one sensor's generation must leave flaps at 0: sensors may not share one
  // generation object.
  sc::find_sensor(graded, "gear")->generation["source_generation"] = 9;
  EXPECT_EQ(sc::find_sensor(graded, "flaps")->generation["source_generation"], 0);
}

TEST(CapabilityRuntimeOverlay, DecisionRulesAsTabled) {
  struct Row {
    const char* name;
    const char* key;
    const char* declared;  // the status the sensor is declared with
    const char* sample;
    Verdict want;
    // Unlike the reason in Verdict, an empty value here means that the source is not checked.
    std::optional<std::string> want_source = std::nullopt;
  };
  // Two blanks and 300 letters must come out as exactly 240 letters, so the text is trimmed before
  // it is cut; cutting first would leave 238.
  const std::string long_reason = "  " + std::string(300, 'r');
  const Json ap_row = parse_json(R"({"selected_source":"sim/ap","support":"supported","confidence":"high"})");
  // Gear may be graded from its normalised value alone, with medium confidence. The autopilot may
  // not: engaged without a named source is "missing". Field freshness then overrules a value that
  // is present, stale or invalid. A profile capability can lower good evidence: degraded gives low
  // confidence, stale and unsupported give none, and a supported one whose source is not the
  // selected one gives "degraded" for the fallback. Conflicting evidence decides when nothing else
  // is current, but ap2 beside it still makes the sensor available. With 4 engines and 3 values,
  // coverage is incomplete and the confidence low.
  const std::vector<Row> rows = {
      {"normalised value, supported", "gear", "supported", R"({"sim":"xplane","gear_down":true})",
       {"available", "medium", std::nullopt}, "normalized_adapter_value"},
      {"normalised value, declared unreliable", "gear", "unreliable", R"({"sim":"xplane","gear_down":false})",
       {"degraded", "medium", "declared_partial_with_runtime_evidence"}, "normalized_adapter_value"},
      {"normalised value on a stale field", "gear", "supported",
       R"({"sim":"xplane","gear_down":true,"field_freshness":{"gear_down":{"fresh":false}}})",
       {"stale", "none", "selected_source_stale"}},
      {"invalid field, own reason", "gear", "supported",
       R"({"sim":"xplane","gear_down":true,"field_freshness":{"gear_down":{"validity_status":"invalid","limitation_reason":"out_of_range"}}})",
       {"missing", "none", "out_of_range"}},
      {"invalid field", "gear", "supported",
       R"({"sim":"xplane","gear_down":true,"field_freshness":{"gear_down":{"status":"invalid"}}})",
       {"missing", "none", "selected_source_invalid"}},
      {"provenance required", "autopilot", "supported", R"({"sim":"xplane","autopilot_engaged":true})",
       {"missing", "none", "declared_source_not_observed_in_current_generation"}},
      {"provenance required, unknown capability", "autopilot", "supported",
       R"({"sim":"xplane","autopilot_engaged":true,"aircraft_capabilities":{"absu":{}}})",
       {"unknown", "none", "declared_source_not_observed_in_current_generation"}},
      {"current evidence source", "autopilot", "supported",
       R"({"sim":"xplane","common_sensor_evidence":{"autopilot_engaged":{"selected_source":"sim/ap","support":"supported","confidence":"high"}}})",
       {"available", "high", std::nullopt}, "sim/ap"},
      {"capability unavailable of another kind", "autopilot", "supported",
       R"({"sim":"xplane","aircraft_capabilities":{"absu":{"status":"unavailable"}},"common_sensor_evidence":{"autopilot_engaged":{"selected_source":"sim/ap","support":"supported","confidence":"high"}}})",
       {"degraded", "high", std::nullopt}},
      {"capability degraded", "autopilot", "supported",
       R"({"sim":"xplane","aircraft_capabilities":{"absu":{"status":"degraded"}},"common_sensor_evidence":{"autopilot_engaged":{"selected_source":"sim/ap","support":"supported","confidence":"high"}}})",
       {"degraded", "low", std::nullopt}},
      {"capability unavailable through itself", "autopilot", "supported",
       R"({"sim":"xplane","autopilot_engaged":true,"aircraft_capabilities":{"absu":{"status":"unavailable","source":"absu_bus"}}})",
       {"missing", "none", "profile_capability_unavailable"}, "absu_bus"},
      {"capability stale with long text", "autopilot", "supported", nullptr,
       {"stale", "none", std::string(240, 'r')}},
      {"capability supported, another source selected", "autopilot", "supported",
       R"({"sim":"xplane","aircraft_capabilities":{"absu":{"status":"supported","source":"absu_bus"}},"common_sensor_evidence":{"autopilot_engaged":{"selected_source":"sim/ap","support":"supported","confidence":"high"}}})",
       {"degraded", "high", "profile_source_fallback_used"}},
      {"capability unsupported", "autopilot", "supported",
       R"({"sim":"xplane","aircraft_capabilities":{"absu":{"status":"unsupported"}},"common_sensor_evidence":{"autopilot_engaged":{"selected_source":"sim/ap","support":"supported"}}})",
       {"not_applicable", "none", "profile_capability_unsupported"}},
      {"conflicting evidence, nothing selected", "autopilot_channels", "supported",
       R"({"sim":"xplane","common_sensor_evidence":{"autopilot_1_engaged":{"conflict":true}}})",
       {"conflicted", "none", "current_sources_conflict"}},
      {"conflicting evidence beside a current source", "autopilot_channels", "supported",
       R"({"sim":"xplane","common_sensor_evidence":{"autopilot_1_engaged":{"conflict":true},"autopilot_2_engaged":{"selected_source":"ap2","support":"supported","confidence":"high","freshness":"current_packet"}}})",
       {"available", "high", std::nullopt}, "ap2"},
      {"selected source not fresh", "probe_heat", "supported",
       R"({"sim":"xplane","common_sensor_evidence":{"probe_heat_on":{"selected_source":"heat","support":"supported","fresh":false}}})",
       {"stale", "none", "selected_source_stale"}},
      {"engine channels incomplete", "engine_n1", "supported",
       R"({"sim":"xplane","engine_count":4,"engine_state_evidence":{"source":"n1_pct","n1_pct_by_engine":[20.1,20.2,20.3,null]}})",
       {"degraded", "low", "applicable_channel_coverage_incomplete"}, "n1_pct"},
      {"starter list without entries", "engine_starter", "supported",
       R"({"sim":"xplane","engine_count":2,"engine_start_evidence":{"ignition":[true,true]},"engine_state_evidence":{"source":"x","starter_by_engine":[true,true]}})",
       {"degraded", "low", "applicable_channel_coverage_incomplete"}, "x"},
      {"radio altitude graded by its adapter", "radio_altitude", "supported",
       R"({"sim":"xplane","radio_alt_ft":12.0,"radio_altitude_source":"rad_alt","radio_altitude_status":" DEGRADED ","radio_altitude_confidence":"MEDIUM"})",
       {"degraded", "medium", std::nullopt}, "rad_alt"},
      {"oil temperature withheld", "oil_temperature", "supported",
       R"({"sim":"xplane","engine_sensor_evidence":{"oil_temperature":{"canonical_celsius_proven":false,"engines":[{"engine_index":2,"raw_value":80},{"engine_index":0,"raw_value":75},{"engine_index":2,"raw_value":81},{"engine_index":1,"raw_value":null},{"engine_index":"3","raw_value":70}]}}})",
       {"degraded", "low", "raw_oil_temperature_available_but_canonical_celsius_unavailable"}},
      {"fuel flow diagnostic only", "engine_fuel_flow", "supported",
       R"({"sim":"xplane","engine_sensor_evidence":{"fuel_flow":{"selected_source":"ff","canonical_kg_h_by_engine":[900.0],"authority_used":false,"confidence":" High "}}})",
       {"available", "high",
        "canonical_kg_hour_available; engine_state_authority_diagnostic_only; operational_threshold_unproven"},
       "ff"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A mutable copy, since the row without a sample text gets its members filled in below. That
    // row needs the long reason, which is built at run time, and it adds good autopilot evidence
    // to show that the stale capability wins over it.
    Json sample = row.sample != nullptr ? parse_json(row.sample) : Json::object();
    if (row.sample == nullptr) {
      sample["sim"] = "xplane";
      sample["aircraft_capabilities"]["absu"] = Json::object({{"status", "stale"}, {"limitation_reason", long_reason}});
      sample["common_sensor_evidence"]["autopilot_engaged"] = ap_row;
    }
    // The declared confidence and text are the same for each row, so verdicts differ through the
    // key, the declared status and the sample. The lambda may hold row by reference because
    // observe() calls it before returning and does not keep it.
    const SensorCapabilityMap sensors = observe(sample, [&row](SensorCapabilityMap& map) {
      sc::set_sensor(map, row.key, row.declared, "medium", Json("declared"));
    });
    expect_verdict(sensors, row.key, row.want);
    if (row.want_source) {
      EXPECT_EQ(sc::find_sensor(sensors, row.key)->selected_source, row.want_source);
    }
  }
}

TEST(CapabilityRuntimeOverlay, ChannelCoverageAndSpecialSensors) {
  // The n1 list is deliberately uneven: its fourth value is null and its fifth lies beyond the
  // engine count of 4, while the n2 list fits exactly.
  const Json sample = parse_json(
      R"({"sim":"xplane","engine_count":4,
          "engine_state_evidence":{"source":"eng","n1_pct_by_engine":[1,2,3,null,5],"n2_pct_by_engine":[1,2,3,4]},
          "reverser_capability":[true,true,false,false],
          "engine_sensor_evidence":{"oil_temperature":{"canonical_celsius_proven":false,"engines":[{"engine_index":2,"raw_value":80},{"engine_index":0,"raw_value":75},{"engine_index":true,"raw_value":0}]}}})");
  const SensorCapabilityMap sensors = observe(sample);
  const SensorCapability& n1 = *sc::find_sensor(sensors, "engine_n1");
  EXPECT_EQ(n1.applicable_indices, (std::vector<std::int64_t>{1, 2, 3, 4}));
  // Channel 4 is out because it is null, and 5 because there are 4 engines. That leaves 3 of 4, so
  // coverage is incomplete; counting the fifth value would have wrongly made it 4 of 4.
  EXPECT_EQ(n1.observed_indices, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(n1.expected_count, 4);
  EXPECT_EQ(n1.observed_count, 3);
  EXPECT_EQ(n1.coverage_complete, false);
  const SensorCapability& n2 = *sc::find_sensor(sensors, "engine_n2");
  EXPECT_EQ(n2.coverage_complete, true);
  EXPECT_EQ(n2.runtime_status, "available");
  EXPECT_EQ(n2.runtime_confidence, "medium");
  // Two of the four capability flags are true, so 2 reversers are expected and not one for each
  // engine.
  EXPECT_EQ(sc::find_sensor(sensors, "reversers")->expected_count, 2);
  const SensorCapability& oil = *sc::find_sensor(sensors, "oil_temperature");
  // These indices are the engine_index values as written, not places in a list, so 0 stays 0. The
  // index given as true is counted as 1, and the result is put in ascending order.
  EXPECT_EQ(oil.observed_indices, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(oil.observed_count, 3);
  EXPECT_EQ(oil.coverage_complete, false);
  const SensorCapability& gear = *sc::find_sensor(sensors, "gear");
  // Gear has no channels. Its coverage has to stay empty, because false would read as a shortfall
  // and true as a check that was made.
  EXPECT_EQ(gear.expected_count, std::nullopt);
  EXPECT_EQ(gear.observed_count, 0);
  EXPECT_EQ(gear.coverage_complete, std::nullopt);

  // Without an engine count nobody can say whether the null in the middle is a gap. The two values
  // are counted, coverage stays undecided, and the sensor remains available, where the n1 case
  // with a known count was incomplete.
  const Json no_count = parse_json(R"({"sim":"xplane","engine_state_evidence":{"source":"eng","n1_pct_by_engine":[1,null,3]}})");
  const SensorCapabilityMap uncounted_map = observe(no_count);
  const SensorCapability& uncounted = *sc::find_sensor(uncounted_map, "engine_n1");
  EXPECT_TRUE(uncounted.applicable_indices.empty());
  EXPECT_EQ(uncounted.expected_count, std::nullopt);
  EXPECT_EQ(uncounted.observed_count, 2);
  EXPECT_EQ(uncounted.coverage_complete, std::nullopt);
  EXPECT_EQ(uncounted.runtime_status, "available");

  // The adapter's own word decides here: its "unavailable" turns into the runtime status
  // "missing", and its explanation is passed on unchanged as the reason instead of a general one.
  const Json radio = parse_json(
      R"({"sim":"xplane","radio_altitude_status":"unavailable","radio_altitude_limitation":"adapter: no radio altimeter"})");
  const SensorCapabilityMap radio_map = observe(radio);
  const SensorCapability& altimeter = *sc::find_sensor(radio_map, "radio_altitude");
  EXPECT_EQ(altimeter.runtime_status, "missing");
  EXPECT_EQ(altimeter.limitation_reason, "adapter: no radio altimeter");
}

}  // namespace
}  // namespace flyvane_v2::core
