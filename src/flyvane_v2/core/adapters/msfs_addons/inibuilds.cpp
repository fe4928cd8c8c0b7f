/*
 * Overrides light and sign states on the iniBuilds A350 from the add-on's own variables and
 * withdraws its transponder mode. A constant table ties each signal to its sample field, packet
 * keys, decoder and reason texts, and one loop runs every row through the same steps: look up,
 * decode, grade, store, write the sample. A row whose variable is absent changes nothing, while
 * the transponder step at the end does not depend on the packet at all. Generic values must
 * already be in the sample when this runs, or they would overwrite the overrides.
 */
#include "flyvane_v2/core/adapters/msfs_addons/inibuilds.hpp"

#include <span>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {

namespace {

using namespace msfs_addons_detail;
using msfs_values::to_int;

// One signal's route from packet to sample. A new signal needs only a new row, provided its
// decoder matches the selector's numbering.
struct BoolOverrideRow {
  std::string_view signal;
  FlagMember sample_attr;
  std::span<const PacketKey> raw_aliases;
  // An empty result means the variable was present but its value is not a known position; the row
  // then reports unconfirmed_reason and clears the field.
  std::optional<bool> (*decoder)(const Json*);
  std::string_view reason_base;
  // Spelled out as its own literal because Grading keeps only a view of the reason; a text joined
  // at run time would need storage that lasts through the grading.
  std::string_view unconfirmed_reason;  // reason_base + "_unconfirmed_value"
};

constexpr PacketKey kIniBeaconKeys[] = {"INI_LIGHTS_BEACON", "ini_lights_beacon", "L:INI_LIGHTS_BEACON"};
constexpr PacketKey kIniNoseKeys[] = {"INI_LIGHTS_NOSE", "ini_lights_nose", "L:INI_LIGHTS_NOSE"};
constexpr PacketKey kIniLandingKeys[] = {"INI_LIGHTS_LANDING", "ini_lights_landing", "L:INI_LIGHTS_LANDING"};
constexpr PacketKey kIniStrobeKeys[] = {"INI_LIGHTS_STROBE", "ini_lights_strobe", "L:INI_LIGHTS_STROBE"};
constexpr PacketKey kIniSeatbeltKeys[] = {"INI_SEATBELTS_SWITCH", "ini_seatbelts_switch", "L:INI_SEATBELTS_SWITCH"};
constexpr PacketKey kIniNoSmokingKeys[] = {"INI_NO_SMOKING_SWITCH", "ini_no_smoking_switch", "L:INI_NO_SMOKING_SWITCH"};
constexpr PacketKey kIniNoMobileKeys[] = {"INI_SIGNS_NO_MOBILE", "ini_signs_no_mobile", "L:INI_SIGNS_NO_MOBILE"};

// The choice of decoder matters in each row: position 0 means on for the three-position selectors
// but off for the binary lights, so a swapped decoder would invert the signal instead of failing.
const BoolOverrideRow kInibuildsRows[] = {
    {"beacon_on", &core::TelemetrySample::beacon_on, kIniBeaconKeys, &decode_inibuilds_a359_binary_light,
     "inibuilds_a359_runtime_ini_lights_beacon", "inibuilds_a359_runtime_ini_lights_beacon_unconfirmed_value"},
    {"taxi_lights_on", &core::TelemetrySample::taxi_lights_on, kIniNoseKeys, &decode_inibuilds_a359_taxi_nose,
     "inibuilds_a359_runtime_ini_lights_nose", "inibuilds_a359_runtime_ini_lights_nose_unconfirmed_value"},
    {"landing_lights_on", &core::TelemetrySample::landing_lights_on, kIniLandingKeys,
     &decode_inibuilds_a359_binary_light, "inibuilds_a359_runtime_ini_lights_landing",
     "inibuilds_a359_runtime_ini_lights_landing_unconfirmed_value"},
    {"strobe_on", &core::TelemetrySample::strobe_on, kIniStrobeKeys, &decode_inibuilds_a359_strobe,
     "inibuilds_a359_runtime_ini_lights_strobe", "inibuilds_a359_runtime_ini_lights_strobe_unconfirmed_value"},
    {"seatbelt_on", &core::TelemetrySample::seatbelt_on, kIniSeatbeltKeys, &decode_inibuilds_a359_signs_selector,
     "inibuilds_a359_runtime_ini_seatbelts_switch", "inibuilds_a359_runtime_ini_seatbelts_switch_unconfirmed_value"},
    {"no_smoking_on", &core::TelemetrySample::no_smoking_on, kIniNoSmokingKeys, &decode_inibuilds_a359_signs_selector,
     "inibuilds_a359_runtime_ini_no_smoking_switch", "inibuilds_a359_runtime_ini_no_smoking_switch_unconfirmed_value"},
    {"ped_on", &core::TelemetrySample::ped_on, kIniNoMobileKeys, &decode_inibuilds_a359_signs_selector,
     "inibuilds_a359_runtime_ini_signs_no_mobile", "inibuilds_a359_runtime_ini_signs_no_mobile_unconfirmed_value"},
};

}  // namespace

// A value that to_int cannot read equals none of the positions and falls through to nullopt, so it
// is never taken for position 0, which would mean on.
std::optional<bool> decode_inibuilds_a359_strobe(const Json* raw_value) {
  const auto position = to_int(raw_value);
  if (position == 0 || position == 1) return true;
  if (position == 2) return false;
  return std::nullopt;
}

// Forwards to the strobe decoder, as the signs selector does. A change to the strobe positions
// therefore reaches five signals: strobe, taxi, seatbelt, no smoking and ped.
std::optional<bool> decode_inibuilds_a359_taxi_nose(const Json* raw_value) {
  return decode_inibuilds_a359_strobe(raw_value);
}

std::optional<bool> decode_inibuilds_a359_signs_selector(const Json* raw_value) {
  return decode_inibuilds_a359_strobe(raw_value);
}

// Booleans are taken before the integer conversion, so true and false decode without relying on
// how to_int treats them. A number such as 2 is neither on nor off and gives nullopt.
std::optional<bool> decode_inibuilds_a359_binary_light(const Json* raw_value) {
  if (raw_value != nullptr && raw_value->is_boolean()) return raw_value->get<bool>();
  const auto position = to_int(raw_value);
  if (position == 1) return true;
  if (position == 0) return false;
  return std::nullopt;
}

void apply_inibuilds_a359_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                            const PacketLookup& get, const SwitchContext& context, std::string_view profile_name,
                                            bool inibuilds_a359_profile_active, SwitchHealthTracker& switch_health) {
  if (!inibuilds_a359_profile_active) return;
  const std::string_view profile_key = family_profile_key(profile_name, "inibuilds_a359");

  for (const BoolOverrideRow& row : kInibuildsRows) {
    const Json* raw_value = get.get(row.raw_aliases);
    // Skips just this row; leaving the function here would also skip the remaining signals and the
    // transponder step below.
    if (raw_value == nullptr) continue;
    // Starts as the failed case, with state UNKNOWN by default, and is upgraded only if the
    // decoder succeeds. A strobe value of 2 becomes OFF from "overlay" with the plain reason; a
    // value of 3 keeps "unknown" and the unconfirmed reason.
    Grading g{.profile_key = profile_key,
              .signal = row.signal,
              .source = "unknown",
              .support = "supported",
              .raw_present = true,
              .reason = row.unconfirmed_reason};
    const auto decoded = row.decoder(raw_value);
    if (decoded) {
      g.state = state_of(*decoded);
      g.source = "overlay";
      g.reason = row.reason_base;
    }
    const SwitchResolution& stored = assess_and_store(diagnostics, switch_health, context, g);
    // The tracker's stored record decides the flag for a decoded value. An undecoded one clears
    // the field, so an earlier generic value does not survive next to an UNKNOWN record.
    sample.*row.sample_attr = decoded ? to_optional_bool(stored) : std::nullopt;
  }

  (void)assess_and_store(diagnostics, switch_health, context,
                         Grading{.profile_key = profile_key,
                                 .signal = kTransponderSignal,
                                 .source = "forced_unknown",
                                 .support = "unsupported",
                                 .reason = "inibuilds_a359_transponder_unsupported"});
  // Drops any mode set earlier, in line with the unsupported record stored just above.
  sample.transponder_mode = std::nullopt;
}

}  // namespace flyvane_v2::adapters
