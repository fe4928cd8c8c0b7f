// The X-Plane telemetry adapter: one X-Plane listener payload (dataref paths, array
// elements keyed "path[i]", the listener's normalised keys, identity keys and the
// "_field_freshness" map) plus the applied aircraft profile become one TelemetrySample and
// the switch diagnostics map. No I/O apart from loading a profile given by name (cached).
//
// Threads. Passes of one adapter run one at a time: on the listener's receive thread, or
// on an offline caller's thread (normalize_xplane_sample, tests, benchmarks; no socket is
// involved). reset_switch_health, the slat accessors and switch_health_snapshot may run on
// any thread at any time: the switch-health tracker is swapped as a whole (each pass keeps
// the snapshot it started with) and the slat tracker locks itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/adapters/xplane_values.hpp"
#include "flyvane_v2/core/profiles/profile_argument.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
class FieldFreshnessMap;
class XPlaneFreshness;
class SlatSensorEvidenceTracker;
}  // namespace flyvane_v2::core

namespace flyvane_v2::adapters {

class FelisTu154TelemetryNormalizer;
class XPlaneActiveProfile;
class XPlaneOverlayResolver;
class XPlaneProbeGate;
class XPlaneProfileCache;
namespace xplane_fields {
class GenericEngineStateInputs;
class ZiboSelectorEvidenceCache;
}  // namespace xplane_fields

// The result of one pass.
struct XPlaneNormalization {
  core::TelemetrySample sample;
  XPlaneSwitchDiagnostics diagnostics;
};

// Settings of one adapter; the defaults are what the listener uses.
struct XPlaneAdapterOptions {
  // Folder of the profiles loaded by name; default: the installed profiles folder.
  std::optional<std::filesystem::path> profiles_dir{};
  // Monotonic seconds for the profile cache's file checks; default: steady_clock.
  std::function<double()> monotonic_clock{};
  // UTC time of the evidence stamps of a payload that carries no time of its own;
  // default: the system clock.
  iso_time::WallClock wall_clock{};
  // Receives "<step> failed safely: <error>" lines of the diagnostic steps and the first
  // load failure of each profile name; default: discard.
  LogSink log_sink{};
};

class XPlaneTelemetryAdapter {
 public:
  static constexpr std::string_view sim_name = xplane_constants::sim_name;

  XPlaneTelemetryAdapter();
  explicit XPlaneTelemetryAdapter(XPlaneAdapterOptions options);
  ~XPlaneTelemetryAdapter();
  XPlaneTelemetryAdapter(const XPlaneTelemetryAdapter&) = delete;
  XPlaneTelemetryAdapter& operator=(const XPlaneTelemetryAdapter&) = delete;

  // One payload through the whole pass. `raw_payload` that is not an object counts as an
  // empty payload. Exceptions of the core steps reach the caller (no partial sample); the
  // diagnostic evidence steps fail safely (logged, the sample goes on without their
  // evidence). No payload content makes a pass fail.
  // `field_freshness`, when given, is the payload's field freshness (the listener's typed
  // map) and `raw_payload` carries no "_field_freshness" of its own; the result is the one
  // the payload with that map written under "_field_freshness" gives. The map (and what its
  // entries view) must live for the call; nothing of it is kept afterwards.
  [[nodiscard]] XPlaneNormalization normalize_with_diagnostics(const Json& raw_payload,
                                                               const ProfileArgument& profile = {},
                                                               const core::FieldFreshnessMap* field_freshness = nullptr);
  // The sample of normalize_with_diagnostics; the switch history advances the same way.
  [[nodiscard]] core::TelemetrySample normalize(const Json& raw_payload, const ProfileArgument& profile = {},
                                                const core::FieldFreshnessMap* field_freshness = nullptr);

  // A pass's switch diagnostics handed back once read: the next pass writes its own over
  // them (SwitchDiagnosticsMap::recycle), mostly in the storage they have. Passes whose
  // diagnostics are not handed back make new ones. The thread of the passes.
  void recycle_diagnostics(XPlaneSwitchDiagnostics&& spent) noexcept { spare_diagnostics_ = std::move(spent); }

  // A copy of the slat tracker's latest evidence (empty object before the first pass) and
  // of its transitions, oldest first. Any thread.
  [[nodiscard]] Json slat_sensor_evidence_summary() const;
  [[nodiscard]] Json slat_sensor_transitions() const;

  // Forgets every switch's history (a new tracker); a pass already running finishes with
  // the tracker it started with. Any thread.
  void reset_switch_health();
  // The tracker the next pass will use (tests and diagnostics).
  [[nodiscard]] std::shared_ptr<SwitchHealthTracker> switch_health_snapshot() const;

  // Replaces the log sink; call before the first pass (passes read it unlocked).
  void set_log_sink(LogSink sink);

  // Runs one observational step of the pass as a guarded step: an exception is logged as
  // "<step> failed safely: <error>", counted and contained (a throwing log sink too), so
  // diagnostics never stop telemetry. True when the step failed.
  template <class Step>
  bool run_failing_safely_(std::string_view step_name, Step&& step) {
    return run_guarded_step(step_name, log_sink_, std::forward<Step>(step), &diagnostic_step_failures_);
  }
  // Diagnostic steps that failed safely so far. Any thread.
  [[nodiscard]] std::uint64_t diagnostic_step_failures() const noexcept { return diagnostic_step_failures_.total(); }

 private:
  // The overlay resolver of the active profile graded by `tracker`. Profiles loaded by name
  // (and no profile) keep one prepared resolver, re-pointed at each pass's tracker; a
  // record or mapping the caller passed gets a resolver of its own per pass, because its
  // content may change between calls.
  [[nodiscard]] XPlaneOverlayResolver overlay_resolver_(const XPlaneActiveProfile& active,
                                                        const std::shared_ptr<const core::AircraftProfile>* cacheable,
                                                        const std::shared_ptr<SwitchHealthTracker>& tracker);
  void attach_approach_observations_(core::TelemetrySample& sample, const Json& raw);
  // `probe` is the pass's gate over `raw` and `freshness`.
  void build_evidence_(core::TelemetrySample& sample, const Json& raw, const core::XPlaneFreshness& freshness,
                       const std::string& profile_key, const XPlaneProbeGate& probe);

  LogSink log_sink_;
  StepFailureCounter diagnostic_step_failures_;

  mutable std::mutex switch_health_mutex_;  // guards the pointer only, never the tracker
  std::shared_ptr<SwitchHealthTracker> switch_health_;
  std::unique_ptr<FelisTu154TelemetryNormalizer> felis_tu154_;
  std::unique_ptr<core::SlatSensorEvidenceTracker> slat_sensor_tracker_;
  // The engine-state builder's inputs, made once; each pass hands them its selections.
  std::unique_ptr<xplane_fields::GenericEngineStateInputs> engine_state_inputs_;
  // The Zibo selector evidence records this adapter's samples share.
  std::unique_ptr<xplane_fields::ZiboSelectorEvidenceCache> zibo_selector_evidence_;
  std::unique_ptr<XPlaneProfileCache> profile_cache_;
  // The payload's caseless index per key layout. One aircraft's stream moves between a few
  // layouts as values expire and come back (and a switch of aircraft brings new ones), so
  // four are kept: a rebuild indexes every key of the payload again.
  CaselessLayoutCache packet_layouts_{PACKET_KEY_FOLD, PACKET_KEY_WINS, 4};
  // Where the freshness entries of the last pass were found, for the next one.
  core::FreshnessAskHints freshness_hints_;
  // Where the generic engine aliases stand in the layouts above.
  xplane_values::EngineAliasLayouts engine_layouts_;
  // Where the switch aliases stand in them.
  XPlaneSwitchPlaces switch_places_;

  // The key of the last profile loaded by name. The record is immutable and held here, so
  // its address stays its own and the key need not be worked out again.
  struct LoadedProfileKey {
    std::shared_ptr<const core::AircraftProfile> profile;
    std::string key;
  };
  LoadedProfileKey loaded_profile_key_;

  // The prepared resolver of the last cacheable profile. Holding the profile keeps its
  // address from being reused by a reloaded one, so the identity test stays sound.
  std::shared_ptr<const core::AircraftProfile> resolver_profile_;  // nullptr = no profile
  std::unique_ptr<XPlaneOverlayResolver> resolver_;
  XPlaneSwitchDiagnostics spare_diagnostics_;  // what recycle_diagnostics handed back
};

// One payload through a fresh adapter, for callers that keep no adapter of their own: no
// switch history, Felis state or slat evidence carries over between calls.
[[nodiscard]] core::TelemetrySample normalize_xplane_sample(const Json& raw_sample,
                                                            const ProfileArgument& profile = {});

}  // namespace flyvane_v2::adapters
