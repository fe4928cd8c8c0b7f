// A pilot's flight from the window, end to end on the built client: the product executable
// under Xvfb with a fresh configuration folder and the settings a pilot sets, a fake
// simulator flying the scripted flight gate to gate at an accelerated rate, the fake backend
// over HTTPS trusted through SSL_CERT_FILE, and a recording xdg-open. Start and Stop are
// pressed in the window, and the window is closed through the window manager's delete
// protocol. What the backend received is what the pilot's flight amounts to: the start
// accepted, every point in order, one finish with the landing as flown, and the report page
// opened once; the client leaves no crash log and nothing pending, and ends with status 0.
//
// The flights, on both simulators, at simulation rates 1 and 4 from final (the landing's rate
// and load against the fake simulator's own) and at 16 from gate to gate (MSFS finishes
// itself once parked, X-Plane is stopped with Stop), and once more on MSFS at 4 from final with
// the client's wall clock set back two minutes on the approach, fly side by side: the test runs this
// program once more for each, as its child, on the same display. The X-Plane flights each
// take a network namespace of their own for X-Plane's fixed ports, or fly one after another
// where none can be made. Each flight prints its landing beside the one flown;
// FLYVANE_E2E_RATES flies other rates (from final) for measuring it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_run.hpp"
#include "e2e/remote_window.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_xplane.hpp"
#include "support/child_process.hpp"
#include "support/faketime.hpp"
#include "support/files.hpp"
#include "support/scripted_flight.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"
#include "support/xplane_flight.hpp"

namespace flyvane_v2::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFlightRole = "FLYVANE_E2E_FLIGHT";
// The simulation rates flown, each on both simulators, where not 1, 4 and 16: for measuring
// the landing at others ("1,4,10,16"), not for CI.
constexpr const char* kRatesVariable = "FLYVANE_E2E_RATES";
constexpr int kFlightId = 4242;
// The landing as flown: a firm touchdown, whose sink the gear absorbs within 0.3 s.
constexpr double kContactFpm = -170.0;
constexpr double kContactG = 1.25;
// How far from the contact the client's samples must lie for it to give the landing as certain.
constexpr double kContactBracketSec = core::SessionTelemetryRuntimeState::TOUCHDOWN_CONTACT_BRACKET_MAX_SEC;
// How often the test looks at the client while it waits.
constexpr std::chrono::milliseconds kLook{50};

enum class Sim { msfs, xplane };

// One flight of the test. Below 16 times real time the subject is the landing, flown from
// final and stopped with Stop once the aircraft has been on the ground for
// `landed_after_sec`; the flight from gate to gate at 16 times real time is the whole flight
// in a minute and a half, with the landing's rate read at that rate's coarse intervals (one
// sample every 0.8 simulator seconds).
struct FlightCase {
  std::string name;
  Sim sim;
  double rate;
  double start_agl_ft;      // 0: at the gate; otherwise on final at this height
  double landed_after_sec;  // simulator seconds from the contact to Stop, on final
  // The phase the finish reports. A session that starts in the air below 1,200 ft cannot
  // tell a final from a departure and keeps "takeoff" until it climbs; from 1,500 ft it
  // follows the descent down to the taxi in.
  const char* final_phase;
  bool passenger_reaction = false;  // the firm landing earns the comic clip, with reactions on
  // Wall seconds the client's clock is set back halfway down the approach (its monotonic
  // clock untouched), as an NTP step or a pilot correcting the clock does.
  long clock_set_back_sec = 0;
};
// The flights at `rate` on `sim`. Rates whose datagrams do not fall on the contact's grid
// (at 20 and 60 a wall second) are not flown.
std::optional<FlightCase> flight_at(Sim sim, double rate) {
  if (!(rate >= 1.0 && rate <= 16.0) || rate != std::floor(rate) || std::fmod(80.0, rate) != 0.0) return std::nullopt;
  const std::string name =
      std::string(sim == Sim::msfs ? "msfs" : "xplane") + "_rate" + std::to_string(static_cast<int>(rate));
  if (rate == 16.0) return FlightCase{name + "_gate_to_gate", sim, rate, 0.0, 0.0, "shutdown"};
  if (rate == 1.0) return FlightCase{name + "_final", sim, rate, 300.0, 12.0, "takeoff"};
  // On the ground long enough for the passenger reaction, ten seconds after the contact.
  return FlightCase{name + "_final", sim, rate, 1500.0, 60.0, "taxi_in", sim == Sim::xplane && rate == 4.0};
}

// The rates asked for, as written.
std::vector<std::string> rates_asked() {
  std::string rates = platform::Env::get_or(kRatesVariable, "1,4,16");
  std::ranges::replace(rates, ',', ' ');
  return text::split_whitespace(rates);
}

// The flights of this run: every rate asked for that can be flown, on both simulators.
const std::vector<FlightCase>& flights() {
  static const std::vector<FlightCase> out = [] {
    std::vector<FlightCase> all;
    for (const std::string& word : rates_asked()) {
      const std::optional<double> rate = pyfloat::parse_float_text(word);
      for (const Sim sim : {Sim::msfs, Sim::xplane}) {
        if (std::optional<FlightCase> flight = rate ? flight_at(sim, *rate) : std::nullopt) {
          all.push_back(std::move(*flight));
        }
      }
    }
    // One more from final at four times real time, its wall clock set back two minutes on the
    // approach: the window's timers keep their pace and the landing reads as flown.
    if (std::optional<FlightCase> flight = flight_at(Sim::msfs, 4.0);
        flight && std::ranges::any_of(all, [&](const FlightCase& f) { return f.name == flight->name; })) {
      flight->name += "_clock_set_back";
      flight->clock_set_back_sec = 120;
      all.push_back(std::move(*flight));
    }
    return all;
  }();
  return out;
}

ScriptedFlightOptions flown(const FlightCase& flight) {
  return {.sim_rate = flight.rate, .contact_vs_fpm = kContactFpm, .contact_g = kContactG, .cruise_sec = 10.0};
}

// The fakes' datagrams, 20 a wall second, carry moments this much later than the grid on
// which one falls on the contact: the contact falls midway between two of them, so the first
// on the ground comes after the gear has absorbed part of the sink (at 16 times real time,
// all of it).
double offset_sec(const FlightCase& flight) { return 0.5 * flight.rate / 20.0; }

// The simulator second at which `flight` starts: the gate, or the last whole multiple of four
// seconds before the contact at which the aircraft is still above its height on final.
double start_sec(const FlightCase& flight) {
  if (flight.start_agl_ft <= 0.0) return 0.0;
  const ScriptedFlight script(flown(flight));
  double t = script.contact_sec();
  while (t > 0.0 && script.at(t).agl_ft < flight.start_agl_ft) t -= 4.0;
  return t;
}

// The backend of a pilot's account over HTTPS, with the test CA the client is told to trust.
struct Backend {
  TempDir certificate_dir{"flyvane_e2e_tls"};
  TestCertificates certificates = make_test_certificates(certificate_dir.path().string());
  FakeBackend server{FakeBackend::Options{.tls = std::make_pair(certificates.leaf_cert, certificates.leaf_key)}};

  Backend() {
    const std::string id = std::to_string(kFlightId);
    server.script(kFlightStarted, {{200, {}, R"({"status": "accepted", "flight_id": )" + id + "}"}});
    // The backend's own word on the outcome, so the report page does not wait on it.
    server.script(kFinish, {{200, {}, R"({"status": "accepted", "flight_id": )" + id +
                                          R"(, "canonical_flight_outcome": "completed"})"}});
  }
  [[nodiscard]] std::vector<RecordedRequest> to(std::string_view path) const { return server.requests_to(path); }
  // Every request in arrival order with the start of its body, points folded into runs.
  [[nodiscard]] std::string summary() const {
    std::string out;
    std::size_t points = 0;
    const auto flush = [&] {
      if (points > 0) out += "  " + std::string(kTelemetry) + " x" + std::to_string(points) + "\n";
      points = 0;
    };
    for (const RecordedRequest& request : server.requests()) {
      if (request.path == kTelemetry) {
        ++points;
        continue;
      }
      flush();
      out += "  " + request.path + ": " + request.raw_body.substr(0, 300) + "\n";
    }
    flush();
    return out;
  }
};

const Json& at_path(const Json& value, std::initializer_list<const char*> keys) {
  static const Json missing;
  const Json* at = &value;
  for (const char* key : keys) {
    if (!at->is_object() || !at->contains(key)) return missing;
    at = &(*at)[key];
  }
  return *at;
}

// A pilot at the client: the settings they set, the window they press, what they see there.
class Pilot {
 public:
  explicit Pilot(const std::string& settings) {
    client_.set_env("SSL_CERT_FILE", backend_.certificates.ca_file);
    // The source override of the Settings page is an advanced setting.
    client_.set_env("FLYVANE_V2_ADVANCED_MODE", "1");
    Json json = pyjson::parse(settings).value();
    json["server_url"] = backend_.server.base_url();
    json["pilot_api_key"] = "fv_e2e_pilot";
    json["flight_mode"] = "sop";
    json["dep"] = "KSEA";
    json["arr"] = "KSEA";
    client_.write_settings(pyjson::dumps(json));
  }

  ClientRun& client() { return client_; }
  Backend& backend() { return backend_; }

  // The client started and its window up.
  [[nodiscard]] bool open_client() {
    return client_.start() &&
           within(90, [&] { return window_.attach(client_.pid()) && window_.button("Start").has_value(); }, kLook);
  }
  [[nodiscard]] std::string shown(const std::string& variable) {
    return window_.variable("::flyvane::" + variable).value_or("(unreadable)");
  }
  // Start pressed once the window offers it; true once the backend has accepted the session.
  [[nodiscard]] bool press_start() {
    const auto offered = [&] { return shown("start_button_state_var") == "Start available" && window_.press("Start"); };
    if (!within(60, offered, kLook)) return false;
    return within(30, [&] { return shown("session_state_var") == "Session: RUNNING"; }, kLook);
  }
  [[nodiscard]] bool press_stop() { return window_.press("Stop"); }
  // The client's wall clock, in whole seconds, as its own Tcl reads it.
  [[nodiscard]] std::optional<std::int64_t> wall_clock_sec() {
    const std::optional<std::string> seconds = window_.try_send({"clock", "seconds"});
    return seconds ? pyfloat::parse_int_text(*seconds) : std::nullopt;
  }
  // Stop pressed once the window shows the flight in `phase`, as a pilot stops when the
  // window has caught up with the aircraft (a busy machine may keep it seconds behind).
  [[nodiscard]] bool press_stop_in(const std::string& phase) {
    EXPECT_TRUE(within(30, [&] { return shown("phase_var") == phase; }, kLook)) << "the window shows " << shown("phase_var");
    return press_stop();
  }
  // True once the finish is confirmed: the report page is open and nothing waits for a resend.
  [[nodiscard]] bool finish_delivered(double timeout_sec) {
    return within(
        timeout_sec,
        [&] { return !client_.opened_urls().empty() && !fs::exists(client_.config_dir() / core::PENDING_FINISH_FILE_NAME); },
        kLook);
  }
  // The close box, and the exit guard answered as a pilot answers it after a landing. The
  // exit status once the client has ended.
  [[nodiscard]] std::optional<int> close_window() {
    log_ = window_.log_text();
    if (!window_.request_close()) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (const std::optional<int> status = client_.wait_exit(0.2)) return status;
      for (const RemoteWindow::Dialog& dialog : window_.dialogs()) {
        if (window_.press("Finish and close", dialog.path) || window_.press("OK", dialog.path)) {
          guards_ += dialog.title + ": " + dialog.text;
        }
      }
    }
    return client_.wait_exit(0.0);
  }
  [[nodiscard]] const std::string& guards() const { return guards_; }
  // Whether the log panel shows `text` now.
  [[nodiscard]] bool logged(std::string_view text) { return window_.log_text().find(text) != std::string::npos; }
  // The log panel as it was just before the close.
  [[nodiscard]] const std::string& log_at_close() const { return log_; }

  // Everything a failure needs to be explained: the client's own files, its log panel and
  // what the backend received.
  [[nodiscard]] std::string seen() {
    std::string shows;
    if (window_.attached() && client_.running()) {
      log_ = window_.log_text();
      for (const char* variable : {"connection_status_var", "msfs_link_headline_var", "start_button_state_var",
                                   "start_button_reason_var", "session_state_var", "phase_var"}) {
        shows += std::string("  ") + variable + ": " + shown(variable) + "\n";
      }
      for (const RemoteWindow::Dialog& dialog : window_.dialogs()) {
        shows += "  dialog " + dialog.title + ": " + dialog.text;
      }
    }
    const std::string log = log_.size() > 12000 ? "..." + log_.substr(log_.size() - 12000) : log_;
    return client_.report() + "--- the window shows\n" + shows + "--- window log\n" + log + "--- backend requests\n" +
           backend_.summary();
  }

 private:
  Backend backend_;
  ClientRun client_;
  RemoteWindow window_;
  std::string log_;
  std::string guards_;
};

// The landing evidence window's samples around the first contact (its relative time 0), one
// line each with the members that time and place it: what a wrong rate was taken from, which
// the evidence's first few thousand characters end before.
std::string contact_rows(const Json& evidence) {
  const Json& fields = at_path(evidence, {"landing_evidence_window", "sample_fields"});
  const Json& samples = at_path(evidence, {"landing_evidence_window", "samples"});
  if (!fields.is_array() || !samples.is_array()) return "";
  const std::vector<std::string> shown{
      "source_sequence", "relative_ms", "observed_at_utc", "source_sim_time", "selected_ground_state",
      "radio_alt_ft",    "alt_agl_ft",  "vs_fpm",          "vertical_g"};
  const auto index_of = [&fields](const std::string& name) {
    return static_cast<std::size_t>(std::find(fields.begin(), fields.end(), Json(name)) - fields.begin());
  };
  std::vector<std::size_t> at;
  for (const std::string& name : shown) at.push_back(index_of(name));
  const std::size_t relative_at = index_of("relative_ms");
  const auto after_contact = [&](const Json& row) {
    return row.is_array() && relative_at < row.size() && row[relative_at].is_number() &&
           row[relative_at].get<double>() >= 0.0;
  };
  const auto first = std::find_if(samples.begin(), samples.end(), after_contact);
  if (first == samples.end()) return "";
  const std::ptrdiff_t contact = first - samples.begin();
  std::string out = "samples around the first contact:";
  const auto size = static_cast<std::ptrdiff_t>(samples.size());
  for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, contact - 24); i < std::min(size, contact + 8); ++i) {
    out += "\n ";
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const Json& row = samples[static_cast<std::size_t>(i)];
      out += " " + shown[k] + "=" + (row.is_array() && at[k] < row.size() ? row[at[k]].dump() : "-");
    }
  }
  return out;
}

// The flight as the backend has it against the flight as flown, and what the client left
// behind once closed with `exit_status`.
// The first text member `key` anywhere in `value`, depth first; "" when there is none.
std::string text_member(const Json& value, const std::string& key) {
  if (value.is_object()) {
    if (value.contains(key) && value[key].is_string()) return value[key].get<std::string>();
    for (const auto& [name, member] : value.items()) {
      if (std::string found = text_member(member, key); !found.empty()) return found;
    }
  } else if (value.is_array()) {
    for (const Json& member : value) {
      if (std::string found = text_member(member, key); !found.empty()) return found;
    }
  }
  return "";
}

// `contact_frames_skipped`: the simulator had no time to send some of the frames beside the
// contact.
void expect_flight_as_flown(Pilot& pilot, const FlightCase& flight, std::optional<int> exit_status,
                            const std::string& final_phase, const std::string& initiated_by,
                            bool contact_frames_skipped = false) {
  EXPECT_EQ(exit_status, std::optional<int>(0));
  EXPECT_EQ(pilot.guards(), "") << "a close guard asked although the flight was finished";
  EXPECT_EQ(testing::PrintToString(pilot.client().crash_logs()), "{}");
  EXPECT_FALSE(fs::exists(pilot.client().config_dir() / core::PENDING_FINISH_FILE_NAME));

  const std::vector<RecordedRequest> starts = pilot.backend().to(kFlightStarted);
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_TRUE(starts[0].body);
  const Json session = at_path(*starts[0].body, {"session_id"});
  ASSERT_TRUE(session.is_string()) << starts[0].raw_body.substr(0, 300);

  // Every point the window produced reached the backend once, in order, under the session.
  const std::vector<RecordedRequest> points = pilot.backend().to(kTelemetry);
  ASSERT_GT(points.size(), 20u);
  std::int64_t expected = 1;
  for (const RecordedRequest& point : points) {
    ASSERT_TRUE(point.body) << point.raw_body.substr(0, 300);
    EXPECT_EQ(at_path(*point.body, {"session_id"}), session);
    const Json& sequence = at_path(*point.body, {"payload", "point_sequence"});
    ASSERT_TRUE(sequence.is_number_integer()) << point.raw_body.substr(0, 300);
    ASSERT_EQ(sequence.get<std::int64_t>(), expected) << "point " << expected << " of " << points.size();
    ++expected;
  }

  const std::vector<RecordedRequest> finishes = pilot.backend().to(kFinish);
  ASSERT_EQ(finishes.size(), 1u);
  ASSERT_TRUE(finishes[0].body) << finishes[0].raw_body.substr(0, 300);
  const Json& finish = *finishes[0].body;
  EXPECT_EQ(at_path(finish, {"session_id"}), session);
  const Json& fpm = at_path(finish, {"payload", "first_fpm"});
  const Json& g = at_path(finish, {"payload", "max_g"});
  const std::string fpm_confidence = text_member(finish, "touchdown_fpm_confidence");
  const std::string g_confidence = text_member(finish, "touchdown_g_confidence");
  // The landing as the client gives it beside the one flown, for the table the test prints.
  const std::string absent =
      fpm.is_number() && g.is_number()
          ? ""
          : "; " + at_path(finish, {"payload", "metadata", "terminal_landing_evidence", "touchdown_metric_unavailable_reasons"})
                       .dump();
  std::printf("landing %s: flown %.0f fpm, %.2f g; client %s fpm (%s, %s), %s g (%s, %s)%s\n", flight.name.c_str(),
              kContactFpm, kContactG, fpm.dump().c_str(), text_member(finish, "touchdown_fpm_source").c_str(),
              fpm_confidence.c_str(), g.dump().c_str(), text_member(finish, "touchdown_g_source").c_str(),
              g_confidence.c_str(), absent.c_str());
  std::fflush(stdout);
  ASSERT_TRUE(fpm.is_number()) << at_path(finish, {"payload", "metadata", "terminal_landing_evidence"}).dump();
  ASSERT_TRUE(g.is_number()) << at_path(finish, {"payload", "metadata", "terminal_landing_evidence"}).dump();
  // A wrong rate is explained by what the touchdown was taken from.
  const auto evidence = [&] {
    const Json& landing = at_path(finish, {"payload", "metadata", "terminal_landing_evidence"});
    return landing.dump().substr(0, 4000) + "\n" + contact_rows(landing);
  };
  if (flight.rate <= 4.0 && !contact_frames_skipped) {
    EXPECT_NEAR(std::abs(fpm.get<double>()), std::abs(kContactFpm), std::abs(kContactFpm) * 0.05) << evidence();
    EXPECT_NEAR(g.get<double>(), kContactG, 0.05) << evidence();
  } else {
    // One sample every 0.8 simulator seconds, or frames the simulator had no time to draw
    // beside the contact, may miss it: a figure further off is acceptable only where the
    // client does not give it as certain.
    const double fpm_within = std::abs(kContactFpm) * (flight.rate <= 4.0 ? 0.05 : 0.10);
    EXPECT_TRUE(std::abs(std::abs(fpm.get<double>()) - std::abs(kContactFpm)) <= fpm_within || fpm_confidence != "high")
        << fpm.get<double>() << " fpm, confidence " << fpm_confidence << "\n" << evidence();
    EXPECT_TRUE(std::abs(g.get<double>() - kContactG) <= 0.05 || g_confidence != "high")
        << g.get<double>() << " g, confidence " << g_confidence << "\n" << evidence();
  }
  EXPECT_EQ(at_path(finish, {"payload", "metadata", "phase"}), final_phase);
  EXPECT_EQ(at_path(finish, {"payload", "metadata", "finish_initiated_by"}), initiated_by);

  EXPECT_EQ(testing::PrintToString(pilot.client().opened_urls()),
            testing::PrintToString(std::vector<std::string>{pilot.backend().server.base_url() + "/flight/" +
                                                            std::to_string(kFlightId) + "?source=v2"}));
}

std::string role() { return platform::Env::get_or(kFlightRole, ""); }

// The flight this child flies, from its role; nullptr in the parent.
const FlightCase* flight_of_role() {
  for (const FlightCase& flight : flights()) {
    if (role() == flight.name) return &flight;
  }
  return nullptr;
}

TEST(FlightEndToEnd, MsfsFlightStartedFromTheWindow) {
  const FlightCase* flight = flight_of_role();
  if (flight == nullptr || flight->sim != Sim::msfs) GTEST_SKIP() << "flown by FlightEndToEnd.AllFlightsFromTheWindow";
  const std::uint16_t port = free_udp_port();
  Pilot pilot(R"({"sim_mode": "msfs2024", "msfs_udp_bind_host": "127.0.0.1", "msfs_udp_port": )" +
              std::to_string(port) + R"(, "msfs_connector_auto_start": true})");
  // The connector where the client's discovery looks for it, under the name it looks for.
  const fs::path connector_dir = pilot.client().scratch("msfs_connector_x64");
  fs::create_directories(connector_dir);
  fs::copy_file(FLYVANE_E2E_FAKE_CONNECTOR, connector_dir / "msfs_connector");
  const ScriptedFlightOptions options = flown(*flight);
  Json named = Json::object();
  named["sim_rate"] = options.sim_rate;
  named["contact_vs_fpm"] = options.contact_vs_fpm;
  named["contact_g"] = options.contact_g;
  named["cruise_sec"] = options.cruise_sec;
  named["start_sec"] = start_sec(*flight);
  named["landed_after_sec"] = flight->landed_after_sec;
  named["offset_sec"] = offset_sec(*flight);
  write_file(connector_dir / "flight", pyjson::dumps_compact(named));
  pilot.client().set_env("FLYVANE_V2_MSFS_CONNECTOR_X64_PATH", (connector_dir / "msfs_connector").string());
  const fs::path clock_control = pilot.client().scratch("wall_clock_offset");
  if (flight->clock_set_back_sec > 0) {
    const std::optional<std::string> faketime = faketime_library();
    ASSERT_TRUE(faketime) << "libfaketime is missing (scripts/install-deps installs faketime)";
    set_faketime_offset(clock_control, 0);
    // The connector the client starts inherits it: the whole desktop's clock is set back.
    for (const auto& [name, value] : faketime_child_env(*faketime, clock_control, 1)) {
      if (value) pilot.client().set_env(name, *value);
    }
  }

  ASSERT_TRUE(pilot.open_client()) << pilot.seen();
  // The client started its connector, pointed at its own listener; the connector's first log
  // line is the command line it was given.
  const fs::path connector_log = pilot.client().config_dir() / "msfs_connector_x64.log";
  ASSERT_TRUE(within(30, [&] { return read_file(connector_log).find('\n') != std::string::npos; }, kLook))
      << pilot.seen();
  const std::string log = read_file(connector_log);
  pyjson::ParseResult command_line = pyjson::parse(log.substr(0, log.find('\n')));
  ASSERT_TRUE(command_line.ok()) << log;
  const Json argv = std::move(command_line).value();
  const auto after = [&](const std::string& option) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == option) return argv[i + 1].get<std::string>();
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(after("--host"), "127.0.0.1");
  EXPECT_EQ(after("--port"), std::to_string(port));
  EXPECT_EQ(after("--control-port"), std::to_string(port + 1));
  EXPECT_EQ(after("--reconnect-diagnostics-path"),
            (pilot.client().config_dir() / "msfs_connector_reconnect_diagnostics.json").string());
  EXPECT_EQ(after("--managed-launch-id").size(), 32u) << log;
  ASSERT_TRUE(pilot.press_start()) << pilot.seen();
  write_file(connector_dir / "go", "");
  const ScriptedFlight script(options);
  const double flight_wall_sec = (script.end_sec() - start_sec(*flight)) / flight->rate + 30.0;
  if (flight->clock_set_back_sec > 0) {
    ASSERT_TRUE(within(flight_wall_sec, [&] { return fs::exists(connector_dir / "halfway"); }, kLook))
        << "the aircraft never came halfway down the approach";
    // The client's own clock, read through its window: the one this test sets.
    const std::optional<std::int64_t> before = pilot.wall_clock_sec();
    EXPECT_TRUE(before.has_value()) << "the client's wall clock could not be read";
    set_faketime_offset(clock_control, -flight->clock_set_back_sec);
    EXPECT_TRUE(before && within(10, [&] {
                  return pilot.wall_clock_sec().value_or(*before) < *before - flight->clock_set_back_sec / 2;
                }, kLook))
        << "the client's wall clock was not set back";
  }
  if (flight->start_agl_ft > 0.0) {
    // Stopped on the runway once the landing is behind the aircraft.
    EXPECT_TRUE(within(flight_wall_sec, [&] { return fs::exists(connector_dir / "landed"); }, kLook));
    EXPECT_TRUE(pilot.press_stop_in(flight->final_phase));
    EXPECT_TRUE(pilot.finish_delivered(30.0));
  } else {
    // The whole flight at the simulation rate, then the automatic finish once parked.
    EXPECT_TRUE(pilot.finish_delivered(flight_wall_sec));
  }
  const std::optional<int> status = pilot.close_window();
  // The automatic finish waits for six samples standing at the gate: by then the engines are off.
  expect_flight_as_flown(pilot, *flight, status, flight->final_phase,
                         flight->start_agl_ft > 0.0 ? "manual_stop_button" : "landing_auto_finish");
  if (HasFailure()) ADD_FAILURE() << pilot.seen();
}

TEST(FlightEndToEnd, XPlaneFlightStartedAndStoppedFromTheWindow) {
  const FlightCase* flight = flight_of_role();
  if (flight == nullptr || flight->sim != Sim::xplane) GTEST_SKIP() << "flown by FlightEndToEnd.AllFlightsFromTheWindow";
  std::string why_not;
  std::unique_ptr<FakeXPlane> sim = FakeXPlane::open(why_not);
  ASSERT_TRUE(sim) << why_not;
  XPlaneFlight xplane(*sim, flown(*flight), start_sec(*flight), flight->landed_after_sec, offset_sec(*flight));
  // In advanced mode the profile is the pilot's own choice: the one of the aircraft flown.
  // With passenger reactions on (the firm landing, 1.25 g, earns the comic clip where the
  // flight expects it).
  Pilot pilot(R"({"sim_mode": "xplane-rref", "xplane_profile": "zibo", "passenger_reactions_enabled": true})");

  ASSERT_TRUE(pilot.open_client()) << pilot.seen();
  ASSERT_TRUE(pilot.press_start()) << pilot.seen();
  xplane.go();
  const ScriptedFlight script(flown(*flight));
  const double flight_wall_sec = (script.end_sec() - start_sec(*flight)) / flight->rate + 30.0;
  // Stop on the runway once the landing is behind the aircraft, or, from the gate, once it
  // stands at the gate again with its engines off.
  EXPECT_TRUE(within(flight_wall_sec, [&] { return flight->start_agl_ft > 0.0 ? xplane.landed() : xplane.parked(); },
                     kLook))
      << "X-Plane's slowest frame took " << xplane.worst_gap_sec() << " s";
  if (flight->passenger_reaction) {
    EXPECT_TRUE(within(30, [&] { return pilot.logged("Local passenger reaction"); }, kLook));
  }
  EXPECT_TRUE(pilot.press_stop_in(flight->final_phase));
  EXPECT_TRUE(pilot.finish_delivered(30.0));
  const std::optional<int> status = pilot.close_window();
  // Frames X-Plane had no time to draw beside the contact (before it, or while the load
  // settles after it) leave the landing less closely bracketed than the client gives as
  // certain: its figures may then miss the contact's, where it gives them as limited.
  const double contact = script.contact_sec();
  const double settled = contact + std::max(kContactBracketSec, flown(*flight).settle_sec);
  const std::vector<double> skipped = xplane.skipped_between(contact - kContactBracketSec, settled);
  expect_flight_as_flown(pilot, *flight, status, flight->final_phase, "manual_stop_button", !skipped.empty());
  if (!skipped.empty()) {
    std::printf("landing %s: X-Plane skipped %zu frames beside the contact\n", flight->name.c_str(), skipped.size());
  }
  if (flight->passenger_reaction) {
    // A landing given as limited earns no reaction, and only that excuses its absence.
    const std::string log = pilot.log_at_close();
    if (log.find("Local passenger reaction classified: negative;") == std::string::npos) {
      EXPECT_FALSE(skipped.empty()) << "no passenger reaction, and X-Plane sent every frame beside the contact";
      EXPECT_NE(log.find("metrics_invalid_or_low_confidence"), std::string::npos);
    }
  }
  if (HasFailure()) ADD_FAILURE() << pilot.seen();
}

// The backend's update check, as the backend serves it.
constexpr std::string_view kUpdateCheck = "/api/v2/client/update-check";

// Its answer: release `version` for this platform.
std::string update_answer(const std::string& version) {
  return R"({"required": false, "latest_version": ")" + version +
         R"(", "download_url": "releases/flyvane-linux-x64.tar.gz", "sha256": "ab12", "minimum_client_version": "2.0.0"})";
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// The outcomes with which the start-up hold was released, from the client's update log.
std::vector<std::string> hold_releases(ClientRun& client) {
  std::vector<std::string> out;
  const std::string log = read_file(client.config_dir() / "client_update.log");
  for (std::string_view line : text::split_lines(log)) {
    pyjson::ParseResult record = pyjson::parse(line);
    if (!record.ok()) continue;
    const Json value = std::move(record).value();
    if (value.is_object() && value.value("event", "") == "startup_update_connector_suppression_released") {
      out.push_back(at_path(value, {"extra", "outcome"}).get<std::string>());
    }
  }
  return out;
}

std::string msfs_settings(std::uint16_t port) {
  return R"({"sim_mode": "msfs2024", "msfs_udp_bind_host": "127.0.0.1", "msfs_udp_port": )" + std::to_string(port) +
         R"(, "msfs_connector_auto_start": false})";
}

TEST(UpdateEndToEnd, AStartupCheckWithoutAnUpdateStartsTheTelemetrySourceOnce) {
  if (!role().empty()) GTEST_SKIP() << "a flight of its own";
  Pilot pilot(msfs_settings(free_udp_port()));
  pilot.backend().server.script(std::string(kUpdateCheck), {{200, {}, update_answer("2.4.147")}});
  ASSERT_TRUE(pilot.open_client()) << pilot.seen();
  ASSERT_TRUE(within(60, [&] { return !hold_releases(pilot.client()).empty(); }, kLook)) << pilot.seen();
  ASSERT_TRUE(within(30, [&] { return pilot.shown("update_status_var").starts_with("Channel stable"); }, kLook))
      << pilot.seen();
  const std::optional<int> status = pilot.close_window();
  EXPECT_EQ(status, std::optional<int>(0));
  EXPECT_EQ(hold_releases(pilot.client()), std::vector<std::string>{"no_update"});
  EXPECT_EQ(count_of(pilot.log_at_close(), "MSFS UDP listener started on"), 1u) << pilot.log_at_close();
  std::size_t checks = 0;
  for (const RecordedRequest& request : pilot.backend().server.requests()) {
    if (request.path.starts_with(kUpdateCheck)) {
      ++checks;
      EXPECT_NE(request.path.find("platform=linux-x64"), std::string::npos) << request.path;
    }
  }
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(testing::PrintToString(pilot.client().crash_logs()), "{}");
  if (HasFailure()) ADD_FAILURE() << pilot.seen();
}

TEST(UpdateEndToEnd, AStartupCheckFindingAnUpdateHandsOverToTheUpdaterAndEnds) {
  if (!role().empty()) GTEST_SKIP() << "a flight of its own";
  Pilot pilot(msfs_settings(free_udp_port()));
  // A bundle of its own: the client beside its data and a stand-in updater where the
  // client looks for its updater.
  const fs::path bundle = pilot.client().scratch("bundle");
  fs::create_directories(bundle);
  const fs::path client(FLYVANE_E2E_CLIENT);
  std::error_code ec;
  fs::create_hard_link(client, bundle / client.filename(), ec);
  if (ec) fs::copy_file(client, bundle / client.filename());
  fs::copy_file(FLYVANE_E2E_FAKE_UPDATER, bundle / "flyvane_updater");
  fs::create_directory_symlink(fs::read_symlink(client.parent_path() / "flyvane_v2"), bundle / "flyvane_v2");
  pilot.client().set_executable(bundle / client.filename());
  pilot.backend().server.script(std::string(kUpdateCheck), {{200, {}, update_answer("2.5.0")}});

  ASSERT_TRUE(pilot.client().start()) << pilot.seen();
  const std::optional<int> status = pilot.client().wait_exit(120);
  EXPECT_EQ(status, std::optional<int>(0)) << pilot.seen();
  const fs::path report = pilot.client().config_dir() / "updater_runtime" / "fake_updater_report.json";
  ASSERT_TRUE(within(30, [&] { return fs::exists(report); }, kLook)) << pilot.seen();
  const Json seen = pyjson::parse(read_file(report)).value();
  const auto argv = seen["argv"].get<std::vector<std::string>>();
  ASSERT_GE(argv.size(), 9u) << seen.dump();
  EXPECT_TRUE(argv[0].starts_with(fs::weakly_canonical(pilot.client().config_dir() / "updater_runtime").string()))
      << argv[0] << ": the updater runs from its copy";
  EXPECT_EQ(argv[1], "--install-dir");
  EXPECT_EQ(argv[2], fs::weakly_canonical(bundle).string());
  EXPECT_EQ(argv[4], pilot.backend().server.base_url() + "/releases/flyvane-linux-x64.tar.gz");
  EXPECT_EQ(argv[8], "2.5.0");
  EXPECT_TRUE(seen["own_session"].get<bool>());
  const Json state = pyjson::parse(read_file(pilot.client().config_dir() / "client_update_state.json")).value();
  EXPECT_EQ(state.value("status", ""), "ready_to_install");
  EXPECT_EQ(state.value("target_version", ""), "2.5.0");
  // The simulators were never started: the hand-off ended the client with the hold in place.
  EXPECT_TRUE(hold_releases(pilot.client()).empty());
  EXPECT_EQ(testing::PrintToString(pilot.client().crash_logs()), "{}");
}

// Whether each X-Plane flight can have a network namespace of its own for the fixed ports,
// so that they fly side by side; where none can be made, they fly one after another.
bool xplane_flights_side_by_side() {
  const TempDir scratch("flyvane_e2e_netns");
  return run_child(FLYVANE_E2E_IN_OWN_NETNS, {"--check"}, scratch.path(), ChildEnv{}).status == 0;
}

TEST(FlightEndToEnd, AllFlightsFromTheWindow) {
  if (!role().empty()) GTEST_SKIP() << "a flight of its own";
  for (const std::string& word : rates_asked()) {
    const std::optional<double> rate = pyfloat::parse_float_text(word);
    EXPECT_TRUE(rate && flight_at(Sim::msfs, *rate)) << kRatesVariable << ": " << word
                                                      << " is no rate the flights can fly (a whole number from 1 to 16 that divides 80)";
  }
  ASSERT_FALSE(flights().empty());
  const TempDir logs("flyvane_e2e_flights");
  const bool side_by_side = xplane_flights_side_by_side();
  // Lanes of flights flown one after another; the lanes fly side by side.
  std::vector<std::vector<const FlightCase*>> lanes;
  std::vector<const FlightCase*> xplane_lane;
  for (const FlightCase& flight : flights()) {
    if (flight.sim == Sim::xplane && !side_by_side) {
      xplane_lane.push_back(&flight);
    } else {
      lanes.push_back({&flight});
    }
  }
  if (!xplane_lane.empty()) lanes.push_back(xplane_lane);
  const auto start = [&](const FlightCase& flight) {
    const bool xplane = flight.sim == Sim::xplane;
    std::vector<std::string> wrapper;
    if (xplane && side_by_side) wrapper = {FLYVANE_E2E_IN_OWN_NETNS};
    return spawn_test_child(xplane ? "FlightEndToEnd.XPlane*" : "FlightEndToEnd.Msfs*", {{kFlightRole, flight.name}},
                            logs / flight.name, wrapper);
  };
  struct Running {
    std::size_t lane;
    std::size_t next;  // in its lane, after the one flying
    const FlightCase* flight;
    pid_t pid;
  };
  std::vector<Running> running;
  for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
    running.push_back({lane, 1, lanes[lane][0], start(*lanes[lane][0])});
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(480);
  while (!running.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (it->pid > 0 && ::waitpid(it->pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() <= until) {
          ++it;
          continue;
        }
        ::kill(it->pid, SIGKILL);
        ::waitpid(it->pid, &status, 0);
      }
      const bool flown_well = it->pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      const std::string log = read_file(logs / it->flight->name);
      EXPECT_TRUE(flown_well) << it->flight->name << " flight:\n" << log;
      for (const std::string_view line : text::split_lines(log)) {
        if (line.starts_with("landing ")) std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
      }
      const std::vector<const FlightCase*>& lane = lanes[it->lane];
      if (it->next < lane.size()) {
        *it = {it->lane, it->next + 1, lane[it->next], start(*lane[it->next])};
        ++it;
      } else {
        it = running.erase(it);
      }
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::test
