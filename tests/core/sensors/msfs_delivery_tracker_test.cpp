/*
 * Follows a stream of deliveries through DeliveryTracker and checks how each one is judged against
 * those before it. A packet first has to carry a valid block that agrees with its outer values and
 * with the sample's context; otherwise observe() returns nothing. After that it is compared with
 * earlier deliveries for sequence, clocks, instance and profile, which decides its state, its
 * reasons and whether a new segment opens. The order of the feeds is therefore part of each case,
 * because an unusable delivery also marks the one after it. The last tests cover the diagnostics
 * block that reports the outcome.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_held_bytes.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core::msfs_definition_delivery {
namespace {

using test::compact_text;
using test::DeliveryScript;
using test::parse_json;

// GoogleTest builds a new fixture for each test, so the tracker starts without history, and within
// a test its state carries over from feed to feed.
class MSFSDeliveryTrackerTest : public ::testing::Test {
 protected:
  // Observes the packet of `script` as the listener would, with the sample agreeing.
  std::optional<Json> feed(const DeliveryScript& script, const Json& fields = test::delivery_fields()) {
    return feed_packet(test::delivery_packet(script, fields), script);
  }
  std::optional<Json> feed_packet(const Json& packet, const DeliveryScript& script) {
    // Instance and aircraft generation come from the script, so they agree with a packet built
    // from the same script. A test can force a disagreement by passing a different script. The
    // profile comes from the fixture members, which a test may change between two feeds.
    DeliveryContext context;
    context.instance = script.instance;
    context.aircraft_generation = script.aircraft_generation;
    context.profile_generation = profile_generation;
    context.profile_name = profile_name;
    return tracker.observe(packet, context);
  }
  // The next in-order delivery after `script`: one second later at rate 1.
  static DeliveryScript next(DeliveryScript script) {
    // All three clocks move together, so the delay between callback and send is kept. A script
    // made from a stale one is stale too, unless the send time is set again.
    ++script.sequence;
    script.sim_time += 1.0;
    script.callback_monotonic_sec += 1.0;
    script.send_monotonic_sec += 1.0;
    return script;
  }
  // Shows the latest packet's reasons, not a collected list, whereas the counters add up over the
  // tracker's life.
  std::string reasons() const { return compact_text(tracker.diagnostics()["reasons"]); }
  std::int64_t counter(const char* name) const { return tracker.diagnostics()["counters"][name].get<std::int64_t>(); }

  DeliveryTracker tracker;
  std::int64_t profile_generation = 0;
  std::string profile_name = "fenix";
};

TEST_F(MSFSDeliveryTrackerTest, RefusedPacketsBreakAndAnswerNothing) {
  // Kept from before the first packet, to show that even a refused packet opens a new segment.
  const std::string first_segment = tracker.segment();
  EXPECT_FALSE(feed_packet(parse_json(R"({"connector_packet_sequence": 1})"), DeliveryScript{}));
  EXPECT_EQ(reasons(), R"(["MISSING_CONTRACT"])");
  EXPECT_EQ(counter("OBSERVED"), 1);
  EXPECT_EQ(counter("DISCONTINUITIES"), 1);
  EXPECT_EQ(counter("MISSING_CONTRACT"), 1);
  EXPECT_EQ(counter("ACCEPTED"), 0);
  EXPECT_NE(tracker.segment(), first_segment);
  EXPECT_EQ(tracker.segment().size(), 32U);
  EXPECT_TRUE(tracker.broken());

  Json packet = test::delivery_packet(DeliveryScript{});
  packet["msfs_definition_delivery"]["contract"] = "other";
  EXPECT_FALSE(feed_packet(packet, DeliveryScript{}));
  // The earlier MISSING_CONTRACT is gone from the list. Neither packet was admitted, so there is
  // still no last delivery.
  EXPECT_EQ(reasons(), R"(["INVALID_CONTRACT"])");
  EXPECT_FALSE(tracker.last());
}

TEST_F(MSFSDeliveryTrackerTest, OuterPacketMustAgreeWithTheBlock) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
  };
  // Each row changes the outer packet and leaves the nested block valid, so the mismatch is the
  // one thing that can refuse it.
  const std::vector<Row> rows = {
      {"no sim_rate", [](Json& p) { p.erase("sim_rate"); }},
      {"other sim_rate", [](Json& p) { p["sim_rate"] = 2.0; }},
      {"other sequence", [](Json& p) { p["connector_packet_sequence"] = 99; }},
      {"other connection generation", [](Json& p) { p["connector_simconnect_generation"] = 4; }},
      {"raw field differs", [](Json& p) { p["AIRSPEED INDICATED"] = 139.0; }},
      {"raw field missing", [](Json& p) { p.erase("G FORCE"); }},
      {"paused differs", [](Json& p) { p["source_paused"] = true; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json packet = test::delivery_packet(DeliveryScript{});
    row.edit(packet);
    EXPECT_FALSE(feed_packet(packet, DeliveryScript{}));
    EXPECT_EQ(reasons(), R"(["NESTED_OUTER_MISMATCH"])");
  }
  // Values agree by number, whatever their JSON form: 0 and false, 7 and 7.0.
  Json packet = test::delivery_packet(DeliveryScript{});
  // Same values as in the block in another JSON form. A result comes back even though the packets
  // before it were refused.
  packet["source_paused"] = 0;
  packet["connector_packet_sequence"] = 7.0;
  EXPECT_TRUE(feed_packet(packet, DeliveryScript{}));
  // The sample's own values are compared too.
  DeliveryScript other_sample;
  // The packet is consistent in itself here; it is the context that says generation 6 while the
  // block says 5.
  other_sample.aircraft_generation = 6;
  EXPECT_FALSE(feed_packet(test::delivery_packet(DeliveryScript{}), other_sample));
  EXPECT_EQ(reasons(), R"(["NESTED_OUTER_MISMATCH"])");
}

TEST_F(MSFSDeliveryTrackerTest, CleanDeliveriesStayInOneSegment) {
  const std::string segment = tracker.segment();
  const DeliveryScript first;
  const std::optional<Json> a = feed(first);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["delivery_state"], "DELIVERED");
  // The result carries the tracker's own segment, and a first delivery stays in the segment the
  // tracker began with.
  EXPECT_EQ((*a)["segment"], segment);
  EXPECT_EQ((*a)["profile"], "fenix");
  EXPECT_EQ((*a)["profile_generation"], 0);
  EXPECT_EQ(compact_text((*a)["delivery_diagnostics"]["reasons"]), "[]");
  EXPECT_EQ((*a)["field_updates"]["ias_kts"]["state"], "DELIVERED");
  EXPECT_EQ(counter("ACCEPTED"), 1);
  const std::optional<Json> b = feed(next(first));
  EXPECT_EQ((*b)["delivery_state"], "DELIVERED");
  EXPECT_EQ((*b)["segment"], segment);
  EXPECT_EQ(compact_text(*normalize(*b)), compact_text(*b));
}

TEST_F(MSFSDeliveryTrackerTest, SequenceGapOpensASegmentThatTheNextDeliveryStaysIn) {
  const DeliveryScript first;
  (void)feed(first);
  const std::string before = tracker.segment();
  DeliveryScript gap = next(first);
  // The sequence goes from 7 to 9 while the clocks still advance by one second, which leaves the
  // gap as the single reason.
  gap.sequence = 9;
  const Json broken = *feed(gap);
  EXPECT_EQ(broken["delivery_state"], "DISCONTINUITY");
  EXPECT_EQ(compact_text(broken["delivery_diagnostics"]["reasons"]), R"(["SEQUENCE_GAP"])");
  EXPECT_NE(broken["segment"], before);
  // A gap breaks the stream once. The delivery that shows it becomes the new reference, so
  // sequence 10 is clean and stays in the segment just opened.
  const Json after = *feed(next(gap));
  EXPECT_EQ(after["delivery_state"], "DELIVERED");
  EXPECT_EQ(after["segment"], broken["segment"]);
}

TEST_F(MSFSDeliveryTrackerTest, DuplicateIsNotAdmittedAndSpoilsTheNext) {
  const DeliveryScript first;
  (void)feed(first);
  // The same script again: the sequence is not one higher and the clocks do not advance, so those
  // reasons appear next to the duplicate one. It does not count as accepted.
  const Json duplicate = *feed(first);
  EXPECT_EQ(duplicate["delivery_state"], "DUPLICATE_OR_LATE");
  EXPECT_EQ(reasons(), R"(["CLOCK_DISCONTINUITY","LATE_OR_DUPLICATE","SEQUENCE_GAP"])");
  EXPECT_EQ(counter("ACCEPTED"), 1);
  // In order after the first delivery, yet marked because the packet just before it was unusable.
  const Json following = *feed(next(first));
  EXPECT_EQ(following["delivery_state"], "DISCONTINUITY");
  EXPECT_EQ(reasons(), R"(["PREVIOUS_UNUSABLE"])");
}

TEST_F(MSFSDeliveryTrackerTest, ClockTestAllowsTheLimitItself) {
  struct Row {
    const char* name;
    double callback_a, sim_a, callback_b, sim_b;
    bool broken;
  };
  // At rate 1 the drift is the difference between the two advances: 10.0 to 10.5 against 100.0 to
  // 103.5 gives 3.5 - 0.5 = 3, which is allowed. The 3.5 s interval has no drift and fails on its
  // length. In the last row the drift is just 1, but simulation time must move forward.
  const Row rows[] = {
      {"3 s interval", 10.0, 100.0, 13.0, 103.0, false},
      {"3.5 s interval", 10.0, 100.0, 13.5, 103.5, true},
      {"drift of 3 s", 10.0, 100.0, 10.5, 103.5, false},
      {"drift of 9 s", 10.0, 100.0, 11.0, 110.0, true},
      {"sim time stands", 10.0, 100.0, 11.0, 100.0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a tracker without history, since the fixture's would judge a row's first
    // delivery against the row before.
    DeliveryTracker fresh;
    DeliveryContext context;
    // Matches the instance and aircraft generation of a default script; otherwise the packets
    // would be refused before the clocks are compared.
    context.instance = "connector-alpha-01";
    context.aircraft_generation = 5;
    DeliveryScript a;
    a.callback_monotonic_sec = row.callback_a;
    // Sent at the moment of the callback, so staleness cannot add a reason of its own.
    a.send_monotonic_sec = row.callback_a;
    a.sim_time = row.sim_a;
    DeliveryScript b = a;
    b.sequence = a.sequence + 1;
    b.callback_monotonic_sec = row.callback_b;
    b.send_monotonic_sec = row.callback_b;
    b.sim_time = row.sim_b;
    (void)fresh.observe(test::delivery_packet(a), context);
    const Json out = *fresh.observe(test::delivery_packet(b), context);
    EXPECT_EQ(out["delivery_state"], row.broken ? "DISCONTINUITY" : "DELIVERED");
    EXPECT_EQ(compact_text(fresh.diagnostics()["reasons"]), row.broken ? R"(["CLOCK_DISCONTINUITY"])" : "[]");
  }
}

TEST_F(MSFSDeliveryTrackerTest, StalePausedAndSlewingDeliveriesAreAdmittedButSpoilTheNext) {
  DeliveryScript script;
  // Three seconds from callback to send is still in time, as with the clock limits; 3.5 below is
  // stale.
  script.send_monotonic_sec = script.callback_monotonic_sec + 3.0;
  EXPECT_EQ((*feed(script))["delivery_state"], "DELIVERED");
  script = next(script);
  script.send_monotonic_sec = script.callback_monotonic_sec + 3.5;
  EXPECT_EQ((*feed(script))["delivery_state"], "STALE_DELIVERY");
  EXPECT_EQ(reasons(), R"(["STALE_CALLBACK_TO_SEND"])");
  // Stale deliveries count as accepted: they are admitted, though marked.
  EXPECT_EQ(counter("ACCEPTED"), 2);
  script = next(script);
  // next() carried the 3.5 s delay over, so it is removed here to leave the previous delivery as
  // the only thing wrong.
  script.send_monotonic_sec = script.callback_monotonic_sec;
  EXPECT_EQ(reasons(), R"(["STALE_CALLBACK_TO_SEND"])");
  EXPECT_EQ((*feed(script))["delivery_state"], "DISCONTINUITY");
  EXPECT_EQ(reasons(), R"(["PREVIOUS_UNUSABLE"])");

  script = next(script);
  script.paused = true;
  EXPECT_EQ((*feed(script))["delivery_state"], "DISCONTINUITY");
  // The delivery before this one was a discontinuity, but only because of its own predecessor.
  // That does not pass on, so PAUSE stands alone.
  EXPECT_EQ(reasons(), R"(["PAUSE"])");
  script = next(script);
  script.paused = false;
  script.slew = true;
  (void)feed(script);
  // Being paused does pass on: this delivery has its own reason, slewing, and the one left by the
  // paused delivery.
  EXPECT_EQ(reasons(), R"(["PREVIOUS_UNUSABLE","SLEW"])");
  script = next(script);
  script.slew = false;
  (void)feed(script);
  EXPECT_EQ(reasons(), R"(["PREVIOUS_UNUSABLE"])");
  // One clean delivery uses up the mark, and the one after it is DELIVERED again.
  EXPECT_EQ((*feed(next(script)))["delivery_state"], "DELIVERED");
}

TEST_F(MSFSDeliveryTrackerTest, AMissingFieldIsReportedWithoutBreaking) {
  Json fields = test::delivery_fields();
  // One field out of the full set is left out, to separate incomplete content from a break in the
  // stream.
  fields.erase("vertical_g");
  const std::string segment = tracker.segment();
  const Json out = *feed(DeliveryScript{}, fields);
  EXPECT_EQ(out["delivery_state"], "DELIVERED");
  EXPECT_EQ(out["segment"], segment);
  EXPECT_EQ(reasons(), R"(["FIELD_MISSING_OR_INVALID"])");
  EXPECT_EQ(counter("FIELD_MISSING_OR_INVALID"), 1);
  EXPECT_EQ(counter("DISCONTINUITIES"), 0);
}

TEST_F(MSFSDeliveryTrackerTest, ProfileChangeBetweenDeliveries) {
  const DeliveryScript first;
  (void)feed(first);
  // The name changes while the generation stays at 0, and further down the generation changes
  // under the same name; either one is enough.
  profile_name = "fenix_a321";
  (void)feed(next(first));
  EXPECT_EQ(reasons(), R"(["PROFILE_CHANGE"])");
  profile_generation = 1;
  (void)feed(next(next(first)));
  // No PREVIOUS_UNUSABLE here: a profile change breaks the stream at that delivery without
  // spoiling the next.
  EXPECT_EQ(reasons(), R"(["PROFILE_CHANGE"])");
}

TEST_F(MSFSDeliveryTrackerTest, ReplacedInstanceIsRetiredForGood) {
  const DeliveryScript old_instance;
  (void)feed(old_instance);
  // Sequence and clocks continue in order under the new name, so the instance change is the only
  // reason.
  DeliveryScript new_instance = next(old_instance);
  new_instance.instance = "connector-beta-02";
  const Json changed = *feed(new_instance);
  EXPECT_EQ(changed["delivery_state"], "DISCONTINUITY");
  EXPECT_EQ(reasons(), R"(["INSTANCE_CHANGE"])");
  // The new instance is taken over at once, so the tracker is not left broken even though this
  // delivery is a discontinuity.
  EXPECT_FALSE(tracker.broken());
  // A late packet from the replaced instance must not win the stream back. It is answered as late,
  // and the last delivery remains that of the new instance.
  const Json stray = *feed(next(old_instance));
  EXPECT_EQ(stray["delivery_state"], "DUPLICATE_OR_LATE");
  EXPECT_EQ(reasons(), R"(["INSTANCE_CHANGE","LATE_OR_DUPLICATE","RETIRED_INSTANCE"])");
  EXPECT_TRUE(tracker.broken());
  EXPECT_EQ((*tracker.last())["instance"], "connector-beta-02");
}

TEST_F(MSFSDeliveryTrackerTest, InstanceHistoryIsBounded) {
  DeliveryScript script;
  // Runs 33 times with 33 different names. Each change retires the name before it, so 32 are
  // retired and the last is current.
  for (int i = 0; i <= 32; ++i) {
    script = next(script);
    script.instance = "connector-" + std::to_string(i);
    (void)feed(script);
  }
  ASSERT_EQ(tracker.retired_instances().size(), MAX_RETIRED_INSTANCES);
  const Json current = *tracker.last();
  DeliveryScript another = next(script);
  // With the history full, the current instance could not be retired, so the newcomer is turned
  // away and the last delivery and the history stay as they were.
  another.instance = "connector-34th";
  (void)feed(another);
  EXPECT_EQ(reasons(), R"(["INSTANCE_CHANGE","INSTANCE_HISTORY_EXHAUSTED"])");
  EXPECT_EQ(compact_text(*tracker.last()), compact_text(current));
  EXPECT_EQ(tracker.retired_instances().size(), MAX_RETIRED_INSTANCES);
  (void)feed(next(script));  // the current instance again
  // The stream goes on from the current instance's own last delivery. The rejected newcomer leaves
  // nothing behind but the mark on the next packet.
  EXPECT_EQ(reasons(), R"(["PREVIOUS_UNUSABLE"])");
}

// The block written over one the listener hands back (its own block a few packets before,
// with the frame statistics added) or over anything else reads, and holds, as a fresh one.
TEST_F(MSFSDeliveryTrackerTest, DiagnosticsWrittenOverAnyBlockReadAsFreshOnes) {
  // Takes the block by value, so the caller's block is not changed by adding the two statistics
  // members.
  const auto with_statistics = [](Json block) {
    block["frame_binding"] = parse_json(R"({"acquisition_request_not_matched": 4})");
    block["frame_timing"] = Json::object();
    return block;
  };
  // Starts from a new tracker's block, so the edited counters are the only difference from a
  // well-formed one.
  const auto counters_edited = [](const std::function<void(Json&)>& edit) {
    DeliveryTracker other;
    Json block = other.diagnostics();
    edit(block["counters"]);
    return block;
  };
  // A block whose list holds the first packet's reason, the list and its text with the
  // room given (a list kept as it is would count that room).
  const auto first_reason_with_room = [](std::size_t list_room, std::size_t text_room) {
    DeliveryTracker other;
    Json block = other.diagnostics();
    // The underlying array is reached directly because its capacity has to be set, which the JSON
    // value itself does not offer.
    auto& list = block["reasons"].get_ref<Json::array_t&>();
    list.reserve(list_room);
    std::string text = "MISSING_CONTRACT";
    text.reserve(text_room);
    list.emplace_back(std::move(text));
    return block;
  };
  struct Start {
    const char* name;
    Json block;
  };
  std::vector<Start> starts = {
      {"null", Json()},
      {"a text", Json("reasons")},
      {"an array", parse_json(R"([[], {}])")},
      {"an empty object", Json::object()},
      {"the reasons alone", parse_json(R"({"reasons": []})")},
      {"members swapped", parse_json(R"({"counters": {}, "reasons": []})")},
      {"reasons not a list", parse_json(R"({"reasons": {}, "counters": {}})")},
      {"a counter missing", counters_edited([](Json& c) { c.erase("SLEW"); })},
      {"a counter more", counters_edited([](Json& c) { c["EXTRA"] = 1; })},
      {"a counter renamed", counters_edited([](Json& c) {
         // Rebuilt member by member so that the count, order and values stay the same and just one
         // name differs.
         Json renamed = Json::object();
         for (auto it = c.begin(); it != c.end(); ++it) renamed[it.key() == "PAUSE" ? "PAUSED" : it.key()] = it.value();
         c = std::move(renamed);
       })},
      {"counters of text", counters_edited([](Json& c) { c["OBSERVED"] = "9"; })},
      {"another tracker's, with statistics", with_statistics(counters_edited([](Json&) {}))},
  };
  // Moved in, not copied from a list of rows: a copy would drop the room.
  starts.push_back({"the first reason, as a new list holds it", first_reason_with_room(1, 0)});
  // These starts already hold the reason that the first packet produces, so the text comparison
  // alone could not tell whether spare room had been kept.
  starts.push_back({"the first reason, the list with room to spare", first_reason_with_room(4, 0)});
  starts.push_back({"the first reason, its text with room to spare", first_reason_with_room(1, 40)});
  // Refused, admitted, late, paused and gapped deliveries: the reasons grow, shrink and go.
  DeliveryScript script;
  DeliveryScript paused = next(next(script));
  paused.paused = true;
  // Three deliveries on from the paused one, so the sequence skips from 9 to 12. next() copies the
  // pause flag, so this one and those made from it are paused too.
  DeliveryScript gap = next(next(next(paused)));
  const std::vector<std::optional<DeliveryScript>> stream = {std::nullopt, script, next(script), next(script), paused,
                                                             gap,          next(gap), std::nullopt, next(next(gap))};
  // Holds, for each start, the block written for the packet before, so every start runs through
  // the whole stream on its own.
  std::vector<Json> kept(starts.size());
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i]) {
      (void)feed(*stream[i]);
    } else {
      (void)feed_packet(parse_json(R"({"connector_packet_sequence": 1})"), DeliveryScript{});
    }
    const Json fresh = tracker.diagnostics();
    // The start blocks are moved out on the first packet; in later rounds only their names are
    // still read.
    for (std::size_t s = 0; s < starts.size(); ++s) {
      SCOPED_TRACE(std::string(starts[s].name) + ", packet " + std::to_string(i));
      // First over the start block, then over what the packet before left, statistics added.
      Json block = i == 0 ? std::move(starts[s].block) : with_statistics(kept[s]);
      tracker.write_diagnostics(block);
      EXPECT_EQ(compact_text(block), compact_text(fresh));
      // Equal text is not enough: a reused block must also account for the same number of held
      // bytes as a new one, or its size would depend on what was there before.
      EXPECT_EQ(json_held_bytes(block), json_held_bytes(fresh));
      // Repeated with the statistics added, the form in which a block is handed back for the next
      // packet.
      EXPECT_EQ(json_held_bytes(with_statistics(block)), json_held_bytes(with_statistics(fresh)));
      kept[s] = std::move(block);
    }
  }
}

TEST_F(MSFSDeliveryTrackerTest, DiagnosticsAreCopies) {
  // Taken before the feed and read after it: the count must still be 0, which a view into the
  // tracker's live state would not give.
  const Json before = tracker.diagnostics();
  (void)feed(DeliveryScript{});
  EXPECT_EQ(before["counters"]["OBSERVED"], 0);
  // Every known counter is listed, including those still at zero, so a reader need not handle
  // absent names.
  EXPECT_EQ(tracker.diagnostics()["counters"].size(), COUNTERS.size());
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_definition_delivery
