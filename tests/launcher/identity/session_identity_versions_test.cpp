#include "flyvane_v2/launcher/identity/session_identity_versions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

TEST(SessionVersions, ProfileDigestFollowsTheContentNotTheKeyOrder) {
  test::TempDir dir;
  const core::ProfileLoader loader(dir.path());
  test::write_file(dir.path() / "alpha.json",
                   R"({"name": "alpha", "category": "ga", "limits": {"vref": 61, "flap": 2.5},
                      "metadata": {"aircraft_family": "Cessna \u00e9"}})");
  test::write_file(dir.path() / "beta.json",
                   R"({"metadata": {"aircraft_family": "Cessna \u00e9"}, "limits": {"flap": 2.5, "vref": 61},
                      "category": "ga", "name": "alpha"})");
  const std::optional<std::string> alpha = profile_version_hint(" alpha ", &loader);
  ASSERT_TRUE(alpha.has_value());
  EXPECT_EQ(alpha->size(), std::string("alpha:").size() + 16);
  EXPECT_EQ(alpha->rfind("alpha:", 0), 0u);
  EXPECT_EQ(profile_version_hint("beta", &loader)->substr(5), alpha->substr(6));
  EXPECT_EQ(profile_version_hint("alpha", &loader), alpha);
  const std::string canonical = profile_canonical_text(loader.load_profile("alpha"));
  EXPECT_NE(canonical.find(R"("limits": {"flap": 2.5, "vref": 61})"), std::string::npos) << canonical;
  EXPECT_NE(canonical.find(R"(Cessna \u00e9)"), std::string::npos) << canonical;

  test::write_file(dir.path() / "alpha.json", R"({"name": "alpha", "category": "ga", "limits": {"vref": 62, "flap": 2.5},
                      "metadata": {"aircraft_family": "Cessna \u00e9"}})");
  EXPECT_NE(profile_version_hint("alpha", &loader), alpha);
  EXPECT_EQ(profile_version_hint("  ", &loader), std::nullopt);
  test::write_file(dir.path() / "broken.json", "{not json");
  EXPECT_EQ(profile_version_hint("broken", &loader), std::nullopt);
}

TEST(SessionVersions, ConnectorHintAndTheVersionsBlock) {
  test::TempDir dir;
  const std::filesystem::path exe = dir.path() / "connector.exe";
  test::write_file(exe, "12345");
  std::filesystem::last_write_time(exe, std::filesystem::file_time_type::clock::now());
  const std::optional<std::string> hint = connector_version_hint(exe.string(), std::string("  "));
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->rfind("unknown:connector.exe:", 0), 0u) << *hint;
  EXPECT_EQ(hint->substr(hint->size() - 2), ":5");
  EXPECT_EQ(connector_version_hint(exe.string(), std::string(" X64 "))->rfind("x64:", 0), 0u);
  EXPECT_EQ(connector_version_hint(std::nullopt, std::string("x64")), std::nullopt);
  std::filesystem::remove(exe);
  EXPECT_EQ(connector_version_hint(exe.string(), std::string("x64")), std::nullopt);

  EXPECT_EQ(test::compact_text(review_versions_payload(" ", std::nullopt, std::string("alpha:0123"), " v1 ")),
            R"({"flyvane_version":null,"connector_version":null,"profile_version":"alpha:0123","protocol_version":"v1"})");
}

}  // namespace
}  // namespace flyvane_v2::launcher
