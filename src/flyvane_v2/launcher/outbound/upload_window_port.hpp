// What a flight-evidence upload (the teleport markers, the finish's evidence bundle) reaches
// of the window when the backend rejects a send, and how its results come back to the Tk
// thread. Shared so that each upload's window port and hand-over read the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::launcher {

class UploadRejectionMarks {
 public:
  virtual ~UploadRejectionMarks() = default;
  virtual void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::optional<std::string>& detail) = 0;
  virtual void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                            const std::optional<std::string>& session_id,
                                            const std::optional<std::string>& flight_id) = 0;
  virtual void append_log(const std::string& line) = 0;
};

// `schedule` may be called from any thread and answers false when it refuses (the window is
// gone); `synchronous` says there is no Tk root: the send then runs on the caller and
// `schedule` runs its callback at once.
struct UiHandOver {
  std::function<bool(std::function<void()>)> schedule;
  std::function<bool()> synchronous;
};

}  // namespace flyvane_v2::launcher
