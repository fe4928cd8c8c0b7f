/*
 * Appends entries through append_update_log in temporary folders and reads client_update.log back
 * as raw text. With the timestamp masked, lines are compared exactly, so key order, spacing and
 * escapes are part of the form. A second test covers rotation by size and the error for a folder
 * that cannot be made.
 */
#include "flyvane_v2/core/update/update_log.hpp"

#include <regex>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

// The pattern is anchored and wants whole seconds with a Z, so a timestamp of another form stays
// in place and fails the comparison.
std::string untimed(std::string_view line) {
  return std::regex_replace(std::string(line), std::regex(R"re(^\{"ts": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")re"),
                            R"({"ts": "T")");
}

TEST(UpdateLog, LinesFollowTheFixedForm) {
  test::TempDir dir;
  const auto config = dir / "new" / "config";
  Json extra = Json::object();
  extra["path"] = "/x";
  extra["nested"] = Json::object({{"b", 1}, {"a", nullptr}});
  // The blank event falls back to update_event, the message is trimmed, and the missing parent
  // folders are made by the call.
  const auto written = append_update_log(config, "  ", " Сообщение ", &extra);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, config / "client_update.log");
  extra["path"] = "changed later";
  ASSERT_TRUE(append_update_log(config, " repair ", std::nullopt).ok());
  const Json empty = Json::object();
  ASSERT_TRUE(append_update_log(config, std::nullopt, "m", &empty).ok());
  const std::string text = test::read_file(config / "client_update.log");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = text::split_lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      untimed(lines[0]),
      R"({"ts": "T", "event": "update_event", "message": "\u0421\u043e\u043e\u0431\u0449\u0435\u043d\u0438\u0435", )"
      R"("extra": {"path": "/x", "nested": {"b": 1, "a": null}}})");
  EXPECT_EQ(untimed(lines[1]), R"({"ts": "T", "event": "repair", "message": "", "extra": {}})");
  EXPECT_EQ(untimed(lines[2]), R"({"ts": "T", "event": "update_event", "message": "m", "extra": {}})");
}

TEST(UpdateLog, RotatesAtTheLimitAndReportsWriteFailures) {
  test::TempDir dir;
  // A log already at 10485760 bytes (10 * 1024 * 1024) moves to .1 before the append, so the new
  // log holds one line.
  test::write_file(dir / "client_update.log", std::string(10485760, 'x'));
  ASSERT_TRUE(append_update_log(dir.path(), "e", "m").ok());
  EXPECT_EQ(std::filesystem::file_size(dir / "client_update.log.1"), 10485760u);
  EXPECT_EQ(text::split_lines(test::read_file(dir / "client_update.log")).size(), 1u);
  test::write_file(dir / "blocker", "x");
  const auto failed = append_update_log(dir / "blocker" / "sub", "e", "m");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind_name, "NotADirectoryError");
}

}  // namespace
}  // namespace flyvane_v2::core
