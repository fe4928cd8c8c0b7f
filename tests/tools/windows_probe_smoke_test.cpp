// The sensor smoke check on a real main window under Xvfb: nine switch and transponder cases
// through the X-Plane adapter, the window's two sensor tables and the rules.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "flyvane_v2/tools/performance/windows_probe_smoke.hpp"
#include "support/json.hpp"
#include "support/window_fixture.hpp"

namespace perf = flyvane_v2::tools::performance;
using flyvane_v2::Json;
using flyvane_v2::launcher::CockpitLauncherUI;
using flyvane_v2::launcher::CockpitOptions;

namespace {

struct SmokeWindow {
  flyvane_v2::test::WindowScope scope;
  flyvane_v2::tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window;
  SmokeWindow() {
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{},
                                                 flyvane_v2::test::window_collaborators());
    flyvane_v2::test::hold_runtime_tick(*window);
  }
  ~SmokeWindow() { window.reset(); }
};

}  // namespace

TEST(SensorSmoke, NineCasesReadBackFromBothTables) {
  SmokeWindow w;
  const auto result = perf::sensor_smoke(*w.window);
  ASSERT_TRUE(result.ok()) << result.error().describe();
  const Json& out = *result;
  EXPECT_EQ(flyvane_v2::test::keys_of(out), (std::vector<std::string>{"pass", "cases"}));
  EXPECT_EQ(out["pass"], true);
  std::vector<std::string> names;
  for (const Json& c : out["cases"]) {
    names.push_back(c["case"].get<std::string>());
    EXPECT_EQ(flyvane_v2::test::keys_of(c),
              (std::vector<std::string>{"case", "states", "signals", "fueling_failures", "pass"}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"off", "auto", "on", "xpdr2", "xpdr3", "xpdr4", "stale", "missing",
                                             "generation"}));
  auto case_named = [&](const std::string& name) -> const Json& {
    for (const Json& c : out["cases"]) {
      if (c["case"] == name) return c;
    }
    throw std::runtime_error("no case " + name);
  };
  // Readings as the tables show them, one row per label: (state, detail) and (value, source, fallback).
  const struct {
    const char* name;
    const char* sign;
    const char* transponder;
  } expected[] = {{"off", "OFF", "STANDBY"}, {"auto", "AUTO", "TA_RA"},       {"on", "ON", "TA_RA"},
                  {"xpdr2", "ON", "XPNDR"},  {"xpdr4", "ON", "TA_ONLY"},      {"stale", "UNKNOWN", "UNKNOWN"},
                  {"missing", "UNKNOWN", "UNKNOWN"}, {"generation", "UNKNOWN", "UNKNOWN"}};
  for (const auto& e : expected) {
    const Json& c = case_named(e.name);
    EXPECT_EQ(c["states"]["Seatbelts"][0], e.sign) << e.name;
    EXPECT_EQ(c["signals"]["No Smoking"][0], e.sign) << e.name;
    EXPECT_EQ(c["signals"]["Transponder"][0], e.transponder) << e.name;
    EXPECT_EQ(c["signals"]["Taxi Light"][1], "laminar/B738/toggle_switch/taxi_light_brightness_pos") << e.name;
    EXPECT_EQ(c["signals"]["Taxi Light"].size(), 3U) << e.name;
    EXPECT_EQ(c["states"]["Seatbelts"].size(), 2U) << e.name;
  }
  // With the sign off the fueling no-smoking rule fails and is only listed.
  const Json& off = case_named("off")["fueling_failures"];
  EXPECT_NE(std::find(off.begin(), off.end(), Json("NO_SMOKING_OFF_DURING_FUELING")), off.end());
  for (const char* unavailable : {"stale", "missing", "generation"}) {
    const Json& failures = case_named(unavailable)["fueling_failures"];
    EXPECT_EQ(std::find(failures.begin(), failures.end(), Json("NO_SMOKING_OFF_DURING_FUELING")), failures.end());
  }
  // The replaced inputs stay: a later render still shows the last case.
  w.window->_sensor_views()._render_sensor_states();
  EXPECT_EQ(w.window->_sources()._active_listener_latest_payload()->contains("laminar/B738/knob/transponder_pos"),
            true);
}

TEST(SensorSmoke, AFailingStepEndsTheCheckWithItsError) {
  SmokeWindow w;
  const auto table = w.window->_sensor_views()._sensor_tables().fenix_signal;
  ASSERT_TRUE(table.has_value());
  w.root.call({"destroy", *table});
  const auto result = perf::sensor_smoke(*w.window);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find(*table), std::string::npos) << result.error().describe();
}
