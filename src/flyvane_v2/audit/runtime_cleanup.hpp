// Removal of whole sensor-audit session folders from a spool root: the delivered ones, and
// on opt-out the undelivered ones. No lock, no state; each returns how many it removed and
// throws std::filesystem::filesystem_error for a failure it does not absorb.
#pragma once

#include <cstdint>
#include <filesystem>

namespace flyvane_v2::audit {

// Folders whose session record, every chunk and finish are acknowledged and whose local
// analysis is not running.
[[nodiscard]] std::int64_t cleanup_acknowledged_sessions(const std::filesystem::path& spool_root);
// Privacy-safe opt-out cleanup limited to UUID audit session directories.
[[nodiscard]] std::int64_t discard_unacknowledged_sessions(const std::filesystem::path& spool_root);

}  // namespace flyvane_v2::audit
