// The budget replay's X-Plane flight as datagrams, for the listener probes: the fake
// X-Plane's frames without its sockets and clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "support/scripted_flight.hpp"

namespace flyvane_bench {

// One frame's datagrams: those of the same 60th of a second.
struct XPlaneFrame {
  std::vector<std::string> datagrams;
};

// The first `count` frames of the flight from the gate at 60 a second at simulation rate
// `sim_rate` (the budget replay's; the aircraft moves from the first frame), each holding the
// planned datarefs due in it at the rate `plan` asks for them, in index order, at most 100
// values a datagram, as the fake X-Plane sends them.
inline std::vector<XPlaneFrame> scripted_xplane_frames(
    const flyvane_v2::core::xplane_listener::XPlaneSubscriptionPlan& plan, std::size_t count, double sim_rate = 8.0) {
  namespace test = flyvane_v2::test;
  constexpr double kFramesPerSec = 60.0;
  const auto record = [](std::uint32_t index, float value) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &index, 4);
    std::memcpy(out.data() + 4, &value, 4);
    return out;
  };
  const test::ScriptedFlight script(test::ScriptedFlightOptions{.sim_rate = sim_rate});
  const std::map<std::string, float> identity = test::xplane_identity_values();
  std::vector<XPlaneFrame> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double sim_sec = script.datagram_sim_sec(static_cast<std::int64_t>(k), kFramesPerSec);
    test::FlightMoment moment = script.at(sim_sec);
    moment.sim_sec = sim_sec;
    std::map<std::string, float> values = test::xplane_rref_values(moment, sim_rate);
    values.insert(identity.begin(), identity.end());
    XPlaneFrame frame;
    std::string datagram;
    std::size_t held = 0;
    for (const auto& entry : plan.entries) {  // ascending index
      const std::int64_t hz = std::min<std::int64_t>(entry.requested_hz, 60);
      if (hz <= 0 || static_cast<std::int64_t>(k % 60) * hz % 60 >= hz) continue;
      const auto value = values.find(entry.dataref);
      if (value == values.end()) continue;
      if (held == 0) datagram = "RREF,";
      datagram += record(static_cast<std::uint32_t>(entry.index), value->second);
      if (++held == 100) {
        frame.datagrams.push_back(std::move(datagram));
        held = 0;
      }
    }
    if (held != 0) frame.datagrams.push_back(std::move(datagram));
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace flyvane_bench
