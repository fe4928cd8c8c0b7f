/*
 * Shows the post-flight summary in a Tk window and fills it in two passes. Opening builds the
 * widgets, renders a loading view and starts a worker thread; the worker's single delivery comes
 * back through the host's hand-over and renders the same widgets again. The state holds the widget
 * paths, the report address and the fetch token of the one open window, and a delivery whose token
 * differs is dropped. Closing clears that state but does not stop a running worker. Values from
 * the view model pass through small helpers that replace missing or oddly shaped data with
 * fallback texts.
 */
#include "flyvane_v2/launcher/debrief/postflight_debrief_window.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

using Colors = core::CockpitLauncherConstants;

constexpr const char* kWindowBg = "#081019";
constexpr const char* kCardBg = "#0F1D2D";
constexpr const char* kTileBg = "#12263A";
constexpr const char* kCaption = "#8FA9BE";
constexpr const char* kBright = "#F2FAFF";
// These three belong to the section cells and event rows; the summary card uses the dark tones
// above.
constexpr const char* kSectionCellBg = "#F6FAFE";
constexpr const char* kPositiveAccent = "#17633E";
constexpr const char* kNegativeAccent = "#8D2A3A";
constexpr const char* kReportLabel = "Flight report";

// The pointer leads into the mapping itself, so it must not outlive it. A value that is not an
// object answers null, like a missing key, which lets callers chain lookups without checking
// shapes.
const Json* member(const Json& mapping, const char* key) {
  if (!mapping.is_object()) return nullptr;
  const auto it = mapping.find(key);
  return it == mapping.end() ? nullptr : &*it;
}

bool truthy(const Json* value) { return value != nullptr && !value->is_null() && pyjson::truthy(*value); }

// The text form of a value, or "" for an absent, false, zero or empty one.
std::string text_or_empty(const Json* value) {
  if (!truthy(value)) return "";
  if (value->is_string()) return value->get<std::string>();
  // text_or_fallback trims; the untrimmed form matters only for texts, handled above.
  return core::text_or_fallback(value, "");
}

// A text of blanks only ends up empty here, so callers treat it like an absent one and leave out
// its widget.
std::string trimmed(const Json* value) { return text::strip(text_or_empty(value)); }

std::string fallback(const Json& mapping, const char* key, std::string_view fallback_text) {
  return core::text_or_fallback(member(mapping, key), fallback_text);
}

// The mapping items of a list, in their order; nothing for anything but a list.
std::vector<const Json*> mapping_items(const Json& items) {
  std::vector<const Json*> out;
  if (!items.is_array()) return out;
  for (const Json& item : items) {
    if (item.is_object()) out.push_back(&item);
  }
  return out;
}

// Returns a reference to the value itself or to one shared empty object, so a missing "header" or
// "summary" simply makes each lookup in it fall back.
const Json& mapping_or_empty(const Json* value) {
  static const Json kEmpty = Json::object();
  return value != nullptr && value->is_object() ? *value : kEmpty;
}

}  // namespace

// The tone is trimmed and lower-cased first, so " Warning " finds the amber pair. No tone,
// "neutral" and unknown tones all take the last pair.
std::pair<std::string, std::string> debrief_badge_palette(std::optional<std::string_view> tone) {
  const std::string key = text::to_lower(text::strip(tone.value_or("")));
  if (key == "success") return {"#163426", "#9EF3C7"};
  if (key == "danger") return {"#3B1822", "#FFB3C5"};
  if (key == "warning") return {"#3A2E12", "#FFD78A"};
  return {"#1F2D3D", "#B6CEE4"};
}

// Both commands are registered once and used by each window built later. They capture this object,
// so they must be removed before it goes, which the destructor does.
PostflightDebriefWindow::PostflightDebriefWindow(PostflightDebriefWiring wiring) : wiring_(std::move(wiring)) {
  tk::Interp& tk = *wiring_.tk;
  close_command_ = tk.add_command([this](const std::vector<std::string>&) {
    _close_postflight_debrief_window();
    return std::string();
  });
  // The button opens the address the last render settled on; a disabled button runs nothing.
  open_report_command_ = tk.add_command([this](const std::vector<std::string>&) {
    if (state_ && state_->report_url) (void)wiring_.host.open_external_url(*state_->report_url, kReportLabel);
    return std::string();
  });
}

// The order matters. Dropping self_ first makes a hand-over that runs later find its weak pointer
// expired; the window is then destroyed while its button commands still exist, and the commands
// are removed last.
PostflightDebriefWindow::~PostflightDebriefWindow() {
  self_.reset();
  _close_postflight_debrief_window();
  wiring_.tk->remove_command(close_command_);
  wiring_.tk->remove_command(open_report_command_);
}

// Without a kit, Tcl's own list command builds the description, which keeps a family name with a
// blank in one piece: "Segoe UI", 10 and "bold" become {Segoe UI} 10 bold.
std::string PostflightDebriefWindow::font(int size, std::string_view weight, std::string_view family) {
  if (wiring_.kit != nullptr) return wiring_.kit->font(size, weight, family);
  std::vector<std::string> words{"list", std::string(family), std::to_string(size)};
  if (!weight.empty()) words.emplace_back(weight);
  return wiring_.tk->call(words);
}

// The root's path is a single dot, which is dropped so that a child becomes ".label7" and not
// "..label7". The counter only rises and is shared by all stems, so a rebuilt widget gets a new
// path.
std::string PostflightDebriefWindow::child(const std::string& parent, std::string_view stem) {
  return (parent == "." ? std::string() : parent) + "." + std::string(stem) + std::to_string(next_name_++);
}

// Only creates the label: it stays invisible until the caller packs or grids the returned path.
std::string PostflightDebriefWindow::label(const std::string& parent, const std::string& text,
                                           const std::string& background, const std::string& foreground,
                                           const std::string& font_description) {
  const std::string path = child(parent, "label");
  wiring_.tk->call({"label", path, "-text", text, "-background", background, "-foreground", foreground, "-font",
                    font_description, "-anchor", "w"});
  return path;
}

// Sets text, colours, padding and font together, so it serves both a bare label just created and
// the status badge, which is restyled on each render.
void PostflightDebriefWindow::_apply_debrief_badge_style(const std::string& label_widget,
                                                         const std::optional<std::string>& text,
                                                         const std::optional<std::string>& tone) {
  const auto [background, foreground] = debrief_badge_palette(tone);
  wiring_.tk->call({label_widget, "configure", "-text", text.value_or(""), "-background", background, "-foreground",
                    foreground, "-padx", "10", "-pady", "4", "-font", font(10, "bold")});
}

// A null argument means the current window. Tk answers "0" for a destroyed path and raises an
// error once the application itself is gone; both count as not alive.
bool PostflightDebriefWindow::_debrief_window_alive(const PostflightDebriefWindowState* state) const {
  const PostflightDebriefWindowState* examined = state != nullptr ? state : (state_ ? &*state_ : nullptr);
  if (examined == nullptr || examined->window.empty()) return false;
  try {
    return wiring_.tk->call({"winfo", "exists", examined->window}) == "1";
  } catch (const tk::TclError&) {
    return false;
  }
}

// Can be called again without harm, since it does nothing to Tk once the state is empty. A worker
// still running is left to finish, and its delivery then finds no state to render into.
void PostflightDebriefWindow::_close_postflight_debrief_window() {
  if (state_ && !state_->window.empty()) {
    try {
      wiring_.tk->call({"destroy", state_->window});
    } catch (const tk::TclError&) {
      // already gone with its root: the state is cleared all the same
    }
  }
  state_.reset();
}

// Empties a frame but keeps the frame itself, so its place in the card stays and new children can
// be added at once.
void PostflightDebriefWindow::_clear_frame_children(const std::string& frame) {
  std::vector<std::string> children;
  try {
    // Our own widget paths hold no blanks, so the list splits on white space.
    children = text::split_whitespace(wiring_.tk->call({"winfo", "children", frame}));
  } catch (const tk::TclError&) {
    return;
  }
  for (const std::string& child_path : children) {
    try {
      wiring_.tk->call({"destroy", child_path});
    } catch (const tk::TclError&) {
      // one child that will not go leaves the others to be destroyed
    }
  }
}

// Builds the complete widget tree with placeholder texts and makes it the current state. The
// returned reference points into state_ and is valid only until the window is closed or built
// again.
PostflightDebriefWindowState& PostflightDebriefWindow::_build_postflight_debrief_window(
    const std::string& session_id, const std::optional<std::string>& report_url) {
  // At most one summary window is open: a living one is closed before its successor is made. The
  // state of a dead one is simply replaced at the end.
  if (_debrief_window_alive()) _close_postflight_debrief_window();
  tk::Interp& tk = *wiring_.tk;
  // The paths are gathered in a local object and moved into state_ as the last step, so a Tk error
  // on the way never leaves a half-filled state there.
  PostflightDebriefWindowState s;
  // Only the toplevel needs a numbered name. The fixed names below it, such as ".shell.card",
  // cannot clash because their parent's path is new.
  s.window = child(wiring_.root, "postflight_debrief");
  tk.call({"toplevel", s.window, "-background", kWindowBg});
  tk.call({"wm", "transient", s.window, wiring_.root});
  tk.call({"wm", "title", s.window, "Post-Flight Summary #" + session_id});
  tk.call({"wm", "geometry", s.window, "820x560"});
  tk.call({"wm", "minsize", s.window, "740", "500"});

  const std::string shell = s.window + ".shell";
  tk.call({"frame", shell, "-background", kWindowBg, "-padx", "20", "-pady", "20"});
  tk.call({"pack", shell, "-fill", "both", "-expand", "1"});
  const std::string card = shell + ".card";
  tk.call({"frame", card, "-background", kCardBg, "-padx", "18", "-pady", "16", "-borderwidth", "1", "-relief",
           "solid"});
  tk.call({"pack", card, "-fill", "both", "-expand", "1"});
  const std::string strip = card + ".top_strip";
  tk.call({"frame", strip, "-background", "#36B2E2", "-height", "2"});
  tk.call({"pack", strip, "-fill", "x", "-pady", "0 12"});
  const std::string header = card + ".header";
  tk.call({"frame", header, "-background", kCardBg});
  tk.call({"pack", header, "-fill", "x"});
  // Column 0 takes all spare width, which pushes the badge and the buttons in column 1 to the
  // right edge.
  tk.call({"grid", "columnconfigure", header, "0", "-weight", "1"});

  s.title_label = header + ".title_label";
  tk.call({"label", s.title_label, "-text", "Flight Completed", "-background", kCardBg, "-foreground", kBright,
           "-font", font(20, "bold"), "-anchor", "w"});
  tk.call({"grid", s.title_label, "-row", "0", "-column", "0", "-sticky", "w"});
  s.status_badge = header + ".status_badge";
  tk.call({"label", s.status_badge, "-text", "", "-anchor", "center"});
  tk.call({"grid", s.status_badge, "-row", "0", "-column", "1", "-sticky", "e", "-padx", "12 0"});
  s.route_label = header + ".route_label";
  tk.call({"label", s.route_label, "-text", "---- -> ----", "-background", kCardBg, "-foreground", "#C4D7E8", "-font",
           font(12), "-anchor", "w"});
  tk.call({"grid", s.route_label, "-row", "1", "-column", "0", "-sticky", "w", "-pady", "4 0"});

  const std::string meta_row = header + ".meta_row";
  tk.call({"frame", meta_row, "-background", kCardBg});
  tk.call({"grid", meta_row, "-row", "2", "-column", "0", "-sticky", "w", "-pady", "8 0"});
  s.aircraft_label = meta_row + ".aircraft_label";
  tk.call({"label", s.aircraft_label, "-text", "Aircraft: Unavailable", "-background", kCardBg, "-foreground",
           "#90A8BC", "-font", font(10, "bold"), "-anchor", "w"});
  tk.call({"pack", s.aircraft_label, "-side", "left"});
  s.duration_label = meta_row + ".duration_label";
  tk.call({"label", s.duration_label, "-text", "Flight time: --", "-background", kCardBg, "-foreground", "#90A8BC",
           "-font", font(10, "bold"), "-anchor", "w"});
  tk.call({"pack", s.duration_label, "-side", "left", "-padx", "12 0"});

  const std::string action_row = header + ".action_row";
  tk.call({"frame", action_row, "-background", kCardBg});
  tk.call({"grid", action_row, "-row", "2", "-column", "1", "-sticky", "e", "-pady", "8 0"});
  s.open_report_button = action_row + ".open_report_button";
  // The button starts enabled only when an address is already known; each render decides this
  // again from the address it settles on.
  const bool has_report = report_url && !report_url->empty();
  tk.call({"button", s.open_report_button, "-text", "Open Full Report on Website", "-background", "#2EA3D4",
           "-foreground", "#FFFFFF", "-activebackground", "#2380A8", "-activeforeground", "#FFFFFF", "-relief", "flat",
           "-padx", "14", "-pady", "8", "-font", font(11, "bold"), "-state", has_report ? "normal" : "disabled",
           "-command", open_report_command_});
  tk.call({"pack", s.open_report_button, "-side", "left", "-padx", "0 8"});
  const std::string close_button = action_row + ".close_button";
  tk.call({"button", close_button, "-text", "Close", "-background", "#1B2B3F", "-foreground", "#D8E8F5",
           "-activebackground", "#243B56", "-activeforeground", "#F4FBFF", "-relief", "flat", "-padx", "12", "-pady",
           "8", "-font", font(10, "bold"), "-command", close_command_});
  tk.call({"pack", close_button, "-side", "left"});

  s.summary_message = card + ".summary_message";
  tk.call({"label", s.summary_message, "-text", "Preparing post-flight summary...", "-background", kCardBg,
           "-foreground", "#A8C0D4", "-font", font(11), "-justify", "left", "-anchor", "w"});
  tk.call({"pack", s.summary_message, "-fill", "x", "-pady", "14 10"});
  s.metrics_frame = card + ".metrics_frame";
  tk.call({"frame", s.metrics_frame, "-background", kCardBg});
  tk.call({"pack", s.metrics_frame, "-fill", "x"});
  s.pills_frame = card + ".pills_frame";
  tk.call({"frame", s.pills_frame, "-background", kCardBg});
  tk.call({"pack", s.pills_frame, "-fill", "x", "-pady", "12 0"});
  s.report_status_label = card + ".report_status_label";
  tk.call({"label", s.report_status_label, "-text", "Report status pending", "-background", kCardBg, "-foreground",
           "#9AB5CB", "-font", font(10), "-anchor", "w"});
  tk.call({"pack", s.report_status_label, "-fill", "x", "-pady", "12 0"});

  // The title bar's close button runs the same command as the Close button. Tk's default would
  // destroy the window and leave its paths in state_.
  tk.call({"wm", "protocol", s.window, "WM_DELETE_WINDOW", close_command_});
  s.report_url = report_url;
  s.session_id = session_id;
  // Zero means that no fetch belongs to this window yet; the caller sets the real token before it
  // starts the worker.
  s.fetch_token = 0;
  state_ = std::move(s);
  return *state_;
}

// Returns the path of the body frame, not of the card, so content packed into it lands below the
// header row.
std::string PostflightDebriefWindow::_debrief_make_card(const std::string& parent, const std::string& title,
                                                        const Json& badge_text, const Json& badge_tone) {
  tk::Interp& tk = *wiring_.tk;
  const std::string card_bg(Colors::COLOR_CARD);
  const std::string card = child(parent, "card");
  tk.call({"frame", card, "-background", card_bg, "-borderwidth", "1", "-relief", "solid", "-padx", "14", "-pady",
           "12"});
  tk.call({"pack", card, "-fill", "x", "-pady", "0 12"});
  const std::string header = card + ".header";
  tk.call({"frame", header, "-background", card_bg});
  tk.call({"pack", header, "-fill", "x"});
  const std::string title_label =
      label(header, title, card_bg, std::string(Colors::COLOR_TEXT_BRIGHT), font(12, "bold", "Segoe UI"));
  tk.call({"pack", title_label, "-side", "left"});
  // The badge label exists only for a badge text that is not empty, as an empty label would still
  // show its padding and colour.
  if (truthy(&badge_text)) {
    const std::string badge = header + ".badge";
    tk.call({"label", badge, "-text", ""});
    tk.call({"pack", badge, "-side", "right"});
    _apply_debrief_badge_style(badge, text_or_empty(&badge_text), text_or_empty(&badge_tone));
  }
  const std::string body = card + ".body";
  tk.call({"frame", body, "-background", card_bg});
  tk.call({"pack", body, "-fill", "x", "-pady", "10 0"});
  return body;
}

// Fills the grid row by row: five items in two columns land at (0,0), (0,1), (1,0), (1,1) and
// (2,0).
void PostflightDebriefWindow::_debrief_render_metric_grid(const std::string& parent, const Json& items,
                                                          std::int64_t columns) {
  tk::Interp& tk = *wiring_.tk;
  const std::string card_bg(Colors::COLOR_CARD);
  const std::string text_fg(Colors::COLOR_TEXT);
  // Items that are not objects are dropped before positions are given out, so they leave no gap in
  // the grid.
  const std::vector<const Json*> rows = mapping_items(items);
  if (rows.empty()) {
    const std::string empty = label(parent, "Unavailable", card_bg, text_fg, font(10, {}, "Segoe UI"));
    tk.call({"pack", empty, "-fill", "x"});
    return;
  }
  const std::string grid = child(parent, "grid");
  tk.call({"frame", grid, "-background", card_bg});
  tk.call({"pack", grid, "-fill", "x"});
  // The column count is a divisor below, so zero or a negative number is raised to one.
  const std::int64_t safe_columns = std::max<std::int64_t>(1, columns);
  for (std::int64_t column = 0; column < safe_columns; ++column) {
    tk.call({"grid", "columnconfigure", grid, std::to_string(column), "-weight", "1"});
  }
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const Json& item = *rows[index];
    const auto position = static_cast<std::int64_t>(index);
    const std::string cell = child(grid, "cell");
    tk.call({"frame", cell, "-background", kSectionCellBg, "-borderwidth", "1", "-relief", "solid", "-padx", "10",
             "-pady", "8"});
    tk.call({"grid", cell, "-row", std::to_string(position / safe_columns), "-column",
             std::to_string(position % safe_columns), "-sticky", "nsew", "-padx", "4", "-pady", "4"});
    const std::string top = cell + ".top";
    tk.call({"frame", top, "-background", kSectionCellBg});
    tk.call({"pack", top, "-fill", "x"});
    const std::string caption =
        label(top, fallback(item, "label", "Metric"), kSectionCellBg, text_fg, font(9, "bold", "Segoe UI"));
    tk.call({"pack", caption, "-side", "left"});
    const std::string badge_label = trimmed(member(item, "badge_label"));
    if (!badge_label.empty()) {
      const std::string badge = top + ".badge";
      tk.call({"label", badge, "-text", ""});
      tk.call({"pack", badge, "-side", "right"});
      const std::string tone = text_or_empty(member(item, "badge_tone"));
      // An item may carry a badge without a tone, which then gets the neutral colours.
      _apply_debrief_badge_style(badge, badge_label, tone.empty() ? "neutral" : tone);
    }
    const std::string value = label(cell, fallback(item, "value", core::PLACEHOLDER), kSectionCellBg,
                                    std::string(Colors::COLOR_TEXT_BRIGHT), font(13, "bold", "Segoe UI"));
    tk.call({"pack", value, "-fill", "x", "-pady", "6 0"});
    const std::string hint_text = trimmed(member(item, "hint"));
    if (!hint_text.empty()) {
      const std::string hint = label(cell, hint_text, kSectionCellBg, text_fg, font(9, {}, "Segoe UI"));
      // Tk wraps a label only when it has a wrap length; without one a long hint would stretch its
      // cell and the whole column.
      tk.call({hint, "configure", "-justify", "left", "-wraplength", "240"});
      tk.call({"pack", hint, "-fill", "x", "-pady", "4 0"});
    }
  }
}

// Writes one dashed line per item. A list of null, "  " and "Late flare" gives "- None" and "-
// Late flare"; the fallback text appears when no line is left or the value is not a list.
void PostflightDebriefWindow::_debrief_render_lines(const std::string& parent, const Json& items,
                                                    const std::string& empty_text) {
  std::vector<std::string> rows;
  if (items.is_array()) {
    for (const Json& item : items) {
      // Every item counts here, zero and false included: only a blank text is skipped.
      std::string text = text::strip(item.is_null() ? "None" : core::text_or_fallback(&item, ""));
      if (!text.empty()) rows.push_back(std::move(text));
    }
  }
  if (rows.empty()) rows.push_back(empty_text);
  for (const std::string& row : rows) {
    const std::string line = label(parent, "- " + row, std::string(Colors::COLOR_CARD), std::string(Colors::COLOR_TEXT),
                                   font(10, {}, "Segoe UI"));
    wiring_.tk->call({line, "configure", "-justify", "left", "-wraplength", "860"});
    wiring_.tk->call({"pack", line, "-fill", "x", "-pady", "2"});
  }
}

// The flag picks both the sign and the accent colour, and the points text itself is not examined:
// title "Hard landing" with points "5" reads "Hard landing (-5)" when the flag is false.
void PostflightDebriefWindow::_debrief_render_event_rows(const std::string& parent, const Json& items, bool positive) {
  tk::Interp& tk = *wiring_.tk;
  const std::vector<const Json*> rows = mapping_items(items);
  if (rows.empty()) {
    // An empty list passed to the line renderer brings out its fallback text, so the message looks
    // like any other line.
    _debrief_render_lines(parent, Json::array(), "None recorded.");
    return;
  }
  const std::string accent = positive ? kPositiveAccent : kNegativeAccent;
  const std::string sign = positive ? "+" : "-";
  for (const Json* row : rows) {
    const Json& item = *row;
    const std::string wrap = child(parent, "event");
    tk.call({"frame", wrap, "-background", kSectionCellBg, "-borderwidth", "1", "-relief", "solid", "-padx", "10",
             "-pady", "8"});
    tk.call({"pack", wrap, "-fill", "x", "-pady", "4"});
    const std::string title_text = fallback(item, "title", "Event");
    const std::string points_text = fallback(item, "points", "");
    const std::string heading = points_text.empty() ? title_text : title_text + " (" + sign + points_text + ")";
    const std::string title_label =
        label(wrap, heading, kSectionCellBg, std::string(Colors::COLOR_TEXT_BRIGHT), font(10, "bold", "Segoe UI"));
    tk.call({"pack", title_label, "-fill", "x"});
    // The keys are tried in this order, so the explanation stands below the details, and it alone
    // takes the accent colour.
    for (const char* detail_key : {"details", "explanation"}) {
      const std::string detail_value = trimmed(member(item, detail_key));
      if (detail_value.empty()) continue;
      const bool explanation = std::string_view(detail_key) == "explanation";
      const std::string detail = label(wrap, detail_value, kSectionCellBg,
                                       explanation ? accent : std::string(Colors::COLOR_TEXT), font(9, {}, "Segoe UI"));
      tk.call({detail, "configure", "-justify", "left", "-wraplength", "820"});
      tk.call({"pack", detail, "-fill", "x", "-pady", "4 0"});
    }
  }
}

// Can run any number of times on one window: fixed labels are reconfigured in place, while tiles
// and pills, whose number varies, are destroyed and made again. The live check comes first because
// the user may have closed the window since it was built.
void PostflightDebriefWindow::_render_postflight_debrief_window(PostflightDebriefWindowState& state,
                                                                const Json& view_model) {
  if (!_debrief_window_alive(&state)) return;
  tk::Interp& tk = *wiring_.tk;
  const Json& header = mapping_or_empty(member(view_model, "header"));
  const std::string title = fallback(header, "title", "Flight Completed");
  // The session id in the title falls back to the one the window was opened with, so the title
  // stays complete for a model that has none.
  tk.call({"wm", "title", state.window, title + " #" + fallback(header, "session_id", state.session_id)});
  tk.call({state.title_label, "configure", "-text", title});
  tk.call({state.route_label, "configure", "-text", fallback(header, "route", "---- -> ----")});
  tk.call({state.aircraft_label, "configure", "-text", "Aircraft: " + fallback(header, "aircraft", "Unavailable")});
  tk.call({state.duration_label, "configure", "-text",
           "Flight time: " + fallback(header, "duration", core::PLACEHOLDER)});

  // The tone is handed over untrimmed: the palette trims and lower-cases it.
  const std::string tone = text_or_empty(member(view_model, "status_tone"));
  _apply_debrief_badge_style(state.status_badge, fallback(view_model, "status_label", "Unavailable"),
                             tone.empty() ? "neutral" : tone);

  // The model's address wins over the one from opening the window. The fallback is decided before
  // trimming, so an address of blanks only counts as given, ends up empty and disables the button.
  std::string report_url = text_or_empty(member(view_model, "report_url"));
  if (report_url.empty()) report_url = state.report_url.value_or("");
  report_url = text::strip(report_url);
  state.report_url = report_url.empty() ? std::nullopt : std::optional<std::string>(report_url);
  // The button's command reads the state's address, so the state written above is its URL.
  tk.call({state.open_report_button, "configure", "-state", report_url.empty() ? "disabled" : "normal"});

  const Json& summary = mapping_or_empty(member(view_model, "summary"));
  // A blank `overall` still counts as given (and then shows the fallback), as a false one does not.
  const Json* overall = member(summary, "overall");
  tk.call({state.summary_message, "configure", "-text",
           core::text_or_fallback(truthy(overall) ? overall : member(summary, "message"), "Unavailable")});

  // Both frames are emptied before anything is added, or the loading view's tiles and pills would
  // stay beside the final ones.
  _clear_frame_children(state.metrics_frame);
  _clear_frame_children(state.pills_frame);

  static const Json kNone;
  const Json* metrics_value = member(summary, "metrics");
  const std::vector<const Json*> metrics = mapping_items(metrics_value != nullptr ? *metrics_value : kNone);
  // Counts at least one column, so the frame gets a weighted column even when there are no
  // metrics.
  const std::size_t weighted = std::max<std::size_t>(1, metrics.size());
  for (std::size_t column = 0; column < weighted; ++column) {
    tk.call({"grid", "columnconfigure", state.metrics_frame, std::to_string(column), "-weight", "1"});
  }
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    const std::string tile = child(state.metrics_frame, "tile");
    tk.call({"frame", tile, "-background", kTileBg, "-borderwidth", "1", "-relief", "solid", "-padx", "10", "-pady",
             "10"});
    // All tiles share row 0, one column each, and the equal weights above spread them over the
    // card's width.
    tk.call({"grid", tile, "-row", "0", "-column", std::to_string(i), "-sticky", "nsew", "-padx", "4", "-pady", "2"});
    const std::string name = label(tile, fallback(*metrics[i], "label", "Metric"), kTileBg, kCaption, font(10, "bold"));
    tk.call({"pack", name, "-fill", "x"});
    const std::string value =
        label(tile, fallback(*metrics[i], "value", core::PLACEHOLDER), kTileBg, kBright, font(18, "bold"));
    tk.call({"pack", value, "-fill", "x", "-pady", "5 0"});
  }

  const Json* pills_value = member(summary, "pills");
  const std::vector<const Json*> pills = mapping_items(pills_value != nullptr ? *pills_value : kNone);
  for (std::size_t i = 0; i < pills.size(); ++i) {
    const std::string row = child(state.pills_frame, "pill");
    tk.call({"frame", row, "-background", kCardBg});
    // Pill columns get no weight, so the pills stay together at the left instead of spreading like
    // the tiles.
    tk.call({"grid", row, "-row", "0", "-column", std::to_string(i), "-sticky", "w", "-padx", "0 10"});
    const std::string name =
        label(row, fallback(*pills[i], "label", "Status") + ":", kCardBg, kCaption, font(10, "bold"));
    tk.call({"pack", name, "-side", "left", "-padx", "0 6"});
    const std::string badge = row + ".badge";
    tk.call({"label", badge, "-text", ""});
    tk.call({"pack", badge, "-side", "left"});
    const std::string pill_tone = text_or_empty(member(*pills[i], "tone"));
    _apply_debrief_badge_style(badge, fallback(*pills[i], "value", "N/A"), pill_tone.empty() ? "neutral" : pill_tone);
  }

  tk.call({state.report_status_label, "configure", "-text",
           fallback(summary, "report_status", "Report status unavailable")});
}

// Checks that the flight qualifies and that Tk is available before it reads settings or makes a
// widget, so a refused call changes nothing. Then it builds the window, shows the loading view and
// starts the fetch, in that order.
void PostflightDebriefWindow::_maybe_open_postflight_debrief_window(const Json& session_id, bool completed) {
  if (!core::should_open_postflight_debrief(completed, session_id, "v2")) return;
  if (!wiring_.host.tk_available()) return;
  // The settings are read once here and copied into the load, so a later change in the form does
  // not affect a fetch already running.
  const core::LauncherSettings settings = wiring_.host.collect_settings();
  PostflightDebriefLoad load;
  load.server_url = text::strip(settings.server_url);
  const std::string key = text::strip(settings.pilot_api_key);
  // A blank key stays unset, so the load says plainly that there is none.
  if (!key.empty()) load.api_key = key;
  // The id may arrive as any JSON value; from here on its trimmed text is used for the title, the
  // report address, the request and the worker's name.
  load.session_id = text::strip(core::text_or_fallback(&session_id, ""));
  load.report_url = core::build_postflight_report_url(load.server_url, Json(load.session_id), "v2");

  PostflightDebriefWindowState& state = _build_postflight_debrief_window(load.session_id, load.report_url);
  // Each opening takes a new token, shared by the window and its load. If flight A opens with
  // token 1 and flight B with token 2, A's late answer still carries 1 and is not drawn into B's
  // window.
  state.fetch_token = ++fetch_token_;
  load.fetch_token = state.fetch_token;
  core::DebriefViewModelOptions options;
  options.report_url = load.report_url;
  options.state = "loading";
  options.session_id = Json(load.session_id);
  Result<Json> loading = core::build_debrief_view_model(Json(), options);
  // If the loading model cannot be built, the placeholder texts from the build stay visible and
  // the fetch starts regardless.
  if (loading.ok()) _render_postflight_debrief_window(state, *loading);
  // Copied now because the load is moved into the worker on the next line, while the log message
  // still needs the id.
  const std::string session_text = load.session_id;
  start_worker(std::move(load));
  wiring_.host.append_log("Opened post-flight debrief window for session " + session_text + ".");
}

// Moves the load into a new named thread and returns at once; the result comes back only through
// the hand-over.
void PostflightDebriefWindow::start_worker(PostflightDebriefLoad load) {
  // Finished threads are cleared out only here, so the list can hold some until the next window is
  // opened.
  std::erase_if(workers_, [](const std::unique_ptr<NamedThread>& worker) { return !worker->alive(); });
  const std::string name = WORKER_NAME_PREFIX + load.session_id;
  // Everything the worker uses is its own copy: it never reaches this object or a widget.
  workers_.push_back(std::make_unique<NamedThread>(
      name,
      [load = std::move(load), request = wiring_.request, sleep = wiring_.sleep,
       hand_over = wiring_.host.ui_hand_over, self = std::weak_ptr<PostflightDebriefWindow*>(self_)] {
        // The reference is to the copy captured by the thread's own function, which lives as long
        // as the loop that uses it.
        const auto fetch = [&request](const PostflightDebriefLoad& l) {
          return fetch_postflight_debrief_payload(l.session_id, l.server_url, l.api_key, request);
        };
        // An injected sleep takes the place of the real one, so the loop's pauses can be
        // controlled from outside.
        const auto pause = [&sleep](double seconds) {
          if (sleep) {
            sleep(seconds);
          } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
          }
        };
        // This callback still runs on the worker thread. Only the inner function it hands over
        // touches the window, and it looks up the weak pointer when it runs, not when it is
        // queued, so a window object destroyed in between is noticed.
        load_postflight_debrief_in_background(load, fetch, pause, [&](PostflightDebriefDelivery delivery) {
          // Refused once the root is gone: nothing is delivered then.
          (void)hand_over([self, delivery = std::move(delivery)] {
            if (const std::shared_ptr<PostflightDebriefWindow*> window = self.lock()) {
              (*window)->_deliver_postflight_debrief_payload(delivery);
            }
          });
        });
      },
      /*daemon=*/true));
}

// Drops the delivery unless the window is still open and waiting for this very fetch.
void PostflightDebriefWindow::_deliver_postflight_debrief_payload(const PostflightDebriefDelivery& delivery) {
  if (!state_ || !_debrief_window_alive(&*state_)) return;
  // A window whose token is still 0 is given -1 for the comparison. Otherwise a delivery with its
  // default token of 0 would match a window that never started a fetch.
  const std::int64_t open_token = state_->fetch_token > 0 ? state_->fetch_token : -1;
  if (open_token != delivery.fetch_token) return;
  core::DebriefViewModelOptions options;
  options.report_url = delivery.report_url;
  options.state = delivery.state;
  options.message = delivery.message;
  options.session_id = Json(delivery.session_id);
  // A delivery without a payload passes a null document, and the state and message in the options
  // tell the model what to show instead.
  Result<Json> view_model = core::build_debrief_view_model(delivery.payload.value_or(Json()), options);
  if (!view_model.ok()) {
    // A document of the wrong shape: the unavailable form without it, rather than a window
    // left on its loading view.
    options.state = "unavailable";
    // Only the state and the message are replaced. The report address and session id stay in the
    // options, so the second model is still built with both.
    options.message = POSTFLIGHT_DEBRIEF_INVALID_PAYLOAD;
    view_model = core::build_debrief_view_model(Json(), options);
    if (!view_model.ok()) return;
  }
  _render_postflight_debrief_window(*state_, *view_model);
}

// Asks each thread whether it is alive, because the list may still hold finished ones.
std::size_t PostflightDebriefWindow::workers_running() const {
  std::size_t running = 0;
  for (const std::unique_ptr<NamedThread>& worker : workers_) running += worker->alive() ? 1 : 0;
  return running;
}

}  // namespace flyvane_v2::launcher
