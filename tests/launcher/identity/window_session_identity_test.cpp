#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

constexpr std::string_view kInitialStatus =
    "Detected aircraft: Unknown\nEffective profile: default\nProfile state: Provisional\n"
    "Identity source: Provisional start\nSimBrief: Not attached";

struct IdentityWindow {
  Json detection = Json::object();
  std::optional<Json> tracker;
  std::optional<std::string> source_key;
  bool source_key_throws = false;
  int observed = 0;
  std::vector<std::string> log;
  std::vector<std::string> status;
  std::vector<Json> beacon;
  Json landing;

  // The identity's view of this window; the window outlives the identity.
  WindowSessionIdentityContext context() {
    return WindowSessionIdentityContext{
        .collect_settings =
            [] {
              core::LauncherSettings s;
              s.sim_mode = "auto";
              return s;
            },
        .aircraft_detection_summary =
            [this](const core::LauncherSettings&, const core::ListenerPayload&) {
              ++observed;
              return detection;
            },
        .detection_tracker_summary = [this] { return tracker; },
        .current_source_key = [this](const core::LauncherSettings&) -> std::optional<std::string> {
          if (source_key_throws) throw std::runtime_error("no source");
          return source_key;
        },
        .append_log = [this](std::string_view line) { log.emplace_back(line); },
        .set_identity_status_text = [this](std::string_view text) { status.emplace_back(text); },
        .beacon_rule_diagnostics = [this]() -> const std::vector<Json>& { return beacon; },
        .last_terminal_landing_evidence = [this] { return landing; },
    };
  }
};

core::LauncherSettings start_settings(std::string sim_mode = "auto") {
  core::LauncherSettings s;
  s.sim_mode = std::move(sim_mode);
  s.dep = "eddf";
  s.arr = "lowi";
  s.aircraft = "a320";
  return s;
}

iso_time::WallClock fixed_clock() {
  return [] { return iso_time::from_unix_seconds(1700000000.0); };
}

TEST(SessionIdentityStatusText, LinesFollowTheIdentityAndAttachment) {
  struct Case {
    const char* identity;
    const char* label;
    const char* source;
  };
  const std::vector<Case> cases{
      {R"({})", "Unknown", "Provisional start"},
      {R"({"aircraft_title": "", "raw_aircraft_title": "Raw", "aircraft_icao": "A20N"})", "Raw", "Provisional start"},
      {R"({"aircraft_icao": "B738", "source": "xplane"})", "B738", "X-Plane"},
      {R"({"aircraft": "C172", "simulator": "MSFS"})", "C172", "MSFS"},
      {R"({"source": "unknown"})", "Unknown", "Provisional start"},
      {R"({"source": "simulator_identity"})", "Unknown", "Simulator Identity"},
      {R"({"source": "ms_FS2020 live"})", "Unknown", "Ms Fs2020 Live"},
      // The ToLiSs substitution replaces any title; the type code is trimmed and upper-cased.
      {R"({"effective_profile": "toliss", "aircraft_title": "Airbus", "aircraft_icao": " a20n "})", "ToLiSs A20N",
       "Provisional start"},
      {R"({"effective_profile": "toliss", "aircraft_title": "Airbus", "aircraft_icao": "A333"})", "Airbus",
       "Provisional start"},
      {R"({"effective_profile": "", "detected_profile": "TOLISS_A339", "aircraft": "a339"})", "ToLiSs A339",
       "Provisional start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    const Json identity = parse_json(c.identity);
    EXPECT_EQ(session_identity_aircraft_label(identity), c.label);
    EXPECT_EQ(session_identity_source_label(identity), c.source);
  }
  EXPECT_EQ(session_identity_status_text(Json::object(), parse_json(R"({"attached": false})")), kInitialStatus);
  EXPECT_EQ(session_identity_status_text(
                parse_json(R"({"effective_profile": "", "detected_profile": "toliss_a339", "aircraft_icao": "A339",
                               "profile_lock_committed": true, "source": "xplane"})"),
                parse_json(R"({"attached": true})")),
            "Detected aircraft: ToLiSs A339\nEffective profile: default\nProfile state: Committed\n"
            "Identity source: X-Plane\nSimBrief: Attached");
}

TEST(WindowSessionIdentity, BeginTakesTheSimulatorHintAndTheLookupMatchesTheSessionId) {
  struct Case {
    const char* detected_simulator;
    std::optional<std::string> source_key;
    bool throws;
    const char* mode;
    const char* simulator;
  };
  const std::vector<Case> cases{
      {"", "xplane", false, "auto", "xplane"},
      {"msfs", "xplane", false, "auto", "msfs"},
      {"", std::nullopt, true, "msfs", "msfs"},  // a failing source key falls back to the mode
      {"", std::nullopt, true, "auto", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.simulator);
    IdentityWindow window;
    window.detection = Json::object({{"simulator", c.detected_simulator}});
    window.source_key = c.source_key;
    window.source_key_throws = c.throws;
    WindowSessionIdentity identity(window.context(), fixed_clock());
    core::CanonicalSessionMetadata& metadata =
        identity._begin_canonical_session_metadata("123", "flt-1", start_settings(c.mode), Json());
    EXPECT_EQ(metadata.aircraft_identity()["simulator"], c.simulator);
    EXPECT_EQ(metadata.departure_icao, "EDDF");
    EXPECT_EQ(window.observed, 1);
    ASSERT_EQ(window.status.size(), 1u);
    EXPECT_EQ(identity._active_canonical_session_metadata("123"), &metadata);
    EXPECT_EQ(identity._active_canonical_session_metadata(), &metadata);
    EXPECT_EQ(identity._active_canonical_session_metadata("124"), nullptr);
  }
}

TEST(WindowSessionIdentity, TheCanonicalViewIsTheRunningSessionsOnly) {
  IdentityWindow window;
  window.detection = Json::object({{"aircraft_icao", "A20N"}});
  WindowSessionIdentity identity(window.context(), fixed_clock());
  EXPECT_FALSE(identity.canonical_session_view());

  identity._begin_canonical_session_metadata("s1", "flt-1", start_settings(), Json::object({{"attached", true}}));
  const std::optional<core::CanonicalSessionView> view = identity.canonical_session_view("s1");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->session_id, "s1");
  EXPECT_EQ(view->arrival_icao, "LOWI");
  EXPECT_EQ(view->aircraft_identity["aircraft_icao"], "A20N");
  EXPECT_EQ(view->simbrief_snapshot, Json::object({{"attached", true}}));
  EXPECT_TRUE(identity.canonical_session_view());
  EXPECT_FALSE(identity.canonical_session_view("s2"));
}

TEST(WindowSessionIdentity, ReconcileReplacesOnlyAProvisionalIdentityThatChanged) {
  IdentityWindow window;
  WindowSessionIdentity identity(window.context(), fixed_clock());
  // No session: nothing is asked, nothing written.
  EXPECT_FALSE(identity._reconcile_active_session_identity());
  EXPECT_FALSE(identity._commit_active_session_identity("movement:taxi"));
  EXPECT_EQ(window.observed, 0);
  EXPECT_TRUE(window.log.empty() && window.status.empty());

  window.source_key = "xplane";
  identity._begin_canonical_session_metadata("s1", "flt-1", start_settings(), Json());
  window.status.clear();

  // Without a tracker the payload is observed even when observation is not asked for.
  EXPECT_FALSE(identity._reconcile_active_session_identity(nullptr, nullptr, false));
  EXPECT_EQ(window.observed, 2);
  EXPECT_TRUE(window.log.empty() && window.status.empty());

  // With a tracker the per-sample form reads its summary and observes nothing.
  window.tracker = parse_json(R"({"detected_profile": "toliss", "effective_profile": "toliss",
                                  "aircraft_icao": "a20n", "aircraft_title": "ToLiSs A321neo"})");
  EXPECT_TRUE(identity._reconcile_active_session_identity(nullptr, nullptr, false));
  EXPECT_EQ(window.observed, 2);
  ASSERT_EQ(window.log.size(), 1u);
  EXPECT_EQ(window.log[0],
            "Session aircraft identity reconciled: aircraft=A20N detected=toliss effective=toliss state=provisional.");
  ASSERT_EQ(window.status.size(), 1u);
  EXPECT_EQ(window.status[0], "Detected aircraft: ToLiSs A20N\nEffective profile: toliss\nProfile state: Provisional\n"
                              "Identity source: X-Plane\nSimBrief: Not attached");
  // The same detection again changes nothing.
  EXPECT_FALSE(identity._reconcile_active_session_identity(nullptr, nullptr, false));
  EXPECT_EQ(window.log.size(), 1u);
  EXPECT_EQ(window.status.size(), 1u);

  // An error of the source key passes on and leaves the identity as it was.
  window.tracker = parse_json(R"({"aircraft_icao": "B738"})");
  window.source_key_throws = true;
  EXPECT_THROW(identity._reconcile_active_session_identity(nullptr, nullptr, false), std::runtime_error);
  EXPECT_EQ(identity._active_canonical_session_metadata()->aircraft_identity()["aircraft_icao"], "A20N");
  window.source_key_throws = false;

  // Commit once; afterwards a different aircraft is only recorded in the history.
  EXPECT_TRUE(identity._commit_active_session_identity("movement:taxi"));
  EXPECT_EQ(window.status.size(), 2u);
  EXPECT_NE(window.status.back().find("Profile state: Committed"), std::string::npos);
  EXPECT_FALSE(identity._commit_active_session_identity("movement:taxi"));
  EXPECT_FALSE(identity._reconcile_active_session_identity(nullptr, nullptr, false));
  EXPECT_EQ(window.log.size(), 1u);
  EXPECT_EQ(window.status.size(), 2u);
  const Json history = identity._active_canonical_session_metadata()->history();
  EXPECT_EQ(history.back()["event"], "ignored_after_commit");
}

TEST(WindowSessionIdentity, OutboundSummariesAreBoundedAndLogged) {
  IdentityWindow window;
  WindowSessionIdentity identity(window.context(), fixed_clock());
  EXPECT_EQ(compact_text(identity._record_outbound_metadata_summary("start")), "{}");
  EXPECT_TRUE(window.log.empty());

  core::LauncherSettings settings = start_settings();
  settings.aircraft = "";
  identity._begin_canonical_session_metadata("s1", "flt-1", settings, Json());
  for (int i = 1; i <= 17; ++i) (void)identity._record_outbound_metadata_summary("stage-" + std::to_string(i));
  const std::vector<Json>& kept = identity.outbound_metadata_summaries();
  ASSERT_EQ(kept.size(), WindowSessionIdentity::OUTBOUND_SUMMARY_MAX);
  EXPECT_EQ(kept.front()["stage"], "stage-2");
  EXPECT_EQ(kept.back()["stage"], "stage-17");
  // The aircraft is empty and the profile the configured "default"; nothing attached.
  EXPECT_EQ(window.log.back(), "Outbound session metadata: stage=stage-17 route=EDDF->LOWI aircraft=- profile=default "
                               "sim=unknown simbrief_attached=False.");

  // A new begin replaces the list.
  identity._begin_canonical_session_metadata("s2", "flt-2", settings, Json());
  EXPECT_TRUE(identity.outbound_metadata_summaries().empty());
}

TEST(WindowSessionIdentity, ArchiveKeepsIndependentCopiesAndEndsTheSession) {
  IdentityWindow window;
  WindowSessionIdentity identity(window.context(), fixed_clock());
  // Without a session nothing is archived, but the status is refreshed.
  identity._archive_active_session_metadata();
  EXPECT_FALSE(identity.last_completed_session_metadata().has_value());
  ASSERT_EQ(window.status.size(), 1u);
  EXPECT_EQ(window.status[0], kInitialStatus);

  for (int i = 0; i < 70; ++i) window.beacon.push_back(Json::object({{"seq", i}}));
  window.beacon[10] = "not a mapping";
  window.beacon[69] = nullptr;
  window.landing = parse_json(R"({"touchdown": {"rate_fpm": -120}})");
  identity._begin_canonical_session_metadata("s1", "flt-1", start_settings(), Json());
  (void)identity._record_outbound_metadata_summary("start");
  identity._archive_active_session_metadata();

  EXPECT_EQ(identity._active_canonical_session_metadata(), nullptr);
  ASSERT_TRUE(identity.last_completed_session_metadata().has_value());
  const Json& archived = *identity.last_completed_session_metadata();
  EXPECT_EQ(test::keys_of(archived),
            (std::vector<std::string>{"schema", "session_id", "flight_id", "created_at_utc", "route",
                                      "session_aircraft_identity", "session_identity_history",
                                      "session_simbrief_attachment", "outbound_metadata_summary",
                                      "beacon_rule_evidence", "terminal_landing_evidence"}));
  EXPECT_EQ(archived["outbound_metadata_summary"].size(), 1u);
  ASSERT_EQ(archived["beacon_rule_evidence"].size(), 62u);
  EXPECT_EQ(archived["beacon_rule_evidence"][0]["seq"], 6);
  EXPECT_EQ(compact_text(archived["terminal_landing_evidence"]), R"({"touchdown":{"rate_fpm":-120}})");
  window.beacon[6]["seq"] = 999;
  EXPECT_EQ(archived["beacon_rule_evidence"][0]["seq"], 6);
  EXPECT_EQ(window.status.back(), kInitialStatus);

  // A later archive without a session keeps the archived metadata.
  identity._archive_active_session_metadata();
  EXPECT_EQ((*identity.last_completed_session_metadata())["session_id"], "s1");
}

TEST(WindowSessionIdentity, CanonicalSampleCarriesTheSessionSimulatorAndRoute) {
  struct Case {
    const char* identity_simulator;
    const char* arrival;
    const char* expected_sim;
  };
  const std::vector<Case> cases{{"xplane", "lowi", "xplane"}, {"  Unknown ", "lowi", "msfs"}, {"", "", "msfs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity_simulator);
    IdentityWindow window;
    WindowSessionIdentity identity(window.context(), fixed_clock());
    auto sample = std::make_shared<core::TelemetrySample>("msfs", 100.0);
    sample->departure_icao = "KSEA";
    sample->arrival_icao = "KPDX";
    EXPECT_EQ(identity._canonical_outbound_telemetry_sample(sample, "s1"), sample);

    core::LauncherSettings settings = start_settings();
    settings.arr = c.arrival;
    window.detection = Json::object({{"simulator", c.identity_simulator}});
    identity._begin_canonical_session_metadata("s1", "flt-1", settings, Json());
    // The metadata normalises its simulator; a placeholder there keeps the sample's.
    EXPECT_EQ(identity._canonical_outbound_telemetry_sample(sample, "other"), sample);
    const auto outbound = identity._canonical_outbound_telemetry_sample(sample, "s1");
    ASSERT_NE(outbound, sample);
    EXPECT_EQ(outbound->sim, c.expected_sim);
    EXPECT_EQ(outbound->departure_icao, "EDDF");
    EXPECT_EQ(outbound->arrival_icao, *c.arrival ? std::optional<std::string>("LOWI") : std::nullopt);
    EXPECT_EQ(sample->sim, "msfs");
    EXPECT_EQ(sample->arrival_icao, "KPDX");
  }
}

TEST(PublicFlightId, OnlyPositiveIntegersFromAMappingResponseAreIds) {
  struct Case {
    const char* response;  // the transport response, or "" for none
    std::optional<std::string> id;
  };
  const std::vector<Case> cases{
      {"", std::nullopt},
      {R"([42])", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"flight_id": null})", std::nullopt},
      {R"({"flight_id": 42})", "42"},
      {R"({"flight_id": "42"})", "42"},
      {R"({"flight_id": " 0042 "})", "42"},
      {R"({"flight_id": "+7"})", "7"},
      {R"({"flight_id": 0})", std::nullopt},
      {R"({"flight_id": -7})", std::nullopt},
      {R"({"flight_id": "0"})", std::nullopt},
      {R"({"flight_id": 42.5})", std::nullopt},
      {R"({"flight_id": 42.0})", std::nullopt},
      {R"({"flight_id": "42.5"})", std::nullopt},
      {R"({"flight_id": true})", std::nullopt},
      {R"({"flight_id": "flt-20240101-abc"})", std::nullopt},
      {R"({"flight_id": "99999999999999999999999"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    integrations::BackendDispatchResult result;
    if (*c.response) result.transport_response = parse_json(c.response);
    EXPECT_EQ(extract_backend_public_flight_id(result), c.id);
    Json mapping_form = Json::object();
    if (*c.response) mapping_form["transport_response"] = parse_json(c.response);
    EXPECT_EQ(extract_backend_public_flight_id(mapping_form), c.id);
  }
  integrations::BackendDispatchResult listed;
  listed.transport_response = parse_json(R"([1])");
  EXPECT_EQ(compact_text(core::backend_response_mapping(listed)), "{}");
  EXPECT_EQ(compact_text(core::backend_response_mapping(parse_json(R"({"transport_response": {"status": "ok"}})"))),
            R"({"status":"ok"})");
}

struct CountingRecorder final : PublicFlightIdRecorder {
  std::vector<std::int64_t> updates;
  void metadata_update_flight_id(std::int64_t flight_id) override { updates.push_back(flight_id); }
};

TEST(PublicFlightId, AdoptionReplacesTheSessionFlightIdAndReachesEachRecorderOnce) {
  core::SessionTelemetryRuntimeState runtime;
  runtime.adopt_flight_id("flt-20240101-abc");
  EXPECT_EQ(current_public_flight_id(runtime), std::nullopt);

  CountingRecorder shared;
  CountingRecorder other;
  adopt_public_flight_id("42", runtime, {&shared, nullptr, &shared, &other});
  EXPECT_EQ(runtime.identity().current_flight_id, "42");
  EXPECT_EQ(current_public_flight_id(runtime), "42");
  EXPECT_EQ(shared.updates, std::vector<std::int64_t>{42});
  EXPECT_EQ(other.updates, std::vector<std::int64_t>{42});
  adopt_public_flight_id("43", runtime, {nullptr, nullptr});
  EXPECT_EQ(runtime.identity().current_flight_id, "43");
  EXPECT_EQ(shared.updates.size(), 1u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
