// The Support room: the support status line and its Send Support Bundle buttons, the
// redacted bundle sent from a worker and closed on the Tk thread, the local export, the
// result dialog, the contact links and the Support and FAQ windows. The bundle's contents
// come from the Diagnostics room. Tk thread only, except where a member says otherwise.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"

namespace flyvane_v2::integrations {
struct SupportBundleUploadResult;
}

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class DiagnosticsWindow;
class WindowKit;

struct SupportContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  const core::FlyvaneV2AppContext* app = nullptr;
  std::string backend_ca_bundle;  // empty: the environment's trust store
  std::function<void(std::string_view line)> append_log{};
  // From any thread: runs the callback on the Tk thread; false once the window is gone.
  // It holds nothing of the window, so the upload worker may outlive it.
  std::function<bool(std::function<void()>)> hand_over{};
  // The settings form as it stands.
  std::function<core::LauncherSettings()> collect_settings{};
  std::function<DiagnosticsWindow&()> diagnostics{};
  std::function<std::string()> current_log_text{};
  std::function<std::filesystem::path()> periodic_log_path{};
  std::function<std::optional<std::filesystem::path>()> pending_finish_path{};  // none: no store
  // A closure that puts the running evidence recorders' evidence, statistics and lines into a
  // bundle's snapshot in place of its statistics-only members (none running adds nothing). It
  // holds the recorders weakly and may run on the upload worker.
  std::function<std::function<void(Json& snapshot)>()> nav_evidence_snapshots{};
  std::function<bool(std::string_view url, std::string_view label)> open_external_url{};
  std::function<void(const std::string& title, const std::string& message)> show_clipboard_warning{};
};

class SupportWindow : private core::CockpitLauncherConstants {
 public:
  explicit SupportWindow(SupportContext context);
  ~SupportWindow();
  SupportWindow(const SupportWindow&) = delete;
  SupportWindow& operator=(const SupportWindow&) = delete;

  [[nodiscard]] const TkVariable& _support_status_var() const { return support_status_var_; }
  [[nodiscard]] const Json& _support_upload_diagnostics() const { return support_upload_diagnostics_; }
  [[nodiscard]] bool _support_bundle_upload_thread_alive() const { return support_bundle_upload_thread_ != nullptr; }
  // https with a host, or http to a loopback host; never user info, a query or a fragment.
  [[nodiscard]] static bool _support_upload_server_allowed(std::string_view server_url);
  // "SB-<8 digits>-<8 to 32 of A-Z 0-9 _>" in upper case, or "".
  [[nodiscard]] static std::string _normalize_support_bundle_reference(std::string_view value);
  // True when a worker was started; a refusal or a gathering failure sets the status line.
  bool _send_support_bundle_from_ui();
  void _complete_support_bundle_upload(const integrations::SupportBundleUploadResult& result,
                                       const std::optional<std::filesystem::path>& bundle_path);
  void _show_support_bundle_result_dialog(bool success, const std::string& reference = {},
                                          const std::string& message = {});
  bool _copy_text_to_clipboard(std::string_view value);
  std::optional<std::filesystem::path> _export_support_bundle();
  // The export, its path then on the clipboard.
  std::optional<std::filesystem::path> _export_support_bundle_from_ui();
  void _set_support_status(std::string_view message, bool error);
  // Any thread: the update runs on the Tk thread, or is lost while the window goes.
  void _schedule_support_status(std::string message, bool error);
  void _register_support_bundle_upload_button(const std::string& button);
  void _set_support_bundle_upload_buttons_enabled(bool enabled);
  bool _open_support_contact(std::string_view url, std::string_view label, std::string_view failure_hint);
  bool _open_support_email();
  bool _open_support_telegram();
  bool _open_buy_me_a_coffee();
  void _show_support_dialog();
  void _show_faq_dialog();
  [[nodiscard]] bool _support_bundle_upload_inflight() const { return support_bundle_upload_inflight_->load(); }
  [[nodiscard]] const std::string& _last_support_bundle_reference() const { return last_support_bundle_reference_; }
  [[nodiscard]] const std::string& _last_local_support_bundle_export_status() const {
    return last_local_support_bundle_export_status_;
  }
  [[nodiscard]] const std::optional<std::string>& _support_window() const { return support_window_; }
  [[nodiscard]] const std::optional<std::string>& _faq_window() const { return faq_window_; }
  [[nodiscard]] const std::optional<std::string>& _support_status_label() const { return support_status_label_; }
  [[nodiscard]] const std::optional<std::string>& _support_result_dialog() const { return support_result_dialog_; }
  [[nodiscard]] const std::vector<std::string>& _support_bundle_upload_buttons() const {
    return support_bundle_upload_buttons_;
  }
  // The window's shutdown: an upload still on the network is let go (a daemon), never waited for.
  void let_go_of_upload_worker() { support_bundle_upload_thread_.reset(); }

 private:
  void close_support_window();
  void close_faq_window();
  void append_log_(std::string_view line) const;

  SupportContext context_;
  TkVariable support_status_var_;
  std::optional<std::string> support_window_, faq_window_, support_status_label_, support_result_dialog_;
  // Cleared by the worker itself when its completion cannot reach the Tk thread.
  std::shared_ptr<std::atomic<bool>> support_bundle_upload_inflight_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<NamedThread> support_bundle_upload_thread_;  // a daemon: closing never waits for it
  std::string support_result_reference_;
  std::string last_support_bundle_reference_;
  std::string last_local_support_bundle_export_status_;
  Json support_upload_diagnostics_ = Json::object();
  std::vector<std::string> support_bundle_upload_buttons_;  // disabled together while an upload runs
  std::vector<std::string> support_window_commands_, faq_window_commands_, support_result_commands_;
};

}  // namespace flyvane_v2::launcher
