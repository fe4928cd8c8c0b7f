// A completed flight's outcome decision, as the finish tests hand it to the assembly, with
// its two eligibilities chosen.
#pragma once

#include "flyvane_v2/core/session/flight_outcome.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {

inline core::FlightOutcomeDecision completed_decision(bool landing_eligible, bool scoring_eligible) {
  return core::FlightOutcomeDecision{
      .outcome = core::FlightOutcome::COMPLETED,
      .reason = "landed",
      .confidence = "high",
      .evidence_summary = parse_json(R"({"confirmed_airborne": true, "integrity_state": "healthy"})"),
      .completed_eligible = true,
      .scoring_eligible = scoring_eligible,
      .landing_eligible = landing_eligible,
      .review_flags = {},
  };
}

}  // namespace flyvane_v2::test
