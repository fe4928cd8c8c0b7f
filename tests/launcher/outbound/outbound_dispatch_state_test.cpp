#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;

void fill(OutboundDispatchFields& f) {
  f.sender.consecutive_failures = 2;
  f.sender.last_error = "boom";
  f.sender.last_send_http_status = 503;
  f.runtime_loop.record(700.0, true, iso_time::SystemTime{});
  f.teleport_marker_upload_stats["queued"] = 4;
  f.freeze.queue.push_back(Json::object());
  f.freeze.upload_inflight = true;
  f.freeze.upload_thread_alive = true;
  f.freeze.last_mono_by_type["a:b:c"] = 5.0;
  f.freeze.upload_stats["sent"] = 3;
  f.transport_semantic_session_id = "sess-1";
}

Json view(OutboundDispatchState& state) {
  return state.locked([](OutboundDispatchFields& f) {
    return Json{{"sender", {f.sender.consecutive_failures, f.sender.last_error,
                            f.sender.last_send_http_status.has_value()}},
                {"loop_max", *f.runtime_loop.max_duration_ms},
                {"teleport_queued", f.teleport_marker_upload_stats["queued"]},
                {"freeze", {f.freeze.queue.size(), f.freeze.upload_inflight, f.freeze.upload_thread_alive,
                            f.freeze.last_mono_by_type.size(), f.freeze.upload_stats["sent"]}},
                {"semantic", f.transport_semantic_session_id.has_value()}};
  });
}

TEST(OutboundDispatchState, ResetClearsThePerFlightPartAndKeepsWhatOutlivesAFlight) {
  OutboundDispatchState state;
  state.locked(fill);
  state.reset_per_flight();
  // Loop timing and the upload thread's liveness stay.
  EXPECT_EQ(compact_text(view(state)),
            R"({"sender":[0,"",false],"loop_max":700.0,"teleport_queued":0,)"
            R"("freeze":[0,false,true,0,0],"semantic":false})");
  // Fresh records are independent of each other.
  Json a = new_client_teleport_marker_upload_stats();
  a["queued"] = 1;
  EXPECT_EQ(new_client_teleport_marker_upload_stats()["queued"], 0);
}

TEST(OutboundDispatchState, ConcurrentWorkersAndTheTkThreadSeeOneConsistentState) {
  OutboundDispatchState state;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&state] {
      for (int i = 0; i < 1000; ++i) {
        state.locked([](OutboundDispatchFields& f) {
          ++f.sender.consecutive_failures;
          f.freeze.upload_stats["queued"] = f.freeze.upload_stats["queued"].get<int>() + 1;
        });
        (void)state.dispatch_hook();
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    state.set_dispatch_hook(nullptr);
    state.reset_per_flight();
  }
  for (std::thread& t : workers) t.join();
  const Json counts = state.locked([](OutboundDispatchFields& f) {
    return Json{f.sender.consecutive_failures <= 4000, f.freeze.upload_stats["queued"].get<int>() <= 4000};
  });
  EXPECT_EQ(compact_text(counts), "[true,true]");
}

struct QuietWindow final : FreezeDiagnosticWindow {
  std::string client_version() override { return "2.4.147"; }
  std::optional<std::string> runtime_flight_id() override { return std::nullopt; }
  std::optional<std::string> runtime_session_id() override { return std::nullopt; }
  std::optional<std::string> latest_sample_sim() override { return std::nullopt; }
  std::optional<std::string> effective_profile_name() override { return std::nullopt; }
};

TEST(OutboundDispatchState, ConcurrentFreezeUploadsResetsAndEnqueuesKeepOneThreadAndHonestCounts) {
  OutboundDispatchState state;  // no hook: every upload ends at once, not sent
  QuietWindow window;
  double now = 100.0;
  ClientFreezeDiagnostics diagnostics(state, window, [&now] { return now; });
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    now += 1.0;
    if (diagnostics._enqueue_client_freeze_diagnostic("client_http_send_slow", "k" + std::to_string(i % 50))) {
      ++accepted;
    }
    if (i % 97 == 0) state.reset_per_flight();
  }
  diagnostics.join_upload_worker();
  const Json view = state.locked([](OutboundDispatchFields& f) {
    const Json& s = f.freeze.upload_stats;
    // Since the last reset, every queued diagnostic was uploaded (and dropped) or is gone.
    return Json{f.freeze.queue.empty(), f.freeze.upload_inflight, f.freeze.upload_thread_alive,
                s["queued"].get<int>() <= s["dropped"].get<int>()};
  });
  EXPECT_EQ(compact_text(view), "[true,false,false,true]");
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace flyvane_v2::launcher
