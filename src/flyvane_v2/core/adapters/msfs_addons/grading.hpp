// What the MSFS add-on family files share: the grading of one switch reading and the
// small lookups around it. Not part of the adapters' surface; each family's .cpp
// includes it.
//
// Everything in the add-on families is stateless: it reads only its arguments and
// constant tables and writes only the sample and the switch diagnostics map it is given.
// The one piece of memory across packets is the adapter's SwitchHealthTracker, passed in
// by reference and used for every grading. Runs on the thread that normalises the packet
// (the MSFS listener's receive thread), once per packet, without a lock.
//
// Fail closed: an add-on value that is present but unusable never becomes a switch state
// or a number (NaN and infinities included); it leaves the signal UNKNOWN and the sample
// field unset, with the reason in the diagnostics entry or evidence record. Bad packet
// content never throws.
//
// Packet reads: `get` (PacketLookup) reads the packet through the caseless index the
// adapter keeps per key layout, in the adapter's lookup order. `context` is the adapter's
// switch context: its `ts` is the sample time, the whole context goes to the tracker.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters::msfs_addons_detail {

inline constexpr std::string_view kDefaultProfile = "default";
inline constexpr std::string_view kTransponderSignal = "transponder_ta_ra";

// A member that is present and not null.
[[nodiscard]] const Json* find_value(const Json& mapping, std::string_view key) noexcept;

// The tracker's profile key: the family key stands in for the generic profile.
[[nodiscard]] std::string_view family_profile_key(std::string_view profile_name, std::string_view family_key) noexcept;

struct Grading {
  std::string_view profile_key = {};
  std::string_view signal = {};
  SwitchState state = SwitchState::UNKNOWN;
  std::string_view source = {};
  std::string_view support = {};
  bool corroborated = false;
  bool raw_present = false;
  std::string_view reason = {};
  std::string_view note = {};
  bool heuristic = false;
};

[[nodiscard]] SwitchResolution assess(SwitchHealthTracker& switch_health, const SwitchContext& context, const Grading& g);

// Grades, stores the record under its signal and hands back the stored record.
const SwitchResolution& assess_and_store(MSFSSwitchDiagnostics& diagnostics, SwitchHealthTracker& switch_health,
                                         const SwitchContext& context, const Grading& g);

[[nodiscard]] inline SwitchState state_of(bool on) noexcept { return on ? SwitchState::ON : SwitchState::OFF; }

// The optional-boolean sample field named by a signal of the override tables.
using FlagMember = core::TelemetrySample::Flag core::TelemetrySample::*;

}  // namespace flyvane_v2::adapters::msfs_addons_detail
