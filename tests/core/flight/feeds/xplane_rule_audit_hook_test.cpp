#include "flyvane_v2/core/flight/feeds/xplane_rule_audit_hook.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

std::size_t audit_lines(const std::filesystem::path& dir) {
  std::ifstream in(dir / "xplane_sop_audit.jsonl");
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

TEST(XPlaneRuleAuditGate, WritesChangedRecordsAndKeepsItsGateWhenTheFolderIsUnwritable) {
  test::TempDir dir;
  core::XPlaneRuleAuditGate gate;
  core::TelemetrySample sample("xplane", 10.0);
  sample.beacon_on = true;
  gate.record(sample, "taxi_out", "zibo", nullptr, nullptr, dir.path());
  ASSERT_TRUE(gate.last_signature());
  const std::string first_signature = *gate.last_signature();
  EXPECT_EQ(gate.last_ts(), 10.0);
  gate.record(sample, "taxi_out", "zibo", nullptr, nullptr, dir.path());  // the same record: not written
  EXPECT_EQ(audit_lines(dir.path()), 1U);

  // A folder that cannot be created: the failure names its error kind, the gate stays.
  const std::filesystem::path blocker = dir.path() / "not_a_folder";
  std::ofstream(blocker) << "x";
  sample.beacon_on = false;
  std::string kind;
  try {
    gate.record(sample, "", "", nullptr, nullptr, blocker / "config");
  } catch (const core::ObservedError& error) {
    kind = error.error().kind_name;
  }
  EXPECT_EQ(kind, "NotADirectoryError");
  EXPECT_EQ(gate.last_signature(), first_signature);
  EXPECT_EQ(gate.last_ts(), 10.0);

  // The next sample is judged against the last record that reached the file.
  gate.record(sample, "", "", nullptr, nullptr, dir.path());
  EXPECT_EQ(audit_lines(dir.path()), 2U);
  EXPECT_NE(gate.last_signature(), first_signature);
}

}  // namespace
}  // namespace flyvane_v2::launcher
