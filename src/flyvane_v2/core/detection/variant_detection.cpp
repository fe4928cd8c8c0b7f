#include "flyvane_v2/core/detection/variant_detection.hpp"

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

Json text_array(const std::vector<std::string>& values) {
  Json out = Json::array();
  for (const std::string& value : values) out.push_back(value);
  return out;
}

void VariantDetectionHead::write_head(Json& out) const {
  out["selected_profile"] = selected_profile ? Json(*selected_profile) : Json(nullptr);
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
  out["identity_evidence"] = text_array(identity_evidence);
  out["conflicting_evidence"] = text_array(conflicting_evidence);
  out["source_fields"] = text_array(source_fields);
}

}  // namespace flyvane_v2::core
