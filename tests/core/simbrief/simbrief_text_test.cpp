/*
 * Pins the text rules for SimBrief values, mostly with tables of input and expected result: the
 * first value with text, status words, plan ids, PDF links and runway names. The link functions
 * belong together: normalize_simbrief_ofp_url completes short forms, is_allowed_simbrief_ofp_url
 * takes short forms too and judges host and path, and safe_simbrief_url_parts names host and file
 * only for a link that passes. The tests share no state, so a row can be added or moved freely.
 */
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {
namespace {

using Text = std::optional<std::string>;

TEST(SimbriefText, FirstNonEmptyTextTakesTheFirstValueWithText) {
  // Null and blank values are passed over, and the winner comes back trimmed: " abc " gives "abc",
  // and "later" is not reached.
  EXPECT_EQ(first_non_empty_text(Json(nullptr), Json(""), Json("   "), Json(" abc "), Json("later")), Text("abc"));
  EXPECT_EQ(first_non_empty_text(Json(nullptr), Json(" \t ")), std::nullopt);
  EXPECT_EQ(first_non_empty_text(), std::nullopt);
  // Zero and false are empty values; other numbers give their text.
  EXPECT_EQ(first_non_empty_text(Json(0), Json(false), Json(7)), Text("7"));
  // Strings, optionals and literals can be mixed in one call, and an empty optional is passed over
  // like a blank text.
  EXPECT_EQ(first_non_empty_text(std::string(" "), Text{}, Text(" b "), "c"), Text("b"));
  // Unicode white space is trimmed too.
  EXPECT_EQ(first_non_empty_text("\u3000x\u00a0"), Text("x"));
}

// Case and outer blanks do not matter. A value outside the vocabulary, such as "attached" or the
// number 1, falls back to missing instead of failing or passing through.
TEST(SimbriefText, StatusVocabulary) {
  const std::pair<Json, const char*> rows[] = {
      {Json("  LINKED "), "linked"}, {Json("Partial"), "partial"}, {Json("failed"), "failed"},
      {Json("missing"), "missing"},  {Json(nullptr), "missing"},   {Json(""), "missing"},
      {Json("attached"), "missing"}, {Json(1), "missing"},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(normalize_simbrief_status(value), expected) << value.dump();
}

// The second member tells a refused id from an absent one. Blank and null give no id and false; a
// text with a forbidden character, or with more than 32 code points, gives no id and true. An
// overlong id is refused whole, not cut to length.
TEST(SimbriefText, OfpIdKeepsLettersDigitsAndDashesWithTheirCase) {
  const std::string thirty_two(32, 'a');
  std::string omegas;
  // An omega takes two bytes in UTF-8, so this makes 32 code points in 64 bytes. It has to pass
  // and one more must not, which a limit counted in bytes would get wrong.
  for (int i = 0; i < 32; ++i) omegas += "ω";
  const std::pair<Json, SimbriefOfpId> rows[] = {
      {Json("   "), {std::nullopt, false}},
      {Json(nullptr), {std::nullopt, false}},
      {Json(thirty_two), {thirty_two, false}},
      {Json(thirty_two + "b"), {std::nullopt, true}},
      {Json(" 1700000000_Ab-c "), {"1700000000_Ab-c", false}},
      {Json("12 34"), {std::nullopt, true}},
      {Json("12.34"), {std::nullopt, true}},
      {Json("12/34"), {std::nullopt, true}},
      {Json(123456), {"123456", false}},
      // Letters and digits of other scripts count; 32 code points of them are more bytes.
      {Json("Ωμέγα٣"), {"Ωμέγα٣", false}},
      {Json(omegas), {omegas, false}},
      {Json(omegas + "ω"), {std::nullopt, true}},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(normalize_simbrief_ofp_id(value), expected) << value.dump();
}

TEST(SimbriefText, OfpLinkNormalisation) {
  const std::pair<const char*, Text> rows[] = {
      {"  ", std::nullopt},
      {"KLAXKSFO.PDF", "https://www.simbrief.com/ofp/flightplans/KLAXKSFO.PDF"},
      {"/ofp/flightplans/KLAXKSFO_PDF_1.pdf", "https://www.simbrief.com/ofp/flightplans/KLAXKSFO_PDF_1.pdf"},
      {"//www.simbrief.com/ofp/a.pdf", "https://www.simbrief.com/ofp/a.pdf"},
      {"WWW.SimBrief.com/ofp/a.pdf", "https://WWW.SimBrief.com/ofp/a.pdf"},
      {"SimBrief.com/ofp/a.pdf", "https://www.SimBrief.com/ofp/a.pdf"},
      {"http://www.simbrief.com/ofp/a.pdf", "http://www.simbrief.com/ofp/a.pdf"},
      {"cdn.simbrief.com/ofp/a.pdf", "https://cdn.simbrief.com/ofp/a.pdf"},
      // A first segment with "_" or a blank, or one naming a PDF, is a path on the site.
      {"ofp_dir.x/a.pdf", "https://www.simbrief.com/ofp_dir.x/a.pdf"},
      {"my dir.x/a.pdf", "https://www.simbrief.com/my dir.x/a.pdf"},
      {"plan.pdf/view", "https://www.simbrief.com/plan.pdf/view"},
      {"ofp/flightplans/../../api/x.pdf", "https://www.simbrief.com/api/x.pdf"},
      {"mailto:ops", "mailto:ops"},
  };
  // Normalising does not judge the link. In ofp/flightplans/../../api/x.pdf the two steps up
  // cancel both folders and leave /api/x.pdf, outside /ofp/, and mailto:ops comes back as it is;
  // the policy check decides on such results.
  for (const auto& [value, expected] : rows) EXPECT_EQ(normalize_simbrief_ofp_url(Json(value)), expected) << value;
}

// The host is compared without regard to case and may have a final dot or a port, but
// evilsimbrief.com fails although it ends in the same letters. The path does depend on case, so
// /OFP/ fails. User info before the host is refused even when it is empty.
TEST(SimbriefText, OfpLinkPolicy) {
  // White space around the value is trimmed first, but a tab or line break inside refuses the
  // link, even in the query. Dot segments are refused in plain, percent-encoded and backslash
  // form, while a..b is an ordinary name and passes.
  const std::pair<const char*, bool> rows[] = {
      {"https://www.simbrief.com/ofp/flightplans/KLAXKSFO.pdf", true},
      {"http://www.simbrief.com/ofp/flightplans/KLAXKSFO.pdf", true},
      {"https://WWW.SIMBRIEF.COM/ofp/flightplans/KLAXKSFO.pdf", true},
      {"https://www.simbrief.com./ofp/flightplans/KLAXKSFO.pdf", true},
      {"https://simbrief.com:8443/ofp/flightplans/KLAXKSFO.pdf", true},
      {"KLAXKSFO.pdf", true},
      {" \tKLAXKSFO.pdf\n", true},
      {"https://www.example.com/ofp/flightplans/KLAXKSFO.pdf", false},
      {"https://evilsimbrief.com/ofp/flightplans/KLAXKSFO.pdf", false},
      {"https://www.simbrief.com.example.com/ofp/a.pdf", false},
      {"https://pilot:pw@www.simbrief.com/ofp/a.pdf", false},
      {"https://@www.simbrief.com/ofp/a.pdf", false},
      {"https://www.simbrief.com/OFP/flightplans/a.pdf", false},
      {"https://www.simbrief.com/api/xml.fetcher.php", false},
      {"https://www.simbrief.com/ofp/../api/a.pdf", false},
      {"https://www.simbrief.com/ofp/a\t.pdf", false},
      {"https://www.simbrief.com/ofp/a.pdf?x=\n1", false},
      {"ftp://www.simbrief.com/ofp/a.pdf", false},
      {"https://[www.simbrief.com/ofp/a.pdf", false},
      {"https://[zz::1]/ofp/a.pdf", false},
      {"//www.simbrief.com]/ofp/a.pdf", false},
      // What a browser reads as another host, or as a path out of /ofp/.
      {"https://evil.example\\.simbrief.com/ofp/a.pdf", false},
      {"https://evil.example%2f.simbrief.com/ofp/a.pdf", false},
      {"https://evil.example;.simbrief.com/ofp/a.pdf", false},
      {"//    uww.0iuwwRW.simbrieuww.1iuww.simbrief.com/ofp/mbrief.cpdf", false},
      {"https://www.simbrief.com /ofp/a.pdf", false},
      {"https://www.simbrief.com/ofp/..\\api/a.pdf", false},
      {"https://www.simbrief.com/ofp/%2E%2e/api/a.pdf", false},
      {"https://www.simbrief.com/ofp/..", false},
      {"https://www.simbrief.com/ofp/./a.pdf", false},
      {"https://www.simbrief.com/ofp/a..b/c.pdf", true},
      {"", false},
  };
  for (const auto& [value, allowed] : rows) EXPECT_EQ(is_allowed_simbrief_ofp_url(Json(value)), allowed) << value;
  EXPECT_FALSE(is_allowed_simbrief_ofp_url(Json(nullptr)));
}

TEST(SimbriefText, SafeUrlPartsNameOnlyAllowedLinks) {
  // The host is put in lower case and keeps its final dot; the file name keeps its case and loses
  // the query.
  EXPECT_EQ(safe_simbrief_url_parts(Json("https://WWW.SimBrief.com./ofp/flightplans/KLAXKSFO.pdf?t=1")),
            (SimbriefUrlParts{"www.simbrief.com.", "KLAXKSFO.pdf"}));
  // The path ends in a slash, so there is a host to name but no file.
  EXPECT_EQ(safe_simbrief_url_parts(Json("https://www.simbrief.com/ofp/flightplans/")),
            (SimbriefUrlParts{"www.simbrief.com", std::nullopt}));
  // A refused link gives neither part, not even its host.
  EXPECT_EQ(safe_simbrief_url_parts(Json("https://www.example.com/ofp/a.pdf")), SimbriefUrlParts{});
  EXPECT_EQ(safe_simbrief_url_parts(Json("https://[::1/ofp/a.pdf")), SimbriefUrlParts{});
}

// A leading RWY or RW is dropped, and of two names the first counts: 36R/18L gives 36R. A lone
// digit is padded, 9 to 09, but with a side letter it is not: rw9l gives 9L. The X in 27X is
// dropped. The range is not checked, so 00 and 37 pass, and digits of another script become ASCII
// ones.
TEST(SimbriefText, RunwayDesignators) {
  const std::pair<Json, Text> rows[] = {
      {Json("RWY 09L"), "09L"}, {Json("rw9l"), "9L"},     {Json("9"), "09"},        {Json(9), "09"},
      {Json("27X"), "27"},      {Json("36R/18L"), "36R"}, {Json("00"), "00"},       {Json("37"), "37"},
      {Json("RWY"), std::nullopt}, {Json("   "), std::nullopt}, {Json("27 L"), "27L"}, {Json(" 04c "), "04C"},
      {Json("ABC"), "ABC"},     {Json("٠٩R"), "09R"},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(normalize_runway_name(value), expected) << value.dump();
}

}  // namespace
}  // namespace flyvane_v2::core
