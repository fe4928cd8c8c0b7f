/*
 * Checks how a JSON payload, a source hint, a selected profile and a simulator name are turned
 * into a graded aircraft identity record. The first tests call the detail helpers directly, for
 * simulator choice, deduplication, confidence scoring and family labels. Later ones run the full
 * resolver along its X-Plane and MSFS paths and check the evidence it leaves behind. Records are
 * flattened to one pipe-separated string, so a single comparison covers candidate, source,
 * confidence, score and warnings together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/detection/aircraft_identity.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;
namespace detail = flyvane_v2::core::aircraft_identity_detail;

namespace {

// The comma is added only once out holds text, so an empty list gives an empty string, and a
// leading empty value leaves no trace: {"", "a"} reads the same as {"a"}.
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& value : values) out += (out.empty() ? "" : ",") + value;
  return out;
}

// The graded part of a record: candidate, source, confidence, score, warnings.
std::string grade(const core::AircraftIdentity& identity) {
  // An absent candidate prints as "-" and an absent score as -1, which keeps them distinct from an
  // empty name or a real score of 0.
  return identity.profile_candidate.value_or("-") + "|" + identity.profile_source + "|" + identity.confidence + "|" +
         std::to_string(identity.confidence_score.value_or(-1)) + "|" + joined(identity.warnings);
}

TEST(AircraftIdentityFrame, SimulatorDecisionAndVersionHint) {
  // The third argument outranks the payload, which names xplane here.
  EXPECT_EQ(detail::resolve_simulator(parse_json(R"({"sim":"xplane"})"), "", "msfs"), "msfs");
  // With no third argument the payload outranks the second one, and the versioned name xplane12 is
  // reduced to xplane.
  EXPECT_EQ(detail::resolve_simulator(parse_json(R"({"simulator":"xplane12"})"), "msfs", ""), "xplane");
  // The version hint is read from the payload even when the simulator passed in is a different
  // one.
  EXPECT_EQ(detail::simulator_version_hint("msfs", parse_json(R"({"simulator":"xplane12"})")).value_or("-"), "xp12");
  EXPECT_EQ(detail::resolve_simulator(Json(), "SimConnect", ""), "msfs");
  EXPECT_EQ(detail::resolve_simulator(Json(), "xp11", ""), "xplane");
  const Json hyphenated = parse_json(R"({"simulator":"X-Plane 12"})");
  // The spelling "X-Plane 12" does not settle the simulator, yet the version hint below still
  // finds xp12 in it. The two lookups accept different spellings.
  EXPECT_EQ(detail::resolve_simulator(hyphenated, "", ""), "unknown");
  const core::AircraftIdentity unknown = core::resolve_aircraft_identity(hyphenated);
  EXPECT_EQ(unknown.simulator_version_hint.value_or("-"), "xp12");
}

TEST(AircraftIdentityFrame, UnknownIdentityBySelection) {
  EXPECT_EQ(grade(core::resolve_aircraft_identity(Json())), "-|unknown|low|10|aircraft_identity_unknown_or_fallback");
  // Selecting "default" fills the candidate but earns no score: it stays at 10 with source
  // unknown. A real profile such as A320 is lowercased, counts as user_setting and scores 20.
  EXPECT_EQ(grade(core::resolve_aircraft_identity(Json(), "", "default")),
            "default|unknown|low|10|aircraft_identity_unknown_or_fallback");
  const core::AircraftIdentity a320 = core::resolve_aircraft_identity(Json(), "", "A320");
  EXPECT_EQ(grade(a320), "a320|user_setting|low|20|aircraft_identity_unknown_or_fallback");
  // Nothing was detected, so the family comes from the selected profile alone.
  EXPECT_EQ(a320.aircraft_family, "a320_family");
  // A record that never went through the resolver has confidence unknown and a null score, unlike
  // the low and 10 of a resolved but unidentified one. Absent optionals are written as null, not
  // left out.
  EXPECT_EQ(compact_text(core::AircraftIdentity{}.to_dict()),
            R"({"simulator":"unknown","simulator_version_hint":null,"aircraft_family":"unknown",)"
            R"("aircraft_title":null,"aircraft_icao":null,"profile_candidate":null,"profile_source":"unknown",)"
            R"("confidence":"unknown","confidence_score":null,"reasons":[],"warnings":[],"raw_evidence":{},)"
            R"("matched_by":[],"missing_evidence":[]})");
}

TEST(AircraftIdentityFrame, DedupeKeepsFirstTrimmedTextsAndDropsPlaceholders) {
  // Values are trimmed before they are compared, so " a " repeats "a". The placeholder check is
  // case-sensitive: "unknown" is dropped while "Unknown" stays.
  EXPECT_EQ(detail::dedupe({"a", " a ", "", "unknown", "Unknown", "b"}), (std::vector<std::string>{"a", "Unknown", "b"}));
}

TEST(AircraftIdentityConfidence, RulesAndProfileSource) {
  struct Case {
    const char* selected;
    const char* detected;
    bool identity_present;
    const char* first_reason;
    const char* expected;  // confidence|score|warnings
  };
  // Agreement scores 95. A mismatch scores 55 with identity present and 35 without, and a
  // selection with no detection scores the same pair. Detection alone gives 85, or 70 for a320 and
  // for a family fallback reason. With neither, the score is 25 or 10. "default" counts as no
  // selection, so default against zibo raises no mismatch warning.
  const std::vector<Case> cases{
      {"pmdg737", "pmdg737", false, "", "high|95|"},
      {"pmdg737", "pmdg777", false, "", "low|35|profile_mismatch:selected=pmdg737,detected=pmdg777"},
      {"pmdg737", "pmdg777", true, "", "medium|55|profile_mismatch:selected=pmdg737,detected=pmdg777"},
      {"default", "zibo", true, "", "high|85|"},
      {"", "a320", true, "", "medium|70|"},
      {"", "fenix", true, "msfs_airbus_family_fallback:a320", "medium|70|"},
      {"fenix", "", true, "", "medium|55|selected_profile_without_matching_identity"},
      {"fenix", "", false, "", "low|35|selected_profile_without_matching_identity"},
      {"", "", true, "", "low|25|"},
      {"", "", false, "", "low|10|"},
  };
  for (const Case& c : cases) {
    core::AircraftIdentity record;
    // The reason has to be in the record before the call because it affects the score: fenix drops
    // to 70 with the fallback reason, against 85 in the MSFS test below.
    if (*c.first_reason != '\0') record.reasons.push_back(c.first_reason);
    detail::apply_confidence(record, c.selected, c.detected, c.identity_present);
    EXPECT_EQ(record.confidence + "|" + std::to_string(record.confidence_score.value_or(-1)) + "|" +
                  joined(record.warnings),
              c.expected)
        << c.selected << " / " << c.detected;
  }
  // The word probe is matched in the reason regardless of case, and it turns a detected profile's
  // source from identity_match into auto_probe.
  EXPECT_EQ(detail::profile_source("default", "zibo", "registered_PROBE_match:zibo"), "auto_probe");
  EXPECT_EQ(detail::profile_source("default", "zibo", "identity_exact_match:zibo"), "identity_match");
  EXPECT_EQ(detail::profile_source("default", "", "x"), "fallback");
  EXPECT_EQ(detail::profile_source("", "", "x"), "unknown");
  // An explicit selection stays user_setting even when detection names another profile.
  EXPECT_EQ(detail::profile_source("zibo", "c750", "x"), "user_setting");
}

TEST(AircraftIdentityConfidence, FamilyLabels) {
  EXPECT_EQ(detail::aircraft_family_label("md83"), "md80_family");
  EXPECT_EQ(detail::aircraft_family_label("inibuilds"), "inibuilds");
  EXPECT_EQ(detail::aircraft_family_label("levelup"), "unknown");
  // The second argument supplies the label when the profile is empty.
  EXPECT_EQ(detail::aircraft_family_label("", "b737"), "b737");
  EXPECT_EQ(detail::aircraft_family_label("ga"), "ga");
  EXPECT_EQ(detail::msfs_family_label(std::string("b777")).value_or("-"), "b777");
  EXPECT_EQ(detail::msfs_family_label(std::string("a350")).value_or("-"), "a350_family");
}

TEST(XPlaneIdentity, FamilyLabelTokens) {
  const auto label = [](const char* payload) {
    const Json p = parse_json(payload);
    return detail::xplane_family_label(core::extract_xplane_aircraft_identity(p), std::nullopt).value_or("-");
  };
  // The ICAO code wins over a ui_name that points to a different family.
  EXPECT_EQ(label(R"({"icao":"E170","ui_name":"Boeing 737"})"), "e170");
  // Hyphens are not removed from the code, so E-170 is not read as E170.
  EXPECT_EQ(label(R"({"icao":"E-170"})"), "-");
  EXPECT_EQ(label(R"({"ui_name":"Citation X"})"), "business_jet");
  EXPECT_EQ(label(R"({"description":"Airbus A330-900"})"), "a330_family");
  // The 737 comes from the tail number N737AB, and it is chosen ahead of the A320 in ui_name.
  EXPECT_EQ(label(R"({"ui_name":"Airbus A320","tailnum":"N737AB"})"), "b737");
}

TEST(XPlaneIdentity, EvidenceKeysFromPayloadAndTrace) {
  // Keys match after trimming and without regard to case, and the result keeps the payload's own
  // spelling, trimmed. A null value still counts as present.
  EXPECT_EQ(detail::present_payload_keys(parse_json(R"({" LAMINAR/B738/KNOB/TRANSPONDER_POS ":null})"),
                                         {"laminar/B738/knob/transponder_pos"}),
            (std::vector<std::string>{"LAMINAR/B738/KNOB/TRANSPONDER_POS"}));
  const Json trace = parse_json(
      R"({"profiles":{"a":{"active_probes":[{"payload_key":5},{"payload_key":"k"},{"payload_key":""},"x"]},)"
      R"("b":{"active_probes":{"payload_key":"z"}},"c":{"active_probes":[{"payload_key":"k"}]}}})");
  // The number 5 becomes text, while the empty key, the bare string "x" and the probes given as an
  // object in "b" are skipped. The "k" under "c" repeats the one under "a" and is listed once.
  EXPECT_EQ(detail::active_xplane_probe_keys(trace), (std::vector<std::string>{"5", "k"}));
  EXPECT_TRUE(detail::active_xplane_probe_keys(parse_json(R"({"profiles":[1]})")).empty());
}

TEST(XPlaneIdentity, CandidateConfidenceAndMissingEvidence) {
  const Json empty = Json::object();
  const core::AircraftIdentity none = core::resolve_aircraft_identity(empty, "", "", "xplane");
  EXPECT_EQ(grade(none), "-|unknown|low|10|aircraft_identity_unknown_or_fallback");
  EXPECT_EQ(joined(none.reasons), "missing_payload,generic_fallback");
  EXPECT_EQ(joined(none.matched_by), "missing_payload");
  EXPECT_EQ(joined(none.missing_evidence), "xplane_aircraft_identity");
  EXPECT_EQ(none.aircraft_family, "unknown");

  // A generic 737 without current Zibo datarefs: no detection.
  const Json generic = parse_json(R"({"aircraft_icao":"B738","aircraft_ui_name":"Boeing 737-800",)"
                                  R"("laminar/B738/knob/transponder_pos":2})");
  // The transponder key is recorded as evidence but does not amount to a Zibo detection. Identity
  // is present, so the score is 25 instead of the 10 given to an empty payload.
  const core::AircraftIdentity fallback = core::resolve_aircraft_identity(generic, "xplane-rref", "default", "xplane");
  EXPECT_EQ(grade(fallback), "default|fallback|low|25|aircraft_identity_unknown_or_fallback");
  EXPECT_EQ(joined(fallback.missing_evidence), "zibo_dataref_evidence");
  EXPECT_EQ(compact_text(fallback.raw_evidence),
            R"({"icao":"B738","ui_name":"Boeing 737-800","xplane_zibo_evidence_keys":["laminar/B738/knob/transponder_pos"]})");
  // Selecting zibo raises the score to 55, but the missing dataref evidence is still reported.
  const core::AircraftIdentity configured = core::resolve_aircraft_identity(generic, "xplane-rref", "zibo", "xplane");
  EXPECT_EQ(grade(configured), "zibo|user_setting|medium|55|selected_profile_without_matching_identity");
  EXPECT_EQ(joined(configured.missing_evidence), "zibo_dataref_evidence");

  const Json zibo = parse_json(R"({"aircraft_ui_name":"Zibo 737-800"})");
  EXPECT_EQ(grade(core::resolve_aircraft_identity(zibo, "", "default", "xplane")), "zibo|identity_match|high|85|");
  EXPECT_EQ(grade(core::resolve_aircraft_identity(zibo, "", "zibo", "xplane")), "zibo|user_setting|high|95|");
  EXPECT_EQ(grade(core::resolve_aircraft_identity(zibo, "", "c750", "xplane")),
            "c750|user_setting|medium|55|profile_mismatch:selected=c750,detected=zibo");
  // A name that matches both zibo and levelup yields no detection, so the selection falls back to
  // default and the conflict is placed first among the reasons.
  const core::AircraftIdentity conflict =
      core::resolve_aircraft_identity(parse_json(R"({"aircraft_ui_name":"Zibo LevelUp 737"})"), "", "default", "xplane");
  EXPECT_EQ(grade(conflict), "default|fallback|low|25|aircraft_identity_unknown_or_fallback");
  EXPECT_EQ(conflict.reasons.front(), "identity_conflict:zibo_levelup");
}

TEST(MsfsIdentity, CandidateEvidenceAndWarnings) {
  const core::AircraftIdentity none = core::resolve_aircraft_identity(Json(), "msfs2024");
  EXPECT_EQ(grade(none), "-|unknown|low|10|aircraft_identity_unknown_or_fallback");
  EXPECT_EQ(joined(none.reasons), "identity_missing");
  EXPECT_EQ(joined(none.matched_by), "identity_missing");
  EXPECT_EQ(joined(none.missing_evidence), "msfs_aircraft_identity_fields");
  // Once the simulator is known to be MSFS, "default" has source fallback, not the unknown it gets
  // when no simulator is resolved.
  EXPECT_EQ(grade(core::resolve_aircraft_identity(Json(), "msfs2024", "default")),
            "default|fallback|low|10|aircraft_identity_unknown_or_fallback");
  EXPECT_EQ(grade(core::resolve_aircraft_identity(Json(), "msfs2024", "pmdg737")),
            "pmdg737|user_setting|low|35|selected_profile_without_matching_identity");

  const Json fenix = parse_json(R"({"title":"A320 IAE","publisher":"Fenix Simulations","identity_generation":4,)"
                                R"("IDENTITY_GENERATION":5})");
  // The publisher decides here: the title mentions only an A320, yet the profile is fenix.
  EXPECT_EQ(grade(core::resolve_aircraft_identity(fenix, "msfs2024", "default")), "fenix|identity_match|high|85|");
  const core::AircraftIdentity mismatch = core::resolve_aircraft_identity(fenix, "msfs2024", "pmdg737");
  EXPECT_EQ(grade(mismatch), "pmdg737|user_setting|medium|55|profile_mismatch:selected=pmdg737,detected=fenix");
  // identity_generation is left out of the raw evidence in both spellings.
  EXPECT_EQ(compact_text(mismatch.raw_evidence), R"({"title":"A320 IAE","publisher":"Fenix Simulations"})");

  Json runtime = parse_json(R"({"model":"Generic Jet"})");
  // Twenty runtime keys exceed the limit of 16 on the raw evidence list. matched_by is not cut at
  // that limit and reaches 21 entries.
  for (int i = 0; i < 20; ++i) runtime["LTS_" + std::to_string(i)] = 1;
  const core::AircraftIdentity with_keys = core::resolve_aircraft_identity(runtime, "msfs2024");
  // With no title in the payload, the model text fills the title.
  EXPECT_EQ(with_keys.aircraft_title.value_or("-"), "Generic Jet");
  EXPECT_EQ(with_keys.raw_evidence["runtime_evidence_keys"].size(), 16U);
  EXPECT_EQ(with_keys.matched_by.size(), 21U);
}

}  // namespace
