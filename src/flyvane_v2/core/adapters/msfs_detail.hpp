// The MSFS adapter's own helpers that hold no adapter state: profile context, family
// hint, contact and radio altitude rules. Not part of the adapter's surface; the adapter
// and its tests include this header.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_values.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::adapters::msfs_detail {

// ---- profile, family and capability context ----

// The profile's name trimmed and lower-cased; "" when it has none.
[[nodiscard]] std::string resolve_profile_name_(const OverlayProfileRef& profile);
// The profile's metadata mapping; the shared empty mapping when there is none.
[[nodiscard]] const Json& resolve_msfs_metadata_(const OverlayProfileRef& profile) noexcept;
[[nodiscard]] MSFSCapabilities resolve_msfs_capabilities_(const OverlayProfileRef& profile);
[[nodiscard]] std::vector<std::string> normalize_alias_list_(const Json& value);
[[nodiscard]] MSFSFamilyFlags family_flags_(std::string_view active_profile_name,
                                            std::string_view runtime_family_hint) noexcept;
// "fbw_a32nx", "pmdg737", "pmdg777", "fenix", "fslabs_a321", "inibuilds_a359" or "unknown".
[[nodiscard]] std::string detect_runtime_aircraft_family_hint_(const PacketLookup& get);
// Whether any key carries a non-null value (exact, then caselessly).
[[nodiscard]] bool runtime_has_any_key_(const PacketLookup& get, std::span<const PacketKey> aliases);

// ---- ground contact and radio altitude ----

// A SimConnect Bool: a boolean; exactly 1 / 0; "1" "true" "yes" "on" / "0" "false" "no"
// "off" (trimmed, any case). Anything else (0.5, NaN, "1.0", lists) is no value.
[[nodiscard]] std::optional<bool> msfs_contact_bool_(const Json* value);
// Decisive per-wheel contact wins over the aggregate values; records "contact_resolution"
// in common_sensor_evidence.
void resolve_msfs_contact_precedence_(core::TelemetrySample& sample, const PacketLookup& get,
                                      std::optional<bool> top_level_on_ground, std::optional<bool> top_level_wow);
// Grades radio_alt_ft: an exact zero counts only with confirmed ground contact.
void apply_msfs_radio_altitude_semantics_(core::TelemetrySample& sample,
                                          std::optional<std::string_view> radio_source);
// The first radio-altitude key the packet carries exactly or caselessly (presence alone
// decides, a null counts), as listed.
[[nodiscard]] std::optional<std::string_view> radio_altitude_source_key_(const PacketLookup& get);

}  // namespace flyvane_v2::adapters::msfs_detail
