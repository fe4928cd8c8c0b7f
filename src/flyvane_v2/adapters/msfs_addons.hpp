// MSFS add-on aircraft families: the runtime family hint of a packet, the family flags,
// the transponder TA/RA resolution, the per-family cockpit-variable overrides and the
// PMDG 777 transported gear positions.
//
// Everything here is stateless: it reads only its arguments and constant tables and
// writes only the sample and the switch diagnostics map it is given. The one piece of
// memory across packets is the adapter's SwitchHealthTracker, passed in by reference and
// used for every grading. Runs on the thread that normalises the packet (the MSFS
// listener's receive thread), once per packet, without a lock.
//
// Fail closed: an add-on value that is present but unusable never becomes a switch state
// or a number (NaN and infinities included); it leaves the signal UNKNOWN and the sample
// field unset, with the reason in the diagnostics entry or evidence record. Bad packet
// content never throws.
//
// Packet views: `raw` is the packet as received, `lowered` the same entries under
// lower-cased keys (both built once per packet by the adapter); `get` reads them in the
// adapter's lookup order (PacketLookup). `context` is the adapter's switch context
// mapping: only its "ts" entry is read, the mapping itself goes to the tracker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/adapters/msfs.hpp"
#include "flyvane_v2/adapters/msfs_values.hpp"
#include "flyvane_v2/adapters/switch_health.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::adapters {

// ---- runtime family hint and family flags ----

// The identity text of one packet value: lower case, trimmed, blank and tab runs collapsed,
// an "ATCCOM.<id> " prefix and a ".0.TEXT" suffix taken off. Absent, null, false, zero,
// empty and non-finite values give "".
[[nodiscard]] std::string normalize_identity_hint(const Json* value);

// One of "fbw_a32nx", "pmdg737", "pmdg777", "inibuilds_a359", "fenix", "fslabs_a321",
// "unknown" (a view of a literal; never empty). Views that are not objects count as empty.
[[nodiscard]] std::string_view detect_runtime_aircraft_family_hint(const Json& raw, const Json& lowered);

// Each flag is set when the active profile name is the family key, or is "default" while
// the hint is the family key. "fbw_a32nx" sets no flag.
[[nodiscard]] MSFSFamilyFlags family_flags(std::string_view active_profile_name,
                                           std::string_view runtime_family_hint) noexcept;

// ---- transponder ----

// Decoders of the add-ons' transponder selectors: the value read as a whole number
// (truncated toward zero; booleans count 1/0; numeric text accepted; NaN, infinities,
// huge numbers and anything else unreadable give nullopt), then looked up by equality.
[[nodiscard]] std::optional<std::string_view> decode_pmdg737_runtime_xpdr_switch_8001(const Json* raw_value);
[[nodiscard]] std::optional<std::string_view> decode_pmdg777_runtime_xpdr_switch_749(const Json* raw_value);
[[nodiscard]] std::optional<std::string_view> decode_fenix_runtime_xpdr_mode(const Json* raw_value);
[[nodiscard]] std::optional<std::string_view> decode_fenix_xpdr_mode(const Json* raw_value);
[[nodiscard]] std::optional<std::string_view> decode_fenix_xpdr_operation(const Json* raw_value);
// "ON", "OFF", or "RAW_<n>" for any other whole number.
[[nodiscard]] std::optional<std::string> decode_fenix_xpdr_alt_reporting(const Json* raw_value);
// The PMDG SDK table of `profile_name` ("pmdg737" or "pmdg777", compared exactly).
[[nodiscard]] std::optional<std::string_view> decode_pmdg_xpdr_mode(const Json* raw_value,
                                                                    std::string_view profile_name);

struct TransponderState {
  SwitchState state = SwitchState::UNKNOWN;  // ON for TA/RA, OFF for any other mode
  std::string mode;                          // "TA/RA", "TA" or the trimmed text in upper case

  [[nodiscard]] bool operator==(const TransponderState&) const = default;
};
// A generic mode text ("TA/RA", "tcas-ta/ra", "STBY", "Mode-C", ...); nullopt when the
// text is empty or names no mode this system recognises.
[[nodiscard]] std::optional<TransponderState> transponder_state(std::string_view raw_mode);

// The mode text for the sample's `transponder_mode`, or nullopt. Always stores exactly one
// graded record under "transponder_ta_ra" in `diagnostics`. `profile_name` is the active
// profile's resolved name (trimmed, lower-cased); "" counts as "default".
[[nodiscard]] std::optional<std::string> resolve_transponder_mode(const PacketLookup& get,
                                                                  std::string_view profile_name,
                                                                  MSFSSwitchDiagnostics& diagnostics,
                                                                  const Json& context, const MSFSFamilyFlags& flags,
                                                                  SwitchHealthTracker& switch_health);

// ---- PMDG 737 gear handle, PMDG 777 taxi light and no-smoking sign ----
// Each does nothing while its flag is false. `profile_name` is the active profile name
// ("default" when no profile applies).

void apply_pmdg737_runtime_gear_handle_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                                const PacketLookup& get, const Json& context,
                                                std::string_view profile_name, bool pmdg737_family_active,
                                                SwitchHealthTracker& switch_health);
void apply_pmdg777_runtime_taxi_light_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const Json& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health);
// 0 off; 50 and 100 on; anything else nullopt.
[[nodiscard]] std::optional<bool> decode_pmdg777_runtime_no_smoking_switch_29(const Json* raw_value);
void apply_pmdg777_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const Json& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health);

// ---- Fenix, iniBuilds A350, FSLabs A321 ----

// 2 on, 0 off, anything else (the AUTO position 1 included) nullopt.
[[nodiscard]] std::optional<bool> decode_fenix_runtime_no_smoking(const Json* raw_value);
// 0 and 1 on, 2 off.
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_strobe(const Json* raw_value);
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_taxi_nose(const Json* raw_value);
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_signs_selector(const Json* raw_value);
// A boolean as is; else 1 on, 0 off.
[[nodiscard]] std::optional<bool> decode_inibuilds_a359_binary_light(const Json* raw_value);

void apply_fenix_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                             const PacketLookup& get, const Json& context,
                                             std::string_view profile_name, bool fenix_profile_active,
                                             SwitchHealthTracker& switch_health);
// Seven light and sign signals, then "transponder_ta_ra" forced unsupported and the
// sample's transponder_mode cleared (on every packet while the flag is set).
void apply_inibuilds_a359_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                            const PacketLookup& get, const Json& context, std::string_view profile_name,
                                            bool inibuilds_a359_profile_active, SwitchHealthTracker& switch_health);
// Six sign and light signals withdrawn (UNKNOWN, unset) whenever the add-on variable is
// present: its value table is not confirmed.
void apply_fslabs_a321_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                         const PacketLookup& get, const Json& context, std::string_view profile_name,
                                         bool fslabs_a321_profile_active, SwitchHealthTracker& switch_health);

// ---- PMDG 777 transported gear ----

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
// into the packet views, nullptr when the key is absent or null.
struct PMDG777GearComponent {
  std::optional<double> ratio;
  std::string_view status;
  const Json* raw_value = nullptr;
};
[[nodiscard]] PMDG777GearComponent pmdg777_gear_component(const Json& raw, const Json& lowered,
                                                          std::string_view source);

// The gear handle: `handle_down` only when `status` is "fresh"; `raw_value` nullptr only
// when the key is absent (a present null reads "invalid").
struct PMDG777GearHandle {
  std::optional<bool> handle_down;
  std::string_view status;
  const Json* raw_value = nullptr;
};
[[nodiscard]] PMDG777GearHandle pmdg777_gear_handle_command(const Json& raw, const Json& lowered);

// Replaces the gear legs, gear down / in transit / disagreement with what the packet
// transports for the current identity generation, withdraws every spoiler reading, writes
// seven records into common_sensor_evidence and the "gear_down", "spoilers_armed",
// "spoilers_deployed" diagnostics entries. Nothing while the flag is false.
void apply_pmdg777_transport_adapter(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics, const Json& raw,
                                     const Json& lowered, bool pmdg777_family_active);

}  // namespace flyvane_v2::adapters
