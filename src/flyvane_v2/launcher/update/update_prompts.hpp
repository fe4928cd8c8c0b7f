// The window's side of asking the pilot about an update: the information box for a check
// outcome the pilot must act on outside the client, the "Update Available" prompt after a
// check that offers an update, and the "Install Deferred Update" prompt when the window
// closes with an install deferred. Both prompts are classic Tk windows, transient for the
// root and without a grab, so the main window stays usable while they are open. The
// window's update state and hand-off are reached through a host interface. Tk thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/update/client_updates.hpp"

namespace flyvane_v2::tk {
class Interp;
class ModalDialogs;
}  // namespace flyvane_v2::tk

namespace flyvane_v2::launcher {

class WindowKit;

struct UpdatePromptContext {
  // A flight is active: the window's flight runs or its session is active.
  std::function<bool()> update_flight_active{};
  // The manifest of the last successful check; none before one.
  std::function<const core::UpdateManifest*()> update_manifest{};
  std::function<void(std::string_view trigger)> install_pending_update{};
  std::function<void(std::string_view event, std::string_view message)> append_update_log{};
  std::function<void()> finalize_close_without_update{};
  // The install waits for the client's close (never undone during the run).
  std::function<void()> defer_update_install{};
  std::function<void(std::string_view text)> set_update_status{};
};

struct UpdatePromptWiring {
  tk::Interp* tk = nullptr;
  WindowKit* kit = nullptr;
  tk::ModalDialogs* dialogs = nullptr;  // the notice, and the seam that answers open prompts
  UpdatePromptContext host;
};

// The trimmed version text of a manifest (empty when it has none).
[[nodiscard]] std::string update_version_text(const core::UpdateManifest& manifest);

class UpdatePrompts {
 public:
  static constexpr std::string_view UPDATE_AVAILABLE_TITLE = "Update Available";
  static constexpr std::string_view DEFERRED_CLOSE_TITLE = "Install Deferred Update";

  explicit UpdatePrompts(UpdatePromptWiring wiring);
  // Takes down an open prompt and its window-close commands.
  ~UpdatePrompts();
  UpdatePrompts(const UpdatePrompts&) = delete;
  UpdatePrompts& operator=(const UpdatePrompts&) = delete;

  // Tk's information box over the root; a box that cannot be shown is passed over.
  void _show_update_notice(const std::string& title, const std::string& message);
  // Asks after a check that offers an update, unless a flight is active, the version is
  // empty, or a check the pilot did not start already asked about this version in this run.
  void _maybe_show_startup_update_prompt(const core::UpdateManifest& manifest, bool user_initiated);
  void _show_update_available_prompt(const core::UpdateManifest& manifest);
  void _close_update_available_prompt();
  // True when a close prompt is open after the call (built now or before); false without a
  // loaded manifest, and then nothing is shown.
  [[nodiscard]] bool _maybe_show_deferred_update_close_prompt();
  void _close_deferred_close_prompt();

  [[nodiscard]] const std::optional<std::string>& _update_prompt_window() const { return update_prompt_window_; }
  [[nodiscard]] const std::optional<std::string>& _deferred_close_prompt_window() const {
    return deferred_close_prompt_window_;
  }
  [[nodiscard]] bool _update_prompt_shown_this_session() const { return update_prompt_shown_this_session_; }
  [[nodiscard]] const std::optional<std::string>& _update_prompted_version() const { return update_prompted_version_; }

 private:
  struct Choice {
    std::string label;
    bool accent = false;
    std::function<void()> action;
  };
  struct PromptLook {
    std::string_view title;
    std::string_view geometry;
    int min_width = 0, min_height = 0;
    std::string heading;
    std::optional<int> heading_wrap;
    std::string explanation;
    int explanation_wrap = 0;
  };
  // Builds one prompt (window, body, heading, explanation, two buttons, window-close action)
  // and answers it through the seam when one is set. Tk errors reach the caller.
  std::string build_prompt(const PromptLook& look, Choice first, Choice second, std::function<void()> on_close);
  void answer_through_seam(const PromptLook& look, const Choice& first, const Choice& second,
                           const std::function<void()>& on_close);
  void close_slot(std::optional<std::string>& slot);
  [[nodiscard]] std::string command(std::function<void()> fn);

  UpdatePromptWiring w_;
  std::optional<std::string> update_prompt_window_;
  std::optional<std::string> deferred_close_prompt_window_;
  bool update_prompt_shown_this_session_ = false;
  std::optional<std::string> update_prompted_version_;
  std::vector<std::string> commands_;
  int next_prompt_ = 0;
};

}  // namespace flyvane_v2::launcher
