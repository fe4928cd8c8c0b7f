// A scripted flight for tests: one deterministic flight, gate to gate, as a pure function of
// simulator time, and its encoding as the MSFS connector's JSON datagram and as X-Plane RREF
// values.
//
// The flight (simulator seconds from the start; heights above ground, one field elevation):
// 30 s at the gate (engines running, beacon on, parking brake set), taxi out at 15 kt, a
// rolling takeoff to 150 kt, a 2,000 fpm climb to a first level segment of 60 s at 5,000 ft,
// the climb on to 11,000 ft, 120 s of cruise at 280 kt (`cruise_sec`), a 1,800 fpm descent to a
// short level segment at 3,000 ft (about 30 s, slowing to 160 kt), the glideslope at -780 fpm and 140 kt,
// a 5 s flare that meets the ground at the chosen contact vertical speed, the contact itself
// at the chosen normal acceleration, after which the gear absorbs the sink: the vertical speed
// decays evenly to 0 within `settle_sec`, the load holding the contact's value while it does
// (an even deceleration) and 1.0 g after (optionally one short hop back into the air), the rollout to
// 20 kt, taxi in at 15 kt, and parking: brake set, engines off, then the beacon off. The
// track is one straight line on the departure runway's heading.
//
// How it is driven: `at(t)` gives the aircraft at simulator time t (0 to `end_sec()`; times
// outside are held at the ends). Nothing changes between calls, so any number of fake
// simulators may read one flight. A fake that sends `hz` datagrams a wall second at
// simulation rate r sends datagram k (k = 0, 1, ...) at wall time k / hz and simulator time
// `datagram_sim_sec(k, hz)` = k * r / hz. The contact lies on a whole multiple of four seconds,
// so at 20 and 60 Hz and every rate from 1 to 16 that divides 4 * hz one datagram falls
// exactly on it. `landing_start_sec()` is where a landing-only test may begin (on the glideslope,
// 12 s before the contact), `contact_sec()` the contact itself.
//
// Encoding: `msfs_connector_payload(moment, rate)` is a recorded PMDG 737 connector packet of
// the same stage with the moment's values written over it (wrap it with
// ConnectorPacketSource::next of msfs_connector_packets.hpp for the identity block and the
// packet sequence, and send pyjson::dumps_compact of it). `xplane_rref_values(moment, rate)`
// is a recorded Zibo 737 payload of the same stage, as dataref -> value, with the moment's
// values written over it; send the subscribed ones as RREF replies ("RREF," then index and
// value for each, little-endian) with the source clock among them in every datagram.
// `xplane_identity_values()` adds the aircraft's identity texts, one byte per element
// dataref, for tests that want the aircraft recognised. Both simulators report the
// aircraft's physical vertical speed, never scaled by the simulation rate.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::test {

enum class ScriptedStage {
  gate,
  taxi_out,
  takeoff_roll,
  climb,
  level,
  cruise,
  descent,
  approach_level,
  glideslope,
  flare,
  rollout,
  taxi_in,
  parked,
};
[[nodiscard]] std::string_view stage_name(ScriptedStage stage);

struct ScriptedFlightOptions {
  double sim_rate = 1.0;          // the simulation rate the simulators report
  double contact_vs_fpm = -170.0;  // vertical speed at the contact (negative: descending)
  double contact_g = 1.25;         // normal acceleration at the contact
  double settle_sec = 0.3;         // simulator seconds in which both settle after the contact
  double cruise_sec = 120.0;       // the level cruise at 11,000 ft (a long flight: hours of it)
  // 0.4 s after the contact the aircraft leaves the ground again for 0.8 s, 1.5 ft high at
  // most (450 fpm up, then down): a bounce, not a go-around.
  bool bounce = false;
};

// The aircraft at one moment.
struct FlightMoment {
  double sim_sec = 0.0;
  ScriptedStage stage = ScriptedStage::gate;
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  double heading_deg = 0.0;  // true
  double agl_ft = 0.0;
  double alt_msl_ft = 0.0;
  double gs_kts = 0.0;
  double ias_kts = 0.0;
  double vs_fpm = 0.0;
  double vertical_g = 1.0;
  bool on_ground = true;
  bool engines_running = true;
  bool parking_brake_set = false;
  bool beacon_on = true;
  bool gear_down = true;
  double flap_ratio = 0.0;  // 0 to 1
};

class ScriptedFlight {
 public:
  static constexpr double kFieldElevationFt = 433.0;
  static constexpr double kHeadingDeg = 163.2;
  static constexpr double kStartLatDeg = 47.4502;
  static constexpr double kStartLonDeg = -122.3088;

  explicit ScriptedFlight(ScriptedFlightOptions options = {});

  [[nodiscard]] FlightMoment at(double sim_sec) const;
  [[nodiscard]] const ScriptedFlightOptions& options() const { return options_; }
  [[nodiscard]] double contact_sec() const { return contact_sec_; }
  [[nodiscard]] double landing_start_sec() const { return contact_sec_ - 12.0; }
  [[nodiscard]] double end_sec() const;
  // The simulator time of datagram k at `hz` datagrams a wall second: k * rate / hz.
  [[nodiscard]] double datagram_sim_sec(std::int64_t k, double hz) const;
  // The first datagram at or after simulator time `sim_sec`.
  [[nodiscard]] std::int64_t first_datagram_at(double sim_sec, double hz) const;

 private:
  struct Segment {
    ScriptedStage stage;
    double start_sec;
    double duration_sec;
    double gs0, gs1;  // kts, linear over the segment
    double vs0, vs1;  // fpm, linear over the segment
    double agl0_ft;
    double distance0_nm;
    bool ground;
  };
  void build(double approach_pad_sec);
  void add(ScriptedStage stage, double duration_sec, double gs1, double vs1, bool ground);
  // At `vs` from the current height to `target_ft`, the ground speed linear to `gs1`.
  void add_until_height(ScriptedStage stage, double target_ft, double gs1, double vs);
  [[nodiscard]] const Segment& segment_at(double sim_sec) const;

  ScriptedFlightOptions options_;
  std::vector<Segment> segments_;
  double contact_sec_ = 0.0;
};

// The MSFS connector's JSON members for one moment (see the header comment).
[[nodiscard]] Json msfs_connector_payload(const FlightMoment& moment, double sim_rate);
// X-Plane dataref values for one moment (see the header comment).
[[nodiscard]] std::map<std::string, float> xplane_rref_values(const FlightMoment& moment, double sim_rate);
// The recorded Zibo's identity texts as element datarefs ("sim/aircraft/view/acf_ICAO[0]" ...).
[[nodiscard]] std::map<std::string, float> xplane_identity_values();

}  // namespace flyvane_v2::test
