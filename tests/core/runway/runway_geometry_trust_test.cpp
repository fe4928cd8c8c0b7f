// Designators, primitives, sanitising and the MSFS end-mapping evidence.
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::parse_json;

// Each row runs a designator through normalising and pairing. The pair adds or takes 18 to stay
// within 1 to 36 and swaps L with R while C stays, so 09L gives 27R and 36C gives 18C.
TEST(RunwayDesignators, NormaliseAndPairExactly) {
  struct Case {
    const char* input;  // JSON
    // A nullptr here and in reciprocal means that the call must return no designator.
    const char* normalized;
    const char* reciprocal;
  };
  // The input type matters as well as the text: the integer 27 is read, but the real 36.0, the
  // integer 0 and false give nothing. "RWY036" is read as 36, yet a bare "009" is refused.
  const Case cases[] = {
      {R"("09L")", "09L", "27R"},       {R"("09l")", "09L", "27R"},        {R"("RWY 09L")", "09L", "27R"},
      {R"("9")", "09", "27"},           {R"("1")", "01", "19"},            {R"("10")", "10", "28"},
      {R"("19")", "19", "01"},          {R"("36C")", "36C", "18C"},        {R"("18C")", "18C", "36C"},
      {R"("04R")", "04R", "22L"},       {R"("rwy_18c")", "18C", "36C"},    {R"("RUNWAY-27R")", "27R", "09L"},
      {R"("RW36")", "36", "18"},        {R"("RUNWAY9")", "09", "27"},      {R"("RWY036")", "36", "18"},
      {R"(" 05r ")", "05R", "23L"},     {"27", "27", "09"},                {R"("")", nullptr, nullptr},
      {"null", nullptr, nullptr},       {R"("0")", nullptr, nullptr},      {R"("00")", nullptr, nullptr},
      {R"("37")", nullptr, nullptr},    {R"("360")", nullptr, nullptr},    {R"("009")", nullptr, nullptr},
      {R"("09X")", nullptr, nullptr},   {R"("09LL")", nullptr, nullptr},   {R"("R09")", nullptr, nullptr},
      {R"("RWY")", nullptr, nullptr},   {R"("09L/27R")", nullptr, nullptr}, {R"("36.0")", nullptr, nullptr},
      {"36.0", nullptr, nullptr},       {"0", nullptr, nullptr},           {"false", nullptr, nullptr},
  };
  // Turns an absent optional into a visible word, so both outcomes go through one string
  // comparison and a failure prints readable text.
  const auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("<absent>"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Json input = parse_json(c.input);
    EXPECT_EQ(text(normalize_runway_ident(input)), c.normalized ? c.normalized : "<absent>");
    const auto reciprocal = reciprocal_runway_ident(input);
    EXPECT_EQ(text(reciprocal), c.reciprocal ? c.reciprocal : "<absent>");
    // Pairing twice must lead back to the normalised form, not to the raw input: "9" becomes 27
    // and then "09".
    if (reciprocal) {
      EXPECT_EQ(reciprocal_runway_ident(Json(*reciprocal)), normalize_runway_ident(input));
    }
  }
}

// Covers the text helpers. Some of them shorten or mask a value and still return it, others refuse
// it entirely, and a caller has to know which kind it is using.
TEST(RunwayTrustPrimitives, TextsAreBoundedAndRedacted) {
  using namespace trust;
  // A token is lower-cased, its inner blanks become underscores and punctuation at its edges is
  // stripped. Text made of nothing but hyphens therefore ends up empty.
  EXPECT_EQ(token(Json("MSFS Facility Data")), "msfs_facility_data");
  EXPECT_EQ(token(Json("..Status!!")), "status");
  EXPECT_EQ(token(Json("--")), "");
  // A file path anywhere in the text replaces the whole token with "redacted"; the words around it
  // are not kept.
  EXPECT_EQ(token(Json("see C:\\Users\\pilot\\x.txt")), "redacted");
  // Long text is cut to 128 characters rather than refused.
  EXPECT_EQ(token(Json(std::string(300, 'A'))), std::string(128, 'a'));
  EXPECT_EQ(token(Json()), "");
  EXPECT_EQ(bounded_text(Json(std::string(200, 'x')), 96), std::string(96, 'x'));
  // bounded_text marks a path with its own placeholder, which differs from the one token uses.
  EXPECT_EQ(bounded_text(Json("/home/pilot/file"), 96), "[PATH]");
  EXPECT_EQ(icao(Json(" eddf ")), "EDDF");
  EXPECT_EQ(icao(Json("ED-DF")), "EDDF");
  EXPECT_EQ(icao(Json("K1G4")), "K1G4");
  // Two characters are too few and nine too many. "xxxx" has a fitting length and is still
  // refused, and so are the JSON values null, 0 and false.
  for (const char* bad : {R"("ED")", R"("ABCDEFGHI")", R"("xxxx")", "null", "0", "false"}) {
    EXPECT_FALSE(icao(parse_json(bad))) << bad;
  }
  // A fingerprint is trimmed and lower-cased. Sixteen hexadecimal digits are enough, while 15 or
  // 65 characters, or a single "g", give nothing instead of a repaired value.
  EXPECT_EQ(safe_fingerprint(Json("  ABCDEF0123456789 ")), "abcdef0123456789");
  EXPECT_FALSE(safe_fingerprint(Json(std::string(15, 'a'))));
  EXPECT_FALSE(safe_fingerprint(Json(std::string(65, 'a'))));
  EXPECT_FALSE(safe_fingerprint(Json("abcdef012345678g")));
  // An overlong identifier is cut to the limit passed in, but one holding a mail address is
  // dropped completely.
  EXPECT_EQ(safe_identifier(Json(std::string(100, 'r')), 64), std::string(64, 'r'));
  EXPECT_FALSE(safe_identifier(Json("mail pilot@example.com"), 64));
  EXPECT_FALSE(safe_identifier(Json("   "), 64));
  // A number is accepted as its decimal text, except that 0 counts as no identifier.
  EXPECT_EQ(safe_identifier(Json(7), 64), "7");
  EXPECT_FALSE(safe_identifier(Json(0), 64));
}

TEST(RunwayTrustPrimitives, NumbersCoordinatesAndHeadings) {
  using namespace trust;
  // Numeric text is read with or without blanks around it, and true counts as 1.0.
  EXPECT_EQ(finite(Json("12.5")), 12.5);
  EXPECT_EQ(finite(Json(" 7 ")), 7.0);
  EXPECT_EQ(finite(Json(true)), 1.0);
  // These have no finite reading: spelled-out nan and inf, containers, null, plain words, and
  // digits grouped with an underscore.
  for (const char* none : {R"("nan")", R"("inf")", R"({"a":1})", "[1]", R"("1_0")", "null", R"("x")"}) {
    EXPECT_FALSE(finite(parse_json(none))) << none;
  }
  // Four hundred nines exceed the range of a double (about 1.8e308), so the number is absent
  // instead of infinite.
  EXPECT_FALSE(finite(parse_json(std::string(400, '9'))));
  // coordinate asks just for two readable numbers, and the range is a separate step. A latitude of
  // 91 therefore passes here and fails in valid_coordinate on the next line.
  EXPECT_TRUE(coordinate(Json(91), Json(0)));
  EXPECT_FALSE(valid_coordinate(coordinate(Json(91), Json(0))));
  // The limits themselves, 90 degrees of latitude and 180 of longitude, are still valid.
  EXPECT_TRUE(valid_coordinate(Coordinate{-90.0, 180.0}));
  EXPECT_EQ(valid_pair(std::nullopt, std::nullopt), "missing");
  EXPECT_EQ(valid_pair(Coordinate{0, 0}, std::nullopt), "partial");
  // One degree on a sphere of radius 6371000 m is about 111194.9 m, so the two ends lie 0.5 m
  // apart here and 2 m apart in the next check. The shorter distance is too small to define a
  // runway axis.
  EXPECT_EQ(valid_pair(Coordinate{0, 0}, Coordinate{0, 0.5 / 111194.9}), "endpoint_degenerate");
  EXPECT_EQ(valid_pair(Coordinate{0, 0}, Coordinate{0, 2.0 / 111194.9}), "valid");
  EXPECT_EQ(valid_pair(Coordinate{100, 0}, Coordinate{0, 0}), "coordinate_invalid");
  // Headings are compared around the circle: 350 and 10 are 20 degrees apart, not 340. A negative
  // heading is wrapped first, so -90 equals 270.
  EXPECT_EQ(heading_difference(350, 10), 20.0);
  EXPECT_EQ(heading_difference(10, 350), 20.0);
  EXPECT_EQ(heading_difference(0, 180), 180.0);
  EXPECT_EQ(heading_difference(-90, 270), 0.0);
  // An axis has no direction, so the result stays between 0 and 90. Here 90 and 275 differ by 175
  // the short way round, which leaves 5 between the two lines.
  EXPECT_EQ(axis_heading_difference(90, 275), 5.0);
  EXPECT_EQ(axis_heading_difference(0, 90), 90.0);
  // Runway 36 gives 0 and not 360, so it compares directly with headings that start at 0.
  EXPECT_EQ(runway_number_heading(Json("RWY 36")), 0.0);
  EXPECT_EQ(runway_number_heading(Json("9L")), 90.0);
  EXPECT_FALSE(runway_number_heading(Json("37")));
  // With true, the primary number is held against the heading itself (91 to 90) and the secondary
  // number against the opposite heading (271 to 270), so both deltas are 1.
  EXPECT_EQ(compact_text(mapping_hypothesis_direction_deltas(91.0, 90.0, 270.0, true)),
            R"({"primary_runway_number_direction_delta_deg":1.0,"secondary_runway_number_direction_delta_deg":1.0})");
  // With false the roles are swapped: the primary 90 is compared with 271, which is 181 one way
  // and 179 the other. The absent secondary heading gives null, not 0.
  EXPECT_EQ(compact_text(mapping_hypothesis_direction_deltas(91.0, 90.0, std::nullopt, false)),
            R"({"primary_runway_number_direction_delta_deg":179.0,"secondary_runway_number_direction_delta_deg":null})");
  EXPECT_EQ(rounded(Json("3.14159"), 3), 3.142);
  // The double nearest to 2.675 lies slightly below it, so rounding the stored value gives 2.67
  // and not 2.68.
  EXPECT_EQ(rounded(Json(2.675), 2), 2.67);
  EXPECT_TRUE(rounded(Json(), 3).is_null());
  // Coordinates are rounded to eight decimals, and trailing zeros are not written.
  EXPECT_EQ(compact_text(coordinate_dict(Coordinate{50.12345678912, 8.5})), R"({"lat":50.12345679,"lon":8.5})");
  EXPECT_EQ(compact_text(Coordinate{51.4775123456, -0.4613999999}.to_dict()), R"({"lat":51.47751235,"lon":-0.4614})");
  // Whole degrees are still written as reals, so the text does not change with the way the number
  // was given.
  EXPECT_EQ(compact_text(Coordinate{47, 8}.to_dict()), R"({"lat":47.0,"lon":8.0})");
  const Coordinate mid = midpoint(Coordinate{0, 0}, Coordinate{0, 0.01});
  EXPECT_NEAR(mid.lon, 0.005, 1e-12);
  EXPECT_EQ(source_kind(Json(" NAV_ILS_COMPARISON ")), SourceKind::nav_ils_comparison);
  // An unknown name maps to a value of its own, so the caller needs no error path.
  EXPECT_EQ(source_kind(Json("xplane")), SourceKind::unsupported);
}

TEST(RunwayTrustPrimitives, TimesReadTheListedFormsOnly) {
  using namespace trust;
  struct Case {
    const char* input;
    const char* expected;  // nullptr: the current time
  };
  // Offsets are converted to UTC and a time without one is taken as UTC: 14:30+02:00 becomes
  // 12:30. Digits beyond microseconds are cut, not rounded, so ,1234567 ends as .123456. Week
  // dates may cross the year: day 7 of week 53 of 2020 is 3 January 2021.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00+00:00"},
      {"2024-05-01T14:30:00+02:00", "2024-05-01T12:30:00+00:00"},
      {"2024-05-01 12:00:00", "2024-05-01T12:00:00+00:00"},
      {"2024-05-01", "2024-05-01T00:00:00+00:00"},
      {"2024-05-01T12:00:00.5", "2024-05-01T12:00:00.500000+00:00"},
      {"2024-05-01T12:00:00,1234567", "2024-05-01T12:00:00.123456+00:00"},
      {"20240501T1200", "2024-05-01T12:00:00+00:00"},
      {"2024-W01-1T00", "2024-01-01T00:00:00+00:00"},
      {"2020W537", "2021-01-03T00:00:00+00:00"},
      {"2024-05-01T12:00-0130", "2024-05-01T13:30:00+00:00"},
      {"9999-12-31T23:59:59-01:00", nullptr},
      {"0001-01-01T00:00:00+01:00", nullptr},
      {" 2024-05-01T12:00:00Z", nullptr},
      {"2024-05", nullptr},
      {"2024-13-01", nullptr},
      {"2024-05-01T12.5", nullptr},
      {"soon", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = safe_utc(Json(c.input));
    if (c.expected) {
      EXPECT_EQ(out, c.expected);
    } else {
      // A refusal can come from either step. The text "soon" fails to parse, while
      // 9999-12-31T23:59:59-01:00 would fall in the year 10000 once moved to UTC. The && keeps the
      // optional from being read when parsing has failed.
      EXPECT_FALSE(parse_trust_time_micros(c.input) && format_trust_time(*parse_trust_time_micros(c.input)));
      // The fallback is the current time, which a test cannot predict, so just its UTC suffix is
      // checked.
      EXPECT_TRUE(out.ends_with("+00:00"));
    }
  }
  // Blank or null input means that no time was given and yields nothing. Text that is present but
  // unreadable, as in "soon", still yields a value.
  EXPECT_FALSE(safe_optional_utc(Json("  ")));
  EXPECT_FALSE(safe_optional_utc(Json()));
  EXPECT_TRUE(safe_optional_utc(Json("soon")));
  // The result is in seconds since 1970. An unreadable text also gives 0.0, so callers cannot tell
  // it from the epoch itself.
  EXPECT_EQ(utc_timestamp(Json("1970-01-01T00:00:00Z")), 0.0);
  EXPECT_EQ(utc_timestamp(Json("1970-01-01T00:00:01.5")), 1.5);
  EXPECT_EQ(utc_timestamp(Json("never")), 0.0);
}

// First the bounded copy is checked, then the fixed text encoding, and last the signature, which
// must not depend on when a decision was observed.
TEST(RunwayTrustPrimitives, TreeCopyIsBoundedAndEncodingCanonical) {
  using namespace trust;
  // JSON has no NaN, so the copy holds null in its place.
  EXPECT_TRUE(sanitize_tree(Json(std::nan(""))).is_null());
  Json many = Json::array();
  for (int i = 0; i < 200; ++i) many.push_back(i);
  EXPECT_EQ(sanitize_tree(many).size(), 128u);
  // Empty and blank keys are dropped with their values, and a long key is cut to 96 characters.
  // Masking applies to keys as well as values: the address in the key and the token in the value
  // are both replaced.
  Json keys = Json::object();
  keys[""] = 1;
  keys["  "] = 2;
  keys[std::string(120, 'k')] = 3;
  keys["mail a@b.example"] = "token=abc";
  EXPECT_EQ(compact_text(sanitize_tree(keys)), R"({")" + std::string(96, 'k') + R"(":3,"mail [EMAIL]":"[SECRET]"})");
  EXPECT_EQ(sanitize_tree(Json(std::string(300, 'x'))), Json(std::string(240, 'x')));
  // Nine arrays are wrapped around the number. Eight of them survive and the ninth becomes null
  // together with its content, whereas the seven-level tree below comes through whole.
  Json nested = Json(1);
  for (int i = 0; i < 9; ++i) nested = Json::array({nested});
  EXPECT_EQ(compact_text(sanitize_tree(nested)), "[[[[[[[[null]]]]]]]]");
  Json seven = Json(1);
  for (int i = 0; i < 7; ++i) seven = Json::array({seven});
  EXPECT_EQ(compact_text(sanitize_tree(seven)), "[[[[[[[1]]]]]]]");

  // The encoding sorts keys and writes no blanks, so equal content gives equal text whatever the
  // order of insertion.
  EXPECT_EQ(encode(parse_json(R"({"b":1,"a":[true,null,1.5]})")), R"({"a":[true,null,1.5],"b":1})");
  EXPECT_EQ(encode(Json("\xc3\xa9\n")), R"("\u00e9\n")");
  // Hashes depend on the spelling of numbers: exponents carry a sign and two digits, reals keep
  // their ".0" and negative zero keeps its sign.
  EXPECT_EQ(encode(parse_json(R"([1e-05,1e16,2.0,-0.0])")), "[1e-05,1e+16,2.0,-0.0]");
  // Unlike sanitize_tree, encode refuses NaN with an exception, so such values have to be replaced
  // before encoding.
  EXPECT_THROW((void)encode(Json(std::nan(""))), std::domain_error);
  // The two decisions differ in the observation time, in the checks passed, and in a null
  // generation against a missing one. None of this may change the signature.
  const Json a = parse_json(R"({"simulator":"msfs","observed_at_utc":"x","checks_passed":["a"],"generation":null})");
  const Json b = parse_json(R"({"simulator":"msfs","observed_at_utc":"y","checks_passed":[]})");
  EXPECT_EQ(decision_signature(a), decision_signature(b));
  // Eleven nulls beside "msfs", hashed independently of this code.
  EXPECT_EQ(decision_signature(a), "043e7a8422501807e7e381556e9d9e8100d373a9bccce0dd81c1de6d03e830fd");
}

// A RUNWAY record of 92 degrees between 09 and 27, centred at 47 N 8 E.
Json msfs_runway(const char* extra = "") {
  // The extra text must begin with a comma. It may repeat a key that is already present, in which
  // case the later value counts; the tests below use this to override single fields.
  return parse_json(std::string(R"({"primary_end":"09","secondary_end":"27","center_lat":47.0,"center_lon":8.0,)"
                                R"("heading_raw_deg":92.0,"length_m":3000.0,"unique_request_id":5,"parent_unique_request_id":1)") +
                    extra + "}");
}

TEST(MsfsEndMappingEvidence, KeepsBothHypothesesSideBySide) {
  const Json evidence = derive_msfs_runway_end_mapping_evidence(msfs_runway());
  // Pins the number of fields, so adding or dropping one has to be done here too.
  EXPECT_EQ(evidence.size(), 29u);
  EXPECT_EQ(evidence["schema"], "flyvane_v2.msfs_runway_end_mapping_evidence.v1");
  // In this hypothesis the primary end lies at point_minus, so a landing on it runs along the
  // heading of 92. That is 2 degrees from runway 09, and the opposite 272 is 2 degrees from runway
  // 27.
  const Json& minus = evidence["hypothesis_primary_at_minus_secondary_at_plus"];
  EXPECT_EQ(minus["status"], "plausible_unproven");
  EXPECT_EQ(minus["primary_endpoint_candidate"], evidence["point_minus"]);
  EXPECT_EQ(minus["primary_runway_number_direction_delta_deg"], 2.0);
  EXPECT_EQ(minus["secondary_runway_number_direction_delta_deg"], 2.0);
  const Json& plus = evidence["hypothesis_primary_at_plus_secondary_at_minus"];
  EXPECT_EQ(plus["primary_endpoint_candidate"], evidence["point_plus"]);
  // With the ends swapped, runway 09 is compared with 272. The difference of 182 is 178 the short
  // way round.
  EXPECT_EQ(plus["primary_runway_number_direction_delta_deg"], 178.0);
  // Defaults of an absent source.
  EXPECT_EQ(evidence["heading_reference_status"], "unproven");
  EXPECT_EQ(evidence["heading_reference_value"], "unspecified");
  EXPECT_EQ(evidence["mapping_status"], "unproven");
  EXPECT_EQ(evidence["mapping_proof_class"], "none");
  EXPECT_EQ(evidence["heading_direction_semantics"], "unspecified_by_official_facilitydata_contract");
  EXPECT_EQ(evidence["mapping_evidence_source"], "msfs_sdk_simconnect_addtofacilitydefinition_runway_contract");
  EXPECT_EQ(evidence["runway_parent_association_status"], "not_available");
  EXPECT_EQ(evidence["threshold_parent_association_status"], "no_children");
  EXPECT_EQ(evidence["threshold_semantic_assignment_status"], "not_available");
  EXPECT_EQ(compact_text(evidence["start_corroboration"]["primary"]),
            R"({"runway_ident":"09","matching_runway_start_count":0,"records":[]})");
  EXPECT_EQ(evidence["authority_used"], false);
  EXPECT_EQ(evidence["centerline_authority_enabled"], false);
  // Half the length, 1500 m, is divided by the earth radius times the cosine of 47 degrees and
  // turned into degrees, about 0.0198. The formula treats the runway as running due east; the
  // tolerance absorbs the small effect of the real heading of 92.
  EXPECT_NEAR(evidence["point_plus"]["lon"].get<double>(), 8.0 + 1500.0 / (6371000.0 * 0.6819983600624985) * 57.29577951308232,
              1e-4);
}

// Bad input must not make the call fail. The fields that depend on it become null or take a
// status, and the others stay filled.
TEST(MsfsEndMappingEvidence, GeometryAndSourceFactsDegradeInPlace) {
  struct Case {
    const char* name;
    const char* extra;
    bool available;
  };
  // A heading runs from 0 up to but not including 360, and a length must be above 0 and at most
  // 20000 m. Latitude 90 and longitude -180 are still inside.
  const Case cases[] = {
      {"heading 0", R"(,"heading_raw_deg":0.0)", true},      {"heading 360", R"(,"heading_raw_deg":360.0)", false},
      {"negative heading", R"(,"heading_raw_deg":-1)", false}, {"length 20000", R"(,"length_m":20000.0)", true},
      {"length 0", R"(,"length_m":0)", false},               {"length above", R"(,"length_m":20000.5)", false},
      {"latitude 90", R"(,"center_lat":90.0)", true},        {"latitude 90.5", R"(,"center_lat":90.5)", false},
      {"longitude -180", R"(,"center_lon":-180.0)", true},   {"text heading", R"(,"heading_raw_deg":"x")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json evidence = derive_msfs_runway_end_mapping_evidence(msfs_runway(c.extra));
    EXPECT_EQ(evidence["hypothesis_primary_at_plus_secondary_at_minus"]["status"],
              c.available ? "plausible_unproven" : "source_facts_invalid_or_incomplete");
    EXPECT_EQ(evidence["point_plus"].is_null(), !c.available);
  }
  // The raw heading is still reported when no end points can be computed. The delta survives as
  // well: 360 is treated as 0, which is 90 degrees from runway 09.
  const Json at360 = derive_msfs_runway_end_mapping_evidence(msfs_runway(R"(,"heading_raw_deg":360.0)"));
  EXPECT_EQ(at360["heading_raw_deg"], 360.0);
  EXPECT_EQ(at360["hypothesis_primary_at_minus_secondary_at_plus"]["primary_runway_number_direction_delta_deg"], 90.0);
  // 36 stands for 0 degrees.
  const Json north = derive_msfs_runway_end_mapping_evidence(
      msfs_runway(R"(,"primary_end":"36","secondary_end":"18","heading_raw_deg":358.0)"));
  EXPECT_EQ(north["hypothesis_primary_at_minus_secondary_at_plus"]["primary_runway_number_direction_delta_deg"], 2.0);
  // 09L pairs with 27R, so 27L breaks the identity and both hypotheses lose their standing. The
  // end points remain, because they follow from centre, heading and length alone.
  const Json not_pair = derive_msfs_runway_end_mapping_evidence(msfs_runway(R"(,"primary_end":"09L","secondary_end":"27L")"));
  EXPECT_EQ(not_pair["reciprocal_identity_status"], "invalid_or_unsupported");
  EXPECT_EQ(not_pair["hypothesis_primary_at_minus_secondary_at_plus"]["status"], "source_facts_invalid_or_incomplete");
  EXPECT_FALSE(not_pair["point_plus"].is_null());

  // A recognised reference name in the status field counts as proven and is also reported as the
  // value, in token form.
  const Json source = parse_json(R"({"heading_reference_status":"TRUE DEG","primary_end_mapping_status":"proven",)"
                                 R"("airport_record":{"unique_request_id":1}})");
  // Of the six children the bare number is dropped, and three of the five objects are kept.
  const Json stated = derive_msfs_runway_end_mapping_evidence(
      msfs_runway(R"(,"threshold_children":[1,{"parent_unique_request_id":5,"length_m":"12.3456","enabled":1},{},{},{},{}],)"
                  R"("primary_ils_icao":"  ","secondary_ils_icao":"IABC")"),
      source);
  EXPECT_EQ(stated["heading_reference_status"], "proven");
  EXPECT_EQ(stated["heading_reference_value"], "true_deg");
  EXPECT_EQ(stated["mapping_status"], "proven");
  EXPECT_EQ(stated["hypothesis_primary_at_minus_secondary_at_plus"]["status"], "plausible_unproven");
  EXPECT_EQ(stated["runway_parent_association_status"], "matched");
  EXPECT_EQ(stated["threshold_children"].size(), 3u);
  // Text is read as a number and rounded to three decimals, 1 becomes true, and absent numbers
  // stay null.
  EXPECT_EQ(compact_text(stated["threshold_children"][0]),
            R"({"item_index":null,"list_size":null,"ordinal_for_parent":null,"semantic_candidate":"","length_m":12.346,)"
            R"("width_m":null,"enabled":true,"parent_unique_request_id_matches_runway":true})");
  // The first child names runway 5 as its parent but the kept empty ones name none, so the group
  // as a whole does not match.
  EXPECT_EQ(stated["threshold_parent_association_status"], "mismatch");
  EXPECT_EQ(stated["threshold_semantic_assignment_status"], "definition_order_candidate_unproven");
  // A blank ILS code counts as not present.
  EXPECT_EQ(stated["primary_ils_present"], false);
  EXPECT_EQ(stated["secondary_ils_present"], true);
  // An unrecognised status leaves the reference unspecified here, although an assumption is given
  // beside it. Without a status, the assumption "Magnetic" below is taken and lower-cased.
  const Json grid = derive_msfs_runway_end_mapping_evidence(
      msfs_runway(), parse_json(R"({"heading_reference_status":"grid","heading_reference_assumption":"true"})"));
  EXPECT_EQ(grid["heading_reference_value"], "unspecified");
  const Json magnetic =
      derive_msfs_runway_end_mapping_evidence(msfs_runway(), parse_json(R"({"heading_reference_assumption":"Magnetic"})"));
  EXPECT_EQ(magnetic["heading_reference_value"], "magnetic");
  // A runway that is no JSON object at all is a caller error and throws, unlike bad fields inside
  // an object.
  EXPECT_THROW((void)derive_msfs_runway_end_mapping_evidence(Json(3)), std::invalid_argument);
}

// START records near an end support one of the two hypotheses. The test fixes which records count,
// how they are ordered and how many are listed.
TEST(MsfsEndMappingEvidence, StartsCorroborateSortedAndBounded) {
  const Json evidence0 = derive_msfs_runway_end_mapping_evidence(msfs_runway());
  const double plus_lat = evidence0["point_plus"]["lat"].get<double>();
  const double plus_lon = evidence0["point_plus"]["lon"].get<double>();
  Json starts = Json::array();
  // Twelve matching 09 STARTs near point_minus (about 7.98040 E), farther from it as i grows.
  for (int i = 0; i < 12; ++i) {
    // "RWY 9" has to be normalised before it matches end 09. Each step of 0.0002 degrees moves the
    // record about 15 m further east.
    starts.push_back(parse_json(R"({"type":1,"runway_end":"RWY 9","latitude":47.0,"longitude":)" +
                                std::to_string(7.9805 + 0.0002 * i) + R"(,"item_index":")" + std::to_string(i) +
                                R"(","parent_unique_request_id":1})"));
  }
  // This and the next two records are traps: another type, the other runway end, and a latitude
  // out of range. The second one counts for the secondary end instead.
  starts.push_back(parse_json(R"({"type":2,"runway_end":"09","latitude":47.0,"longitude":8.0})"));
  starts.push_back(parse_json(R"({"type":1,"runway_end":"27","latitude":47.0,"longitude":8.0})"));
  starts.push_back(parse_json(R"({"type":1,"runway_end":"09","latitude":95.0,"longitude":8.0})"));
  // The coordinates are copied from the reported point_plus, already rounded, so the distance
  // comes out as exactly 0.
  Json exact = Json::object();
  exact["type"] = 1;
  exact["runway_end"] = "09";
  exact["latitude"] = plus_lat;
  exact["longitude"] = plus_lon;
  exact["item_index"] = "not an integer";
  starts.push_back(exact);
  Json source = Json::object();
  source["start_records"] = starts;
  source["airport_record"] = parse_json(R"({"unique_request_id":1})");
  const Json corroboration = derive_msfs_runway_end_mapping_evidence(msfs_runway(), source)["start_corroboration"];
  EXPECT_EQ(corroboration["start_record_count"], 16);
  const Json& primary = corroboration["primary"];
  // The twelve generated records and the exact one count. The number covers every match, while the
  // list below stops at eight.
  EXPECT_EQ(primary["matching_runway_start_count"], 13);
  ASSERT_EQ(primary["records"].size(), 8u);
  // The START on an end point comes first, even with an unreadable item_index.
  EXPECT_EQ(primary["records"][0]["distance_to_point_plus_m"], 0.0);
  EXPECT_EQ(primary["records"][0]["nearest_axis_endpoint_candidate"], "point_plus");
  // The exact record takes the first place, so indexes 0 to 6 fill the other seven.
  EXPECT_EQ(primary["records"][1]["item_index"], "0");
  EXPECT_EQ(primary["records"][7]["item_index"], "6");
  EXPECT_EQ(primary["records"][1]["nearest_axis_endpoint_candidate"], "point_minus");
  EXPECT_EQ(primary["records"][1]["airport_parent_unique_request_id_matches"], true);
  EXPECT_EQ(corroboration["secondary"]["matching_runway_start_count"], 1);
  // The record for 27 sits on the runway centre, equally far from both ends, so neither end is
  // named.
  EXPECT_EQ(corroboration["secondary"]["records"][0]["nearest_axis_endpoint_candidate"], "ambiguous");

  // Without geometry the matches are listed by item_index with null distances.
  const Json no_geometry =
      derive_msfs_runway_end_mapping_evidence(msfs_runway(R"(,"length_m":null)"), source)["start_corroboration"]["primary"];
  // The unreadable item_index sorts as 0, after the START of index "0" listed before it.
  EXPECT_EQ(no_geometry["records"][0]["item_index"], "0");
  EXPECT_EQ(no_geometry["records"][1]["item_index"], "not an integer");
  EXPECT_EQ(no_geometry["records"][2]["item_index"], "1");
  EXPECT_EQ(no_geometry["records"][1]["nearest_axis_endpoint_candidate"], "unavailable");
  EXPECT_TRUE(no_geometry["records"][1]["distance_to_point_plus_m"].is_null());
}

}  // namespace
}  // namespace flyvane_v2::core
