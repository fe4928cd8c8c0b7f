// The core's library surface in one include: the 59 names its consumers may take from it,
// each from its defining module. The client's own parts include the defining headers
// instead. An unknown name fails to compile, so there is nothing to resolve at run time.
#pragma once

#include "flyvane_v2/core/app/app_context.hpp"             // FlyvaneV2AppContext, build_default_app_context,
                                                           // resolve_v2_config_dir
#include "flyvane_v2/core/app/runtime_paths.hpp"           // resolve_launcher_background_path,
                                                           // resolve_launcher_logo_path, runtime_base_dir
#include "flyvane_v2/core/landing/approach_engine.hpp"     // Approach{CheckResult,CheckStatus,Engine,
                                                           // MarkerResult,Report,Thresholds}
#include "flyvane_v2/core/landing/centerline_engine.hpp"   // Centerline{DeviationResult,Engine,Thresholds}
#include "flyvane_v2/core/landing/landing_engine.hpp"      // LandingEngine, LandingReport
#include "flyvane_v2/core/landing/rollout_engine.hpp"      // Rollout{Engine,Report,Thresholds}
#include "flyvane_v2/core/landing/scoring_engine.hpp"      // LateralScoringThresholds, Scoring{Engine,Report,Weights}
#include "flyvane_v2/core/landing/touchdown_engine.hpp"    // Touchdown{Engine,Report,Thresholds}
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp" // MSFSUdpListenerStatus, MSFSUdpTelemetryListener
#include "flyvane_v2/core/profiles/profile_loader.hpp"     // ProfileLoader, load_base_profiles,
                                                           // load_overlay_profiles, load_profile
#include "flyvane_v2/core/profiles/profiles.hpp"           // AircraftProfile
#include "flyvane_v2/core/rules/rule_engine.hpp"           // RuleEngine, RuleThresholds
#include "flyvane_v2/core/rules/rules.hpp"                 // RuleResult
#include "flyvane_v2/core/runway/runway_db.hpp"            // RunwayDatabase, RunwayDbLoadResult, RunwayDbLoader
#include "flyvane_v2/core/runway/runway_geometry.hpp"      // GeoPoint, RunwayCenterlineGeometry
#include "flyvane_v2/core/sensors/sensor_status.hpp"       // SensorCheckItem, SensorStatusSnapshot,
                                                           // collect_sensor_status
#include "flyvane_v2/core/session/event_payloads.hpp"      // EventPayloadBuilder, FlightFinishedPayload,
                                                           // FlightSessionContext, FlightStartedPayload
#include "flyvane_v2/core/session/flight_registry.hpp"     // ActiveFlightRegistry, ActiveFlightSummary,
                                                           // build_active_flights_snapshot
#include "flyvane_v2/core/session/session_runtime.hpp"     // SessionTelemetryRuntimeState
#include "flyvane_v2/core/settings/launcher_settings.hpp"  // DEFAULT_MSFS_UDP_BIND_HOST, DEFAULT_MSFS_UDP_PORT
#include "flyvane_v2/core/telemetry/phase_engine.hpp"      // PhaseEngine, PhaseThresholds
#include "flyvane_v2/core/telemetry/phases.hpp"            // FlightPhase
#include "flyvane_v2/core/telemetry/telemetry.hpp"         // TelemetrySample
