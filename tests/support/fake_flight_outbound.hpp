// The outbound services a flight's sends go through, for tests: a runtime and a sender the test
// owns (none of either by default), and each evidence hand-off handed to the test.
#pragma once

#include <functional>
#include <memory>

#include "flyvane_v2/core/flight/flight_session_parts.hpp"

namespace flyvane_v2::test {

class FakeFlightOutbound final : public core::FlightOutbound {
 public:
  core::ClientTransportRuntime* runtime = nullptr;
  std::shared_ptr<integrations::FinishDispatchSender> sender;
  std::function<void(const core::FlightEvidenceUploadArgs& args)> evidence_handed_off = [](const auto&) {};

  core::ClientTransportRuntime* transport_runtime() override { return runtime; }
  std::shared_ptr<integrations::FinishDispatchSender> finish_sender() override { return sender; }
  void dispatch_flight_evidence(const core::FlightEvidenceUploadArgs& args) override { evidence_handed_off(args); }
};

}  // namespace flyvane_v2::test
