/*
 * Lays out the Flight page as Tk widgets and keeps its Start controls in step with whether a start
 * is possible. build_flight_page stacks the cards from top to bottom and hands back the widget
 * paths needed later; the value labels follow Tk variables, so new values reach the page without
 * touching its widgets. render_start_controls also configures the button directly and remembers
 * the last look in FlightPageWidgets. FlightPage owns those widgets and passes later look changes
 * on, so the page must be built before a look can be given.
 */
#include "flyvane_v2/launcher/pages/flight_page.hpp"

#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/launcher/debrief/postflight_debrief_window.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

using FlightPalette = core::CockpitLauncherConstants;

constexpr std::string_view kCaptionColour = "#86A4C3";
constexpr std::string_view kStartStateColour = "#5A6F84";
// Used when the reason label is made and again when render_start_controls brings the reason back
// after hiding it in the card colour, so both places must read this one constant.
constexpr std::string_view kStartReasonColour = "#7B2E38";

// Copies each view into an owned string, in the order of the array, so the list does not depend on
// the array afterwards.
template <std::size_t N>
std::vector<std::string> option_list(const std::array<std::string_view, N>& options) {
  return {options.begin(), options.end()};
}

// Frames and labels of the page, all on the card colour.
class FlightPageBuilder {
 public:
  // Keeps references, so both must outlive the builder; build_flight_page uses it for the length
  // of one call.
  FlightPageBuilder(tk::Interp& tk, WindowKit& kit) : tk_(tk), kit_(kit) {}

  // The frame is created but not placed: until the caller packs or grids it, it stays invisible.
  // Which of the two to use depends on the parent, because Tk does not allow pack and grid to
  // manage children of the same master together.
  std::string frame(const std::string& parent) {
    const std::string name = kit_.child_name(parent, "frame");
    tk_.call({"frame", name, "-bg", std::string(FlightPalette::COLOR_CARD)});
    return name;
  }

  // A label showing `text`, or the variable `var` when `text_is_var`.
  std::string label(const std::string& parent, const std::string& text_or_var, bool text_is_var,
                    std::string_view colour, int size, std::string_view weight = {}) {
    const std::string name = kit_.child_name(parent, "label");
    tk_.call({"label", name, text_is_var ? "-textvariable" : "-text", text_or_var, "-bg",
              std::string(FlightPalette::COLOR_CARD), "-fg", std::string(colour), "-font", kit_.font(size, weight)});
    return name;
  }

  // A label that wraps at its row's width less 24; created with the wrap length 860.
  std::string wrapping_label(const std::string& parent, const std::string& var, std::string_view colour, int size,
                             std::string_view weight = {}) {
    const std::string name = label(parent, var, true, colour, size, weight);
    // The 860 holds until the label is registered with kit.register_wrap_label, which each caller
    // here does after packing. Justify aligns the wrapped lines with each other; the anchor keeps
    // the block at the left when the label is stretched wider than its text.
    tk_.call({name, "configure", "-wraplength", "860", "-justify", "left", "-anchor", "w"});
    return name;
  }

  // Each element becomes one Tcl word, so a padding such as "0 10" must stay a single string: Tk
  // reads it as a two-part list, 0 before and 10 after. Split in two, it would break the pairs of
  // option and value.
  void pack(const std::vector<std::string>& words) {
    std::vector<std::string> call{"pack"};
    call.insert(call.end(), words.begin(), words.end());
    tk_.call(call);
  }
  void grid(const std::vector<std::string>& words) {
    std::vector<std::string> call{"grid"};
    call.insert(call.end(), words.begin(), words.end());
    tk_.call(call);
  }

  // A read-only entry showing a fixed text through a variable of its own, which lives as
  // long as the interpreter (the page is never rebuilt).
  void fixed_entry(const std::string& body, int row, const std::string& caption, std::string_view value) {
    // child_name serves here as a source of distinct suffixes; no widget of that name is made. Its
    // first two characters are cut off, and substr would throw if the name were shorter than that.
    const std::string var = "::flyvane_fixed_text" + kit_.child_name("", "v").substr(2);
    tk_.set_var(var, value);
    kit_.labeled_entry(body, row, caption, var, {.readonly = true, .show = std::nullopt});
  }

 private:
  tk::Interp& tk_;
  WindowKit& kit_;
};

}  // namespace

// Cards are made in screen order, since packing puts each below the one before. advanced_mode must
// hold a function, as it is called without a check, while an empty start_flight is dealt with at
// the end.
FlightPageWidgets build_flight_page(tk::Interp& tk, WindowKit& kit, const std::string& parent,
                                    const FlightPageVariables& vars, const FlightPageCommands& commands,
                                    const std::function<bool()>& advanced_mode) {
  FlightPageBuilder b(tk, kit);
  const std::string bright(FlightPalette::COLOR_TEXT_BRIGHT), text(FlightPalette::COLOR_TEXT);
  FlightPageWidgets out;
  const ScrollablePage scrollable = kit.build_scrollable_page(parent);
  out.page = scrollable.page;
  out.content = scrollable.content;
  // Adds to cards and card_bodies together, so one index names the same card in both: Flight is 0
  // and Current Phase / Runtime is 5. The last card leaves out the gap of 10 below it.
  const auto card = [&](const std::string& title, bool last = false) {
    const CardWidgets made = kit.card(out.content, title);
    if (last) {
      b.pack({made.card, "-fill", "x"});
    } else {
      b.pack({made.card, "-fill", "x", "-pady", "0 10"});
    }
    out.cards.push_back(made.card);
    out.card_bodies.push_back(made.body);
    return made.body;
  };

  // Flight.
  const std::string flight = card("Flight");
  kit.labeled_entry(flight, 0, "DEP", vars.dep);
  kit.labeled_entry(flight, 1, "ARR", vars.arr);
  kit.labeled_entry(flight, 2, "Aircraft", vars.aircraft);
  kit.labeled_entry(flight, 3, "Runway", vars.runway);

  // Session Controls.
  const std::string session = card("Session Controls");
  const std::string controls = b.frame(session);
  b.pack({controls, "-fill", "x"});
  // This path is kept in the result because render_start_controls restyles the button later; the
  // other buttons of the row are not touched again here and stay in local names.
  out.start_flight_button = kit.button(controls, "Start", commands.start_flight, {.accent = true});
  b.pack({out.start_flight_button, "-side", "left"});
  const std::string attach = kit.button(controls, "Load / Attach SimBrief", commands.attach_simbrief, {.accent = true});
  b.pack({attach, "-side", "left", "-padx", "8 0"});
  const std::string stop = kit.button(controls, "Stop", commands.stop_flight);
  b.pack({stop, "-side", "left", "-padx", "8 0"});
  const std::string reset = kit.button(controls, "Reset", commands.reset_flight);
  b.pack({reset, "-side", "left", "-padx", "8 0"});
  const std::string status = b.frame(session);
  b.pack({status, "-fill", "x", "-pady", "8 0"});
  const std::string simbrief_line = b.label(status, vars.start_simbrief_status, true, bright, 10, "bold");
  b.pack({simbrief_line, "-anchor", "w"});
  out.start_state_label = b.label(status, vars.start_button_state, true, kStartStateColour, 10, "bold");
  b.pack({out.start_state_label, "-anchor", "w", "-pady", "2 0"});
  // The reason can be a long sentence, so it wraps, and it fills the row so that the wrap length
  // can follow the row's width.
  out.start_reason_label = b.wrapping_label(status, vars.start_button_reason, kStartReasonColour, 10);
  b.pack({out.start_reason_label, "-fill", "x"});
  kit.register_wrap_label(out.start_reason_label, 24);
  // Not a wrapping label: its lines break only where the text itself has a line feed, and the left
  // justification matters only then.
  const std::string identity = b.label(status, vars.session_identity_status, true, text, 10);
  tk.call({identity, "configure", "-justify", "left", "-anchor", "w"});
  b.pack({identity, "-fill", "x", "-pady", "6 0"});

  // Live Score / Penalties.
  const std::string score = card("Live Score / Penalties");
  const std::string total_row = b.frame(score);
  b.pack({total_row, "-fill", "x", "-pady", "0 4"});
  b.pack({b.label(total_row, "Current score", false, kCaptionColour, 10), "-side", "left"});
  b.pack({b.label(total_row, vars.flight_score_total, true, bright, 11, "bold"), "-side", "left", "-padx", "8 0"});
  const std::string last_row = b.frame(score);
  b.pack({last_row, "-fill", "x", "-pady", "2 2"});
  b.pack({b.label(last_row, "Last event", false, kCaptionColour, 10), "-anchor", "w"});
  const std::string last_event = b.wrapping_label(last_row, vars.flight_score_last_event, bright, 10, "bold");
  b.pack({last_event, "-fill", "x"});
  kit.register_wrap_label(last_event, 24);
  const std::string recent_row = b.frame(score);
  b.pack({recent_row, "-fill", "x", "-pady", "6 0"});
  b.pack({b.label(recent_row, "Recent score events", false, kCaptionColour, 10), "-anchor", "w"});
  const std::string recent = b.wrapping_label(recent_row, vars.flight_score_recent, text, 9);
  b.pack({recent, "-fill", "x"});
  kit.register_wrap_label(recent, 24);

  // SimBrief.
  const std::string simbrief = card("SimBrief");
  kit.labeled_entry(simbrief, 0, "SimBrief username", vars.simbrief_user);
  kit.labeled_entry(simbrief, 1, "OFP / Dispatch ID (optional)", vars.simbrief_ofp);
  const std::string simbrief_status = b.frame(simbrief);
  // Goes in row 2, below the entries in rows 0 and 1, and spans both columns so that a long status
  // does not widen the caption column. Inside the frame, pack can be used again.
  b.grid({simbrief_status, "-row", "2", "-column", "0", "-columnspan", "2", "-sticky", "w", "-pady", "8 4"});
  b.pack({b.label(simbrief_status, vars.simbrief_status, true, bright, 10, "bold"), "-side", "left"});

  // Aircraft Profile: the profile choices only in advanced mode, fixed texts otherwise.
  const std::string profile = card("Aircraft Profile");
  // The mode is read while building, so changing it later does not alter rows already made. Both
  // branches use the same row number, and the fixed entry has its own variable, so
  // vars.xplane_profile keeps its value when the choice is not offered.
  if (advanced_mode()) {
    kit.labeled_combo(profile, 0, "X-Plane profile override", vars.xplane_profile,
                      option_list(core::XPLANE_PROFILE_OPTIONS));
  } else {
    b.fixed_entry(profile, 0, "X-Plane profile", "AUTO (known/default)");
  }
  if (advanced_mode()) {
    kit.labeled_combo(profile, 1, "MSFS profile", vars.msfs_profile, option_list(core::MSFS_PROFILE_OPTIONS));
  } else {
    b.fixed_entry(profile, 1, "MSFS profile", "AUTO (default/generic)");
  }
  if (advanced_mode()) {
    kit.labeled_combo(profile, 2, "Flight mode", vars.flight_mode, option_list(core::FLIGHT_MODE_OPTIONS), true);
  } else {
    b.fixed_entry(profile, 2, "Flight mode", "SOP (standard)");
  }
  // Offered in both modes, unlike the three rows above it.
  kit.labeled_combo(profile, 3, "Category fallback", vars.fallback_category,
                    option_list(core::FALLBACK_CATEGORY_OPTIONS), true);
  const std::string apply_row = b.frame(profile);
  b.grid({apply_row, "-row", "4", "-column", "0", "-columnspan", "2", "-sticky", "w", "-pady", "8 2"});
  b.pack({kit.button(apply_row, "Apply Profile Settings", commands.apply_settings, {.accent = true}), "-side", "left"});

  // Current Phase / Runtime.
  const std::string runtime = card("Current Phase / Runtime", true);
  // Points at the strings in vars instead of copying them; the pointers are used only inside the
  // loop below, while vars is still alive.
  const std::array<std::pair<std::string_view, const std::string*>, 4> rows{{{"Session", &vars.session_state},
                                                                             {"Runtime", &vars.runtime_summary},
                                                                             {"Route", &vars.route_summary},
                                                                             {"Started", &vars.session_started}}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string row = b.frame(runtime);
    b.grid({row, "-row", std::to_string(i), "-column", "0", "-sticky", "w", "-pady", "2"});
    b.pack({b.label(row, std::string(rows[i].first) + ":", false, kCaptionColour, 10), "-side", "left"});
    b.pack({b.label(row, *rows[i].second, true, bright, 10, "bold"), "-side", "left", "-padx", "8 0"});
  }
  const std::string phase_row = b.frame(runtime);
  // The loop filled rows 0 to 3 and row 4 stays empty. Tk gives an empty grid row no height, so
  // the gap above the phase comes from the padding of 10.
  b.grid({phase_row, "-row", "5", "-column", "0", "-sticky", "w", "-pady", "10 0"});
  b.pack({b.label(phase_row, "Current phase", false, text, 10), "-side", "left"});
  b.pack({b.label(phase_row, vars.phase, true, bright, 10, "bold"), "-side", "left", "-padx", "10 0"});

  // Without a flight start to call, Start shows why it cannot be pressed.
  if (!commands.start_flight) render_start_controls(tk, out, vars, false, core::START_NOT_AVAILABLE_IN_BUILD_REASON);
  // When a start handler is given, start_controls_shown is still empty here, so the first call of
  // render_start_controls is certain to configure the controls.
  return out;
}

// Compares the wanted look with the remembered one and returns early if they match. Only the last
// arguments are compared: a change made elsewhere to the button or to the two variables is not
// noticed or put right until the look changes.
void render_start_controls(tk::Interp& tk, FlightPageWidgets& widgets, const FlightPageVariables& vars,
                           bool available, std::string_view reason) {
  if (widgets.start_flight_button.empty()) return;
  // A reason given along with an available start is dropped. Calls with (true, "x") and then
  // (true, "y") both count as (true, ""), so the second one changes nothing.
  const std::string_view shown_reason = available ? std::string_view() : reason;
  if (widgets.start_controls_shown && widgets.start_controls_shown->first == available &&
      widgets.start_controls_shown->second == shown_reason) {
    return;
  }
  if (available) {
    tk.call({widgets.start_flight_button, "configure", "-state", "normal", "-bg",
             std::string(FlightPalette::COLOR_ACCENT), "-fg", "#03203D", "-activebackground",
             std::string(FlightPalette::COLOR_ACCENT_DARK), "-activeforeground",
             std::string(FlightPalette::COLOR_TEXT_BRIGHT), "-cursor", "hand2"});
    tk.set_var(vars.start_button_state, "Start available");
    tk.set_var(vars.start_button_reason, "");
  } else {
    // A disabled Tk button draws its text in the disabledforeground colour, so that is the one
    // seen here. The active colours repeat the resting look, and the arrow cursor replaces the
    // hand of the enabled state.
    tk.call({widgets.start_flight_button, "configure", "-state", "disabled", "-bg", "#7C92A8", "-fg", "#5D6D7E",
             "-disabledforeground", "#D9E5F0", "-activebackground", "#7C92A8", "-activeforeground", "#D9E5F0",
             "-cursor", "arrow"});
    tk.set_var(vars.start_button_state, "Start unavailable");
    tk.set_var(vars.start_button_reason, reason);
  }
  // With a start available the text is already empty; the card colour also makes the label blend
  // into its background. The label stays packed in both looks.
  if (!widgets.start_reason_label.empty()) {
    tk.call({widgets.start_reason_label, "configure", "-fg",
             available ? std::string(FlightPalette::COLOR_CARD) : std::string(kStartReasonColour)});
  }
  // Recorded last, so that if a Tk call above throws, the look is not taken as shown and the next
  // call tries again. The reason is stored as a string of its own, so the caller's view may end
  // after the call.
  widgets.start_controls_shown.emplace(available, shown_reason);
}

FlightPage::FlightPage(FlightPageContext context) : context_(std::move(context)) {}

// Defined here because the header only declares PostflightDebriefWindow, and the unique_ptr needs
// the complete type to delete it.
FlightPage::~FlightPage() = default;

// context_.tk, kit and advanced_mode must be set by now, as none is checked. The assignment
// replaces the whole widget record, including the remembered Start look, so a look given to an
// earlier page does not suppress the first one here.
std::string FlightPage::_build_flight_page(const std::string& holder) {
  widgets_ = build_flight_page(*context_.tk, context_.kit(), holder, context_.vars, context_.commands,
                               context_.advanced_mode);
  return widgets_->page;
}

// A look asked for before the page exists is dropped, not kept for later: the caller has to ask
// again once the page is built.
void FlightPage::_render_start_controls(bool available, std::string_view reason) {
  if (!widgets_) return;
  render_start_controls(*context_.tk, *widgets_, context_.vars, available, reason);
}

// The context function runs once, on the first call, and must be set by then. Later calls return
// the same object, which lives as long as this FlightPage.
StartRecoveryPrompt& FlightPage::_start_recovery_prompt() {
  if (!start_recovery_prompt_) start_recovery_prompt_ = std::make_unique<StartRecoveryPrompt>(context_.start_recovery_prompt());
  return *start_recovery_prompt_;
}

// A second call makes the new window object first and then destroys the old one, so pointers from
// postflight_debrief() do not survive it.
void FlightPage::install_postflight_debrief(PostflightDebriefWiring wiring) {
  postflight_debrief_ = std::make_unique<PostflightDebriefWindow>(std::move(wiring));
}

}  // namespace flyvane_v2::launcher
