// The flight core's finish side: the automatic finish after the landing, the manual finish,
// the pending finish's retry and the pending finish status over the core's own parts (its
// clock, runtime, stop, terminal success results and the finish's effects), its window port and
// the outbound services.
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_clock.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/pending_finish_status.hpp"
#include "flyvane_v2/core/flight/post_landing_auto_finish.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"

namespace flyvane_v2::core {

namespace {

// The context the core prepared; the send writes its dispatch state, the Tk thread reads
// it after the send's answer has come back.
TerminalOperationContext& terminal_context_of(const PendingRetryOperation& operation) { return *operation.context; }

// Without a store this is an empty queue, so a caller counting entries reads 0 and a caller
// walking them does nothing. The queue is returned by value, so no caller holds a reference into
// the store.
core::PendingFinishQueue queue_of(const core::PendingFinishStore* store) {
  return store ? store->queue() : core::PendingFinishQueue{};
}

// The runtime a finish is submitted to; none is refused like a full lane, so the finish
// stays stored for the next retry.
core::ClientTransportRuntime& transport_of(FlightOutbound* outbound) {
  // Missing outbound services and services without a runtime both end as null here, so the one
  // throw below covers the two cases.
  core::ClientTransportRuntime* runtime = outbound != nullptr ? outbound->transport_runtime() : nullptr;
  if (runtime == nullptr) throw std::logic_error("no transport runtime");
  return *runtime;
}

// The sender in effect now; none without the outbound services.
std::shared_ptr<integrations::FinishDispatchSender> finish_sender_of(FlightOutbound* outbound) {
  // The shared pointer lets a closure keep the sender alive on its own after the outbound services
  // have gone or taken another one. Callers pass on its raw pointer, which is null when there is
  // no sender.
  return outbound != nullptr ? outbound->finish_sender() : nullptr;
}

}  // namespace

// The retry's window: the core's parts, the pending store and the outbound services.
class FlightSessionCore::PendingRetryReach final : public PendingFinishRetryWindow {
 public:
  // The core is held by reference and owns this object, so calls through it belong within the
  // core's lifetime. Work that may outlast the core has to capture its own values, as finish_send
  // does.
  PendingRetryReach(FlightSessionCore& core, iso_time::MonotonicClock clock) : core_(core), clock_(std::move(clock)) {}

  core::PendingFinishQueue pending_queue() override { return queue_of(core_.pending_finish_store()); }
  // Reads the stored entries again and makes them the queue in memory. A failure of load passes to
  // the caller, unlike in PendingStatusReach::saved_entries, which turns it into an empty queue.
  core::PendingFinishQueue reload_pending_queue() override {
    core::PendingFinishStore* store = core_.pending_finish_store();
    if (!store) return {};
    core::PendingFinishQueue loaded = store->load();
    // An empty load leaves the queue in memory as it is, so entries held only there are not wiped;
    // the caller still receives the empty result. The queue is passed without a move because it is
    // returned next.
    if (!loaded.empty()) store->set_queue(loaded);
    return loaded;
  }
  bool flight_running() override { return core_.flight_clock_.running(); }
  // Without send blocks the key counts as not invalid, so this check alone does not hold a retry
  // back.
  bool api_key_auth_invalid() override {
    return core_.send_blocks_ != nullptr && core_.send_blocks_->_is_api_key_auth_invalid();
  }
  // Dereferenced without a null check: build_finish_delivery makes the manual finish before it
  // makes the retry that asks this.
  bool manual_finish_dispatch_inflight() override { return core_.manual_finish_->dispatch_inflight(); }
  double monotonic_now() override { return clock_(); }
  std::string server_url() override { return text::strip(settings_server_url(&core_.settings_)); }

  // The context goes on the heap under shared ownership because two sides use it: the closure from
  // finish_send, which may still run on a lane, and the later steps that read it through the
  // operation.
  PendingRetryOperation prepare_terminal_operation(const Json& retry_context) override {
    auto context =
        std::make_shared<TerminalOperationContext>(core_._prepare_terminal_operation(retry_context, PENDING_RETRY_KIND));
    // The owner is copied out before the context pointer is moved into the operation; taken
    // afterwards, it would be read through an empty pointer.
    TerminalOperationOwner owner = context->terminal_owner;
    return PendingRetryOperation{std::move(owner), std::move(context)};
  }
  FinishRetrySend finish_send(Json pending, const PendingRetryOperation& operation) override {
    // The sender in effect now and the context: nothing of the window or the core, so a
    // lane may run it after both are gone.
    std::shared_ptr<integrations::FinishDispatchSender> sender = finish_sender_of(core_.outbound_);
    // One attempt with no delays: the spacing between tries comes from the retry's own interval,
    // not from this call. The time is read from iso_time::monotonic_seconds, since going through
    // clock_ would capture this object and tie the lane's work to its lifetime.
    return [sender = std::move(sender), context = operation.context, pending = std::move(pending)] {
      return dispatch_finish_with_retry(sender.get(), FinishPayload{.value = pending, .resend = true}, *context, 1,
                                        {}, iso_time::monotonic_seconds);
    };
  }
  bool blocked_locally(const PendingRetryOperation& operation) override {
    return terminal_context_of(operation).dispatch_state.blocked_result.has_value();
  }
  TerminalResultObserver terminal_result_observer(const PendingRetryOperation& operation) override {
    // The observer is handed the address of the context inside the operation, not a copy, so the
    // operation's context must live as long as that pointer is used.
    return core_.terminal_success_._terminal_result_observer(&terminal_context_of(operation).context);
  }
  SharedTerminalSuccess terminal_success_for_event(const std::string& event_id) override {
    // The lookup takes a JSON id, so the plain string is wrapped first; PendingStatusReach passes
    // its JSON id straight through to the same lookup.
    return core_.terminal_success_._terminal_success_result_for_event(Json(event_id));
  }
  std::string terminal_owner_state(const TerminalOperationOwner& owner) override {
    return core_.terminal_owner_state(owner);
  }
  bool should_drop_pending_finish(const integrations::BackendDispatchResult& result) override {
    return should_drop_pending_finish_payload(&result);
  }
  void apply_terminal_dispatch_effects(const PendingRetryOperation& operation,
                                       const std::optional<integrations::BackendDispatchResult>& result) override {
    // The effects take a pointer, so a missing result becomes null here, while a present one is
    // lent for the call only.
    core_.terminal_dispatch_effects_._apply_terminal_dispatch_effects(terminal_context_of(operation),
                                                                      result ? &*result : nullptr);
  }
  void complete_detached_terminal_operation(const TerminalOperationOwner& owner, const SharedTerminalSuccess& success,
                                            const integrations::BackendDispatchResult* result) override {
    core_.complete_detached_terminal_operation(owner, success, result);
  }
  void clear_terminal_owner_pending(const TerminalOperationOwner& owner) override {
    core_.terminal_dispatch_effects_._clear_terminal_owner_pending(owner);
  }
  void consume_terminal_success(const SharedTerminalSuccess& success) override {
    (void)core_.terminal_success_._consume_terminal_success_result(success);
  }
  void set_current_flight_id(const std::string& flight_id) override {
    // Without a session runtime there is nothing to adopt the id, and the call does nothing.
    if (core_.session_runtime_) core_.session_runtime_->adopt_flight_id(flight_id);
  }
  void append_log(std::string_view line) override {
    core_.window_port_.log(line);
  }

  bool ui_root_destroyed() override { return core_.window_port_.gone(); }
  core::ClientTransportRuntime& transport_runtime() override { return transport_of(core_.outbound_); }

 private:
  FlightSessionCore& core_;
  iso_time::MonotonicClock clock_;
};

// The manual finish's window: the core's parts, the pending store and the outbound services.
class FlightSessionCore::ManualFinishReach final : public ManualFinishWindow {
 public:
  explicit ManualFinishReach(FlightSessionCore& core) : core_(core) {}

  TerminalOperationContext prepare_terminal_operation(const Json& context) override {
    return core_._prepare_terminal_operation(context, MANUAL_FINISH_KIND);
  }
  // The sender in effect now, never the window or the core.
  ManualFinishSender finish_sender() override {
    std::shared_ptr<integrations::FinishDispatchSender> sender = finish_sender_of(core_.outbound_);
    // Only the sender is captured. The payload and the context are borrowed from whoever runs the
    // closure and must stay alive until it returns. Attempts and delays are the caller's choice
    // here, while the pending retry fixes them at one attempt and none.
    return [sender = std::move(sender)](const FinishPayload& payload, TerminalOperationContext& context,
                                        std::int64_t max_attempts, const std::vector<double>& delays) {
      return dispatch_finish_with_retry(sender.get(), payload, context, max_attempts, delays);
    };
  }
  std::string terminal_owner_state(const TerminalOperationOwner& owner) override {
    return core_.terminal_owner_state(owner);
  }
  void apply_terminal_dispatch_effects(const TerminalOperationContext& context,
                                       const integrations::BackendDispatchResult* result) override {
    core_.terminal_dispatch_effects_._apply_terminal_dispatch_effects(context, result);
  }
  void clear_terminal_owner_pending(const TerminalOperationOwner& owner) override {
    core_.terminal_dispatch_effects_._clear_terminal_owner_pending(owner);
  }
  void complete_detached_terminal_operation(const TerminalOperationOwner& owner,
                                            const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
                                            const integrations::BackendDispatchResult* result) override {
    core_.complete_detached_terminal_operation(owner, terminal_result, result);
  }

  TerminalResultObserver terminal_result_observer(const TerminalOperationContext& context) override {
    return core_.terminal_success_._terminal_result_observer(&context.context);
  }
  std::shared_ptr<core::TerminalSuccessResult> capture_terminal_success_result(
      const integrations::BackendDispatchResult* result, const TerminalOperationContext& context) override {
    return core_.terminal_success_._capture_terminal_success_result(result, context.context);
  }
  std::shared_ptr<core::TerminalSuccessResult> terminal_success_result_for_event(const std::string& event_id) override {
    return core_.terminal_success_._terminal_success_result_for_event(Json(event_id));
  }
  std::shared_ptr<core::TerminalSuccessResult> store_terminal_success_result(
      core::TerminalSuccessResult result) override {
    return core_.terminal_success_._store_terminal_success_result(std::move(result));
  }
  bool consume_terminal_success_result(const std::shared_ptr<core::TerminalSuccessResult>& result) override {
    return core_.terminal_success_._consume_terminal_success_result(result);
  }
  void dispatch_flight_evidence_non_blocking(const FlightEvidenceUploadArgs& args) override {
    // Without outbound services the evidence is not sent and the caller is not told, so the finish
    // goes on either way.
    if (core_.outbound_ != nullptr) core_.outbound_->dispatch_flight_evidence(args);
  }
  // Inside this class the name settings_server_url finds this member, so the address is read
  // through form_server_url. No blanks are stripped here, whereas the retry's server_url strips
  // them.
  std::string settings_server_url() override { return form_server_url(&core_.settings_); }

  void append_log(const std::string& line) override {
    core_.window_port_.log(line);
  }
  void set_session_state_text(std::string_view text) override {
    core_.window_port_.show(FlightStatusText::session_state, text);
  }
  void show_pending_finish_status(const Json& context) override { core_._show_pending_finish_status(context); }
  // Counts the queue in memory and does not read the store again, so entries that only a fresh
  // load would bring in are not included.
  std::size_t pending_finish_count() override { return queue_of(core_.pending_finish_store()).size(); }
  void set_current_flight_id(const std::string& flight_id) override {
    if (core_.session_runtime_) core_.session_runtime_->adopt_flight_id(flight_id);
  }
  std::optional<std::string> current_public_flight_id() override {
    // The core:: prefix is needed because this class has a member of the same name that would
    // otherwise be found first.
    return core_.session_runtime_ ? core::current_public_flight_id(*core_.session_runtime_) : std::nullopt;
  }
  void set_last_stop_finish_dispatch_ok(bool ok) override { core_.flight_stop_.record_finish_dispatch_ok(ok); }
  // Closes the session after its finish. The order matters: listeners hear of the closing while
  // the session still runs, and the phase and views are shown only once everything before them has
  // been reset.
  void end_finished_session() override {
    core_.events_.finished_session_closing({});
    // Must follow finished_session_closing, whose listeners are promised a session that is still
    // running, and precede the phase text below, which is read from the runtime after this call.
    if (core_.session_runtime_) core_.session_runtime_->deactivate();
    core_.events_.session_plans_released(SessionPlansReleased{.why = SessionPlansRelease::session_finished});
    if (core_.stop_sequence_) core_.stop_sequence_->release_session_holds("flight_finished");
    core_.reset_live_score_history();
    // The automatic finish keeps state from one sample to the next, so it starts again here and
    // does not carry this landing into the next flight.
    core_.auto_finish_.reset();
    // The phase is read back from the runtime instead of being assumed; "preflight" is shown only
    // when there is no runtime to ask.
    core_.window_port_.show(FlightStatusText::phase, core_.session_runtime_
                                                         ? std::string_view(core_.session_runtime_->phase().detected_phase)
                                                         : std::string_view("preflight"));
    // The empty braces keep both defaults true, so the runtime summary and the sidebar are both
    // refreshed.
    core_.events_.flight_views_stale({});
  }
  double flight_elapsed_sec() override { return core_.flight_clock_.elapsed_sec(); }
  // Without the core:: prefix this would call itself without end.
  std::string format_runtime(double elapsed_sec) override { return core::format_runtime(elapsed_sec); }

  bool ui_root_destroyed() override { return core_.window_port_.gone(); }
  core::ClientTransportRuntime& transport_runtime() override { return transport_of(core_.outbound_); }

 private:
  FlightSessionCore& core_;
};

// The status's window: the pending store, the core's terminal success results and the
// finish port.
class FlightSessionCore::PendingStatusReach final : public PendingFinishStatusWindow {
 public:
  // Holds nothing but the reference to the core, so it is built on the stack for each status call
  // and dropped afterwards.
  explicit PendingStatusReach(FlightSessionCore& core) : core_(core) {}
  void set_session_state(const std::string& text) override {
    core_.window_port_.show(FlightStatusText::session_state, text);
  }
  void append_log(const std::string& line) override {
    core_.window_port_.log(line);
  }
  core::PendingFinishQueue pending_queue() override { return queue_of(core_.pending_finish_store()); }
  // Loads what is stored without touching the queue in memory, so the status can set the two side
  // by side. PendingRetryReach::reload_pending_queue, by contrast, replaces the queue with what it
  // loads.
  core::PendingFinishQueue saved_entries() override {
    core::PendingFinishStore* store = core_.pending_finish_store();
    if (!store) return {};
    try {
      return store->load();
    } catch (const std::exception&) {
      // A store that cannot be read counts as holding no saved entries, so the status or the
      // warning at closing still goes on.
      return {};
    }
  }
  bool terminal_success_stored(const Json& event_id) override {
    return core_.terminal_success_._terminal_success_result_for_event(event_id) != nullptr;
  }
  void show_warning(const std::string& title, const std::string& message) override {
    core_.window_port_.warn(title, message);
  }

 private:
  FlightSessionCore& core_;
};

// Offers each sample to the automatic finish and, when that returns a finish, runs the ordinary
// stop sequence with it. The automatic finish only decides; the stopping is done here.
void FlightSessionCore::_maybe_finalize_post_landing(const core::TelemetrySample& sample) {
  const std::optional<core::PostLandingFinish> finish = auto_finish_._maybe_finalize_post_landing(
      core::PostLandingFlight{
          .runtime = session_runtime_.get(),
          .flight_running = flight_clock_.running(),
          .msfs_source_selected =
              [this] {
                // Passed as a function so the form is read only if the automatic finish asks for
                // it. A mode counts by its prefix: "msfs" and anything longer that begins with it
                // match, "xplane" does not.
                return settings_._collect_settings_from_vars().sim_mode.starts_with("msfs");
              },
      },
      sample);
  // Returns before the log line, so the log never announces an automatic finish when there is no
  // stop sequence to carry it out.
  if (!finish || !stop_sequence_) return;
  window_port_.log(finish->log_line);
  // Only who began the finish and whether it was automatic are set; the other fields keep their
  // defaults.
  core::FlightStopRequest request;
  request.finish_initiated_by = finish->finish_initiated_by;
  request.auto_finished = finish->auto_finished;
  (void)stop_sequence_->_stop_flight(request);
}

// Builds the context that both the manual finish and the pending retry send with; kind tells them
// apart. A refusal by the start gate does not throw: it travels in the context as a ready-made
// result, so the caller follows its usual path.
TerminalOperationContext FlightSessionCore::_prepare_terminal_operation(const Json& context, std::string_view kind) {
  std::optional<integrations::BackendDispatchResult> blocked;
  // A core without its start gate (built, not yet installed) blocks nothing.
  if (const std::optional<std::string> message =
          start_gate_ ? start_gate_->_should_block_backend_dispatch(FINISH_REQUEST_TYPE, FLIGHT_FINISH_ENDPOINT)
                      : std::nullopt) {
    // Tells a refusal caused by an invalid backend session from other refusals; without send
    // blocks the session is taken as not invalid.
    const bool session_invalid = send_blocks_ != nullptr && send_blocks_->_is_backend_session_invalid_for_active_session();
    blocked = blocked_finish_result(*message, session_invalid);
  }
  // The worker pauses on the runtime's stop signal, which outlives the runtime object;
  // without a runtime it sleeps.
  const core::ClientTransportRuntime* runtime = outbound_ != nullptr ? outbound_->transport_runtime() : nullptr;
  // Built from the stop signal and not from the runtime pointer, so a worker still pausing between
  // attempts does not touch a runtime that has been destroyed.
  TerminalPause pause = runtime ? TerminalPause(runtime->stop_signal()) : nullptr;
  return prepare_terminal_operation(context, kind, std::move(blocked), std::move(pause));
}

std::optional<integrations::BackendDispatchResult> FlightSessionCore::_dispatch_finish_with_retry(
    const FinishPayload& finish_payload, TerminalOperationContext& context, std::int64_t max_attempts,
    const std::vector<double>& retry_delays_sec) {
  // The sender in effect now serves every attempt of this cycle.
  const std::shared_ptr<integrations::FinishDispatchSender> sender = finish_sender_of(outbound_);
  // The local shared pointer keeps the sender alive until this returns, even if the outbound
  // services change theirs between two attempts.
  return dispatch_finish_with_retry(sender.get(), finish_payload, context, max_attempts, retry_delays_sec,
                                    iso_time::monotonic_seconds);
}

// Each window is made before the object that keeps a reference to it, and the manual finish before
// the retry, which asks it whether a dispatch is under way.
void FlightSessionCore::build_finish_delivery(iso_time::MonotonicClock clock) {
  manual_finish_reach_ = std::make_unique<ManualFinishReach>(*this);
  manual_finish_ = std::make_unique<ManualFinish>(*manual_finish_reach_);
  // An empty clock is replaced by the monotonic one, because monotonic_now calls it without a
  // check. A caller can pass its own clock to control when retries fall due.
  pending_retry_reach_ = std::make_unique<PendingRetryReach>(
      *this, clock ? std::move(clock) : iso_time::MonotonicClock(iso_time::monotonic_seconds));
  pending_finish_retry_ = std::make_unique<PendingFinishRetry>(
      *pending_retry_reach_, CockpitLauncherConstants::PENDING_FINISH_RETRY_INTERVAL_SEC);
}

void FlightSessionCore::load_pending_finish_store(std::string config_dir, core::PendingFinishStore::LogSink log) {
  auto store = std::make_unique<core::PendingFinishStore>(std::move(config_dir), std::move(log));
  // The queue is filled before the store becomes the core's own, so other code never sees a store
  // that is not yet loaded; if load throws, the previous store stays in place.
  store->set_queue(store->load());
  pending_finish_store_ = std::move(store);
}

void FlightSessionCore::_show_pending_finish_status(const Json& context_mapping) {
  // The window lives only for this call, so show_pending_finish_status must be done with it when
  // it returns.
  PendingStatusReach window(*this);
  show_pending_finish_status(window, context_mapping);
}

void FlightSessionCore::_warn_unsaved_pending_finish_on_close(CloseAttendance attendance) {
  PendingStatusReach window(*this);
  warn_unsaved_pending_finish_on_close(window, attendance);
}

}  // namespace flyvane_v2::core
