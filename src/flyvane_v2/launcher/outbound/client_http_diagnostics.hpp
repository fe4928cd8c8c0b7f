// What the window makes of the timing of each backend send: one timing record per result,
// throttled log lines for slow and timed-out sends with their freeze-diagnostic evidence
// (through the per-key throttle and the log-safe text of core/app, named here as they always
// were), and the runtime tick's duration statistics.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/client_diagnostic_log_throttle.hpp"
#include "flyvane_v2/core/app/log_safe_text.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"

namespace flyvane_v2::integrations {
struct BackendDispatchResult;
}

namespace flyvane_v2::launcher {

using core::CLIENT_DIAGNOSTIC_LOG_MAX_KEYS;
using core::LOG_LINE_OUTSIDE_TEXT_MAX_CODE_POINTS;
using core::log_safe_text;

// Where the result logging writes: the log panel, and the client freeze diagnostics
// (source "client_http_send_timeout" or "client_http_send_slow", the action, the timing).
struct ClientHttpResultOutlet {
  std::function<void(const std::string& line)> append_log;
  std::function<void(std::string_view diagnostic_source, std::string_view action, Json timing)>
      enqueue_freeze_diagnostic;
};

// Lines for a timed-out, slow or slow telemetry send (each throttled by action and
// endpoint, CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC apart), and freeze evidence for every timed-out or slow one. `dispatch_error_type` is
// the type name of the error the dispatch raised, if any.
void log_client_http_result(core::ClientDiagnosticLogThrottle& throttle, const ClientHttpResultOutlet& outlet,
                            std::string_view action, const Json& timing,
                            const std::optional<std::string>& dispatch_error_type = std::nullopt);

// The runtime tick's last, largest and last slow duration, for the diagnostics snapshot.
// The window's tick records it on the Tk thread; normalise the duration before recording it.
struct RuntimeLoopTiming {
  std::optional<double> last_duration_ms;
  std::optional<double> max_duration_ms;
  std::optional<std::string> last_slow_utc;
  std::optional<double> last_slow_duration_ms;

  // Raised to 0.0 when negative or NaN, rounded to 3 decimals.
  [[nodiscard]] static double normalized_ms(double duration_ms);
  void record(double normalized_duration_ms, bool slow, iso_time::SystemTime now);
};

}  // namespace flyvane_v2::launcher
