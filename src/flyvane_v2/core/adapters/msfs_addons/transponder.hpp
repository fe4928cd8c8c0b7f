// MSFS add-on families: the transponder TA/RA resolution and the add-ons' selector decoders.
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

namespace flyvane_v2::adapters {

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
                                                                  const SwitchContext& context, const MSFSFamilyFlags& flags,
                                                                  SwitchHealthTracker& switch_health);

}  // namespace flyvane_v2::adapters
