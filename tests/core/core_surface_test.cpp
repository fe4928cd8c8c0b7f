// The core's umbrella header offers every name of the library surface: this file compiles
// only while each of them resolves through it.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "flyvane_v2/core/flight/core.hpp"

namespace flyvane_v2::core {
namespace {

// A fold over the pack, true only when each type given is a class or struct. A reference, pointer,
// enum or union makes the whole value false, so a function that returned a reference would fail
// once its decltype is listed.
template <class... T>
constexpr bool kSurfaceTypes = (std::is_class_v<T> && ...);

TEST(CoreSurface, EveryExportedNameResolves) {
  // A name the header does not bring in stops the compiler before the assertion has a value, so
  // the list itself is the check. The names stand unqualified because lookup starts inside
  // flyvane_v2::core.
  static_assert(kSurfaceTypes<ApproachCheckResult, ApproachEngine, ApproachMarkerResult, ApproachReport,
                              ApproachThresholds, ActiveFlightRegistry, ActiveFlightSummary, AircraftProfile,
                              CenterlineDeviationResult, CenterlineEngine, CenterlineThresholds, EventPayloadBuilder,
                              FlightFinishedPayload, FlightSessionContext, FlightStartedPayload, LandingEngine,
                              LandingReport, PhaseEngine, PhaseThresholds, ProfileLoader, RolloutEngine, RolloutReport,
                              RolloutThresholds, RuleEngine, LateralScoringThresholds, ScoringEngine, ScoringReport,
                              ScoringWeights, RuleThresholds, RuleResult, GeoPoint, RunwayCenterlineGeometry,
                              RunwayDatabase, RunwayDbLoadResult, RunwayDbLoader, TelemetrySample, TouchdownEngine,
                              TouchdownReport, TouchdownThresholds, FlyvaneV2AppContext, SensorCheckItem,
                              SensorStatusSnapshot, SessionTelemetryRuntimeState, MSFSUdpListenerStatus,
                              MSFSUdpTelemetryListener>);
  // Enumerations are not classes, and one of them in a kSurfaceTypes list would turn it false, so
  // they need their own trait.
  static_assert(std::is_enum_v<ApproachCheckStatus> && std::is_enum_v<FlightPhase>);
  // The functions, named through calls (some are overload sets), never run here.
  static_assert(kSurfaceTypes<decltype(build_default_app_context()), decltype(resolve_v2_config_dir()),
                              decltype(resolve_launcher_background_path()), decltype(resolve_launcher_logo_path()),
                              decltype(runtime_base_dir()),
                              decltype(collect_sensor_status(std::declval<const FlyvaneV2AppContext&>())),
                              decltype(build_active_flights_snapshot(std::declval<const ActiveFlightRegistry&>())),
                              decltype(load_base_profiles()), decltype(load_overlay_profiles()),
                              decltype(load_profile("default"))>);
  EXPECT_EQ(DEFAULT_MSFS_UDP_BIND_HOST, "0.0.0.0");
  EXPECT_EQ(DEFAULT_MSFS_UDP_PORT, 55001);
}

}  // namespace
}  // namespace flyvane_v2::core
