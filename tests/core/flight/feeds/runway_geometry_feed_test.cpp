/*
 * Checks how the runway geometry feed turns a sample, a payload and the session around them into
 * observations and post-landing requests for a collector. Profile, arrival airport and connector
 * data each come from a ranked list of sources, and the tests change the sources step by step to
 * show the ranking. The fixture owns the settings, session, metadata and plan, and hands them over
 * as a context. The control sender is tested apart, including requests made while its callback is
 * being swapped.
 */
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::parse_json;

// Keeps a copy of what it is given, in order of arrival, and ignores the transport and the end of
// the session. The recorded switch values show whether a call touched the switch at all.
class RecordingCollector final : public core::RunwayGeometryCollector {
 public:
  std::vector<bool> enabled;
  std::vector<core::RunwayGeometryObservation> observations;
  std::vector<core::RunwayGeometryPostLandingRequest> requests;
  void set_enabled(bool on) override { enabled.push_back(on); }
  void observe(const core::RunwayGeometryObservation& observation) override { observations.push_back(observation); }
  void request_post_landing(const core::RunwayGeometryPostLandingRequest& request) override {
    requests.push_back(request);
  }
  void set_transport(std::shared_ptr<core::DiagnosticTransport>) override {}
  void end_session() override {}
  [[nodiscard]] core::RunwayGeometryReadings readings() const override { return {}; }
};

struct RunwayFixture : ::testing::Test {
  core::LauncherSettings settings = core::LauncherSettings{}.normalized();
  core::SessionTelemetryRuntimeState runtime;
  std::optional<core::CanonicalSessionView> metadata;
  std::optional<Json> simbrief;
  std::shared_ptr<core::RunwayControlSender> sender = std::make_shared<core::RunwayControlSender>();
  RecordingCollector collector;

  core::RunwayFeedContext context() {
    // Built afresh on each call, so a test can change the settings, metadata or plan between two
    // calls. The metadata and plan pointers are null while their optional is empty and otherwise
    // point into the fixture, so a context should not be kept across a reset of either.
    return core::RunwayFeedContext{
        settings, &runtime, "2.4.0", metadata ? &*metadata : nullptr, simbrief ? &*simbrief : nullptr, sender, "msfs"};
  }
  static core::TelemetrySample sample_of(const char* sim, std::optional<std::string> profile,
                                         std::optional<std::int64_t> generation) {
    core::TelemetrySample sample(sim, 1.0);
    sample.aircraft_profile = std::move(profile);
    sample.profile_generation = generation;
    return sample;
  }
  core::CanonicalSessionView session_metadata(std::string session_id, const char* identity) {
    return core::CanonicalSessionView{parse_json(identity), Json::object(), std::move(session_id)};
  }
};

TEST_F(RunwayFixture, ProfileBindingFollowsSampleSessionAndSettings) {
  runtime.activate("sess-1");
  settings.msfs_profile = "fenix";
  settings.xplane_profile = "ff777";
  struct Case {
    const char* sim;
    std::optional<std::string> profile;
    std::optional<std::int64_t> generation;
    const char* identity;  // of the running session
    std::pair<std::string, std::string> expected;
  };
  // The pair is the profile and how far it can be relied on. MSFS without a sample profile takes
  // the configured one with an empty qualifier. For X-Plane a named sample profile has to agree
  // with the session: zibo against toliss yields "default" and a conflict, not either name. A
  // sample saying "default" leaves the choice to the session, and with both empty the settings
  // answer. A missing or negative generation voids even a named profile.
  const Case cases[] = {
      {"msfs", std::nullopt, 1, "{}", {"fenix", ""}},
      {"xplane", "zibo", 3, R"({"effective_profile":"zibo"})", {"zibo", "sample_profile"}},
      {"xplane", "default", 0, R"({"effective_profile":"toliss"})", {"toliss", "owned_session_profile"}},
      {"xplane", "zibo", 1, R"({"effective_profile":"toliss"})", {"default", "profile_conflict"}},
      {"xplane", "", 1, R"({"effective_profile":""})", {"ff777", "settings_unqualified"}},
      {"xplane", "zibo", std::nullopt, "{}", {"default", "generation_unavailable"}},
      {"xplane", "zibo", -1, "{}", {"default", "generation_unavailable"}},
  };
  for (const Case& c : cases) {
    metadata = session_metadata("sess-1", c.identity);
    EXPECT_EQ(runway_geometry_profile_binding(sample_of(c.sim, c.profile, c.generation), context(), c.sim), c.expected)
        << c.sim << " " << c.identity;
  }
  // Metadata of an older session is not the session's.
  metadata = session_metadata("sess-0", R"({"effective_profile":"toliss"})");
  // The metadata belongs to sess-0 while sess-1 is running, so its toliss is passed over and the
  // configured ff777 is used.
  EXPECT_EQ(runway_geometry_profile_binding(sample_of("xplane", "default", 2), context(), "xplane"),
            (std::pair<std::string, std::string>{"ff777", "settings_unqualified"}));
}

TEST_F(RunwayFixture, IcaoCodesAreCleanedBeforeTheirLengthTest) {
  // Cleaning upper-cases the text and drops spaces and punctuation, so "k-jfk" has five characters
  // before and an acceptable four after. Two and nine letters are refused, and so are XXXX and
  // YYYY in spite of their fitting length. A refusal is an empty string, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {R"(" eddf ")", "EDDF"}, {R"("k-jfk")", "KJFK"}, {R"("ed")", ""},       {R"("ABCDEFGHI")", ""},
      {R"("xxxx")", ""},       {R"("YYYY")", ""},      {"null", ""},          {R"("lfpg.")", "LFPG"},
  };
  for (const auto& [raw, expected] : cases)
    EXPECT_EQ(core::normalize_runway_geometry_icao(parse_json(raw)), expected) << raw;
}

TEST_F(RunwayFixture, ArrivalPrefersTheSessionsRecordedArrivalThenSettingsSimBriefAndSample) {
  core::TelemetrySample sample = sample_of("msfs", std::nullopt, 1);
  sample.arrival_icao = "lowi";
  // No session, an empty arrival field and no plan: the sample decides.
  EXPECT_EQ(resolve_runway_geometry_arrival_icao(context(), sample), "LOWI");
  // Two letters do not make a code, so the last source fails as well and the result is absent, not
  // an empty string.
  sample.arrival_icao = "zz";
  EXPECT_EQ(resolve_runway_geometry_arrival_icao(context(), sample), std::nullopt);

  // A plan attached to this session counts; "attached" as text does not.
  runtime.activate("sess-1");
  simbrief = parse_json(R"({"attached":"true","session_id":"sess-1","arrival_icao":"EGLL"})");
  EXPECT_EQ(resolve_runway_geometry_arrival_icao(context(), sample), std::nullopt);
  // The session id is compared without its padding. From here on each step adds a stronger source
  // and leaves the weaker ones in place, so EGLL, LSZH and EDDM show the ranking itself.
  simbrief = parse_json(R"({"attached":true,"session_id":" sess-1 ","arrival_icao":"EGLL"})");
  EXPECT_EQ(resolve_runway_geometry_arrival_icao(context(), sample), "EGLL");
  settings.arr = "LSZH";
  EXPECT_EQ(resolve_runway_geometry_arrival_icao(context(), sample), "LSZH");
  // The arrival recorded at session start wins over a later edit of the field.
  metadata = session_metadata("sess-1", "{}");
  metadata->arrival_icao = "EDDM";
  EXPECT_EQ(resolve_runway_geometry_arrival_icao(context(), sample), "EDDM");
}

TEST_F(RunwayFixture, ObservationTellsTheCollectorWhatTheSampleAndPayloadSay) {
  runtime.activate("sess-1", "F1");
  settings.diagnostic_telemetry_enabled = false;
  const Json payload = parse_json(R"({"TITLE":"","aircraft_title":"PMDG 737","source_generation":4,
      "connector_identity":{"kind":"x"},"connector_instance_id":"top-level"})");
  core::TelemetrySample sample = sample_of("msfs", "pmdg737", 2);
  sample.source_generation = 9;
  observe_runway_geometry_diagnostics(collector, context(), "msfs", sample, payload);
  // The sample still says msfs; only the simulator argument differs, so it is the argument that
  // decides whether the sender is passed on.
  observe_runway_geometry_diagnostics(collector, context(), "xplane", sample, payload);
  ASSERT_EQ(collector.observations.size(), 2U);
  EXPECT_EQ(collector.enabled, (std::vector<bool>{false, false}));
  const core::RunwayGeometryObservation& msfs = collector.observations[0];
  EXPECT_EQ(msfs.session_id, "sess-1");
  EXPECT_EQ(msfs.flight_id, "F1");
  EXPECT_EQ(msfs.aircraft, "PMDG 737");
  EXPECT_EQ(msfs.profile, "pmdg737");
  // The payload's generation of 4 wins over the 9 in the sample.
  EXPECT_EQ(msfs.connector_generation, 4);
  EXPECT_EQ(msfs.connector_instance_id, "");  // the identity mapping lacks it; the top level is not asked
  EXPECT_EQ(msfs.msfs_request, sender);
  EXPECT_EQ(collector.observations[1].msfs_request, nullptr);  // X-Plane never gets the MSFS operation
}

TEST_F(RunwayFixture, PostLandingRequestNeedsASampleAndAFinalLanding) {
  runtime.activate("sess-1");
  const Json evidence = parse_json(R"({"touchdown_detected":true,"touchdown_lat":47.1,"touchdown_lon":11.3})");
  request_post_landing_runway_geometry(collector, context(), nullptr, "fenix", evidence, Json(), true);
  EXPECT_TRUE(collector.requests.empty());

  core::TelemetrySample sample = sample_of("msfs", "fenix", 1);
  sample.aircraft_identity_generation = 0;
  sample.source_generation = 5;
  request_post_landing_runway_geometry(collector, context(), &sample, "fenix", evidence, Json(), true);
  // Without touchdown_detected the request still goes out, but it is not marked as a final
  // landing, although the last argument is true here as well.
  request_post_landing_runway_geometry(collector, context(), &sample, "fenix", parse_json(R"({"touchdown_lat":1})"),
                                       Json(), true);
  ASSERT_EQ(collector.requests.size(), 2U);
  EXPECT_TRUE(collector.requests[0].final_landing);
  EXPECT_EQ(test::compact_text(collector.requests[0].touchdown), R"({"lat":47.1,"lon":11.3})");
  EXPECT_EQ(collector.requests[0].profile, "fenix");
  EXPECT_EQ(collector.requests[0].profile_confidence, "");
  // No payload takes part in this call, so the generation is the sample's own.
  EXPECT_EQ(collector.requests[0].connector_generation, 5);
  EXPECT_EQ(collector.requests[0].aircraft, "A320");
  EXPECT_FALSE(collector.requests[1].final_landing);
  EXPECT_TRUE(collector.enabled.empty());  // the switch is left as it was
}

TEST(RunwayControlSender, AnswersUnavailableOnceItsListenerWasReplaced) {
  core::RunwayControlSender sender;
  // Without a bound callback the sender answers with a refusal, so callers need no check of their
  // own before asking.
  EXPECT_EQ(sender.request("u1", "EDDF", "post_landing").failure_reason, "control_callback_unavailable");
  std::vector<std::string> sent;
  // The callback writes to `sent` by reference, so the vector has to live until the callback is
  // released.
  sender.bind([&sent](std::string_view uuid, std::string_view icao, std::string_view stage) {
    sent.push_back(std::string(uuid) + " " + std::string(icao) + " " + std::string(stage));
    return core::RunwayControlAnswer{true, ""};
  });
  EXPECT_TRUE(sender.request("u2", "EDDF", "arrival_context").accepted);
  sender.release();
  const core::RunwayControlAnswer after = sender.request("u3", "EDDF", "post_landing");
  EXPECT_FALSE(after.accepted);
  EXPECT_EQ(after.failure_reason, "control_callback_unavailable");
  // Neither u1, sent before binding, nor u3, sent after the release, reached the callback.
  EXPECT_EQ(sent, std::vector<std::string>{"u2 EDDF arrival_context"});
}

TEST(RunwayControlSender, ConcurrentRequestsWhileTheListenerIsReplaced) {
  core::RunwayControlSender sender;
  std::atomic<int> reached{0};
  sender.bind([&reached](std::string_view, std::string_view, std::string_view) {
    ++reached;
    return core::RunwayControlAnswer{true, ""};
  });
  // Whether a request finds a callback depends on timing, so both answers are accepted. What must
  // hold is that a refusal carries the usual reason and that no request fails in some other way.
  std::thread worker([&sender] {
    for (int i = 0; i < 2000; ++i) {
      const core::RunwayControlAnswer answer = sender.request("u", "EDDF", "arrival_context");
      if (!answer.accepted) {
        EXPECT_EQ(answer.failure_reason, "control_callback_unavailable");
      }
    }
  });
  // Each round leaves a short gap between release and bind in which a request finds nothing bound,
  // and replaces the callback while the worker may be inside a request.
  for (int i = 0; i < 200; ++i) {
    sender.release();
    sender.bind([&reached](std::string_view, std::string_view, std::string_view) {
      ++reached;
      return core::RunwayControlAnswer{true, ""};
    });
  }
  // The worker has to end first: it uses the sender by reference, and a std::thread destroyed
  // while still joinable terminates the program. After the join the final refusal no longer
  // depends on timing.
  worker.join();
  sender.release();
  EXPECT_FALSE(sender.request("u", "EDDF", "post_landing").accepted);
}

}  // namespace
}  // namespace flyvane_v2::launcher
