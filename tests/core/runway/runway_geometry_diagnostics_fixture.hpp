// A runway geometry collector without its worker, on manual clocks, with a recording MSFS
// command, a scripted transport and a configuration folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"
#include "support/json.hpp"
#include "support/runway_facility_blocks.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics::testing {

using test::facility_block;
namespace fs = std::filesystem;

// A whole second, so stamps compare as plain text. This clock is separate from the monotonic one:
// advancing that one does not move it.
inline constexpr double kUtcStart = 1798545600.0;  // 2026-12-29T12:00:00Z

class FakeControl final : public MsfsRunwayControl {
 public:
  MsfsControlResult request_runway_geometry(std::string_view request_uuid, std::string_view arrival_icao,
                                            std::string_view capture_stage) const override {
    const std::lock_guard lock(mutex_);
    // Recorded before the answer is chosen, so a refused command also appears in calls().
    calls_.push_back({std::string(request_uuid), std::string(arrival_icao), std::string(capture_stage)});
    if (!answers_.empty()) {
      MsfsControlResult next = answers_.front();
      // The last answer is kept and repeats, so one scripted refusal meets both the first command
      // and its retry.
      if (answers_.size() > 1) answers_.pop_front();
      return next;
    }
    // With no script every command is accepted with an empty reason.
    return {true, ""};
  }
  // Replaces whatever is left of an earlier script; an empty vector brings back plain acceptance.
  void answer(std::vector<MsfsControlResult> answers) {
    const std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  // Returns a copy taken under the lock, so a test can read it while a worker thread is sending.
  [[nodiscard]] std::vector<std::vector<std::string>> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Mutable because request_runway_geometry is const, yet has to lock, record and use up answers.
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<std::string>> calls_;
  mutable std::deque<MsfsControlResult> answers_;
};

// Answers in order, the last one repeating; an Error stands for a send that raised.
class ScriptedTransport final : public DiagnosticTransport {
 public:
  // The list must hold at least one reply, because send() reads front() unconditionally.
  explicit ScriptedTransport(std::vector<Result<Json>> replies = {Json::parse(R"({"ok":true,"accepted":1})")})
      : replies_(std::move(replies)) {}
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    const std::lock_guard lock(mutex_);
    sent_.push_back({std::string(endpoint), body});
    // Copied out before the erase below, which would destroy the element.
    Result<Json> reply = replies_.front();
    if (replies_.size() > 1) replies_.erase(replies_.begin());
    return reply;
  }
  [[nodiscard]] std::vector<std::pair<std::string, Json>> sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Result<Json>> replies_;
  std::vector<std::pair<std::string, Json>> sent_;
};

inline Json packet_with(const Json& block) {
  Json packet = Json::object();
  packet["TITLE"] = "A320";
  packet[std::string(RESULT_BLOCK_KEY)] = block;
  return packet;
}

struct CollectorFixture : ::testing::Test {
  // Declared before history, whose initialiser uses it, and before the collector, so the folder
  // outlives the collector on teardown.
  test::TempDir dir{"runway_diag"};
  fs::path history = dir / "cfg" / std::string(TERMINAL_HISTORY_FILE_NAME);
  // Starts at 100, so a 35 s deadline reads as 135.0 in the records.
  std::shared_ptr<test::ManualClock> mono = std::make_shared<test::ManualClock>(100.0);
  std::shared_ptr<std::atomic<double>> utc = std::make_shared<std::atomic<double>>(kUtcStart);
  std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>();
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // Empty means no X-Plane installation. The collector reads it through a callback, so it is
  // declared first and destroyed after the collector.
  std::optional<fs::path> xplane_root;
  std::unique_ptr<RunwayGeometryDiagnosticCollector> collector;

  // The observation's own values, kept alive for the views.
  std::string session = "s1";
  std::string icao = "EDDF";
  std::string simulator = "msfs";
  Json generation = Json(7);
  Json aircraft = Json("A320");

  // The clocks are captured as shared pointers, so the test moves the very objects the collector
  // reads. The transport is copied at this moment: a test that assigns another one has to call
  // build() again.
  CollectorOptions options() {
    CollectorOptions o;
    o.transport = transport;
    o.auto_diagnostics_enabled = false;
    o.monotonic = [clock = mono] { return (*clock)(); };
    o.utc_now = [wall = utc] { return iso_time::from_unix_seconds(wall->load()); };
    // Without the thread, queued work moves when a test calls process_one_for_test, which makes
    // the order of steps fixed.
    o.start_worker = false;
    o.evidence_path = history;
    o.xplane_root_provider = [this] { return xplane_root; };
    o.home_dir = dir.path();
    return o;
  }
  // Gives fresh counters and queues but keeps the configuration folder, so the new collector meets
  // the history its predecessor wrote.
  void build() { collector = std::make_unique<RunwayGeometryDiagnosticCollector>(options()); }
  void SetUp() override { build(); }

  // The result points into the fixture's members and at raw, so use it before they change or end.
  // Changing session, icao, simulator or generation first is how tests alter the context.
  Observation observation(std::string_view phase, const Json* raw = nullptr) {
    Observation o;
    o.session_active = true;
    o.session_id = session;
    o.flight_id = std::string_view("F-1");
    o.client_version = std::string_view("2.1.0");
    o.simulator = simulator;
    o.arrival_icao = icao;
    o.aircraft = &aircraft;
    o.profile = std::string_view("fenix_a320");
    o.profile_confidence = std::string_view("high");
    o.connector_generation = &generation;
    o.connector_instance_id = std::string_view("conn-1");
    o.aircraft_identity_generation = 3;
    o.msfs_request = control;
    o.phase = phase;
    o.raw_payload = raw;
    return o;
  }
  bool approach() { return collector->observe(observation("approach")); }
  // Uses the cruise phase, which schedules nothing, so any effect comes from the block or from a
  // changed context.
  void deliver(const Json& block) {
    const Json packet = packet_with(block);
    (void)collector->observe(observation("cruise", &packet));
  }
  RunwayGeometryDiagnosticCollector::Core& core() { return collector->core_for_test(); }
  // The id of the newest lifecycle record.
  std::string newest_uuid() {
    const Json summary = collector->facilitydata_lifecycle_summary();
    return summary["requests"].empty() ? std::string() : summary["requests"].back()["request_uuid"].get<std::string>();
  }
  // Gives a null value when the request has no record.
  Json record(const std::string& uuid) {
    const Json summary = collector->facilitydata_lifecycle_summary();
    for (const Json& r : summary["requests"]) {
      if (r["request_uuid"] == uuid) return r;
    }
    return Json();
  }
  std::vector<std::string> states(const std::string& uuid) {
    std::vector<std::string> out;
    const Json transitions = collector->facilitydata_lifecycle_transitions();
    for (const Json& t : transitions) {
      if (t["request_uuid"] == uuid) out.push_back(t["state"].get<std::string>());
    }
    return out;
  }
  Json counts() { return collector->facilitydata_lifecycle_summary()["callback_rejection_counts"]; }
  // Schedules the arrival stage and sends its command: the request then waits for its result.
  std::string accepted_request() {
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(approach());
    // Read before processing: a refused command creates a retry, which would then be the newest
    // record.
    const std::string uuid = newest_uuid();
    EXPECT_TRUE(collector->process_one_for_test());
    return uuid;
  }
  // Every queued item, the terminal uploads included, until nothing is left.
  int drain() {
    // The bound of 64 ends the loop even if work keeps queueing more work.
    int steps = 0;
    while (collector->process_one_for_test() && steps < 64) ++steps;
    return steps;
  }
};

}  // namespace flyvane_v2::core::runway_geometry_diagnostics::testing
