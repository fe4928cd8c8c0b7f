// The start-up hold: the connector and the simulator start wait for the start-up update
// decision. It is released once for the window's life, and only the first release starts
// the selected source.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

namespace flyvane_v2::launcher {

class StartupUpdateHold {
 public:
  // What a release does besides lifting the hold, in this order.
  struct Steps {
    std::function<void()> lift_connector_suppression;
    std::function<void(std::string_view outcome)> record_release;
    std::function<void()> start_selected_source;
  };

  explicit StartupUpdateHold(Steps steps) : steps_(std::move(steps)) {}

  [[nodiscard]] bool decision_pending() const { return decision_pending_; }
  [[nodiscard]] bool simulator_startup_started() const { return simulator_startup_started_; }
  // For a start-up check hook that settles the decision itself (no check runs).
  void set_decision_pending(bool pending) { decision_pending_ = pending; }
  // Later calls change and record nothing.
  void release(std::string_view outcome) {
    if (!decision_pending_) return;
    decision_pending_ = false;
    steps_.lift_connector_suppression();
    steps_.record_release(outcome);
    if (simulator_startup_started_) return;
    simulator_startup_started_ = true;
    steps_.start_selected_source();
  }

 private:
  Steps steps_;
  bool decision_pending_ = true;
  bool simulator_startup_started_ = false;
};

}  // namespace flyvane_v2::launcher
