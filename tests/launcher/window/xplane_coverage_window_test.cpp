// The X-Plane coverage members fed by the real runtime tick: a real listener on a free port
// and a fake X-Plane answering its subscription as a ToLiss A320, then as a Zibo 737.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/c750_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/ff777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/toliss_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/zibo_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/fake_xplane.hpp"
#include "support/files.hpp"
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
  return out;
}

TEST(XPlaneCoverageWindow, TheTickFeedsOnlyTheMemberOfTheAircraftFlown) {
  const std::unique_ptr<test::FakeXPlane> sim = test::FakeXPlane::on_free_port();
  test::WindowScope scope;
  scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
  test::write_file(scope.dir / "launcher_settings.json", R"({"sim_mode": "xplane-rref", "xplane_profile": "toliss"})");
  tk::Interp root;
  CockpitLauncherUI window(root, scope.bootstrap(), {}, test::collaborators_with_xplane_at(sim->address()));
  ASSERT_TRUE(window._xplane_sensor_coverage());
  const XPlaneSensorCoverageSet& coverage = *window._xplane_sensor_coverage();
  float clock = 100.0F;
  const auto diagnosis = [&window] {
    std::string logs;
    for (const std::string& line : window._pending_logs()) logs += "\n" + line;
    return window._xplane_profile_application()->summary().dump() + logs;
  };
  const auto fly_until = [&](const CoverageAircraft& aircraft, const auto& done) {
    return test::within(
        30.0,
        [&] {
          (void)sim->read_requests();  // a rebuilt listener subscribes again
          clock += 0.5F;
          sim->send_values(coverage_values(aircraft, clock));
          window._tick_runtime();
          return done();
        },
        std::chrono::milliseconds(20));
  };
  const auto admitted = [](const Json& summary, std::string_view profile) {
    return !summary.empty() && summary["adapter_profile"] == profile;
  };

  // Once the detection and the profile application settle on the ToLiss, its coverage is
  // admitted and no other member holds anything.
  ASSERT_TRUE(fly_until(kToliss, [&] { return admitted(coverage.toliss().summary(), "toliss"); })) << diagnosis();
  const Json summary = coverage.toliss().summary();
  EXPECT_EQ(summary["toliss_detection"]["is_exact"], true);
  EXPECT_EQ(summary["profile_consistency"], "consistent");
  EXPECT_EQ(coverage.zibo().summary(), Json::object());
  EXPECT_EQ(coverage.c750().summary(), Json::object());
  EXPECT_EQ(coverage.ff777().summary(), Json::object());

  // The pilot loads the Zibo and picks its profile: the ToLiss coverage is cleared and the
  // Zibo's admitted.
  test::enter_window_var(window.interp(), "xplane_profile_var", "zibo");
  window._start_xplane_listener(false);
  ASSERT_TRUE(fly_until(kZibo, [&] { return admitted(coverage.zibo().summary(), "zibo"); })) << diagnosis();
  EXPECT_EQ(coverage.toliss().summary(), Json::object());
  EXPECT_EQ(coverage.zibo().summary()["zibo_detection"]["selected_profile"], "zibo");
}

}  // namespace
}  // namespace flyvane_v2::launcher
