// The budget replay's MSFS flight as datagrams, for the listener probes: the flight test's
// fake connector's stream without its sockets and clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/scripted_flight.hpp"

namespace flyvane_bench {

// The first `count` datagrams of the flight as the fake connector sends them at 20 a second:
// the scripted flight from the gate at simulation rate `sim_rate`, each a recorded PMDG 737
// packet under its moment's values with the identity block and the next packet sequence, so
// that every packet's values move on.
inline std::vector<std::string> scripted_flight_datagrams(std::size_t count, double sim_rate = 8.0) {
  namespace test = flyvane_v2::test;
  constexpr double kDatagramsPerSec = 20.0;
  const test::ScriptedFlight script(test::ScriptedFlightOptions{.sim_rate = sim_rate});
  flyvane_v2::Json identity = test::connector_identity("fake-connector-4242");
  identity["managed_launch_id"] = "launch-0001";
  identity["managed_by_launcher"] = true;
  test::ConnectorPacketSource packets(identity);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < count; ++k) {
    const double sim_sec = script.datagram_sim_sec(static_cast<std::int64_t>(k), kDatagramsPerSec);
    test::FlightMoment moment = script.at(sim_sec);
    moment.sim_sec = sim_sec;
    out.push_back(flyvane_v2::pyjson::dumps_compact(packets.next(test::msfs_connector_payload(moment, sim_rate))));
  }
  return out;
}

}  // namespace flyvane_bench
