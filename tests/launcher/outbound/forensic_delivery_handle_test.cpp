/*
 * Checks when a forensic delivery is carried over to the next hook, and what becomes of a lane
 * still inside the old hook when it is not. next_forensic_delivery returns the same handle if it
 * is open and its folder, server and key match; otherwise it closes the handle and, with forensic
 * on, asks the factory for a new delivery. DeliveryCounts is shared between test and delivery, so
 * it can still be read after the delivery is destroyed. GatedTransport holds a send open, which
 * places the close in the middle of a dispatch.
 */
#include "flyvane_v2/launcher/outbound/forensic_delivery_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::launcher {
namespace {

// Atomic because the lane thread writes these while the test thread may read them.
struct DeliveryCounts {
  std::atomic<int> prepared{0};
  std::atomic<int> answered{0};
  std::atomic<bool> destroyed{false};
};

struct RecordingDelivery final : integrations::ForensicDelivery {
  std::shared_ptr<DeliveryCounts> counts;
  explicit RecordingDelivery(std::shared_ptr<DeliveryCounts> shared) : counts(std::move(shared)) {}
  // Sets the flag that tells a delivery really released from a handle merely marked as closed.
  ~RecordingDelivery() override { counts->destroyed = true; }
  // False here, so a true from the handle after its close can only come from the handle itself.
  bool consent_stopped() const noexcept override { return false; }
  core::diagnostic_privacy::CapabilitySnapshot capability_snapshot() const override { return {}; }
  std::optional<Error> prepare(integrations::BackendDispatchEnvelope&) override {
    // Returning no error lets the dispatch go on to the transport.
    ++counts->prepared;
    return std::nullopt;
  }
  std::optional<Error> terminal(integrations::BackendDispatchEnvelope&) override { return std::nullopt; }
  std::optional<Error> response(const integrations::BackendDispatchEnvelope&, const Json&) override {
    ++counts->answered;
    return std::nullopt;
  }
  void set_status(Json) override {}
};

// Folder and server equal those of the existing handle in the table, so a case built with this
// differs at most in key or switch.
ForensicDeliveryChoice choice_for(std::string key, bool enabled = true) {
  return ForensicDeliveryChoice{"/cfg", "https://flyvane.example", std::move(key), enabled};
}

TEST(ForensicDeliveryHandle, NextDeliveryTakesOverOnlyAnOpenMatchingOne) {
  struct Case {
    const char* name;
    ForensicDeliveryChoice choice;
    bool existing_closed;
    bool make_throws;
    bool taken_over;
    bool old_closed;
    // Factory calls, counted before the throw, so failing storage gives 1 here and still no
    // delivery.
    int made;
    bool has_delivery;
  };
  const std::vector<Case> cases{
      {.name = "unchanged",
       .choice = choice_for("key-1"),
       .existing_closed = false,
       .make_throws = false,
       .taken_over = true,
       .old_closed = false,
       .made = 0,
       .has_delivery = true},
      {.name = "other key",
       .choice = choice_for("key-2"),
       .existing_closed = false,
       .make_throws = false,
       .taken_over = false,
       .old_closed = true,
       .made = 1,
       .has_delivery = true},
      {.name = "other server",
       .choice = {"/cfg", "https://other.example", "key-1", true},
       .existing_closed = false,
       .make_throws = false,
       .taken_over = false,
       .old_closed = true,
       .made = 1,
       .has_delivery = true},
      {.name = "other folder",
       .choice = {"/cfg2", "https://flyvane.example", "key-1", true},
       .existing_closed = false,
       .make_throws = false,
       .taken_over = false,
       .old_closed = true,
       .made = 1,
       .has_delivery = true},
      {.name = "forensic off",
       .choice = choice_for("key-1", false),
       .existing_closed = false,
       .make_throws = false,
       .taken_over = false,
       .old_closed = true,
       .made = 0,
       .has_delivery = false},
      {.name = "already closed",
       .choice = choice_for("key-1"),
       .existing_closed = true,
       .make_throws = false,
       .taken_over = false,
       .old_closed = true,
       .made = 1,
       .has_delivery = true},
      {.name = "storage fails",
       .choice = choice_for("key-2"),
       .existing_closed = false,
       .make_throws = true,
       .taken_over = false,
       .old_closed = true,
       .made = 1,
       .has_delivery = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto counts = std::make_shared<DeliveryCounts>();
    auto existing = std::make_shared<ForensicDeliveryHandle>(std::make_shared<RecordingDelivery>(counts), "/cfg",
                                                             "https://flyvane.example", "key-1");
    if (c.existing_closed) existing->close();
    int made = 0;
    std::vector<std::string> log;
    const auto next = next_forensic_delivery(
        existing, c.choice,
        [&]() -> std::shared_ptr<integrations::ForensicDelivery> {
          ++made;
          // The exception must not leave next_forensic_delivery: it becomes one log line and a
          // null result. The old handle is closed all the same, so a storage failure does not
          // bring the earlier delivery back.
          if (c.make_throws) throw std::runtime_error("spool folder is a link");
          // Gets counts of its own, so the destroyed flag checked below speaks for the old
          // delivery alone.
          return std::make_shared<RecordingDelivery>(std::make_shared<DeliveryCounts>());
        },
        [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(next == existing, c.taken_over);
    EXPECT_EQ(existing->closed(), c.old_closed);
    // The test still holds the handle at this point, so the delivery's end must come from close()
    // and not from the last reference to the handle going away.
    EXPECT_EQ(counts->destroyed.load(), c.old_closed);
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(next != nullptr, c.has_delivery);
    EXPECT_EQ(log, c.make_throws ? std::vector<std::string>{std::string(FORENSIC_DELIVERY_UNAVAILABLE_LINE)}
                                 : std::vector<std::string>{});
  }
  // Without an earlier delivery and with forensic off, nothing is made.
  EXPECT_EQ(next_forensic_delivery(nullptr, choice_for("k", false), [] { return nullptr; }, {}), nullptr);
}

// A transport whose send waits until the test lets it answer.
class GatedTransport final : public integrations::BackendTransport {
 public:
  // Waiting gives up the mutex, so release() can take it. The flags keep both signals: a release
  // that comes before the wait, or an entry before wait_entered(), is not lost.
  Result<Json> send(std::string_view, const Json&) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return Json::object({{"status", "accepted"}});
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  // Has to be called before the lane is joined, or send never returns and the join blocks forever.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// The old hook keeps its share of the handle, so a close during a send must leave the handle
// usable while the delivery behind it is already gone.
TEST(ForensicDeliveryHandle, ConcurrentLaneInsideTheOldHookOutlivesTheClose) {
  auto counts = std::make_shared<DeliveryCounts>();
  auto handle = std::make_shared<ForensicDeliveryHandle>(std::make_shared<RecordingDelivery>(counts), "/cfg",
                                                         "https://flyvane.example", "key-1");
  auto transport = std::make_shared<GatedTransport>();
  integrations::BackendDispatchHookOptions options;
  options.transport = transport;
  options.forensic_delivery = handle;
  // A single attempt makes the expected count of one prepare call exact.
  options.max_attempts = 1;
  auto hook = std::make_shared<integrations::BackendDispatchHook>(options);

  std::optional<integrations::BackendDispatchStatus> lane_status;
  // The hook is captured by value to live as long as the lane. lane_status is captured by
  // reference and read only after the join, so it needs no lock.
  std::thread lane([hook, &lane_status] {
    core::TelemetrySample sample("xplane", 5.0);
    integrations::TelemetryPointRequest point;
    point.session_id = "sess-1";
    // The request only points to the sample, which stays valid because the dispatch returns before
    // this lambda ends.
    point.sample = &sample;
    point.point_sequence = 1;
    Result<integrations::BackendDispatchResult> result = hook->dispatch_telemetry_point(point);
    if (result.ok()) lane_status = result.value().status;
  });
  // Once send is entered, prepare has already run on the open delivery, so the close below falls
  // between prepare and response.
  transport->wait_entered();
  // The rebuild closes the delivery while the lane is inside the old hook's send.
  EXPECT_EQ(next_forensic_delivery(handle, choice_for("key-2", false), {}, {}), nullptr);
  // The choice above has forensic off, so the empty factory is not called, and the handle is
  // closed although the hook still holds it.
  EXPECT_TRUE(handle->closed());
  // The delivery is destroyed while the send is still waiting, so what the lane does next must not
  // reach it.
  EXPECT_TRUE(counts->destroyed.load());
  transport->release();
  lane.join();

  ASSERT_TRUE(lane_status.has_value());
  // The close does not change the send's own outcome: the transport's "accepted" still comes
  // through.
  EXPECT_EQ(*lane_status, integrations::BackendDispatchStatus::ACCEPTED);
  EXPECT_EQ(counts->prepared.load(), 1);
  EXPECT_EQ(counts->answered.load(), 0);  // after the close, the hand-off does nothing
  // A closed handle reports consent as stopped, whatever its delivery answered before.
  EXPECT_TRUE(handle->consent_stopped());
}

}  // namespace
}  // namespace flyvane_v2::launcher
