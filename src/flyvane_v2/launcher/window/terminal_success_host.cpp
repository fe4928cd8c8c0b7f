// The window's terminal success results and report page: the store, the lane observer,
// capture, consume and the external link opener, over the window's log panel, Tk root
// liveness and browser opener.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/kit/external_url.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"

namespace flyvane_v2::launcher {

namespace {

// Lets the report code reach the window through an interface of three calls. It holds a plain
// reference to the controller, so it must not outlive it; _consume_terminal_success_result makes
// one on the stack for a single call.
class CockpitTerminalReportWindow final : public TerminalReportWindow {
 public:
  explicit CockpitTerminalReportWindow(CockpitLauncherUI& ui) : ui_(ui) {}
  bool root_destroyed() override { return ui_._ui_root_destroyed(); }
  void append_log(const std::string& line) override { ui_.append_log(line); }
  bool open_external_url(std::string_view url, std::string_view label) override {
    return ui_._open_external_url(url, label);
  }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

// Builds the callback that stores a finish result from the lane. The callback holds the store and
// the clock themselves and not the controller, so a late result can still be stored without
// touching the window.
TerminalResultObserver CockpitLauncherUI::_terminal_result_observer(const Json* context) {
  // A null context or one that is not an object becomes an empty object. Working on a copy also
  // keeps the added address out of the caller's context.
  Json copy = context != nullptr && context->is_object() ? *context : Json::object();
  // The lane never reads the settings: their address is taken now, on the Tk thread.
  if (!core::value_text(member_or_null(copy, "server_url")))
    copy["server_url"] = _settings().current_settings().server_url;
  return make_terminal_result_observer(
      &copy, [store = terminal_success_results_, clock = collaborators_.wall_clock](
                 const integrations::BackendDispatchResult* result, const Json& captured) {
        (void)capture_terminal_success_result(*store, result, captured, "",
                                              clock ? clock : iso_time::WallClock(iso_time::now_utc));
      });
}

TerminalSuccessHandle CockpitLauncherUI::_store_terminal_success_result(core::TerminalSuccessResult result) {
  return terminal_success_results_->store(std::move(result));
}

TerminalSuccessHandle CockpitLauncherUI::_terminal_success_result_for_event(const Json& event_id) {
  return terminal_success_results_->for_event(event_id);
}

Json CockpitLauncherUI::_terminal_success_diagnostic_snapshots() {
  return terminal_success_results_->diagnostic_snapshots();
}

TerminalSuccessHandle CockpitLauncherUI::_capture_terminal_success_result(
    const integrations::BackendDispatchResult* result, const Json& context) {
  // The settings are read only when the context has no server_url text, so an operation that names
  // its server keeps it even if the settings have changed since.
  const bool has_address = core::value_text(member_or_null(context, "server_url")).has_value();
  return capture_terminal_success_result(
      *terminal_success_results_, result, context,
      has_address ? std::string() : _settings().current_settings().server_url,
      collaborators_.wall_clock ? collaborators_.wall_clock : iso_time::WallClock(iso_time::now_utc));
}

// The window adapter lives only until this call returns, so the consumer has to finish with it
// here. A link it opens goes through the adapter back to _open_external_url.
bool CockpitLauncherUI::_consume_terminal_success_result(const TerminalSuccessHandle& result) {
  CockpitTerminalReportWindow window(*this);
  return consume_terminal_success_result(*terminal_success_results_, result, window);
}

bool CockpitLauncherUI::_open_external_url(std::string_view url, std::string_view label) {
  // A supplied open_url replaces the browser launch completely, including the hidden spawn and the
  // wait limit of the default opener.
  const ExternalUrlOpener opener =
      collaborators_.open_url ? ExternalUrlOpener(collaborators_.open_url) : ExternalUrlOpener([](const std::string& address) {
        return platform::open_url_in_browser(address, platform::spawn_hidden, EXTERNAL_URL_OPENER_WAIT_SEC);
      });
  return open_external_url(url, label, opener, [this](const std::string& line) { append_log(line); });
}

}  // namespace flyvane_v2::launcher
