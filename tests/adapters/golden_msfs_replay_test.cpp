// The MSFS adapter's finished samples over the recorded packets, pinned byte for byte:
// any change to how evidence is built or written shows here first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/golden_replay.hpp"
#include "flyvane_v2/adapters/msfs.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/json.hpp"

namespace flyvane_v2::adapters {
namespace {

MSFSAdapterOptions fixed_options() {
  MSFSAdapterOptions options;
  options.profiles_dir = std::string(FLYVANE_SOURCE_DIR) + "/profiles";
  options.monotonic_clock = [] { return 1000.0; };
  return options;
}

// The takeoff and landing recording (PMDG 737 first half, Fenix second half, as the
// benchmark replays it), then one packet per add-on family and evidence source the
// recording does not reach, each with the profile named in its row.
TEST(MSFSGoldenReplay, FinishedSamplesMatchTheGoldenFile) {
  const core::ProfileLoader loader(std::string(FLYVANE_SOURCE_DIR) + "/profiles");
  const core::AircraftProfile pmdg737 = loader.load_profile("pmdg737");
  const core::AircraftProfile fenix = loader.load_profile("fenix");
  std::vector<std::string> lines;

  MSFSTelemetryAdapter recording(fixed_options());
  const std::vector<std::string> packets = test::fixture_lines("msfs_packets.jsonl");
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Json packet = test::parse_json(packets[i]);
    const auto& profile = i < packets.size() / 2 ? pmdg737 : fenix;
    lines.push_back(test::golden_line(recording.normalize_with_diagnostics(packet, profile).sample));
  }

  MSFSTelemetryAdapter families(fixed_options());
  for (const std::string& text : test::fixture_lines("msfs_coverage_packets.jsonl")) {
    const Json row = test::parse_json(text);
    const std::string profile = row.at("profile").get<std::string>();
    lines.push_back(
        test::golden_line(families.normalize_with_diagnostics(row.at("packet"), profile).sample));
  }
  test::expect_golden("msfs_samples.jsonl", lines);
}

}  // namespace
}  // namespace flyvane_v2::adapters
