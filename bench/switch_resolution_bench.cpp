// Cost of resolving the cockpit switches of one MSFS packet: 15 signals against a
// PMDG-style overlay profile on a ~250-key connector packet.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs_overlay.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"

namespace {

using flyvane_v2::CaselessIndex;
using flyvane_v2::Json;
using flyvane_v2::adapters::MSFSOverlayResolver;
using flyvane_v2::adapters::packet_index;
using flyvane_v2::adapters::SwitchContext;
using flyvane_v2::adapters::SwitchHealthTracker;

// Resolves a fixed list of switches against one profile and one packet, in two benchmarks that
// differ in how long the resolver lives. Each parses this text, builds the packet and indexes it
// before the timed loop; an iteration then moves the context time on and sends the whole of
// kSignals through resolve_all. The signal names here must match those in kSignals, and the
// aliases must match keys in make_packet, or the lookups being timed change from hits to misses.
// In both benchmarks one health tracker lasts for the whole run.
const char* const kProfileText = R"({
  "name": "PMDG 737-800",
  "category": "airliner",
  "metadata": {
    "aircraft_family": "pmdg_737",
    "msfs_overlay": {
      "safe_behavior": {"prefer_unknown_for_unreliable": true},
      "signals": {
        "beacon_on": {"support": {"generic": "supported", "overlay": "supported"},
                      "aliases": {"overlay": ["L:switch_122_73X", "L:7X7X_Beacon_Switch"]},
                      "notes": "Anti-collision switch"},
        "strobe_on": {"support": {"generic": "unreliable", "overlay": "supported"},
                      "aliases": {"overlay": ["L:switch_123_73X"]}, "decoder": "pmdg737_strobe_position"},
        "landing_lights_on": {"support": {"generic": "supported", "overlay": "supported"},
                              "aliases": {"overlay": ["L:switch_111_73X", "L:switch_112_73X",
                                                      "L:switch_113_73X", "L:switch_114_73X"]},
                              "decoder": "pmdg737_landing_lights"},
        "taxi_lights_on": {"support": {"generic": "supported", "overlay": "supported"},
                           "aliases": {"overlay": ["L:switch_117_73X"]}},
        "nav_lights_on": {"support": {"generic": "supported", "overlay": "unknown"},
                          "aliases": {"generic": ["LIGHT NAV ON"], "overlay": ["L:switch_123_73X"]}},
        "logo_lights_on": {"support": {"generic": "supported", "overlay": "supported"},
                           "aliases": {"overlay": ["L:switch_121_73X"]}},
        "wing_lights_on": {"support": {"generic": "supported", "overlay": "supported"},
                           "aliases": {"overlay": ["L:switch_120_73X"]}},
        "seatbelt_on": {"support": {"generic": "unreliable", "overlay": "supported"},
                        "aliases": {"overlay": ["L:switch_104_73X"]}, "decoder": "pmdg_seatbelt_sign"},
        "no_smoking_on": {"support": {"generic": "unreliable", "overlay": "supported"},
                          "aliases": {"overlay": ["L:switch_103_73X"]}, "decoder": "pmdg_no_smoking_sign"},
        "spoilers_deployed": {"support": {"generic": "supported", "overlay": "unknown"},
                              "aliases": {"generic": ["SPOILERS LEFT POSITION"], "overlay": ["L:7X7X_Speedbrake_Lever"]}},
        "parking_brake_on": {"support": {"generic": "supported", "overlay": "supported"},
                             "aliases": {"overlay": ["L:switch_1005_73X"]}},
        "apu_running": {"support": {"generic": "supported", "overlay": "unknown"},
                        "aliases": {"overlay": ["L:APU_RUNNING"]}},
        "autobrake_armed": {"support": {"generic": "unknown", "overlay": "supported"},
                            "aliases": {"overlay": ["L:switch_460_73X"]}, "decoder": "fbw_binary_switch"},
        "transponder_on": {"support": {"generic": "supported", "overlay": "unknown"},
                           "aliases": {"overlay": ["L:switch_800_73X"]}},
        "anti_ice_on": {"support": {"generic": "supported", "overlay": "unreliable"},
                        "aliases": {"overlay": ["L:switch_210_73X", "L:switch_211_73X"]}}
      }
    }
  }
})";

struct SignalRequest {
  std::string_view signal;
  // Sized for the longest list. A signal with two aliases, such as nav_lights_on, leaves the third
  // view empty, so readers must stop at generic_count. The views point at string literals, which
  // live as long as the program.
  std::array<std::string_view, 3> generic;
  std::size_t generic_count;
};

// The adapter's alias lists, in its priority order.
const std::array<SignalRequest, 15> kSignals = {{
    {"beacon_on", {"beacon_on", "beacon", "LIGHT BEACON"}, 3},
    {"strobe_on", {"strobe_on", "strobe", "LIGHT STROBE"}, 3},
    {"landing_lights_on", {"landing_lights_on", "LIGHT LANDING"}, 2},
    {"taxi_lights_on", {"taxi_lights_on", "LIGHT TAXI"}, 2},
    {"nav_lights_on", {"nav_lights_on", "LIGHT NAV"}, 2},
    {"logo_lights_on", {"logo_lights_on", "LIGHT LOGO"}, 2},
    {"wing_lights_on", {"wing_lights_on", "LIGHT WING"}, 2},
    {"seatbelt_on", {"seatbelt_on", "CABIN SEATBELTS ALERT SWITCH"}, 2},
    {"no_smoking_on", {"no_smoking_on", "CABIN NO SMOKING ALERT SWITCH"}, 2},
    {"spoilers_deployed", {"spoilers_deployed", "SPOILERS HANDLE POSITION"}, 2},
    {"parking_brake_on", {"parking_brake_on", "BRAKE PARKING POSITION"}, 2},
    {"apu_running", {"apu_running", "APU PCT RPM"}, 2},
    {"autobrake_armed", {"autobrake_armed", "AUTO BRAKE SWITCH CB"}, 2},
    {"transponder_on", {"transponder_on", "TRANSPONDER STATE:1"}, 2},
    {"anti_ice_on", {"anti_ice_on", "STRUCTURAL DEICE SWITCH"}, 2},
}};

// Writes 32 named keys and then filler up to 250. Some aliases are left out on purpose of
// coverage: L:7X7X_Beacon_Switch, LIGHT NAV ON and L:APU_RUNNING have no key here, so those
// lookups miss.
Json make_packet() {
  Json raw = Json::object();
  raw["schema"] = "flyvane_v2.msfs_connector.v1";
  raw["title"] = "PMDG 737-800 BDSW";
  raw["LIGHT BEACON"] = true;
  raw["LIGHT STROBE"] = 1;
  raw["LIGHT LANDING"] = false;
  raw["LIGHT TAXI"] = true;
  raw["LIGHT NAV"] = 1;
  raw["LIGHT LOGO"] = 0;
  raw["LIGHT WING"] = 0;
  raw["CABIN SEATBELTS ALERT SWITCH"] = 1;
  raw["CABIN NO SMOKING ALERT SWITCH"] = 1;
  raw["SPOILERS HANDLE POSITION"] = 0.0;
  raw["BRAKE PARKING POSITION"] = 1;
  raw["APU PCT RPM"] = 0.0;
  raw["TRANSPONDER STATE:1"] = 4;
  raw["STRUCTURAL DEICE SWITCH"] = false;
  raw["L:switch_122_73X"] = 10;
  // Two signals share this key: it is the overlay alias of both strobe_on and nav_lights_on in the
  // profile.
  raw["L:switch_123_73X"] = 20;
  raw["L:switch_111_73X"] = 0;
  raw["L:switch_112_73X"] = 0;
  // The four landing light switches disagree, two at 0 and two at 10, while the generic LIGHT
  // LANDING above is false.
  raw["L:switch_113_73X"] = 10;
  raw["L:switch_114_73X"] = 10;
  raw["L:switch_117_73X"] = 10;
  raw["L:switch_121_73X"] = 0;
  raw["L:switch_120_73X"] = 0;
  raw["L:switch_104_73X"] = 50;
  raw["L:switch_103_73X"] = 100;
  raw["L:7X7X_Speedbrake_Lever"] = 0;
  raw["L:switch_1005_73X"] = 100;
  // The one key in the packet for autobrake_armed; neither of its generic aliases is present.
  raw["L:switch_460_73X"] = 1;
  raw["L:switch_800_73X"] = 40;
  raw["L:switch_210_73X"] = 0;
  // The rest of a connector packet: flight data and other add-on variables.
  for (int i = 0; raw.size() < 250; ++i) {
    // Each round adds two new keys, so 109 rounds take the packet from 32 to exactly 250. The
    // names must stay unique: a repeated key would not grow the object, and the loop ends on size
    // alone.
    raw["SIMVAR_" + std::to_string(i) + " INDEX:1"] = 1000.0 + i * 0.25;
    // Numbering starts at 2000, above the highest switch number the profile names (1005), so
    // filler never overwrites a key under test. The values cycle through 0, 1 and 2.
    raw["L:switch_" + std::to_string(2000 + i) + "_73X"] = i % 3;
  }
  return raw;
}

// One packet's worth of work: a resolve_switch call for each request, all with the same index and
// context.
void resolve_all(const MSFSOverlayResolver& resolver, const CaselessIndex& packet, const SwitchContext& context) {
  for (const SignalRequest& request : kSignals) {
    // Cut to generic_count, so the empty third slot of a two-alias request is not passed on as a
    // name.
    const std::span<const std::string_view> generic(request.generic.data(), request.generic_count);
    const std::string_view excluded[] = {"SPOILERS HANDLE POSITION"};
    const bool spoilers = request.signal == "spoilers_deployed";
    // spoilers_deployed alone passes the one-name exclusion list; the other fourteen signals pass
    // an empty span. The excluded name is also that signal's second generic alias.
    auto result = resolver.resolve_switch(
        packet, request.signal, generic, &context,
        spoilers ? std::span<const std::string_view>(excluded) : std::span<const std::string_view>());
    benchmark::DoNotOptimize(result);
  }
}

// What the adapter does per packet: build the resolver from the profile, resolve 15 signals.
void BM_MSFSSwitchResolution_NewResolverPerPacket(benchmark::State& state) {
  const Json profile = Json::parse(kProfileText);
  const Json raw = make_packet();
  // Indexed once outside the loop, so neither benchmark's time includes building the index.
  const CaselessIndex packet = packet_index(raw);
  SwitchContext context{.ts = 0.0, .speed_kts = 0.0, .engine_count_running = 0.0, .alt_agl_ft = 0.0, .vs_fpm = 0.0};
  // Shared by every resolver built in the loop, so the health history outlives each of them, as it
  // would from packet to packet.
  auto tracker = std::make_shared<SwitchHealthTracker>();
  double ts = 0.0;
  for (auto _ : state) {
    context.ts = ts;
    // Time moves on 0.05 s per packet, 20 packets a second: the context sees 0.0, 0.05, 0.10 and
    // so on. The other context values stay at zero.
    ts += 0.05;
    // Built and destroyed inside the timed loop; this is the cost the benchmark adds over the kept
    // resolver.
    const MSFSOverlayResolver resolver(profile, tracker);
    resolve_all(resolver, packet, context);
  }
  // Counts signals, not packets: 1000 iterations report 15000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSignals.size()));
}
BENCHMARK(BM_MSFSSwitchResolution_NewResolverPerPacket);

// The same with one resolver kept for the profile in force.
void BM_MSFSSwitchResolution_KeptResolver(benchmark::State& state) {
  const Json profile = Json::parse(kProfileText);
  const Json raw = make_packet();
  const CaselessIndex packet = packet_index(raw);
  SwitchContext context{.ts = 0.0, .speed_kts = 0.0, .engine_count_running = 0.0, .alt_agl_ft = 0.0, .vs_fpm = 0.0};
  // Built before the loop, so reading the profile is not timed. The resolver is const, yet the
  // tracker it was given is not.
  const MSFSOverlayResolver resolver(profile, std::make_shared<SwitchHealthTracker>());
  double ts = 0.0;
  for (auto _ : state) {
    context.ts = ts;
    ts += 0.05;
    // Same calls and same time steps as the benchmark above, so the difference in time per
    // iteration is the price of a new resolver per packet.
    resolve_all(resolver, packet, context);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSignals.size()));
}
BENCHMARK(BM_MSFSSwitchResolution_KeptResolver);

}  // namespace
