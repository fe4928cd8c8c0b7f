// The capability matrix of a finished X-Plane sample read from the typed sample (its engine,
// spoiler and Tu-154 capability records member by member) equals the one read from the
// sample's written form, over the recorded payloads, whole and as the beacon evidence's part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "support/json.hpp"

namespace flyvane_v2::adapters {
namespace {

TEST(CapabilitySampleParity, TypedAndWrittenXPlaneSamplesGradeAlike) {
  XPlaneAdapterOptions options;
  options.profiles_dir = std::string(FLYVANE_SOURCE_DIR) + "/profiles";
  options.monotonic_clock = [] { return 1000.0; };
  XPlaneTelemetryAdapter adapter(options);
  const Json health = test::parse_json(
      R"({"beacon_on":{"state":"on","selected_source":"sim/cockpit2/switches/beacon_on","support":"supported",)"
      R"("confidence":"high"}})");
  const core::CapabilityMatrixPart part{{"beacon", "ground_speed", "on_ground", "wow", "spoilers", "engine_egt"},
                                        {"beacon_on_while_moving", "engine_shutdown_beacon"}};
  std::size_t rows = 0;
  for (const char* fixture : {"xplane_payloads.jsonl", "xplane_coverage_payloads.jsonl"}) {
    for (const std::string& text : test::fixture_lines(fixture)) {
      const Json row = test::parse_json(text);
      const std::string profile = row.at("profile").get<std::string>();
      const core::TelemetrySample sample = adapter.normalize_with_diagnostics(row.at("payload"), profile).sample;
      const Json written = sample.to_dict();
      core::CapabilityMatrixInputs inputs;
      inputs.profile_key = profile;
      inputs.simulator = "xplane";
      inputs.runtime_switch_health = &health;
      inputs.runtime_sample = &sample;
      const std::string typed = pyjson::dumps(core::build_capability_matrix(inputs).to_dict());
      const std::string typed_part = pyjson::dumps(core::build_capability_matrix_part(inputs, part));
      inputs.runtime_sample = &written;
      EXPECT_EQ(typed, pyjson::dumps(core::build_capability_matrix(inputs).to_dict())) << fixture << " " << rows;
      EXPECT_EQ(typed_part, pyjson::dumps(core::build_capability_matrix_part(inputs, part))) << fixture << " " << rows;
      ++rows;
    }
  }
  EXPECT_GT(rows, 10U);
}

}  // namespace
}  // namespace flyvane_v2::adapters
