// The hook rebuild against the loopback backend: a telemetry point still on its way
// through the old hook when the rebuild closes that hook's forensic delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/launcher/outbound/forensic_delivery_handle.hpp"
#include "support/fake_backend.hpp"

namespace flyvane_v2::launcher {
namespace {

struct HandOffCounts final : integrations::ForensicDelivery {
  std::atomic<int> prepared{0};
  std::atomic<int> answered{0};
  bool consent_stopped() const noexcept override { return false; }
  core::diagnostic_privacy::CapabilitySnapshot capability_snapshot() const override { return {}; }
  // Doubles as the signal that the point is inside the old hook: the test waits for this count to
  // leave zero before it rebuilds.
  std::optional<Error> prepare(integrations::BackendDispatchEnvelope&) override {
    ++prepared;
    return std::nullopt;
  }
  std::optional<Error> terminal(integrations::BackendDispatchEnvelope&) override { return std::nullopt; }
  std::optional<Error> response(const integrations::BackendDispatchEnvelope&, const Json&) override {
    ++answered;
    return std::nullopt;
  }
  void set_status(Json) override {}
};

// The order matters: the point enters the old hook, the delivery is closed, and then the backend
// answers. The closed delivery must cost the point neither its request nor its accepted response.
TEST(SessionIdentityHook, PointInsideTheOldHookIsAcceptedAfterTheRebuildClosedItsDelivery) {
  test::FakeBackend backend;
  // The reply is held back for one second, which leaves time for the rebuild yet stays well below
  // the five-second timeout.
  backend.script(test::kTelemetry, {{200, {}, R"({"status": "accepted", "flight_id": 42})", 1.0}});
  integrations::HttpJsonBackendTransportOptions transport;
  transport.base_url = backend.base_url();
  transport.api_key = "key-1";
  transport.timeout_sec = 5.0;
  auto counts = std::make_shared<HandOffCounts>();
  auto delivery =
      std::make_shared<ForensicDeliveryHandle>(counts, "/cfg", backend.base_url(), "key-1");
  integrations::BackendDispatchHookOptions options;
  options.transport = std::make_shared<integrations::HttpJsonBackendTransport>(transport);
  options.forensic_delivery = delivery;
  // With a single attempt no retry can blur the request count checked at the end.
  options.max_attempts = 1;
  auto old_hook = std::make_shared<integrations::BackendDispatchHook>(options);

  std::optional<Json> response;
  // The lane holds its own shared pointer to the old hook, so the hook lives until the dispatch
  // returns. The response is written by reference and may be read only after the join.
  std::thread lane([old_hook, &response] {
    core::TelemetrySample sample("xplane", 5.0);
    integrations::TelemetryPointRequest point;
    point.session_id = "sess-1";
    point.sample = &sample;
    point.point_sequence = 1;
    Result<integrations::BackendDispatchResult> result = old_hook->dispatch_telemetry_point(point);
    if (result.ok()) response = result.value().transport_response;
  });
  while (counts->prepared.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The pilot applied another key while the point waits for the backend's answer.
  const auto next = next_forensic_delivery(
      delivery, ForensicDeliveryChoice{"/cfg", backend.base_url(), "key-2", true},
      [] { return std::shared_ptr<integrations::ForensicDelivery>(std::make_shared<HandOffCounts>()); }, {});
  ASSERT_NE(next, nullptr);
  // Folder and address are unchanged, but "key-2" differs from "key-1", so the existing handle
  // must not be reused.
  EXPECT_NE(next, delivery);
  EXPECT_TRUE(delivery->closed());
  lane.join();

  ASSERT_TRUE(response.has_value());
  EXPECT_EQ((*response)["flight_id"], 42);
  // The inner delivery sees prepare but not the answer, because the handle was closed in between.
  EXPECT_EQ(counts->answered.load(), 0);
  ASSERT_EQ(backend.requests().size(), 1u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
