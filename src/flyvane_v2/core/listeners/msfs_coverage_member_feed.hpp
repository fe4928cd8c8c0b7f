// The MSFS side of the coverage member seam: a per-aircraft coverage member sits in one of
// the listener's coverage slots through this adapter, which hands it each accepted packet as
// the framework's arguments record.
#pragma once

#include <memory>

#include "flyvane_v2/core/listeners/msfs_udp_listener_collaborators.hpp"
#include "flyvane_v2/core/coverage/coverage_packet_arguments.hpp"

namespace flyvane_v2::core {

// The arguments of one MSFS packet. What the listener does not pass (the packet epoch, an
// override, source epochs, a profile generation, a profile application) stays absent. The
// result points into `packet`, so it lives no longer than the packet.
[[nodiscard]] CoveragePacketArguments coverage_packet_arguments(const MSFSCoveragePacket& packet);

class MSFSCoverageMemberFeed final : public MSFSCoverageTracker {
 public:
  explicit MSFSCoverageMemberFeed(std::shared_ptr<SensorCoverageMember> member);  // not null

  // The member's snapshot is not read back: the listener ignores the result.
  void record_packet(const MSFSCoveragePacket& packet) override;
  void clear() override;
  [[nodiscard]] Json summary() const override;
  [[nodiscard]] Json transitions() const override;

 private:
  std::shared_ptr<SensorCoverageMember> member_;
};

}  // namespace flyvane_v2::core
