// The finish eligibility read from a real controller and session runtime (Tk under Xvfb).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/flight/flight_finish_eligibility.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/json.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Plants a detected phase, one telemetry sample and a flight clock value in a real window, then
// checks that the finish eligibility is worked out from them. Phase and sample are written
// straight into the runtime's state through the test access, so the test itself sends no
// datagrams.
TEST(CockpitFinishEligibility, ReadsTheWindowsRuntimeSampleAndFlightClock) {
  test::WindowScope scope;
  tk::Interp root;
  CockpitLauncherUI window(root, scope.bootstrap(), {}, test::window_collaborators());
  window.session_runtime()->activate("sess-1", "F-1");
  core::SessionRuntimeTestAccess::phase(*window.session_runtime()).detected_phase = "Taxi_Out";
  auto sample = std::make_shared<core::TelemetrySample>("msfs2024", 10.0);
  sample->track_segment_id = 2;
  core::SessionRuntimeTestAccess::intake(*window.session_runtime()).latest_telemetry_sample = sample;
  window._set_flight_clock(std::nullopt, std::nullopt, 75.5);

  // Only the two strings are passed in; the rest of the evidence has to come from the window.
  const FinishEligibility got = _finish_eligibility_for_current_session(window, "manual", std::string("pilot"));
  const Json& e = got.evidence;
  // "Taxi_Out" is expected back in lower case, and segment id 2 as a count of 2 although one
  // sample was planted.
  EXPECT_EQ(test::compact_text(Json::array({got.classification, e["phase"], e["simulator_source"],
                                            e["track_segment_count"], e["session_duration_sec"],
                                            e["terminal_finish_reason"]})),
            R"(["ground_only","taxi_out","msfs2024",2,75.5,"pilot"])");
}

}  // namespace
}  // namespace flyvane_v2::launcher
