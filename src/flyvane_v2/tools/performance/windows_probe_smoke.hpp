// The performance probe's sensor smoke check: after the measurement, nine 737-800 switch and
// transponder cases (stale, missing and changed-identity data among them) travel through the
// X-Plane adapter, the main window's two Tk sensor tables and the SOP rules.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::launcher {
class CockpitLauncherUI;
}

namespace flyvane_v2::tools::performance {

inline constexpr std::string_view SMOKE_PROFILE = "zibo";

// {"pass": true, "cases": [...]}, or the first failed check (an "AssertionError" without
// text) or whatever error a step raised. The window's sensor inputs stay replaced and its
// tables show the last case.
[[nodiscard]] Result<Json> sensor_smoke(launcher::CockpitLauncherUI& ui);

}  // namespace flyvane_v2::tools::performance
