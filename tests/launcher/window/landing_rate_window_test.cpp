// The landing rate and load of a scripted landing flown into the real listeners over loopback
// UDP and taken by the window's own pollers and per-sample pipeline: the MSFS connector at 20
// datagrams a second, X-Plane RREF at 60 Hz, the window polling every 500 ms. The listeners,
// the session runtime and the window read one manual clock that the test moves datagram by
// datagram, so the landing takes as long as the datagrams take to travel, not the flight's
// seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"
#include "support/fake_xplane.hpp"
#include "support/files.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/scripted_flight.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FlightMoment;
using test::ScriptedFlight;

enum class Sim { msfs, xplane };

// The dataref values of one moment the landing needs: one RREF datagram a frame.
std::map<std::string, float> landing_values(const FlightMoment& moment, double rate) {
  static constexpr const char* kDatarefs[] = {
      "sim/time/total_running_time_sec", "sim/time/sim_speed", "sim/time/sim_speed_actual", "sim/time/paused",
      "sim/flightmodel/position/latitude", "sim/flightmodel/position/longitude", "sim/flightmodel/position/elevation",
      "sim/flightmodel/position/y_agl", "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot",
      "sim/cockpit2/gauges/indicators/altitude_ft_pilot", "sim/flightmodel/failures/onground_any",
      "sim/flightmodel/failures/onground_all", "sim/flightmodel2/gear/on_ground[0]",
      "sim/flightmodel2/gear/on_ground[1]", "sim/flightmodel2/gear/on_ground[2]", "sim/flightmodel/position/vh_ind_fpm",
      "sim/cockpit2/gauges/indicators/vvi_fpm_pilot", "sim/flightmodel2/misc/gforce_normal",
      "sim/flightmodel/position/groundspeed", "sim/flightmodel/position/true_airspeed",
      "sim/cockpit2/gauges/indicators/airspeed_kts_pilot", "sim/flightmodel/position/psi",
      "sim/flightmodel/position/true_psi", "sim/flightmodel/position/hpath", "sim/flightmodel/position/magpsi"};
  const std::map<std::string, float> all = test::xplane_rref_values(moment, rate);
  std::map<std::string, float> out;
  for (const char* dataref : kDatarefs) out[dataref] = all.at(dataref);
  return out;
}

// One window, one listener of `sim` on loopback and its fake simulator, all on one manual clock.
class LandingRun {
 public:
  LandingRun(Sim sim, const test::ScriptedFlightOptions& options) : sim_(sim), flight_(options) {
    test::write_file(scope_.dir / "launcher_settings.json",
                     sim == Sim::msfs ? R"({"sim_mode": "msfs2024"})" : R"({"sim_mode": "xplane-rref"})");
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.monotonic_clock = [this] { return mono_(); };
    collaborators.make_session_runtime = [this] {
      core::SessionRuntimeOptions runtime;
      runtime.monotonic_clock = [this] { return mono_(); };
      runtime.wall_clock = [this] { return wall_time(); };
      return std::make_unique<core::SessionTelemetryRuntimeState>(std::move(runtime));
    };
    collaborators.take_live_telemetry_point = [](core::TelemetryPoint) {};
    // The window's listener of `sim` is the test's: on a free loopback port, on the manual clock.
    port_ = test::free_udp_port();
    if (sim == Sim::msfs) {
      collaborators.make_msfs_listener = [this](const MsfsListenerConfig&) {
        MsfsListenerConfig config{"127.0.0.1", port_, "default"};
        config.monotonic_clock = [this] { return mono_(); };
        config.wall_clock = [this] { return wall_sec(); };
        return make_msfs_udp_listener(config);
      };
    } else {
      xplane_ = test::FakeXPlane::on_free_port({"127.0.0.1", port_});
      collaborators.make_xplane_listener = [this](const XPlaneListenerConfig&) {
        XPlaneListenerConfig config{"default", 0};
        config.bind_host = "127.0.0.1";
        config.port = port_;
        config.sim_host = "127.0.0.1";
        config.sim_port = xplane_->address().port;
        config.monotonic_clock = [this] { return mono_(); };
        config.wall_clock = [this] { return wall_sec(); };
        return make_xplane_udp_listener(config);
      };
    }
    window_ = std::make_unique<CockpitLauncherUI>(root_, scope_.bootstrap(), CockpitOptions{}, collaborators);
    test::hold_runtime_tick(*window_);
    window_->_flight_session_core().session_runtime()->activate("landing-session", "FLY-1");
    if (sim == Sim::msfs) {
      EXPECT_TRUE(window_->_sources().msfs_udp_listener() && window_->_sources().msfs_udp_listener()->start().ok());
      Json identity = test::connector_identity("connector-landing-01");
      identity["target_port"] = port_;
      packets_.emplace(identity);
    } else {
      EXPECT_TRUE(window_->_sources().xplane_udp_listener() && window_->_sources().xplane_udp_listener()->start().ok());
      EXPECT_TRUE(test::eventually([&] { return xplane_->read_requests().count("sim/time/total_running_time_sec") != 0; }));
    }
  }
  ~LandingRun() {
    for (const std::shared_ptr<TelemetryListenerPort>& listener :
         {window_->_sources().msfs_udp_listener(), window_->_sources().xplane_udp_listener()}) {
      if (listener) listener->stop(2.0);
    }
  }

  // Flies from `from_sec` to `to_sec` of simulator time, datagram by datagram at the
  // simulator's own rate, the window polling its listener after every 500 ms of datagrams.
  void fly(double from_sec, double to_sec) {
    const double hz = sim_ == Sim::msfs ? 20.0 : 60.0;
    const double rate = flight_.options().sim_rate;
    const auto per_poll = static_cast<std::int64_t>(hz / 2.0);
    TelemetryListenerPort& listener =
        *(sim_ == Sim::msfs ? window_->_sources().msfs_udp_listener() : window_->_sources().xplane_udp_listener());
    const std::int64_t first = flight_.first_datagram_at(from_sec, hz);
    for (std::int64_t k = first; flight_.datagram_sim_sec(k, hz) <= to_sec; ++k) {
      mono_.advance(1.0 / hz);
      const FlightMoment moment = flight_.at(flight_.datagram_sim_sec(k, hz));
      const std::int64_t before = listener.status().packet_count;
      if (sim_ == Sim::msfs) {
        (void)connector_.send(pyjson::dumps_compact(packets_->next(test::msfs_connector_payload(moment, rate))),
                              {"127.0.0.1", port_});
      } else {
        xplane_->send_values(landing_values(moment, rate));
      }
      if (before == 0 && sim_ == Sim::msfs) {
        // The listener elects its connector on the first few datagrams and publishes none of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      ASSERT_TRUE(test::eventually([&] { return listener.status().packet_count > before; })) << "datagram " << k;
      if ((k - first + 1) % per_poll == 0) {
        if (sim_ == Sim::msfs) {
          window_->_sources()._poll_msfs_listener();
        } else {
          window_->_sources()._poll_xplane_listener();
        }
      }
    }
  }
  // From the flare (the first poll at 23 ft or more, high enough to count as airborne) to the
  // rollout, the bounce and the settling behind; no poll falls on the contact at rate 1 or 4.
  void fly_landing() {
    fly(flight_.contact_sec() - 2.0 - 2.0 * flight_.options().sim_rate, flight_.contact_sec() + 2.5);
  }

  [[nodiscard]] const core::SessionTelemetryRuntimeState& runtime() const {
    return *window_->_flight_session_core().session_runtime();
  }
  [[nodiscard]] const ScriptedFlight& flight() const { return flight_; }

 private:
  [[nodiscard]] double wall_sec() const { return 1.7e9 + mono_(); }
  [[nodiscard]] iso_time::SystemTime wall_time() const { return iso_time::from_unix_seconds(wall_sec()); }

  Sim sim_;
  ScriptedFlight flight_;
  test::ManualClock mono_{5000.0};
  test::WindowScope scope_;
  tk::Interp root_;
  std::unique_ptr<CockpitLauncherUI> window_;
  std::uint16_t port_ = 0;
  test::UdpPeer connector_{"127.0.0.1", 0};
  std::optional<test::ConnectorPacketSource> packets_;
  std::unique_ptr<test::FakeXPlane> xplane_;
};

struct LandingCase {
  const char* name;
  Sim sim;
  double rate;
};

constexpr LandingCase kLandings[] = {
    {"msfs_rate_1", Sim::msfs, 1.0},
    {"msfs_rate_4", Sim::msfs, 4.0},
    {"xplane_rate_1", Sim::xplane, 1.0},
    {"xplane_rate_4", Sim::xplane, 4.0},
};

// The polls after the contact see the settled simulator (0 fpm, 1.0 g); the contact itself
// came between two of them.
TEST(ScriptedLanding, RateAndLoadAreThoseOfTheContactAtEverySimulationRate) {
  for (const LandingCase& c : kLandings) {
    SCOPED_TRACE(c.name);
    LandingRun run(c.sim, {.sim_rate = c.rate, .contact_vs_fpm = -172.0, .contact_g = 1.26});
    run.fly_landing();
    const core::SessionTelemetryRuntimeState& runtime = run.runtime();
    ASSERT_TRUE(runtime.touchdown().touchdown_detected);
    ASSERT_TRUE(runtime.touchdown().touchdown_fpm && runtime.touchdown().touchdown_g);
    EXPECT_NEAR(*runtime.touchdown().touchdown_fpm, -172.0, 172.0 * 0.05);
    EXPECT_NEAR(*runtime.touchdown().touchdown_g, 1.26, 0.05);
    // A datagram falls on the contact: its own rate, or the estimate at the contact where the
    // heights either side do not place the contact on it (X-Plane's airborne entries give the
    // height above the gear, its first on-ground one zero: then the estimate lies between the
    // two entries); all bounded.
    const std::string source = runtime.touchdown().touchdown_fpm_source.value_or("-");
    EXPECT_TRUE(source == "touchdown_contact_sample" || source == "estimated_at_contact" ||
                source == "estimated_between_samples")
        << source;
    EXPECT_EQ(runtime.touchdown().touchdown_fpm_confidence, "high");
    EXPECT_EQ(runtime.touchdown().touchdown_g_source, "touchdown_contact_normal_acceleration");
    EXPECT_EQ(runtime.touchdown().touchdown_g_confidence, "high");
    // The contact's own time: the source clock's at the contact, on the logical time line.
    ASSERT_TRUE(runtime.touchdown().touchdown_ts);
    const core::TelemetrySample& latest = *runtime.intake().latest_telemetry_sample;
    const double contact_source = (c.sim == Sim::msfs ? 63850001000.0 : 1000.0) + run.flight().contact_sec();
    EXPECT_NEAR(*runtime.touchdown().touchdown_ts, contact_source + latest.ts - *latest.source_ts, 1e-3);
    EXPECT_TRUE(runtime.touchdown().touchdown_lat && runtime.touchdown().touchdown_lon);
    EXPECT_EQ(runtime.touchdown_bounce_count(), 0);
  }
}

// A hop of 0.8 s, 0.4 s after the contact, lies between two polls at rate 4: only the
// listener's own samples show it.
TEST(ScriptedLanding, ABounceBetweenTwoPollsIsCountedAndTheFirstContactKept) {
  for (const Sim sim : {Sim::msfs, Sim::xplane}) {
    SCOPED_TRACE(sim == Sim::msfs ? "msfs" : "xplane");
    LandingRun run(sim, {.sim_rate = 4.0, .contact_vs_fpm = -210.0, .contact_g = 1.3, .bounce = true});
    run.fly_landing();
    const core::SessionTelemetryRuntimeState& runtime = run.runtime();
    ASSERT_TRUE(runtime.touchdown().touchdown_detected);
    EXPECT_EQ(runtime.touchdown_bounce_count(), 1);
    ASSERT_TRUE(runtime.touchdown().touchdown_fpm);
    EXPECT_NEAR(*runtime.touchdown().touchdown_fpm, -210.0, 210.0 * 0.05);
    const Json attempts = runtime.landing_attempts_payload();
    ASSERT_EQ(attempts.size(), 1U);
    EXPECT_EQ(attempts[0]["reason"], "post_touchdown_rebound_recontact");
    EXPECT_EQ(attempts[0]["outcome"], "final_landing");
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
