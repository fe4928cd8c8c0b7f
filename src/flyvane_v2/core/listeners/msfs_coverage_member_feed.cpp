/*
 * Passes coverage packets on to a shared sensor coverage member, repacking each as the argument
 * struct the member takes, and forwards clearing and both reports to it unchanged.
 */
#include "flyvane_v2/core/listeners/msfs_coverage_member_feed.hpp"

#include <utility>

namespace flyvane_v2::core {

CoveragePacketArguments coverage_packet_arguments(const MSFSCoveragePacket& packet) {
  // Payload, sample and diagnostics are handed over as pointers into the packet, so the result
  // must not outlive it.
  CoveragePacketArguments arguments;
  arguments.payload = &packet.payload;
  arguments.sample = &packet.sample;
  arguments.diagnostics = &packet.diagnostics;
  arguments.configured_profile = packet.configured_profile;
  arguments.detected_profile = packet.detected_profile;
  arguments.effective_profile = packet.effective_profile;
  arguments.session_profile_locked = packet.session_profile_locked;
  arguments.identity_generation = packet.identity_generation;
  return arguments;
}

// The member must not be null, since the methods below use it without a test.
MSFSCoverageMemberFeed::MSFSCoverageMemberFeed(std::shared_ptr<SensorCoverageMember> member)
    : member_(std::move(member)) {}

void MSFSCoverageMemberFeed::record_packet(const MSFSCoveragePacket& packet) {
  member_->feed_packet(coverage_packet_arguments(packet));
}

void MSFSCoverageMemberFeed::clear() { member_->clear(); }

Json MSFSCoverageMemberFeed::summary() const { return member_->summary(); }

Json MSFSCoverageMemberFeed::transitions() const { return member_->transitions(); }

}  // namespace flyvane_v2::core
