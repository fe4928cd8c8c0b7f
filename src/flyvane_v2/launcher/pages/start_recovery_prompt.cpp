/*
 * Builds a modal Tk dialog anew for each call, waits for it in a nested event loop and hands back
 * one answer word. The answer travels from the callbacks to the waiting call through a shared
 * state block. Buttons and the window's close request run the same closure, which stores the
 * answer first and destroys the window last, because the destruction is what ends the wait. The
 * recovery state carries the window's name from its creation until an answer comes or the wait
 * ends.
 */
#include "flyvane_v2/launcher/pages/start_recovery_prompt.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/launcher/kit/periodic_task.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

using Colors = core::CockpitLauncherConstants;

// The prompt's answers, one button each, in this order.
struct RecoveryPromptAnswer {
  const char* label;
  const char* action;
  bool accent;
};
constexpr RecoveryPromptAnswer kRecoveryPromptAnswers[] = {
    {"Start flight and include recent telemetry", "start_with_buffer", true},
    {"Start flight from now", "start_now", false},
    {"Ignore", "ignore", false},
    {"Disable reminder for this session", "disable", false},
};

}  // namespace

std::string StartRecoveryPrompt::show(std::string_view reason, std::string_view confidence, std::int64_t sample_count,
                                      double duration_sec) {
  tk::Interp* root = context_.root;
  // The null test must stay first, since `root_exists` is called through the pointer. Returning
  // here leaves the recovery state and the modal wait tally untouched.
  if (root == nullptr || !context_.window_alive() || !root->root_exists()) return "ignore";
  // The tick that opened the prompt waits for the pilot's answer: its reading time is no freeze.
  const ModalWaitTally::Wait waiting(context_.modal_waits);
  tk::Interp& tk = *root;
  WindowKit* kit = context_.window_kit();
  const std::string top = ".start_recovery_prompt";
  // Tk path names are unique, so a leftover dialog of this name would make the `toplevel` call
  // below fail.
  if (tk.call({"winfo", "exists", top}) == "1") tk.call({"destroy", top});
  // Shared with the button commands, which the kit keeps after this call has returned.
  struct PromptState {
    std::string answer = "ignore";
    bool committed = false;
    // Filled while the buttons are made, after `choose` has been formed; the closure sees them
    // because it shares this block instead of copying it.
    std::vector<std::string> buttons;
  };
  auto state = std::make_shared<PromptState>();
  const std::string panel(Colors::COLOR_PANEL);
  tk.call({"toplevel", top, "-bg", panel});
  context_.recovery_state.set_prompt_window(top);
  tk.call({"wm", "title", top, "Start Flight Recovery"});
  tk.call({"wm", "minsize", top, "520", "240"});
  tk.call({"wm", "transient", top, "."});
  const std::string body = top + ".body";
  tk.call({"frame", body, "-bg", panel, "-padx", "14", "-pady", "14"});
  tk.call({"pack", body, "-fill", "both", "-expand", "1"});
  const auto font = [kit](int size, std::string_view weight) {
    return kit != nullptr ? kit->font(size, weight) : "Bahnschrift " + std::to_string(size) + " " + std::string(weight);
  };
  tk.call({"label", body + ".headline", "-text",
           "Flight appears to have started, but Flyvane is not recording. Start flight now?", "-bg", panel, "-fg",
           std::string(Colors::COLOR_TEXT_BRIGHT), "-font", font(11, "bold"), "-anchor", "w", "-justify", "left",
           "-wraplength", "560"});
  tk.call({"pack", body + ".headline", "-fill", "x", "-pady", "0 8"});
  tk.call({"label", body + ".detail", "-text",
           core::start_recovery_prompt_detail(reason, confidence, sample_count, duration_sec), "-bg", panel, "-fg",
           std::string(Colors::COLOR_TEXT), "-font", font(10, ""), "-anchor", "w", "-justify", "left", "-wraplength",
           "560"});
  tk.call({"pack", body + ".detail", "-fill", "x", "-pady", "0 12"});
  const std::string actions = body + ".actions";
  tk.call({"frame", actions, "-bg", panel});
  tk.call({"pack", actions, "-anchor", "e"});

  // The first answer commits; later clicks and close requests on this dialog change nothing.
  const auto choose = [recovery = &context_.recovery_state, &tk, state, top](const std::string& action) {
    if (state->committed) return;
    state->committed = true;
    state->answer = action;
    // Each button has its own try, so one that is already gone does not keep the others, or the
    // steps below, from being handled.
    for (const std::string& button : state->buttons) {
      try {
        tk.call({button, "configure", "-state", "disabled"});
      } catch (...) {
      }
    }
    recovery->set_prompt_window(std::nullopt);
    try {
      tk.call({"grab", "release", top});
    } catch (...) {
    }
    // Last on purpose: this releases the `tkwait` in `show`, which then reads the answer stored
    // above.
    try {
      tk.call({"destroy", top});
    } catch (...) {
    }
  };
  const std::size_t answer_count = std::size(kRecoveryPromptAnswers);
  for (std::size_t i = 0; i < answer_count; ++i) {
    const RecoveryPromptAnswer& answer = kRecoveryPromptAnswers[i];
    std::function<void()> command = [choose, action = std::string(answer.action)] { choose(action); };
    const std::string button =
        kit != nullptr ? kit->button(actions, answer.label, std::move(command), ButtonLook{answer.accent, false})
                       : std::string();
    // Without a kit no button is made; the dialog can then still be answered by its close request,
    // which gives "ignore".
    if (button.empty()) continue;
    state->buttons.push_back(button);
    // The first three buttons get 8 pixels on their right, the last gets none, so the row ends
    // flush with the frame.
    tk.call({"pack", button, "-side", "left", "-padx", i + 1 < answer_count ? "0 8" : "0"});
  }
  const std::string close_command = tk.add_command([choose](const std::vector<std::string>&) {
    choose("ignore");
    return std::string();
  });
  tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW", close_command});
  // 600x270 at least, larger where the content asks for it: with the fallback font the
  // buttons' row alone is wider than 600 pixels.
  tk.call({"update", "idletasks"});
  // The idle pass above makes Tk compute the requested size first. A requested width of 700 gives
  // 700, one of 480 gives 600, and text that is no number reads as 0 and also gives 600.
  const auto requested = [&tk, &top](const char* what, int at_least) {
    return std::to_string(std::max(at_least, std::atoi(tk.call({"winfo", what, top}).c_str())));
  };
  tk.call({"wm", "geometry", top, requested("reqwidth", 600) + "x" + requested("reqheight", 270)});
  try {
    tk.call({"grab", "set", top});
  } catch (const tk::TclError&) {
    // Without the grab the dialog stays open; its buttons and the close request still answer.
  }
  try {
    // Runs the event loop until the window is destroyed, so the button and close commands execute
    // inside this call.
    tk.call({"tkwait", "window", top});
  } catch (const tk::TclError&) {
    // Already gone (the window closing): the recorded answer stands.
  }
  // Registered directly with the interpreter, so it is removed here, and only after the wait,
  // because the window's close request needs it until then.
  tk.remove_command(close_command);
  // Repeated for a window destroyed without an answer, where `choose` never ran and the mark would
  // otherwise stay set.
  context_.recovery_state.set_prompt_window(std::nullopt);
  return state->answer.empty() ? std::string("ignore") : state->answer;
}

}  // namespace flyvane_v2::launcher
