// The Flight page: route, session controls with the Start state, live score, SimBrief,
// aircraft profile choices and the session runtime, six cards on one scrollable page.
// The page only binds widgets to the window's Tk variables and buttons to its handlers;
// a handler that is not given leaves its button disabled. Tk thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/launcher/pages/start_recovery_prompt.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class PostflightDebriefWindow;
class WindowKit;
struct PostflightDebriefWiring;

// The Tk variable names the page shows or edits.
struct FlightPageVariables {
  std::string dep, arr, aircraft, runway;
  std::string start_simbrief_status, start_button_state, start_button_reason, session_identity_status;
  std::string flight_score_total, flight_score_last_event, flight_score_recent;
  std::string simbrief_user, simbrief_ofp, simbrief_status;
  std::string xplane_profile, msfs_profile, flight_mode, fallback_category;
  std::string session_state, runtime_summary, route_summary, session_started, phase;
};

struct FlightPageCommands {
  std::function<void()> start_flight, attach_simbrief, stop_flight, reset_flight, apply_settings;
};

struct FlightPageWidgets {
  std::string page, content;
  std::string start_flight_button, start_state_label, start_reason_label;
  // The cards in page order, each with its body.
  std::vector<std::string> cards, card_bodies;
  // The look the Start controls were last given (available, reason): asked again on every
  // tick, an unchanged look is not configured again, which would lay the controls out anew.
  std::optional<std::pair<bool, std::string>> start_controls_shown;
};

// Builds the page in `parent` and answers its widgets; the page is not placed.
// `advanced_mode` is asked once for each of the three profile rows.
FlightPageWidgets build_flight_page(tk::Interp& tk, WindowKit& kit, const std::string& parent,
                                    const FlightPageVariables& vars, const FlightPageCommands& commands,
                                    const std::function<bool()>& advanced_mode);

// The Start controls in their two looks: enabled in the accent colours with "Start
// available", or disabled in grey with "Start unavailable" and the reason.
void render_start_controls(tk::Interp& tk, FlightPageWidgets& widgets, const FlightPageVariables& vars,
                           bool available, std::string_view reason);

// What the Flight page's room reads of the window.
struct FlightPageContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  FlightPageVariables vars;
  FlightPageCommands commands;
  std::function<bool()> advanced_mode{};
  // What the start recovery prompt reaches, asked when it is first shown.
  std::function<StartRecoveryPromptContext()> start_recovery_prompt{};
};

// The Flight page's room: the page's widgets once built, the look of its Start controls, its
// start recovery prompt and the post-flight summary window.
class FlightPage {
 public:
  explicit FlightPage(FlightPageContext context);
  ~FlightPage();
  FlightPage(const FlightPage&) = delete;
  FlightPage& operator=(const FlightPage&) = delete;

  // The page built in `holder`, unplaced.
  std::string _build_flight_page(const std::string& holder);
  // The widgets the builder made (the Start controls among them); none until the page is built.
  [[nodiscard]] const std::optional<FlightPageWidgets>& widgets() const { return widgets_; }
  // The Start controls in their available or disabled look with the reason line; nothing
  // before the page is built.
  void _render_start_controls(bool available, std::string_view reason);
  // The offer's modal prompt (made on first use).
  [[nodiscard]] StartRecoveryPrompt& _start_recovery_prompt();
  // The post-flight summary window, made with the window. Nothing in the flight's life opens
  // it: after an accepted finish the report page opens in the browser instead.
  void install_postflight_debrief(PostflightDebriefWiring wiring);
  // None before it is installed.
  [[nodiscard]] PostflightDebriefWindow* postflight_debrief() const { return postflight_debrief_.get(); }

 private:
  FlightPageContext context_;
  std::optional<FlightPageWidgets> widgets_;
  std::unique_ptr<StartRecoveryPrompt> start_recovery_prompt_;
  std::unique_ptr<PostflightDebriefWindow> postflight_debrief_;
};

}  // namespace flyvane_v2::launcher
