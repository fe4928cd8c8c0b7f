/*
 * Checks which aircraft profile is settled on for MSFS navigation diagnostics and what a collector
 * is handed for one sample. The profile falls from the detected value to the sample and then to
 * the settings. The observation joins the running session, the raw payload and a small context
 * document built from sample, payload and settings. A recording collector stands in for the real
 * one, so the tests read back just what was passed.
 */
#include "flyvane_v2/core/flight/feeds/msfs_nav_feed.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

// Observations are stored by copy, but their raw payload is a bare pointer, so the payload has to
// outlive any look at it.
class RecordingNavCollector final : public core::MsfsNavDiagnosticCollector {
 public:
  std::vector<bool> enabled;
  std::vector<core::MsfsNavObservation> observations;
  void set_enabled(bool on) override { enabled.push_back(on); }
  bool observe(const core::MsfsNavObservation& observation) override {
    observations.push_back(observation);
    return false;
  }
  void end_session() override {}
  void set_transport(std::shared_ptr<core::DiagnosticTransport>) override {}
};

TEST(MsfsNavFeed, DetectedProfileWinsOverTheSampleUnlessItNamesNoProfile) {
  core::LauncherSettings settings = core::LauncherSettings{}.normalized();
  settings.msfs_profile = "fenix";
  struct Case {
    const char* detected;
    std::optional<std::string> sample;
    const char* expected;
  };
  // A detected "default" or null gives way to the sample. A sample value of "default" is still an
  // answer and beats the configured "fenix"; only a missing or empty one lets the settings decide.
  const Case cases[] = {
      {R"("pmdg737")", "fbw_a32nx", R"("pmdg737")"}, {R"("default")", "fbw_a32nx", R"("fbw_a32nx")"},
      {"null", "fbw_a32nx", R"("fbw_a32nx")"},       {R"("default")", "default", R"("default")"},
      {"null", "default", R"("default")"},           {"null", std::nullopt, R"("fenix")"},
      {R"("")", "", R"("fenix")"},
  };
  for (const Case& c : cases) {
    core::TelemetrySample sample("msfs", 1.0);
    sample.aircraft_profile = c.sample;
    EXPECT_EQ(compact_text(resolve_msfs_nav_profile(parse_json(c.detected), sample, settings)), c.expected)
        << c.detected << " " << c.sample.value_or("None");
  }
}

TEST(MsfsNavFeed, ObservationCarriesTheSessionAndTheThirteenKeyContext) {
  core::LauncherSettings settings = core::LauncherSettings{}.normalized();
  settings.diagnostic_telemetry_enabled = false;
  core::SessionTelemetryRuntimeState runtime;
  runtime.activate("sess-1", "F1");
  core::TelemetrySample sample("msfs", 1.0);
  sample.lat = 47.5;
  sample.track_true_deg = 91.0;
  sample.on_ground = true;
  const Json payload = parse_json(R"({"TITLE":"","aircraft_title":"Fenix A320","connector_identity":{"id":"c"}})");
  RecordingNavCollector collector;
  observe_msfs_nav_diagnostics(nullptr, settings, Json::object(), runtime, "2.4.0", sample, payload);  // no collector
  observe_msfs_nav_diagnostics(&collector, settings, Json::object(), runtime, "2.4.0", sample, payload);
  ASSERT_EQ(collector.observations.size(), 1U);
  // The collector is told that the switch is off and still receives the observation, so acting on
  // the switch is left to the collector.
  EXPECT_EQ(collector.enabled, std::vector<bool>{false});
  const core::MsfsNavObservation& seen = collector.observations[0];
  EXPECT_TRUE(seen.session_active);
  EXPECT_EQ(seen.session_id, "sess-1");
  EXPECT_EQ(seen.phase, "preflight");
  EXPECT_EQ(seen.raw_payload, &payload);
  // The empty TITLE is passed over for aircraft_title. Readings the sample lacks appear as null
  // and keep their key, and the connector identity is reduced to whether it is there.
  EXPECT_EQ(compact_text(seen.context),
            R"({"aircraft":"Fenix A320","lat":47.5,"lon":null,"altitude_msl_ft":null,"agl_ft":null,)"
            R"("radio_altitude_ft":null,"heading_deg":null,"track_deg":91.0,"ground_speed_kt":null,"ias_kt":null,)"
            R"("on_ground":true,"profile_generation":null,"connector_identity_present":true})");
  // Without a title the configured aircraft stands in; a missing identity is not present.
  EXPECT_EQ(compact_text(msfs_nav_context(sample, Json::object(), settings)["aircraft"]), R"("A320")");
  EXPECT_EQ(msfs_nav_context(sample, Json::object(), settings)["connector_identity_present"], false);
}

}  // namespace
}  // namespace flyvane_v2::launcher
