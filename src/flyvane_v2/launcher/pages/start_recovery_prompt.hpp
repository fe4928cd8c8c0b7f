// The Flight page's start recovery prompt: the modal dialog that asks a pilot who forgot Start
// whether to start the flight anyway, with the recent telemetry or from now, or to be left
// alone. It marks its open window in the flight core's recovery state while it waits, so the
// offer does not come again meanwhile. Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace flyvane_v2::tk {
class Interp;
}  // namespace flyvane_v2::tk

namespace flyvane_v2::core {
class StartRecoveryState;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

class ModalWaitTally;
class WindowKit;

// What the prompt reaches of the window; the references outlive the prompt.
struct StartRecoveryPromptContext {
  tk::Interp* root = nullptr;  // none: the prompt answers "ignore"
  std::function<bool()> window_alive;
  // The kit that makes the buttons and fonts; none before the layout made it.
  std::function<WindowKit*()> window_kit;
  // The tick that opened the prompt waits for the answer: its reading time is no freeze.
  ModalWaitTally& modal_waits;
  core::StartRecoveryState& recovery_state;
};

class StartRecoveryPrompt {
 public:
  explicit StartRecoveryPrompt(StartRecoveryPromptContext context) : context_(std::move(context)) {}

  // Modal: waits in a nested run of the Tk event loop for the first answer ("start_with_buffer",
  // "start_now", "ignore" or "disable"); "ignore" without a root or once the window is closing.
  [[nodiscard]] std::string show(std::string_view reason, std::string_view confidence, std::int64_t sample_count,
                                 double duration_sec);

 private:
  StartRecoveryPromptContext context_;
};

}  // namespace flyvane_v2::launcher
