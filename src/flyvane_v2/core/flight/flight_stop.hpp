// The flight stop's own state and rules. A stop is refused while another one is under way,
// while the finish the last one handed over is still being sent, and without a running
// flight, in that order and each with its line; a stop that goes ahead is under way until
// its closing steps have run, and how the finish it handed over went is known once the
// dispatch answers. What the stop hands the finish dispatch, and the line it logs when it
// stores the finish, are built here. The steps in between (the clock, the terminal gate,
// the assembly, the pending store, the dispatch) run in FlightStopSequence
// (flight_stop_sequence.hpp). Tk thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view FLIGHT_STOP_UNDER_WAY_LINE = "Session stop ignored: stop is already in progress.";
inline constexpr std::string_view FLIGHT_STOP_FINISH_SENDING_LINE =
    "Finish reliability | manual dispatch already in progress; duplicate stop ignored.";
inline constexpr std::string_view FLIGHT_STOP_NOT_RUNNING_LINE = "Session stop ignored: no running session.";
inline constexpr std::string_view FLIGHT_STOP_FINISH_SENDING_TEXT = "Session: FINISH SENDING";

// One stop of the running flight, as each of its callers asks it. An initiator or an
// auto-finish mark that is absent stays out of the finish's metadata.
struct FlightStopRequest {
  std::optional<std::string> finish_initiated_by;
  std::optional<bool> auto_finished;
  bool user_confirmed_finish_on_close = false;
  std::int64_t finish_max_attempts = 3;
  std::vector<double> finish_retry_delays_sec{0.5, 1.0};
  friend bool operator==(const FlightStopRequest&, const FlightStopRequest&) = default;
};

struct FlightStopRefusal {
  std::string_view line;
  // The session state the refusal shows; none leaves it as it is.
  std::optional<std::string_view> session_state_text;
  friend bool operator==(const FlightStopRefusal&, const FlightStopRefusal&) = default;
};

class FlightStop {
 public:
  // The first guard that refuses a stop; none when the stop may go ahead.
  [[nodiscard]] std::optional<FlightStopRefusal> refusal(bool finish_dispatch_inflight, bool flight_running) const;

  // From a stop's go-ahead until its closing steps have run, whether or not they throw.
  [[nodiscard]] bool in_progress() const { return in_progress_; }
  void set_in_progress(bool in_progress) { in_progress_ = in_progress; }

  // How the finish of the last stop went: none from a stop's go-ahead until the dispatch
  // answers, and before the first stop.
  [[nodiscard]] std::optional<bool> last_finish_dispatch_ok() const { return last_finish_dispatch_ok_; }
  void record_finish_dispatch_ok(std::optional<bool> ok) { last_finish_dispatch_ok_ = ok; }

 private:
  bool in_progress_ = false;
  std::optional<bool> last_finish_dispatch_ok_;
};

// What the stop hands the finish dispatch with the finish it stored.
struct FlightStopHandOver {
  std::string session_id{};
  std::optional<std::string> flight_id{};
  Json finish_mapping = Json::object();
  std::string finish_event_id{};  // as the pending store names it; "" without one
  bool persisted = false;
  std::string profile_name{};
  Json runtime_detection = Json::object();  // a mapping, or anything else for none
  Json simbrief_payload = Json::object();   // a mapping, or anything else for none
  std::optional<std::string> finish_initiated_by{};
  std::optional<bool> auto_finished{};
  std::string server_url{};  // the form's, as typed
};

// The dispatch's context mapping, keys in the order the dispatch and its completion read
// them: ids ("-" for a missing event id, null for a missing flight id), the finish and
// whether it was stored, the profile, the detection and the plan (an empty or non-mapping
// one as {}), who asked (trimmed), whether it was automatic and the server (trimmed). The
// finish, the detection and the plan are moved in.
[[nodiscard]] Json flight_stop_dispatch_context(FlightStopHandOver hand_over);

// What the "enqueue" line reports of the stored finish.
struct FlightStopEnqueue {
  std::string event_id{};  // "" without one
  std::string session_id{};
  std::string phase{};
  std::optional<double> touchdown_fpm{};
  std::optional<double> touchdown_g{};
  std::size_t queue_before = 0;
  std::size_t queue_after = 0;
  bool persisted = false;
};

// "Finish reliability | enqueue event_id=... session=... phase=... touchdown_fpm=<1 decimal
// or n/a> touchdown_g=<2 decimals or n/a> queue_before=... queue_after=... pending_persist=
// success|failure persisted=1|0"; a missing id shows as "-".
[[nodiscard]] std::string flight_stop_enqueue_line(const FlightStopEnqueue& enqueue);

}  // namespace flyvane_v2::core
