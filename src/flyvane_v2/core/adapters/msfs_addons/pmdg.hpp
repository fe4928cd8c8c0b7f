// PMDG add-ons: the 737 gear handle, the 777 taxi light and no-smoking sign.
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

// Each does nothing while its flag is false. `profile_name` is the active profile name
// ("default" when no profile applies).

void apply_pmdg737_runtime_gear_handle_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                                const PacketLookup& get, const SwitchContext& context,
                                                std::string_view profile_name, bool pmdg737_family_active,
                                                SwitchHealthTracker& switch_health);
void apply_pmdg777_runtime_taxi_light_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const SwitchContext& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health);
// 0 off; 50 and 100 on; anything else nullopt.
[[nodiscard]] std::optional<bool> decode_pmdg777_runtime_no_smoking_switch_29(const Json* raw_value);
void apply_pmdg777_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const SwitchContext& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health);

}  // namespace flyvane_v2::adapters
