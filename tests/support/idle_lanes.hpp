// Transport lanes that never run: what is submitted stays where the runtime put it, so a
// test or benchmark reads the queues as the submissions left them.
#pragma once

#include <memory>

#include "flyvane_v2/core/session/client_transport_runtime.hpp"

namespace flyvane_v2::test {

class IdleLane final : public core::TransportLaneThread {
 public:
  void start() override {}
  [[nodiscard]] bool alive() const override { return true; }
  bool join(double) override { return true; }
  [[nodiscard]] bool is_current_thread() const override { return false; }
};

// Runtime options whose lanes are idle ones.
inline core::ClientTransportRuntimeOptions idle_lane_options() {
  core::ClientTransportRuntimeOptions options;
  options.thread_factory = [](core::TransportLaneThreadSpec) { return std::make_shared<IdleLane>(); };
  return options;
}

}  // namespace flyvane_v2::test
