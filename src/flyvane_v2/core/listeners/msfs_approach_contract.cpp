/*
 * Answers false for every sample without reading any of it.
 */
#include "flyvane_v2/core/listeners/msfs_approach_contract.hpp"

namespace flyvane_v2::core {

bool declares_terminal_clock(const TelemetrySample& /*sample*/) { return false; }

}  // namespace flyvane_v2::core
