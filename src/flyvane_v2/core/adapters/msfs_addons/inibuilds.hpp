// iniBuilds A350: the light and sign selectors; its transponder is not supported.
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

// 0 and 1 on, 2 off.
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_strobe(const Json* raw_value);
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_taxi_nose(const Json* raw_value);
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_signs_selector(const Json* raw_value);
// A boolean as is; else 1 on, 0 off.
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_binary_light(const Json* raw_value);

// Seven light and sign signals, then "transponder_ta_ra" forced unsupported and the
// sample's transponder_mode cleared (on every packet while the flag is set).
void apply_inibuilds_a359_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                            const PacketLookup& get, const SwitchContext& context, std::string_view profile_name,
                                            bool inibuilds_a359_profile_active, SwitchHealthTracker& switch_health);

}  // namespace flyvane_v2::adapters
