/*
 * Corrects gear, taxi light and no-smoking readings on PMDG aircraft, where the add-on's own
 * variables complement or replace the generic ones. Each override returns at once unless its
 * family flag is set, then fills one Grading, stores it through the tracker and writes one sample
 * field. They differ in how they treat missing data: gear weighs two sources against each other,
 * the taxi light is withdrawn when its switch is absent, and no smoking is left alone. They touch
 * separate signals, so their order among themselves is free, but generic values must be in the
 * sample first.
 */
#include "flyvane_v2/core/adapters/msfs_addons/pmdg.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {

namespace {

using namespace msfs_addons_detail;
using msfs_values::to_int;

}  // namespace

// Combines the generic handle with the add-on's hint, leaning towards down. Generic 1 is down
// whatever the hint says; generic 0 is down if the hint is down, a corroborated up if the hint is
// up, and an unreliable up if there is no hint. So generic 0 with overlay 1 writes true, and
// generic 0 with overlay 0 writes false.
void apply_pmdg737_runtime_gear_handle_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                                const PacketLookup& get, const SwitchContext& context,
                                                std::string_view profile_name, bool pmdg737_family_active,
                                                SwitchHealthTracker& switch_health) {
  if (!pmdg737_family_active) return;
  static constexpr PacketKey kGenericKey = "GEAR HANDLE POSITION";
  // The handle position first, the lever position as fallback: one lookup.
  static constexpr PacketKey kOverlayKeys[] = {"L:PMDG_GEAR_HANDLE_POSITION", "L:PMDG_GEAR_LEVER_POS"};

  const Json* generic_raw = get.get(kGenericKey);
  // Has three states: down, up, and empty when the add-on gave no readable number. Empty must stay
  // distinct from up, because only a real up corroborates a generic 0.
  std::optional<bool> overlay_down_hint;
  if (const auto overlay = to_int(get.get(kOverlayKeys))) overlay_down_hint = *overlay > 0;

  Grading g{.profile_key = family_profile_key(profile_name, "pmdg737"),
            .signal = "gear_down",
            .support = "supported",
            .raw_present = true};
  // Captures g by reference, so each branch must finish filling it before calling. The sample gets
  // the value passed in, not the tracker's answer.
  const auto write = [&](std::optional<bool> value) {
    (void)assess_and_store(diagnostics, switch_health, context, g);
    sample.gear_down = value;
  };

  if (generic_raw == nullptr) {
    // True for an up hint as well as an empty one. Without the generic handle, only a down hint is
    // acted on; otherwise the sample and diagnostics stay as they were.
    if (overlay_down_hint != true) return;
    g.state = SwitchState::ON;
    g.source = "overlay";
    g.reason = "pmdg737_runtime_gear_overlay_only_down";
    write(true);
    return;
  }
  const auto generic = to_int(generic_raw);
  if (generic == 1) {
    g.state = SwitchState::ON;
    g.source = "generic";
    g.reason = "pmdg737_runtime_gear_handle_position";
    write(true);
  } else if (generic == 0 && overlay_down_hint == true) {
    // A down indication from the add-on wins over a generic up.
    g.state = SwitchState::ON;
    g.source = "overlay";
    g.reason = "pmdg737_runtime_gear_overlay_conflict_prefers_down";
    write(true);
  } else if (generic == 0 && overlay_down_hint == false) {
    g.state = SwitchState::OFF;
    g.source = "generic";
    g.corroborated = true;
    g.reason = "pmdg737_runtime_gear_handle_position_overlay_agrees_up";
    write(false);
  } else if (generic == 0) {
    // The generic variable reads 0 on a PMDG 737 that has not published its own handle
    // yet, so an up without the add-on's agreement is no confirmed up.
    g.state = SwitchState::OFF;
    g.source = "generic";
    g.support = "unreliable";
    g.reason = "pmdg737_runtime_unreliable_generic_gear_overlay_missing";
    g.note = "Generic GEAR HANDLE POSITION=0 downgraded because PMDG gear overlay is missing/unconfirmed.";
    g.heuristic = true;
    // Bypasses write so that the sample follows the graded record: the tracker sees OFF marked
    // unreliable and heuristic, and its stored state decides what gear_down becomes.
    sample.gear_down = to_optional_bool(assess_and_store(diagnostics, switch_health, context, g));
  } else {
    // Reached when the generic value is present but is neither 0 nor 1, for example 2. The field
    // is cleared even if the add-on hints down.
    g.source = "unknown";
    g.reason = "pmdg737_runtime_gear_handle_position_unconfirmed_value";
    write(std::nullopt);
  }
}

void apply_pmdg777_runtime_taxi_light_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const SwitchContext& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health) {
  if (!pmdg777_family_active) return;
  static constexpr PacketKey kTaxiKey = "LTS_Taxi_Sw_ON";
  Grading g{.profile_key = family_profile_key(profile_name, "pmdg777"),
            .signal = "taxi_lights_on",
            .source = "unknown",
            .support = "supported"};
  // Stays empty unless the switch reads exactly 0 or 1, so both a missing switch and an odd value
  // clear taxi_lights_on at the end.
  std::optional<bool> value;
  const Json* raw_value = get.get(kTaxiKey);
  if (raw_value == nullptr) {
    // Unlike the other overrides, a missing switch withdraws the generic value.
    g.reason = "pmdg777_runtime_taxi_light_missing";
  } else {
    // Separates the two failures in the record: a missing switch is graded with raw_present false,
    // an unusable value with true.
    g.raw_present = true;
    const auto position = to_int(raw_value);
    if (position == 1 || position == 0) {
      value = position == 1;
      g.state = state_of(*value);
      g.source = "overlay";
      g.reason = "pmdg777_runtime_lts_taxi_sw_on";
    } else {
      g.reason = "pmdg777_runtime_lts_taxi_sw_on_unconfirmed_value";
    }
  }
  (void)assess_and_store(diagnostics, switch_health, context, g);
  sample.taxi_lights_on = value;
}

// Position 0 is off, 50 and 100 are both on. Values in between, such as 25, are not rounded to a
// neighbour but give nullopt, as does anything to_int cannot read.
std::optional<bool> decode_pmdg777_runtime_no_smoking_switch_29(const Json* raw_value) {
  const auto position = to_int(raw_value);
  if (position == 0) return false;
  if (position == 50 || position == 100) return true;
  return std::nullopt;
}

void apply_pmdg777_runtime_no_smoking_override(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                               const PacketLookup& get, const SwitchContext& context,
                                               std::string_view profile_name, bool pmdg777_family_active,
                                               SwitchHealthTracker& switch_health) {
  if (!pmdg777_family_active) return;
  static constexpr PacketKey kKeys[] = {"SWITCH_29_A", "switch_29_a", "L:switch_29_a"};
  const Json* raw_value = get.get(kKeys);
  // An absent switch keeps the earlier no_smoking_on and its record, unlike the taxi light
  // override above.
  if (raw_value == nullptr) return;
  Grading g{.profile_key = family_profile_key(profile_name, "pmdg777"),
            .signal = "no_smoking_on",
            .source = "unknown",
            .support = "supported",
            .raw_present = true,
            .reason = "pmdg777_runtime_switch_29_unconfirmed_value"};
  const auto decoded = decode_pmdg777_runtime_no_smoking_switch_29(raw_value);
  if (decoded) {
    g.state = state_of(*decoded);
    g.source = "overlay";
    g.reason = "pmdg777_runtime_switch_29";
  }
  const SwitchResolution& stored = assess_and_store(diagnostics, switch_health, context, g);
  // With the switch at 50 the record is graded as ON from "overlay" and the flag is read back from
  // what the tracker stored; at 25 the record is UNKNOWN and the flag is cleared.
  sample.no_smoking_on = decoded ? to_optional_bool(stored) : std::nullopt;
}

}  // namespace flyvane_v2::adapters
