/*
 * Exercises the functions that turn one X-Plane payload into fields of a telemetry sample:
 * engines, oil temperature, landing lights, gear, transponder, sign selectors, flaps, altitude,
 * deviations and profiles. Most tests hold a raw JSON mapping in a caseless index and a view, call
 * a resolver on that view and compare the result with a table of rows, many of them against exact
 * JSON text so that key order counts too. Resolvers that judge a switch over time also take a
 * health tracker, which the caller owns and which carries history from one call to the next. Such
 * tests therefore make a new tracker per case, or deliberately reuse one and depend on the order
 * of calls. Where a result can be cached or extended in place, the test compares it with a fresh
 * build over a stream of changing payloads.
 */
#include "flyvane_v2/core/adapters/xplane_fields.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/evidence_text.hpp"
#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
namespace {

using namespace xplane_fields;
using Flags = std::vector<std::optional<bool>>;
using Reals = std::vector<std::optional<double>>;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// One payload as the pass holds it: the raw mapping, its caseless index and the view.
struct FieldsPayload {
  // The index is made from raw and the view from the index. C++ initialises members in the order
  // they are declared, not in the order of this list, so raw, index and view must stay declared in
  // that order or a later one would be built from a member that does not exist yet.
  explicit FieldsPayload(Json payload) : raw(std::move(payload)), index(packet_index(raw)), view(index) {}
  // Declaring the copy constructor deleted also keeps the compiler from adding a move constructor.
  // A payload therefore stays where it was built, next to the index its view was made from, and
  // tests that need several of them in a table store pointers.
  FieldsPayload(const FieldsPayload&) = delete;
  Json raw;
  CaselessIndex index;
  XPlanePayloadView view;
};

// A freshness entry for one key, placed under that key in the payload's _field_freshness mapping.
// The engine tests expect a value marked this way to be passed over, while the navigation
// deviation test expects it to be read all the same.
Json stale() { return Json{{"fresh", false}, {"age_sec", 3.0}}; }
Json fresh() { return Json{{"fresh", true}, {"age_sec", 0.1}}; }

// A stable aircraft identity whose probe generation matches: probe datarefs count as current.
Json stable_identity() {
  // Both generations are 3 because the match matters, not the number. Tests copy this record and
  // overwrite state, for example with "reload_suspected", to make an otherwise current probe
  // dataref count as not current.
  return Json{{"state", "stable"}, {"identity_generation", 3}, {"profile_probe_generation", 3}};
}

// These two contexts are used as a pair: one call on the ground at 0 seconds, then one in the air
// at 60 seconds on the same tracker. A switch that read the same in both is what the tracker
// grades as stuck. Fields not named here keep their default values.
SwitchContext ground_context(double ts) { return {.ts = ts, .on_ground = true}; }
SwitchContext airborne_context(double ts) { return {.ts = ts, .on_ground = false, .alt_agl_ft = 5000.0}; }

// Puts the running list into the sample as a plain mapping rather than as the builder's typed
// record, so the pass under test reads hand-written entries, including lists that are longer or
// shorter than the engine count.
core::TelemetrySample sample_with_running(Json running_by_engine) {
  core::TelemetrySample sample("xplane", 0.0);
  sample.engine_state_evidence = Json{{"running_by_engine", std::move(running_by_engine)}};
  return sample;
}

using test::written;

// One pass of the engine arrays over the builder's record, as a listener pass holds it, and
// the same pass over the record's plain mapping.
struct RecordAndMappingPass {
  // Both samples start out equal, with the same simulator name and time. They differ only in the
  // form their engine state evidence takes before the pass, so a difference afterwards comes from
  // how that form is handled.
  core::TelemetrySample record{"xplane", 0.0};
  core::TelemetrySample mapping{"xplane", 0.0};
};
// Builds the evidence once and runs the same pass over two forms of it. The mapping result serves
// as the reference: callers dump it to text and expect the record result to read the same.
RecordAndMappingPass record_and_mapping_pass(const XPlanePayloadView& view, std::int64_t count,
                                             std::string_view count_source, std::optional<double> reported) {
  const core::EngineStateEvidence built = engine_state_evidence(view, count);
  RecordAndMappingPass out;
  // The record sample receives a copy of its own. The pass adds members to the evidence it finds
  // in the sample, and built is still needed unextended two lines further down, where the plain
  // mapping is written from it.
  out.record.engine_state_evidence = core::Evidence::of(core::EngineStateEvidence(built));
  apply_generic_engine_arrays(out.record, view, count, count_source, reported);
  out.mapping.engine_state_evidence = built.to_json();
  apply_generic_engine_arrays(out.mapping, view, count, count_source, reported);
  return out;
}

// ---------------------------------------------------------------------------------------
// Engines

TEST(XPlaneEngineArrays, AggregateFlagsFollowTheCutRunningList) {
  struct Row {
    const char* name;
    Json running;
    std::int64_t count;
    Flags engine_running;
    // Three-valued results. One true entry makes any true and off false; one false entry makes all
    // false. With [true, unset] any is true but all stays unset, since engine 2 could be either.
    // The short list [false] for two engines gives off true from the entry it has, yet any stays
    // unset because the second engine was never reported.
    std::optional<bool> any, all, off;
    // Counts the true entries and is unset only when no entry is known: [false, unset] gives 0,
    // while [unset, unset] gives no count at all.
    std::optional<std::int64_t> running_count;
    // Engine numbers start at 1, so [true, unset] reports 2. Only entries that are in the list and
    // unset are named; a list that is too short or absent names nothing here and shows up through
    // the coverage flag instead.
    std::vector<std::int64_t> missing;
    // True needs a known entry for each of the count's engines after the cut. [false, false, true]
    // cut to two is complete, whereas [false] for two engines is not, although its list of missing
    // engines is empty.
    bool coverage;
    std::vector<std::string> status;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {.name = "true_false", .running = Json::array({true, false}), .count = 2, .engine_running = {true, false}, .any = true, .all = false, .off = false, .running_count = 1, .missing = {}, .coverage = true,
       .status = {"supported", "supported"}},
      {.name = "true_unset", .running = Json::array({true, nullptr}), .count = 2, .engine_running = {true, std::nullopt}, .any = true, .all = std::nullopt, .off = false, .running_count = 1, .missing = {2}, .coverage = false,
       .status = {"supported", "degraded"}},
      {.name = "false_unset", .running = Json::array({false, nullptr}), .count = 2, .engine_running = {false, std::nullopt}, .any = std::nullopt, .all = false, .off = std::nullopt, .running_count = 0,
       .missing = {2}, .coverage = false, .status = {"supported", "degraded"}},
      {.name = "both_unset", .running = Json::array({nullptr, nullptr}), .count = 2, .engine_running = {std::nullopt, std::nullopt}, .any = std::nullopt, .all = std::nullopt,
       .off = std::nullopt, .running_count = std::nullopt, .missing = {1, 2}, .coverage = false, .status = {"degraded", "degraded"}},
      {.name = "both_false", .running = Json::array({false, false}), .count = 2, .engine_running = {false, false}, .any = false, .all = false, .off = true, .running_count = 0, .missing = {}, .coverage = true,
       .status = {"supported", "supported"}},
      {.name = "longer_list_is_cut", .running = Json::array({false, false, true}), .count = 2, .engine_running = {false, false}, .any = false, .all = false, .off = true, .running_count = 0, .missing = {}, .coverage = true,
       .status = {"supported", "supported"}},
      {.name = "shorter_list_never_complete", .running = Json::array({false}), .count = 2, .engine_running = {false}, .any = std::nullopt, .all = false, .off = true, .running_count = 0, .missing = {}, .coverage = false,
       .status = {"supported"}},
      {.name = "missing_list_reads_empty", .running = Json(nullptr), .count = 2, .engine_running = {}, .any = std::nullopt, .all = std::nullopt, .off = std::nullopt, .running_count = std::nullopt, .missing = {},
       .coverage = false, .status = {}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The payload is empty on purpose. The flags can then come only from the running list already
    // in the sample, which shows that the pass aggregates the evidence and does not work out the
    // running state a second time.
    FieldsPayload payload(Json::object());
    core::TelemetrySample sample = sample_with_running(row.running);
    sample.engine_count_running = 7;  // the pass's earlier count is replaced
    apply_generic_engine_arrays(sample, payload.view, row.count, "profile_configured_fallback", std::nullopt);
    EXPECT_EQ(sample.engine_count, row.count);
    EXPECT_EQ(sample.engine_running, row.engine_running);
    EXPECT_EQ(sample.any_engine_running, row.any);
    EXPECT_EQ(sample.all_engines_running, row.all);
    EXPECT_EQ(sample.all_engines_off, row.off);
    EXPECT_EQ(sample.engines_running_count, row.running_count);
    EXPECT_EQ(sample.engine_count_running, row.running_count);
    EXPECT_EQ(sample.engine_coverage_complete, row.coverage);
    EXPECT_EQ(sample.engine_data_status, row.status);
    EXPECT_EQ(sample.engine_diagnostics.to_json().at("missing_channel_indices"), Json(row.missing));
    // The same verdict must appear both as a sample field and inside the evidence the pass
    // extends, since readers may look at either.
    EXPECT_EQ(sample.engine_state_evidence.to_json().at("coverage_complete"), Json(row.coverage));
  }
}

TEST(XPlaneEngineArrays, SourceSelectionDiagnosticsAndEvidenceKeys) {
  // Each entry steers the choice of one source. For engine 1 the N1 of -1.0 is rejected, so 20.0
  // from the next dataref is taken; its running flag is stale and nothing else offers one, so that
  // source stays null. Engine 2 has only a running flag, and index [2] belongs to an engine beyond
  // the count of two.
  FieldsPayload payload(Json{
      {"sim/cockpit2/engine/indicators/N1_percent[0]", -1.0},  // negative N1: a sensor fault, skipped
      {"sim/flightmodel/engine/ENGN_N1_[0]", 20.0},
      {"engine_1_running", true},                     // stale, skipped
      {"sim/flightmodel/engine/engn_running[1]", 1},  // found caselessly
      {"sim/cockpit2/engine/actuators/starter_hit[0]", 0},
      {"sim/flightmodel/engine/ENGN_N1_[2]", 5.0},  // a third engine on a twin
      {"_field_freshness",
       Json{{"engine_1_running", stale()}, {"sim/flightmodel/engine/ENGN_running[1]", Json{{"fresh", true}}}}},
  });
  core::TelemetrySample sample("xplane", 0.0);
  // The last key is one the pass writes itself. It sits fifth here and must still be fifth
  // afterwards with its value replaced, while the keys the pass adds line up behind it.
  sample.engine_state_evidence = Json{{"source", "xplane_generic"},
                                      {"running_by_engine", Json::array({nullptr, true})},
                                      {"starter_by_engine", Json::array({false, nullptr})},
                                      {"n1_pct_by_engine", Json::array({20.0, nullptr})},
                                      {"engine_count_source", "stale value"}};
  apply_generic_engine_arrays(sample, payload.view, 2, "sim/aircraft/engine/acf_num_engines", 2.0);

  const Json diagnostics = sample.engine_diagnostics.to_json();
  const Json expected_sources =
      Json{{"running", Json::array({nullptr, "sim/flightmodel/engine/ENGN_running[1]"})},
           {"n1", Json::array({"sim/flightmodel/engine/ENGN_N1_[0]", nullptr})},
           {"n2", Json::array({nullptr, nullptr})},
           {"fuel_flow", Json::array({nullptr, nullptr})},
           {"starter", Json::array({"sim/cockpit2/engine/actuators/starter_hit[0]", nullptr})},
           {"oil_temperature", Json::array({nullptr, nullptr})}};
  // Comparing the dumped text instead of the two objects pins the order of the fields along with
  // their values. The source for engine 2 carries the spelling ENGN_running although the payload's
  // key was written engn_running: the name reported is the alias that was searched for, not the
  // key that was found.
  EXPECT_EQ(pyjson::dumps(diagnostics["source_by_field"]), pyjson::dumps(expected_sources));
  EXPECT_EQ(diagnostics["observed_channel_count"], 2);  // engine 1 through its N1 and starter
  // The dataref index [2] is reported as engine 3, because the diagnostics number engines from 1
  // while datarefs count from 0.
  EXPECT_EQ(diagnostics["ignored_extra_indices"], Json::array({3}));
  EXPECT_EQ(diagnostics["reported_engine_count"], 2.0);
  // The freshness entry is handed on as it stood in the payload, here without an age. It is looked
  // up under the alias spelling, and an engine with no selected running source gets null.
  EXPECT_EQ(diagnostics["running_source_freshness_by_engine"], Json::array({nullptr, Json{{"fresh", true}}}));
  EXPECT_EQ(sample.engine_n1_pct, (Reals{20.0, std::nullopt}));
  EXPECT_EQ(
      pyjson::dumps(sample.engine_start_evidence.to_json()),
      R"({"starter_by_engine": [false, null], "source_by_engine": ["sim/cockpit2/engine/actuators/starter_hit[0]", null], "diagnostics_only": true})");

  // The sample's own evidence gains the keys: existing keys keep their place, new ones follow.
  std::vector<std::string> keys;
  const Json evidence = sample.engine_state_evidence.to_json();
  for (const auto& [key, value] : evidence.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "running_by_engine", "starter_by_engine", "n1_pct_by_engine",
                                            "engine_count_source", "reported_engine_count", "applicable_engine_count",
                                            "observed_channel_count", "missing_channel_indices",
                                            "ignored_extra_indices", "coverage_complete", "selected_source_by_engine",
                                            "selected_source_freshness_by_engine"}));
  EXPECT_EQ(sample.engine_state_evidence.to_json().at("engine_count_source"), "sim/aircraft/engine/acf_num_engines");
  // The evidence carries the running sources under another name than the diagnostics do, so both
  // must be the same list.
  EXPECT_EQ(sample.engine_state_evidence.to_json().at("selected_source_by_engine"), expected_sources["running"]);
}

TEST(XPlaneEngineArrays, EvidenceFromPayloadThroughTheSharedBuilder) {
  // Engine 1 runs on the strength of its N2 of 61.2 and N1 of 22. Engine 2 has an N2 of 1.5 and an
  // N1 of 0.5 and reads as not running, even though its fuel flow is 40, which separates a spool
  // reading from a fuel flow reading.
  FieldsPayload payload(Json{
      {"sim/cockpit2/engine/indicators/N2_percent[0]", 61.23456},
      {"sim/cockpit2/engine/indicators/N1_percent[0]", 22.0},
      {"sim/cockpit2/engine/indicators/fuel_flow_kg_sec[0]", 0.31234},
      {"sim/cockpit2/engine/indicators/N2_percent[1]", "1.5"},  // numeric text counts
      {"sim/cockpit2/engine/indicators/N1_percent[1]", 0.5},
      {"sim/flightmodel/engine/ENGN_FF_[1]", 40.0},  // fuel flow alone never says running
      {"engine_3_running", true},                    // beyond the count: not read
  });
  const core::EngineStateEvidence built = engine_state_evidence(payload.view, 2);
  Json evidence = built.to_json();
  EXPECT_EQ(evidence["source"], "xplane_generic");
  EXPECT_EQ(evidence["running_by_engine"], Json::array({true, false}));
  // Values are rounded to three decimals when the evidence is built: 61.23456 becomes 61.235, and
  // the text "1.5" has become a number.
  EXPECT_EQ(evidence["n2_pct_by_engine"], Json::array({61.235, 1.5}));
  EXPECT_EQ(evidence["fuel_flow_by_engine"], Json::array({0.312, 40.0}));
  EXPECT_EQ(evidence["fuel_flow_state_authority"], "diagnostic_only");
  // The reason is given for each engine separately, so the list is as long as the engine count
  // even when all its entries are the same.
  EXPECT_EQ(evidence["fuel_flow_state_evidence_reason_by_engine"],
            Json::array({"generic_raw_fuel_flow_has_no_operational_threshold_contract",
                         "generic_raw_fuel_flow_has_no_operational_threshold_contract"}));

  // The second half feeds the built record into the array pass, the way the two steps follow each
  // other in use. The sample's fuel flow is expected as 0.312, the rounded figure from the record,
  // and not as the payload's 0.31234.
  core::TelemetrySample sample("xplane", 0.0);
  sample.engine_state_evidence = core::Evidence::of(built);
  apply_generic_engine_arrays(sample, payload.view, 2, "profile_configured_fallback", std::nullopt);
  EXPECT_EQ(sample.engine_running, (Flags{true, false}));
  EXPECT_EQ(sample.engine_fuel_flow, (Reals{0.312, 40.0}));
  EXPECT_EQ(sample.any_engine_running, true);
  EXPECT_EQ(sample.engine_diagnostics.to_json().at("reported_engine_count"), nullptr);
  // The flag for engine 3 had no effect on the running list, but its presence is still noticed and
  // reported as an engine beyond the count.
  EXPECT_EQ(sample.engine_diagnostics.to_json().at("ignored_extra_indices"), Json::array({3}));
}

// The builder's inputs an adapter keeps from pass to pass read each pass's own selections and
// count, never the ones of the pass before.
TEST(XPlaneEngineArrays, KeptBuilderInputsFollowEachPassesSelectionsAndCount) {
  // The payloads are picked so that leftovers would show. The first fills two engines, the second
  // has one engine with a different source and no fuel flow, and the last pass returns to the
  // first payload but with a count of 1, where a second entry kept from the first pass would make
  // the lists too long.
  FieldsPayload twin(Json{{"sim/cockpit2/engine/indicators/N2_percent[0]", 61.0},
                          {"sim/cockpit2/engine/indicators/N2_percent[1]", 62.0},
                          {"sim/cockpit2/engine/indicators/fuel_flow_kg_sec[1]", 0.25}});
  FieldsPayload single(Json{{"engine_1_running", false}, {"sim/cockpit2/engine/indicators/N1_percent[0]", 3.0}});
  struct Pass {
    const char* name;
    const FieldsPayload* payload;
    std::int64_t count;
  };
  const Pass passes[] = {{"twin", &twin, 2}, {"single", &single, 1}, {"twin_one_engine", &twin, 1}};
  // One object lives across the whole loop, as it would in an adapter. The record it fills is new
  // in each pass, so state can only leak through the kept inputs.
  GenericEngineStateInputs kept;
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    const xplane_values::EngineSelections engines(pass.payload->view);
    core::EngineStateEvidence built;
    kept.build(built, engines, pass.count);
    // The reference is the free function, which takes no kept inputs. Equal text means that reuse
    // changed neither a value nor the order of the keys.
    EXPECT_EQ(pyjson::dumps(built.to_json()),
              pyjson::dumps(engine_state_evidence(pass.payload->view, pass.count).to_json()));
  }
}

// The record is extended where the sample holds it only while no other holder shares it.
TEST(XPlaneEngineArrays, SharedBuilderRecordIsExtendedAsACopy) {
  FieldsPayload payload(Json{{"engine_1_running", true}});
  const core::EngineStateEvidence built = engine_state_evidence(payload.view, 1);
  core::TelemetrySample sample("xplane", 0.0);
  sample.engine_state_evidence = core::Evidence::of(built);
  // Copying the evidence gives the record a second holder. From here on the pass may not write
  // into the shared record, or this copy would gain the added members too.
  const core::Evidence other = sample.engine_state_evidence;
  apply_generic_engine_arrays(sample, payload.view, 1, "profile_configured_fallback", std::nullopt);
  // The other holder still reads exactly as the record did before the pass, while the sample's own
  // evidence has the added keys.
  EXPECT_EQ(pyjson::dumps(other.to_json()), pyjson::dumps(built.to_json()));
  EXPECT_EQ(sample.engine_state_evidence.to_json().at("applicable_engine_count"), 1);
  EXPECT_EQ(sample.engine_running, (Flags{true}));
}

// A stream of passes whose engines, sources and counts change, go away and come back: the
// record each pass extends reads, in both written forms, as the same pass over the record's
// plain mapping; a record kept from an earlier pass never changes; a later step's member
// replaces a shared one where it stands.
TEST(XPlaneEngineArrays, ExtendedRecordReadsAsTheMappingPassWhileTheStreamChanges) {
  // One row is one pass of the stream, and its neighbours matter: what a pass could wrongly reuse
  // is whatever the row before it left behind.
  struct Pass {
    const char* name;
    Json payload;
    std::int64_t count;
    const char* count_source;
    std::optional<double> reported;
  };
  // The repeated first row allows reuse, and the rows after it each change something that must end
  // it. The rows reporting -0.0 and then 0.0 are the narrow case: the two compare equal as doubles
  // but differ in sign, so a plain equality test would take the second for unchanged and hand out
  // text written for the first.
  const std::vector<Pass> passes = {
      {"twin running", Json{{"engine_1_running", true}, {"sim/flightmodel/engine/ENGN_running[1]", 1}},
       2, "sim/aircraft/engine/acf_num_engines", 2.0},
      {"the same again", Json{{"engine_1_running", true}, {"sim/flightmodel/engine/ENGN_running[1]", 1}},
       2, "sim/aircraft/engine/acf_num_engines", 2.0},
      {"one running source gone", Json{{"engine_1_running", true}}, 2, "sim/aircraft/engine/acf_num_engines", 2.0},
      {"it comes back, an extra engine too",
       Json{{"engine_1_running", true}, {"sim/flightmodel/engine/ENGN_running[1]", 0},
            {"sim/flightmodel/engine/ENGN_N1_[2]", 5.0}},
       2, "sim/aircraft/engine/acf_num_engines", 2.0},
      {"negative zero reported", Json{{"engine_1_running", true}}, 2, "sim/aircraft/engine/acf_num_engines", -0.0},
      {"zero reported", Json{{"engine_1_running", true}}, 2, "sim/aircraft/engine/acf_num_engines", 0.0},
      {"single, no report", Json{{"engine_1_running", false}}, 1, "profile_configured_fallback", std::nullopt},
      {"twin again", Json{{"engine_1_running", true}, {"sim/flightmodel/engine/ENGN_running[1]", 1}},
       2, "sim/aircraft/engine/acf_num_engines", 2.0},
      {"nothing at all", Json::object(), 2, "sim/aircraft/engine/acf_num_engines", 2.0},
  };
  // Holds the evidence of each finished pass beside the text it had at that time, so later passes
  // can be checked for writing into a record that someone still keeps.
  std::vector<std::pair<core::Evidence, std::string>> kept;
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    FieldsPayload payload(pass.payload);
    // The first name is bound to the sample holding the typed record and the second to the one
    // holding the plain mapping, in the order the struct declares them.
    const auto [sample, plain] = record_and_mapping_pass(payload.view, pass.count, pass.count_source, pass.reported);
    const std::string expected = pyjson::dumps(*plain.engine_state_evidence);
    // The evidence can be turned into text in two ways, by way of a JSON value and by writing it
    // directly. Both must match the mapping pass, since a cached piece of text could be out of
    // date while the JSON value is right.
    EXPECT_EQ(pyjson::dumps(sample.engine_state_evidence.to_json()), expected);
    EXPECT_EQ(written(sample.engine_state_evidence), expected);
    // The pointer is non-null only while the evidence still holds the typed record. A pass that
    // quietly turned it into a plain mapping would produce the right text and still fail here.
    const auto* record = sample.engine_state_evidence.get<core::EngineStateEvidence>();
    ASSERT_NE(record, nullptr);
    // These are members the pass adds on top of what the builder wrote. Each is read through two
    // lookups, which must agree with the mapping.
    for (const char* key : {"coverage_complete", "engine_count_source", "selected_source_by_engine"}) {
      ASSERT_NE(record->added_member(key), nullptr) << key;
      EXPECT_EQ(*record->added_member(key), plain.engine_state_evidence->at(key)) << key;
      EXPECT_EQ(record->member_json(key), plain.engine_state_evidence->at(key)) << key;
    }

    // A later step's members: an added one is set where it stands, a new one follows.
    core::EngineStateEvidence extended = *record;
    extended.add("coverage_complete", "replaced");
    extended.add("corroboration_diagnostics_only", true);
    // Builds the expected result by doing the same two writes on the plain mapping. Assigning to
    // coverage_complete replaces the value where the key already stands, and the second key is new
    // and goes to the end.
    Json later = *plain.engine_state_evidence;
    later["coverage_complete"] = "replaced";
    later["corroboration_diagnostics_only"] = true;
    EXPECT_EQ(pyjson::dumps(extended.to_json()), pyjson::dumps(later));
    EXPECT_EQ(written(core::Evidence::of(std::move(extended))), pyjson::dumps(later));

    kept.emplace_back(sample.engine_state_evidence, expected);
    // Runs over all passes so far, not just the last one, so a change to a record kept several
    // passes ago is noticed in the pass that caused it.
    for (const auto& [evidence, text] : kept) EXPECT_EQ(written(evidence), text);
  }
}

// The start evidence of a record's pass reads, pass after pass, as the one the mapping pass
// makes anew, while the starters move, change source, go and come back and the engine count
// changes; a sample kept from an earlier pass keeps its own.
TEST(XPlaneEngineArrays, StartEvidenceReadsAsTheMappingPassWhileTheStartersMove) {
  // The two datarefs are compared against text written out in full below, so the expected strings
  // repeat these names. Dataref index 0 is engine 1, which also answers to the key
  // engine_1_starter.
  constexpr const char* kHit0 = "sim/cockpit2/engine/actuators/starter_hit[0]";
  constexpr const char* kHit1 = "sim/cockpit2/engine/actuators/starter_hit[1]";
  constexpr const char* kTwinOff =
      R"({"starter_by_engine": [false, false], "source_by_engine": ["sim/cockpit2/engine/actuators/starter_hit[0]", )"
      R"("sim/cockpit2/engine/actuators/starter_hit[1]"], "diagnostics_only": true})";
  struct Pass {
    const char* name;
    Json payload;
    std::int64_t count;
    const char* expected;
  };
  // The fourth row is the one to keep: its flags are [false, true] as in the row before, but
  // engine 1 now gets its flag from another key. Reuse decided on the flags alone would repeat the
  // old source name. The rows with one and three engines do the same for the count, since their
  // leading entries can look unchanged while the length differs.
  const std::vector<Pass> passes = {
      {"twin, starters off", Json{{kHit0, 0}, {kHit1, 0}}, 2,
       kTwinOff},
      {"the same again", Json{{kHit0, 0}, {kHit1, 0}}, 2,
       kTwinOff},
      {"engine 2 starts", Json{{kHit0, 0}, {kHit1, 1}}, 2,
       R"({"starter_by_engine": [false, true], "source_by_engine": ["sim/cockpit2/engine/actuators/starter_hit[0]", )"
       R"("sim/cockpit2/engine/actuators/starter_hit[1]"], "diagnostics_only": true})"},
      {"the same flags from another source", Json{{"engine_1_starter", false}, {kHit1, 1}}, 2,
       R"({"starter_by_engine": [false, true], "source_by_engine": ["engine_1_starter", )"
       R"("sim/cockpit2/engine/actuators/starter_hit[1]"], "diagnostics_only": true})"},
      {"engine 2's starter gone", Json{{"engine_1_starter", false}}, 2,
       R"({"starter_by_engine": [false, null], "source_by_engine": ["engine_1_starter", null], )"
       R"("diagnostics_only": true})"},
      {"a single after a reload", Json{{"engine_1_starter", false}}, 1,
       R"({"starter_by_engine": [false], "source_by_engine": ["engine_1_starter"], "diagnostics_only": true})"},
      {"three engines", Json{{kHit0, 0}, {kHit1, 0}, {"sim/cockpit2/engine/actuators/starter_hit[2]", 1}}, 3,
       R"({"starter_by_engine": [false, false, true], "source_by_engine": )"
       R"(["sim/cockpit2/engine/actuators/starter_hit[0]", "sim/cockpit2/engine/actuators/starter_hit[1]", )"
       R"("sim/cockpit2/engine/actuators/starter_hit[2]"], "diagnostics_only": true})"},
      {"no starters at all", Json::object(), 2,
       R"({"starter_by_engine": [null, null], "source_by_engine": [null, null], "diagnostics_only": true})"},
      {"twin again", Json{{kHit0, 0}, {kHit1, 0}}, 2,
       kTwinOff},
  };
  std::vector<std::pair<core::Evidence, std::string>> kept;
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    FieldsPayload payload(pass.payload);
    const auto [sample, plain] =
        record_and_mapping_pass(payload.view, pass.count, "profile_configured_fallback", std::nullopt);
    // The mapping pass is checked against the literal text as well, so the two passes cannot agree
    // on a shared mistake.
    EXPECT_EQ(written(plain.engine_start_evidence), pass.expected);
    EXPECT_EQ(written(sample.engine_start_evidence), pass.expected);
    EXPECT_EQ(pyjson::dumps(sample.engine_start_evidence.to_json()), pass.expected);
    // Besides the same text, the two pieces of evidence must compare equal as values, whichever
    // way each of them was made.
    EXPECT_EQ(sample.engine_start_evidence, plain.engine_start_evidence);

    kept.emplace_back(sample.engine_start_evidence, pass.expected);
    // Each earlier sample must keep its own text, for example the two-engine form after the count
    // has dropped to 1.
    for (const auto& [earlier, text] : kept) EXPECT_EQ(written(earlier), text);
  }
}

TEST(XPlaneEngineArrays, StaleRunningFlagFallsBackToSpool) {
  // The flag says false and the spool says otherwise. Since the flag is stale it is not trusted,
  // and an N2 of 55 decides that the engine runs. A fallback that only looked for a missing flag
  // would answer false here.
  FieldsPayload payload(Json{{"engine_1_running", false},
                       {"sim/cockpit2/engine/indicators/N2_percent[0]", 55.0},
                       {"_field_freshness", Json{{"engine_1_running", stale()}}}});
  EXPECT_EQ(engine_state_evidence(payload.view, 1).to_json()["running_by_engine"], Json::array({true}));
}

TEST(XPlaneEngineArrays, BadInputNeverThrowsAndStaysBounded) {
  // Payloads that are a list, a text or null must behave like an empty mapping, which is the last
  // case, so all four share one set of expectations.
  for (const Json& raw : {Json::array({1, 2}), Json("text"), Json(nullptr), Json::object()}) {
    FieldsPayload payload(raw);
    core::TelemetrySample sample("xplane", 0.0);
    // Evidence that is not a mapping cannot be extended. The pass is expected to replace it with
    // an object, and because it finds no running list in it, the sample's running list comes out
    // empty instead of filled with unset entries.
    sample.engine_state_evidence = Json("not a mapping");
    apply_generic_engine_arrays(sample, payload.view, 99, "profile_configured_fallback", kNaN);
    // The count of 99 is held to 4, the upper bound on the number of engines the arrays are made
    // for.
    EXPECT_EQ(sample.engine_count, 4);
    EXPECT_EQ(sample.engine_running, Flags{});
    EXPECT_EQ(sample.engine_coverage_complete, false);
    EXPECT_EQ(sample.engine_diagnostics.to_json().at("reported_engine_count"), nullptr);  // never NaN
    EXPECT_TRUE(sample.engine_state_evidence.to_json().is_object());
    // The builder behaves differently from the pass above: given a count of 2 and no data, it
    // still writes one null per engine.
    EXPECT_EQ(engine_state_evidence(payload.view, 2).to_json()["running_by_engine"], Json::array({nullptr, nullptr}));
  }
}

// The raw readings are reported with a source name that says they depend on the aircraft. The
// calibrated temperature and the reliability stay unset in each row, including those with
// perfectly usable numbers.
TEST(XPlaneOilTemperature, RawReadingsOnlyNeverCalibrated) {
  constexpr std::string_view kArray = "sim/cockpit2/engine/indicators/oil_temperature_deg_C";
  struct Row {
    const char* name;
    Json raw;
    std::int64_t count;
    // Two kinds of nothing are kept apart here. No list means that no oil temperature source was
    // present; a list with unset entries means that a source was there but gave no usable number.
    std::optional<Reals> raw_by_engine;
  };
  // With three array elements and a count of 2 the third is dropped. The texts "warm", "nan" and
  // "inf" count as present but unusable, so the list exists with an unset entry. The text "70,71"
  // is not an array and yields nothing. In the last row the stale engine key is passed over, yet
  // the array is used although it is marked stale too.
  const std::vector<Row> rows = {
      {"per_engine_dataref", Json{{"sim/cockpit2/engine/indicators/oil_temperature_deg_C[0]", 85.12345}}, 2,
       Reals{85.123, std::nullopt}},
      {"whole_array_cut_to_count", Json{{kArray, Json::array({70.0, 71.5, 72.0})}}, 2, Reals{70.0, 71.5}},
      {"unusable_element_still_present", Json{{kArray, Json::array({"warm"})}}, 1, Reals{std::nullopt}},
      {"non_finite_text_present", Json{{"oil_temp_c_engine_1", "nan"}, {kArray, Json::array({"inf"})}}, 1,
       Reals{std::nullopt}},
      {"nothing_present", Json{{kArray, "70,71"}}, 2, std::nullopt},
      {"stale_key_uses_array_even_when_stale",
       Json{{"oil_temp_c_engine_1", 90.0},
            {kArray, Json::array({60.0})},
            {"_field_freshness", Json{{"oil_temp_c_engine_1", stale()}, {kArray, stale()}}}},
       1, Reals{60.0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FieldsPayload payload(row.raw);
    const OilTemperature oil = resolve_oil_temperature(payload.view, row.count);
    EXPECT_EQ(oil.oil_temp_raw_by_engine, row.raw_by_engine);
    // A source is named exactly when there is a list, even if each entry in that list is unset.
    EXPECT_EQ(oil.oil_temp_source.has_value(), row.raw_by_engine.has_value());
    EXPECT_FALSE(oil.oil_temp_c_by_engine.has_value());
    EXPECT_FALSE(oil.oil_temp_reliable.has_value());
  }
  FieldsPayload payload(Json{{"sim/cockpit2/engine/indicators/oil_temperature_deg_C[0]", 85.12345}});
  EXPECT_EQ(
      pyjson::dumps(resolve_oil_temperature(payload.view, 2).to_dict()),
      R"({"oil_temp_c_by_engine": null, "oil_temp_source": "xplane_oil_temperature_raw_aircraft_dependent", "oil_temp_reliable": null, "oil_temp_raw_by_engine": [85.123, null]})");
}

// ---------------------------------------------------------------------------------------
// Landing lights and gear

TEST(XPlaneLandingLights, AliasesAndWidebodyDecoder) {
  // The sizes and end positions are pinned so that an alias added, dropped or moved for one
  // aircraft is noticed. The ff767 list is one longer than the default and ff757 lists.
  EXPECT_EQ(landing_light_aliases("default").size(), 5U);
  EXPECT_EQ(landing_light_aliases("ff757").size(), 5U);
  ASSERT_EQ(landing_light_aliases("ff767").size(), 6U);
  EXPECT_EQ(landing_light_aliases("ff777").back(), "sim/cockpit/electrical/landing_lights_on");
  EXPECT_EQ(landing_light_aliases("default").front(), "landing_lights_on");

  struct Row {
    Json value;
    SwitchState state;
  };
  // The threshold includes its own value: 0.5 is on and 0.49 is off. Booleans and numeric text are
  // converted first. Words and non-finite text answer unknown and not off, so an unreadable value
  // is never taken for a switched-off light.
  for (const Row& row : std::vector<Row>{{0.5, SwitchState::ON},
                                         {0.49, SwitchState::OFF},
                                         {true, SwitchState::ON},
                                         {"1", SwitchState::ON},
                                         {"bright", SwitchState::UNKNOWN},
                                         {"nan", SwitchState::UNKNOWN},
                                         {"inf", SwitchState::UNKNOWN},
                                         {nullptr, SwitchState::UNKNOWN}}) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(decode_ff_widebody_landing_lights(&row.value), row.state);
  }
  // This passes a C++ null pointer, meaning that no value was found, whereas the last row of the
  // table passes a pointer to a JSON null. Both give unknown.
  EXPECT_EQ(decode_ff_widebody_landing_lights(nullptr), SwitchState::UNKNOWN);
}

TEST(XPlaneGear, DeployRatiosDecideOnlyWhenAllLegsAgree) {
  struct Row {
    const char* name;
    Json legs;  // values for deploy_ratio[0..2]; null leaves a leg out
    std::optional<bool> gear_down;
  };
  // At or above 0.95 a leg counts as down, at or below 0.05 as up, and in between it decides
  // nothing. Legs that are missing or non-finite are left out and the rest must agree: [none,
  // none, 1.0] is down, and ["inf", 0.0, 0.0] is up, but [1.0, 0.5, 1.0] stays undecided because
  // the middle leg is still moving.
  const std::vector<Row> rows = {
      {"all_down", Json::array({1.0, 1.0, 0.96}), true},
      {"edge_down", Json::array({0.95, 0.95, 0.95}), true},
      {"edge_up", Json::array({0.05, 0.05, 0.05}), false},
      {"in_transit", Json::array({1.0, 0.5, 1.0}), std::nullopt},
      {"disagree", Json::array({1.0, 0.0, 1.0}), std::nullopt},
      {"all_up", Json::array({0.0, 0.0, 0.0}), false},
      {"only_third_leg", Json::array({nullptr, nullptr, 1.0}), true},
      {"numeric_text", Json::array({"1", "1", "1"}), true},
      {"non_finite_leg_ignored", Json::array({"inf", 0.0, 0.0}), false},
      {"no_leg", Json::array({nullptr, nullptr, nullptr}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json raw = Json::object();
    for (std::size_t i = 0; i < 3; ++i) {
      // A null leg adds no key at all, so the row tests a dataref that is absent from the payload
      // and not one that is present with a null value.
      if (!row.legs[i].is_null()) raw["sim/flightmodel2/gear/deploy_ratio[" + std::to_string(i) + "]"] = row.legs[i];
    }
    FieldsPayload payload(raw);
    EXPECT_EQ(resolve_gear_down_from_deploy_ratio(payload.view), row.gear_down);
  }
}

TEST(XPlaneGear, FallbackRecordsTheDeployRatioResolution) {
  // Two legs are enough: the third is absent and does not hold back the decision.
  FieldsPayload down(Json{{"sim/flightmodel2/gear/deploy_ratio[0]", 1.0}, {"sim/flightmodel2/gear/deploy_ratio[1]", 1.0}});
  XPlaneSwitchDiagnostics diagnostics;
  // Starts with an unresolved handle reading under the same signal name, which the fallback has to
  // replace by its own resolution.
  diagnostics.set("gear_down", SwitchResolution("gear_down", SwitchState::UNKNOWN, "unknown"));
  EXPECT_EQ(apply_gear_deploy_ratio_fallback(down.view, diagnostics), true);
  EXPECT_EQ(diagnostics.at("gear_down"),
            SwitchResolution("gear_down", SwitchState::ON, "generic", "supported", SwitchConfidence::HIGH,
                             "gear_ratio_generic", "Resolved from standard gear deploy-ratio datarefs."));

  // Retracted reads as unset, never false: an off reading from ratios alone is low confidence.
  FieldsPayload up(Json{{"sim/flightmodel2/gear/deploy_ratio[0]", 0.0}});
  // The diagnostics still hold the ON entry from the call above. The fallback must overwrite it,
  // so an old reading of gear down cannot outlive a payload in which the only leg is retracted.
  // The return value is unset, while the diagnostics do record the OFF state with its low
  // confidence.
  EXPECT_EQ(apply_gear_deploy_ratio_fallback(up.view, diagnostics), std::nullopt);
  EXPECT_EQ(diagnostics.at("gear_down").state, SwitchState::OFF);
  EXPECT_EQ(diagnostics.at("gear_down").confidence, SwitchConfidence::LOW);
  EXPECT_EQ(diagnostics.at("gear_down").reason, "single_source_off_unverified");

  // No decision: the handle's resolution stays.
  XPlaneSwitchDiagnostics handle_only;
  handle_only.set("gear_down", SwitchResolution("gear_down", SwitchState::UNKNOWN, "unknown"));
  FieldsPayload none(Json::object());
  // With no leg reported there is nothing to record. The return value is unset as in the retracted
  // case, and only the untouched diagnostics entry tells the two apart.
  EXPECT_EQ(apply_gear_deploy_ratio_fallback(none.view, handle_only), std::nullopt);
  EXPECT_EQ(handle_only.at("gear_down").source, "unknown");
}

// ---------------------------------------------------------------------------------------
// Transponder

TEST(XPlaneTransponderDecoders, TablesPerAddon) {
  using Decoder = std::optional<std::string_view> (*)(const Json*, std::string_view);
  // One table drives several decoders through a function pointer, which works because they share a
  // signature: a pointer to the value and the profile key.
  struct Row {
    const char* name;
    Decoder decoder;
    std::string_view key;
    Json value;
    // An unset mode means that the decoder does not apply, because the key belongs to another
    // aircraft or the value is empty or null. The text "UNKNOWN" means that it does apply but the
    // position is not in its table. Callers need the difference, since only the first case lets
    // the search go on.
    std::optional<std::string_view> mode;
  };
  // The tables differ in how they treat fractions. ToLiss and ff767 cut them off, so 0.5 reads as
  // position 0 (TA_RA) and 3.7 as 3 (ALT_ON). Zibo wants an exact match: 2.0 is XPNDR but 2.5 is
  // UNKNOWN. Keys are trimmed and lower-cased and then compared whole, which is why "  ToLiss "
  // matches and "a321 toliss" does not.
  const std::vector<Row> rows = {
      {"toliss_0_tara", decode_toliss_transponder_mode, "toliss", 0, "TA_RA"},
      {"toliss_key_case_and_blanks", decode_toliss_transponder_mode, "  ToLiss ", 4, "STANDBY"},
      {"toliss_truncates", decode_toliss_transponder_mode, "toliss", 0.5, "TA_RA"},
      {"toliss_out_of_table", decode_toliss_transponder_mode, "toliss", 7, "UNKNOWN"},
      {"toliss_text", decode_toliss_transponder_mode, "toliss", "auto", "UNKNOWN"},
      {"toliss_nan_text", decode_toliss_transponder_mode, "toliss", "nan", "UNKNOWN"},
      {"toliss_empty_text", decode_toliss_transponder_mode, "toliss", "  ", std::nullopt},
      {"toliss_null", decode_toliss_transponder_mode, "toliss", nullptr, std::nullopt},
      {"toliss_other_key", decode_toliss_transponder_mode, "a321 toliss", 0, std::nullopt},
      {"toliss_no_key", decode_toliss_transponder_mode, "", 0, std::nullopt},
      {"zibo_exact_match", decode_zibo_transponder_mode, "zibo", 2.0, "XPNDR"},
      {"zibo_no_rounding", decode_zibo_transponder_mode, "zibo", 2.5, "UNKNOWN"},
      {"levelup_tara", decode_zibo_transponder_mode, "levelup", "5", "TA_RA"},
      {"zibo_zero", decode_zibo_transponder_mode, "zibo", 0, "UNKNOWN"},
      {"zibo_other_key", decode_zibo_transponder_mode, "toliss", 5, std::nullopt},
      {"ff767_ta", decode_ff767_transponder_mode, "ff767", 4, "TA"},
      {"ff767_alt_on", decode_ff767_transponder_mode, "ff767", 3.7, "ALT_ON"},
      {"ff777_4_unknown", decode_ff_boeing_widebody_transponder_mode, "ff777", 4, "UNKNOWN"},
      {"ff757_5_unknown", decode_ff_boeing_widebody_transponder_mode, "ff757", 5, "UNKNOWN"},
      {"ff757_tara", decode_ff_boeing_widebody_transponder_mode, "ff757", 7, "TA_RA"},
      {"ff777_alt", decode_ff_boeing_widebody_transponder_mode, "ff777", 2, "ALT"},
      {"ff767_not_widebody_table", decode_ff_boeing_widebody_transponder_mode, "ff767", 7, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.decoder(&row.value, row.key), row.mode);
  }
}

TEST(XPlaneTransponderDecoders, GenericClassificationAndFF767NoSmoking) {
  struct Row {
    Json value;
    std::optional<TransponderClassification> classified;
  };
  // Only a form of TA/RA counts as on; TA alone, standby and Mode C are off. Case, blanks and
  // separators are evened out, so " tcas ta-ra " and "Mode_C_TA_RA" both come back as "TA/RA".
  // Numbers and numeric text do not classify, because what a position means depends on the
  // aircraft.
  const std::vector<Row> rows = {
      {"TA/RA", TransponderClassification{SwitchState::ON, "TA/RA"}},
      {" tcas ta-ra ", TransponderClassification{SwitchState::ON, "TA/RA"}},
      {"Mode_C_TA_RA", TransponderClassification{SwitchState::ON, "TA/RA"}},
      {"TA", TransponderClassification{SwitchState::OFF, "TA"}},
      {" stby ", TransponderClassification{SwitchState::OFF, "STBY"}},
      {"Mode C", TransponderClassification{SwitchState::OFF, "MODE C"}},
      {"TA\u00c9", std::nullopt},       // a letter beyond ASCII is no separator
      {"Mode C TA/RAS", std::nullopt},  // one letter past the longest mode word
      {"2.0", std::nullopt},
      {2, std::nullopt},
      {0, std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(transponder_state(&row.value), row.classified);
  }

  struct SmokingRow {
    Json value;
    std::string_view key;
    std::optional<SwitchState> state;
  };
  // Zero and below is off, 2 is on, and 1 and 3 are unknown. The fraction is cut off before the
  // lookup, so "2.9" reads as 2. An unset result is again something else than UNKNOWN: it stands
  // for a null value or for a key other than ff767.
  for (const SmokingRow& row : std::vector<SmokingRow>{{0, "ff767", SwitchState::OFF},
                                                       {-3, "ff767", SwitchState::OFF},
                                                       {1, "ff767", SwitchState::UNKNOWN},
                                                       {2, "ff767", SwitchState::ON},
                                                       {"2.9", "ff767", SwitchState::ON},
                                                       {3, "ff767", SwitchState::UNKNOWN},
                                                       {"auto", "ff767", SwitchState::UNKNOWN},
                                                       {nullptr, "ff767", std::nullopt},
                                                       {2, "ff777", std::nullopt}}) {
    SCOPED_TRACE(row.value.dump() + " " + std::string(row.key));
    EXPECT_EQ(decode_ff767_no_smoking_selector(&row.value, row.key), row.state);
  }
}

// Runs one resolution and checks that exactly one diagnostics entry was written.
struct TransponderRun {
  // Bundles the returned mode with the diagnostics entry of the same call, because many cases are
  // only told apart by the reason in that entry.
  std::optional<std::string> mode;
  SwitchResolution resolution;
};
// The tracker comes in by reference, so its caller decides whether two runs share history. The
// payload and the diagnostics are new in each call and cannot carry anything over. The default
// context has a time but says nothing about ground or air.
TransponderRun run_transponder(const Json& raw, std::string_view key, SwitchHealthTracker& health,
                               const SwitchContext& context = SwitchContext{.ts = 10.0}) {
  FieldsPayload payload(raw);
  XPlaneSwitchDiagnostics diagnostics;
  // The second member starts empty and is filled after the size check, since the entry it copies
  // is written by this very call.
  TransponderRun run{resolve_transponder_mode(payload.view, key, &context, health, diagnostics), {}};
  EXPECT_EQ(diagnostics.size(), 1U);
  run.resolution = diagnostics.at("transponder_ta_ra");
  return run;
}

TEST(XPlaneTransponderMode, AddonDecodersEndTheSearch) {
  struct Row {
    const char* name;
    std::string_view key;
    Json raw;
    std::optional<std::string> mode;
    SwitchState state;
    std::string reason;
  };
  // The first row holds both an add-on position and a generic text that disagree, TA_RA against
  // stby, and the add-on wins with no conflict reported. In the second-alias row a null under the
  // first dataref is passed over and the 7 under the next one is used. The blank ToLiss value in
  // the last row counts as absent and opens the way to the generic texts.
  const std::vector<Row> rows = {
      {"toliss_tara", "toliss", Json{{"ckpt/transponder/mode/anim", 0}, {"transponder_mode", "stby"}}, "TA_RA",
       SwitchState::ON, "toliss_xpdr_mode_table,single_source_supported"},
      {"toliss_standby", "toliss", Json{{"ckpt/transponder/mode/anim", 4}}, "STANDBY", SwitchState::OFF,
       "toliss_xpdr_mode_table,single_source_supported"},
      // An unreadable selector position is unknown, not off.
      {"toliss_unknown_position", "toliss", Json{{"ckpt/transponder/mode/anim", 7}}, "UNKNOWN", SwitchState::UNKNOWN,
       "toliss_xpdr_mode_table,non_evaluable"},
      {"ff767_systemmode", "ff767", Json{{"1-sim/transponder/systemMode", 5}}, "TA_RA", SwitchState::ON,
       "ff767_xpdr_systemmode_table,single_source_supported"},
      {"ff777_second_alias", "ff777",
       Json{{"sim/cockpit2/radios/actuators/transponder_mode", nullptr}, {"sim/cockpit/radios/transponder_mode", 7}},
       "TA_RA", SwitchState::ON, "ff_boeing_widebody_xpdr_mode_table,single_source_supported"},
      {"ff757_unknown_position", "ff757", Json{{"sim/cockpit2/radios/actuators/transponder_mode", 4}}, "UNKNOWN",
       SwitchState::UNKNOWN, "ff_boeing_widebody_xpdr_mode_table,non_evaluable"},
      // An absent add-on source hands over to the generic texts.
      {"toliss_absent_goes_generic", "toliss", Json{{"ckpt/transponder/mode/anim", ""}, {"transponder_mode", "TA/RA"}},
       "TA/RA", SwitchState::ON, "single_source_supported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SwitchHealthTracker health;
    const TransponderRun run = run_transponder(row.raw, row.key, health);
    EXPECT_EQ(run.mode, row.mode);
    EXPECT_EQ(run.resolution.state, row.state);
    EXPECT_EQ(run.resolution.reason, row.reason);
    // These decoders name no selected source. The Zibo knob below does, which is one way to tell
    // the two paths apart in the diagnostics.
    EXPECT_FALSE(run.resolution.selected_source.has_value());
  }
}

TEST(XPlaneTransponderMode, ZiboKnobMustBeCurrent) {
  // Meets all the conditions for a current probe value: a stable identity with matching
  // generations, and a fresh entry for the knob itself. The cases below copy this mapping and
  // break one condition at a time.
  const Json current_knob = [] {
    Json raw{{"laminar/B738/knob/transponder_pos", 5},
             {"transponder_mode", "stby"},  // ignored: every lookup answers the knob
             {"_aircraft_identity", stable_identity()},
             {"_field_freshness", Json{{"laminar/B738/knob/transponder_pos", fresh()}}}};
    return raw;
  }();
  // Left on TA/RA through the flight: the tracker calls it stuck, the knob table does not.
  SwitchHealthTracker health;
  (void)run_transponder(current_knob, "zibo", health, ground_context(0.0));
  // This is the second run on the same tracker, 60 seconds after the one on the ground. The run
  // before it is there only to give the tracker a history, so its result is thrown away.
  const TransponderRun stuck = run_transponder(current_knob, "zibo", health, airborne_context(60.0));
  EXPECT_EQ(stuck.mode, "TA_RA");
  EXPECT_EQ(stuck.resolution.state, SwitchState::ON);
  EXPECT_EQ(stuck.resolution.confidence, SwitchConfidence::HIGH);
  // The reason names the table alone, with nothing about a stuck signal. Compare the generic stuck
  // case further down, where the same sequence lowers the confidence.
  EXPECT_EQ(stuck.resolution.reason, "zibo_xpdr_mode_table");
  EXPECT_EQ(stuck.resolution.selected_source, "laminar/B738/knob/transponder_pos");

  SwitchHealthTracker levelup_health;
  // The levelup key uses the same knob and the same table as zibo.
  EXPECT_EQ(run_transponder(current_knob, "levelup", levelup_health).mode, "TA_RA");

  // Here the knob is current, but 2.5 matches no position exactly. The mode is UNKNOWN because of
  // the value and not because of the gate.
  Json half = current_knob;
  half["laminar/B738/knob/transponder_pos"] = 2.5;
  SwitchHealthTracker half_health;
  EXPECT_EQ(run_transponder(half, "zibo", half_health).mode, "UNKNOWN");

  struct Row {
    const char* name;
    Json raw;
  };
  // Four copies, each failing for one reason: the knob is stale, the identity is not stable, there
  // is no identity record, or there is no freshness record. The last two show that a missing
  // record closes the gate just as a bad one does.
  Json stale_knob = current_knob;
  stale_knob["_field_freshness"]["laminar/B738/knob/transponder_pos"] = stale();
  Json reloading = current_knob;
  reloading["_aircraft_identity"]["state"] = "reload_suspected";
  Json no_identity = current_knob;
  no_identity.erase("_aircraft_identity");
  Json no_freshness = current_knob;
  no_freshness.erase("_field_freshness");
  for (const Row& row : std::vector<Row>{{"stale", stale_knob},
                                         {"identity_not_stable", reloading},
                                         {"no_identity_record", no_identity},
                                         {"no_freshness_record", no_freshness}}) {
    SCOPED_TRACE(row.name);
    SwitchHealthTracker fresh_health;
    const TransponderRun run = run_transponder(row.raw, "zibo", fresh_health);
    // The generic text "stby" is still in the payload, yet the answer is UNKNOWN and not STBY. A
    // knob that is there but not current ends the search instead of handing over.
    EXPECT_EQ(run.mode, "UNKNOWN");
    EXPECT_EQ(run.resolution.state, SwitchState::UNKNOWN);
    EXPECT_EQ(run.resolution.confidence, SwitchConfidence::NONE);
    EXPECT_EQ(run.resolution.source, "unknown");
    EXPECT_EQ(run.resolution.reason, "zibo_xpdr_mode_table,non_evaluable");
    // The knob is named even though its value was not used, so the diagnostics show which source
    // was turned down.
    EXPECT_EQ(run.resolution.selected_source, "laminar/B738/knob/transponder_pos");
  }

  // A knob value that is itself unset: the generic steps see only it, nothing is present.
  Json null_knob = current_knob;
  null_knob["laminar/B738/knob/transponder_pos"] = nullptr;
  SwitchHealthTracker null_health;
  const TransponderRun missing = run_transponder(null_knob, "zibo", null_health);
  // Unlike the cases above, the mode is unset here and not "UNKNOWN". The stby text is ignored in
  // this case as well.
  EXPECT_EQ(missing.mode, std::nullopt);
  EXPECT_EQ(missing.resolution.reason, "missing_current_sample");
}

TEST(XPlaneTransponderMode, GenericSourcesCompareStatesOnly) {
  struct Row {
    const char* name;
    Json raw;
    std::optional<std::string> mode;
    std::string reason;
  };
  // Agreement is judged on the on or off state and not on the words: "stby" and "Mode C" are both
  // off, so they agree, and the first one supplies the text STBY. A value that does not classify,
  // like "2", takes no part, which leaves "alt" as a single source. TA/RA against stby is a real
  // conflict and gives no mode.
  const std::vector<Row> rows = {
      {"number_does_not_classify", Json{{"sim/cockpit2/radios/actuators/transponder_mode", 2}}, std::nullopt,
       "non_evaluable"},
      {"agreeing_on", Json{{"transponder_mode", "TA/RA"}, {"xpdr_mode", "tcas ta-ra"}}, "TA/RA",
       "multi_source_agreement"},
      {"agreeing_off_first_text_wins", Json{{"transponder_mode", "stby"}, {"xpdr", "Mode C"}}, "STBY",
       "multi_source_agreement"},
      {"unclassified_ignored", Json{{"transponder_mode", "2"}, {"xpdr", "alt"}}, "ALT", "single_source_supported"},
      {"conflict", Json{{"transponder_mode", "TA/RA"}, {"tcas_mode", "stby"}}, std::nullopt,
       "conflicting_sources,non_evaluable"},
      {"lower_cased_key", Json{{"XPDR_MODE", "TA"}}, "TA", "single_source_supported"},
      {"nothing", Json{{"transponder_mode", "  "}}, std::nullopt, "missing_current_sample"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new tracker for each row, since under one profile key a row with nothing to read would
    // otherwise be reported as a stale signal after the rows before it.
    SwitchHealthTracker health;
    const TransponderRun run = run_transponder(row.raw, "default", health);
    EXPECT_EQ(run.mode, row.mode);
    EXPECT_EQ(run.resolution.reason, row.reason);
  }
}

TEST(XPlaneTransponderMode, HealthHistoryShapesGenericResult) {
  const Json off_mode{{"transponder_mode", "stby"}};
  const Json on_mode{{"transponder_mode", "TA/RA"}};

  // A once-seen signal that goes missing is stale, per profile key.
  SwitchHealthTracker health;
  // This call does two jobs: it checks the mode and it makes the signal known to the tracker under
  // the key "default". The next check needs that.
  EXPECT_EQ(run_transponder(off_mode, "default", health).mode, "STBY");
  EXPECT_EQ(run_transponder(Json::object(), "default", health).resolution.reason,
            "stale_signal,missing_current_sample");
  // The same tracker and the same empty payload, but under another key. That key has never seen
  // the signal, so the reason is plainly missing and not stale.
  EXPECT_EQ(run_transponder(Json::object(), "toliss", health).resolution.reason, "missing_current_sample");

  // Stuck across contexts: an off mode is withdrawn, an on mode still reads TA/RA.
  SwitchHealthTracker off_health;
  (void)run_transponder(off_mode, "default", off_health, ground_context(0.0));
  // The value is unchanged from ground to air after 60 seconds, which lowers the confidence. For
  // an off state low confidence is enough to withdraw the mode.
  const TransponderRun stuck_off = run_transponder(off_mode, "default", off_health, airborne_context(60.0));
  EXPECT_EQ(stuck_off.resolution.confidence, SwitchConfidence::LOW);
  EXPECT_EQ(stuck_off.mode, std::nullopt);

  SwitchHealthTracker on_health;
  (void)run_transponder(on_mode, "default", on_health, ground_context(0.0));
  // The same sequence with an on state. The confidence drops just as far, but TA/RA is still
  // returned, so low confidence has a different effect on the two states.
  const TransponderRun stuck_on = run_transponder(on_mode, "default", on_health, airborne_context(60.0));
  EXPECT_EQ(stuck_on.resolution.confidence, SwitchConfidence::LOW);
  EXPECT_EQ(stuck_on.mode, "TA/RA");
}

TEST(XPlaneZiboSelectors, SignModesAndLightEvidence) {
  // Both selectors have a readable value, but only the seatbelt one is fresh. The raw mapping is
  // changed step by step below, so each check depends on the assignment just before it.
  Json raw{{"laminar/B738/toggle_switch/seatbelt_sign_pos", 1.0},
           {"laminar/B738/toggle_switch/no_smoking_pos", 2},
           {"_aircraft_identity", stable_identity()},
           {"_field_freshness", Json{{"laminar/B738/toggle_switch/seatbelt_sign_pos", fresh()},
                                     {"laminar/B738/toggle_switch/no_smoking_pos", stale()}}}};
  EXPECT_EQ(zibo_sign_mode(raw, "seatbelt_sign_pos"), "AUTO");
  EXPECT_EQ(zibo_sign_mode(raw, "no_smoking_pos"), std::nullopt);  // 2, but not current
  // The payload has no such dataref, so there is no position to read and the result is unset.
  EXPECT_EQ(zibo_sign_mode(raw, "landing_light_pos"), std::nullopt);
  raw["laminar/B738/toggle_switch/seatbelt_sign_pos"] = 1.5;
  // Positions must match exactly: 1.0 was AUTO above, and 1.5 is neither rounded nor cut off.
  EXPECT_EQ(zibo_sign_mode(raw, "seatbelt_sign_pos"), std::nullopt);
  raw["laminar/B738/toggle_switch/seatbelt_sign_pos"] = "0";
  EXPECT_EQ(zibo_sign_mode(raw, "seatbelt_sign_pos"), "OFF");

  core::TelemetrySample sample("xplane", 0.0);
  // One key that the call must replace, followed by one it must leave alone. The expected text
  // keeps zibo_selectors in first place, so it is overwritten where it stands and not removed and
  // added again.
  sample.light_evidence = Json{{"zibo_selectors", "old"}, {"beacon", Json{{"source", "generic"}}}};
  apply_zibo_selector_evidence(sample, raw);
  EXPECT_EQ(pyjson::dumps(*sample.light_evidence),
            R"({"zibo_selectors": {"seatbelt": "OFF", "no_smoking": null}, "beacon": {"source": "generic"}})");
  // Without a payload the record is still written, with both selectors null, so readers find the
  // same keys whichever aircraft is loaded.
  core::TelemetrySample empty("xplane", 0.0);
  apply_zibo_selector_evidence(empty, Json::object());
  EXPECT_EQ(pyjson::dumps(*empty.light_evidence), R"({"zibo_selectors": {"seatbelt": null, "no_smoking": null}})");
}

// An adapter's cache hands out the record a fresh build writes, over a stream whose
// selectors move, go stale, change number kind, lose their aircraft and come back; a
// sample that has light evidence of its own is extended as without the cache.
TEST(XPlaneZiboSelectors, CachedEvidenceReadsAsAFreshBuild) {
  constexpr const char* kSeatbelt = "laminar/B738/toggle_switch/seatbelt_sign_pos";
  constexpr const char* kNoSmoking = "laminar/B738/toggle_switch/no_smoking_pos";
  // Only the freshness of the seatbelt entry can be chosen; no_smoking stays fresh. A stale
  // seatbelt therefore has to turn null while the other selector keeps its mode, which a cache
  // with one validity for both would get wrong.
  const auto payload = [&](Json seatbelt, Json no_smoking, Json seatbelt_fresh, Json identity) {
    return Json{{kSeatbelt, std::move(seatbelt)},
                {kNoSmoking, std::move(no_smoking)},
                {"_aircraft_identity", std::move(identity)},
                {"_field_freshness", Json{{kSeatbelt, std::move(seatbelt_fresh)}, {kNoSmoking, fresh()}}}};
  };
  Json changing = stable_identity();
  changing["state"] = "changing";
  // Each step differs from the last in one way a cache might overlook. The second repeats the
  // first; 2 and 0 then go stale with the values unchanged; 2.0 and 0.0 are equal numbers of
  // another kind; later the identity alone changes. Steps such as the ninth return to an earlier
  // payload after others have passed through the cache.
  const std::vector<Json> stream = {
      payload(1, 1, fresh(), stable_identity()),       payload(1, 1, fresh(), stable_identity()),
      payload(2, 0, fresh(), stable_identity()),       payload(2, 0, stale(), stable_identity()),
      payload(2.0, 0.0, fresh(), stable_identity()),   payload("1", 1.5, fresh(), stable_identity()),
      payload(1, 1, fresh(), changing),                payload(nullptr, 1, fresh(), stable_identity()),
      payload(1, 1, fresh(), stable_identity()),       payload(2, 2, fresh(), stable_identity()),
      payload(0, 2, fresh(), stable_identity()),
  };
  // Lives across the whole stream, and is also used for the samples that bring light evidence of
  // their own, so those calls must not leave their beacon entry in the cached record.
  ZiboSelectorEvidenceCache cache;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    SCOPED_TRACE(i);
    const core::XPlaneFreshness freshness = core::XPlaneFreshness::of_payload(stream[i]);
    const XPlaneProbeGate probe(stream[i], freshness);
    core::TelemetrySample cached("xplane", 0.0);
    apply_zibo_selector_evidence(cached, probe, &cache);
    core::TelemetrySample built("xplane", 0.0);
    // The reference call takes the raw payload and no cache, and so has to work out everything
    // from this step's payload.
    apply_zibo_selector_evidence(built, stream[i]);
    EXPECT_EQ(pyjson::dumps(*cached.light_evidence), pyjson::dumps(*built.light_evidence));

    // The second pair of samples starts with a beacon entry, so the cached record cannot be handed
    // out as it is and the selectors have to be added to what the sample already holds.
    core::TelemetrySample extended("xplane", 0.0);
    extended.light_evidence = Json{{"beacon", "generic"}};
    apply_zibo_selector_evidence(extended, probe, &cache);
    core::TelemetrySample extended_built("xplane", 0.0);
    extended_built.light_evidence = Json{{"beacon", "generic"}};
    apply_zibo_selector_evidence(extended_built, stream[i]);
    EXPECT_EQ(pyjson::dumps(*extended.light_evidence), pyjson::dumps(*extended_built.light_evidence));
  }
  // A shared record is copied before a change: the next sample still reads the cached one.
  const core::XPlaneFreshness freshness = core::XPlaneFreshness::of_payload(stream[0]);
  const XPlaneProbeGate probe(stream[0], freshness);
  core::TelemetrySample first("xplane", 0.0);
  apply_zibo_selector_evidence(first, probe, &cache);
  // Writes through the first sample's evidence, which may share its record with the cache. If this
  // changed the record in place, the second sample below would read "changed".
  first.light_evidence.mutable_json()["zibo_selectors"] = "changed";
  core::TelemetrySample second("xplane", 0.0);
  apply_zibo_selector_evidence(second, probe, &cache);
  // The first payload of the stream has both selectors at 1 and fresh, hence AUTO twice.
  EXPECT_EQ(pyjson::dumps(*second.light_evidence), R"({"zibo_selectors": {"seatbelt": "AUTO", "no_smoking": "AUTO"}})");
}

// ---------------------------------------------------------------------------------------
// Flaps

TEST(XPlaneFlaps, IndexSources) {
  struct Row {
    const char* name;
    std::string_view key;
    Json raw;
    std::optional<std::int64_t> index;
  };
  // For toliss the lever comes first: 2.9 is cut to 2, and 5, -1 or a text falls back to
  // flap_index. The generic keys are stricter: a null is passed over, but the first value that is
  // set decides, so "up" gives no index even though flaps_index holds 2.
  const std::vector<Row> rows = {
      {"toliss_lever", "toliss", Json{{"AirbusFBW/FlapSlatText", 3.0}, {"flap_index", 1}}, 3},
      {"toliss_truncates", "toliss", Json{{"AirbusFBW/FlapSlatText", 2.9}}, 2},
      {"toliss_above_range", "toliss", Json{{"AirbusFBW/FlapSlatText", 5}, {"flap_index", 1}}, 1},
      {"toliss_below_range", "toliss", Json{{"AirbusFBW/FlapSlatText", -1}, {"flap_index", 1}}, 1},
      {"toliss_text", "toliss", Json{{"AirbusFBW/FlapSlatText", "CONF 2"}, {"flap_index", 1}}, 1},
      {"other_key_ignores_lever", "a321 toliss", Json{{"AirbusFBW/FlapSlatText", 3}}, std::nullopt},
      {"unset_first_key_passed_over", "default", Json{{"flap_index", nullptr}, {"flaps_index", 2}}, 2},
      {"first_set_value_decides", "default", Json{{"flap_index", "up"}, {"flaps_index", 2}}, std::nullopt},
      {"non_finite_is_no_index", "default", Json{{"flap_index", "inf"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FieldsPayload payload(row.raw);
    EXPECT_EQ(resolve_flap_index(payload.view, row.key), row.index);
  }
}

TEST(XPlaneFlaps, RatioIsClampedAndKeepsItsSource) {
  const XPlaneOverlayResolver resolver;
  // A ratio of 1.5 lies beyond full travel and must come back as 1.0, with its source still named.
  FieldsPayload payload(Json{{"sim/cockpit2/controls/flap_ratio", 1.5}});
  const FlapRatio ratio = resolve_flap_ratio(resolver, payload.view, nullptr);
  EXPECT_EQ(ratio.flap_ratio, 1.0);
  EXPECT_EQ(ratio.source, "generic");
  FieldsPayload none(Json::object());
  EXPECT_EQ(resolve_flap_ratio(resolver, none.view, nullptr).flap_ratio, std::nullopt);
}

TEST(XPlaneFlaps, SanitisingGradesAndWithdrawsUntrustedZero) {
  struct Row {
    const char* name;
    std::string_view key;
    std::optional<double> ratio;
    std::optional<std::int64_t> index;
    std::string_view source;
    // Tells whether ratio and index come back as they went in. Both are kept or both are
    // withdrawn, so one flag covers the pair.
    bool kept;
    SwitchState state;
    std::string resolved_source;
    std::string reason;
  };
  // One fixed moment with no word on ground or air. Together with a new tracker for each row, this
  // leaves the result to the values alone.
  const SwitchContext context{.ts = 5.0};
  // A ratio of 0.06 counts as flaps set, 0.0 as flaps up, and 0.03 is too small to say either. A
  // positive value outweighs a zero: ratio 0.5 with index 0 is on. For ff777 a zero from the
  // overlay is withdrawn unless an index backs it up; " Overlay " with its blanks and capital is
  // still recognised as that source.
  const std::vector<Row> rows = {
      {.name = "ff777_overlay_zero",
       .key = "ff777",
       .ratio = 0.0,
       .index = std::nullopt,
       .source = " Overlay ",
       .kept = false,
       .state = SwitchState::UNKNOWN,
       .resolved_source = "unknown",
       .reason = "ff777_overlay_zero_unconfirmed,non_evaluable"},
      {.name = "ff777_generic_zero",
       .key = "ff777",
       .ratio = 0.0,
       .index = std::nullopt,
       .source = "generic",
       .kept = true,
       .state = SwitchState::OFF,
       .resolved_source = "generic",
       .reason = "single_source_supported"},
      {.name = "ff777_zero_with_index",
       .key = "ff777",
       .ratio = 0.0,
       .index = 0,
       .source = "overlay",
       .kept = true,
       .state = SwitchState::OFF,
       .resolved_source = "overlay",
       .reason = "multi_source_agreement"},
      {.name = "zero_both_corroborated",
       .key = "default",
       .ratio = 0.0,
       .index = 0,
       .source = "generic",
       .kept = true,
       .state = SwitchState::OFF,
       .resolved_source = "generic",
       .reason = "multi_source_agreement"},
      {.name = "small_ratio_not_evaluable",
       .key = "default",
       .ratio = 0.03,
       .index = std::nullopt,
       .source = "generic",
       .kept = true,
       .state = SwitchState::UNKNOWN,
       .resolved_source = "unknown",
       .reason = "missing_current_sample"},
      {.name = "positive_ratio",
       .key = "default",
       .ratio = 0.06,
       .index = std::nullopt,
       .source = "",
       .kept = true,
       .state = SwitchState::ON,
       .resolved_source = "generic",
       .reason = "single_source_supported"},
      {.name = "positive_index",
       .key = "default",
       .ratio = std::nullopt,
       .index = 1,
       .source = "",
       .kept = true,
       .state = SwitchState::ON,
       .resolved_source = "generic",
       .reason = "single_source_supported"},
      {.name = "positive_wins_over_zero",
       .key = "default",
       .ratio = 0.5,
       .index = 0,
       .source = "generic",
       .kept = true,
       .state = SwitchState::ON,
       .resolved_source = "generic",
       .reason = "multi_source_agreement"},
      {.name = "negative_index_follows_ratio",
       .key = "default",
       .ratio = 0.5,
       .index = -1,
       .source = "generic",
       .kept = true,
       .state = SwitchState::ON,
       .resolved_source = "generic",
       .reason = "multi_source_agreement"},
      {.name = "nothing",
       .key = "default",
       .ratio = std::nullopt,
       .index = std::nullopt,
       .source = "",
       .kept = true,
       .state = SwitchState::UNKNOWN,
       .resolved_source = "unknown",
       .reason = "missing_current_sample"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SwitchHealthTracker health;
    const FlapSanitization out = sanitize_flap_values(health, row.ratio, row.index, row.source, row.key, &context);
    // An unset input is expected back as unset also when the row is kept, so this line covers the
    // rows that have no ratio or no index.
    EXPECT_EQ(out.flap_ratio, row.kept ? row.ratio : std::nullopt);
    EXPECT_EQ(out.flap_index, row.kept ? row.index : std::nullopt);
    EXPECT_EQ(out.resolution.signal, "flaps_set");
    EXPECT_EQ(out.resolution.state, row.state);
    EXPECT_EQ(out.resolution.source, row.resolved_source);
    EXPECT_EQ(out.resolution.reason, row.reason);
  }

  // Flaps up unchanged for a minute across ground and air: stuck, both values withdrawn.
  SwitchHealthTracker health;
  const SwitchContext ground = ground_context(0.0);
  const SwitchContext air = airborne_context(60.0);
  // Must run first, as it gives the tracker its ground reading. A zero ratio is still accepted at
  // this point; the same call in the air a minute later is what loses it.
  EXPECT_TRUE(sanitize_flap_values(health, 0.0, std::nullopt, "generic", "default", &ground).flap_ratio.has_value());
  const FlapSanitization stuck = sanitize_flap_values(health, 0.0, std::nullopt, "generic", "default", &air);
  EXPECT_EQ(stuck.resolution.state, SwitchState::OFF);
  EXPECT_EQ(stuck.resolution.confidence, SwitchConfidence::LOW);
  EXPECT_EQ(stuck.flap_ratio, std::nullopt);
  EXPECT_EQ(stuck.flap_index, std::nullopt);

  SwitchHealthTracker nan_health;
  // A NaN has to come back unset. Comparing with an unset value also makes the check meaningful,
  // since NaN does not equal even itself.
  EXPECT_EQ(sanitize_flap_values(nan_health, kNaN, std::nullopt, "", "default", &context).flap_ratio, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Profiles

TEST(XPlaneProfiles, ProfileKey) {
  core::AircraftProfile unnamed;
  core::AircraftProfile toliss;
  toliss.name = " ToLiss ";
  // The profiles and JSON values used in the table are named locals that outlive it. This matters
  // because an argument made from a record can refer to that record instead of holding a copy, as
  // the cache test below shows by comparing addresses.
  struct Row {
    const char* name;
    ProfileArgument argument;
    std::string key;
  };
  const Json empty_mapping = Json::object();
  const Json null_name{{"name", nullptr}};
  const Json number = 42;
  const Json numeric_name{{"name", 42}};
  const Json list = Json::array({"toliss"});
  const Json ff777 = "FF777";
  // Blank text, a null name and the wrong JSON kinds all end up as "default". A bare number is no
  // profile, but a number given as a name is turned into text, so {"name": 42} has the key "42".
  // Names are trimmed and lower-cased without further mapping: "A321 ToLiss" stays "a321 toliss".
  const std::vector<Row> rows = {
      {"none", {}, "default"},
      {"empty_text", "", "default"},
      {"blank_text", "   ", "default"},
      {"empty_mapping", empty_mapping, "default"},
      {"mapping_null_name", null_name, "default"},
      {"number", number, "default"},
      {"list", list, "default"},
      {"mapping_numeric_name", numeric_name, "42"},
      {"trimmed_lowered", " ToLiss ", "toliss"},
      {"json_text", ff777, "ff777"},
      {"no_alias_table", "A321 ToLiss", "a321 toliss"},
      {"record", toliss, "toliss"},
      {"record_without_name", unnamed, "default"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(profile_key(row.argument), row.key);
  }
  // The cast gives the null its type, so the call is made with a pointer to a profile. This is the
  // form that the result of a failed lookup has.
  EXPECT_EQ(profile_key(static_cast<const core::AircraftProfile*>(nullptr)), "default");
}

TEST(XPlaneProfiles, InlineProfileFromMapping) {
  // An empty mapping yields a complete record with a placeholder name. The limits and hints are
  // empty objects and not null, so callers can look up keys in them straight away.
  const core::AircraftProfile empty = inline_profile(Json::object());
  EXPECT_EQ(empty.name, "inline_profile");
  EXPECT_EQ(empty.category, "unknown");
  EXPECT_TRUE(empty.disabled_checks.empty());
  EXPECT_EQ(empty.limits, Json::object());
  EXPECT_EQ(empty.behavior_hints, Json::object());

  // Scalars become text the way Python writes them: 7 turns into "7" and true into "True" with a
  // capital letter. The mapping has no behavior_hints of its own, so they are taken from the
  // metadata.
  const core::AircraftProfile built = inline_profile(Json{{"name", " My Jet "},
                                                          {"category", 7},
                                                          {"disabled_checks", Json::array({1, "beacon_check", true})},
                                                          {"limits", Json{{"vmo_kts", 340}}},
                                                          {"metadata", Json{{"behavior_hints", Json{{"rules", 1}}}}}});
  EXPECT_EQ(built.name, " My Jet ");  // not trimmed: only the key is
  EXPECT_EQ(built.category, "7");
  EXPECT_EQ(built.disabled_checks, (std::vector<std::string>{"1", "beacon_check", "True"}));
  EXPECT_EQ(built.limits, (Json{{"vmo_kts", 340}}));
  EXPECT_EQ(built.behavior_hints, (Json{{"rules", 1}}));
  // Taking the hints from the metadata copies them; they are still in the metadata afterwards.
  EXPECT_TRUE(built.metadata.contains("behavior_hints"));

  // With hints in both places the mapping's own ones win outright: the result is {"runtime": 2},
  // with no "rules" merged in. Text in place of the list of disabled checks gives an empty list.
  const core::AircraftProfile own_hints =
      inline_profile(Json{{"behavior_hints", Json{{"runtime", 2}}},
                          {"metadata", Json{{"behavior_hints", Json{{"rules", 1}}}}},
                          {"disabled_checks", "not a list"}});
  EXPECT_EQ(own_hints.behavior_hints, (Json{{"runtime", 2}}));
  EXPECT_TRUE(own_hints.disabled_checks.empty());
  // Hints that are not a mapping are dropped in favour of an empty object.
  EXPECT_EQ(inline_profile(Json{{"metadata", Json{{"behavior_hints", "x"}}}}).behavior_hints, Json::object());
}

// A profiles folder of its own with a hand-driven clock and a captured log.
class XPlaneProfileCacheTest : public ::testing::Test {
 protected:
  // The process id and the test name make the folder unique, so tests running at the same time in
  // several processes do not share files. The folder is removed before it is created in case a run
  // that was cut short left one behind under the same name.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("flyvane_xplane_profiles_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file and then sets its modification time by hand. Two writes in one test can fall so
  // close together that the file system records the same time for both; an offset of -10 for the
  // first and 0 for the second puts them about ten seconds apart.
  void write(const std::string& file, const std::string& text, int mtime_offset_sec = 0) {
    const auto path = dir_ / file;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The stream above is a temporary that is destroyed at the end of its statement, which flushes
    // and closes the file. The time has to be set after that, since a later write would replace it
    // with the current time.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(mtime_offset_sec));
  }

  // Both callbacks capture this fixture, so the cache may not outlive it; the tests keep it as a
  // local variable. Log lines arrive as views and are copied into strings, because the text behind
  // a view need not last beyond the call.
  XPlaneProfileCache make_cache() {
    return XPlaneProfileCache(
        dir_, [this] { return now_; }, [this](std::string_view line) { log_.emplace_back(line); });
  }

  std::filesystem::path dir_;
  // Seconds on the hand-driven clock. It moves only when a test adds to it, so no test has to wait
  // for real time to pass.
  double now_ = 100.0;
  std::vector<std::string> log_;
};

TEST_F(XPlaneProfileCacheTest, ResolvesEveryArgumentKind) {
  write("toliss.json", R"({"name": "toliss", "category": "airliner"})");
  XPlaneProfileCache cache = make_cache();
  // A record passed in is handed back by address. It has to outlive the active profile made from
  // it, which holds within this one expression.
  core::AircraftProfile record;
  record.name = "zibo";
  EXPECT_EQ(resolve_profile(record, cache).get(), &record);  // the identical record
  EXPECT_EQ(resolve_profile({}, cache).get(), nullptr);
  const Json number = 3;
  const Json list = Json::array({"toliss"});
  EXPECT_EQ(resolve_profile(number, cache).get(), nullptr);
  EXPECT_EQ(resolve_profile(list, cache).get(), nullptr);

  // Resolving first makes a difference: the key taken straight from an empty mapping is "default",
  // as the profile key test shows, while the record built from it is named "inline_profile".
  const Json empty_mapping = Json::object();
  const XPlaneActiveProfile inline_active = resolve_profile(empty_mapping, cache);
  ASSERT_TRUE(inline_active);
  EXPECT_EQ(profile_key(inline_active.get()), "inline_profile");  // the key comes from the resolved record

  // The mixed-case name finds toliss.json, and the category proves that the file's content was
  // read and not just its name.
  const XPlaneActiveProfile loaded = resolve_profile("ToLiss", cache);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.get()->category, "airliner");
  EXPECT_EQ(profile_key(loaded.get()), "toliss");
  EXPECT_EQ(resolve_profile("no_such_aircraft", cache).get(), nullptr);
}

TEST_F(XPlaneProfileCacheTest, ReloadsAChangedFileAtMostOnceASecond) {
  // Dated ten seconds back so that the rewrite further down gets a clearly different modification
  // time.
  write("toliss.json", R"({"name": "toliss", "category": "airliner"})", -10);
  XPlaneProfileCache cache = make_cache();
  const auto first = cache.load("toliss");
  ASSERT_NE(first, nullptr);
  // The loader's stem rules: a path and an extension name the same entry.
  EXPECT_EQ(cache.load("profiles/ToLiss.json"), first);
  // The path with a folder, capitals and an extension must not have created a second entry beside
  // "toliss".
  EXPECT_EQ(cache.size(), 1U);

  // The file changes while the clock stands at 100. At 100.5 the old record is still served, at
  // 101.5 the change is picked up, and at 103 the file is looked at again and found unchanged, so
  // the same pointer comes back.
  write("toliss.json", R"({"name": "toliss", "category": "turboprop"})");
  now_ += 0.5;
  EXPECT_EQ(cache.load("toliss"), first);  // within the second: not even looked at
  now_ += 1.0;
  const auto second = cache.load("toliss");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->category, "turboprop");
  now_ += 1.5;
  EXPECT_EQ(cache.load("toliss"), second);  // checked again, unchanged: the same record
  EXPECT_TRUE(log_.empty());
}

TEST_F(XPlaneProfileCacheTest, LogsALoadFailureOncePerName) {
  XPlaneProfileCache cache = make_cache();
  // The clock moves two seconds per round, so each round is past the one-second limit and may try
  // again. Still only one line is logged, which shows that the silence belongs to the name and is
  // not a side effect of skipped attempts.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cache.load("zibo"), nullptr);
    now_ += 2.0;
  }
  ASSERT_EQ(log_.size(), 1U);
  // A search backwards from position 0 can only match at the very start, so this checks the prefix
  // and leaves the rest of the message, which depends on the cause, open.
  EXPECT_EQ(log_[0].rfind("X-Plane profile load failed safely: zibo: ", 0), 0U) << log_[0];

  // A file that exists but does not parse. It gets a log line of its own, because the failure
  // already reported was for another name.
  write("ff777.json", "{not json", -10);
  EXPECT_EQ(cache.load("ff777"), nullptr);
  EXPECT_EQ(cache.load("ff777"), nullptr);
  ASSERT_EQ(log_.size(), 2U);
  EXPECT_NE(log_[1].find("ff777"), std::string::npos);

  // Repaired on disk: picked up at the next check, and a later failure is reported again.
  write("ff777.json", R"({"name": "ff777"})");
  // Moves the clock past the one-second limit. Without this the cache would not look at the
  // repaired file yet.
  now_ += 2.0;
  ASSERT_NE(cache.load("ff777"), nullptr);
  // Valid JSON, but a list and not a profile mapping, so loading fails again. The offset of ten
  // seconds into the future sets its time apart from the repaired file's.
  write("ff777.json", "[]", 10);
  now_ += 2.0;
  EXPECT_EQ(cache.load("ff777"), nullptr);
  // The successful load in between has cleared the earlier report, so this failure adds a third
  // line.
  EXPECT_EQ(log_.size(), 3U);
}

// ---------------------------------------------------------------------------------------
// Live altitude and deviations

TEST(XPlaneLiveAltitude, IndicatedWinsWhenFinite) {
  // The indicated altitude is preferred and the MSL altitude is the fallback. The two flags say
  // which entry of the trace's candidate list is marked as selected; at most one of them is true
  // in a row.
  struct Row {
    const char* name;
    std::optional<double> msl, indicated;
    std::optional<double> altitude;
    std::optional<std::string> source;
    bool first_selected, second_selected;
  };
  // The values 950 and 900 differ so that the result shows which one was used. NaN and both
  // infinities count as missing, and when the other altitude is absent too, neither altitude nor
  // source is set.
  const std::vector<Row> rows = {
      {.name = "both",
       .msl = 950.0,
       .indicated = 900.0,
       .altitude = 900.0,
       .source = "xplane.indicated_altitude",
       .first_selected = true,
       .second_selected = false},
      {.name = "indicated_missing",
       .msl = 950.0,
       .indicated = std::nullopt,
       .altitude = 950.0,
       .source = "xplane.plane_altitude",
       .first_selected = false,
       .second_selected = true},
      {.name = "indicated_nan",
       .msl = 950.0,
       .indicated = kNaN,
       .altitude = 950.0,
       .source = "xplane.plane_altitude",
       .first_selected = false,
       .second_selected = true},
      {.name = "indicated_inf",
       .msl = 950.0,
       .indicated = kInf,
       .altitude = 950.0,
       .source = "xplane.plane_altitude",
       .first_selected = false,
       .second_selected = true},
      {.name = "none",
       .msl = std::nullopt,
       .indicated = -kInf,
       .altitude = std::nullopt,
       .source = std::nullopt,
       .first_selected = false,
       .second_selected = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LiveAltitude altitude = resolve_live_altitude(row.msl, row.indicated, "toliss");
    EXPECT_EQ(altitude.altitude_ft, row.altitude);
    EXPECT_EQ(altitude.source, row.source);
    EXPECT_EQ(altitude.trace.to_json()["selected_source"], row.source ? Json(*row.source) : Json(nullptr));
    // The candidates have fixed places: 0 is the indicated altitude and 1 the plane altitude, also
    // when the first of them is not usable.
    EXPECT_EQ(altitude.trace.to_json()["candidates"][0]["selected"], row.first_selected);
    EXPECT_EQ(altitude.trace.to_json()["candidates"][1]["selected"], row.second_selected);
    EXPECT_EQ(altitude.trace.to_json()["profile"], "toliss");
  }
  // Pins the whole trace for the case without any altitude. The NaN is written as null with the
  // reason "missing", just like the value that was never there, so the output stays valid JSON.
  EXPECT_EQ(
      pyjson::dumps(resolve_live_altitude(std::nullopt, kNaN, "default").to_dict()),
      R"({"altitude_ft": null, "source": null, "trace": {"sim": "xplane", "profile": "default", )"
      R"("selected_source": null, "selected_altitude_ft": null, "candidates": [)"
      R"({"source": "xplane.indicated_altitude", "aliases": ["indicated_alt_ft", "baro_alt_ft", "indicated_altitude_ft"], )"
      R"("value_ft": null, "valid": false, "selected": false, "reason": "missing"}, )"
      R"({"source": "xplane.plane_altitude", "aliases": ["alt_msl_ft", "altitude_msl_ft", "altitude_ft"], )"
      R"("value_ft": null, "valid": false, "selected": false, "reason": "missing"}]}})");

  core::TelemetrySample sample("xplane", 0.0);
  // Copies altitude, source and trace into the sample in one step, so the three describe the same
  // choice.
  apply_live_altitude(sample, resolve_live_altitude(950.0, 900.0, "default"));
  EXPECT_EQ(sample.altitude_ft, 900.0);
  EXPECT_EQ(sample.altitude_source, "xplane.indicated_altitude");
  EXPECT_EQ(sample.altitude_trace.to_json().at("selected_altitude_ft"), 900.0);
}

TEST(XPlaneNavDeviation, FirstUsableAliasByItself) {
  struct Row {
    const char* name;
    Json raw;
    std::optional<double> dots;
  };
  // The limit is 10 dots either way and includes 10 itself: 10.0 is taken, while 12.0 is skipped
  // and the next alias supplies 0.8. Null and non-finite text are skipped in the same manner. A
  // stale mark does not stop a value here, unlike in the engine arrays.
  const std::vector<Row> rows = {
      {"beyond_limit_skipped", Json{{"loc_dev_dots", 12.0}, {"localizer_deviation_dots", 0.8}}, 0.8},
      {"limit_inclusive", Json{{"loc_dev_dots", 10.0}}, 10.0},
      {"negative_beyond_limit", Json{{"loc_dev_dots", -10.5}}, std::nullopt},
      {"numeric_text", Json{{"loc_dev_dots", "0.5"}}, 0.5},
      {"null_skipped", Json{{"loc_dev_dots", nullptr}, {"sim/cockpit/radios/nav1_hdef_dot", -1.25}}, -1.25},
      {"non_finite_skipped",
       Json{{"loc_dev_dots", "nan"},
            {"sim/cockpit/radios/nav2_hdef_dot", "-inf"},
            {"sim/cockpit2/radios/indicators/nav2_hdef_dots_pilot", 0.25}},
       0.25},
      {"stale_still_read", Json{{"loc_dev_dots", 1.0}, {"_field_freshness", Json{{"loc_dev_dots", stale()}}}}, 1.0},
      {"nothing", Json::object(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FieldsPayload payload(row.raw);
    EXPECT_EQ(resolve_nav_deviation_dots(payload.view, LOC_DEV_ALIASES), row.dots);
  }
  // The same resolver with the glideslope aliases. The alias list passed in decides which
  // deviation is read, and a negative value keeps its sign.
  FieldsPayload glideslope(Json{{"sim/cockpit2/radios/indicators/nav1_vdef_dots_pilot", -0.4}});
  EXPECT_EQ(resolve_nav_deviation_dots(glideslope.view, GS_DEV_ALIASES), -0.4);
}

}  // namespace
}  // namespace flyvane_v2::adapters
