// What a flight-evidence upload (the teleport markers, the finish's evidence bundle) reaches
// of the window when the backend rejects a send, and how its results come back to the Tk
// thread. Shared so that each upload's context and hand-over read the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::launcher {

// The send blocks' two marks and the log, on the Tk thread.
struct UploadRejectionMarks {
  std::function<void(std::string_view endpoint, std::optional<std::int64_t> http_status,
                     const std::optional<std::string>& detail)>
      mark_api_key_invalid{};
  std::function<void(std::string_view endpoint, std::optional<std::int64_t> http_status,
                     const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id)>
      mark_backend_session_invalid{};
  std::function<void(const std::string& line)> append_log{};
};

// The start gate's block check of a send: the guidance it logged, none when the send may go.
using BackendDispatchBlockCheck =
    std::function<std::optional<std::string>(std::string_view request_type, std::string_view endpoint)>;

// `schedule` may be called from any thread and answers false when it refuses (the window is
// gone); `synchronous` says there is no Tk root: the send then runs on the caller and
// `schedule` runs its callback at once.
struct UiHandOver {
  std::function<bool(std::function<void()>)> schedule;
  std::function<bool()> synchronous;
};

}  // namespace flyvane_v2::launcher
