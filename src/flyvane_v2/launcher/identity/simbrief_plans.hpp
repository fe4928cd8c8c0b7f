// The SimBrief plans the window holds for a flight: the plan the pilot attached, the last one
// fetched, the snapshot of the start under way and the running session's, with the state of
// the start's capture and of the automatic capture. The start, the stream, the finish and the
// start recovery read them here; the flight start, its end and the reset change them. Tk
// thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::launcher {

class SimBriefPlans {
 public:
  [[nodiscard]] const std::optional<Json>& attached() const { return attached_; }
  [[nodiscard]] const std::optional<Json>& last_fetched() const { return last_fetched_; }
  [[nodiscard]] const std::optional<Json>& starting_session() const { return starting_session_; }
  [[nodiscard]] const std::optional<Json>& active_session() const { return active_session_; }
  // What a start builds its snapshot from: the attached plan when it is a mapping, else the
  // last fetched one; null without either.
  [[nodiscard]] Json start_source() const;
  // The plan that would travel with the session: the running session's, else the starting
  // one's, else the attached plan, else the last fetched one; the first that is a mapping,
  // null when none is.
  [[nodiscard]] const Json* session_context_plan() const;

  // The flight start's: the snapshot of the start under way, then the accepted session's.
  void set_starting_session(std::optional<Json> snapshot) { starting_session_ = std::move(snapshot); }
  void set_active_session(std::optional<Json> snapshot) { active_session_ = std::move(snapshot); }
  // The session ended or the flight was reset: its snapshots go; the attached and fetched
  // plans stay for the next flight.
  void forget_session_plans() {
    active_session_.reset();
    starting_session_.reset();
  }

  // A Start waits for a SimBrief capture while this holds.
  [[nodiscard]] bool capture_for_start_inflight() const { return capture_for_start_inflight_; }
  // The reset and the close drop a Start that waits for its capture.
  void drop_capture_for_start() { capture_for_start_inflight_ = false; }
  [[nodiscard]] bool auto_capture_attempted() const { return auto_capture_attempted_; }
  [[nodiscard]] const std::string& auto_capture_result() const { return auto_capture_result_; }

 private:
  std::optional<Json> attached_;
  std::optional<Json> last_fetched_;
  std::optional<Json> starting_session_;
  std::optional<Json> active_session_;
  bool capture_for_start_inflight_ = false;
  bool auto_capture_attempted_ = false;
  std::string auto_capture_result_ = "not_attempted";
};

}  // namespace flyvane_v2::launcher
