// A stand-in MSFS connector for the flight test, started by the client itself through its
// connector discovery. It reads the command line the client gives it, prints it as its first
// log line (the client sends the connector's output to its connector log), listens on the
// control port, and streams the scripted flight to --host:--port as connector JSON
// datagrams, 20 a wall second (fewer on a busy machine, each of its own moment). The file
// "flight" beside it names the flight as a JSON object: "sim_rate", "contact_vs_fpm",
// "contact_g" and "cruise_sec" of the scripted flight; "start_sec", the simulator second the
// flight starts at (0 at the gate; later, on final); "offset_sec", how much later than its
// place on the grid of a flight from the gate (where one datagram falls on the contact) each
// datagram's moment lies.
// The aircraft waits at its start, its simulator clock running, until a file "go" appears
// beside it (the pilot has pressed Start); it then flies the rest of the flight and stays
// parked. A file "halfway" beside it says when the aircraft is halfway from its start to the
// contact, a file "landed" when it has been on the runway for "landed_after_sec" simulator
// seconds after the contact, a file "parked" when the whole flight is flown.
// Each copy started adds its pid to a file "started_pids" beside it. With a file
// "outlive_client" beside it, it behaves as a real connector does when its client is killed:
// it streams on without the client (ending itself at the latest five minutes after its
// start, so a failed test leaves nothing behind for long).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/argv_option.hpp"
#include "support/files.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/scripted_flight.hpp"

namespace {

using flyvane_v2::Json;
namespace test = flyvane_v2::test;

constexpr double kDatagramsPerSec = 20.0;

}  // namespace

int main(int argc, char** argv) {
  // A connector outlives no client: once the client is gone (this process handed to
  // another parent) the stream ends. The parent-death signal cannot serve: it follows the
  // thread that started the connector, and the client starts it from a worker that ends.
  const pid_t client = ::getppid();
  // Unless told to outlive it, as a real connector does.
  const bool outlive_client = std::filesystem::exists("outlive_client");
  std::ofstream("started_pids", std::ios::app) << ::getpid() << "\n";
  Json args = Json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  std::printf("%s\n", flyvane_v2::pyjson::dumps_compact(args).c_str());
  std::fflush(stdout);

  flyvane_v2::pyjson::ParseResult parsed = flyvane_v2::pyjson::parse(test::read_file("flight"));
  const Json flight = parsed.ok() ? std::move(parsed).value() : Json::object();
  if (!flight.is_object()) {
    std::fprintf(stderr, "the file \"flight\" holds no JSON object\n");
    return 2;
  }
  const double rate = flight.value("sim_rate", 1.0);
  const test::ScriptedFlight script(
      test::ScriptedFlightOptions{.sim_rate = rate,
                                  .contact_vs_fpm = flight.value("contact_vs_fpm", -170.0),
                                  .contact_g = flight.value("contact_g", 1.25),
                                  .cruise_sec = flight.value("cruise_sec", 120.0)});
  // The start on the datagrams' grid, so that one datagram still falls on the contact.
  const std::int64_t first = script.first_datagram_at(flight.value("start_sec", 0.0), kDatagramsPerSec);
  const double halfway_sec = (flight.value("start_sec", 0.0) + script.contact_sec()) / 2.0;
  const double landed_sec = script.contact_sec() + flight.value("landed_after_sec", 10.0);
  // Every datagram's moment this much later than its place on the grid, where one falls on
  // the contact: half an interval puts the contact midway between two datagrams.
  const double offset_sec = flight.value("offset_sec", 0.0);

  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(test::argv_option(argc, argv, "--port").c_str())));
  if (::inet_pton(AF_INET, test::argv_option(argc, argv, "--host").c_str(), &to.sin_addr) != 1) {
    std::fprintf(stderr, "no usable --host\n");
    return 2;
  }
  // The client's requests to its connector arrive on the control port; each is noted.
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in control_at{};
  control_at.sin_family = AF_INET;
  control_at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(test::argv_option(argc, argv, "--control-port").c_str())));
  ::inet_pton(AF_INET, "127.0.0.1", &control_at.sin_addr);
  if (::bind(control, reinterpret_cast<const sockaddr*>(&control_at), sizeof control_at) != 0) {
    std::fprintf(stderr, "control port not bound\n");
  }

  Json identity = test::connector_identity("fake-connector-" + std::to_string(::getpid()));
  identity["pid"] = ::getpid();
  identity["client_version"] = test::argv_option(argc, argv, "--client-version");
  const std::string launch_id = test::argv_option(argc, argv, "--managed-launch-id");
  identity["managed_launch_id"] = launch_id;
  identity["managed_by_launcher"] = !launch_id.empty();
  identity["target_host"] = test::argv_option(argc, argv, "--host");
  identity["target_port"] = std::atoi(test::argv_option(argc, argv, "--port").c_str());
  test::ConnectorPacketSource packets(identity);

  const auto start = std::chrono::steady_clock::now();
  std::int64_t go_at = -1;  // the datagram at which the flight left the gate
  bool parked = false;
  bool halfway = false;
  bool landed = false;
  double worst_lag_sec = 0.0;  // the latest a datagram went out: the connector's longest pause
  const auto outlive_until = start + std::chrono::minutes(5);
  const auto keep_streaming = [&] {
    return outlive_client ? std::chrono::steady_clock::now() < outlive_until : ::getppid() == client;
  };
  for (std::int64_t k = 0; keep_streaming(); ++k) {
    const auto due = start + std::chrono::duration<double>(static_cast<double>(k) / kDatagramsPerSec);
    std::this_thread::sleep_until(due);
    const double late_sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - due).count();
    worst_lag_sec = std::max(worst_lag_sec, late_sec);
    // Datagrams already past are ones a busy connector never read from the simulator: it
    // sends the moment it is at, its clock and the flight keeping the wall's pace.
    k += static_cast<std::int64_t>(late_sec * kDatagramsPerSec);
    if (go_at < 0 && std::filesystem::exists("go")) go_at = k;
    const double flight_sec =
        script.datagram_sim_sec(first + (go_at < 0 ? 0 : k - go_at), kDatagramsPerSec) + offset_sec;
    test::FlightMoment moment = script.at(flight_sec);
    moment.sim_sec = script.datagram_sim_sec(k, kDatagramsPerSec);  // the simulator's clock never stops
    const std::string datagram = flyvane_v2::pyjson::dumps_compact(packets.next(test::msfs_connector_payload(moment, rate)));
    (void)::sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (!halfway && go_at >= 0 && flight_sec >= halfway_sec) {
      halfway = true;
      std::ofstream("halfway") << k << "\n";
    }
    if (!landed && go_at >= 0 && flight_sec >= landed_sec) {
      landed = true;
      std::ofstream("landed") << k << "\n";
    }
    if (!parked && go_at >= 0 && flight_sec >= script.end_sec()) {
      parked = true;
      std::ofstream("parked") << k << "\n";
      std::printf("parked after %lld datagrams, %.3f s behind at worst\n", static_cast<long long>(k), worst_lag_sec);
      std::fflush(stdout);
    }
    char request[2048];
    pollfd pending{control, POLLIN, 0};
    while (::poll(&pending, 1, 0) > 0) {
      const ssize_t got = ::recv(control, request, sizeof request, 0);
      if (got <= 0) break;
      std::printf("control request: %.*s\n", static_cast<int>(std::min<ssize_t>(got, 200)), request);
      std::fflush(stdout);
    }
  }
  return 0;
}
