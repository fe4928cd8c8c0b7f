// Client freeze diagnostics: a slow runtime tick or a slow or timed-out backend send
// becomes one "client_freeze_diagnostic_v1" document, uploaded as flight evidence by one
// background thread. They are observational and may be lost: one per rate key per 60 s is
// admitted, at most 8 wait, and while an upload runs new ones are counted and dropped.
// They do not consult the send blocks. The queue, marks and counters are its own, under
// its lock; the HTTP exchange runs without it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

namespace flyvane_v2 {
class NamedThread;
}

namespace flyvane_v2::launcher {

inline constexpr double CLIENT_FREEZE_DIAGNOSTIC_RATE_LIMIT_SEC = 60.0;
inline constexpr std::size_t CLIENT_FREEZE_DIAGNOSTIC_MAX_QUEUE = 8;
inline constexpr std::string_view CLIENT_FREEZE_DIAGNOSTIC_EVENT_TYPE = "client_freeze_diagnostic_v1";
inline constexpr std::string_view FREEZE_DIAGNOSTIC_UPLOAD_THREAD_NAME = "flyvane_v2_freeze_diagnostic_upload";

// What the payload reads of the window; asked on the caller's (Tk) thread.
struct FreezeDiagnosticContext {
  std::function<std::string()> client_version{};
  // The session runtime's ids and its latest sample's simulator; nullopt without one.
  std::function<std::optional<std::string>()> runtime_flight_id{};
  std::function<std::optional<std::string>()> runtime_session_id{};
  std::function<std::optional<std::string>()> latest_sample_sim{};
  // The effective aircraft profile for the form's settings; nullopt while the window has
  // no profile resolver. Its errors count as "default".
  std::function<std::optional<std::string>()> effective_profile_name{};
  // The live sender's own figures: its last accepted point and the failures since.
  std::function<TelemetrySenderFields()> sender_figures{};
};

// Waiting freeze diagnostics, their per-rate-key admission times and the upload counters.
struct FreezeDiagnosticFields {
  std::deque<Json> queue;  // oldest first
  bool upload_inflight = false;
  // Whether the upload thread last created has not yet ended; the thread clears it itself.
  bool upload_thread_alive = false;
  std::unordered_map<std::string, double> last_mono_by_type;
  Json upload_stats = new_client_freeze_diagnostic_upload_stats();
};

// The last path segment of an endpoint with "-" as "_", else the action; never empty.
[[nodiscard]] std::string client_freeze_endpoint_group(const Json& endpoint, std::string_view action);
// The last dotted component of the last word before the first ":", or nullopt.
[[nodiscard]] std::optional<std::string> client_freeze_error_class(const Json& raw_error);

class ClientFreezeDiagnostics {
 public:
  ClientFreezeDiagnostics(OutboundDispatchState& state, FreezeDiagnosticContext window,
                          iso_time::MonotonicClock monotonic = iso_time::monotonic_seconds,
                          iso_time::WallClock wall = iso_time::now_utc);
  // Waits for the upload thread: it uses this object and the state.
  ~ClientFreezeDiagnostics();
  ClientFreezeDiagnostics(const ClientFreezeDiagnostics&) = delete;
  ClientFreezeDiagnostics& operator=(const ClientFreezeDiagnostics&) = delete;

  // The 20-key payload; `timing` is a timing record (other keys ignored), `loop_ms` the
  // duration of a slow loop.
  [[nodiscard]] Json _build_client_freeze_diagnostic_payload(std::string_view diagnostic_source,
                                                             std::string_view action, const Json* timing = nullptr,
                                                             std::optional<double> loop_ms = std::nullopt);
  // True when queued, false when dropped (every loss is counted). Never waits for the network.
  bool _enqueue_client_freeze_diagnostic(std::string_view diagnostic_source, std::string_view action,
                                         const Json* timing = nullptr, std::optional<double> loop_ms = std::nullopt);
  void _start_client_freeze_diagnostic_upload_worker_if_needed();
  // Waits until the upload thread, if any, has ended.
  void join_upload_worker();

  // The queue, marks and counters, a copy.
  [[nodiscard]] FreezeDiagnosticFields figures() const;
  // The flight boundary: the queue, the in-flight mark, the rate keys and the counters start
  // again. A running upload thread stays, and its liveness mark with it.
  void reset_per_flight();

 private:
  void _client_freeze_diagnostic_upload_worker();

  // The hook in effect at each upload.
  OutboundDispatchState& state_;
  FreezeDiagnosticContext window_;
  iso_time::MonotonicClock monotonic_;
  iso_time::WallClock wall_;
  std::unique_ptr<NamedThread> upload_thread_;  // the Tk thread alone starts and replaces it
  // The Tk thread and the upload thread share them; short in-memory work only under it.
  mutable std::mutex lock_;
  FreezeDiagnosticFields fields_;
};

}  // namespace flyvane_v2::launcher
