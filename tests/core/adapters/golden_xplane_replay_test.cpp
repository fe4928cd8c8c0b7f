// The X-Plane adapter's finished samples over the recorded payloads, pinned byte for byte:
// any change to how evidence is built or written shows here first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/golden_replay.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::adapters {
namespace {

XPlaneAdapterOptions fixed_options() {
  XPlaneAdapterOptions options;
  options.profiles_dir = std::string(FLYVANE_SOURCE_DIR) + "/profiles";
  options.monotonic_clock = [] { return 1000.0; };
  options.wall_clock = [] { return test::utc(2026, 5, 1, 12, 0, 0); };
  return options;
}

void replay(std::string_view fixture, std::vector<std::string>& lines) {
  XPlaneTelemetryAdapter adapter(fixed_options());
  for (const std::string& text : test::fixture_lines(fixture)) {
    const Json row = test::parse_json(text);
    const std::string profile = row.at("profile").get<std::string>();
    lines.push_back(test::golden_line(adapter.normalize_with_diagnostics(row.at("payload"), profile).sample));
  }
}

// The recorded Zibo 737 and ToLiss A320 payloads, then one adapter over the payloads of
// the aircraft with normalisers of their own (Tu-154, E170) and the evidence sources the
// recording does not reach.
TEST(XPlaneGoldenReplay, FinishedSamplesMatchTheGoldenFile) {
  std::vector<std::string> lines;
  replay("xplane_payloads.jsonl", lines);
  replay("xplane_coverage_payloads.jsonl", lines);
  test::expect_golden("xplane_samples.jsonl", lines);
}

// A pass that writes its switch diagnostics over the last pass's handed back reads as a
// pass that makes new ones, signal for signal and in order, also where the aircraft and so
// the signals a pass grades change between payloads.
TEST(XPlaneGoldenReplay, DiagnosticsWrittenOverTheLastPassReadAsNewOnes) {
  XPlaneTelemetryAdapter recycling(fixed_options());
  XPlaneTelemetryAdapter fresh(fixed_options());
  std::size_t passes = 0;
  for (const std::string_view fixture : {"xplane_payloads.jsonl", "xplane_coverage_payloads.jsonl"}) {
    for (const std::string& text : test::fixture_lines(fixture)) {
      const Json row = test::parse_json(text);
      const std::string profile = row.at("profile").get<std::string>();
      XPlaneNormalization written_over = recycling.normalize_with_diagnostics(row.at("payload"), profile);
      const XPlaneNormalization made = fresh.normalize_with_diagnostics(row.at("payload"), profile);
      ASSERT_EQ(written_over.diagnostics.keys(), made.diagnostics.keys()) << "pass " << passes;
      EXPECT_TRUE(std::equal(written_over.diagnostics.begin(), written_over.diagnostics.end(),
                             made.diagnostics.begin()))
          << "pass " << passes;
      recycling.recycle_diagnostics(std::move(written_over.diagnostics));
      ++passes;
    }
  }
  EXPECT_GT(passes, 8U);
}

}  // namespace
}  // namespace flyvane_v2::adapters
