// The window's update check cycle and install hand-off. The check cycle runs the start-up
// check once per run and a check on request, one worker at a time, and applies its
// delivery on the Tk thread. The install hand-off records the install, has the window wind
// its work down, starts the updater detached and has the window close; or defers, or
// refuses with a status line. Both keep their state in one record the window owns and reach
// the window's settings, log, texts, prompts, start-up hold and shutdown through a host
// interface. Tk thread only, except the check's worker, which touches nothing but its
// request and the delivery function.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"
#include "flyvane_v2/core/update/update_check.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/update/updater_launch.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::tk {
class Interp;
}  // namespace flyvane_v2::tk

namespace flyvane_v2::launcher {

// A first-in-first-out hand-over from workers to the Tk thread, bounded so a stalled Tk
// thread cannot make it grow without end: the oldest entry gives way and is counted.
template <class T>
class BoundedHandOff {
 public:
  static constexpr std::size_t CAPACITY = 8;
  // Answers the entry dropped to make room, if any.
  std::optional<T> push(T value) {
    std::lock_guard lock(mutex_);
    std::optional<T> dropped;
    if (items_.size() >= CAPACITY) {
      dropped = std::move(items_.front());
      items_.pop_front();
      ++dropped_count_;
    }
    items_.push_back(std::move(value));
    return dropped;
  }
  std::deque<T> drain() {
    std::lock_guard lock(mutex_);
    std::deque<T> out;
    out.swap(items_);
    return out;
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  [[nodiscard]] std::uint64_t dropped_count() const {
    std::lock_guard lock(mutex_);
    return dropped_count_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::uint64_t dropped_count_ = 0;
};

// One event the update check reported while it ran, logged when its result is applied.
struct UpdateTraceRecord {
  std::string event, message;
  Json extra = Json::object();
};

// What the update check's worker hands the Tk thread: the check's one result, the kind of
// check, and its trace in order.
struct UpdateCheckDelivery {
  core::UpdateCheckResult result;
  bool user_initiated = false;
  bool startup = false;
  std::vector<UpdateTraceRecord> trace_records;
};

// The update state of the window's run.
struct UpdateCycleState {
  core::UpdateState state;
  std::optional<core::UpdateManifest> manifest;  // of the last successful check
  bool update_available = false;
  std::optional<std::string> pending_update_version;
  bool check_in_progress = false;
  bool check_completed_this_session = false;
  bool delivery_scheduled = false;
  bool startup_check_started = false;
  bool deferred_update_install = false;
  bool unsupported_client_version_blocked = false;
  std::string unsupported_client_version_message;
  std::shared_ptr<platform::ChildProcess> updater_process;
};

class UpdateCycleHost {
 public:
  virtual ~UpdateCycleHost() = default;
  [[nodiscard]] virtual core::LauncherSettings update_settings() = 0;
  virtual void append_update_log(std::string_view event, std::string_view message, const Json* extra = nullptr) = 0;
  virtual void set_update_status(std::string_view text) = 0;
  virtual void refresh_update_ui() = 0;
  [[nodiscard]] virtual bool update_flight_active() const = 0;
  [[nodiscard]] virtual bool update_ui_alive() const = 0;
  // Ends the start-up hold (once for the window's life), recording why.
  virtual void release_startup_update_hold(std::string_view outcome) = 0;
  virtual void show_update_notice(const std::string& title, const std::string& message) = 0;
  virtual void maybe_show_startup_update_prompt(const core::UpdateManifest& manifest, bool user_initiated) = 0;
  virtual void drain_update_check_results() = 0;
  // The install hand-off's entry points as the window names them.
  virtual void start_startup_auto_update_install(const core::UpdateManifest& manifest,
                                                 const core::UpdateDecision& decision) = 0;
  virtual void mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason) = 0;
  [[nodiscard]] virtual bool private_qa_updates_disabled() = 0;
  [[nodiscard]] virtual UpdaterRuntime updater_runtime() const = 0;
  // Before the updater starts: the connector's lifecycle paused and the connector stopped,
  // the listeners, geometry, collectors and pilot chat wound down.
  virtual void wind_down_for_updater(std::string_view target_version) = 0;
  // After a failed start: the connector's lifecycle may start one again by its own rules.
  virtual void resume_after_failed_updater_launch() = 0;
  // After the updater started: the window closes.
  virtual void close_for_updater() = 0;
};

struct UpdateCycleWiring {
  const core::FlyvaneV2AppContext* context = nullptr;
  tk::Interp* tk = nullptr;  // the drain's timer; none: no drain is scheduled
  UpdateCycleState* state = nullptr;
  UpdateCycleHost* host = nullptr;
  // The update check the worker runs (off the Tk thread); empty: the real one.
  std::function<core::UpdateCheckResult(const core::UpdateCheckRequest&)> run_update_check;
  bool run_update_check_inline = false;
  // Where the updater and the restart target are looked for; empty: the running process's.
  std::optional<UpdaterRuntime> updater_runtime;
  // Hands a worker's delivery to the Tk thread's drain; callable after the window has gone.
  std::function<void(UpdateCheckDelivery)> deliver;
};

// The updater runtime a window looks in: the configured one (with the window's
// configuration folder), else the running process's.
[[nodiscard]] UpdaterRuntime configured_updater_runtime(const std::optional<UpdaterRuntime>& configured,
                                                        const std::filesystem::path& config_dir);

class UpdateCheckCycle {
 public:
  explicit UpdateCheckCycle(UpdateCycleWiring wiring) : w_(std::move(wiring)) {}

  void _check_for_updates_now();
  void _start_startup_update_check();
  void _start_update_check(bool user_initiated, bool startup = false);
  void _schedule_update_check_result_drain();
  void _finish_update_check(const core::UpdateCheckResult& result, bool user_initiated, bool startup = false,
                            const std::vector<UpdateTraceRecord>& trace_records = {});
  [[nodiscard]] bool _private_qa_updates_disabled();

 private:
  UpdateCycleWiring w_;
  // Gone with the cycle (and its host): a drain timer still pending when the window is
  // destroyed mid-check finds it expired and touches nothing.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

class UpdateInstallHandOff {
 public:
  explicit UpdateInstallHandOff(UpdateCycleWiring wiring) : w_(std::move(wiring)) {}

  void _install_pending_update(std::string_view trigger);
  void _mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason);
  void _start_startup_auto_update_install(const core::UpdateManifest& manifest, const core::UpdateDecision& decision);
  [[nodiscard]] UpdaterRuntime _updater_runtime() const;
  [[nodiscard]] Result<std::vector<std::string>> _prepare_updater_command(const core::UpdateManifest& manifest);
  [[nodiscard]] Result<std::shared_ptr<platform::ChildProcess>> _launch_detached_process(
      const std::vector<std::string>& command, const std::filesystem::path& cwd);

 private:
  UpdateCycleWiring w_;
};

}  // namespace flyvane_v2::launcher
