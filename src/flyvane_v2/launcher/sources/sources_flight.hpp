// The flight as the sources room reaches it, and the flight-session core behind it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace flyvane_v2::core {
class FlightSessionCore;
class SessionTelemetryRuntimeState;
struct ListenerProbe;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// What the sources ask of the flight: whether one runs and its session is active, what a new
// listener makes it forget, and the pollers' partners, its pre-start buffer and the last
// sample its pipeline passed on.
class SourcesFlight {
 public:
  virtual ~SourcesFlight() = default;
  [[nodiscard]] virtual bool flight_running() = 0;
  [[nodiscard]] virtual bool session_active() = 0;
  [[nodiscard]] virtual std::optional<std::string> current_session_id() = 0;
  // "unknown" without a session runtime.
  [[nodiscard]] virtual std::string_view detected_phase() = 0;
  virtual void clear_pre_start_buffer() = 0;
  virtual void maintain_pre_start_buffer_state(const std::optional<std::string>& source_key,
                                               const core::ListenerProbe* probe) = 0;
  virtual void forget_listener_packet_count() = 0;
  virtual void forget_latest_sample() = 0;
  // The pipeline's copy of the last sample it passed on; the operational sample without listeners.
  [[nodiscard]] virtual std::shared_ptr<const core::TelemetrySample> latest_sample() = 0;
};

// The flight-session core as the sources' flight. `core` builds the core at its first use;
// `built` answers it only once built, so that the reads of its session runtime build none.
class FlightSessionSources final : public SourcesFlight {
 public:
  FlightSessionSources(std::function<core::FlightSessionCore&()> core, std::function<core::FlightSessionCore*()> built)
      : core_(std::move(core)), built_(std::move(built)) {}

  bool flight_running() override;
  bool session_active() override;
  std::optional<std::string> current_session_id() override;
  std::string_view detected_phase() override;
  void clear_pre_start_buffer() override;
  void maintain_pre_start_buffer_state(const std::optional<std::string>& source_key,
                                       const core::ListenerProbe* probe) override;
  void forget_listener_packet_count() override;
  void forget_latest_sample() override;
  std::shared_ptr<const core::TelemetrySample> latest_sample() override;

 private:
  [[nodiscard]] core::SessionTelemetryRuntimeState* runtime_() const;

  std::function<core::FlightSessionCore&()> core_;
  std::function<core::FlightSessionCore*()> built_;
};

}  // namespace flyvane_v2::launcher
