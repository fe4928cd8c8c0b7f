/*
 * Feeds hand-built telemetry samples to a LowAltitudeEvidenceTracker and compares the evidence it
 * returns as text. heights() builds a baseline sample, with() changes one for a special case, and
 * brief() folds the result into a single line for the rule table. The tracker carries its
 * confirmation count, last height and track segment from one observe() call to the next, so the
 * order of samples within a test is part of what is tested. Two further tests compare the JSON
 * form, key order included, and one covers reset().
 */
#include "flyvane_v2/core/sensors/low_altitude_evidence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

// Passing nullopt leaves that height absent. Speeds, ground flags and freshness are not set here,
// so a case that depends on them must add them through with().
TelemetrySample heights(std::optional<double> radio, std::optional<double> agl) {
  // Both constructor arguments are the same for each sample, so steps differ only in their heights
  // and in what with() changes.
  TelemetrySample sample("xplane", 1.0);
  sample.radio_alt_ft = radio;
  sample.alt_agl_ft = agl;
  // A clock state that is not rejected; "paused_explicit" in its place would give
  // clock_state_not_usable and block validation.
  sample.integrity_state = "running";
  // A fixed id keeps successive samples on one segment, which the count needs in order to reach 2.
  sample.track_segment_id = 1;
  return sample;
}

// The verdict in one line: height, source, agreement, trend, reason, confidence, the three
// use flags (phase, SOP marker, touchdown) and the confirmation count.
std::string brief(const LowAltitudeEvidence& e) {
  // A missing height prints as "-". An upper-case letter means the use is allowed, so "Pst" allows
  // phase use alone. The plausible flag is not part of the line and has to be checked separately.
  return (e.selected_height_ft ? pyfloat::repr(*e.selected_height_ft) : std::string("-")) + " " +
         std::string(e.selected_source) + " " + std::string(e.source_agreement) + " " + std::string(e.continuity_trend) +
         " " + std::string(e.reason) + " " + std::string(e.confidence) + " " +
         (e.phase_use_allowed ? "P" : "p") + (e.sop_marker_use_allowed ? "S" : "s") +
         (e.touchdown_use_allowed ? "T" : "t") + " " + std::to_string(e.confirmation_samples);
}

// 1200 and 1180 agree, but one sample this low is only pending, with count 1 and no trend. The
// second sample is 20 ft lower, which still reads as stable, and brings the count to 2 and the
// evidence to validated.
TEST(LowAltitudeEvidence, TwoAgreeingSamplesValidateAndToDictKeepsFieldOrder) {
  LowAltitudeEvidenceTracker tracker;
  const auto first = tracker.observe(heights(1200.0, 1180.0));
  // Comparing the dumped text rather than parsed values makes a changed key order fail too.
  EXPECT_EQ(pyjson::dumps_compact(first.to_dict()),
            R"({"selected_height_ft":1200.0,"selected_source":"radio_alt_ft","radio_alt_ft":1200.0,)"
            R"("radio_alt_fresh":true,"alt_agl_ft":1180.0,"alt_agl_fresh":true,"source_agreement":"agreed",)"
            R"("continuity_trend":"unknown","confidence":"low","plausible":false,)"
            R"("reason":"bounded_confirmation_pending","phase_use_allowed":false,"sop_marker_use_allowed":false,)"
            R"("touchdown_use_allowed":false,"track_segment_id":1,"confirmation_samples":1})");
  const auto second = tracker.observe(heights(1180.0, 1170.0));
  EXPECT_EQ(brief(second), "1180.0 radio_alt_ft agreed stable validated high PST 2");
  EXPECT_TRUE(second.plausible);

  // A separate tracker, so that the two samples counted above cannot show up in the result. With
  // no height at all nothing is counted, and missing values are written as null rather than left
  // out.
  LowAltitudeEvidenceTracker empty;
  EXPECT_EQ(pyjson::dumps_compact(empty.observe(TelemetrySample("msfs", 0.0)).to_dict()),
            R"({"selected_height_ft":null,"selected_source":"unknown","radio_alt_ft":null,"radio_alt_fresh":false,)"
            R"("alt_agl_ft":null,"alt_agl_fresh":false,"source_agreement":"none","continuity_trend":"unknown",)"
            R"("confidence":"none","plausible":false,"reason":"fresh_height_unavailable","phase_use_allowed":false,)"
            R"("sop_marker_use_allowed":false,"touchdown_use_allowed":false,"track_segment_id":null,)"
            R"("confirmation_samples":0})");
}

// Written over a mapping of its own form, the evidence gives the text to_dict gives: texts,
// numbers and nulls each replaced in place, in either direction. A mapping of another form
// is replaced whole.
TEST(LowAltitudeEvidence, WriteOverGivesToDictsMapping) {
  LowAltitudeEvidenceTracker tracker;
  // The first observation is needed only to raise the count; the second is the one that comes back
  // validated, with high confidence.
  const LowAltitudeEvidence validated = [&] {
    (void)tracker.observe(heights(1200.0, 1180.0));
    return tracker.observe(heights(1180.0, 1170.0));
  }();
  const LowAltitudeEvidence empty = LowAltitudeEvidenceTracker().observe(TelemetrySample("msfs", 0.0));
  struct Row {
    const char* name;
    Json target;
    // Points at one of the evidence locals above, which must outlive the rows.
    const LowAltitudeEvidence* written;
  };
  const std::vector<Row> rows = {
      {"validated over empty", empty.to_dict(), &validated},
      {"empty over validated", validated.to_dict(), &empty},
      {"same form, other keys", [] {
         Json other = LowAltitudeEvidenceTracker().observe(TelemetrySample("msfs", 0.0)).to_dict();
         Json renamed = Json::object();
         // Copies the items one by one and renames just "reason", so the number of keys still
         // matches. A check on size alone would take this mapping for one of the evidence's own
         // form and leave "why" in place.
         for (const auto& [key, value] : other.items()) renamed[key == "reason" ? "why" : key] = value;
         return renamed;
       }(), &validated},
      {"not a mapping", Json::array({1, 2}), &validated},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // write_over changes its argument and the rows are const, so each row works on a copy.
    Json target = row.target;
    row.written->write_over(target);
    EXPECT_EQ(pyjson::dumps(target), pyjson::dumps(row.written->to_dict()));
  }
}

// One observe() call. With accepted false the count drops to 0 and the reason is
// lifecycle_integrity_rejected; with previous_safe false the sample is still counted but is not
// validated.
struct Step {
  TelemetrySample sample;
  bool accepted = true;
  bool previous_safe = true;
};

// The steps run in order on one tracker. expected needs exactly one line per step, because the two
// lists are compared whole.
struct AltitudeCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> expected;  // brief() of each step
};

// Takes the sample by value and returns the changed copy, so an altered sample can be written
// inline in the table.
TelemetrySample with(TelemetrySample sample, const std::function<void(TelemetrySample&)>& change) {
  change(sample);
  return sample;
}

TEST(LowAltitudeEvidence, Rules) {
  // Even "{}" sets a mapping, which differs from leaving the field unset: the drop from 4000 to
  // 2400 uses it and expects the count to go back to 1.
  const auto freshness = [](const char* text) {
    return [text](TelemetrySample& s) { s.field_freshness = parse_json(text); };
  };
  const auto fast_airborne = [](TelemetrySample& s) {
    s.gs_kts = 150.0;
    s.on_ground = false;
    s.wow = false;
  };
  // Used as a radio height to show that NaN counts as absent: paired with an AGL of 0.0, the
  // result is single_source.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Many rows sit on a limit. Up to and including 3000 ft a height needs two counted samples,
  // above it one is enough. Heights of 100 and 350 differ by 250 and agree, while 351 disagrees.
  // From 5000, a move to 4975 is stable, but 4974.9 is descending, and the way back up by 25.1 is
  // climbing. After a rejected 4000, the height 4990 reads as stable because it is compared with
  // the counted 5000.
  const AltitudeCase cases[] = {
      {"radio above its range is not used; no confirmation needed high up",
       {{heights(3400.0, 3500.0)}},
       {"3500.0 alt_agl_ft single_source unknown validated medium PST 1"}},
      {"radio at exactly 2500 is used",
       {{heights(2500.0, std::nullopt)}, {heights(2500.0, std::nullopt)}},
       {"2500.0 radio_alt_ft single_source unknown bounded_confirmation_pending low pst 1",
        "2500.0 radio_alt_ft single_source stable validated medium PST 2"}},
      {"exactly 3000 still needs confirmation and gets no high-context allowance",
       {{heights(std::nullopt, 3000.0)}},
       {"3000.0 alt_agl_ft single_source unknown bounded_confirmation_pending low pst 1"}},
      {"suspect radio: AGL selected when fast and airborne",
       {{with(heights(40.0, 800.0), fast_airborne)}, {with(heights(40.0, 800.0), fast_airborne)}},
       {"800.0 alt_agl_ft_radio_alt_suspect disagreed unknown bounded_confirmation_pending low pst 1",
        "800.0 alt_agl_ft_radio_alt_suspect disagreed stable validated_with_agl_fallback medium PST 2"}},
      {"suspect radio on the ground stays selected",
       {{with(heights(40.0, 800.0), [&](TelemetrySample& s) {
          // Must run first, since it sets on_ground to false. wow stays false afterwards, so the
          // on_ground flag alone is enough to keep the radio height selected.
          fast_airborne(s);
          s.on_ground = true;
        })}},
       {"40.0 radio_alt_ft disagreed unknown ra_agl_disagreement low pst 0"}},
      {"suspect radio when slow stays selected",
       {{with(heights(40.0, 800.0), [](TelemetrySample& s) {
          // Both speeds are set low, so neither of them can make the aircraft count as fast.
          s.gs_kts = 99.0;
          s.ias_kts = 90.0;
        })}},
       {"40.0 radio_alt_ft disagreed unknown ra_agl_disagreement low pst 0"}},
      {"difference equal to the tolerance agrees",
       {{heights(100.0, 350.0)}},
       {"100.0 radio_alt_ft agreed unknown bounded_confirmation_pending low pst 1"}},
      {"one foot more disagrees; AGL below 500 keeps the radio",
       {{with(heights(100.0, 351.0), fast_airborne)}},
       {"100.0 radio_alt_ft disagreed unknown ra_agl_disagreement low pst 0"}},
      {"stale under a second radio key",
       {{with(heights(1200.0, 1180.0), freshness(R"({"radio_altitude_ft": {"fresh": false}})"))}},
       {"1180.0 alt_agl_ft single_source unknown bounded_confirmation_pending low pst 1"}},
      {"age 2.5 is fresh, 2.51 is stale, fresh other than false does not mark",
       {{with(heights(1200.0, 1180.0),
              freshness(R"({"radio_alt_ft": {"age_sec": 2.5, "fresh": 0}, "agl_ft": {"age_sec": 2.51}})"))}},
       {"1200.0 radio_alt_ft single_source unknown bounded_confirmation_pending low pst 1"}},
      {"negative AGL is absent, zero is a height",
       {{heights(std::nullopt, -3.0)}, {heights(nan, 0.0)}},
       {"- unknown none unknown fresh_height_unavailable none pst 0",
        "0.0 alt_agl_ft single_source unknown bounded_confirmation_pending low pst 1"}},
      {"new track segment clears the count and the trend",
       {{heights(1200.0, 1180.0)},
        {heights(1180.0, 1170.0)},
        {with(heights(1170.0, 1160.0), [](TelemetrySample& s) { s.track_segment_id = 2; })},
        {with(heights(1160.0, 1150.0), [](TelemetrySample& s) { s.track_segment_id = 2; })},
        {with(heights(1150.0, 1140.0), [](TelemetrySample& s) { s.track_segment_id = 2; })}},
       {"1200.0 radio_alt_ft agreed unknown bounded_confirmation_pending low pst 1",
        "1180.0 radio_alt_ft agreed stable validated high PST 2",
        "1170.0 radio_alt_ft agreed unknown continuity_not_confirmed low pst 0",
        "1160.0 radio_alt_ft agreed unknown bounded_confirmation_pending low pst 1",
        "1150.0 radio_alt_ft agreed stable validated high PST 2"}},
      {"track rebase is never counted",
       {{heights(1200.0, 1180.0)}, {with(heights(1180.0, 1170.0), [](TelemetrySample& s) { s.track_rebase = true; })}},
       {"1200.0 radio_alt_ft agreed unknown bounded_confirmation_pending low pst 1",
        "1180.0 radio_alt_ft agreed unknown continuity_not_confirmed low pst 0"}},
      {"paused clock state: not usable, count still rises, no phase use high up",
       {{with(heights(std::nullopt, 5000.0), [](TelemetrySample& s) { s.integrity_state = "paused_explicit"; })},
        {with(heights(std::nullopt, 5000.0), [](TelemetrySample& s) { s.integrity_state = "paused_explicit"; })}},
       {"5000.0 alt_agl_ft single_source unknown clock_state_not_usable low pst 1",
        "5000.0 alt_agl_ft single_source stable clock_state_not_usable low pst 2"}},
      {"other clock states and none at all do not reject",
       {{with(heights(std::nullopt, 5000.0), [](TelemetrySample& s) { s.integrity_state = "accelerated"; })},
        {with(heights(std::nullopt, 5000.0), [](TelemetrySample& s) { s.integrity_state = "recovered"; })},
        {with(heights(std::nullopt, 5000.0), [](TelemetrySample& s) { s.integrity_state = "unknown"; })},
        {with(heights(std::nullopt, 5000.0), [](TelemetrySample& s) { s.integrity_state.reset(); })}},
       {"5000.0 alt_agl_ft single_source unknown validated medium PST 1",
        "5000.0 alt_agl_ft single_source stable validated medium PST 2",
        "5000.0 alt_agl_ft single_source stable validated medium PST 3",
        "5000.0 alt_agl_ft single_source stable validated medium PST 4"}},
      {"previous sample unsafe: counted, phase use only high up",
       {{heights(std::nullopt, 5000.0), true, false}, {heights(std::nullopt, 1000.0), true, false}},
       {"5000.0 alt_agl_ft single_source unknown continuity_not_confirmed low Pst 1",
        "1000.0 alt_agl_ft single_source descending continuity_not_confirmed low pst 2"}},
      {"lifecycle rejected: count 0, last counted height kept for the trend",
       {{heights(std::nullopt, 5000.0)}, {heights(std::nullopt, 4000.0), false}, {heights(std::nullopt, 4990.0)}},
       {"5000.0 alt_agl_ft single_source unknown validated medium PST 1",
        "4000.0 alt_agl_ft single_source descending lifecycle_integrity_rejected low pst 0",
        "4990.0 alt_agl_ft single_source stable validated medium PST 1"}},
      {"isolated drop with a freshness mapping restarts the count",
       {{heights(std::nullopt, 4000.0)}, {with(heights(std::nullopt, 2400.0), freshness("{}"))}},
       {"4000.0 alt_agl_ft single_source unknown validated medium PST 1",
        "2400.0 alt_agl_ft single_source descending bounded_confirmation_pending low pst 1"}},
      {"the same drop without a freshness mapping only counts on",
       {{heights(std::nullopt, 4000.0)}, {heights(std::nullopt, 2500.0)}},
       {"4000.0 alt_agl_ft single_source unknown validated medium PST 1",
        "2500.0 alt_agl_ft single_source descending validated medium PST 2"}},
      {"trend band edges",
       {{heights(std::nullopt, 5000.0)},
        {heights(std::nullopt, 4975.0)},
        {heights(std::nullopt, 5000.0)},
        {heights(std::nullopt, 4974.9)},
        {heights(std::nullopt, 5000.0)}},
       {"5000.0 alt_agl_ft single_source unknown validated medium PST 1",
        "4975.0 alt_agl_ft single_source stable validated medium PST 2",
        "5000.0 alt_agl_ft single_source stable validated medium PST 3",
        "4974.9 alt_agl_ft single_source descending validated medium PST 4",
        "5000.0 alt_agl_ft single_source climbing validated medium PST 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracker for each case, so that no count, height or segment leaks in from the row
    // before.
    LowAltitudeEvidenceTracker tracker;
    std::vector<std::string> got;
    for (const auto& step : c.steps) got.push_back(brief(tracker.observe(step.sample, step.accepted, step.previous_safe)));
    EXPECT_EQ(got, c.expected);
  }
}

// Without the reset, moving from segment 1 to 9 would give continuity_not_confirmed with count 0,
// as in the new-segment row above. The trend shows that the height is forgotten as well: 1170
// against a kept 1180 would read as stable, not unknown.
TEST(LowAltitudeEvidence, ResetForgetsSegmentHeightAndCount) {
  LowAltitudeEvidenceTracker tracker;
  (void)tracker.observe(heights(1200.0, 1180.0));
  (void)tracker.observe(heights(1180.0, 1170.0));
  tracker.reset();
  // A new segment id after a reset counts as the same segment.
  EXPECT_EQ(brief(tracker.observe(with(heights(1170.0, 1160.0), [](TelemetrySample& s) { s.track_segment_id = 9; }))),
            "1170.0 radio_alt_ft agreed unknown bounded_confirmation_pending low pst 1");
}

}  // namespace
}  // namespace flyvane_v2::core
