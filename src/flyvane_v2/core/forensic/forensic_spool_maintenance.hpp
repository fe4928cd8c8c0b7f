// Keeps the forensic spool root ("forensic_pending" in the configuration directory) small
// and inside its retention: rows older than 30 days are expired in every owned spool
// database, live or not (so they also age out after consent or the key changed), and
// idle, empty owned databases are reclaimed. The retention thread runs this and the local
// diagnostic calendar expiry at once and then hourly. Nothing here logs or shows anything.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core::forensic_delivery {

inline constexpr std::string_view SPOOL_ROOT_NAME = "forensic_pending";
inline constexpr std::string_view SPOOL_ALLOCATION_LOCK = ".allocation.lock";
inline constexpr std::string_view RETENTION_THREAD_NAME = "flyvane_forensic_retention";
inline constexpr double RETENTION_PERIOD_SEC = 3600.0;
inline constexpr std::size_t MAINTAIN_ROOT_ENTRIES = 64;

struct SpoolMaintenanceCounters {
  std::int64_t checked = 0;
  std::int64_t expired = 0;
  std::int64_t skipped = 0;
  std::int64_t reclaimed = 0;
  [[nodiscard]] Json to_dict() const;  // {"checked", "expired", "skipped", "reclaimed"}
  bool operator==(const SpoolMaintenanceCounters&) const = default;
};

// Whether a name is a spool database's: 64 lower-case hex digits and ".sqlite".
[[nodiscard]] bool is_spool_file_name(std::string_view name) noexcept;

// One pass over a spool root at wall time `now_epoch`: expiry, and with `reclaim` the
// deletion of owned, idle (spool lease obtained), empty databases. The caller holds the
// root's allocation lease. Errors of one spool are counted; a listing error, a lock file
// that is a link, or a failed lease release or lock-file removal ends the pass.
[[nodiscard]] Result<SpoolMaintenanceCounters> maintain_root(const std::filesystem::path& root, double now_epoch,
                                                             bool reclaim = false);

// A whole run for `config_dir` under the root's allocation lease: an expiry pass, then a
// reclaim pass whose "reclaimed" replaces the run's. All-zero for a missing or linked root.
[[nodiscard]] Result<SpoolMaintenanceCounters> maintain_owned_spools(const std::filesystem::path& config_dir,
                                                                     std::optional<double> now_epoch = std::nullopt);

// The retention thread's stop signal: set from any thread; the thread waits on it.
class RetentionStop {
 public:
  void set();
  [[nodiscard]] bool is_set() const;
  // True once the retention thread has ended.
  [[nodiscard]] bool finished() const;
  // Waits until set or `timeout_sec` passed; answers is_set().
  bool wait_for(double timeout_sec);
  // Waits until the thread has ended, at most `timeout_sec`; answers finished().
  bool wait_finished(double timeout_sec);
  void mark_finished();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
  bool finished_ = false;
};

// Starts the daemon retention thread for `config_dir` and returns its stop signal at once.
// Each round runs maintain_owned_spools, then the local diagnostic expiry; every error is
// caught at the round's boundary and the next round comes `period_sec` later.
[[nodiscard]] std::shared_ptr<RetentionStop> start_maintenance(const std::filesystem::path& config_dir,
                                                               double period_sec = RETENTION_PERIOD_SEC);

}  // namespace flyvane_v2::core::forensic_delivery
