// The per-sample consume pipeline: the hub through which every new sample of the running
// source reaches the flight. The listener's published sample is never written: once the
// MSFS freshness gate has compared the published pointer, the pipeline copies the sample
// once and hands that one copy to the intake (which stamps it), the history, the rules and
// the streaming step. The integrity decision then steers the copy down one of three roads:
// held, streamed only, or the full lifecycle.
//
// The window's log is reached through the core's FlightWindowPort, the listeners through the sources'
// FlightSources, the detection through FlightAircraftDetection, and what the pipeline only
// tells goes out as FlightSessionEvents; the flight's own per-sample state (the session
// runtime and its intake, rules, live score, failed-rule history, pre-start buffer, track
// history, the landing trace and the automatic finish) and the live stream's point through
// SamplePipelineState, which FlightSessionCore answers from what it owns; so the pipeline
// runs headless against recording fakes. Tk thread only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/aircraft_detection_summary.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/telemetry/rate_feed.hpp"

namespace flyvane_v2::core {
class PollStageProfile;
class SessionTelemetryRuntimeState;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

using PublishedSample = std::shared_ptr<const core::TelemetrySample>;
using PipelineSample = std::shared_ptr<core::TelemetrySample>;

// The flight's per-sample state as the pipeline writes and reads it, in the pipeline's order.
class SamplePipelineState {
 public:
  virtual ~SamplePipelineState() = default;

  // ---- the session runtime
  virtual core::SessionTelemetryRuntimeState& flight_runtime() = 0;
  // The runtime's intake (update_latest_sample); true when the phase changed. The landing
  // rows (none: the listener gave no read) are the pipeline's own: the intake may take them.
  virtual bool intake(const PipelineSample& sample, std::int64_t listener_packet_count,
                      std::optional<bool> locked_session_identity_continuity, core::LandingSensorRows* landing_rows,
                      std::span<const core::RateFeedEntry> rate_feed) = 0;

  // The last sample passed on, of either simulator: the pipeline's own copy.
  virtual void set_latest_sample(const PipelineSample& sample) = 0;

  // ---- track history and pre-start buffer
  virtual void record_track_plausibility_history(const core::TelemetrySample& sample,
                                                 const core::TelemetrySample* previous_sample, bool accepted,
                                                 std::optional<std::string_view> reason) = 0;
  virtual void clear_pre_start_buffer(std::string_view reason, bool reset_recovery_session) = 0;
  virtual void append_pre_start_sample(const PipelineSample& sample, std::string_view source_name) = 0;
  // An accepted sample before any session: the start recovery may offer a start for it.
  virtual void offer_start_recovery(const PipelineSample& sample, std::string_view source_name) = 0;

  // ---- rules and live score
  virtual Json attach_beacon_rule_evidence(const core::TelemetrySample& sample, const ListenerPayload& raw_payload,
                                           const Json* normalized_diagnostics) = 0;
  virtual std::vector<core::RuleResult> evaluate_local_rule_results(const core::TelemetrySample& sample,
                                                                    std::int64_t fallback_seq,
                                                                    const Json& beacon_rule_evidence) = 0;
  virtual void set_latest_rule_results(std::vector<core::RuleResult> results) = 0;
  [[nodiscard]] virtual const std::vector<core::RuleResult>& latest_rule_results() const = 0;
  virtual void remember_failed_rule_results(const std::vector<core::RuleResult>& results) = 0;
  virtual void log_local_failed_rule_results(const std::vector<core::RuleResult>& results) = 0;
  virtual void update_live_score_from_raw_payload(const ListenerPayload& raw_payload, const core::TelemetrySample& sample,
                                                  const std::vector<core::RuleResult>& local_rule_results) = 0;

  // ---- the live stream: the session's next point, when a session is active
  virtual void stream_sample_for_active_session(const PipelineSample& sample, const Json* extra_metadata) = 0;

  // ---- the landing trace and the automatic finish after the landing
  virtual void log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed) = 0;
  virtual void maybe_finalize_post_landing(const PipelineSample& sample) = 0;
};

struct ConsumeArguments {
  ListenerPayload raw_payload{};                 // the listener's raw payload, or none
  const Json* normalized_diagnostics = nullptr;  // the adapter's switch diagnostics, or none
  std::int64_t packet_count = 0;
  std::string_view source_name;  // "msfs" or "xplane"
  bool emit_msfs_landing_debug = false;
};

class SamplePipeline {
 public:
  // An X-Plane sample charges its stages to the running poll's timer of `stage_profile`
  // (none: not timed).
  SamplePipeline(const FlightWindowPort& window, FlightSources& sources, FlightAircraftDetection& detection,
                 SamplePipelineState& state, FlightSessionEvents& events, iso_time::MonotonicClock clock,
                 core::PollStageProfile* stage_profile = nullptr);

  // One sample through the pipeline. Observational steps and the read of the listener's
  // rows are contained (logged once per step and error type in 30 s); a failure of a
  // lifecycle step ends the call and passes on.
  void consume(const PublishedSample& published, const ConsumeArguments& args);

  // Whether an MSFS session keeps its locked identity: all three flags exactly true.
  [[nodiscard]] static bool locked_session_identity_continuity(std::string_view simulator,
                                                               const Json& identity_summary);

  [[nodiscard]] const std::optional<std::string>& passenger_reaction_last_error_code() const {
    return passenger_reaction_last_error_code_;
  }
  [[nodiscard]] ObservationalGuard& guard() { return guard_; }
  // Samples that reached the intake without the rows their listener published since the
  // previous one (X-Plane landing rows, MSFS rate feed) because reading those failed.
  [[nodiscard]] std::uint64_t landing_row_reads_lost() const { return landing_row_reads_lost_; }

 private:
  const FlightWindowPort& window_;
  FlightSources& sources_;
  FlightAircraftDetection& detection_;
  SamplePipelineState& state_;
  FlightSessionEvents& events_;
  core::PollStageProfile* stage_profile_;
  ObservationalGuard guard_;
  std::optional<std::string> passenger_reaction_last_error_code_;
  std::uint64_t landing_row_reads_lost_ = 0;
};

}  // namespace flyvane_v2::core
