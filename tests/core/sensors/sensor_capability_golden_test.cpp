// Whole capability builds over recorded samples (the adapters' golden output, a PMDG 737 on
// MSFS and a Zibo 737 on X-Plane), pinned byte for byte in the shared writer's text: every
// record's key order, the runtime grading of each sensor, and no NaN token anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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

// The part a reader asks for is the whole document's entries, graded alike, for the
// recorded samples, a build without sample and a sample of another simulator (context gate).
TEST(CapabilityMatrixGolden, APartIsTheWholeDocumentsEntries) {
  const Json msfs = recorded_sample("golden/msfs_samples.jsonl", 10);
  const Json xplane = recorded_sample("golden/xplane_samples.jsonl", 5);
  const Json health = test::parse_json(
      R"({"beacon_on":{"state":"on","selected_source":"sim/cockpit2/switches/beacon_on","support":"supported",)"
      R"("confidence":"high"},"strobe_on":{"state":"on","support":"stale"}})");
  struct Case {
    const Json* sample;
    const char* profile;
    const char* simulator;
  };
  const Case cases[] = {{&msfs, "pmdg737", "msfs"}, {&xplane, "zibo", "xplane"}, {nullptr, "zibo", "xplane"},
                        {&msfs, "zibo", "xplane"}};
  const CapabilityMatrixPart part{{"wow", "beacon", "strobe_lights", "no_such_sensor"},
                                  {"engine_shutdown_beacon", "beacon_before_engine_start", "no_such_check"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    CapabilityMatrixInputs inputs;
    inputs.profile_key = c.profile;
    inputs.simulator = c.simulator;
    inputs.runtime_switch_health = &health;
    if (c.sample != nullptr) inputs.runtime_sample = c.sample;
    Json expected = build_capability_matrix(inputs).to_dict();
    for (const auto& [member, keys] : {std::pair{"sensors", &part.sensor_keys}, std::pair{"sop_dependencies", &part.check_keys}}) {
      Json kept = Json::object();
      for (const auto& [key, entry] : expected[member].items()) {
        if (std::find(keys->begin(), keys->end(), key) != keys->end()) kept[key] = entry;
      }
      expected[member] = std::move(kept);
    }
    ASSERT_EQ(expected["sensors"].size(), 3U);
    ASSERT_EQ(expected["sop_dependencies"].size(), 2U);
    // Equal texts: equal members in equal order.
    EXPECT_EQ(pyjson::dumps(build_capability_matrix_part(inputs, part)), pyjson::dumps(expected));
  }
}

// Builds through a declaration cache give the uncached documents, parts and summaries, byte
// for byte, while the profile, simulator, profile data and sample change under them: more
// combinations than the cache keeps, each asked again after others pushed it out, so a kept
// declaration that a build altered, or one found under the wrong key, shows.
TEST(CapabilityMatrixGolden, KeptDeclarationsGiveTheUncachedBuild) {
  const Json msfs = recorded_sample("golden/msfs_samples.jsonl", 10);
  const Json xplane = recorded_sample("golden/xplane_samples.jsonl", 5);
  const Json health = test::parse_json(
      R"({"beacon_on":{"state":"on","selected_source":"sim/cockpit2/switches/beacon_on","support":"supported",)"
      R"("confidence":"high"},"strobe_on":{"state":"on","support":"stale"}})");
  const Json overlay = test::parse_json(
      R"({"name":"zibo","metadata":{"support_level":"scaffold_only","xplane_overlay":{"signals":)"
      R"({"beacon_on":{"support":"unreliable","notes":["custom dataref"]}}}}})");
  const Json other_overlay = test::parse_json(R"({"name":"zibo","metadata":{"support_level":"full"}})");
  const Json identity = test::parse_json(R"({"simulator":"msfs","aircraft_family":"B737"})");
  struct Case {
    const Json* sample;
    const char* profile;  // nullptr: the identity's candidate
    const char* simulator;
    const Json* profile_data;
  };
  const Case cases[] = {
      {&msfs, "pmdg737", "msfs", nullptr},      {&xplane, "zibo", "xplane", nullptr},
      {nullptr, "zibo", "xplane", nullptr},     {&xplane, "zibo", "xplane", &overlay},
      {&xplane, "zibo", "xplane", &other_overlay}, {&msfs, "zibo", "msfs", nullptr},
      {&msfs, nullptr, nullptr, nullptr},       {nullptr, "felis742", "xplane", nullptr},
      {&xplane, "default", "unknown", nullptr},
  };
  const CapabilityMatrixPart part{{"wow", "beacon", "strobe_lights"}, {"engine_shutdown_beacon", "beacon_on_while_moving"}};
  CapabilityDeclarationCache declarations;
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(round) + " " + (c.profile != nullptr ? c.profile : "<identity>") + " " +
                   (c.profile_data == &overlay ? "overlay" : c.profile_data != nullptr ? "other overlay" : ""));
      CapabilityMatrixInputs inputs;
      if (c.profile != nullptr) inputs.profile_key = c.profile;
      if (c.simulator != nullptr) inputs.simulator = c.simulator;
      if (c.profile == nullptr) inputs.identity = &identity;
      inputs.profile_data = c.profile_data;
      inputs.runtime_switch_health = &health;
      if (c.sample != nullptr) inputs.runtime_sample = c.sample;
      const AircraftCapabilityMatrix uncached = build_capability_matrix(inputs);
      const AircraftCapabilityMatrix cached = build_capability_matrix(inputs, declarations);
      EXPECT_EQ(pyjson::dumps(cached.to_dict()), pyjson::dumps(uncached.to_dict()));
      EXPECT_EQ(pyjson::dumps(summarize_capability_matrix(cached)),
                pyjson::dumps(summarize_capability_matrix(uncached.to_dict())));
      EXPECT_EQ(pyjson::dumps(build_capability_matrix_part(inputs, part, declarations)),
                pyjson::dumps(build_capability_matrix_part(inputs, part)));
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::core
