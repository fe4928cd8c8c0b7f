/*
 * Checks how a raw gear handle value becomes a whole number and a down hint, and how the PMDG
 * evidence mapping is built from a payload, diagnostics, a detection and a sample. Inputs are
 * written as JSON text and most results are compared as compact text, so key order and explicit
 * nulls are part of what is expected. The last test asks the builder many times in a row, with and
 * without a spare mapping to reuse, because an answer must depend on the arguments of its own call
 * and not on the calls before it.
 */
#include "flyvane_v2/core/flight/gear_diagnostics.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

// An empty gear_down means the sample does not know the gear's state, which the evidence gives as
// null rather than false.
core::TelemetrySample gear_sample(std::optional<bool> gear_down) {
  core::TelemetrySample sample("msfs", 10.0);
  sample.gear_down = gear_down;
  return sample;
}

TEST(GearHandleCoercion, ReadsNumbersFlagsAndDecimalTextTruncatedTowardZero) {
  struct Case {
    const char* raw;
    // Empty means no number could be read, which is not the same as reading 0.
    std::optional<std::int64_t> numeric;
  };
  // Text is trimmed before it is read, so " 2.7 " gives 2. The cut is toward zero, so -0.5 gives 0
  // and not -1. Values beyond 64 bits stop at the nearest limit, since converting such a double
  // directly is undefined in C++; nan and inf as text give no number.
  const Case cases[] = {
      {"true", 1},     {"false", 0},         {"\"1\"", 1},     {"\" 2.7 \"", 2},      {"0.4", 0},
      {"0.6", 0},      {"-0.5", 0},          {"1.9", 1},       {"-3", -3},            {"\"1e1\"", 10},
      {"\"abc\"", {}}, {"\"nan\"", {}},      {"\"inf\"", {}},  {"null", {}},          {"[1]", {}},
      {"{}", {}},      {"1e300", INT64_MAX}, {"-1e300", INT64_MIN},
  };
  for (const Case& c : cases) {
    const Json value = parse_json(c.raw);
    EXPECT_EQ(core::coerce_gear_handle_numeric(&value), c.numeric) << c.raw;
  }
  // A null pointer stands for no value at all and gives the same empty answer as a JSON null.
  EXPECT_EQ(core::coerce_gear_handle_numeric(nullptr), std::nullopt);
}

TEST(GearInputDiagnostic, TellsPresentNullFromMissing) {
  // A is there but null, B holds text and C is absent. A and C differ in the present flag alone.
  const Json payload = parse_json(R"({"A": null, "B": "2"})");
  EXPECT_EQ(compact_text(core::build_gear_input_diagnostic(payload, "A")),
            R"({"present":true,"raw":null,"numeric":null,"down_hint":null})");
  // The raw value stays the text "2" beside the number 2, and the hint is true for 2 as well as
  // for 1.
  EXPECT_EQ(compact_text(core::build_gear_input_diagnostic(payload, "B")),
            R"({"present":true,"raw":"2","numeric":2,"down_hint":true})");
  EXPECT_EQ(compact_text(core::build_gear_input_diagnostic(payload, "C")),
            R"({"present":false,"raw":null,"numeric":null,"down_hint":null})");
  // An array has no keys to look up, so the input reads as missing instead of raising an error.
  EXPECT_EQ(compact_text(core::build_gear_input_diagnostic(parse_json("[1]"), "A")),
            R"({"present":false,"raw":null,"numeric":null,"down_hint":null})");
}

TEST(PmdgGearEvidence, Pmdg737EvidenceWithConflictingInputsAndAllRawInputs) {
  // The generic handle says down (1) and the overlay lever says up (0), which is what sets
  // inputs_conflict.
  const Json payload = parse_json(R"({"GEAR HANDLE POSITION": 1, "L:PMDG_GEAR_LEVER_POS": 0})");
  // State, source, support and confidence come out trimmed and in lower case. The reason is
  // trimmed but keeps its capitals, and an empty note becomes null.
  const Json diagnostics = parse_json(
      R"({"gear_down": {"state": " Unknown ", "source": "OVERLAY", "support": "Full", "confidence": "LOW",
          "reason": " Lever Mismatch ", "note": ""}})");
  // The hint selects the 737 although the runtime profile is "default". It is normalised to
  // "pmdg737", while the family text passes through unchanged.
  const Json detection = parse_json(R"({"runtime_profile": "default", "detected_profile_hint": " PMDG737 ",
                                         "detected_aircraft_family": "PMDG_737"})");
  const auto evidence = build_pmdg_gear_evidence_metadata(payload, diagnostics, detection, gear_sample(true));
  ASSERT_TRUE(evidence);
  // resolved_unknown follows the state text, so it is true even though the sample's gear_down is
  // true. The raw inputs also list the handle variable the payload lacks, with present false.
  EXPECT_EQ(compact_text(*evidence),
            R"({"runtime_profile":"default","detected_profile_hint":"pmdg737","detected_aircraft_family":"PMDG_737",)"
            R"("generic_gear_handle":{"key":"GEAR HANDLE POSITION","raw":1,"numeric":1,"down_hint":true},)"
            R"("pmdg_overlay_gear_handle":{"key":"L:PMDG_GEAR_LEVER_POS","raw":0,"numeric":0,"down_hint":false},)"
            R"("resolved":{"gear_down":true,"state":"unknown","source":"overlay","support":"full","confidence":"low",)"
            R"("reason":"Lever Mismatch","note":null},)"
            R"("resolution_flags":{"generic_missing":false,"overlay_missing":false,"inputs_conflict":true,)"
            R"("resolved_from_overlay":true,"resolved_from_generic":false,"resolved_unknown":true},)"
            R"("raw_gear_inputs":{"GEAR HANDLE POSITION":{"present":true,"raw":1,"numeric":1,"down_hint":true},)"
            R"("L:PMDG_GEAR_HANDLE_POSITION":{"present":false,"raw":null,"numeric":null,"down_hint":null},)"
            R"("L:PMDG_GEAR_LEVER_POS":{"present":true,"raw":0,"numeric":0,"down_hint":false}}})");
}

TEST(PmdgGearEvidence, NullHandleVariableStopsTheOverlayLookup) {
  // The lookup ends at the first key that is present, even with a null value, so the lever's 1 is
  // not used.
  const Json payload = parse_json(R"({"L:PMDG_GEAR_HANDLE_POSITION": null, "L:PMDG_GEAR_LEVER_POS": 1})");
  const auto evidence = build_pmdg_gear_evidence_metadata(payload, Json(), parse_json(R"({"runtime_profile":"pmdg737"})"),
                                                          gear_sample(std::nullopt));
  ASSERT_TRUE(evidence);
  EXPECT_EQ(compact_text((*evidence)["pmdg_overlay_gear_handle"]),
            R"({"key":"L:PMDG_GEAR_HANDLE_POSITION","raw":null,"numeric":null,"down_hint":null})");
  // overlay_missing is true although a key was found, because it depends on having a number.
  // Without two numbers there is no conflict, and a state that was never given does not count as
  // "unknown".
  EXPECT_EQ(compact_text((*evidence)["resolution_flags"]),
            R"({"generic_missing":true,"overlay_missing":true,"inputs_conflict":false,)"
            R"("resolved_from_overlay":false,"resolved_from_generic":false,"resolved_unknown":false})");
  EXPECT_EQ(compact_text((*evidence)["resolved"]),
            R"({"gear_down":null,"state":null,"source":null,"support":null,"confidence":null,"reason":null,"note":null})");
}

TEST(PmdgGearEvidence, DetectedProfileDecidesWhichAircraftIfAny) {
  // Both aircraft's levers are in the payload, so the key in the evidence shows which aircraft was
  // chosen.
  const Json payload = parse_json(R"({"L:PMDG777_GEAR_LEVER_POS": 1, "L:PMDG_GEAR_LEVER_POS": 0})");
  const core::TelemetrySample sample = gear_sample(true);
  const auto b777 = build_pmdg_gear_evidence_metadata(
      payload, Json(), parse_json(R"({"runtime_profile":"pmdg737","detected_profile_hint":"pmdg777"})"), sample);
  ASSERT_TRUE(b777);
  EXPECT_EQ((*b777)["pmdg_overlay_gear_handle"]["key"], "L:PMDG777_GEAR_LEVER_POS");
  // The list of raw inputs belongs to the 737 evidence; the 777 goes without it.
  EXPECT_FALSE(b777->contains("raw_gear_inputs"));
  // A hint that names another aircraft is final: the runtime profile "pmdg737" is not tried as a
  // fallback.
  EXPECT_FALSE(build_pmdg_gear_evidence_metadata(
      payload, Json(), parse_json(R"({"runtime_profile":"pmdg737","detected_profile_hint":"fenix"})"), sample));
  EXPECT_FALSE(build_pmdg_gear_evidence_metadata(payload, Json(), parse_json(R"("pmdg737")"), sample));
  // A payload that is no mapping reads as nothing found, never as an error.
  const auto no_payload =
      build_pmdg_gear_evidence_metadata(parse_json("[]"), Json(), parse_json(R"({"runtime_profile":"pmdg737"})"), sample);
  ASSERT_TRUE(no_payload);
  EXPECT_EQ(compact_text((*no_payload)["generic_gear_handle"]),
            R"({"key":null,"raw":null,"numeric":null,"down_hint":null})");
  // The chosen generic key is null here, yet the raw inputs still name each variable they looked
  // for.
  EXPECT_EQ((*no_payload)["raw_gear_inputs"]["L:PMDG_GEAR_LEVER_POS"]["present"], false);
}

// Points in a row where one value the evidence reads changes at a time (a kind, a text, the
// sample's gear, the profile): each gets the evidence of its own values, as if asked alone.
TEST(PmdgGearEvidence, EachPointInARowGetsTheEvidenceOfItsOwnValues) {
  struct Step {
    const char* name;
    const char* payload;
    const char* diagnostics;
    const char* detection;
    std::optional<bool> gear_down;
  };
  const char* const p737 = R"({"runtime_profile":"pmdg737","detected_aircraft_family":"PMDG_737"})";
  const char* const state_down = R"({"gear_down":{"state":"down","source":"generic"}})";
  // Neighbouring steps are kept close on purpose. 1 and 1.0 are equal as numbers but differ as raw
  // values in the evidence, so a reuse check that compared numbers alone would hand back the wrong
  // text.
  const Step steps[] = {
      {"first", R"({"GEAR HANDLE POSITION":1})", state_down, p737, true},
      {"the same again", R"({"GEAR HANDLE POSITION":1})", state_down, p737, true},
      {"a real number", R"({"GEAR HANDLE POSITION":1.0})", state_down, p737, true},
      {"the overlay appears", R"({"GEAR HANDLE POSITION":1.0,"L:PMDG_GEAR_LEVER_POS":0})", state_down, p737, true},
      {"the diagnostics change", R"({"GEAR HANDLE POSITION":1.0,"L:PMDG_GEAR_LEVER_POS":0})",
       R"({"gear_down":{"state":"up","source":"overlay"}})", p737, true},
      {"the sample's gear changes", R"({"GEAR HANDLE POSITION":1.0,"L:PMDG_GEAR_LEVER_POS":0})",
       R"({"gear_down":{"state":"up","source":"overlay"}})", p737, false},
      {"another family", R"({"GEAR HANDLE POSITION":1.0,"L:PMDG_GEAR_LEVER_POS":0})",
       R"({"gear_down":{"state":"up","source":"overlay"}})", R"({"runtime_profile":"pmdg737","detected_aircraft_family":"X"})",
       false},
      {"no PMDG profile", R"({"GEAR HANDLE POSITION":1.0})", state_down, R"({"runtime_profile":"default"})", true},
      {"no PMDG profile again", R"({"GEAR HANDLE POSITION":0})", state_down, R"({"runtime_profile":"default"})", true},
      {"the 777", R"({"GEAR HANDLE POSITION":0,"L:PMDG777_GEAR_LEVER_POS":1})", state_down,
       R"({"runtime_profile":"pmdg777"})", true},
  };
  // "none" stands for an empty answer, so steps without a PMDG profile can be compared as text
  // like the others.
  const auto ask = [](const Step& step) {
    const std::optional<Json> evidence = build_pmdg_gear_evidence_metadata(
        parse_json(step.payload), parse_json(step.diagnostics), parse_json(step.detection), gear_sample(step.gear_down));
    return evidence ? compact_text(*evidence) : std::string("none");
  };
  // Each asked alone: after an unrelated ask, so nothing of the step before is kept.
  const Step unrelated{"unrelated", R"({})", R"({})", R"({"runtime_profile":"pmdg777","detected_profile_hint":"pmdg777"})",
                       std::nullopt};
  std::vector<std::string> alone;
  for (const Step& step : steps) {
    (void)ask(unrelated);
    alone.push_back(ask(step));
  }
  // This pass leaves out the unrelated ask, so each step directly follows its neighbour and must
  // still match the answer it got alone.
  for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(ask(steps[i]), alone[i]) << steps[i].name;

  // The last point's mapping is taken only when it is the one to give.
  const Step& first = steps[0];
  // The arguments are those of the first step each time; only the spare mapping offered for reuse
  // changes.
  const auto ask_over = [&](Json& spare) {
    return compact_text(*build_pmdg_gear_evidence_metadata(parse_json(first.payload), parse_json(first.diagnostics),
                                                           parse_json(first.detection), gear_sample(first.gear_down),
                                                           &spare));
  };
  (void)ask(first);
  // This mapping's content differs from the answer, so it must be neither returned nor altered.
  Json other = parse_json(R"({"runtime_profile":"pmdg737"})");
  EXPECT_EQ(ask_over(other), alone[0]);
  EXPECT_EQ(compact_text(other), R"({"runtime_profile":"pmdg737"})");
  // An equal mapping may be taken by the call, so only the answer is checked and not what is left
  // in it.
  Json same = parse_json(alone[0]);
  EXPECT_EQ(ask_over(same), alone[0]);
  // Mappings handed out before, for the same reads and for others, as a sent point keeps them.
  const auto handed = [](const Step& step) {
    return *build_pmdg_gear_evidence_metadata(parse_json(step.payload), parse_json(step.diagnostics),
                                              parse_json(step.detection), gear_sample(step.gear_down));
  };
  Json handed_for_first = handed(first);
  // Step 4 has an overlay value and the state "up", so handing this one back for the first step
  // would show in the text.
  Json handed_for_other = handed(steps[4]);
  Json handed_again = handed(first);
  EXPECT_EQ(ask_over(handed_for_other), alone[0]);
  EXPECT_EQ(ask_over(handed_for_first), alone[0]);
  EXPECT_EQ(ask_over(handed_again), alone[0]);
}

}  // namespace
}  // namespace flyvane_v2::launcher
