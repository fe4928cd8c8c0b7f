// The SimBrief plans the window holds for a flight: the plan the pilot attached, the last one
// fetched, the snapshot of the start under way and the running session's, with the state of
// the start's capture and of the automatic capture. The start, the stream, the finish and the
// start recovery read them here; the flight start, its end, the reset and the SimBrief fetch
// change them. Tk thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"

namespace flyvane_v2::launcher {

class SimBriefPlans final : public core::FlightPlans {
 public:
  [[nodiscard]] const std::optional<Json>& attached() const { return attached_; }
  [[nodiscard]] const std::optional<Json>& last_fetched() const { return last_fetched_; }
  [[nodiscard]] const std::optional<Json>& starting_session() const { return starting_session_; }
  [[nodiscard]] const std::optional<Json>& active_session() const override { return active_session_; }
  // What a start builds its snapshot from: the attached plan when it is a mapping, else the
  // last fetched one; null without either.
  [[nodiscard]] Json start_source() const override;
  // The plan that would travel with the session: the running session's, else the starting
  // one's, else the attached plan, else the last fetched one; the first that is a mapping,
  // null when none is.
  [[nodiscard]] const Json* session_context_plan() const;
  // That plan's SimBrief status, normalised; "missing" without one.
  [[nodiscard]] std::string session_context_plan_status() const override;
  // The payload a session context or telemetry point carries, always a new mapping: the
  // running session's, else the starting one's (status normalised, a refused link makes
  // "linked" "partial"), else a copy of the attached plan as it stands, else the session
  // form of the last fetched one for no session.
  [[nodiscard]] Json resolve_payload_for_context() const override;

  // The flight start's: the snapshot of the start under way, then the accepted session's.
  void set_starting_session(std::optional<Json> snapshot) override;
  void set_active_session(std::optional<Json> snapshot) override;
  // The session ended or the flight was reset: its snapshots go; the attached and fetched
  // plans stay for the next flight.
  void forget_session_plans() {
    set_active_session(std::nullopt);
    set_starting_session(std::nullopt);
  }
  // The SimBrief fetch's and the form attach's.
  void set_attached(std::optional<Json> payload) { attached_ = std::move(payload); }
  void set_last_fetched(std::optional<Json> payload) { last_fetched_ = std::move(payload); }

  // A Start waits for a SimBrief capture while this holds.
  [[nodiscard]] bool capture_for_start_inflight() const override { return capture_for_start_inflight_; }
  // SimBrief is configured in the settings and nothing exact is attached.
  [[nodiscard]] bool start_requires_simbrief_capture(const core::LauncherSettings& settings) const override;
  void set_capture_for_start_inflight(bool inflight) { capture_for_start_inflight_ = inflight; }
  [[nodiscard]] bool auto_capture_attempted() const { return auto_capture_attempted_; }
  void mark_auto_capture_attempted() { auto_capture_attempted_ = true; }
  [[nodiscard]] const std::string& auto_capture_result() const { return auto_capture_result_; }
  void set_auto_capture_result(std::string result) { auto_capture_result_ = std::move(result); }

 private:
  std::optional<Json> attached_;
  std::optional<Json> last_fetched_;
  std::optional<Json> starting_session_;
  std::optional<Json> active_session_;
  // The session-context forms of the two session payloads, made once when each is stored:
  // every telemetry point carries one, and the link policy need not run per point.
  std::optional<Json> starting_context_;
  std::optional<Json> active_context_;
  bool capture_for_start_inflight_ = false;
  bool auto_capture_attempted_ = false;
  std::string auto_capture_result_ = "not_attempted";
};

}  // namespace flyvane_v2::launcher
