// Fenix A320 family: the no-smoking selector.
// Conventions shared by every add-on family (see msfs_addons/grading.hpp): stateless,
// fail closed, graded with the adapter's SwitchHealthTracker on the packet's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_values.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::adapters {

// 2 on, 0 off, anything else (the AUTO position 1 included) nullopt.
[[nodiscard]] std::optional<bool> decode_fenix_runtime_no_smoking(const Json* raw_value);
void apply_fenix_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                             const PacketLookup& get, const SwitchContext& context,
                                             std::string_view profile_name, bool fenix_profile_active,
                                             SwitchHealthTracker& switch_health);

}  // namespace flyvane_v2::adapters
