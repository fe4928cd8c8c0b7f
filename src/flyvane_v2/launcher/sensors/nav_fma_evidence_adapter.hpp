// The window's NAV/FMA evidence recorder over the real recorder of the audit package, and
// the start of the shutdown thread that closes a recorder when the window goes away.
#pragma once

#include <memory>

#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"

namespace flyvane_v2::audit::nav_evidence {
class NavFmaEvidence;
}

namespace flyvane_v2::launcher {

// Builds the real recorder for `config`: privacy-managed as the window asks, and with no
// inner runtime unless `inner_runtime_allowed` (the window never allows it), so the evidence
// stays local. Throws what the recorder's construction throws.
[[nodiscard]] std::shared_ptr<NavFmaEvidence> make_nav_fma_evidence(const NavFmaEvidenceConfig& config);

// The audit recorder behind a window recorder built by make_nav_fma_evidence; null otherwise.
[[nodiscard]] std::shared_ptr<audit::nav_evidence::NavFmaEvidence> audit_recorder(const NavFmaEvidence& recorder);

// The recorder's close waits at most this long for its worker; the exit joiner waits for the
// close a little longer than that.
inline constexpr double NAV_EVIDENCE_CLOSE_TIMEOUT_SEC = 3.0;
inline constexpr double NAV_EVIDENCE_SHUTDOWN_BOUND_SEC = 3.5;

// Starts the recorder's bounded close on a "flyvane_nav_shutdown" thread of `joiner`, which
// waits for it before the process ends (a null recorder starts nothing).
void start_nav_evidence_shutdown(ExitJoiner& joiner, std::shared_ptr<NavFmaEvidence> recorder);

}  // namespace flyvane_v2::launcher
