// The Diagnostics window's text of one client diagnostics snapshot: eleven summary lines,
// the sensor-health panel and the whole snapshot as sorted, indented JSON. Pure.
#pragma once

#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::launcher {

// Lines joined by "\n", none after the last. A section of the wrong kind reads as empty.
[[nodiscard]] std::string format_diagnostics_snapshot_text(const Json& snapshot);

}  // namespace flyvane_v2::launcher
