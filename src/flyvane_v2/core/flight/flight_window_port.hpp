// All the flight core asks of the window itself: a log line and the log's text, one of the
// Flight page's status texts, a yes-or-no question, a warning, an address for the system
// browser, whether the window is still there and the hand-over to its Tk thread. The rest the
// window learns of the flight comes as FlightSessionEvents; what the core reads of the services
// around it comes through their own narrow interfaces. Filled once by the window when it builds
// the core; a part left empty does nothing, a read left empty answers nothing, and a question
// left empty is answered no. Tk thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace flyvane_v2::core {

// The Flight page's status texts the core writes.
enum class FlightStatusText {
  session_state,    // "Session: ..."
  session_started,  // "Started: ..."
  phase,            // the detected phase
};

struct FlightWindowPort {
  std::function<void(std::string_view line)> append_log{};
  // The log as the window holds it now, which a finish carries as its technical log.
  std::function<std::string()> log_text{};
  std::function<void(FlightStatusText which, std::string_view text)> show_status_text{};
  // A modal question; true for yes.
  std::function<bool(const std::string& title, const std::string& question, bool default_yes)> ask_yes_no{};
  // A modal warning with one acknowledgement; a failure to show it is the window's to swallow.
  std::function<void(const std::string& title, const std::string& message)> show_warning{};
  // True when the system browser took the address; `label` names it in the log.
  std::function<bool(std::string_view url, std::string_view label)> open_address{};
  // True once the Tk root is gone: nothing reaches the window any more.
  std::function<bool()> window_gone{};
  // A hand-over to the Tk thread that any thread may call and that holds nothing of the
  // window; it runs nothing and answers false once the window is gone. Empty: no Tk thread,
  // work that would hand back runs within the call.
  std::function<std::function<bool(std::function<void()>)>()> tk_hand_over{};

  void log(std::string_view line) const {
    if (append_log) append_log(line);
  }
  [[nodiscard]] std::string current_log_text() const { return log_text ? log_text() : std::string(); }
  void show(FlightStatusText which, std::string_view text) const {
    if (show_status_text) show_status_text(which, text);
  }
  [[nodiscard]] bool ask(const std::string& title, const std::string& question, bool default_yes = false) const {
    return ask_yes_no && ask_yes_no(title, question, default_yes);
  }
  void warn(const std::string& title, const std::string& message) const {
    if (show_warning) show_warning(title, message);
  }
  [[nodiscard]] bool open(std::string_view url, std::string_view label) const {
    return open_address && open_address(url, label);
  }
  [[nodiscard]] bool gone() const { return window_gone && window_gone(); }
  // A Tk thread to hand work back to.
  [[nodiscard]] bool has_tk_thread() const { return tk_hand_over && !gone(); }
};

}  // namespace flyvane_v2::core
