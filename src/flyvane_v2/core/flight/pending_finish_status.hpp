// What the pilot is told about a finish the backend has not confirmed: whether it survives a
// restart of the client (saved in the pending finish file) or only lives while the client
// stays open, and a warning at close about finishes that exist only in memory. The window
// reaches it through PendingFinishStatusWindow; nothing here changes the queue or the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"

namespace flyvane_v2::core {

inline constexpr const char* SESSION_FINISH_QUEUED = "Session: FINISH QUEUED";
inline constexpr const char* SESSION_FINISH_NOT_SAVED = "Session: FINISH NOT SAVED (retry only while open)";
inline constexpr const char* SESSION_FINISH_NOT_QUEUED = "Session: FINISH NOT QUEUED";
inline constexpr const char* UNSAVED_FINISH_WARNING_TITLE = "Flight finish not saved";
inline constexpr const char* UNSAVED_FINISH_WARNING_MESSAGE =
    "A flight finish has not been confirmed by the backend and could not be saved for retry. Closing the client "
    "can lose this finish. Unsaved finishes cannot be recovered after restart.";

struct PendingFinishStatus {
  std::string session_state;  // for the window's one-line session state
  std::string log_line;       // the reliability line for the log panel
};

// The status of the finish named by the context's "finish_event_id", given the queue.
// Only the boolean true in "pending_finish_persisted" counts as saved.
[[nodiscard]] PendingFinishStatus pending_finish_status(const Json& context, const core::PendingFinishQueue& queue);

// The window as the status and the close warning see it. Main (Tk) thread only.
class PendingFinishStatusWindow {
 public:
  virtual ~PendingFinishStatusWindow() = default;
  virtual void set_session_state(const std::string& text) = 0;
  virtual void append_log(const std::string& line) = 0;
  [[nodiscard]] virtual core::PendingFinishQueue pending_queue() = 0;
  // The entries of the pending finish file; a failure reading it gives an empty list.
  [[nodiscard]] virtual core::PendingFinishQueue saved_entries() = 0;
  [[nodiscard]] virtual bool terminal_success_stored(const Json& event_id) = 0;
  // A modal warning with a single acknowledgement over the main window; failures are the
  // window's to swallow.
  virtual void show_warning(const std::string& title, const std::string& message) = 0;
};

void show_pending_finish_status(PendingFinishStatusWindow& window, const Json& context);
// Whether the close may ask the pilot: a close the desktop asked for (a logout, the display
// gone) has nobody at the window, and a modal dialog there would hold the close until its
// watchdog ends the process.
enum class CloseAttendance { pilot_present, unattended };

// Once per close that goes on: one log line when any queued finish would be lost with the
// process, and with the pilot present one dialog too; nothing otherwise.
void warn_unsaved_pending_finish_on_close(PendingFinishStatusWindow& window,
                                          CloseAttendance attendance = CloseAttendance::pilot_present);

}  // namespace flyvane_v2::core
