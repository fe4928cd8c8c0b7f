/*
 * Feeds two hand-built packets to the coverage feed and checks the text line a recording member
 * keeps for each. The first packet fills its optional names and identity number and the second
 * leaves them out, so both the filled and the None renderings are pinned. After that the feed is
 * cleared and read back, which shows that its answers come from the same member.
 */
#include "flyvane_v2/core/listeners/msfs_coverage_member_feed.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/recording_coverage_member.hpp"

namespace flyvane_v2::core {
namespace {

TEST(MSFSCoverageMemberFeed, TheMemberReceivesEveryFieldOfThePacketAndAnswersForTheSlot) {
  auto member = std::make_shared<test::RecordingCoverageMember>();
  MSFSCoverageMemberFeed feed(member);
  const Json payload = test::parse_json(R"({"title":"A320"})");
  const Json diagnostics = test::parse_json(R"({"beacon_on":{"value":true}})");
  // Both packets refer to this one object, as the pointer check further down requires, so it has
  // to outlive them.
  const TelemetrySample sample("msfs", 12.5);
  const MSFSCoveragePacket packet{payload, sample, diagnostics, "default", "fbw_a32nx", "fbw_a32nx", true, 7};
  feed.record_packet(packet);
  const MSFSCoveragePacket bare{payload, sample, diagnostics, "fbw_a32nx", std::nullopt, std::nullopt, false,
                                std::nullopt};
  feed.record_packet(bare);

  // What the listener does not pass stays absent.
  EXPECT_EQ(member->packets,
            (std::vector<std::string>{
                R"(payload={"title":"A320"} sample=msfs@12.5 diagnostics={"beacon_on":{"value":true}} )"
                R"(configured='default' detected='fbw_a32nx' effective='fbw_a32nx' locked=True wall_epoch=None )"
                R"(override=None epochs=None identity=7 profile=None application=None)",
                R"(payload={"title":"A320"} sample=msfs@12.5 diagnostics={"beacon_on":{"value":true}} )"
                R"(configured='fbw_a32nx' detected=None effective=None locked=False wall_epoch=None )"
                R"(override=None epochs=None identity=None profile=None application=None)"}));
  EXPECT_EQ(member->samples, (std::vector<const TelemetrySample*>{&sample, &sample}));  // the sample itself, no copy

  feed.clear();
  // The clear comes first on purpose: the recorder keeps its count of 2 and shows the clear only
  // in transitions().
  EXPECT_EQ(test::compact_text(feed.summary()), R"({"packets":2})");
  EXPECT_EQ(test::compact_text(feed.transitions()), R"([{"clears":1}])");
}

}  // namespace
}  // namespace flyvane_v2::core
