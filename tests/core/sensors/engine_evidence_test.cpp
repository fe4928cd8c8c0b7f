/*
 * Builds engine-state evidence records from small JSON payloads and checks the verdicts,
 * reliability, key order and text that come out. Text is parsed by `packet`, wrapped by `inputs`
 * into callbacks that look up alias names in that payload, passed to
 * `build_engine_state_evidence`, and compared as JSON or as dumped text. The callbacks hold
 * references to the payload and to the namespace-level alias tables, so both must be alive while
 * the builder runs. Later tests work on the finished record: members added to it, kept freshness
 * entries, shared blocks and the bytes it holds.
 */
#include "flyvane_v2/core/sensors/engine_evidence.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

namespace flyvane_v2::core {
namespace {

// A failed parse records a test failure and yields an empty object, so the calling test goes on
// with a payload that has no engine data instead of stopping here.
Json packet(const std::string& text) {
  // The parser has to accept Python-style literals, because some payloads below hold bare NaN and
  // -Infinity, which strict JSON rejects.
  auto parsed = pyjson::parse(text);
  // The streamed message is evaluated only when the expectation fails, so `error()` is not touched
  // on a good parse.
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return std::move(parsed).value_or(Json::object());
}

// The MSFS adapter's alias names, built once per test program.
struct AliasTable {
  // Slot n - 1 holds the names for engine n, in order of preference.
  std::array<std::vector<std::string>, 4> names;
  // The returned function captures `this` and hands out spans over the table's own vectors, so the
  // table must outlive it and must not be moved. The namespace-level constants below meet that.
  // Engines count from 1, and `at` throws for a number outside 1 to 4.
  EngineAliasFunction function() const {
    return [this](std::int64_t engine) { return std::span<const std::string>(names.at(engine - 1)); };
  }
};

// Expands head and tail pairs into names for engines 1 to 4 by putting the engine number between
// them: {"eng", "_n1"} becomes "eng2_n1" for engine 2. An empty tail leaves the number last, as in
// "TURB ENG N1:2".
AliasTable table(std::initializer_list<std::pair<const char*, const char*>> fragments) {
  AliasTable built;
  for (int n = 1; n <= 4; ++n) {
    // Pairs are appended in the order given, and that order decides which name wins when a payload
    // holds several.
    for (const auto& [head, tail] : fragments) built.names[n - 1].push_back(head + std::to_string(n) + tail);
  }
  return built;
}

// These tables are constants at namespace level so that the `this` pointers captured by
// `function()` stay valid through every test.
const AliasTable kRunning = table({{"engine_", "_running"}, {"eng", "_running"}});
const AliasTable kCombustion = table({{"GENERAL ENG COMBUSTION:", ""}, {"engine_", "_combustion"}});
const AliasTable kN1 = table({{"engine_", "_n1_percent"}, {"eng", "_n1"}, {"TURB ENG N1:", ""}});
const AliasTable kN2 = table({{"engine_", "_n2_percent"}, {"eng", "_n2"}, {"TURB ENG N2:", ""}});
const AliasTable kFuelFlow = table({{"engine_", "_fuel_flow"}, {"fuel_flow_", ""}, {"ENG FUEL FLOW PPH:", ""}});
const AliasTable kStarter = table({{"engine_", "_starter"}, {"starter_", ""}, {"GENERAL ENG STARTER:", ""}});

// First alias present with a non-null value wins.
EngineValueReader reader(const Json& payload) {
  // The payload is captured by reference and the result points into it, so the payload must
  // outlive both the reader and any pointer it returned.
  return [&payload](std::span<const std::string> aliases) -> const Json* {
    for (const std::string& alias : aliases) {
      auto it = payload.find(alias);
      // A null value counts as not present, so the search moves on to the next alias instead of
      // stopping at the null.
      if (it != payload.end() && !it->is_null()) return &*it;
    }
    return nullptr;
  };
}

// Gives the common starting inputs. Fields not set here, such as the fuel flow authority, the
// running count hint and `read`, keep their defaults until a test sets them. The result refers to
// `payload`, so a temporary may be passed only when the builder runs within the same full
// expression.
EngineStateEvidenceInputs inputs(const Json& payload, std::optional<std::int64_t> engine_count) {
  EngineStateEvidenceInputs in;
  in.source = "msfs_generic";
  in.engine_count = engine_count;
  in.running_aliases = kRunning.function();
  in.combustion_aliases = kCombustion.function();
  in.n1_aliases = kN1.function();
  in.n2_aliases = kN2.function();
  in.fuel_flow_aliases = kFuelFlow.function();
  in.starter_aliases = kStarter.function();
  in.get = reader(payload);
  return in;
}

// Compares the whole dumped text, so member order, number formatting and null placement are all
// pinned. The two engines use different aliases: engine 1 has a running flag, while engine 2 gets
// its true verdict from combustion alone.
TEST(EngineStateEvidence, FullRecordForTwoEnginesInKeyOrder) {
  // Values are chosen to show conversion: 21.55555 is reported as 21.556, 900.0004 as 900.0,
  // integer 60 as 60.0, the padded text "  850.5 " as 850.5, and starter 0 as false. Engine 1
  // lacks combustion and engine 2 lacks a running flag, N1 and starter, which gives the nulls and
  // the false `has_` entries.
  const Json payload = packet(R"({"engine_1_running": true, "TURB ENG N1:1": 21.55555, "eng1_n2": 60,
    "ENG FUEL FLOW PPH:1": 900.0004, "GENERAL ENG STARTER:1": 0,
    "GENERAL ENG COMBUSTION:2": 1, "TURB ENG N2:2": 59.5, "fuel_flow_2": "  850.5 "})");
  const Json record = build_engine_state_evidence(inputs(payload, 2)).to_json();
  EXPECT_EQ(pyjson::dumps(record),
            R"({"source": "msfs_generic", "engine_count": 2, "running_count": 2, )"
            R"("running_by_engine": [true, true], "combustion_by_engine": [null, true], )"
            R"("n1_pct_by_engine": [21.556, null], "n2_pct_by_engine": [60.0, 59.5], )"
            R"("fuel_flow_by_engine": [900.0, 850.5], "fuel_flow_state_authority": "diagnostic_only", )"
            R"("fuel_flow_state_evidence_accepted_by_engine": [false, false], )"
            R"("fuel_flow_state_evidence_reason_by_engine": ["source_marked_diagnostic_only_for_engine_state", )"
            R"("source_marked_diagnostic_only_for_engine_state"], "fuel_flow_state_evidence_confidence": "none", )"
            R"("fuel_flow_operational_threshold_proven": false, "fuel_flow_authority_used": false, )"
            R"("engine_semantics": "generic", "running_authority": "generic_turbine_spool_precedence", )"
            R"("turbine_n1_applicable": true, "turbine_n2_applicable": true, )"
            R"("turbine_spool_ignored_for_running": false, "authority_correction_version": "p1b", )"
            R"("contradictions": [], "starter_by_engine": [false, null], "reliable": true, )"
            R"("reliability_reason": "engine_running_signal_supported_by_generic_evidence", )"
            R"("raw_limited": {"1": {"has_running_flag": true, "has_combustion": false, "has_n1": true, )"
            R"("has_n2": true, "has_fuel_flow": true, "has_starter": true}, )"
            R"("2": {"has_running_flag": false, "has_combustion": true, "has_n1": false, "has_n2": true, )"
            R"("has_fuel_flow": true, "has_starter": false}}})");
}

// One row of the single-engine table: the payload and fuel flow authority go in, the other fields
// are the expected results. `verdict` and `reliable` are JSON values rather than bools because
// null is a third outcome, meaning that no decision was reached.
struct VerdictCase {
  const char* name;
  const char* payload;
  std::optional<std::string> authority;
  Json verdict;
  std::vector<std::string> contradictions;
  Json reliable;
  const char* reason;
};

TEST(EngineStateEvidence, SingleEngineVerdictsAndReliability) {
  // With "diagnostic_only" a fuel flow is reported but does not move the verdict; with
  // "secondary_support" it can infer, support or contradict one. The same payload of 1.0 gives
  // null under the first and false under the second.
  const std::optional<std::string> diag = std::string("diagnostic_only");
  const std::optional<std::string> secondary = std::string("secondary_support");
  const char* kSupported = "engine_running_signal_supported_by_generic_evidence";
  const char* kLacks = "engine_running_signal_lacks_supporting_spool_or_fuel_flow";
  const char* kContradictory = "contradictory_generic_engine_signals";
  const char* kPartial = "partial_per_engine_data";
  // Rows near a boundary come in pairs or triples, so a changed comparison shows up. N2 of 7.9996
  // would be reported as 8.0 after rounding to three places, yet stays unsupported, which proves
  // that the raw value is compared. Fuel flow of exactly 5.0 gives no verdict, while 5.1 infers
  // running.
  const std::vector<VerdictCase> cases = {
      {.name = "running with N2 at threshold",
       .payload = R"({"engine_1_running": 1, "TURB ENG N2:1": 8.0})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "running with N2 below threshold",
       .payload = R"({"engine_1_running": true, "TURB ENG N2:1": 7.9})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "N2 rounds to 8 but compares unrounded",
       .payload = R"({"engine_1_running": true, "TURB ENG N2:1": 7.9996})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "running on a spool at off level",
       .payload = R"({"engine_1_running": true, "TURB ENG N2:1": 3.0})",
       .authority = diag,
       .verdict = true,
       .contradictions = {"engine_1_running_without_spool_or_fuel"},
       .reliable = false,
       .reason = kContradictory},
      {.name = "off with N1 spinning",
       .payload = R"({"engine_1_running": false, "TURB ENG N1:1": 20.0})",
       .authority = diag,
       .verdict = false,
       .contradictions = {"engine_1_off_with_spool_or_fuel"},
       .reliable = false,
       .reason = kContradictory},
      {.name = "off with N2 between thresholds",
       .payload = R"({"engine_1_running": false, "TURB ENG N2:1": 5.0})",
       .authority = diag,
       .verdict = false,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "off backed only by unaccepted fuel flow",
       .payload = R"({"engine_1_running": false, "ENG FUEL FLOW PPH:1": 0.0})",
       .authority = diag,
       .verdict = false,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "off flag alone",
       .payload = R"({"engine_1_running": false})",
       .authority = diag,
       .verdict = false,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "combustion stands in for the flag",
       .payload = R"({"GENERAL ENG COMBUSTION:1": true, "TURB ENG N2:1": 60})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "flag wins over combustion",
       .payload = R"({"engine_1_running": false, "GENERAL ENG COMBUSTION:1": true})",
       .authority = diag,
       .verdict = false,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "spool alone infers running",
       .payload = R"({"TURB ENG N2:1": 60.0})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "spool alone infers off",
       .payload = R"({"TURB ENG N2:1": 1.0})",
       .authority = diag,
       .verdict = false,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "spool between thresholds gives no verdict",
       .payload = R"({"TURB ENG N2:1": 5.0})",
       .authority = diag,
       .verdict = nullptr,
       .contradictions = {},
       .reliable = nullptr,
       .reason = kPartial},
      {.name = "starter only",
       .payload = R"({"GENERAL ENG STARTER:1": true})",
       .authority = diag,
       .verdict = nullptr,
       .contradictions = {},
       .reliable = nullptr,
       .reason = kPartial},
      {.name = "secondary fuel flow exactly 5 is no support",
       .payload = R"({"ENG FUEL FLOW PPH:1": 5.0})",
       .authority = secondary,
       .verdict = nullptr,
       .contradictions = {},
       .reliable = nullptr,
       .reason = kPartial},
      {.name = "secondary fuel flow above 5 infers running",
       .payload = R"({"ENG FUEL FLOW PPH:1": 5.1})",
       .authority = secondary,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "secondary fuel flow 1 supports off",
       .payload = R"({"ENG FUEL FLOW PPH:1": 1.0})",
       .authority = secondary,
       .verdict = false,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "secondary fuel flow corroborates a running flag",
       .payload = R"({"engine_1_running": true, "fuel_flow_1": 12})",
       .authority = secondary,
       .verdict = true,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "secondary fuel flow contradicts an off flag",
       .payload = R"({"engine_1_running": false, "fuel_flow_1": 12})",
       .authority = secondary,
       .verdict = false,
       .contradictions = {"engine_1_off_with_spool_or_fuel"},
       .reliable = false,
       .reason = kContradictory},
      {.name = "diagnostic fuel flow never supports",
       .payload = R"({"ENG FUEL FLOW PPH:1": 1.0})",
       .authority = diag,
       .verdict = nullptr,
       .contradictions = {},
       .reliable = nullptr,
       .reason = kPartial},
      {.name = "numeric text counts",
       .payload = R"({"engine_1_running": "1", "TURB ENG N2:1": " 61.5 "})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "boolean spool is absent",
       .payload = R"({"engine_1_running": true, "TURB ENG N2:1": true})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "NaN spool is absent",
       .payload = R"({"engine_1_running": true, "TURB ENG N2:1": NaN})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "infinite text is absent",
       .payload = R"({"engine_1_running": true, "TURB ENG N2:1": "inf"})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
      {.name = "huge finite spool counts",
       .payload = R"({"engine_1_running": true, "TURB ENG N2:1": 1e308})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = true,
       .reason = kSupported},
      {.name = "text that is no number is absent",
       .payload = R"({"engine_1_running": "yes", "TURB ENG N2:1": 60})",
       .authority = diag,
       .verdict = true,
       .contradictions = {},
       .reliable = false,
       .reason = kLacks},
  };
  for (const VerdictCase& c : cases) {
    // Puts the row's name into any failure message, since every row shares the same assertions.
    SCOPED_TRACE(c.name);
    // Kept in a named variable because `in` holds a reader that refers to it until the end of this
    // pass.
    const Json payload = packet(c.payload);
    EngineStateEvidenceInputs in = inputs(payload, 1);
    in.fuel_flow_state_authority = c.authority;
    const Json record = build_engine_state_evidence(in).to_json();
    // The verdict is wrapped in a one-element array, so a null verdict is expected as [null], not
    // as an empty list.
    EXPECT_EQ(record["running_by_engine"], Json::array({c.verdict}));
    // Starting from an explicit array keeps a row without contradictions comparing against []
    // rather than null.
    Json contradictions = Json::array();
    for (const auto& text : c.contradictions) contradictions.push_back(text);
    EXPECT_EQ(record["contradictions"], contradictions);
    EXPECT_EQ(record["reliable"], c.reliable);
    EXPECT_EQ(record["reliability_reason"], c.reason);
  }
}

// An unset, zero or negative count becomes 0 engines and 7 becomes 4. With 0 engines the N2 value
// in the payload has no effect: the lists are empty and reliability is null, because there is
// nothing to judge.
TEST(EngineStateEvidence, EngineCountIsClampedAndAbsentDataIsMissing) {
  const Json payload = packet(R"({"TURB ENG N2:1": 60})");
  for (std::optional<std::int64_t> count : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                            std::optional<std::int64_t>{-3}}) {
    EngineStateEvidenceInputs in = inputs(payload, count);
    // With no verdicts to count, the hint is passed through as `running_count`, even though it
    // exceeds the engine count of 0.
    in.running_count_hint = 2;
    const Json record = build_engine_state_evidence(in).to_json();
    EXPECT_EQ(record["engine_count"], 0);
    EXPECT_EQ(record["running_by_engine"], Json::array());
    EXPECT_EQ(record["raw_limited"], Json::object());
    EXPECT_EQ(record["running_count"], 2);
    EXPECT_EQ(record["reliable"], nullptr);
    EXPECT_EQ(record["reliability_reason"], "missing_per_engine_data");
  }
  // The temporary payload lives until the end of this full expression, which covers the builder
  // call and `to_json`. No hint is set here, so `running_count` stays null although four engines
  // are listed.
  const Json record = build_engine_state_evidence(inputs(packet("{}"), 7)).to_json();
  EXPECT_EQ(record["engine_count"], 4);
  EXPECT_EQ(record["running_by_engine"].size(), 4u);
  EXPECT_EQ(record["raw_limited"].size(), 4u);
  EXPECT_EQ(record["running_count"], nullptr);
  EXPECT_EQ(record["reliability_reason"], "missing_per_engine_data");
}

// Pins the call sequence that callers with side effects can observe: engine by engine, and within
// an engine quantity by quantity, the alias function is followed at once by its reader call.
// Nothing is batched, skipped or asked twice, even when every read comes back empty.
TEST(EngineStateEvidence, CallsEachAliasFunctionThenTheReaderInFixedOrder) {
  std::vector<std::string> calls;
  std::array<std::vector<std::string>, 6> names;
  const char* quantities[] = {"running", "combustion", "n1", "n2", "fuel_flow", "starter"};
  std::array<EngineAliasFunction, 6> functions;
  for (std::size_t q = 0; q < 6; ++q) {
    // Each quantity's only alias is its own name, which lets the reader below recover which
    // quantity it was asked for from `aliases.front()`.
    names[q] = {quantities[q]};
    // `q` is captured by value because the loop variable is gone by the time the builder calls
    // this; the other captures are locals that outlive the call.
    functions[q] = [&, q](std::int64_t engine) {
      calls.push_back(std::string("alias ") + quantities[q] + " " + std::to_string(engine));
      // The span views `names[q]`, which is not changed after this loop, so it remains valid while
      // the reader uses it.
      return std::span<const std::string>(names[q]);
    };
  }
  EngineStateEvidenceInputs in;
  in.source = "xplane_generic";
  in.engine_count = 2;
  in.running_aliases = functions[0];
  in.combustion_aliases = functions[1];
  in.n1_aliases = functions[2];
  in.n2_aliases = functions[3];
  in.fuel_flow_aliases = functions[4];
  in.starter_aliases = functions[5];
  // Logs the request and answers null, the same answer a payload without the value would give.
  in.get = [&](std::span<const std::string> aliases) -> const Json* {
    calls.push_back("get " + aliases.front());
    return nullptr;
  };
  (void)build_engine_state_evidence(in);
  // Two engines, six quantities and two calls each make 24 entries, beginning "alias running 1",
  // "get running", "alias combustion 1".
  std::vector<std::string> expected;
  for (int engine = 1; engine <= 2; ++engine) {
    for (const char* q : quantities) {
      expected.push_back(std::string("alias ") + q + " " + std::to_string(engine));
      expected.push_back(std::string("get ") + q);
    }
  }
  EXPECT_EQ(calls, expected);
}

// When `read` is set it replaces both the alias functions and `get`. Those two are still supplied
// here, but only so that a stray call would leave an extra entry in `calls` and break the
// comparison.
TEST(EngineStateEvidence, AQuantityReaderIsAskedAloneInTheSameOrder) {
  std::vector<std::string> calls;
  // Indexed by the numeric value of `EngineQuantity`, so this order has to match the enumerators:
  // running is 0 and starter is 5.
  const char* quantities[] = {"running", "combustion", "n1", "n2", "fuel_flow", "starter"};
  EngineStateEvidenceInputs in;
  in.source = "xplane_generic";
  in.engine_count = 2;
  in.running_aliases = [&](std::int64_t) {
    calls.emplace_back("alias");
    return std::span<const std::string>();
  };
  in.get = [&](std::span<const std::string>) -> const Json* {
    calls.emplace_back("get");
    return nullptr;
  };
  // Receives the engine number and quantity directly, with no alias names involved.
  in.read = [&](std::int64_t engine, EngineQuantity quantity) -> const Json* {
    calls.push_back(std::string("read ") + quantities[static_cast<std::size_t>(quantity)] + " " +
                    std::to_string(engine));
    return nullptr;
  };
  (void)build_engine_state_evidence(in);
  // One read per engine and quantity gives 12 entries, from "read running 1" to "read starter 2".
  std::vector<std::string> expected;
  for (int engine = 1; engine <= 2; ++engine) {
    for (const char* q : quantities) expected.push_back(std::string("read ") + q + " " + std::to_string(engine));
  }
  EXPECT_EQ(calls, expected);
}

// A reader by engine and quantity over the same lists reads the same record as the aliases
// and `get` do.
TEST(EngineStateEvidence, AQuantityReaderBuildsTheRecordTheAliasesBuild) {
  // The payloads mix good readings with awkward ones: an off flag against N2 of 45, a flag given
  // as text, a boolean N1, the text "nan", a flag of 0.4 and an explicit null. Both routes must
  // treat each of these alike, not just the ordinary values.
  const char* payloads[] = {
      R"({"engine_1_running": true, "TURB ENG N1:1": 21.55555, "eng1_n2": 60, "ENG FUEL FLOW PPH:1": 900.0004,
          "GENERAL ENG STARTER:1": 0, "GENERAL ENG COMBUSTION:2": 1, "TURB ENG N2:2": 59.5, "fuel_flow_2": "  850.5 "})",
      R"({"engine_1_running": false, "TURB ENG N2:1": 45, "engine_2_combustion": "1", "eng2_n1": true,
          "engine_3_starter": 1, "TURB ENG N1:4": "nan"})",
      R"({"eng1_running": 0.4, "engine_1_n1_percent": 2, "fuel_flow_1": 0.5, "engine_2_running": null})",
      "{}",
  };
  // Listed in `EngineQuantity` order, because the reader below uses the enumerator's value as an
  // index. Swapping two entries would feed one quantity's values into another.
  const std::array<const AliasTable*, 6> tables{&kRunning, &kCombustion, &kN1, &kN2, &kFuelFlow, &kStarter};
  for (const char* text : payloads) {
    SCOPED_TRACE(text);
    const Json payload = packet(text);
    // Counts below 4 also check that data for engines beyond the count is left out in the same way
    // on both routes.
    for (const std::int64_t count : {1, 2, 4}) {
      EngineStateEvidenceInputs by_aliases = inputs(payload, count);
      // Accepts fuel flow as support, so a difference in how it is read could also change
      // verdicts, not just the reported value.
      by_aliases.fuel_flow_state_authority = "secondary_support";
      // Copied before `read` is set, so `by_aliases` keeps using the alias route while the copy
      // differs in that one field.
      EngineStateEvidenceInputs by_quantity = by_aliases;
      by_quantity.read = [&](std::int64_t engine, EngineQuantity quantity) {
        return by_aliases.get(tables[static_cast<std::size_t>(quantity)]->names.at(engine - 1));
      };
      // Comparing dumped text also catches differences in member order and number formatting.
      EXPECT_EQ(pyjson::dumps(build_engine_state_evidence(by_quantity).to_json()),
                pyjson::dumps(build_engine_state_evidence(by_aliases).to_json()))
          << count << " engines";
    }
  }
}

// An exception from a callback passes through the builder unchanged instead of being turned into
// an absent value. One engine is enough to ensure that the reader is called.
TEST(EngineStateEvidence, ReaderErrorsReachTheCaller) {
  const Json payload = packet("{}");
  EngineStateEvidenceInputs in = inputs(payload, 1);
  in.get = [](std::span<const std::string>) -> const Json* { throw std::runtime_error("reader broke"); };
  EXPECT_THROW((void)build_engine_state_evidence(in), std::runtime_error);
}

// Leaves every callback unset. The builder has to check for that, since calling an empty
// `std::function`-style callable would throw; the quantities read as absent and the hint supplies
// `running_count`.
TEST(EngineStateEvidence, MissingCallablesReadAsAbsent) {
  EngineStateEvidenceInputs in;
  in.source = "msfs_generic";
  in.engine_count = 1;
  in.running_count_hint = 1;
  const Json record = build_engine_state_evidence(in).to_json();
  EXPECT_EQ(record["running_by_engine"], Json::array({nullptr}));
  EXPECT_EQ(record["running_count"], 1);
  EXPECT_EQ(record["reliability_reason"], "missing_per_engine_data");
}

// Numbers convert to a flag at 0.5, so 0.5 is true and 0.49 is false. Text counts when it is
// numeric, as "1" is, while "yes", non-finite numbers, null and arrays give null rather than
// false.
TEST(EngineStateEvidence, FlagConversionOfNumbersAndText) {
  struct Case {
    // Raw JSON source, spliced into the payload before parsing, so text values carry their own
    // quotes.
    const char* raw;
    Json expected;
  };
  const std::vector<Case> cases = {{"0.5", true},  {"1", true},       {"\"1\"", true},     {"0.49", false},
                                   {"true", true}, {"false", false},  {"\"yes\"", nullptr}, {"NaN", nullptr},
                                   {"null", nullptr}, {"-Infinity", nullptr}, {"[1]", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // Produces for example {"starter_1": 0.49}. The starter flag is used because its converted
    // value appears in `starter_by_engine` without a verdict being derived from it.
    const Json payload = packet(std::string(R"({"starter_1": )") + c.raw + "}");
    const Json record = build_engine_state_evidence(inputs(payload, 1)).to_json();
    EXPECT_EQ(record["starter_by_engine"], Json::array({c.expected}));
  }
}

// The authority must match "secondary_support" exactly: different letter case or an unset value
// falls back to "diagnostic_only". Engine 2 has no fuel flow, so its acceptance is null, not
// false, and its reason is "fuel_flow_missing" under both authorities.
TEST(EngineStateEvidence, FuelFlowAuthorityIsExactAndReasonsFollowIt) {
  const Json payload = packet(R"({"engine_1_running": true, "TURB ENG N2:1": 60, "fuel_flow_1": 700})");
  for (std::optional<std::string> authority : {std::optional<std::string>("Secondary_Support"),
                                               std::optional<std::string>(""), std::optional<std::string>()}) {
    EngineStateEvidenceInputs in = inputs(payload, 2);
    in.fuel_flow_state_authority = authority;
    const Json record = build_engine_state_evidence(in).to_json();
    EXPECT_EQ(record["fuel_flow_state_authority"], "diagnostic_only");
    EXPECT_EQ(record["fuel_flow_state_evidence_accepted_by_engine"], Json::array({false, nullptr}));
    EXPECT_EQ(record["fuel_flow_state_evidence_reason_by_engine"],
              Json::array({"source_marked_diagnostic_only_for_engine_state", "fuel_flow_missing"}));
    EXPECT_EQ(record["fuel_flow_state_evidence_confidence"], "none");
    EXPECT_EQ(record["fuel_flow_authority_used"], false);
  }
  // The exact spelling turns acceptance on for engine 1, raises the confidence from "none" to
  // "medium" and marks the authority as used.
  EngineStateEvidenceInputs in = inputs(payload, 2);
  in.fuel_flow_state_authority = "secondary_support";
  Json record = build_engine_state_evidence(in).to_json();
  EXPECT_EQ(record["fuel_flow_state_authority"], "secondary_support");
  EXPECT_EQ(record["fuel_flow_state_evidence_accepted_by_engine"], Json::array({true, nullptr}));
  EXPECT_EQ(record["fuel_flow_state_evidence_reason_by_engine"],
            Json::array({"accepted_as_secondary_engine_state_support", "fuel_flow_missing"}));
  EXPECT_EQ(record["fuel_flow_state_evidence_confidence"], "medium");
  EXPECT_EQ(record["fuel_flow_authority_used"], true);

  // A supplied reason replaces the built-in text for an engine that has fuel flow. It does not
  // cover engine 2, whose missing value is still reported as such.
  in.fuel_flow_state_authority_reason = "profile_running_sources_are_authoritative; fuel_flow_is_diagnostic_only";
  record = build_engine_state_evidence(in).to_json();
  EXPECT_EQ(record["fuel_flow_state_evidence_reason_by_engine"],
            Json::array({"profile_running_sources_are_authoritative; fuel_flow_is_diagnostic_only",
                         "fuel_flow_missing"}));
}

// Each engine's other signals disagree with its combustion flag: engine 1 has a running flag and
// N1 of 90.0 but no combustion, and engine 2 burns with N1 of 0.0. The verdicts follow combustion,
// giving [false, true], and the disagreement is not listed as a contradiction.
TEST(EngineStateEvidence, CombustionAuthoritativeModeIgnoresSpoolsAndFlags) {
  const Json payload = packet(R"({"engine_1_running": true, "GENERAL ENG COMBUSTION:1": false, "TURB ENG N1:1": 90.0,
    "engine_2_combustion": 1, "TURB ENG N1:2": 0.0})");
  EngineStateEvidenceInputs in = inputs(payload, 2);
  in.combustion_authoritative = true;
  in.engine_semantics = "piston";
  Json record = build_engine_state_evidence(in).to_json();
  EXPECT_EQ(record["running_by_engine"], Json::array({false, true}));
  EXPECT_EQ(record["contradictions"], Json::array());
  EXPECT_EQ(record["reliable"], true);
  EXPECT_EQ(record["reliability_reason"], "piston_combustion_authoritative");
  EXPECT_EQ(record["running_authority"], "combustion");
  EXPECT_EQ(record["turbine_n1_applicable"], false);
  EXPECT_EQ(record["turbine_n2_applicable"], false);
  EXPECT_EQ(record["turbine_spool_ignored_for_running"], true);
  EXPECT_EQ(record["engine_semantics"], "piston");
  // The ignored running flag is still recorded as present, so the record shows what was received
  // and not just what was used.
  EXPECT_EQ(record["raw_limited"]["1"]["has_running_flag"], true);

  in.engine_count = 3;  // engine 3 has no combustion flag
  // One engine without a combustion flag makes reliability null for the whole record, although the
  // other two are known.
  record = build_engine_state_evidence(in).to_json();
  EXPECT_EQ(record["reliable"], nullptr);
  EXPECT_EQ(record["reliability_reason"], "partial_per_engine_data");
}

// A known verdict outweighs the hint. Engine 1 is running, engine 2 is undecided at N2 of 5.0 and
// engine 3 is off, so the count is 1 despite the hint of 3; the undecided engine adds nothing.
TEST(EngineStateEvidence, RunningCountFromKnownVerdictsElseTheHint) {
  const Json payload =
      packet(R"({"engine_1_running": true, "TURB ENG N2:1": 50, "TURB ENG N2:2": 5.0, "engine_3_running": false})");
  EngineStateEvidenceInputs in = inputs(payload, 3);
  in.running_count_hint = 3;
  Json record = build_engine_state_evidence(in).to_json();
  EXPECT_EQ(record["running_by_engine"], Json::array({true, nullptr, false}));
  EXPECT_EQ(record["running_count"], 1);

  // N2 of 5.0 gives no verdict and this is the only engine, so the hint is used as it stands: the
  // count is 3 although one engine is listed. The payload is named because the new reader refers
  // to it.
  const Json idle = packet(R"({"TURB ENG N2:1": 5.0})");
  in = inputs(idle, 1);
  in.running_count_hint = 3;
  in.engine_semantics = "";
  record = build_engine_state_evidence(in).to_json();
  EXPECT_EQ(record["running_count"], 3);
  EXPECT_EQ(record["engine_semantics"], "generic");
}

// Adapters overwrite builder members through the record and add their own keys after
// the builder's: an added key set twice keeps its first place, as a mapping's would.
TEST(EngineStateEvidence, AddedMembersFollowTheBuilderMembersInTheOrderAdded) {
  EngineStateEvidence record = build_engine_state_evidence(inputs(packet(R"({"TURB ENG N2:1": 60})"), 1));
  // Clearing an optional member keeps its key and writes null, so the number of keys does not
  // change.
  record.engine_count = std::nullopt;
  record.reliable = std::nullopt;
  record.reliability_reason = "missing_engine_count";
  record.add("coverage_complete", false);
  record.add("fuel_flow_unit", "pounds_per_hour");
  // Changes the value to true but leaves the key ahead of "fuel_flow_unit", where the first call
  // put it.
  record.add("coverage_complete", true);
  const Json json = record.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // 25 builder members plus two distinct added keys. This must be an ASSERT because the lines
  // below index up to `keys[26]`.
  ASSERT_EQ(keys.size(), 27u);
  EXPECT_EQ(keys[24], "raw_limited");
  EXPECT_EQ(pyjson::dumps(json["engine_count"]) + pyjson::dumps(json["reliable"]) +
                pyjson::dumps(json["reliability_reason"]) + pyjson::dumps(json["coverage_complete"]) +
                pyjson::dumps(json["fuel_flow_unit"]),
            R"(nullnull"missing_engine_count"true"pounds_per_hour")");
  EXPECT_EQ(keys[25] + "," + keys[26], "coverage_complete,fuel_flow_unit");
}

// What a record holds counts its added members and kept freshness entries too (a cache
// bounded by what it holds counts them), not a shared block of added members.
TEST(EngineStateEvidence, HeldBytesCountTheAddedMembersAndKeptEntries) {
  EngineStateEvidence record = build_engine_state_evidence(inputs(packet(R"({"TURB ENG N2:1": 60})"), 1));
  // Baseline before anything is added, so the checks that follow measure growth rather than an
  // absolute size that depends on the platform.
  const std::size_t builder = record.held_bytes();
  // Far longer than a string's inline buffer, so the text has to be held in separate storage that
  // the count can miss if it overlooks a member.
  const std::string long_text(4000, 'x');
  record.add("coverage_note", long_text);
  const std::size_t with_added = record.held_bytes();
  // A lower bound, since the key and container overhead may add more than the text itself.
  EXPECT_GE(with_added, builder + long_text.size());
  std::vector<KeptFreshnessEntry> entries;
  entries.emplace_back(Json{{"reason", long_text}});
  record.set_selected_source_freshness(entries);
  EXPECT_GE(record.held_bytes(), with_added + long_text.size());
  const std::size_t owned = record.held_bytes();
  // The block is just as large as the owned text, so an equal count shows that shared storage is
  // left out altogether, not merely undercounted.
  record.share_added(std::make_shared<const Json>(Json{{"shared_note", long_text}}));
  EXPECT_EQ(record.held_bytes(), owned);
}

// The kept freshness entries stand among the added members where they were first set,
// in the JSON and in the text alike; an added JSON value for their key takes their place.
TEST(EngineStateEvidence, KeptFreshnessEntriesKeepTheirPlaceAmongAddedMembers) {
  // Writes the record as text, checks that this equals the dumped JSON, and returns the part after
  // the builder's members. At least one member must have been added, otherwise the separator
  // searched for is not there.
  const auto added_text = [](const EngineStateEvidence& record) {
    pyjson::TextWriter writer;
    record.write_json(writer);
    const std::string text = writer.take();
    EXPECT_EQ(text, pyjson::dumps(record.to_json()));
    // "}}, " closes the last engine's entry and `raw_limited` itself; adding 4 steps past it. The
    // result keeps the record's final brace, which is why the expected strings below end with one.
    return text.substr(text.find("}}, ", text.find(R"("raw_limited")")) + 4);  // the added members
  };
  // Mixes a bool, a fraction, text and a negative integer, so the direct writer has to format each
  // kind as the JSON dump does.
  const Json entry = Json{{"fresh", true}, {"age_sec", 0.048}, {"reason", "fresh:0.048s"}, {"seq", -3}};
  std::vector<KeptFreshnessEntry> entries;
  // A null entry stands for an engine without freshness data and must be written as null in its
  // position, not dropped.
  entries.emplace_back(Json(nullptr));
  entries.emplace_back(entry);

  EngineStateEvidence record = build_engine_state_evidence(inputs(packet(R"({"TURB ENG N2:1": 60})"), 1));
  record.set_selected_source_freshness(entries);  // before any added member
  record.add("coverage_complete", true);
  EXPECT_EQ(added_text(record),
            R"("selected_source_freshness_by_engine": [null, {"fresh": true, "age_sec": 0.048, "reason": "fresh:0.048s", "seq": -3}], )"
            R"("coverage_complete": true})");

  record.set_selected_source_freshness({});  // set again: stays in its place
  record.add("contradiction_by_engine", Json::array());
  EXPECT_EQ(added_text(record),
            R"("selected_source_freshness_by_engine": [], "coverage_complete": true, "contradiction_by_engine": []})");

  // The kept entries give way to the JSON value, but the key keeps its first position instead of
  // moving behind "contradiction_by_engine".
  record.add(std::string(SELECTED_SOURCE_FRESHNESS_KEY), "as json");
  EXPECT_EQ(added_text(record),
            R"("selected_source_freshness_by_engine": "as json", "coverage_complete": true, "contradiction_by_engine": []})");
  record.set_selected_source_freshness(entries);  // now a JSON member: set as JSON, in place
  EXPECT_EQ(added_text(record),
            R"("selected_source_freshness_by_engine": [null, {"fresh": true, "age_sec": 0.048, "reason": "fresh:0.048s", "seq": -3}], )"
            R"("coverage_complete": true, "contradiction_by_engine": []})");
}

// A shared block of added members reads as its members added one by one, whatever is set
// before and after it: the same text, JSON and member lookups.
TEST(EngineStateEvidence, ASharedAddedBlockReadsAsItsMembersAdded) {
  const std::string freshness_key(SELECTED_SOURCE_FRESHNESS_KEY);
  const Json block = Json{{"coverage_complete", true}, {"fuel_flow_unit", "pounds_per_hour"},
                          {"selected_source_by_engine", Json::array({"a", nullptr})}};
  // Carries the freshness key inside a block, so later kept entries must replace a value the
  // record does not own alone, without moving it.
  const Json block_with_freshness = Json{{"coverage_complete", false}, {freshness_key, "as json"}};
  std::vector<KeptFreshnessEntry> entries;
  entries.emplace_back(Json{{"fresh", true}, {"age_sec", 0.05}});
  struct Step {
    char op;  // 'a' add, 'b' the block, 'f' the kept freshness entries
    // The defaults let a step that needs no key or value be written as {'f'}, and a block step
    // leave its key empty.
    std::string key = {};
    Json value = {};
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // Rows vary what comes before, between and after a block, since position is the hard part. In "a
  // block member set again" the unit becomes "kg" but must stay between the block's other two
  // members.
  const std::vector<Row> rows = {
      {"alone", {{'b', {}, block}}},
      {"after a member", {{'a', "own", 1}, {'b', {}, block}}},
      {"freshness after", {{'b', {}, block}, {'f'}}},
      {"freshness before", {{'f'}, {'b', {}, block}}},
      {"between members", {{'a', "own", 1}, {'f'}, {'b', {}, block}, {'a', "later", 2}}},
      {"a block member set again", {{'a', "own", 1}, {'b', {}, block}, {'a', "fuel_flow_unit", "kg"}}},
      {"freshness, block, member, freshness", {{'f'}, {'b', {}, block}, {'a', "coverage_complete", false}, {'f'}}},
      {"freshness set as json after", {{'b', {}, block}, {'a', freshness_key, "as json"}}},
      {"kept freshness then its key as json", {{'a', "own", 1}, {'b', {}, block}, {'f'}, {'a', freshness_key, 7}}},
      {"a block holding the freshness key", {{'b', {}, block_with_freshness}, {'f'}}},
      {"two blocks", {{'b', {}, block_with_freshness}, {'a', "own", 1}, {'b', {}, Json{{"second", 2}}}}},
  };
  const auto text = [](const EngineStateEvidence& record) {
    pyjson::TextWriter writer;
    record.write_json(writer);
    return writer.take();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EngineStateEvidence shared = build_engine_state_evidence(inputs(packet(R"({"TURB ENG N2:1": 60})"), 1));
    // Copied from the finished builder result, so both records start equal and any difference
    // comes from the steps.
    EngineStateEvidence copied = shared;
    for (const Step& step : row.steps) {
      switch (step.op) {
        case 'a':
          shared.add(step.key, step.value);
          copied.add(step.key, step.value);
          break;
        case 'b':
          shared.share_added(std::make_shared<const Json>(step.value));
          // Adds in the block's own iteration order, the order in which its members must appear
          // when shared.
          for (const auto& [key, value] : step.value.items()) copied.add(key, value);
          break;
        default:
          shared.set_selected_source_freshness(entries);
          copied.set_selected_source_freshness(entries);
      }
      // Checked after every step, so a failure points to the step that caused it and a later step
      // cannot hide it.
      EXPECT_EQ(text(shared), text(copied));
    }
    EXPECT_EQ(pyjson::dumps(shared.to_json()), pyjson::dumps(copied.to_json()));
    // Crosses the two forms: direct text from the shared record against dumped JSON from the other
    // one.
    EXPECT_EQ(text(shared), pyjson::dumps(copied.to_json()));
    // Not every key exists in every row and "absent" is in none, so missing lookups are compared
    // too. `data()` is used as a C string here, which requires the constant's characters to be
    // followed by a null.
    for (const char* key : {"coverage_complete", "fuel_flow_unit", "own", "later", "second", "absent",
                            SELECTED_SOURCE_FRESHNESS_KEY.data()}) {
      EXPECT_EQ(shared.member_json(key), copied.member_json(key)) << key;
      const Json* mine = shared.added_member(key);
      const Json* theirs = copied.added_member(key);
      // Both lookups must agree on presence before either pointer is read. ASSERT leaves the test
      // on a mismatch, so the comparison below cannot dereference a null on one side.
      ASSERT_EQ(mine == nullptr, theirs == nullptr) << key;
      if (mine != nullptr) {
        EXPECT_EQ(*mine, *theirs) << key;
      }
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::core
