#include "flyvane_v2/launcher/kit/external_url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace flyvane_v2::launcher {
namespace {

TEST(ExternalUrl, OnlyWebAddressesWithAHostAndMailAddressesReachTheOpener) {
  struct Row {
    const char* url;
    platform::UrlOpenOutcome outcome;  // what the opener answers when asked
    bool opened;
    const char* handed;  // what the opener got, "" when it was not asked
    const char* line;
  };
  const Row rows[] = {
      {"  https://r.example/flight/42?source=v2 ", {true, ""}, true, "https://r.example/flight/42?source=v2",
       "Opened Flight report link in system browser: https://r.example/flight/42?source=v2"},
      {"HTTP://r.example", {true, ""}, true, "HTTP://r.example", "Opened Flight report link in system browser: HTTP://r.example"},
      {"mailto:support@example.org", {true, ""}, true, "mailto:support@example.org",
       "Opened Flight report link in system browser: mailto:support@example.org"},
      {"https://r.example/x", {false, ""}, false, "https://r.example/x",
       "System browser did not accept the Flight report link: https://r.example/x"},
      {"https://r.example/x", {false, "FileNotFoundError"}, false, "https://r.example/x",
       "Failed to open Flight report link: FileNotFoundError: the system browser could not be started"},
      {"   ", {true, ""}, false, "", "Flight report link is invalid: empty url"},
      {"https:///path-only", {true, ""}, false, "", "Flight report link is invalid: https:///path-only"},
      {"r.example/flight/42", {true, ""}, false, "", "Flight report link is invalid: r.example/flight/42"},
      {"file:///etc/passwd", {true, ""}, false, "", "Flight report link is invalid: file:///etc/passwd"},
      {"javascript:alert(1)", {true, ""}, false, "", "Flight report link is invalid: javascript:alert(1)"},
      {"mailto:nobody", {true, ""}, false, "", "Flight report link is invalid: mailto:nobody"},
      {"-https://r.example", {true, ""}, false, "", "Flight report link is invalid: -https://r.example"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> handed;
    std::vector<std::string> lines;
    const bool opened = open_external_url(
        row.url, "Flight report",
        [&](const std::string& address) {
          handed.push_back(address);
          return row.outcome;
        },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(opened, row.opened) << row.url;
    EXPECT_EQ(testing::PrintToString(handed), *row.handed ? "{ \"" + std::string(row.handed) + "\" }" : "{}")
        << row.url;
    EXPECT_EQ(testing::PrintToString(lines), "{ \"" + std::string(row.line) + "\" }") << row.url;
  }
}

TEST(ExternalUrl, AnOpenerThatThrowsIsLoggedAndGivesFalse) {
  std::vector<std::string> lines;
  EXPECT_FALSE(open_external_url(
      "https://r.example", "Post-flight report",
      [](const std::string&) -> platform::UrlOpenOutcome { throw std::runtime_error("spawn refused"); },
      [&](const std::string& line) { lines.push_back(line); }));
  EXPECT_EQ(testing::PrintToString(lines), R"({ "Failed to open Post-flight report link: runtime_error: spawn refused" })");
}

}  // namespace
}  // namespace flyvane_v2::launcher
