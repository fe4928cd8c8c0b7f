/*
 * Holds the guard checks for a stop and turns a stop's data into two outputs: the JSON context for
 * the finish dispatch and one log line. The guards read the object's own in-progress flag plus two
 * facts passed in by the caller. The two builders are free functions that keep no state and
 * replace missing ids, numbers and mappings with fixed placeholders.
 */
#include "flyvane_v2/core/flight/flight_stop.hpp"

#include <utility>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

namespace {

std::string id_or_dash(std::string_view id) { return id.empty() ? std::string("-") : std::string(id); }

std::string number_or_na(std::optional<double> value, int decimals) {
  return value ? pyfloat::format_fixed(*value, decimals) : std::string("n/a");
}

// Null, an array, a scalar and {} all come out as {}, so a reader of the context finds an object
// under the key in each case.
Json mapping_or_empty(Json&& value) { return value.is_object() && !value.empty() ? std::move(value) : Json::object(); }

}  // namespace

std::optional<FlightStopRefusal> FlightStop::refusal(bool finish_dispatch_inflight, bool flight_running) const {
  // The order decides which line is logged when several guards apply. Only the finish-sending
  // refusal carries a session state text, so the other two leave the window's state as it was.
  if (in_progress_) return FlightStopRefusal{FLIGHT_STOP_UNDER_WAY_LINE, std::nullopt};
  if (finish_dispatch_inflight) return FlightStopRefusal{FLIGHT_STOP_FINISH_SENDING_LINE, FLIGHT_STOP_FINISH_SENDING_TEXT};
  if (!flight_running) return FlightStopRefusal{FLIGHT_STOP_NOT_RUNNING_LINE, std::nullopt};
  return std::nullopt;
}

Json flight_stop_dispatch_context(FlightStopHandOver hand_over) {
  Json context = Json::object();
  context["active_session_id"] = hand_over.session_id;
  // Only an absent flight id becomes null; a present but empty one stays "".
  context["active_flight_id"] = hand_over.flight_id ? Json(*hand_over.flight_id) : Json();
  context["finish_mapping"] = std::move(hand_over.finish_mapping);
  context["finish_event_id"] = id_or_dash(hand_over.finish_event_id);
  context["pending_finish_persisted"] = hand_over.persisted;
  context["profile_name"] = hand_over.profile_name;
  context["runtime_detection"] = mapping_or_empty(std::move(hand_over.runtime_detection));
  context["simbrief_payload"] = mapping_or_empty(std::move(hand_over.simbrief_payload));
  context["finish_initiated_by"] = hand_over.finish_initiated_by ? text::strip(*hand_over.finish_initiated_by)
                                                                 : std::string();
  // An absent mark counts as false here, so the key holds a plain boolean.
  context["auto_finished"] = hand_over.auto_finished == true;
  context["server_url"] = text::strip(hand_over.server_url);
  return context;
}

// A touchdown of -182.34 fpm and 1.256 g reads "touchdown_fpm=-182.3 touchdown_g=1.26". The one
// persisted flag is written twice, as success with 1 or failure with 0.
std::string flight_stop_enqueue_line(const FlightStopEnqueue& enqueue) {
  return "Finish reliability | enqueue event_id=" + id_or_dash(enqueue.event_id) +
         " session=" + id_or_dash(enqueue.session_id) + " phase=" + enqueue.phase +
         " touchdown_fpm=" + number_or_na(enqueue.touchdown_fpm, 1) +
         " touchdown_g=" + number_or_na(enqueue.touchdown_g, 2) +
         " queue_before=" + std::to_string(enqueue.queue_before) +
         " queue_after=" + std::to_string(enqueue.queue_after) +
         " pending_persist=" + (enqueue.persisted ? "success" : "failure") +
         " persisted=" + (enqueue.persisted ? "1" : "0");
}

}  // namespace flyvane_v2::core
