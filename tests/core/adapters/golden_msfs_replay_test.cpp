// The MSFS adapter's finished samples over the recorded packets, pinned byte for byte:
// any change to how evidence is built or written shows here first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/golden_replay.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/family.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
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

// The listener hands on the family hint it has worked out: the pass given the hint the
// packet shows finishes every sample as the pass that works it out itself.
TEST(MSFSGoldenReplay, PassGivenThePacketsFamilyHintFinishesTheSameSamples) {
  std::vector<std::string> lines;
  MSFSTelemetryAdapter adapter(fixed_options());
  const auto normalize = [&](const Json& packet, const ProfileArgument& profile) {
    const CaselessIndex index = packet_index(packet);
    const std::string_view hint = detect_runtime_aircraft_family_hint(PacketLookup(index));
    lines.push_back(test::golden_line(adapter.normalize_with_diagnostics(packet, profile, hint).sample));
  };
  const core::ProfileLoader loader(std::string(FLYVANE_SOURCE_DIR) + "/profiles");
  const core::AircraftProfile pmdg737 = loader.load_profile("pmdg737");
  const core::AircraftProfile fenix = loader.load_profile("fenix");
  const std::vector<std::string> packets = test::fixture_lines("msfs_packets.jsonl");
  for (std::size_t i = 0; i < packets.size(); ++i) {
    normalize(test::parse_json(packets[i]), i < packets.size() / 2 ? pmdg737 : fenix);
  }
  MSFSTelemetryAdapter families(fixed_options());
  for (const std::string& text : test::fixture_lines("msfs_coverage_packets.jsonl")) {
    const Json row = test::parse_json(text);
    const CaselessIndex index = packet_index(row.at("packet"));
    const std::string_view hint = detect_runtime_aircraft_family_hint(PacketLookup(index));
    const std::string profile = row.at("profile").get<std::string>();
    lines.push_back(test::golden_line(families.normalize_with_diagnostics(row.at("packet"), profile, hint).sample));
  }
  test::expect_golden("msfs_samples.jsonl", lines);
}

// A pass that writes its switch diagnostics over the last pass's handed back reads as a
// pass that makes new ones, signal for signal and in order, and finishes the same sample,
// also where the aircraft and so the signals a pass grades change between packets and come
// back: the recording (PMDG 737, then Fenix), every add-on family's packet, the recording's
// start again.
TEST(MSFSGoldenReplay, DiagnosticsWrittenOverTheLastPassReadAsNewOnes) {
  const core::ProfileLoader loader(std::string(FLYVANE_SOURCE_DIR) + "/profiles");
  const core::AircraftProfile pmdg737 = loader.load_profile("pmdg737");
  const core::AircraftProfile fenix = loader.load_profile("fenix");
  // The profile as a loaded record or by name (an argument only views it).
  struct Row {
    Json packet;
    const core::AircraftProfile* record = nullptr;
    std::string name{};
    [[nodiscard]] ProfileArgument profile() const { return record != nullptr ? ProfileArgument(*record) : ProfileArgument(name); }
  };
  std::vector<Row> rows;
  const std::vector<std::string> packets = test::fixture_lines("msfs_packets.jsonl");
  for (std::size_t i = 0; i < packets.size(); ++i) {
    rows.push_back({test::parse_json(packets[i]), i < packets.size() / 2 ? &pmdg737 : &fenix});
  }
  for (const std::string& text : test::fixture_lines("msfs_coverage_packets.jsonl")) {
    const Json row = test::parse_json(text);
    rows.push_back({row.at("packet"), nullptr, row.at("profile").get<std::string>()});
  }
  for (std::size_t i = 0; i < 4 && i < packets.size(); ++i) rows.push_back({test::parse_json(packets[i]), &pmdg737});

  MSFSTelemetryAdapter recycling(fixed_options());
  MSFSTelemetryAdapter fresh(fixed_options());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    MSFSNormalization written_over = recycling.normalize_with_diagnostics(rows[i].packet, rows[i].profile());
    const MSFSNormalization made = fresh.normalize_with_diagnostics(rows[i].packet, rows[i].profile());
    ASSERT_EQ(written_over.diagnostics.keys(), made.diagnostics.keys());
    EXPECT_TRUE(std::equal(written_over.diagnostics.begin(), written_over.diagnostics.end(), made.diagnostics.begin()));
    EXPECT_EQ(test::compact_text(switch_diagnostics_map(written_over.diagnostics)),
              test::compact_text(switch_diagnostics_map(made.diagnostics)));
    EXPECT_EQ(test::golden_line(written_over.sample), test::golden_line(made.sample));
    recycling.recycle_diagnostics(std::move(written_over.diagnostics));
  }
  EXPECT_GT(rows.size(), 8U);
}

}  // namespace
}  // namespace flyvane_v2::adapters
