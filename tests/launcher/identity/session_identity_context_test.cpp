#include "flyvane_v2/launcher/identity/session_identity_context.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

struct ContextWindow {
  core::LauncherSettings form;
  const core::CanonicalSessionMetadata* metadata = nullptr;
  bool tracker = false;
  int window_state_asked = 0;  // sources asked only without metadata
  Json simbrief;
  std::optional<std::vector<Json>> history;

  // The context's view of this window; the window outlives each build.
  SessionContextSources sources() {
    return SessionContextSources{
        .collect_settings = [this] { return form; },
        .active_canonical_session_metadata =
            [this](std::string_view session_id) -> const core::CanonicalSessionMetadata* {
              return metadata != nullptr && metadata->session_id == session_id ? metadata : nullptr;
            },
        .has_detection_tracker = [this] { return tracker; },
        .effective_active_profile_name =
            [this](const core::LauncherSettings&) -> std::string {
              ++window_state_asked;
              return "resolved";
            },
        .active_listener_latest_payload = [this]() -> std::shared_ptr<const Json> {
          ++window_state_asked;
          return nullptr;
        },
        .aircraft_identity_metadata =
            [this](const core::LauncherSettings&, const Json*, std::string_view runtime_profile) {
              ++window_state_asked;
              return Json::object({{"effective_profile", runtime_profile}, {"status", "ok"}, {"start_allowed", true}});
            },
        .resolve_simbrief_payload_for_context =
            [this](const core::LauncherSettings&, const core::TelemetrySample*) {
              ++window_state_asked;
              return simbrief;
            },
        .sensor_capability_summary_metadata =
            [](const core::LauncherSettings&, const Json&, std::string_view runtime_profile) {
              return Json::object({{"profile", runtime_profile}});
            },
        .runtime_mode = [] { return std::string("desktop_shell"); },
        .client_version = [] { return std::string("flyvane_v2.desktop.2.4.147"); },
        .detected_phase = [] { return std::string("taxi"); },
        .live_score_total = []() -> std::optional<double> { return 97.5; },
        .live_score_last_event = []() -> std::optional<Json> { return std::nullopt; },
        .live_score_history = [this]() -> const std::vector<Json>* { return history ? &*history : nullptr; },
        .now_unix_seconds = [] { return 1700000000.0; },
    };
  }
};

TEST(SessionContext, RunningSessionMetadataGivesRouteAircraftAndAttachment) {
  core::CanonicalSessionMetadataInit init;
  init.session_id = "sess-1";
  init.flight_id = "flt-1";
  init.departure_icao = "eddf";
  init.arrival_icao = "lowi";
  init.aircraft = "A320";
  init.simulator = "xplane";
  init.detection = parse_json(R"({"effective_profile": "toliss", "aircraft_icao": "a20n", "confidence": "high"})");
  init.simbrief_snapshot = parse_json(R"({"status": "linked", "attached": true, "identity_match": true,
      "active_session_snapshot_present": true, "session_id": "sess-1", "callsign": "  ",
      "flight_number": " DLH123 "})");
  const core::CanonicalSessionMetadata metadata(std::move(init));

  ContextWindow window;
  window.metadata = &metadata;
  window.form.dep = "KSEA";  // typed after Start: not the session's route
  window.form.flight_mode = "training";
  window.history.emplace();
  for (int i = 0; i < 12; ++i) window.history->push_back(Json::object({{"seq", i}}));
  (*window.history)[5] = "not a mapping";

  const core::FlightSessionContext context = build_session_context(window.sources(), "sess-1", "flt-1", nullptr);
  EXPECT_EQ(window.window_state_asked, 0);
  EXPECT_EQ(context.departure_icao, "EDDF");
  EXPECT_EQ(context.arrival_icao, "LOWI");
  EXPECT_EQ(context.aircraft, "A20N");
  EXPECT_EQ(context.profile_name, "toliss");
  EXPECT_EQ(context.sim, "xplane");
  EXPECT_EQ(context.callsign, "DLH123");
  EXPECT_EQ(context.timestamp, 1700000000.0);
  EXPECT_EQ(context.client_version, "flyvane_v2.desktop.2.4.147");

  const Json& meta = context.metadata;
  EXPECT_EQ(test::keys_of(meta),
            (std::vector<std::string>{"runtime_mode", "phase", "flight_mode", "mode", "simbrief",
                                      "session_simbrief_attachment", "aircraft_identity", "session_aircraft_identity",
                                      "aircraft_detection", "sensor_capabilities", "score_total", "score_event",
                                      "score_events"}));
  EXPECT_EQ(meta["flight_mode"], "training");
  EXPECT_EQ(meta["mode"], "training");
  EXPECT_EQ(meta["session_simbrief_attachment"]["attached"], true);
  EXPECT_EQ(meta["aircraft_identity"], metadata.aircraft_identity());
  EXPECT_EQ(compact_text(meta["aircraft_detection"]),
            R"({"configured_profile":"default","detected_profile":null,"effective_profile":"toliss",)"
            R"("confidence":"high","reason":null,"identity_fingerprint":null,"session_locked":null,)"
            R"("identity_profile":null,"runtime_hint_profile":null,"reconciled_profile":null,)"
            R"("identity_generation":1,"aircraft_loaded_event_seq":null,"identity_fresh":null,)"
            R"("identity_refresh_state":null,"status":null,"conflict":null,"start_allowed":null})");
  EXPECT_EQ(compact_text(meta["sensor_capabilities"]), R"({"profile":"toliss"})");
  EXPECT_EQ(meta["score_total"], 97.5);
  EXPECT_TRUE(meta["score_event"].is_null());
  ASSERT_EQ(meta["score_events"].size(), 9u);
  EXPECT_EQ(meta["score_events"][0]["seq"], 2);

  // Another session's id does not read this metadata.
  (void)build_session_context(window.sources(), "sess-2", "flt-2", nullptr);
  EXPECT_GT(window.window_state_asked, 0);
}

TEST(SessionContext, WithoutMetadataTheFormTheSampleAndTheWindowAnswer) {
  struct Case {
    const char* name;
    const char* sim_mode;
    bool tracker;
    bool with_sample;
    const char* profile;
    const char* sim;
    std::optional<std::string> departure;
  };
  const std::vector<Case> cases{
      {.name = "auto, no sample",
       .sim_mode = "auto",
       .tracker = false,
       .with_sample = false,
       .profile = "resolved",
       .sim = "auto",
       .departure = std::nullopt},
      {.name = "x-plane mode",
       .sim_mode = "xplane",
       .tracker = false,
       .with_sample = true,
       .profile = "zibo",
       .sim = "msfs",
       .departure = "KSEA"},
      {.name = "x-plane mode with a tracker",
       .sim_mode = "xplane",
       .tracker = true,
       .with_sample = false,
       .profile = "resolved",
       .sim = "xplane",
       .departure = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextWindow window;
    window.tracker = c.tracker;
    window.form.sim_mode = c.sim_mode;
    window.form.xplane_profile = "zibo";
    window.form.dep = "   ";  // blanks: no departure from the form
    window.form.arr = " lowi ";
    window.form.aircraft = "";
    window.simbrief = parse_json(R"({"callsign": " ", "flight_number": " "})");
    core::TelemetrySample sample("msfs", 123.5);
    sample.departure_icao = "KSEA";
    const core::FlightSessionContext context =
        build_session_context(window.sources(), "sess-1", "flt-1", c.with_sample ? &sample : nullptr);
    EXPECT_EQ(context.profile_name, c.profile);
    EXPECT_EQ(context.sim, c.sim);
    EXPECT_EQ(context.departure_icao, c.departure);
    EXPECT_EQ(context.arrival_icao, "LOWI");
    EXPECT_EQ(context.aircraft, std::nullopt);
    EXPECT_EQ(context.callsign, std::nullopt);
    EXPECT_EQ(context.timestamp, c.with_sample ? 123.5 : 1700000000.0);
    EXPECT_EQ(context.metadata["aircraft_identity"]["effective_profile"], c.profile);
    EXPECT_EQ(context.metadata["aircraft_detection"]["status"], "ok");
    EXPECT_EQ(compact_text(context.metadata["score_events"]), "[]");  // the window keeps no history
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
