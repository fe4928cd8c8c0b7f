// The window's two blocks on backend sends: the API-key auth block (the backend rejected
// one particular key) and the backend session-lost block (the backend no longer knows the
// session). Each has its result test, its mark and clear operations and the blocked result
// a sender returns in place of a send it does not make. The blocks live only in memory; the
// rejected key is kept only for comparison and never reaches a log line, a status text or a
// result. The window owns one and reaches it on the Tk thread; the result tests and the
// blocked-result builders read only their arguments and may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::core {
class ClientDiagnosticLogThrottle;
struct LauncherSettings;
}

namespace flyvane_v2::launcher {

// What the blocks reach beyond themselves, each entry filled by the room or service that owns
// it (the Settings form and the settings in force, the dispatch hook, the flight core's
// session runtime and replay, the window's lines); every entry is filled.
struct BackendSendBlockContext {
  // The key sources, in the order the key in effect is taken from them; nullopt when the
  // source does not exist. A form whose read fails answers the empty text.
  std::function<std::optional<std::string>()> form_api_key;
  std::function<const core::LauncherSettings*()> applied_settings;
  std::function<std::optional<std::string>()> transport_api_key;
  // The session runtime.
  std::function<bool()> session_active;
  std::function<std::string()> current_session_id;
  std::function<std::string()> current_flight_id;
  // The session status line.
  std::function<void(std::string_view text)> set_session_state_text;
  std::function<void(const std::string& line)> append_log;
  // Drops the telemetry points waiting outside the transport runtime: the pre-start
  // buffer's replay.
  std::function<void()> drop_pending_telemetry_dispatch;
  // Re-renders the sidebar and the Start controls once they exist.
  std::function<void()> refresh_sidebar_status;
};

// The key of a settings record, trimmed.
[[nodiscard]] std::string normalized_pilot_api_key_from_settings(const core::LauncherSettings& settings);

class BackendSendBlocks final : public core::SessionSendBlocks, public core::BackendSendBlockReads {
 public:
  BackendSendBlocks(BackendSendBlockContext window, core::ClientDiagnosticLogThrottle& throttle);

  // ---- API key
  [[nodiscard]] bool _has_effective_backend_api_key_source() override;
  // The key in effect, trimmed: the first source that exists decides, even when empty.
  [[nodiscard]] std::string _effective_backend_api_key() override;
  [[nodiscard]] bool _is_api_key_auth_invalid() override;
  void _mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                             const std::optional<std::string>& detail = std::nullopt,
                             bool pause_active_session = false) override;
  void _clear_api_key_auth_state(const std::optional<std::string>& reason = std::nullopt);
  void _maybe_clear_api_key_auth_state_for_settings(const core::LauncherSettings& settings);

  // ---- backend session
  [[nodiscard]] bool _is_backend_session_invalid_for_active_session() override;
  void _mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                     const std::optional<std::string>& session_id,
                                     const std::optional<std::string>& flight_id,
                                     bool pause_active_session = false) override;
  void _clear_backend_session_invalid_state() override;

  // What the sidebar and diagnostics may show: whether a block is recorded (no key).
  [[nodiscard]] bool api_key_block_recorded() const noexcept { return api_key_auth_invalid_; }
  [[nodiscard]] bool backend_session_loss_recorded() const noexcept { return backend_session_invalid_; }
  // The session and flight the recorded loss names, trimmed; empty when none is recorded.
  [[nodiscard]] const std::string& backend_session_invalid_session_id() const noexcept {
    return backend_session_invalid_session_id_;
  }
  [[nodiscard]] const std::string& backend_session_invalid_flight_id() const noexcept {
    return backend_session_invalid_flight_id_;
  }

 private:
  BackendSendBlockContext window_;
  core::ClientDiagnosticLogThrottle& throttle_;
  bool api_key_auth_invalid_ = false;
  std::string api_key_auth_invalid_for_key_;  // memory only
  bool backend_session_invalid_ = false;
  std::string backend_session_invalid_session_id_;
  std::string backend_session_invalid_flight_id_;
};

}  // namespace flyvane_v2::launcher
