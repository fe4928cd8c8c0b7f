// The window's diagnostics collectors as the window holds them, and what each is built
// with. Tk thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::integrations {
class BackendTransport;
}

namespace flyvane_v2::launcher {

// The MSFS navigation diagnostics collector is always built without a transport and
// disabled, whatever the settings say.
struct MsfsNavDiagnosticsConfig {
  std::shared_ptr<integrations::BackendTransport> transport;
  bool enabled = false;
};

// The runway geometry diagnostics collector sends through the dispatch hook's transport;
// its automatic FacilityData diagnostics stay off and have no transport of their own.
struct RunwayGeometryDiagnosticsConfig {
  std::shared_ptr<integrations::BackendTransport> transport;
  std::shared_ptr<integrations::BackendTransport> auto_diagnostic_transport;
  bool auto_diagnostics_enabled = false;
  bool enabled = true;
  std::filesystem::path evidence_path;  // its terminal history, in the configuration folder
};

// A diagnostics collector as the window holds it: it may run a worker from its
// construction on; the window stops it (and joins the worker) when it is destroyed.
class DiagnosticsCollectorPort {
 public:
  virtual ~DiagnosticsCollectorPort() = default;
  virtual void stop() = 0;
  // The settings apply's and restore's: the new upload transport (none: unset), then the
  // switch. A collector without these setters ignores them.
  virtual void set_settings_transport(std::shared_ptr<integrations::BackendTransport> /*transport*/) {}
  virtual void set_settings_enabled(bool /*enabled*/) {}
  // A named diagnostic read for the diagnostics snapshot ("diagnostics",
  // "facilitydata_lifecycle_summary", ...); none when the collector does not offer it.
  [[nodiscard]] virtual std::optional<Json> diagnostic_operation(std::string_view /*name*/) const {
    return std::nullopt;
  }
};

}  // namespace flyvane_v2::launcher
