// The capability matrix of a finished MSFS sample read field by field from the typed sample
// equals the one read from the sample's written form, over the recorded packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "support/json.hpp"

namespace flyvane_v2::adapters {
namespace {

// One inputs object serves both builds and only runtime_sample changes between them, so a
// difference in the text can come only from how the sample is read.
TEST(CapabilitySampleParity, TypedAndWrittenSamplesGradeAlike) {
  MSFSAdapterOptions options;
  options.profiles_dir = std::string(FLYVANE_SOURCE_DIR) + "/profiles";
  // A fixed clock gives the adapter the same time on each run, so the graded samples do not depend
  // on when the test runs.
  options.monotonic_clock = [] { return 1000.0; };
  MSFSTelemetryAdapter adapter(options);
  const core::ProfileLoader loader(std::string(FLYVANE_SOURCE_DIR) + "/profiles");
  const core::AircraftProfile pmdg737 = loader.load_profile("pmdg737");
  const Json health = test::parse_json(R"({"beacon_on":{"state":"on","source":"generic","support":"supported","confidence":"high"}})");
  const std::vector<std::string> packets = test::fixture_lines("msfs_packets.jsonl");
  ASSERT_FALSE(packets.empty());
  // Takes packets 0, 7, 14 and so on; the check above guarantees at least packet 0 is compared.
  for (std::size_t i = 0; i < packets.size(); i += 7) {
    const core::TelemetrySample sample = adapter.normalize_with_diagnostics(test::parse_json(packets[i]), pmdg737).sample;
    const Json written = sample.to_dict();
    core::CapabilityMatrixInputs inputs;
    inputs.profile_key = "pmdg737";
    inputs.simulator = "msfs";
    inputs.runtime_switch_health = &health;
    // The inputs hold addresses, so health, sample and written must outlive the builds that read
    // them.
    inputs.runtime_sample = &sample;
    const std::string typed = pyjson::dumps(core::build_capability_matrix(inputs).to_dict());
    inputs.runtime_sample = &written;
    EXPECT_EQ(typed, pyjson::dumps(core::build_capability_matrix(inputs).to_dict())) << "packet " << i;
  }
}

}  // namespace
}  // namespace flyvane_v2::adapters
