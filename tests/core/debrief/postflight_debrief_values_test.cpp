/*
 * Checks the text that the debrief functions make from JSON, from single values up to the finished
 * view model. The first tests feed the small formatters one value at a time, the next ones read
 * the label and value columns of the section rows, and the last ones build the view model and look
 * into the resulting JSON. Absent or unusable input mostly ends in a placeholder, a fixed word or
 * an empty optional, while some wrongly typed members make the build return an error Result. The
 * tests build their own documents and share just the placeholder and a few helpers, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

// Held as a std::string so that it can be joined into the expected dump of the loading form and
// repeated to fill a vector of rows.
const std::string kDash(PLACEHOLDER);

// Text is trimmed first, so a blank string is treated like null and gives the fallback, which is
// the placeholder unless the caller passes another. Other types are written out: 2.0 keeps its
// fraction and false becomes "False" with a capital.
TEST(DebriefValues, TextsPresenceAndNumbersOfAnyDocumentValue) {
  const Json null_value = nullptr;
  EXPECT_EQ(text_or_fallback(nullptr), kDash);
  EXPECT_EQ(text_or_fallback(null_value), kDash);
  EXPECT_EQ(text_or_fallback(Json("")), kDash);
  EXPECT_EQ(text_or_fallback(Json("   "), "x"), "x");
  EXPECT_EQ(text_or_fallback(Json("  abc ")), "abc");
  EXPECT_EQ(text_or_fallback(Json(0)), "0");
  EXPECT_EQ(text_or_fallback(Json(2.0)), "2.0");
  EXPECT_EQ(text_or_fallback(Json(false)), "False");

  // Absence means null or a string that is blank after trimming. Zero, false and empty containers
  // are values, so a reading of 0 is not mistaken for a missing one.
  const Json absent_like[] = {nullptr, "", "  "};
  for (const Json& v : absent_like) EXPECT_FALSE(debrief_has_value(&v)) << v.dump();
  const Json present[] = {0, false, Json::array(), Json::object()};
  for (const Json& v : present) EXPECT_TRUE(debrief_has_value(&v)) << v.dump();

  // The text is trimmed before it is parsed, so " 12.5 " gives 12.5, and a boolean counts as a
  // number, with true as 1.0.
  const Json good_text = " 12.5 ";
  const Json truth = true;
  EXPECT_EQ(debrief_safe_float(&good_text), 12.5);
  EXPECT_EQ(debrief_safe_float(&truth), 1.0);
  // Numbers that are not finite are refused, both as doubles and as the text "nan". An array is
  // not unwrapped, even when it holds a single number.
  const Json no_number[] = {"", "abc", "nan", std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            Json::array({1}), Json::object()};
  for (const Json& v : no_number) EXPECT_FALSE(debrief_safe_float(&v).has_value()) << v.dump();
}

// The unit chooses the number of decimals: none for fpm, ft and kts, one for deg and pct, two for
// g. Booleans become Yes or No and text that is no number is returned trimmed, in both cases
// without the unit.
TEST(DebriefValues, MetricTextsByUnit) {
  struct Row {
    Json value;
    // An absent unit and an empty one are different cases: 2.6 without a unit gives "3", while 5
    // with an empty unit gives "5 " because the separating space is still added.
    std::optional<std::string_view> unit;
    std::string expected;
  };
  // Ties round to the even digit: 140.5 becomes 140, 141.5 becomes 142 and 42.25 becomes 42.2. For
  // metres the limit of 100 is tested before rounding, so 99.96 still has one decimal and prints
  // as "100.0 m", while 100.0 prints as "100 m". A small negative value keeps its sign, as in "-0
  // fpm".
  const Row rows[] = {
      {nullptr, "g", kDash},        {"", std::nullopt, kDash},    {true, "fpm", "Yes"},       {false, "g", "No"},
      {" -5.5 ", "g", "-5.50 g"},   {" soft ", "m", "soft"},      {"   ", "m", kDash},
      {std::numeric_limits<double>::quiet_NaN(), "g", "nan"},     {-0.4, "fpm", "-0 fpm"},
      {-652.4, "fpm", "-652 fpm"},  {1.456, "g", "1.46 g"},       {1.0, "g", "1.00 g"},       {3.04, "deg", "3.0 deg"},
      {42.0, "%", "42.0 %"},        {42.25, "pct", "42.2%"},      {45.67, "m", "45.7 m"},     {456.7, "m", "457 m"},
      {99.96, "m", "100.0 m"},      {100.0, "m", "100 m"},        {-99.99, "m", "-100.0 m"},  {1234.5, "ft", "1234 ft"},
      {141.5, "kts", "142 kts"},    {140.5, "kts", "140 kts"},    {2.0, "count", "2"},        {2.6, std::nullopt, "3"},
      {2.5, std::nullopt, "2"},     {3.5, std::nullopt, "4"},     {7, "x y", "7 x y"},        {5, "", "5 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump() + " " + std::string(row.unit.value_or("(none)")));
    EXPECT_EQ(format_metric_value(&row.value, row.unit), row.expected);
  }
}

// Label and tone are two separate functions over the same status, so each row checks that they
// recognise the same words.
TEST(DebriefValues, StatusLabelsTonesPhasesAndTheHeaderTime) {
  struct Row {
    Json status;
    const char* label;
    const char* tone;
  };
  // Known words are matched after trimming and without regard to case, so "BUTTER" gives "Butter".
  // An unknown word keeps its own spelling and gets the neutral tone. Zero is a value here and
  // prints as "0", while null and the empty string give "Unavailable".
  const Row rows[] = {
      {" stable ", "Stable", "success"}, {"BUTTER", "Butter", "success"},   {"Acceptable", "Acceptable", "warning"},
      {"partial", "Partial evidence", "warning"}, {"hard", "Hard", "danger"}, {"Mostly Fine", "Mostly Fine", "neutral"},
      {nullptr, "Unavailable", "neutral"},  {"", "Unavailable", "neutral"},  {0, "0", "neutral"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status.dump());
    EXPECT_EQ(debrief_status_label(&row.status), row.label);
    EXPECT_EQ(debrief_status_tone(&row.status), row.tone);
  }
  // The second argument refines a completed phase, as in "Direct evidence" or "Inferred". It does
  // not lift a partial phase: partial with direct stays "Partial evidence". A null pointer stands
  // for a missing member and leaves the plain "Completed".
  const Json completed = "completed";
  const Json direct = " direct ";
  const Json inferred = "inferred";
  const Json partial = "partial";
  EXPECT_EQ(debrief_phase_status_label(&completed, &direct), "Direct evidence");
  EXPECT_EQ(debrief_phase_status_label(&completed, &inferred), "Inferred");
  EXPECT_EQ(debrief_phase_status_label(&completed, nullptr), "Completed");
  EXPECT_EQ(debrief_phase_status_label(&partial, &direct), "Partial evidence");

  // A blank landed_at is passed over and touchdown_at is used instead. The chosen time is shown as
  // it was written, with no reformatting.
  EXPECT_EQ(debrief_header_completed_at(test::parse_json(R"({"landed_at": "  ", "touchdown_at": "2026-12-29T10:00:00Z"})")),
            "2026-12-29T10:00:00Z");
  EXPECT_EQ(debrief_header_completed_at(Json::object()), "Unavailable");
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// Reduces the rows to one column in their original order, so a test can compare the whole column
// at once or pick a row by its position.
std::vector<std::string> values(const std::vector<DebriefMetricRow>& rows) {
  std::vector<std::string> out;
  for (const DebriefMetricRow& r : rows) out.push_back(r.value);
  return out;
}
std::vector<std::string> labels(const std::vector<DebriefMetricRow>& rows) {
  std::vector<std::string> out;
  for (const DebriefMetricRow& r : rows) out.push_back(r.label);
  return out;
}

// The section has a fixed shape: an empty document still yields the five labelled rows, with the
// placeholder as their value. Code that shows the rows can therefore rely on their number and
// order.
TEST(DebriefSections, LandingRows) {
  EXPECT_EQ(labels(debrief_landing_metrics(Json::object())),
            (std::vector<std::string>{"Touchdown FPM", "Touchdown G", "Touchdown Zone", "Touchdown Distance", "Bounces"}));
  EXPECT_EQ(values(debrief_landing_metrics(Json::object())), std::vector<std::string>(5, kDash));
  // A bounce count of 0 is shown as "0" and not as missing. The distance 85.25 is an exact tie and
  // rounds to the even digit, giving "85.2 m".
  EXPECT_EQ(values(debrief_landing_metrics(test::parse_json(
                R"({"touchdown_fpm": -652.4, "touchdown_g": 1.456, "touchdown_zone_pct": 37.5,
                    "touchdown_distance_m": 85.25, "bounces": 0})"))),
            (std::vector<std::string>{"-652 fpm", "1.46 g", "37.5%", "85.2 m", "0"}));
  // The index is not checked, so it relies on the distance row being fourth even though the
  // document leaves the first three values out.
  EXPECT_EQ(values(debrief_landing_metrics(test::parse_json(R"({"touchdown_distance_m": 1520, "bounces": 2.0})")))[3],
            "1520 m");
  // The bounce count is written as the plain text of the JSON value and not as a metric: 2.0 stays
  // "2.0" here, whereas the metric formatter with the unit "count" turns it into "2".
  EXPECT_EQ(debrief_landing_metrics(test::parse_json(R"({"bounces": 2.0})"))[4].to_dict().dump(),
            R"({"label":"Bounces","value":"2.0"})");
}

TEST(DebriefSections, ObservedValuesAndThresholds) {
  // An observed_values member that is not an object is read as if it had no entries. The fifth row
  // comes from the checks list, so it is still filled.
  EXPECT_EQ(values(debrief_stable_observed_metrics(test::parse_json(
                R"({"observed_values": [1], "checks": [{"name": "landing_config", "status": "pass"}]})"))),
            (std::vector<std::string>{kDash, kDash, kDash, kDash, "Configured", kDash}));
  // A null radio_alt_ft gives way to alt_agl_ft, hence "1000 ft". In the checks list the entry 7
  // is skipped, and of two entries named landing_config the later one decides, hence "Not
  // configured".
  EXPECT_EQ(values(debrief_stable_observed_metrics(test::parse_json(
                R"({"observed_values": {"radio_alt_ft": null, "alt_agl_ft": 1000, "ias_kts": 141.5, "vs_fpm": -700,
                                        "gear_down": true, "bank_deg": 3.04},
                    "checks": [{"name": "landing_config", "status": "pass"}, 7,
                               {"name": "landing_config", "status": "fail"}]})"))),
            (std::vector<std::string>{"1000 ft", "142 kts", "-700 fpm", "Down", "Not configured", "3.0 deg"}));
  const auto observed = [](const char* json) { return values(debrief_stable_observed_metrics(test::parse_json(json))); };
  // A radio altitude of 0 is a value, so it wins over alt_agl_ft with its 50.
  EXPECT_EQ(observed(R"({"observed_values": {"radio_alt_ft": 0, "alt_agl_ft": 50, "gear_down": 1}})")[0], "0 ft");
  // The gear row accepts real JSON booleans; the text "true" is not converted and gives the
  // placeholder.
  EXPECT_EQ(observed(R"({"observed_values": {"gear_down": "true"}})")[3], kDash);
  EXPECT_EQ(observed(R"({"observed_values": {"gear_down": false}})")[3], "Not down");
  // The status of a check is compared exactly, unlike the status labels above: "PASS" in capitals
  // counts neither as passed nor as failed.
  EXPECT_EQ(observed(R"({"checks": [{"name": "landing_config", "status": "PASS"}]})")[4], kDash);

  // Without a thresholds object there are no rows, but an empty object gives the full set of five
  // with placeholders. This keeps "no thresholds recorded" apart from "thresholds recorded without
  // values".
  EXPECT_TRUE(debrief_stable_threshold_metrics(Json::object()).empty());
  EXPECT_TRUE(debrief_stable_threshold_metrics(test::parse_json(R"({"thresholds": [1]})")).empty());
  EXPECT_EQ(values(debrief_stable_threshold_metrics(test::parse_json(R"({"thresholds": {}})"))),
            std::vector<std::string>(5, kDash));
  EXPECT_EQ(values(debrief_stable_threshold_metrics(test::parse_json(
                R"({"thresholds": {"speed_min_kts": 130, "speed_max_kts": 145, "max_sink_rate_fpm": 1000,
                                   "bank_abs_max_deg": 7, "flap_ratio_min": 0.75, "flap_index_min": 3}})"))),
            (std::vector<std::string>{"130 kts - 145 kts", "1000 fpm", "7.0 deg", "1", "3"}));
  // The speed range needs both ends. With a blank maximum the row shows the placeholder and not
  // half a range such as "130 kts".
  EXPECT_EQ(values(debrief_stable_threshold_metrics(
                test::parse_json(R"({"thresholds": {"speed_min_kts": 130, "speed_max_kts": "  "}})")))[0],
            kDash);
}

TEST(DebriefSections, SourceAndRuntimeDetectionLabels) {
  struct Row {
    Json source;
    Json hint;
    std::optional<std::string> expected;
  };
  // A null or blank source gives no label. For a family hint the name is the part between the
  // first colon and the next one, so "family_hint:Embraer:e175" gives "embraer family fallback",
  // and an empty name leaves the leading space. The hint is trimmed and put in front where there
  // is one. A source that has no rule of its own is shown with its underscores turned into spaces.
  const Row rows[] = {
      {nullptr, nullptr, std::nullopt},
      {"   ", nullptr, std::nullopt},
      {"EXPLICIT_PROFILE", "DEFAULT", "default (selected profile)"},
      {"explicit_profile", "  zibo  ", "zibo (exact overlay/profile)"},
      {"explicit_profile", nullptr, "Exact overlay/profile"},
      {"detected_profile_hint", "default", "default (exact overlay/profile)"},
      {"family_hint:BOEING", nullptr, "Boeing family fallback"},
      {"family_hint:Embraer:e175", nullptr, "embraer family fallback"},
      {"family_hint:", nullptr, " family fallback"},
      {"explicit_category", "jet", "jet category fallback"},
      {"detected_category", nullptr, "Category fallback"},
      {"generic_fallback", nullptr, "Generic fallback"},
      {"unresolved_profile_fallback", nullptr, "Skipped unresolved fallback"},
      {"some_source", nullptr, "some source"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source.dump());
    EXPECT_EQ(debrief_source_label(&row.source, &row.hint), row.expected);
  }
  // The source chooses the wording and the hint label supplies the name. A source without its own
  // wording falls back to the trimmed label alone, and to no label at all when that is missing
  // too.
  EXPECT_EQ(debrief_runtime_detection_label(test::parse_json(R"({"source": "detected_profile_hint", "hint_label": "Zibo 738"})")),
            "Zibo 738 (runtime-detected exact profile)");
  // The family named in the source does not appear in the text; this wording is the same whatever
  // follows the colon.
  EXPECT_EQ(debrief_runtime_detection_label(test::parse_json(R"({"source": "family_hint:airbus"})")),
            "Runtime-detected family");
  EXPECT_EQ(debrief_runtime_detection_label(test::parse_json(R"({"source": "unresolved"})")),
            "Unresolved from default profile");
  EXPECT_EQ(debrief_runtime_detection_label(test::parse_json(R"({"source": "other"})")), std::nullopt);
  EXPECT_EQ(debrief_runtime_detection_label(test::parse_json(R"({"source": "other", "hint_label": " L "})")), "L");
}

TEST(DebriefSections, TuningRowsFollowTheSelectedProfile) {
  // The selected profile is written " Default ", so the expected rows also depend on it being
  // trimmed and lowered. The detection has no hint_label, and its name is taken from
  // detected_profile_hint.
  const Json assessment = test::parse_json(R"({
      "profile_hint": "zibo", "profile_source": "explicit_profile",
      "runtime_detection": {"selected_profile": " Default ", "source": "detected_profile_hint",
                            "detected_profile_hint": "zibo_738"},
      "check_results": {"speed_window": {"expected": {"rule_source": "family_hint:boeing"}},
                        "landing_config": {"expected": {"rule_source": "generic_fallback"}}}})");
  const std::vector<DebriefMetricRow> rows = debrief_stable_tuning_metrics(assessment);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Selected Profile", "Runtime Detection", "Profile Tuning",
                                                    "Speed Rules", "Landing Config Rules"}));
  EXPECT_EQ(values(rows), (std::vector<std::string>{"default (selected profile)",
                                                    "zibo_738 (runtime-detected exact profile)",
                                                    "zibo (exact overlay/profile)", "Boeing family fallback",
                                                    "Generic fallback"}));
  // With zibo selected no row appears, although the source "unresolved" has a label of its own in
  // the test above. The number in check_results is tolerated and yields no rule rows.
  const Json other = test::parse_json(
      R"({"runtime_detection": {"selected_profile": "zibo", "source": "unresolved"}, "check_results": 5})");
  EXPECT_TRUE(debrief_stable_tuning_metrics(other).empty());
}

}  // namespace
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
namespace {

// Puts the options together in one expression. The default session_id is a JSON null, which leaves
// the header to find an id in the document or fall back.
DebriefViewModelOptions options(std::string state, std::optional<std::string> message = std::nullopt,
                                Json session_id = nullptr, std::optional<std::string> report_url = std::nullopt) {
  DebriefViewModelOptions out;
  out.state = std::move(state);
  out.message = std::move(message);
  out.session_id = std::move(session_id);
  out.report_url = std::move(report_url);
  return out;
}

// Builds the model and reports a failure through a non-fatal check, then returns a null JSON so
// that the calling test goes on. A null document pointer stands for a JSON null. The message is
// chosen by a condition because error() may be asked for only when the result is not ok.
Json model(const char* document, DebriefViewModelOptions options = {}) {
  Result<Json> built = build_debrief_view_model(document == nullptr ? Json() : test::parse_json(document), options);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
  return built.ok() ? *built : Json();
}
// Joins value and tone, as in "Yes/danger", so one comparison covers both.
std::string pill_text(const Json& pill) {
  return pill["value"].get<std::string>() + "/" + pill["tone"].get<std::string>();
}

TEST(DebriefViewModel, TheLoadingFormReadsNoDocument) {
  const Json full = model(R"({"session": {"dep": "EDDF", "arr": "LSZH", "touchdown_fpm": -100, "bounces": 1}})",
                          options("loading", std::nullopt, nullptr, "https://x.test/r"));
  // The whole dump is compared, which also fixes the names and the order of the members. The
  // document holds an airport pair, a sink rate and a bounce count, yet the expected text shows
  // placeholders for them.
  EXPECT_EQ(full.dump(),
            std::string(R"({"status":"loading","status_label":"Loading","status_tone":"neutral",)"
                        R"("report_url":"https://x.test/r","message":"Preparing post-flight summary...",)"
                        R"("header":{"title":"Flight Completed","session_id":"Pending","route":"---- -> ----",)"
                        R"("aircraft":"Unavailable","duration":")") +
                kDash +
                R"("},"summary":{"overall":"Preparing post-flight summary...","metrics":[)"
                R"({"label":"Landing FPM","value":")" + kDash + R"("},{"label":"G-force","value":")" + kDash +
                R"("},{"label":"Flight Time","value":")" + kDash +
                R"("}],"pills":[{"label":"Stable Approach","value":"N/A","tone":"warning"},)"
                R"({"label":"Bounce","value":"N/A","tone":"warning"},{"label":"Go-around","value":"N/A","tone":"warning"}],)"
                R"("report_status":"Report status pending"},"landing":null,"stable_approach":null,"phases":[]})");
  // The document has no session object, so its top level is read as the session, which is where
  // "EDDF" comes from.
  EXPECT_EQ(model(R"({"dep": "EDDF"})", options("Loading"))["header"]["route"], "EDDF -> ----")
      << "the state is compared exactly";
}

TEST(DebriefViewModel, ReportStatesSelectTheTexts) {
  struct Row {
    const char* name;
    const char* document;
    std::string state;
    const char* status;
    const char* label;
    const char* message;
  };
  // Asking for "unavailable" wins over a debrief that says it is ready. Asking for "ready" is
  // honoured when the document holds something meaningful, such as a debrief with a status or a
  // landing grade; an airport alone does not count and turns the status into "unavailable".
  const Row rows[] = {
      {"no document, unavailable", nullptr, "unavailable", "unavailable", "Report unavailable",
       "Flight completed. Summary data is limited right now."},
      {"ready debrief forced unavailable", R"({"debrief": {"status": "ready"}})", "unavailable", "unavailable",
       "Report unavailable", "Flight completed. Summary data is limited right now."},
      {"completed in capitals", R"({"debrief": {"status": " COMPLETED "}})", "ready", "ready", "Report available",
       "Flight completed. Full report is available on the website."},
      {"pending debrief is a meaningful report", R"({"debrief": {"status": "pending"}})", "ready", "ready",
       "Report available", "Flight completed. Full report is available on the website."},
      {"landing grade only", R"({"landing_grade": "B"})", "ready", "ready", "Report available",
       "Flight completed. Full report is available on the website."},
      {"nothing meaningful", R"({"dep": "EDDF"})", "ready", "unavailable", "Report unavailable",
       "Flight completed. Summary data is limited right now."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json m = model(row.document, options(row.state, std::nullopt, "s-1"));
    EXPECT_EQ(m["status"], row.status);
    EXPECT_EQ(m["status_label"], row.label);
    EXPECT_EQ(m["summary"]["report_status"], row.label);
    EXPECT_EQ(m["message"], row.message);
    EXPECT_EQ(m["summary"]["overall"], row.message);
  }
  // An empty debrief object and an unknown member are not enough to make a report available.
  EXPECT_EQ(debrief_report_status(test::parse_json(R"({"debrief": {}, "x": 1})")).value(), "unavailable");
  const Json given = model(nullptr, options("unavailable", "  ", "s-9"));
  EXPECT_EQ(given["message"], "  ") << "a message of blanks replaces the sentence untrimmed";
  EXPECT_EQ(given["header"]["session_id"], "s-9");
  EXPECT_EQ(given["status_tone"], "warning");
}

TEST(DebriefViewModel, HeaderMetricsDurationAndPills) {
  // The members are chosen to compete with each other. The flight time "x" is a value, though no
  // number, so the usable 3600 behind it is not consulted and the duration is the placeholder.
  // Likewise the explicit false for the go-around outweighs the GO_AROUND flag.
  const Json m = model(R"({"session": {"id": " abc ", "dep": "eddf", "arr": "  ", "aircraft": "A320",
                                       "flight_time_sec": "x", "duration_seconds": 3600, "touchdown_fpm": -152.5,
                                       "touchdown_g": 1.234, "stable_approach_result": " STABLE ", "bounces": "2",
                                       "go_around_detected": false, "flags": ["GO_AROUND"]}})");
  EXPECT_EQ(m["header"]["session_id"], "abc");
  EXPECT_EQ(m["header"]["route"], "eddf -> ----");
  EXPECT_EQ(m["header"]["aircraft"], "A320");
  EXPECT_EQ(m["header"]["duration"], kDash) << "the first duration key with a value decides";
  EXPECT_EQ(m["summary"]["metrics"][0]["value"], "-152 fpm");
  EXPECT_EQ(m["summary"]["metrics"][1]["value"], "1.23 g");
  EXPECT_EQ(pill_text(m["summary"]["pills"][0]), "Yes/success");
  EXPECT_EQ(pill_text(m["summary"]["pills"][1]), "Yes/danger");
  EXPECT_EQ(pill_text(m["summary"]["pills"][2]), "No/success");

  struct Duration {
    Json value;
    const char* text;
  };
  // Seconds are rounded first and then cut down to minutes: 59 gives "0m", while 3599.5 becomes
  // 3600 and gives "1h 00m". Negative times count as zero and hours are not carried into days. The
  // large rows need exact arithmetic: 9007199254740992 seconds are 2501999792983 hours and 2192
  // seconds, which is 36 full minutes.
  const Duration durations[] = {{0, "0m"},          {59, "0m"},           {60, "1m"},        {3599, "59m"},
                                {3599.5, "1h 00m"}, {3600, "1h 00m"},     {3660, "1h 01m"},  {5400, "1h 30m"},
                                {36000, "10h 00m"}, {86400, "24h 00m"},   {-30, "0m"},       {"3600", "1h 00m"},
                                {nullptr, "\xe2\x80\x94"}, {"soon", "\xe2\x80\x94"},
                                // Past 2^53 and far beyond any integer type: exact digits.
                                {9007199254740992.0, "2501999792983h 36m"},
                                {2.7021597764222976e16, "7505999378950h 49m"},
                                {1.94136e88, "5392666666666666936053328318705592498210380284737365670653729403513657449437360522526h 43m"},
                                {1.7976931348623157e308,
                                  "499359204128421030040353954810289879994640465349569434996992991119881279944523718779415440"
                                  "646574661587612385981984395733984225908026289396579076518620937547183471973823753561322904"
                                  "139139970358177988523634597594284179397880286730411571690442589231522985549517233735342135"
                                  "38382550255361078125112229495590238h 26m"}};
  for (const Duration& d : durations) {
    SCOPED_TRACE(d.value.dump());
    EXPECT_EQ(debrief_format_duration_seconds(&d.value), d.text);
  }
  // A blank flight time has no value, so the next key is used, in contrast to the "x" in the
  // document above.
  EXPECT_EQ(debrief_session_duration(test::parse_json(R"({"flight_time_sec": " ", "duration_seconds": 3600})")), "1h 00m");

  struct Bounce {
    Json value;
    const char* pill;
  };
  // The count behaves as if rounded to an integer, with ties to even, and then compared with zero:
  // 0.5 becomes 0 and gives No, 0.6 becomes 1 and gives Yes. Input that is no number gives N/A.
  const Bounce bounces[] = {{0, "No/success"},  {1, "Yes/danger"},  {0.5, "No/success"}, {0.6, "Yes/danger"},
                            {2.5, "Yes/danger"}, {-1, "No/success"}, {"", "N/A/warning"}, {"x", "N/A/warning"}};
  for (const Bounce& b : bounces) {
    Json session = Json::object();
    session["bounces"] = b.value;
    EXPECT_EQ(pill_text(debrief_bounce_indicator(session)), b.pill) << b.value.dump();
  }
  // Flags are trimmed and compared without regard to case, but as whole words, so "GO_AROUND_2"
  // does not match and a null entry is skipped. The direct member must be a real boolean; the
  // number 1 decides nothing.
  const auto go_around = [](const char* json) { return pill_text(debrief_go_around_indicator(test::parse_json(json)).value()); };
  EXPECT_EQ(go_around(R"({"go_around_detected": true})"), "Yes/danger");
  EXPECT_EQ(go_around(R"({"flags": [" go_around ", null]})"), "Yes/danger");
  EXPECT_EQ(go_around(R"({"flags": ["GO_AROUND_2"]})"), "N/A/warning");
  EXPECT_EQ(go_around(R"({"go_around_detected": 1})"), "N/A/warning");
  EXPECT_EQ(pill_text(debrief_stable_indicator(test::parse_json(R"({"stable_approach_result": "insufficient_data"})"))),
            "N/A/warning");
}

TEST(DebriefViewModel, MalformedDocumentsAreRefusedWhole) {
  // These documents carry a wrong type where an object or a list is needed. The build gives an
  // error for the whole document and not a model with gaps.
  for (const char* document : {R"({"debrief": [1]})", R"({"debrief": "ready"})", R"({"flags": 5})", R"({"flags": true})"}) {
    SCOPED_TRACE(document);
    Result<Json> built = build_debrief_view_model(test::parse_json(document));
    // Has to be an ASSERT, because the next line asks for the error, which exists only when the
    // build failed.
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().kind_name, "TypeError");
  }
  // Not every odd type is refused: a debrief of 0 passes like a missing one, and a single string
  // is accepted for the flags.
  EXPECT_TRUE(build_debrief_view_model(test::parse_json(R"({"flags": "GO_AROUND", "debrief": 0})")).ok());
}

// The landing phase counts by its key alone. Another phase needs a completed status, in whatever
// case, or at least one key metric with a value; 0 is such a value, while null, blanks and entries
// that are not objects are not.
TEST(DebriefViewModel, MeaningfulPhases) {
  const auto meaningful = [](std::string_view key, const char* json) {
    return debrief_meaningful_phase(key, test::parse_json(json)).value();
  };
  EXPECT_TRUE(meaningful("landing", "{}"));
  EXPECT_TRUE(meaningful("taxi", R"({"status": "Completed"})"));
  EXPECT_FALSE(meaningful("taxi", R"({"key_metrics": [{"value": null}, {"value": " "}, 3]})"));
  EXPECT_TRUE(meaningful("taxi", R"({"key_metrics": [{"value": 0}]})"));
  EXPECT_FALSE(meaningful("taxi", "{}"));
  // A key_metrics member that is a number is reported as an error, which keeps a malformed phase
  // apart from one that merely has nothing to show.
  EXPECT_FALSE(debrief_meaningful_phase("taxi", test::parse_json(R"({"key_metrics": 2})")).ok());
}

}  // namespace
}  // namespace flyvane_v2::core
