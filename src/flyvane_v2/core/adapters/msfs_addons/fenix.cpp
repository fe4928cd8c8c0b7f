/*
 * Turns the Fenix no-smoking selector into a graded switch record and the sample's no_smoking_on.
 * When the family is active and the packet carries the selector, the value is decoded, graded
 * through the tracker, stored in the diagnostics and only then written to the sample. An absent
 * selector leaves both outputs as earlier code set them.
 */
#include "flyvane_v2/core/adapters/msfs_addons/fenix.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {

namespace {

using namespace msfs_addons_detail;
using msfs_values::to_int;

}  // namespace

// An empty result from to_int equals neither 2 nor 0, so an unreadable value ends in nullopt just
// as position 1 does.
std::optional<bool> decode_fenix_runtime_no_smoking(const Json* raw_value) {
  const auto position = to_int(raw_value);
  if (position == 2) return true;
  if (position == 0) return false;
  return std::nullopt;
}

void apply_fenix_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                             const PacketLookup& get, const SwitchContext& context,
                                             std::string_view profile_name, bool fenix_profile_active,
                                             SwitchHealthTracker& switch_health) {
  if (!fenix_profile_active) return;
  static constexpr PacketKey kKeys[] = {"S_OH_SIGNS_SMOKING", "s_oh_signs_smoking", "L:S_OH_SIGNS_SMOKING"};
  const Json* raw_value = get.get(kKeys);
  if (raw_value == nullptr) return;
  Grading g{.profile_key = family_profile_key(profile_name, "fenix"),
            .signal = "no_smoking_on",
            .source = "unknown",
            .support = "supported",
            .raw_present = true};
  const auto decoded = decode_fenix_runtime_no_smoking(raw_value);
  if (decoded) {
    g.state = state_of(*decoded);
    g.source = "overlay";
    g.reason = "fenix_runtime_smoking_selector";
  } else {
    // AUTO is a real selector position, reported as its own reason rather than on or off.
    g.reason =
        to_int(raw_value) == 1 ? "fenix_runtime_smoking_selector_auto" : "fenix_runtime_smoking_unconfirmed_value";
  }
  const SwitchResolution& stored = assess_and_store(diagnostics, switch_health, context, g);
  // The flag comes from the stored record, so the tracker's grading has the last word; a value
  // that did not decode clears whatever the sample held.
  sample.no_smoking_on = decoded ? to_optional_bool(stored) : std::nullopt;
}

}  // namespace flyvane_v2::adapters
