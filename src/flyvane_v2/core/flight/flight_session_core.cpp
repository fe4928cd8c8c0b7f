/*
 * Holds the state of one flight session and routes calls to the parts that act on it: the
 * pre-start buffer, the sample pipeline, the point streamer, live scoring and the terminal finish
 * handling. These parts share the core's session runtime, flight clock and window port, and
 * several see the core itself through an interface it implements. Start, replay, recovery and stop
 * are installed after construction, because they need objects the constructor is not given. Until
 * then the methods relying on them skip the work or take a fallback, so callers must install them
 * before expecting a full start or stop.
 */
#include "flyvane_v2/core/flight/flight_session_core.hpp"

#include <utility>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/poll_stage_profile.hpp"
#include "flyvane_v2/core/flight/live_score_engine.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"

namespace flyvane_v2::core {

// The effects' window: the core's window port for the log, its events for the HTTP results,
// the send blocks given with the stop for the marks, and the core's own owner state and store.
class FlightSessionCore::TerminalDispatchReach final : public TerminalDispatchWindow {
 public:
  // Keeps a reference to the core, which owns this object, and reads the core's members at the
  // time of each call. Blocks installed after construction are therefore seen without rebuilding
  // it.
  explicit TerminalDispatchReach(FlightSessionCore& core) : core_(core) {}

  void append_log(const std::string& line) override { core_.window_port().log(line); }
  void log_client_http_result(std::string_view action, const Json& timing) override {
    core_.events_.client_http_result_timed(ClientHttpResultTimed{.action = action, .timing = timing});
  }
  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::optional<std::string>& detail) override {
    // The send blocks arrive with install_stop_sequence. Before that the pointer is null and the
    // mark is dropped silently, here and in the session variant below.
    if (SessionSendBlocks* blocks = core_.stop_send_blocks_) {
      blocks->_mark_api_key_invalid(endpoint, http_status, detail);
    }
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::string& session_id, const std::string& flight_id) override {
    if (SessionSendBlocks* blocks = core_.stop_send_blocks_) {
      blocks->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id);
    }
  }
  core::PendingFinishStore* pending_finish_store() override { return core_.pending_finish_store(); }
  std::string terminal_owner_state(const TerminalOperationOwner& owner) override {
    return core_.terminal_owner_state(owner);
  }

 private:
  FlightSessionCore& core_;
};

// Members are initialised in the order the class declares them, not the order of this list. The
// fallback live-score objects must therefore be declared before live_score_, which dereferences
// them, and point_streamer_ after the members that copy wall_clock, because it moves that clock
// away. A live-score session or rules object given by the windows is used as it is; otherwise the
// core creates and owns its own, the session one over its own session runtime.
FlightSessionCore::FlightSessionCore(const FlightSessionWindows& windows, iso_time::MonotonicClock clock,
                                     iso_time::WallClock wall_clock,
                                     std::unique_ptr<core::SessionTelemetryRuntimeState> session_runtime)
    : session_runtime_(std::move(session_runtime)),
      window_port_(windows.window),
      own_live_score_session_(windows.live_score_session != nullptr
                                  ? nullptr
                                  : std::make_unique<RuntimeLiveScoreSession>(session_runtime_)),
      own_live_score_rules_(windows.live_score_rules != nullptr ? nullptr : std::make_unique<EngineLiveScoreRules>()),
      live_score_(windows.live_score_session != nullptr ? *windows.live_score_session : *own_live_score_session_,
                  window_port_,
                  windows.live_score_rules != nullptr ? *windows.live_score_rules : *own_live_score_rules_,
                  windows.events,
                  LiveScoreReads{windows.sources, windows.settings, windows.detection, windows.canonical_session,
                                 windows.msfs_landing_debug}),
      terminal_finish_gate_(windows.outbound, &window_port_, this,
                            wall_clock ? wall_clock : iso_time::WallClock(iso_time::now_utc)),
      terminal_success_(
          TerminalSuccessPort{
              .window_gone = windows.window.window_gone,
              .log = [log = windows.window.append_log](const std::string& line) {
                // The window may supply no log function, and calling an empty std::function
                // throws, so the line is dropped instead.
                if (log) log(line);
              },
              .open_address = windows.window.open_address,
              .settings_server_url = [settings = &windows.settings] { return settings_server_url(settings); },
          },
          wall_clock),
      consume_terminal_success_([this](const std::shared_ptr<core::TerminalSuccessResult>& acknowledged) {
        (void)terminal_success_._consume_terminal_success_result(acknowledged);
      }),
      terminal_dispatch_window_(std::make_unique<TerminalDispatchReach>(*this)),
      terminal_dispatch_effects_(*terminal_dispatch_window_, terminal_finish_gate_),
      sources_(windows.sources),
      identity_(windows.canonical_session),
      detection_(windows.detection),
      stage_profile_(windows.stage_profile),
      payload_builder_(windows.payload_builder),
      client_version_(windows.client_version),
      pre_start_buffer_(*this, window_port_, windows.detection, clock),
      point_streamer_(window_port_, windows.sources, windows.canonical_session, windows.detection, windows.settings,
                      windows.plans, *this, windows.events, clock, std::move(wall_clock)),
      pipeline_(window_port_, windows.sources, windows.detection, *this, windows.events, clock,
                windows.stage_profile),
      settings_(windows.settings),
      plans_(windows.plans),
      outbound_(windows.outbound),
      events_(windows.events),
      msfs_landing_debug_(windows.msfs_landing_debug) {
  // Runs in the body, once all members exist. It takes the monotonic clock by move, so the
  // initialisers above must copy it.
  build_finish_delivery(std::move(clock));
}

// Defaulted here rather than in the header, because TerminalDispatchReach is a complete type only
// in this file and destroying an object through an owning pointer needs the complete type.
FlightSessionCore::~FlightSessionCore() = default;

// Adapts the plain reads to the window interface the eligibility works on and adds the one value
// the core contributes, the elapsed time of its flight clock. The local window borrows the reads
// by reference and lives only for this call, so it must not be stored. The elapsed time is taken
// once, which keeps it fixed throughout the classification.
FinishEligibility FlightSessionCore::finish_eligibility(const FinishEligibilityReads& reads,
                                                        std::string_view finish_trigger,
                                                        const std::optional<std::string>& terminal_finish_reason) const {
  class Reads final : public FinishEligibilityWindow {
   public:
    Reads(const FinishEligibilityReads& reads, double elapsed_sec) : reads_(reads), elapsed_sec_(elapsed_sec) {}
    const core::SessionTelemetryRuntimeState* session_runtime() override { return reads_.session_runtime; }
    std::shared_ptr<const core::TelemetrySample> latest_msfs_sample() override { return reads_.latest_msfs_sample; }
    std::shared_ptr<const core::TelemetrySample> current_operational_sample() override {
      return reads_.current_operational_sample;
    }
    double flight_elapsed_sec() override { return elapsed_sec_; }

   private:
    const FinishEligibilityReads& reads_;
    double elapsed_sec_;
  } window(reads, flight_clock_.elapsed_sec());
  return _finish_eligibility_for_current_session(window, finish_trigger, terminal_finish_reason);
}

// Builds a view of the session as it is now and lets the free function of the same name compare
// the owner with it. Ids are trimmed so that stray blanks do not make the same session look
// different, and an absent id becomes empty text. Without a runtime the session fields keep their
// defaults, but the running flag is still filled in from the clock.
std::string FlightSessionCore::terminal_owner_state(const TerminalOperationOwner& owner) const {
  TerminalSessionView current;
  if (session_runtime_) {
    const auto trimmed = [](const std::optional<std::string>& id) { return id ? text::strip(*id) : std::string(); };
    current.current_session_id = trimmed(session_runtime_->identity().current_session_id);
    current.current_flight_id = trimmed(session_runtime_->identity().current_flight_id);
    current.session_active = session_runtime_->identity().session_active;
  }
  current.flight_running = flight_clock_.running();
  return std::string(core::terminal_owner_state(owner, current));
}

// Hands over the consumer built in the constructor, so an acknowledged result ends up in
// terminal_success_ through the same route each time.
void FlightSessionCore::complete_detached_terminal_operation(
    const TerminalOperationOwner& owner, const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
    const integrations::BackendDispatchResult* result) {
  terminal_dispatch_effects_._complete_detached_terminal_operation(owner, terminal_result, result,
                                                                   consume_terminal_success_);
}

void FlightSessionCore::consume(const PublishedSample& published, const ConsumeArguments& args) {
  pipeline_.consume(published, args);
}

// The two calls differ only in the landing rows. When rows are given they are moved out, so the
// caller must not rely on their content afterwards; a null pointer means there are none for this
// sample. Needs a session runtime, since it is dereferenced directly.
bool FlightSessionCore::intake(const PipelineSample& sample, std::int64_t listener_packet_count,
                               std::optional<bool> locked_session_identity_continuity,
                               core::LandingSensorRows* landing_rows, std::span<const core::RateFeedEntry> rate_feed) {
  if (landing_rows == nullptr) {
    return session_runtime_->update_latest_sample(sample, listener_packet_count, locked_session_identity_continuity,
                                                  nullptr, rate_feed);
  }
  return session_runtime_->update_latest_sample(sample, listener_packet_count, locked_session_identity_continuity,
                                                std::move(*landing_rows), rate_feed);
}

bool FlightSessionCore::_msfs_landing_debug_focus(const core::TelemetrySample* sample) const {
  // The debug switch is an optional callable, so its presence is tested before it is called. The
  // checks run from left to right and end the work early while debugging is off, which matters on
  // a per-sample path.
  if (!msfs_landing_debug_ || !msfs_landing_debug_() || sample == nullptr) return false;
  return core::msfs_landing_debug_focus(session_runtime_.get(), *sample);
}

void FlightSessionCore::_log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed) {
  // The focus check accepts a null runtime and passes it on, whereas the line below dereferences
  // it, hence the second test.
  if (!_msfs_landing_debug_focus(&sample) || !session_runtime_) return;
  window_port_.log(core::msfs_landing_pipeline_sample_line(*session_runtime_, sample, phase_changed));
}

void FlightSessionCore::clear_pre_start_buffer(std::string_view reason, bool reset_recovery_session) {
  pre_start_buffer_._clear_pre_start_buffer(reason, reset_recovery_session);
}

// Clears what belongs to the previous flight: buffered pre-start samples together with their
// recovery session, both start times, the elapsed time and the auto-finish state. The session
// runtime is not touched here; it is closed through deactivate_session.
void FlightSessionCore::reset_flight_state() {
  clear_pre_start_buffer("flight_reset", true);
  flight_clock_.set(std::nullopt, std::nullopt, 0.0);
  auto_finish_.reset();
}

// Start recovery sees the core only through the StartRecoveryFlight interface. Its state object is
// a member of the core, so building a new StartRecovery does not by itself clear that state.
void FlightSessionCore::install_start_recovery(iso_time::MonotonicClock clock) {
  StartRecoveryFlight& flight = *this;
  start_recovery_ = std::make_unique<StartRecovery>(
      flight, start_recovery_state_, StartRecoveryReads{.form = settings_, .plans = plans_, .sources = sources_},
      window_port_, std::move(clock));
}

// The blocks are kept by pointer as well as given to the gate, so they must outlive the core's use
// of them.
void FlightSessionCore::install_start_gate(BackendSendBlockReads& blocks, core::ClientDiagnosticLogThrottle& throttle) {
  const StartGateFlight& flight = *this;
  start_gate_ = std::make_unique<StartGate>(flight, window_port_, events_, settings_, sources_, detection_, plans_,
                                            blocks, throttle);
  // May still be null at this point. Together with the check in install_client_version_refusal
  // this lets the gate and the refusal be installed in either order: whichever comes second
  // completes the link.
  start_gate_->set_client_version_refusal(client_version_refusal_);
  send_blocks_ = &blocks;
}

void FlightSessionCore::install_client_version_refusal(const ClientVersionRefusal& refusal) {
  client_version_refusal_ = &refusal;
  if (start_gate_) start_gate_->set_client_version_refusal(client_version_refusal_);
}

// Without an outbound there is nothing to send a start through, so the call returns and installs
// nothing. Otherwise the references put into the ports are borrowed, and the identity, profile
// lock and send blocks must live as long as the flight start does.
void FlightSessionCore::install_flight_start(ActiveSessionIdentity& identity, AircraftProfileSessionLock& profile_lock,
                                             SessionSendBlocks& send_blocks, iso_time::MonotonicClock monotonic_now,
                                             iso_time::WallClock wall_now) {
  if (outbound_ == nullptr) return;
  FlightStartFlight& flight = *this;
  flight_start_ = std::make_unique<FlightStart>(FlightStartPorts{
      .flight = flight,
      .flight_session = *this,
      .window = window_port_,
      .events = events_,
      .settings = settings_,
      .sources = sources_,
      .plans = plans_,
      .identity = identity,
      .profile_lock = profile_lock,
      .send_blocks = send_blocks,
      .outbound = *outbound_,
      .monotonic_now = std::move(monotonic_now),
      .wall_now = std::move(wall_now),
  });
}

// Like the flight start, this needs an outbound. When it returns early pre_start_replay_ is not
// set, and queue_pre_start_buffer_replay then does nothing with its entries.
void FlightSessionCore::install_pre_start_replay(SessionSendBlocks& send_blocks) {
  if (outbound_ == nullptr) return;
  PreStartReplayFlight& flight = *this;
  pre_start_replay_ = std::make_unique<PreStartReplay>(flight, window_port_, sources_, identity_, send_blocks,
                                                       *outbound_, client_version_);
}

void FlightSessionCore::reset_runtime_stage_profiler() {
  if (stage_profile_) stage_profile_->reset();
}

// The context and sample are lent to the builder by pointer for the length of this call, and the
// sample may be null.
core::FlightStartedPayload FlightSessionCore::build_flight_started_payload(const core::FlightSessionContext& context,
                                                                          const core::TelemetrySample* sample) {
  core::FlightStartedInputs inputs;
  inputs.session_context = &context;
  inputs.sample = sample;
  // The window always gives its builder; without one the client version alone stamps the event.
  if (payload_builder_ == nullptr) {
    return core::EventPayloadBuilder(client_version_).build_flight_started_payload(inputs);
  }
  return payload_builder_->build_flight_started_payload(inputs);
}

// Returns the adopted id, or nothing when the result carries none or there is no session runtime;
// in both cases no state changes and no event goes out. The runtime adopts the id before the event
// is raised, so a handler that reads the session already finds the new id. The runtime keeps it as
// text while the event carries a number, "4821" becoming 4821, so the text must be one that
// std::stoll can read.
std::optional<std::string> FlightSessionCore::_adopt_backend_public_flight_id(
    const integrations::BackendDispatchResult& result) {
  std::optional<std::string> flight_id = core::backend_public_flight_id(result);
  if (!flight_id || !session_runtime_) return std::nullopt;
  session_runtime_->adopt_flight_id(*flight_id);
  events_.public_flight_id_adopted(PublicFlightIdAdopted{.flight_id = std::stoll(*flight_id)});
  return flight_id;
}

// Entries are taken by value, so the caller's buffer can be cleared right after this call. Without
// an installed replay they are discarded.
void FlightSessionCore::queue_pre_start_buffer_replay(std::vector<PreStartEntry> entries, std::string_view reason,
                                                      std::string_view confidence) {
  if (pre_start_replay_) pre_start_replay_->queue_accepted_start_replay(entries, reason, confidence);
}

void FlightSessionCore::set_flight_state(bool running, bool active, bool completed) {
  flight_clock_.set_running(running);
  flight_clock_.set_flags(active, completed);
}

// Clearing both times also sets the elapsed time to 0.0, while giving at least one keeps it. With
// 42.0 seconds elapsed, a call with only a monotonic start leaves 42.0, and a call with neither
// gives 0.0. The UTC time is stored as ISO text.
void FlightSessionCore::set_flight_start_times(std::optional<double> mono, std::optional<iso_time::SystemTime> utc) {
  flight_clock_.set(mono, utc ? std::optional<std::string>(iso_time::isoformat_utc(*utc)) : std::nullopt,
                    !mono && !utc ? 0.0 : flight_clock_.elapsed_sec());
}

// Empty text means there is no runtime, so callers must not read it as a phase.
std::string FlightSessionCore::detected_phase() {
  return session_runtime_ ? session_runtime_->phase().detected_phase : "";
}

void FlightSessionCore::activate_session(const std::string& session_id, const std::string& flight_id) {
  if (session_runtime_) session_runtime_->activate(session_id, flight_id);
}

void FlightSessionCore::deactivate_session() {
  if (session_runtime_) session_runtime_->deactivate();
}

// Besides building the sequence, this stores the sources and send blocks for later use. The
// terminal dispatch window reads the stored blocks to mark a refused key or session, so both
// objects must outlive the core's use of them.
void FlightSessionCore::install_stop_sequence(FlightSources& sources, SessionSendBlocks& send_blocks,
                                              iso_time::MonotonicClock now) {
  stop_sequence_ =
      std::make_unique<core::FlightStopSequence>(*this, events_, &settings_, sources, send_blocks, std::move(now));
  stop_sources_ = &sources;
  stop_send_blocks_ = &send_blocks;
}

// Resets what is counted or remembered per flight for sending: the figures shown through the
// events, the finish gate, the track plausibility history and the transport's terminal state. The
// transport is asked for at each call because the outbound may be absent or have none.
void FlightSessionCore::reset_flight_outbound_figures() {
  events_.per_flight_figures_reset({});
  terminal_finish_gate_.reset();
  track_plausibility_history_.reset();
  core::ClientTransportRuntime* transport = outbound_ != nullptr ? outbound_->transport_runtime() : nullptr;
  if (transport) transport->clear_terminal();
}

void FlightSessionCore::stop_flight(std::string_view finish_initiated_by) {
  core::FlightStopRequest request;
  request.finish_initiated_by = std::string(finish_initiated_by);
  // A refused stop would leave the stale session open, and every later sample would close it
  // again: it then ends the way a session without a running flight does.
  if ((stop_sequence_ && stop_sequence_->_stop_flight(request)) || !session_runtime_ ||
      !session_runtime_->identity().session_active) {
    return;
  }
  end_session_without_finish(*session_runtime_, *this, events_, finish_initiated_by);
}

void FlightSessionCore::stream_sample_for_active_session(const PipelineSample& sample, const Json* extra_metadata) {
  point_streamer_.stream(sample, extra_metadata);
}

void FlightSessionCore::maintain_pre_start_buffer_state(const std::optional<std::string>& source_key,
                                                        const ListenerProbe* probe) {
  pre_start_buffer_._maintain_pre_start_buffer_state(source_key, probe);
}

// Returns only the entries buffered for the given source, judged at the given monotonic time,
// whereas pre_start_entries_for_replay takes no source. The time must come from the same clock as
// the buffer's, or ages would be meaningless.
std::vector<PreStartEntry> FlightSessionCore::recovery_pre_start_entries(std::string_view source_key,
                                                                         double now_mono) {
  return pre_start_buffer_._buffered_pre_start_entries_for_source(source_key, now_mono);
}

std::vector<PreStartEntry> FlightSessionCore::pre_start_entries_for_replay(double now_mono) {
  return pre_start_buffer_._pre_start_entries_for_replay(now_mono);
}

bool FlightSessionCore::reset_stale_active_session_before_stream(const core::TelemetrySample& sample) {
  return point_streamer_.reset_stale_active_session_before_stream(sample);
}

// Takes rejected samples as well as accepted ones, with the reason as an optional text, and the
// previous sample may be null. The history lasts until reset_flight_outbound_figures clears it.
void FlightSessionCore::record_track_plausibility_history(const core::TelemetrySample& sample,
                                                          const core::TelemetrySample* previous_sample, bool accepted,
                                                          std::optional<std::string_view> reason) {
  track_plausibility_history_.record(sample, previous_sample, accepted, reason);
}

void FlightSessionCore::append_pre_start_sample(const PipelineSample& sample, std::string_view source_name) {
  pre_start_buffer_._append_pre_start_sample(sample, source_name);
}

Json FlightSessionCore::attach_beacon_rule_evidence(const core::TelemetrySample& sample,
                                                    const ListenerPayload& raw_payload,
                                                    const Json* normalized_diagnostics) {
  return live_score_.attach_beacon_rule_evidence(sample, raw_payload, normalized_diagnostics);
}

// The evidence is passed in rather than fetched, so attach_beacon_rule_evidence has to run first
// when its result is to count for this sample.
std::vector<core::RuleResult> FlightSessionCore::evaluate_local_rule_results(const core::TelemetrySample& sample,
                                                                             std::int64_t fallback_seq,
                                                                             const Json& beacon_rule_evidence) {
  return live_score_.evaluate_local_rule_results(&sample, fallback_seq, beacon_rule_evidence);
}

// Takes ownership of the list, while remembering and logging failures only read theirs. A caller
// that moves its results in here must do those two steps first or keep a copy.
void FlightSessionCore::set_latest_rule_results(std::vector<core::RuleResult> results) {
  live_score_.set_latest_rule_results(std::move(results));
}

void FlightSessionCore::remember_failed_rule_results(const std::vector<core::RuleResult>& results) {
  live_score_.remember_failed_rule_results(results);
}

void FlightSessionCore::log_local_failed_rule_results(const std::vector<core::RuleResult>& results) {
  live_score_.log_local_failed_rule_results(results);
}

void FlightSessionCore::update_live_score_from_raw_payload(const ListenerPayload& raw_payload,
                                                           const core::TelemetrySample& sample,
                                                           const std::vector<core::RuleResult>& local_rule_results) {
  // The score event is read from named members, never the freshness ones.
  live_score_.update_live_score_from_raw_payload(raw_payload.body(), &sample, &local_rule_results);
}

}  // namespace flyvane_v2::core
