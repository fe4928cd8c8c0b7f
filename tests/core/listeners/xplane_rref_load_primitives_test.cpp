/*
 * Pins the numeric helpers behind the RREF load diagnostics: percentiles and rates, a distribution
 * with a bounded recent ring, gap tracking per dataref, ranked rows and a trend over windows. Most
 * results are compared as JSON text, so key order, number format and nulls are checked together
 * with the values. A figure that can't be computed travels as an empty optional and appears as
 * null in the summaries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/xplane_rref_load_diagnostics_detail.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::core::rref_load_detail {
namespace {

using pyjson::dumps;
// Text lets one check cover both a missing value and a number, and keeps the float form visible:
// 7.0 must print as "7.0".
[[nodiscard]] std::string text(std::optional<double> v) { return v ? pyjson::dumps(Json(*v)) : "none"; }

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

TEST(RrefLoadPrimitivesTest, PercentileRoundedAndRate) {
  EXPECT_EQ(text(percentile({}, 0.5)), "none");
  EXPECT_EQ(text(percentile({7.0}, 0.99)), "7.0");
  // The values must be ordered before interpolating at rank q * (n - 1): 0.5 * 3 = 1.5 lies
  // halfway between 2.0 and 3.0.
  EXPECT_EQ(text(percentile({4.0, 1.0, 3.0, 2.0}, 0.5)), "2.5");
  std::vector<double> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  // Rank 0.95 * 99 = 94.05 lies between 95 and 96, hence 95.05. Rounding first keeps binary noise
  // from the interpolation out of the text.
  EXPECT_EQ(text(rounded(percentile(hundred, 0.95))), "95.05");
  EXPECT_EQ(text(rounded(percentile(hundred, 0.99))), "99.01");

  struct Row {
    std::optional<double> in;
    const char* out;
  };
  // Two inputs end in a 5 at the seventh decimal yet go opposite ways, 2.0000005 up and 0.1234565
  // down. Neither half-up nor half-even on the written digits gives both, so a changed rounding
  // method shows here. Non-finite input ends as no value, like a missing one.
  const Row rows[] = {{1.23456789, "1.234568"}, {2.0000005, "2.000001"}, {0.1234565, "0.123456"},
                      {5.0, "5.0"},             {kNaN, "none"},          {-kInf, "none"},
                      {std::nullopt, "none"}};
  for (const Row& row : rows) EXPECT_EQ(text(rounded(row.in)), row.out) << text(row.in);

  // A zero duration yields no rate, a negative count is held at 0.0, and 1 / 3 shows that rate()
  // itself rounds to six decimals.
  EXPECT_EQ(text(rate(10, 0.0)), "none");
  EXPECT_EQ(text(rate(10, 4.0)), "2.5");
  EXPECT_EQ(text(rate(-3, 4.0)), "0.0");
  EXPECT_EQ(text(rate(1, 3.0)), "0.333333");
}

TEST(RrefLoadPrimitivesTest, BoundedDistributionKeepsLifetimeFiguresAndARecentRing) {
  EXPECT_EQ(dumps(BoundedDistribution().summary()),
            R"({"count": 0, "min": null, "mean": null, "p50": null, "p95": null, "p99": null, "max": null, )"
            R"("percentile_sample_count": 0, "percentile_sample_limit": 2048})");
  BoundedDistribution d;
  // The last value pushes 1 out of the 2048 slots, so p95 is 2 + 0.95 * 2047 = 1946.65, while the
  // mean over 1..2049 stays 1025. The NaN and infinity added next must not count or take a slot.
  for (int i = 1; i <= 2049; ++i) d.add(i);
  d.add(kNaN);
  d.add(kInf);
  // Lifetime figures still cover the first value; the percentiles see values 2..2049 only.
  EXPECT_EQ(dumps(d.summary()),
            R"({"count": 2049, "min": 1.0, "mean": 1025.0, "p50": 1025.5, "p95": 1946.65, "p99": 2028.53, )"
            R"("max": 2049.0, "percentile_sample_count": 2048, "percentile_sample_limit": 2048})");
  // A limit of 0 is raised to 1. The ring then holds just the latest value, so every percentile is
  // 1.0 while mean and max still include the 3.0.
  BoundedDistribution one(0);
  one.add(3.0);
  one.add(1.0);
  EXPECT_EQ(dumps(one.summary()),
            R"({"count": 2, "min": 1.0, "mean": 2.0, "p50": 1.0, "p95": 1.0, "p99": 1.0, "max": 3.0, )"
            R"("percentile_sample_count": 1, "percentile_sample_limit": 1})");
}

TEST(RrefLoadPrimitivesTest, DatarefObservationGapsAndRate) {
  DatarefObservation o;
  o.observe(10.0);
  EXPECT_EQ(o.observation_count, 1);
  EXPECT_EQ(o.first_observed_monotonic, 10.0);
  EXPECT_EQ(o.last_gap_sec, std::nullopt);
  EXPECT_EQ(text(o.effective_hz()), "none");
  o.observe(10.0);
  EXPECT_EQ(text(o.effective_hz()), "none");  // no time span
  // The rate counts intervals rather than observations: three observations over one second give 2
  // / 1.0 = 2.0.
  o.observe(11.0);
  EXPECT_EQ(text(o.effective_hz()), "2.0");
  // The step of -0.5 is recorded as a gap of 0.0 and the maximum stays at 1.0, but the stored last
  // time does follow the clock back.
  o.observe(10.5);  // a clock that went back
  EXPECT_EQ(o.last_gap_sec, 0.0);
  EXPECT_EQ(o.max_gap_sec, 1.0);
  EXPECT_EQ(o.last_observed_monotonic, 10.5);
}

TEST(RrefLoadPrimitivesTest, GapCountersAreCumulativeAndStrict) {
  GapCounts counts{};
  EXPECT_EQ(dumps(gap_labels(counts)),
            R"({"gap_gt_50ms": 0, "gap_gt_100ms": 0, "gap_gt_250ms": 0, "gap_gt_500ms": 0, "gap_gt_1000ms": 0, )"
            R"("gap_gt_2500ms": 0})");
  // One gap raises each counter whose limit it exceeds: 300 raises three, 2500 raises five but not
  // its own limit, and 50 raises none.
  for (const double ms : {300.0, 2500.0, 50.0}) increment_gaps(counts, ms);
  EXPECT_EQ(dumps(gap_labels(counts)),
            R"({"gap_gt_50ms": 2, "gap_gt_100ms": 2, "gap_gt_250ms": 2, "gap_gt_500ms": 1, "gap_gt_1000ms": 1, )"
            R"("gap_gt_2500ms": 0})");
}

TEST(RrefLoadPrimitivesTest, TopRowsAreStableAndLimited) {
  std::vector<IndexRecord> meta(25);
  std::vector<PerDatarefRow> rows(25);
  for (int i = 0; i < 25; ++i) {
    meta[i].dataref = "d" + std::to_string(100 + i);
    meta[i].group = "ENGINE";
    meta[i].criticality = "lifecycle";
    // Rows point into meta, so meta must keep its size and outlive them.
    rows[i].meta = &meta[i];
    rows[i].max_gap_sec = 0.25 * i;
  }
  rows[4].max_gap_sec = std::nullopt;
  // The flags are descending order, then numeric values required. Of the 24 rows with a value, the
  // cap of 20 keeps d124 down to d105.
  const Json desc = top_rows(rows, TopKey::max_gap_sec, true, true);
  ASSERT_EQ(desc.size(), 20u);
  EXPECT_EQ(dumps(desc[0]), R"({"dataref": "d124", "group": "ENGINE", "criticality": "lifecycle", "max_gap_sec": 6.0})");
  EXPECT_EQ(desc[19]["dataref"], "d105");  // the unset value is left out, not counted as 0.0
  // Without the numeric requirement it sorts as 0.0, after d100 by dataref.
  const Json loose = top_rows(rows, TopKey::max_gap_sec, false, false);
  EXPECT_EQ(loose[0]["dataref"], "d100");
  EXPECT_EQ(loose[1]["dataref"], "d104");
  EXPECT_EQ(loose[1]["max_gap_sec"], nullptr);

  // Equal values: dataref ascending, and the whole pair reversed for a descending list.
  std::vector<PerDatarefRow> ties(rows.begin(), rows.begin() + 3);
  for (auto& row : ties) row.max_gap_sec = 1.0;
  // With the input now d102, d101, d100, the ascending result can't come from input order alone.
  std::swap(ties[0], ties[2]);
  const auto order = [](const Json& list) {
    std::string out;
    for (const Json& row : list) out += row["dataref"].get<std::string>() + " ";
    return out;
  };
  EXPECT_EQ(order(top_rows(ties, TopKey::max_gap_sec, false, true)), "d100 d101 d102 ");
  EXPECT_EQ(order(top_rows(ties, TopKey::max_gap_sec, true, true)), "d102 d101 d100 ");
}

// Fields not set here keep their defaults: the other two rates have no value and give null means,
// while the stale count is 0.
[[nodiscard]] LoadWindow window(double age, double processing) {
  LoadWindow w;
  w.rref_datagrams_per_sec = 20.0;
  w.mean_processing_ms = processing;
  w.critical_field_max_age_sec = age;
  return w;
}

TEST(RrefLoadPrimitivesTest, TrendComparesEarlyAndLateHalves) {
  EXPECT_EQ(dumps(trend_summary({window(0, 0), window(0, 0), window(0, 0)})),
            R"({"classification": "not_evaluable", "reason": "at_least_four_complete_windows_required"})");
  // Five windows: 1-2 against 4-5; the middle one belongs to neither.
  const Json five = trend_summary({window(-10, 1), window(-10, 1), window(999, 999), window(8, 1), window(8, 1)});
  // Change is measured against the size of the early mean, so a negative start still gives a
  // positive rise: (8 - -10) / 10 = 180 percent. An early mean of 0 gives null instead of a
  // division by zero. Growth in age alone is enough for the signal.
  EXPECT_EQ(dumps(five),
            R"({"classification": "sustained_growth_signal", "comparison": {)"
            R"("rref_datagrams_per_sec": {"early_mean": 20.0, "late_mean": 20.0, "change_percent": 0.0}, )"
            R"("rref_entries_per_sec": {"early_mean": null, "late_mean": null, "change_percent": null}, )"
            R"("normalized_samples_per_sec": {"early_mean": null, "late_mean": null, "change_percent": null}, )"
            R"("mean_processing_ms": {"early_mean": 1.0, "late_mean": 1.0, "change_percent": 0.0}, )"
            R"("critical_field_max_age_sec": {"early_mean": -10.0, "late_mean": 8.0, "change_percent": 180.0}, )"
            R"("stale_critical_field_count": {"early_mean": 0.0, "late_mean": 0.0, "change_percent": null}}, )"
            R"("limitation": "diagnostic trend requires real stable-session interpretation"})");
  // A rise from 4 to 5 is exactly 25 percent and does not signal; the limit must be exceeded.
  EXPECT_EQ(trend_summary({window(4, 4), window(4, 4), window(5, 5), window(5, 5)})["classification"],
            "no_sustained_growth_signal");
  // Processing time alone rises by 25.000001 percent here. Rounding the late mean to six decimals
  // before comparing would make it 5.0 and lose the signal.
  EXPECT_EQ(trend_summary({window(4, 4), window(4, 4), window(4, 5.00000004), window(4, 5.00000004)})["classification"],
            "sustained_growth_signal");
}

}  // namespace
}  // namespace flyvane_v2::core::rref_load_detail
