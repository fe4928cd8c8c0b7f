/*
 * Builds a repeatable flight from gate to parking as a chain of segments with linear speed
 * changes, and renders any moment of it as MSFS connector or X-Plane data. The constructor lays
 * out the chain, and at() finds the segment for a simulated second and integrates its speeds into
 * height and position. The two payload functions copy a recorded packet chosen by stage and
 * overwrite the values that the moment determines. Recordings are loaded once and only read
 * afterwards, so the results depend on the arguments and the fixtures alone. Datagram numbers are
 * converted to simulated seconds separately, from the sending frequency and the simulation rate.
 */
#include "support/scripted_flight.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Vertical speeds are in feet per minute and negative when descending.
constexpr double kGlideslopeFpm = -780.0;
constexpr double kFlareSec = 5.0;
// The bounce lasts from 0.4 to 1.2 seconds after the contact and peaks at 1.5 ft halfway through.
constexpr double kBounceStartSec = 0.4;  // after the contact
constexpr double kBounceSec = 0.8;
constexpr double kBounceHeightFt = 1.5;

// Relies on the declaration order of the stages: those up to climb count as departure.
bool departure(ScriptedStage stage) { return stage <= ScriptedStage::climb; }

struct Recorded {
  std::vector<Json> msfs;  // the PMDG 737 packets of tests/fixtures/msfs_packets.jsonl, in stage order
  std::map<std::string, Json> xplane;  // the Zibo payloads by case
};

// Loaded on the first call and kept for the whole run. If loading throws, the static stays
// uninitialised and the next call tries again.
const Recorded& recorded() {
  static const Recorded out = [] {
    Recorded r;
    for (const std::string& line : fixture_lines("msfs_packets.jsonl")) {
      Json packet = pyjson::parse(line).value();
      if (packet.value("aircraft_title", std::string()).starts_with("PMDG")) r.msfs.push_back(std::move(packet));
    }
    for (const std::string& line : fixture_lines("xplane_payloads.jsonl")) {
      Json row = pyjson::parse(line).value();
      if (row.at("profile") == "zibo") r.xplane[row.at("case").get<std::string>()] = row.at("payload");
    }
    // The payload functions pick MSFS packets by fixed position and X-Plane payloads by fixed
    // name, so an added or removed recording must stop the run rather than silently shift the
    // stages.
    if (r.msfs.size() != 18 || r.xplane.size() != 4) throw std::runtime_error("scripted flight: recordings changed");
    return r;
  }();
  return out;
}

// Writes one value under several names, adding any key the packet lacks.
void set_all(Json& packet, std::initializer_list<const char*> keys, const Json& value) {
  for (const char* key : keys) packet[key] = value;
}

}  // namespace

std::string_view stage_name(ScriptedStage stage) {
  switch (stage) {
    case ScriptedStage::gate: return "gate";
    case ScriptedStage::taxi_out: return "taxi_out";
    case ScriptedStage::takeoff_roll: return "takeoff_roll";
    case ScriptedStage::climb: return "climb";
    case ScriptedStage::level: return "level";
    case ScriptedStage::cruise: return "cruise";
    case ScriptedStage::descent: return "descent";
    case ScriptedStage::approach_level: return "approach_level";
    case ScriptedStage::glideslope: return "glideslope";
    case ScriptedStage::flare: return "flare";
    case ScriptedStage::rollout: return "rollout";
    case ScriptedStage::taxi_in: return "taxi_in";
    case ScriptedStage::parked: return "parked";
  }
  return "unknown";
}

ScriptedFlight::ScriptedFlight(ScriptedFlightOptions options) : options_(options) {
  // Written as negated comparisons so that NaN is refused too, which a plain "less than or equal"
  // test would let through.
  if (!(options_.sim_rate > 0.0) || !(options_.contact_vs_fpm < 0.0) || !(options_.settle_sec > 0.0) ||
      !(options_.cruise_sec > 0.0)) {
    throw std::invalid_argument("scripted flight: a positive rate, settle time and cruise, a descending contact");
  }
  // This first pass only measures when the contact happens without padding. If it came at 1301.3
  // s, the second pass would add 2.7 s to reach 1304. The padded segment is level, so it moves the
  // contact by exactly that time and leaves the heights alone.
  build(0.0);
  // The level segment before the glideslope takes the rest, so the contact lies on a whole
  // multiple of four seconds.
  build(std::ceil(contact_sec_ / 4.0) * 4.0 - contact_sec_);
}

// A segment starts with the speeds, height and distance at which the previous one ends, so callers
// give only its end speeds and the chain has no jumps.
void ScriptedFlight::add(ScriptedStage stage, double duration_sec, double gs1, double vs1, bool ground) {
  Segment next{stage, 0.0, duration_sec, 0.0, gs1, 0.0, vs1, 0.0, 0.0, ground};
  if (!segments_.empty()) {
    const Segment& last = segments_.back();
    next.start_sec = last.start_sec + last.duration_sec;
    next.gs0 = last.gs1;
    next.vs0 = last.vs1;
    // The mean of both vertical speeds times the duration is exact for a linear ramp: 0 to 2000
    // fpm in 4 s gains 66.7 ft. The clamp matters after the contact, because the rollout inherits
    // the sink rate and would otherwise put the taxi segments below ground.
    next.agl0_ft = std::max(0.0, last.agl0_ft + (last.vs0 + last.vs1) / 2.0 * last.duration_sec / 60.0);
    next.distance0_nm = last.distance0_nm + (last.gs0 + last.gs1) / 2.0 * last.duration_sec / 3600.0;
  }
  segments_.push_back(next);
}

// Works out the duration from the height still to go. The previous segment must already end at
// this vertical speed, and the target must lie in its direction, or the time comes out wrong or
// negative. For the first climb, (4833.3 - 66.7) / 2000 * 60 gives 143 s.
void ScriptedFlight::add_until_height(ScriptedStage stage, double target_ft, double gs1, double vs) {
  const Segment& last = segments_.back();
  const double height = last.agl0_ft + (last.vs0 + last.vs1) / 2.0 * last.duration_sec / 60.0;
  add(stage, (target_ft - height) / vs * 60.0, gs1, vs, false);
}

void ScriptedFlight::build(double approach_pad_sec) {
  using S = ScriptedStage;
  segments_.clear();
  const double contact = options_.contact_vs_fpm;
  // The height lost during the flare at the mean of both sink rates, where the glideslope must end
  // for the flare to reach zero exactly at the contact. With a contact at -180 fpm it is 480 * 5 /
  // 60 = 40 ft.
  const double flare_ft = -(kGlideslopeFpm + contact) / 2.0 * kFlareSec / 60.0;
  add(S::gate, 30.0, 0.0, 0.0, true);
  add(S::taxi_out, 5.0, 15.0, 0.0, true);
  add(S::taxi_out, 100.0, 15.0, 0.0, true);
  add(S::takeoff_roll, 30.0, 150.0, 0.0, true);
  // Each change of vertical speed is a ramp; the heights the ramps gain are left to them.
  add(S::climb, 4.0, 155.0, 2000.0, false);
  // Stops 166.7 ft early, the height gained while the next ten seconds bring 2000 fpm down to
  // zero, so the level segment lies at 5000 ft.
  add_until_height(S::climb, 5000.0 - 2000.0 / 2.0 * 10.0 / 60.0, 250.0, 2000.0);
  add(S::level, 10.0, 250.0, 0.0, false);
  add(S::level, 60.0, 250.0, 0.0, false);
  add(S::climb, 5.0, 255.0, 2000.0, false);
  add_until_height(S::climb, 11000.0 - 2000.0 / 2.0 * 10.0 / 60.0, 280.0, 2000.0);
  add(S::cruise, 10.0, 280.0, 0.0, false);
  add(S::cruise, options_.cruise_sec, 280.0, 0.0, false);
  add(S::descent, 10.0, 270.0, -1800.0, false);
  // The same allowance in descent: levelling off from 1800 fpm takes another 150 ft, so this
  // segment ends at 3150 ft.
  add_until_height(S::descent, 3000.0 + 1800.0 / 2.0 * 10.0 / 60.0, 250.0, -1800.0);
  add(S::descent, 10.0, 240.0, 0.0, false);
  add(S::approach_level, 30.0 + approach_pad_sec, 160.0, 0.0, false);
  add(S::glideslope, 5.0, 145.0, kGlideslopeFpm, false);
  add_until_height(S::glideslope, flare_ft, 140.0, kGlideslopeFpm);
  add(S::flare, kFlareSec, 135.0, contact, false);
  // Slows from 135 to 20 knots at 3 knots per second, about 38 s.
  add(S::rollout, (135.0 - 20.0) / 3.0, 20.0, 0.0, true);
  // Must be read while the rollout is still the last segment, since its start is the contact.
  contact_sec_ = segments_.back().start_sec;
  add(S::taxi_in, 5.0, 15.0, 0.0, true);
  add(S::taxi_in, 90.0, 15.0, 0.0, true);
  add(S::taxi_in, 5.0, 0.0, 0.0, true);
  add(S::parked, 120.0, 0.0, 0.0, true);
}

double ScriptedFlight::end_sec() const { return segments_.back().start_sec + segments_.back().duration_sec; }

double ScriptedFlight::datagram_sim_sec(std::int64_t k, double hz) const {
  // k * rate is exact for whole rates, so a multiple of hz divides back to a whole second.
  return static_cast<double>(k) * options_.sim_rate / hz;
}

// Estimates the number by rounding down, then steps up until its time is no longer before the
// requested second. At 20 Hz and normal rate, 10.0 s gives 200 and 10.01 s gives 201. The
// frequency must be positive.
std::int64_t ScriptedFlight::first_datagram_at(double sim_sec, double hz) const {
  auto k = static_cast<std::int64_t>(std::floor(sim_sec * hz / options_.sim_rate));
  while (datagram_sim_sec(k, hz) < sim_sec) ++k;
  return k;
}

// Finds the first segment that starts later and steps back one, so a time exactly on a boundary
// belongs to the segment that begins there. The contact second is therefore already rollout.
const ScriptedFlight::Segment& ScriptedFlight::segment_at(double sim_sec) const {
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), sim_sec,
                                      [](double t, const Segment& s) { return t < s.start_sec; });
  return after == segments_.begin() ? segments_.front() : *std::prev(after);
}

FlightMoment ScriptedFlight::at(double sim_sec) const {
  using S = ScriptedStage;
  // Times outside the flight return its first or last moment.
  const double t = std::clamp(sim_sec, 0.0, end_sec());
  const Segment& s = segment_at(t);
  const double u = std::clamp(t - s.start_sec, 0.0, s.duration_sec);
  const double f = s.duration_sec > 0.0 ? u / s.duration_sec : 0.0;
  FlightMoment m;
  m.sim_sec = t;
  m.stage = s.stage;
  m.gs_kts = s.gs0 + (s.gs1 - s.gs0) * f;
  m.vs_fpm = s.ground ? 0.0 : s.vs0 + (s.vs1 - s.vs0) * f;
  const double vs_at_u = s.vs0 + (s.vs1 - s.vs0) * f;
  // Integrates only the part of the ramp flown so far, using the speed reached at this point. Five
  // seconds into levelling off from 2000 fpm that speed is 1000, so the gain is 1500 * 5 / 60 =
  // 125 ft.
  m.agl_ft = s.ground ? 0.0 : std::max(0.0, s.agl0_ft + (s.vs0 + vs_at_u) / 2.0 * u / 60.0);
  m.on_ground = s.ground;
  const double distance_nm = s.distance0_nm + (s.gs0 + m.gs_kts) / 2.0 * u / 3600.0;

  // The contact and what follows it: the simulator's vertical speed and load settle within
  // a fraction of a second, and a bounce lifts the aircraft once more.
  if (t >= contact_sec_) {
    const double since = t - contact_sec_;
    const double left = std::max(0.0, 1.0 - since / options_.settle_sec);
    // Fades the sink rate linearly: with a contact at -180 fpm and 0.5 s to settle, 0.2 s later it
    // is -108. The explicit zero avoids a negative zero from multiplying a negative rate by
    // nothing.
    m.vs_fpm = left > 0.0 ? options_.contact_vs_fpm * left : 0.0;
    m.vertical_g = left > 0.0 ? options_.contact_g : 1.0;
    if (options_.bounce && since >= kBounceStartSec) {
      const double x = (since - kBounceStartSec) / kBounceSec;
      if (x < 1.0) {
        m.on_ground = false;
        // A parabola that is zero at both ends of the bounce. The vertical speed below is its
        // derivative, so it starts at +450 fpm and ends at -450.
        m.agl_ft = 4.0 * kBounceHeightFt * x * (1.0 - x);
        m.vs_fpm = 4.0 * kBounceHeightFt * (1.0 - 2.0 * x) / kBounceSec * 60.0;
        m.vertical_g = 1.0;
      } else {
        // Converts the progress past the bounce back to seconds since the second touchdown, which
        // then settles from -450 fpm over the same time as the first.
        const double left_after = std::max(0.0, 1.0 - (x - 1.0) * kBounceSec / options_.settle_sec);
        m.vs_fpm = left_after > 0.0 ? -4.0 * kBounceHeightFt / kBounceSec * 60.0 * left_after : 0.0;
      }
    }
  }
  // Airspeed equals ground speed, as in still air without altitude correction.
  m.ias_kts = m.gs_kts;
  m.alt_msl_ft = kFieldElevationFt + m.agl_ft;
  m.heading_deg = kHeadingDeg;
  // One nautical mile counts as one minute of latitude. Longitude is widened by the cosine of the
  // starting latitude, a flat approximation along the fixed heading.
  m.lat_deg = kStartLatDeg + distance_nm / 60.0 * std::cos(kHeadingDeg * kPi / 180.0);
  m.lon_deg = kStartLonDeg + distance_nm / 60.0 * std::sin(kHeadingDeg * kPi / 180.0) /
                                 std::cos(kStartLatDeg * kPi / 180.0);

  const double since_stage = t - s.start_sec;
  const ScriptedStage stage = s.stage;
  // Released five seconds before the gate stage ends and set again two seconds after the aircraft
  // stops. The first test can use absolute time because the gate starts at zero.
  m.parking_brake_set = (stage == S::gate && t < 25.0) || (stage == S::parked && since_stage >= 2.0);
  // The parked stage is its last segment, so its time counts from the stop.
  m.engines_running = !(stage == S::parked && since_stage >= 15.0);
  m.beacon_on = !(stage == S::parked && since_stage >= 30.0);
  // The gear retracts above 400 ft in the climb, stays up through the descent and is down again
  // from the level approach.
  m.gear_down = !((stage == S::climb && m.agl_ft > 400.0) || stage == S::level || stage == S::cruise ||
                  stage == S::descent);
  switch (stage) {
    case S::taxi_out:
    case S::takeoff_roll: m.flap_ratio = 0.375; break;
    case S::climb: m.flap_ratio = m.agl_ft < 1000.0 ? 0.375 : 0.0; break;
    case S::approach_level: m.flap_ratio = 0.5; break;
    case S::glideslope:
    case S::flare:
    case S::rollout: m.flap_ratio = 1.0; break;
    default: m.flap_ratio = 0.0; break;
  }
  return m;
}

// Values not overwritten here, gear and flaps among them, stay as recorded in the chosen packet.
Json msfs_connector_payload(const FlightMoment& m, double sim_rate) {
  using S = ScriptedStage;
  const auto& packets = recorded().msfs;
  std::size_t index = 1;
  switch (m.stage) {
    case S::gate: index = 1; break;
    case S::taxi_out: index = 2; break;
    case S::takeoff_roll: index = 4; break;
    case S::climb: index = m.agl_ft < 400.0 ? 5 : 6; break;
    case S::level: index = 7; break;
    case S::cruise: index = 8; break;
    case S::descent: index = 9; break;
    case S::approach_level: index = 10; break;
    case S::glideslope: index = 11; break;
    case S::flare: index = 12; break;
    case S::rollout: index = m.gs_kts > 100.0 ? 13 : 14; break;
    case S::taxi_in: index = 15; break;
    // Shutdown takes two steps: one packet until the engines stop at 15 s, the next while the
    // beacon is still on, and the last after it goes out at 30 s.
    case S::parked: index = m.engines_running ? 15 : (m.beacon_on ? 16 : 17); break;
  }
  Json p = packets.at(index);
  // One recorded packet serves many moments, so its number would repeat.
  p.erase("packet_sequence");
  const double t = m.sim_sec;
  set_all(p, {"ts"}, 1000.0 + t);
  set_all(p, {"ABSOLUTE TIME"}, 63850001000.0 + t);
  set_all(p, {"SIMULATION RATE"}, sim_rate);
  set_all(p, {"lat", "PLANE LATITUDE"}, m.lat_deg);
  set_all(p, {"lon", "PLANE LONGITUDE"}, m.lon_deg);
  set_all(p, {"alt_msl_ft", "PLANE ALTITUDE"}, m.alt_msl_ft);
  set_all(p, {"INDICATED ALTITUDE"}, m.alt_msl_ft + 12.0);
  set_all(p, {"alt_agl_ft", "PLANE ALT ABOVE GROUND", "RADIO HEIGHT"}, m.agl_ft);
  set_all(p, {"ias_kts", "AIRSPEED INDICATED", "AIRSPEED TRUE"}, m.ias_kts);
  set_all(p, {"gs_kts", "GROUND VELOCITY"}, m.gs_kts);
  set_all(p, {"vs_fpm", "VERTICAL SPEED"}, m.vs_fpm);
  set_all(p, {"G FORCE"}, m.vertical_g);
  set_all(p, {"heading_true_deg", "PLANE HEADING DEGREES TRUE", "GPS GROUND TRUE TRACK"}, m.heading_deg);
  set_all(p, {"PLANE HEADING DEGREES MAGNETIC"}, m.heading_deg - 15.5);
  p["on_ground"] = m.on_ground;
  set_all(p, {"SIM ON GROUND", "GEAR IS ON GROUND:0", "GEAR IS ON GROUND:1", "GEAR IS ON GROUND:2"}, m.on_ground ? 1 : 0);
  set_all(p, {"BRAKE PARKING POSITION"}, m.parking_brake_set ? 1 : 0);
  set_all(p, {"GENERAL ENG COMBUSTION:1", "GENERAL ENG COMBUSTION:2"}, m.engines_running ? 1 : 0);
  set_all(p, {"LIGHT BEACON"}, m.beacon_on ? 1 : 0);
  p["runway_ident"] = departure(m.stage) ? "RWY 16L" : "RWY 16R";
  return p;
}

std::map<std::string, float> xplane_rref_values(const FlightMoment& m, double sim_rate) {
  using S = ScriptedStage;
  const S stage = m.stage;
  // Four recordings cover the whole flight; values not overwritten below stay as recorded.
  const char* name = stage == S::gate || stage == S::taxi_out || stage == S::taxi_in || stage == S::parked
                         ? "zibo_ground"
                     : stage == S::takeoff_roll                    ? "zibo_takeoff"
                     : stage == S::flare || stage == S::rollout ? "zibo_landing"
                                                                    : "zibo_airborne";
  Json v = recorded().xplane.at(name);
  constexpr double kMetresPerFoot = 0.3048;
  constexpr double kKnotsToMetresPerSec = 0.514444;
  const double t = m.sim_sec;
  const double ground = m.on_ground ? 1.0 : 0.0;
  const double running = m.engines_running ? 1.0 : 0.0;
  set_all(v, {"sim/time/total_running_time_sec"}, 1000.0 + t);
  set_all(v, {"sim/time/zulu_time_sec"}, 36000.0 + t);
  set_all(v, {"sim/time/sim_speed", "sim/time/sim_speed_actual"}, sim_rate);
  set_all(v, {"sim/flightmodel/position/latitude"}, m.lat_deg);
  set_all(v, {"sim/flightmodel/position/longitude"}, m.lon_deg);
  set_all(v, {"sim/flightmodel/position/elevation"}, m.alt_msl_ft * kMetresPerFoot);
  // In metres, with 1.02 m left on the ground: 10 ft gives 1.02 + 3.048 = 4.068.
  set_all(v, {"sim/flightmodel/position/y_agl"}, 1.02 + m.agl_ft * kMetresPerFoot);
  // The 737's radio altimeter reads -2 ft with the wheels on the ground.
  set_all(v, {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"}, m.agl_ft - 2.0);
  set_all(v, {"sim/cockpit2/gauges/indicators/altitude_ft_pilot", "sim/cockpit2/gauges/indicators/altitude_ft_copilot"},
          m.alt_msl_ft + 12.0);
  set_all(v, {"sim/flightmodel/position/groundspeed", "sim/flightmodel/position/true_airspeed"},
          m.gs_kts * kKnotsToMetresPerSec);
  set_all(v, {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", "sim/cockpit2/gauges/indicators/airspeed_kts_copilot"},
          m.ias_kts);
  set_all(v, {"sim/flightmodel/position/vh_ind_fpm", "sim/cockpit2/gauges/indicators/vvi_fpm_pilot"}, m.vs_fpm);
  // Feet per minute become metres per second, so -600 gives -3.048.
  set_all(v, {"sim/flightmodel/position/local_vy"}, m.vs_fpm * kMetresPerFoot / 60.0);
  set_all(v, {"sim/flightmodel2/misc/gforce_normal"}, m.vertical_g);
  set_all(v, {"sim/flightmodel/position/psi", "sim/flightmodel/position/true_psi", "sim/flightmodel/position/hpath"},
          m.heading_deg);
  set_all(v, {"sim/flightmodel/position/magpsi"}, m.heading_deg - 2.6);
  set_all(v, {"sim/flightmodel/failures/onground_any", "sim/flightmodel/failures/onground_all",
              "sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]",
              "sim/flightmodel2/gear/on_ground[2]"},
          ground);
  const double gear = m.gear_down ? 1.0 : 0.0;
  set_all(v, {"sim/cockpit2/controls/gear_handle_down", "sim/flightmodel2/gear/deploy_ratio[0]",
              "sim/flightmodel2/gear/deploy_ratio[1]", "sim/flightmodel2/gear/deploy_ratio[2]"},
          gear);
  set_all(v, {"sim/cockpit2/controls/flap_ratio", "sim/flightmodel2/controls/flap_handle_deploy_ratio",
              "sim/flightmodel2/controls/flap1_deploy_ratio", "sim/flightmodel2/controls/flap2_deploy_ratio"},
          m.flap_ratio);
  set_all(v, {"sim/cockpit2/controls/parking_brake_ratio"}, m.parking_brake_set ? 1.0 : 0.0);
  set_all(v, {"sim/cockpit/electrical/beacon_lights_on"}, m.beacon_on ? 1.0 : 0.0);
  for (const char* engine : {"[0]", "[1]"}) {
    for (const char* dataref : {"sim/flightmodel2/engines/engine_is_burning_fuel", "sim/flightmodel/engine/ENGN_running"}) {
      v[std::string(dataref) + engine] = running;
    }
    // Running engines keep their recorded speeds and fuel flow; only stopped ones are zeroed, so
    // these agree with the running flags above.
    if (!m.engines_running) {
      for (const char* dataref : {"sim/cockpit2/engine/indicators/N1_percent", "sim/cockpit2/engine/indicators/N2_percent",
                                  "sim/flightmodel/engine/ENGN_N1_", "sim/flightmodel/engine/ENGN_N2_",
                                  "sim/cockpit2/engine/indicators/fuel_flow_kg_sec", "sim/flightmodel/engine/ENGN_FF_"}) {
        v[std::string(dataref) + engine] = 0.0;
      }
    }
  }
  std::map<std::string, float> out;
  for (const auto& [path, value] : v.items()) {
    // Leaves out texts and other non-numeric entries, since the result holds only floats; texts go
    // out through xplane_identity_values.
    if (value.is_number()) out[path] = value.get<float>();
  }
  return out;
}

// Spreads each text over one float per character, with the index appended to the dataref name.
// Longer texts are cut at the catalogue length.
std::map<std::string, float> xplane_identity_values() {
  const Json& payload = recorded().xplane.at("zibo_ground");
  std::map<std::string, float> out;
  for (const auto& row : core::xplane_listener::XPLANE_IDENTITY_STRING_DATAREFS) {
    const Json& text = member_or_null(payload, row.payload_key);
    const std::string value = text.is_string() ? text.get<std::string>() : std::string();
    for (std::size_t i = 0; i < static_cast<std::size_t>(row.length); ++i) {
      // The unsigned conversion keeps bytes above 127 positive. "B" becomes 66.0, and positions
      // past the end are zero, so a missing text yields zeros over its full length.
      const float byte = i < value.size() ? static_cast<float>(static_cast<unsigned char>(value[i])) : 0.0F;
      out[std::string(row.dataref) + "[" + std::to_string(i) + "]"] = byte;
    }
  }
  return out;
}

}  // namespace flyvane_v2::test
