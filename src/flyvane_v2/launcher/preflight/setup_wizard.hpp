// The Preflight Assistant room: the anonymous backend reachability probe, the connection and
// ready-to-fly lines, the window with its five steps, what its buttons do, its automatic
// opening and the two flags it saves. What it reads of the rest of the window (the source,
// the detection, SimBrief, the start) and what it asks of it come through its context.
// Tk thread only, except where a member says otherwise.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class SettingsWindow;
class WindowKit;

// The active simulator source as the status lines show it.
struct PreflightSourceReadout {
  std::optional<std::string> source_key;  // none: no source chosen yet
  bool has_sample = false;
  std::optional<double> last_packet_age_sec;
};

// The window variables the assistant writes or binds; they belong to the window and outlive it.
struct PreflightVariables {
  TkVariable& api_key_var;
  TkVariable& simbrief_user_var;
  TkVariable& simbrief_ofp_var;
  TkVariable& start_simbrief_status_var;
};

struct PreflightContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  const core::FlyvaneV2AppContext* app = nullptr;
  std::string backend_ca_bundle{};  // empty: the environment's trust store
  std::function<void(std::string_view line)> append_log{};
  // From any thread: runs the callback on the Tk thread; false once the window is gone. It
  // holds nothing of the window. Empty: the probe runs at once on the calling thread.
  std::function<bool(std::function<void()>)> hand_over{};
  std::function<SettingsWindow&()> settings{};
  std::function<PreflightSourceReadout(const core::LauncherSettings&)> source{};
  std::function<std::optional<std::string>()> detected_profile_hint{};
  std::function<std::optional<Json>()> attached_simbrief{};
  std::function<std::optional<Json>()> last_fetched_simbrief{};
  // The attachment the form and the last MSFS sample would make now.
  std::function<Json(const core::LauncherSettings&)> simbrief_attachment_payload{};
  std::function<void()> attach_simbrief{};
  // The start gate's reason, none when Start may go.
  std::function<std::optional<std::string>()> start_block_reason{};
  std::function<bool()> has_effective_backend_api_key_source{};
  // A flight runs, a session is active or the flight is marked active.
  std::function<bool()> flight_or_session_active{};
  std::function<bool()> start_flight{};
  // The update state in memory, read when the file cannot be.
  std::function<core::UpdateState()> update_state{};
  std::function<void(const std::string& entry)> attach_entry_clipboard_shortcuts{};
  std::function<void(const std::string& entry)> paste_into_entry{};
  std::function<void()> refresh_sidebar_status{};
};

class PreflightAssistant : private core::CockpitLauncherConstants {
 public:
  PreflightAssistant(PreflightContext context, PreflightVariables vars);
  ~PreflightAssistant();
  PreflightAssistant(const PreflightAssistant&) = delete;
  PreflightAssistant& operator=(const PreflightAssistant&) = delete;

  // ---- backend reachability probe
  // One anonymous GET of the client-version address, on the calling thread.
  [[nodiscard]] std::pair<bool, std::string> _probe_backend_reachable();
  [[nodiscard]] std::string _setup_backend_probe_status_line() const;
  // False while one runs; the worker hands its outcome to the Tk thread.
  bool _schedule_setup_backend_probe();
  void _complete_setup_backend_probe(const std::pair<bool, std::string>& outcome);
  [[nodiscard]] bool _setup_backend_probe_inflight() const { return setup_backend_probe_inflight_->load(); }
  [[nodiscard]] const std::optional<std::pair<bool, std::string>>& _setup_backend_probe_last_result() const {
    return setup_backend_probe_last_result_;
  }

  // ---- status lines
  std::vector<std::string> _setup_connection_lines(bool schedule_probe = true);
  std::vector<std::string> _setup_ready_lines();
  [[nodiscard]] static std::optional<std::string> _format_simbrief_route_summary(const Json& mapping);

  // ---- the window and its actions
  // Opens the assistant, or raises the open one.
  void _open_setup_wizard(bool automatic = false);
  void _refresh_setup_wizard_status();
  [[nodiscard]] bool _wizard_window_alive();
  [[nodiscard]] bool _has_active_flight_session_for_preflight_assistant() const;
  void _close_setup_wizard();
  void _dismiss_setup_wizard();
  void _complete_setup_wizard();
  void _save_setup_wizard_api_key();
  void _attach_simbrief_from_setup_wizard();
  bool _start_flight_from_setup_wizard();
  void _setup_wizard_scroll_pages(int direction);
  [[nodiscard]] const std::optional<std::string>& _setup_wizard_window() const { return setup_wizard_window_; }
  [[nodiscard]] const std::optional<std::string>& _setup_wizard_canvas() const { return setup_wizard_canvas_; }
  [[nodiscard]] const TkVariable* _setup_wizard_api_key_var() const { return setup_wizard_api_key_var_.get(); }
  [[nodiscard]] const TkVariable* _setup_wizard_connection_var() const { return setup_wizard_connection_var_.get(); }
  [[nodiscard]] const TkVariable* _setup_wizard_ready_var() const { return setup_wizard_ready_var_.get(); }

  // ---- the automatic opening and the flags
  [[nodiscard]] bool _should_auto_show_setup_wizard(const core::LauncherSettings* given = nullptr);
  // An update state (the file's, else the one in memory) that a recovery may follow.
  [[nodiscard]] bool _startup_critical_state_active();
  void _schedule_setup_wizard_autoshow();
  core::LauncherSettings _set_setup_wizard_flags(std::optional<bool> completed = std::nullopt,
                                                 std::optional<bool> dismissed = std::nullopt);

  // The window's shutdown: the assistant closes, its Tcl commands go and a probe still
  // running is waited for (it ends within its time-out).
  void release();

 private:
  struct Layout;
  void append_log_(std::string_view line) const;
  void raise_open_window_();
  void make_variables_(const core::LauncherSettings& settings);
  [[nodiscard]] std::string build_toplevel_();
  void build_header_(Layout& ui, const std::string& shell);
  [[nodiscard]] std::string build_scroll_area_(Layout& ui, const std::string& window, const std::string& shell);
  void build_api_key_step_(Layout& ui, const std::string& content);
  void build_simulator_step_(Layout& ui, const std::string& content);
  void build_simbrief_step_(Layout& ui, const std::string& content);
  void build_connection_step_(Layout& ui, const std::string& content);
  void build_ready_step_(Layout& ui, const std::string& content);
  void build_footer_(Layout& ui, const std::string& shell);
  std::string command_(std::function<std::string(const std::vector<std::string>&)> fn);
  void release_commands_();
  [[nodiscard]] core::LauncherSettings collected_settings_();

  PreflightContext context_;
  PreflightVariables vars_;
  std::optional<std::string> setup_wizard_window_, setup_wizard_canvas_, setup_wizard_content_;
  // Created with the window.
  std::unique_ptr<TkVariable> setup_wizard_api_key_var_, setup_wizard_connection_var_, setup_wizard_ready_var_;
  // Written by the probe's worker when its hand-over is refused, else on the Tk thread.
  std::shared_ptr<std::atomic<bool>> setup_backend_probe_inflight_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::pair<bool, std::string>> setup_backend_probe_last_result_;
  std::vector<std::unique_ptr<NamedThread>> probe_workers_;
  std::vector<std::string> setup_wizard_commands_;  // Tcl commands of the open assistant
};

}  // namespace flyvane_v2::launcher
