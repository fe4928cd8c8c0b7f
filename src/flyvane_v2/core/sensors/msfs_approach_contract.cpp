#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"

namespace flyvane_v2::core {

namespace {

// Numbers and decimal text, never booleans; NaN and the infinities are no numbers.
constexpr json_readers::NumberRule kContractFinite{json_readers::Booleans::not_numbers,
                                                   json_readers::NumberText::decimal};

std::optional<double> contract_finite(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? std::nullopt : json_readers::finite(*it, kContractFinite);
}

std::string contract_text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Milliseconds of `seconds`, limited to [low, high], rounded half to even.
std::int64_t clamped_ms(double seconds, double low, double high) {
  return static_cast<std::int64_t>(std::nearbyint(std::max(std::min(seconds * 1000.0, high), low)));
}

}  // namespace

void FrameBindingStats::observe(const Json& frame_binding, const Json& acquisition_request) {
  if (frame_binding.is_object()) {
    std::vector<std::string> reasons;
    const auto contract = frame_binding.find("contract");
    if (contract != frame_binding.end() && contract->is_string() &&
        contract->get_ref<const std::string&>() == msfs_approach_contract::CONTRACT) {
      reasons.emplace_back("BOUND");
    } else {
      const auto reason = frame_binding.find("reason");
      reasons.push_back(reason == frame_binding.end() ? std::string("None") : contract_text_form(*reason));
    }
    const auto evidence = frame_binding.find("frame_evidence");
    if (evidence != frame_binding.end() && !evidence->is_null() && !(evidence->is_string() && evidence->empty()) &&
        !((evidence->is_object() || evidence->is_array()) && evidence->empty())) {
      reasons.push_back(contract_text_form(*evidence));
    }
    for (const std::string& reason : reasons) {
      if (!msfs_definition_delivery::is_member(msfs_definition_delivery::BINDING_REASONS, reason)) continue;
      Json& count = counts_[reason];
      const std::int64_t now = count.is_number_integer() ? count.get<std::int64_t>() : 0;
      count = std::min(now + 1, MAX);
    }
  }
  if (!acquisition_request.is_object()) return;
  const auto state = acquisition_request.find("state");
  if (state == acquisition_request.end() || !state->is_string() || state->get_ref<const std::string&>() != "MATCHED") {
    return;
  }
  const std::optional<double> measured = contract_finite(acquisition_request, "frame_rate_monotonic_sec");
  const std::optional<double> issued = contract_finite(acquisition_request, "request_issued_monotonic_sec");
  const std::optional<double> callback = contract_finite(acquisition_request, "callback_monotonic_sec");
  Json timing = Json::object();
  if (measured && *measured >= 0.0 && callback && issued) {
    timing["measured_minus_callback_ms"] = clamped_ms(*measured - *callback, -60000.0, 60000.0);
    timing["callback_minus_issued_ms"] = clamped_ms(*callback - *issued, 0.0, 60000.0);
  }
  const auto events = acquisition_request.find("frame_events_since_request");
  if (events != acquisition_request.end() && events->is_number_integer()) {
    const bool in_range = events->is_number_unsigned() ? events->get<std::uint64_t>() <= 1000000U
                                                       : events->get<std::int64_t>() >= 0 && events->get<std::int64_t>() <= 1000000;
    if (in_range) timing["frame_events_since_request"] = *events;
  }
  if (!timing.empty()) timing_ = std::move(timing);
}

Json FrameBindingStats::diagnostics() const {
  Json out = Json::object();
  out["frame_binding"] = counts_;
  out["frame_timing"] = timing_;
  return out;
}

}  // namespace flyvane_v2::core
