// Local, per-flight passive diagnostic sessions under the configuration directory's
// "passive_nav" folder: the allocation lease that serialises changes to the set of
// sessions, the reservation of a new policy-owned session (evicting the earliest-expiring
// owned ones so at most 3 remain), and the calendar expiry. Only sessions this module
// tagged are ever deleted; foreign entries, untagged or other-policy sessions and links are
// left alone, and a session whose writer holds its lease is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/forensic/forensic_locks.hpp"

namespace flyvane_v2::core::local_diagnostic_privacy {

inline constexpr std::string_view POLICY = "forensic_privacy_v1_30_90";
inline constexpr std::string_view SUMMARY = "sensor_audit_lifecycle_summary.json";
inline constexpr std::string_view ROOT_NAME = "passive_nav";
inline constexpr std::string_view ALLOCATION_LOCK = ".privacy-allocation.lock";
inline constexpr std::string_view SESSION_LOCK = ".privacy.lock";
inline constexpr double LOCAL_RAW_LIFETIME_SEC = 2592000.0;  // 30 days
inline constexpr std::size_t MAX_SUMMARY_BYTES = 16384;
inline constexpr std::size_t MAX_ROOT_ENTRIES = 64;
inline constexpr std::size_t MAX_SESSION_ENTRIES = 16;
inline constexpr std::size_t MAX_MANAGED_SESSIONS = 3;

using Lease = forensic_locks::Lease;

// The held allocation lease of `root` (made with its parents when missing). ValueError
// "diagnostic root symlink" for a link; an OSError when the folder cannot be made or the
// lease is held elsewhere.
[[nodiscard]] Result<std::unique_ptr<Lease>> allocation(const std::filesystem::path& root);

// Makes `session` (a direct child of `root` named by 24 lower-case hex digits) with a
// summary that tags it policy-owned for LOCAL_RAW_LIFETIME_SEC from `now_epoch`, and returns
// its held session lease. The caller holds the allocation lease throughout.
[[nodiscard]] Result<std::unique_ptr<Lease>> reserve(const std::filesystem::path& root,
                                                     const std::filesystem::path& session, double now_epoch);

struct MaintenanceCounters {
  std::int64_t checked = 0;
  std::int64_t expired = 0;
  std::int64_t skipped = 0;
  [[nodiscard]] Json to_dict() const;  // {"checked", "expired", "skipped"}
  bool operator==(const MaintenanceCounters&) const = default;
};

// Deletes the owned sessions of <config_dir>/passive_nav whose expiry lies before
// `now_epoch` (the wall clock when unset). Fails only when the allocation lease cannot be
// taken or the root cannot be listed; every other trouble counts as "skipped".
[[nodiscard]] Result<MaintenanceCounters> maintain(const std::filesystem::path& config_dir,
                                                   std::optional<double> now_epoch = std::nullopt);

namespace detail {
// The names of a folder in the file system's own order, at most `limit` ("." and ".." left
// out); the OSError of the listing otherwise. Spool maintenance lists its root with it too.
[[nodiscard]] Result<std::vector<std::string>> list_names(const std::filesystem::path& dir,
                                                          std::size_t limit = SIZE_MAX);
}  // namespace detail

}  // namespace flyvane_v2::core::local_diagnostic_privacy
