// The teleport marker upload: each teleport episode the session runtime confirms during a
// flight leaves one pending marker, reported once to the backend as the flight-evidence
// document "client_teleport_marker_v1". The Tk thread takes the marker, builds the payload
// and counts the upload; one short-lived thread per marker sends it, and its result comes
// back to the Tk thread, which updates the statistics, the episode's outcome, the log and
// the send blocks. No retry, no queue, nothing on disk: a failed upload is counted as
// dropped. Without a Tk root the send runs at once on the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/launcher/outbound/upload_window_port.hpp"

namespace flyvane_v2 {
class NamedThread;
}

namespace flyvane_v2::integrations {
struct BackendDispatchResult;
}

namespace flyvane_v2::launcher {

class OutboundDispatchState;

inline constexpr std::string_view CLIENT_TELEPORT_MARKER_EVENT_TYPE = "client_teleport_marker_v1";
inline constexpr std::string_view TELEPORT_MARKER_UPLOAD_THREAD_NAME = "flyvane_v2_teleport_marker_upload";
inline constexpr std::string_view TELEPORT_MARKER_EVIDENCE_ENDPOINT = "/api/flyvane/v2/flight-evidence";
inline constexpr std::string_view TELEPORT_MARKER_REQUEST_TYPE = "evidence";

// What the upload reaches of the window, on the Tk thread only.
struct TeleportMarkerContext {
  UploadRejectionMarks marks;
  // ---- the session runtime (a window without one answers none and ignores the outcome)
  std::function<std::optional<Json>()> pop_pending_teleport_marker{};
  std::function<void(const std::optional<std::string>& episode_id, std::string_view marker_dispatch_result)>
      mark_teleport_episode_outcome{};
  std::function<std::optional<std::string>()> current_session_id{};
  std::function<std::optional<std::string>()> current_flight_id{};
  std::function<std::optional<std::string>()> detected_phase{};
  // ---- payload sources
  std::string client_version;
  // The profile in effect for the form's current settings.
  std::function<std::string()> effective_active_profile_name{};
  // ---- send blocks
  BackendDispatchBlockCheck should_block_backend_dispatch{};
  std::function<bool()> is_backend_session_invalid_for_active_session{};
};

using TeleportMarkerHandOver = UiHandOver;

class TeleportMarkerUpload {
 public:
  TeleportMarkerUpload(OutboundDispatchState& state, TeleportMarkerContext context, TeleportMarkerHandOver hand_over,
                       iso_time::WallClock wall = iso_time::now_utc);
  // Waits for the upload threads: they use this object and the state.
  ~TeleportMarkerUpload();
  TeleportMarkerUpload(const TeleportMarkerUpload&) = delete;
  TeleportMarkerUpload& operator=(const TeleportMarkerUpload&) = delete;

  // Takes the pending marker, if any, and uploads it. A marker whose payload has no
  // session id is discarded (its episode stays "queued"). Errors of the payload sources
  // reach the caller; the marker is then lost.
  void _queue_pending_teleport_marker_upload();
  // The 31-key payload for `marker` (only read).
  [[nodiscard]] Json _build_client_teleport_marker_payload(const Json& marker);
  // Counts the upload and starts its thread; a blocked or impossible send is applied at once.
  void _dispatch_client_teleport_marker_non_blocking(const Json& payload);
  // `dispatch_error_class` is the type name of what the send raised instead of answering.
  void _apply_client_teleport_marker_dispatch_result(const Json& payload,
                                                     const integrations::BackendDispatchResult* result,
                                                     const std::optional<std::string>& dispatch_error_class);
  // Waits until every upload thread has ended.
  void join_upload_workers();

  // The upload counters, a copy.
  [[nodiscard]] Json upload_stats() const;
  // The flight boundary: fresh counters. An upload still running counts into them.
  void reset_per_flight();

 private:
  // The hook in effect at each upload.
  OutboundDispatchState& state_;
  TeleportMarkerContext context_;
  TeleportMarkerHandOver hand_over_;
  iso_time::WallClock wall_;
  std::vector<std::unique_ptr<NamedThread>> workers_;  // the Tk thread alone starts and prunes them
  // The upload threads count their results into it.
  mutable std::mutex stats_lock_;
  Json stats_;
};

}  // namespace flyvane_v2::launcher
