// The trust contract of the public build as its probe prints it.
#include "flyvane_v2/core/update/update_trust_probe.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/update/update_trust.hpp"

namespace flyvane_v2::core {
namespace {

TEST(UpdateTrustProbe, PublicBuildPrintsLegacyWithoutKeysForEachComponent) {
  EXPECT_EQ(packaged_trust_identity("client"),
            R"({"approved_host": "flyvane.norvell.app", "component": "client", "enforcement_mode": "legacy", )"
            R"("immutable_path_prefix": "/downloads/flyvane/stable/linux-x64/", "pinned_key_ids": [], )"
            R"("private_qa_candidate": false, "schema": "flyvane-v2-packaged-trust-identity/v1"})");
  // The component is taken as given, escaped like every other text.
  EXPECT_EQ(packaged_trust_identity("updater \xC3\xA9/\"x\""),
            R"({"approved_host": "flyvane.norvell.app", "component": "updater \u00e9/\"x\"", )"
            R"("enforcement_mode": "legacy", "immutable_path_prefix": "/downloads/flyvane/stable/linux-x64/", )"
            R"("pinned_key_ids": [], "private_qa_candidate": false, )"
            R"("schema": "flyvane-v2-packaged-trust-identity/v1"})");
  EXPECT_TRUE(PINNED_KEYS.empty());
}

}  // namespace
}  // namespace flyvane_v2::core
