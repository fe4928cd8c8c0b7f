// Records about the periodic callbacks go to a bounded log (periodic_tasks.log), one
// ASCII JSON object per line with the keys "ts", "event", "task", "duration_ms",
// "extra". Trouble is always written; the routine started/finished records only while
// tracing is on; slow-run records of one task at least the throttle interval apart.
// Called from the main window's UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "flyvane_v2/core/app/bounded_logs.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

inline constexpr std::int64_t PERIODIC_TASK_LOG_MAX_BYTES = 2097152;
inline constexpr std::int64_t PERIODIC_TASK_LOG_BACKUPS = 2;
inline constexpr double PERIODIC_TASK_SLOW_LOG_THROTTLE_SEC = 30.0;
inline constexpr std::string_view PERIODIC_TASK_TRACE_ENV = "FLYVANE_PERIODIC_TASK_TRACE";
inline constexpr BoundedLogPolicy PERIODIC_TASK_LOG_POLICY{.max_bytes = PERIODIC_TASK_LOG_MAX_BYTES,
                                                           .backup_count = PERIODIC_TASK_LOG_BACKUPS};

inline constexpr std::array<std::string_view, 2> ROUTINE_PERIODIC_EVENTS = {"periodic_task_started",
                                                                            "periodic_task_finished"};
inline constexpr std::array<std::string_view, 4> ALWAYS_PERIODIC_EVENTS = {
    "slow_periodic_task", "periodic_task_summary", "periodic_task_error", "periodic_task_trace_mode"};

// Task key -> monotonic seconds of the last admitted slow-run record. Owned by the
// caller (one per window); entries are set, never removed.
using SlowLogLastMonoByTask = std::unordered_map<std::string, double>;

// FLYVANE_PERIODIC_TASK_TRACE is "1", "true", "yes" or "on" (stripped, any case).
// Read anew on every call.
[[nodiscard]] bool should_trace_periodic_tasks();

// Trouble events and unknown names: always; started/finished: only when tracing.
[[nodiscard]] bool should_write_periodic_event(std::string_view event, bool trace_enabled);

struct PeriodicTaskRecordOptions {
  std::optional<double> duration_ms{};            // rounded to 3 places; null when absent
  std::optional<Json> extra{};                    // an object; copied in its order
  std::optional<iso_time::SystemTime> now_utc{};  // default: now
};

// {"ts", "event" (trimmed, "periodic_task" when empty), "task" (trimmed, "unknown"
// when empty), "duration_ms", "extra"}.
[[nodiscard]] Json build_periodic_task_record(std::string_view event, std::string_view task_name,
                                              const PeriodicTaskRecordOptions& options = {});

struct PeriodicTaskLogOptions {
  std::optional<double> duration_ms{};
  std::optional<Json> extra{};
  bool trace_enabled = false;
  std::optional<BoundedLogPolicy> policy{};                     // default: PERIODIC_TASK_LOG_POLICY
  SlowLogLastMonoByTask* slow_log_last_mono_by_task = nullptr;  // none: slow records never held back
  double slow_log_throttle_sec = PERIODIC_TASK_SLOW_LOG_THROTTLE_SEC;
  std::optional<double> now_mono{};  // default: the monotonic clock, seconds
  iso_time::WallClock wall_clock{};  // the record's "ts"; default: the system clock
};

// True when the record was appended; false when filtered out, held back by the slow-run
// spacing, or not written (a write failure never reaches the caller).
bool append_periodic_task_log(const std::filesystem::path& path, std::string_view event, std::string_view task_name,
                              const PeriodicTaskLogOptions& options = {});

}  // namespace flyvane_v2::core
