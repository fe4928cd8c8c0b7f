/*
 * Tests the approach contract from its small helpers up to its chains. The detail functions
 * compare fields and read times, and trigger_window_valid, frame_period and frame_evidence_reason
 * judge a single reply. FrameContinuity::check then links successive replies by comparing
 * simulator time with their request windows, and RuntimeFrameContinuity::observe runs such a chain
 * over samples and writes its verdict into their binding. Both chains remember earlier replies, so
 * the order of calls within a chain test is part of the case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::msfs_approach_contract {
namespace {

using test::parse_json;

// A reply of the frame-trigger scheme with a valid 0.25 s trigger window at 30 frames/s.
Json trigger_reply() {
  // The times rise in the order start 10.0, measurement 10.05, issue 10.10, callback 10.25. The
  // window runs from start to callback and sits exactly on its 0.25 s limit, so a small edit can
  // break it.
  return parse_json(R"({"schema": "flyvane_v2.msfs_acquisition_request.v1", "state": "MATCHED",
    "request_id": 1000000007, "connection_generation": 3, "request_issued_monotonic_sec": 10.10,
    "callback_monotonic_sec": 10.25, "timeout_sec": 1.0, "frame_events_available": true, "frame_rate": 30.0,
    "frame_rate_monotonic_sec": 10.05, "frame_period_source": "request_trigger_frame_v1",
    "frame_acquisition_started_monotonic_sec": 10.0, "frame_trigger_request_id": 1000000007,
    "frame_trigger_connection_generation": 3, "frame_events_since_request": 0, "frame_trigger_event_count": 1,
    "frame_pause_flags": 0, "frame_pause_generation": 2, "frame_sim_speed": 1.0})");
}

TEST(MSFSFrameEvidence, ComparisonsOfCoreFields) {
  // A boolean is not taken as a number, although numeric text is. Text that is empty or reads as
  // nan gives no value, so it cannot enter a comparison.
  EXPECT_EQ(detail::finite(Json(true)), std::nullopt);
  EXPECT_EQ(detail::finite(Json("12.5")), 12.5);
  EXPECT_EQ(detail::finite(Json("nan")), std::nullopt);
  EXPECT_EQ(detail::finite(Json("")), std::nullopt);
  EXPECT_EQ(detail::finite(Json::array()), std::nullopt);
  EXPECT_EQ(detail::finite(Json(7)), 7.0);
  using C = CoreComparison;
  // `same` allows a small absolute difference: 0.0000005 passes and 0.00001 does not. A null or
  // boolean on the sample side never matches here, even where true would equal 1.0.
  EXPECT_TRUE(detail::compare(C::same, Json(120.0), 120.0000005));
  EXPECT_FALSE(detail::compare(C::same, Json(120.0), 120.00001));
  EXPECT_FALSE(detail::compare(C::same, Json(nullptr), 120.0));
  EXPECT_FALSE(detail::compare(C::same, Json(true), 1.0));
  // `ratio` sets a fraction against a percentage: 0.5 is 50, while 0.51 is 51 and fails.
  EXPECT_TRUE(detail::compare(C::ratio, Json(0.5), 50.0));
  EXPECT_FALSE(detail::compare(C::ratio, Json(0.51), 50.0));
  // `switch_state` reads the simulator value as on from 0.5 upwards, so 0.5 is on and 0.49 is off.
  // The sample side must be a real boolean; the number 1 is refused.
  EXPECT_TRUE(detail::compare(C::switch_state, Json(true), 1.0));
  EXPECT_TRUE(detail::compare(C::switch_state, Json(true), 0.5));
  EXPECT_TRUE(detail::compare(C::switch_state, Json(false), 0.49));
  EXPECT_FALSE(detail::compare(C::switch_state, Json(1), 1.0));
}

TEST(MSFSFrameEvidence, AdapterReliabilityAndEpochs) {
  const Json reliable = parse_json(R"({"support": "Supported", "confidence": "HIGH"})");
  const Json low = parse_json(R"({"support": "supported", "confidence": "low"})");
  const Json no_support = parse_json(R"({"confidence": "high"})");
  // Support and confidence must both be good, with letter case ignored. An entry that lacks
  // support fails despite its high confidence, but a null pointer, meaning no rating at all,
  // passes.
  EXPECT_TRUE(detail::adapter_reliable(&reliable));
  EXPECT_FALSE(detail::adapter_reliable(&low));
  EXPECT_FALSE(detail::adapter_reliable(&no_support));
  EXPECT_TRUE(detail::adapter_reliable(nullptr));

  EXPECT_EQ(detail::epoch(Json("2026-05-01T12:00:00Z")), 1777636800.0);
  // Noon at +02:00 is 10:00 UTC, 7200 s less than the value above.
  EXPECT_EQ(detail::epoch(Json("2026-05-01T12:00:00+02:00")), 1777629600.0);
  const char* saved = std::getenv("TZ");
  // The text is copied before TZ changes, because setenv may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> saved_tz = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "Etc/GMT-3", 1);  // three hours east of UTC
  // Makes the C library read the changed TZ; without it local time could still follow the old
  // zone.
  tzset();
  // A time without a zone is read as local time, so noon here is 09:00 UTC.
  EXPECT_EQ(detail::epoch(Json("2026-05-01T12:00:00")), 1777636800.0 - 3 * 3600);
  // TZ belongs to the whole process. It is put back, or removed if it was not set, so later tests
  // see the zone they started with.
  if (saved_tz) {
    setenv("TZ", saved_tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // Empty text, a number and unreadable text all give no epoch instead of zero, which would pass
  // for a real time.
  EXPECT_EQ(detail::epoch(Json("")), std::nullopt);
  EXPECT_EQ(detail::epoch(Json(12)), std::nullopt);
  EXPECT_EQ(detail::epoch(Json("no date")), std::nullopt);
}

TEST(MSFSFrameEvidence, TriggerWindowRules) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
    bool valid;
  };
  // Ids from 1000000000 to 2000000000 are valid, both ends included, and must be integers:
  // 1000000007.0 has the right value but the wrong kind. The trigger's id and generation must
  // repeat those of the request, with exactly one trigger event and none since the request. A
  // callback at 10.2501 makes the window 0.2501 s, just over the limit.
  const std::vector<Row> rows = {
      {"as sent", [](Json&) {}, true},
      {"id 1000000000", [](Json& r) { r["request_id"] = 1000000000; r["frame_trigger_request_id"] = 1000000000; }, true},
      {"id 2000000000", [](Json& r) { r["request_id"] = 2000000000; r["frame_trigger_request_id"] = 2000000000; }, true},
      {"id 999999999", [](Json& r) { r["request_id"] = 999999999; r["frame_trigger_request_id"] = 999999999; }, false},
      {"id 2000000001", [](Json& r) { r["request_id"] = 2000000001; r["frame_trigger_request_id"] = 2000000001; }, false},
      {"id as float", [](Json& r) { r["request_id"] = 1000000007.0; }, false},
      {"id as boolean", [](Json& r) { r["request_id"] = true; }, false},
      {"other trigger id", [](Json& r) { r["frame_trigger_request_id"] = 1000000008; }, false},
      {"other trigger generation", [](Json& r) { r["frame_trigger_connection_generation"] = 4; }, false},
      {"events since request", [](Json& r) { r["frame_events_since_request"] = 1; }, false},
      {"two trigger events", [](Json& r) { r["frame_trigger_event_count"] = 2; }, false},
      {"pause flags", [](Json& r) { r["frame_pause_flags"] = 1; }, false},
      {"pause generation 0", [](Json& r) { r["frame_pause_generation"] = 0; }, false},
      {"unmatched", [](Json& r) { r["state"] = "UNMATCHED_TIMEOUT"; }, false},
      {"window 0.2501", [](Json& r) { r["callback_monotonic_sec"] = 10.2501; }, false},
      {"measured before started", [](Json& r) { r["frame_rate_monotonic_sec"] = 9.99; }, false},
      {"negative start", [](Json& r) { r["frame_acquisition_started_monotonic_sec"] = -0.01; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json reply = trigger_reply();
    row.edit(reply);
    // The three functions must agree: a valid window has a period and no rejection reason, and an
    // invalid one has a reason and no period. A rule added to only one of them breaks this.
    EXPECT_EQ(detail::trigger_window_valid(reply), row.valid);
    EXPECT_EQ(frame_period(reply).has_value(), row.valid);
    EXPECT_EQ(frame_evidence_reason(reply).has_value(), !row.valid);
  }
}

TEST(MSFSFrameEvidence, FramePeriodAndItsRejectionReason) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
    std::optional<double> period;
    const char* reason;  // "" for none
  };
  // A rate of 10 is the lowest accepted and gives 0.1 s. Zero is a rate below the minimum, but -1
  // counts as no rate at all. An events flag of 1 is not the boolean true and means unavailable.
  const std::vector<Row> rows = {
      {"rate 10", [](Json& r) { r["frame_rate"] = 10.0; }, 0.1, ""},
      {"rate 9.99", [](Json& r) { r["frame_rate"] = 9.99; }, std::nullopt, "frame_rate_below_minimum"},
      {"rate 0", [](Json& r) { r["frame_rate"] = 0; }, std::nullopt, "frame_rate_below_minimum"},
      {"rate -1", [](Json& r) { r["frame_rate"] = -1; }, std::nullopt, "frame_rate_missing"},
      {"events as 1", [](Json& r) { r["frame_events_available"] = 1; }, std::nullopt, "frame_events_unavailable"},
      {"no callback", [](Json& r) { r.erase("callback_monotonic_sec"); }, std::nullopt, "frame_rate_missing"},
      {"measured after callback", [](Json& r) { r["frame_rate_monotonic_sec"] = 10.3; }, std::nullopt,
       "frame_measured_after_callback"},
      {"broken trigger window", [](Json& r) { r["frame_pause_flags"] = 2; }, std::nullopt,
       "acquisition_request_not_bound_to_frame"},
      {"older reply measured before request",
       [](Json& r) {
         // Under the trigger scheme a measurement at 10.05 may precede the issue at 10.10. With
         // another period source that same order becomes the reason for refusal.
         r["frame_period_source"] = "frame_event_v0";
         r["frame_rate_monotonic_sec"] = 10.05;
       },
       std::nullopt, "frame_measured_before_request"},
      {"older reply measured within request",
       [](Json& r) {
         r["frame_period_source"] = "frame_event_v0";
         // 10.2 lies between issue and callback, yet the reply still gets no period, because its
         // source is not the trigger scheme.
         r["frame_rate_monotonic_sec"] = 10.2;
       },
       std::nullopt, "acquisition_request_not_bound_to_frame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json reply = trigger_reply();
    row.edit(reply);
    const std::optional<double> period = frame_period(reply);
    EXPECT_EQ(period.has_value(), row.period.has_value());
    if (period && row.period) {
      EXPECT_DOUBLE_EQ(*period, *row.period);
    }
    // An absent reason becomes empty text, so one comparison covers accepted and refused rows.
    EXPECT_EQ(std::string(frame_evidence_reason(reply).value_or("")), row.reason);
  }
  // A null reply is answered with a reason, not an exception, so callers can pass on an absent
  // request.
  EXPECT_EQ(frame_evidence_reason(Json(nullptr)), "frame_events_unavailable");
  EXPECT_FALSE(frame_period(Json(nullptr)));
}

TEST(MSFSFrameEvidence, AcquisitionWindowStart) {
  // For a trigger reply the window opens at the acquisition start, 10.0, and not at the issue,
  // 10.10.
  EXPECT_EQ(acquisition_window_start(trigger_reply()), 10.0);
  Json broken = trigger_reply();
  broken["frame_pause_generation"] = 0;
  // A broken trigger window has no start at all; it does not fall back to the issue time as the
  // reply without a period source below does.
  EXPECT_EQ(acquisition_window_start(broken), std::nullopt);
  Json older = trigger_reply();
  older.erase("frame_period_source");
  EXPECT_EQ(acquisition_window_start(older), 10.10);
}

// A qualified trigger reply issued at `issued` with a window of 0.125 s at 16 frames/s
// (period 0.0625 s), and its delivery block at simulator time `sim`.
struct ChainReply {
  Json delivery;
  Json acquisition;
};
// Start and measurement precede the issue by 0.05 s and 0.01 s, so the span from start to callback
// is 0.175 s and stays under the 0.25 s limit. The delivery holds just the members that the
// chain's observation carries.
ChainReply chain_reply(double issued, double sim, double rate = 1.0, std::int64_t pause_generation = 2) {
  Json acquisition = trigger_reply();
  acquisition["frame_acquisition_started_monotonic_sec"] = issued - 0.05;
  acquisition["frame_rate_monotonic_sec"] = issued - 0.01;
  acquisition["request_issued_monotonic_sec"] = issued;
  acquisition["callback_monotonic_sec"] = issued + 0.125;
  acquisition["frame_rate"] = 16.0;
  acquisition["frame_pause_generation"] = pause_generation;
  Json delivery = Json::object();
  delivery["instance"] = "connector-alpha-01";
  delivery["connection_generation"] = 3;
  delivery["aircraft_generation"] = 5;
  delivery["sim_time"] = sim;
  delivery["simulation_rate"] = rate;
  return {delivery, acquisition};
}

// check returns nothing when the reply extends the chain; "extends" stands for that case and is
// not a reason of the contract.
std::string check_text(FrameContinuity& chain, const ChainReply& reply, const std::vector<Json>& lineage = {}) {
  return std::string(chain.check(reply.delivery, reply.acquisition, lineage).value_or("extends"));
}

TEST(MSFSFrameContinuity, TheRequestWindowsBoundTheSimulatorTime) {
  struct Row {
    const char* name;
    double sim;
    double rate;
    const char* expected;
  };
  // The replies at 10.0 and 10.5 cover 9.95 to 10.125 and 10.45 to 10.625, so their frames can lie
  // 0.325 to 0.675 s apart. A simulator step of 0.5 s fits, while 1.0, 0.25 and 0 s do not. At
  // rate 2 the simulator covers twice the time, and 1.0 s fits again.
  const Row rows[] = {
      {"within", 1000.5, 1.0, "extends"},
      {"too far", 1001.0, 1.0, "simulator_time_outside_request_windows"},
      {"too near", 1000.25, 1.0, "simulator_time_outside_request_windows"},
      {"standing", 1000.0, 1.0, "simulator_time_outside_request_windows"},
      {"too far at rate 2", 1001.0, 2.0, "extends"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FrameContinuity chain;
    EXPECT_EQ(check_text(chain, chain_reply(10.0, 1000.0)), "first_matched_frame_of_connection");
    EXPECT_EQ(check_text(chain, chain_reply(10.5, row.sim, row.rate)), row.expected);
    // A reply outside the windows drops the link and does not become the new seed.
    EXPECT_EQ(chain.holds_link(), std::string(row.expected) == "extends");
  }
}

TEST(MSFSFrameContinuity, GapsOverlapsAndIncompleteReplies) {
  FrameContinuity chain;
  (void)check_text(chain, chain_reply(10.0, 1000.0));
  EXPECT_EQ(check_text(chain, chain_reply(15.0, 1005.0)), "extends");  // callback exactly 5.0 s later
  // The callbacks are now 20.135 and 15.125, which is 5.01 s apart and over the limit of 5.0 s.
  EXPECT_EQ(check_text(chain, chain_reply(20.01, 1010.0)), "matched_chain_gap");
  EXPECT_FALSE(chain.holds_link());

  (void)check_text(chain, chain_reply(10.0, 1000.0));
  // This reply starts at 10.05, before the callback of the previous one at 10.125. Overlapping
  // windows are refused even though simulator time kept pace.
  EXPECT_EQ(check_text(chain, chain_reply(10.1, 1000.1)), "simulator_time_outside_request_windows");  // overlap

  (void)check_text(chain, chain_reply(10.0, 1000.0));
  ChainReply wide = chain_reply(10.5, 1000.5);
  // Moving the start to the issue leaves exactly 0.25 s to the callback; with the usual 0.05 s
  // lead the window would be too long.
  wide.acquisition["frame_acquisition_started_monotonic_sec"] = 10.5;
  wide.acquisition["frame_rate_monotonic_sec"] = 10.5;
  wide.acquisition["callback_monotonic_sec"] = 10.75;  // window exactly 0.25 s
  EXPECT_EQ(check_text(chain, wide), "extends");
  ChainReply zero_rate = chain_reply(11.0, 1001.0, 0.0);
  EXPECT_EQ(check_text(chain, zero_rate), "frame_clock_incomplete");
  ChainReply no_sim = chain_reply(11.0, 1001.0);
  no_sim.delivery.erase("sim_time");
  EXPECT_EQ(check_text(chain, no_sim), "frame_clock_incomplete");
  ChainReply unmatched = chain_reply(11.0, 1001.0);
  unmatched.acquisition["state"] = "UNMATCHED_TIMEOUT";
  EXPECT_EQ(check_text(chain, unmatched), "acquisition_request_not_matched");
  EXPECT_TRUE(chain.holds_link());  // those rejections leave the chain to the caller
  ChainReply older = chain_reply(11.0, 1001.0);
  older.acquisition["frame_period_source"] = "frame_event_v0";
  EXPECT_EQ(check_text(chain, older), "simulator_frame_rate_unproven_or_below_minimum");
  EXPECT_FALSE(chain.holds_link());  // an older reply carries no pause generation: another key
  // Two defects again show the order: the low frame rate is reported before the absent simulator
  // time.
  ChainReply slow = chain_reply(11.0, 1001.0);
  slow.acquisition["frame_rate"] = 5.0;
  slow.delivery.erase("sim_time");
  EXPECT_EQ(check_text(chain, slow), "simulator_frame_rate_unproven_or_below_minimum");
  EXPECT_EQ(check_text(chain, ChainReply{chain_reply(12.0, 1002.0).delivery, Json(nullptr)}),
            "acquisition_request_not_matched");
}

TEST(MSFSFrameContinuity, AnotherKeyDropsTheLink) {
  FrameContinuity chain;
  (void)check_text(chain, chain_reply(10.0, 1000.0), {Json(5), Json(1)});
  // Each reply changes one part of the key: first the lineage, then the pause generation, then the
  // connection generation. Simulator time keeps pace throughout, so without the new key these
  // replies would extend the chain.
  EXPECT_EQ(check_text(chain, chain_reply(10.5, 1000.5), {Json(5), Json(2)}), "first_matched_frame_of_connection");
  EXPECT_EQ(check_text(chain, chain_reply(11.0, 1001.0, 1.0, 3), {Json(5), Json(2)}), "first_matched_frame_of_connection");
  ChainReply other_generation = chain_reply(11.5, 1001.5, 1.0, 3);
  other_generation.delivery["connection_generation"] = 4;
  EXPECT_EQ(check_text(chain, other_generation, {Json(5), Json(2)}), "first_matched_frame_of_connection");
}

// A sample whose binding carries the listener's continuity observation of `reply`.
TelemetrySample runtime_sample(const ChainReply& reply, const char* reason, bool bound, double received) {
  // The replies share one request_id, so a test that moves on to a new reply also gives it a later
  // `received`. The delivery set at the end meets both conditions for acceptance, leaving the
  // chain to decide.
  TelemetrySample sample("msfs", 1.0);
  Json binding = Json::object();
  binding["contract"] = bound ? Json("simconnect_approach_v3") : Json(nullptr);
  binding["reason"] = reason != nullptr ? Json(reason) : Json(nullptr);
  binding["request_id"] = reply.acquisition["request_id"];
  binding["received_monotonic"] = received;
  Json observation = Json::object();
  observation["delivery"] = reply.delivery;
  observation["acquisition"] = reply.acquisition;
  observation["lineage"] = Json::array({5, 1});
  binding["continuity_observation"] = observation;
  sample.msfs_frame_binding = binding;
  sample.msfs_definition_delivery = parse_json(R"({"delivery_state": "DELIVERED", "runtime_lifecycle_accepted": true})");
  return sample;
}

// Dereferences the binding, so it may be used only on samples that have one.
bool runtime_accepted(const TelemetrySample& sample) { return (*sample.msfs_frame_binding)["runtime_chain_accepted"] == true; }

TEST(MSFSRuntimeFrameContinuity, AcceptsOnlyWhatItsOwnChainExtends) {
  RuntimeFrameContinuity runtime;
  // The runtime keeps its own chain. This reply seeds it, and a seed is not accepted.
  TelemetrySample first = runtime_sample(chain_reply(10.0, 1000.0), "first_matched_frame_of_connection", false, 100.0);
  runtime.observe(first);
  EXPECT_FALSE(runtime_accepted(first));
  TelemetrySample second = runtime_sample(chain_reply(10.5, 1000.5), nullptr, true, 100.5);
  runtime.observe(second);
  EXPECT_TRUE(runtime_accepted(second));
  // Checking this reply a second time would find overlapping windows and no simulator progress,
  // and would refuse it.
  runtime.observe(second);  // the same reply again: the same verdict, the chain not consulted
  EXPECT_TRUE(runtime_accepted(second));

  // A held sample empties the chain; the next qualifying one only seeds it.
  TelemetrySample paused = runtime_sample(chain_reply(11.0, 1001.0), nullptr, true, 101.0);
  paused.paused = true;
  runtime.observe(paused);
  EXPECT_FALSE(runtime_accepted(paused));
  // From 10.5 to 11.5 both clocks advance by 1.0 s, so this reply would extend the old chain. Its
  // refusal, although the listener bound it, shows that the pause emptied the chain.
  TelemetrySample after = runtime_sample(chain_reply(11.5, 1001.5), nullptr, true, 101.5);
  runtime.observe(after);
  EXPECT_FALSE(runtime_accepted(after));
  TelemetrySample next = runtime_sample(chain_reply(12.0, 1002.0), nullptr, true, 102.0);
  runtime.observe(next);
  EXPECT_TRUE(runtime_accepted(next));

  // One failed condition is enough: either the delivery state or the lifecycle flag. The reply
  // itself would follow on from the one at 12.0.
  for (const char* delivery : {R"({"delivery_state": "DISCONTINUITY", "runtime_lifecycle_accepted": true})",
                               R"({"delivery_state": "DELIVERED", "runtime_lifecycle_accepted": false})"}) {
    SCOPED_TRACE(delivery);
    TelemetrySample rejected = runtime_sample(chain_reply(12.5, 1002.5), nullptr, true, 102.5);
    rejected.msfs_definition_delivery = parse_json(delivery);
    runtime.observe(rejected);
    EXPECT_FALSE(runtime_accepted(rejected));
  }
  TelemetrySample no_observation("msfs", 2.0);
  no_observation.msfs_frame_binding = parse_json(R"({"contract": null, "reason": "no_core_field_bound"})");
  runtime.observe(no_observation);
  // Without an observation there is nothing to check, and the verdict is still false.
  EXPECT_FALSE(runtime_accepted(no_observation));
  TelemetrySample no_binding("msfs", 3.0);
  runtime.observe(no_binding);
  // observe must not create a binding on a sample that came without one.
  EXPECT_FALSE(no_binding.msfs_frame_binding.has_value());
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_approach_contract
