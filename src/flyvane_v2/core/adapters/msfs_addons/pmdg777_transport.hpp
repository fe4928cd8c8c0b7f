// PMDG 777: the gear positions and spoiler readings the connector transports.
// Conventions shared by every add-on family (see msfs_addons/grading.hpp): stateless,
// fail closed, graded with the adapter's SwitchHealthTracker on the packet's thread.
#pragma once

#include <cstdint>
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

// Identity generation status: "identity_not_fresh", "current_packet",
// "generation_mismatch", "current_generation". Field lifecycle status:
// "identity_not_fresh", "generation_mismatch", "stale", "fresh". A component reading adds
// "missing" (not in the packet) and "invalid" (present but unusable). Views of literals.

// The entry under `key` exactly, else the first whose key case-folds alike; nullptr when
// none (or `mapping` is not an object). A present null is returned as is.
[[nodiscard]] const Json* mapping_value_casefold(const Json& mapping, std::string_view key);
// A whole number of 0 or more (7, 7.0, "7"); nullopt otherwise, and beyond int64.
[[nodiscard]] std::optional<std::int64_t> nonnegative_generation(const Json* value);
[[nodiscard]] std::string_view pmdg777_identity_generation_status(const Json& raw);
[[nodiscard]] std::string_view pmdg777_field_lifecycle_status(const Json& raw, std::string_view source);

// One gear leg: `ratio` (percent / 100) only when `status` is "fresh"; `raw_value` points
// into the packet, nullptr when the key is absent or null. The key is read exactly, else
// caselessly.
struct PMDG777GearComponent {
  std::optional<double> ratio;
  std::string_view status;
  const Json* raw_value = nullptr;
};
[[nodiscard]] PMDG777GearComponent pmdg777_gear_component(const PacketLookup& get, std::string_view source);

// The gear handle: `handle_down` only when `status` is "fresh"; `raw_value` nullptr only
// when the key is absent (a present null reads "invalid").
struct PMDG777GearHandle {
  std::optional<bool> handle_down;
  std::string_view status;
  const Json* raw_value = nullptr;
};
[[nodiscard]] PMDG777GearHandle pmdg777_gear_handle_command(const PacketLookup& get);

// Replaces the gear legs, gear down / in transit / disagreement with what the packet
// transports for the current identity generation, withdraws every spoiler reading, writes
// seven records into common_sensor_evidence and the "gear_down", "spoilers_armed",
// "spoilers_deployed" diagnostics entries. Nothing while the flag is false.
void apply_pmdg777_transport_adapter(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                     const PacketLookup& get, bool pmdg777_family_active);

}  // namespace flyvane_v2::adapters
