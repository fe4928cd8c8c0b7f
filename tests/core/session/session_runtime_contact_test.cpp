// The rate and load of a contact from the samples around it, whatever their spacing: the
// scripted landing (the gear absorbing the sink evenly within 0.3 s of the contact, the load
// holding meanwhile) sampled every 50, 200 or 500 ms of simulator time, the contact between
// two samples, so the first sample on the ground comes after the gear began to absorb the
// sink (at 500 ms, after it absorbed all of it: 0 fpm).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/rate_feed.hpp"
#include "support/scripted_flight.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace contact_rate_cases {
namespace {

constexpr double kTruthFpm = -172.0;
constexpr double kTruthG = 1.26;

enum class Sim { msfs, xplane };

struct ContactCase {
  const char* name;
  Sim sim;
  double rate;     // the simulation rate: the wall clock runs this much slower than the samples' times
  double spacing;  // simulator seconds from one sample to the next
  bool heights;    // the samples carry their heights and altitude
  bool bounce;     // a hop of 0.8 s, 0.4 s after the contact
  bool bounded;    // the samples lie close enough to the contact to bound its rate and load
  double at = 0.3;   // where the contact lies between two samples, as a share of the spacing
  double lost = 0.0; // simulator seconds around the contact whose samples never arrive
  // The flare's sink lessens ever more slowly toward the contact (B sin^2(pi tau / 2 s) fpm
  // more sink tau seconds before it: 60 fpm 1 s before, 6 fpm 0.2 s before, none 2 s
  // before), its heights following, so no straight trend meets it exactly.
  bool curved = false;
  double settle = 0.3;    // simulator seconds in which the gear absorbs the sink, the load holding
  bool load_seen = true;  // where bounded: a sample on the ground came while the load held
  // Only the radio altimeter, which reads zero from 2 ft above the ground on, so it cannot
  // tell where the contact lies.
  bool radio_only = false;
  // The vertical speed is fresh on every n-th sample and repeated on the others, which
  // slower datarefs brought.
  int vs_every = 1;
  // X-Plane's window path: the radio altimeter and the height above ground, no altitude.
  bool no_altitude = false;
  // X-Plane spreads each frame over datagrams timed on arrival: its values come on samples
  // this many simulator seconds before and after its moment, as well as at it.
  double jitter = 0.0;
};

void curve_flare(test::FlightMoment& m, double contact) {
  constexpr double b = 60.0;
  constexpr double span = 2.0;
  const double tau = std::min(contact - m.sim_sec, span);
  if (tau <= 0.0) return;
  m.vs_fpm -= b * std::pow(std::sin(std::numbers::pi * tau / span), 2);
  // The height the extra sink loses from then to the contact (all of it, earlier).
  const double higher =
      b / 60.0 * (tau / 2.0 - span / (4.0 * std::numbers::pi) * std::sin(2.0 * std::numbers::pi * tau / span));
  m.agl_ft += higher;
  m.alt_msl_ft += higher;
}

// A sample of `flight` at simulator time `t`, as each simulator's listener gives it: the
// 737's radio altimeter on X-Plane reads 2 ft below the wheels' height (zero while still
// airborne), its height above ground 3.35 ft above.
std::shared_ptr<TelemetrySample> sample_at(const test::ScriptedFlight& flight, Sim sim, double t, bool heights,
                                           bool radio_only, const std::function<void(test::FlightMoment&)>& adjust,
                                           bool no_altitude = false) {
  test::FlightMoment m = flight.at(t);
  if (adjust) adjust(m);
  auto s = std::make_shared<TelemetrySample>(sim == Sim::msfs ? "msfs" : "xplane", t);
  s->source_ts = 1000.0 + t;
  s->sim_rate = flight.options().sim_rate;
  s->lat = m.lat_deg;
  s->lon = m.lon_deg;
  s->heading_deg = m.heading_deg;
  s->gs_kts = m.gs_kts;
  s->ias_kts = m.ias_kts;
  s->vs_fpm = m.vs_fpm;
  s->vertical_g = m.vertical_g;
  s->on_ground = m.on_ground;
  s->wow = m.on_ground;  // both simulators tell the gear's own contact
  if (heights && radio_only) {
    s->radio_alt_ft = std::max(0.0, m.agl_ft - 2.0);
  } else if (heights) {
    if (!no_altitude) s->alt_msl_ft = m.alt_msl_ft;
    s->radio_alt_ft = sim == Sim::msfs ? m.agl_ft : m.agl_ft - 2.0;
    s->alt_agl_ft = sim == Sim::msfs ? m.agl_ft : m.agl_ft + 3.35;
  }
  return s;
}

// The runtime after the landing of `c`, flown from the glideslope to 3 s after the contact.
struct Landed {
  std::unique_ptr<test::ManualClock> mono = std::make_unique<test::ManualClock>(500.0);
  std::unique_ptr<SessionTelemetryRuntimeState> runtime;
};

// A session runtime whose clocks both read `mono`.
std::unique_ptr<SessionTelemetryRuntimeState> runtime_on(test::ManualClock& mono) {
  return std::make_unique<SessionTelemetryRuntimeState>(SessionRuntimeOptions{
      .monotonic_clock = [&mono] { return mono(); },
      .wall_clock =
          [&mono] {
            return test::utc(2026, 12, 19, 9, 30, 0) + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           std::chrono::duration<double>(mono()));
          }});
}

Landed land(const ContactCase& c, const std::function<void(test::FlightMoment&)>& adjust = {}) {
  const test::ScriptedFlight flight({.sim_rate = c.rate,
                                     .contact_vs_fpm = kTruthFpm,
                                     .contact_g = kTruthG,
                                     .settle_sec = c.settle,
                                     .bounce = c.bounce});
  Landed out;
  test::ManualClock& mono = *out.mono;
  const double contact = flight.contact_sec();
  const std::function<void(test::FlightMoment&)> shape = [&](test::FlightMoment& m) {
    if (c.curved) curve_flare(m, contact);
    if (adjust) adjust(m);
  };
  out.runtime = runtime_on(mono);
  out.runtime->activate("contact-session");
  const double first = contact - c.at * c.spacing - std::ceil(12.0 / c.spacing) * c.spacing;
  std::int64_t packet = 0;
  std::int64_t frame = 0;
  std::optional<double> fresh_vs;
  const std::vector<double> spread =
      c.jitter > 0.0 ? std::vector<double>{-c.jitter, 0.0, c.jitter / 2.0, c.jitter} : std::vector<double>{0.0};
  for (double t = first; t <= contact + 3.0; t += c.spacing) {
    mono.advance(c.spacing / c.rate);
    if (std::fabs(t - contact) < c.lost / 2.0) continue;
    if (frame++ % c.vs_every == 0) fresh_vs = sample_at(flight, c.sim, t, false, false, shape)->vs_fpm;
    for (const double arrival : spread) {
      auto sample = sample_at(flight, c.sim, t, c.heights, c.radio_only, shape, c.no_altitude);
      sample->ts = t + arrival;
      sample->source_ts = *sample->source_ts + arrival;
      sample->vs_fpm = fresh_vs;
      (void)out.runtime->update_latest_sample(std::move(sample), ++packet);
    }
  }
  return out;
}

constexpr ContactCase kCases[] = {
    {"msfs_50ms", Sim::msfs, 1.0, 0.05, true, false, true},
    {"msfs_200ms", Sim::msfs, 4.0, 0.2, true, false, true},
    {"msfs_500ms", Sim::msfs, 10.0, 0.5, true, false, false},
    {"xplane_50ms", Sim::xplane, 1.0, 0.05, true, false, true},
    {"xplane_200ms", Sim::xplane, 4.0, 0.2, true, false, true},
    {"xplane_500ms", Sim::xplane, 10.0, 0.5, true, false, false},
    // Without heights the contact may lie anywhere between the two samples.
    {"xplane_50ms_no_height", Sim::xplane, 1.0, 0.05, false, false, true},
    {"msfs_200ms_no_height", Sim::msfs, 4.0, 0.2, false, false, true},
    {"msfs_200ms_bounce", Sim::msfs, 4.0, 0.2, true, true, true},
    {"xplane_200ms_bounce", Sim::xplane, 4.0, 0.2, true, true, true},
    // The contact just after a sample, or just before one (the gear has barely begun).
    {"msfs_200ms_early", Sim::msfs, 4.0, 0.2, true, false, true, 0.1},
    {"xplane_200ms_late", Sim::xplane, 4.0, 0.2, true, false, true, 0.95},
    {"msfs_500ms_late", Sim::msfs, 10.0, 0.5, true, false, false, 0.9},
    {"xplane_500ms_bounce", Sim::xplane, 10.0, 0.5, true, true, false},
    {"msfs_500ms_no_height", Sim::msfs, 10.0, 0.5, false, false, false},
    // A loaded machine at rate 1: the samples of 0.6 s around the contact are lost.
    {"msfs_50ms_lost_600ms", Sim::msfs, 1.0, 0.05, true, false, false, 0.3, 0.6},
    {"xplane_50ms_lost_600ms", Sim::xplane, 1.0, 0.05, false, false, false, 0.3, 0.6},
    // A flare that bends toward the contact.
    {"msfs_50ms_curved", Sim::msfs, 1.0, 0.05, true, false, true, 0.3, 0.0, true},
    {"xplane_200ms_curved", Sim::xplane, 4.0, 0.2, true, false, true, 0.3, 0.0, true},
    {"msfs_200ms_curved_late", Sim::msfs, 4.0, 0.2, true, false, true, 0.9, 0.0, true},
    {"msfs_200ms_curved_no_height", Sim::msfs, 4.0, 0.2, false, false, true, 0.5, 0.0, true},
    {"xplane_500ms_curved", Sim::xplane, 10.0, 0.5, true, false, false, 0.5, 0.0, true},
    // Struts that absorb the sink in 0.1 s: at 200 ms the first sample on the ground comes
    // after the load, so only the rate is bounded. Soft ones (1 s) keep both in view.
    {"msfs_200ms_stiff_gear", Sim::msfs, 4.0, 0.2, true, false, true, 0.3, 0.0, false, 0.1, false},
    {"xplane_200ms_stiff_gear_no_height", Sim::xplane, 4.0, 0.2, false, false, true, 0.5, 0.0, false, 0.1, false},
    {"xplane_50ms_soft_gear", Sim::xplane, 1.0, 0.05, true, false, true, 0.3, 0.0, false, 1.0},
    {"msfs_500ms_soft_gear", Sim::msfs, 10.0, 0.5, true, false, false, 0.3, 0.0, false, 1.0},
    // The radio altimeter alone, at zero on both samples around the contact, and a vertical
    // speed a sample old: taken midway, carried from when the speed came.
    {"xplane_100ms_radio_only_stale_vs", Sim::xplane, 4.0, 0.1, true, false, true, 0.3, 0.0, false, 0.3, true, true, 2},
    {"xplane_200ms_radio_only_late", Sim::xplane, 4.0, 0.2, true, false, true, 0.8, 0.0, false, 0.3, true, true, 1},
    // The window path's radio altimeter at zero, with the height above ground beside it: the
    // height lost places the contact wherever it lies between the samples.
    {"xplane_200ms_window_late", Sim::xplane, 4.0, 0.2, true, false, true, 0.95, 0.0, false, 0.3, true, false, 1, true},
    // Each frame's datagrams timed up to 40 ms of simulator time around it (at four times real
    // time, 10 ms of arrival): the contact still comes from the frame's own heights.
    {"xplane_200ms_window_spread", Sim::xplane, 4.0, 0.2, true, false, true, 0.5, 0.0, true, 0.3, true, false, 1, true, 0.04},
    {"xplane_200ms_window_spread_stale_vs", Sim::xplane, 4.0, 0.2, true, false, true, 0.7, 0.0, false, 0.3, true, false, 2, true, 0.04},
};

TEST(TouchdownContactRate, TheRateAndLoadAreThoseAtTheContactWhereTheSamplesBoundIt) {
  for (const ContactCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Landed landed = land(c);
    const SessionTelemetryRuntimeState& r = *landed.runtime;
    ASSERT_TRUE(r.touchdown().touchdown_detected);
    EXPECT_EQ(r.touchdown_bounce_count(), c.bounce ? 1 : 0);
    ASSERT_TRUE(r.touchdown().touchdown_fpm.has_value());
    ASSERT_TRUE(r.touchdown().touchdown_g.has_value());
    EXPECT_EQ(r.touchdown().touchdown_g_source, "touchdown_contact_normal_acceleration");
    if (c.bounded) {
      EXPECT_NEAR(*r.touchdown().touchdown_fpm, kTruthFpm, std::abs(kTruthFpm) * 0.05);
      // Without heights the contact is not placed between the two samples, and says so.
      EXPECT_EQ(r.touchdown().touchdown_fpm_source,
                c.heights && !c.radio_only ? "estimated_at_contact" : "estimated_between_samples");
      EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, "high");
      if (c.load_seen) {
        EXPECT_NEAR(*r.touchdown().touchdown_g, kTruthG, 0.05);
        EXPECT_EQ(r.touchdown().touchdown_g_confidence, "high");
      } else {
        // The gear had absorbed the sink, and the load with it, before a sample saw either.
        EXPECT_EQ(r.touchdown().touchdown_g_confidence, "limited");
      }
    } else {
      // A sample on the ground came more than 0.25 s after the contact (at 500 ms or after
      // the lost ones, once the gear had absorbed the sink), or the last airborne one came
      // that long before it: neither figure is bounded, and neither claims to be. What is
      // given is still the airborne sink carried down, never the settled 0 fpm.
      EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, "limited");
      EXPECT_EQ(r.touchdown().touchdown_g_confidence, "limited");
      EXPECT_LT(*r.touchdown().touchdown_fpm, kTruthFpm * 0.5);
    }
    // The flare's deepest sink near the ground takes the contact's estimate into account.
    ASSERT_TRUE(r.touchdown().flare_sink_peak_fpm.has_value());
    EXPECT_LE(*r.touchdown().flare_sink_peak_fpm, *r.touchdown().touchdown_fpm);
    const Json attempts = r.landing_attempts_payload();
    ASSERT_EQ(attempts.size(), 1U);
    EXPECT_EQ(attempts[0]["touchdown_fpm"], *r.touchdown().touchdown_fpm);
    EXPECT_EQ(attempts[0]["touchdown_g"], *r.touchdown().touchdown_g);
  }
}

// The load of a contact is its peak over the second after it, also where that comes after
// the sample on which the touchdown was accepted; a load later than that second is another
// event's.
TEST(TouchdownContactRate, TheLoadIsThePeakOfTheSecondAfterTheContact) {
  const double contact = test::ScriptedFlight({.sim_rate = 1.0, .contact_vs_fpm = kTruthFpm}).contact_sec();
  const auto profile = [contact](test::FlightMoment& m) {
    const double since = m.sim_sec - contact;
    if (since < 0.0) return;
    m.vertical_g = since < 0.1 ? 1.08 : since < 0.4 ? 1.41 : since > 1.5 && since < 1.7 ? 1.9 : 1.0;
  };
  for (const Sim sim : {Sim::msfs, Sim::xplane}) {
    SCOPED_TRACE(sim == Sim::msfs ? "msfs" : "xplane");
    const Landed landed = land({"peak", sim, 1.0, 0.05, true, false, true}, profile);
    const SessionTelemetryRuntimeState& r = *landed.runtime;
    ASSERT_TRUE(r.touchdown().touchdown_g.has_value());
    EXPECT_DOUBLE_EQ(*r.touchdown().touchdown_g, 1.41);
    EXPECT_EQ(r.touchdown().touchdown_g_confidence, "high");
  }
}

// A first contact that the ground decision does not confirm (a low height alone, the wheels'
// flags silent), a hop and a confirmed, harder recontact (the scripted one 1.2 s after the
// contact, or one forced 0.85 s after it, within the second the load is taken over): the
// touchdown keeps the first contact's rate, from the same estimate at the contact as any
// touchdown, and its load, which ends when the aircraft leaves the ground; the flare's deepest
// sink holds the recontact's.
TEST(TouchdownContactRate, APreTouchdownBounceKeepsTheFirstContactsEstimateAndLoad) {
  const test::ScriptedFlight flight({.contact_vs_fpm = kTruthFpm, .contact_g = kTruthG, .bounce = true});
  const double contact = flight.contact_sec();
  for (const double recontact_after : {1.2, 0.85}) {
    SCOPED_TRACE(recontact_after);
    Landed landed;
    test::ManualClock& mono = *landed.mono;
    landed.runtime = runtime_on(mono);
    SessionTelemetryRuntimeState& r = *landed.runtime;
    r.activate("bounce-session");
    std::int64_t packet = 0;
    bool recontact = false;
    // From the descent, so that the phase is the approach's when the first contact comes.
    for (double t = contact - 150.015; t <= contact + 3.0; t += 0.05) {
      mono.advance(0.05);
      const std::shared_ptr<TelemetrySample> s = sample_at(flight, Sim::msfs, t, true, false, {});
      if (t >= contact && t < contact + 0.4) {
        s->on_ground.reset();
        s->wow.reset();
        s->radio_alt_ft = 2.5;
        s->alt_agl_ft = 2.5;
      } else if (t >= contact + recontact_after && t < contact + 1.2) {
        s->on_ground = true;
        s->wow = true;
        s->radio_alt_ft = 0.0;
        s->alt_agl_ft = 0.0;
        s->alt_msl_ft = test::ScriptedFlight::kFieldElevationFt;
      }
      if (t >= contact + recontact_after && !recontact) {
        ASSERT_EQ(s->on_ground, true);
        recontact = true;
        s->vs_fpm = -420.0;
        s->vertical_g = 1.7;
      }
      (void)r.update_latest_sample(s, ++packet);
    }
    ASSERT_TRUE(r.touchdown().touchdown_detected);
    EXPECT_EQ(r.touchdown_bounce_count(), 1);
    ASSERT_TRUE(r.touchdown().touchdown_fpm && r.touchdown().touchdown_g);
    EXPECT_NEAR(*r.touchdown().touchdown_fpm, kTruthFpm, std::abs(kTruthFpm) * 0.05);
    EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, "high");
    EXPECT_NEAR(*r.touchdown().touchdown_g, kTruthG, 0.05);
    ASSERT_TRUE(r.touchdown().flare_sink_peak_fpm);
    EXPECT_LE(*r.touchdown().flare_sink_peak_fpm, -420.0);
  }
}

// X-Plane through the listener's entries: the vertical speed and the heights come 20 times a
// wall second (at 16 times real time 0.8 simulator seconds apart), each frame over five
// datagrams of which the second carries the clock; the others are timed from the clock's last
// reading on their arrival (the first from the frame before). The heights are the window
// path's: the radio altimeter and the height above the ground, no altitude.
struct CarriedFrame {
  const char* name;
  double airborne_last_carried;  // the last airborne datagram's time, carried on from its frame's clock
  double ground_first_carried;   // the first ground datagram's, from the last airborne frame's clock
  bool radio_lost_last = false;  // the last airborne datagram without the radio altimeter
};

// The window's poll, `after_sec` of wall time after the one before (half a second on its
// timer): `sample`, the last published, with the listener's entries since then.
void poll(SessionTelemetryRuntimeState& runtime, test::ManualClock& mono,
          const std::shared_ptr<TelemetrySample>& sample, std::vector<RateFeedEntry>& feed, double after_sec = 0.5) {
  mono.advance(after_sec);
  (void)runtime.update_latest_sample(sample, *sample->listener_packet_sequence, std::nullopt, nullptr, feed);
  feed.clear();
}

// The runtime after a landing at `rate` whose contact lies `at` of a frame after the last
// airborne one.
std::unique_ptr<SessionTelemetryRuntimeState> land_carried(double rate, double at, const CarriedFrame& c,
                                                           test::ManualClock& mono) {
  const double frame = rate / 20.0;
  const test::ScriptedFlight flight({.sim_rate = rate, .contact_vs_fpm = kTruthFpm, .contact_g = kTruthG});
  const double contact = flight.contact_sec();
  std::unique_ptr<SessionTelemetryRuntimeState> runtime = runtime_on(mono);
  runtime->activate("carried-session");
  std::vector<RateFeedEntry> feed;
  std::int64_t packet = 0;
  const auto frames = static_cast<std::int64_t>(std::ceil(12.0 / frame));
  const auto after = static_cast<std::int64_t>(std::ceil(3.0 / frame));
  for (std::int64_t k = 0; k <= frames + after; ++k) {
    const double t = contact - at * frame - static_cast<double>(frames - k) * frame;
    const double clock = 1000.0 + t;
    const bool last_airborne = k == frames;
    const bool first_ground = k == frames + 1;
    for (int j = 0; j < 5; ++j) {
      const double read = j == 0 ? clock - frame : clock;  // the clock reading it was timed from
      double carried = j == 0 ? frame - 0.03 * frame / 0.8 : 0.03 * frame / 0.8 * (j - 1);
      if (last_airborne && j == 4) carried = c.airborne_last_carried;
      if (first_ground && j == 0) carried = c.ground_first_carried;
      auto s = sample_at(flight, Sim::xplane, t, true, false, {}, true);
      s->source_ts = read + carried;
      s->ts = read + carried;
      if (last_airborne && j == 4 && c.radio_lost_last) s->radio_alt_ft.reset();
      s->listener_packet_sequence = ++packet;
      RateFeedEntry& e = feed.emplace_back(*rate_feed_entry_of(*s));
      e.source_clock_ts = read;
      // The window polls twice a wall second: every tenth frame's last datagram.
      if (j == 4 && k % 10 == 9) poll(*runtime, mono, s, feed);
    }
  }
  return runtime;
}

// At 16 times real time the contact lies midway between two frames, 0.4 s from each, so
// nothing bounds it, whatever a late or early receive makes the times of the two entries
// around it say; and the heights that place it are the height above the ground's alone.
TEST(TouchdownContactRate, CarriedTimesAtSixteenTimesRealTimeDoNotBoundTheContact) {
  constexpr CarriedFrame kFrames[] = {
      {"steady receive", 0.12, 0.77},
      // The last airborne datagram read 20 ms late, the first on the ground 15 ms early:
      // their times say 0.23 s apart.
      {"late and early receives", 0.32, 0.55},
      // A backlog read at once: the two say 0.05 s apart, and the heights lose more than the
      // sink could in that time; they still place the contact.
      {"backlog", 0.12, 0.17},
      // The radio altimeter missing on the last airborne datagram: the height above the
      // ground it did not change still came with the frame's first datagram.
      {"radio altimeter missing", 0.12, 0.77, true},
  };
  for (const CarriedFrame& c : kFrames) {
    SCOPED_TRACE(c.name);
    test::ManualClock mono(500.0);
    const std::unique_ptr<SessionTelemetryRuntimeState> runtime = land_carried(16.0, 0.5, c, mono);
    const SessionTelemetryRuntimeState& r = *runtime;
    ASSERT_TRUE(r.touchdown().touchdown_detected);
    ASSERT_TRUE(r.touchdown().touchdown_fpm.has_value());
    EXPECT_EQ(r.touchdown().touchdown_fpm_source, "estimated_at_contact");
    EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, "limited");
    EXPECT_EQ(r.touchdown().touchdown_g_confidence, "limited");
    // Placed by the heights, the rate is the contact's all the same.
    EXPECT_NEAR(*r.touchdown().touchdown_fpm, kTruthFpm, std::abs(kTruthFpm) * 0.05);
  }
}

// At real time the frames around the contact lie 25 ms from it, and whatever the first ground
// datagram's receive (within the 50 ms to the next clock reading), its time never places the
// contact on it by chance: the rate is the contact's, not the sink the gear already took off,
// and it is bounded.
TEST(TouchdownContactRate, ACarriedGroundTimeDoesNotMakeTheGroundEntryTheContact) {
  for (int ms = 0; ms <= 50; ++ms) {
    SCOPED_TRACE(ms);
    test::ManualClock mono(500.0);
    const std::unique_ptr<SessionTelemetryRuntimeState> runtime =
        land_carried(1.0, 0.5, {"", 0.006, ms / 1000.0}, mono);
    const SessionTelemetryRuntimeState& r = *runtime;
    ASSERT_TRUE(r.touchdown().touchdown_detected);
    ASSERT_TRUE(r.touchdown().touchdown_fpm.has_value());
    EXPECT_NEAR(*r.touchdown().touchdown_fpm, kTruthFpm, std::abs(kTruthFpm) * 0.05)
        << r.touchdown().touchdown_fpm_source.value_or("");
    // Both frames lie well within 0.25 s of it, however their datagrams were timed.
    EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, "high");
  }
}

// At real time and four times real time the frames lie 25 and 100 ms from the contact.
// Whatever a receive made of the two entries' times (the last airborne datagram read late, the
// first on the ground read at once after it, in a backlog), the height above the ground they
// lost places the contact, and the rate is the contact's; bounded only where the times are.
TEST(TouchdownContactRate, CarriedTimesStillGiveTheContactsRateWhereTheHeightPlacesIt) {
  struct Row {
    const char* name;
    double rate;
    CarriedFrame frame;
    const char* confidence;
  };
  const Row rows[] = {
      {"real time, steady", 1.0, {"", 0.006, 0.01}, "high"},
      {"real time, the airborne one read 300 ms late", 1.0, {"", 0.3, 0.05}, "limited"},
      {"four times, steady", 4.0, {"", 0.006, 0.2}, "high"},
      // Read in a backlog 40 ms after the airborne frame's reading, the first ground datagram's
      // values still came with the next frame, whose reading follows on the feed: the two
      // frames lie 100 ms from the contact on the clock.
      {"four times, a backlog", 4.0, {"", 0.006, 0.04}, "high"},
      {"four times, the airborne one read 75 ms late", 4.0, {"", 0.3, 0.2}, "limited"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ManualClock mono(500.0);
    const std::unique_ptr<SessionTelemetryRuntimeState> runtime = land_carried(row.rate, 0.5, row.frame, mono);
    const SessionTelemetryRuntimeState& r = *runtime;
    ASSERT_TRUE(r.touchdown().touchdown_detected);
    ASSERT_TRUE(r.touchdown().touchdown_fpm.has_value());
    EXPECT_NEAR(*r.touchdown().touchdown_fpm, kTruthFpm, std::abs(kTruthFpm) * 0.02);
    EXPECT_EQ(r.touchdown().touchdown_fpm_source, "estimated_at_contact");
    EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, row.confidence);
  }
}

// X-Plane as a busy machine delivers it: 60 frames a wall second, the listener's datarefs due
// in every third (20 Hz) over `datagrams` datagrams, the first bringing the vertical speed, the
// heights and the ground flags, the last the clock; the audit's slower datarefs, one datagram,
// in each frame between (the values repeated). The listener reads each datagram once it has
// dealt with the one before, which takes it `busy_ms`, and every fourth `every_fourth_ms`:
// behind the sender, it reads them in bursts. A datagram without the clock is timed from the
// clock's last reading on when it was read, never earlier than the one before it.
struct BusyListener {
  const char* name;
  double rate;
  int datagrams;
  double busy_ms;
  double every_fourth_ms;
  const char* confidence;  // of the rate and the load
  double within_fpm;       // of the contact's rate
  // Now and then the machine holds the listener `stall_ms` more, on every `stall_every`-th
  // datagram from the `stall_at`-th: what queued meanwhile is read in one burst.
  int stall_every = 0;
  int stall_at = 0;
  double stall_ms = 0.0;
  // Otherwise each datagram costs from `busy_ms` to `every_fourth_ms`, drawn from this seed.
  unsigned seed = 0;
  // Or the machine stops the listener once for `stall_ms`, from when the first frame later
  // than this many simulator seconds from the contact is sent.
  std::optional<double> stopped_from_sec{};
  // The window's poll, overdue once the listener runs again, comes after it has read this many
  // datagrams of what queued meanwhile.
  std::optional<int> polled_after{};
  // The clock in the frame's second datagram, the values that follow it after it, as the
  // window path's subscriptions spread a frame (otherwise in its last).
  bool clock_second = false;
};

// What reading the datagram `packet` (from 0) costs the listener, in milliseconds.
double busy_cost_ms(const BusyListener& c, std::int64_t packet, unsigned& draw) {
  double cost = packet % 4 == 0 ? c.every_fourth_ms : c.busy_ms;
  if (c.seed != 0) {
    draw = draw * 1103515245U + 12345U;
    cost = c.busy_ms + (c.every_fourth_ms - c.busy_ms) * static_cast<double>((draw >> 8) % 1000U) / 1000.0;
  }
  if (c.stall_every > 0 && packet % c.stall_every == c.stall_at % c.stall_every) cost += c.stall_ms;
  return cost;
}

// The runtime after a landing whose contact lies midway between two of the listener's frames.
std::unique_ptr<SessionTelemetryRuntimeState> land_busy(const BusyListener& c, test::ManualClock& mono) {
  const double frame = c.rate / 60.0;
  const test::ScriptedFlight flight({.sim_rate = c.rate, .contact_vs_fpm = kTruthFpm, .contact_g = kTruthG});
  const double contact = flight.contact_sec();
  std::unique_ptr<SessionTelemetryRuntimeState> runtime = runtime_on(mono);
  runtime->activate("busy-session");
  std::vector<RateFeedEntry> feed;
  std::int64_t packet = 0;
  double free_at = -1e9;  // wall seconds: when the listener can read the next datagram
  unsigned draw = c.seed;
  std::optional<double> reading, read_at, last_ts;
  std::optional<double> stopped_until;                   // wall seconds
  int queued_read = 0;                                   // datagrams read of those queued while stopped
  std::optional<double> overdue_poll_at, timer_poll_at;  // wall seconds
  const auto before = static_cast<std::int64_t>(std::ceil(12.0 / frame / 3.0)) * 3;
  const auto frames = before + static_cast<std::int64_t>(std::ceil(4.5 / frame));
  const auto moment_of = [&](std::int64_t k) {
    return contact - 1.5 * frame + static_cast<double>(k - before) * frame;
  };
  for (std::int64_t k = 0; k <= frames; ++k) {
    const double moment = moment_of(k);
    // The frames between repeat the listener's values as they came, to the bit.
    const double values_at = moment_of(k - k % 3);
    const int count = k % 3 == 0 ? c.datagrams : 1;
    if (c.stopped_from_sec && !stopped_until && moment > contact + *c.stopped_from_sec) {
      stopped_until = moment / c.rate + c.stall_ms / 1000.0;
    }
    for (int j = 0; j < count; ++j) {
      const double sent = moment / c.rate + j * 1e-4;
      double read = std::max(sent, free_at);
      if (stopped_until && read >= *stopped_until - c.stall_ms / 1000.0) read = std::max(read, *stopped_until);
      free_at = read + busy_cost_ms(c, packet, draw) / 1000.0;
      double ts = 1000.0 + moment;
      if (k % 3 == 0 && j == (c.clock_second ? 1 : count - 1)) {
        reading = ts;
        read_at = read;
      } else if (reading) {
        ts = *reading + (read - *read_at) * c.rate;
      }
      if (last_ts) ts = std::max(ts, *last_ts);
      last_ts = ts;
      auto s = sample_at(flight, Sim::xplane, values_at, true, false, {}, true);
      s->source_ts = ts;
      s->ts = ts;
      s->listener_packet_sequence = ++packet;
      feed.emplace_back(*rate_feed_entry_of(*s)).source_clock_ts = reading;
      // The window polls twice a wall second.
      if (j == count - 1 && k % 30 == 29) {
        const double timer_at = moment / c.rate;
        poll(*runtime, mono, s, feed, overdue_poll_at ? timer_at - *overdue_poll_at : 0.5);
        overdue_poll_at.reset();
        timer_poll_at = timer_at;
      }
      const bool queued = stopped_until && sent < *stopped_until && read >= *stopped_until;
      if (queued && c.polled_after && ++queued_read == *c.polled_after) {
        poll(*runtime, mono, s, feed, read - timer_poll_at.value_or(read - 0.5));
        overdue_poll_at = read;
      }
    }
  }
  return runtime;
}

// The frames lie 25, 100 and 400 ms of simulator time from the contact at real time, four and
// sixteen times real time. However late the listener reads the datagrams, the rate is the
// contact's where the frames bound it; at sixteen times real time they do not, and a reading
// that timed the last airborne values early must not make them seem to. The flare's sink
// lessens evenly, so a trend over speeds timed on the clock's readings carries the last one
// to the contact exactly: where the frames' readings came, the rate is the contact's within
// 0.1 fpm, however the receive's pace timed the datagrams (before, a trend over those times
// read up to 49 fpm off).
TEST(TouchdownContactRate, ABusyListenersTimesBoundTheContactOnlyWhereTheFramesDo) {
  constexpr BusyListener kRows[] = {
      {"real time, steady", 1.0, 3, 0.0, 0.0, "high", 0.1},
      {"real time, busy", 1.0, 3, 8.8, 16.5, "high", 0.1},
      {"four times, steady", 4.0, 3, 0.0, 0.0, "high", 0.1},
      {"four times, busy", 4.0, 3, 8.8, 16.5, "high", 0.1},
      {"sixteen times, steady", 16.0, 3, 0.0, 0.0, "limited", 0.1},
      // Read in a burst, the last airborne frame's values are timed well before the clock
      // reading that came with them, and the contact placed from them seems to lie near it;
      // the speed before them, repeated on the datagrams that came after it, seems to have
      // come just before them, and the trend through the two steepens.
      {"sixteen times, busy", 16.0, 3, 8.8, 16.5, "limited", 0.1},
      // Each datagram costs 2 to 20 ms (before: -170.50 and -220.64 fpm).
      {"four times, uneven costs", 4.0, 3, 2.0, 20.0, "high", 0.1, 0, 0, 0.0, 16},
      {"sixteen times, uneven costs", 16.0, 3, 2.0, 20.0, "limited", 0.1, 0, 0, 0.0, 9},
      // Stalls that the listener reads its backlog after in one burst; their late datagrams
      // are timed past the clock's next reading, which then adds no entry of its own (before:
      // -171.76, -220.64 and -129.82 fpm).
      {"four times, busy, stalled 40 ms now and then", 4.0, 3, 8.8, 16.5, "high", 0.1, 10, 2, 40.0},
      {"sixteen times, busy, stalled 40 ms now and then", 16.0, 3, 8.8, 16.5, "limited", 0.1, 10, 2, 40.0},
      {"sixteen times, stalled 20 ms now and then", 16.0, 3, 1.0, 1.0, "limited", 0.1, 10, 0, 20.0},
      // Stalled 80 ms, the listener lost the last airborne frame's reading: nothing vouches
      // for when its speed came, and a ground entry timed early by the burst once made the
      // contact seem bounded (-220.64 fpm, "high"). It is the last airborne sink, 0.4 s
      // before the contact, and says so.
      {"sixteen times, stalled 80 ms now and then", 16.0, 3, 1.0, 1.0, "limited", 49.0, 10, 0, 80.0},
      // At four times real time the frames lie 100 ms from the contact, and their readings say
      // so however the receives timed the datagrams between: the heights' frame, the contact
      // 0.1 s after it, the ground frame's reading (on the feed's next datagrams) 0.1 s after
      // that. Before, the carried times alone read "limited": the airborne heights read late
      // after a stall, the first ground datagram read early in the burst that followed, or the
      // airborne frame's own reading dropped (timed no later than the datagram before it).
      {"four times, uneven costs, another draw", 4.0, 3, 2.0, 20.0, "high", 0.1, 0, 0, 0.0, 52},
      {"four times, stalled 40 ms now and then", 4.0, 3, 1.0, 20.0, "high", 0.1, 7, 2, 40.0},
      {"four times, stalled 120 ms now and then", 4.0, 3, 1.0, 1.0, "high", 0.1, 5, 2, 120.0},
      {"four times, busy, a burst after a 40 ms stall", 4.0, 3, 8.8, 16.5, "high", 0.1, 5, 0, 40.0},
      // Stalled 60 ms, the listener held the last airborne frame's clock datagram at the
      // instant of the datagrams before it, the ground entry's: its reading was not lost, only
      // dropped with it (before: within 4.5 fpm, "limited"). It vouches for the frame.
      {"four times, stalled 60 ms, the airborne reading held at the contact's instant", 4.0, 3, 1.0, 1.0, "high", 0.1,
       5, 0, 60.0},
      // After a datagram read late, the listener holds the next ones at its time: the airborne
      // frame's clock reading and the heights of the frames after it. Taken at that instant,
      // they keep their values (before, they were dropped: -165.59 and -174.11 fpm, "high").
      {"four times, busy, stalled 60 ms now and then", 4.0, 3, 8.8, 16.5, "high", 0.1, 7, 0, 60.0},
      {"real time, stalled 60 ms now and then", 1.0, 3, 1.0, 1.0, "high", 0.1, 10, 9, 60.0},
      // The machine stops the listener once, shortly before the contact, while X-Plane sends on
      // (each frame over five datagrams, the clock in the second): it reads the frames around
      // the contact in one burst after, all held at one instant carried on from the clock's last
      // reading, the ground entry's too. Their own readings still place the frames 100 ms from
      // the contact (before: the right rate, "limited", the airborne frame being taken as the
      // one before the stall).
      {"four times, stopped 60 ms from 0.15 s before the contact", 4.0, 5, 1.0, 1.9, "high", 0.1, 0, 0, 60.0, 0, -0.15,
       std::nullopt, true},
      {"four times, stopped 60 ms from 0.18 s before the contact", 4.0, 5, 1.0, 1.9, "high", 0.1, 0, 0, 60.0, 0, -0.18,
       std::nullopt, true},
      {"four times, stopped 60 ms from 0.12 s before the contact", 4.0, 5, 1.0, 1.9, "high", 0.1, 0, 0, 60.0, 0, -0.12,
       std::nullopt, true},
      {"four times, stopped 80 ms from 0.15 s before the contact", 4.0, 5, 1.0, 1.9, "high", 0.1, 0, 0, 80.0, 0, -0.15,
       std::nullopt, true},
      {"four times, stopped 120 ms from 0.3 s before the contact", 4.0, 5, 1.0, 1.9, "high", 0.1, 0, 0, 120.0, 0, -0.3,
       std::nullopt, true},
      // The window's poll, overdue after the stop, falls in the burst: between the first ground
      // datagram and its frame's clock reading, which comes in the next intake and bounds the
      // contact then (before: "limited"); or on that reading itself, where the burst's
      // datagrams held at the polled sample's instant were dropped (before: -174.37 fpm,
      // "limited").
      {"four times, stopped 60 ms, polled before the ground frame's reading", 4.0, 3, 1.0, 1.9, "high", 0.1, 0, 0, 60.0,
       0, -0.15, 7},
      {"four times, stopped 60 ms, polled on the ground frame's reading", 4.0, 3, 1.0, 1.9, "high", 0.1, 0, 0, 60.0, 0,
       -0.15, 8},
  };
  for (const BusyListener& c : kRows) {
    SCOPED_TRACE(c.name);
    test::ManualClock mono(500.0);
    const std::unique_ptr<SessionTelemetryRuntimeState> runtime = land_busy(c, mono);
    const SessionTelemetryRuntimeState& r = *runtime;
    ASSERT_TRUE(r.touchdown().touchdown_detected);
    ASSERT_TRUE(r.touchdown().touchdown_fpm.has_value());
    EXPECT_EQ(r.touchdown().touchdown_fpm_source, "estimated_at_contact");
    EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, c.confidence);
    EXPECT_EQ(r.touchdown().touchdown_g_confidence, c.confidence);
    EXPECT_NEAR(*r.touchdown().touchdown_fpm, kTruthFpm, c.within_fpm);
    if (std::string_view(c.confidence) == "high") {
      EXPECT_NEAR(*r.touchdown().touchdown_g, kTruthG, 0.05);
    }
  }
}

// The samples stop on the approach and come back two minutes later, the aircraft rolled
// out and taxiing (a window whose timers stood still meanwhile): the first sample on the
// ground reads the level ground's 0 fpm and 1 g, the last airborne one the approach's sink.
// Neither is the contact's; the touchdown is kept, its figures absent and said to be limited,
// never a 0 fpm landing. Samples back within the roll-out, still fast, give the figures a
// sample on the ground gives, as limited.
TEST(TouchdownContactRate, ATouchdownFirstSampledAfterTheRollOutGivesNoFigureForTheContact) {
  const test::ScriptedFlight flight({.contact_vs_fpm = kTruthFpm, .contact_g = kTruthG});
  const double contact = flight.contact_sec();
  struct Resumed {
    double after_contact_sec;
    bool figures;
  };
  for (const Sim sim : {Sim::msfs, Sim::xplane}) {
    for (const Resumed resumed : {Resumed{90.0, false}, Resumed{4.0, true}}) {
      SCOPED_TRACE(std::string(sim == Sim::msfs ? "msfs" : "xplane") + " back " +
                   std::to_string(resumed.after_contact_sec) + " s after the contact");
      test::ManualClock mono(500.0);
      const std::unique_ptr<SessionTelemetryRuntimeState> runtime = runtime_on(mono);
      runtime->activate("stalled-session");
      std::int64_t packet = 0;
      const auto feed = [&](double from, double to) {
        for (double t = from; t <= to; t += 0.5) {
          mono.advance(0.5);
          (void)runtime->update_latest_sample(sample_at(flight, sim, t, true, false, {}), ++packet);
        }
      };
      feed(contact - 60.0, contact - 30.0);
      mono.advance(30.0 + resumed.after_contact_sec);
      feed(contact + resumed.after_contact_sec, contact + resumed.after_contact_sec + 10.0);
      ASSERT_GT(flight.at(contact - 30.0).agl_ft, 50.0);
      ASSERT_EQ(flight.at(contact + resumed.after_contact_sec).gs_kts < 30.0, !resumed.figures);
      const SessionTelemetryRuntimeState& r = *runtime;
      ASSERT_TRUE(r.touchdown().touchdown_detected);
      EXPECT_EQ(r.touchdown().touchdown_fpm_confidence, "limited");
      const Json attempts = r.landing_attempts_payload();
      ASSERT_EQ(attempts.size(), 1U);
      if (resumed.figures) {
        EXPECT_TRUE(r.touchdown().touchdown_fpm.has_value());
        EXPECT_EQ(r.touchdown().touchdown_g_confidence, "limited");
        continue;
      }
      EXPECT_FALSE(r.touchdown().touchdown_fpm.has_value()) << *r.touchdown().touchdown_fpm;
      EXPECT_EQ(r.touchdown().touchdown_fpm_source, "legacy_airborne_fallback");
      EXPECT_FALSE(r.touchdown().touchdown_g.has_value()) << *r.touchdown().touchdown_g;
      EXPECT_FALSE(r.touchdown().touchdown_g_confidence.has_value());
      EXPECT_TRUE(attempts[0]["touchdown_fpm"].is_null());
      EXPECT_TRUE(attempts[0]["touchdown_g"].is_null());
      // The finish says why each is missing.
      const Json evidence = runtime->terminal_landing_evidence_snapshot(std::nullopt);
      EXPECT_EQ(evidence["touchdown_metric_unavailable_reasons"],
                Json({{"touchdown_fpm", "no_trustworthy_touchdown_rate_sample"},
                      {"touchdown_g", "no_trustworthy_normal_acceleration_sample"}}));
    }
  }
}

}  // namespace
}  // namespace contact_rate_cases
}  // namespace flyvane_v2::core
