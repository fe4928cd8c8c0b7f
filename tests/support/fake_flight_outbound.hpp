// The outbound services a flight's sends go through, for tests: a runtime and senders the test
// owns (none by default; the start's and the replay's are asked afresh each time), and each
// evidence hand-off handed to the test.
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
  std::function<std::shared_ptr<integrations::StartDispatchSender>()> start = [] { return nullptr; };
  std::function<std::shared_ptr<integrations::TelemetryPointSender>()> point = [] { return nullptr; };

  core::ClientTransportRuntime* transport_runtime() override { return runtime; }
  std::shared_ptr<integrations::FinishDispatchSender> finish_sender() override { return sender; }
  void dispatch_flight_evidence(const core::FlightEvidenceUploadArgs& args) override { evidence_handed_off(args); }
  std::shared_ptr<integrations::StartDispatchSender> start_sender() override { return start(); }
  std::shared_ptr<integrations::TelemetryPointSender> telemetry_point_sender() override { return point(); }
};

}  // namespace flyvane_v2::test
