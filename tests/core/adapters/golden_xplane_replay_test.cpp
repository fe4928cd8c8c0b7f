// The X-Plane adapter's finished samples over the recorded payloads, pinned byte for byte:
// any change to how evidence is built or written shows here first.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace flyvane_v2::adapters
