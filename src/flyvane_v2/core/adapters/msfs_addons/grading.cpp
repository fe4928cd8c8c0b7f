/*
 * Carries a family's Grading to the switch health tracker and files the answer in the diagnostics,
 * with two small helpers for reading members and choosing the profile key.
 */
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"

namespace flyvane_v2::adapters::msfs_addons_detail {

using overlay_blocks::find_entry;

const Json* find_value(const Json& mapping, std::string_view key) noexcept {
  const Json* value = find_entry(mapping, key);
  return (value == nullptr || value->is_null()) ? nullptr : value;
}

// An empty or "default" profile with family "fenix" gives "fenix"; any other name is returned
// unchanged. The result views one of the arguments, so that text must outlive it.
std::string_view family_profile_key(std::string_view profile_name, std::string_view family_key) noexcept {
  return (profile_name.empty() || profile_name == kDefaultProfile) ? family_key : profile_name;
}

SwitchResolution assess(SwitchHealthTracker& switch_health, const SwitchContext& context, const Grading& g) {
  return switch_health.assess_switch(SwitchAssessment{
      .profile_key = g.profile_key,
      .signal = g.signal,
      .state = g.state,
      .source = g.source,
      .support = g.support,
      .sample_ts = context.ts,
      .context = &context,
      .corroborated = g.corroborated,
      .raw_present = g.raw_present,
      .note = g.note,
      .reason = g.reason,
      .heuristic = g.heuristic,
  });
}

// The record is set before it is looked up, which is what lets the find result be dereferenced
// unchecked. Callers read the reference at once, before storing another signal.
const SwitchResolution& assess_and_store(MSFSSwitchDiagnostics& diagnostics, SwitchHealthTracker& switch_health,
                                         const SwitchContext& context, const Grading& g) {
  diagnostics.set(g.signal, assess(switch_health, context, g));
  return *diagnostics.find(g.signal);
}

}  // namespace flyvane_v2::adapters::msfs_addons_detail
