// A build of the update trust with options of its own (tests/CMakeLists.txt): keys given
// in no order, ids with colons, quotes and non-ASCII letters, another enforcement mode
// and the private QA flag, read back as constants and as the probe's line.
#include <gtest/gtest.h>

#include <string>

#include "flyvane_v2/core/update/update_trust.hpp"
#include "flyvane_v2/core/update/update_trust_probe.hpp"

namespace flyvane_v2::core {
namespace {

std::string trust_bytes(std::initializer_list<int> head, int fill) {
  std::string out;
  for (int b : head) out.push_back(static_cast<char>(b));
  out.resize(32, static_cast<char>(fill));
  return out;
}

TEST(UpdateTrustBuild, OptionsBecomeTheConstantsInTheOrderGiven) {
  EXPECT_EQ(ENFORCEMENT_MODE, "odd mode");
  EXPECT_EQ(APPROVED_HOST, "updates.flyvane.test");
  EXPECT_TRUE(PRIVATE_QA_CANDIDATE);
  ASSERT_EQ(PINNED_KEYS.size(), 5u);
  const struct {
    std::string id;
    std::string key;
    std::int64_t epoch;
  } expected[] = {
      {"zulu-2", trust_bytes({0xFF}, 0xFF), 2},           {"Alpha", trust_bytes({0x00, 0x01, 0xAB}, 0x00), 1},
      {"ops:2026", trust_bytes({0x5C, 0x22}, 0x10), 1},   {"\xC3\xA9-key", trust_bytes({}, 0x7F), 2},
      {"say \"hi\"", trust_bytes({0x0A, 0x0D}, 0x20), 1},
  };
  for (std::size_t i = 0; i < PINNED_KEYS.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(PINNED_KEYS[i].key_id, expected[i].id);
    EXPECT_EQ(PINNED_KEYS[i].public_key, expected[i].key);
    EXPECT_EQ(PINNED_KEYS[i].key_epoch, expected[i].epoch);
  }
}

TEST(UpdateTrustBuild, ProbeSortsKeyIdsAndPrintsAnOddModeUnchanged) {
  EXPECT_EQ(packaged_trust_identity("updater"),
            R"({"approved_host": "updates.flyvane.test", "component": "updater", "enforcement_mode": "odd mode", )"
            R"("immutable_path_prefix": "/downloads/flyvane/stable/linux-x64/", )"
            R"("pinned_key_ids": ["Alpha", "ops:2026", "say \"hi\"", "zulu-2", "\u00e9-key"], )"
            R"("private_qa_candidate": true, "schema": "flyvane-v2-packaged-trust-identity/v1"})");
}

}  // namespace
}  // namespace flyvane_v2::core
