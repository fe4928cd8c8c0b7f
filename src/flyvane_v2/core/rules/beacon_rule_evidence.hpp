// The strict beacon rule evidence of one sample: which raw variable fed the beacon state, how
// the switch resolution graded it, what the capability matrix declares and observes for the
// beacon sensor and the three beacon checks, and whether profile, source instance and phase
// are current. The rule engine withholds a beacon penalty unless every condition holds, so a
// build that fails gives a short strict record that withholds them too.
//
// Also the session's beacon diagnostic trail: the latest beacon limitation or confirmed
// failure per rule code, phase and limitation, at most 64, newest last.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/rules/rules.hpp"

namespace flyvane_v2::core {

struct AircraftProfile;
struct CapabilityMatrixPart;
struct TelemetrySample;

namespace live_score {

inline constexpr std::string_view BEACON_RULE_EVIDENCE_SCHEMA = "flyvane_v2.beacon_rule_evidence.v1";
inline constexpr std::size_t BEACON_RAW_CANDIDATES_LIMIT = 12;
inline constexpr std::size_t BEACON_RULE_DIAGNOSTICS_LIMIT = 64;

// ---- raw candidates ----
[[nodiscard]] std::string beacon_candidate_state(const Json& raw_value);
[[nodiscard]] Json bounded_beacon_raw_value(const Json& raw_value);
struct BeaconRawCandidates {
  Json rows;                                 // at most 12 rows, in candidate order
  std::optional<std::string> selected_alias;  // the first present row agreeing in state and class
};
// The built-in generic names, the profile's overlay aliases for the beacon signal, and for
// "fenix" its two variables, each looked up in the raw payload (case-insensitively).
[[nodiscard]] BeaconRawCandidates beacon_raw_candidates(const Json* raw_payload, const AircraftProfile* profile,
                                                        std::string_view effective_profile,
                                                        std::string_view normalized_state,
                                                        std::string_view resolution_source);

// ---- the evidence record ----
// What the window knows beyond the sample; every answer may throw, and the build then falls
// back to the short record.
class BeaconEvidenceContext {
 public:
  virtual ~BeaconEvidenceContext() = default;
  virtual const AircraftProfile* rule_profile() = 0;  // may be null
  // The running session's committed identity; an empty object without session metadata.
  virtual Json canonical_aircraft_identity() = 0;
  virtual std::string effective_active_profile_name() = 0;
  virtual Json aircraft_identity_metadata(const Json* raw_payload, std::string_view runtime_profile) = 0;
  // The capability document of the sample; only the entries of beacon_capability_part() are read.
  virtual Json sensor_capability_matrix(const Json& aircraft_identity, std::string_view runtime_profile,
                                        const Json& switch_health, const TelemetrySample& sample) = 0;
  // The latest integrity decision accepted the sample for the lifecycle and the detected
  // phase names a rule phase.
  virtual bool phase_transition_valid() = 0;
};

// The sensors and checks of the capability document the evidence reads.
[[nodiscard]] const CapabilityMatrixPart& beacon_capability_part();

struct BeaconEvidenceBuild {
  Json record;
  std::optional<std::string> error_type;  // set when the short record stands in
};
[[nodiscard]] BeaconEvidenceBuild attach_beacon_rule_evidence(BeaconEvidenceContext& context,
                                                              const TelemetrySample& sample, const Json* raw_payload,
                                                              const Json* normalized_diagnostics);
[[nodiscard]] Json beacon_evidence_fallback_record(const TelemetrySample& sample, std::string_view error_type);
// True when one of the keys names a sensor declared supported, available or healthy at run
// time and fresh.
[[nodiscard]] bool capability_sensor_reliable(const Json& sensors, std::initializer_list<std::string_view> keys);

// ---- beacon diagnostics ----
// Merges the beacon findings of one evaluation into `history` (rule result mappings).
void remember_beacon_rule_diagnostics(std::vector<Json>& history, const std::vector<RuleResult>& results);

}  // namespace live_score
}  // namespace flyvane_v2::core
