// The runtime tick's pending finish retry entry with 50 queued finishes of about 100 KB each
// while the spacing has not elapsed: the queue is copied as shared entries, one short lock,
// the guards and a clock read, and nothing else. Each call is timed on its own, so the
// median and the 99th percentile come out as counters; the allocations per call show that
// no finish is copied.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/core/flight/pending_finish_retry.hpp"

namespace {

using flyvane_v2::Json;
namespace core = flyvane_v2::core;
namespace launcher = flyvane_v2::launcher;
namespace integrations = flyvane_v2::integrations;

// A finish of about 100 KB: its technical log at the sanitiser's bound and some metadata.
Json large_finish(int index) {
  Json finish = Json::object();
  finish["event_id"] = "evt-" + std::to_string(index);
  finish["session_id"] = "S-" + std::to_string(index);
  finish["flight_id"] = "F-" + std::to_string(index);
  finish["flight_outcome"] = "completed";
  Json metadata = Json::object();
  metadata["technical_log"] = std::string(100000, 'x');
  for (int i = 0; i < 40; ++i) metadata["key_" + std::to_string(i)] = "value " + std::to_string(i);
  finish["metadata"] = std::move(metadata);
  return finish;
}

// Only what the entry reaches before its spacing test is live; a call past it would be a
// fault of the benchmark, so it aborts.
class BenchRetryWindow final : public core::PendingFinishRetryWindow {
 public:
  core::PendingFinishQueue pending_queue() override { return store.queue(); }
  core::PendingFinishQueue reload_pending_queue() override { return store.load(); }
  bool flight_running() override { return false; }
  bool api_key_auth_invalid() override { return false; }
  bool manual_finish_dispatch_inflight() override { return false; }
  double monotonic_now() override { return now; }
  std::string server_url() override { std::abort(); }
  core::PendingRetryOperation prepare_terminal_operation(const Json&) override { std::abort(); }
  core::FinishRetrySend finish_send(Json, const core::PendingRetryOperation&) override { std::abort(); }
  bool blocked_locally(const core::PendingRetryOperation&) override { std::abort(); }
  core::TerminalResultObserver terminal_result_observer(const core::PendingRetryOperation&) override { std::abort(); }
  core::SharedTerminalSuccess terminal_success_for_event(const std::string&) override { std::abort(); }
  std::string terminal_owner_state(const core::TerminalOperationOwner&) override { std::abort(); }
  bool should_drop_pending_finish(const integrations::BackendDispatchResult&) override { std::abort(); }
  void apply_terminal_dispatch_effects(const core::PendingRetryOperation&,
                                       const std::optional<integrations::BackendDispatchResult>&) override {
    std::abort();
  }
  void complete_detached_terminal_operation(const core::TerminalOperationOwner&, const core::SharedTerminalSuccess&,
                                            const integrations::BackendDispatchResult*) override {
    std::abort();
  }
  void clear_terminal_owner_pending(const core::TerminalOperationOwner&) override { std::abort(); }
  void consume_terminal_success(const core::SharedTerminalSuccess&) override { std::abort(); }
  void set_current_flight_id(const std::string&) override { std::abort(); }
  void append_log(std::string_view) override { std::abort(); }
  bool ui_root_destroyed() override { return false; }
  core::ClientTransportRuntime& transport_runtime() override { std::abort(); }

  core::PendingFinishStore store{""};  // memory only: no file is ever read or written
  double now = 1000.0;
};

void BM_PendingFinishRetryTickWithinSpacing(benchmark::State& state) {
  BenchRetryWindow window;
  core::PendingFinishQueue queue;
  std::size_t payload_chars = 0;
  for (int i = 0; i < 50; ++i) {
    auto entry = std::make_shared<const Json>(large_finish(i));
    payload_chars += entry->at("metadata").at("technical_log").get_ref<const std::string&>().size();
    queue.push_back(std::move(entry));
  }
  window.store.set_queue(queue);
  core::PendingFinishRetry retry(window, core::CockpitLauncherConstants::PENDING_FINISH_RETRY_INTERVAL_SEC);
  retry.seed_last_retry(998.0);  // two seconds ago: within the spacing

  std::vector<double> call_us;
  call_us.reserve(1 << 20);
  const std::uint64_t allocations_before = flyvane_bench::allocations();
  std::int64_t calls = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    retry._retry_pending_finish_delivery(false);
    const auto ended = std::chrono::steady_clock::now();
    if (call_us.size() < call_us.capacity()) {
      call_us.push_back(std::chrono::duration<double, std::micro>(ended - started).count());
    }
    ++calls;
  }
  const std::uint64_t allocations = flyvane_bench::allocations() - allocations_before;
  std::sort(call_us.begin(), call_us.end());
  const auto at = [&](double fraction) {
    return call_us.empty() ? 0.0 : call_us[std::min(call_us.size() - 1, static_cast<std::size_t>(fraction * call_us.size()))];
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["allocs_per_call"] = calls > 0 ? static_cast<double>(allocations) / static_cast<double>(calls) : 0.0;
  state.counters["queued_log_chars"] = static_cast<double>(payload_chars);
  // Every entry is still shared by the bench's queue and the store's, never replaced.
  bool shared = true;
  for (std::size_t i = 0; i < queue.size(); ++i) shared = shared && window.store.queue()[i] == queue[i];
  if (!shared || retry.last_retry_mono() != 998.0) state.SkipWithError("the retry went past its spacing test");
}
BENCHMARK(BM_PendingFinishRetryTickWithinSpacing);

}  // namespace
