#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

namespace flyvane_v2::launcher {
namespace {

// Answers every send with a retryable failure and counts the sends.
class UnavailableBackend final : public integrations::BackendTransport {
 public:
  Result<Json> send(std::string_view, const Json&) override {
    sends.fetch_add(1);
    return Json{{"ok", false}, {"status", "failed_safe"}, {"retryable", true}, {"http_status", 503}};
  }
  std::atomic<int> sends{0};
};

// The pause waits on the transport runtime's stop signal: its shutdown ends the cycle
// during a pause of an hour, with the answer so far and no further attempt.
TEST(FinishDispatchWithRetry, ConcurrentShutdownCutsAPause) {
  auto transport = std::make_shared<UnavailableBackend>();
  integrations::BackendDispatchHook hook(integrations::BackendDispatchHookOptions{.transport = transport});
  core::ClientTransportRuntime runtime;
  core::TerminalOperationContext context = core::prepare_terminal_operation(
      Json{{"finish_event_id", "evt-stop"}}, "manual_finish", std::nullopt, runtime.stop_signal());
  const Json payload = Json{{"event_id", "evt-stop"}, {"session_id", "s-1"}};
  std::promise<std::optional<integrations::BackendDispatchResult>> done;
  auto result = done.get_future();
  std::thread worker(
      [&] { done.set_value(dispatch_finish_with_retry(&hook, core::FinishPayload{payload}, context, 3, {3600.0})); });
  while (transport->sends.load() == 0) std::this_thread::yield();
  runtime.shutdown();
  const std::optional<integrations::BackendDispatchResult> got = result.get();
  worker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, integrations::BackendDispatchStatus::FAILED_SAFE);
  EXPECT_EQ(context.dispatch_state.attempts, 1);
  EXPECT_EQ(transport->sends.load(), 1);
  ASSERT_EQ(context.dispatch_state.messages.size(), 1u);
  EXPECT_EQ(context.dispatch_state.messages[0], "Backend send retry scheduled (flight finish): attempt 2/3 in 3600.0s.");
}

}  // namespace
}  // namespace flyvane_v2::launcher
