// The budget programs' peers, in a child process of their own forked before anything else
// starts: the fake backend over HTTPS and a fake X-Plane flying the scripted flight at 60
// frames a second, each dataref at the rate the client's subscription asked for. The fake
// X-Plane sits on a free port (a client whose listener is pointed at it), or on X-Plane's
// own fixed ports for the product executable, which has no setting for them. Also the
// settings a pilot of these runs has saved.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_xplane.hpp"
#include "support/scripted_flight.hpp"
#include "support/temp_dir.hpp"
#include "support/xplane_flight.hpp"

namespace flyvane_v2::bench {

// Commands of the measuring process to the peers, one byte each.
inline constexpr char kXPlaneAtGate = 'f';  // a fake X-Plane streams the aircraft at the gate
inline constexpr char kXPlaneGo = 'g';      // ... and flies it
inline constexpr char kXPlaneQuiet = 'q';   // ... and falls silent

// Where the fake X-Plane listens.
enum class XPlanePorts { free, fixed };

inline void serve_peers(int commands, int answers, double sim_rate, XPlanePorts ports) {
  namespace test = flyvane_v2::test;
  const test::TempDir tls("flyvane_budget_tls");
  const test::TestCertificates certificates = test::make_test_certificates(tls.path().string());
  test::FakeBackend backend(test::FakeBackend::Options{
      .tls = std::make_pair(certificates.leaf_cert, certificates.leaf_key), .record = false});
  backend.script(test::kFlightStarted, {{200, {}, R"({"status": "accepted", "flight_id": 4242})"}});
  backend.script(test::kFinish,
                 {{200, {}, R"({"status": "accepted", "flight_id": 4242, "canonical_flight_outcome": "completed"})"}});
  std::string why_not;
  const std::unique_ptr<test::FakeXPlane> sim =
      ports == XPlanePorts::free ? test::FakeXPlane::on_free_port() : test::FakeXPlane::open(why_not);
  // Port 0: the fixed ports are taken, and no X-Plane state can be measured.
  const std::string hello = backend.base_url() + " " + certificates.ca_file + " " +
                            std::to_string(sim ? sim->address().port : 0) + "\n";
  (void)!::write(answers, hello.data(), hello.size());
  std::unique_ptr<test::XPlaneFlight> flight;
  char command = 0;
  while (::read(commands, &command, 1) == 1) {
    if (command == kXPlaneAtGate && sim) {
      flight = std::make_unique<test::XPlaneFlight>(*sim, test::ScriptedFlightOptions{.sim_rate = sim_rate});
    }
    if (command == kXPlaneGo && flight) flight->go();
    if (command == kXPlaneQuiet) flight.reset();
  }
}

// The peers until the measuring process closes its end of the commands; then everything is
// taken down (the certificates' folder removed) and the child ends without the parent's exit
// handlers.
[[noreturn]] inline void run_peers(int commands, int answers, double sim_rate, XPlanePorts ports) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  serve_peers(commands, answers, sim_rate, ports);
  std::_Exit(0);
}

struct Peers {
  pid_t pid = -1;
  int commands = -1;
  std::string backend_url, ca_file;
  std::uint16_t xplane_port = 0;  // 0: no fake X-Plane (its fixed ports were taken)

  void send(char command) const { (void)!::write(commands, &command, 1); }
};

// Forked first thing, while this process has one thread; `program` names the run in the
// message of a failed start.
inline Peers fork_peers(const char* program, double sim_rate, XPlanePorts ports = XPlanePorts::free) {
  int to_peers[2], from_peers[2];
  if (::pipe2(to_peers, O_CLOEXEC) != 0 || ::pipe2(from_peers, O_CLOEXEC) != 0) std::abort();
  Peers peers;
  peers.pid = ::fork();
  if (peers.pid == 0) {
    ::close(to_peers[1]);
    ::close(from_peers[0]);
    run_peers(to_peers[0], from_peers[1], sim_rate, ports);
  }
  ::close(to_peers[0]);
  ::close(from_peers[1]);
  peers.commands = to_peers[1];
  std::string hello;
  char c = 0;
  while (::read(from_peers[0], &c, 1) == 1 && c != '\n') hello += c;
  ::close(from_peers[0]);
  std::istringstream in(hello);
  int port = 0;
  if (!(in >> peers.backend_url >> peers.ca_file >> port)) {
    std::fprintf(stderr, "%s: the peers did not start\n", program);
    std::exit(1);
  }
  peers.xplane_port = static_cast<std::uint16_t>(port);
  return peers;
}

// The settings the run's pilot saved: the source, the MSFS listener's port, the backend and
// a flight from KSEA to KSEA.
inline Json budget_settings(const Peers& peers, const std::string& sim_mode, std::uint16_t msfs_port,
                            bool connector_auto_start) {
  Json settings = Json::object();
  settings["sim_mode"] = sim_mode;
  settings["msfs_udp_bind_host"] = "127.0.0.1";
  settings["msfs_udp_port"] = msfs_port;
  settings["msfs_connector_auto_start"] = connector_auto_start;
  settings["xplane_profile"] = "zibo";
  settings["server_url"] = peers.backend_url;
  settings["pilot_api_key"] = "fv_budget_pilot";
  settings["flight_mode"] = "sop";
  settings["dep"] = "KSEA";
  settings["arr"] = "KSEA";
  return settings;
}

}  // namespace flyvane_v2::bench
