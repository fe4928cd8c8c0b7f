// The client's budgets at the real rates (scripts/bench --budgets): the real window on a real
// Tk root, its real listeners on free loopback ports, a recorded flight streamed to them and
// the live stream on against the fake backend over HTTPS. It prints each budget with its
// figure and "met" or "MISSED"; it is a measurement, not a test.
//
// Two processes: this one is the client (nothing else runs in it during the CPU stretches, so
// its own CPU time is the client's), and a child forked before anything starts holds the
// peers: the fake backend and a fake X-Plane on free ports. The MSFS stream comes from the
// fake connector that the client launches itself, as a pilot's client launches the real one.
//
// CPU figures are measured in real time at the real rates, as on a pilot's machine: the MSFS
// connector sends 20 datagrams a second, and the fake X-Plane sends each dataref at the rate
// the client's RREF subscription asked for, 60 frames a second, as X-Plane does. The states
// are idle (AUTO, no simulator), an MSFS flight, X-Plane streaming at the gate before Start
// (--gate-sec, with the resident memory over time so that growth shows), and an X-Plane
// flight, each over --idle-sec, --live-sec or --gate-sec, read from the kernel's per-thread
// run times (/proc/self/task/*/schedstat) and getrusage, as % of one core. The tick is driven
// here every 500 ms as the window's own timer drives it, so that each call is timed. Memory
// is a replayed flight of --first-hours and then one of --hours at full speed, parked at the
// gate for --parked-sec before the first Start and after each finish, so that the long one
// is read over its hours and against the state the short one left: one shared manual clock
// for the window and its listener, advanced half a second a tick, ten connector datagrams fed
// each tick as fast as the listener takes them (--only memory runs this part alone; --only
// xplane measures the idle stretch and the X-Plane states alone, --only msfs the idle stretch
// and the MSFS flight).
//
// The exit status is 1 when a budget is missed or a state gave no figure, and the last line
// names them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/window/window_variables.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"
#include "support/files.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/scripted_flight.hpp"
#include "support/temp_dir.hpp"
#include "support/udp_peer.hpp"
#include "budget_peers.hpp"
#include "budget_report.hpp"
#include "proc_threads.hpp"
#include "resident_memory.hpp"

#if FLYVANE_BENCH_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

namespace fs = std::filesystem;
using flyvane_v2::Json;
using flyvane_v2::launcher::CockpitCollaborators;
using flyvane_v2::launcher::CockpitLauncherUI;
namespace test = flyvane_v2::test;
namespace tk = flyvane_v2::tk;
namespace bench = flyvane_v2::bench;
using bench::budget;
using bench::entries;
using bench::figure;
using bench::fixed;
using bench::kXPlaneAtGate;
using bench::kXPlaneGo;
using bench::kXPlaneQuiet;
using bench::no_figure;
using bench::notes;
using bench::Peers;
using bench::progress;
using bench::report;
using bench::steady_sec;
using bench::thread_times;
using bench::ThreadTimes;

constexpr double kTickSec = 0.5;
constexpr double kMsfsDatagramsPerSec = 20.0;

struct Options {
  double idle_sec = 30.0;
  double live_sec = 45.0;
  // At the gate: the budget's 10 minutes. A shorter stay gives the growth so far and its
  // rate over the stay's second half, carried on to 10 minutes.
  double gate_sec = 600.0;
  double sim_rate = 8.0;
  double hours = 10.0;
  // The long flight follows one of --first-hours (0: none) from the same gate.
  double first_hours = 1.0;
  // The long flight's stays at the gate, before Start and after the finish (manual clock): a
  // pilot's client is parked there before a flight and after it, its pre-start buffer full
  // (as long as the buffer keeps a sample).
  double parked_sec = flyvane_v2::core::CockpitLauncherConstants::PRE_START_BUFFER_MAX_AGE_SEC;
  int cycles = 2;
  bool memory_only = false;  // --only memory: the long flight alone
  bool xplane_only = false;  // --only xplane: the X-Plane states measured alone, no long flight
  bool msfs_only = false;    // --only msfs: the idle stretch and the MSFS flight alone
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (name == "--only" && std::string_view(argv[i + 1]) == "memory") options.memory_only = true;
    else if (name == "--only" && std::string_view(argv[i + 1]) == "xplane") options.xplane_only = true;
    else if (name == "--only" && std::string_view(argv[i + 1]) == "msfs") options.msfs_only = true;
    else if (name == "--idle-sec") options.idle_sec = value;
    else if (name == "--live-sec") options.live_sec = value;
    else if (name == "--gate-sec") options.gate_sec = value;
    else if (name == "--sim-rate") options.sim_rate = value;
    else if (name == "--hours") options.hours = value;
    else if (name == "--first-hours") options.first_hours = value;
    else if (name == "--parked-sec") options.parked_sec = value;
    else if (name == "--cycles") options.cycles = static_cast<int>(value);
    else {
      std::fprintf(stderr,
                   "usage: budget_replay [--idle-sec S] [--live-sec S] [--gate-sec S] [--sim-rate R] [--hours H]"
                   " [--first-hours H] [--parked-sec S] [--cycles N] [--only memory|xplane|msfs]\n");
      std::exit(2);
    }
  }
  return options;
}

// ---- what the kernel says of this process

double process_cpu_sec() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double rss_mb() { return static_cast<double>(flyvane_v2::bench::resident_kb().first) / 1024.0; }


// ---- the report

// ---- one stretch of the window's life, the tick driven here

struct Stretch {
  double wall_sec = 0.0, process_cpu = 0.0;
  std::vector<double> tick_wall_ms, tick_cpu_ms;
  ThreadTimes before, after;
  std::vector<std::pair<double, double>> rss_series;  // seconds into the stretch, VmRSS (MB); when asked for
  std::vector<std::pair<std::size_t, double>> buffer_series;  // beside it: pre-start entries, their held MB
  std::int64_t datagrams = 0;                         // the listener's, when the caller counts them

  [[nodiscard]] double percent(double cpu_sec) const { return wall_sec > 0.0 ? 100.0 * cpu_sec / wall_sec : 0.0; }
  // The CPU of the threads whose kernel names start with `prefix`, over the stretch.
  [[nodiscard]] double threads_cpu(const std::string& prefix) const {
    double sum = 0.0;
    for (const auto& [tid, entry] : after.by_tid) {
      if (!entry.first.starts_with(prefix)) continue;
      const auto was = before.by_tid.find(tid);
      sum += entry.second - (was == before.by_tid.end() ? 0.0 : was->second.second);
    }
    return sum;
  }
  // Every thread's share over the stretch, threads of one kernel name summed, largest first:
  // where the CPU outside the listener and the tick goes.
  [[nodiscard]] std::string threads_text() const {
    std::map<std::string, double> by_name;
    for (const auto& [tid, entry] : after.by_tid) {
      const auto was = before.by_tid.find(tid);
      const std::string name = tid == ::getpid() ? "Tk (" + entry.first + ")" : entry.first;
      by_name[name] += entry.second - (was == before.by_tid.end() ? 0.0 : was->second.second);
    }
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [name, sec] : by_name) ranked.emplace_back(sec, name);
    std::sort(ranked.rbegin(), ranked.rend());
    std::string text;
    for (const auto& [sec, name] : ranked) {
      if (percent(sec) < 0.005) break;
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(), percent(sec));
      text += part;
    }
    return text.empty() ? "none" : text;
  }
  [[nodiscard]] double tk_cpu() const {
    const auto now = after.by_tid.find(::getpid());
    const auto was = before.by_tid.find(::getpid());
    return now == after.by_tid.end() || was == before.by_tid.end() ? 0.0 : now->second.second - was->second.second;
  }
  [[nodiscard]] double tick_cpu_sum_sec() const {
    double sum = 0.0;
    for (double ms : tick_cpu_ms) sum += ms / 1000.0;
    return sum;
  }
  [[nodiscard]] static double quantile(std::vector<double> values, std::size_t percent) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
  }
  [[nodiscard]] static double p99(std::vector<double> values) { return quantile(std::move(values), 99); }
};

class Client {
 public:
  explicit Client(CockpitCollaborators collaborators) {
    collaborators.open_url = [this](const std::string&) {
      ++opened_;
      return flyvane_v2::platform::UrlOpenOutcome{true, ""};
    };
    window_ = std::make_unique<CockpitLauncherUI>(tk_, flyvane_v2::app::bootstrap_launcher(),
                                                  flyvane_v2::launcher::CockpitOptions{}, std::move(collaborators));
    window_->_runtime_tick().cancel();  // ticked from here, each call timed
  }
  ~Client() { window_.reset(); }

  CockpitLauncherUI& window() { return *window_; }
  tk::Interp& tk() { return tk_; }

  std::string shown(std::string_view variable) { return tk_.get_text(flyvane_v2::launcher::window_variable_name(variable)); }

  // One tick as the window's timer runs it, timed into `into` when given.
  void tick(Stretch* into) {
    const double cpu0 = flyvane_v2::iso_time::thread_cpu_seconds().value_or(0.0);
    const auto wall0 = std::chrono::steady_clock::now();
    window_->_tick_runtime();
    window_->_runtime_tick().cancel();
    if (into != nullptr) {
      into->tick_wall_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count());
      into->tick_cpu_ms.push_back((flyvane_v2::iso_time::thread_cpu_seconds().value_or(0.0) - cpu0) * 1000.0);
    }
  }

  // Tk's events and the tick every 500 ms of real time, for `sec` or until `done` holds.
  bool run_for(double sec, const std::function<bool()>& done = {}, Stretch* into = nullptr) {
    const double until = steady_sec() + sec;
    if (next_tick_ == 0.0) next_tick_ = steady_sec() + kTickSec;
    while (steady_sec() < until) {
      if (done && done()) return true;
      const double now = steady_sec();
      if (now >= next_tick_) {
        tick(into);
        next_tick_ = std::max(next_tick_ + kTickSec, steady_sec());
        continue;
      }
      // As Tk's own loop: asleep until an event or the tick is due, so that a measured
      // stretch holds the window's own wake-ups only. `done` is looked at after each event
      // and tick; a `done` outside a measured stretch may watch something Tk is not told of
      // (a listener's count, a file), so there the loop wakes at least every 100 ms.
      const double wait_ms = std::ceil((std::min(next_tick_, until) - now) * 1000.0);
      const int longest_ms = done && into == nullptr ? 100 : static_cast<int>(kTickSec * 1000.0);
      (void)tk_.process_one(std::clamp(static_cast<int>(wait_ms), 1, longest_ms));
    }
    return done && done();
  }

  void events_for(double sec) {
    const double until = steady_sec() + sec;
    while (steady_sec() < until) (void)tk_.process_one(100);
  }

  // A stretch of `sec`; with `rss_every_sec`, the resident memory at its start and that often.
  Stretch measure(double sec, double rss_every_sec = 0.0) {
    Stretch stretch;
    stretch.before = thread_times("/proc/self/task");
    const double cpu0 = process_cpu_sec();
    const double wall0 = steady_sec();
    const auto sample_buffer = [&] {
      const auto& buffer = window_->_flight_session_core().pre_start_buffer();
      stretch.buffer_series.emplace_back(buffer.entries().size(), static_cast<double>(buffer.held_bytes()) / 1e6);
    };
    const auto sample_rss = [&] {
      const double at = steady_sec() - wall0;
      if (rss_every_sec > 0.0 && (stretch.rss_series.empty() || at >= stretch.rss_series.back().first + rss_every_sec)) {
        stretch.rss_series.emplace_back(at, rss_mb());
        sample_buffer();
      }
      return false;
    };
    (void)run_for(sec, sample_rss, &stretch);
    if (rss_every_sec > 0.0) {
      stretch.rss_series.emplace_back(steady_sec() - wall0, rss_mb());
      sample_buffer();
    }
    stretch.wall_sec = steady_sec() - wall0;
    stretch.process_cpu = process_cpu_sec() - cpu0;
    stretch.after = thread_times("/proc/self/task");
    return stretch;
  }

  void change_source(const std::string& mode) {
    tk_.set_var(flyvane_v2::launcher::window_variable_name("sim_mode_var"), mode);
    window_->_sources()._activate_selected_telemetry_source();
  }

  std::int64_t packets(bool msfs) {
    const auto& listener = msfs ? window_->_sources().msfs_udp_listener() : window_->_sources().xplane_udp_listener();
    return listener ? listener->status().packet_count : 0;
  }
  // The MSFS sender arbiter's count of every datagram the listener's socket gave it.
  std::int64_t msfs_received() {
    const auto& listener = window_->_sources().msfs_udp_listener();
    return listener ? listener->status().received_packet_count : 0;
  }
  bool msfs_running() {
    const auto& listener = window_->_sources().msfs_udp_listener();
    return listener && listener->status().running;
  }

  // Start pressed once the window offers it; true once the backend accepted the session.
  bool start() {
    if (!run_for(60.0, [&] { return shown("start_button_state_var") == "Start available"; })) return false;
    tk_.call({window_->_flight_page().widgets()->start_flight_button, "invoke"});
    return run_for(30.0, [&] { return shown("session_state_var") == "Session: RUNNING"; });
  }
  // Stop pressed; true once the backend confirmed the finish (report page opened, nothing pending).
  bool stop() {
    const int opened = opened_;
    if (!window_->_flight_session_core().stop_sequence()._stop_flight(
            flyvane_v2::core::FlightStopRequest{"manual_stop_button", false}))
      return false;
    const fs::path pending = fs::path(flyvane_v2::platform::Env::get_or("FLYVANE_V2_CONFIG_DIR", "")) /
                             flyvane_v2::core::PENDING_FINISH_FILE_NAME;
    return run_for(60.0, [&] { return opened_ > opened && !fs::exists(pending); });
  }

 private:
  tk::Interp tk_;
  std::unique_ptr<CockpitLauncherUI> window_;
  int opened_ = 0;
  double next_tick_ = 0.0;
};

void write_settings(const fs::path& config, const Peers& peers, const std::string& sim_mode, std::uint16_t msfs_port,
                    bool connector_auto_start) {
  test::write_file(config / "launcher_settings.json",
                   flyvane_v2::pyjson::dumps(bench::budget_settings(peers, sim_mode, msfs_port, connector_auto_start)));
}

struct Counts {
  std::size_t threads = 0, descriptors = 0;
  [[nodiscard]] std::string text() const { return std::to_string(threads) + " threads, " + std::to_string(descriptors) + " fds"; }
  friend bool operator==(const Counts&, const Counts&) = default;
};
Counts counts() { return {entries("/proc/self/task"), entries("/proc/self/fd")}; }

// The budget at the gate: within 20 MB of the start after 10 minutes. A shorter stay is
// carried on to 10 minutes at its growth rate over its second half (where a filling buffer
// has had time to reach its bound), never below what it already grew.
void gate_memory(const Stretch& gate) {
  constexpr double kBudgetSec = 600.0;
  const auto& series = gate.rss_series;
  if (series.size() < 3) {
    no_figure("resident memory at the gate after 10 min");
    return;
  }
  const double start_mb = series.front().second;
  const double end_sec = series.back().first, end_mb = series.back().second;
  const auto half = std::find_if(series.begin(), series.end(), [&](const auto& at) { return at.first >= end_sec / 2.0; });
  const double rate_mb_per_sec =
      end_sec > half->first ? std::max(0.0, (end_mb - half->second) / (end_sec - half->first)) : 0.0;
  const double grown = end_mb - start_mb;
  const bool projected = end_sec < kBudgetSec;
  const double at_budget = projected ? grown + rate_mb_per_sec * (kBudgetSec - end_sec) : grown;
  budget(std::string("resident memory at the gate after 10 min, from its start") +
             (projected ? " (carried on from " + fixed(end_sec, 0) + " s)" : ""),
         at_budget, 20.0, "MB", 1);
  figure("resident memory at the gate",
         fixed(start_mb, 1) + " -> " + fixed(end_mb, 1) + " MB, " + fixed(rate_mb_per_sec * 60.0, 1) + " MB/min");
  std::string text;
  for (std::size_t i = 0; i < series.size(); ++i) {
    text += (text.empty() ? "" : ", ") + fixed(series[i].first, 0) + " s " + fixed(series[i].second, 1);
    if (i < gate.buffer_series.size()) {
      text += " (" + std::to_string(gate.buffer_series[i].first) + " buffered, " + fixed(gate.buffer_series[i].second, 1) + " MB)";
    }
  }
  notes.push_back("at the gate, X-Plane streaming, not started: VmRSS (MB) " + text);
}

// ---- the real-time part: idle, an MSFS flight, an X-Plane flight, the source changes

void live_flights(const Options& options, const Peers& peers, const fs::path& root) {
  const fs::path config = root / "config";
  const std::uint16_t msfs_port = test::free_udp_port();
  write_settings(config, peers, "auto", msfs_port, true);
  // The connector is put where the client looks for it only for the MSFS flight: without it,
  // AUTO has no simulator.
  const fs::path connector_dir = root / "msfs_connector_x64";
  const fs::path connector = connector_dir / "msfs_connector";
  fs::create_directories(connector_dir);
  Json flown = Json::object();
  flown["sim_rate"] = options.sim_rate;
  test::write_file(connector_dir / "flight", flyvane_v2::pyjson::dumps_compact(flown));
  flyvane_v2::platform::Env::set("FLYVANE_V2_MSFS_CONNECTOR_X64_PATH", connector.string());

  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();

  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  const flyvane_v2::platform::Ipv4Address sim{"127.0.0.1", peers.xplane_port};
  collaborators.make_xplane_listener = [sim](flyvane_v2::launcher::XPlaneListenerConfig config_) {
    config_.port = 0;
    config_.sim_host = sim.host;
    config_.sim_port = sim.port;
    return flyvane_v2::launcher::make_xplane_udp_listener(config_);
  };
  Client client(std::move(collaborators));
  progress("window up, settling");
  (void)client.run_for(5.0);  // start-up work is not the idle window's
  progress("idle");

  std::vector<std::pair<std::string, Counts>> seen;
  seen.emplace_back("idle (AUTO, no simulator)", counts());
  const Stretch idle = client.measure(options.idle_sec);
  {
    // Where the idle client's time goes, thread by thread (kernel names).
    std::map<std::string, double> by_name;
    for (const auto& [tid, entry] : idle.after.by_tid) {
      const auto was = idle.before.by_tid.find(tid);
      by_name[entry.first] += entry.second - (was == idle.before.by_tid.end() ? 0.0 : was->second.second);
    }
    std::string text;
    for (const auto& [name, sec] : by_name) text += (text.empty() ? "" : ", ") + name + " " + fixed(idle.percent(sec), 3) + " %";
    notes.push_back("idle, each thread's share of a core: " + text);
  }

  // A stretch of `sec` with the datagrams its listener took in it.
  const auto timed = [&](bool msfs, double sec, double rss_every_sec = 0.0) {
    const std::int64_t before = client.packets(msfs);
    Stretch stretch = client.measure(sec, rss_every_sec);
    stretch.datagrams = client.packets(msfs) - before;
    return stretch;
  };
  struct Flown {
    std::optional<Stretch> gate;    // X-Plane streaming at the gate, before Start
    std::optional<Stretch> flight;  // the flight started, the stream on
  };
  const auto fly = [&](bool msfs, bool measured) -> Flown {
    Flown flown;
    const char* source = msfs ? "MSFS" : "X-Plane";
    progress(std::string(source) + ": source change");
    if (msfs) {
      fs::remove(connector_dir / "go");
      fs::copy_file(FLYVANE_BUDGET_FAKE_CONNECTOR, connector, fs::copy_options::overwrite_existing);
      client.change_source("msfs2024");
    } else {
      peers.send(kXPlaneAtGate);
      client.change_source("xplane-rref");
    }
    if (!client.run_for(90.0, [&] { return client.packets(msfs) > 0; })) {
      const std::string log = client.window()._log_panel()._current_log_text();
      // A start error (a copied binary that cannot find its profiles) may be far above the tail.
      std::string start_errors;
      for (std::size_t from = 0; from < log.size();) {
        const std::size_t end = std::min(log.find('\n', from), log.size());
        const std::string_view line(log.data() + from, end - from);
        if (line.find("listener failed to start") != std::string_view::npos) {
          start_errors.append(line).push_back('\n');
        }
        from = end + 1;
      }
      notes.push_back(std::string(source) + ": no datagram reached the listener; " +
                      (start_errors.empty() ? std::string() : "its start errors:\n" + start_errors + "and ") +
                      "the log panel's last lines:\n" + log.substr(log.size() > 1500 ? log.size() - 1500 : 0));
      return flown;
    }
    if (measured && !msfs) {
      progress("X-Plane: streaming at the gate, not started");
      flown.gate = timed(false, options.gate_sec, 10.0);
    }
    progress(std::string(source) + ": stream in, Start");
    if (!client.start()) {
      notes.push_back(std::string(source) + ": Start was not accepted (" + client.shown("session_state_var") + ", " +
                      client.shown("start_button_reason_var") + ")");
      return flown;
    }
    seen.emplace_back(std::string(source) + " flight started", counts());
    if (msfs) test::write_file(connector_dir / "go", "");
    else peers.send(kXPlaneGo);
    progress(std::string(source) + ": flying");
    if (measured) flown.flight = timed(msfs, options.live_sec);
    else (void)client.run_for(5.0);
    progress(std::string(source) + ": Stop");
    if (!client.stop()) notes.push_back(std::string(source) + ": the finish was not confirmed");
    // The finish's own connections and uploads end first. Events only: a tick now would take
    // the still moving aircraft as a flight begun without Start and ask the pilot (a modal).
    client.events_for(3.0);
    seen.emplace_back(std::string(source) + " flight stopped", counts());
    if (!msfs) peers.send(kXPlaneQuiet);
    return flown;
  };
  const auto back_to_idle = [&] {
    progress("back to AUTO without a simulator");
    fs::remove(connector);
    client.change_source("auto");
    (void)client.run_for(5.0);
    seen.emplace_back("idle (AUTO, no simulator)", counts());
  };

  // The MSFS flight unmeasured, so that the X-Plane states come in the order they always do.
  const Flown msfs = fly(true, !options.xplane_only);
  const Flown xplane = options.msfs_only ? Flown{} : fly(false, true);
  back_to_idle();
  for (int cycle = 1; cycle < options.cycles; ++cycle) {
    (void)fly(true, false);
    if (!options.msfs_only) (void)fly(false, false);
    back_to_idle();
  }

  const auto state_lines = [&](const Stretch& s, bool msfs_listener, const std::string& when, double client_budget) {
    const std::string listener = msfs_listener ? "MSFS" : "X-Plane";
    budget(listener + " listener thread, " + when,
           s.percent(s.threads_cpu(msfs_listener ? "flyvane_v2_msfs" : "flyvane_v2_xpla")), 1.0, "% of a core");
    figure(listener + " datagrams received, " + when,
           fixed(s.wall_sec > 0.0 ? static_cast<double>(s.datagrams) / s.wall_sec : 0.0, 1) + " a second");
    budget("Tk thread, tick work, " + when, s.percent(s.tick_cpu_sum_sec()), 1.0, "% of a core");
    budget("tick p99 (CPU), " + when, Stretch::p99(s.tick_cpu_ms), 5.0, "ms");
    figure("tick median (CPU), " + when, fixed(Stretch::quantile(s.tick_cpu_ms, 50), 2) + " ms");
    figure("tick p99 (wall), " + when, fixed(Stretch::p99(s.tick_wall_ms), 2) + " ms");
    figure("Tk thread, all its work, " + when, fixed(s.percent(s.tk_cpu()), 2) + " % of a core");
    figure("transport lanes, " + when, fixed(s.percent(s.threads_cpu("flyvane_v2_tran")), 2) + " % of a core");
    figure("each thread (% of a core), " + when, s.threads_text());
    if (client_budget > 0.0) budget("whole client, " + when, s.percent(s.process_cpu), client_budget, "% of a core");
    else figure("whole client, " + when, fixed(s.percent(s.process_cpu), 2) + " % of a core");
  };
  if (msfs.flight) state_lines(*msfs.flight, true, "MSFS flight, stream on", 2.0);
  else if (!options.xplane_only) no_figure("MSFS flight, stream on");
  if (options.msfs_only) {
    // No X-Plane state was flown.
  } else if (xplane.gate) {
    const Stretch& gate = *xplane.gate;
    state_lines(gate, false, "X-Plane at the gate, not started", 0.0);
    gate_memory(gate);
  } else {
    no_figure("X-Plane at the gate, not started");
  }
  if (xplane.flight) state_lines(*xplane.flight, false, "X-Plane flight, stream on", 2.0);
  else if (!options.msfs_only) no_figure("X-Plane flight, stream on");
  figure("tick p99 (CPU), idle", fixed(Stretch::p99(idle.tick_cpu_ms), 2) + " ms");
  figure("Tk thread, all its work, idle", fixed(idle.percent(idle.tk_cpu()), 2) + " % of a core");
  budget("whole client, idle (no simulator)", idle.percent(idle.process_cpu), 0.5, "% of a core");
  // Each state gives the same counts every time it is entered: nothing grows from cycle to
  // cycle. What was counted before the first finish stands apart: workers started on first
  // use and kept (the transport's lanes and their connection, opened during the first
  // flight) are there from then on.
  const auto first_finish = std::find_if(seen.begin(), seen.end(), [](const auto& at) { return at.first.ends_with(" stopped"); });
  std::map<std::string, Counts> first;
  bool constant = true;
  std::string series;
  for (auto at = seen.begin(); at != seen.end(); ++at) {
    const auto& [state, seen_counts] = *at;
    const bool apart = at < first_finish;
    series += "    " + state + ": " + seen_counts.text() + (apart ? " (before the first finish)" : "") + "\n";
    if (apart) continue;
    const auto [it, inserted] = first.emplace(state, seen_counts);
    if (!inserted && !(it->second == seen_counts)) constant = false;
  }
  report.push_back({"threads and descriptors per state, " + std::to_string(options.cycles) + " cycles",
                    constant ? "constant" : "changed", "constant", constant});
  notes.push_back("threads and descriptors at each step:\n" + series);
  notes.push_back("CPU: real time, " + fixed(options.idle_sec, 0) + " s idle, " + fixed(options.gate_sec, 0) +
                  " s at the gate and " + fixed(options.live_sec, 0) +
                  " s of each flight (connector JSON at 20 datagrams/s; X-Plane RREF 60 frames/s, each dataref at "
                  "the rate its subscription asked for; the recorded flight at simulation rate " +
                  fixed(options.sim_rate, 0) + "), per-thread run time from "
                  "/proc/self/task/*/schedstat, the process from getrusage; tick work is the Tk thread's CPU clock "
                  "inside each tick; wall p99 counts the time the machine's load took from it.");
}

// ---- the long flight: memory over replayed hours

// What one flight of the replay read: VmRSS (MB) at the end of each hour of it, at the parked
// aircraft and at the automatic finish, and parked at the gate after it.
struct FlightMemory {
  std::vector<double> hours;
  std::optional<double> parked, finish;
  std::size_t hours_before_finish = 0;
  double after = 0.0;
  std::size_t buffer_entries = 0;
  double buffer_mb = 0.0;
  double replay_wall = 0.0;

  // Its highest reading from hour `from` on (hours counted from 1), the finish and the stay after it included.
  [[nodiscard]] double highest_from(std::size_t from) const {
    double high = after;
    for (std::size_t h = from; h <= hours.size(); ++h) high = std::max(high, hours[h - 1]);
    return finish ? std::max(high, *finish) : high;
  }
  [[nodiscard]] std::string series(double parked_sec) const {
    std::string out;
    for (std::size_t h = 0; h < hours.size(); ++h) {
      out += (h ? ", " : "") + fixed(hours[h], 1);
      if (finish && h + 1 == hours_before_finish) out += ", the finish " + fixed(*finish, 1);
    }
    return out + ", parked " + fixed(parked_sec, 0) + " s after it " + fixed(after, 1);
  }
};

void long_flight(const Options& options, const Peers& peers, const fs::path& root) {
  const fs::path config = root / "config";
  const std::uint16_t msfs_port = test::free_udp_port();
  write_settings(config, peers, "msfs2024", msfs_port, false);
  // One clock for the window and its listener: half a second a tick.
  auto mono = std::make_shared<std::atomic<double>>(flyvane_v2::iso_time::monotonic_seconds());
  const double wall0 = flyvane_v2::iso_time::unix_seconds(flyvane_v2::iso_time::now_utc()) - mono->load();
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  collaborators.monotonic_clock = [mono] { return mono->load(); };
  collaborators.wall_clock = [mono, wall0] { return flyvane_v2::iso_time::from_unix_seconds(wall0 + mono->load()); };
  collaborators.make_msfs_listener = [mono, wall0](const flyvane_v2::launcher::MsfsListenerConfig& given) {
    flyvane_v2::launcher::MsfsListenerConfig config_ = given;
    config_.monotonic_clock = [mono] { return mono->load(); };
    config_.wall_clock = [mono, wall0] { return wall0 + mono->load(); };
    return flyvane_v2::launcher::make_msfs_udp_listener(config_);
  };
  Client client(std::move(collaborators));

  const test::ScriptedFlight shortest(test::ScriptedFlightOptions{});
  const auto script_of = [&shortest](double hours) {
    return test::ScriptedFlight(
        test::ScriptedFlightOptions{.cruise_sec = std::max(120.0, hours * 3600.0 - (shortest.end_sec() - 120.0))});
  };
  test::UdpPeer connector("127.0.0.1", 0);
  Json identity = test::connector_identity("budget-connector-01");
  identity["target_port"] = msfs_port;
  test::ConnectorPacketSource packets(identity);
  const flyvane_v2::platform::Ipv4Address to{"127.0.0.1", msfs_port};

  // Lost: a datagram the listener's socket never gave it. Held: one it received and did not
  // publish (a new sender's first datagram waits for the sender election). Before a flight's
  // Start (go_at < 0) the aircraft stands at its script's gate; after its end, where it parked.
  const test::ScriptedFlight* script = nullptr;
  std::int64_t k = 0, go_at = -1, lost = 0, held = 0;
  const auto step = [&] {
    mono->store(mono->load() + kTickSec);
    const std::int64_t expected = client.packets(true) + 10;
    const std::int64_t expected_received = client.msfs_received() + 10;
    for (int i = 0; i < 10; ++i, ++k) {
      const double at = go_at < 0 ? 0.0 : script->datagram_sim_sec(k - go_at, kMsfsDatagramsPerSec);
      test::FlightMoment moment = script->at(at);
      moment.sim_sec = script->datagram_sim_sec(k, kMsfsDatagramsPerSec);
      (void)connector.send(flyvane_v2::pyjson::dumps_compact(packets.next(test::msfs_connector_payload(moment, 1.0))), to);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (client.packets(true) < expected && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    const std::int64_t missing = std::max<std::int64_t>(0, expected_received - client.msfs_received());
    lost += missing;
    held += std::max<std::int64_t>(0, expected - client.packets(true) - missing);
    client.tick(nullptr);
    // What the tick handed over to Tk runs now; a bound, as some events re-arm themselves.
    for (int i = 0; i < 50 && client.tk().process_one(0); ++i) {
    }
  };
  const auto& buffer = client.window()._flight_session_core().pre_start_buffer();
  const auto parked_ticks = static_cast<std::int64_t>(options.parked_sec / kTickSec);
  const auto points_sent = [&client] {
    const auto* runtime = client.window()._flight_session_core().session_runtime();
    return runtime != nullptr ? runtime->dispatch().telemetry_points_sent : std::int64_t{0};
  };

  // One flight from the gate: Start, the flight of `hours`, its automatic finish and the stay
  // at the gate after it; none when Start was not accepted.
  const auto fly = [&](const test::ScriptedFlight& flown, double hours, const std::string& name) {
    std::optional<FlightMemory> out;
    script = &flown;
    go_at = -1;
    bool running = false;
    // A backend slow to accept (a loaded machine) is waited for over the next steps.
    for (int i = 0; i < 600 && !running; ++i) {
      step();
      running = client.shown("session_state_var") == "Session: RUNNING";
      if (!running && client.shown("start_button_state_var") == "Start available") {
        client.tk().call({client.window()._flight_page().widgets()->start_flight_button, "invoke"});
        for (int j = 0; j < 400 && client.shown("session_state_var") != "Session: RUNNING"; ++j) {
          (void)client.tk().process_one(5);
        }
        running = client.shown("session_state_var") == "Session: RUNNING";
      }
    }
    if (!running) {
      notes.push_back(name + ": Start was not accepted (" + client.shown("start_button_reason_var") + ")");
      return out;
    }
    go_at = k;
    // The window counts the points it handed over since it started; the session, its own.
    const std::int64_t handed_before = client.window()._outbound().live_telemetry_points_handed_over() - points_sent();
    progress(name + ": flying");
    FlightMemory memory;
    const std::int64_t ticks_per_hour = static_cast<std::int64_t>(3600.0 / kTickSec);
    const std::int64_t ticks = static_cast<std::int64_t>(hours * 3600.0 / kTickSec);
    const double wall_start = steady_sec();
    std::string phase;
    for (std::int64_t t = 0; t < ticks; ++t) {
      step();
      // Where a step of memory comes with the flight: VmRSS at each phase the window shows.
      if (const std::string now = client.shown("phase_var"); now != phase) {
        phase = now;
        const double now_rss = rss_mb();
        if (phase == "parked" && !memory.finish) memory.parked = now_rss;
        progress(name + ": phase " + phase + ", VmRSS " + fixed(now_rss, 1) + " MB");
      }
      const auto* runtime = client.window()._flight_session_core().session_runtime();
      if (!memory.finish && (runtime == nullptr || !runtime->identity().session_active)) {
        memory.finish = rss_mb();
        memory.hours_before_finish = memory.hours.size();
        progress(name + ": finished in hour " + std::to_string(memory.hours.size() + 1) + " (" +
                 client.shown("session_state_var") + "), VmRSS " + fixed(*memory.finish, 1) + " MB");
      }
      // The stream keeps up as in flight: the next tick waits for the point this one handed over.
      for (int j = 0; j < 200; ++j) {
        const auto* runtime = client.window()._flight_session_core().session_runtime();
        if (runtime == nullptr ||
            runtime->dispatch().telemetry_points_sent >=
                client.window()._outbound().live_telemetry_points_handed_over() - handed_before)
          break;
        (void)client.tk().process_one(1);
      }
      if ((t + 1) % ticks_per_hour == 0) {
        memory.hours.push_back(rss_mb());
        const std::string log = client.window()._log_panel()._current_log_text();
        progress(name + ": hour " + std::to_string(memory.hours.size()) + ", VmRSS " + fixed(memory.hours.back(), 1) +
                 " MB, log panel " + std::to_string(std::count(log.begin(), log.end(), '\n') + 1) + " lines, " +
                 std::to_string(log.size()) + " chars, " + std::to_string(points_sent()) +
                 " points sent, pre-start buffer " + std::to_string(buffer.entries().size()) + " entries (" +
                 fixed(static_cast<double>(buffer.held_bytes()) / 1e6, 1) + " MB held)");
      }
    }
    if (!memory.finish) notes.push_back(name + ": no automatic finish within the replay");
    // Parked at the gate again, as long as before Start: the state the next flight begins in.
    for (std::int64_t t = 0; t < parked_ticks; ++t) step();
    memory.after = rss_mb();
    memory.buffer_entries = buffer.entries().size();
    memory.buffer_mb = static_cast<double>(buffer.held_bytes()) / 1e6;
    memory.replay_wall = steady_sec() - wall_start;
    progress(name + ": parked after it, VmRSS " + fixed(memory.after, 1) + " MB");
    out = std::move(memory);
    return out;
  };

  progress("long flight: at the gate");
  // The first tick starts the listener; nothing is sent before its socket is open.
  client.tick(nullptr);
  for (int i = 0; i < 400 && !client.msfs_running(); ++i) (void)client.tk().process_one(5);
  // Parked at the gate, then until the session runs.
  const test::ScriptedFlight first_script = script_of(options.first_hours);
  script = &first_script;
  for (std::int64_t t = 0; t < parked_ticks; ++t) step();
  const std::string gate_state = fixed(rss_mb(), 1) + " MB with the pre-start buffer at " +
                                 std::to_string(buffer.entries().size()) + " entries (" +
                                 fixed(static_cast<double>(buffer.held_bytes()) / 1e6, 1) + " MB counted)";
  // A short flight first: the step a process takes at its first finish, its largest (the
  // allocator keeps the pages that finish's work touched), is then behind the long flight,
  // which is compared with the same state after the short one.
  std::optional<FlightMemory> first;
  if (options.first_hours > 0.0) {
    first = fly(first_script, options.first_hours, "first flight");
    if (!first) {
      no_figure("resident memory growth, long flight");
      return;
    }
  }
  const test::ScriptedFlight long_script = script_of(options.hours);
  const std::optional<FlightMemory> flown = fly(long_script, options.hours, "long flight");
  // Held or only high-water: the same reading once the allocator has handed back what is free.
  std::string collected;
#if FLYVANE_BENCH_MIMALLOC
  mi_collect(true);
  collected = "; " + fixed(rss_mb(), 1) + " MB at the end once mimalloc returned what it held free";
#endif
  if (!flown || flown->hours.size() < 2) {
    notes.push_back("long flight: under two hours replayed, no growth figure");
    no_figure("resident memory growth, long flight");
    return;
  }
  const std::string hours_text = fixed(options.hours, 0) + " h flight";
  // Flat over the flight: from hour 1 (the log panel and the flight's bounded records still
  // filling) to its last hour before the finish and the parked aircraft.
  const std::size_t hours_flown =
      flown->finish ? std::max<std::size_t>(1, flown->hours_before_finish) : flown->hours.size();
  const double before_finish =
      std::max(*std::max_element(flown->hours.begin(), flown->hours.begin() + static_cast<std::ptrdiff_t>(hours_flown)),
               flown->parked.value_or(flown->hours.front()));
  budget("resident memory growth over the " + hours_text + ", hour 1 to the parked aircraft",
         before_finish - flown->hours.front(), 5.0, "MB", 1);
  // Flat from flight to flight: the long flight and the stay after it against the state the
  // short one left (at the gate, the pre-start buffer refilled).
  if (first) {
    budget("resident memory growth, the " + hours_text + " against the state a " + fixed(options.first_hours, 0) +
               " h one left",
           flown->highest_from(1) - first->after, 5.0, "MB", 1);
    if (first->finish) {
      figure("the first flight's finish",
             fixed(*first->finish - first->parked.value_or(*first->finish), 1) + " MB, then " +
                 fixed(first->after - *first->finish, 1) + " MB with the buffer refilled (" +
                 std::to_string(first->buffer_entries) + " entries, " + fixed(first->buffer_mb, 1) + " MB counted)");
    }
  }
  // Where it stands from hour 1 on: the flight to the parked aircraft, the finish, and the
  // pre-start buffer's refill with the parked aircraft's samples after it (bounded, emptied
  // at the next Start).
  figure("resident memory after hour 1 of the " + hours_text + ", the finish and the stay after it",
         fixed(flown->highest_from(2) - flown->hours.front(), 1) + " MB");
  if (flown->finish) {
    const double parked = flown->parked.value_or(*flown->finish);
    figure("to the parked aircraft, from hour 1", fixed(parked - flown->hours.front(), 1) + " MB");
    figure("at the finish", fixed(*flown->finish - parked, 1) + " MB");
    figure("after the finish, the pre-start buffer refilled",
           fixed(flown->after - *flown->finish, 1) + " MB (" + std::to_string(flown->buffer_entries) + " entries, " +
               fixed(flown->buffer_mb, 1) + " MB counted)");
  }
  const std::string log = client.window()._log_panel()._current_log_text();
  notes.push_back("the log panel holds " + std::to_string(log.size()) + " characters at the end; its last lines:\n" +
                  log.substr(log.size() > 600 ? log.size() - 600 : 0));
  std::string flights;
  if (first) {
    flights = "a " + fixed(options.first_hours, 0) + " h MSFS flight (cruise " +
              fixed(first_script.options().cruise_sec / 3600.0, 1) + " h), replayed in " +
              fixed(first->replay_wall, 0) + " s, VmRSS at the end of each hour (MB): " +
              first->series(options.parked_sec) + "; then ";
  }
  notes.push_back(
      "memory: " + flights + "a " + hours_text + " (cruise " + fixed(long_script.options().cruise_sec / 3600.0, 1) +
      " h), replayed in " + fixed(flown->replay_wall, 0) + " s, VmRSS at the end of each hour (MB): " +
      flown->series(options.parked_sec) + collected + ". Parked " + fixed(options.parked_sec, 0) +
      " s at the gate before the first Start (then VmRSS " + gate_state +
      ") and after each finish, on a manual clock, 10 datagrams and one tick a half second, stream on; " +
      std::to_string(points_sent()) + " points sent, " + std::to_string(lost) + " datagrams lost (never received), " +
      std::to_string(held) + " received and not published (a new sender's first datagram waits for its election)");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const Peers peers = flyvane_v2::bench::fork_peers("budget_replay", options.sim_rate);
  {
    const test::TempDir root("flyvane_budget");
    for (const char* folder : {"config", "data", "runtime"}) fs::create_directories(root / folder);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    namespace env = flyvane_v2::platform;
    env::Env::set("FLYVANE_V2_CONFIG_DIR", (root / "config").string());
    env::Env::set("XDG_DATA_HOME", (root / "data").string());
    env::Env::set("XDG_RUNTIME_DIR", (root / "runtime").string());
    env::Env::set("FLYVANE_V2_ADVANCED_MODE", "1");  // the source override is an advanced setting
    env::Env::set("SSL_CERT_FILE", peers.ca_file);

    if (!options.memory_only) live_flights(options, peers, root.path());
    fs::remove(root / "config" / "launcher_settings.json");
    if (!options.xplane_only && !options.msfs_only) long_flight(options, peers, root.path());
  }
  ::close(peers.commands);
  int status = 0;
  (void)::waitpid(peers.pid, &status, 0);

  return flyvane_v2::bench::print_report();
}
