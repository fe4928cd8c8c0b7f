// The window side of the SimBrief plans: one component the main window owns. It fetches the
// pilot's plan on a worker thread (`flyvane_v2_simbrief_fetch`, at most one in flight),
// fences each result twice (the generation, compared under the fetch lock, and the snapshot
// of form and session taken when the fetch began), applies it on the Tk thread, keeps the
// two status lines, and holds a Start that waits for a capture of the plan until the
// capture's result has been applied.
//
// Threads: everything here runs on the Tk thread except the worker, which only fetches,
// hands its result over through the context's schedule_on_ui_thread and, when that is
// refused, clears the in-flight mark of its own generation. The fetch lock guards the
// generation, the in-flight mark, the worker thread and the request record and nothing
// else; no network call or wait happens under it. When a second fetch is refused, the
// status refresh runs inside it and the context's Start-controls refresh takes the telemetry
// sender lock second; nothing done under the fetch lock takes it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/simbrief/simbrief_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_plan_fetch.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/launcher/identity/simbrief_plans.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

inline constexpr std::string_view SIMBRIEF_FETCH_THREAD_NAME = "flyvane_v2_simbrief_fetch";

// What the SimBrief component reads and writes of the window. Tk thread, but for
// schedule_on_ui_thread, which any thread may call.
struct SimbriefContext {
  std::function<core::LauncherSettings()> collect_settings{};
  std::function<std::shared_ptr<const core::TelemetrySample>()> latest_sample{};
  std::function<core::SimbriefSessionState()> session_state{};
  std::function<void(std::string_view text)> set_simbrief_status_text{};
  std::function<void(std::string_view text)> set_start_simbrief_status_text{};
  std::function<void(std::string_view text)> set_session_state_text{};
  std::function<void(const core::SimbriefFormValues& values)> apply_form_values{};
  std::function<void()> refresh_start_controls{};
  std::function<void(std::string_view line)> append_log{};
  // False once the window is gone (the callback never runs then).
  std::function<bool(std::function<void()> callback)> schedule_on_ui_thread{};
  // The root-alive mark first; the Tk root's own answer only then.
  std::function<bool()> root_destroyed{};
  std::function<void(core::FlightStartOptions options)> start_flight{};
};

// The fetch in flight.
struct SimbriefFetchRequest {
  std::string username;
  std::string ofp_id;
  bool for_start = false;
};

class SimbriefWindow {
 public:
  SimbriefWindow(SimbriefContext context, SimBriefPlans& plans, core::SimbriefFetchConfig config);
  // Unhooks a worker still in flight: its result is dropped. The worker is a daemon and is
  // left to end on its own.
  ~SimbriefWindow();
  SimbriefWindow(const SimbriefWindow&) = delete;
  SimbriefWindow& operator=(const SimbriefWindow&) = delete;

  // The flight's plans: this room fetches and attaches them; the start and the session's end
  // write them too.
  [[nodiscard]] SimBriefPlans& plans() { return plans_; }
  [[nodiscard]] const SimBriefPlans& plans() const { return plans_; }

  // The Flight page's "Load / Attach SimBrief" and the setup wizard's SimBrief step.
  void _attach_simbrief_from_ui();
  // Start's question and its deferral: true when the capture was begun.
  [[nodiscard]] bool _start_requires_simbrief_capture(const core::LauncherSettings& settings) const;
  bool _begin_simbrief_capture_for_start(const core::LauncherSettings& settings, const core::TelemetrySample* sample,
                                         core::FlightStartOptions continuation);
  // Drops a waiting Start; with `invalidate_fetch` the fetch in flight is made stale too.
  void _clear_pending_simbrief_start(std::string_view reason, bool invalidate_fetch = false);
  // A change of the SimBrief username or OFP id field.
  void _on_simbrief_input_change();
  void _refresh_simbrief_status_indicator();
  [[nodiscard]] Json _build_simbrief_attachment_payload(const core::LauncherSettings& settings) const;

  void _start_simbrief_fetch(const core::LauncherSettings& settings, const std::optional<std::string>& username,
                             const std::optional<std::string>& ofp_id, const Json& payload, bool for_start = false);
  void _complete_simbrief_fetch(const Json& snapshot, const Json& base_payload, const std::optional<Json>& plan,
                                const std::optional<core::SimbriefFetchFailure>& fetch_error, bool for_start);
  void _clear_simbrief_fetch_inflight_for_generation(std::int64_t generation);
  [[nodiscard]] Json _current_simbrief_fetch_snapshot(std::int64_t generation);
  [[nodiscard]] bool _simbrief_fetch_snapshot_is_current(const Json& snapshot);

  // Read back by the Start controls, diagnostics and tests.
  [[nodiscard]] bool fetch_inflight() const;
  [[nodiscard]] std::int64_t fetch_generation() const;
  [[nodiscard]] bool fetch_thread_recorded() const;
  [[nodiscard]] std::optional<SimbriefFetchRequest> fetch_request() const;
  [[nodiscard]] const std::optional<core::FlightStartOptions>& pending_start() const { return pending_start_; }
  [[nodiscard]] const core::SimbriefFetchConfig& fetch_config() const { return config_; }
  void set_fetch_config(core::SimbriefFetchConfig config) { config_ = std::move(config); }

 private:
  struct Shared;
  // The start of a worker; a thread the system refuses counts as a failed fetch.
  void launch_worker(std::int64_t generation, const Json& snapshot, const Json& base_payload,
                     std::optional<std::string> username, std::optional<std::string> ofp_id, bool for_start);

  SimbriefContext context_;
  SimBriefPlans& plans_;
  core::SimbriefFetchConfig config_;
  std::shared_ptr<Shared> shared_;

  mutable std::mutex simbrief_fetch_lock_;  // plain, never taken twice
  std::int64_t simbrief_fetch_generation_ = 0;
  // Written under the lock; read without it for display and the capture guard (the refused
  // start redraws while holding the lock).
  std::atomic<bool> simbrief_fetch_inflight_{false};
  std::unique_ptr<NamedThread> simbrief_fetch_thread_;
  std::optional<SimbriefFetchRequest> simbrief_fetch_request_;

  std::optional<core::FlightStartOptions> pending_start_;  // Tk thread
};

}  // namespace flyvane_v2::launcher
