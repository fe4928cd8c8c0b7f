// Cost of one X-Plane switch resolution pass per payload: every switch signal the adapter
// resolves for a Zibo 737 profile plus the flap ratio, over a listener payload of a few
// hundred datarefs that carries per-field freshness and the aircraft identity record.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"

namespace {

using flyvane_v2::CaselessIndex;
using flyvane_v2::Json;
using flyvane_v2::adapters::packet_index;
using flyvane_v2::adapters::SwitchContext;
using flyvane_v2::adapters::SwitchHealthTracker;
using flyvane_v2::adapters::SwitchState;
using flyvane_v2::adapters::XPlaneOverlayResolver;

// Both members are views of string literals, which live for the whole run; a view of a temporary
// string would dangle once stored here.
struct SignalSpec {
  std::string_view signal;
  // Must hold at least one name, since zibo_payload calls back() on it. Order matters too: the
  // last name is the one the payload delivers.
  std::vector<std::string_view> generic;  // the adapter's own generic datarefs
};

// The adapter's switch signals with their generic datarefs.
const std::vector<SignalSpec>& signal_specs() {
  // Built once, on the first call. zibo_payload makes that call before either timing loop starts,
  // so the loops only read the vector.
  static const std::vector<SignalSpec> specs = {
      {"beacon_on", {"sim/cockpit/electrical/beacon_lights_on", "sim/cockpit2/switches/beacon_on"}},
      {"strobe_on", {"sim/cockpit/electrical/strobe_lights_on", "sim/cockpit2/switches/strobe_lights_on"}},
      {"nav_lights_on", {"sim/cockpit/electrical/nav_lights_on", "sim/cockpit2/switches/navigation_lights_on"}},
      {"landing_lights_on", {"sim/cockpit/electrical/landing_lights_on", "sim/cockpit2/switches/landing_lights_on"}},
      {"taxi_lights_on", {"sim/cockpit/electrical/taxi_light_on", "sim/cockpit2/switches/taxi_light_on"}},
      {"logo_lights_on", {"sim/cockpit2/switches/generic_lights_switch[1]"}},
      {"wing_lights_on", {"sim/cockpit2/switches/generic_lights_switch[0]"}},
      {"seatbelt_on", {"sim/cockpit2/switches/fasten_seat_belts"}},
      {"no_smoking_on", {"sim/cockpit2/switches/no_smoking"}},
      {"gear_down", {"sim/cockpit/switches/gear_handle_status", "sim/cockpit2/controls/gear_handle_down"}},
      {"parking_brake_on", {"sim/cockpit2/controls/parking_brake_ratio"}},
      {"speedbrake_armed", {"sim/cockpit2/controls/speedbrake_ratio"}},
      {"apu_running", {"sim/cockpit2/electrical/APU_running"}},
      {"battery_on", {"sim/cockpit2/electrical/battery_on[0]"}},
      {"autopilot_engaged", {"sim/cockpit2/autopilot/servos_on"}},
  };
  return specs;
}

// Kept apart from signal_specs because the flap ratio goes through resolve_numeric rather than
// resolve_switch. The payload carries only the second name.
constexpr std::array<std::string_view, 2> kFlapGeneric = {"sim/cockpit2/controls/flap_handle_deploy_ratio",
                                                          "sim/flightmodel2/controls/flap_handle_deploy_ratio"};

// Builds one signal's entry in the profile. With a single alias "a" and no decoder the result is
// {"aliases": {"overlay": ["a"]}}; the decoder key is then absent, not null.
Json overlay(std::initializer_list<const char*> aliases, const char* decoder = nullptr) {
  Json config = {{"aliases", {{"overlay", Json::array()}}}};
  for (const char* alias : aliases) config["aliases"]["overlay"].push_back(alias);
  if (decoder != nullptr) config["decoder"] = decoder;
  return config;
}

// The keys must match the signal names in signal_specs, plus "flap_ratio". parking_brake_on,
// apu_running, battery_on and autopilot_engaged have no entry here, so the profile gives them no
// aliases.
Json zibo_profile() {
  Json signals = {
      {"beacon_on", overlay({"laminar/B738/switches/beacon_light_pos"}, "any_on_0_5")},
      {"strobe_on", overlay({"laminar/B738/toggle_switch/position_light_pos"}, "zibo_position_strobe")},
      {"nav_lights_on", overlay({"laminar/B738/toggle_switch/position_light_pos"}, "zibo_position_strobe")},
      {"landing_lights_on",
       overlay({"laminar/B738/switch/land_lights_left_pos", "laminar/B738/switch/land_lights_right_pos",
                "laminar/B738/switch/land_lights_ret_left_pos", "laminar/B738/switch/land_lights_ret_right_pos"},
               "any_on_0_5")},
      {"taxi_lights_on", overlay({"laminar/B738/toggle_switch/taxi_light_brightness_pos"}, "zibo_taxi_light")},
      {"logo_lights_on", overlay({"laminar/B738/toggle_switch/logo_light"})},
      {"wing_lights_on", overlay({"laminar/B738/toggle_switch/wing_light"})},
      {"seatbelt_on", overlay({"laminar/B738/toggle_switch/seatbelt_sign_pos"}, "zibo_seatbelt")},
      {"no_smoking_on", overlay({"laminar/B738/toggle_switch/no_smoking_pos"}, "zibo_seatbelt")},
      {"gear_down", overlay({"sim/flightmodel2/gear/deploy_ratio[0]", "sim/flightmodel2/gear/deploy_ratio[1]",
                             "sim/flightmodel2/gear/deploy_ratio[2]"},
                            "gear_deploy_all_down_or_up_or_unknown")},
      {"speedbrake_armed", overlay({"laminar/B738/annunciator/speedbrake_armed"}, "ratio_any_on_off_or_unknown")},
      {"flap_ratio",
       overlay({"laminar/B738/flt_ctrls/flap_lever_stop_pos", "sim/flightmodel/controls/flaprat"}, "first_numeric")},
  };
  // Adds a generic alias list inside the profile itself, next to the overlay list that the helper
  // writes. The payload does not carry this alternative name.
  signals["logo_lights_on"]["aliases"]["generic"] = Json::array({"laminar/B738/toggle_switch/logo_light_alt"});
  return {{"name", "Zibo"}, {"metadata", {{"xplane_overlay", {{"signals", signals}}}}}};
}

// A payload as the listener assembles it: the profile's datarefs, the adapter's generic
// datarefs and filler datarefs up to about 320 entries, each with a freshness entry.
Json zibo_payload() {
  Json raw = Json::object();
  // Assigns by key, so putting a name twice keeps the last value and does not grow the object.
  auto put = [&](const std::string& key, const Json& value) { raw[key] = value; };
  // The values below cover only part of the profile: the wing_light and speedbrake_armed names are
  // not put, so for those two signals the payload holds just the generic dataref.
  put("laminar/B738/switches/beacon_light_pos", 1.0);
  put("laminar/B738/toggle_switch/position_light_pos", 1.0);
  put("laminar/B738/switch/land_lights_left_pos", 0.0);
  put("laminar/B738/switch/land_lights_right_pos", 1.0);
  put("laminar/B738/switch/land_lights_ret_left_pos", 0.0);
  put("laminar/B738/switch/land_lights_ret_right_pos", 0.0);
  put("laminar/B738/toggle_switch/taxi_light_brightness_pos", 2.0);
  put("laminar/B738/toggle_switch/logo_light", 1.0);
  put("laminar/B738/toggle_switch/seatbelt_sign_pos", 1.0);
  put("laminar/B738/toggle_switch/no_smoking_pos", 2.0);
  put("laminar/B738/flt_ctrls/flap_lever_stop_pos", 0.25);
  // Produces the keys deploy_ratio[0] to deploy_ratio[2], spelled exactly like the three gear_down
  // aliases.
  for (int i = 0; i < 3; ++i) put("sim/flightmodel2/gear/deploy_ratio[" + std::to_string(i) + "]", 1.0);
  for (const auto& spec : signal_specs()) {
    // Only the second generic dataref of each signal is delivered, so lookups miss first.
    put(std::string(spec.generic.back()), 1);
  }
  put(std::string(kFlapGeneric[1]), 0.25);
  // Bounded by the object's size, not by i. The puts above leave 30 distinct keys, so 290 fillers
  // follow, i running from 0 to 289. Filler names must stay unique, or the size would stop
  // growing.
  for (int i = 0; raw.size() < 320; ++i) {
    put("sim/flightmodel2/misc/filler_dataref_" + std::to_string(i), 0.5 * i);
  }
  // Filled as a separate object and attached after the loop, so raw is not changed while it is
  // being iterated and the two underscore records get no freshness entry of their own.
  Json freshness = Json::object();
  for (const auto& [key, value] : raw.items()) freshness[key] = {{"fresh", true}, {"age_sec", 0.05}};
  raw["_field_freshness"] = std::move(freshness);
  raw["_aircraft_identity"] = {{"state", "stable"}, {"identity_generation", 3}, {"profile_probe_generation", 3}};
  return raw;
}

// Makes 15 switch resolutions and one numeric one. The returned sum, at most 16, depends on each
// result, which gives the caller a single value to keep alive.
int resolve_pass(const XPlaneOverlayResolver& resolver, const CaselessIndex& payload, const SwitchContext& context) {
  int on = 0;
  for (const auto& spec : signal_specs()) {
    const auto r = resolver.resolve_switch(payload, spec.signal, spec.generic, &context);
    on += r.state == SwitchState::ON ? 1 : 0;
  }
  const auto flap = resolver.resolve_numeric(payload, "flap_ratio", kFlapGeneric, &context);
  // Counts whether a flap value was found, not how large it is: a ratio of 0.0 still adds 1.
  return on + (flap.value.has_value() ? 1 : 0);
}

// The adapter keeps one resolver per profile and its tracker across payloads.
void BM_XPlaneSwitchResolutionPass(benchmark::State& state) {
  const Json raw = zibo_payload();
  const CaselessIndex payload = packet_index(raw);
  // Constructed before the loop, so its cost stays out of the timing.
  const XPlaneOverlayResolver resolver(zibo_profile(), std::make_shared<SwitchHealthTracker>());
  SwitchContext context{
      .ts = 0.0, .speed_kts = 210.0, .engine_count_running = 2.0, .alt_agl_ft = 3500.0, .vs_fpm = -800.0};
  double ts = 0.0;
  for (auto _ : state) {
    // Each pass gets a later time than the one before: 0.0, 0.05, 0.1 and so on. The 0.0 set in
    // the initialiser is overwritten here.
    context.ts = ts;
    ts += 0.05;
    benchmark::DoNotOptimize(resolve_pass(resolver, payload, context));
  }
  // The 15 switches plus the flap ratio make 16 items per iteration, so the reported rate is per
  // resolved signal rather than per pass.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(signal_specs().size() + 1));
}
BENCHMARK(BM_XPlaneSwitchResolutionPass);

// The same pass with the resolver built from the profile for the payload.
void BM_XPlaneSwitchResolutionPassWithConstruction(benchmark::State& state) {
  const Json raw = zibo_payload();
  const CaselessIndex payload = packet_index(raw);
  // Profile and tracker are made once, outside the loop, so building the JSON is not measured and
  // successive resolvers share one tracker.
  const Json profile = zibo_profile();
  const auto tracker = std::make_shared<SwitchHealthTracker>();
  SwitchContext context{
      .ts = 0.0, .speed_kts = 210.0, .engine_count_running = 2.0, .alt_agl_ft = 3500.0, .vs_fpm = -800.0};
  double ts = 0.0;
  for (auto _ : state) {
    context.ts = ts;
    ts += 0.05;
    // Built and destroyed in each iteration, inside the timed region; this is what the benchmark
    // adds to BM_XPlaneSwitchResolutionPass.
    const XPlaneOverlayResolver resolver(profile, tracker);
    benchmark::DoNotOptimize(resolve_pass(resolver, payload, context));
  }
}
BENCHMARK(BM_XPlaneSwitchResolutionPassWithConstruction);

}  // namespace
