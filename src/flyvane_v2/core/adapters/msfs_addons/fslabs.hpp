// FSLabs A321: the sign and light variables whose value table is not confirmed.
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

// Six sign and light signals withdrawn (UNKNOWN, unset) whenever the add-on variable is
// present: its value table is not confirmed.
void apply_fslabs_a321_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                         const PacketLookup& get, const SwitchContext& context, std::string_view profile_name,
                                         bool fslabs_a321_profile_active, SwitchHealthTracker& switch_health);

}  // namespace flyvane_v2::adapters
