/*
 * Drives the navigation sample collector one step at a time, with a hand-moved clock, a scripted
 * transport and no worker thread. A packet goes through Fixture::observe into a pending list. That
 * list becomes a queued batch on the 20th sample, after 20 seconds, on a session change or at
 * end_session, and process_one_for_test then hands one batch to the transport. A test must
 * therefore cut the pending samples before drain can show them. The collector's memory of session,
 * last signature and last sample time carries over between calls, so the order of clock moves and
 * observations is part of what each test states.
 */
#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core::msfs_nav_diagnostics {
namespace {

using test::parse_json;

Json nav_packet(double nav1_mhz = 110.5, std::int64_t identity_generation = 1) {
  Json p = parse_json(R"({
    "connector_identity": {"connector_instance_id": "conn-1"}, "connector_packet_sequence": 1,
    "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1", "sequence": 3,
      "observed_at_utc": "2026-01-01T00:00:00Z",
      "raw_nav": {"nav1_ident": "IABC", "hsi_cdi_valid": true, "nav2_frequency_mhz": 112.0}}})");
  p["msfs_nav_diagnostics"]["raw_nav"]["nav1_frequency_mhz"] = nav1_mhz;
  p["aircraft_identity_generation"] = identity_generation;
  return p;
}

// Answers scripted results in order (the last repeats) and keeps every body.
class ScriptedTransport final : public DiagnosticTransport {
 public:
  // The list must hold at least one answer, because send subtracts one from its size to find the
  // last index.
  explicit ScriptedTransport(std::vector<Result<Json>> answers) : answers_(std::move(answers)) {}
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    const std::lock_guard lock(mutex_);
    endpoints.emplace_back(endpoint);
    bodies.push_back(body);
    // The body is stored before the index is taken, so the first call sees size 1 and reads answer
    // 0. With two answers the calls read 0, 1, 1 and so on.
    const std::size_t i = std::min(bodies.size() - 1, answers_.size() - 1);
    return answers_[i];
  }
  // Returns a copy taken under the lock, so a caller can go on reading it while further sends
  // append to bodies.
  std::vector<Json> sent() const {
    const std::lock_guard lock(mutex_);
    return bodies;
  }
  std::vector<std::string> endpoints;
  std::vector<Json> bodies;

 private:
  mutable std::mutex mutex_;
  std::vector<Result<Json>> answers_;
};

// The clock callback captures this, so a fixture has to stay at the address where it was built.
// The clock and transport are declared before the collector and so outlive it on destruction.
struct Fixture {
  test::ManualClock clock{1000.0};
  std::shared_ptr<ScriptedTransport> transport;
  std::unique_ptr<MsfsNavDiagnosticCollector> collector;
  Json context = parse_json(R"({"aircraft": "A320 Test", "lat": 47.0, "profile_generation": 1})");
  std::string session = "sess-1";
  std::string phase = "approach";

  explicit Fixture(std::vector<Result<Json>> answers = {Json::parse(R"({"ok": true})")}, bool enabled = true)
      : transport(std::make_shared<ScriptedTransport>(std::move(answers))) {
    CollectorOptions options;
    options.transport = transport;
    options.enabled = enabled;
    options.clock = [this] { return clock(); };
    options.utc_now = [] { return test::utc(2026, 1, 1, 12, 0, 0); };
    // Without the worker nothing leaves the queue until a test calls process_one_for_test, which
    // keeps the queue counts predictable.
    options.start_worker = false;
    collector = std::make_unique<MsfsNavDiagnosticCollector>(std::move(options));
  }
  // Builds a fresh observation from the fixture's current session, phase and context, so a test
  // changes those members between calls to simulate the flight moving on. Passing nullopt as the
  // flight leads to a null flight_id in the envelope.
  bool observe(const Json& packet, std::optional<std::string_view> flight = "42") {
    NavObservation o;
    o.session_active = true;
    o.session_id = session;
    o.flight_id = flight;
    o.client_version = "1.2.3";
    o.phase = phase;
    const Json profile("fbw_a32nx");
    o.profile = &profile;
    o.raw_payload = &packet;
    o.context = &context;
    return collector->observe(o);
  }
  Json stats() const { return collector->diagnostics(); }
  std::int64_t collected() const { return stats()["nav_diag_samples_collected"].get<std::int64_t>(); }
  // Sends every queued batch; the last one's body.
  std::vector<Json> drain() {
    // Runs until the queue reports nothing left. The returned list covers the whole life of the
    // fixture, not just this call, so later tests index past the batches drained earlier.
    while (collector->process_one_for_test()) {
    }
    return transport->sent();
  }
};

TEST(MsfsNavCollector, RefusedPacketsBeginNoSession) {
  Fixture f;
  Json bad = nav_packet();
  bad["msfs_nav_diagnostics"]["schema_version"] = "other";
  EXPECT_FALSE(f.observe(bad));
  EXPECT_FALSE(f.observe(parse_json(R"({"TITLE": "x"})")));
  f.session = "   ";
  EXPECT_FALSE(f.observe(nav_packet()));
  f.session = " sess-1 ";
  EXPECT_TRUE(f.observe(nav_packet()));
  f.session = "sess-1";  // the same session trimmed: not a new one
  f.clock.advance(0.5);
  // Half a second is too early for the cadence and the navigation is unchanged. Had the trimmed id
  // counted as a new session, its first state would have been accepted here.
  EXPECT_FALSE(f.observe(nav_packet()));
  // Off: refused before the session test.
  f.collector->set_enabled(false);
  f.session = "sess-2";
  f.clock.advance(5);
  EXPECT_FALSE(f.observe(nav_packet()));
  f.collector->set_enabled(true);
  f.session = "sess-1";
  // The last stored sample is 5.5 seconds old, so the cadence accepts this one. The total of 2
  // below also shows that switching off does not reset the collected count.
  EXPECT_TRUE(f.observe(nav_packet()));
  EXPECT_EQ(f.collected(), 2);
  EXPECT_EQ(f.collector->queued_batches(), 0u);  // no session change ever cut a batch
}

// In descent a sample is stored for a change alone, while approach adds a one-second cadence. The
// clock runs from 1000.0 to 1007.5, well inside the 20-second batch limit, so all six samples end
// up in one batch.
TEST(MsfsNavCollector, PhasesCadenceAndChanges) {
  Fixture f;
  f.phase = "descent";
  EXPECT_TRUE(f.observe(nav_packet()));  // first state
  f.clock.advance(5);
  EXPECT_FALSE(f.observe(nav_packet()));  // descent, unchanged
  f.phase = "cruise";
  EXPECT_FALSE(f.observe(nav_packet(109.9)));  // other phase: nothing stored
  f.phase = "  Approach ";
  f.clock.advance(0.3);
  EXPECT_TRUE(f.observe(nav_packet()));  // due by the cadence; same as the signature stored before
  f.clock.advance(0.5);
  EXPECT_TRUE(f.observe(nav_packet(110)));  // a change between beats
  f.clock.advance(0.5);
  // This is a full second after the cadence sample at 1005.3 but half a second after the change
  // sample at 1005.8. The refusal shows that the beat counts from the last stored sample of either
  // kind.
  EXPECT_FALSE(f.observe(nav_packet(110.0)));  // 110 and 110.0 are no change; not due
  f.clock.advance(0.5);
  EXPECT_TRUE(f.observe(nav_packet(110.0)));  // exactly 1.0 s after the last sample
  f.clock.advance(0.3);
  EXPECT_TRUE(f.observe(nav_packet(110.0, 2)));  // identity generation change
  f.clock.advance(0.2);
  f.context["profile_generation"] = 2;
  EXPECT_TRUE(f.observe(nav_packet(110.0, 2)));  // profile generation change
  f.clock.advance(0.2);
  EXPECT_FALSE(f.observe(nav_packet(110.0, 2)));
  const std::vector<Json> sent = [&] {
    // Pending samples are not in the queue yet. end_session cuts them into a batch, so it has to
    // run before drain.
    f.collector->end_session();
    return f.drain();
  }();
  ASSERT_EQ(sent.size(), 1u);
  const Json& samples = sent[0]["samples"];
  ASSERT_EQ(samples.size(), 6u);
  std::vector<bool> triggered;
  for (const Json& s : samples) triggered.push_back(s["change_triggered"].get<bool>());
  EXPECT_EQ(triggered, (std::vector<bool>{true, false, true, false, true, true}));
  // The phase is matched without regard to case or outer spaces, but the sample keeps the letter
  // case it was given.
  EXPECT_EQ(samples[1]["phase"], "Approach");
}

TEST(MsfsNavCollector, ChangeFoundEarlyAndTheChangeAtTheBeat) {
  Fixture f;
  EXPECT_TRUE(f.observe(nav_packet()));
  f.clock.advance(0.5);
  EXPECT_FALSE(f.observe(nav_packet(110.5)));
  f.clock.advance(0.3);
  EXPECT_TRUE(f.observe(nav_packet(111.0)));
  f.clock.advance(1.0);
  // Which kind a sample counts as matters because the two kinds have separate budgets. A change
  // that lands on the beat is charged to the cadence and leaves the change budget untouched.
  EXPECT_TRUE(f.observe(nav_packet(112.0)));  // change and due together: the cadence's
  f.collector->end_session();
  const std::vector<Json> sent = f.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["samples"][1]["change_triggered"], true);
  EXPECT_EQ(sent[0]["samples"][2]["change_triggered"], false);
}

TEST(MsfsNavCollector, BudgetsAndTheFlightCap) {
  Fixture f;
  // 1500 cadence samples, one a second, unchanged navigation.
  for (int i = 0; i < 1500; ++i) {
    ASSERT_TRUE(f.observe(nav_packet()));
    f.clock.advance(1.0);
  }
  EXPECT_FALSE(f.observe(nav_packet()));  // cadence budget spent
  // Only changes now: 299 more (the first sample was the cadence's, so 300 remain).
  for (int i = 0; i < 300; ++i) {
    // These packets are a second apart and so due as well, but the cadence budget is spent. Each
    // differs from the one before it and is charged to the change budget instead: 1500 + 300 =
    // 1800.
    ASSERT_TRUE(f.observe(nav_packet(100.0 + i))) << i;
    f.clock.advance(1.0);
  }
  EXPECT_EQ(f.collected(), 1800);
  EXPECT_EQ(f.stats()["nav_diag_cap_reached"], true);
  EXPECT_FALSE(f.observe(nav_packet(1.0)));
  // 90 batches of 20 were cut; the queue kept the newest three.
  EXPECT_EQ(f.collector->queued_batches(), 3u);
  // 1800 samples make 90 batches and the queue holds 3, so 87 were pushed out. Twenty samples a
  // second apart span 19 seconds, so the count cuts each batch before the 20-second limit does.
  EXPECT_EQ(f.stats()["nav_diag_batches_dropped"], 87);
  // A new session clears the cap and counts from zero.
  f.session = "sess-2";
  EXPECT_TRUE(f.observe(nav_packet()));
  EXPECT_EQ(f.stats()["nav_diag_cap_reached"], false);
  // The collected figure is a running total across sessions. The budgets are what restart, which
  // is why this sample is accepted after the cap.
  EXPECT_EQ(f.collected(), 1801);
}

TEST(MsfsNavCollector, ChangeBudgetSpentLeavesTheCadence) {
  Fixture f;
  f.phase = "descent";
  // The clock stands still, so nothing here depends on the cadence. The first packet counts as a
  // change because no state was stored before it.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(f.observe(nav_packet(100.0 + i)));
  EXPECT_FALSE(f.observe(nav_packet(50.0)));  // change budget spent; the change is stored
  f.phase = "approach";
  f.clock.advance(1.0);
  EXPECT_TRUE(f.observe(nav_packet(50.0)));
  f.collector->end_session();
  const std::vector<Json> sent = f.drain();
  // The 301 samples make 16 batches, of which the queue keeps the newest three. The last one sent
  // holds just the approach sample.
  EXPECT_EQ(sent.back()["samples"].back()["change_triggered"], false);
}

TEST(MsfsNavCollector, BatchesCutByCountLatencySessionAndEnd) {
  Fixture f;
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(f.observe(nav_packet()));
    f.clock.advance(1.0);
  }
  EXPECT_EQ(f.collector->queued_batches(), 1u);  // the 20th cut inside observe
  EXPECT_TRUE(f.observe(nav_packet()));
  // The latency runs from the oldest pending sample, stored at 1020. At 1039.9 it is still too
  // young, and a tenth of a second later the batch is cut.
  f.clock.advance(19.9);
  f.collector->flush_due();
  EXPECT_EQ(f.collector->queued_batches(), 1u);
  f.clock.advance(0.1);
  f.collector->flush_due();
  EXPECT_EQ(f.collector->queued_batches(), 2u);
  f.collector->flush_due();
  EXPECT_EQ(f.collector->queued_batches(), 2u);  // nothing pending
  // Emptying the queue here matters: the two batches cut below would bring it to four, and with
  // room for three the oldest would be lost.
  ASSERT_EQ(f.drain().size(), 2u);

  // A new session hands the old one's samples over under its own envelope.
  EXPECT_TRUE(f.observe(nav_packet()));
  f.session = "sess-2";
  f.context["aircraft"] = "Other";
  // The clock has not moved since the previous sample, so this one is accepted purely as the first
  // state of a new session. The context already names the other aircraft, yet the batch cut for
  // the old session keeps its own.
  EXPECT_TRUE(f.observe(nav_packet(), std::nullopt));
  EXPECT_EQ(f.collector->queued_batches(), 1u);
  f.collector->end_session();
  const std::vector<Json> sent = f.drain();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["samples"].size(), 20u);
  EXPECT_EQ(sent[1]["samples"].size(), 1u);
  EXPECT_EQ(sent[2]["session_id"], "sess-1");
  EXPECT_EQ(sent[2]["aircraft"], "A320 Test");
  EXPECT_EQ(sent[2]["flight_id"], "42");
  EXPECT_EQ(sent[3]["session_id"], "sess-2");
  EXPECT_EQ(sent[3]["aircraft"], "Other");
  EXPECT_TRUE(sent[3]["flight_id"].is_null());
  EXPECT_EQ(test::keys_of(sent[0]),
            (std::vector<std::string>{"schema_version", "flight_id", "session_id", "client_version", "simulator",
                                      "aircraft", "aircraft_profile", "batch_uuid", "samples"}));
  EXPECT_EQ(f.transport->endpoints[0], "/api/flyvane/v2/diagnostics/msfs-nav");

  // After end_session the same id begins a new session: first state again.
  f.phase = "descent";
  // Descent takes changes alone, and neither the packet nor the clock has moved. Acceptance
  // therefore means that the stored signature was forgotten.
  EXPECT_TRUE(f.observe(nav_packet()));
}

TEST(MsfsNavCollector, SwitchingOffDiscardsPendingAndQueuedUncounted) {
  Fixture f;
  for (int i = 0; i < 25; ++i) {
    EXPECT_TRUE(f.observe(nav_packet()));
    f.clock.advance(1.0);
  }
  // At this point one batch of 20 is queued and five samples are pending. Both are discarded, and
  // the single-sample batch further down shows that the five do not come back.
  f.collector->set_enabled(false);
  EXPECT_EQ(f.collector->queued_batches(), 0u);
  EXPECT_EQ(f.stats()["nav_diag_enabled"], false);
  EXPECT_FALSE(f.collector->process_one_for_test());
  f.collector->set_enabled(true);
  EXPECT_TRUE(f.observe(nav_packet()));  // the session and its counts went on
  f.collector->end_session();
  const std::vector<Json> sent = f.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["samples"].size(), 1u);
  EXPECT_EQ(f.stats()["nav_diag_batches_dropped"], 0);
}

TEST(MsfsNavCollector, EnvelopeTextRules) {
  Fixture f;
  NavObservation o;
  const Json packet = nav_packet();
  o.session_active = true;
  o.session_id = "s";
  o.client_version = std::string_view();  // false-like
  o.phase = "approach";
  o.raw_payload = &packet;
  o.context = &f.context;
  EXPECT_TRUE(f.collector->observe(o));
  f.collector->end_session();
  std::vector<Json> sent = f.drain();
  EXPECT_EQ(sent[0]["client_version"], "unknown");
  EXPECT_EQ(sent[0]["aircraft_profile"], "");
  const std::string long_version(40, 'v');
  o.client_version = long_version;
  // The clock has not moved and the id is the same, but end_session closed the session, so this is
  // a first state again. The 40-character version is cut to 32 in the envelope.
  EXPECT_TRUE(f.collector->observe(o));
  f.collector->end_session();
  sent = f.drain();
  EXPECT_EQ(sent[1]["client_version"], std::string(32, 'v'));
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_nav_diagnostics
