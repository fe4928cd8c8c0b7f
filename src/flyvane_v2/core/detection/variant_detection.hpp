// The fields every strict aircraft-variant recognition reports (C750, MD-80, ToLiss), in their
// serialised order: the decision first, the evidence lists last.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

struct VariantDetectionHead {
  std::optional<std::string> selected_profile;
  std::string variant;
  std::string aircraft_family;
  std::string confidence;
  std::string support;
  std::string reason;
  bool is_exact = false;
  bool is_generic = true;
  bool is_conflicted = false;

  // Writes the nine decision fields in order into `out` (an object).
  void write_head(Json& out) const;
  [[nodiscard]] bool operator==(const VariantDetectionHead&) const = default;
};

struct VariantDetectionEvidence {
  std::vector<std::string> identity_evidence{};
  std::vector<std::string> conflicting_evidence{};
  std::vector<std::string> source_fields{};

  // Writes the three evidence lists in order into `out` (an object).
  void write_evidence(Json& out) const;
  [[nodiscard]] bool operator==(const VariantDetectionEvidence&) const = default;
};


}  // namespace flyvane_v2::core
