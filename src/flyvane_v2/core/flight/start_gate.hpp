// Start gating and the refusal of backend sends. The first reason that forbids a flight
// start (client version, X-Plane profile application, MSFS aircraft identity, API key), the
// Start controls' availability built on it, and the text that refuses a finish, evidence or
// telemetry send while the API key or the backend session forbids it. It keeps no state of
// its own: it reads the rooms around it through the context below and the send blocks
// through their reads.
// Everything here runs on the Tk thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/flight_activity.hpp"

namespace flyvane_v2::core {
class ClientDiagnosticLogThrottle;
}

namespace flyvane_v2::core {

// The reason the Start button shows while the window has no flight start to call.
inline constexpr std::string_view START_NOT_AVAILABLE_IN_BUILD_REASON = "Flight start is not available in this build.";

inline constexpr std::string_view UNSUPPORTED_CLIENT_VERSION_DEFAULT_MESSAGE =
    "Ваша версия Flyvane слишком старая. Требуется обновление.";
inline constexpr std::string_view XPLANE_PROFILE_APPLYING_REASON =
    "X-Plane aircraft profile is still being applied. Wait for live telemetry confirmation.";
inline constexpr std::string_view MSFS_DUPLICATE_CONNECTORS_REASON =
    "Multiple incompatible MSFS connectors were detected. Flyvane cannot safely select a telemetry source. Close "
    "the extra connector or restart Flyvane.\n"
    "Обнаружено несколько несовместимых MSFS-коннекторов. Flyvane не может безопасно выбрать источник телеметрии. "
    "Закройте лишний коннектор или перезапустите Flyvane.";
inline constexpr std::string_view MSFS_IDENTITY_CONFLICT_REASON =
    "Aircraft identity conflict: the simulator reports Fenix, while the active aircraft adapter reports PMDG 737. "
    "Wait for the aircraft reload to finish or choose the correct manual profile.\n"
    "Конфликт определения самолёта: симулятор сообщает Fenix, а активный адаптер — PMDG 737. Дождитесь завершения "
    "загрузки самолёта или выберите правильный профиль вручную.";
inline constexpr std::string_view MSFS_IDENTITY_PENDING_REASON =
    "MSFS aircraft identity refresh is still pending. Wait for the aircraft reload to finish or choose the correct "
    "manual profile.";
inline constexpr std::string_view API_KEY_REJECTED_START_SUFFIX =
    " Save/apply the updated API key before starting again.";
inline constexpr std::string_view START_DISPATCH_INFLIGHT_REASON = "Flight start is already in progress.";
inline constexpr std::string_view SIMBRIEF_CAPTURE_INFLIGHT_REASON = "Capturing SimBrief OFP...";
inline constexpr std::string_view FLIGHT_SESSION_RUNNING_REASON = "Flight session is already running.";

// What the gate reads of the backend send blocks: the API key in effect and the two blocks.
class BackendSendBlockReads {
 public:
  virtual ~BackendSendBlockReads() = default;
  [[nodiscard]] virtual bool _has_effective_backend_api_key_source() = 0;
  // The key in effect, trimmed: the first source that exists decides, even when empty.
  [[nodiscard]] virtual std::string _effective_backend_api_key() = 0;
  [[nodiscard]] virtual bool _is_api_key_auth_invalid() = 0;
  [[nodiscard]] virtual bool _is_backend_session_invalid_for_active_session() = 0;
};

// What the gate reads beyond the send blocks and the flight's activity, each entry filled by
// the room or service that owns it (the log, the update room, the X-Plane profile tracker, the
// Settings form and the sources, the aircraft detection, the SimBrief plans, the Flight page);
// every entry is filled.
struct StartGateContext {
  // Where a refusal line goes, and the sidebar's (and Start controls') re-rendering after one.
  std::function<void(const std::string& line)> append_log;
  std::function<void()> refresh_sidebar_status;
  // The update check's refusal of this client version: the stored message (possibly empty),
  // or nullopt while the version is not refused.
  std::function<std::optional<std::string>()> unsupported_client_version_message;
  // The X-Plane profile application tracker's summary, nullopt without a tracker. Its errors
  // reach the caller.
  std::function<std::optional<Json>()> xplane_profile_application_summary;
  // The telemetry source in use for the settings built from the form ("msfs", "xplane" or
  // nullopt); throws when the form cannot be read or the key cannot be resolved.
  std::function<std::optional<std::string>()> form_source_key;
  // The aircraft detection summary for the form's settings and the active listener's latest
  // payload. Its errors reach the caller.
  std::function<Json()> aircraft_detection_summary;
  std::function<bool()> simbrief_capture_for_start_inflight;
  // Whether this build has a flight start to call; without one Start stays disabled.
  std::function<bool()> flight_start_available;
  // The Start controls of the Flight page; false until the page is built.
  std::function<bool()> has_start_controls;
  std::function<void(bool available, std::string_view reason)> render_start_controls;
};

class StartGate {
 public:
  StartGate(const FlightActivityReads& flight, StartGateContext window, BackendSendBlockReads& blocks,
            core::ClientDiagnosticLogThrottle& throttle);

  // The text of the first start check that fails, or nullopt.
  [[nodiscard]] std::optional<std::string> _current_start_block_reason();
  // (available, reason); the reason is empty exactly when Start is available.
  [[nodiscard]] std::pair<bool, std::string> _resolve_start_button_availability();
  void _refresh_start_controls();
  // The refusal text for a send of `request_type` to `endpoint`, or nullopt when it may go.
  [[nodiscard]] std::optional<std::string> _should_block_backend_dispatch(std::string_view request_type,
                                                                          std::string_view endpoint);

 private:
  [[nodiscard]] std::optional<std::string> source_key_or_none();

  const FlightActivityReads& flight_;
  StartGateContext window_;
  BackendSendBlockReads& blocks_;
  core::ClientDiagnosticLogThrottle& throttle_;
};

}  // namespace flyvane_v2::core
