/*
 * Checks the readers that turn log and settings files into short, redacted text or JSON for
 * diagnostics. The tests write small files to a temporary folder and compare the exact result,
 * covering the byte window, the line budget, redaction and the handling of links, missing files
 * and broken JSON. A missing file is an error in both file readers, while a file that exists but
 * cannot be parsed still gives a result marked as not readable.
 */
#include "flyvane_v2/core/diagnostics/bounded_text_readers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

using test::compact_text;
using test::TempDir;
using test::write_file;

// On failure it records the error and returns "<error>", so the caller's comparison runs without
// reading a value that is not there.
std::string recent(const std::filesystem::path& path, std::int64_t max_bytes, std::int64_t max_lines) {
  auto result = read_recent_text(path, max_bytes, max_lines);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().describe());
  return result.ok() ? *result : std::string("<error>");
}

TEST(ReadRecentText, WindowAndLineBudgets) {
  struct Row {
    const char* name;
    std::string content;
    std::int64_t max_bytes;
    std::int64_t max_lines;
    std::string expected;
  };
  // The byte window is cut first. "xab\ncd\n" has 7 bytes, so a budget of 6 starts inside the
  // first line and that rest is dropped; with no line feed in the window there is nothing to drop
  // to, and it stays. Some literals are split in two because a hex escape would otherwise swallow
  // following letters such as "abc" as more digits.
  const Row rows[] = {
      {"empty file", "", 100, 100, ""},
      {"exactly the budget keeps its first line", "ab\ncd\n", 6, 10, "ab\ncd"},
      {"one byte more drops the cut line", "xab\ncd\n", 6, 10, "cd"},
      {"a window without line feed stays whole", "abcdefgh", 4, 10, "efgh"},
      {"a cut multi-byte character becomes U+FFFD", "x\xc3\xa9" "abc", 4, 10, "\xef\xbf\xbd" "abc"},
      {"CRLF and other boundaries end lines", "a\r\nb\rc\x0b" "d\xe2\x80\xa8" "e\r\n", 100, 100, "a\nb\nc\nd\ne"},
      {"line budget keeps the last lines", "1\n2\n3\n4\n", 100, 2, "3\n4"},
      {"budgets below 1 count as 1", "first\nlast", 0, 0, "t"},
      {"zero lines keeps the last line", "first\nlast\n", 100, 0, "last"},
      {"a secret assignment is redacted", "ok\npassword=hunter2\n", 100, 100, "ok\npassword=***REDACTED***"},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(dir / "log.txt", row.content);
    EXPECT_EQ(recent(dir / "log.txt", row.max_bytes, row.max_lines), row.expected);
  }
}

TEST(ReadRecentText, MissingFolderAndLinkAreErrors) {
  TempDir dir;
  write_file(dir / "real.txt", "text");
  // The target is an ordinary readable file, so the refusal below is due to the link itself.
  std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
  std::filesystem::create_directory(dir / "folder");
  const auto missing = read_recent_text(dir / "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind_name, "FileNotFoundError");
  EXPECT_FALSE(read_recent_text(dir / "folder").ok());
  EXPECT_FALSE(read_recent_text(dir / "link.txt").ok());
}

TEST(CappedText, Budgets) {
  EXPECT_EQ(capped_text(Json(nullptr)), "");
  EXPECT_EQ(capped_text(""), "");
  // The last 8 bytes are "t\nsecond"; the cut line "t" goes and "second" is left.
  EXPECT_EQ(capped_text("first\nsecond", 8), "second");
  EXPECT_EQ(capped_text("one\ntwo\nthree", DEFAULT_RECENT_LOG_MAX_BYTES, 2), "two\nthree");
  // The byte cut alone decides the first-line drop, and the line ending is normalised.
  EXPECT_EQ(capped_text("abc\r\ndef\r\n", 100), "abc\ndef");
  EXPECT_EQ(capped_text(Json(42)), "42");
  // Redaction stops at the comma, so the field after the secret stays readable.
  EXPECT_EQ(capped_text("token=abc,next=1"), "token=***REDACTED***,next=1");
}

TEST(RedactedJsonFromFile, ShapesAndFallbacks) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"server_url": "https://x", "api_key": "k-123", "n": 1})");
  auto object = redacted_json_from_file(dir / "settings.json");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(compact_text(*object), R"({"server_url":"https://x","api_key":"***REDACTED***","n":1})");

  write_file(dir / "array.json", R"([1, "a"])");
  // A root that is not an object is wrapped under "value", so callers get an object in either
  // case.
  auto array = redacted_json_from_file(dir / "array.json");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(compact_text(*array), R"({"value":[1,"a"]})");

  std::string malformed;
  for (int i = 0; i < 600; ++i) malformed += "line " + std::to_string(i) + "\n";
  malformed += "password=hunter2 {";
  write_file(dir / "broken.json", malformed);
  auto broken = redacted_json_from_file(dir / "broken.json");
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(broken->at("readable"), false);
  const std::string excerpt = broken->at("text_excerpt").get<std::string>();
  EXPECT_EQ(excerpt.rfind("line 101\n", 0), 0u) << excerpt.substr(0, 40);
  EXPECT_NE(excerpt.find("password=***REDACTED***"), std::string::npos);

  // The byte e9 opens a longer UTF-8 sequence, but a quote follows, so the text is not valid JSON.
  write_file(dir / "latin1.json", "{\"a\": \"\xe9\"}");
  auto latin1 = redacted_json_from_file(dir / "latin1.json");
  ASSERT_TRUE(latin1.ok());
  EXPECT_EQ(latin1->at("readable"), false);

  const auto missing = redacted_json_from_file(dir / "missing.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind_name, "FileNotFoundError");
}

TEST(RedactedJsonFromFile, LinksAndOversizeFilesAreNotParsed) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"a": 1})");
  std::filesystem::create_symlink(dir / "settings.json", dir / "link.json");
  auto linked = redacted_json_from_file(dir / "link.json");
  // Unlike read_recent_text, a link is no error here: the result is marked unreadable and its
  // excerpt is empty.
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(compact_text(*linked), R"({"readable":false,"text_excerpt":""})");

  // Valid JSON past the bound still reads as its bounded excerpt, never parsed whole.
  std::string big = "[\"";
  // The filler alone reaches the size bound and the brackets push the file past it. The excerpt
  // window starts inside this long line, which is dropped as cut, so only "end" remains.
  big += std::string(REDACTED_JSON_MAX_FILE_BYTES, 'x');
  big += "\"]\nend";
  write_file(dir / "big.json", big);
  auto oversize = redacted_json_from_file(dir / "big.json");
  ASSERT_TRUE(oversize.ok());
  EXPECT_EQ(oversize->at("readable"), false);
  EXPECT_EQ(oversize->at("text_excerpt"), "end");
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostics
