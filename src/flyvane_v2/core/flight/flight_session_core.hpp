// The flight-session core: the flight's per-sample road and the state it keeps, which the
// window only drives. It owns the session runtime, the consume pipeline, the live score with its rule state
// (latest rule results, failed-rule history, live score history) and the rule engine and
// rule profiles it evaluates with, the pre-start buffer, the
// track plausibility history and the live stream's point building; the window hands it each
// sample and its commands (buffer, maintain and clear the pre-start buffer, take its entries
// for a recovery, reset the score, reset for a flight, stream a sample) and reads it back
// through the read-outs below: it hands out nothing the window could change but the session
// runtime, whose named operations the window still drives. What it reads of the rooms beside
// the window (the listeners, the detection, the canonical session, the settings and the form,
// the SimBrief plans) it reaches through the narrow interfaces it is built with, never the
// controller's fields, and its lines, texts, questions, warnings and addresses through one
// small window port; what it tells the window (the phase, the score panel, a point for the
// transport, the per-sample road's tells, the session's end, the stop's and the reset's steps)
// goes out as FlightSessionEvents; the start recovery it offers itself. It keeps the flight
// clock, the count of the automatic finish after the landing (and says when to finish), runs
// the stop and the reset over the stop's state and rules, keeps the terminal finish gate, and
// assembles the finish. Tk thread only; no lock (the gate guards its own
// record for the replay's worker).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/flight_clock.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/flight/flight_finish_eligibility.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/flight_stop.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/flight_stop_sequence.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/flight/manual_finish.hpp"
#include "flyvane_v2/core/flight/pending_finish_status.hpp"
#include "flyvane_v2/core/flight/pending_finish_retry.hpp"
#include "flyvane_v2/core/flight/post_landing_auto_finish.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"
#include "flyvane_v2/core/flight/track_plausibility_history.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

// The window's side of the core: where its events go, and the rooms the pipeline, the live
// score, the pre-start buffer, the point and the finish read, one entry each, filled by name.
// The references outlive the core.
struct FlightSessionWindows {
  // The live score's reads and update of the session; none: the core's own session runtime.
  LiveScoreSession* live_score_session = nullptr;
  FlightSessionEvents& events;
  // What the pipeline, the point and the live score read of the listeners.
  FlightSources& sources;
  // What the point and the live score read of the running session's canonical metadata.
  CanonicalSessionReads& canonical_session;
  // What the pipeline, the point and the pre-start buffer read of the aircraft detection.
  FlightAircraftDetection& detection;
  // The settings room: the settings in force, which the finish and the stop read, and the
  // form, which the point and the live score read too.
  FlightSettings& settings;
  // The SimBrief plans: the plan a point carries and the session's, which the finish reads.
  FlightPlans& plans;
  // The rule engine and the rule profiles the live score evaluates with; none: the core's own
  // (the default thresholds, the installed profiles).
  LiveScoreRules* live_score_rules = nullptr;
  // All the core asks of the window itself (its log, the Flight page's texts, a question, a
  // warning, an address), for every part of the core; copied in.
  FlightWindowPort window{};
  // Whether the opt-in MSFS landing trace is on (the environment's switch); empty: off.
  std::function<bool()> msfs_landing_debug{};
  // The X-Plane polls' stage profile the pipeline charges its stages to and the finish writes
  // the summary of; none: not timed.
  PollStageProfile* stage_profile = nullptr;
  // The builder of the finish's event (none: the minimal finish) and the client version a
  // minimal finish is built with without it; the builder outlives the core.
  const EventPayloadBuilder* payload_builder = nullptr;
  std::string client_version{};
  // What the finish's sends go through (the transport runtime, the finish sender) and the
  // evidence upload, and the terminal gate's runtime; none: a finish cannot be sent and stays
  // stored.
  FlightOutbound* outbound = nullptr;
};

// The core's commands at a session's start and its undoing.
class FlightSessionBoundary {
 public:
  virtual ~FlightSessionBoundary() = default;
  virtual void clear_pre_start_buffer(std::string_view reason, bool reset_recovery_session = false) = 0;
  // Empties the score's histories and rule state and tells the panel.
  virtual void reset_live_score_history() = 0;
};

class FlightSessionCore final : public FlightSessionBoundary,
                                private SamplePipelineState,
                                private TelemetryPointFlight,
                                private StartRecoveryFlight,
                                private StartGateFlight,
                                private PreStartBufferFlight,
                                private FlightStartFlight,
                                private PreStartReplayFlight,
                                private TerminalGateReplay {
 public:
  // Without a clock the core's steps read the process's monotonic clock; the point reads its
  // times of day from `wall_clock` (the system clock without one). The track history stamps
  // its entries with the system clock.
  // It owns `session_runtime`, the flight's session state (none: the window's collaborators
  // built none).
  FlightSessionCore(const FlightSessionWindows& windows, iso_time::MonotonicClock clock,
                    iso_time::WallClock wall_clock = {},
                    std::unique_ptr<core::SessionTelemetryRuntimeState> session_runtime = nullptr);
  ~FlightSessionCore() override;
  FlightSessionCore(const FlightSessionCore&) = delete;
  FlightSessionCore& operator=(const FlightSessionCore&) = delete;

  // ---- driven by the window's tick
  // One sample of the running source through the pipeline's integrity roads.
  void consume(const PublishedSample& published, const ConsumeArguments& args);
  // The last sample the pipeline passed on, of either simulator (its own copy); none before
  // the first, and none once the selected source changed.
  [[nodiscard]] const std::shared_ptr<core::TelemetrySample>& latest_sample() const { return latest_sample_; }
  void set_latest_sample(const PipelineSample& sample) override { latest_sample_ = sample; }
  void forget_latest_sample() { latest_sample_.reset(); }

  // ---- commands: the pre-start buffer
  void clear_pre_start_buffer(std::string_view reason, bool reset_recovery_session = false) override;
  // One accepted sample of the named source, as the pipeline buffers it before a session.
  void append_pre_start_sample(const PipelineSample& sample, std::string_view source_name) override;
  // Once per poll: the buffer kept to the followed, healthy source (none: no followed source).
  void maintain_pre_start_buffer_state(const std::optional<std::string>& source_key, const ListenerProbe* probe);
  // Copies of the recent entries of the source usable for start recovery, in buffer order.
  [[nodiscard]] std::vector<PreStartEntry> recovery_pre_start_entries(std::string_view source_key, double now_mono);
  // What a recovery start replays: the entries that aged out dropped, copies of the rest in order.
  [[nodiscard]] std::vector<PreStartEntry> pre_start_entries_for_replay(double now_mono);

  // ---- the start gate, over the core's own flight activity, the rooms' reads and the send
  // blocks given once; the blocks and the throttle outlive the core's use of them
  void install_start_gate(BackendSendBlockReads& blocks, core::ClientDiagnosticLogThrottle& throttle);
  [[nodiscard]] StartGate& start_gate() { return *start_gate_; }
  // The update room's refusal of this client version, once the room is built; it outlives the core's use.
  void install_client_version_refusal(const ClientVersionRefusal& refusal);

  // ---- the flight start, after the start gate: over the rooms and the outbound services the
  // core is built with (a core without outbound services has no start) and the session
  // identity, the profile's session lock and the send blocks the window gives once; they
  // outlive the core's use of them
  void install_flight_start(ActiveSessionIdentity& identity, AircraftProfileSessionLock& profile_lock,
                            SessionSendBlocks& send_blocks, iso_time::MonotonicClock monotonic_now,
                            iso_time::WallClock wall_now);
  [[nodiscard]] FlightStart& flight_start() { return *flight_start_; }
  // A start sent and not yet answered; none before the start is installed.
  [[nodiscard]] bool flight_start_dispatch_inflight() const {
    return flight_start_ && flight_start_->start_dispatch_inflight();
  }
  [[nodiscard]] const FlightStart* installed_flight_start() const { return flight_start_.get(); }
  // The reset's: a start in flight is made stale; its new generation, none without one.
  std::optional<std::int64_t> invalidate_start_in_flight() {
    return flight_start_ ? flight_start_->_invalidate_start_in_flight() : std::nullopt;
  }

  // ---- commands: the start recovery
  // The offer over the core's form, plans, sources and window port, installed once by the
  // window right after building the core; `clock` dates the prompt's pause and the buffer's
  // window.
  void install_start_recovery(iso_time::MonotonicClock clock);
  [[nodiscard]] StartRecovery& start_recovery() { return *start_recovery_; }
  // The prompt and the replay mark their window and their run here; a new pre-start
  // session lets the offer come again.
  [[nodiscard]] StartRecoveryState& start_recovery_state() { return start_recovery_state_; }
  [[nodiscard]] const StartRecoveryState& start_recovery_state() const { return start_recovery_state_; }
  // The replay of a recovery start's buffer, over the send blocks the window gives once and the
  // outbound services' telemetry point sender; none before (nor without outbound services).
  void install_pre_start_replay(SessionSendBlocks& send_blocks);
  [[nodiscard]] PreStartReplay* pre_start_replay() { return pre_start_replay_.get(); }
  // An accepted start's buffered samples to replay; without the replay installed, nothing.
  void queue_pre_start_buffer_replay(std::vector<PreStartEntry> entries, std::string_view reason,
                                     std::string_view confidence) override;
  // Stops the queued replays before their next point: every replay at Stop, window close, a
  // rejected key or a lost session; with `session_id` (its terminal gate) that session's only.
  void cancel_pre_start_replay(std::optional<std::string_view> session_id = std::nullopt) {
    if (pre_start_replay_) pre_start_replay_->_cancel_pre_start_buffer_replay(session_id);
  }

  // ---- commands: the live score
  // Empties the score's histories and rule state at a session boundary and tells the panel.
  void reset_live_score_history() override { live_score_.reset_live_score_history(); }
  void refresh_flight_score_panel() { live_score_.refresh_flight_score_panel(); }
  // The visible SOP violations, as the points and the finish carry them (reads the rule profile).
  Json current_visible_sop_events() override { return live_score_.current_visible_sop_events(); }
  // The finish's SOP dispatch-state line, logged every time.
  void log_finish_sop_dispatch_state(const Json& visible_sop_events, const Json& rule_results) {
    live_score_.log_sop_dispatch_state("finish", visible_sop_events, rule_results, false);
  }
  // The score steps the pipeline takes for each accepted sample, in this order: the beacon
  // evidence for the rules, the rules' results, the failed ones remembered and logged, and
  // the listener's score update merged with them.
  Json attach_beacon_rule_evidence(const core::TelemetrySample& sample, const ListenerPayload& raw_payload,
                                   const Json* normalized_diagnostics) override;
  void set_latest_rule_results(std::vector<core::RuleResult> results) override;
  void remember_failed_rule_results(const std::vector<core::RuleResult>& results) override;
  void log_local_failed_rule_results(const std::vector<core::RuleResult>& results) override;
  void update_live_score_from_raw_payload(const ListenerPayload& raw_payload, const core::TelemetrySample& sample,
                                          const std::vector<core::RuleResult>& local_rule_results) override;
  // What a live point carries of the score: the current failed rules, and its SOP
  // dispatch-state line.
  Json current_failed_rule_results() override { return live_score_.current_failed_rule_result_mappings(); }
  void log_sop_dispatch_state(const Json& visible_sop_events, const Json& rule_results) override {
    live_score_.log_sop_dispatch_state("telemetry", visible_sop_events, rule_results);
  }

  // ---- commands: the window's own observational steps, contained by the pipeline's guard
  template <class Step>
  bool run_observational_step(std::string_view step_name, Step&& step) noexcept {
    return pipeline_.guard().run(step_name, std::forward<Step>(step));
  }

  // ---- commands: the live stream
  // A new flight's sender diagnostics begin with an empty track history.
  void reset_track_plausibility_history() { track_plausibility_history_.reset(); }
  // The active session's next point of `sample`, handed to the window's transport unless a
  // guard stops it; nothing without an active session.
  void stream_sample_for_active_session(const PipelineSample& sample, const Json* extra_metadata) override;
  // True when it has just closed a session left open on the ground too long.
  bool reset_stale_active_session_before_stream(const core::TelemetrySample& sample);
  // The public flight id an accepted answer names, adopted by the running session and told
  // to the window's recorders; none when the answer names none or no runtime is built.
  std::optional<std::string> _adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result);

  // ---- commands: the session runtime
  // At the window's teardown the runtime goes with its landing evidence, before the window's
  // owner waits for the closes it started; nothing reads it afterwards.
  void release_session_runtime() { session_runtime_.reset(); }

  // ---- commands: the flight clock, as the start, the stop and the reset move it
  void set_flight_running(bool running) { flight_clock_.set_running(running); }
  void set_flight_clock(std::optional<double> started_mono, std::optional<std::string> started_utc,
                        double elapsed_sec) {
    flight_clock_.set(started_mono, std::move(started_utc), elapsed_sec);
  }
  void set_flight_flags(bool active, bool completed) { flight_clock_.set_flags(active, completed); }
  void stop_flight_clock(double now) { flight_clock_.stop(now); }
  void mark_flight_not_completed() { flight_clock_.mark_not_completed(); }
  // The flight reset's part of the flight's own state, in the reset's order: the pre-start
  // buffer emptied with the recovery prompt's session, the clock back to no flight flown (it
  // runs no longer: the reset stopped it first), the landing's stable samples counted again.
  // The live score follows later in the reset, after the session runtime.
  void reset_flight_state();
  // The stop's own state and rules.
  [[nodiscard]] core::FlightStop& flight_stop() { return flight_stop_; }
  // The stop and the reset, over the sources and the send blocks the window gives once; `now`
  // closes the flight's running segment.
  void install_stop_sequence(FlightSources& sources, SessionSendBlocks& send_blocks, iso_time::MonotonicClock now);
  [[nodiscard]] core::FlightStopSequence& stop_sequence() { return *stop_sequence_; }
  // A new flight's outbound figures of the core, after the senders beyond it reset theirs:
  // the terminal finish gate opened, the track history emptied, then the transport runtime's
  // terminal session forgotten (after the gate's lock, as the lock order asks).
  void reset_flight_outbound_figures() override;

  // ---- commands: the automatic finish after the landing
  // For each MSFS sample once it was streamed: once the aircraft has stood still long enough
  // after its touchdown, the trigger line is logged and the flight stopped (a refused stop
  // leaves it running: the next qualifying sample asks again).
  void _maybe_finalize_post_landing(const core::TelemetrySample& sample);
  // A start, a stop or a reset counts the stable samples again from zero.
  void reset_landing_auto_finish() { auto_finish_.reset(); }

  // ---- the opt-in landing trace (the pipeline's and the point's lines)
  // Whether `sample` (null: none) is near enough the landing to be traced; never while off.
  [[nodiscard]] bool _msfs_landing_debug_focus(const core::TelemetrySample* sample) const;
  void _log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed);

  // ---- commands: the finish
  // Whether the current session may send its finish, and as what outcome, read over `reads`
  // and the core's flight clock. Propagates a failure of the outcome decision itself.
  [[nodiscard]] FinishEligibility finish_eligibility(
      const FinishEligibilityReads& reads, std::string_view finish_trigger = "manual",
      const std::optional<std::string>& terminal_finish_reason = std::nullopt) const;
  // The stop's finish, assembled on the Tk thread after the terminal gate closed: the
  // payload with its metadata, the profile, runtime detection and SimBrief payload. Never
  // throws: a failing diagnostic step is logged and skipped, a payload that cannot be built
  // is replaced by the minimal finish (flight_finish_assembly.cpp).
  [[nodiscard]] FlightFinishAssembly _assemble_flight_finished_payload(const FlightFinishAssemblyInputs& inputs);

  // ---- the terminal finish gate: the stop closes it, the point and the live sender ask it,
  // the finish's completion records into it, the flight boundary opens it.
  [[nodiscard]] TerminalFinishGate& terminal_finish_gate() { return terminal_finish_gate_; }
  [[nodiscard]] const TerminalFinishGate& terminal_finish_gate() const { return terminal_finish_gate_; }
  // Whether the owner of a finish operation is still the current session, over the core's
  // runtime and flight clock (an OWNER_IS_... text).
  [[nodiscard]] std::string terminal_owner_state(const TerminalOperationOwner& owner) const;
  // The Tk-thread end of a finish operation: its effects for a current owner, the stored
  // finish's clearing, and (below) the detached completion, whose acknowledged result goes
  // to the port's consumer.
  [[nodiscard]] TerminalDispatchEffects& terminal_dispatch_effects() { return terminal_dispatch_effects_; }
  void complete_detached_terminal_operation(const TerminalOperationOwner& owner,
                                            const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
                                            const integrations::BackendDispatchResult* result = nullptr);

  // ---- the finish's delivery: the manual finish, the terminal success results, the pending
  // finish's retry and what the pilot is told of a finish the backend has not confirmed
  // Sends the stopped flight's finish on the terminal lane and makes its outcome the
  // session's end (ManualFinish has the rules).
  [[nodiscard]] ManualFinish& manual_finish() { return *manual_finish_; }
  [[nodiscard]] const ManualFinish& manual_finish() const { return *manual_finish_; }
  [[nodiscard]] TerminalSuccessResults& terminal_success() { return terminal_success_; }
  // Tk thread: the private context of one finish operation of `kind` ("manual_finish" or
  // "pending_retry"), with the blocked result when the start gate blocks the finish now
  // (needs the gate installed); its pauses wait on the transport runtime's stop signal.
  [[nodiscard]] TerminalOperationContext _prepare_terminal_operation(const Json& context, std::string_view kind);
  // Any thread, as a rule a worker: one finish sent with bounded retries through the sender
  // in effect; what it observed stays in the context's dispatch state. None for nothing to send.
  [[nodiscard]] std::optional<integrations::BackendDispatchResult> _dispatch_finish_with_retry(
      const FinishPayload& finish_payload, TerminalOperationContext& context, std::int64_t max_attempts = 3,
      const std::vector<double>& retry_delays_sec = {0.5, 1.0});
  // Sends an unconfirmed finish of the pending store again: once with force at start-up,
  // then from every tick (PendingFinishRetry has the rules).
  [[nodiscard]] PendingFinishRetry& pending_finish_retry() { return *pending_finish_retry_; }
  // The finishes the backend has not confirmed, kept in pending_flight_finish.json in
  // `config_dir` so a restart loses none: the store is built anew and what an earlier run
  // left there is queued; its lines go to `log`. The window loads it once, at construction.
  void load_pending_finish_store(std::string config_dir, core::PendingFinishStore::LogSink log);
  // Where a finish is saved for retry after a restart, the finish dispatch and its retry
  // clear it; none before it is loaded: a finish cannot be saved.
  [[nodiscard]] core::PendingFinishStore* pending_finish_store() { return pending_finish_store_.get(); }
  [[nodiscard]] const core::PendingFinishStore* pending_finish_store() const { return pending_finish_store_.get(); }
  // The session state and the reliability line for the finish the context names.
  void _show_pending_finish_status(const Json& context);
  // Once per close that goes on: a warning when a queued finish would be lost with the process
  // (logged only when the close is unattended).
  void _warn_unsaved_pending_finish_on_close(CloseAttendance attendance = CloseAttendance::pilot_present);

  // ---- read-outs
  // What the core asks of the window itself; the stop and the finish write through it.
  [[nodiscard]] const FlightWindowPort& window_port() const { return window_port_; }
  // The session runtime the core owns; the window still drives its lifecycle operations.
  [[nodiscard]] core::SessionTelemetryRuntimeState* session_runtime() { return session_runtime_.get(); }
  [[nodiscard]] const core::SessionTelemetryRuntimeState* session_runtime() const { return session_runtime_.get(); }
  [[nodiscard]] const core::FlightClock& flight_clock() const { return flight_clock_; }
  // A flight is under way for the window's guards (exit, settings, sources, the assistant)
  // while the clock runs or the backend session is still open.
  [[nodiscard]] bool flight_or_session_active() const {
    return flight_clock_.running() || (session_runtime_ && session_runtime_->identity().session_active);
  }
  [[nodiscard]] const core::FlightStop& flight_stop() const { return flight_stop_; }
  [[nodiscard]] const core::PostLandingAutoFinish& auto_finish() const { return auto_finish_; }
  // What the last assembled finish measured of the landing; none before the first.
  [[nodiscard]] const std::optional<Json>& last_terminal_landing_evidence() const {
    return last_terminal_landing_evidence_;
  }
  [[nodiscard]] const TrackPlausibilityHistory& track_plausibility_history() const {
    return track_plausibility_history_;
  }
  [[nodiscard]] const PreStartBuffer& pre_start_buffer() const { return pre_start_buffer_; }
  [[nodiscard]] const LiveScore& live_score() const { return live_score_; }
  // Where the live score's timed operations report; none: untimed.
  void set_operation_timing(const core::OperationTimingSlot* slot) noexcept { live_score_.set_operation_timing(slot); }
  [[nodiscard]] const std::vector<core::RuleResult>& latest_rule_results() const override {
    return live_score_.latest_rule_results();
  }
  [[nodiscard]] const SamplePipeline& pipeline() const { return pipeline_; }

 private:
  // ---- SamplePipelineState: the pipeline's writes and reads of the state owned here (the
  // runtime is the point's too)
  core::SessionTelemetryRuntimeState& flight_runtime() override { return *session_runtime_; }
  bool intake(const PipelineSample& sample, std::int64_t listener_packet_count,
              std::optional<bool> locked_session_identity_continuity, core::LandingSensorRows* landing_rows,
              std::span<const core::RateFeedEntry> rate_feed) override;
  void log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed) override {
    _log_msfs_landing_pipeline_sample(sample, phase_changed);
  }
  void maybe_finalize_post_landing(const PipelineSample& sample) override {
    if (sample) _maybe_finalize_post_landing(*sample);
  }
  void record_track_plausibility_history(const core::TelemetrySample& sample,
                                         const core::TelemetrySample* previous_sample, bool accepted,
                                         std::optional<std::string_view> reason) override;
  std::vector<core::RuleResult> evaluate_local_rule_results(const core::TelemetrySample& sample,
                                                            std::int64_t fallback_seq,
                                                            const Json& beacon_rule_evidence) override;

  // ---- TelemetryPointFlight: the point's reads of the live score, the gates, the clock and the
  // stop owned here
  bool msfs_landing_debug_focus(const core::TelemetrySample& sample) override {
    return _msfs_landing_debug_focus(&sample);
  }
  const std::vector<Json>* live_score_history() override { return &live_score_.live_score_history(); }
  // Without the start gate installed nothing is held back.
  bool should_block_backend_dispatch(std::string_view request_type, std::string_view endpoint) override {
    return start_gate_ && start_gate_->_should_block_backend_dispatch(request_type, endpoint).has_value();
  }
  bool terminal_finish_gate_blocks(std::string_view session_id) override {
    return terminal_finish_gate_._terminal_finish_gate_blocks(session_id);
  }
  std::optional<double> flight_started_mono() override { return flight_clock_.started_mono(); }
  std::optional<std::string> flight_started_utc() override { return flight_clock_.started_utc(); }
  // The stale session's end: the stop as the guard asks it; a refused stop ends the session
  // the way one without a running flight ends.
  void stop_flight(std::string_view finish_initiated_by) override;
  void reset_auto_source_session_lock(std::string_view reason) override {
    if (stop_sources_) stop_sources_->_reset_auto_source_session_lock(reason);
  }

  // ---- StartRecoveryFlight and PreStartBufferFlight: the offer's and the buffer's reads of
  // the flight state, the runtime, the buffer and the recovery state owned here
  bool flight_running() const override { return flight_clock_.running(); }
  bool session_active() const override { return session_runtime_ && session_runtime_->identity().session_active; }
  std::shared_ptr<const core::TelemetrySample> latest_telemetry_sample() const override {
    return session_runtime_ ? session_runtime_->intake().latest_telemetry_sample : nullptr;
  }
  void reset_start_recovery_session() override { start_recovery_state_.reset_session(); }
  bool start_dispatch_inflight() const override { return flight_start_dispatch_inflight(); }
  bool flight_start_available() const override { return flight_start_ != nullptr; }
  std::vector<PreStartEntry> start_recovery_entries(std::string_view source_key, double now_mono) override {
    return recovery_pre_start_entries(source_key, now_mono);
  }
  std::vector<PreStartEntry> start_recovery_replay_entries(double now_mono) override {
    return pre_start_entries_for_replay(now_mono);
  }
  void clear_pre_start_buffer_for_start(std::string_view reason) override { clear_pre_start_buffer(reason); }
  bool start_flight(FlightStartOptions options) override {
    return flight_start_ && flight_start_->_start_flight(std::move(options));
  }
  // The pipeline's: each accepted sample before a session may bring the offer; none before
  // the start recovery is installed.
  void offer_start_recovery(const PipelineSample& sample, std::string_view source_name) override {
    if (start_recovery_) start_recovery_->_maybe_offer_start_recovery(sample.get(), source_name);
  }

  // ---- TerminalGateReplay: the gate stops the session's replay, which is the core's
  void stop_session_replay(std::string_view session_id) override { cancel_pre_start_replay(session_id); }
  // The finish effects' reach: the window port, the events, the send blocks and the store.
  class TerminalDispatchReach;

  // ---- the finish's delivery (flight_session_finish.cpp)
  class PendingRetryReach;
  class PendingStatusReach;
  class ManualFinishReach;
  void build_finish_delivery(iso_time::MonotonicClock clock);

  // ---- FlightStartFlight: the start's reads and writes of the gate, the clock and the runtime owned here
  std::optional<std::string> current_start_block_reason() override {
    return start_gate_->_current_start_block_reason();
  }
  void refresh_start_controls() override { start_gate_->_refresh_start_controls(); }
  void set_flight_state(bool running, bool active, bool completed) override;
  void set_flight_start_times(std::optional<double> mono, std::optional<iso_time::SystemTime> utc) override;
  void reset_landing_auto_finish_stable_samples() override { reset_landing_auto_finish(); }
  std::string detected_phase() override;
  void activate_session(const std::string& session_id, const std::string& flight_id) override;
  void deactivate_session() override;
  void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) override {
    (void)_adopt_backend_public_flight_id(result);
  }
  void run_recorder_step(std::string_view step_name, const std::function<void()>& step) override {
    (void)run_observational_step(step_name, step);
  }
  void reset_runtime_stage_profiler() override;
  core::FlightStartedPayload build_flight_started_payload(const core::FlightSessionContext& context,
                                                          const core::TelemetrySample* sample) override;

  // ---- PreStartReplayFlight: the replay's reads and writes of the runtime, the recovery state
  // and the live stream owned here
  core::SessionTelemetryRuntimeState* replay_session_runtime() override { return session_runtime_.get(); }
  void set_replay_in_progress(bool in_progress) override { start_recovery_state_.set_replay_in_progress(in_progress); }
  void adopt_replayed_public_flight_id(const integrations::BackendDispatchResult& result) override {
    (void)_adopt_backend_public_flight_id(result);
  }
  void stream_replayed_sample(const std::shared_ptr<core::TelemetrySample>& sample,
                              const Json& extra_metadata) override {
    if (session_runtime_) stream_sample_for_active_session(sample, &extra_metadata);
  }

  // First, so that it outlives every part below that reads it.
  std::unique_ptr<core::SessionTelemetryRuntimeState> session_runtime_;
  // Before every part that logs through it.
  FlightWindowPort window_port_;
  // What the live score reads of the session and evaluates with when the window gives none;
  // before the score.
  std::unique_ptr<LiveScoreSession> own_live_score_session_;
  std::unique_ptr<LiveScoreRules> own_live_score_rules_;
  LiveScore live_score_;
  core::FlightClock flight_clock_;
  core::FlightStop flight_stop_;
  core::PostLandingAutoFinish auto_finish_;
  // Before the point streamer, which takes the wall clock the gate copies.
  TerminalFinishGate terminal_finish_gate_;
  // One store for the window's life; the effects consume from it.
  TerminalSuccessResults terminal_success_;
  // The effects reach the window through this, and the gate; both come first.
  TerminalSuccessConsumer consume_terminal_success_;
  std::unique_ptr<TerminalDispatchWindow> terminal_dispatch_window_;
  TerminalDispatchEffects terminal_dispatch_effects_;
  std::optional<Json> last_terminal_landing_evidence_;
  // What the finish's assembly, the start gate and the pre-start replay read beside the core.
  FlightSources& sources_;
  CanonicalSessionReads& identity_;
  FlightAircraftDetection& detection_;
  PollStageProfile* stage_profile_;
  const EventPayloadBuilder* payload_builder_;
  std::string client_version_;
  PreStartBuffer pre_start_buffer_;
  TrackPlausibilityHistory track_plausibility_history_;
  TelemetryPointStreamer point_streamer_;
  SamplePipeline pipeline_;
  StartRecoveryState start_recovery_state_;
  // After the state and the runtime it marks and reads: its workers are cancelled first.
  std::unique_ptr<PreStartReplay> pre_start_replay_;
  std::unique_ptr<StartRecovery> start_recovery_;
  std::unique_ptr<StartGate> start_gate_;
  BackendSendBlockReads* send_blocks_ = nullptr;  // given with the start gate; the finish reads the key's block
  // The finish's delivery: the retry reaches the parts above and these.
  FlightSettings& settings_;
  FlightPlans& plans_;
  FlightOutbound* outbound_;
  std::unique_ptr<core::PendingFinishStore> pending_finish_store_;
  std::unique_ptr<ManualFinishWindow> manual_finish_reach_;
  std::unique_ptr<ManualFinish> manual_finish_;
  std::unique_ptr<PendingFinishRetryWindow> pending_retry_reach_;
  std::unique_ptr<PendingFinishRetry> pending_finish_retry_;
  std::unique_ptr<FlightStart> flight_start_;
  // Last: it reads every part above.
  std::unique_ptr<core::FlightStopSequence> stop_sequence_;
  // The stale session's end tells the phase and releases the source lock as the stop does.
  FlightSessionEvents& events_;
  std::function<bool()> msfs_landing_debug_;
  std::shared_ptr<core::TelemetrySample> latest_sample_;
  FlightSources* stop_sources_ = nullptr;  // given with the stop sequence
  SessionSendBlocks* stop_send_blocks_ = nullptr;  // given with the stop sequence; the finish's marks
  // The start gate's refusal of this client's version; none: not refused.
  const ClientVersionRefusal* client_version_refusal_ = nullptr;
};

}  // namespace flyvane_v2::core
