// The window's runway geometry diagnostics collector: the core collector behind the window's
// feed interface and its collector port (stop closes it). Tk thread only, except that the
// MSFS command bridge is called on the collector's worker.
#pragma once

#include <memory>

#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_collector_port.hpp"

namespace flyvane_v2::launcher {

class RunwayGeometryDiagnosticsPort final : public core::RunwayGeometryCollector, public DiagnosticsCollectorPort {
 public:
  // The config's transports, switches and history file; clocks, worker and X-Plane root
  // as `options` gives them.
  explicit RunwayGeometryDiagnosticsPort(const RunwayGeometryDiagnosticsConfig& config,
                                         core::runway_geometry_diagnostics::CollectorOptions options = {});

  void set_enabled(bool enabled) override;
  void observe(const core::RunwayGeometryObservation& observation) override;
  void request_post_landing(const core::RunwayGeometryPostLandingRequest& request) override;
  void set_transport(std::shared_ptr<core::DiagnosticTransport> transport) override;
  void end_session() override;
  [[nodiscard]] core::RunwayGeometryReadings readings() const override;
  void stop() override;
  // The settings apply's and restore's: the rebuilt hook's transport, then the diagnostics switch.
  void set_settings_transport(std::shared_ptr<integrations::BackendTransport> transport) override;
  void set_settings_enabled(bool enabled) override { set_enabled(enabled); }
  [[nodiscard]] std::optional<Json> diagnostic_operation(std::string_view name) const override;

  [[nodiscard]] core::runway_geometry_diagnostics::RunwayGeometryDiagnosticCollector& collector() { return collector_; }

 private:
  // The MSFS command bridge for the sender of this observation, made once per sender.
  [[nodiscard]] std::shared_ptr<const core::runway_geometry_diagnostics::MsfsRunwayControl> bridge_for(
      const std::shared_ptr<const core::RunwayControlSender>& sender);

  core::runway_geometry_diagnostics::RunwayGeometryDiagnosticCollector collector_;
  std::shared_ptr<const core::RunwayControlSender> bridged_sender_;
  std::shared_ptr<const core::runway_geometry_diagnostics::MsfsRunwayControl> bridge_;
};

// The window's factory of its collector.
[[nodiscard]] std::unique_ptr<DiagnosticsCollectorPort> make_runway_geometry_diagnostics_port(
    const RunwayGeometryDiagnosticsConfig& config);

}  // namespace flyvane_v2::launcher
