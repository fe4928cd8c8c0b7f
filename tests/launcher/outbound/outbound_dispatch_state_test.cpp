#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "support/json.hpp"
#include "support/loopback_hook.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;

TEST(OutboundDispatchState, FreshStatisticsRecordsAreIndependentOfEachOther) {
  Json a = new_client_teleport_marker_upload_stats();
  a["queued"] = 1;
  EXPECT_EQ(new_client_teleport_marker_upload_stats()["queued"], 0);
  Json b = new_client_freeze_diagnostic_upload_stats();
  b["dropped"] = 2;
  EXPECT_EQ(new_client_freeze_diagnostic_upload_stats()["dropped"], 0);
}

// Senders take the hook on their own threads while the Tk thread replaces it: each gets
// either hook whole, and a replaced hook lives on in the hands of whoever still holds it.
TEST(OutboundDispatchState, ConcurrentSendersTakeAWholeHookWhileTheTkThreadReplacesIt) {
  OutboundDispatchState state;
  const auto first = test::loopback_dispatch_hook("http://127.0.0.1:9", "k-1");
  const auto second = test::loopback_dispatch_hook("http://127.0.0.1:9", "k-2");
  state.set_dispatch_hook(first);
  std::vector<std::thread> senders;
  std::vector<int> strays(4, 0);
  for (int w = 0; w < 4; ++w) {
    senders.emplace_back([&state, &strays, &first, &second, w] {
      for (int i = 0; i < 1000; ++i) {
        const std::shared_ptr<integrations::BackendDispatchHook> hook = state.dispatch_hook();
        if (hook != first && hook != second) ++strays[w];
      }
    });
  }
  for (int i = 0; i < 200; ++i) state.set_dispatch_hook(i % 2 == 0 ? second : first);
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(strays, std::vector<int>(4, 0));
  EXPECT_EQ(state.dispatch_hook(), first);
}

// A window without a session, a sample or a profile resolver.
FreezeDiagnosticContext quiet_window() {
  const auto none = []() -> std::optional<std::string> { return std::nullopt; };
  return FreezeDiagnosticContext{
      .client_version = [] { return std::string("2.4.147"); },
      .runtime_flight_id = none,
      .runtime_session_id = none,
      .latest_sample_sim = none,
      .effective_profile_name = none,
      .sender_figures = [] { return TelemetrySenderFields{}; },
  };
}

TEST(OutboundDispatchState, ConcurrentFreezeUploadsResetsAndEnqueuesKeepOneThreadAndHonestCounts) {
  OutboundDispatchState state;  // no hook: every upload ends at once, not sent
  double now = 100.0;
  ClientFreezeDiagnostics diagnostics(state, quiet_window(), [&now] { return now; });
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    now += 1.0;
    if (diagnostics._enqueue_client_freeze_diagnostic("client_http_send_slow", "k" + std::to_string(i % 50))) {
      ++accepted;
    }
    if (i % 97 == 0) diagnostics.reset_per_flight();
  }
  diagnostics.join_upload_worker();
  const FreezeDiagnosticFields figures = diagnostics.figures();
  const Json& s = figures.upload_stats;
  // Since the last reset, every queued diagnostic was uploaded (and dropped) or is gone.
  const Json view{figures.queue.empty(), figures.upload_inflight, figures.upload_thread_alive,
                  s["queued"].get<int>() <= s["dropped"].get<int>()};
  EXPECT_EQ(compact_text(view), "[true,false,false,true]");
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace flyvane_v2::launcher
