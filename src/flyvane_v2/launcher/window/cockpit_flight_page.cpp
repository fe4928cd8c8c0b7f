// The window's Flight page and the entry clipboard handling, bound to the window's
// variables, handlers and log.
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/pages/flight_page.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"

namespace flyvane_v2::launcher {
namespace {

// Builds the window's Flight page and entry clipboard handler on first request and keeps both for
// later calls. The page gets the name of each window variable, not its present value, together
// with callbacks for its buttons. Those callbacks lead back through the window to the flight core,
// the settings and the SimBrief window, so the window must outlive any use of them.
FlightPageVariables flight_page_variables(const WindowVariables& w) {
  FlightPageVariables v;
  v.dep = w.dep_var.name();
  v.arr = w.arr_var.name();
  v.aircraft = w.aircraft_var.name();
  v.runway = w.runway_var.name();
  v.start_simbrief_status = w.start_simbrief_status_var.name();
  v.start_button_state = w.start_button_state_var.name();
  v.start_button_reason = w.start_button_reason_var.name();
  v.session_identity_status = w.session_identity_status_var.name();
  v.flight_score_total = w.flight_score_total_var.name();
  v.flight_score_last_event = w.flight_score_last_event_var.name();
  v.flight_score_recent = w.flight_score_recent_var.name();
  v.simbrief_user = w.simbrief_user_var.name();
  v.simbrief_ofp = w.simbrief_ofp_var.name();
  v.simbrief_status = w.simbrief_status_var.name();
  v.xplane_profile = w.xplane_profile_var.name();
  v.msfs_profile = w.msfs_profile_var.name();
  v.flight_mode = w.flight_mode_var.name();
  v.fallback_category = w.fallback_category_var.name();
  v.session_state = w.session_state_var.name();
  v.runtime_summary = w.runtime_summary_var.name();
  v.route_summary = w.route_summary_var.name();
  v.session_started = w.session_started_var.name();
  v.phase = w.phase_var.name();
  return v;
}

}  // namespace

// The variable names are read only on the call that creates the page; later calls return the same
// object unchanged.
FlightPage& CockpitLauncherUI::_flight_page() {
  if (flight_page_) return *flight_page_;
  FlightPageCommands commands;
  // Each command finds its target when it is invoked, so building the page does not itself ask for
  // the flight core. The results of start and stop are dropped here, and the page learns no
  // outcome from the call.
  commands.start_flight = [this] { (void)_flight_session_core().flight_start()._start_flight(); };
  commands.stop_flight = [this] { (void)_flight_session_core().stop_sequence()._stop_flight_from_button(); };
  commands.reset_flight = [this] { _flight_session_core().stop_sequence()._reset_flight(); };
  commands.attach_simbrief = [this] {
    // Tested at each invocation: with no SimBrief window the command does nothing, and one created
    // after the page is still found.
    if (simbrief_window_) simbrief_window_->_attach_simbrief_from_ui();
  };
  commands.apply_settings = [this] { _settings()._apply_settings(); };
  flight_page_ = std::make_unique<FlightPage>(FlightPageContext{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .vars = flight_page_variables(vars_),
      .commands = std::move(commands),
      .advanced_mode = [this] { return _advanced_profile_override_enabled(); },
      .start_recovery_prompt =
          [this] {
            // Made afresh for each request, so the recovery state is fetched at that moment.
            // Unlike the page's own kit callback, window_kit here creates nothing and can return
            // null.
            return StartRecoveryPromptContext{
                .root = root_,
                .window_alive = [this] { return ui_alive(); },
                .window_kit = [this] { return window_kit_.get(); },
                .modal_waits = _modal_prompt_waits,
                .recovery_state = _flight_session_core().start_recovery_state(),
            };
          },
  });
  return *flight_page_;
}

EntryClipboard& CockpitLauncherUI::_clipboard_handler() {
  if (!entry_clipboard_) {
    // The root is dereferenced here, so root_ must be set before the first call. Log lines go to
    // the window's log, while the warn callback is left empty.
    entry_clipboard_ = std::make_unique<EntryClipboard>(
        *root_, ClipboardReporting{.log = [this](std::string_view line) { append_log(line); }, .warn = {}});
  }
  return *entry_clipboard_;
}

}  // namespace flyvane_v2::launcher
