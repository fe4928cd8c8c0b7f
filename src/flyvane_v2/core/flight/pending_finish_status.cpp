/*
 * Turns the delivery state of a flight finish into the session text and log lines, and counts at
 * close the finishes that would be lost with the process. The status is computed from a context
 * and a queue alone, and a thin wrapper then hands it to the window. The close warning compares
 * the queue in memory with the entries from the file.
 */
#include "flyvane_v2/core/flight/pending_finish_status.hpp"

#include <algorithm>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {
namespace {

// Trims the id and turns a non-string value into text, so a number can still match a queue entry.
// An absent or null id, or a context that is no mapping, gives an empty string.
std::string context_event_id(const Json& context) {
  if (!context.is_object()) return {};
  const auto it = context.find("finish_event_id");
  if (it == context.end() || it->is_null()) return {};
  return text::strip(it->is_string() ? it->get<std::string>() : pyfloat::py_str(*it));
}

}  // namespace

PendingFinishStatus pending_finish_status(const Json& context, const core::PendingFinishQueue& queue) {
  const std::string event_id = context_event_id(context);
  // The number 1 or the text "true" is no proof that the file holds the finish.
  bool persisted = false;
  if (context.is_object()) {
    const auto it = context.find("pending_finish_persisted");
    persisted = it != context.end() && it->is_boolean() && it->get<bool>();
  }
  // Exact comparison: an empty event id matches an entry that has none.
  const bool ram_pending = std::any_of(queue.begin(), queue.end(), [&event_id](const core::PendingFinishEntry& entry) {
    return entry && core::pending_finish_event_id(*entry) == event_id;
  });
  PendingFinishStatus status;
  // Saved wins over queued in memory: persisted=1 with ram_pending=0 still reads as FINISH QUEUED.
  status.session_state = persisted ? SESSION_FINISH_QUEUED : ram_pending ? SESSION_FINISH_NOT_SAVED
                                                                         : SESSION_FINISH_NOT_QUEUED;
  status.log_line = "Finish reliability | pending_state event_id=" + (event_id.empty() ? std::string("-") : event_id) +
                    " persisted=" + (persisted ? "1" : "0") + " ram_pending=" + (ram_pending ? "1" : "0");
  if (!persisted) status.log_line += " recovery_after_restart=0";
  return status;
}

void show_pending_finish_status(PendingFinishStatusWindow& window, const Json& context) {
  const PendingFinishStatus status = pending_finish_status(context, window.pending_queue());
  window.set_session_state(status.session_state);
  window.append_log(status.log_line);
}

void warn_unsaved_pending_finish_on_close(PendingFinishStatusWindow& window, CloseAttendance attendance) {
  const core::PendingFinishQueue pending = window.pending_queue();
  if (pending.empty()) return;
  const core::PendingFinishQueue saved = window.saved_entries();
  std::size_t unsaved = 0;
  for (const core::PendingFinishEntry& entry : pending) {
    if (!entry) continue;
    // Equal as whole mappings: a queued entry newer than its form in the file is unsaved.
    const bool in_file = std::any_of(saved.begin(), saved.end(),
                                     [&entry](const core::PendingFinishEntry& s) { return s && *s == *entry; });
    if (in_file) continue;
    // An entry without an event id is looked up as null.
    const Json event_id = entry->is_object() && entry->contains("event_id") ? entry->at("event_id") : Json();
    // A stored terminal success takes the finish out of the count. With three queued, one equal in
    // the file and one with a stored success, count=1.
    if (window.terminal_success_stored(event_id)) continue;
    ++unsaved;
  }
  if (unsaved == 0) return;
  window.append_log("Finish reliability | close_with_unsaved_pending count=" + std::to_string(unsaved) + ": " +
                    UNSAVED_FINISH_WARNING_MESSAGE);
  // The log line is already written here, so an unattended close still leaves a trace.
  if (attendance == CloseAttendance::unattended) return;
  window.show_warning(UNSAVED_FINISH_WARNING_TITLE, UNSAVED_FINISH_WARNING_MESSAGE);
}

}  // namespace flyvane_v2::core
