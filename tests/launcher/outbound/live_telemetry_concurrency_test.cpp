// The transport runtime's lane and the Tk thread side by side: points dispatched while sends
// are under way and results applied in between, as in flight, with a transport that counts
// how many sends overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "support/fake_live_telemetry_window.hpp"

namespace flyvane_v2::launcher {
namespace {

// Answers each send with "accepted" after a short pause, and records the point sequences and the
// highest number of sends that were inside it at once.
class OverlapCountingTransport final : public integrations::BackendTransport {
 public:
  Result<Json> send(std::string_view, const Json& body) override {
    const int now = ++active_;
    int seen = max_active.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends either
    // when this count is stored or when another thread has stored one at least as high.
    while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
    }
    {
      // The lock ends before the pause, so sequences() can be polled while a send is still
      // running.
      const std::lock_guard lock(mutex_);
      sequences_.push_back(body.at("payload").value("point_sequence", std::int64_t{-1}));
    }
    // The pause gives a second send time to overlap if the lane allowed it, and lets new points
    // pile up behind the current one.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    --active_;
    return Json{{"status", "accepted"}};
  }
  std::vector<std::int64_t> sequences() {
    const std::lock_guard lock(mutex_);
    return sequences_;
  }
  std::atomic<int> max_active{0};

 private:
  std::atomic<int> active_{0};
  std::mutex mutex_;
  std::vector<std::int64_t> sequences_;
};

TEST(LiveTelemetry, ConcurrentSendsNeverOverlapAndTheNewestPointIsSentLast) {
  auto transport = std::make_shared<OverlapCountingTransport>();
  integrations::BackendDispatchHookOptions options;
  options.transport = transport;
  // With a single attempt a point can appear in the list no more than once by way of the hook,
  // which the count at the end relies on.
  options.max_attempts = 1;
  OutboundDispatchState state;
  state.set_dispatch_hook(std::make_shared<integrations::BackendDispatchHook>(options));
  test::UiPump pump;
  core::ClientTransportRuntime runtime(core::ClientTransportRuntimeOptions{
      .callback_dispatcher = [&pump](std::function<void()> callback) { return pump.post(std::move(callback)); }});
  test::FakeLiveWindow window(runtime);
  window.runtime.activate("sess-1", "flt-1");
  core::ClientDiagnosticLogThrottle throttle;
  {
    LiveTelemetrySender sender(state, window.context(), throttle);
    constexpr std::int64_t kPoints = 300;
    for (std::int64_t sequence = 1; sequence <= kPoints; ++sequence) {
      auto sample = std::make_shared<core::TelemetrySample>("msfs", static_cast<double>(sequence));
      // Each sample needs a position; without one it would be dropped before it reached the
      // transport.
      sample->lat = 47.0;
      sample->lon = 8.0;
      sender._dispatch_live_telemetry_sample(
          core::TelemetryPoint{"sess-1", std::string("flt-1"), sample, sequence, Json{{"phase", "cruise"}}});
      // Applies the results that have arrived so far, which mixes them between the dispatches.
      pump.run_pending();
    }
    // Every result is applied and nothing waits any more.
    ASSERT_TRUE(pump.run_until([&] {
      // An idle lane is not enough: a result may still be waiting in the pump. Comparing the
      // window's count with the transport's shows that the last one has been applied.
      const core::TransportDiagnostics d = runtime.diagnostics();
      return d.queue_depth == 0 && !d.current_operation && !transport->sequences().empty() &&
             transport->sequences().back() == kPoints &&
             window.runtime.dispatch().telemetry_points_sent ==
                 static_cast<std::int64_t>(transport->sequences().size());
    }));
    // The lane is stopped and the pump closed while the sender still exists, since the results are
    // handed back to it.
    runtime.shutdown({.join_timeout_sec = 5.0});
    pump.close();
  }
  const std::vector<std::int64_t> sent = transport->sequences();
  EXPECT_EQ(transport->max_active.load(), 1);
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_EQ(window.runtime.dispatch().telemetry_points_sent, static_cast<std::int64_t>(sent.size()));
  // Every point was sent or gave way to a newer one (the first, the critical baseline, is sent).
  EXPECT_EQ(static_cast<std::int64_t>(sent.size()) + runtime.diagnostics().telemetry_coalesced_count, 300);
}

}  // namespace
}  // namespace flyvane_v2::launcher
