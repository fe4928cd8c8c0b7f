// A finish sender that answers every finish accepted, with the backend's answer it is given,
// and records the event id of each finish handed to it in mapping form.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"

namespace flyvane_v2::test {

class AcceptingFinishSender final : public integrations::FinishDispatchSender {
 public:
  explicit AcceptingFinishSender(std::optional<Json> transport_response = std::nullopt)
      : transport_response_(std::move(transport_response)) {}

  integrations::BackendDispatchResult dispatch_flight_finished(const core::FlightFinishedPayload*) override {
    return accepted();
  }
  integrations::BackendDispatchResult dispatch_flight_finished_mapping(const Json& payload) override {
    sent.push_back(payload.value("event_id", std::string()));
    return accepted();
  }

  std::vector<std::string> sent;

 private:
  [[nodiscard]] integrations::BackendDispatchResult accepted() const {
    integrations::BackendDispatchResult result;
    result.dispatched = true;
    result.status = integrations::BackendDispatchStatus::ACCEPTED;
    result.transport_response = transport_response_;
    return result;
  }

  std::optional<Json> transport_response_;
};

}  // namespace flyvane_v2::test
