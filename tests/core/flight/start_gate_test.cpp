// The start gate over the real send blocks and throttle, as the window's outbound side builds them;
// the launcher's test program runs it for that reason.
#include "flyvane_v2/core/flight/start_gate.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using C = core::CockpitLauncherConstants;

// The rooms as the controller fills the gate's and the send blocks' contexts from them, with
// the flight core's activity beside them.
struct GateWindow final : core::StartGateFlight,
                          core::ClientVersionRefusal,
                          core::SettingsForm,
                          core::FlightSources,
                          core::FlightAircraftDetection,
                          core::FlightPlans {
  // No value means there is no key source at all, while an empty or blank string means a key field
  // left unfilled. The gate lets the first pass and blocks on the second, so the two must not be
  // merged.
  std::optional<std::string> form;
  bool active = false;
  std::vector<std::string> log;
  int refreshed = 0;

  // The callbacks hold `this`, so the window must stay in place for as long as the send blocks use
  // them. The applied settings and the transport yield no key, which leaves `form` as the one key
  // source a test has to set. The fixed ids are the ones `GateRig::lose_session` names, so that
  // mark concerns the current session.
  BackendSendBlockContext blocks_context() {
    return BackendSendBlockContext{
        .form_api_key = [this] { return form; },
        .applied_settings = []() -> const core::LauncherSettings* { return nullptr; },
        .transport_api_key = [] { return std::optional<std::string>(); },
        .session_active = [this] { return active; },
        .current_session_id = [] { return std::string("sess-1"); },
        .current_flight_id = [] { return std::string("flt-1"); },
        .set_session_state_text = [](std::string_view) {},
        .append_log = [this](const std::string& line) { log.push_back(line); },
        .drop_pending_telemetry_dispatch = [] {},
        .refresh_sidebar_status = [this] { ++refreshed; },
    };
  }

  // Presence refuses the start, not the text: an empty string still blocks, and the gate then
  // gives its default message.
  std::optional<std::string> version_message;
  std::optional<Json> xplane_summary;
  std::optional<std::string> source;
  // Makes reading the settings form throw. The gate is expected to swallow that and pass over the
  // simulator checks, which need the source, instead of failing the start.
  bool source_throws = false;
  // Copied afresh for each request, so a test can change it between two calls of the gate.
  Json detection = Json::object();
  // Counts the requests, because a test also checks that the gate does not ask when the source is
  // not MSFS.
  int detection_asked = 0;
  // The defaults describe an idle window whose build offers a flight start, so a test has to set
  // only the condition it is about.
  bool inflight = false, capture = false, running = false, start_available = true;

  // ---- the rooms' narrow reads the gate is built with
  std::optional<std::string> unsupported_client_version_message() const override { return version_message; }
  std::optional<Json> xplane_profile_application_summary() override { return xplane_summary; }
  core::LauncherSettings _collect_settings_from_vars() override {
    if (source_throws) throw std::runtime_error("form");
    return {};
  }
  // The settings passed in are ignored: the source comes from the test alone, and the form matters
  // here only by whether collecting it throws.
  std::optional<std::string> _current_source_key(const core::LauncherSettings*) override { return source; }
  core::AircraftDetectionSummary aircraft_detection_summary() override {
    ++detection_asked;
    return core::AircraftDetectionSummary(std::make_shared<const Json>(detection));
  }
  bool capture_for_start_inflight() const override { return capture; }
  bool start_dispatch_inflight() const override { return inflight; }
  bool flight_running() const override { return running; }
  bool session_active() const override { return active; }
  bool flight_start_available() const override { return start_available; }

  // The parts of the rooms the gate does not read.
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "default"; }
  Json runtime_detection_metadata(const core::ListenerPayload&, std::string_view, std::string_view) override {
    return Json::object();
  }
  Json start_source() const override { return Json(); }
  // The interface returns a reference, so a member has to stand behind it; a temporary would be
  // gone before the caller could read it.
  const std::optional<Json>& active_session() const override { return no_plan; }
  void set_starting_session(std::optional<Json>) override {}
  void set_active_session(std::optional<Json>) override {}
  Json resolve_payload_for_context() const override { return Json::object(); }
  std::optional<Json> no_plan;
};

// The gate's window port and events: log lines go to the window's log, the events one line each.
struct GateEvents final : core::FlightSessionEvents {
  // Holds the availability and the reason for each report, in the order the gate made them, so a
  // test can compare a whole series of refreshes at once.
  std::vector<std::pair<bool, std::string>> rendered;
  int sidebar_refreshes = 0;
  void phase_changed(const core::FlightPhaseChanged&) override {}
  void score_panel_changed(const core::live_score::ScorePanelTexts&) override {}
  void point_ready(core::TelemetryPoint) override {}
  // Counts only a request for the sidebar without the runtime summary, which is the form a
  // dispatch refusal is expected to send. A wider request would leave the count unchanged and fail
  // the test.
  void flight_views_stale(const core::FlightViewsStale& views) override {
    if (views.sidebar && !views.runtime_summary) ++sidebar_refreshes;
  }
  // The reason is copied into a string of its own, so the record does not depend on the event's
  // text staying alive.
  void start_availability_resolved(const core::StartAvailabilityResolved& event) override {
    rendered.emplace_back(event.available, std::string(event.reason));
  }
};

// Wires the gate to real send blocks and a real throttle. The member order is needed: members are
// initialised from top to bottom, and the blocks and the gate are built from the ones above them.
// Several callbacks hold `this` or a member's address, so a rig must not be copied or moved.
struct GateRig {
  // The throttle's clock, in seconds. It moves only when a test adds to it, so intervals are exact
  // and no test has to sleep.
  double now = 100.0;
  GateWindow window;
  GateEvents events;
  core::FlightWindowPort port{.append_log = [this](std::string_view line) { window.log.emplace_back(line); }};
  core::ClientDiagnosticLogThrottle throttle{[this] { return now; }};
  // The blocks and the gate share one throttle, so a key used by either is held back for both.
  BackendSendBlocks blocks{window.blocks_context(), throttle};
  // The window is passed several times because it plays several narrow roles at once. A test can
  // therefore change one object and have each of the gate's reads see it.
  core::StartGate gate{window, port, events, window, window, window, window, blocks, throttle};

  // Starts with a usable key, so a new rig has nothing that blocks a start. The version refusal is
  // handed over through a setter after construction and not through the gate's constructor.
  GateRig() {
    window.form = "KEY-1";
    gate.set_client_version_refusal(&window);
  }
  // The tests set `window.form` before calling this, so the key they want rejected is already in
  // place when the mark is made.
  void reject_key() { blocks._mark_api_key_invalid("/api/flyvane/v2/flight-start", 401); }
  // The ids equal those `blocks_context` reports as current. The mark would otherwise be about a
  // session the window does not have.
  void lose_session() {
    blocks._mark_backend_session_invalid("/api/flyvane/v2/telemetry-point", 404, "sess-1", "flt-1");
  }
};

// The wording for a start. A refused dispatch begins with the same guidance but ends differently,
// as `DispatchRefusalTextsAndKinds` shows.
const std::string kRejectedStart =
    std::string(C::API_KEY_REJECTED_GUIDANCE) + std::string(core::API_KEY_REJECTED_START_SUFFIX);

// Pins which reason wins when several apply. The expected order is client version, simulator
// profile or identity, API key, then the window's own conditions. Rows that set more than one
// condition carry the order; the others check that a single condition is recognised or passed
// over.
TEST(StartGate, BlockReasonOrder) {
  // One combination of inputs with the one reason expected for it. Availability has no column,
  // since it follows from the reason being empty.
  struct Row {
    const char* name;
    std::optional<std::string> version;
    const char* xplane_summary;  // nullptr: no tracker
    std::optional<std::string> source;
    bool source_throws;
    const char* detection;
    std::optional<std::string> key;  // nullopt: no key source at all
    bool rejected;
    bool inflight, capture, running, session_active;
    std::string reason;  // empty: available
  };
  // These are strings and not views, so they can be assigned to `Row::reason` directly.
  const std::string dup(core::MSFS_DUPLICATE_CONNECTORS_REASON), conflict(core::MSFS_IDENTITY_CONFLICT_REASON),
      pending(core::MSFS_IDENTITY_PENDING_REASON), xp(core::XPLANE_PROFILE_APPLYING_REASON),
      old(core::UNSUPPORTED_CLIENT_VERSION_DEFAULT_MESSAGE), missing(C::API_KEY_MISSING_GUIDANCE);
  const char* xp_pending = R"({"state":"detection_pending"})";
  // Sets both the duplicate and the conflict flag, so a row using it can show that the duplicate
  // is reported first.
  const char* msfs_blocked = R"({"start_allowed":false,"duplicate_connector_conflict":true,"conflict":true})";
  // Reading the table by example: "xplane detection pending" also has an empty key, yet expects
  // the X-Plane text, so the simulator check comes before the key check. For MSFS only a literal
  // false in `start_allowed` blocks: null and 0 both leave the start open. The `conflict` flag is
  // looser, and 1 counts as true. A new check needs a row that overlaps its neighbours on both
  // sides.
  const Row rows[] = {
      {.name = "clear",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "version empty message, wins over all",
       .version = "",
       .xplane_summary = xp_pending,
       .source = "xplane",
       .source_throws = false,
       .detection = msfs_blocked,
       .key = "",
       .rejected = true,
       .inflight = true,
       .capture = true,
       .running = true,
       .session_active = true,
       .reason = old},
      {.name = "version stored message",
       .version = "too old",
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = "too old"},
      {.name = "xplane detection pending",
       .version = {},
       .xplane_summary = xp_pending,
       .source = "xplane",
       .source_throws = false,
       .detection = "{}",
       .key = "",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = xp},
      {.name = "xplane reload pending",
       .version = {},
       .xplane_summary = R"({"state":"reload_pending"})",
       .source = "xplane",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = xp},
      {.name = "xplane pending on msfs source",
       .version = {},
       .xplane_summary = xp_pending,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "xplane active",
       .version = {},
       .xplane_summary = R"({"state":"active"})",
       .source = "xplane",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "xplane failed",
       .version = {},
       .xplane_summary = R"({"state":"failed"})",
       .source = "xplane",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "xplane form unreadable",
       .version = {},
       .xplane_summary = xp_pending,
       .source = "xplane",
       .source_throws = true,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "msfs duplicate wins over conflict",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = msfs_blocked,
       .key = "",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = dup},
      {.name = "msfs conflict",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = R"({"start_allowed":false,"conflict":1})",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = conflict},
      {.name = "msfs pending",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = R"({"start_allowed":false})",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = pending},
      {.name = "msfs start_allowed none",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = R"({"start_allowed":null,"conflict":true})",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "msfs start_allowed zero",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = R"({"start_allowed":0})",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "msfs check on xplane source",
       .version = {},
       .xplane_summary = nullptr,
       .source = "xplane",
       .source_throws = false,
       .detection = msfs_blocked,
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "msfs form unreadable",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = true,
       .detection = msfs_blocked,
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "no key source at all",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = {},
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = ""},
      {.name = "key blank",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "  ",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = false,
       .reason = missing},
      {.name = "key rejected, before the window's own checks",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = true,
       .inflight = true,
       .capture = true,
       .running = true,
       .session_active = true,
       .reason = kRejectedStart},
      {.name = "dispatch in flight over capture",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = true,
       .capture = true,
       .running = true,
       .session_active = false,
       .reason = std::string(core::START_DISPATCH_INFLIGHT_REASON)},
      {.name = "capture",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = true,
       .running = true,
       .session_active = false,
       .reason = std::string(core::SIMBRIEF_CAPTURE_INFLIGHT_REASON)},
      {.name = "flight running",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = true,
       .session_active = false,
       .reason = std::string(core::FLIGHT_SESSION_RUNNING_REASON)},
      {.name = "session active",
       .version = {},
       .xplane_summary = nullptr,
       .source = "msfs",
       .source_throws = false,
       .detection = "{}",
       .key = "K",
       .rejected = false,
       .inflight = false,
       .capture = false,
       .running = false,
       .session_active = true,
       .reason = std::string(core::FLIGHT_SESSION_RUNNING_REASON)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row, because rejection marks and throttle keys stay in the blocks and the
    // throttle and would leak into the next row.
    GateRig rig;
    rig.window.version_message = row.version;
    // A null pointer leaves the summary without a value, which is a different input from a summary
    // whose state is harmless, such as "active".
    if (row.xplane_summary) rig.window.xplane_summary = test::parse_json(row.xplane_summary);
    rig.window.source = row.source;
    rig.window.source_throws = row.source_throws;
    rig.window.detection = test::parse_json(row.detection);
    // The key goes in before the rejection mark, so the mark is made against this row's key and
    // not the rig's default one.
    rig.window.form = row.key;
    if (row.rejected) rig.reject_key();
    rig.window.inflight = row.inflight;
    rig.window.capture = row.capture;
    rig.window.running = row.running;
    rig.window.active = row.session_active;

    // The button's answer takes in the window's own conditions; the start's own check further down
    // does not.
    const auto [available, reason] = rig.gate._resolve_start_button_availability();
    EXPECT_EQ(reason, row.reason);
    EXPECT_EQ(available, row.reason.empty());
    // The start asks the same checks, without the window's own conditions.
    const std::optional<std::string> start_reason = rig.gate._current_start_block_reason();
    // Rows whose reason is one of these three are expected to give no reason for the start itself.
    // For example, "capture" blocks the button, but the start check returns nothing. The row with
    // a rejected key sets the same flags and still expects the key text from both, since that
    // reason is found first.
    const bool window_condition = row.reason == core::START_DISPATCH_INFLIGHT_REASON ||
                                  row.reason == core::SIMBRIEF_CAPTURE_INFLIGHT_REASON ||
                                  row.reason == core::FLIGHT_SESSION_RUNNING_REASON;
    // No value and an empty string compare alike here, so this line does not tell them apart.
    EXPECT_EQ(start_reason.value_or(""), window_condition ? "" : row.reason);
  }
}

// A lost backend session stops later sends but not a new start, which is how the pilot gets out of
// it. The same calls count the detection requests: none for X-Plane, then one after the source
// changes to MSFS.
TEST(StartGate, LostSessionIsNoStartCheckAndDetectionIsAskedOnlyForMsfs) {
  GateRig rig;
  rig.lose_session();
  rig.window.source = "xplane";
  EXPECT_EQ(rig.gate._current_start_block_reason(), std::nullopt);
  EXPECT_EQ(rig.window.detection_asked, 0);
  rig.window.source = "msfs";
  EXPECT_EQ(rig.gate._current_start_block_reason(), std::nullopt);
  EXPECT_EQ(rig.window.detection_asked, 1);
}

// Three refreshes must give three reports in order. At the third, the build still offers no flight
// start, but the key is empty as well, and the missing key is the reason given. So the build
// condition ranks below the key check.
TEST(StartGate, ControlsAreToldTheAvailabilityAndStayDisabledWithoutAFlightStart) {
  GateRig rig;
  rig.gate._refresh_start_controls();
  rig.window.start_available = false;
  rig.gate._refresh_start_controls();
  rig.window.form = "";
  rig.gate._refresh_start_controls();
  using R = std::pair<bool, std::string>;
  const std::vector<R> expected{R{true, ""}, R{false, std::string(core::START_NOT_AVAILABLE_IN_BUILD_REASON)},
                                R{false, std::string(C::API_KEY_MISSING_GUIDANCE)}};
  EXPECT_EQ(rig.events.rendered, expected);
}

// Covers the other question the gate answers: whether one send to the backend may go. Each refusal
// has a text for the log and a kind, and the kind becomes part of the throttle key.
TEST(StartGate, DispatchRefusalTextsAndKinds) {
  const std::string rejected(C::API_KEY_REJECTED_GUIDANCE), lost(C::BACKEND_SESSION_LOST_GUIDANCE),
      missing(C::API_KEY_MISSING_GUIDANCE);
  struct Row {
    const char* name;
    std::optional<std::string> key;
    bool rejected, lost;
    const char* request_type;
    std::string text;  // empty: the send may go
    // The last part of the throttle key. It does not always match the text: with an empty key and
    // a lost session the text is about the missing key, while the kind is "stale".
    const char* kind;
  };
  // The order here is missing key, rejected key, lost session. A lost session refuses telemetry,
  // finish and evidence but lets "start" through, because a new start replaces the lost session.
  // The request type is put into the text, as in "Blocked finish send".
  const Row rows[] = {
      {.name = "clear",
       .key = "K",
       .rejected = false,
       .lost = false,
       .request_type = "telemetry",
       .text = "",
       .kind = ""},
      {.name = "no key source, no block",
       .key = {},
       .rejected = false,
       .lost = false,
       .request_type = "finish",
       .text = "",
       .kind = ""},
      {.name = "missing key, any request",
       .key = " ",
       .rejected = false,
       .lost = false,
       .request_type = "start",
       .text = missing,
       .kind = "missing"},
      {.name = "missing key with a lost session",
       .key = "",
       .rejected = false,
       .lost = true,
       .request_type = "telemetry",
       .text = missing,
       .kind = "stale"},
      {.name = "rejected key",
       .key = "K",
       .rejected = true,
       .lost = false,
       .request_type = "start",
       .text = rejected + " Blocked start send until the API key is updated and applied.",
       .kind = "invalid"},
      {.name = "rejected key wins over a lost session",
       .key = "K",
       .rejected = true,
       .lost = true,
       .request_type = "finish",
       .text = rejected + " Blocked finish send until the API key is updated and applied.",
       .kind = "invalid"},
      {.name = "lost session, finish",
       .key = "K",
       .rejected = false,
       .lost = true,
       .request_type = "finish",
       .text = lost + " Blocked finish send until you stop and start a new flight session.",
       .kind = "stale"},
      {.name = "lost session, evidence",
       .key = "K",
       .rejected = false,
       .lost = true,
       .request_type = "evidence",
       .text = lost + " Blocked evidence send until you stop and start a new flight session.",
       .kind = "stale"},
      {.name = "lost session, telemetry",
       .key = "K",
       .rejected = false,
       .lost = true,
       .request_type = "telemetry",
       .text = lost + " Blocked telemetry send until you stop and start a new flight session.",
       .kind = "stale"},
      {.name = "lost session does not refuse a start",
       .key = "K",
       .rejected = false,
       .lost = true,
       .request_type = "start",
       .text = "",
       .kind = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GateRig rig;
    rig.window.form = row.key;
    if (row.rejected) rig.reject_key();
    if (row.lost) rig.lose_session();
    // Setting the marks may write to the same log, so it is emptied here and what follows belongs
    // to the refusal alone.
    rig.window.log.clear();
    // Taken after the marks for the same reason: only the difference caused by the call below is
    // compared.
    const int refreshed = rig.events.sidebar_refreshes;

    const auto text = rig.gate._should_block_backend_dispatch(row.request_type, "/ep");
    EXPECT_EQ(text.value_or(""), row.text);
    // A send that may go has to leave no trace, neither a log line nor a sidebar refresh.
    if (row.text.empty()) {
      EXPECT_TRUE(rig.window.log.empty());
      EXPECT_EQ(rig.events.sidebar_refreshes, refreshed);
      continue;
    }
    EXPECT_EQ(rig.window.log, std::vector<std::string>{row.text});
    EXPECT_EQ(rig.events.sidebar_refreshes, refreshed + 1);
    // The line went out under its kind's key, so that key is now held back.
    EXPECT_FALSE(rig.throttle.should_emit(
        std::string("backend_dispatch_blocked:") + row.request_type + ":/ep:" + row.kind, 30.0));
  }
}

// Only the log line is throttled. The refusal and the sidebar refresh must happen on each attempt,
// or a send could slip through while its message is held back.
TEST(StartGate, RefusalLogsOncePerKeyWithinTheIntervalButRefusesAndRefreshesEveryTime) {
  GateRig rig;
  rig.lose_session();
  rig.window.log.clear();
  const int refreshed = rig.events.sidebar_refreshes;
  EXPECT_TRUE(rig.gate._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point"));
  // At 110 the telemetry line is 10 seconds old, so the second refusal adds nothing to the log.
  rig.now += 10.0;
  EXPECT_TRUE(rig.gate._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point"));
  EXPECT_EQ(rig.window.log.size(), 1u);
  // Another request type and endpoint make another key, so this line goes out although the
  // telemetry one is held back.
  EXPECT_TRUE(rig.gate._should_block_backend_dispatch("evidence", "/api/flyvane/v2/flight-evidence"));
  EXPECT_EQ(rig.window.log.size(), 2u);
  // The clock reaches 135. That is 35 seconds after the telemetry line went out but only 25 after
  // the attempt that was held back, so a held-back attempt must not start the interval again.
  rig.now += 25.0;
  EXPECT_TRUE(rig.gate._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point"));
  EXPECT_EQ(rig.window.log.size(), 3u);
  // Four refusals, four refreshes, against three log lines.
  EXPECT_EQ(rig.events.sidebar_refreshes, refreshed + 4);
}

}  // namespace
}  // namespace flyvane_v2::launcher
