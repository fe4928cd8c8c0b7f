/*
 * Holds a shared beacon tracker and forwards each call to it. Only record_packet does work of its
 * own: it rewrites the listener's packet as the tracker's packet type, field by field. Clearing
 * and the four readers pass straight through, so the adapter keeps no state besides the pointer.
 */
#include "flyvane_v2/core/listeners/msfs_beacon_diagnostics_feed.hpp"

#include <utility>

namespace flyvane_v2::core {

MSFSBeaconDiagnosticsFeed::MSFSBeaconDiagnosticsFeed(std::shared_ptr<FenixBeaconDiagnosticsTracker> tracker)
    : tracker_(std::move(tracker)) {}

// The sample is handed over by address, so the caller's packet must stay alive through the call.
bool MSFSBeaconDiagnosticsFeed::record_packet(const MSFSBeaconPacket& packet) {
  // The listener passes its profile texts always; an empty one stands for none.
  return tracker_->record_packet_duplicate_active(FenixBeaconPacket{
      .payload = packet.payload,
      .sender_ip = packet.sender_host,
      .sender_port = packet.sender_port,
      .sample = &packet.sample,
      .beacon_resolution = packet.beacon_resolution,
      .configured_profile = packet.configured_profile,
      .detected_profile = packet.detected_profile,
      .profile_reason = packet.profile_reason,
      .current_phase = packet.current_phase,
  });
}

void MSFSBeaconDiagnosticsFeed::clear() { tracker_->clear(); }

Json MSFSBeaconDiagnosticsFeed::summary() const { return tracker_->summary(); }

Json MSFSBeaconDiagnosticsFeed::history() const { return tracker_->history(); }

Json MSFSBeaconDiagnosticsFeed::sensor_health_history() const { return tracker_->sensor_health_history(); }

Json MSFSBeaconDiagnosticsFeed::profile_history() const { return tracker_->profile_history(); }

}  // namespace flyvane_v2::core
