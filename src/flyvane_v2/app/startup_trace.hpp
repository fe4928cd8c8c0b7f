// The start-up trail on disk: startup_trace.log (one JSON line per stage, bounded) and
// startup_crash.log (the last crash report). The writers answer the written path or
// nothing, so diagnostics never stop or change the start they describe.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/bounded_logs.hpp"

namespace flyvane_v2::app {

struct LauncherBootstrapResult;

inline constexpr core::BoundedLogPolicy STARTUP_TRACE_LOG_POLICY{5242880, 3};

// An error of the start-up sequence with the kind name its texts show ("TclError",
// "NotADirectoryError", ...).
class StartupError : public std::runtime_error {
 public:
  StartupError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  [[nodiscard]] const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// A caught failure as the trace, the crash report and the error line show it.
struct StartupFailure {
  std::string type_name;  // the kind alone, without namespace
  std::string message;
  std::string caught_in;  // the start-up step that caught it
};

// The exception being handled; call only inside a catch handler.
[[nodiscard]] StartupFailure capture_current_failure(std::string_view caught_in);

// "<type>: <message>", the error line of the standard error stream.
[[nodiscard]] std::string failure_line(const StartupFailure& failure);

// Appends {"time_utc", "stage", details...}: the stage trimmed ("unknown" when blank),
// details in their order with null-valued ones left out (null inside a list or mapping is
// kept); a detail named time_utc replaces the time in place. ASCII-only, LF-terminated.
[[nodiscard]] std::optional<std::filesystem::path> write_startup_trace(const std::filesystem::path& config_dir,
                                                                       std::string_view stage,
                                                                       const Json* details = nullptr);

// Replaces startup_crash.log in the result's configuration directory.
[[nodiscard]] std::optional<std::filesystem::path> write_startup_crash_log(const LauncherBootstrapResult& result,
                                                                           const StartupFailure& failure);

// The crash report of a failed bootstrap, around a stand-by result in `config_dir`.
[[nodiscard]] std::optional<std::filesystem::path> write_bootstrap_crash_log(const std::filesystem::path& config_dir,
                                                                             const StartupFailure& failure);

}  // namespace flyvane_v2::app
