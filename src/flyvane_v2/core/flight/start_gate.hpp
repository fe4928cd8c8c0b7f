// Start gating and the refusal of backend sends. The first reason that forbids a flight
// start (client version, X-Plane profile application, MSFS aircraft identity, API key), the
// Start controls' availability built on it, and the text that refuses a finish, evidence or
// telemetry send while the API key or the backend session forbids it. It keeps no state of
// its own: it reads the rooms around it through their narrow interfaces and the send blocks
// through their reads.
// Everything here runs on the Tk thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/core/flight/flight_activity.hpp"

namespace flyvane_v2::core {
class ClientDiagnosticLogThrottle;
class FlightAircraftDetection;
class FlightPlans;
class FlightSessionEvents;
class FlightSources;
class SettingsForm;
struct FlightWindowPort;
}  // namespace flyvane_v2::core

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

// The update check's refusal of this client version, answered by the update room.
class ClientVersionRefusal {
 public:
  virtual ~ClientVersionRefusal() = default;
  // The stored message (possibly empty), or nullopt while the version is not refused.
  [[nodiscard]] virtual std::optional<std::string> unsupported_client_version_message() const = 0;
};

// What the gate reads of the flight core: the flight's activity, and whether the core has a
// flight start to call (without one Start stays disabled).
class StartGateFlight : public FlightActivityReads {
 public:
  [[nodiscard]] virtual bool flight_start_available() const = 0;
};

class StartGate {
 public:
  // Refusal lines go to `window`'s log; the sidebar's re-rendering and the Start controls'
  // availability are told as `events`. The simulator checks read the source of the settings
  // `form` shows, the X-Plane profile application and the MSFS identity of `detection`; the
  // SimBrief capture is `plans`'.
  StartGate(const StartGateFlight& flight, const FlightWindowPort& window, FlightSessionEvents& events,
            SettingsForm& form, FlightSources& sources, FlightAircraftDetection& detection, FlightPlans& plans,
            BackendSendBlockReads& blocks, core::ClientDiagnosticLogThrottle& throttle);

  // The update room's refusal of this client version; none (the room is not built yet): not refused.
  void set_client_version_refusal(const ClientVersionRefusal* refusal) { client_version_refusal_ = refusal; }

  // The text of the first start check that fails, or nullopt.
  [[nodiscard]] std::optional<std::string> _current_start_block_reason();
  // (available, reason); the reason is empty exactly when Start is available.
  [[nodiscard]] std::pair<bool, std::string> _resolve_start_button_availability();
  // Tells the Flight page the availability.
  void _refresh_start_controls();
  // The refusal text for a send of `request_type` to `endpoint`, or nullopt when it may go.
  [[nodiscard]] std::optional<std::string> _should_block_backend_dispatch(std::string_view request_type,
                                                                          std::string_view endpoint);

 private:
  [[nodiscard]] std::optional<std::string> source_key_or_none();

  const StartGateFlight& flight_;
  const FlightWindowPort& window_;
  FlightSessionEvents& events_;
  SettingsForm& form_;
  FlightSources& sources_;
  FlightAircraftDetection& detection_;
  FlightPlans& plans_;
  BackendSendBlockReads& blocks_;
  core::ClientDiagnosticLogThrottle& throttle_;
  const ClientVersionRefusal* client_version_refusal_ = nullptr;
};

}  // namespace flyvane_v2::core
