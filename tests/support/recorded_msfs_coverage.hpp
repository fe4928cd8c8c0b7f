// A coverage configuration of the size the coverage members have: the canonical inventory
// with 45 sources read from the recorded PMDG 737 packets of tests/fixtures/msfs_packets.jsonl
// (SimConnect variables and the adapter's sample fields). Tests check that it is accepted and
// reads those packets; the coverage benchmarks record the same packets through it.
#pragma once

#include "flyvane_v2/core/coverage/aircraft_profile_coverage_common.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::test {

inline constexpr std::string_view RECORDED_MSFS_COVERAGE_PROFILE = "recorded_msfs";
inline constexpr std::string_view RECORDED_MSFS_COVERAGE_VARIANT = "b738";

// The 45 sources, keyed by canonical name.
[[nodiscard]] core::SensorSourceTable recorded_msfs_coverage_sources();

// Profile "recorded_msfs", every packet of variant "b738"; 151 definitions, 45 of them sourced.
[[nodiscard]] core::ProfileCoverageConfig recorded_msfs_coverage_config();

}  // namespace flyvane_v2::test
