// The trackers the window's MSFS listener factory installs, for the listener benchmarks and
// probes: the beacon tracker, the Fenix coverage tracker and the add-on coverage members with
// the detections as the window hands them in. Each runs on the listener's thread per packet.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_tracker.hpp"
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/inibuilds_a359_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/md80_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/pmdg737_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/md80_detection.hpp"
#include "flyvane_v2/core/listeners/msfs_beacon_diagnostics_feed.hpp"
#include "flyvane_v2/core/listeners/msfs_coverage_member_feed.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"

namespace flyvane_bench {

// Sets only the beacon field of `options` and leaves `coverage_trackers` untouched, so a benchmark
// can install this tracker by itself. Each call builds a new feed around a new tracker, so two
// option sets never share diagnostics state.
inline void install_beacon_tracker(flyvane_v2::core::MSFSUdpListenerOptions& options) {
  options.beacon_diagnostics_tracker = std::make_shared<flyvane_v2::core::MSFSBeaconDiagnosticsFeed>(
      std::make_shared<flyvane_v2::core::FenixBeaconDiagnosticsTracker>());
}

// The add-on coverage members, one per slot.
inline std::vector<std::pair<flyvane_v2::core::MSFSCoverageAircraft, std::shared_ptr<flyvane_v2::core::SensorCoverageMember>>>
addon_coverage_members() {
  namespace core = flyvane_v2::core;
  using A = core::MSFSCoverageAircraft;
  // Adapts the MD-80 detection to the struct the coverage tracker takes. It captures nothing, so
  // the md82 and md83 trackers below can both be given it; the profile string passed beside it is
  // what tells them apart.
  const core::Md80CoverageDetector md80 = [](const flyvane_v2::Json& payload) {
    const core::Md80DetectionResult detection = core::resolve_md80_detection(payload);
    return core::Md80CoverageDetection{detection.selected_profile, detection.reason, detection.to_dict()};
  };
  // The order of the entries carries no meaning, since the installer picks the slot from the enum
  // value in each pair. Fenix is absent here and gets its slot in install_window_trackers.
  return {{A::fbw_a32nx, std::make_shared<core::FbwA32nxSensorCoverageTracker>([](const flyvane_v2::Json& payload) {
             const core::AircraftDetectionResult detection = core::detect_aircraft(payload, "msfs");
             // The values are matched by position, and the last two are both flags: swapping exact
             // and conflicted could still compile.
             return core::FbwAircraftDetection{detection.detected_profile, detection.is_exact, detection.is_conflicted};
           })},
          {A::fslabs_a321, std::make_shared<core::FslabsA321SensorCoverageTracker>()},
          {A::pmdg737, std::make_shared<core::Pmdg737SensorCoverageTracker>()},
          {A::pmdg777, std::make_shared<core::Pmdg777SensorCoverageTracker>()},
          {A::inibuilds_a359, std::make_shared<core::InibuildsA359SensorCoverageTracker>()},
          {A::md82, std::make_shared<core::Md80SensorCoverageTracker>("md82", md80)},
          {A::md83, std::make_shared<core::Md80SensorCoverageTracker>("md83", md80)}};
}

// Every tracker the window's listener factory installs.
inline void install_window_trackers(flyvane_v2::core::MSFSUdpListenerOptions& options) {
  install_beacon_tracker(options);
  // The returned vector lives until the loop ends, and the bindings refer to its elements, so each
  // member can be moved out instead of copied.
  for (auto& [aircraft, member] : addon_coverage_members()) {
    // The enum value is the array index, so each aircraft in the list needs a slot of its own; a
    // repeated one would replace the earlier feed.
    options.coverage_trackers[static_cast<std::size_t>(aircraft)] =
        std::make_shared<flyvane_v2::core::MSFSCoverageMemberFeed>(std::move(member));
  }
  // Fenix goes through the same feed type as the add-ons, in the slot the loop left alone.
  options.coverage_trackers[static_cast<std::size_t>(flyvane_v2::core::MSFSCoverageAircraft::fenix)] =
      std::make_shared<flyvane_v2::core::MSFSCoverageMemberFeed>(
          std::make_shared<flyvane_v2::core::FenixSensorCoverageTracker>());
}

}  // namespace flyvane_bench
