// The MSFS telemetry adapter: one decoded connector packet (a JSON object of SimConnect
// variables, snake_case aliases and add-on cockpit variables) plus the aircraft profile in
// force become one TelemetrySample and the switch diagnostics map.
//
// Threads. Passes of one adapter run one at a time on the listener's receive thread (or on
// an offline caller's thread). reset_aircraft_identity_state, the slat accessors and the
// profile-context operations may run on any thread at any time: the switch-health tracker
// is swapped as a whole (each pass keeps the snapshot it started with), the slat tracker
// locks itself and the profile cache has its own small lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs_values.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/profiles/profile_argument.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
class ProfileCache;
class SlatSensorEvidenceTracker;
}
namespace flyvane_v2::core::forensic_sources {
class SourceMapCache;
}

namespace flyvane_v2::adapters {

class MSFSOverlayResolver;

// A resolved profile: none, a profile record or a profile mapping. A record loaded by name
// is shared with the adapter's profile cache (kept alive here); a record or mapping the
// caller passed is borrowed and must outlive this value.
class MSFSResolvedProfile {
 public:
  enum class Kind { none, record, mapping };

  MSFSResolvedProfile() = default;
  [[nodiscard]] static MSFSResolvedProfile borrowed(const core::AircraftProfile& profile) noexcept;
  [[nodiscard]] static MSFSResolvedProfile borrowed(const Json& mapping) noexcept;
  [[nodiscard]] static MSFSResolvedProfile loaded(std::shared_ptr<const core::AircraftProfile> profile) noexcept;

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const core::AircraftProfile* record() const noexcept { return record_; }
  [[nodiscard]] const Json* mapping() const noexcept { return mapping_; }
  // The record when loaded or given shared: its owner never changes it. Null otherwise.
  [[nodiscard]] const std::shared_ptr<const core::AircraftProfile>& shared() const noexcept { return owned_; }
  // True when both name the same object (or both are none).
  [[nodiscard]] bool same_as(const MSFSResolvedProfile& other) const noexcept;

  // The view the switch resolvers and the field resolvers read.
  [[nodiscard]] OverlayProfileRef ref() const noexcept;
  operator OverlayProfileRef() const noexcept { return ref(); }  // NOLINT: implicit by design

 private:
  Kind kind_ = Kind::none;
  std::shared_ptr<const core::AircraftProfile> owned_;
  const core::AircraftProfile* record_ = nullptr;
  const Json* mapping_ = nullptr;
};

// The switch diagnostics map of one MSFS pass (see SwitchDiagnosticsMap).
class MSFSSwitchDiagnostics : public SwitchDiagnosticsMap {
 public:
  // Throws std::out_of_range for a signal that is not in the map.
  [[nodiscard]] const SwitchResolution& at(std::string_view signal) const;
};

// The map as the frame binding reads it and the listener publishes it: per signal, in order,
// {"state", "source", "support", "confidence", "reason", "note"}.
[[nodiscard]] Json switch_diagnostics_map(const MSFSSwitchDiagnostics& diagnostics);

// The result of one pass.
struct MSFSNormalization {
  core::TelemetrySample sample;
  MSFSSwitchDiagnostics diagnostics;
};

// The result of one pass whose sample was made in its shared place.
struct MSFSSharedNormalization {
  std::shared_ptr<core::TelemetrySample> sample;
  MSFSSwitchDiagnostics diagnostics;
};

// The five add-on family flags of one pass; at most one is true.
struct MSFSFamilyFlags {
  bool pmdg737_family_active = false;
  bool pmdg777_family_active = false;
  bool fenix_profile_active = false;
  bool inibuilds_a359_profile_active = false;
  bool fslabs_a321_profile_active = false;
};

// Settings of one adapter; the defaults are what the listener uses.
struct MSFSAdapterOptions {
  // Folder of the profiles loaded by name; default: the built-in profiles folder.
  std::optional<std::filesystem::path> profiles_dir{};
  // Monotonic seconds for the profile cache's file checks; default: steady_clock.
  std::function<double()> monotonic_clock{};
  // The profile cache to load named profiles through (shared with a listener); default: one
  // of the adapter's own over `profiles_dir` and `monotonic_clock`.
  std::shared_ptr<core::ProfileCache> profile_cache{};
  // Receives "<step> failed safely: <error>" lines of the diagnostic steps; default: discard.
  LogSink log_sink{};
};

// Turns MSFS connector packets into TelemetrySamples, one pass per packet.
class MSFSTelemetryAdapter {
 public:
  static constexpr std::string_view sim_name = msfs_constants::sim_name;

  MSFSTelemetryAdapter();
  explicit MSFSTelemetryAdapter(MSFSAdapterOptions options);
  ~MSFSTelemetryAdapter();
  MSFSTelemetryAdapter(const MSFSTelemetryAdapter&) = delete;
  MSFSTelemetryAdapter& operator=(const MSFSTelemetryAdapter&) = delete;

  // One packet through the whole pass. `raw_payload` that is not an object counts as an
  // empty packet. Exceptions of the core steps reach the caller; the diagnostic evidence
  // steps fail safely (logged, the sample goes on without their evidence).
  [[nodiscard]] MSFSNormalization normalize_with_diagnostics(const Json& raw_payload,
                                                             const ProfileArgument& profile = {});
  // The same pass for a caller that has worked out the packet's family hint already (the
  // listener does, for its annotations): `runtime_family_hint` must be what
  // detect_runtime_aircraft_family_hint gives for `raw_payload`; it is not worked out again.
  [[nodiscard]] MSFSNormalization normalize_with_diagnostics(const Json& raw_payload, const ProfileArgument& profile,
                                                             std::string_view runtime_family_hint);
  // The same pass for a caller that shares the sample as it is made (the listener publishes
  // it): the sample is made in its shared place and never moved.
  [[nodiscard]] MSFSSharedNormalization normalize_shared(const Json& raw_payload, const ProfileArgument& profile,
                                                         std::string_view runtime_family_hint);
  // The same with the caller's caseless index of `raw_payload` (an object), bound to it under
  // PACKET_KEY_FOLD and PACKET_KEY_WINS: a caller that indexes the packet for its own steps
  // too has its keys compared with the layout's once, not once more here.
  [[nodiscard]] MSFSSharedNormalization normalize_shared(const Json& raw_payload, const ProfileArgument& profile,
                                                         std::string_view runtime_family_hint,
                                                         const CaselessIndex& packet_index);
  [[nodiscard]] core::TelemetrySample normalize(const Json& raw_payload, const ProfileArgument& profile = {});

  // A pass's switch diagnostics handed back once read: the next pass writes its own over
  // them (SwitchDiagnosticsMap::recycle), mostly in the storage they have, so the some thirty
  // resolutions of a packet cost no allocation. Passes whose diagnostics are not handed back
  // make new ones. The thread of the passes.
  void recycle_diagnostics(MSFSSwitchDiagnostics&& spent) noexcept { spare_diagnostics_ = std::move(spent); }

  // Forgets what was learnt about the previous aircraft: a new switch health tracker, the
  // slat capability forgotten, the profile cache emptied. Any thread.
  void reset_aircraft_identity_state();

  // A copy of the slat tracker's latest record / its transitions, oldest first. Any thread.
  [[nodiscard]] Json slat_sensor_evidence_summary() const;
  [[nodiscard]] Json slat_sensor_transitions() const;

  // Replaces the log sink; call before the first pass (the sink is read by passes).
  void set_log_sink(LogSink sink);

  // The tracker the next pass will use (tests and diagnostics).
  [[nodiscard]] std::shared_ptr<SwitchHealthTracker> switch_health_snapshot() const;

  // ---- profile context (any thread; the stateless helpers are in msfs_detail.hpp) ----

  // None, the record, the mapping, or the profile loaded by name (none when loading fails).
  [[nodiscard]] MSFSResolvedProfile resolve_profile_(const ProfileArgument& profile) const;
  // The profile of an add-on family the packet shows, where the configured profile is the
  // generic one (or "fenix" for an A32NX); else `profile` unchanged.
  [[nodiscard]] MSFSResolvedProfile resolve_runtime_profile_override_(const MSFSResolvedProfile& profile,
                                                                      std::string_view configured_profile_name,
                                                                      std::string_view runtime_family_hint) const;

  // Runs one observational step of the pass (evidence, forensic capture) as a guarded
  // step: an exception is logged as "<step> failed safely: <error>", counted and contained
  // (a throwing log sink too), so diagnostics never stop telemetry. True when it failed.
  template <class Step>
  bool run_failing_safely_(std::string_view step_name, Step&& step) {
    return run_guarded_step(step_name, options_.log_sink, std::forward<Step>(step), &diagnostic_step_failures_);
  }
  // Diagnostic steps that failed safely so far. Any thread.
  [[nodiscard]] std::uint64_t diagnostic_step_failures() const noexcept { return diagnostic_step_failures_.total(); }

  // What one pass works out, step by step (defined with the pass).
  struct PassState;

 private:
  // The profile of that name from the cache, loaded (or re-loaded after its file changed)
  // when needed; nullptr when loading fails in one of the absorbed ways.
  [[nodiscard]] std::shared_ptr<const core::AircraftProfile> load_profile_cached_(std::string_view name) const;
  [[nodiscard]] double now_sec_() const;

  // What a pass keeps for the next one (only passes touch it; they never overlap).
  struct PassCache;

  // The steps of the pass that need the adapter's own state; the others are file-local.
  [[nodiscard]] MSFSNormalization normalize_(const Json& raw_payload, const ProfileArgument& profile,
                                             const std::string_view* runtime_family_hint);
  // Every step of the pass, in order.
  void run_pass_(PassState& pass, const ProfileArgument& profile, const std::string_view* runtime_family_hint);
  void resolve_pass_profile_(PassState& pass, const ProfileArgument& profile,
                             const std::string_view* runtime_family_hint) const;
  void prepare_switch_resolution_(PassState& pass);
  void resolve_ground_and_engines_(PassState& pass);
  void record_evidence_(PassState& pass);

  // The prepared switch resolver of this profile graded by `switch_health`; built once per
  // distinct overlay configuration instead of once per packet (and found by the record alone
  // for a shared one).
  [[nodiscard]] MSFSOverlayResolver switch_resolver_for_pass_(const MSFSResolvedProfile& active,
                                                              std::shared_ptr<SwitchHealthTracker> switch_health);

  MSFSAdapterOptions options_;
  std::unique_ptr<PassCache> pass_cache_;
  MSFSSwitchDiagnostics spare_diagnostics_;  // what recycle_diagnostics handed back
  StepFailureCounter diagnostic_step_failures_;
  // The forensic capture's source maps, read from this adapter's profiles folder on its
  // clock.
  std::unique_ptr<core::forensic_sources::SourceMapCache> forensic_sources_;

  mutable std::mutex switch_health_mutex_;  // guards the pointer only, never the tracker
  std::shared_ptr<SwitchHealthTracker> switch_health_;
  std::unique_ptr<core::SlatSensorEvidenceTracker> slat_sensor_tracker_;

  std::shared_ptr<core::ProfileCache> profile_cache_;  // locks itself
};

// One packet through a fresh adapter, for callers without an adapter of their own.
[[nodiscard]] core::TelemetrySample normalize_msfs_sample(const Json& raw_sample,
                                                          const ProfileArgument& profile = {});

}  // namespace flyvane_v2::adapters
