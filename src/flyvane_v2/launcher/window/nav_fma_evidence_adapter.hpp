// The window's NAV/FMA evidence recorder over the real recorder of the audit package, and
// the start of the shutdown thread that closes a recorder when the window goes away.
#pragma once

#include <memory>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/launcher/window/sensor_audit.hpp"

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

// One non-daemon "flyvane_nav_shutdown" thread running the recorder's bounded close; the
// process keeps it (and so waits at most that close) until exit.
[[nodiscard]] NamedThread start_nav_evidence_shutdown_thread(std::shared_ptr<NavFmaEvidence> recorder);

}  // namespace flyvane_v2::launcher
