// Bounded, diagnostics-only X-Plane RREF listener load observations: datagram rates and
// gaps, per-dataref update rates, stage timings, resubscription cost, the log queue and
// the listener thread's CPU time. Nothing in the program decides anything from them.
//
// Thread affinity: one non-reentrant lock, always the innermost. The listener may hold
// its own lock while calling in; no operation calls out while holding it (configure calls
// the policy callback and snapshot summarises only after it is released). The receive
// thread records; any thread may log through the listener (observe_log_queue_size) or
// ask for a snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"

namespace flyvane_v2::core {

namespace rref_load_detail {
struct LoadState;
}

inline constexpr std::string_view XPLANE_RREF_LOAD_SCHEMA = "flyvane_v2.xplane_rref_load.v1";

// What configure records; pointers need only live for the call.
struct XPlaneRrefLoadConfigure {
  std::string profile;
  std::vector<std::pair<std::int64_t, std::string>> index_to_dataref;  // RREF index -> dataref, plan order
  std::vector<std::string> profile_specific_datarefs;
  std::function<XPlaneRrefFieldPolicy(std::string_view dataref)> policy_for_dataref;
  const Json* inventory = nullptr;       // an object (null or unset: empty)
  const Json* socket_details = nullptr;  // an object (null or unset: empty)
  std::int64_t requested_hz = 20;
  double resubscribe_interval_sec = 5.0;  // seconds
  // Critical field -> candidate datarefs, in order; replaces or extends the defaults.
  std::vector<std::pair<std::string, std::vector<std::string>>> critical_sources;
};

struct XPlaneRrefDatagramProcessed {
  std::string_view kind;  // "rref", "data" or anything else
  bool emitted = false;   // a sample and a payload came out
  double duration_ms = 0.0;
  std::optional<double> critical_max_age_sec = std::nullopt;  // seconds
  std::int64_t stale_critical_count = 0;
  std::optional<double> now = std::nullopt;  // monotonic seconds; unset: the clock
};

struct XPlaneRrefResubscribeEnd {
  std::int64_t requested = 0;
  std::int64_t success = 0;
  std::int64_t errors = 0;
  double duration_ms = 0.0;
  std::optional<double> now = std::nullopt;
};

// What the listener hands over at snapshot time.
struct XPlaneRrefLoadSnapshotInputs {
  const XPlaneRrefFieldObservations* observations = nullptr;  // unset: none
  const Json* freshness = nullptr;  // the payload's "_field_freshness" (anything but an object: none)
  std::int64_t normalized_packet_count = 0;
  std::array<std::int64_t, 3> generations{};  // subscription, aircraft identity, profile
  std::int64_t log_queue_current_size = 0;
  std::optional<double> now = std::nullopt;  // monotonic seconds; unset: the clock
};

// The raw state copied under the lock, summarised into the document without it.
class XPlaneRrefLoadCapture {
 public:
  explicit XPlaneRrefLoadCapture(std::shared_ptr<const rref_load_detail::LoadState> state);
  [[nodiscard]] Json document(const XPlaneRrefLoadSnapshotInputs& inputs, double now) const;

 private:
  std::shared_ptr<const rref_load_detail::LoadState> state_;
};

class XPlaneRrefLoadDiagnostics {
 public:
  explicit XPlaneRrefLoadDiagnostics(bool enabled = true, iso_time::MonotonicClock clock = {},
                                     iso_time::ThreadCpuClock thread_cpu = {});
  ~XPlaneRrefLoadDiagnostics();
  XPlaneRrefLoadDiagnostics(const XPlaneRrefLoadDiagnostics&) = delete;
  XPlaneRrefLoadDiagnostics& operator=(const XPlaneRrefLoadDiagnostics&) = delete;

  [[nodiscard]] bool enabled() const noexcept { return enabled_; }

  // Replaces the configuration and the index table and restarts every statistic. An
  // inventory or socket mapping that is not an object is refused ("ValueError") and
  // nothing changes; an exception of the policy callback reaches the caller the same way.
  [[nodiscard]] std::optional<Error> configure(const XPlaneRrefLoadConfigure& args);
  void reset();
  // Moves the capture start and the CPU baseline to the calling (receive) thread.
  void begin_listener_thread();
  // Adopts the first triple; a later change restarts only the per-dataref observations.
  void bind_generation(std::span<const std::int64_t> signature);
  void socket_timeout();
  void socket_error();

  void datagram_received(std::string_view kind, std::int64_t size, std::optional<double> now = std::nullopt);
  void rref_entries(std::int64_t total, std::span<const std::int64_t> recognized_indices, std::int64_t unknown,
                    double observed_monotonic);
  void timing(std::string_view name, double milliseconds);
  void core_snapshot_suppressed();
  void datagram_processed(const XPlaneRrefDatagramProcessed& processed);
  void begin_resubscribe(std::optional<double> now = std::nullopt,
                         std::optional<double> critical_max_age_sec = std::nullopt);
  void end_resubscribe(const XPlaneRrefResubscribeEnd& end);
  void observe_log_queue_size(std::int64_t size);

  // The "flyvane_v2.xplane_rref_load.v1" document (the four-key one when disabled).
  [[nodiscard]] Json snapshot(const XPlaneRrefLoadSnapshotInputs& inputs) const;
  // The copy snapshot takes under the lock (the only part that holds it).
  [[nodiscard]] XPlaneRrefLoadCapture capture() const;

 private:
  void reset_unlocked_(bool keep_configuration);
  void roll_windows_unlocked_(double now);
  [[nodiscard]] double now_(std::optional<double> given) const;
  [[nodiscard]] std::optional<double> cpu_() const;

  const bool enabled_;
  iso_time::MonotonicClock clock_;
  iso_time::ThreadCpuClock thread_cpu_;
  mutable std::mutex mutex_;
  std::unique_ptr<rref_load_detail::LoadState> state_;
};

}  // namespace flyvane_v2::core
