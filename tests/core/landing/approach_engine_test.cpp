/*
 * Feeds short sequences of telemetry samples to an approach engine and reads the report it keeps
 * updating. A marker first has to be armed by a height above its band, then needs consecutive
 * descending samples below the band; the sample that completes the count supplies the timestamp,
 * the checks, the message and the flags. Arming, counters and the previous height live in the
 * engine, so sample order matters and independent cases use a new engine.
 */
#include "flyvane_v2/core/landing/approach_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
namespace {

using Strings = std::vector<std::string>;

// An empty height becomes JSON null. The permission is taken as Json, not bool, so that tests can
// pass values that merely look true.
Json evidence(std::optional<double> height, const char* reason = "validated", Json allowed = true) {
  Json e = Json::object();
  e["selected_height_ft"] = height ? Json(*height) : Json(nullptr);
  e["selected_source"] = "radio_alt_ft";
  e["reason"] = reason;
  e["sop_marker_use_allowed"] = std::move(allowed);
  return e;
}

// A sample at `ts` whose own evidence gives `height`, descending at `vs` fpm, configured for
// a stable approach.
TelemetrySample at(double ts, std::optional<double> height, std::optional<double> vs = -700.0) {
  TelemetrySample s("msfs", ts);
  s.low_altitude_evidence = evidence(height);
  s.vs_fpm = vs;
  // Inside both speed windows, 120-180 at 1000 ft and 125-175 at 500 ft. With the other values
  // here no check fails, so a flag in a test comes from what that test changes. Deviations stay
  // unset and are therefore skipped.
  s.ias_kts = 140.0;
  s.gear_down = true;
  s.flap_ratio = 1.0;
  s.bank_deg = 2.0;
  return s;
}

// The reference points into the engine's live report, so it must not outlive the engine. Later
// updates show through it, which tests use by feeding again and rereading the same variable.
const ApproachReport& feed(ApproachEngine& engine, const std::vector<TelemetrySample>& samples) {
  for (const TelemetrySample& s : samples) (void)engine.update(s);
  return *engine.report();
}

TEST(ApproachEngine, NewReportAndLiveRecord) {
  ApproachEngine engine;
  const std::shared_ptr<ApproachReport> report = engine.report();
  EXPECT_EQ(report->marker_1000.marker_ft, 1000);
  EXPECT_EQ(report->marker_500.marker_ft, 500);
  EXPECT_FALSE(report->marker_1000.reached || report->marker_500.reached);
  EXPECT_TRUE(report->marker_1000.checks.empty() && !report->marker_1000.timestamp);
  EXPECT_TRUE(report->messages.empty() && report->flags.empty());
  // update hands back the same report object, not a copy for each sample.
  EXPECT_EQ(engine.update(at(1, 1200)), report);
}

TEST(ApproachEngine, ArmingBandAndDebounce) {
  struct Case {
    const char* name;
    std::vector<TelemetrySample> samples;
    bool reached_1000;
    std::optional<double> ts_1000;
  };
  // The 1000 ft marker arms at 1030 or above and counts samples at 970 or below; two in a row are
  // needed. In the first case 960 counts one, 990 falls inside the band and clears it, then 955
  // and 950 count two, giving time 5. In the last case 959.5 is only 0.5 ft lower, which also
  // clears the count; had it merely been ignored, 958 would have completed the crossing at time 4.
  const Case cases[] = {
      {"inside the band resets the counter", {at(1, 1040), at(2, 960), at(3, 990), at(4, 955), at(5, 950)}, true, 5.0},
      {"edges are inclusive", {at(1, 1030), at(2, 970), at(3, 970)}, true, 3.0},
      {"never armed below 1030", {at(1, 1029), at(2, 960), at(3, 950)}, false, std::nullopt},
      {"-99.9 fpm is no descent", {at(1, 1040), at(2, 960, -99.9), at(3, 950, -99.9)}, false, std::nullopt},
      {"a climb above the band only resets", {at(1, 1040), at(2, 960), at(3, 1100), at(4, 960), at(5, 955)}, true, 5.0},
      {"without vs: more than 1 ft below the previous height",
       {at(1, 1040, std::nullopt), at(2, 960, std::nullopt), at(3, 959.5, std::nullopt), at(4, 958, std::nullopt),
        at(5, 956, std::nullopt)},
       true,
       5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApproachEngine engine;
    const ApproachReport& r = feed(engine, c.samples);
    EXPECT_EQ(r.marker_1000.reached, c.reached_1000);
    EXPECT_EQ(r.marker_1000.timestamp, c.ts_1000);
    // No height in the table comes near 500 ft.
    EXPECT_FALSE(r.marker_500.reached);
  }
}

TEST(ApproachEngine, CrossingRecordsChecksMessagesAndFlags) {
  ApproachEngine engine;
  TelemetrySample fast = at(3, 400);
  fast.ias_kts = 190.0;
  fast.gear_down = false;
  // 1040 arms both markers, and the two samples at 400 ft count for both at once. The first of
  // them is stable, but the checks come from the second, so its speed and gear faults are what get
  // recorded. Skipped checks add no flag.
  const ApproachReport& r = feed(engine, {at(1, 1040), at(2, 400), fast});
  // Both markers on the same sample, 1000 ft first.
  EXPECT_EQ(r.messages, (Strings{"Crossed below 1000 ft AGL.", "Crossed below 500 ft AGL."}));
  EXPECT_EQ(r.flags, (Strings{"1000ft:speed_window", "1000ft:gear_down", "500ft:speed_window", "500ft:gear_down"}));
  // Has to stop the test on a mismatch, because the lines below index into the list.
  ASSERT_EQ(r.marker_500.checks.size(), 7u);
  Strings names;
  for (const ApproachCheckResult& c : r.marker_500.checks) names.push_back(c.name);
  EXPECT_EQ(names, (Strings{"speed_window", "sink_rate", "gear_down", "landing_config", "bank_angle", "loc_deviation",
                            "gs_deviation"}));
  EXPECT_EQ(r.marker_500.checks[0].message, "speed_window 190.0 kts outside 125-175 kts.");
  EXPECT_EQ(r.marker_1000.checks[0].message, "speed_window 190.0 kts outside 120-180 kts.");
  EXPECT_EQ(r.marker_500.checks[4].message, "bank_angle within +/-25 deg.");
  EXPECT_EQ(r.marker_500.checks[5].status, ApproachCheckStatus::SKIPPED);  // no localizer
  EXPECT_EQ(r.marker_500.altitude_source, "radio_alt_ft");
  EXPECT_EQ(r.marker_500.timestamp, 3.0);

  // Reached once: a climb and a second descent change nothing.
  (void)feed(engine, {at(4, 1500), at(5, 960), at(6, 950), at(7, 400), at(8, 390)});
  EXPECT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.marker_1000.timestamp, 3.0);
}

TEST(ApproachEngine, FreshDeviationsOnly) {
  ApproachEngine engine;
  TelemetrySample s = at(2, 950);
  s.loc_dev_dots = 1.37;
  s.loc_dev_source = "nav1";
  s.loc_dev_fresh = true;
  s.gs_dev_dots = -0.4;
  s.gs_dev_source = "nav1";
  s.gs_dev_fresh = true;
  s.gs_dev_age_ms = 3000.0;  // stale
  // The confirming sample needs the same deviations, since the checks are run on it and not on the
  // first sample below the band.
  TelemetrySample confirm = s;
  confirm.ts = 3;
  const ApproachReport& r = feed(engine, {at(1, 1040), s, confirm});
  ASSERT_TRUE(r.marker_1000.reached);
  EXPECT_EQ(r.marker_1000.checks[5].message, "loc_deviation 1.37 dots exceeds +/-1.0 dots.");
  // -0.4 dots would pass on its value; its age of 3000 ms makes it count as missing.
  EXPECT_EQ(r.marker_1000.checks[6].message, "gs_deviation skipped: signal missing.");
  EXPECT_EQ(r.flags, Strings{"1000ft:loc_deviation"});

  // An exact zero is trusted only from a named source flagged fresh.
  TelemetrySample zero = at(5, 460);
  zero.loc_dev_dots = 0.0;
  // A blank source counts as no source, so this zero is skipped, while the glideslope zero below
  // names one and passes.
  zero.loc_dev_source = " ";
  zero.loc_dev_fresh = true;
  zero.gs_dev_dots = 0.0;
  zero.gs_dev_source = "nav1";
  zero.gs_dev_fresh = true;
  TelemetrySample zero_confirm = zero;
  zero_confirm.ts = 6;
  (void)feed(engine, {at(4, 600), zero, zero_confirm});
  ASSERT_TRUE(r.marker_500.reached);
  EXPECT_EQ(r.marker_500.checks[5].status, ApproachCheckStatus::SKIPPED);
  EXPECT_EQ(r.marker_500.checks[6].message, "gs_deviation within +/-1.0 dots.");
}

TEST(ApproachEngine, EvidenceRulesAndPriming) {
  // Only the boolean true allows the markers.
  for (const Json& allowed : {Json(1), Json("true"), Json(nullptr), Json(false)}) {
    ApproachEngine engine;
    TelemetrySample s = at(1, 1040);
    // Only the arming sample carries the odd permission. The two that follow are fully valid, so a
    // marker left unreached proves that this sample did not arm it.
    s.low_altitude_evidence = evidence(1040.0, "validated", allowed);
    (void)engine.update(s);
    const ApproachReport& r = feed(engine, {at(2, 960), at(3, 950)});
    EXPECT_FALSE(r.marker_1000.reached) << allowed.dump();
  }

  // Pending evidence arms both markers without a message; it never counts a crossing.
  ApproachEngine engine;
  TelemetrySample pending("msfs", 1);
  pending.low_altitude_evidence = evidence(1100.0, "bounded_confirmation_pending", false);
  (void)engine.update(pending);
  (void)engine.update(at(2, 960));
  // One sample below the band is not enough. Had the pending sample counted too, the marker would
  // already be reached here.
  EXPECT_TRUE(engine.report()->messages.empty());
  (void)engine.update(at(3, 955));
  EXPECT_TRUE(engine.report()->marker_1000.reached);

  // Pending height with no vs arms the descent test's history; one that is no number does not.
  ApproachEngine history;
  TelemetrySample no_number("msfs", 1);
  no_number.low_altitude_evidence = evidence(std::nullopt, "bounded_confirmation_pending", false);
  // Moved ahead of the sample without a number, which has time 1. The next height, 960, must then
  // be compared with 1100: if the null height had wiped that history, only 950 would count as
  // descending and the marker would stay unreached.
  pending.ts = 0;
  (void)history.update(pending);
  (void)history.update(no_number);
  (void)feed(history, {at(2, 960, std::nullopt), at(3, 950, std::nullopt)});
  EXPECT_TRUE(history.report()->marker_1000.reached);

  // A sample without evidence of its own is fed to the engine's tracker, which sees no
  // confirmed height from a lone sample.
  ApproachEngine own;
  TelemetrySample raw("msfs", 1);
  raw.radio_alt_ft = 400.0;
  raw.on_ground = false;
  (void)own.update(raw);
  EXPECT_TRUE(own.report()->messages.empty());
}

TEST(ApproachEngine, DebounceSettingIsReadAtUse) {
  auto thresholds = std::make_shared<ApproachThresholds>();
  ApproachEngine engine(thresholds);
  // Changed after the engine was built, through the shared object. Zero still needs one sample
  // below the band, so the crossing falls at time 2; with the usual two it would need a third
  // sample.
  thresholds->marker_debounce_samples = 0;
  const ApproachReport& r = feed(engine, {at(1, 1040), at(2, 960)});
  EXPECT_TRUE(r.marker_1000.reached);
  EXPECT_EQ(r.marker_1000.timestamp, 2.0);
}

}  // namespace
}  // namespace flyvane_v2::core
