/*
 * Withdraws sign and light readings on the FSLabs A321 instead of decoding them. A constant table
 * pairs each signal with its sample field, the packet keys that reveal the add-on variable, and a
 * reason text. For each row whose variable is in the packet, the pass stores an UNKNOWN grading
 * and clears the field. It has to run after any code that fills these fields from generic data,
 * since a later write would bring the withdrawn value back.
 */
#include "flyvane_v2/core/adapters/msfs_addons/fslabs.hpp"

#include <span>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {

namespace {

using namespace msfs_addons_detail;

// One withdrawn signal. The texts and the key list are views, so they must point at storage that
// outlives the table; the literals and namespace-scope arrays used here do.
struct UnknownOverrideRow {
  std::string_view signal;
  FlagMember sample_attr;
  std::span<const PacketKey> raw_aliases;
  std::string_view reason;
};

constexpr PacketKey kFslSeatbeltKeys[] = {"VC_OVHD_SIGNS_SEATBELTS_SWITCH", "FSLABS_A321_SIGNS_SEATBELTS_SWITCH",
                                          "fslabs_a321_signs_seatbelts_switch", "L:VC_OVHD_SIGNS_SeatBelts_Switch"};
constexpr PacketKey kFslNoSmokingKeys[] = {"VC_OVHD_SIGNS_NOSMOKING_SWITCH", "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH",
                                           "fslabs_a321_signs_no_smoking_switch", "L:VC_OVHD_SIGNS_NoSmoking_Switch"};
// Left and right switches share one row, so the presence of either is enough to withdraw
// landing_lights_on.
constexpr PacketKey kFslLandingKeys[] = {"VC_OVHD_EXTLT_LAND_L_SWITCH", "VC_OVHD_EXTLT_LAND_R_SWITCH",
                                         "L:VC_OVHD_EXTLT_Land_L_Switch", "L:VC_OVHD_EXTLT_Land_R_Switch"};
constexpr PacketKey kFslNoseKeys[] = {"VC_OVHD_EXTLT_NOSE_SWITCH", "L:VC_OVHD_EXTLT_Nose_Switch"};
constexpr PacketKey kFslStrobeKeys[] = {"VC_OVHD_EXTLT_STROBE_SWITCH", "L:VC_OVHD_EXTLT_Strobe_Switch"};
constexpr PacketKey kFslBeaconKeys[] = {"VC_OVHD_EXTLT_BEACON_SWITCH", "L:VC_OVHD_EXTLT_Beacon_Switch"};

const UnknownOverrideRow kFslabsRows[] = {
    {"seatbelt_on", &core::TelemetrySample::seatbelt_on, kFslSeatbeltKeys,
     "fslabs_a321_runtime_seatbelts_value_table_unconfirmed"},
    {"no_smoking_on", &core::TelemetrySample::no_smoking_on, kFslNoSmokingKeys,
     "fslabs_a321_runtime_no_smoking_value_table_unconfirmed"},
    {"landing_lights_on", &core::TelemetrySample::landing_lights_on, kFslLandingKeys,
     "fslabs_a321_runtime_landing_light_value_table_unconfirmed"},
    {"taxi_lights_on", &core::TelemetrySample::taxi_lights_on, kFslNoseKeys,
     "fslabs_a321_runtime_nose_light_value_table_unconfirmed"},
    {"strobe_on", &core::TelemetrySample::strobe_on, kFslStrobeKeys,
     "fslabs_a321_runtime_strobe_value_table_unconfirmed"},
    {"beacon_on", &core::TelemetrySample::beacon_on, kFslBeaconKeys,
     "fslabs_a321_runtime_beacon_value_table_unconfirmed"},
};

constexpr std::string_view kFslabsNote = "FSLabs A321 selector value table not runtime-confirmed yet.";

}  // namespace

void apply_fslabs_a321_runtime_overrides(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                         const PacketLookup& get, const SwitchContext& context, std::string_view profile_name,
                                         bool fslabs_a321_profile_active, SwitchHealthTracker& switch_health) {
  if (!fslabs_a321_profile_active) return;
  const std::string_view profile_key = family_profile_key(profile_name, "fslabs_a321");
  for (const UnknownOverrideRow& row : kFslabsRows) {
    // Only presence counts here; the value itself is never read. A row without its variable is
    // skipped, and the sample and diagnostics keep what they had for that signal.
    if (get.get(row.raw_aliases) == nullptr) continue;
    (void)assess_and_store(diagnostics, switch_health, context,
                           Grading{.profile_key = profile_key,
                                   .signal = row.signal,
                                   .source = "unknown",
                                   .support = "supported",
                                   .raw_present = true,
                                   .reason = row.reason,
                                   .note = kFslabsNote});
    // Clearing the field keeps the sample in step with the record just stored, whose state stays
    // at the UNKNOWN default. With only the strobe variable present, strobe_on is cleared and the
    // other five fields are untouched.
    sample.*row.sample_attr = std::nullopt;
  }
}

}  // namespace flyvane_v2::adapters
