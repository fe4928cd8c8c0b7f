// The client's budgets measured from outside (scripts/bench --outside): the product executable
// of the Release build started as a pilot starts it, as a process of its own under Xvfb, its
// window driven from here through Tk's `send` as a pilot's hands drive it, and its CPU,
// threads, descriptors and resident memory read from /proc/PID. Unlike budget_replay, nothing
// of the client runs in this process: its own Tk loop drives its tick, its own listeners
// take the datagrams, and nothing here can time a tick (its CPU p99 is for budget_replay).
//
// The peers run in a child forked first thing: the fake backend over HTTPS and a fake X-Plane
// on X-Plane's own ports (the product has no setting for them, so scripts/bench runs this in a
// network namespace of its own), flying the scripted flight at 60 frames a second, each
// dataref at the rate the client's subscription asked for. The MSFS stream comes from the fake
// connector that the client launches itself, 20 datagrams a second.
//
// The states, in order, each measured over its own window after a few seconds' settling:
// idle (AUTO, no simulator; --idle-sec), X-Plane streaming at the gate before Start
// (--gate-sec, VmRSS every 10 s), an X-Plane flight with the stream on (--live-sec), Stop
// with the finish confirmed, and an MSFS flight with the stream on (--live-sec). --only idle,
// xplane or msfs measures one of them. CPU is utime+stime of /proc/PID/stat and each
// thread's run time of /proc/PID/task/TID/schedstat, as % of one core.
//
// The exit status is 1 when a budget is missed or a state gave no figure, and the last line
// names them.
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "budget_peers.hpp"
#include "budget_report.hpp"
#include "e2e/client_run.hpp"
#include "e2e/remote_window.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "proc_threads.hpp"
#include "resident_memory.hpp"
#include "support/files.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = flyvane_v2::bench;
namespace test = flyvane_v2::test;
using bench::budget;
using bench::fixed;
using bench::notes;
using bench::progress;
using bench::report;
using bench::steady_sec;
using flyvane_v2::Json;

// How often this program looks at the window while it waits; never inside a measured window,
// where each look would be the client's work too.
constexpr std::chrono::milliseconds kLook{200};
constexpr double kSettleSec = 5.0;
constexpr const char* kXPlaneListener = "flyvane_v2_xpla";  // the kernel's 15 bytes of its name
constexpr const char* kMsfsListener = "flyvane_v2_msfs";

struct Options {
  double idle_sec = 120.0;
  double gate_sec = 600.0;
  double live_sec = 120.0;
  double sim_rate = 8.0;
  std::string only;  // "", "idle", "xplane" or "msfs"
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: outside_run [--idle-sec S] [--gate-sec S] [--live-sec S] [--sim-rate R] [--only idle|xplane|msfs]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) usage();
    const std::string name = argv[i], value = argv[i + 1];
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    const bool is_number = end != value.c_str() && *end == '\0' && number > 0.0;
    if (name == "--only" && (value == "idle" || value == "xplane" || value == "msfs")) options.only = value;
    else if (name == "--idle-sec" && is_number) options.idle_sec = number;
    else if (name == "--gate-sec" && is_number) options.gate_sec = number;
    else if (name == "--live-sec" && is_number) options.live_sec = number;
    else if (name == "--sim-rate" && is_number) options.sim_rate = number;
    else usage();
  }
  return options;
}


// ---- what the kernel says of the client

// utime + stime of every thread the process has had, in seconds.
std::optional<double> process_cpu_sec(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t after_name = stat.rfind(')');  // the name may hold spaces and parentheses
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  double utime = 0.0, stime = 0.0;
  // From the state (field 3) on, utime and stime are fields 14 and 15.
  for (int at = 3; at <= 15 && fields >> field; ++at) {
    if (at == 14) utime = std::strtod(field.c_str(), nullptr);
    if (at == 15) stime = std::strtod(field.c_str(), nullptr);
  }
  if (!fields) return std::nullopt;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The UDP datagrams delivered to sockets of this network namespace (which the client and its
// peers have to themselves where scripts/bench gave the run its own).
long long udp_in_datagrams() {
  std::ifstream in("/proc/self/net/snmp");
  std::string names, values;
  while (std::getline(in, names)) {
    if (!names.starts_with("Udp: ") || !std::getline(in, values)) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "InDatagrams") return std::atoll(value.c_str());
    }
  }
  return -1;
}

struct Reading {
  double at = 0.0;
  std::optional<double> cpu;
  bench::ThreadTimes threads;
  double rss_mb = 0.0;
  std::size_t thread_count = 0, descriptors = 0;
  long long udp_in = -1;
};

Reading read_client(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  Reading out;
  out.at = steady_sec();
  out.cpu = process_cpu_sec(pid);
  out.threads = bench::thread_times(proc / "task");
  out.rss_mb = static_cast<double>(bench::resident_kb(pid).first) / 1024.0;
  out.thread_count = bench::entries(proc / "task");
  out.descriptors = bench::entries(proc / "fd");
  out.udp_in = udp_in_datagrams();
  return out;
}

// One state's window of the client's life, read only at its ends (and VmRSS when asked).
struct Window {
  std::string state;
  Reading before, after;
  std::vector<std::pair<double, double>> rss_series;  // seconds into the window, VmRSS (MB)

  [[nodiscard]] double wall() const { return after.at - before.at; }
  [[nodiscard]] double percent(double sec) const { return wall() > 0.0 ? 100.0 * sec / wall() : 0.0; }
  [[nodiscard]] double client_percent() const { return percent(after.cpu.value_or(0.0) - before.cpu.value_or(0.0)); }
  // The threads of one kernel name summed, the main (Tk) thread on its own.
  [[nodiscard]] std::map<std::string, double> by_name(pid_t pid) const {
    std::map<std::string, double> out;
    for (const auto& [tid, entry] : after.threads.by_tid) {
      const auto was = before.threads.by_tid.find(tid);
      const std::string name = tid == pid ? "main/Tk (" + entry.first + ")" : entry.first;
      out[name] += entry.second - (was == before.threads.by_tid.end() ? 0.0 : was->second.second);
    }
    return out;
  }
  // nullopt when the process has no thread of that name.
  [[nodiscard]] std::optional<double> thread_percent(pid_t pid, const std::string& name) const {
    const std::map<std::string, double> names = by_name(pid);
    const auto found = names.find(name);
    return found == names.end() ? std::nullopt : std::optional<double>(percent(found->second));
  }
  [[nodiscard]] std::string threads_text(pid_t pid) const {
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [name, sec] : by_name(pid)) ranked.emplace_back(sec, name);
    std::sort(ranked.rbegin(), ranked.rend());
    std::string text;
    for (const auto& [sec, name] : ranked) text += (text.empty() ? "" : ", ") + name + " " + fixed(percent(sec), 3);
    return text;
  }
};

// ---- the pilot at the window

class Pilot {
 public:
  Pilot(const bench::Peers& peers, const Options& options, std::uint16_t msfs_port) {
    client_.set_env("SSL_CERT_FILE", peers.ca_file);
    client_.set_env("FLYVANE_V2_ADVANCED_MODE", "1");  // the source override is an advanced setting
    // The connector where the client's discovery looks for it; put there for the MSFS flight
    // only, so that AUTO has no simulator before.
    connector_dir_ = client_.scratch("msfs_connector_x64");
    fs::create_directories(connector_dir_);
    Json flight = Json::object();
    flight["sim_rate"] = options.sim_rate;
    test::write_file(connector_dir_ / "flight", flyvane_v2::pyjson::dumps_compact(flight));
    client_.set_env("FLYVANE_V2_MSFS_CONNECTOR_X64_PATH", (connector_dir_ / "msfs_connector").string());
    client_.write_settings(flyvane_v2::pyjson::dumps(bench::budget_settings(peers, "auto", msfs_port, true)));
  }

  [[nodiscard]] pid_t pid() const { return client_.pid(); }
  [[nodiscard]] bool running() { return client_.running(); }

  // The client started and its window up, offering Start (perhaps disabled).
  [[nodiscard]] bool open() {
    return client_.start() && test::within(
                                  90, [&] { return window_.attach(client_.pid()) && window_.button("Start").has_value(); },
                                  kLook);
  }
  [[nodiscard]] std::string shown(const std::string& variable) {
    return window_.variable("::flyvane::" + variable).value_or("(unreadable)");
  }
  // The source chosen on the Settings page and applied, as a pilot switches it.
  [[nodiscard]] bool choose_source(const std::string& mode) {
    return window_.try_send({"set", "::flyvane::sim_mode_var", mode}).has_value() && window_.press("Apply");
  }
  void place_connector() {
    fs::remove(connector_dir_ / "go");
    fs::copy_file(FLYVANE_BUDGET_FAKE_CONNECTOR, connector_dir_ / "msfs_connector", fs::copy_options::overwrite_existing);
  }
  void connector_go() { test::write_file(connector_dir_ / "go", ""); }
  // Until the window offers Start: the simulator's stream has reached it.
  [[nodiscard]] bool start_offered(double timeout_sec) {
    return test::within(timeout_sec, [&] { return shown("start_button_state_var") == "Start available"; }, kLook);
  }
  // Start pressed once offered; true once the backend accepted the session.
  [[nodiscard]] bool press_start() {
    const auto offered = [&] { return shown("start_button_state_var") == "Start available" && window_.press("Start"); };
    if (!test::within(60, offered, kLook)) return false;
    return test::within(30, [&] { return shown("session_state_var") == "Session: RUNNING"; }, kLook);
  }
  // Stop pressed; true once the finish is confirmed: the report page opened once more and
  // nothing waits for a resend.
  [[nodiscard]] bool stop() {
    const std::size_t opened = client_.opened_urls().size();
    if (!window_.press("Stop")) return false;
    return test::within(
        60,
        [&] {
          return client_.opened_urls().size() > opened &&
                 !fs::exists(client_.config_dir() / flyvane_v2::core::PENDING_FINISH_FILE_NAME);
        },
        kLook);
  }
  // Why a step failed: what the window shows and the client's own output and logs.
  [[nodiscard]] std::string seen() {
    std::string shows;
    if (window_.attached() && client_.running()) {
      for (const char* variable : {"connection_status_var", "start_button_state_var", "start_button_reason_var",
                                   "session_state_var", "phase_var"}) {
        shows += std::string("  ") + variable + ": " + shown(variable) + "\n";
      }
      const std::string log = window_.log_text();
      shows += "--- window log (tail)\n" + log.substr(log.size() > 2500 ? log.size() - 2500 : 0);
    } else {
      shows = "  (the client is not running)\n";
    }
    const std::string files = client_.report();
    return "--- the window shows\n" + shows + "\n" + files.substr(files.size() > 4000 ? files.size() - 4000 : 0);
  }

 private:
  test::ClientRun client_;  // killed on every way out, this program's end among them
  test::RemoteWindow window_;
  fs::path connector_dir_;
};

// A state's window of `sec` after settling; VmRSS every `rss_every_sec` when given. nullopt
// when the client ended in it.
std::optional<Window> measure(Pilot& pilot, const std::string& state, double sec, double rss_every_sec = 0.0) {
  std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSec));
  progress(state + ": measuring " + fixed(sec, 0) + " s");
  Window window{state, read_client(pilot.pid()), {}, {}};
  const double until = window.before.at + sec;
  if (rss_every_sec > 0.0) window.rss_series.emplace_back(0.0, window.before.rss_mb);
  double next_rss = window.before.at + rss_every_sec;
  for (double now = steady_sec(); now < until; now = steady_sec()) {
    const double next = rss_every_sec > 0.0 ? std::min(next_rss, until) : until;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(next - now, 1.0)));
    if (!pilot.running()) return std::nullopt;
    if (rss_every_sec > 0.0 && steady_sec() >= next_rss && steady_sec() < until) {
      window.rss_series.emplace_back(steady_sec() - window.before.at,
                                     static_cast<double>(bench::resident_kb(pilot.pid()).first) / 1024.0);
      next_rss += rss_every_sec;
    }
  }
  window.after = read_client(pilot.pid());
  if (!window.after.cpu || !window.before.cpu) return std::nullopt;
  if (rss_every_sec > 0.0) window.rss_series.emplace_back(window.wall(), window.after.rss_mb);
  return window;
}

using bench::figure;
void no_figure(const std::string& state, const std::string& why) {
  bench::no_figure(state);
  notes.push_back(state + ": no figure: " + why);
}

// The per-state lines: the listener's budget (when `listener` is named), the whole client's
// (when `client_budget` is above 0), and the state's other figures.
void state_lines(const Window& w, pid_t pid, const char* listener, const std::string& listener_label,
                 double client_budget) {
  std::printf("== %s (%.0f s)\n", w.state.c_str(), w.wall());
  std::printf("   whole client %.3f %% of a core; VmRSS %.1f MB; %zu threads, %zu descriptors", w.client_percent(),
              w.after.rss_mb, w.after.thread_count, w.after.descriptors);
  if (w.before.udp_in >= 0 && w.after.udp_in >= 0) {
    std::printf("; UDP datagrams delivered in the namespace %.1f a second",
                static_cast<double>(w.after.udp_in - w.before.udp_in) / w.wall());
  }
  std::printf("\n   each thread (%% of a core): %s\n", w.threads_text(pid).c_str());
  if (listener != nullptr) {
    const std::optional<double> share = w.thread_percent(pid, listener);
    if (share) {
      budget(listener_label + " listener thread, " + w.state, *share, 1.0, "% of a core", 3);
    } else {
      no_figure(listener_label + " listener thread, " + w.state,
                std::string("the client has no thread named ") + listener + " (its threads: " + w.threads_text(pid) + ")");
    }
  }
  if (client_budget > 0.0) budget("whole client, " + w.state, w.client_percent(), client_budget, "% of a core", 3);
  else figure("whole client, " + w.state, fixed(w.client_percent(), 3) + " % of a core");
  figure("VmRSS, threads, descriptors, " + w.state,
         fixed(w.after.rss_mb, 1) + " MB, " + std::to_string(w.after.thread_count) + ", " +
             std::to_string(w.after.descriptors));
}

// The budget at the gate: VmRSS within 20 MB of its start, the last reading of the stay
// less the first.
void gate_memory(const Window& gate) {
  const auto& series = gate.rss_series;
  const double grown = series.back().second - series.front().second;
  const std::string stay = gate.wall() >= 599.0 ? "after 10 min" : "after a " + fixed(gate.wall(), 0) + " s stay (not 10 min)";
  budget("VmRSS at the gate " + stay + ", from its start", grown, 20.0, "MB", 1);
  std::string text;
  for (const auto& [at, mb] : series) text += (text.empty() ? "" : ", ") + fixed(at, 0) + " s " + fixed(mb, 1);
  notes.push_back("at the gate, X-Plane streaming, not started: VmRSS (MB) " + text);
}

struct Run {
  const Options& options;
  const bench::Peers& peers;
  Pilot& pilot;

  [[nodiscard]] bool wants(const std::string& part) const { return options.only.empty() || options.only == part; }

  void idle() {
    progress("idle (AUTO, no simulator)");
    const std::optional<Window> w = measure(pilot, "idle (AUTO, no simulator)", options.idle_sec);
    if (!w) return no_figure("whole client, idle (AUTO, no simulator)", "the client ended\n" + pilot.seen());
    state_lines(*w, pilot.pid(), nullptr, "", 0.5);
  }

  // At the gate, then the flight; false when the run cannot go on to the next state.
  bool xplane() {
    const std::string gate_state = "X-Plane at the gate, not started", flight_state = "X-Plane flight, stream on";
    if (peers.xplane_port == 0) {
      const std::string why =
          "X-Plane's fixed ports (127.0.0.1:49000, 0.0.0.0:50000) are taken here; scripts/bench --outside runs this "
          "in a network namespace of its own";
      no_figure(gate_state, why);
      no_figure(flight_state, why);
      return true;
    }
    progress("X-Plane: the fake simulator streams at the gate; source X-Plane");
    peers.send(bench::kXPlaneAtGate);
    if (!pilot.choose_source("xplane-rref")) {
      no_figure(gate_state, "the Settings page's Apply could not be pressed\n" + pilot.seen());
      return false;
    }
    if (!pilot.start_offered(90.0)) {
      no_figure(gate_state, "the window never offered Start: no X-Plane stream reached it\n" + pilot.seen());
      return false;
    }
    if (const std::optional<Window> gate = measure(pilot, gate_state, options.gate_sec, 10.0)) {
      state_lines(*gate, pilot.pid(), kXPlaneListener, "X-Plane", 0.0);
      gate_memory(*gate);
    } else {
      no_figure(gate_state, "the client ended\n" + pilot.seen());
      return false;
    }
    progress("X-Plane: Start");
    if (!pilot.press_start()) {
      no_figure(flight_state, "Start was not accepted\n" + pilot.seen());
      return false;
    }
    peers.send(bench::kXPlaneGo);
    const std::optional<Window> flight = measure(pilot, flight_state, options.live_sec);
    if (!flight) {
      no_figure(flight_state, "the client ended\n" + pilot.seen());
      return false;
    }
    state_lines(*flight, pilot.pid(), kXPlaneListener, "X-Plane", 2.0);
    progress("X-Plane: Stop");
    const bool finished = pilot.stop();
    report.push_back({"X-Plane flight: Stop, the finish confirmed", finished ? "yes" : "no", "yes", finished});
    if (!finished) notes.push_back("X-Plane: the finish was not confirmed\n" + pilot.seen());
    peers.send(bench::kXPlaneQuiet);
    return finished;
  }

  void msfs() {
    const std::string state = "MSFS flight, stream on";
    progress("MSFS: the connector in place; source MSFS");
    pilot.place_connector();
    if (!pilot.choose_source("msfs2024")) return no_figure(state, "the Settings page's Apply could not be pressed\n" + pilot.seen());
    if (!pilot.start_offered(90.0)) {
      return no_figure(state, "the window never offered Start: no connector stream reached it\n" + pilot.seen());
    }
    progress("MSFS: Start");
    if (!pilot.press_start()) return no_figure(state, "Start was not accepted\n" + pilot.seen());
    pilot.connector_go();
    const std::optional<Window> flight = measure(pilot, state, options.live_sec);
    if (!flight) return no_figure(state, "the client ended\n" + pilot.seen());
    state_lines(*flight, pilot.pid(), kMsfsListener, "MSFS", 2.0);
    progress("MSFS: Stop");
    const bool finished = pilot.stop();
    report.push_back({"MSFS flight: Stop, the finish confirmed", finished ? "yes" : "no", "yes", finished});
    if (!finished) notes.push_back("MSFS: the finish was not confirmed\n" + pilot.seen());
  }
};

int run(const Options& options, const bench::Peers& peers) {
  Pilot pilot(peers, options, test::free_udp_port());
  progress("starting the client");
  if (!pilot.open()) {
    no_figure("the client's window", "the client did not start, or its window offered no Start within 90 s\n" + pilot.seen());
    return bench::print_report();
  }
  progress("window up (pid " + std::to_string(pilot.pid()) + "), settling");
  // Start-up work is not the idle window's.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  Run states{options, peers, pilot};
  if (states.wants("idle")) states.idle();
  const bool went_on = !states.wants("xplane") || states.xplane();
  if (states.wants("msfs")) {
    if (went_on) states.msfs();
    else no_figure("MSFS flight, stream on", "not flown: the X-Plane states before it did not end as a flight does");
  }
  figure("tick CPU p99", "not measured");
  notes.push_back("tick CPU p99: not readable from outside the client's process; budget_replay times each tick.");
  notes.push_back("outside run: the product executable as its own process under Xvfb, driven through Tk's send, "
                  "read from /proc/" + std::to_string(pilot.pid()) + " (utime+stime; per thread schedstat run time) "
                  "only at each window's ends; the X-Plane fake at 60 frames a second, each dataref at its "
                  "subscription's rate, the MSFS fake connector at 20 datagrams a second, simulation rate " +
                  fixed(options.sim_rate, 0) + "; " + fixed(kSettleSec, 0) + " s settling before each window.");
  return bench::print_report();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const bench::Peers peers = bench::fork_peers("outside_run", options.sim_rate, bench::XPlanePorts::fixed);
  const int status = run(options, peers);
  ::close(peers.commands);
  int peers_status = 0;
  (void)::waitpid(peers.pid, &peers_status, 0);
  return status;
}
