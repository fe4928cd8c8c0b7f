#include "flyvane_v2/base/url.hpp"

#include <gtest/gtest.h>

namespace flyvane_v2::url {
namespace {

TEST(UrlReference, SplitsAuthorityHostAndUserInfo) {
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
  EXPECT_EQ(split("file:///etc")->host(), std::nullopt);
  // A colon after the first "/" starts no scheme.
  EXPECT_EQ(split("a/b:c")->scheme, std::nullopt);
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
    EXPECT_EQ(resolve("http://a/b/c/d;p?q", reference), expected) << reference;
  }
  EXPECT_EQ(resolve("relative/base", "g"), std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::url
