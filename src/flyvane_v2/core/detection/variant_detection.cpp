/*
 * Splits serialisation into a decision half and an evidence half, so that a result type can write
 * members of its own between the two.
 */
#include "flyvane_v2/core/detection/variant_detection.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"

namespace flyvane_v2::core {


void VariantDetectionHead::write_head(Json& out) const {
  // An absent profile still writes its key, so the decision has the same nine keys in each case.
  out["selected_profile"] = to_json_value(selected_profile);
  out["variant"] = variant;
  out["aircraft_family"] = aircraft_family;
  out["confidence"] = confidence;
  out["support"] = support;
  out["reason"] = reason;
  out["is_exact"] = is_exact;
  out["is_generic"] = is_generic;
  out["is_conflicted"] = is_conflicted;
}

void VariantDetectionEvidence::write_evidence(Json& out) const {
  out["identity_evidence"] = to_json_value(identity_evidence);
  out["conflicting_evidence"] = to_json_value(conflicting_evidence);
  out["source_fields"] = to_json_value(source_fields);
}

}  // namespace flyvane_v2::core
