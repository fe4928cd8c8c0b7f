/*
 * Sends complete simulator replies through FrameContinuity::observe_frame and checks the record
 * that comes back: a contract with its bound fields, or the reason for refusing it. frame_packet
 * builds a sample, packet, delivery block and request that agree with each other, a test spoils
 * one part, and bind_reply hands the result to a chain. The chain keeps state between calls: a
 * first good reply only seeds it, and a later one can bind by extending it. Cases that must not
 * influence each other therefore use a chain of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::parse_json;

// Must stay equal to the connector_sent_at_utc text set in frame_packet: received_epoch minus this
// value is the transport time that the age checks see.
constexpr double kSentEpoch = 1797000000.0;  // 2026-12-11T14:40:00Z

// One trigger-frame reply at `issued` (window 0.125 s, 50 frames/s) inside its delivery.
struct FramePacket {
  test::DeliveryScript script;
  Json packet;
  TelemetrySample sample{"msfs", 1.0};
};

// All monotonic times derive from `issued`: the callback comes 0.125 s later and the send 0.002 s
// after that. Replies that follow each other in one chain need `issued` and `sim_time` to advance
// together, as 10.0 with 1000.0 and 10.5 with 1000.5 do.
FramePacket frame_packet(double issued, double sim_time, std::int64_t sequence = 7) {
  FramePacket out;
  out.script.sequence = sequence;
  out.script.sim_time = sim_time;
  out.script.callback_monotonic_sec = issued + 0.125;
  out.script.send_monotonic_sec = issued + 0.127;
  out.packet = test::delivery_packet(out.script);
  // The request and trigger ids are equal, as are the two generations, and the generation is also
  // that of the delivery. A rate of 50 frames/s gives the frame period of 0.02 s found in the
  // records.
  Json request = parse_json(R"({"schema": "flyvane_v2.msfs_acquisition_request.v1", "state": "MATCHED",
    "request_id": 1000000007, "connection_generation": 3, "timeout_sec": 1.0, "frame_events_available": true,
    "frame_rate": 50.0, "frame_period_source": "request_trigger_frame_v1", "frame_trigger_request_id": 1000000007,
    "frame_trigger_connection_generation": 3, "frame_events_since_request": 0, "frame_trigger_event_count": 1,
    "frame_pause_flags": 0, "frame_pause_generation": 2, "frame_sim_speed": 1.0})");
  // Start, measurement and issue fall on one instant, so the request window is exactly the 0.125 s
  // up to the callback.
  request["frame_acquisition_started_monotonic_sec"] = issued;
  request["frame_rate_monotonic_sec"] = issued;
  request["request_issued_monotonic_sec"] = issued;
  // The same callback time also stands in the delivery block. The two tie the request to its
  // frame, and a difference of only 0.0001 s is refused.
  request["callback_monotonic_sec"] = issued + 0.125;
  out.packet["msfs_acquisition_request"] = request;
  out.packet["connector_target_host"] = "127.0.0.1";
  out.packet["connector_sent_at_utc"] = "2026-12-11T14:40:00Z";
  TelemetrySample& s = out.sample;
  // The sample must name the instance that the delivery names; an empty name is a mismatch.
  s.source_instance_id = out.script.instance;
  // These two numbers form the lineage [5,0]. Profile generation 0 is a valid value; only an
  // absent one makes the lineage incomplete.
  s.aircraft_identity_generation = 5;
  s.profile_generation = 0;
  s.ias_kts = 138.5;
  s.vs_fpm = -720.0;
  s.bank_deg = 1.5;
  s.radio_alt_ft = 950.0;
  s.gear_down = true;
  // Gear positions are ratios in the sample but percentages in the packet, so 1.0 here stands
  // against 100 there.
  s.gear_position_nose = 1.0;
  s.gear_position_left = 1.0;
  s.gear_position_right = 1.0;
  return out;
}

// By default the reply arrives 10 ms after it was sent and carries no reliability ratings, which
// excludes no field. The 500.0 is the monotonic receipt time that the record repeats.
Json bind_reply(FrameContinuity& chain, const FramePacket& p, double received_epoch = kSentEpoch + 0.01,
          const Json& diagnostics = Json::object()) {
  return chain.observe_frame(p.sample, p.packet, diagnostics, received_epoch, 500.0);
}

std::string reason_of(const Json& record) { return record["reason"].is_null() ? "BOUND" : record["reason"].get<std::string>(); }

TEST(MSFSFrameBinding, TwoQualifiedRepliesSeedThenBind) {
  FrameContinuity chain;
  // The first reply passes the checks on its own content but has nothing to extend. Its record is
  // complete, with fields and observation, yet its contract stays null.
  const Json first = bind_reply(chain, frame_packet(10.0, 1000.0));
  EXPECT_EQ(first["reason"], "first_matched_frame_of_connection");
  EXPECT_TRUE(first["contract"].is_null());
  EXPECT_EQ(test::keys_of(first),
            (std::vector<std::string>{"contract", "reason", "continuity_observation", "source_generation", "request_id",
                                      "request_window_sec", "frame_period_sec", "acquisition_age_sec",
                                      "received_monotonic", "fields", "unbound"}));
  const Json second = bind_reply(chain, frame_packet(10.5, 1000.5, 8));
  EXPECT_EQ(second["contract"], "simconnect_approach_v3");
  EXPECT_TRUE(second["reason"].is_null());
  EXPECT_EQ(compact_text(second["fields"]),
            R"({"ias_kts":"AIRSPEED INDICATED","vs_fpm":"VERTICAL SPEED","bank_deg":"PLANE BANK DEGREES",)"
            R"("radio_alt_ft":"RADIO HEIGHT","gear_down":"GEAR HANDLE POSITION","gear_position_nose":"GEAR CENTER POSITION",)"
            R"("gear_position_left":"GEAR LEFT POSITION","gear_position_right":"GEAR RIGHT POSITION"})");
  EXPECT_EQ(compact_text(second["unbound"]), "[]");
  EXPECT_EQ(second["source_generation"], 3);
  EXPECT_EQ(second["request_id"], 1000000007);
  EXPECT_EQ(compact_text(second["request_window_sec"]), "0.125");
  EXPECT_EQ(compact_text(second["frame_period_sec"]), "0.02");
  // The age adds the request window, one frame period, the 0.002 s from callback to send and the
  // 0.01 s of transport: 0.157 s. Doubles near 1.8e9 are about 2.4e-7 apart, hence the wide
  // tolerance.
  EXPECT_NEAR(second["acquisition_age_sec"].get<double>(), 0.125 + 0.02 + 0.002 + 0.01, 1e-6);  // epochs of 1.8e9 s
  EXPECT_EQ(second["received_monotonic"], 500.0);
  EXPECT_EQ(compact_text(second["continuity_observation"]["delivery"]),
            R"({"instance":"connector-alpha-01","connection_generation":3,"aircraft_generation":5,"sim_time":1000.5,)"
            R"("simulation_rate":1.0})");
  EXPECT_EQ(compact_text(second["continuity_observation"]["lineage"]), "[5,0]");
  // A queued burst: simulator time that the request windows cannot hold.
  EXPECT_EQ(reason_of(bind_reply(chain, frame_packet(11.0, 1003.0, 9))), "simulator_time_outside_request_windows");
  // Simulator time went from 1000.5 to 1003.0 while the requests were only 0.5 s apart. The
  // refusal also drops the link, so the next good reply has to seed again.
  EXPECT_FALSE(chain.holds_link());
}

TEST(MSFSFrameBinding, RejectionReasonsInTheirOrder) {
  struct Row {
    const char* name;
    std::function<void(FramePacket&)> edit;
    const char* reason;
  };
  // Returns a reference into the packet, so the rows edit the packet itself and not a copy.
  const auto request = [](FramePacket& p) -> Json& { return p.packet["msfs_acquisition_request"]; };
  // Each row spoils a valid reply and names the reason it must get. BOUND_OR_SEED is a marker of
  // this table for edits that do no harm: a source_paused of 1 is not the boolean true, a speed
  // off by 0.0000005 is within tolerance while 0.000002 is not, and blanks or capitals in
  // localhost are ignored.
  const std::vector<Row> rows = {
      {"no delivery", [](FramePacket& p) { p.packet.erase("msfs_definition_delivery"); }, "delivery_definition_missing"},
      {"pause flags boolean", [&](FramePacket& p) { request(p)["frame_pause_flags"] = true; }, "frame_clock_incomplete"},
      {"pause generation 0", [&](FramePacket& p) { request(p)["frame_pause_generation"] = 0; }, "frame_clock_incomplete"},
      {"pause flags 2", [&](FramePacket& p) { request(p)["frame_pause_flags"] = 2; }, "source_paused_or_slew"},
      {"loading, no request",
       [](FramePacket& p) {
         // Two defects at once show the order: loading is reported before the absent request is
         // noticed.
         p.sample.aircraft_loading = true;
         p.packet.erase("msfs_acquisition_request");
       },
       "source_paused_or_slew"},
      {"packet paused as 1", [](FramePacket& p) { p.packet["source_paused"] = 1; }, "BOUND_OR_SEED"},
      {"unmatched", [&](FramePacket& p) { request(p)["state"] = "UNMATCHED_TIMEOUT"; }, "acquisition_request_not_matched"},
      {"callbacks differ", [&](FramePacket& p) { request(p)["callback_monotonic_sec"] = 10.1251; },
       "acquisition_request_not_bound_to_frame"},
      {"frame speed off", [&](FramePacket& p) { request(p)["frame_sim_speed"] = 1.000002; }, "frame_clock_incomplete"},
      {"frame speed close", [&](FramePacket& p) { request(p)["frame_sim_speed"] = 1.0000005; }, "BOUND_OR_SEED"},
      {"older reply",
       [&](FramePacket& p) { request(p)["frame_period_source"] = "frame_event_v0"; },
       "simulator_frame_rate_unproven_or_below_minimum"},
      {"no timeout", [&](FramePacket& p) { request(p).erase("timeout_sec"); }, "acquisition_window_outside_request_timeout"},
      {"empty instance", [](FramePacket& p) { p.sample.source_instance_id = ""; }, "source_instance_mismatch"},
      {"generation true",
       [&](FramePacket& p) {
         // true agrees with 1 wherever values are compared, but is no generation.
         p.packet["msfs_definition_delivery"]["connection_generation"] = true;
         // The other generations become 1 so that a comparison by value would pass; only a check
         // of the kind can refuse this reply.
         p.packet["connector_simconnect_generation"] = 1;
         request(p)["connection_generation"] = 1;
         request(p)["frame_trigger_connection_generation"] = 1;
       },
       "connection_generation_mismatch"},
      {"no profile generation", [](FramePacket& p) { p.sample.profile_generation.reset(); }, "source_lineage_incomplete"},
      {"localhost with blanks", [](FramePacket& p) { p.packet["connector_target_host"] = " LocalHost "; }, "BOUND_OR_SEED"},
      {"any address", [](FramePacket& p) { p.packet["connector_target_host"] = "0.0.0.0"; }, "connector_not_on_this_host"},
      {"no host", [](FramePacket& p) { p.packet.erase("connector_target_host"); }, "connector_not_on_this_host"},
      {"bad sent time", [](FramePacket& p) { p.packet["connector_sent_at_utc"] = "soon"; }, "frame_age_unknown"},
      {"no core variable",
       [](FramePacket& p) {
         // With the core variables gone no field can be compared, and a record that binds no field
         // is refused.
         for (const auto& core : msfs_approach_contract::CORE_SOURCES) p.packet.erase(std::string(core.variable));
       },
       "no_core_field_bound"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new chain makes the link check meaningful: it holds a link afterwards only if this row's
    // reply seeded it.
    FrameContinuity chain;
    FramePacket p = frame_packet(10.0, 1000.0);
    row.edit(p);
    const Json record = bind_reply(chain, p);
    if (std::string(row.reason) == "BOUND_OR_SEED") {
      EXPECT_EQ(reason_of(record), "first_matched_frame_of_connection");
      EXPECT_TRUE(chain.holds_link());
    } else {
      EXPECT_EQ(reason_of(record), row.reason);
      EXPECT_FALSE(chain.holds_link());
    }
  }
}

TEST(MSFSFrameBinding, EvidenceAgesAndFields) {
  FrameContinuity chain;
  FramePacket late = frame_packet(10.0, 1000.0);
  late.packet["msfs_acquisition_request"]["frame_rate_monotonic_sec"] = 10.137;  // 12 ms after the callback
  const Json record = bind_reply(chain, late);
  // A refusal at this stage returns a short record: fields and observation are absent, and
  // frame_evidence gives the finer cause.
  EXPECT_EQ(compact_text(record),
            R"({"contract":null,"reason":"simulator_frame_rate_unproven_or_below_minimum",)"
            R"("frame_evidence":"frame_measured_after_callback"})");

  // Transport from -0.05 s to 30 s is accepted with both ends included, so a receipt slightly
  // before the sent time still counts.
  for (const auto& [transport, reason] : std::vector<std::pair<double, const char*>>{
           {-0.05, "first_matched_frame_of_connection"}, {30.0, "first_matched_frame_of_connection"},
           {-0.06, "frame_age_unknown"}, {30.01, "frame_age_unknown"}}) {
    SCOPED_TRACE(transport);
    FrameContinuity fresh;
    EXPECT_EQ(reason_of(bind_reply(fresh, frame_packet(10.0, 1000.0), kSentEpoch + transport)), reason);
  }
  FramePacket sent_early = frame_packet(10.0, 1000.0);
  // The callback is at 10.125, so this send lies before it and no age can be derived.
  sent_early.packet["msfs_definition_delivery"]["send_monotonic_sec"] = 10.1;
  EXPECT_EQ(reason_of(bind_reply(chain, sent_early)), "frame_age_unknown");

  FramePacket gear = frame_packet(10.0, 1000.0);
  gear.sample.gear_position_left = 0.5;
  gear.packet["GEAR LEFT POSITION"] = 50.0;
  gear.packet["msfs_definition_delivery"]["fields"]["gear_position_left"] = 50.0;
  FrameContinuity chain2;
  EXPECT_TRUE(bind_reply(chain2, gear)["fields"].contains("gear_position_left"));
  // Only the packet's value moves; the sample and the delivery block still say half extended. The
  // field leaves `fields` for `unbound`, and the others stay bound.
  gear.packet["GEAR LEFT POSITION"] = 50.1;
  FrameContinuity chain3;
  const Json off = bind_reply(chain3, gear);
  EXPECT_FALSE(off["fields"].contains("gear_position_left"));
  EXPECT_EQ(compact_text(off["unbound"]), R"(["gear_position_left"])");
  // A field the adapter rated unreliable is never bound.
  FrameContinuity chain4;
  const Json unreliable =
      bind_reply(chain4, frame_packet(10.0, 1000.0), kSentEpoch + 0.01, parse_json(R"({"gear_down": {"support": "unreliable", "confidence": "low"}})"));
  EXPECT_EQ(compact_text(unreliable["unbound"]), R"(["gear_down"])");

  // The age bound of the record: window 0.01 s, 50 frames/s, callback-to-send 0.002 s, transport -0.01 s.
  FramePacket quick = frame_packet(10.0, 1000.0);
  // The callback has to move in both blocks, or the reply would be refused as not belonging to its
  // frame.
  quick.packet["msfs_acquisition_request"]["callback_monotonic_sec"] = 10.01;
  quick.packet["msfs_definition_delivery"]["callback_monotonic_sec"] = 10.01;
  quick.packet["msfs_definition_delivery"]["send_monotonic_sec"] = 10.012;
  FrameContinuity chain5;
  const Json aged = bind_reply(chain5, quick, kSentEpoch - 0.01);
  // 0.01 + 0.02 + 0.002 is 0.032. The transport of -0.01 s counts as zero; subtracting it would
  // make the frame look younger, at 0.022 s.
  EXPECT_NEAR(aged["acquisition_age_sec"].get<double>(), 0.032, 1e-12);
  EXPECT_EQ(compact_text(aged["request_window_sec"]), "0.01");
  EXPECT_EQ(compact_text(aged["frame_period_sec"]), "0.02");
}

}  // namespace
}  // namespace flyvane_v2::core
