// The Sensors room's views as the polls and the listener starts and stops reach them; the
// room, above the sources, implements it.
#pragma once

namespace flyvane_v2::core {
struct ListenerProbe;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

class SourcesSensorViews {
 public:
  virtual ~SourcesSensorViews() = default;
  // The views of the page shown and of the open detail windows drawn again.
  virtual void _render_shown_sensor_views() = 0;
  // The X-Plane poll's tracking of the probe it took, for the Sensor Debug signal memory.
  virtual void _track_xplane_debug_signal_changes(const core::ListenerProbe& probe) = 0;
};

}  // namespace flyvane_v2::launcher
