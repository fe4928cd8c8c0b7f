/*
 * Runs tables of inputs through the functions that classify a simulator mode and turn it into a
 * source key, a label and a metadata text. The key resolved from mode, lock and selection in the
 * second test is the kind of value the third passes on together with the mode. Rows share no
 * state, so their order does not matter.
 */
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

#include <gtest/gtest.h>

namespace flyvane_v2::launcher {
namespace {

TEST(TelemetrySourceModes, ModeTestsTrimAndFoldCase) {
  struct Row {
    std::optional<std::string_view> mode;
    bool is_auto, msfs, xplane_udp, xplane;
  };
  // The X-Plane test is wider than the UDP one: "XPLANE-RREF" passes both, while "xpuipc" and
  // "xplane" pass the wider one alone.
  const Row rows[] = {
      {" MSFS2024 ", false, true, false, false}, {"msfs", false, true, false, false},
      {"Auto", true, false, false, false},       {"XPLANE-RREF", false, false, true, true},
      {"xpuipc", false, false, false, true},     {"xplane", false, false, false, true},
      {"", false, false, false, false},          {std::nullopt, false, false, false, false},
  };
  for (const Row& row : rows) {
    const std::string label(row.mode.value_or("<absent>"));
    EXPECT_EQ(is_auto_sim_mode(row.mode), row.is_auto) << label;
    EXPECT_EQ(is_msfs_mode(row.mode), row.msfs) << label;
    EXPECT_EQ(is_xplane_udp_mode(row.mode), row.xplane_udp) << label;
    EXPECT_EQ(is_xplane_mode(row.mode), row.xplane) << label;
  }
}

TEST(TelemetrySourceModes, SourceKeyLockWinsAndOnlyTheTwoKeysResolve) {
  using Key = std::optional<std::string>;
  struct Row {
    std::string_view mode;
    Key locked, selected, expected;
  };
  // An empty lock or one outside the two keys, such as "p3d", gives way to the selection. Outside
  // auto neither counts: "msfs2024" yields "msfs" although both say "xplane", and "xpuipc" yields
  // nothing.
  const Row rows[] = {
      {"auto", "Xplane ", "msfs", "xplane"},
      {"auto", "", "msfs", "msfs"},
      {"auto", "p3d", " MSFS", "msfs"},
      {"auto", "p3d", std::nullopt, std::nullopt},
      {"auto", std::nullopt, std::nullopt, std::nullopt},
      {"msfs2024", "xplane", "xplane", "msfs"},
      {"xplane-rref", std::nullopt, std::nullopt, "xplane"},
      {"xpuipc", "msfs", "msfs", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(current_source_key(row.mode, row.locked, row.selected), row.expected)
        << row.mode << " " << row.locked.value_or("-") << " " << row.selected.value_or("-");
  }
}

TEST(TelemetrySourceModes, LabelAndMetadataTextsFollowTheKeyThenTheMode) {
  using Key = std::optional<std::string>;
  struct Row {
    Key key;
    std::string_view mode, label, metadata;
  };
  // A key outranks the mode, so "msfs" under "xplane-rref" still reads as MSFS.
  const Row rows[] = {
      {"xplane", "auto", "X-Plane UDP", "launcher_udp_xplane"},
      {"msfs", "xplane-rref", "MSFS UDP", "launcher_udp_msfs"},
      // AUTO before a source is resolved: the label says so, the metadata falls through.
      {std::nullopt, "auto", "AUTO", "launcher_udp_msfs"},
      {std::nullopt, "xpuipc", "X-Plane", "launcher_xplane"},
      {std::nullopt, "p3d", "MSFS UDP", "launcher_udp_msfs"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(telemetry_source_label(row.key, row.mode), row.label) << row.mode;
    EXPECT_EQ(telemetry_metadata_source(row.key, row.mode), row.metadata) << row.mode;
  }
  EXPECT_EQ(source_key_in_capitals("xplane"), "XPLANE");
}

}  // namespace
}  // namespace flyvane_v2::launcher
