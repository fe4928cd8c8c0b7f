// The capability overlay reads a finished sample in place: plain evidence is borrowed,
// numbers and truths take no block, and the records it reads are written member by member,
// each member once a build, never whole. Counted with the benchmark programs' allocation
// counter over the recorded MSFS packets and X-Plane payloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"
#include "support/json.hpp"

namespace flyvane_v2::adapters {
namespace {

namespace sc = core::sensor_capabilities;

struct Recorded {
  core::TelemetrySample sample;
  std::string simulator;
};

std::vector<Recorded> recorded_samples() {
  std::vector<Recorded> out;
  MSFSAdapterOptions msfs_options;
  msfs_options.profiles_dir = std::string(FLYVANE_SOURCE_DIR) + "/profiles";
  msfs_options.monotonic_clock = [] { return 1000.0; };
  MSFSTelemetryAdapter msfs(msfs_options);
  const core::AircraftProfile pmdg737 =
      core::ProfileLoader(std::string(FLYVANE_SOURCE_DIR) + "/profiles").load_profile("pmdg737");
  const std::vector<std::string> packets = test::fixture_lines("msfs_packets.jsonl");
  for (std::size_t i = 0; i < packets.size(); i += 5) {
    out.push_back({msfs.normalize_with_diagnostics(test::parse_json(packets[i]), pmdg737).sample, "msfs"});
  }
  XPlaneAdapterOptions xplane_options;
  xplane_options.profiles_dir = msfs_options.profiles_dir;
  xplane_options.monotonic_clock = [] { return 1000.0; };
  XPlaneTelemetryAdapter xplane(xplane_options);
  for (const char* fixture : {"xplane_payloads.jsonl", "xplane_coverage_payloads.jsonl"}) {
    for (const std::string& text : test::fixture_lines(fixture)) {
      const Json row = test::parse_json(text);
      const std::string profile = row.at("profile").get<std::string>();
      out.push_back({xplane.normalize_with_diagnostics(row.at("payload"), profile).sample, "xplane"});
    }
  }
  return out;
}

// The allocations of one runtime overlay over the simulator's base map.
std::uint64_t overlay_allocations(core::CapabilitySample sample, std::string_view simulator) {
  core::SensorCapabilityMap sensors = sc::base_sensor_map(simulator);
  const Json context = test::parse_json(R"({"valid":true,"limitation_reason":null})");
  const std::uint64_t before = flyvane_bench::allocations();
  {
    sc::SampleReader reader(sample);
    sc::apply_runtime_observations(sensors, reader, context);
  }
  return flyvane_bench::allocations() - before;
}

// The allocations of reading every common evidence row the overlay may read.
std::uint64_t common_row_allocations(const core::TelemetrySample& sample) {
  sc::SampleReader reader(&sample);
  const std::uint64_t before = flyvane_bench::allocations();
  for (const auto& [sensor, names] : sc::registry().common_evidence_keys) {
    for (const std::string& name : names) (void)reader.common_row(name);
  }
  return flyvane_bench::allocations() - before;
}

// What the overlay would pay to write the records it reads whole.
std::uint64_t whole_record_allocations(const core::TelemetrySample& sample) {
  const std::uint64_t before = flyvane_bench::allocations();
  for (const core::Evidence* field : {&sample.engine_state_evidence, &sample.engine_sensor_evidence,
                                      &sample.spoiler_sensor_evidence, &sample.aircraft_capabilities}) {
    if (field->json() == nullptr) (void)field->to_json();
  }
  return flyvane_bench::allocations() - before;
}

// Over its written form the overlay's reads are all borrowed. Over the typed sample it also
// writes the common evidence rows it reads (a sensor contract as the members read), the
// sample's own texts and lists, and the record members it asks for: fewer blocks than the
// engine, spoiler and capability records written whole.
TEST(CapabilitySampleReads, TheOverlayWritesNoRecordWhole) {
  const std::vector<Recorded> samples = recorded_samples();
  ASSERT_GT(samples.size(), 10U);
  (void)overlay_allocations(&samples.front().sample, samples.front().simulator);  // the tables, once
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const Recorded& recorded = samples[i];
    const Json written = recorded.sample.to_dict();
    const std::uint64_t typed = overlay_allocations(&recorded.sample, recorded.simulator);
    const std::uint64_t borrowed = overlay_allocations(&written, recorded.simulator);
    const std::uint64_t rows = common_row_allocations(recorded.sample);
    const std::uint64_t whole = whole_record_allocations(recorded.sample);
    ASSERT_GT(whole, 0U);
    ASSERT_GE(typed, borrowed + rows);
    EXPECT_LT(typed - borrowed - rows, whole)
        << "typed " << typed << ", written " << borrowed << ", rows " << rows << ", whole records " << whole;
  }
}

TEST(CapabilitySampleReads, FieldsAreBorrowedOrWrittenOnceIntoTheReader) {
  core::TelemetrySample sample = recorded_samples().front().sample;
  ASSERT_NE(sample.engine_sensor_evidence.get<core::EngineSensorEvidence>(), nullptr);
  sample.field_freshness = test::parse_json(R"({"gs_kts":{"fresh":true,"source":"msfs.ground_speed"}})");
  sc::SampleReader reader(&sample);
  // A plain mapping is the sample's own.
  EXPECT_EQ(&reader.value("field_freshness"), sample.field_freshness.json());
  std::uint64_t before = flyvane_bench::allocations();
  // Numbers, truths and unset fields take no block.
  for (const char* field : {"gs_kts", "on_ground", "engine_count", "track_age_ms", "no_such_field"}) {
    (void)reader.value(field);
  }
  EXPECT_EQ(flyvane_bench::allocations() - before, 0U);
  // A record member is written once; asked again it is the same value, with no block.
  const Json& flow = reader.member("engine_sensor_evidence", "fuel_flow");
  EXPECT_TRUE(flow.is_object());
  EXPECT_EQ(flow, sample.engine_sensor_evidence.to_json().at("fuel_flow"));
  before = flyvane_bench::allocations();
  EXPECT_EQ(&reader.member("engine_sensor_evidence", "fuel_flow"), &flow);
  EXPECT_TRUE(reader.object("engine_sensor_evidence"));
  EXPECT_EQ(flyvane_bench::allocations() - before, 0U);
}

}  // namespace
}  // namespace flyvane_v2::adapters
