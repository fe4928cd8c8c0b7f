/*
 * Checks the path of a flight sample from projection to a drained batch. Each sample is projected
 * to a row. A landing segment reads the raw sample and its row together and answers whether a
 * final is running or has just started, while a recorder decides whether the row is queued,
 * thinned out as a repetition or dropped. Both objects carry state between samples, so the times,
 * heights and order fed in each test decide the result. Queued rows leave through drain in bounded
 * batches, and separate byte pools limit what may be admitted.
 */
#include "flyvane_v2/core/forensic/forensic_recorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "support/forensic_samples.hpp"
#include "support/json.hpp"

namespace fx = flyvane_v2::core::forensic;
using flyvane_v2::Json;
using Answer = fx::LandingSegment::Answer;

namespace {

Json recorder_parse(std::string_view text) { return flyvane_v2::test::parse_json(text); }

using flyvane_v2::test::forensic_observation;
using flyvane_v2::test::forensic_xplane_sample;
Json recorder_observation(std::string_view source) { return forensic_observation(source); }
Json recorder_sample(double ts, double ra, double vs) { return forensic_xplane_sample(ts, ra, vs); }

// The segment needs the raw sample as well as its projection, because the row alone does not mark
// MSFS fields fresh. The projection is dereferenced unchecked, so callers must pass samples that
// project successfully.
Answer recorder_feed(fx::LandingSegment& segment, const Json& sample) {
  return segment.observe(sample, *fx::project(sample));
}

// An MSFS sample whose radio height and vertical speed only the SimConnect contract makes fresh.
Json recorder_msfs_sample(double ts, double ra, double vs) {
  Json s = recorder_sample(ts, ra, vs);
  s["sim"] = "msfs";
  s["approach_source_contract"] = "simconnect_approach_v3";
  // Each field gets an observation naming its own source. The pairing matters: the gate refuses a
  // radio height entry that names the vertical speed source.
  for (const auto& [field, source] : {std::pair{"radio_alt_ft", "RADIO HEIGHT"}, std::pair{"vs_fpm", "VERTICAL SPEED"}}) {
    Json o = recorder_observation(source);
    o["source_mode"] = "simconnect_frame_trigger_request_response";
    s["field_freshness"][field] = o;
  }
  return s;
}

}  // namespace

TEST(ForensicMsfsGate, AnswersOnlyForTheExplicitContract) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one edits the
    // sample it is given in place.
    void (*change)(Json& s);
    bool fresh;
  };
  // The first row proves the untouched sample passes, so each later refusal comes from that row's
  // edit. An age equal to the limit of 2.5 still passes, but a limit of 2.6 is refused whatever
  // the age. Booleans and numbers do not stand in for each other: fresh must be true rather than
  // 1, and an age or generation of true is refused.
  const std::vector<Case> cases{
      {"all holds", [](Json&) {}, true},
      {"age equals limit 2.5", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["age_sec"] = 2.5; }, true},
      {"x-plane sample", [](Json& s) { s["sim"] = "xplane"; }, false},
      {"no contract", [](Json& s) { s.erase("approach_source_contract"); }, false},
      {"no freshness", [](Json& s) { s.erase("field_freshness"); }, false},
      {"fresh 1", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["fresh"] = 1; }, false},
      {"stale", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["status"] = "stale"; }, false},
      {"limited", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["validity_status"] = "available_limited"; }, false},
      {"no mode", [](Json& s) { s["field_freshness"]["radio_alt_ft"].erase("source_mode"); }, false},
      {"wrong source", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["source"] = "VERTICAL SPEED"; }, false},
      {"limit 2.6", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["freshness_limit_sec"] = 2.6; }, false},
      {"age above limit", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["age_sec"] = 2.0;
                                         // Lowering the limit to 1.0 makes the age of 2.0 fail
                                         // against the entry's own limit; under 2.5 that age would
                                         // be acceptable.
                                         s["field_freshness"]["radio_alt_ft"]["freshness_limit_sec"] = 1.0; }, false},
      {"negative age", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["age_sec"] = -0.1; }, false},
      {"age true", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["age_sec"] = true; }, false},
      {"generation boolean", [](Json& s) { s["profile_generation"] = true; }, false},
      {"generation missing", [](Json& s) { s.erase("profile_generation"); }, false},
      {"current differs", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["current_profile_generation"] = 4; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so one row's edit cannot leak into the next.
    Json s = recorder_msfs_sample(1, 800, -700);
    c.change(s);
    EXPECT_EQ(fx::detail::msfs_recorder_fresh(s, "radio_alt_ft"), c.fresh);
  }
  // The row itself never calls an MSFS field fresh, whatever the gate says.
  const Json row = *fx::project(recorder_msfs_sample(1, 800, -700));
  EXPECT_FALSE(row.at("fields").at("radio_alt_ft").at("fresh").get<bool>());
}

TEST(ForensicLandingSegment, DescentArmsStartsAndReportsFinal) {
  fx::LandingSegment segment;
  // A single descending sample at 1150 ft arms the segment but cannot start it, since there is no
  // history yet to show a trend.
  EXPECT_EQ(recorder_feed(segment, recorder_sample(0, 1150, -1200)), (Answer{false, false, false}));
  EXPECT_TRUE(segment.armed());
  EXPECT_EQ(recorder_feed(segment, recorder_sample(1, 1100, -1200)), (Answer{false, false, false}));
  // The samples at 0, 1 and 2 s now span two seconds of descent from 1150 to 1050 ft, which starts
  // the segment. The started flag is set on this sample alone; the next one, at 990 ft, reports
  // final instead.
  EXPECT_EQ(recorder_feed(segment, recorder_sample(2, 1050, -1200)), (Answer{false, true, false}));
  EXPECT_EQ(recorder_feed(segment, recorder_sample(3, 990, -1200)), (Answer{true, false, false}));
  // Between 1000 and 1200 ft the segment stays open without reporting final.
  EXPECT_EQ(recorder_feed(segment, recorder_sample(4, 1150, 400)), (Answer{false, false, false}));
  EXPECT_TRUE(segment.active());
  // 1250 ft is above the 1200 ft ceiling, so an active segment closes at once. The answer stays
  // all false on the closing sample, so the closing shows only through segment_open().
  EXPECT_EQ(recorder_feed(segment, recorder_sample(5, 1250, 400)), (Answer{false, false, false}));
  EXPECT_FALSE(segment.segment_open());
}

TEST(ForensicLandingSegment, MsfsFieldsCountFreshThroughTheGate) {
  fx::LandingSegment segment;
  recorder_feed(segment, recorder_msfs_sample(0, 1150, -1200));
  recorder_feed(segment, recorder_msfs_sample(1, 1100, -1200));
  EXPECT_TRUE(recorder_feed(segment, recorder_msfs_sample(2, 1050, -1200)).started);
  // Without the contract the gate no longer counts the radio height as fresh. The 990 ft that
  // would otherwise report final gives an all-false answer, yet losing freshness does not close
  // the segment.
  Json gated_off = recorder_msfs_sample(3, 990, -1200);
  gated_off.erase("approach_source_contract");
  EXPECT_EQ(recorder_feed(segment, gated_off), (Answer{false, false, false}));
  EXPECT_TRUE(segment.segment_open());
}

TEST(ForensicLandingSegment, GapsInterruptAndTheSameSegmentResumes) {
  fx::LandingSegment segment;
  // Heights 1150, 1100 and 1050 ft at 0, 1 and 2 s, the same descent that starts a segment in the
  // first test.
  for (int i = 0; i < 3; ++i) recorder_feed(segment, recorder_sample(i, 1150 - 50 * i, -1200));
  ASSERT_TRUE(segment.active());
  // A repeated time and a 6 s gap both reset continuity only.
  recorder_feed(segment, recorder_sample(2, 1040, -1200));
  EXPECT_FALSE(segment.active());
  EXPECT_TRUE(segment.segment_open());
  // Only one sample is left in the history, so a trend has to build up again before the segment
  // can become active.
  EXPECT_EQ(segment.history_size(), 1u);
  recorder_feed(segment, recorder_sample(8, 1000, -1200));
  recorder_feed(segment, recorder_sample(9, 950, -1200));
  // Interrupted segments ignore the 1200 ft ceiling.
  recorder_feed(segment, recorder_sample(16, 1500, 800));
  EXPECT_TRUE(segment.segment_open());
  // With the sample at 16 s, these two give a history spanning two seconds again. When 990 ft
  // arrives at 19 s, final is reported with started false, because the open segment is resumed
  // rather than replaced.
  recorder_feed(segment, recorder_sample(17, 1100, -1200));
  recorder_feed(segment, recorder_sample(18, 1050, -1200));
  EXPECT_EQ(recorder_feed(segment, recorder_sample(19, 990, -1200)), (Answer{true, false, false}));
}

TEST(ForensicLandingSegment, InvalidSamplesAndGroundContact) {
  struct Case {
    const char* name;
    void (*change)(Json& s);
    bool keeps_armed;
  };
  // Only true ground contact removes the arming. Missing, paused, out-of-range, wrongly typed or
  // stale values leave it as it was, so a short loss of data on the way down does not undo it.
  const std::vector<Case> cases{
      {"on ground", [](Json& s) { s["on_ground"] = true; }, false},
      {"on ground missing", [](Json& s) { s.erase("on_ground"); }, true},
      {"paused", [](Json& s) { s["paused"] = true; }, true},
      {"radio height zero", [](Json& s) { s["radio_alt_ft"] = 0; }, true},
      {"radio height above 100000", [](Json& s) { s["radio_alt_ft"] = 100001; }, true},
      {"vertical speed boolean", [](Json& s) { s["vs_fpm"] = false; }, true},
      {"stale radio height", [](Json& s) { s["field_freshness"]["radio_alt_ft"]["fresh"] = false; }, true},
      {"ground entry of another profile generation", [](Json& s) {
         // The entry agrees with itself, since its own and current profile generations are both 2.
         // What sets it apart is the generation of the sample it sits in.
         s["field_freshness"]["on_ground"] = recorder_parse(R"({"fresh":true,"source_generation":1,
             "aircraft_identity_generation":1,"profile_generation":2,"current_source_generation":1,
             "current_aircraft_identity_generation":1,"current_profile_generation":2})");
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::LandingSegment segment;
    recorder_feed(segment, recorder_sample(0, 1500, -1200));
    Json s = recorder_sample(1, 1400, -1200);
    c.change(s);
    // 1400 ft is too high to start or report final, so the answer is the same for each row and
    // armed() is what tells the rows apart.
    EXPECT_EQ(recorder_feed(segment, s), (Answer{false, false, false}));
    EXPECT_EQ(segment.armed(), c.keeps_armed);
  }
  // The number 1 is not the boolean true.
  fx::LandingSegment segment;
  Json paused_one = recorder_sample(0, 1500, -1200);
  paused_one["paused"] = 1;
  recorder_feed(segment, paused_one);
  EXPECT_TRUE(segment.armed());
}

TEST(ForensicLandingSegment, ClimbOutClosesAndANewDescentStartsAfresh) {
  fx::LandingSegment segment;
  // Down at 50 ft/s from 1150 ft to 600 ft (the segment starts at 1050 ft).
  int t = 0;
  // Twelve samples, from 1150 ft at 0 s to 600 ft at 11 s, leave t at 12 for the climb.
  for (double ra = 1150; ra >= 600; ra -= 50, ++t) recorder_feed(segment, recorder_sample(t, ra, -1200));
  ASSERT_TRUE(segment.active());
  // Up at 25 ft/s: the history shows the climb from 700 ft on; held 2 s it keeps the segment.
  double ra = 600;
  // The climb runs from 625 ft at 12 s to 750 ft at 17 s. Counted from 700 ft at 15 s, it has been
  // held for two seconds here; the next sample, 775 ft at 18 s, makes it three.
  for (; t <= 17; ++t) recorder_feed(segment, recorder_sample(t, ra += 25, 1500));
  EXPECT_TRUE(segment.active());
  // Held 3 s and 50 ft above where it began: closed, and armed again above 200 ft.
  recorder_feed(segment, recorder_sample(t++, ra += 25, 1500));
  EXPECT_FALSE(segment.active());
  EXPECT_FALSE(segment.segment_open());
  EXPECT_TRUE(segment.armed());
  // ra stays at 775, so these two samples are at 745 and 715 ft. Together with the one at 18 s
  // they span two seconds of descent, enough for a new segment to report started.
  recorder_feed(segment, recorder_sample(t++, ra - 30, -1200));
  EXPECT_TRUE(recorder_feed(segment, recorder_sample(t++, ra - 60, -1200)).started);
}

TEST(ForensicLandingSegment, TrendNeedsTwoSecondsOfHistory) {
  fx::LandingSegment segment;
  recorder_feed(segment, recorder_sample(0, 1500, -1200));
  // The gap after the sample at 0 s resets the history, so it begins at 10.25 s. The last sample
  // is at 12.0 s, a span of only 1.75 s, so the steep descent through the starting heights does
  // not count as a trend.
  for (int i = 1; i <= 8; ++i) {
    EXPECT_FALSE(recorder_feed(segment, recorder_sample(10 + 0.25 * i, 1100 - 30 * i, -2000)).started);
  }
}

namespace {

// A row that differs from the last in a value the signature keeps.
Json recorder_distinct(double ts, double ra, int n) {
  Json s = recorder_sample(ts, ra, -100);
  s["fms_vref_kts"] = n;
  return s;
}

}  // namespace

TEST(ForensicRecorder, RepetitionPeriodsThinUnchangedRows) {
  {
    fx::Recorder r;
    EXPECT_TRUE(r.observe(recorder_sample(0, 5000, 0)));
    // Height and vertical speed changed, but neither belongs to the signature, so the row still
    // counts as a repetition and waits for the 30 s period.
    EXPECT_FALSE(r.observe(recorder_sample(10, 5100, 100)));  // sparse: 30 s
    EXPECT_TRUE(r.observe(recorder_sample(31, 5200, 100)));
    // A thinned-out repetition is not a loss: dropped counts rows refused for lack of room, not
    // suppressed ones.
    EXPECT_EQ(r.dropped, 0);
  }
  {
    fx::Recorder r;
    EXPECT_TRUE(r.observe(recorder_sample(0, 2000, 0)));
    EXPECT_TRUE(r.observe(recorder_sample(1, 2100, 100)));  // dense: 1 s
    EXPECT_FALSE(r.observe(recorder_sample(1.5, 2100, 100)));
    EXPECT_TRUE(r.observe(recorder_sample(0.5, 2100, 100)));  // time going back never suppresses
  }
  {
    fx::Recorder r;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.observe(recorder_sample(i, 1150 - 50 * i, -1200)));
    EXPECT_FALSE(r.observe(recorder_sample(3, 990, -1200)));  // final: 2 s
    // The row at 3 s came one second after the last admitted one and was suppressed, so nothing is
    // charged to the final pool yet. The row at 4 s meets the 2 s period, and the one at 5 s is
    // again too early.
    EXPECT_EQ(r.pool_bytes.final, 0);
    EXPECT_TRUE(r.observe(recorder_sample(4, 950, -1200)));
    EXPECT_GT(r.pool_bytes.final, 0);
    EXPECT_FALSE(r.observe(recorder_sample(5, 900, -1200)));
  }
}

// Ground-state flips are critical: charged to no pool, they fill the queue to 127 rows, an
// ordinary row then finds no place, and one more flip takes the 128th.
TEST(ForensicRecorder, GroundFlipIsCriticalAndBypassesQueueAndPools) {
  fx::Recorder r;
  ASSERT_TRUE(r.observe(recorder_sample(0, 5000, 0)));
  const std::int64_t first_charge = r.pool_bytes.ordinary;
  bool ground = false;
  // One ordinary row plus 126 flips makes 127. The even number of flips leaves ground false, the
  // value that the next row repeats.
  for (int i = 1; i < 127; ++i) {
    ground = !ground;
    Json flip = recorder_sample(i, 5000, 0);
    flip["on_ground"] = ground;
    ASSERT_TRUE(r.observe(flip)) << i;
  }
  EXPECT_EQ(r.queued(), 127u);
  EXPECT_EQ(r.pool_bytes.ordinary + r.pool_bytes.fma + r.pool_bytes.final, first_charge);
  // A new value makes this row differ from the last one, so it gets past the thinning and is
  // refused by the queue, which counts as a drop.
  Json same = recorder_distinct(200, 5000, 7);
  same["on_ground"] = ground;
  EXPECT_FALSE(r.observe(same));
  EXPECT_EQ(r.dropped, 1);
  Json flip = recorder_sample(201, 5000, 0);
  flip["on_ground"] = !ground;
  EXPECT_TRUE(r.observe(flip));
  EXPECT_EQ(r.queued(), 128u);
  // Critical rows skip the pools and the ordinary queue limit, but not the full size of 128, so
  // this flip is dropped as well.
  flip["on_ground"] = ground;
  flip["logical_ts"] = 202;
  EXPECT_FALSE(r.observe(flip));
  EXPECT_EQ(r.dropped, 2);
  // A flip right after an identity change is not critical: the change forgets the ground.
  fx::Recorder fresh;
  ASSERT_TRUE(fresh.observe(recorder_sample(0, 5000, 0)));
  Json other = recorder_sample(1, 5000, 0);
  other["source_generation"] = 2;
  other["on_ground"] = true;
  // Read before the call, because being charged to the ordinary pool is what shows that the row
  // was not critical.
  const std::int64_t before = fresh.pool_bytes.ordinary;
  ASSERT_TRUE(fresh.observe(other));  // admitted as a changed row, and charged
  EXPECT_GT(fresh.pool_bytes.ordinary, before);
}

TEST(ForensicRecorder, OrdinaryBudgetRunsOutWhileCriticalRowsStillFit) {
  fx::Recorder r;
  int n = 0;
  // Drained after each row so that the queue stays empty and only the byte budget matters.
  // Draining does not give the charged bytes back, which is why the loop ends. Rows are 40 s
  // apart, beyond the 30 s sparse period.
  while (r.pool_bytes.ordinary + 20000 < fx::ORDINARY_BYTES) {
    ASSERT_TRUE(r.observe(recorder_distinct(n * 40.0, 5000, n)));
    (void)r.drain();
    ++n;
  }
  const std::int64_t before = r.dropped;
  int refused = 0;
  // At most 40 rows wait in the queue here, far below 127, so the refusals come from the byte
  // budget. The row that would exceed it is refused whole, which keeps the pool at or under its
  // bound.
  for (int i = 0; i < 40; ++i, ++n) refused += r.observe(recorder_distinct(n * 40.0, 5000, n)) ? 0 : 1;
  EXPECT_GT(refused, 0);
  EXPECT_LE(r.pool_bytes.ordinary, fx::ORDINARY_BYTES);
  EXPECT_EQ(r.dropped, before + refused);
  Json flip = recorder_sample(n * 40.0, 5000, 0);
  flip["on_ground"] = true;
  EXPECT_TRUE(r.observe(flip));
}

TEST(ForensicRecorder, NewAnnunciationsGoToTheFmaPool) {
  fx::Recorder r;
  auto with_fma = [](double ts, int raw, double age) {
    Json s = recorder_sample(ts, 5000, 0);
    s["approach_observations"] = recorder_parse(R"({"schema":"flyvane.approach_observations.v1","profile":"zibo"})");
    Json source = recorder_parse(R"({"source":"laminar/B738/autopilot/pfd_alt_mode"})");
    source["raw"] = raw;
    source["age_sec"] = age;
    s["approach_observations"]["sources"] = Json::array({source});
    return s;
  };
  EXPECT_TRUE(r.observe(with_fma(0, 1, 0.1)));
  EXPECT_GT(r.pool_bytes.fma, 0);
  const std::int64_t fma = r.pool_bytes.fma;
  EXPECT_FALSE(r.observe(with_fma(5, 1, 0.7)));  // only the age changed
  // A new raw value is admitted six seconds after the first row, well inside the sparse period,
  // and is charged to the fma pool. The ordinary pool stays at zero throughout.
  EXPECT_TRUE(r.observe(with_fma(6, 2, 0.1)));
  EXPECT_GT(r.pool_bytes.fma, fma);
  EXPECT_EQ(r.pool_bytes.ordinary, 0);
}

TEST(ForensicRecorder, DroppedStopsAtItsCeilingAndDrainCarriesIt) {
  fx::Recorder r;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(r.observe(recorder_distinct(i * 40.0, 5000, i)));
  r.dropped = 999999;
  // Ordinary rows fit only up to 127, so at least 73 of these 180 are refused. Added to 999999
  // they would pass one million, but the counter stops there.
  for (int i = 20; i < 200; ++i) (void)r.observe(recorder_distinct(i * 40.0, 5000, i));
  EXPECT_EQ(r.dropped, 1000000);
  const Json first = r.drain();
  EXPECT_EQ(first.at("dropped"), 1000000);
  const std::size_t got = first.at("events").size();
  EXPECT_GE(got, 1u);
  EXPECT_LE(*fx::encoded_size(first), static_cast<std::size_t>(fx::MAX_BATCH_BYTES));
  EXPECT_EQ(first.at("events")[0].at("logical_ts"), 0.0);
  std::size_t total = got;
  // Each batch must hold at least one row, or this loop would not end. The rows over all batches
  // add up to r.events, so nothing admitted is lost between queue and batches.
  while (r.queued() > 0) {
    const Json batch = r.drain();
    ASSERT_FALSE(batch.at("events").empty());
    EXPECT_LE(static_cast<std::int64_t>(batch.at("events").size()), fx::MAX_BATCH_EVENTS);
    EXPECT_LE(*fx::encoded_size(batch), static_cast<std::size_t>(fx::MAX_BATCH_BYTES));
    EXPECT_TRUE(fx::normalize_batch(batch).has_value());
    total += batch.at("events").size();
  }
  EXPECT_EQ(static_cast<std::int64_t>(total), r.events);
  EXPECT_TRUE(r.drain().at("events").empty());
}

TEST(ForensicRecorder, DrainStopsAtTheByteBound) {
  fx::Recorder r;
  // Rows of a sample without evidence are the smallest a projection makes.
  for (int i = 0; i < 20; ++i) {
    // Each row has a new value and lies 40 s after the one before, so neither thinning nor the
    // queue limit interferes.
    Json s = Json::object();
    s["logical_ts"] = i * 40.0;
    s["fms_vref_kts"] = i;
    ASSERT_TRUE(r.observe(s));
  }
  // Still ~9 KB each: a 32 KiB batch takes three, which is the byte bound at work.
  const Json batch = r.drain();
  EXPECT_EQ(batch.at("events").size(), 3u);
  EXPECT_EQ(r.queued(), 17u);
}
