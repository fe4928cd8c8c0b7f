// A takeoff and landing of each simulator replayed end to end: real listeners on real UDP
// sockets fed by fake simulators, the real window ticking, the points the window hands to
// the live dispatch recorded. The flight runs on its own clock, which the window and its
// listeners read and the replay moves, so minutes of flight take as long as the code needs.
// Pictures of the Flight page during each replay go to the screenshots folder of the build,
// for a person to look at; nothing compares them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"
#include "support/fake_xplane.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

std::vector<Json> fixture_records(std::string_view name) {
  std::vector<Json> out;
  for (const std::string& line : test::fixture_lines(name)) out.push_back(pyjson::parse(line).value());
  return out;
}

void replay_screenshot(tk::Interp& root, const std::string& name) {
  if (std::system("command -v xwd >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0) return;
  const std::filesystem::path folder = FLYVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  // Events for a moment (the window maps and draws), then the pending redraws; a full
  // "update" could keep running the tick's timers for as long as each tick outlasts its period.
  test::run_tk_for(root, 150);
  root.call({"update", "idletasks"});
  const std::string stem = (folder / name).string();
  const std::string command = "xwd -silent -id " + root.call({"winfo", "id", "."}) + " -out '" + stem +
                              ".xwd' && convert '" + stem + ".xwd' '" + stem + ".png' && rm -f '" + stem + ".xwd'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The phases the window showed, each once, in the order they first appeared.
void note_phase(std::vector<std::string>& phases, const std::string& phase) {
  if (!phase.empty() && (phases.empty() || phases.back() != phase)) phases.push_back(phase);
}

bool shows_before(const std::vector<std::string>& phases, const std::string& first, const std::string& later) {
  const auto a = std::find(phases.begin(), phases.end(), first);
  const auto b = std::find(phases.begin(), phases.end(), later);
  return a != phases.end() && b != phases.end() && a < b;
}

void expect_points_in_order(const std::vector<core::TelemetryPoint>& points, const std::string& session_id) {
  ASSERT_FALSE(points.empty());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].session_id, session_id);
    EXPECT_EQ(points[i].point_sequence, static_cast<std::int64_t>(i + 1)) << "point " << i;
  }
}

// The flight's time, in seconds since the replay began: the window's clocks and those of the
// listeners it builds read it, and only the replay moves it. Datagrams go out every
// kDatagramSec of it, and the window ticks every RUNTIME_TICK_INTERVAL_MS of it, as in flight.
class FlightTime {
 public:
  static constexpr double kDatagramSec = 0.04;

  // The window's clocks, and those of its session runtime and of every listener it builds
  // (through the X-Plane factory already set, if any), on this time.
  void drive(CockpitCollaborators& collaborators) {
    collaborators.monotonic_clock = [this] { return monotonic_(); };
    collaborators.wall_clock = [this] { return wall_now_(); };
    collaborators.make_session_runtime = [this] {
      return std::make_unique<core::SessionTelemetryRuntimeState>(core::SessionRuntimeOptions{
          .monotonic_clock = [this] { return monotonic_(); }, .wall_clock = [this] { return wall_now_(); }});
    };
    const auto epoch_sec = [this] {
      return std::chrono::duration<double>(wall_start_.time_since_epoch()).count() + elapsed();
    };
    collaborators.make_msfs_listener = [this, epoch_sec](MsfsListenerConfig config) {
      config.monotonic_clock = [this] { return monotonic_(); };
      config.wall_clock = epoch_sec;
      return make_msfs_udp_listener(config);
    };
    auto xplane = collaborators.make_xplane_listener
                      ? collaborators.make_xplane_listener
                      : [](XPlaneListenerConfig config) { return make_xplane_udp_listener(config); };
    collaborators.make_xplane_listener = [this, epoch_sec, xplane](XPlaneListenerConfig config) {
      config.monotonic_clock = [this] { return monotonic_(); };
      config.wall_clock = epoch_sec;
      return xplane(config);
    };
  }
  [[nodiscard]] double elapsed() const { return monotonic_() - kStartMonotonic; }
  // The next datagram's moment; true when the window's tick is due at it, which then runs.
  bool next_datagram(CockpitLauncherUI& window) {
    monotonic_.advance(kDatagramSec);
    if (elapsed() + 1e-9 < next_tick_sec_) return false;
    next_tick_sec_ += CockpitLauncherUI::RUNTIME_TICK_INTERVAL_MS / 1000.0;
    tick(window);
    return true;
  }
  // One tick of the window, then what it handed to Tk (redraws, hand-overs).
  static void tick(CockpitLauncherUI& window) {
    window._tick_runtime();
    test::hold_runtime_tick(window);
    window.interp().call({"update"});
  }

 private:
  [[nodiscard]] iso_time::SystemTime wall_now_() const {
    return wall_start_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(elapsed()));
  }

  static constexpr double kStartMonotonic = 1000.0;
  test::ManualClock monotonic_{kStartMonotonic};
  std::chrono::system_clock::time_point wall_start_ = test::utc(2026, 6, 1, 9, 0, 0);
  double next_tick_sec_ = CockpitLauncherUI::RUNTIME_TICK_INTERVAL_MS / 1000.0;
};

// Sends a datagram (or, for X-Plane, the datagrams of one moment) and waits for the listener
// to publish it: in flight its thread keeps up with the simulator, here it sets the replay's
// pace. The MSFS listener elects its connector on the first datagrams and publishes none.
template <class Send>
void send_and_await(const TelemetryListenerPort& listener, Send&& send) {
  const std::int64_t before = listener.status().packet_count;
  const std::int64_t datagrams = send();
  if (before == 0) {
    (void)test::within(0.05, [&] { return listener.status().packet_count > 0; });
    return;
  }
  EXPECT_TRUE(test::eventually([&] { return listener.status().packet_count >= before + datagrams; }))
      << listener.status().packet_count << " published, " << before + datagrams << " sent";
}

// A short circuit, gate to gate, flown at 8 times real time (about forty seconds of the
// replay's clock): the aircraft moves as a real one does (position from ground speed and heading,
// height from vertical speed), each stage with its own speeds. The fake simulators dress
// each moment with the systems of a recorded packet of the same stage.
class Circuit {
 public:
  static constexpr double kRate = 8.0;
  enum class Stage { gate, taxi_out, takeoff_roll, climb, descent, flare, rollout, taxi_in, parked, done };

  // Moves the aircraft to the moment `wall_sec` after the start; false once it is parked.
  bool advance_to(double wall_sec) {
    const double dt = std::max(0.0, wall_sec * kRate - sim_sec_);
    sim_sec_ += dt;
    stage_sec_ += dt;
    step_(dt);
    return stage_ != Stage::done;
  }
  [[nodiscard]] Stage stage() const { return stage_; }
  [[nodiscard]] double sim_sec() const { return sim_sec_; }
  [[nodiscard]] double lat() const { return lat_; }
  [[nodiscard]] double lon() const { return lon_; }
  [[nodiscard]] double agl_ft() const { return agl_; }
  [[nodiscard]] double gs_kts() const { return gs_; }
  [[nodiscard]] double heading_deg() const { return heading_; }
  [[nodiscard]] double vs_fpm() const { return vs_; }
  [[nodiscard]] bool on_ground() const { return agl_ <= 0.0; }
  [[nodiscard]] bool high() const { return agl_ > 1000.0; }

  Circuit(double lat, double lon, double heading_deg) : lat_(lat), lon_(lon), heading_(heading_deg) {}

 private:
  void next_stage_(Stage stage) {
    stage_ = stage;
    stage_sec_ = 0.0;
  }
  void step_(double dt) {
    switch (stage_) {
      case Stage::gate: gs_ = 0.0; if (stage_sec_ > 20.0) next_stage_(Stage::taxi_out); break;
      case Stage::taxi_out: gs_ = 15.0; if (stage_sec_ > 30.0) next_stage_(Stage::takeoff_roll); break;
      case Stage::takeoff_roll:
        gs_ = std::min(150.0, 20.0 + 4.5 * stage_sec_);
        if (gs_ >= 150.0) next_stage_(Stage::climb);
        break;
      case Stage::climb:
        gs_ = 160.0;
        vs_ = agl_ < 300.0 ? 800.0 : 2000.0;  // a gentle first climb, as the gear comes up
        if (agl_ >= 1200.0) next_stage_(Stage::descent);
        break;
      case Stage::descent:
        gs_ = 140.0;
        vs_ = -700.0;
        if (agl_ <= 40.0) next_stage_(Stage::flare);
        break;
      case Stage::flare:
        gs_ = 133.0;
        vs_ = -240.0;
        if (agl_ <= 0.0) next_stage_(Stage::rollout);
        break;
      case Stage::rollout:
        gs_ = std::max(15.0, 130.0 - 3.0 * stage_sec_);
        if (gs_ <= 15.0) next_stage_(Stage::taxi_in);
        break;
      case Stage::taxi_in: gs_ = 15.0; if (stage_sec_ > 30.0) next_stage_(Stage::parked); break;
      case Stage::parked: gs_ = 0.0; if (stage_sec_ > 20.0) next_stage_(Stage::done); break;
      case Stage::done: break;
    }
    agl_ = std::max(0.0, agl_ + vs_ * dt / 60.0);
    if (agl_ <= 0.0 && stage_ != Stage::climb) vs_ = 0.0;
    constexpr double kPi = 3.14159265358979323846;
    const double nm = gs_ * dt / 3600.0;
    lat_ += nm / 60.0 * std::cos(heading_ * kPi / 180.0);
    lon_ += nm / 60.0 * std::sin(heading_ * kPi / 180.0) / std::cos(lat_ * kPi / 180.0);
  }

  Stage stage_ = Stage::gate;
  double sim_sec_ = 0.0;
  double stage_sec_ = 0.0;
  double lat_;
  double lon_;
  double heading_;
  double agl_ = 0.0;
  double gs_ = 0.0;
  double vs_ = 0.0;
};

void set_members(Json& packet, std::initializer_list<const char*> keys, double value) {
  for (const char* key : keys) packet[key] = value;
}

// The circuit as the MSFS connector sends it, over the recorded PMDG packet of each stage.
Json msfs_packet(const Circuit& circuit, const std::vector<Json>& recorded, std::int64_t sequence) {
  using Stage = Circuit::Stage;
  static constexpr std::pair<Stage, std::size_t> kTemplates[] = {
      {Stage::gate, 1},    {Stage::taxi_out, 2}, {Stage::takeoff_roll, 4}, {Stage::climb, 6},    {Stage::descent, 10},
      {Stage::flare, 12},  {Stage::rollout, 14}, {Stage::taxi_in, 15},     {Stage::parked, 17}, {Stage::done, 17}};
  Json packet = recorded.at(std::find_if(std::begin(kTemplates), std::end(kTemplates), [&](const auto& entry) {
                              return entry.first == circuit.stage();
                            })->second);
  constexpr double kFieldElevationFt = 433.0;
  set_members(packet, {"ts"}, 1000.0 + circuit.sim_sec());
  set_members(packet, {"ABSOLUTE TIME"}, 63850001000.0 + circuit.sim_sec());
  set_members(packet, {"SIMULATION RATE"}, Circuit::kRate);
  set_members(packet, {"lat", "PLANE LATITUDE"}, circuit.lat());
  set_members(packet, {"lon", "PLANE LONGITUDE"}, circuit.lon());
  set_members(packet, {"alt_msl_ft", "PLANE ALTITUDE"}, kFieldElevationFt + circuit.agl_ft());
  set_members(packet, {"INDICATED ALTITUDE"}, kFieldElevationFt + 12.0 + circuit.agl_ft());
  set_members(packet, {"alt_agl_ft", "PLANE ALT ABOVE GROUND", "RADIO HEIGHT"}, circuit.agl_ft());
  set_members(packet, {"ias_kts", "AIRSPEED INDICATED", "AIRSPEED TRUE", "gs_kts", "GROUND VELOCITY"}, circuit.gs_kts());
  set_members(packet, {"vs_fpm", "VERTICAL SPEED"}, circuit.vs_fpm());
  packet["on_ground"] = circuit.on_ground();
  for (const char* key : {"SIM ON GROUND", "GEAR IS ON GROUND:0", "GEAR IS ON GROUND:1", "GEAR IS ON GROUND:2"}) {
    packet[key] = circuit.on_ground() ? 1 : 0;
  }
  packet["packet_sequence"] = sequence;
  return packet;
}

// The circuit as X-Plane's datarefs, over the recorded Zibo payload of each stage.
std::map<std::string, float> xplane_values(const Circuit& circuit, const std::map<std::string, Json>& recorded) {
  using Stage = Circuit::Stage;
  const Stage stage = circuit.stage();
  const char* name = stage == Stage::gate || stage == Stage::taxi_out || stage == Stage::parked ? "zibo_ground"
                     : stage == Stage::takeoff_roll                                              ? "zibo_takeoff"
                     : stage == Stage::climb || stage == Stage::descent || stage == Stage::flare ? "zibo_airborne"
                                                                                                 : "zibo_landing";
  Json values = recorded.at(name);
  constexpr double kFieldElevationM = 431.6;
  constexpr double kMetresPerFoot = 0.3048;
  constexpr double kKnotsToMetresPerSec = 0.514444;
  const double agl = circuit.agl_ft();
  set_members(values, {"sim/time/total_running_time_sec"}, 1886.1 + circuit.sim_sec());
  set_members(values, {"sim/time/zulu_time_sec"}, 651.85 + circuit.sim_sec());
  set_members(values, {"sim/time/sim_speed", "sim/time/sim_speed_actual"}, Circuit::kRate);
  set_members(values, {"sim/flightmodel/position/latitude"}, circuit.lat());
  set_members(values, {"sim/flightmodel/position/longitude"}, circuit.lon());
  set_members(values, {"sim/flightmodel/position/elevation"}, kFieldElevationM + agl * kMetresPerFoot);
  set_members(values, {"sim/flightmodel/position/y_agl"}, 1.02 + agl * kMetresPerFoot);
  set_members(values, {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"}, agl - 2.0);
  set_members(values, {"sim/cockpit2/gauges/indicators/altitude_ft_pilot", "sim/cockpit2/gauges/indicators/altitude_ft_copilot"},
          1428.0 + agl);
  set_members(values, {"sim/flightmodel/position/groundspeed", "sim/flightmodel/position/true_airspeed"},
          circuit.gs_kts() * kKnotsToMetresPerSec);
  set_members(values, {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", "sim/cockpit2/gauges/indicators/airspeed_kts_copilot"},
          circuit.gs_kts());
  set_members(values, {"sim/flightmodel/position/vh_ind_fpm", "sim/cockpit2/gauges/indicators/vvi_fpm_pilot"},
          circuit.vs_fpm());
  set_members(values, {"sim/flightmodel/position/psi", "sim/flightmodel/position/true_psi", "sim/flightmodel/position/hpath"},
          circuit.heading_deg());
  const double ground = circuit.on_ground() ? 1.0 : 0.0;
  set_members(values, {"sim/flightmodel/failures/onground_any", "sim/flightmodel/failures/onground_all",
                   "sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]",
                   "sim/flightmodel2/gear/on_ground[2]"},
          ground);
  std::map<std::string, float> out;
  for (const auto& [path, value] : values.items()) {
    if (value.is_number()) out[path] = value.get<float>();
  }
  return out;
}

// The Flight page at its top (connection, session controls) and scrolled to its end (the
// session runtime card with the phase).
void refresh_and_picture(CockpitLauncherUI& window, tk::Interp& root, const std::string& name) {
  window._refresh_sidebar_status();
  window._refresh_runtime_summary();
  std::map<std::string, std::string> pages(window.window_navigation()->pages().begin(),
                                           window.window_navigation()->pages().end());
  const std::optional<std::string> canvas = window.window_kit()->scroll_canvas_of(pages.at("flight"));
  ASSERT_TRUE(canvas.has_value());
  root.call({*canvas, "yview", "moveto", "0"});
  replay_screenshot(root, name + "_top");
  root.call({*canvas, "yview", "moveto", "1"});
  replay_screenshot(root, name + "_end");
}

std::string phase_list(const std::vector<std::string>& phases) {
  std::string shown;
  for (const std::string& phase : phases) shown += phase + " ";
  return shown;
}

// What every replay must show: the departure, the flight and the arrival in order, the points
// the window handed over numbered in order, airborne between two ground ends, and the SOP
// rules that failed on the way.
void expect_flight_followed(CockpitLauncherUI& window, const std::vector<std::string>& phases,
                            const std::vector<core::TelemetryPoint>& points, const std::string& session_id,
                            const std::string& source) {
  const std::string shown = phase_list(phases);
  for (const auto& [first, later] : {std::pair{"taxi_out", "takeoff"}, std::pair{"takeoff", "climb"},
                                     std::pair{"climb", "approach"}, std::pair{"approach", "taxi_in"}}) {
    EXPECT_TRUE(shows_before(phases, first, later)) << first << " before " << later << ": " << shown;
  }
  EXPECT_EQ(window._flight_session_core().session_runtime()->phase().detected_phase, phases.back()) << shown;
  expect_points_in_order(points, session_id);
  // The rule engine ran on the way: the last point carries the failed rules in the order they
  // failed (rules failing on one sample share its sequence) and one visible violation for each.
  const Json& rules = points.back().metadata["rule_results"];
  ASSERT_TRUE(rules.is_array());
  ASSERT_FALSE(rules.empty()) << shown;
  std::int64_t last_seq = 0;
  for (const Json& rule : rules) {
    EXPECT_EQ(rule["passed"], false) << rule;
    EXPECT_GE(rule["seq"].get<std::int64_t>(), std::max<std::int64_t>(last_seq, 1)) << rule;
    last_seq = rule["seq"].get<std::int64_t>();
  }
  EXPECT_EQ(points.back().metadata["sop_violations"].size(), rules.size());
  EXPECT_EQ(points.front().metadata["source"], source);
  EXPECT_EQ(window._outbound().live_telemetry_points_handed_over(), static_cast<std::int64_t>(points.size()));
  const auto airborne = std::count_if(points.begin(), points.end(),
                                      [](const core::TelemetryPoint& p) { return p.sample->on_ground == false; });
  EXPECT_GT(airborne, 0);
  EXPECT_EQ(points.front().sample->on_ground, true);
  EXPECT_EQ(points.back().sample->on_ground, true);
}

// MSFS settings for the real listener on a free loopback port; answers the port.
std::int64_t write_msfs_loopback_settings(const test::WindowScope& scope) {
  std::int64_t port = 0;
  {
    const test::UdpPeer probe_port("127.0.0.1", 0);
    port = probe_port.address().port;
  }
  test::write_file(scope.dir / "launcher_settings.json", R"({"sim_mode": "msfs2024", "msfs_udp_bind_host": "127.0.0.1", )"
                                                         R"("msfs_udp_port": )" + std::to_string(port) + "}");
  return port;
}

std::vector<Json> recorded_pmdg_packets() {
  std::vector<Json> recorded;
  for (const Json& packet : fixture_records("msfs_packets.jsonl")) {
    if (packet.value("aircraft_title", std::string()).starts_with("PMDG")) recorded.push_back(packet);
  }
  return recorded;
}

// The circuit sent by a fake connector to the real MSFS listener on a free loopback port.
TEST(FlightReplay, MsfsTakeoffAndLandingFollowedAndStreamed) {
  test::WindowScope scope;
  scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
  const std::int64_t port = write_msfs_loopback_settings(scope);
  tk::Interp root;
  std::vector<core::TelemetryPoint> points;
  FlightTime time;
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  time.drive(collaborators);
  collaborators.take_live_telemetry_point = [&points](core::TelemetryPoint point) {
    points.push_back(std::move(point));
  };
  CockpitLauncherUI window(root, scope.bootstrap(), {}, std::move(collaborators));
  test::hold_runtime_tick(window);  // the replay ticks the window on the flight's time
  ASSERT_TRUE(window._sources().msfs_udp_listener()->running());
  window.show_page("flight");
  window._flight_session_core().session_runtime()->activate("replay-msfs", "FLY123");
  test::enter_window_var(window.interp(), "api_key_var", std::string("fv_replay"));  // the send gate holds points back without a key

  test::UdpPeer connector("127.0.0.1", 0);
  Json identity = test::connector_identity("connector-replay-01");
  identity["target_port"] = port;
  test::ConnectorPacketSource source(identity);
  const platform::Ipv4Address to{"127.0.0.1", static_cast<std::uint16_t>(port)};
  const std::vector<Json> recorded = recorded_pmdg_packets();
  ASSERT_EQ(recorded.size(), 18U);

  Circuit circuit(47.4502, -122.3088, 163.2);
  std::vector<std::string> phases;
  bool high_picture = false;
  std::int64_t sequence = 0;
  while (circuit.advance_to(time.elapsed())) {
    send_and_await(*window._sources().msfs_udp_listener(), [&] {
      (void)connector.send(pyjson::dumps_compact(source.next(msfs_packet(circuit, recorded, ++sequence))), to);
      return std::int64_t{1};
    });
    // The window's own tick takes the newest packet every half second, as in flight.
    if (!time.next_datagram(window)) continue;
    note_phase(phases, test::window_var(root, "phase_var"));
    if (!high_picture && circuit.high()) {
      refresh_and_picture(window, root, "replay_msfs_flight_airborne");
      high_picture = true;
    }
  }
  // One more tick takes the last datagrams: its phase is the one the runtime ends on.
  FlightTime::tick(window);
  note_phase(phases, test::window_var(root, "phase_var"));
  refresh_and_picture(window, root, "replay_msfs_flight_arrived");
  expect_flight_followed(window, phases, points, "replay-msfs", "launcher_udp_msfs");
}

// The circuit answered by a fake X-Plane as RREF values for the datarefs the real listener
// subscribed.
TEST(FlightReplay, XPlaneTakeoffAndLandingFollowedAndStreamed) {
  const std::unique_ptr<test::FakeXPlane> sim = test::FakeXPlane::on_free_port();
  test::WindowScope scope;
  scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
  test::write_file(scope.dir / "launcher_settings.json", R"({"sim_mode": "xplane-rref"})");
  tk::Interp root;
  std::vector<core::TelemetryPoint> points;
  FlightTime time;
  CockpitCollaborators collaborators = test::collaborators_with_xplane_at(sim->address());
  time.drive(collaborators);
  collaborators.take_live_telemetry_point = [&points](core::TelemetryPoint point) {
    points.push_back(std::move(point));
  };
  CockpitLauncherUI window(root, scope.bootstrap(), {}, std::move(collaborators));
  test::hold_runtime_tick(window);  // the replay ticks the window on the flight's time
  ASSERT_TRUE(window._sources().xplane_udp_listener()->running());
  window.show_page("flight");
  window._flight_session_core().session_runtime()->activate("replay-xplane", "FLY456");
  test::enter_window_var(window.interp(), "api_key_var", std::string("fv_replay"));  // the send gate holds points back without a key

  ASSERT_TRUE(test::eventually([&] {
    const auto& index_of = sim->read_requests();
    return index_of.count("sim/time/total_running_time_sec") != 0 && index_of.size() > 100;
  })) << sim->read_requests().size() << " datarefs subscribed";
  std::map<std::string, Json> recorded;
  for (const Json& line : fixture_records("xplane_payloads.jsonl")) {
    if (line.at("profile") == "zibo") recorded[line.at("case").get<std::string>()] = line.at("payload");
  }
  ASSERT_EQ(recorded.size(), 4U);

  Circuit circuit(47.4581, 8.5555, 282.4);
  std::vector<std::string> phases;
  bool high_picture = false;
  while (circuit.advance_to(time.elapsed())) {
    (void)sim->read_requests();  // renewals and re-plans may add datarefs
    send_and_await(*window._sources().xplane_udp_listener(),
                   [&] { return sim->send_values(xplane_values(circuit, recorded)); });
    if (!time.next_datagram(window)) continue;
    note_phase(phases, test::window_var(root, "phase_var"));
    if (!high_picture && circuit.high()) {
      refresh_and_picture(window, root, "replay_xplane_flight_airborne");
      high_picture = true;
    }
  }
  // One more tick takes the last datagrams: its phase is the one the runtime ends on.
  FlightTime::tick(window);
  note_phase(phases, test::window_var(root, "phase_var"));
  refresh_and_picture(window, root, "replay_xplane_flight_arrived");
  expect_flight_followed(window, phases, points, "replay-xplane", "launcher_udp_xplane");
}

// A fake X-Plane answering with a parked Zibo's datarefs: the window detects the add-on, rebuilds
// the listener once for its profile and names it in the sidebar.
TEST(FlightReplay, XPlaneZiboIsDetectedAndTheListenerRebuiltOnce) {
  const std::unique_ptr<test::FakeXPlane> sim = test::FakeXPlane::on_free_port();
  test::WindowScope scope;
  test::write_file(scope.dir / "launcher_settings.json", R"({"sim_mode": "xplane-rref"})");
  tk::Interp root;
  CockpitLauncherUI window(root, scope.bootstrap(), {}, test::collaborators_with_xplane_at(sim->address()));
  ASSERT_TRUE(window._sources().xplane_udp_listener()->running());
  window.show_page("flight");
  std::map<std::string, Json> recorded;
  for (const Json& line : fixture_records("xplane_payloads.jsonl")) {
    if (line.at("profile") == "zibo") recorded[line.at("case").get<std::string>()] = line.at("payload");
  }
  const Circuit parked(47.4581, 8.5555, 282.4);
  const auto detected = [&] { return window._aircraft_detection().detected_profile_hint() == std::optional<std::string>("zibo"); };
  // The identity strings come one character per indexed dataref, zeros after the text, as
  // X-Plane sends them.
  std::map<std::string, float> values = xplane_values(parked, recorded);
  for (const auto& [dataref, text, length] : {std::tuple{"sim/aircraft/view/acf_ui_name", "Zibo 737-800", 96},
                                              std::tuple{"sim/aircraft/view/acf_ICAO", "B738", 8},
                                              std::tuple{"sim/aircraft/view/acf_author", "Zibo team", 64},
                                              std::tuple{"sim/aircraft/view/acf_descrip", "Boeing 737-800", 96},
                                              std::tuple{"sim/aircraft/view/acf_tailnum", "HB-ZBO", 40}}) {
    const std::string_view chars(text);
    for (int i = 0; i < length; ++i) {
      values[std::string(dataref) + "[" + std::to_string(i) + "]"] =
          static_cast<std::size_t>(i) < chars.size() ? static_cast<float>(chars[static_cast<std::size_t>(i)]) : 0.0F;
    }
  }
  ASSERT_TRUE(test::eventually([&] {
    (void)sim->read_requests();  // a rebuilt listener subscribes again
    sim->send_values(values);
    test::run_tk_for(root, 40);
    return detected() && window._sources().xplane_udp_listener()->status().profile_name == "zibo";
  })) << "listener profile "
      << window._sources().xplane_udp_listener()->status().profile_name << ", hint "
      << window._aircraft_detection().detected_profile_hint().value_or("-");
  const std::vector<std::string> lines = test::log_lines(window);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("X-Plane profile auto-detected: zibo") != std::string::npos; }),
            1) << "the listener is rebuilt once";
  window._refresh_sidebar_status();
  EXPECT_EQ(test::window_var(root, "selected_profile_var"), "zibo");
  replay_screenshot(root, "detection_xplane_zibo_sidebar");
  window.show_page("logs");
  replay_screenshot(root, "detection_xplane_zibo_logs");
}

// A fake connector streaming a parked PMDG 737: the effective profile becomes the add-on's and
// the sidebar names it.
TEST(FlightReplay, MsfsAddOnTitleGivesItsEffectiveProfile) {
  test::WindowScope scope;
  const std::int64_t port = write_msfs_loopback_settings(scope);
  tk::Interp root;
  // AUTO listens for X-Plane too: at a fake that stays silent.
  const std::unique_ptr<test::FakeXPlane> silent_xplane = test::FakeXPlane::on_free_port();
  CockpitLauncherUI window(root, scope.bootstrap(), {}, test::collaborators_with_xplane_at(silent_xplane->address()));
  ASSERT_TRUE(window._sources().msfs_udp_listener()->running());
  window.show_page("flight");
  test::UdpPeer connector("127.0.0.1", 0);
  Json identity = test::connector_identity("connector-detect-01");
  identity["target_port"] = port;
  test::ConnectorPacketSource source(identity);
  const platform::Ipv4Address to{"127.0.0.1", static_cast<std::uint16_t>(port)};
  const std::vector<Json> recorded = recorded_pmdg_packets();
  ASSERT_FALSE(recorded.empty());
  const Circuit parked(47.4502, -122.3088, 163.2);
  std::int64_t sequence = 0;
  const auto effective = [&] {
    return window._sources().effective_active_profile_name(window._settings()._collect_settings_from_vars());
  };
  ASSERT_TRUE(test::eventually([&] {
    (void)connector.send(pyjson::dumps_compact(source.next(msfs_packet(parked, recorded, ++sequence))), to);
    test::run_tk_for(root, 40);
    return effective() == "pmdg737";
  })) << effective();
  window._refresh_sidebar_status();
  EXPECT_EQ(test::window_var(root, "selected_profile_var"), "pmdg737");
  replay_screenshot(root, "detection_msfs_pmdg_sidebar");
  window.show_page("logs");
  replay_screenshot(root, "detection_msfs_pmdg_logs");
}

}  // namespace
}  // namespace flyvane_v2::launcher
