#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/iso_time.hpp"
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

bool contract_held(const TelemetrySample& sample) {
  return sample.paused == true || sample.slew_active == true || sample.replay_active == true ||
         sample.aircraft_loading == true;
}

const Json* contract_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const Json* value, std::string_view wanted) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == wanted;
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// A delivery block that is DELIVERED and accepted for the lifecycle.
bool current_delivery(const Json* delivery) {
  return delivery != nullptr && delivery->is_object() && is_text(contract_member(*delivery, "delivery_state"), "DELIVERED") &&
         is_true(contract_member(*delivery, "runtime_lifecycle_accepted"));
}

Json generation_value(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

namespace msfs_approach_contract {

bool declares_contract(const TelemetrySample& sample) {
  if (contract_held(sample)) return false;
  const Json& binding = *sample.msfs_frame_binding;
  if (!binding.is_object()) return false;
  if (!is_text(contract_member(binding, "contract"), CONTRACT)) return false;
  if (!is_true(contract_member(binding, "runtime_chain_accepted"))) return false;
  const Json* fields = contract_member(binding, "fields");
  if (fields == nullptr || fields->is_null() || fields->empty()) return false;
  const Json* request_id = contract_member(binding, "request_id");
  if (request_id == nullptr || !request_id->is_number_integer()) return false;
  const Json* window = contract_member(binding, "request_window_sec");
  return window != nullptr && window->is_number_float();
}

namespace detail {

std::optional<double> binding_age(const TelemetrySample& sample, std::optional<double> now_monotonic) {
  const Json& binding = *sample.msfs_frame_binding;
  if (!binding.is_object()) return std::nullopt;
  const std::optional<double> received = contract_finite(binding, "received_monotonic");
  const std::optional<double> acquisition_age = contract_finite(binding, "acquisition_age_sec");
  const double now = now_monotonic ? *now_monotonic : iso_time::monotonic_seconds();
  if (!received || !acquisition_age || *acquisition_age < 0.0) return std::nullopt;
  const double elapsed = now - *received;
  if (!(elapsed >= 0.0 && elapsed <= MAX_PLAUSIBLE_AGE_SEC)) return std::nullopt;
  return *acquisition_age + elapsed;
}

}  // namespace detail
}  // namespace msfs_approach_contract

bool declares_terminal_clock(const TelemetrySample& sample, std::optional<double> now_monotonic) {
  using namespace msfs_approach_contract;
  if (!declares_contract(sample)) return false;
  const std::optional<double> age = detail::binding_age(sample, now_monotonic);
  if (!age || *age > FRESHNESS_LIMIT_SEC) return false;
  return current_delivery(&*sample.msfs_definition_delivery);
}

bool payload_fields(const TelemetrySample& sample, Json& sample_payload, std::optional<double> now_monotonic) {
  using namespace msfs_approach_contract;
  if (!sample_payload.is_object()) return false;
  sample_payload.erase("msfs_frame_binding");
  if (!declares_contract(sample)) return false;
  if (!current_delivery(contract_member(sample_payload, "msfs_definition_delivery"))) return false;
  const std::optional<double> age = detail::binding_age(sample, now_monotonic);
  if (!age || *age > FRESHNESS_LIMIT_SEC) return false;
  const double entry_age = std::ceil(*age * 1000.0) / 1000.0;

  const Json& binding = *sample.msfs_frame_binding;
  const Json* generation = contract_member(binding, "source_generation");
  const Json source_generation = generation != nullptr ? *generation : Json(nullptr);
  const Json aircraft = generation_value(sample.aircraft_identity_generation);
  const Json profile = generation_value(sample.profile_generation);

  Json freshness = Json::object();
  if (const Json* existing = contract_member(sample_payload, "field_freshness");
      existing != nullptr && existing->is_object()) {
    freshness = *existing;
  }
  const Json& fields = binding.at("fields");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    Json entry = Json::object();
    entry["fresh"] = true;
    entry["status"] = "observed";
    entry["reason"] = "observed";
    entry["source"] = it.value();
    entry["source_mode"] = std::string(SOURCE_MODE);
    entry["age_sec"] = entry_age;
    entry["freshness_limit_sec"] = FRESHNESS_LIMIT_SEC;
    entry["source_generation"] = source_generation;
    entry["aircraft_identity_generation"] = aircraft;
    entry["profile_generation"] = profile;
    entry["current_source_generation"] = source_generation;
    entry["current_aircraft_identity_generation"] = aircraft;
    entry["current_profile_generation"] = profile;
    freshness[it.key()] = std::move(entry);
  }
  sample_payload["field_freshness"] = std::move(freshness);
  sample_payload["source_generation"] = source_generation;
  sample_payload["approach_source_contract"] = std::string(CONTRACT);
  sample_payload["measurement_clock_domain"] = std::string(CLOCK);
  return true;
}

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
