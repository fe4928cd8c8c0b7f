#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

std::string numbered_lines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(FinishLogBoundingTest, LinesDropBlanksKeepTheLastAndCutEach) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(bounded_log_lines("a\n\n   \nb   ", {}), (Lines{"a", "b"}));
  // White space beyond ASCII: an ideographic space alone is a blank line, no-break spaces
  // around a letter are not.
  EXPECT_EQ(bounded_log_lines("a\n\xe3\x80\x80\n\xc2\xa0" "b\xc2\xa0", {}), (Lines{"a", "\xc2\xa0" "b"}));
  EXPECT_EQ(bounded_log_lines("  lead\r\nx\x0by\x1cz\xe2\x80\xa8w", {}), (Lines{"  lead", "x", "y", "z", "w"}));
  EXPECT_EQ(bounded_log_lines("", {.max_lines = 3, .max_line_chars = 3}), Lines{});
  // The line limit counts only non-blank lines and runs before the cut.
  EXPECT_EQ(bounded_log_lines("abcdef\n\nghijkl\nmnopqr\n \n", {.max_lines = 2, .max_line_chars = 2}),
            (Lines{"gh", "mn"}));

  const Lines kept_260 = bounded_log_lines(numbered_lines(260), {.max_lines = 260});
  ASSERT_EQ(kept_260.size(), 260u);
  EXPECT_EQ(kept_260.front(), "line 1");
  const Lines kept_261 = bounded_log_lines(numbered_lines(261), {.max_lines = 260});
  ASSERT_EQ(kept_261.size(), 260u);
  EXPECT_EQ(kept_261.front(), "line 2");

  // Cuts count code points: a two-byte letter is one character.
  const std::string e_acute = "\xc3\xa9";
  std::string long_line;
  for (int i = 0; i < 501; ++i) long_line += e_acute;
  const Lines cut = bounded_log_lines(long_line + "\n" + long_line.substr(0, 1000), {.max_line_chars = 500});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], long_line.substr(0, 1000));
  EXPECT_EQ(cut[1], long_line.substr(0, 1000));
}

TEST(FinishLogBoundingTest, TotalKeepsTheLastCharacters) {
  // 199 lines of 499 characters, their line feeds and a last line of 500: 100000 characters.
  std::string exact;
  for (int i = 0; i < 199; ++i) exact += std::string(498, 'x') + static_cast<char>('a' + i % 26) + "\n";
  exact += std::string(500, 'y');
  const std::string whole = bounded_finish_technical_log(exact);
  EXPECT_EQ(whole.size(), 100000u);
  EXPECT_TRUE(whole == exact);

  // One more character in front, two bytes long: exactly that character is cut away.
  const std::string one_more = bounded_finish_technical_log("\xc3\xa9" + exact);
  EXPECT_TRUE(one_more == exact);

  EXPECT_EQ(bounded_log_text("ab\ncd", {}, 4), "b\ncd");
  EXPECT_EQ(bounded_log_text("ab\ncd", {}, 0), "ab\ncd");
}

TEST(FinishLogBoundingTest, MetadataMarkersOnlyWhenTheTextChanged) {
  struct Case {
    const char* metadata;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"a": 1})", R"({"a": 1})"},
      {R"({"technical_log": null, "a": 1})", R"({"technical_log": null, "a": 1})"},
      {R"({"technical_log": ""})", R"({"technical_log": ""})"},
      {R"({"technical_log": 5})", R"({"technical_log": "5"})"},
      {R"({"technical_log": "one\r\ntwo\r\n", "z": 0})",
       R"({"technical_log": "one\ntwo", "z": 0, "technical_log_truncated": true, "technical_log_original_chars": 10, "technical_log_tail_lines": 260})"},
      // Masked and not cut: the text changed all the same.
      {R"({"technical_log": "token=abc"})",
       R"({"technical_log": "token=***REDACTED***", "technical_log_truncated": true, "technical_log_original_chars": 9, "technical_log_tail_lines": 260})"},
      // Masked before (a stored finish sent again): no marker.
      {R"({"technical_log": "token=***REDACTED***"})", R"({"technical_log": "token=***REDACTED***"})"},
      // A marker already present keeps its place and takes the new value.
      {R"({"technical_log_original_chars": 1, "technical_log": "x\n\n"})",
       R"({"technical_log_original_chars": 3, "technical_log": "x", "technical_log_truncated": true, "technical_log_tail_lines": 260})"},
  };
  for (const Case& c : cases) {
    const Json input = parse_json(c.metadata);
    const Json before = input;
    EXPECT_EQ(pyjson::dumps(sanitize_finish_metadata(input)), c.expected) << c.metadata;
    EXPECT_EQ(input, before);
  }
  EXPECT_EQ(pyjson::dumps(sanitize_finish_metadata(Json())), "{}");
}

TEST(FinishLogBoundingTest, TechnicalLogIsMaskedAndTheStageSummaryStays) {
  const Json metadata = Json{{"technical_log",
                              "Runtime stage summary | tick avg_ms=1.2\n"
                              "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789\n"}};
  const Json sanitized = sanitize_finish_metadata(metadata);
  const std::string log = sanitized["technical_log"].get<std::string>();
  EXPECT_NE(log.find("Runtime stage summary | tick avg_ms=1.2"), std::string::npos) << log;
  EXPECT_EQ(log.find("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << log;
  EXPECT_EQ(sanitized["technical_log_truncated"], true);
}

TEST(FinishLogBoundingTest, PayloadMappingSanitisesBothLevelsAndAddsNoKeys) {
  struct Case {
    const char* payload;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"event_id": "e", "metadata": {"technical_log": "a\n"}})",
       R"({"event_id": "e", "metadata": {"technical_log": "a", "technical_log_truncated": true, "technical_log_original_chars": 2, "technical_log_tail_lines": 260}})"},
      {R"({"metadata": "text", "payload": {"x": 1}})", R"({"metadata": "text", "payload": {"x": 1}})"},
      {R"({"payload": {"metadata": {"technical_log": "b "}}, "metadata": null})",
       R"({"payload": {"metadata": {"technical_log": "b", "technical_log_truncated": true, "technical_log_original_chars": 2, "technical_log_tail_lines": 260}}, "metadata": null})"},
      {R"({"payload": [1], "metadata": {"technical_log": "ok"}})", R"({"payload": [1], "metadata": {"technical_log": "ok"}})"},
  };
  for (const Case& c : cases) {
    const Json input = parse_json(c.payload);
    const Json before = input;
    EXPECT_EQ(pyjson::dumps(sanitize_finish_payload_mapping(input)), c.expected) << c.payload;
    EXPECT_EQ(input, before);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
