/*
 * Checks how backend send results are read as a refused API key or a lost session, and how the
 * resulting blocks hold back further sends. Tables of results go through the classifiers first.
 * The blocks are then driven against a fake window that supplies the current key, session and
 * flight and records log lines, dropped dispatches and refreshes. A mark stores the cause, and
 * later checks compare it with what the window holds at that moment, so changing the window
 * between calls is part of the tests. The last test feeds the classifiers with results from a real
 * dispatch hook.
 */
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "support/fake_backend.hpp"
#include "support/loopback_hook.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using integrations::BackendDispatchResult;
using integrations::BackendDispatchStatus;
using test::compact_text;
using test::parse_json;

// A null response leaves the result without a transport response, and an absent message leaves it
// without an error, which are different cases from empty ones. The error kind and the retry flag
// are fixed, so the tables vary just status, response and message.
BackendDispatchResult result_of(BackendDispatchStatus status, const char* response, std::optional<std::string> message) {
  BackendDispatchResult result;
  result.status = status;
  if (response) result.transport_response = parse_json(response);
  if (message) result.error = integrations::BackendDispatchError{.kind = "http", .message = *message, .retryable = false};
  return result;
}

// The rooms as the blocks see them, recording what they do to them.
struct FakeWindow {
  // Unset means that there is no form yet; an empty string means that the form exists and its
  // field is empty. The key lookup treats the two differently.
  std::optional<std::string> form;
  std::optional<core::LauncherSettings> settings;
  std::optional<std::string> transport;
  bool active = false;
  std::string session_id, flight_id;
  std::string session_state = "Session: ACTIVE";
  std::vector<std::string> log;
  // Counters rather than flags, so a test can tell that a repeated mark acted again.
  int dropped = 0, refreshed = 0;

  // The callbacks read this object at the time of the call, so a test can change a field and see
  // the effect at once. They hold its address, so it must outlive the blocks and not move. The
  // settings pointer refers into the optional and is valid while that holds a value.
  BackendSendBlockContext context() {
    return BackendSendBlockContext{
        .form_api_key = [this] { return form; },
        .applied_settings = [this]() -> const core::LauncherSettings* { return settings ? &*settings : nullptr; },
        .transport_api_key = [this] { return transport; },
        .session_active = [this] { return active; },
        .current_session_id = [this] { return session_id; },
        .current_flight_id = [this] { return flight_id; },
        .set_session_state_text = [this](std::string_view text) { session_state = std::string(text); },
        .append_log = [this](const std::string& line) { log.push_back(line); },
        .drop_pending_telemetry_dispatch = [this] { ++dropped; },
        .refresh_sidebar_status = [this] { ++refreshed; },
    };
  }
};

core::LauncherSettings settings_with_key(std::string key) {
  core::LauncherSettings settings;
  settings.pilot_api_key = std::move(key);
  return settings;
}

// The members are initialised in this order, and it matters: the blocks need the window's context
// and the throttle. The throttle reads now through a callback, so a test moves time by changing
// that number.
struct Blocks {
  double now = 100.0;
  FakeWindow window;
  core::ClientDiagnosticLogThrottle throttle{[this] { return now; }};
  BackendSendBlocks blocks{window.context(), throttle};
};

TEST(BackendSendBlocks, ApiKeyRejectionTest) {
  using S = BackendDispatchStatus;
  struct Row {
    S status;
    const char* response;
    std::optional<std::string> message;
    bool rejection;
  };
  // Only a REJECTED result can count. Then 401 or 403 is enough, also as the text "403"; otherwise
  // the message decides, regardless of case. "BAD API Key" and "API key was rejected" match, while
  // "API key invalid" does not. A status that is no number, such as "forbidden", leaves the
  // decision to the message.
  const Row rows[] = {
      {S::ACCEPTED, R"({"http_status":401})", {}, false},
      {S::DUPLICATE, R"({"http_status":401})", {}, false},
      {S::INVALID, R"({"http_status":401})", {}, false},
      {S::FAILED_SAFE, R"({"http_status":403})", "bad api key", false},
      {S::REJECTED, R"({"http_status":401})", "anything", true},
      {S::REJECTED, R"({"http_status":403})", {}, true},
      {S::REJECTED, R"({"http_status":"403"})", {}, true},
      {S::REJECTED, R"({"http_status":500})", "  BAD API Key given ", true},
      {S::REJECTED, R"({"http_status":500})", "The API key was rejected", true},
      {S::REJECTED, R"({"http_status":500})", "API key invalid", false},
      {S::REJECTED, R"({"http_status":"forbidden"})", "api key rejected", true},
      {S::REJECTED, R"({"http_status":"forbidden"})", "denied", false},
      {S::REJECTED, nullptr, {}, false},
  };
  for (const Row& row : rows) {
    const BackendDispatchResult result = result_of(row.status, row.response, row.message);
    EXPECT_EQ(core::is_api_key_rejection_result(&result), row.rejection)
        << (row.response ? row.response : "-") << " " << row.message.value_or("-");
  }
  // No result at all is not a rejection.
  EXPECT_FALSE(core::is_api_key_rejection_result(nullptr));
}

TEST(BackendSendBlocks, SessionMissingTests) {
  // Null, false and blank text are accepted as input and mean no. The match looks for certain
  // phrases regardless of case, so "no such session" does not count although it means much the
  // same.
  const std::pair<Json, bool> messages[] = {
      {Json(nullptr), false},        {Json(false), false},
      {Json(""), false},             {Json("   "), false},
      {Json("Session not found for flt-1"), true},
      {Json("  UNKNOWN FLIGHT  "), true},
      {Json("stale sessions pruned"), true},
      {Json("no such session"), false},
  };
  for (const auto& [message, missing] : messages) {
    EXPECT_EQ(core::backend_session_missing_message(message), missing) << message.dump();
  }
  using S = BackendDispatchStatus;
  struct Row {
    S status;
    const char* response;
    std::optional<std::string> message;
    bool missing;
  };
  // For telemetry, a 404 is enough whatever the message says; for a start or an unnamed request it
  // is not. With another or unreadable status the message decides, and " Finish " is still
  // recognised as finish. Accepted and duplicate results do not count even with a 404, and without
  // a response the message alone is not enough.
  const Row rows[] = {
      {S::FAILED_SAFE, R"({"http_status":404,"request_type":"telemetry"})", "whatever", true},
      {S::INVALID, R"({"http_status":404,"request_type":"start"})", {}, false},
      {S::INVALID, R"({"http_status":404})", {}, false},
      {S::FAILED_SAFE, R"({"http_status":500,"request_type":" Finish "})", "Unknown session", true},
      {S::INVALID, R"({"http_status":409,"request_type":"finish"})", "conflict", false},
      {S::ACCEPTED, R"({"http_status":404,"request_type":"evidence"})", {}, false},
      {S::DUPLICATE, R"({"http_status":404,"request_type":"evidence"})", {}, false},
      {S::REJECTED, R"({"http_status":"n/a","request_type":"evidence"})", "flight no longer exists", true},
      {S::REJECTED, R"({"http_status":"n/a","request_type":"evidence"})", {}, false},
      {S::FAILED_SAFE, nullptr, "session not found", false},
  };
  for (const Row& row : rows) {
    const BackendDispatchResult result = result_of(row.status, row.response, row.message);
    EXPECT_EQ(core::is_backend_session_missing_result(&result), row.missing) << (row.response ? row.response : "-");
  }
  EXPECT_FALSE(core::is_backend_session_missing_result(nullptr));
}

TEST(BackendSendBlocks, BlockedResultsClassifyAsTheirCause) {
  // An empty endpoint becomes "/" and an empty request type "unknown", and the status defaults to
  // 401. That status is what lets a send held back here be classified like a refusal from the
  // server.
  const BackendDispatchResult auth = core::auth_blocked_dispatch_result("", "", "refused");
  EXPECT_EQ(auth.status, BackendDispatchStatus::REJECTED);
  EXPECT_EQ(compact_text(*auth.transport_response), R"({"endpoint":"/","request_type":"unknown","http_status":401})");
  EXPECT_EQ(auth.error->message, "refused");
  EXPECT_FALSE(auth.error->retryable);
  EXPECT_TRUE(core::is_api_key_rejection_result(&auth));
  // An explicit nullopt leaves the field out altogether instead of writing null.
  EXPECT_FALSE(core::auth_blocked_dispatch_result("/e", "evidence", "m", std::nullopt)
                   .transport_response->contains("http_status"));

  // The made-up result must be recognised by the same classifier as a real one. That depends on
  // the request type, so the three types are tried one by one.
  for (const char* request_type : {"finish", "evidence", "telemetry"}) {
    const BackendDispatchResult lost = core::backend_session_blocked_dispatch_result("/x", request_type, "lost");
    EXPECT_EQ(lost.status, BackendDispatchStatus::FAILED_SAFE);
    EXPECT_EQ(lost.transport_response->at("http_status"), 404);
    EXPECT_TRUE(core::is_backend_session_missing_result(&lost)) << request_type;
  }
  EXPECT_EQ(compact_text(*core::backend_session_blocked_dispatch_result("", "", "m", std::nullopt).transport_response),
            R"({"endpoint":"/","request_type":"unknown"})");
}

TEST(BackendSendBlocks, KeyInEffectAndTheBlockItApplies) {
  Blocks b;
  // The key sources are now added from the weakest to the strongest: transport, applied settings,
  // form. Each new one must replace the answer of the one before.
  EXPECT_FALSE(b.blocks._has_effective_backend_api_key_source());
  EXPECT_EQ(b.blocks._effective_backend_api_key(), "");
  b.window.transport = " sent-key ";
  EXPECT_TRUE(b.blocks._has_effective_backend_api_key_source());
  // Keys are trimmed on reading, so " sent-key " and "sent-key" are the same key.
  EXPECT_EQ(b.blocks._effective_backend_api_key(), "sent-key");
  b.window.settings = settings_with_key("  applied  ");
  EXPECT_EQ(b.blocks._effective_backend_api_key(), "applied");
  // The form decides once it exists, even when it is empty.
  b.window.form = "";
  EXPECT_EQ(b.blocks._effective_backend_api_key(), "");
  b.window.form = " typed ";
  EXPECT_EQ(b.blocks._effective_backend_api_key(), "typed");

  EXPECT_FALSE(b.blocks._is_api_key_auth_invalid());
  // The mark remembers the key in effect, here "typed", and not the form's raw text.
  b.blocks._mark_api_key_invalid("/api/flyvane/v2/flight-started", 401);
  // The block follows the key: "other" is free to send, while " typed" is the same key after
  // trimming. An empty field stays blocked, since it offers no different key.
  const std::pair<std::string, bool> typed_keys[] = {{"typed", true}, {"other", false}, {" typed", true}, {"", true}};
  for (const auto& [typed, invalid] : typed_keys) {
    b.window.form = typed;
    EXPECT_EQ(b.blocks._is_api_key_auth_invalid(), invalid) << typed;
  }
  // A block recorded while no key was in effect applies to every key.
  b.blocks._mark_api_key_invalid("/api/flyvane/v2/flight-started", 401);
  // The loop above ended with an empty form, so the second mark had no key to remember.
  b.window.form = "anything";
  EXPECT_TRUE(b.blocks._is_api_key_auth_invalid());
}

TEST(BackendSendBlocks, ApiKeyMarkLogsOncePerEndpointAndClearsOnAnotherKey) {
  Blocks b;
  b.window.form = "secret-key-1";
  b.window.active = true;
  // The spaces around the endpoint are there to be trimmed, and the message repeats the key to
  // show that it does not reach the log.
  b.blocks._mark_api_key_invalid(" /api/flyvane/v2/telemetry-point ", 401, "Invalid X-API-Key secret-key-1", true);
  b.now += 10.0;
  // Ten seconds later the same endpoint adds no line, even though the status went from 401 to 403.
  b.blocks._mark_api_key_invalid("/api/flyvane/v2/telemetry-point", 403, "again", true);
  // Without a status the "(HTTP ...)" part is left out, and this call adds no details line.
  b.blocks._mark_api_key_invalid("", std::nullopt, " ", false);
  EXPECT_EQ(b.window.log,
            (std::vector<std::string>{
                "API key rejected by server. Check that you copied the current X-API-Key from your pilot profile. "
                "(HTTP 401) Update and apply the API key before sending again.",
                "Backend auth rejection details: endpoint=/api/flyvane/v2/telemetry-point status=401",
                "API key rejected by server. Check that you copied the current X-API-Key from your pilot profile. "
                "Update and apply the API key before sending again."}));
  // Three marks, three drops and three refreshes: holding back the log line does not hold back the
  // block's other effects.
  EXPECT_EQ(b.window.dropped, 3);
  EXPECT_EQ(b.window.refreshed, 3);
  EXPECT_EQ(b.window.session_state, "Session: AUTH BLOCKED");
  for (const std::string& line : b.window.log) EXPECT_EQ(line.find("secret-key-1"), std::string::npos) << line;

  b.window.log.clear();
  // Applying the same key again, apart from spaces, keeps the block and logs nothing.
  b.blocks._maybe_clear_api_key_auth_state_for_settings(settings_with_key("  secret-key-1 "));
  EXPECT_TRUE(b.blocks._is_api_key_auth_invalid());
  EXPECT_TRUE(b.window.log.empty());
  // A different key lifts the block, and the change is logged once.
  b.blocks._maybe_clear_api_key_auth_state_for_settings(settings_with_key("secret-key-2"));
  EXPECT_FALSE(b.blocks.api_key_block_recorded());
  EXPECT_EQ(b.window.log,
            std::vector<std::string>{"API key settings changed. Auth block cleared; start or telemetry can resume."});
  const int refreshed = b.window.refreshed;
  // With no block recorded, another new key must not even cause a refresh.
  b.blocks._maybe_clear_api_key_auth_state_for_settings(settings_with_key("secret-key-3"));
  EXPECT_EQ(b.window.refreshed, refreshed);
  // A direct clear refreshes the sidebar even when there was nothing to clear, but its reason is
  // logged only if a block was lifted.
  b.blocks._clear_api_key_auth_state("not logged: nothing was blocked");
  EXPECT_EQ(b.window.log.size(), 1U);
  EXPECT_EQ(b.window.refreshed, refreshed + 1);
}

TEST(BackendSendBlocks, SessionLossAppliesToItsOwnSession) {
  Blocks b;
  EXPECT_FALSE(b.blocks._is_backend_session_invalid_for_active_session());
  struct Row {
    const char* recorded_session;
    const char* recorded_flight;
    const char* current_session;
    const char* current_flight;
    bool applies;
  };
  // A recorded loss stops applying once a known session or flight differs: sess-a against sess-b,
  // or flt-1 against flt-2 within sess-a. A side left empty is no difference, so a loss without
  // ids applies to whatever is current, and one for sess-a still applies when no session is
  // current.
  const Row rows[] = {
      {"sess-a", "", "sess-b", "", false}, {"", "", "sess-b", "flt-9", true}, {"sess-a", "", "", "", true},
      {"sess-a", "flt-1", "sess-a", "flt-2", false}, {" sess-a ", "flt-1", "sess-a", " flt-1 ", true},
  };
  for (const Row& row : rows) {
    // Each mark replaces the one before, so the rows do not affect one another.
    b.blocks._mark_backend_session_invalid("/e", 404, row.recorded_session, row.recorded_flight);
    b.window.session_id = row.current_session;
    b.window.flight_id = row.current_flight;
    EXPECT_EQ(b.blocks._is_backend_session_invalid_for_active_session(), row.applies)
        << row.recorded_session << "/" << row.recorded_flight;
  }
  // The last row left a matching session and flight in the window, so the false that follows comes
  // from the clear.
  b.blocks._clear_backend_session_invalid_state();
  EXPECT_FALSE(b.blocks._is_backend_session_invalid_for_active_session());
}

TEST(BackendSendBlocks, SessionLossMarkLogsOncePerEndpointAndSession) {
  Blocks b;
  b.blocks._mark_backend_session_invalid("/api/flyvane/v2/telemetry-point", std::nullopt, "sess-1", std::nullopt, true);
  // Same endpoint and session as before, so no new line appears, although the status and the
  // flight are now known.
  b.blocks._mark_backend_session_invalid("/api/flyvane/v2/telemetry-point", 404, "sess-1", "flt-1", true);
  // Another endpoint is logged separately for the same session, this time with the status in the
  // message.
  b.blocks._mark_backend_session_invalid("/api/flyvane/v2/flight-finish", 404, "sess-1", "flt-1");
  EXPECT_EQ(b.window.log,
            (std::vector<std::string>{
                "Backend session not found. Stop this flight in the client and start a new one, or reconnect after "
                "checking the server/session state. Further sends for this session are paused.",
                "Backend session loss details: endpoint=/api/flyvane/v2/telemetry-point status=- session=sess-1 "
                "flight=-",
                "Backend session not found. Stop this flight in the client and start a new one, or reconnect after "
                "checking the server/session state. (HTTP 404) Further sends for this session are paused.",
                "Backend session loss details: endpoint=/api/flyvane/v2/flight-finish status=404 session=sess-1 "
                "flight=flt-1"}));
  // The second mark logged nothing but still dropped pending telemetry and refreshed the sidebar.
  EXPECT_EQ(b.window.dropped, 3);
  EXPECT_EQ(b.window.refreshed, 3);
  // No active session: the status line stays.
  EXPECT_EQ(b.window.session_state, "Session: ACTIVE");
  b.window.active = true;
  // With everything missing, the details line shows a dash for each value, and the active session
  // now gets its status text.
  b.blocks._mark_backend_session_invalid("", std::nullopt, std::nullopt, std::nullopt, true);
  EXPECT_EQ(b.window.session_state, "Session: SERVER SESSION LOST");
  EXPECT_EQ(b.window.log.back(), "Backend session loss details: endpoint=- status=- session=- flight=-");
  const std::size_t lines = b.window.log.size();
  // Called without a reason, the clear writes no log line.
  b.blocks._clear_backend_session_invalid_state();
  EXPECT_EQ(b.window.log.size(), lines);
}

// The blocks read what a real hook makes of the backend's answers.
TEST(BackendSendBlocks, RealHookAnswersFromTheBackend) {
  test::FakeBackend backend;
  const std::shared_ptr<integrations::BackendDispatchHook> owned_hook =
      test::loopback_dispatch_hook(backend.base_url(), "k-123");
  // The shared pointer above keeps the hook alive; this reference just shortens the calls.
  integrations::BackendDispatchHook& hook = *owned_hook;

  core::TelemetrySample sample("xplane", 5.0);
  integrations::TelemetryPointRequest point;
  point.session_id = "sess-1";
  // The request holds the sample's address, so the sample has to live until the last dispatch.
  point.sample = &sample;
  point.point_sequence = 1;

  struct Row {
    const char* path;
    test::ReplyScript reply;
    bool rejection;
    bool missing;
  };
  // The messages for the two plain 404 rows, "Not Found" and "flight missing", show that the
  // status decides there. In the 409 row it is the message that marks the session as lost.
  const Row rows[] = {
      {test::kTelemetry, {401, {}, R"({"detail": "Invalid API key"})"}, true, false},
      {test::kTelemetry, {403, {}, R"({"detail": "Forbidden"})"}, true, false},
      // The backend calls a bad request invalid, not rejected: no key rejection.
      {test::kTelemetry, {400, {}, R"({"detail": "Bad API key"})"}, false, false},
      {test::kTelemetry, {404, {}, R"({"detail": "Not Found"})"}, false, true},
      {test::kTelemetry, {409, {}, R"({"detail": "Session not found for sess-1"})"}, false, true},
      {test::kTelemetry, {200, {}, R"({"status": "accepted"})"}, false, false},
      {test::kFinish, {404, {}, R"({"detail": "flight missing"})"}, false, true},
  };
  std::int64_t sequence = 1;
  for (const Row& row : rows) {
    backend.script(row.path, {row.reply});
    // Incremented before use, so the rows send 2, 3 and so on, and no two telemetry points share a
    // number.
    point.point_sequence = ++sequence;
    // The path is compared as a string_view because comparing two const char pointers would
    // compare addresses, not text.
    const BackendDispatchResult result = std::string_view(row.path) == test::kTelemetry
                                             ? *hook.dispatch_telemetry_point(point)
                                             : hook.dispatch_flight_finished(nullptr);
    // Prepared for the failure messages; a result without a transport response prints as null
    // instead of throwing.
    const std::string seen = compact_text(result.transport_response.value_or(Json()));
    EXPECT_EQ(core::is_api_key_rejection_result(&result), row.rejection) << row.reply.body << " " << seen;
    EXPECT_EQ(core::is_backend_session_missing_result(&result), row.missing) << row.reply.body << " " << seen;
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
