// Whole capability builds over recorded samples (the adapters' golden output, a PMDG 737 on
// MSFS and a Zibo 737 on X-Plane), pinned byte for byte in the shared writer's text: every
// record's key order, the runtime grading of each sensor, and no NaN token anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/adapters/golden_replay.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

// The recorded sample at `index` of a golden replay file, in its written (mapping) form.
Json recorded_sample(std::string_view file, std::size_t index) {
  const std::vector<std::string> lines = test::fixture_lines(file);
  return test::parse_json(lines.at(index));
}

TEST(CapabilityMatrixGolden, RecordedSamplesThroughTheWholeBuild) {
  struct Case {
    const char* file;
    std::size_t index;
    const char* profile;
    const char* switch_health;
  };
  const Case cases[] = {
      {"golden/msfs_samples.jsonl", 10, "pmdg737", "{}"},
      {"golden/xplane_samples.jsonl", 5, "zibo",
       R"({"beacon_on":{"state":"on","selected_source":"sim/cockpit2/switches/beacon_on","support":"supported",)"
       R"("confidence":"high","reason":"generic_dataref"},"transponder_mode":{"state":"unknown","support":"missing",)"
       R"("confidence":"none"}})"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Json sample = recorded_sample(c.file, c.index);
    const Json health = test::parse_json(c.switch_health);
    CapabilityMatrixInputs inputs;
    inputs.profile_key = c.profile;
    inputs.simulator = sample.at("sim").get<std::string>();
    inputs.runtime_switch_health = &health;
    inputs.runtime_sample = &sample;
    const std::string text = pyjson::dumps(build_capability_matrix(inputs).to_dict());
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(text.find("Infinity"), std::string::npos);
    lines.push_back(text);
  }
  test::expect_golden("sensor_capability_matrices.jsonl", lines);
}

}  // namespace
}  // namespace flyvane_v2::core
