// The MSFS side of the beacon diagnostics seam: the beacon tracker sits in the listener's
// beacon slot through this adapter, which hands it each accepted packet.
#pragma once

#include <memory>

#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_collaborators.hpp"

namespace flyvane_v2::core {

class MSFSBeaconDiagnosticsFeed final : public MSFSBeaconDiagnostics {
 public:
  explicit MSFSBeaconDiagnosticsFeed(std::shared_ptr<FenixBeaconDiagnosticsTracker> tracker);  // not null

  bool record_packet(const MSFSBeaconPacket& packet) override;
  void clear() override;
  [[nodiscard]] Json summary() const override;
  [[nodiscard]] Json history() const override;
  [[nodiscard]] Json sensor_health_history() const override;
  [[nodiscard]] Json profile_history() const override;

 private:
  std::shared_ptr<FenixBeaconDiagnosticsTracker> tracker_;
};

}  // namespace flyvane_v2::core
