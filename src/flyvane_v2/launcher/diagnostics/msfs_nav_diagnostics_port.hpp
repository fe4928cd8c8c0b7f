// The window's MSFS navigation diagnostic collector: the core collector behind the window's
// feed interface and its collector port (stop closes it, joining its worker for at most the
// collector's close time-out). Tk thread only.
#pragma once

#include <memory>

#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"
#include "flyvane_v2/core/flight/feeds/msfs_nav_feed.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_collector_port.hpp"

namespace flyvane_v2::launcher {

class MsfsNavDiagnosticsPort final : public core::MsfsNavDiagnosticCollector, public DiagnosticsCollectorPort {
 public:
  // The config's transport and switch; clocks and worker as `options` gives them.
  explicit MsfsNavDiagnosticsPort(const MsfsNavDiagnosticsConfig& config,
                                  core::msfs_nav_diagnostics::CollectorOptions options = {});

  void set_enabled(bool enabled) override;
  bool observe(const core::MsfsNavObservation& observation) override;
  void end_session() override;
  void set_transport(std::shared_ptr<core::DiagnosticTransport> transport) override;
  void stop() override;
  // The settings apply keeps this collector off and without a transport, whatever it is given.
  void set_settings_transport(std::shared_ptr<integrations::BackendTransport> transport) override;
  void set_settings_enabled(bool enabled) override;
  [[nodiscard]] std::optional<Json> diagnostic_operation(std::string_view name) const override;

  [[nodiscard]] core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector& collector() { return collector_; }

 private:
  core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector collector_;
};

// The window's factory of its collector.
[[nodiscard]] std::unique_ptr<DiagnosticsCollectorPort> make_msfs_nav_diagnostics_port(
    const MsfsNavDiagnosticsConfig& config);

}  // namespace flyvane_v2::launcher
