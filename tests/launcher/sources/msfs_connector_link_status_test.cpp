/*
 * Tables of inputs and expected answers pin the rules that decide what the launcher does and shows
 * about its link to the MSFS connector. The cases cover the target address, whether the listener's
 * stream counts as healthy, whether a connector is started unasked, and the headline and text
 * shown. Stream health is one input of the start decision, and the launch result text is an input
 * of the status rows. Times are passed in as plain numbers, so no case waits.
 */
#include "flyvane_v2/launcher/sources/msfs_connector_link_status.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"

namespace flyvane_v2::launcher {
namespace {

TEST(ConnectorLinkDecisions, TargetHostAndStreamHealth) {
  for (const char* wildcard : {" 0.0.0.0 ", "", "  ", "*", "::"}) {
    EXPECT_EQ(resolve_connector_target_host(wildcard), "127.0.0.1") << wildcard;
  }
  for (const char* kept : {"192.168.1.20", "::1", "localhost", "Sim-PC"}) {
    EXPECT_EQ(resolve_connector_target_host(kept), kept);
  }
  struct Row {
    ListenerStreamReport report;
    bool healthy;
  };
  // A stated freshness outranks the age: "fresh" passes at 99.0 and "stale" fails at 0.1. Without
  // a state the age decides, with 3.0 still healthy and 3.01 not, and a missing age passes. Either
  // leading flag being false fails the report.
  const Row rows[] = {
      {{true, true, "stale", 0.1}, false},
      {{true, true, "fresh", 99.0}, true},
      {{true, true, std::nullopt, std::nullopt}, true},
      {{true, true, std::nullopt, 3.0}, true},
      {{true, true, std::nullopt, 3.01}, false},
      {{false, true, "fresh", 0.0}, false},
      {{true, false, "fresh", 0.0}, false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(is_listener_stream_healthy(rows[i].report), rows[i].healthy) << i;
  }
  core::MSFSUdpListenerStatus status;
  status.running = true;
  status.has_sample = true;
  status.freshness_state = "stale";
  EXPECT_FALSE(is_listener_stream_healthy(stream_report_of(status)));
}

TEST(ConnectorLinkDecisions, AutoStartPolicy) {
  // The baseline starts a connector, so each later refusal proves that the one input it changes is
  // enough to block the start.
  const AutoStartInputs all{true, "msfs2024", true, false, false, false};
  EXPECT_TRUE(should_auto_start_connector(all));
  auto with = [&](auto change) {
    AutoStartInputs inputs = all;
    change(inputs);
    return should_auto_start_connector(inputs);
  };
  EXPECT_TRUE(with([](AutoStartInputs& i) { i.sim_mode = " AUTO "; }));
  EXPECT_FALSE(with([](AutoStartInputs& i) { i.sim_mode = "MSFS2024"; }));
  EXPECT_FALSE(with([](AutoStartInputs& i) { i.sim_mode = "xplane-rref"; }));
  EXPECT_FALSE(with([](AutoStartInputs& i) { i.auto_enabled = false; }));
  EXPECT_FALSE(with([](AutoStartInputs& i) { i.connector_found = false; }));
  EXPECT_FALSE(with([](AutoStartInputs& i) { i.listener_stream_healthy = true; }));
  EXPECT_FALSE(with([](AutoStartInputs& i) { i.connector_running = true; }));
  EXPECT_FALSE(with([](AutoStartInputs& i) { i.alternate_source_healthy = true; }));
}

TEST(ConnectorLinkDecisions, LinkStatusRows) {
  struct Row {
    LinkStatusInputs inputs;
    const char* headline;
    const char* subtext;
  };
  // Arriving telemetry wins over the mode, which is why the first row is live under xplane-rref.
  // In MSFS mode a failure text wins over the running flag, as in the fourth row.
  const Row rows[] = {
      {{"xplane-rref", false, false, true, ""}, "Live stream active", "MSFS UDP telemetry is arriving."},
      {{" Auto", true, true, false, ""}, "AUTO probe standby", "AUTO mode is probing MSFS and X-Plane."},
      {{"xplane-rref", true, true, false, ""}, "MSFS mode inactive", "Selected simulator mode is not MSFS."},
      {{"msfs2024", true, true, false, " Failed to start x64 "}, "Start failed", "Failed to start x64"},
      {{"msfs2024", true, false, false, "Both connectors failed: x64: a; x86: b"}, "Start failed",
       "Both connectors failed: x64: a; x86: b"},
      {{"msfs2024", true, true, false, "not attempted"}, "Waiting for data", "Connector started. Waiting for UDP telemetry."},
      {{"msfs2024", true, false, false, "Using x86"}, "Waiting for data", "Start attempted. Waiting for UDP telemetry."},
      {{"msfs2024", true, false, false, "not attempted"}, "Connector ready", "Bundled connector found. Start it if needed."},
      {{"msfs2024", false, false, false, "Connector not found"}, "No connector found",
       "Bundled connector is missing. For split-PC setups, run the connector on the MSFS machine."},
      {{"msfs2024", false, false, false, "not attempted"}, "Remote setup likely",
       "For split-PC setups, run the connector on the MSFS machine."},
  };
  for (const auto& row : rows) {
    const auto [headline, subtext] = derive_msfs_link_status(row.inputs);
    EXPECT_EQ(headline, row.headline) << row.inputs.last_launch_result;
    EXPECT_EQ(subtext, row.subtext) << row.inputs.last_launch_result;
  }
}

TEST(ConnectorLinkDecisions, EndpointWaitAndLaunchText) {
  // Only ten seconds have passed here, yet a start of 0.0 means no wait is on. From a start of
  // 100.0 the wait still holds after 59.9 seconds and has ended at 60.
  EXPECT_FALSE(is_connector_endpoint_ownership_waiting("endpoint_already_owned", 0.0, 10.0));
  EXPECT_TRUE(is_connector_endpoint_ownership_waiting("endpoint_already_owned", 100.0, 159.9));
  EXPECT_FALSE(is_connector_endpoint_ownership_waiting("endpoint_already_owned", 100.0, 160.0));
  EXPECT_FALSE(is_connector_endpoint_ownership_waiting("streaming", 100.0, 101.0));
  EXPECT_EQ(normalized_launch_result("   "), "not attempted");
  EXPECT_EQ(normalized_launch_result(" Using x64 "), "Using x64");
}

}  // namespace
}  // namespace flyvane_v2::launcher
