// The Sensors room's views as the sources room reaches them, counting the renders.
#pragma once

#include "flyvane_v2/launcher/sources/sources_sensor_views.hpp"

namespace flyvane_v2::test {

struct FakeSourcesSensorViews final : launcher::SourcesSensorViews {
  int renders = 0;

  void _render_shown_sensor_views() override { ++renders; }
  void _track_xplane_debug_signal_changes(const core::ListenerProbe&) override {}
};

}  // namespace flyvane_v2::test
