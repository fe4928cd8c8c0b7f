// The flight as the sources room asks it, answering what a test sets and counting the
// pre-start buffer's clears.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/launcher/sources/sources_flight.hpp"

namespace flyvane_v2::test {

struct FakeSourcesFlight final : launcher::SourcesFlight {
  bool running = false;
  bool active = false;
  std::optional<std::string> session_id;
  int pre_start_clears = 0;

  bool flight_running() override { return running; }
  bool session_active() override { return active; }
  std::optional<std::string> current_session_id() override { return session_id; }
  std::string_view detected_phase() override { return "unknown"; }
  void clear_pre_start_buffer() override { ++pre_start_clears; }
  void maintain_pre_start_buffer_state(const std::optional<std::string>&, const core::ListenerProbe*) override {}
  void forget_listener_packet_count() override {}
  void forget_latest_sample() override {}
  std::shared_ptr<const core::TelemetrySample> latest_sample() override { return nullptr; }
};

}  // namespace flyvane_v2::test
