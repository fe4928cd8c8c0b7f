// The X-Plane coverage members fed by the real runtime tick: a real listener on a free port
// and a fake X-Plane answering its subscription as a ToLiss A320, then as a Zibo 737.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/c750_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/ff777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/fake_xplane.hpp"
#include "support/time.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

struct CoverageAircraft {
  std::map<std::string, std::string> identity;  // payload key -> text
  std::map<std::string, float> datarefs;
};

const CoverageAircraft kToliss{{{"aircraft_icao", "A320"},
                                {"aircraft_author", "Gliding Kiwi & Torsten Liesk"},
                                {"aircraft_ui_name", "ToLiss A320neo"}},
                               {{"ckpt/oh/seatbelts/anim", 1.0F},
                                {"ckpt/transponder/mode/anim", 2.0F},
                                {"AirbusFBW/FlapSlatText", 0.0F},
                                {"ckpt/oh/beaconLight/anim", 1.0F}}};
const CoverageAircraft kZibo{{{"aircraft_icao", "B738"},
                              {"aircraft_author", "Laminar Research & Zibo"},
                              {"aircraft_ui_name", "Boeing 737-800X Zibo Mod"}},
                             {{"sim/cockpit/electrical/beacon_lights_on", 1.0F}}};

// The identity texts one byte per array element, as X-Plane answers string datarefs.
std::map<std::string, float> coverage_values(const CoverageAircraft& aircraft, float clock) {
  const std::map<std::string, std::string>& identity = aircraft.identity;
  std::map<std::string, float> out = aircraft.datarefs;
  for (const auto& row : core::xplane_listener::XPLANE_IDENTITY_STRING_DATAREFS) {
    const auto found = identity.find(std::string(row.payload_key));
    const std::string text = found == identity.end() ? std::string() : found->second;
    for (std::size_t i = 0; i < static_cast<std::size_t>(row.length); ++i) {
      out[std::string(row.dataref) + "[" + std::to_string(i) + "]"] =
          i < text.size() ? static_cast<float>(static_cast<unsigned char>(text[i])) : 0.0F;
    }
  }
  out["sim/flightmodel/position/latitude"] = 47.45F;
  out["sim/flightmodel/position/longitude"] = 8.56F;
  out["sim/time/total_running_time_sec"] = clock;
  out["sim/flightmodel/position/elevation"] = 431.0F;
  // Parked at the gate: enough of a sample for AUTO to take X-Plane as its source.
  out["sim/flightmodel/position/y_agl"] = 0.0F;
  out["sim/flightmodel/position/groundspeed"] = 0.0F;
  out["sim/cockpit2/gauges/indicators/airspeed_kts_pilot"] = 0.0F;
  out["sim/flightmodel/failures/onground_any"] = 1.0F;
  return out;
}

// The window's X-Plane listener profile, as the listener reports it.
std::string listener_profile(const CockpitLauncherUI& window) {
  return window._sources().xplane_udp_listener() ? window._sources().xplane_udp_listener()->status().profile_name
                                                 : std::string("none");
}

// A pilot who saved no profile and runs without advanced mode: AUTO takes X-Plane, and the
// automatic profile sync rebuilds the listener for each aircraft loaded.
TEST(XPlaneCoverageWindow, TheTickFeedsOnlyTheMemberOfTheAircraftFlown) {
  const std::unique_ptr<test::FakeXPlane> sim = test::FakeXPlane::on_free_port();
  test::WindowScope scope;
  tk::Interp root;
  CockpitCollaborators collaborators = test::collaborators_with_xplane_at(sim->address());
  collaborators.make_msfs_listener = nullptr;  // MSFS's fixed port is not this test's
  CockpitLauncherUI window(root, scope.bootstrap(), {}, collaborators);
  ASSERT_EQ(listener_profile(window), "default");
  ASSERT_TRUE(window._sources().xplane_sensor_coverage());
  const core::XPlaneSensorCoverageSet& coverage = *window._sources().xplane_sensor_coverage();
  float clock = 100.0F;
  const auto diagnosis = [&window] {
    std::string logs;
    for (const std::string& line : window._log_panel()._pending_logs()) logs += "\n" + line;
    return test::diagnostics_snapshot(window)["xplane_profile_application"].dump() + logs;
  };
  const auto fly = [&](const CoverageAircraft& aircraft) {
    (void)sim->read_requests();  // a rebuilt listener subscribes again
    clock += 0.5F;
    sim->send_values(coverage_values(aircraft, clock));
    window._tick_runtime();
  };
  const auto fly_until = [&](const CoverageAircraft& aircraft, const auto& done) {
    return test::within(30.0, [&] { fly(aircraft); return done(); }, std::chrono::milliseconds(20));
  };
  const auto admitted = [](const Json& summary, std::string_view profile) {
    return !summary.empty() && summary["adapter_profile"] == profile;
  };
  const auto restarts_from = [&window](std::string_view from) {
    std::int64_t count = 0;
    for (const std::string& line : test::log_lines(window)) {
      count += line.find("Restarting listener from " + std::string(from) + " ") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  const auto on_toliss = [&] {
    return listener_profile(window) == "toliss" &&
           test::diagnostics_snapshot(window)["xplane_profile_application"]["state"] == "active" &&
           admitted(coverage.toliss().summary(), "toliss");
  };

  // Once the detection and the profile application settle on the ToLiss, its coverage is
  // admitted and no other member holds anything.
  ASSERT_TRUE(fly_until(kToliss, on_toliss)) << diagnosis();
  const Json summary = coverage.toliss().summary();
  EXPECT_EQ(summary["toliss_detection"]["is_exact"], true);
  EXPECT_EQ(summary["profile_consistency"], "consistent");
  EXPECT_EQ(coverage.zibo().summary(), Json::object());
  EXPECT_EQ(coverage.c750().summary(), Json::object());
  EXPECT_EQ(coverage.ff777().summary(), Json::object());
  // The rebuilt listener publishes before it has collected the identity again; the listener
  // stays on the ToLiss all the same: one rebuild, none back.
  for (int tick = 0; tick < 20; ++tick) {
    fly(kToliss);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(on_toliss()) << diagnosis();
  EXPECT_EQ(restarts_from("default"), 1) << diagnosis();
  EXPECT_EQ(restarts_from("toliss"), 0) << diagnosis();
  EXPECT_EQ(window._sources().effective_active_profile_name(window._settings()._collect_settings_from_vars()), "toliss");

  // The pilot loads the Zibo: the ToLiss coverage is cleared and the Zibo's admitted.
  ASSERT_TRUE(fly_until(kZibo, [&] { return admitted(coverage.zibo().summary(), "zibo"); })) << diagnosis();
  EXPECT_EQ(coverage.toliss().summary(), Json::object());
  EXPECT_EQ(coverage.zibo().summary()["zibo_detection"]["selected_profile"], "zibo");
}

}  // namespace
}  // namespace flyvane_v2::launcher
