// A backend answer (status code, header lines, body) as the HTTP transport classifies it
// into its result mapping, as the dispatch hook classifies that mapping, and as the
// launcher's readers of the dispatch result take it: the status readers, the key and
// session blocks, the finish drop rule and retry cycle, the flight start send, the public
// flight id, the terminal success and the slow-send log lines. These readers share one
// target because they read the same answer one after another, as the real send does.
//
// What must hold whatever the server says: a reply outside 2xx is never a success, its
// code reaches every reader unchanged, 401/403 reads as a key rejection, 404 to a session's
// send as a lost session, 409/422 to a finish as given up; a message stays bounded, a log
// line stays one line, an adopted flight id is a positive decimal and a report address an
// absolute http(s) one without user information or fragment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"
#include "http_reply_input.hpp"

namespace {

using namespace flyvane_v2;
using integrations::BackendDispatchResult;

[[noreturn]] void fail(const char* what, const Json& mapping) {
  std::fprintf(stderr, "%s\n mapping: %s\n", what, pyjson::dumps(mapping).c_str());
  std::abort();
}

// Hands the hook the mapping the transport made of the reply.
class AnswerTransport final : public integrations::BackendTransport {
 public:
  explicit AnswerTransport(Json answer) : answer_(std::move(answer)) {}
  Result<Json> send(std::string_view, const Json&) override { return answer_; }

 private:
  Json answer_;
};

constexpr std::array<std::string_view, 6> kEndpoints{
    "/api/flyvane/v2/flight-started", "/api/flyvane/v2/flight-finish", "/api/flyvane/v2/flight-evidence",
    "/api/flyvane/v2/telemetry-point", "/api/flyvane/v2/heartbeat", "https://other.test/x?y#z"};

bool names_session(std::string_view type) { return type == "finish" || type == "evidence" || type == "telemetry"; }

void check_mapping(const Json& mapping, std::string_view endpoint, long status) {
  if (!mapping.is_object()) fail("the result mapping is no mapping", mapping);
  (void)pyjson::dumps(mapping);
  const Json& http_status = member_or_null(mapping, "http_status");
  if (!http_status.is_number_integer() || http_status.get<std::int64_t>() != status) {
    fail("the mapping's http_status is not the reply's code", mapping);
  }
  if (member_or_null(mapping, "endpoint") != integrations::HttpJsonBackendTransport::endpoint_path(endpoint)) {
    fail("the mapping names another endpoint", mapping);
  }
  if (status >= 200 && status < 300) return;
  if (member_or_null(mapping, "ok") != Json(false)) fail("a reply outside 2xx is not ok:false", mapping);
  const Json& kind = member_or_null(mapping, "status");
  if (kind != "invalid" && kind != "rejected" && kind != "failed_safe") fail("an unknown failure status", mapping);
  const Json& message = member_or_null(mapping, "message");
  constexpr std::size_t kMessageBound = integrations::HttpJsonBackendTransport::MAX_MESSAGE_CHARS;
  if (!message.is_string() || text::code_point_count(message.get_ref<const std::string&>()) > kMessageBound) {
    fail("the failure message is no bounded text", mapping);
  }
  if ((status == 401 || status == 403) && kind != "rejected") fail("401/403 is not rejected", mapping);
}

BackendDispatchResult dispatch(const Json& mapping, std::string_view endpoint) {
  integrations::BackendDispatchHookOptions options;
  options.transport = std::make_shared<AnswerTransport>(mapping);
  options.max_attempts = 1;
  options.deduplicate_successful = false;
  // The privacy projection of telemetry and finish bodies is no reader of the answer.
  options.telemetry_endpoint = "/unused/telemetry";
  options.finish_endpoint = "/unused/finish";
  auto hook = std::make_shared<integrations::BackendDispatchHook>(options);
  if (endpoint == core::FLIGHT_STARTED_ENDPOINT) {
    const core::FlightStartedPayload payload{};
    return core::FlightStart::_dispatch_flight_start_once(hook, payload).first;
  }
  integrations::BackendDispatchEnvelope envelope;
  envelope.endpoint = std::string(endpoint);
  envelope.body = Json{{"event_type", "fuzz"}};
  return hook->dispatch_envelope(std::move(envelope));
}

void check_result(const BackendDispatchResult& result, const Json& mapping, std::string_view endpoint, long status) {
  const bool two_hundred = status >= 200 && status < 300;
  const integrations::ResponseClass expected = integrations::BackendDispatchHook::classify_response(mapping);
  if (result.status != expected.status) fail("the hook's status differs from its classification", mapping);
  const bool ok = core::dispatch_ok(result);
  if (!two_hundred && ok) fail("a reply outside 2xx reads as a success", mapping);
  if (core::dispatch_status_value(&result) != integrations::status_text(result.status)) {
    fail("the status text differs from the status", mapping);
  }
  (void)core::dispatch_status_value(mapping);

  const Json timing = core::extract_transport_timing(&result);
  if (core::timing_http_status(timing) != status) fail("the timing lost the reply's code", mapping);
  const std::string request_type = integrations::HttpJsonBackendTransport::request_type_for_endpoint(endpoint);
  (void)core::rejection_mark_target(&result, endpoint, request_type);

  const bool key_rejected = core::is_api_key_rejection_result(&result);
  if ((status == 401 || status == 403) && !key_rejected) fail("401/403 is no key rejection", mapping);
  const bool session_missing = core::is_backend_session_missing_result(&result);
  if (!two_hundred && status == 404 && names_session(request_type) && !session_missing) {
    fail("404 to a session's send is no lost session", mapping);
  }
  if (ok && (key_rejected || session_missing)) fail("a success reads as a refusal", mapping);
  if (core::backend_said_session_missing(&result) && !session_missing) {
    fail("the backend said the session is gone, the result test disagrees", mapping);
  }
  const bool drop = core::should_drop_pending_finish_payload(&result);
  if (ok && drop) fail("an accepted finish is given up", mapping);
  if ((status == 409 || status == 422) && !drop) fail("409/422 does not give the finish up", mapping);

  if (const std::optional<std::string> id = launcher::extract_backend_public_flight_id(result)) {
    if (id->empty() || id->front() == '0' || id->find_first_not_of("0123456789") != std::string::npos ||
        std::stoll(*id) <= 0) {
      fail("an adopted flight id is no positive decimal", mapping);
    }
  }

  const Json context{{"finish_event_id", "evt-1"}, {"active_session_id", "s-1"}, {"active_flight_id", "flt-1"}};
  if (const auto success = core::terminal_success_from_dispatch(result, context, "https://flyvane.test")) {
    const std::optional<integrations::UrlParts> url = integrations::parse_http_url(success->report_url);
    // An empty fragment (a last "#") is no fragment, as the address rules read it; a browser
    // opens the same page.
    const std::size_t hash = success->report_url.find('#');
    if (!url || url->has_user_info || (hash != std::string::npos && hash + 1 < success->report_url.size())) {
      fail("a report address that may not be opened", mapping);
    }
  }

  core::ClientDiagnosticLogThrottle throttle([] { return 0.0; });
  launcher::ClientHttpResultOutlet outlet;
  outlet.append_log = [&](const std::string& line) {
    for (const char32_t cp : text::to_u32(line)) {
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
        fail("a log line that could forge another", mapping);
      }
    }
  };
  outlet.enqueue_freeze_diagnostic = [](std::string_view, std::string_view, Json) {};
  launcher::log_client_http_result(throttle, outlet, request_type, timing,
                                   result.error ? std::optional<std::string>(result.error->kind) : std::nullopt);
}

// The finish cycle reads each answer to choose: done, key refused, session gone, or one
// more attempt. Two attempts, no pause between them.
void check_finish_cycle(const Json& mapping, long status) {
  integrations::BackendDispatchHookOptions options;
  options.transport = std::make_shared<AnswerTransport>(mapping);
  options.deduplicate_successful = false;
  integrations::BackendDispatchHook hook(options);
  core::TerminalOperationContext context =
      core::prepare_terminal_operation(Json::object(), "manual_finish", std::nullopt, [](double) { return false; });
  const core::FinishPayload payload{Json{{"event_id", "evt-1"}, {"session_id", "s-1"}, {"flight_id", "flt-1"}}};
  const std::optional<BackendDispatchResult> result = core::dispatch_finish_with_retry(&hook, payload, context, 2, {});
  const core::TerminalDispatchState& state = context.dispatch_state;
  if (!result) fail("a finish cycle without a result", mapping);
  if (state.attempts < 1 || state.attempts > 2 || state.timings.size() != static_cast<std::size_t>(state.attempts)) {
    fail("the finish cycle's attempts and timings disagree", mapping);
  }
  const bool ok = core::dispatch_ok(*result);
  if (ok && state.attempts != 1) fail("an accepted finish was sent again", mapping);
  if (!(status >= 200 && status < 300) && ok) fail("a finish answered outside 2xx reads as accepted", mapping);
  if (state.session_missing.value_or(false) &&
      (!result->error || result->error->kind != core::BACKEND_SESSION_MISSING_ERROR_KIND ||
       !core::should_drop_pending_finish_payload(&*result))) {
    fail("a finish whose session is gone is kept for a retry", mapping);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint8_t road = input.ConsumeIntegral<std::uint8_t>();
  const std::string_view endpoint = kEndpoints[road % kEndpoints.size()];
  // The kept-alive road carries telemetry only.
  const bool persistent = (road & 0x80) != 0 && endpoint == "/api/flyvane/v2/telemetry-point";
  const integrations::HttpReply reply = fuzz::http_reply_from(input);

  const long status = reply.status == 0 ? 200 : reply.status;  // no status line: what libcurl reports as 0
  const Json mapping =
      integrations::HttpJsonBackendTransport::reply_result(endpoint, iso_time::monotonic_seconds(), reply, persistent);
  check_mapping(mapping, endpoint, status);
  check_result(dispatch(mapping, endpoint), mapping, endpoint, status);
  if (integrations::HttpJsonBackendTransport::request_type_for_endpoint(endpoint) == "finish") {
    check_finish_cycle(mapping, status);
  }
  return 0;
}
