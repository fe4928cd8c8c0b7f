// The window's outbound side: the contexts the send blocks, the flight core's Start gate, the
// freeze diagnostics and the live telemetry sender are built with, the flight-boundary reset
// of the senders' figures and the send result logging.
#include <exception>

#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"

namespace flyvane_v2::launcher {

// Every closure built here captures this and looks up the session runtime, settings or transport
// when it is called, so a component follows later changes without being rebuilt. It also means
// none of them may be called after the window is gone. Running this again replaces the send blocks
// and the freeze diagnostics, and the last step then hands the new send blocks to the start gate.
void CockpitLauncherUI::_install_outbound_dispatch_components() {
  outbound_.set_send_blocks(std::make_shared<BackendSendBlocks>(
      BackendSendBlockContext{
          .form_api_key = [this]() -> std::optional<std::string> {
            // Reading the form variable can throw. A std::exception stops here and does not reach
            // the send path; anything of another type still passes through.
            try {
              return vars_.api_key_var.get_text();
            } catch (const std::exception&) {
              // A failed read gives an engaged optional holding "", the same answer as an empty
              // form field. It is not std::nullopt, which transport_api_key uses for having no
              // HTTP transport to ask.
              return std::string();
            }
          },
          .applied_settings = [this] { return &_settings().current_settings(); },
          .transport_api_key = [this]() -> std::optional<std::string> {
            // The local shared_ptr keeps the hook alive until the key has been read, even if the
            // dispatch state drops its own hook meanwhile.
            const std::shared_ptr<integrations::BackendDispatchHook> hook = outbound_dispatch_state_.dispatch_hook();
            const auto* http = hook ? dynamic_cast<const integrations::HttpJsonBackendTransport*>(
                                          hook->transport().get())
                                    : nullptr;
            // Two cases end here: no hook is installed, or the hook's transport is of another type
            // and the dynamic_cast gave null. An HTTP transport with an empty key gets past this
            // line and returns that key as it is.
            if (http == nullptr) return std::nullopt;
            return http->api_key();
          },
          .session_active = [this] { return session_runtime() && session_runtime()->identity().session_active; },
          .current_session_id = [this] {
            // No runtime and a runtime without a session id both come out as "", so the send
            // blocks cannot tell them apart by this value.
            return session_runtime() ? session_runtime()->identity().current_session_id.value_or("") : std::string();
          },
          .current_flight_id = [this] {
            return session_runtime() ? session_runtime()->identity().current_flight_id.value_or("") : std::string();
          },
          .set_session_state_text = [this](std::string_view text) { vars_.session_state_var.set(text); },
          .append_log = [this](const std::string& line) { append_log(line); },
          // The live points wait in the transport runtime; the replayed ones are the core's.
          .drop_pending_telemetry_dispatch = [this] { _flight_session_core().cancel_pre_start_replay(); },
          .refresh_sidebar_status = [this] { _refresh_sidebar_status(); },
      },
      client_diagnostic_log_throttle_));
  // The wall clock is chosen once, here: an injected clock is copied, otherwise iso_time::now_utc
  // is used. A clock put into collaborators_ later is not seen by these diagnostics, while the
  // window, flight and session values are asked for on each call.
  client_freeze_diagnostics_ = std::make_shared<ClientFreezeDiagnostics>(
      outbound_dispatch_state_,
      FreezeDiagnosticContext{
          .client_version = [this] { return context_.client_version; },
          .runtime_flight_id = [this]() -> std::optional<std::string> {
            // Unlike the send blocks' closures, this one and the next keep a missing id as
            // std::nullopt instead of turning it into "".
            return session_runtime() ? session_runtime()->identity().current_flight_id : std::nullopt;
          },
          .runtime_session_id = [this]() -> std::optional<std::string> {
            return session_runtime() ? session_runtime()->identity().current_session_id : std::nullopt;
          },
          .latest_sample_sim = [this]() -> std::optional<std::string> {
            // Both tests must come before the dereference below: there may be no runtime, or a
            // runtime that has not yet taken in a sample.
            if (!session_runtime() || !session_runtime()->intake().latest_telemetry_sample) return std::nullopt;
            return session_runtime()->intake().latest_telemetry_sample->sim;
          },
          .effective_profile_name = [this]() -> std::optional<std::string> {
            // The profile comes from settings collected from the window's variables at the time of
            // the call, not from the applied settings the send blocks read.
            return _effective_active_profile_name(_settings()._collect_settings_from_vars());
          },
          .sender_figures = [this] { return outbound_.live_telemetry().sender_figures(); },
      },
      [this] { return _monotonic_now(); },
      collaborators_.wall_clock ? collaborators_.wall_clock : iso_time::WallClock(iso_time::now_utc));
  // This has to follow set_send_blocks above, because the gate installer returns at once while
  // there are no send blocks.
  _install_start_gate();
}

std::shared_ptr<LiveTelemetrySender> CockpitLauncherUI::make_live_telemetry_sender() {
  // The flight core's runtime, clock and gate outlive the sender.
  LiveTelemetryContext context{
      .transport_runtime = [this]() -> core::ClientTransportRuntime& { return _transport_runtime(); },
      .session_runtime = [this] { return session_runtime(); },
      .client_version = context_.client_version,
      .terminal_finish_gate_blocks =
          [this](std::string_view session_id) {
            return _flight_session_core().terminal_finish_gate()._terminal_finish_gate_blocks(session_id);
          },
      .log_client_http_result =
          [this](std::string_view action, const Json& timing, const std::optional<std::string>& dispatch_error_type) {
            // The freeze diagnostics reached through this call hold a closure that asks the live
            // telemetry sender for its figures. A sender lock held across this callback could
            // therefore be asked for again.
            _log_client_http_result(action, timing, dispatch_error_type);
          },
      .adopt_backend_public_flight_id =
          [this](const integrations::BackendDispatchResult& result) {
            (void)_adopt_backend_public_flight_id(result);
          },
      .marks =
          UploadRejectionMarks{
              .mark_api_key_invalid =
                  [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                         const std::optional<std::string>& detail) {
                    // The send blocks are fetched at the time of the rejection and dereferenced
                    // without a null test, so they must be installed before the sender can report
                    // one.
                    outbound_.send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail,
                                                                  /*pause_active_session=*/true);
                  },
              .mark_backend_session_invalid =
                  [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                         const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id) {
                    // The ids are the ones the sender passes in, not the runtime's current ones,
                    // so a late answer still names the session and flight it was given for.
                    outbound_.send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id,
                                                                          flight_id,
                                                                          /*pause_active_session=*/true);
                  },
              .append_log = [this](const std::string& line) { append_log(line); }},
      .clear_flight_running_state =
          [this] {
            _flight_session_core().set_flight_running(false);
            _flight_session_core().set_flight_flags(false, false);
          },
      .set_session_state_text = [this](std::string_view text) { _set_session_state_text(text); },
      .reset_auto_source_session_lock =
          [this](std::string_view reason) { _sources()._reset_auto_source_session_lock(reason); },
      .reset_live_score_history = [this] { _flight_session_core().reset_live_score_history(); },
      .set_phase_display = [this](std::string_view phase) { _set_phase_text(phase); },
      .refresh_sidebar_status = [this] { _refresh_sidebar_status(); }};
  // Both clocks are passed on as they stand, so one that was not injected reaches the sender
  // empty; the fallback chosen for the freeze diagnostics is not applied here.
  return std::make_shared<LiveTelemetrySender>(
      outbound_dispatch_state_, std::move(context), client_diagnostic_log_throttle_, collaborators_.monotonic_clock,
      collaborators_.wall_clock);
}

// Does nothing until both the flight session and the send blocks exist. Whichever is made last,
// this must run again after it, or the flight session stays without this gate.
void CockpitLauncherUI::_install_start_gate() {
  if (!flight_session_ || !outbound_.send_blocks()) return;
  // The gate is given the object, not the shared_ptr, so this call passes on no share of
  // ownership; outbound_ has to keep the send blocks for as long as the gate uses them.
  flight_session_->install_start_gate(*outbound_.send_blocks(), client_diagnostic_log_throttle_);
}

void CockpitLauncherUI::_reset_sender_figures() {
  // Each owner starts its per-flight figures again; one not built yet has its first ones.
  // None of them is judged against another's, so each resets under its own lock.
  if (LiveTelemetrySender* sender = outbound_.live_telemetry_if_made()) sender->reset_per_flight();
  if (TeleportMarkerUpload* upload = outbound_.teleport_marker_upload_if_made()) upload->reset_per_flight();
  if (client_freeze_diagnostics_) client_freeze_diagnostics_->reset_per_flight();
}

// The outlet is a local built for this one call, so its closures serve only while
// log_client_http_result runs. The throttle is the same one the send blocks, the live sender and
// the start gate are given.
void CockpitLauncherUI::_log_client_http_result(std::string_view action, const Json& timing,
                                                const std::optional<std::string>& dispatch_error_type) {
  // freeze_timing belongs to the closure and its address is valid only until the closure returns,
  // so whatever is queued needs its own copy. client_freeze_diagnostics_ must be installed before
  // this path runs.
  const ClientHttpResultOutlet outlet{
      .append_log = [this](const std::string& line) { append_log(line); },
      .enqueue_freeze_diagnostic =
          [this](std::string_view source, std::string_view freeze_action, Json freeze_timing) {
            (void)client_freeze_diagnostics_->_enqueue_client_freeze_diagnostic(source, freeze_action, &freeze_timing);
          }};
  log_client_http_result(client_diagnostic_log_throttle_, outlet, action, timing, dispatch_error_type);
}

}  // namespace flyvane_v2::launcher
