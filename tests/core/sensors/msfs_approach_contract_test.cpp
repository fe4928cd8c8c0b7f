/*
 * Checks when a telemetry sample may declare its approach contract, how old its binding is at a
 * given instant, and what is written into an outgoing payload as a result. Cases start from
 * bound_sample(), a record that qualifies, and change it through edit_binding() or direct
 * assignment. Apart from one call, the instant is passed in as a number on the scale of the 100.0
 * s receipt time, so the expected ages do not depend on when the test runs. Payload cases build
 * their input with outbound_of(), because payload_fields() edits the payload it is given and must
 * leave the sample alone.
 */
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using msfs_approach_contract::declares_contract;
using msfs_approach_contract::detail::binding_age;
using test::compact_text;
using test::parse_json;

// A sample whose binding was received at 100.0 s, 0.05 s after its acquisition, and accepted
// by the runtime chain, with a DELIVERED, lifecycle-accepted delivery.
TelemetrySample bound_sample() {
  TelemetrySample sample("msfs", 500.0);
  // The aircraft, profile and source generations are 5, 2 and 3, all different, so a payload entry
  // that took one from the wrong place would show it.
  sample.aircraft_identity_generation = 5;
  sample.profile_generation = 2;
  sample.msfs_frame_binding = parse_json(R"({"contract": "simconnect_approach_v3", "reason": null,
    "fields": {"ias_kts": "AIRSPEED INDICATED", "gear_down": "GEAR HANDLE POSITION"}, "request_id": 1000000007,
    "request_window_sec": 0.05, "received_monotonic": 100.0, "acquisition_age_sec": 0.05, "source_generation": 3,
    "runtime_chain_accepted": true})");
  sample.msfs_definition_delivery = parse_json(R"({"delivery_state": "DELIVERED", "runtime_lifecycle_accepted": true})");
  return sample;
}

// Changes the binding in place, so the sample must still hold one; the row that removes the record
// resets the member directly instead.
void edit_binding(TelemetrySample& sample, const std::function<void(Json&)>& edit) {
  edit(sample.msfs_frame_binding.mutable_json());
}

TEST(MSFSApproachContract, DeclarationNeedsAnAcceptedBoundRecordOfAnUnheldSource) {
  struct Row {
    const char* name;
    std::function<void(TelemetrySample&)> edit;
    bool declares;
  };
  // JSON kinds matter as much as values here. An accepted flag of 1 is not true, a request id in
  // quotes is not a number, and a window of integer 0 is refused while 0.0 passes. The "paused
  // false" row shows that a hold flag blocks by being true, not by being set.
  const std::vector<Row> rows = {
      {"as bound", [](TelemetrySample&) {}, true},
      {"paused", [](TelemetrySample& s) { s.paused = true; }, false},
      {"paused false", [](TelemetrySample& s) { s.paused = false; }, true},
      {"slewing", [](TelemetrySample& s) { s.slew_active = true; }, false},
      {"replaying", [](TelemetrySample& s) { s.replay_active = true; }, false},
      {"loading", [](TelemetrySample& s) { s.aircraft_loading = true; }, false},
      {"no record", [](TelemetrySample& s) { s.msfs_frame_binding.reset(); }, false},
      {"other contract", [](TelemetrySample& s) { edit_binding(s, [](Json& b) { b["contract"] = nullptr; }); }, false},
      {"chain accepted as 1", [](TelemetrySample& s) { edit_binding(s, [](Json& b) { b["runtime_chain_accepted"] = 1; }); }, false},
      {"no fields", [](TelemetrySample& s) { edit_binding(s, [](Json& b) { b["fields"] = Json::object(); }); }, false},
      {"request id as text", [](TelemetrySample& s) { edit_binding(s, [](Json& b) { b["request_id"] = "1000000007"; }); }, false},
      {"window integer 0", [](TelemetrySample& s) { edit_binding(s, [](Json& b) { b["request_window_sec"] = 0; }); }, false},
      {"window 0.0", [](TelemetrySample& s) { edit_binding(s, [](Json& b) { b["request_window_sec"] = 0.0; }); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so one row's edit cannot leak into the next.
    TelemetrySample sample = bound_sample();
    row.edit(sample);
    EXPECT_EQ(declares_contract(sample), row.declares);
  }
}

TEST(MSFSApproachContract, BindingAgeAtAnInstant) {
  const TelemetrySample sample = bound_sample();
  // Age is the time since receipt plus the age at receipt: (101.0 - 100.0) + 0.05 = 1.05. An
  // instant before the receipt, such as 99.9, has no age.
  EXPECT_DOUBLE_EQ(*binding_age(sample, 101.0), 1.05);
  EXPECT_FALSE(binding_age(sample, 99.9));
  // The 30 s limit applies to the time since receipt, not to the sum: at 130.0 the elapsed time is
  // exactly 30 and the answer is 30.05, while 130.01 gives nothing.
  EXPECT_DOUBLE_EQ(*binding_age(sample, 130.0), 30.05);
  EXPECT_FALSE(binding_age(sample, 130.01));
  TelemetrySample negative = bound_sample();
  edit_binding(negative, [](Json& b) { b["acquisition_age_sec"] = -0.01; });
  EXPECT_FALSE(binding_age(negative, 101.0));
  TelemetrySample text_times = bound_sample();
  // Numeric text is still read as a time here, unlike the request id, which has to be a JSON
  // number.
  edit_binding(text_times, [](Json& b) { b["received_monotonic"] = "100.0"; });
  EXPECT_DOUBLE_EQ(*binding_age(text_times, 101.0), 1.05);
}

TEST(MSFSApproachContract, TerminalClockOnlyForACurrentQualifiedFrame) {
  TelemetrySample sample = bound_sample();
  // With no age at receipt, the instant 102.5 gives an age of exactly 2.5, so the next two lines
  // test both sides of an inclusive limit.
  edit_binding(sample, [](Json& b) { b["acquisition_age_sec"] = 0.0; });
  EXPECT_TRUE(declares_terminal_clock(sample, 102.5));
  EXPECT_FALSE(declares_terminal_clock(sample, 102.5001));
  // At 101.0 the age is a valid 1.0, so from here on the refusals come from the delivery record: a
  // wrong state, an unaccepted lifecycle, or no record.
  sample.msfs_definition_delivery = parse_json(R"({"delivery_state": "STALE_DELIVERY", "runtime_lifecycle_accepted": true})");
  EXPECT_FALSE(declares_terminal_clock(sample, 101.0));
  sample.msfs_definition_delivery = parse_json(R"({"delivery_state": "DELIVERED", "runtime_lifecycle_accepted": false})");
  EXPECT_FALSE(declares_terminal_clock(sample, 101.0));
  sample.msfs_definition_delivery.reset();
  EXPECT_FALSE(declares_terminal_clock(sample, 101.0));
  // A receipt on this process's clock long ago: no current frame now.
  EXPECT_FALSE(declares_terminal_clock(bound_sample()));
}

// Both records must be present on the sample, since they are dereferenced. The freshness entries
// cover three cases for the binding's fields: ias_kts is there to be replaced, gear_down has to be
// added, and alt_ft is not in the binding and must stay as it is.
Json outbound_of(const TelemetrySample& sample) {
  Json payload = Json::object();
  payload["msfs_frame_binding"] = *sample.msfs_frame_binding;
  payload["msfs_definition_delivery"] = *sample.msfs_definition_delivery;
  payload["field_freshness"] = parse_json(R"({"ias_kts": {"fresh": false}, "alt_ft": {"fresh": true}})");
  return payload;
}

TEST(MSFSApproachContract, PayloadFieldsDeclareOnTheWayOutOnly) {
  TelemetrySample sample = bound_sample();
  // Lies just over a whole millisecond, so the expected age_sec of 0.011 shows rounding up;
  // rounding to nearest would give 0.010.
  edit_binding(sample, [](Json& b) { b["acquisition_age_sec"] = 0.0101; });
  const std::string sample_before = compact_text(*sample.msfs_frame_binding);
  Json payload = outbound_of(sample);
  ASSERT_TRUE(payload_fields(sample, payload, 100.0));
  EXPECT_FALSE(payload.contains("msfs_frame_binding"));
  // Key order is part of the check: the binding is gone, the kept members hold their places and
  // the three new ones follow at the end.
  EXPECT_EQ(test::keys_of(payload), (std::vector<std::string>{"msfs_definition_delivery", "field_freshness",
                                                               "source_generation", "approach_source_contract",
                                                               "measurement_clock_domain"}));
  EXPECT_EQ(test::keys_of(payload["field_freshness"]), (std::vector<std::string>{"ias_kts", "alt_ft", "gear_down"}));
  // The whole entry is replaced, not merged: fresh was false before. The source text comes from
  // the binding's field map, source generation 3 from the binding, and generations 5 and 2 from
  // the sample.
  EXPECT_EQ(compact_text(payload["field_freshness"]["ias_kts"]),
            R"({"fresh":true,"status":"observed","reason":"observed","source":"AIRSPEED INDICATED",)"
            R"("source_mode":"simconnect_frame_trigger_request_response","age_sec":0.011,"freshness_limit_sec":2.5,)"
            R"("source_generation":3,"aircraft_identity_generation":5,"profile_generation":2,)"
            R"("current_source_generation":3,"current_aircraft_identity_generation":5,"current_profile_generation":2})");
  EXPECT_EQ(payload["field_freshness"]["gear_down"]["source"], "GEAR HANDLE POSITION");
  EXPECT_EQ(compact_text(payload["field_freshness"]["alt_ft"]), R"({"fresh":true})");
  EXPECT_EQ(payload["source_generation"], 3);
  EXPECT_EQ(payload["approach_source_contract"], "simconnect_approach_v3");
  EXPECT_EQ(payload["measurement_clock_domain"], "client_session_logical_seconds_v1");
  EXPECT_EQ(compact_text(*sample.msfs_frame_binding), sample_before);  // the sample is never changed

  struct Row {
    double acquisition_age;
    double now;
    std::optional<double> age_sec;  // unset: declines
  };
  // The limit of 2.5 is reached in two ways: 2.4999 at receipt rounds up to 2.5, and 0.0 at
  // receipt has aged 2.5 s by 102.5. An age of 2.5001 is past it and declines.
  const Row rows[] = {{1.0, 100.0, 1.0}, {2.4999, 100.0, 2.5}, {0.0, 102.5, 2.5}, {2.5001, 100.0, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.acquisition_age);
    TelemetrySample aged = bound_sample();
    edit_binding(aged, [&](Json& b) { b["acquisition_age_sec"] = row.acquisition_age; });
    Json out = outbound_of(aged);
    const bool declared = payload_fields(aged, out, row.now);
    EXPECT_EQ(declared, row.age_sec.has_value());
    if (row.age_sec) {
      EXPECT_DOUBLE_EQ(out["field_freshness"]["ias_kts"]["age_sec"].get<double>(), *row.age_sec);
    } else {
      // Declining still removes the binding, and the rest of the payload must match the input text
      // exactly, with no half-written declaration.
      Json expected = outbound_of(aged);
      expected.erase("msfs_frame_binding");
      EXPECT_EQ(compact_text(out), compact_text(expected));
    }
  }
}

TEST(MSFSApproachContract, PayloadFieldsReadThePayloadsOwnDelivery) {
  const TelemetrySample sample = bound_sample();
  Json payload = outbound_of(sample);
  // The age at 100.1 is about 0.15 s and the sample qualifies, so the refusal can come only from
  // the payload's lack of a delivery record.
  payload.erase("msfs_definition_delivery");  // DELIVERED on the sample, absent from the payload
  EXPECT_FALSE(payload_fields(sample, payload, 100.1));
  EXPECT_FALSE(payload.contains("approach_source_contract"));
  TelemetrySample paused = bound_sample();
  paused.paused = true;
  Json held = outbound_of(paused);
  // A held sample declares nothing, yet its binding must still not leave with the payload.
  EXPECT_FALSE(payload_fields(paused, held, 100.1));
  EXPECT_FALSE(held.contains("msfs_frame_binding"));
}

}  // namespace
}  // namespace flyvane_v2::core
