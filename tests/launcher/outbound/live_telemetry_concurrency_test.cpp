// The fallback sender thread and the Tk thread side by side: points dispatched while sends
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
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "support/fake_live_telemetry_window.hpp"

namespace flyvane_v2::launcher {
namespace {

class OverlapCountingTransport final : public integrations::BackendTransport {
 public:
  Result<Json> send(std::string_view, const Json& body) override {
    const int now = ++active_;
    int seen = max_active.load();
    while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
    }
    {
      const std::lock_guard lock(mutex_);
      sequences_.push_back(body.at("payload").value("point_sequence", std::int64_t{-1}));
    }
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

TEST(LiveTelemetry, ConcurrentFallbackSendsNeverOverlapAndTheNewestPointIsSentLast) {
  auto transport = std::make_shared<OverlapCountingTransport>();
  integrations::BackendDispatchHookOptions options;
  options.transport = transport;
  options.max_attempts = 1;
  OutboundDispatchState state;
  state.set_dispatch_hook(std::make_shared<integrations::BackendDispatchHook>(options));
  test::UiPump pump;
  test::FakeLiveWindow window(pump, state);
  window.runtime.activate("sess-1", "flt-1");
  ClientDiagnosticLogThrottle throttle;
  std::unique_ptr<NamedThread> thread;
  {
    LiveTelemetrySender sender(state, window, throttle, thread);
    constexpr std::int64_t kPoints = 300;
    for (std::int64_t sequence = 1; sequence <= kPoints; ++sequence) {
      auto sample = std::make_shared<core::TelemetrySample>("msfs", static_cast<double>(sequence));
      sample->lat = 47.0;
      sample->lon = 8.0;
      sender._dispatch_live_telemetry_sample(
          TelemetryPoint{"sess-1", std::string("flt-1"), sample, sequence, Json{{"phase", "cruise"}}});
      pump.run_pending();
    }
    // Every result is applied and nothing waits any more.
    ASSERT_TRUE(pump.run_until([&] {
      return state.locked([](OutboundDispatchFields& f) { return !f.sender.inflight && !f.sender.pending_dispatch; }) &&
             !transport->sequences().empty() && transport->sequences().back() == kPoints;
    }));
    if (thread) thread->join();
    pump.close();
  }
  const std::vector<std::int64_t> sent = transport->sequences();
  EXPECT_EQ(transport->max_active.load(), 1);
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_EQ(window.runtime.telemetry_points_sent, static_cast<std::int64_t>(sent.size()));
  const std::int64_t coalesced = state.locked([](OutboundDispatchFields& f) { return f.sender.coalesced_samples; });
  EXPECT_EQ(static_cast<std::int64_t>(sent.size()) + coalesced, 300);
}

}  // namespace
}  // namespace flyvane_v2::launcher
