/*
 * Builds the tree and text JSON forms of both altitude records by handing the macros the same
 * member lists that declare the struct fields, so both forms are driven by one list per record.
 */
#include "flyvane_v2/core/adapters/altitude_trace.hpp"

#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::adapters {

Json AltitudeCandidate::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_ALTITUDE_CANDIDATE_MEMBERS); }
void AltitudeCandidate::write_json(pyjson::TextWriter& writer) const {
  FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_ALTITUDE_CANDIDATE_MEMBERS);
}

Json AltitudeTrace::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_ALTITUDE_TRACE_MEMBERS); }
void AltitudeTrace::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(FLYVANE_ALTITUDE_TRACE_MEMBERS); }

}  // namespace flyvane_v2::adapters
