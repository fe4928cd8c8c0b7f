/*
 * Checks split, compose, resolve and port_number against fixed texts. split turns a text into
 * optional scheme, authority, query and fragment beside a path, and the parts work out host, port,
 * user and password from the authority when asked. compose joins the parts so that split reads the
 * same scheme and authority again, which the tests confirm by a round trip. resolve merges a
 * reference into a base and gives nothing when the base has no scheme.
 */
#include "flyvane_v2/base/url.hpp"

#include <gtest/gtest.h>

namespace flyvane_v2::url {
namespace {

TEST(UrlReference, SplitsAuthorityHostAndUserInfo) {
  // The stored parts keep the letter case of the input, so that compose can give back the same
  // text. host() is the one that folds case, and it also drops "Pilot@" and ":8443".
  const auto parts = split("HTTPS://Pilot@WWW.Example.COM:8443/a/b.pdf?x=1#top");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "HTTPS");
  EXPECT_EQ(parts->authority, "Pilot@WWW.Example.COM:8443");
  EXPECT_EQ(parts->host(), "www.example.com");
  EXPECT_TRUE(parts->has_user_info());
  EXPECT_EQ(parts->path, "/a/b.pdf");
  EXPECT_EQ(parts->query, "x=1");
  EXPECT_EQ(parts->fragment, "top");
  EXPECT_EQ(compose(*parts), "HTTPS://Pilot@WWW.Example.COM:8443/a/b.pdf?x=1#top");

  EXPECT_EQ(split("http://[::1]:80/x")->host(), "::1");
  // An authority that is present but empty has no host, not an empty one.
  EXPECT_EQ(split("file:///etc")->host(), std::nullopt);
  // A colon after the first "/" starts no scheme.
  EXPECT_EQ(split("a/b:c")->scheme, std::nullopt);
  // Brackets must pair up and hold an address. One fault in the host fails the whole split, so
  // there are no half-read parts to look at.
  for (const char* bad : {"http://[::1/x", "http://::1]/x", "http://[not-an-address]/x"}) {
    EXPECT_FALSE(split(bad)) << bad;
  }
}

TEST(UrlReference, ResolvesReferencesAgainstABase) {
  // RFC 3986 section 5.4 examples, with the non-strict reading of a same-scheme reference.
  const std::pair<const char*, const char*> rows[] = {
      {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},     {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},             {"//g", "http://g"},           {"?y", "http://a/b/c/d;p?y"},
      {"g?y#s", "http://a/b/c/g?y#s"},  {"", "http://a/b/c/d;p?q"},    {"../..", "http://a/"},
      {"../../../g", "http://a/g"},     {"/./g", "http://a/g"},        {"g/../h", "http://a/b/c/h"},
      {"http:g", "http://a/b/c/g"},     {"https:g", "https:g"},        {"#s", "http://a/b/c/d;p?q#s"},
  };
  for (const auto& [reference, expected] : rows) {
    // "g" replaces what follows the last slash of "/b/c/d;p", hence "/b/c/g". A ".." at the root
    // has nothing to remove, so "../../../g" ends at "/g".
    EXPECT_EQ(resolve("http://a/b/c/d;p?q", reference), expected) << reference;
  }
  EXPECT_EQ(resolve("relative/base", "g"), std::nullopt);
}

TEST(UrlReference, JoinedPartsReadBackAsTheSameParts) {
  // Parts that written plainly would read back with another authority or scheme.
  struct Row {
    const char* name;
    UrlReference parts;
    const char* expected;
  };
  const Row rows[] = {
      {"a path of two slashes without authority", {"p", std::nullopt, "//evil.example/x", std::nullopt, std::nullopt},
       "p:/.//evil.example/x"},
      {"a colon in a relative path's first segment", {std::nullopt, std::nullopt, "a:b/c", "q", std::nullopt}, "./a:b/c?q"},
      {"an empty authority keeps its slashes", {"file", "", "//x", std::nullopt, std::nullopt}, "file:////x"},
      {"a colon after the first slash", {std::nullopt, std::nullopt, "a/b:c", std::nullopt, std::nullopt}, "a/b:c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string joined = compose(row.parts);
    EXPECT_EQ(joined, row.expected);
    const auto again = split(joined);
    ASSERT_TRUE(again);
    // The path is left out of the comparison because compose may have put "/." or "./" before it.
    EXPECT_EQ(again->scheme, row.parts.scheme);
    EXPECT_EQ(again->authority, row.parts.authority);
  }
  // Dot segments that leave "//" at the start of a path without authority: the result
  // stays on no host rather than naming "evil.example" as one.
  EXPECT_EQ(resolve("p:/..//evil.example/x", "y"), "p:/.//evil.example/y");
  EXPECT_EQ(split(*resolve("p:/..//evil.example/x", "y"))->authority, std::nullopt);
}

TEST(UrlReference, PortAndUserParts) {
  struct Row {
    const char* url;
    std::optional<std::string> port, user, password;
  };
  const Row rows[] = {
      {"https://h.test/x", std::nullopt, std::nullopt, std::nullopt},
      {"https://h.test:/x", std::nullopt, std::nullopt, std::nullopt},
      {"https://h.test:8443/x", "8443", std::nullopt, std::nullopt},
      {"https://u:p@h.test:1:2/x", "1:2", "u", "p"},
      {"https://@h.test", std::nullopt, "", std::nullopt},
      {"https://a:b:c@[::1]:99", "99", "a", "b:c"},
      {"https://[::1]/x", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto parts = split(row.url);
    ASSERT_TRUE(parts.has_value()) << row.url;
    EXPECT_EQ(parts->port_text(), row.port) << row.url;
    // The first colon divides user from password, so "a:b:c" gives "a" and "b:c".
    EXPECT_EQ(parts->user_name(), row.user) << row.url;
    EXPECT_EQ(parts->password(), row.password) << row.url;
  }
  EXPECT_EQ(port_number("0443"), 443);
  EXPECT_EQ(port_number("65535"), 65535);
  EXPECT_EQ(port_number("65536"), std::nullopt);
  // Twenty nines do not fit in 64 bits either, so the reader must refuse and not wrap.
  EXPECT_EQ(port_number("99999999999999999999"), std::nullopt);
  EXPECT_EQ(port_number(""), std::nullopt);
  EXPECT_EQ(port_number("+1"), std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::url
