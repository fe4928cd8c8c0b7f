// The Flight page: route, session controls with the Start state, live score, SimBrief,
// aircraft profile choices and the session runtime, six cards on one scrollable page.
// The page only binds widgets to the window's Tk variables and buttons to its handlers;
// a handler that is not given leaves its button disabled. Tk thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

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

}  // namespace flyvane_v2::launcher
