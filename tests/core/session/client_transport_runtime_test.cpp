/*
 * Drives the client transport runtime through its public calls and checks what runs, in what
 * order, on which lane, and how the counters move. Most tests follow one path: a latch holds a
 * lane busy, further submissions pile up behind it, the diagnostics are read while nothing can
 * move, then the latch opens and polling waits for the queues to empty. Works and callbacks write
 * to small mutex-guarded recorders, since the lanes fill them while the test thread reads. Those
 * recorders are captured by pointer or reference, so the lanes must be stopped before they go out
 * of scope. Callbacks run inline on the lane unless a dispatcher is given, in which case the test
 * drains them itself.
 */
#include "flyvane_v2/core/session/client_transport_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"

#include "support/time.hpp"

// Every test here but the synchronous lanes' drives the real lane threads, so each is
// named Concurrent... and runs under ThreadSanitizer too.
namespace flyvane_v2::core {
namespace {

using namespace std::chrono_literals;

using ::flyvane_v2::test::eventually;

// A work that blocks on a latch until the test opens it, and tells the test once it runs.
class Gate {
 public:
  // Declaring the copy constructor below suppresses the implicit default constructor, so it has to
  // be asked for. Copying is ruled out because the closures from work() hold a pointer to this
  // very gate.
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // A test that fails early still lets a blocked lane go before the gate is gone.
  ~Gate() {
    // Opening alone would not do: a woken lane still needs the mutex to leave pass(), so
    // destruction waits until inside_ is back at zero. Only threads already in pass() are counted,
    // so a work that is still queued must be run or discarded before its gate goes.
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return inside_ == 0; });
  }
  // The latch never closes again. Works that reach pass() after this go straight through, which is
  // how one call releases several queued works that share a gate.
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Counts the arrival before blocking, so wait_entered() can tell that a lane has really taken
  // the work and that it has left the queue.
  void pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
    // Notifying while the lock is held keeps the destructor from seeing zero and destroying the
    // condition variable while this thread is still using it.
    changed_.notify_all();
  }
  // The count is cumulative over the gate's life and arrivals are never subtracted, so
  // wait_entered(2) also holds when the first thread has already left. After ten seconds it
  // returns false, so that a lane which never comes fails the test and does not hang it.
  bool wait_entered(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
  }
  // The result is copied into the closure, but the gate is held by pointer and must outlive the
  // work.
  TransportWork work(TransportResult result = {}) {
    return [this, result] {
      pass();
      return result;
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  // Total arrivals, which only grow; wait_entered() compares against this.
  int entered_ = 0;
  // Threads between arrival and departure; the destructor waits for it to reach zero.
  int inside_ = 0;
};

// The order in which works ran, by label, and on which lane thread.
class RunLog {
 public:
  // The entry is made while the work is still running, so a log of the expected size does not
  // prove that the lane has done its bookkeeping. Tests that read diagnostics afterwards also wait
  // for the runtime to be idle or the finish to be released.
  TransportWork work(std::string label, TransportResult result = {}) {
    return [this, label = std::move(label), result] {
      const std::lock_guard lock(mutex_);
      // Label and thread name are appended under the same lock, so labels()[i] and threads()[i]
      // describe the same run.
      labels_.push_back(label);
      threads_.push_back(current_thread_name().value_or("?"));
      return result;
    };
  }
  std::vector<std::string> labels() const {
    const std::lock_guard lock(mutex_);
    return labels_;
  }
  std::vector<std::string> threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return labels_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
  std::vector<std::string> threads_;
};

// The window side: a dispatcher that queues delivery closures for the test to drain as
// the window thread, and the callbacks it has seen.
class Window {
 public:
  // Models the three answers a dispatcher can give: false for a refusal, an exception, or true
  // once the closure is stored. The flags are tested first, so a refused or throwing hand-over
  // leaves nothing in the queue.
  TransportCallbackDispatcher dispatcher() {
    return [this](std::function<void()> closure) {
      if (refuse.load()) return false;
      if (throw_on_dispatch.load()) throw std::runtime_error("timer refused");
      const std::lock_guard lock(mutex_);
      closures_.push_back(std::move(closure));
      return true;
    };
  }
  // Reads its flags on each call, so a test can let the window go between the hand-over of a
  // closure and its run.
  std::function<bool()> liveness() {
    return [this] {
      if (liveness_throws.load()) throw std::runtime_error("root gone");
      return alive.load();
    };
  }
  // Encodes what the callback received in one string. A delivered result gives "start8:result#5"
  // and an error gives the label, the error's type name and the operation number, so one
  // comparison checks label, outcome and identity.
  TransportCallback callback(std::string label) {
    return [this, label = std::move(label)](const std::optional<TransportResult>& result,
                                            const std::optional<TransportError>& error, const TransportOperation& op) {
      const std::lock_guard lock(mutex_);
      delivered_.push_back(label + (result ? ":result" : "") + (error ? ":" + error->type_name : "") + "#" +
                           std::to_string(op.operation_id));
    };
  }
  std::size_t queued() {
    const std::lock_guard lock(mutex_);
    return closures_.size();
  }
  // Runs every queued closure on the calling thread, as the window's timer would.
  void drain() {
    std::deque<std::function<void()>> batch;
    {
      const std::lock_guard lock(mutex_);
      // The batch is taken out under the lock and run without it. The callbacks lock the same
      // non-recursive mutex to record themselves, so running them with it held would deadlock.
      // Closures queued meanwhile wait for the next drain.
      batch.swap(closures_);
    }
    for (auto& closure : batch) closure();
  }
  std::vector<std::string> delivered() {
    const std::lock_guard lock(mutex_);
    return delivered_;
  }

  // These switches are atomic because the test thread flips them while lane threads read them
  // through the dispatcher and the liveness check.
  std::atomic<bool> alive{true};
  std::atomic<bool> liveness_throws{false};
  std::atomic<bool> refuse{false};
  std::atomic<bool> throw_on_dispatch{false};

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> closures_;
  std::vector<std::string> delivered_;
};

// A clock that moves only when the test says so, which lets ages be compared exactly. It starts at
// 100.0, so a time taken from it cannot be confused with a zero default.
struct ManualClock {
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(100.0);
  // The closure holds its own share of the time value, so it sees later advances and stays valid
  // even if this object is gone.
  iso_time::MonotonicClock clock() const {
    return [now = now] { return now->load(); };
  }
  // A separate load and store, so only one thread may advance the clock. Lanes may read it
  // meanwhile. It can be const because only the pointed-to value changes.
  void advance(double seconds) const { now->store(now->load() + seconds); }
};

// Collects the runtime's log lines from whichever thread writes them.
class LogLines {
 public:
  LogSink sink() {
    return [this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      // Copies the text, because a string_view does not keep its characters alive after the call.
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Ends the lanes and waits for them, so nothing of the test is used after it is gone.
void stop(ClientTransportRuntime& runtime) { runtime.shutdown(TransportShutdownOptions{.join_timeout_sec = 10.0}); }

// Serialises to text so that a comparison covers the order of the keys as well as their values.
std::string diagnostics_text(const ClientTransportRuntime& runtime) {
  return pyjson::dumps(runtime.diagnostics().to_dict());
}

// Both halves are needed: queue_depth leaves out an operation that is already running, and an
// empty current_operation says nothing of what still waits. They come from one diagnostics() call,
// so they are not read at two different moments.
bool idle(const ClientTransportRuntime& runtime) {
  const TransportDiagnostics d = runtime.diagnostics();
  return d.queue_depth == 0 && !d.current_operation;
}

// Builds an ordinary sample unless critical is passed. Callback and semantic key stay at their
// defaults for the tests that need to set them.
TransportTelemetrySubmission point(std::string session, std::int64_t sequence, TransportWork work,
                                   bool critical = false, std::int64_t rank = 0) {
  TransportTelemetrySubmission s;
  s.session_id = std::move(session);
  s.sequence = sequence;
  s.work = std::move(work);
  s.critical = critical;
  s.preservation_rank = rank;
  return s;
}

// Session and key are passed on untouched, so blank or padded values reach the runtime's own
// checks.
TransportFinishSubmission finish(std::string session, std::string key, TransportWork work,
                                 TransportCallback callback = {}) {
  TransportFinishSubmission s;
  s.session_id = std::move(session);
  s.dedupe_key = std::move(key);
  s.work = std::move(work);
  s.callback = std::move(callback);
  return s;
}

// Leaves session, dedupe key and generation unset, so even a submission of kind "start" built here
// carries no generation.
TransportSubmission general(std::string kind, TransportPriority priority, TransportWork work,
                            TransportCallback callback = {}) {
  TransportSubmission s;
  s.kind = std::move(kind);
  s.priority = priority;
  s.work = std::move(work);
  s.callback = std::move(callback);
  return s;
}

// Occupies the general lane with a gated evidence upload so later work waits in the queues.
void block_general_lane(ClientTransportRuntime& runtime, Gate& gate) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, gate.work())));
  // Waiting for entry, not just admission, means the evidence has left the queue. Depths checked
  // afterwards count only what the test adds.
  ASSERT_TRUE(gate.wait_entered());
}

// No lane thread exists before the first admission, hence three false liveness values on a runtime
// that has just been built.
TEST(ClientTransportRuntime, ConcurrentFreshRuntimeDiagnosticsKeysInOrder) {
  ClientTransportRuntime runtime;
  EXPECT_EQ(diagnostics_text(runtime),
            R"({"worker_alive": false, "general_worker_alive": false, "terminal_worker_alive": false, )"
            R"("queue_depth": 0, "queue_max": 50, "queue_high_water_mark": 0, "critical_queue_depth": 0, )"
            R"("critical_queue_max": 16, "current_operation": null, "operation_age_sec": null, )"
            R"("telemetry_coalesced_count": 0, "ordinary_dropped_or_coalesced_count": 0, )"
            R"("critical_preserved_count": 0, "critical_evicted_count": 0, "critical_dropped_pressure_count": 0, )"
            R"("telemetry_dropped_terminal": 0, "telemetry_dropped_stale_sequence": 0, "last_success_mono": null, )"
            R"("consecutive_failures": 0, "last_http_status": null, "last_error_class": null, "finish_attempts": 0, )"
            R"("logical_finish_count": 0, "finish_retry_dispatch_count": 0, "pending_finish_count": 0, )"
            R"("terminal_gate": null, "stale_callback_count": 0, "start_generation": 0, "start_inflight": false, )"
            R"("shutdown": false})");

  // Bounds below 1 are raised to 1.
  ClientTransportRuntime tight(
      ClientTransportRuntimeOptions{.max_control_queue = 0, .max_critical_telemetry = -3, .max_terminal_history = 0});
  // The reported maximum is two above the sum of the control and critical bounds. By default that
  // is 32 + 16 + 2 = 50, and here, with both raised to 1, it is 1 + 1 + 2 = 4. The extra two match
  // the single pending ordinary sample and the single finish.
  EXPECT_EQ(tight.diagnostics().queue_max, 4);
  EXPECT_EQ(tight.diagnostics().critical_queue_max, 1);
}

// With both lanes busy the finish takes precedence in the report, and the evidence shows again
// once the finish ends. The manual clock makes both ages exact: evidence is taken at 100.0, the
// finish at 101.0, and the readings are made at 103.5.
TEST(ClientTransportRuntime, ConcurrentBusyLanesReportFinishAgeAndDepth) {
  ManualClock clock;
  Gate general_gate;
  Gate finish_gate;
  Gate queued_gate;
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.clock = clock.clock()});
  block_general_lane(runtime, general_gate);
  clock.advance(1.0);
  ASSERT_TRUE(runtime.submit_finish(finish("S", "evt_1", finish_gate.work())));
  // The finish must be running before depths are read; while still queued it would count towards
  // queue_depth and make it 5.
  ASSERT_TRUE(finish_gate.wait_entered());
  clock.advance(2.5);
  // One pending ordinary sample, two critical samples and one queued start; the running
  // finish and evidence are not counted.
  ASSERT_TRUE(runtime.submit_telemetry(point("T", 1, queued_gate.work())));
  ASSERT_TRUE(runtime.submit_telemetry(point("T", 2, queued_gate.work(), true)));
  ASSERT_TRUE(runtime.submit_telemetry(point("T", 3, queued_gate.work(), true)));
  ASSERT_TRUE(runtime.submit_start(TransportStartSubmission{1, "T", queued_gate.work(), {}}));
  // A snapshot: later changes in the runtime do not reach d, so it is fetched again further down.
  TransportDiagnostics d = runtime.diagnostics();
  EXPECT_EQ(d.current_operation, "finish");  // both lanes busy: the finish is reported
  EXPECT_EQ(d.operation_age_sec, 2.5);
  EXPECT_EQ(d.queue_depth, 4);
  EXPECT_EQ(d.pending_finish_count, 1);
  EXPECT_EQ(d.terminal_gate, "S");
  EXPECT_TRUE(d.worker_alive && d.general_worker_alive && d.terminal_worker_alive);
  EXPECT_TRUE(d.start_inflight);

  finish_gate.open();
  // pending_finish_count covers the running finish too, so zero means the terminal lane has
  // released it and the evidence is the only operation left to report.
  ASSERT_TRUE(eventually([&] { return runtime.diagnostics().pending_finish_count == 0; }));
  d = runtime.diagnostics();
  EXPECT_EQ(d.current_operation, "evidence");
  // 103.5 minus 100.0; the clock has not moved since the finish was reported at age 2.5.
  EXPECT_EQ(d.operation_age_sec, 3.5);
  EXPECT_EQ(d.queue_high_water_mark, 4);
  general_gate.open();
  // One opening serves the four queued works, which pass the latch one after another as the
  // general lane takes them.
  queued_gate.open();
  ASSERT_TRUE(eventually([&] { return idle(runtime); }));
  EXPECT_FALSE(runtime.diagnostics().start_inflight);
  stop(runtime);
}

// At its bound the control queue refuses the newcomer and keeps what it holds. The evidence
// already running does not count, so exactly 32 more are admitted.
TEST(ClientTransportRuntime, ConcurrentControlQueueBoundRefusesWithoutDropping) {
  Gate gate;
  RunLog log;
  ClientTransportRuntime runtime;
  block_general_lane(runtime, gate);
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("e" + std::to_string(i)))));
  }
  EXPECT_FALSE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("refused"))));
  // A start shares the bound with other control work, whatever its priority.
  EXPECT_FALSE(runtime.submit_start(TransportStartSubmission{1, "S", log.work("start"), {}}));
  EXPECT_EQ(runtime.diagnostics().queue_depth, 32);
  EXPECT_EQ(runtime.diagnostics().start_generation, 0);  // a refused start declares nothing
  gate.open();
  // Waiting for idle as well rules out a refused work running after the 32nd, which the size alone
  // could miss at that moment.
  ASSERT_TRUE(eventually([&] { return log.size() == 32 && idle(runtime); }));
  EXPECT_EQ(log.labels().front(), "e0");
  EXPECT_EQ(log.labels().back(), "e31");
  stop(runtime);
}

// Submission order here is nearly the reverse of the expected run order, so passing cannot be a
// by-product of plain first-in, first-out handling.
TEST(ClientTransportRuntime, ConcurrentGeneralLaneOrder) {
  // Control work before held-apart telemetry whatever its priority; lower priorities first;
  // equal priorities and telemetry (critical or ordinary) in submission order.
  Gate gate;
  // A second gate is needed because the first stays open once opened and its arrival count is
  // already 1, so it could not hold the lane again.
  Gate again;
  RunLog log;
  ClientTransportRuntime runtime;
  block_general_lane(runtime, gate);
  // Submitted first but expected after the five control works, even the OPTIONAL one.
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 1, log.work("ordinary-1"))));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 2, log.work("critical-2"), true)));
  ASSERT_TRUE(runtime.submit(general("optional", TransportPriority::OPTIONAL, log.work("optional"))));
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("evidence-a"))));
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("evidence-b"))));
  ASSERT_TRUE(runtime.submit_start(TransportStartSubmission{1, "S", log.work("start"), {}}));
  // Submitted last and expected first, ahead of the start.
  ASSERT_TRUE(runtime.submit(general("finish", TransportPriority::FINISH, log.work("general-finish"))));
  gate.open();
  // Seven is the five control works plus the two telemetry points.
  ASSERT_TRUE(eventually([&] { return log.size() == 7 && idle(runtime); }));
  EXPECT_EQ(log.labels(), (std::vector<std::string>{"general-finish", "start", "evidence-a", "evidence-b", "optional",
                                                    "ordinary-1", "critical-2"}));
  // A FINISH-priority submit runs on the general lane, like everything but submit_finish.
  for (const std::string& thread : log.threads()) EXPECT_EQ(thread, "flyvane_v2_transport_general");

  // A critical sample admitted before the pending ordinary one leaves first.
  block_general_lane(runtime, again);
  // Sequences go on from 2, because the session's sent sequences remain remembered and a repeat
  // would be refused as stale.
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 3, log.work("critical-3"), true)));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 4, log.work("ordinary-4"))));
  again.open();
  ASSERT_TRUE(eventually([&] { return log.size() == 9; }));
  EXPECT_EQ(log.labels()[7], "critical-3");
  EXPECT_EQ(log.labels()[8], "ordinary-4");
  stop(runtime);
}

// Looks at the operation as a callback receives it. There is no dispatcher, so the lane calls back
// directly, and the promises carry the operation to the test thread without polling.
TEST(ClientTransportRuntime, ConcurrentOperationFieldsAreNormalised) {
  ManualClock clock;
  std::promise<TransportOperation> seen;
  std::promise<TransportOperation> telemetry;
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.clock = clock.clock()});
  TransportSubmission s = general(
      "  evidence ", TransportPriority::RECOVERY, [] { return TransportResult{}; },
      [&](const auto&, const auto&, const TransportOperation& op) { seen.set_value(op); });
  s.session_id = "  S-1  ";
  // A key of blanks alone ends up as no key at all, not as an empty string.
  s.dedupe_key = "   ";
  s.generation = 7;
  ASSERT_TRUE(runtime.submit(std::move(s)));
  const TransportOperation op = seen.get_future().get();
  // Numbers start at 1 and run on across submission kinds: the telemetry point below gets 2.
  EXPECT_EQ(op.operation_id, 1);
  EXPECT_EQ(op.kind, "  evidence ");  // kinds are not trimmed
  EXPECT_EQ(op.priority, 20);
  EXPECT_EQ(op.session_id, "S-1");
  EXPECT_EQ(op.dedupe_key, std::nullopt);
  EXPECT_EQ(op.generation, 7);
  // Stamped from the injected clock, which still stands at its starting value.
  EXPECT_EQ(op.enqueued_mono, 100.0);

  // The negative rank is raised to 0, as checked below.
  TransportTelemetrySubmission t = point(
      "S-1", 1, [] { return TransportResult{}; }, true, -4);
  t.semantic_key = " touchdown ";
  t.callback = [&](const auto&, const auto&, const TransportOperation& o) { telemetry.set_value(o); };
  ASSERT_TRUE(runtime.submit_telemetry(std::move(t)));
  const TransportOperation top = telemetry.get_future().get();
  EXPECT_EQ(top.operation_id, 2);
  EXPECT_EQ(top.kind, "telemetry");
  EXPECT_EQ(top.priority, 40);
  EXPECT_EQ(top.preservation_rank, 0);
  EXPECT_EQ(top.semantic_key, "touchdown");
  EXPECT_EQ(top.sequence, 1);
  EXPECT_TRUE(top.critical);
  stop(runtime);
}

// A start is stale when its generation is below the highest one declared, whether by a submitted
// start or by an invalidation. Staleness is judged when the work has ended and again when the
// window runs the closure. The work itself is sent regardless; only its callback is withheld.
TEST(ClientTransportRuntime, ConcurrentStartGenerationsWithholdStaleCallbacks) {
  Window window;
  Gate general_gate;
  Gate start_gate;
  RunLog log;
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.callback_dispatcher = window.dispatcher()});
  block_general_lane(runtime, general_gate);

  // A queued start refuses a second one, even of a higher generation.
  ASSERT_TRUE(runtime.submit_start(TransportStartSubmission{3, "S", start_gate.work(), window.callback("start3")}));
  EXPECT_FALSE(runtime.submit_start(TransportStartSubmission{4, "S", log.work("start4"), window.callback("start4")}));
  EXPECT_EQ(runtime.diagnostics().start_generation, 3);
  runtime.invalidate_start_generation(2);  // lower: nothing changes
  EXPECT_EQ(runtime.diagnostics().start_generation, 3);
  // Declaring 5 over while 3 waits: 3 still runs, its callback is withheld, and no other
  // start is admitted until its work has ended.
  runtime.invalidate_start_generation(5);
  general_gate.open();
  // Shows that the queued start was not cancelled by the declaration of 5: its work still reaches
  // the gate.
  ASSERT_TRUE(start_gate.wait_entered());
  // Generation 6 is newer than 5, so only the unfinished work of start 3 stands in the way.
  EXPECT_FALSE(runtime.submit_start(TransportStartSubmission{6, "S", log.work("start6"), window.callback("start6")}));
  start_gate.open();
  ASSERT_TRUE(eventually([&] { return runtime.diagnostics().stale_callback_count == 1; }));
  // Read without polling: the in-flight flag has to be down before the withheld callback is
  // counted, or the next submission could be refused.
  EXPECT_FALSE(runtime.diagnostics().start_inflight);
  // Withheld on the lane's side, so no closure ever reached the window.
  EXPECT_EQ(window.queued(), 0U);

  // A start admitted below the current generation is sent, never answered.
  ASSERT_TRUE(runtime.submit_start(TransportStartSubmission{4, "S", log.work("start4b"), window.callback("start4b")}));
  // Generation 4 is below the current 5, so this start adds to the count although nothing was
  // declared after it was admitted.
  ASSERT_TRUE(eventually([&] { return runtime.diagnostics().stale_callback_count == 2; }));
  EXPECT_EQ(log.labels(), std::vector<std::string>{"start4b"});

  // A current start whose closure the window holds when a newer generation is declared:
  // the closure withholds the callback at the last moment.
  ASSERT_TRUE(runtime.submit_start(TransportStartSubmission{7, "S", log.work("start7"), window.callback("start7")}));
  ASSERT_TRUE(eventually([&] { return window.queued() == 1; }));
  // The closure is already in the window's queue, so the lane can no longer stop it. Generation 7
  // against a current 8 makes it withhold its callback when drained.
  runtime.invalidate_start_generation(8);
  window.drain();
  EXPECT_EQ(runtime.diagnostics().stale_callback_count, 3);

  ASSERT_TRUE(eventually([&] { return !runtime.diagnostics().start_inflight; }));
  // Equal to the declared generation 8 and therefore current; only lower ones are stale.
  ASSERT_TRUE(runtime.submit_start(TransportStartSubmission{8, "S", log.work("start8"), window.callback("start8")}));
  ASSERT_TRUE(eventually([&] { return window.queued() == 1; }));
  window.drain();
  // Number 5 shows that refused starts use up no number: evidence is 1, start3 is 2, start4b is 3,
  // start7 is 4 and start8 is 5.
  EXPECT_EQ(window.delivered(), std::vector<std::string>{"start8:result#5"});
  EXPECT_EQ(runtime.diagnostics().stale_callback_count, 3);

  // A "start" submitted without a generation is never stale.
  ASSERT_TRUE(runtime.submit(general("start", TransportPriority::START, log.work("plain"), window.callback("plain"))));
  ASSERT_TRUE(eventually([&] { return window.queued() == 1; }));
  window.drain();
  // The plain start is answered although the current generation is 8, since it has none to
  // compare.
  EXPECT_EQ(window.delivered().size(), 2U);
  stop(runtime);
}

// At most one finish is queued or running, whatever its session or key. Once it is released, the
// same key is admitted again and counted as a retry, not as a new logical finish.
TEST(ClientTransportRuntime, ConcurrentFinishOneAtATimeAndRetryDispatch) {
  Gate gate;
  RunLog log;
  ClientTransportRuntime runtime;
  ASSERT_TRUE(runtime.submit_finish(finish("S", "evt_a", gate.work())));
  EXPECT_FALSE(runtime.submit_finish(finish("S", "evt_a", log.work("same key"))));  // queued or running
  ASSERT_TRUE(gate.wait_entered());
  EXPECT_FALSE(runtime.submit_finish(finish("T", "evt_b", log.work("other key"))));  // running
  EXPECT_FALSE(runtime.submit_finish(finish("   ", "evt_c", log.work("blank session"))));
  EXPECT_FALSE(runtime.submit_finish(finish("T", "", log.work("blank key"))));
  TransportDiagnostics d = runtime.diagnostics();
  // The refused finish for T did not take the gate away from S, nor did the other refusals raise
  // the logical count.
  EXPECT_EQ(d.terminal_gate, "S");
  EXPECT_EQ(d.logical_finish_count, 1);
  EXPECT_EQ(d.finish_retry_dispatch_count, 0);
  gate.open();
  ASSERT_TRUE(eventually([&] { return runtime.diagnostics().pending_finish_count == 0; }));

  // The same finish again is a retry dispatch; finishes run on the terminal lane.
  ASSERT_TRUE(runtime.submit_finish(finish("S", " evt_a ", log.work("retry"))));
  // The log entry is written inside the work, so the test also waits for the finish to be released
  // before it reads the counters.
  ASSERT_TRUE(eventually([&] { return log.size() == 1 && runtime.diagnostics().pending_finish_count == 0; }));
  EXPECT_EQ(log.threads(), std::vector<std::string>{"flyvane_v2_transport_terminal"});
  d = runtime.diagnostics();
  EXPECT_EQ(d.logical_finish_count, 1);
  EXPECT_EQ(d.finish_retry_dispatch_count, 1);
  EXPECT_EQ(d.finish_attempts, 2);
  stop(runtime);
}

// The history holds 128 keys, and using a key again makes it the newest. A key that has been
// forgotten counts as a new logical finish the next time it is seen.
TEST(ClientTransportRuntime, ConcurrentKeyHistoryForgetsTheLeastRecentKey) {
  ClientTransportRuntime runtime;
  // Each call waits for its own callback before returning. The finish is released before the
  // callback runs, so the next one is admitted without polling.
  const auto run_finish = [&](const std::string& key) {
    std::promise<void> done;
    ASSERT_TRUE(runtime.submit_finish(finish(
        "S", key, [] { return TransportResult{}; }, [&](const auto&, const auto&, const auto&) { done.set_value(); })));
    done.get_future().wait();
  };
  // After these 129 keys the history holds evt_2 to evt_129.
  for (int i = 1; i <= 129; ++i) run_finish("evt_" + std::to_string(i));
  EXPECT_EQ(runtime.diagnostics().logical_finish_count, 129);
  // Moves evt_2 behind evt_129, which leaves evt_3 as the oldest entry.
  run_finish("evt_2");  // still remembered: a retry, and now the newest
  EXPECT_EQ(runtime.diagnostics().finish_retry_dispatch_count, 1);
  run_finish("evt_1");  // pushed out by the 129th key
  EXPECT_EQ(runtime.diagnostics().logical_finish_count, 130);
  // Counts as new and pushes out evt_4, the oldest by then. The retry of evt_2 below proves that
  // its earlier use had moved it away from that end.
  run_finish("evt_3");  // pushed out in turn by evt_1, while evt_2 stayed
  EXPECT_EQ(runtime.diagnostics().logical_finish_count, 131);
  run_finish("evt_2");
  EXPECT_EQ(runtime.diagnostics().finish_retry_dispatch_count, 2);
  stop(runtime);
}

// One session at a time owns the gate, and while it does its telemetry is refused. Taking the gate
// also drops that session's pending ordinary sample but leaves its critical ones queued. The
// general lane is held throughout, so samples stay where the gate can find them.
TEST(ClientTransportRuntime, ConcurrentTerminalGate) {
  Gate gate;
  RunLog log;
  ClientTransportRuntime runtime;
  block_general_lane(runtime, gate);
  EXPECT_FALSE(runtime.begin_terminal("   "));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 1, log.work("S1 critical"), true)));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 2, log.work("S2 pending"))));
  // Taking the gate drops S's pending sample, keeps its critical one, refuses S from now on.
  EXPECT_TRUE(runtime.begin_terminal(" S "));
  // Refused by the gate, not for its sequence: 3 is new for S, and the refusal goes into
  // telemetry_dropped_terminal.
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 3, log.work("S3"))));
  ASSERT_TRUE(runtime.submit_telemetry(point("T", 1, log.work("T1 pending"))));
  TransportDiagnostics d = runtime.diagnostics();
  // One for the dropped pending sample S2 and one for the refused S3. Dropping a sample for the
  // gate is kept apart from coalescing, which stays at 0.
  EXPECT_EQ(d.telemetry_dropped_terminal, 2);
  EXPECT_EQ(d.telemetry_coalesced_count, 0);
  EXPECT_EQ(d.terminal_gate, "S");
  EXPECT_TRUE(runtime.begin_terminal("T"));  // another owner, without a check
  // The third drop is T1, which was still pending when T took the gate.
  EXPECT_EQ(runtime.diagnostics().telemetry_dropped_terminal, 3);
  EXPECT_EQ(runtime.diagnostics().terminal_gate, "T");

  // A finish for U takes the gate itself and drops U's pending sample.
  ASSERT_TRUE(runtime.submit_telemetry(point("U", 1, log.work("U1 pending"))));
  ASSERT_TRUE(runtime.submit_finish(finish("U", "evt_u", log.work("finish U"))));
  EXPECT_EQ(runtime.diagnostics().telemetry_dropped_terminal, 4);
  EXPECT_EQ(runtime.diagnostics().terminal_gate, "U");
  // The finish runs on the terminal lane while the general lane is still held, so it is first in
  // the log.
  ASSERT_TRUE(eventually([&] { return log.size() == 1; }));

  EXPECT_FALSE(runtime.clear_terminal("S"));  // another session owns it
  EXPECT_EQ(runtime.diagnostics().terminal_gate, "U");
  EXPECT_TRUE(runtime.clear_terminal("U"));
  EXPECT_TRUE(runtime.clear_terminal());  // nobody owns it: still true
  // S takes the gate again only so that clearing it resets S's sequence memory. Without that,
  // sequence 1 would be refused below, since S had already enqueued 1 and 2.
  EXPECT_TRUE(runtime.begin_terminal("S"));
  EXPECT_TRUE(runtime.clear_terminal());
  // Clearing S forgot its sequences: sequence 1 is new again.
  EXPECT_TRUE(runtime.submit_telemetry(point("S", 1, log.work("S1 again"))));
  gate.open();
  // Three works run in total: the finish, the critical sample that the gate spared, and the new
  // S1. The dropped samples S2, T1 and U1 never appear.
  ASSERT_TRUE(eventually([&] { return idle(runtime) && log.size() == 3; }));
  EXPECT_EQ(log.labels(), (std::vector<std::string>{"finish U", "S1 critical", "S1 again"}));
  stop(runtime);
}

// There is a single slot for ordinary telemetry, shared by all sessions, so a newer sample
// replaces the waiting one. Sequences are tracked per session and must rise.
TEST(ClientTransportRuntime, ConcurrentOrdinaryTelemetryCoalescesAndRefusesStaleSequences) {
  Gate gate;
  RunLog log;
  ClientTransportRuntime runtime;
  block_general_lane(runtime, gate);
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 0, log.work("zero"))));
  EXPECT_FALSE(runtime.submit_telemetry(point("S", -1, log.work("negative"))));
  EXPECT_FALSE(runtime.submit_telemetry(point("  ", 1, log.work("blank"))));
  // Sequences below 1 and blank sessions are invalid input and are refused without being counted
  // as stale.
  EXPECT_EQ(runtime.diagnostics().telemetry_dropped_stale_sequence, 0);
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 5, log.work("S5"))));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 6, log.work("S6"))));
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 6, log.work("S6 again"))));
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 4, log.work("S4"))));
  TransportDiagnostics d = runtime.diagnostics();
  // S6 replaced S5, which counts once. The two refusals of 6 and 4 go into the stale counter and
  // leave the waiting sample alone.
  EXPECT_EQ(d.telemetry_coalesced_count, 1);
  EXPECT_EQ(d.ordinary_dropped_or_coalesced_count, 1);
  EXPECT_EQ(d.telemetry_dropped_stale_sequence, 2);
  EXPECT_EQ(d.queue_depth, 1);
  // Another session's sample replaces the pending one too.
  ASSERT_TRUE(runtime.submit_telemetry(point("B", 1, log.work("B1"))));
  EXPECT_EQ(runtime.diagnostics().telemetry_coalesced_count, 2);
  // Compared with S's own last sequence, 6, even though B's sample held the slot in between.
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 7, log.work("S7"))));
  gate.open();
  ASSERT_TRUE(eventually([&] { return log.size() == 1 && idle(runtime); }));
  // Of the four admitted samples, S5, S6 and B1 were each replaced by the next, so only the last
  // one runs.
  EXPECT_EQ(log.labels(), std::vector<std::string>{"S7"});
  // Sent sequences stay refused.
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 7, log.work("S7 late"))));
  EXPECT_EQ(runtime.diagnostics().telemetry_dropped_stale_sequence, 3);
  stop(runtime);
}

// Notes which thread let go of a work's captures, by label.
class ReleaseMarks {
 public:
  TransportWork work(std::string label) {
    // The shared_ptr owns no object, but its deleter still runs when the last copy goes, on the
    // thread that lets go. The returned closure keeps a copy, so that moment is when the work and
    // its captures are destroyed.
    const std::shared_ptr<void> held(nullptr, [this, label = std::move(label)](void*) {
      const std::lock_guard lock(mutex_);
      released_.emplace_back(label, std::this_thread::get_id());
    });
    return [held] { return TransportResult{}; };
  }
  // An empty answer means that some copy of the work is still held.
  std::optional<std::thread::id> released_by(std::string_view label) {
    const std::lock_guard lock(mutex_);
    for (const auto& [name, thread] : released_) {
      if (name == label) return thread;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> released_;
};

// Destroying a work's captures can cost time, and this pins down who does it: the lane sets a
// telemetry work aside after running it, and a later caller releases it. A terminal gate and the
// shutdown release it as well, so nothing is held on to.
TEST(ClientTransportRuntime, ConcurrentRunTelemetryIsReleasedByTheSubmittingThread) {
  ReleaseMarks marks;
  ClientTransportRuntime runtime;
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 1, marks.work("S1"))));
  ASSERT_TRUE(eventually([&] { return idle(runtime); }));
  // The lane ran S1 but leaves its captures to a later telemetry admission, on its caller's thread.
  std::int64_t sequence = 1;
  ASSERT_TRUE(eventually([&] {
    // Each try needs a higher sequence or it would be refused as stale. The work is empty because
    // only the admission matters here.
    EXPECT_TRUE(runtime.submit_telemetry(point("S", ++sequence, {})));
    return marks.released_by("S1").has_value();
  }));
  EXPECT_EQ(marks.released_by("S1"), std::this_thread::get_id());
  // A flight's last point does not outlive the flight's terminal gate, nor any point the shutdown.
  ASSERT_TRUE(runtime.submit_telemetry(point("S", ++sequence, marks.work("S last"))));
  ASSERT_TRUE(eventually([&] { return idle(runtime); }));
  ASSERT_TRUE(eventually([&] {
    // Repeated until the mark appears. Taking a gate that the same session already owns succeeds
    // again, so the polling does no harm.
    EXPECT_TRUE(runtime.begin_terminal("S"));
    return marks.released_by("S last").has_value();
  }));
  // Uses T because the gate now belongs to S, whose telemetry would be refused.
  ASSERT_TRUE(runtime.submit_telemetry(point("T", 1, marks.work("T last"))));
  ASSERT_TRUE(eventually([&] { return idle(runtime); }));
  stop(runtime);
  // Read once, without polling: when the shutdown has returned after joining the lanes, the last
  // work must be gone.
  EXPECT_TRUE(marks.released_by("T last").has_value());
}

// A newcomer to a full list displaces the entry with the lowest rank, the oldest among equals, as
// long as its own rank is not lower than that. If it is lower, the newcomer is refused and counted
// as dropped under pressure.
TEST(ClientTransportRuntime, ConcurrentCriticalListEvictsLowestRankOldestFirst) {
  Gate gate;
  RunLog log;
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.max_critical_telemetry = 3});
  block_general_lane(runtime, gate);
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 1, log.work("r2"), true, 2)));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 2, log.work("r1 old"), true, 1)));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 3, log.work("r1 new"), true, 1)));
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 4, log.work("r1 newest"), true, 1)));  // evicts "r1 old"
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 5, log.work("r0"), true, 0)));        // worth less than all
  // The sample refused for its rank still moved S's last sequence to 5, so a second try with that
  // number is stale even at rank 3.
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 5, log.work("r0 again"), true, 3)));  // 5 counts as enqueued
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 6, log.work("r3"), true, 3)));         // evicts "r1 new"
  TransportDiagnostics d = runtime.diagnostics();
  // Counts admissions, not survivors: sequences 1, 2, 3, 4 and 6. Two of those were evicted later,
  // which leaves the three still queued.
  EXPECT_EQ(d.critical_preserved_count, 5);
  EXPECT_EQ(d.critical_evicted_count, 2);
  EXPECT_EQ(d.critical_dropped_pressure_count, 1);
  EXPECT_EQ(d.telemetry_dropped_stale_sequence, 1);
  EXPECT_EQ(d.critical_queue_depth, 3);
  gate.open();
  ASSERT_TRUE(eventually([&] { return log.size() == 3 && idle(runtime); }));
  EXPECT_EQ(log.labels(), (std::vector<std::string>{"r2", "r1 newest", "r3"}));
  stop(runtime);
}

// Each lane is held in turn while the other must go on with its own work, so neither can help out
// the other or wait for it.
TEST(ClientTransportRuntime, ConcurrentLanesNeverTakeEachOthersWork) {
  Gate general_gate;
  Gate finish_gate;
  RunLog log;
  ClientTransportRuntime runtime;
  // A finish does not wait behind a busy general lane, and the idle terminal lane takes
  // none of the general lane's work.
  block_general_lane(runtime, general_gate);
  ASSERT_TRUE(runtime.submit_telemetry(point("T", 1, log.work("telemetry"))));
  // This takes the gate for S. T's waiting sample belongs to another session, so it is not dropped
  // and still counts in the depth below.
  ASSERT_TRUE(runtime.submit_finish(finish("S", "evt", log.work("finish"))));
  ASSERT_TRUE(eventually([&] { return log.size() == 1 && runtime.diagnostics().pending_finish_count == 0; }));
  EXPECT_EQ(log.labels(), std::vector<std::string>{"finish"});
  EXPECT_EQ(runtime.diagnostics().queue_depth, 1);
  general_gate.open();
  ASSERT_TRUE(eventually([&] { return log.size() == 2; }));

  // The general lane takes no finish while the terminal lane is busy, and goes on with its own.
  ASSERT_TRUE(runtime.submit_finish(finish("S", "evt_2", finish_gate.work())));
  ASSERT_TRUE(finish_gate.wait_entered());
  // The finish took the gate for S, and without this the next sample would be refused. Clearing
  // the gate does not touch the running finish, which is still pending below.
  ASSERT_TRUE(runtime.clear_terminal());
  ASSERT_TRUE(runtime.submit_telemetry(point("S", 1, log.work("general"))));
  ASSERT_TRUE(eventually([&] { return log.size() == 3; }));
  EXPECT_EQ(log.threads().back(), "flyvane_v2_transport_general");
  EXPECT_EQ(runtime.diagnostics().pending_finish_count, 1);
  finish_gate.open();
  stop(runtime);
}

TransportResult with_status(std::string status) {
  TransportResult r;
  r.status = std::move(status);
  return r;
}

// Checks how one outcome is turned into a failure count, an error label and an HTTP status.
// Unrecognised status texts count as success, while a thrown exception counts as a failure.
TEST(ClientTransportRuntime, ConcurrentResultClassification) {
  struct Case {
    const char* name;
    TransportWork work;
    // Expected consecutive failures: 0 for an outcome read as success, 1 for a failure that
    // follows the first success.
    std::int64_t failures;
    // The label comes from a non-empty error class if there is one, then from the trimmed message
    // text before its first colon, then from the normalised status. So "  timeout : reason: more"
    // gives "timeout", while ": reason" has nothing before the colon and falls back to "invalid".
    std::optional<std::string> label;
    // Stays at 200 when the outcome brings no response, or one that is not a mapping. A mapping
    // replaces it: " 503 " gives 503 and 404.9 gives 404, and a missing or unreadable status
    // clears it.
    std::optional<std::int64_t> http_status;
  };
  // The message always yields the label "timeout", so the rows built on this differ only in the
  // HTTP status they lead to.
  const auto response = [](Json value) {
    TransportResult r = with_status("failed_safe");
    r.error = TransportResultError{std::nullopt, "timeout: no answer"};
    r.transport_response = std::make_shared<const Json>(std::move(value));
    return r;
  };
  const auto http = [&](Json status) { return response(Json::object({{"http_status", std::move(status)}})); };
  const auto failed = [](std::optional<std::string> error_class, std::optional<std::string> message,
                         std::string status = "rejected") {
    TransportResult r = with_status(std::move(status));
    r.error = TransportResultError{std::move(error_class), std::move(message)};
    return r;
  };
  // Each row runs after a success (failures back at 0, the HTTP status at 200).
  const Case cases[] = {
      {"nothing returned", [] { return TransportResult{}; }, 0, std::nullopt, 200},
      {"duplicate", [] { return with_status("duplicate"); }, 0, std::nullopt, 200},
      {"empty status", [] { return with_status(""); }, 0, std::nullopt, 200},
      {"unknown text", [] { return with_status("mystery"); }, 0, std::nullopt, 200},
      {"failed is no member yet fails", [] { return with_status("failed"); }, 1, "failed", 200},
      {"case and blanks", [] { return with_status("  Failed_Safe \n"); }, 1, "failed_safe", 200},
      {"unauthorized", [] { return with_status("UNAUTHORIZED"); }, 1, "unauthorized", 200},
      {"error class wins", [=] { return failed("HTTPError", "word: reason"); }, 1, "HTTPError", 200},
      {"message before colon", [=] { return failed(std::nullopt, "  timeout : reason: more"); }, 1, "timeout", 200},
      {"empty message", [=] { return failed(std::nullopt, ""); }, 1, "rejected", 200},
      {"message begins with colon", [=] { return failed(std::nullopt, ": reason", "invalid"); }, 1, "invalid", 200},
      {"empty error class", [=] { return failed("", "word: reason"); }, 1, "rejected", 200},
      {"raised", []() -> TransportResult { throw std::runtime_error("boom"); }, 1, "std::runtime_error", 200},
      {"raised system error",
       []() -> TransportResult {
         // An Error is labelled with the class name it carries, where the standard exception in
         // the row before is labelled with its C++ type.
         throw Error{"TimeoutError", "timed out"};
       },
       1, "TimeoutError", 200},
      {"http text", [=] { return http(Json(" 503 ")); }, 1, "timeout", 503},
      {"http text not a number", [=] { return http(Json("n/a")); }, 1, "timeout", std::nullopt},
      {"http real cut toward zero", [=] { return http(Json(404.9)); }, 1, "timeout", 404},
      {"http NaN", [=] { return http(Json(std::nan(""))); }, 1, "timeout", std::nullopt},
      {"http null", [=] { return http(Json(nullptr)); }, 1, "timeout", std::nullopt},
      {"http missing", [=] { return response(Json::object()); }, 1, "timeout", std::nullopt},
      {"response not a mapping", [=] { return response(Json::array()); }, 1, "timeout", 200},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    // Built anew for each row, so failures and labels of one row cannot leak into the next.
    ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.clock = clock.clock()});
    const auto run = [&](TransportWork work) {
      std::promise<void> done;
      ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, std::move(work),
                                         [&](const auto&, const auto&, const auto&) { done.set_value(); })));
      // The outcome is recorded before the callback runs, so the diagnostics can be read as soon
      // as this returns.
      done.get_future().wait();
    };
    // Sets the starting point: a success at clock 100.0 with HTTP status 200, so a row shows both
    // what it changes and what it leaves alone.
    run([] {
      TransportResult ok = with_status("accepted");
      ok.transport_response = std::make_shared<const Json>(Json::object({{"http_status", 200}}));
      return ok;
    });
    clock.advance(5.0);
    run(row.work);
    const TransportDiagnostics d = runtime.diagnostics();
    EXPECT_EQ(d.consecutive_failures, row.failures);
    EXPECT_EQ(d.last_error_class, row.label);
    EXPECT_EQ(d.last_http_status, row.http_status);
    // A success is stamped with the advanced clock, 105.0; a failure leaves the earlier 100.0 in
    // place.
    EXPECT_EQ(d.last_success_mono, row.failures == 0 ? 105.0 : 100.0);
    stop(runtime);
  }
}

// An attempt is counted when the lane takes a finish, whatever comes of it. Three failing runs of
// one key make three attempts, one logical finish and two retries.
TEST(ClientTransportRuntime, ConcurrentFinishAttemptsCountTakesNotSuccesses) {
  ClientTransportRuntime runtime;
  for (int i = 0; i < 3; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(runtime.submit_finish(finish(
        "S", "evt", [] { return with_status("failed_safe"); },
        [&](const auto&, const auto&, const auto&) { done.set_value(); })));
    done.get_future().wait();
  }
  const TransportDiagnostics d = runtime.diagnostics();
  EXPECT_EQ(d.finish_attempts, 3);
  EXPECT_EQ(d.consecutive_failures, 3);
  EXPECT_EQ(d.logical_finish_count, 1);
  EXPECT_EQ(d.finish_retry_dispatch_count, 2);
  stop(runtime);
}

// Each way in which a callback can fail to reach the window adds one to stale_callback_count. Only
// the cases that throw also write a log line; a plain refusal is merely counted.
TEST(ClientTransportRuntime, ConcurrentCallbackDeliveryAndItsRefusals) {
  Window window;
  LogLines log;
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{
      .callback_dispatcher = window.dispatcher(), .ui_alive = window.liveness(), .log_sink = log.sink()});
  const auto stale = [&] { return runtime.diagnostics().stale_callback_count; };
  const auto submit = [&](TransportCallback callback) {
    ASSERT_TRUE(runtime.submit(general(
        "evidence", TransportPriority::EVIDENCE, [] { return TransportResult{}; }, std::move(callback))));
  };
  // Delivered on the window's thread, with the result and the operation.
  submit(window.callback("ok"));
  ASSERT_TRUE(eventually([&] { return window.queued() == 1; }));
  // The lane has handed the closure over but must not have called it; that is left to the draining
  // thread.
  EXPECT_TRUE(window.delivered().empty());
  window.drain();
  EXPECT_EQ(window.delivered(), std::vector<std::string>{"ok:result#1"});

  // No callback: nothing scheduled, nothing counted.
  std::promise<void> ran;
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, [&] {
    ran.set_value();
    return TransportResult{};
  })));
  // The promise is set inside the work, so the wait for idle that follows is needed to cover what
  // the lane does after it.
  ran.get_future().wait();
  ASSERT_TRUE(eventually([&] { return idle(runtime); }));

  struct Refusal {
    const char* name;
    std::atomic<bool>* flag;
  };
  const Refusal refusals[] = {{"window gone at hand-over", &window.alive},
                              {"liveness raises", &window.liveness_throws},
                              {"dispatcher refuses", &window.refuse},
                              {"dispatcher raises", &window.throw_on_dispatch}};
  std::int64_t expected = 0;
  for (const Refusal& row : refusals) {
    SCOPED_TRACE(row.name);
    // Inverting fits both kinds of flag: alive goes from true to false, the other three from false
    // to true. The second inversion below restores normal service for the next row.
    row.flag->store(!row.flag->load());
    submit(window.callback(row.name));
    ++expected;
    ASSERT_TRUE(eventually([&] { return stale() == expected; }));
    row.flag->store(!row.flag->load());
    EXPECT_EQ(window.queued(), 0U);
  }
  // A closure that runs after the window has gone.
  submit(window.callback("late"));
  ASSERT_TRUE(eventually([&] { return window.queued() == 1; }));
  // The window was alive at the hand-over, so this reaches the second liveness check, the one made
  // when the closure runs.
  window.alive.store(false);
  window.drain();
  window.alive.store(true);
  // Four refused hand-overs plus this late closure make five.
  EXPECT_EQ(stale(), expected + 1);
  EXPECT_EQ(window.delivered().size(), 1U);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Transport liveness check failed safely: root gone",
                                                   "Transport callback delivery failed safely: timer refused"}));
  stop(runtime);
}

TEST(ClientTransportRuntime, ConcurrentEscapedErrorsNeverStopALane) {
  // Throwing work, observer and inline callback: each is contained, the operation is
  // released (so the next finish is admitted) and the lane takes its next operation.
  LogLines log;
  std::promise<std::string> observed;
  std::promise<void> second;
  std::promise<void> start_done;
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.log_sink = log.sink()});
  TransportFinishSubmission first = finish(
      "S", "evt", []() -> TransportResult { throw std::logic_error("send exploded"); },
      [](const auto&, const auto&, const auto&) { throw std::runtime_error("callback exploded"); });
  // The observer sees the raw outcome on the lane, before the callback. For a work that threw,
  // that means an error and no result.
  first.result_observer = [&](const std::optional<TransportResult>& result, const std::optional<TransportError>& error,
                              const TransportOperation& op) {
    observed.set_value(std::string(result ? "result" : "no result") + "/" + (error ? error->message : "") + "/" +
                       op.kind);
    throw std::runtime_error("observer exploded");
  };
  ASSERT_TRUE(runtime.submit_finish(std::move(first)));
  EXPECT_EQ(observed.get_future().get(), "no result/send exploded/finish");
  // A callback that throws is counted among the undelivered ones.
  ASSERT_TRUE(eventually([&] { return runtime.diagnostics().stale_callback_count == 1; }));
  TransportDiagnostics d = runtime.diagnostics();
  // The label is the work's own exception. What the observer and the callback threw is logged but
  // does not replace it.
  EXPECT_EQ(d.last_error_class, "std::logic_error");
  EXPECT_EQ(d.last_http_status, std::nullopt);
  EXPECT_EQ(d.pending_finish_count, 0);

  // Same session and key as the finish that failed, so its admission shows that the first was
  // released, and it counts as a retry.
  ASSERT_TRUE(runtime.submit_finish(finish(
      "S", "evt", [] { return with_status("accepted"); },
      [&](const auto&, const auto&, const auto&) { second.set_value(); })));
  second.get_future().wait();
  EXPECT_EQ(runtime.diagnostics().consecutive_failures, 0);
  EXPECT_EQ(runtime.diagnostics().finish_retry_dispatch_count, 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Transport result observer failed safely: observer exploded",
                                                   "Transport callback delivery failed safely: callback exploded"}));

  // A start whose work throws a non-class value still clears the start flag.
  ASSERT_TRUE(runtime.submit_start(
      TransportStartSubmission{1, "S", []() -> TransportResult { throw 42; },
                               [&](const auto&, const std::optional<TransportError>& error, const auto&) {
                                 // Even a thrown int arrives as an error with a type name,
                                 // although it has no message to read.
                                 EXPECT_EQ(error->type_name, "int");
                                 start_done.set_value();
                               }}));
  start_done.get_future().wait();
  ASSERT_TRUE(eventually([&] { return !runtime.diagnostics().start_inflight; }));
  stop(runtime);
}

TEST(ClientTransportRuntime, ConcurrentInlineCallbackRunsBeforeTheLanesNextOperation) {
  RunLog log;
  Gate gate;
  ClientTransportRuntime runtime;
  // No dispatcher is set, so the callback runs on the lane itself. It builds a logging work and
  // calls it at once, which records its place and thread in the same log.
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, gate.work(),
                                     [&](const auto&, const auto&, const auto&) { (void)log.work("callback")(); })));
  // Queued while the first work has not yet passed the gate, so it is ready to run when the
  // callback is due and could overtake it if the order were not kept.
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("second"))));
  gate.open();
  ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
  EXPECT_EQ(log.labels(), (std::vector<std::string>{"callback", "second"}));
  EXPECT_EQ(log.threads()[0], "flyvane_v2_transport_general");
  stop(runtime);
}

// Hands out real lane threads: the first `dead` never run, and each real one first waits
// at `hold` (when given) before its loop, so work stays queued until the test lets it go.
class Factory {
 public:
  // Stands for a thread that died at once: starting it does nothing, it reports itself as not
  // alive, and joining succeeds immediately.
  struct DeadThread final : TransportLaneThread {
    void start() override {}
    [[nodiscard]] bool alive() const override { return false; }
    bool join(double) override { return true; }
    [[nodiscard]] bool is_current_thread() const override { return false; }
  };
  // The hold gate stays owned by the test and must outlive the lane threads that wait at it.
  explicit Factory(int dead = 0, Gate* hold = nullptr) : dead_left_(dead), hold_(hold) {}
  TransportThreadFactory factory() {
    return [this](TransportLaneThreadSpec spec) -> std::shared_ptr<TransportLaneThread> {
      const std::lock_guard lock(mutex_);
      // Recorded for dead threads as well, so names() lists each request for a thread in order.
      names_.push_back(spec.name + (spec.daemon ? " daemon" : ""));
      // Counts down under the lock, so dead threads are handed out first and real ones from then
      // on.
      if (dead_left_ > 0) {
        --dead_left_;
        return std::make_shared<DeadThread>();
      }
      if (hold_ != nullptr) {
        // The gate goes in front of the lane's whole loop. The lane then counts as alive but has
        // taken nothing, which no gate inside a work could achieve. The closure holds the gate's
        // pointer itself and does not reach back into the factory.
        spec.target = [hold = hold_, target = std::move(spec.target)] {
          hold->pass();
          target();
        };
      }
      return make_named_lane_thread(std::move(spec));
    };
  }
  std::vector<std::string> names() {
    const std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  int dead_left_;
  Gate* hold_;
};

// An admission makes sure of both lanes, not just the one it needs, so the first one uses up both
// dead threads. The second finds neither alive and asks for two more, which then run the waiting
// work too.
TEST(ClientTransportRuntime, ConcurrentDeadLaneIsReplacedAtTheNextAdmission) {
  RunLog log;
  Factory factory(2);
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.thread_factory = factory.factory()});
  // Admitted although no lane can run it yet; the work stays in the queue until a live thread
  // comes.
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("first"))));
  EXPECT_FALSE(runtime.diagnostics().worker_alive);
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("second"))));
  ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
  // Live threads are never replaced: a third admission starts nothing.
  ASSERT_TRUE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("third"))));
  ASSERT_TRUE(eventually([&] { return log.size() == 3; }));
  // Four requests in total: two dead, two real, and none for the third admission.
  EXPECT_EQ(factory.names(),
            (std::vector<std::string>{"flyvane_v2_transport_general daemon", "flyvane_v2_transport_terminal daemon",
                                      "flyvane_v2_transport_general daemon", "flyvane_v2_transport_terminal daemon"}));
  EXPECT_TRUE(runtime.diagnostics().general_worker_alive);
  EXPECT_TRUE(runtime.diagnostics().terminal_worker_alive);
  stop(runtime);
}

// The drain flag decides only about the finish. Queued starts and telemetry, even critical, are
// discarded in both rounds.
TEST(ClientTransportRuntime, ConcurrentShutdownKeepsOrDiscardsTheQueuedFinish) {
  for (const bool drain : {true, false}) {
    SCOPED_TRACE(drain ? "drain" : "discard");
    Window window;
    RunLog log;
    Gate hold;
    Factory factory(0, &hold);
    ClientTransportRuntime runtime(
        ClientTransportRuntimeOptions{.callback_dispatcher = window.dispatcher(), .thread_factory = factory.factory()});
    ASSERT_TRUE(runtime.submit_finish(finish("S", "evt", log.work("finish"), window.callback("finish"))));
    ASSERT_TRUE(runtime.submit_start(TransportStartSubmission{1, "T", log.work("start"), window.callback("start")}));
    ASSERT_TRUE(runtime.submit_telemetry(point("T", 1, log.work("critical"), true)));
    ASSERT_TRUE(runtime.submit_telemetry(point("T", 2, log.work("ordinary"))));
    // The factory's gate counts lane threads here, so two arrivals mean that both lanes are
    // waiting in front of their loops.
    ASSERT_TRUE(hold.wait_entered(2));  // both lanes exist and have not taken anything

    // A zero (or negative) timeout returns at once, with both lanes still held.
    runtime.shutdown(TransportShutdownOptions{.join_timeout_sec = drain ? 0.0 : -1.0, .drain_terminal = drain});
    TransportDiagnostics d = runtime.diagnostics();
    EXPECT_TRUE(d.shutdown);
    // Of four queued operations only the finish may remain.
    EXPECT_EQ(d.queue_depth, drain ? 1 : 0);
    EXPECT_EQ(d.pending_finish_count, drain ? 1 : 0);
    EXPECT_TRUE(d.worker_alive);
    // Refused from now on, changing nothing and starting no lane.
    EXPECT_FALSE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, log.work("late"))));
    EXPECT_FALSE(runtime.submit_start(TransportStartSubmission{2, "T", log.work("late"), {}}));
    EXPECT_FALSE(runtime.submit_finish(finish("U", "evt_late", log.work("late"))));
    EXPECT_FALSE(runtime.submit_telemetry(point("T", 9, log.work("late"))));
    EXPECT_FALSE(runtime.begin_terminal("T"));
    EXPECT_FALSE(runtime.clear_terminal());
    // Comparing whole dictionaries shows that the refused calls moved no counter, generation or
    // gate.
    EXPECT_EQ(runtime.diagnostics().to_dict(), d.to_dict());

    hold.open();
    ASSERT_TRUE(eventually([&] { return !runtime.diagnostics().worker_alive; }));
    // Only a kept finish runs, and its callback is handed over.
    EXPECT_EQ(log.labels(), drain ? std::vector<std::string>{"finish"} : std::vector<std::string>{});
    // Being shut down does not stop the callback of a kept finish from going to the window.
    EXPECT_EQ(window.queued(), drain ? 1U : 0U);
    EXPECT_EQ(runtime.diagnostics().pending_finish_count, 0);
    EXPECT_EQ(factory.names().size(), 2U);
    // The runtime is already shut down. This second call waits for the lanes, so that the
    // recorders declared above it can go.
    stop(runtime);
  }
}

TEST(ClientTransportRuntime, ConcurrentShutdownFromALaneCallbackDoesNotWaitForItsLane) {
  std::promise<void> returned;
  auto runtime = std::make_shared<ClientTransportRuntime>();
  ASSERT_TRUE(runtime->submit(general(
      "evidence", TransportPriority::EVIDENCE, [] { return TransportResult{}; },
      [&](const auto&, const auto&, const auto&) {
        // The inline callback runs on the general lane itself.
        runtime->shutdown(TransportShutdownOptions{.join_timeout_sec = 600.0});
        returned.set_value();
      })));
  // Were the lane to wait for itself, this would take ten minutes.
  ASSERT_EQ(returned.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(eventually([&] { return !runtime->diagnostics().worker_alive; }));
}

// A runtime destroyed at exit while its lane still runs work: the lane finishes that work
// afterwards and does its bookkeeping and delivery on state it holds itself, so the
// process ends cleanly (AddressSanitizer would fail it on a freed state).
std::atomic<bool> exit_began{false};
// Counted by the callback at the end of the lane's work; the exit handler waits for it.
std::atomic<int> lane_deliveries{0};

void let_the_lane_finish() {
  // The work spins until this is set, and it is set only after the runtime's destructor has
  // returned. The destructor therefore cannot rely on the work ending first.
  exit_began.store(true);
  // The delivery of its result is the lane's last step of that work.
  (void)eventually([] { return lane_deliveries.load() > 0; });
}

[[noreturn]] void exit_while_a_lane_runs() {
  // Exit handlers and static destructors run in reverse order of registration. Registering this
  // before the static below is constructed is what places it after that object's destruction.
  std::atexit(let_the_lane_finish);       // runs after the runtime below is destroyed
  // It has to be static: std::exit does not unwind the stack, so an automatic object would never
  // be destroyed.
  static ClientTransportRuntime runtime;  // destroyed by exit()
  // Shared ownership keeps the promise alive for the closure, whichever side lets go last.
  auto started = std::make_shared<std::promise<void>>();
  (void)runtime.submit(general(
      "evidence", TransportPriority::EVIDENCE,
      [started] {
        started->set_value();
        while (!exit_began.load()) std::this_thread::sleep_for(1ms);
        return with_status("accepted");
      },
      [](const auto&, const auto&, const auto&) { lane_deliveries.fetch_add(1); }));
  // Exit must not begin before the lane is inside the work, or there would be no running operation
  // to survive the runtime.
  started->get_future().wait();
  // An unusual code, so the parent can tell a clean arrival here from an ordinary end or a
  // sanitizer's abort.
  std::exit(3);
}

TEST(ClientTransportRuntime, ConcurrentProcessExitWithALaneStillRunning) {
  // This style runs the child by starting the test binary anew, not by a bare fork, which matters
  // in a process that may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_while_a_lane_runs(), ::testing::ExitedWithCode(3), "");
}

// Four threads submit 2000 points each while also reading diagnostics, so the counters are checked
// under contention. The timing decides how many points run, but the sums must balance in each run.
TEST(ClientTransportRuntime, ConcurrentSubmittersKeepCountersExact) {
  std::atomic<std::int64_t> sent{0};
  std::atomic<std::int64_t> admitted{0};
  std::atomic<std::int64_t> refused{0};
  ClientTransportRuntime runtime;
  constexpr int kThreads = 4;
  constexpr int kPoints = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own session and counts upwards, so no sequence can be stale. Each
      // tenth point is critical, 200 per thread, with ranks from 0 to 2.
      for (int i = 1; i <= kPoints; ++i) {
        const bool ok = runtime.submit_telemetry(point(
            "S" + std::to_string(t), i,
            [&] {
              sent.fetch_add(1);
              return TransportResult{};
            },
            i % 10 == 0, i % 3));
        (ok ? admitted : refused).fetch_add(1);
        (void)runtime.diagnostics();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Points may still be queued when the submitters have ended, and the balance below holds only
  // once the lanes have emptied the queues.
  ASSERT_TRUE(eventually([&] { return idle(runtime); }));
  const TransportDiagnostics d = runtime.diagnostics();
  // Every admitted point ran, or was replaced or evicted; refusals came only from pressure.
  EXPECT_EQ(sent.load() + d.telemetry_coalesced_count + d.critical_evicted_count, admitted.load());
  EXPECT_EQ(refused.load(), d.critical_dropped_pressure_count);
  EXPECT_EQ(d.telemetry_dropped_stale_sequence, 0);
  stop(runtime);
}

// A pause inside lane work ends at the shutdown, not at its time-out; the signal outlives
// the runtime object.
TEST(ClientTransportRuntime, ConcurrentStopSignalEndsAWaitAtShutdown) {
  std::function<bool(double)> outlived;
  {
    ClientTransportRuntime runtime;
    const std::function<bool(double)> stopped = runtime.stop_signal();
    // The signal waits up to the given number of seconds and says whether the shutdown has come. A
    // zero wait just asks.
    EXPECT_FALSE(stopped(0.0));
    EXPECT_FALSE(stopped(0.001));
    std::promise<bool> waited;
    std::future<bool> result = waited.get_future();
    // Whether the wait starts before or after the shutdown below does not matter: it is woken in
    // the first case and returns true at once in the second.
    std::thread waiter([&] { waited.set_value(stopped(3600.0)); });
    runtime.shutdown();
    EXPECT_TRUE(result.get());
    waiter.join();
    // Taken after the shutdown and called after the runtime is destroyed, so the signal must own
    // the state it reads.
    outlived = runtime.stop_signal();
  }
  EXPECT_TRUE(outlived(3600.0));
}

// A caller's own result type, read by the lanes through the function beside it.
struct Answer {
  std::string status;
  int value = 0;
  // Found by argument-dependent lookup from the runtime's templates. It passes on only the status,
  // so value can reach the callbacks only if the original object is handed through.
  friend TransportResult transport_result_of(const Answer& answer) { return with_status(answer.status); }
};

// Tells the three outcomes apart: an error by its type, a value by its content, or neither.
std::string answer_text(const std::optional<Answer>& answer, const std::optional<TransportError>& error) {
  if (error) return "raised " + error->type_name;
  return answer ? answer->status + " " + std::to_string(answer->value) : "none";
}

// Each admission keeps what it is given and hands the work's own value on: the observer on
// the lane and the callback receive the same value, as its own type; the lanes classify it.
TEST(ClientTransportRuntime, ConcurrentTypedSubmissionsHandTheWorksOwnValueOn) {
  Window window;
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.callback_dispatcher = window.dispatcher()});
  std::mutex mutex;
  std::vector<std::string> seen;  // "<who> <kind> <answer>" in arrival order
  const auto record = [&](std::string who) {
    // The label is copied because the parameter is gone when the callback runs; the list and its
    // mutex belong to the test and are taken by reference.
    return [&, who](const std::optional<Answer>& answer, const std::optional<TransportError>& error,
                    const TransportOperation& op) {
      const std::lock_guard lock(mutex);
      seen.push_back(who + " " + op.kind + " " + answer_text(answer, error));
    };
  };
  // Waits for exactly the expected closures and an idle runtime, then drains them, so each step
  // starts with an empty window queue and settled counters.
  const auto settle = [&](std::size_t count) {
    ASSERT_TRUE(eventually([&] { return window.queued() == count && idle(runtime); }));
    window.drain();
  };

  TransportFinishSubmissionOf<Answer> finish{.session_id = "S", .dedupe_key = "evt-1",
                                             .work = [] { return Answer{"failed_safe", 7}; },
                                             .callback = record("callback"),
                                             .result_observer = record("observer")};
  ASSERT_TRUE(runtime.submit_finish(std::move(finish)));
  settle(1);
  EXPECT_EQ(runtime.diagnostics().consecutive_failures, 1);
  // The lane reads the status through transport_result_of, so a caller's own type is classified
  // like a plain result.
  EXPECT_EQ(runtime.diagnostics().last_error_class, "failed_safe");

  ASSERT_TRUE(runtime.submit_start(TransportStartSubmissionOf<Answer>{
      .generation = 1, .session_id = "S", .work = [] { return Answer{"accepted", 1}; }, .callback = record("callback")}));
  settle(1);
  EXPECT_EQ(runtime.diagnostics().consecutive_failures, 0);
  ASSERT_TRUE(runtime.submit(TransportSubmissionOf<Answer>{.kind = "evidence",
                                                           .priority = TransportPriority::EVIDENCE,
                                                           .work = []() -> Answer { throw std::logic_error("no"); },
                                                           .callback = record("callback"),
                                                           .dedupe_key = "evd"}));
  settle(1);
  // Session S still has its terminal gate from the finish, so telemetry needs another session to
  // be admitted.
  ASSERT_TRUE(runtime.submit_telemetry(TransportTelemetrySubmissionOf<Answer>{
      .session_id = "S2", .sequence = 4, .work = [] { return Answer{"accepted", 4}; }, .callback = record("callback"),
      .critical = true, .preservation_rank = 3, .semantic_key = "phase"}));
  settle(1);
  const TransportDiagnostics d = runtime.diagnostics();
  EXPECT_EQ(d.critical_preserved_count, 1);
  EXPECT_EQ(d.start_generation, 1);
  // The successful telemetry point cleared the label that the throwing evidence had left.
  EXPECT_EQ(d.last_error_class, std::nullopt);
  // The observer's entry comes first because it runs on the lane, while the callback waits for the
  // drain.
  EXPECT_EQ(seen, (std::vector<std::string>{"observer finish failed_safe 7", "callback finish failed_safe 7",
                                            "callback start accepted 1", "callback evidence raised std::logic_error",
                                            "callback telemetry accepted 4"}));

  // Nothing to send reads as a success; a pair is read by its first element.
  std::vector<std::string> more;
  // The callback gets two layers of optional: the outer one says that the work returned, the inner
  // one that it had nothing to send.
  ASSERT_TRUE(runtime.submit(TransportSubmissionOf<std::optional<Answer>>{
      .kind = "evidence",
      .priority = TransportPriority::EVIDENCE,
      .work = [] { return std::optional<Answer>(); },
      .callback = [&](const std::optional<std::optional<Answer>>& answer, const auto&, const auto&) {
        more.push_back(answer && !*answer ? "nothing to send" : "?");
      }}));
  settle(1);
  EXPECT_EQ(runtime.diagnostics().consecutive_failures, 0);
  // Only the Answer decides the classification, hence "rejected" below; the second element travels
  // to the callback unread by the lane.
  ASSERT_TRUE(runtime.submit(TransportSubmissionOf<std::pair<Answer, std::string>>{
      .kind = "evidence",
      .priority = TransportPriority::EVIDENCE,
      .work = [] { return std::pair<Answer, std::string>{Answer{"rejected", 2}, "timing"}; },
      .callback = [&](const std::optional<std::pair<Answer, std::string>>& answer, const auto&, const auto&) {
        more.push_back(answer ? answer->second : "?");
      }}));
  settle(1);
  EXPECT_EQ(runtime.diagnostics().last_error_class, "rejected");
  EXPECT_EQ(more, (std::vector<std::string>{"nothing to send", "timing"}));
  stop(runtime);
}

// The test seam: with synchronous lanes every admission runs its lane on the submitting
// thread, work, observer and callback, before it returns; the bounds and gates still hold.
TEST(ClientTransportRuntime, SynchronousLanesFinishTheWorkInsideTheSubmission) {
  ClientTransportRuntime runtime(ClientTransportRuntimeOptions{.synchronous_lanes = true});
  const std::string caller = current_thread_name().value_or("?");
  // Needs no mutex, unlike the recorders of the threaded tests, because everything here happens on
  // one thread.
  std::vector<std::string> order;
  TransportFinishSubmissionOf<Answer> finish{
      .session_id = "S", .dedupe_key = "evt-1", .work = [&] {
        // Compares thread names. A caller without a name reads as "?" on both sides and still
        // matches, while the lane threads seen in the other tests carry names of their own.
        order.push_back("finish work on " + std::string(current_thread_name().value_or("?") == caller ? "caller" : "?"));
        return Answer{"accepted", 1};
      },
      .callback = [&](const std::optional<Answer>& answer, const auto&, const auto&) {
        order.push_back("finish callback " + answer_text(answer, std::nullopt));
        // Work the callback submits to its own lane runs once this operation is done.
        ASSERT_TRUE(runtime.submit_finish(TransportFinishSubmission{
            "S", "evt-2", [&] {
              // Expected after the outer callback has returned: a nested submission is queued and
              // run by the loop already in progress, not from inside the callback.
              order.emplace_back("second finish work");
              return TransportResult{};
            }}));
        order.emplace_back("finish callback returns");
      },
      .result_observer = [&](const auto&, const auto&, const auto&) { order.emplace_back("finish observer"); }};
  ASSERT_TRUE(runtime.submit_finish(std::move(finish)));
  // Checked with no waiting, since both finishes must be over when the outer submission returns.
  EXPECT_EQ(order, (std::vector<std::string>{"finish work on caller", "finish observer", "finish callback accepted 1",
                                             "finish callback returns", "second finish work"}));

  // The finish took the terminal gate: the session's telemetry is refused as ever.
  EXPECT_FALSE(runtime.submit_telemetry(point("S", 1, [] { return TransportResult{}; })));
  int sent = 0;
  EXPECT_TRUE(runtime.submit_telemetry(point("T", 1, [&] {
    ++sent;
    return TransportResult{};
  })));
  // A plain int is enough, as the work has already run on this thread.
  EXPECT_EQ(sent, 1);
  const TransportDiagnostics d = runtime.diagnostics();
  // No thread is started for synchronous lanes, so nothing counts as alive even after work has
  // run.
  EXPECT_FALSE(d.worker_alive);
  EXPECT_EQ(d.queue_depth, 0);
  EXPECT_EQ(d.finish_attempts, 2);
  // The refused sample of S; the one for T passed the gate and ran.
  EXPECT_EQ(d.telemetry_dropped_terminal, 1);
  runtime.shutdown();
  EXPECT_FALSE(runtime.submit(general("evidence", TransportPriority::EVIDENCE, [] { return TransportResult{}; })));
}

}  // namespace
}  // namespace flyvane_v2::core
