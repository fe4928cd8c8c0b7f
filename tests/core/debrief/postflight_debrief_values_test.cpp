#include <gtest/gtest.h>

#include <limits>

#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

const std::string kDash(PLACEHOLDER);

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

  const Json absent_like[] = {nullptr, "", "  "};
  for (const Json& v : absent_like) EXPECT_FALSE(debrief_has_value(&v)) << v.dump();
  const Json present[] = {0, false, Json::array(), Json::object()};
  for (const Json& v : present) EXPECT_TRUE(debrief_has_value(&v)) << v.dump();

  const Json good_text = " 12.5 ";
  const Json truth = true;
  EXPECT_EQ(debrief_safe_float(&good_text), 12.5);
  EXPECT_EQ(debrief_safe_float(&truth), 1.0);
  const Json no_number[] = {"", "abc", "nan", std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            Json::array({1}), Json::object()};
  for (const Json& v : no_number) EXPECT_FALSE(debrief_safe_float(&v).has_value()) << v.dump();
}

TEST(DebriefValues, MetricTextsByUnit) {
  struct Row {
    Json value;
    std::optional<std::string_view> unit;
    std::string expected;
  };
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

TEST(DebriefValues, StatusLabelsTonesPhasesAndTheHeaderTime) {
  struct Row {
    Json status;
    const char* label;
    const char* tone;
  };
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
  const Json completed = "completed";
  const Json direct = " direct ";
  const Json inferred = "inferred";
  const Json partial = "partial";
  EXPECT_EQ(debrief_phase_status_label(&completed, &direct), "Direct evidence");
  EXPECT_EQ(debrief_phase_status_label(&completed, &inferred), "Inferred");
  EXPECT_EQ(debrief_phase_status_label(&completed, nullptr), "Completed");
  EXPECT_EQ(debrief_phase_status_label(&partial, &direct), "Partial evidence");

  EXPECT_EQ(debrief_header_completed_at(test::parse_json(R"({"landed_at": "  ", "touchdown_at": "2026-12-29T10:00:00Z"})")),
            "2026-12-29T10:00:00Z");
  EXPECT_EQ(debrief_header_completed_at(Json::object()), "Unavailable");
}

}  // namespace
}  // namespace flyvane_v2::core
