// The sensor recorders as a listener start reaches them: the flight's sensor audit and the
// NAV/FMA research probe; the Sensors room, above the sources, implements both.
#pragma once

#include <memory>
#include <string_view>

namespace flyvane_v2::core {
class MSFSSensorAuditObserver;
class NavFmaProbePort;
class XPlaneSensorAuditObserver;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// The flight's active audit recorder of a new listener's simulator, handed over to it; none
// when there is none or it is no longer active.
class SourcesSensorAudit {
 public:
  virtual ~SourcesSensorAudit() = default;
  [[nodiscard]] virtual std::shared_ptr<core::MSFSSensorAuditObserver> take_active_msfs_observer() = 0;
  [[nodiscard]] virtual std::shared_ptr<core::XPlaneSensorAuditObserver> take_active_xplane_observer() = 0;
};

// The research probe the X-Plane listener feeds (null while it is off), and its readiness
// from what the listener's status shows.
class SourcesNavFmaProbe {
 public:
  virtual ~SourcesNavFmaProbe() = default;
  [[nodiscard]] virtual std::shared_ptr<core::NavFmaProbePort> listener_probe() const = 0;
  virtual void refresh_listener_readiness(bool listener_running, std::string_view profile_name) = 0;
};

}  // namespace flyvane_v2::launcher
