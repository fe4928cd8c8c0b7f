// The window's X-Plane NAV/FMA research probe: how the environment switched it, the probe
// while it is on, and its readiness text on the Sensor Debug page. Diagnostic only; Tk
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/launcher/sources/sources_sensor_recorders.hpp"

namespace flyvane_v2::core {
class NavFmaProbePort;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

class NavFmaProbeSlot final : public SourcesNavFmaProbe {
 public:
  struct Context {
    std::function<void(std::string_view)> set_status_text;
    // Whether the X-Plane listener runs, for a refresh that was not told.
    std::function<bool()> xplane_listener_running;
    // Runs a refresh contained, as every observational step of the flight runs.
    std::function<void(std::string_view step_name, const std::function<void()>& step)> run_contained;
  };

  NavFmaProbeSlot() = default;
  NavFmaProbeSlot(bool enabled, std::string activation_source, std::shared_ptr<core::NavFmaProbePort> probe,
                  Context context)
      : enabled_(enabled),
        activation_source_(std::move(activation_source)),
        probe_(std::move(probe)),
        context_(std::move(context)) {}

  [[nodiscard]] bool enabled() const { return enabled_; }
  [[nodiscard]] const std::string& activation_source() const { return activation_source_; }
  // Null while the probe is off.
  [[nodiscard]] const std::shared_ptr<core::NavFmaProbePort>& probe() const { return probe_; }

  // Without a probe nothing changes.
  void refresh_readiness(std::optional<bool> listener_running = std::nullopt,
                         std::optional<std::string_view> profile_name = std::nullopt);
  // The listener start's view of both.
  [[nodiscard]] std::shared_ptr<core::NavFmaProbePort> listener_probe() const override { return probe_; }
  void refresh_listener_readiness(bool listener_running, std::string_view profile_name) override {
    refresh_readiness(listener_running, profile_name);
  }

 private:
  bool enabled_ = false;
  std::string activation_source_ = "default_off";
  std::shared_ptr<core::NavFmaProbePort> probe_;
  Context context_;
};

}  // namespace flyvane_v2::launcher
