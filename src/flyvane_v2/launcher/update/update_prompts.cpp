/*
 * Shows the two update prompts, one offering a new version and one asking at close whether to
 * install a deferred update, and turns the pilot's choice into calls on the host. Both are built
 * by the same code as Tk windows, and each has a slot holding its window path while it is open.
 * The slot is filled before the dialog layer is asked for a ready answer, because the actions
 * close the window through it. Without such an answer, the window waits for a button or its title
 * bar.
 */
#include "flyvane_v2/launcher/update/update_prompts.hpp"

#include <utility>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

using Palette = core::CockpitLauncherConstants;

}  // namespace

// Stripped, so a version of only spaces counts as empty. The start-up prompt is then not shown,
// while the close prompt says "unknown".
std::string update_version_text(const core::UpdateManifest& manifest) { return text::strip(manifest.latest_version); }

UpdatePrompts::UpdatePrompts(UpdatePromptWiring wiring) : w_(wiring) {}

// The windows go before the commands, so no open prompt is left with a title-bar handler that has
// been removed.
UpdatePrompts::~UpdatePrompts() {
  close_slot(update_prompt_window_);
  close_slot(deferred_close_prompt_window_);
  for (const std::string& name : commands_) {
    try {
      w_.tk->remove_command(name);
    } catch (...) {
      // The interpreter is going too.
    }
  }
}

// Registers a function as a Tcl command and notes its name for removal in the destructor. The
// command stays registered after its prompt closes; an empty function does nothing, and Tcl
// receives an empty result.
std::string UpdatePrompts::command(std::function<void()> fn) {
  std::string name = w_.tk->add_command([fn = std::move(fn)](const std::vector<std::string>&) {
    if (fn) fn();
    return std::string();
  });
  commands_.push_back(name);
  return name;
}

void UpdatePrompts::_show_update_notice(const std::string& title, const std::string& message) {
  // The dialog layer never throws: a box that cannot be shown is simply not shown.
  (void)w_.dialogs->inform(title, message, tk::DialogIcon::info, ".");
}

void UpdatePrompts::_maybe_show_startup_update_prompt(const core::UpdateManifest& manifest, bool user_initiated) {
  // Tested before the version is noted as prompted, so a check made during a flight does not use
  // up the one automatic question, and a later check can still ask.
  if (w_.host.update_flight_active()) return;
  const std::string version = update_version_text(manifest);
  if (version.empty()) return;
  // A check the pilot did not start asks at most once per version in a run.
  if (update_prompt_shown_this_session_ && update_prompted_version_ == version && !user_initiated) return;
  // Only the latest version is remembered. After an automatic prompt for 2.1.0, a second automatic
  // check finding 2.1.0 stays silent, but one finding 2.2.0 asks, and so does a check the pilot
  // requested.
  update_prompt_shown_this_session_ = true;
  update_prompted_version_ = version;
  _show_update_available_prompt(manifest);
}

void UpdatePrompts::_show_update_available_prompt(const core::UpdateManifest& manifest) {
  // Closes an earlier prompt first, since the single slot would otherwise lose track of its
  // window.
  _close_update_available_prompt();
  const std::string version = update_version_text(manifest);
  const PromptLook look{UPDATE_AVAILABLE_TITLE,
                        "460x200",
                        420,
                        180,
                        "New version " + version + " is available",
                        std::nullopt,
                        "Install now or postpone. Active flights are never interrupted.",
                        420};
  Choice install{"Install now", true, [this] {
                   _close_update_available_prompt();
                   w_.host.install_pending_update("prompt_install_now");
                 }};
  // Captures the version by value, because the button may be pressed long after this method and
  // its local text are gone.
  Choice later{"Later", false, [this, version] {
                 _close_update_available_prompt();
                 w_.host.defer_update_install();
                 w_.host.set_update_status("Update " + version +
                                            " deferred. It will be offered when you close the client.");
               }};
  // Closed through its title bar: nothing deferred, the status line left as it is.
  std::function<void()> on_close = [this] { _close_update_available_prompt(); };
  // The slot must be set before the answer is sought: an immediate answer runs an action that
  // closes by slot, and with the slot still empty the window would stay on screen.
  update_prompt_window_ = build_prompt(look, install, later, on_close);
  answer_through_seam(look, install, later, on_close);
}

void UpdatePrompts::_close_update_available_prompt() { close_slot(update_prompt_window_); }

// Answers true when a prompt is open or was just handled, and false when no manifest is loaded. An
// immediate answer may have closed the window already, and the result is still true.
bool UpdatePrompts::_maybe_show_deferred_update_close_prompt() {
  if (deferred_close_prompt_window_) return true;
  const core::UpdateManifest* manifest = w_.host.update_manifest();
  if (manifest == nullptr) return false;
  std::string version = update_version_text(*manifest);
  if (version.empty()) version = "unknown";
  const PromptLook look{DEFERRED_CLOSE_TITLE,
                        "500x220",
                        450,
                        190,
                        "Flight finished. Install update " + version + " now?",
                        460,
                        "Choose install to run updater and close the client, or close without update.",
                        460};
  // The prompt is closed before the install is requested, so it is gone by the time the hand-off
  // winds the window down.
  Choice install{"Install and close", true, [this, version] {
                   _close_deferred_close_prompt();
                   w_.host.append_update_log("install_on_exit", "Installing deferred update " + version + " on exit.");
                   w_.host.install_pending_update("exit_prompt");
                 }};
  Choice skip{"Close without update", false, [this, version] {
                _close_deferred_close_prompt();
                w_.host.append_update_log("install_on_exit_skipped", "Deferred update " + version + " skipped on close.");
                w_.host.finalize_close_without_update();
              }};
  // Closed through its title bar: the client ends without the update, and nothing is logged.
  std::function<void()> on_close = [this] {
    _close_deferred_close_prompt();
    w_.host.finalize_close_without_update();
  };
  deferred_close_prompt_window_ = build_prompt(look, install, skip, on_close);
  answer_through_seam(look, install, skip, on_close);
  return true;
}

void UpdatePrompts::_close_deferred_close_prompt() { close_slot(deferred_close_prompt_window_); }

void UpdatePrompts::close_slot(std::optional<std::string>& slot) {
  // Forgotten before the destroy, so a dialog that fails to go is forgotten all the same.
  const std::optional<std::string> dialog = std::exchange(slot, std::nullopt);
  if (!dialog) return;
  try {
    w_.tk->call({"destroy", *dialog});
  } catch (...) {
    // Already gone with its root, or the toolkit refused: nothing left to do.
  }
}

// Takes the choices by value, so moving their actions into the buttons leaves the caller's copies
// whole for answer_through_seam.
std::string UpdatePrompts::build_prompt(const PromptLook& look, Choice first, Choice second,
                                        std::function<void()> on_close) {
  tk::Interp& tk = *w_.tk;
  const std::string panel(Palette::COLOR_PANEL);
  // The counter gives each prompt a new path, so a window whose destroy failed cannot clash with
  // the next one.
  const std::string top = ".update_prompt" + std::to_string(++next_prompt_);
  tk.call({"toplevel", top, "-bg", panel});
  tk.call({"wm", "title", top, std::string(look.title)});
  tk.call({"wm", "geometry", top, std::string(look.geometry)});
  tk.call({"wm", "minsize", top, std::to_string(look.min_width), std::to_string(look.min_height)});
  tk.call({"wm", "transient", top, "."});
  const std::string body = top + ".body";
  tk.call({"frame", body, "-bg", panel, "-padx", "14", "-pady", "14"});
  tk.call({"pack", body, "-fill", "both", "-expand", "1"});
  const std::string heading = body + ".heading";
  std::vector<std::string> heading_words{"label",   heading, "-text", look.heading, "-bg", panel,
                                         "-fg",     std::string(Palette::COLOR_TEXT_BRIGHT),
                                         "-font",   w_.kit->font(12, "bold"),
                                         "-anchor", "w",     "-justify", "left"};
  // Wrapping is optional for the heading: the close prompt wraps at 460 pixels, while the new
  // version prompt passes none and keeps its heading on one line.
  if (look.heading_wrap) heading_words.insert(heading_words.end(), {"-wraplength", std::to_string(*look.heading_wrap)});
  tk.call(heading_words);
  tk.call({"pack", heading, "-fill", "x", "-pady", "0 8"});
  const std::string explanation = body + ".explanation";
  tk.call({"label", explanation, "-text", look.explanation, "-bg", panel, "-fg", std::string(Palette::COLOR_TEXT),
           "-font", w_.kit->font(10), "-anchor", "w", "-justify", "left", "-wraplength",
           std::to_string(look.explanation_wrap)});
  tk.call({"pack", explanation, "-fill", "x", "-pady", "0 10"});
  const std::string row = body + ".actions";
  tk.call({"frame", row, "-bg", panel});
  tk.call({"pack", row, "-anchor", "e"});
  const std::string first_button = w_.kit->button(row, first.label, std::move(first.action), ButtonLook{first.accent, false});
  tk.call({"pack", first_button, "-side", "left"});
  const std::string second_button =
      w_.kit->button(row, second.label, std::move(second.action), ButtonLook{second.accent, false});
  tk.call({"pack", second_button, "-side", "left", "-padx", "8 0"});
  // Replaces Tk's default, which would destroy the window and leave its slot filled. The close
  // prompt would then look open for good and not be shown again.
  tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW", command(std::move(on_close))});
  return top;
}

// Lets the dialog layer answer in the pilot's place: yes runs the first choice, no the second, and
// another answer counts as closing the title bar. With no answer, the window is left open for the
// pilot.
void UpdatePrompts::answer_through_seam(const PromptLook& look, const Choice& first, const Choice& second,
                                        const std::function<void()>& on_close) {
  const std::optional<tk::DialogAnswer> answer = w_.dialogs->answer_open(tk::DialogRequest{
      tk::DialogRequest::Kind::choice, ".", std::string(look.title), look.heading + "\n\n" + look.explanation,
      tk::DialogIcon::question, first.accent});
  if (!answer) return;
  if (*answer == tk::DialogAnswer::yes) return first.action();
  if (*answer == tk::DialogAnswer::no) return second.action();
  on_close();
}

}  // namespace flyvane_v2::launcher
