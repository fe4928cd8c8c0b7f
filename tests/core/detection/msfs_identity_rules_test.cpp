/*
 * Feeds hand-written identity payloads to the MSFS and MD-80 detectors and compares each answer
 * with a fixed profile and reason text. Raw text is normalised first, then field names are folded
 * to a small set of keys, and the rule functions pick a profile or family from those fields. Most
 * tests are tables in which a row pairs a payload with its expected outcome, and many rows satisfy
 * two rules at once, so that they pin which rule comes first. The tests share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/detection/aircraft_identity.hpp"
#include "flyvane_v2/core/detection/md80_detection.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;
namespace detail = flyvane_v2::core::aircraft_identity_detail;

namespace {

// Flattens an answer to "profile|reason", with "-" where no profile was chosen, so one string
// comparison checks both halves.
std::string show(const core::IdentityAnswer& answer) { return answer.first.value_or("-") + "|" + answer.second; }

TEST(MsfsIdentityText, NormalisesWhiteSpaceAndLocalisationKeys) {
  // Null, false, 0 and blank text all give an empty string. A localisation prefix is dropped where
  // a space follows it, so "ATCCOM.AC_MODEL C172.0.text" gives "C172", while the underscore form
  // loses just its ".0.text" ending. That ending must close the text and have something before it:
  // ".0.text" alone and "C208.0.text (Grand Caravan)" stay as they are.
  const std::vector<std::pair<Json, std::string>> cases{
      {Json(), ""},
      {Json(false), ""},
      {Json(0), ""},
      {Json("   "), ""},
      {Json("  Cessna\t172   Skyhawk  "), "Cessna 172 Skyhawk"},
      {Json("ATCCOM.AC_MODEL C172.0.text"), "C172"},
      {Json("ATCCOM.AC_MODEL_C172.0.text"), "ATCCOM.AC_MODEL_C172"},
      {Json("TT:ATCCOM.AC_MODEL C208.0.text"), "C208"},
      {Json("ATCCOM.ATC_NAME Cessna"), "Cessna"},
      {Json(".0.text"), ".0.text"},
      {Json("C208.0.text (Grand Caravan)"), "C208.0.text (Grand Caravan)"},
  };
  for (const auto& [value, expected] : cases) {
    // The payload is printed on failure, since the rows have no names.
    EXPECT_EQ(detail::normalize_identity_text(value), expected) << compact_text(value);
  }
}

TEST(MsfsIdentityFields, AliasesFoldKeysAndSkipEmptyValues) {
  // Keys are compared without letter case or outer blanks, and a later spelling of the same key
  // overwrites the earlier one ("second" wins). A blank value does not block an alias: the "   "
  // title gives way to aircraft_title. One alias may fill two keys, as vendor does, and a payload
  // that is not an object yields no fields.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"TITLE":"   ","aircraft_title":"Beech Baron"})", R"({"title":"Beech Baron"})"},
      {R"({"vendor":"Asobo"})", R"({"author":"Asobo","publisher":"Asobo"})"},
      {R"({"ATC MODEL":"TT:ATCCOM.AC_MODEL C208.0.text","ATC TYPE":"Cessna"})", R"({"title":"C208","icao":"Cessna"})"},
      {R"({"title":"first"," Title ":"second"})", R"({"title":"second"})"},
      {R"({"icao":0,"type":"Jet"})", R"({"type":"Jet"})"},
      {"[1,2]", "{}"},
      {"{}", "{}"},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(compact_text(core::extract_msfs_aircraft_identity_fields(parse_json(payload))), expected) << payload;
  }
  // Null has its own check because a default Json is built directly, not parsed from text like the
  // rows above.
  EXPECT_EQ(compact_text(core::extract_msfs_aircraft_identity_fields(Json())), "{}");
}

TEST(MsfsIdentityRules, A2aGeneralAviationAndRuntimeKeys) {
  // Turns the optional reason into text, with "-" for no match, so that a refusal can be compared
  // like a reason.
  const auto a2a = [](const char* fields) { return detail::a2a_pa24_reason(parse_json(fields)).value_or("-"); };
  // The three payloads differ in one field at a time: the first matches, the second fails because
  // its icao reads "Piper PA-24" and not "Piper", and the third fails because "A2A" is gone from
  // the title.
  EXPECT_EQ(a2a(R"({"title":"A2A Simulations Comanche PA-24 250","model":"PA24-250","icao":"Piper"})"),
            "identity_contains_a2a_pa24_comanche");
  EXPECT_EQ(a2a(R"({"title":"A2A Simulations Comanche PA-24 250","model":"PA24-250","icao":"Piper PA-24"})"), "-");
  EXPECT_EQ(a2a(R"({"title":"Simulations Comanche PA-24 250","model":"PA24-250","icao":"Piper"})"), "-");

  const auto ga = [](const char* fields) { return detail::ga_identity_reason(parse_json(fields)).value_or("-"); };
  // Title and model disagree here, and the Skyhawk title outweighs the C152 model.
  EXPECT_EQ(ga(R"({"title":"Skyhawk","model":"C152","icao":"X"})"), "identity_contains_ga_c172_tokens");
  EXPECT_EQ(ga(R"({"title":"Cessna 152 Aerobat"})"), "identity_contains_ga_c152_tokens");
  EXPECT_EQ(ga(R"({"title":"Cessna 208B Grand Caravan EX","icao":"Cessna"})"), "identity_contains_ga_c208_caravan_combo");
  // A C208B model is enough by itself while icao is absent. The next check adds an icao of C208
  // and the rule no longer applies.
  EXPECT_EQ(ga(R"({"model":"C208B"})"), "identity_contains_ga_c208_model_token_without_icao");
  EXPECT_EQ(ga(R"({"model":"C208B","icao":"C208"})"), "-");
  EXPECT_EQ(ga(R"({"title":"Cessna 172","model":"Skyhawk"})"), "identity_contains_ga_c172_tokens");

  // ALT is dropped as no evidence. The two spellings of the PMDG key fold to one upper-case entry,
  // and the result keeps payload order: LTS_DOME stays ahead of the "L:" key although it would
  // sort after it.
  const auto keys = detail::msfs_runtime_evidence_keys(
      parse_json(R"({"LTS_DOME":1,"l:pmdg_efb_state":1,"ALT":3,"L:PMDG_EFB_STATE":2})"));
  EXPECT_EQ(keys, (std::vector<std::string>{"LTS_DOME", "L:PMDG_EFB_STATE"}));
}

// Runs the whole rule chain, so a row's expected reason also proves that no earlier rule claimed
// its payload.
TEST(MsfsProfileDetection, RulesInOrder) {
  struct Case {
    const char* fields;
    const char* sim_mode;
    const char* expected;
  };
  // Rows with two candidates fix the order: the MD-82 rule beats the Zibo name, ToLiss blocks PMDG
  // and Fenix, and PMDG 777 is tried before 737. An empty object is "missing", while an object
  // with an empty title counts as present. Fenix counts in publisher but not in icao, where the
  // row falls back to the a320 family. The mode is trimmed and folded, so " MSFS2024 " enables the
  // A350 promotion that msfs2020 does not.
  const std::vector<Case> cases{
      {"{}", "", "-|identity_missing"},
      {R"({"title":""})", "", "-|identity_present_without_exact_match"},
      {R"({"title":"FlyByWire A32NX"})", "", "fbw_a32nx|identity_contains_fbw_a32nx"},
      {R"({"title":"FlyByWire A380X"})", "", "fbw_a32nx|identity_contains_fbw"},
      {R"({"title":"A320 IAE","publisher":"Fenix Simulations"})", "", "fenix|identity_contains_fenix_a320"},
      {R"({"title":"A320 IAE","icao":"Fenix"})", "", "a320|msfs_airbus_family_fallback:a320"},
      {R"({"title":"ToLiss A321 PMDG Fenix"})", "", "-|identity_matches_xplane_only_profile"},
      {R"({"title":"MD-82 Zibo","icao":"MD82"})", "", "md82|exact_md82_icao_with_title_corroboration"},
      {R"({"title":"MD-83","icao":"MD82"})", "", "-|conflicting_md80_icao_title_identity"},
      {R"({"title":"PMDG 777-300ER 737"})", "", "pmdg777|identity_contains_pmdg_777"},
      {R"({"title":"PMDG 737-800"})", "", "pmdg737|identity_contains_pmdg_737"},
      {R"({"title":"Boeing 737-800 Generic","icao":"B738"})", "", "pmdg737|identity_contains_737_family_combo"},
      {R"({"title":"Boeing Generic","icao":"B738"})", "", "-|identity_present_without_exact_match"},
      {R"({"title":"Airbus A320neo"})", "msfs2020", "a320|msfs_airbus_family_fallback:a320"},
      {R"({"title":"Airbus","package":"a320neo-livery"})", "", "a320|msfs_airbus_family_fallback:a320_family"},
      {R"({"title":"FSLabs A321-111"})", "msfs2020", "fslabs_a321|msfs2024_fslabs_a321_identity_promoted_to_fslabs_a321"},
      {R"({"title":"Airbus A350-900"})", "msfs2024", "inibuilds_a359|msfs2024_a359_identity_promoted_to_inibuilds_a359"},
      {R"({"title":"Airbus A350-900"})", "msfs2020", "-|identity_present_without_exact_match"},
      {R"({"title":"iniBuilds A350-900"})", " MSFS2024 ",
       "inibuilds_a359|msfs2024_a359_identity_promoted_from_inibuilds_title_model"},
      {R"({"title":"Airbus A350-1000"})", "msfs2024", "-|identity_present_without_exact_match"},
      {R"({"icao":"A35K","title":"Airbus A350"})", "msfs2024", "-|identity_present_without_exact_match"},
      {R"({"title":"Boeing 777-300ER"})", "msfs2024", "pmdg777|msfs2024_b777_identity_promoted_to_pmdg777"},
      {R"({"title":"Boeing 777-200LR"})", "msfs2024", "-|identity_present_without_exact_match"},
      {R"({"title":"A2A Comanche PA-24","model":"PA24","icao":"Piper"})", "", "a2a_pa24|identity_contains_a2a_pa24_comanche"},
      {R"({"title":"Cessna Skyhawk"})", "", "ga|identity_contains_ga_c172_tokens"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(core::detect_msfs_profile_from_identity(parse_json(c.fields), c.sim_mode)), c.expected)
        << c.fields << " mode " << c.sim_mode;
  }
  // Called directly, the promotion step gives its own reason for refusing the A350-1000. The full
  // chain above reports the general "without exact match" text for the same title, so this reason
  // can be seen just here.
  EXPECT_EQ(show(detail::promote_msfs_family_profile(parse_json(R"({"title":"Airbus A350-1000"})"), "msfs2024")),
            "-|a350_1000_not_supported_by_a359_profile");
}

TEST(MsfsFamilyDetection, BoeingBeforeAirbusAndMd80First) {
  // The 737 MAX row carries an A320 icao and still resolves to b737, which pins Boeing ahead of
  // Airbus. An MD-82 title without an icao gives the family and no variant.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"{}", "-|identity_missing"},
      {R"({"title":""})", "-|identity_present_without_family_match"},
      {R"({"title":"Boeing 737 MAX 8","icao":"A320"})", "b737|identity_contains_b737_family"},
      {R"({"icao":"B77W"})", "b777|identity_contains_b777_family"},
      {R"({"title":"MD-82"})", "md80_family|generic_md80_identity_without_exact_variant_icao"},
      {R"({"title":"A350-900"})", "a350|identity_contains_a350_family"},
      {R"({"author":"Boeing 757 maker","title":"X"})", "-|identity_present_without_family_match"},
      {R"({"title":"Cessna Skyhawk"})", "ga|identity_contains_ga_c172_tokens"},
  };
  for (const auto& [fields, expected] : cases) {
    EXPECT_EQ(show(core::detect_msfs_family_from_identity(parse_json(fields))), expected) << fields;
  }
}

// Checks the chosen variant together with the family, because the family survives when the variant
// is refused.
TEST(Md80Detection, OutcomesInPrecedenceOrder) {
  struct Case {
    const char* identity;
    const char* reason;
    const char* selected;
    const char* family;
  };
  // An MD82 icao selects md82 until something contradicts it: an MD-88 title makes a conflict, and
  // a false fresh flag, a pending refresh or generation 3 against source generation 2 makes it not
  // current. Those rows select nothing but keep md80_family. An array payload ends like an
  // unrelated aircraft.
  const std::vector<Case> cases{
      {R"({"ATC TYPE":"MD-83","title":"Leonardo MD-83"})", "exact_md83_icao_with_title_corroboration", "md83",
       "md80_family"},
      {R"({"icao":"MD82"})", "exact_md82_icao", "md82", "md80_family"},
      {R"({"icao":"MD82","title":"MD-88"})", "conflicting_md80_icao_title_identity", "-", "md80_family"},
      {R"({"icao":"MD82","aircraft_identity_fresh":false})", "md82_identity_not_current:identity_not_fresh", "-",
       "md80_family"},
      {R"({"icao":"MD82","identity_refresh_state":"pending"})", "md82_identity_not_current:refresh_state:pending", "-",
       "md80_family"},
      {R"({"icao":"MD82","identity_generation":3,"identity_source_generation":2})",
       "md82_identity_not_current:identity_generation_mismatch", "-", "md80_family"},
      {R"({"title":"MD-80 series"})", "generic_md80_identity_without_exact_variant_icao", "-", "md80_family"},
      {R"({"title":"Boeing 737"})", "identity_without_md80_variant", "-", "unknown"},
      {"[]", "identity_without_md80_variant", "-", "unknown"},
  };
  for (const Case& c : cases) {
    const core::Md80DetectionResult result = core::resolve_md80_detection(parse_json(c.identity));
    EXPECT_EQ(result.reason, c.reason) << c.identity;
    EXPECT_EQ(result.selected_profile.value_or("-"), c.selected) << c.identity;
    EXPECT_EQ(result.aircraft_family, c.family) << c.identity;
    // A profile is selected exactly when the result is exact; callers may test either one.
    EXPECT_EQ(result.is_exact, result.selected_profile.has_value()) << c.identity;
  }
  // Compares the serialised form as text, so key order and the schema name are fixed too. The
  // payload key "icao" is reported in source_fields under its canonical name, aircraft_icao.
  EXPECT_EQ(compact_text(core::resolve_md80_detection(parse_json(R"({"icao":"MD82"})")).to_dict()),
            R"({"selected_profile":"md82","variant":"md82","aircraft_family":"md80_family","confidence":"high",)"
            R"("support":"supported","reason":"exact_md82_icao","is_exact":true,"is_generic":false,)"
            R"("is_conflicted":false,"identity_evidence":["icao_exact:md82","identity_current"],)"
            R"("conflicting_evidence":[],"source_fields":["aircraft_icao"],"schema":"flyvane_v2.md80_detection.v1"})");
}

}  // namespace
