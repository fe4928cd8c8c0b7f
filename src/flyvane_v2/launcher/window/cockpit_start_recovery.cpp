// The window side of start recovery: what the flight core's offer asks of the window (the
// form, the SimBrief plan, the source's health and the prompt), what the core's
// pre-start replay reads and changes of the window, and the modal recovery prompt.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"

namespace flyvane_v2::launcher {

using core::normalize_simbrief_status;

namespace {

class CockpitStartRecoveryPort final : public StartRecoveryPort {
 public:
  explicit CockpitStartRecoveryPort(CockpitLauncherUI& ui) : ui_(ui) {}

  bool window_alive() override { return ui_.ui_alive(); }
  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  std::string simbrief_status_for_context(const core::LauncherSettings&, const core::TelemetrySample*) override {
    // The plan that would travel with the session.
    const Json* plan = ui_._simbrief_plans().session_context_plan();
    if (plan == nullptr) return "missing";
    return normalize_simbrief_status(plan->contains("status") ? (*plan)["status"] : Json());
  }
  std::pair<std::string, std::int64_t> source_health(std::string_view source_key) override {
    const AutoSimSourceState& state = ui_._sources()._auto_source_state(source_key);
    return {state.health_state, state.stable_valid_packets};
  }
  std::string prompt_start_recovery_action(std::string_view reason, std::string_view confidence,
                                           std::int64_t sample_count, double duration_sec) override {
    return ui_._show_start_recovery_prompt(reason, confidence, sample_count, duration_sec);
  }
  void append_log(std::string_view line) override { ui_.append_log(line); }

 private:
  CockpitLauncherUI& ui_;
};

class CockpitPreStartReplayWindow final : public PreStartReplayWindow {
 public:
  explicit CockpitPreStartReplayWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  std::shared_ptr<integrations::TelemetryPointSender> backend_dispatch_hook() override {
    return ui_.backend_dispatch_hook();
  }
  std::string client_version() override { return ui_.app_context().client_version; }
  std::string active_telemetry_metadata_source() override { return ui_._sources()._active_telemetry_metadata_source(); }
  std::shared_ptr<const core::TelemetrySample> canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::string_view session_id) override {
    return ui_._session_identity_state()._canonical_outbound_telemetry_sample(sample, session_id);
  }
  std::optional<Json> replay_canonical_metadata(std::string_view session_id) override {
    const core::CanonicalSessionMetadata* metadata =
        ui_._session_identity_state()._active_canonical_session_metadata(session_id);
    if (metadata == nullptr) return std::nullopt;
    Json canonical = Json::object();
    canonical["simbrief"] = metadata->simbrief_snapshot;
    canonical["session_aircraft_identity"] = metadata->aircraft_identity();
    canonical["outbound_metadata_summary"] = metadata->outbound_summary("telemetry_replay");
    return canonical;
  }
  bool has_ui_root() override { return ui_.ui_alive(); }
  std::function<bool(std::function<void()>)> ui_thread_scheduler() override { return ui_._ui_thread_hand_over(); }
  void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) override {
    (void)ui_._adopt_backend_public_flight_id(result);
  }
  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::string& detail) override {
    if (ui_._backend_send_blocks()) ui_._backend_send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail, true);
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& flight_id) override {
    if (ui_._backend_send_blocks()) {
      ui_._backend_send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id, true);
    }
  }
  void stream_sample_for_active_session(const std::shared_ptr<core::TelemetrySample>& sample,
                                        const Json& extra_metadata) override {
    ui_._stream_sample_for_active_session(sample, &extra_metadata);
  }
  void append_log(std::string_view line) override { ui_.append_log(line); }

 private:
  CockpitLauncherUI& ui_;
};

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

void CockpitLauncherUI::_install_start_recovery() {
  start_recovery_port_ = std::make_shared<CockpitStartRecoveryPort>(*this);
  flight_session_->install_start_recovery(*start_recovery_port_, [this] { return _monotonic_now(); });
}

void CockpitLauncherUI::_install_pre_start_replay() {
  pre_start_replay_window_ = std::make_shared<CockpitPreStartReplayWindow>(*this);
  _flight_session_core().install_pre_start_replay(*pre_start_replay_window_);
}

std::function<bool(std::function<void()>)> CockpitLauncherUI::_ui_thread_hand_over() const {
  return [alive = ui_alive_, poster = poster_](std::function<void()> callback) {
    return hand_over_to_ui_thread(alive, poster, std::move(callback));
  };
}

std::string CockpitLauncherUI::_show_start_recovery_prompt(std::string_view reason, std::string_view confidence,
                                                           std::int64_t sample_count, double duration_sec) {
  if (root_ == nullptr || !ui_alive() || !root_->root_exists()) return "ignore";
  // The tick that opened the prompt waits for the pilot's answer: its reading time is no freeze.
  const ModalWaitTally::Wait waiting(_modal_prompt_waits);
  tk::Interp& tk = *root_;
  const std::string top = ".start_recovery_prompt";
  if (tk.call({"winfo", "exists", top}) == "1") tk.call({"destroy", top});
  // Shared with the button commands, which the kit keeps after this call has returned.
  struct PromptState {
    std::string answer = "ignore";
    bool committed = false;
    std::vector<std::string> buttons;
  };
  auto state = std::make_shared<PromptState>();
  const std::string panel(COLOR_PANEL);
  tk.call({"toplevel", top, "-bg", panel});
  _flight_session_core().start_recovery_state().set_prompt_window(top);
  tk.call({"wm", "title", top, "Start Flight Recovery"});
  tk.call({"wm", "minsize", top, "520", "240"});
  tk.call({"wm", "transient", top, "."});
  const std::string body = top + ".body";
  tk.call({"frame", body, "-bg", panel, "-padx", "14", "-pady", "14"});
  tk.call({"pack", body, "-fill", "both", "-expand", "1"});
  const auto font = [this](int size, std::string_view weight) {
    return window_kit_ ? window_kit_->font(size, weight)
                       : "Bahnschrift " + std::to_string(size) + " " + std::string(weight);
  };
  tk.call({"label", body + ".headline", "-text",
           "Flight appears to have started, but Flyvane is not recording. Start flight now?", "-bg", panel, "-fg",
           std::string(COLOR_TEXT_BRIGHT), "-font", font(11, "bold"), "-anchor", "w", "-justify", "left",
           "-wraplength", "560"});
  tk.call({"pack", body + ".headline", "-fill", "x", "-pady", "0 8"});
  tk.call({"label", body + ".detail", "-text",
           start_recovery_prompt_detail(reason, confidence, sample_count, duration_sec), "-bg", panel, "-fg",
           std::string(COLOR_TEXT), "-font", font(10, ""), "-anchor", "w", "-justify", "left", "-wraplength", "560"});
  tk.call({"pack", body + ".detail", "-fill", "x", "-pady", "0 12"});
  const std::string actions = body + ".actions";
  tk.call({"frame", actions, "-bg", panel});
  tk.call({"pack", actions, "-anchor", "e"});

  // The first answer commits; later clicks and close requests on this dialog change nothing.
  const auto choose = [this, &tk, state, top](const std::string& action) {
    if (state->committed) return;
    state->committed = true;
    state->answer = action;
    for (const std::string& button : state->buttons) {
      try {
        tk.call({button, "configure", "-state", "disabled"});
      } catch (...) {
      }
    }
    _flight_session_core().start_recovery_state().set_prompt_window(std::nullopt);
    try {
      tk.call({"grab", "release", top});
    } catch (...) {
    }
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
        window_kit_ ? window_kit_->button(actions, answer.label, std::move(command), ButtonLook{answer.accent, false})
                   : std::string();
    if (button.empty()) continue;
    state->buttons.push_back(button);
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
    tk.call({"tkwait", "window", top});
  } catch (const tk::TclError&) {
    // Already gone (the window closing): the recorded answer stands.
  }
  tk.remove_command(close_command);
  _flight_session_core().start_recovery_state().set_prompt_window(std::nullopt);
  return state->answer.empty() ? std::string("ignore") : state->answer;
}

}  // namespace flyvane_v2::launcher
