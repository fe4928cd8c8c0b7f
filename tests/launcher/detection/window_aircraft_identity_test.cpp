/*
 * Pins how the launcher turns aircraft identity data into a profile or family, and where it
 * differs from the core. Raw values are normalised, payload keys are gathered into identity
 * fields, rules turn those fields into a profile or a family, and promotion settles the result for
 * the simulator mode. Most tests are tables that compare exact answer and reason text, so
 * rewording a reason breaks them. For payloads without localisation keys the core's own output is
 * the expected value, so the two sides must change together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/detection/aircraft_identity.hpp"
#include "flyvane_v2/launcher/detection/window_aircraft_identity.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;
namespace launcher = flyvane_v2::launcher;

namespace {

// Identity fields as JSON text and the answer as answer_text gives it.
struct FieldsRow {
  const char* fields;
  const char* expected;
};

std::string answer_text(const core::IdentityAnswer& answer) {
  return answer.first.value_or("<none>") + " | " + answer.second;
}

TEST(WindowAircraftIdentity, LocalisationKeysReduceToTheRunBeforeTheirSuffixAnywhereInTheText) {
  struct Row {
    const char* value;
    // Expected from the launcher's normaliser, which takes the first run of letters, digits,
    // hyphens or underscores before the suffix, wherever it stands in the text.
    const char* window;
    // Expected from the core's normaliser, which reduces a key only when the suffix ends the text,
    // and can keep a dotted prefix.
    const char* core;
  };
  // "AB.0.text CD.0.text" separates the two best: the launcher takes the first key, AB, and the
  // core the last, CD. Text after the suffix stops the core but not the launcher, as the Grand
  // Caravan row shows. ".0.textual" is no suffix for either, whereas ".0.TEXT" is, so case does
  // not matter. "x.0.text" stays whole in the launcher but becomes X in the core. The last two
  // rows cover collapsed whitespace and a dropped ATCCOM prefix.
  const std::vector<Row> rows{
      {"ATCCOM.AC_MODEL_C172.0.text", "AC_MODEL_C172", "ATCCOM.AC_MODEL_C172"},
      {"C208.0.text (Grand Caravan)", "C208", "C208.0.text (Grand Caravan)"},
      {"x.0.text", "x.0.text", "X"},
      {"ATCCOM.AC_MODEL C172.0.text", "C172", "C172"},
      {"TT:ATCCOM.AC_MODEL C208.0.text", "C208", "C208"},
      {"AB.0.text CD.0.text", "AB", "CD"},
      {"C208.0.textual", "C208.0.textual", "C208.0.textual"},
      {"B-738_X.0.TEXT", "B-738_X", "B-738_X"},
      {"  Cessna\t172   Skyhawk ", "Cessna 172 Skyhawk", "Cessna 172 Skyhawk"},
      {"ATCCOM.ATC_NAME Cessna", "Cessna", "Cessna"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(launcher::normalize_aircraft_identity_value(Json(row.value)), row.window);
    EXPECT_EQ(core::aircraft_identity_detail::normalize_identity_text(Json(row.value)), row.core);
  }
  // False and zero count as no value, so they must not turn into the texts "false" or "0" and be
  // searched as identity.
  for (const Json& empty : {Json(), Json(false), Json(0), Json(""), Json("   ")}) {
    EXPECT_EQ(launcher::normalize_aircraft_identity_value(empty), "") << compact_text(empty);
  }
}

TEST(WindowAircraftIdentity, FieldsAndGaRulesMatchTheCoreExceptForLocalisationKeys) {
  const Json localised = parse_json(R"({"ATC MODEL": "ATCCOM.AC_MODEL_C172.0.text", "ATC TYPE": "Cessna"})");
  const Json window_fields = launcher::extract_aircraft_identity_fields(localised);
  const Json core_fields = core::extract_msfs_aircraft_identity_fields(localised);
  EXPECT_EQ(compact_text(window_fields), R"({"title":"AC_MODEL_C172","icao":"Cessna"})");
  EXPECT_EQ(compact_text(core_fields), R"({"title":"ATCCOM.AC_MODEL_C172","icao":"Cessna"})");
  // The two title texts differ, but both still contain C172, so the launcher and the core reach
  // the same GA reason.
  EXPECT_EQ(launcher::detect_ga_identity_reason(window_fields), "identity_contains_ga_c172_tokens");
  EXPECT_EQ(core::aircraft_identity_detail::ga_identity_reason(core_fields), "identity_contains_ga_c172_tokens");
  // The raw string needs its own delimiter j, because the value ends in a bracket followed by a
  // quote, which would close a plain raw literal early.
  EXPECT_EQ(compact_text(launcher::extract_aircraft_identity_fields(parse_json(R"j({"TITLE": "C208.0.text (Grand Caravan)"})j"))),
            R"({"title":"C208"})");

  // None of these holds a localisation key, so the launcher and the core must agree on each one.
  // They include a blank TITLE beside a usable aircraft_title, several names for the same kind of
  // field, and an empty object.
  const std::vector<std::string> plain_payloads{
      R"({"TITLE": "A2A Simulations Comanche PA-24 250", "model": "PA24-250", "ATC TYPE": "Piper", "vendor": "A2A"})",
      R"({"title": "Cessna 208B Grand Caravan EX", "icao": "Cessna", "package": "asobo-aircraft-208", "type": "C208"})",
      R"({"TITLE": "  ", "aircraft_title": "Black Square Caravan", "model": "C208B"})",
      R"({"title": "Skyhawk", "publisher": "Asobo"})",
      R"({"title": "Airbus A320neo"})",
      R"({})",
  };
  for (const std::string& text : plain_payloads) {
    SCOPED_TRACE(text);
    const Json payload = parse_json(text);
    const Json fields = launcher::extract_aircraft_identity_fields(payload);
    // Compares serialised text, so the fields must match in content and in the form compact_text
    // gives them.
    EXPECT_EQ(compact_text(fields), compact_text(core::extract_msfs_aircraft_identity_fields(payload)));
    EXPECT_EQ(launcher::detect_a2a_pa24_identity_reason(fields), core::aircraft_identity_detail::a2a_pa24_reason(fields));
    EXPECT_EQ(launcher::detect_ga_identity_reason(fields), core::aircraft_identity_detail::ga_identity_reason(fields));
  }
  // The array and the string both contain Skyhawk, which checks that words outside an object are
  // never searched.
  for (const Json& not_a_mapping : {Json(), parse_json(R"(["title", "Skyhawk"])"), Json("Skyhawk")}) {
    EXPECT_EQ(launcher::detect_a2a_pa24_identity_reason(not_a_mapping), std::nullopt);
    EXPECT_EQ(launcher::detect_ga_identity_reason(not_a_mapping), std::nullopt);
    EXPECT_EQ(compact_text(launcher::extract_aircraft_identity_fields(not_a_mapping)), "{}");
  }
}

TEST(WindowAircraftIdentity, ProfileRulesNameXPlaneAddOnsAndTakeOnlyTheCoreMd80Outcomes) {
  // Specific add-on names win over general ones: Zibo is chosen although the same Boeing 737-800
  // and B738 without it give pmdg737. That general 737 rule needs the icao too, since the title
  // with only model "Boeing" gives nothing. An MD82 code needs a title that agrees, and an MD-83
  // title beside it is refused with a conflict reason. As author, "FF" counts for the 757 but "FF
  // Aviation" does not. "MD-80" alone names no profile, though it does name a family.
  const std::vector<FieldsRow> rows{
      {R"({})", "<none> | "},
      {R"({"title": "McDonnell Douglas MD-82", "icao": "MD82"})", "md82 | exact_md82_icao_with_title_corroboration"},
      {R"({"title": "MD-83 Classic", "icao": "MD82"})", "<none> | conflicting_md80_icao_title_identity"},
      {R"({"title": "MD-80"})", "<none> | "},
      {R"({"title": "ToLiss A321"})", "toliss | identity_contains_toliss"},
      {R"({"title": "Boeing 737-800 Zibo Mod", "icao": "B738"})", "zibo | identity_contains_zibo"},
      {R"({"title": "Boeing 757-200", "author": "FF"})", "ff757 | identity_contains_flightfactor_757"},
      {R"({"title": "Boeing 757-200", "author": "FF Aviation"})", "<none> | "},
      {R"({"title": "B767-300ER", "publisher": "FlightFactor Simulations"})", "ff767 | identity_contains_flightfactor_767"},
      {R"({"title": "PMDG 777-300ER Official Livery"})", "ff777 | identity_contains_flightfactor_777"},
      {R"({"title": "PMDG 777-300ER"})", "pmdg777 | identity_contains_pmdg_777"},
      {R"({"title": "PMDG B-737 NG"})", "pmdg737 | identity_contains_pmdg_737"},
      {R"({"title": "Boeing 737-800", "icao": "B738"})", "pmdg737 | identity_contains_737_family_combo"},
      {R"({"title": "Boeing 737-800", "model": "Boeing"})", "<none> | "},
      {R"({"title": "FlyByWire A32NX"})", "fbw_a32nx | identity_contains_fbw_a32nx"},
      {R"({"title": "A320neo", "type": "FBW"})", "<none> | "},
      {R"({"publisher": "Fenix", "icao": "A32NX"})", "fenix | identity_contains_fenix_a320"},
      {R"({"title": "Airbus", "author": "FlyByWire Simulations"})", "fbw_a32nx | identity_contains_fbw"},
      {R"({"title": "A2A Simulations Comanche PA-24 250", "model": "PA24-250", "icao": "Piper"})",
       "a2a_pa24 | identity_contains_a2a_pa24_comanche"},
      {R"({"title": "Cessna Skyhawk"})", "ga | identity_contains_ga_c172_tokens"},
  };
  for (const FieldsRow& row : rows) {
    SCOPED_TRACE(row.fields);
    EXPECT_EQ(answer_text(launcher::detect_profile_from_identity_fields(parse_json(row.fields))), row.expected);
  }
  // Null and an array give the same empty answer as an object with no fields.
  EXPECT_EQ(answer_text(launcher::detect_profile_from_identity_fields(Json())), "<none> | ");
  EXPECT_EQ(answer_text(launcher::detect_profile_from_identity_fields(parse_json("[1]"))), "<none> | ");
}

// The author is left out because its text need not describe the aircraft: "757 Team" as author
// gives no family, while "B-757 Team" as publisher gives b757.
TEST(WindowAircraftIdentity, FamilyRulesSearchEveryFieldButTheAuthor) {
  // Families are broader than profiles. "MD-80" is enough here, and the A2A Comanche falls under
  // ga while keeping its own reason. Short type codes such as B37 and B76 count as well, but A32NX
  // names no family in this step.
  const std::vector<FieldsRow> rows{
      {R"({})", "<none> | "},
      {R"({"title": "MD-80"})", "md80_family | identity_contains_md80_family"},
      {R"({"title": "Maddog Professional"})", "md80_family | identity_contains_md80_family"},
      {R"({"icao": "B37"})", "b737 | identity_contains_b737_family"},
      {R"({"title": "Livery", "author": "757 Team"})", "<none> | "},
      {R"({"title": "Livery", "publisher": "B-757 Team"})", "b757 | identity_contains_b757_family"},
      {R"({"type": "B76"})", "b767 | identity_contains_b767_family"},
      {R"({"model": "B77W"})", "b777 | identity_contains_b777_family"},
      {R"({"title": "Airbus A350-900"})", "a350 | identity_contains_a350_family"},
      {R"({"title": "A321neo"})", "a320 | identity_contains_a320_family"},
      {R"({"title": "A32NX"})", "<none> | "},
      {R"({"title": "A2A Simulations Comanche PA-24 250", "model": "PA24-250", "icao": "Piper"})",
       "ga | identity_contains_a2a_pa24_comanche"},
      {R"({"title": "Cessna 152 Aerobat"})", "ga | identity_contains_ga_c152_tokens"},
  };
  for (const FieldsRow& row : rows) {
    SCOPED_TRACE(row.fields);
    EXPECT_EQ(answer_text(launcher::detect_aircraft_family_from_identity_fields(parse_json(row.fields))), row.expected);
  }
  // The bare text would match the MD-80 rule if it were searched, so the empty answer shows that
  // fields must come as an object.
  EXPECT_EQ(answer_text(launcher::detect_aircraft_family_from_identity_fields(Json("MD-80"))), "<none> | ");
}

TEST(WindowAircraftIdentity, PromotionKeepsADetectedProfileAndPromotesFamiliesOnlyInMsfsModes) {
  struct Row {
    // Empty means no profile was detected, and only such rows go on to use the family.
    const char* detected;
    const char* family;
    const char* fields;
    const char* mode;
    const char* expected;
  };
  // A detected profile is kept in normalised form, except that toliss is dropped in msfs2024 and
  // kept in xplane-rref. Airbus rows fall back to a320 and name the variant in the reason, with
  // A319 taken before A321 when both appear. A variant found only in package is ignored, giving
  // a320_family. A359 and 777 promotion is expected in msfs2024: a lone "A359" title or a lone
  // B77W icao is too little, while "Airbus A350-900" or a B77W model is enough. The A350-1000 is
  // refused with a reason of its own.
  const std::vector<Row> rows{
      {"toliss", "", "{}", "msfs2024", "<none> | "},
      {"toliss", "", "{}", "xplane-rref", "toliss | "},
      {" PMDG737 ", "", "{}", "msfs2024", "pmdg737 | "},
      {"fenix", "", "{}", "xplane", "fenix | "},
      {"", "a320", R"({"title": "A319 CFM"})", "auto", "<none> | "},
      {"", "a320", R"({"title": "A319 CFM"})", "msfs2020", "a320 | msfs_airbus_family_fallback:a319"},
      {"", "a320", R"({"title": "A319 and A321"})", "msfs2024", "a320 | msfs_airbus_family_fallback:a319"},
      {"", "a320", R"({"title": "FSLabs A321neo"})", "msfs2020",
       "fslabs_a321 | msfs2024_fslabs_a321_identity_promoted_to_fslabs_a321"},
      {"", "a320", R"({"title": "Airbus A321neo"})", "msfs2024", "a320 | msfs_airbus_family_fallback:a321"},
      {"", "a320", R"({"model": "A32NX"})", "msfs2024", "a320 | msfs_airbus_family_fallback:a320"},
      {"", "a320", R"({"title": "Airbus", "package": "a321-pack"})", "msfs2024",
       "a320 | msfs_airbus_family_fallback:a320_family"},
      {"", "a350", R"({"title": "A350-900", "model": "A350-900", "icao": "A359"})", "msfs2024",
       "inibuilds_a359 | msfs2024_a359_identity_promoted_to_inibuilds_a359"},
      {"", "a350", R"({"title": "iniBuilds A359"})", "msfs2024",
       "inibuilds_a359 | msfs2024_a359_identity_promoted_from_inibuilds_title_model"},
      {"", "a350", R"({"title": "Airbus A350-900"})", "msfs2024",
       "inibuilds_a359 | msfs2024_a359_identity_promoted_from_a350_900_title_model"},
      {"", "a350", R"({"title": "A359"})", "msfs2024", "<none> | "},
      {"", "a350", R"({"title": "Airbus A350-900"})", "msfs2020", "<none> | "},
      {"", "b777", R"({"model": "B77W"})", "msfs2024", "pmdg777 | msfs2024_b777_identity_promoted_to_pmdg777"},
      {"", "b777", R"({"title": "Boeing 777-300ER"})", "msfs2024", "pmdg777 | msfs2024_b777_identity_promoted_to_pmdg777"},
      {"", "b777", R"({"icao": "B77W"})", "msfs2024", "<none> | "},
      {"", "a350", R"({"title": "Airbus A350-1000"})", "msfs2020", "<none> | a350_1000_not_supported_by_a359_profile"},
  };
  for (const Row& row : rows) {
    // Rows often share a detected profile and family, so the trace also names the fields and mode
    // to identify the one that failed.
    SCOPED_TRACE(std::string(row.detected) + " " + row.family + " " + row.fields + " " + row.mode);
    EXPECT_EQ(answer_text(launcher::promote_profile_for_sim_mode(row.detected, row.family, parse_json(row.fields),
                                                                 "default", row.mode)),
              row.expected);
  }
  // The mode is trimmed and lower-cased before it is compared, and null fields still allow the
  // family fallback, only without a variant to name.
  EXPECT_EQ(answer_text(launcher::promote_profile_for_sim_mode("", "a320", Json(), "default", " MSFS2024 ")),
            "a320 | msfs_airbus_family_fallback:a320_family");
}

}  // namespace
