/*
 * Feeds sets of environment variables to probe_activation_from_environment and checks the pair it
 * returns, whether the probe is on and which source is reported for that.
 */
#include "flyvane_v2/core/nav/nav_fma_probe_activation.hpp"

#include <gtest/gtest.h>

namespace flyvane_v2::core {
namespace {

TEST(NavFmaProbeActivation, SwitchWordsAndTheActivationSource) {
  struct Case {
    std::map<std::string, std::string> env;
    bool enabled;
    std::string source;
  };
  // Both values are compared trimmed and without regard to case. An activation value that isn't
  // recognised, such as "private_beta", leaves the probe on but reported as process_environment.
  const Case cases[] = {
      {{}, false, "default_off"},
      {{{"FLYVANE_V2_NAV_FMA_PROBE_ENABLED", ""}}, false, "default_off"},
      {{{"FLYVANE_V2_NAV_FMA_PROBE_ENABLED", "y"}}, false, "default_off"},
      {{{"FLYVANE_V2_NAV_FMA_PROBE_ENABLED", "enabled"}}, false, "default_off"},
      // The activation variable alone enables nothing.
      {{{"FLYVANE_V2_NAV_FMA_PROBE_ACTIVATION", "private_beta_launcher"}}, false, "default_off"},
      {{{"FLYVANE_V2_NAV_FMA_PROBE_ENABLED", " True "}}, true, "process_environment"},
      {{{"FLYVANE_V2_NAV_FMA_PROBE_ENABLED", "1"}, {"FLYVANE_V2_NAV_FMA_PROBE_ACTIVATION", " Private_Beta_Launcher "}},
       true,
       "private_beta_launcher"},
      {{{"FLYVANE_V2_NAV_FMA_PROBE_ENABLED", "on"}, {"FLYVANE_V2_NAV_FMA_PROBE_ACTIVATION", "private_beta"}},
       true,
       "process_environment"},
  };
  for (const Case& c : cases) {
    const auto [enabled, source] = probe_activation_from_environment(c.env);
    // An empty map has no first entry to print, hence the guard. With both variables set the
    // message shows the activation value, because ACTIVATION sorts before ENABLED in the map.
    EXPECT_EQ(enabled, c.enabled) << (c.env.empty() ? "" : c.env.begin()->second);
    EXPECT_EQ(source, c.source) << (c.env.empty() ? "" : c.env.begin()->second);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
