// Every part of the window around a flight-session core as a stand-in, for a test that builds
// a core of its own: the pipeline's host (also the core's per-sample events) and the point's
// host record, and so do the events of a session's end, a stop and a reset; the live score and
// the pre-start buffer are the fakes of flight_core_windows.hpp.
#pragma once

#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "support/flight_core_windows.hpp"
#include "support/recording_flight_events.hpp"
#include "support/recording_pipeline_host.hpp"
#include "support/recording_point_host.hpp"

namespace flyvane_v2::test {

struct FakeFlightCoreWindows {
  RecordingHost pipeline;
  FakeLiveScoreSession score_session;
  FakeLiveScoreWindow score_window;
  FakePreStartWindow buffer;
  RecordingPointHost point;
  RecordingFlightEvents events{pipeline};

  [[nodiscard]] core::FlightSessionWindows windows() {
    return core::FlightSessionWindows{
        .live_score_session = &score_session,
        .events = events,
        .sources = pipeline,
        .canonical_session = point,
        .detection = point,
        .settings = point,
        .plans = point,
        .live_score_rules = &score_window,
        .window = pipeline.port,
    };
  }
};

}  // namespace flyvane_v2::test
