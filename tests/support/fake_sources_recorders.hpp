// The sensor recorders as the sources room asks them: no active audit recorder and no
// research probe.
#pragma once

#include <memory>
#include <string_view>

#include "flyvane_v2/launcher/sources/sources_sensor_recorders.hpp"

namespace flyvane_v2::test {

struct FakeSourcesSensorAudit final : launcher::SourcesSensorAudit {
  std::shared_ptr<core::MSFSSensorAuditObserver> take_active_msfs_observer() override { return nullptr; }
  std::shared_ptr<core::XPlaneSensorAuditObserver> take_active_xplane_observer() override { return nullptr; }
};

struct FakeSourcesNavFmaProbe final : launcher::SourcesNavFmaProbe {
  std::shared_ptr<core::NavFmaProbePort> listener_probe() const override { return nullptr; }
  void refresh_listener_readiness(bool, std::string_view) override {}
};

}  // namespace flyvane_v2::test
