/*
 * Settles how free-form hints turn into an aircraft family, a category and limits, and how a
 * profile value plus hints becomes one resolved context. The vocabulary functions are tested first
 * because the context routes build on their results. Contexts are then resolved against a
 * temporary profile folder and compared as compact JSON text, so member order and number form
 * count as well as values. Inventory tests at the end sort the files of a folder into groups.
 * Tests that pass no loader read the default profile folder and so depend on what is installed
 * there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/profiles_fixture.hpp"
#include "support/json.hpp"

namespace fs = std::filesystem;
using flyvane_v2::Json;
using namespace flyvane_v2::core;
using flyvane_v2::test::TempProfilesDir;

namespace {

using flyvane_v2::test::parse_json;

// Compact text keeps member order visible, which the loader must preserve.
using flyvane_v2::test::unicode_text;

// The quotes keep a present but empty string apart from "absent" in a failure message.
std::string show(const std::optional<std::string>& value) { return value ? "'" + *value + "'" : "absent"; }

// Compared as text, so 125.0 must stay a float and the index values 2 and 3 must stay integers.
// Reordering the members or changing a number's type breaks the comparison even when the values
// are equal.
constexpr const char* kBoeingLimits =
    R"({"approach_ias_1000_min":125.0,"approach_ias_1000_max":185.0,"approach_ias_500_min":120.0,)"
    R"("approach_ias_500_max":180.0,"approach_vs_1000_max_fpm":950.0,"approach_vs_500_max_fpm":750.0,)"
    R"("approach_flap_ratio_1000_min":0.5,"approach_flap_ratio_500_min":0.7,)"
    R"("approach_flap_index_1000_min":2,"approach_flap_index_500_min":3})";
// Expected both from the family table itself and from the route where a category hint of
// "Turboprop" picks that table.
constexpr const char* kTurbopropLimits =
    R"({"approach_ias_1000_min":95.0,"approach_ias_1000_max":155.0,"approach_ias_500_min":90.0,)"
    R"("approach_ias_500_max":145.0,"approach_vs_1000_max_fpm":900.0,"approach_vs_500_max_fpm":700.0,)"
    R"("approach_flap_ratio_1000_min":0.35,"approach_flap_ratio_500_min":0.55,)"
    R"("approach_flap_index_1000_min":1,"approach_flap_index_500_min":1})";

}  // namespace

// ---------------------------------------------------------------------------
// Vocabulary

TEST(HintVocabulary, HintTokens) {
  struct Row {
    const char* input;  // JSON text of the value
    const char* expected;
  };
  // Falsy values give an empty token, while 737 and true are turned into their text. For strings,
  // " Boeing 737-800 " is trimmed, lower-cased and has its blank and dash replaced, giving
  // "boeing_737_800". A run such as " -- " shrinks to one underscore, and underscores at the ends
  // are dropped, so "-" leaves nothing. In the last row one capital letter becomes two code
  // points, so lower-casing may lengthen the text.
  const Row rows[] = {
      {"null", ""},
      {"false", ""},
      {"0", ""},
      {"0.0", ""},
      {R"("")", ""},
      {R"(" Boeing 737-800 ")", "boeing_737_800"},
      {R"("A320 -- Family")", "a320_family"},
      {R"("__Zibo__")", "zibo"},
      {R"("-")", ""},
      {R"(" - ")", ""},
      {R"("N/A")", "n/a"},
      {R"("a\tb")", "a\tb"},  // inner white space other than a blank stays
      {"737", "737"},
      {"true", "true"},
      {R"("\u00a0GA\u001f")", "ga"},    // Unicode and 0x1C..0x1F white space trimmed
      {R"("\u00c0B-C")", "\u00e0b_c"},  // non-ASCII lower-casing
      {R"("\u0130STANBUL")", "i\u0307stanbul"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    // Going through the JSON parser makes 0 an integer, 0.0 a float and "" a string, so the empty
    // result is checked for each type separately.
    EXPECT_EQ(normalize_hint_token(parse_json(row.input)), row.expected);
  }
}

TEST(HintVocabulary, FamilyHintsAndCategories) {
  // Placeholder words mean that no hint was given, whatever their letter case. The last entries
  // contain nothing but separators or blanks and reach the same result because their token is
  // empty.
  for (const char* unknown : {"Unknown", "GENERIC", "N/A", "None", "null", "Default", "-", "", " _ "}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(normalize_family_hint(Json(unknown)), std::nullopt);
  }
  EXPECT_EQ(normalize_family_hint(Json("B777 Family")), "b777_family");
  // A trailing "family" is split off with an underscore even when it is written joined on. The
  // word alone stays as it is, since nothing precedes it, and "familyfamily" is split once, into
  // "family_family".
  EXPECT_EQ(normalize_family_hint(Json("B777family")), "b777_family");
  EXPECT_EQ(normalize_family_hint(Json("family")), "family");
  EXPECT_EQ(normalize_family_hint(Json("familyfamily")), "family_family");

  EXPECT_EQ(normalize_category(Json(" GA ")), "ga");
  EXPECT_EQ(normalize_category(Json("Airliner")), "airliner");
  EXPECT_EQ(normalize_category(Json("TURBOPROP")), "turboprop");
  // Trimming and lower-casing are the only leniency here. This phrase is no category word,
  // although the family rules tested below do map it to "ga".
  EXPECT_EQ(normalize_category(Json("general aviation")), std::nullopt);
  EXPECT_EQ(normalize_category(Json("unknown")), std::nullopt);
  EXPECT_EQ(normalize_category(Json(nullptr)), std::nullopt);
}

TEST(HintVocabulary, FamilyClassificationOfFreeText) {
  struct Row {
    const char* hint;
    std::optional<std::string> family;
    std::optional<std::string> category;
  };
  // A near miss must give no family rather than a guess. Some rules match a prefix: "A339" begins
  // with "a33" and is airbus, while "a359" fits no prefix. Whole names are matched too:
  // "inibuilds_a359" and "toliss" are known, but "toliss_a321" is not, so a known name at the
  // start of a longer one is not enough.
  const std::vector<Row> rows = {
      {"zibo", "boeing", "airliner"},
      {"B737-800", "boeing", "airliner"},    // prefix rule on "b737_800"
      {"b738", std::nullopt, std::nullopt},  // no Boeing rule covers it
      {"737", std::nullopt, std::nullopt},
      {"B757-200", "boeing", "airliner"},
      {"B777 Family", "boeing", "airliner"},
      {"B787", std::nullopt, std::nullopt},
      {"A339", "airbus", "airliner"},        // prefix "a33"
      {"a359", std::nullopt, std::nullopt},  // only "a350..." is a prefix
      {"A350-1000", "airbus", "airliner"},
      {"inibuilds_a359", "airbus", "airliner"},
      {"iniBuilds Airbus family", "airbus", "airliner"},
      {"toliss_a321", std::nullopt, std::nullopt},
      {"toliss", "airbus", "airliner"},
      {"A380", std::nullopt, std::nullopt},
      {"ATR 72-600", "turboprop", "turboprop"},
      {"atr72_76", "turboprop", "turboprop"},
      {"C172NG", "ga", "ga"},
      {"C208B Grand Caravan", "ga", "ga"},
      {"General Aviation", "ga", "ga"},
      {"Citation X", "business_jet", "airliner"},
      {"c750", "business_jet", "airliner"},
      {"md82", std::nullopt, std::nullopt},
      {"default", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hint);
    const auto family = family_from_value(Json(row.hint));
    EXPECT_EQ(family, row.family) << show(family);
    // The category follows from the family alone and the mapping is not one to one: boeing, airbus
    // and business_jet all give airliner. An absent family has to give an absent category.
    EXPECT_EQ(category_from_family(family), row.category);
  }
  EXPECT_EQ(category_from_family(std::string("Boeing")), std::nullopt);  // exact names only
}

TEST(HintVocabulary, FamilyLimitTables) {
  EXPECT_EQ(unicode_text(*family_limits(std::string("boeing"))), kBoeingLimits);
  EXPECT_EQ(unicode_text(*family_limits(std::string("turboprop"))), kTurbopropLimits);
  EXPECT_EQ(unicode_text(*family_limits(std::string("airbus"))),
            R"({"approach_ias_1000_min":125.0,"approach_ias_1000_max":175.0,"approach_ias_500_min":120.0,)"
            R"("approach_ias_500_max":170.0,"approach_vs_1000_max_fpm":900.0,"approach_vs_500_max_fpm":700.0,)"
            R"("approach_flap_ratio_1000_min":0.6,"approach_flap_ratio_500_min":0.75,)"
            R"("approach_flap_index_1000_min":2,"approach_flap_index_500_min":3})");
  EXPECT_EQ(unicode_text(*family_limits(std::string("ga"))),
            R"({"approach_ias_1000_min":60.0,"approach_ias_1000_max":130.0,"approach_ias_500_min":60.0,)"
            R"("approach_ias_500_max":130.0,"approach_vs_1000_max_fpm":800.0,"approach_vs_500_max_fpm":600.0,)"
            R"("approach_flap_ratio_1000_min":0.15,"approach_flap_ratio_500_min":0.25,)"
            R"("approach_flap_index_1000_min":1,"approach_flap_index_500_min":1})");
  // A valid family may have no table. This is why a "Citation X" family hint further down resolves
  // with null limits.
  EXPECT_EQ(family_limits(std::string("business_jet")), std::nullopt);
  EXPECT_EQ(family_limits(std::nullopt), std::nullopt);

  // Changes the returned table from 180.0 to 1.0, then asks again: the next caller must still get
  // 180.0.
  auto first = family_limits(std::string("boeing"));
  (*first)["approach_ias_500_max"] = 1.0;
  EXPECT_EQ(unicode_text(*family_limits(std::string("boeing"))), kBoeingLimits);  // the table is not shared
}

TEST(HintVocabulary, KnownProfileNames) {
  TempProfilesDir tmp;
  tmp.profile("custom", "{}");
  // Its name fits the *.json pattern, so a check of the name alone would take it for a profile.
  fs::create_directory(tmp.dir() / "folder.json");
  // The target is a profile that is accepted under its own name, so refusing "linked" can only be
  // due to the link.
  fs::create_symlink(tmp.dir() / "custom.json", tmp.dir() / "linked.json");
  // This file lies outside the loader's folder, and the "../outside" row expects that a name
  // cannot reach it.
  TempProfilesDir::write_at(tmp.root() / "outside.json", "{}");
  const ProfileLoader loader(tmp.dir());
  // The folder is never created, so a name accepted through this loader must come from the
  // built-in names or aliases.
  const ProfileLoader nowhere(tmp.root() / "missing");

  struct Row {
    Json value;
    const ProfileLoader* loader;
    std::optional<std::string> expected;
  };
  // Besides spelling variants, the rows cover names that must give an absent result instead of an
  // exception. The length 7 keeps the zero byte inside the string; without it the text would stop
  // at "cus". The 5000-character name is longer than common file systems allow for a file name.
  const std::vector<Row> rows = {
      {nullptr, &loader, std::nullopt},
      {"", &loader, std::nullopt},
      {"  ", &loader, std::nullopt},
      {"Zibo", &nowhere, "zibo"},  // built-in names need no file
      {"Citation X", &nowhere, "c750"},
      {"default", &nowhere, "default"},
      {742, &nowhere, "felis742"},  // an integer in its text form, through the alias table
      {"custom", &loader, "custom"},
      {" Custom.json ", &loader, "custom"},
      {"profiles/custom", &loader, "custom"},
      {"custom", &nowhere, std::nullopt},  // only the given loader's folder counts
      {"folder", &loader, std::nullopt},   // a folder named folder.json is no profile
      {"linked", &loader, std::nullopt},   // nor is a link
      {"../outside", &loader, std::nullopt},
      {std::string("cus\0tom", 7), &loader, std::nullopt},
      {std::string(5000, 'x'), &loader, std::nullopt},
  };
  for (const auto& row : rows) {
    // The cut to 40 characters keeps the 5000-character row from flooding the failure output.
    SCOPED_TRACE(unicode_text(row.value).substr(0, 40));
    EXPECT_EQ(known_profile_name(row.value, row.loader), row.expected);
  }
  // The name that was found through the temporary loader is unknown again without it, so nothing
  // from the lookups above may carry over.
  EXPECT_EQ(known_profile_name(Json("custom")), std::nullopt);  // default folder
}

TEST(XPlaneIdentity, AvailableCombinedAndHashing) {
  const XPlaneAircraftIdentity none;
  EXPECT_FALSE(none.available());
  EXPECT_EQ(none.combined(), "");

  // Fields left empty add nothing to the combined text, not even a blank: two filled fields give
  // "A320 Airbus A320" with single blanks between the words.
  const XPlaneAircraftIdentity a320{.icao = "A320", .ui_name = "Airbus A320"};
  EXPECT_TRUE(a320.available());
  EXPECT_EQ(a320.combined(), "A320 Airbus A320");
  const XPlaneAircraftIdentity all{"B738", "Zibo", "Boeing 737-800", "737-800 Zibo", "N737ZB", "b738.acf"};
  EXPECT_EQ(all.combined(), "B738 Zibo Boeing 737-800 737-800 Zibo N737ZB b738.acf");
  // The file name alone is enough to make an identity available.
  EXPECT_TRUE(XPlaneAircraftIdentity{.path_basename = "x.acf"}.available());

  std::unordered_set<XPlaneAircraftIdentity> seen{a320};
  EXPECT_TRUE(seen.contains(XPlaneAircraftIdentity{.icao = "A320", .ui_name = "Airbus A320"}));
  // The combined text of this identity equals that of the stored one, "A320 Airbus A320", but the
  // words sit in another field. Equality must therefore compare field by field and not the joined
  // text.
  EXPECT_FALSE(seen.contains(XPlaneAircraftIdentity{.icao = "A320", .description = "Airbus A320"}));
}

// ---------------------------------------------------------------------------
// Context resolution

class ProfileContextTest : public ::testing::Test {
 protected:
  // The profiles differ in what they lack: zibo has no limits, pmdg737 names no family, and custom
  // has a category outside the known words. In fenix the category is capitalised and the family
  // "A320" still has to be classified as airbus. The fixture is built anew for each test, so a
  // test may overwrite these files.
  void SetUp() override {
    tmp_.profile("fenix", R"({"category": "Airliner", "metadata": {"aircraft_family": "A320"},
                              "limits": {"approach_ias_500_max": 165}})");
    tmp_.profile("zibo", R"({"category": "airliner", "metadata": {"aircraft_family": "zibo"}})");
    tmp_.profile("pmdg737", R"({"category": "airliner", "limits": {"x": 1}})");
    tmp_.profile("custom", R"({"category": "glider"})");
    fs::create_directory(tmp_.dir() / "folder.json");
  }

  // Hints are taken by value so that the loader can be set on a private copy and table rows stay
  // const. Without this step the lookup would use the default folder instead of the temporary one.
  ResolvedProfileContext resolve(const Json& profile, ProfileContextHints hints = {}) const {
    hints.loader = &loader_;
    return resolve_profile_context(profile, hints);
  }

  // Must stay declared before loader_: members are initialised in declaration order, and loader_
  // is built from this folder's path.
  TempProfilesDir tmp_;
  ProfileLoader loader_{tmp_.dir()};
};

TEST_F(ProfileContextTest, ProfileRecordRoute) {
  const AircraftProfile fenix{" Fenix A320 ",
                              "Airliner",
                              {},
                              parse_json(R"({"approach_ias_500_max": 165})"),
                              parse_json(R"({"aircraft_family": "A320"})"),
                              Json::object()};
  // The record's own metadata decides the family: "A320" gives airbus although the hint says
  // boeing. The context holds the normalised category "airliner" and the trimmed name, while the
  // embedded profile keeps " Fenix A320 " and "Airliner" exactly as given.
  auto ctx = resolve_profile_context(fenix, {.family_hint = "boeing", .loader = &loader_});
  EXPECT_EQ(unicode_text(ctx.to_dict()),
            R"({"resolved":true,"source":"aircraft_profile_object","category":"airliner","profile_name":"Fenix A320",)"
            R"("family":"airbus","profile":{"name":" Fenix A320 ","category":"Airliner","disabled_checks":[],)"
            R"("limits":{"approach_ias_500_max":165},"metadata":{"aircraft_family":"A320"},"behavior_hints":{}},)"
            R"("limits":{"approach_ias_500_max":165},"hint_label":"Fenix A320"})");
  EXPECT_EQ(ctx.profile, fenix);

  // The loader's default category: not resolved, yet the profile and its limits are carried; hints ignored.
  const AircraftProfile unknown{"  ", "unknown", {}, parse_json(R"({"a": 1})"), Json::object(), Json::object()};
  ctx = resolve_profile_context(unknown, {.family_hint = "boeing", .category_hint = "ga", .loader = &loader_});
  EXPECT_FALSE(ctx.resolved);
  EXPECT_EQ(ctx.source, "aircraft_profile_object");
  EXPECT_EQ(ctx.category, "unknown");
  // A name of blanks trims to nothing and is then reported as absent, not as an empty string; the
  // label follows it.
  EXPECT_EQ(ctx.profile_name, std::nullopt);
  EXPECT_EQ(ctx.hint_label, std::nullopt);
  EXPECT_EQ(ctx.family, std::nullopt);
  EXPECT_EQ(unicode_text(*ctx.limits), R"({"a":1})");
}

TEST_F(ProfileContextTest, RoutesFromValuesAndHints) {
  struct Row {
    const char* name;
    // Null here means that no profile was given, which leaves the decision to the hints.
    Json profile;
    // Rows leave the loader unset, because resolve() fills it in for each call.
    ProfileContextHints hints;
    // Null limits mean that no table is known, while {} is a table that was given but is empty.
    // The two must not be merged: an inline mapping with {} keeps its inline source, though it
    // stays unresolved.
    std::string expected;
  };
  // String objects are needed because the rows join this text to literals with +, which two plain
  // char pointers do not support.
  const std::string boeing_limits = kBoeingLimits;
  const std::string turboprop_limits = kTurbopropLimits;
  // Where inputs compete, the rows fix the winner: an explicit profile over a profile hint, an
  // explicit category over a category hint, and a family hint over a category hint. An inline
  // "family" hides "aircraft_family" even when it is not recognised, so "xyz" leaves the category
  // to decide. A mapping needs a category or limits to count as inline. An explicit "Turboprop"
  // carries no limits, whereas the same word as a category hint brings the turboprop table.
  const std::vector<Row> rows = {
      {"nothing at all",
       nullptr,
       {},
       R"({"resolved":false,"source":"unresolved","category":"unknown","profile_name":null,"family":null,"profile":null,"limits":null,"hint_label":null})"},
      {"inline: category only",
       parse_json(R"({"category": "GA"})"),
       {},
       R"({"resolved":true,"source":"inline_profile_mapping","category":"ga","profile_name":null,"family":"ga","profile":null,"limits":null,"hint_label":"GA"})"},
      {"inline: family entry",
       parse_json(R"({"name": "My Jet", "category": "airliner", "family": "Citation X"})"),
       {},
       R"({"resolved":true,"source":"inline_profile_mapping","category":"airliner","profile_name":"My Jet","family":"business_jet","profile":null,"limits":null,"hint_label":"My Jet"})"},
      {"inline: family hides aircraft_family, category decides",
       parse_json(R"({"category": "turboprop", "family": "xyz", "aircraft_family": "boeing"})"),
       {},
       R"({"resolved":true,"source":"inline_profile_mapping","category":"turboprop","profile_name":null,"family":"turboprop","profile":null,"limits":null,"hint_label":"turboprop"})"},
      {"inline: aircraft_family when no family",
       parse_json(R"({"category": "airliner", "aircraft_family": "A321"})"),
       {},
       R"({"resolved":true,"source":"inline_profile_mapping","category":"airliner","profile_name":null,"family":"airbus","profile":null,"limits":null,"hint_label":"airliner"})"},
      {"inline: empty limits only",
       parse_json(R"({"limits": {}})"),
       {},
       R"({"resolved":false,"source":"inline_profile_mapping","category":"unknown","profile_name":null,"family":null,"profile":null,"limits":{},"hint_label":null})"},
      {"inline: blank name labels nothing",
       parse_json(R"({"name": "  ", "category": "jet", "limits": {"a": 1}})"),
       {},
       R"({"resolved":false,"source":"inline_profile_mapping","category":"unknown","profile_name":null,"family":null,"profile":null,"limits":{"a":1},"hint_label":null})"},
      {"mapping without category or limits",
       parse_json(R"({"family": "boeing"})"),
       {},
       R"({"resolved":false,"source":"unresolved","category":"unknown","profile_name":null,"family":null,"profile":null,"limits":null,"hint_label":"{'family': 'boeing'}"})"},
      {"explicit profile",
       " FENIX ",
       {},
       R"({"resolved":true,"source":"explicit_profile","category":"airliner","profile_name":"fenix","family":"airbus",)"
       R"("profile":{"name":"fenix","category":"Airliner","disabled_checks":[],"limits":{"approach_ias_500_max":165},)"
       R"("metadata":{"aircraft_family":"A320"},"behavior_hints":{}},"limits":{"approach_ias_500_max":165},"hint_label":"FENIX"})"},
      {"explicit profile beats the detected one",
       "Zibo",
       {.profile_hint = "pmdg737"},
       R"({"resolved":true,"source":"explicit_profile","category":"airliner","profile_name":"zibo","family":"boeing",)"
       R"("profile":{"name":"zibo","category":"airliner","disabled_checks":[],"limits":{},"metadata":{"aircraft_family":"zibo"},)"
       R"("behavior_hints":{}},"limits":{},"hint_label":"Zibo"})"},
      {"detected profile through an alias",
       nullptr,
       {.profile_hint = "PMDG 737 NG3"},
       R"({"resolved":true,"source":"detected_profile_hint","category":"airliner","profile_name":"pmdg737","family":null,)"
       R"("profile":{"name":"pmdg737","category":"airliner","disabled_checks":[],"limits":{"x":1},"metadata":{},)"
       R"("behavior_hints":{}},"limits":{"x":1},"hint_label":"PMDG 737 NG3"})"},
      {"installed custom profile with an odd category",
       "custom",
       {},
       R"({"resolved":false,"source":"explicit_profile","category":"unknown","profile_name":"custom","family":null,)"
       R"("profile":{"name":"custom","category":"glider","disabled_checks":[],"limits":{},"metadata":{},"behavior_hints":{}},)"
       R"("limits":{},"hint_label":"custom"})"},
      {"explicit category",
       "Turboprop",
       {},
       R"({"resolved":true,"source":"explicit_category","category":"turboprop","profile_name":null,"family":"turboprop","profile":null,"limits":null,"hint_label":"Turboprop"})"},
      {"explicit category beats a category hint",
       "ga",
       {.category_hint = "airliner"},
       R"({"resolved":true,"source":"explicit_category","category":"ga","profile_name":null,"family":"ga","profile":null,"limits":null,"hint_label":"ga"})"},
      {"family hint",
       nullptr,
       {.family_hint = "B737-800"},
       (R"({"resolved":true,"source":"family_hint:boeing","category":"airliner","profile_name":null,"family":"boeing","profile":null,"limits":)" +
        boeing_limits + R"(,"hint_label":"B737-800"})")},
      {"family hint of a business jet",
       nullptr,
       {.family_hint = "Citation X"},
       R"({"resolved":true,"source":"family_hint:business_jet","category":"airliner","profile_name":null,"family":"business_jet","profile":null,"limits":null,"hint_label":"Citation X"})"},
      {"family hint beats a category hint",
       nullptr,
       {.family_hint = "boeing", .category_hint = "ga"},
       (R"({"resolved":true,"source":"family_hint:boeing","category":"airliner","profile_name":null,"family":"boeing","profile":null,"limits":)" +
        boeing_limits + R"(,"hint_label":"boeing"})")},
      {"category hint with a family table",
       nullptr,
       {.category_hint = "Turboprop"},
       (R"({"resolved":true,"source":"detected_category","category":"turboprop","profile_name":null,"family":"turboprop","profile":null,"limits":)" +
        turboprop_limits + R"(,"hint_label":"Turboprop"})")},
      {"category hint without one",
       nullptr,
       {.category_hint = "airliner"},
       R"({"resolved":true,"source":"detected_category","category":"airliner","profile_name":null,"family":null,"profile":null,"limits":null,"hint_label":"airliner"})"},
      {"nothing usable: label of the profile hint",
       nullptr,
       {.profile_hint = "xyz", .family_hint = "unknown", .category_hint = "jet"},
       R"({"resolved":false,"source":"unresolved","category":"unknown","profile_name":null,"family":null,"profile":null,"limits":null,"hint_label":"xyz"})"},
      {"nothing usable: falsy values are not given",
       false,
       {.profile_hint = 0, .category_hint = " jet "},
       R"({"resolved":false,"source":"unresolved","category":"unknown","profile_name":null,"family":null,"profile":null,"limits":null,"hint_label":"jet"})"},
      {"a folder named like a profile",
       "folder",
       {},
       R"({"resolved":false,"source":"unresolved","category":"unknown","profile_name":null,"family":null,"profile":null,"limits":null,"hint_label":"folder"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The label keeps the caller's spelling, trimmed: " FENIX " is labelled "FENIX" while the
    // profile name is "fenix". When nothing resolves, falsy inputs are passed over, so false and 0
    // give way to " jet " and the label is "jet".
    EXPECT_EQ(unicode_text(resolve(row.profile, row.hints).to_dict()), row.expected);
  }
}

TEST_F(ProfileContextTest, LoadFailuresOfANamedProfileEndTheCall) {
  // "default" is known without a file, so its missing file fails instead of falling back.
  EXPECT_THROW((void)resolve("default", {.category_hint = "airliner"}), ProfileReadError);
  // This is valid JSON with a list at the top, so the failure concerns the type and not the
  // syntax. The category hint would resolve by itself, but it must not hide a named profile that
  // is broken.
  tmp_.profile("zibo", "[1]");
  EXPECT_THROW((void)resolve(nullptr, {.profile_hint = "zibo", .category_hint = "airliner"}), ProfileTypeError);
}

// Uses no temporary folder: each name is loaded from the default one, so editing an installed
// profile can change the outcome.
TEST(ProfileContext, ShippedOverlaysResolveToTheirFamilies) {
  struct Row {
    const char* profile;
    const char* category;
    std::optional<std::string> family;
  };
  // An absent family occurs here only beside the airliner category. That word alone points to no
  // family, while "ga" and "turboprop" each name one, as the routes above show.
  const std::vector<Row> rows = {
      {"zibo", "airliner", "boeing"},
      {"levelup", "airliner", "boeing"},
      {"toliss", "airliner", "airbus"},
      {"toliss_a339", "airliner", "airbus"},
      {"c750", "airliner", "business_jet"},
      {"airfoillabs_b350", "turboprop", "turboprop"},
      {"airfoillabs_c172ng", "ga", "ga"},
      {"md82", "airliner", std::nullopt},
      {"md83", "airliner", std::nullopt},
      {"ff757", "airliner", "boeing"},
      {"ff767", "airliner", "boeing"},
      {"ff777", "airliner", "boeing"},
      {"felis742", "airliner", "boeing"},
      {"felis_tu154", "airliner", std::nullopt},
      {"xcrafts_e170", "airliner", std::nullopt},
      {"atr76", "turboprop", "turboprop"},
      {"fenix", "airliner", "airbus"},
      {"fbw_a32nx", "airliner", "airbus"},
      {"a2a_pa24", "ga", "ga"},
      {"inibuilds", "airliner", "airbus"},
      {"inibuilds_a359", "airliner", "airbus"},
      {"pmdg737", "airliner", "boeing"},
      {"pmdg777", "airliner", "boeing"},
      {"fslabs", "airliner", "airbus"},
      {"fslabs_a321", "airliner", "airbus"},
  };
  // Ties the table to the loader's own list, so adding an overlay name there fails here until a
  // row with its expected family is added.
  ASSERT_EQ(rows.size(), ProfileLoader::OVERLAY_PROFILE_NAMES.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.profile);
    const auto ctx = resolve_profile_context(Json(row.profile));
    EXPECT_EQ(ctx.source, "explicit_profile");
    EXPECT_TRUE(ctx.resolved);
    EXPECT_EQ(ctx.category, row.category);
    EXPECT_EQ(ctx.family, row.family) << show(ctx.family);
    // Stops the test before the next line would dereference an empty optional.
    ASSERT_TRUE(ctx.limits.has_value());
    // The explicit route takes limits from the profile as loaded, not from the family table; zibo
    // with {} in the routes test shows this. Overlays without a family table, such as c750, must
    // therefore bring this entry themselves.
    EXPECT_TRUE(ctx.limits->contains("approach_vs_500_max_fpm"));
  }
}

// ---------------------------------------------------------------------------
// Inventory

TEST(ProfileInventoryTest, ListsRegularProfileFilesOnly) {
  TempProfilesDir tmp;
  // Mixes three overlay names and a base profile with "default" and "custom", which belong to
  // neither group and must show up in the full list alone.
  for (auto name : {"zibo", "levelup", "felis742", "base_ga", "default", "custom"}) tmp.profile(name, "{}");
  tmp.write("Zibo.json", "{}");   // letter case counts: not the overlay "zibo"
  tmp.write("FENIX.JSON", "{}");  // not a *.json name on this platform
  tmp.write("notes.txt", "x");
  tmp.write(".json", "{}");  // no name at all
  // This entry and the link below carry real overlay names, so listing by name without checking
  // the file type would add "fenix" and "fbw_a32nx" to the overlays.
  fs::create_directory(tmp.dir() / "fenix.json");
  fs::create_symlink(tmp.dir() / "zibo.json", tmp.dir() / "fbw_a32nx.json");
  fs::create_directory(tmp.dir() / "sub");
  // An overlay name one folder down must stay out, since the listing does not descend into
  // subfolders.
  TempProfilesDir::write_at(tmp.dir() / "sub" / "pmdg737.json", "{}");
  const ProfileLoader loader(tmp.dir());

  const auto inventory = profile_inventory(&loader);
  // The orders differ on purpose of the check: overlays come in a fixed order, with "zibo" before
  // "levelup", while repo_profiles is sorted by character code, which puts "Zibo" ahead of
  // "base_ga". A name may appear in several groups, as "felis742" does.
  EXPECT_EQ(
      unicode_text(inventory.to_dict()),
      R"({"base_profiles":["base_ga"],"overlay_profiles":["zibo","levelup","felis742"],)"
      R"("special_cases":["felis742"],"repo_profiles":["Zibo","base_ga","custom","default","felis742","levelup","zibo"]})");

  // A folder that does not exist gives the same empty inventory as an existing empty one, and no
  // exception.
  const ProfileLoader missing(tmp.root() / "nope");
  EXPECT_EQ(profile_inventory(&missing), ProfileInventory{});
  fs::create_directory(tmp.root() / "empty");
  const ProfileLoader empty(tmp.root() / "empty");
  EXPECT_EQ(profile_inventory(&empty), ProfileInventory{});
}

TEST(ProfileInventoryTest, ShippedInventory) {
  const auto inventory = profile_inventory();
  EXPECT_EQ(inventory.base_profiles, (std::vector<std::string>{"base_airliner", "base_turboprop", "base_ga"}));
  // Compares order as well as content: the installed overlays must follow the loader's list, and
  // each listed name needs its file.
  EXPECT_EQ(inventory.overlay_profiles, std::vector<std::string>(ProfileLoader::OVERLAY_PROFILE_NAMES.begin(),
                                                                 ProfileLoader::OVERLAY_PROFILE_NAMES.end()));
  // These names are also overlays, but here they come in alphabetical order and not in the order
  // of the loader's list.
  EXPECT_EQ(inventory.special_cases,
            (std::vector<std::string>{"a2a_pa24", "airfoillabs_b350", "airfoillabs_c172ng", "felis742", "felis_tu154",
                                      "fslabs", "fslabs_a321", "inibuilds", "inibuilds_a359", "xcrafts_e170"}));
  // The 25 overlays and three base profiles make 28, so exactly one further profile is expected in
  // the folder. Installing or removing a profile means changing this number.
  EXPECT_EQ(inventory.repo_profiles.size(), 29u);
  EXPECT_TRUE(std::is_sorted(inventory.repo_profiles.begin(), inventory.repo_profiles.end()));
}
