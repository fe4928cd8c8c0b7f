// What start-up hands to the window: the run's context, the launcher readiness snapshot,
// a readiness flag and the status messages.
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/sensors/sensor_status.hpp"

namespace flyvane_v2::app {

struct LauncherBootstrapResult {
  core::FlyvaneV2AppContext context;
  core::SensorStatusSnapshot sensor_status;
  std::vector<std::string> flags;
  std::vector<std::string> messages;

  // {"context", "sensor_status", "flags", "messages"}: copies, never views.
  [[nodiscard]] Json to_dict() const;
};

// Builds the context (its configuration directory must exist afterwards: a folder that
// cannot be made is the bootstrap's failure, thrown as a StartupError) and runs the
// readiness checks against it.
[[nodiscard]] LauncherBootstrapResult bootstrap_launcher(const std::string& runtime_mode = "desktop_shell");

// The three metadata lines of --print-meta and --headless.
[[nodiscard]] std::string metadata_lines(const LauncherBootstrapResult& result);

}  // namespace flyvane_v2::app
