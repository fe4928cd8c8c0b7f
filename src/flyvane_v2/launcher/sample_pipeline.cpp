// The per-sample consume pipeline. Until its steps are built it only marks the packet as
// consumed, so a poller never hands the same packet over twice.
#include <algorithm>

#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_consume_listener_sample(const ListenerSampleInput& input) {
  AutoSimSourceState& state = _auto_source_state(input.source_name);
  state.last_consumed_packet_count = std::max(state.last_consumed_packet_count, input.packet_count);
}

}  // namespace flyvane_v2::launcher
