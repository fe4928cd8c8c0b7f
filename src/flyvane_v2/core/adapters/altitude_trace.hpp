// The sample's `altitude_trace`: which live-altitude sources an adapter looked at and
// which one it chose. One record for both simulators (evidence_record.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::adapters {

// One source: {"source", "aliases", "value_ft", "valid", "selected", "reason"}.
#define FLYVANE_ALTITUDE_CANDIDATE_MEMBERS(X)                                                    \
  X(std::string_view, source) /* static text: "msfs.indicated_altitude", ... */                \
  X(std::vector<std::string>, aliases) /* the packet keys read, in order */                     \
  X(std::optional<double>, value_ft)                                                             \
  X(bool, valid)                                                                                 \
  X(bool, selected)                                                                              \
  X(std::string_view, reason) /* static text: "ok", "missing", "out_of_range", ... */

struct AltitudeCandidate {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_ALTITUDE_CANDIDATE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_ALTITUDE_CANDIDATE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// {"sim", "profile", "selected_source", "selected_altitude_ft", "candidates"}.
#define FLYVANE_ALTITUDE_TRACE_MEMBERS(X)                 \
  X(std::string_view, sim) /* static text */              \
  X(std::string, profile)                                 \
  X(std::optional<std::string>, selected_source)          \
  X(std::optional<double>, selected_altitude_ft)          \
  X(std::vector<AltitudeCandidate>, candidates)

struct AltitudeTrace {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_ALTITUDE_TRACE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_ALTITUDE_TRACE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

}  // namespace flyvane_v2::adapters
