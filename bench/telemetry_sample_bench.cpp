// Cost of one telemetry sample per simulator frame: building it as an adapter does,
// turning it into a JSON mapping, and writing that mapping as Python-compatible text.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::core::TelemetrySample;

using Reals = std::vector<std::optional<double>>;
using Flags = std::vector<std::optional<bool>>;

// A twin-engine airliner in cruise after the adapter, listener stamps and session intake:
// about 120 fields set, per-engine lists for two engines, one small evidence mapping.
TelemetrySample airliner_in_cruise(double ts) {
  // The simulator name and `ts` go in through the constructor, and everything below is assigned
  // field by field. Apart from `ts`, which also sets `logical_ts` further down, every value is a
  // constant, so two calls with the same `ts` do the same work.
  TelemetrySample s("msfs", ts);
  s.lat = 48.353783;
  s.lon = 11.786086;
  s.alt_msl_ft = 36012.4;
  s.alt_agl_ft = 34890.2;
  s.indicated_alt_ft = 36000.0;
  s.altitude_ft = 36000.0;
  s.altitude_source = "msfs.indicated_altitude";
  s.ias_kts = 262.3;
  s.gs_kts = 471.8;
  s.tas_kts = 458.1;
  s.vs_fpm = -12.5;
  s.pitch_deg = 2.31;
  s.bank_deg = -0.42;
  // The directions agree with each other: true minus magnetic is 2.7 degrees for both heading
  // (271.6 - 268.9) and track (272.4 - 269.7), and the track lies 0.8 degrees right of the
  // heading, as `heading_track_difference_deg` says. Change one and the others need to follow.
  s.heading_deg = 271.6;
  s.heading_true_deg = 271.6;
  s.heading_magnetic_deg = 268.9;
  s.track_true_deg = 272.4;
  s.track_magnetic_deg = 269.7;
  s.track_source = "msfs_gps_ground_true_track";
  s.track_confidence = "high";
  s.track_age_ms = 0.0;
  s.heading_track_difference_deg = 0.8;
  s.on_ground = false;
  s.wow = false;
  s.gear_down = false;
  s.flap_ratio = 0.0;
  s.flap_index = 0;
  s.spoilers_armed = false;
  s.spoilers_deployed = false;
  s.reverser_deployed = false;
  s.landing_lights_on = false;
  s.taxi_lights_on = false;
  s.beacon_on = true;
  s.strobe_on = true;
  s.transponder_mode = "TA_RA";
  s.seatbelt_on = true;
  s.no_smoking_on = true;
  s.ped_on = false;
  s.total_fuel_kg = 11840.5;
  s.engine_count_running = 2;
  // In a per-engine list the position is the engine, so both entries must be present even when a
  // value is not. The raw list below holds the same readings in Rankine: 658.0 * 5 / 9 - 273.15
  // gives 92.4, and 659.3 gives 93.1.
  s.oil_temp_c_by_engine = Reals{92.4, 93.1};
  s.oil_temp_source = "msfs_general_eng_oil_temperature_rankine";
  s.oil_temp_reliable = true;
  s.oil_temp_raw_by_engine = Reals{658.0, 659.3};
  s.parking_brake_set = false;
  s.vertical_g = 1.01;
  s.loc_dev_dots = 0.0;
  s.gs_dev_dots = 0.0;
  s.loc_dev_source = "msfs_normalized_connector";
  s.loc_dev_age_ms = 0.0;
  s.loc_dev_fresh = true;
  s.gs_dev_source = "msfs_normalized_connector";
  s.gs_dev_age_ms = 0.0;
  s.gs_dev_fresh = true;
  s.takeoff_intent_active = false;
  s.takeoff_intent_score = 0;
  s.takeoff_intent_motion_streak = 0;
  s.takeoff_intent_reason = "airborne";
  s.takeoff_roll_candidate_active = false;
  s.landing_rollout_taxi_speed_suppressed = false;
  s.runway_ident = "26R";
  s.departure_icao = "EDDM";
  s.arrival_icao = "EGLL";
  s.sim_rate = 1.0;
  // The source and receive times stay fixed while `ts` moves between calls, so they are there for
  // their width as numbers and text and do not form a consistent timeline with `ts`.
  s.source_ts = 63871234567.125;
  s.source_ts_kind = "msfs_absolute_time";
  s.received_at_utc = "2024-05-14T10:21:07.125000Z";
  s.received_monotonic = 81234.5678;
  s.source_packet_sequence = 184223;
  s.listener_packet_sequence = 184190;
  s.source_instance_id = "c7f0a1d2-5b9e-4c1a-9f3e-2d7b8a6c4e10";
  s.source_generation = 3;
  s.aircraft_identity_generation = 2;
  s.profile_generation = 2;
  s.paused = false;
  s.slew_active = false;
  s.replay_active = false;
  s.aircraft_loading = false;
  s.track_segment_id = 1;
  s.track_rebase = false;
  s.track_segment_distance_nm = 312.48;
  s.track_total_valid_distance_nm = 312.48;
  s.track_last_leg_distance_nm = 0.131;
  s.track_distance_confidence = "high";
  s.integrity_state = "running";
  s.integrity_confidence = "high";
  s.integrity_reason = "continuous";
  // The second use of the argument: the logical time equals the sample's own time, as in a session
  // without pauses or rewinds.
  s.logical_ts = ts;
  s.speedbrake_handle_ratio = 0.0;
  s.spoilers_deployed_ratio = 0.0;
  s.gear_position_nose = 0.0;
  s.gear_position_left = 0.0;
  s.gear_position_right = 0.0;
  s.gear_in_transit = false;
  s.gear_disagreement = false;
  s.wow_nose = false;
  s.wow_left = false;
  s.wow_right = false;
  s.reverser_deployed_by_engine = Flags{false, false};
  s.reverser_ratio_by_engine = Reals{0.0, 0.0};
  s.reverser_in_transit_by_engine = Flags{false, false};
  s.autopilot_engaged = true;
  s.autopilot_1_engaged = true;
  s.autopilot_2_engaged = false;
  s.flight_director_left_on = true;
  s.flight_director_right_on = true;
  s.autothrottle_engaged = true;
  s.autobrake_mode = "off";
  s.brake_left_ratio = 0.0;
  s.brake_right_ratio = 0.0;
  s.engine_anti_ice_by_engine = Flags{false, false};
  s.wing_anti_ice_on = false;
  s.probe_heat_on = true;
  s.engine_count = 2;
  s.engine_running = Flags{true, true};
  s.engine_n1_pct = Reals{86.2, 86.4};
  // The second engine's N2 is deliberately an empty optional: the list keeps two slots, so engine
  // positions hold, and the conversion to a mapping also meets an absent element inside a list
  // that is present.
  s.engine_n2_pct = Reals{95.1, std::nullopt};
  s.engine_fuel_flow = Reals{0.342, 0.339};
  s.engine_data_status = std::vector<std::string>{"supported", "supported"};
  s.engines_running_count = 2;
  s.any_engine_running = true;
  s.all_engines_running = true;
  s.all_engines_off = false;
  s.engine_coverage_complete = true;
  s.throttle_position_by_engine = Reals{71.5, 71.5};
  s.radio_altitude_source = "msfs_radio_height";
  s.radio_altitude_status = "supported";
  s.radio_altitude_confidence = "high";
  s.geometric_agl_source = "msfs_geometric_agl";
  s.nav_lights_on = true;
  s.transponder_code = 1000;
  s.gross_weight_kg = 61250.0;
  // The one nested value in the sample: an object holding a list of objects and an empty list. Its
  // N1 figures repeat those of `engine_n1_pct`, but the engines are numbered from 1 here, while
  // the plain lists go by position from 0.
  s.engine_state_evidence = Json{
      {"engine_count", 2},
      {"engines", Json::array({Json{{"index", 1}, {"running", true}, {"n1_pct", 86.2}, {"authority", "combustion"}},
                               Json{{"index", 2}, {"running", true}, {"n1_pct", 86.4}, {"authority", "combustion"}}})},
      {"contradictions", Json::array()},
  };
  return s;
}

// The sample lives inside the loop body, so each iteration pays for building all fields, including
// the strings, lists and nested mapping, and for destroying them again.
void BM_TelemetrySampleConstruction(benchmark::State& state) {
  double ts = 1000.0;
  for (auto _ : state) {
    TelemetrySample sample = airliner_in_cruise(ts);
    benchmark::DoNotOptimize(sample);
    // Moves time on by 50 ms, as at 20 samples a second: 1000.0, 1000.05, 1000.1 and so on. No two
    // iterations build quite the same sample.
    ts += 0.05;
  }
}
BENCHMARK(BM_TelemetrySampleConstruction);

// The sample is built once before the loop, so construction stays out of the result. The time
// covers `to_dict` and the destruction of the mapping it returns.
void BM_TelemetrySampleToDict(benchmark::State& state) {
  const TelemetrySample sample = airliner_in_cruise(1000.0);
  for (auto _ : state) {
    Json dict = sample.to_dict();
    benchmark::DoNotOptimize(dict);
  }
}
BENCHMARK(BM_TelemetrySampleToDict);

// Both earlier stages run once, ahead of the loop, which leaves only the writing of the text and
// the release of its string in the time.
void BM_TelemetrySampleDictDumps(benchmark::State& state) {
  const Json dict = airliner_in_cruise(1000.0).to_dict();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = flyvane_v2::pyjson::dumps(dict);
    // Summed over all iterations, because the library divides the total by the elapsed time to
    // give a rate. With a text of 3000 bytes, 1000 iterations must report 3,000,000 bytes; the
    // size of one text alone would make the rate a thousand times too low.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_TelemetrySampleDictDumps);

}  // namespace
