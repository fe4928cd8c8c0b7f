/*
 * Turns listener status, the current sample and the raw payload into text rows for the sensor
 * tables. The functions keep no state and only read their inputs, and absent values become
 * placeholder text such as "-", "n/a" or "UNKNOWN". The stream check and the live values both take
 * the packet age through freshness_packet_age(), but each has its own fallback to the listener's
 * last packet age. sensor_check_rows() gets its stream entry from a callback that returns the same
 * status and detail pair as telemetry_stream_check().
 */
#include "flyvane_v2/launcher/sensors/sensor_page_rows.hpp"

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_status.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"

namespace flyvane_v2::launcher {

namespace {

std::string endpoint(const core::ListenerStatusView& status) {
  return status.bind_host + ":" + std::to_string(status.port);
}

// An empty string counts as missing here and in or_na(); the two differ only in their placeholder.
std::string or_dash(const std::optional<std::string>& value) { return value && !value->empty() ? *value : "-"; }
std::string or_na(const std::optional<std::string>& value) { return value && !value->empty() ? *value : "n/a"; }

TextRow state_row(std::string label, TextPair state) {
  return {std::move(label), std::move(state.first), std::move(state.second)};
}

}  // namespace

// The monotonic age counts only when the listener also reports a freshness state. Without one the
// result is empty even if an age is set, and the caller decides on a fallback.
std::optional<double> freshness_packet_age(const core::ListenerStatusView& status) {
  return status.freshness_state ? status.packet_age_mono_sec : std::nullopt;
}

TextPair telemetry_stream_check(const core::ListenerStatusView* status, bool xplane_mode,
                                std::string_view source_label) {
  if (status == nullptr) {
    if (xplane_mode) return {"WARNING", "X-Plane mode selected, but no active X-Plane telemetry source is wired."};
    return {"WARNING", "No active telemetry listener is configured."};
  }
  const std::string label(source_label);
  const std::string packets = std::to_string(status->packet_count);
  // Tested before the running flag, so a stopped listener whose state is "stale" is reported as
  // stale rather than stopped. An unset state does not compare equal and goes on to the checks
  // below.
  if (status->freshness_state == "stale") {
    return {"WARNING", label + " telemetry stale on " + endpoint(*status) + " (packets=" + packets +
                           ", age=" + listener_age_text(freshness_packet_age(*status)) +
                           "); current values unavailable."};
  }
  if (status->running && status->has_sample) {
    const std::string age = listener_age_text(status->last_packet_age_sec);
    // The limit is exclusive: an age of 5.0 is still READY, 5.1 gives WARNING. A missing age also
    // counts as READY, since there is nothing to compare.
    if (status->last_packet_age_sec && *status->last_packet_age_sec > 5.0) {
      return {"WARNING",
              label + " telemetry stale on " + endpoint(*status) + " (packets=" + packets + ", age=" + age + ")."};
    }
    return {"READY", "Live " + label + " telemetry active on " + endpoint(*status) + " (packets=" + packets +
                         ", age=" + age + ")."};
  }
  // Reached while running only when no sample has arrived yet.
  if (status->running) return {"PENDING", label + " listener active on " + endpoint(*status) + "; waiting for packets."};
  return {"WARNING", label + " listener stopped at " + endpoint(*status) + "."};
}

std::vector<TextRow> sensor_check_rows(const core::SensorStatusSnapshot& snapshot,
                                       const std::function<TextPair()>& stream_check) {
  std::vector<TextRow> rows;
  rows.reserve(snapshot.checks.size());
  for (const core::SensorCheckItem& check : snapshot.checks) {
    // For this key only the label of the snapshot's check is used; its status and detail are
    // replaced by the callback's. The callback is not called when the snapshot has no such check.
    if (check.key == "telemetry_stream") {
      auto [status, detail] = stream_check();
      // The status is shown as the callback returned it, so the callback must supply upper case
      // itself. The other checks are converted below.
      rows.push_back({std::move(status), check.label + ": " + detail});
    } else {
      rows.push_back({text::to_upper(check.status), check.label + ": " + check.detail});
    }
  }
  return rows;
}

std::vector<TextRow> live_value_rows(const LiveValueInputs& in) {
  if (in.status == nullptr) {
    return {{"Telemetry Source", in.source_label},
            {"Listener State", "STOPPED"},
            {"Telemetry", "No active listener for selected simulator"}};
  }
  const core::ListenerStatusView& status = *in.status;
  std::optional<double> age = freshness_packet_age(status);
  // The last packet age stands in only when there is no freshness state. With no state and a last
  // packet age of 2.0 the row shows 2.0; with a state but no monotonic age it stays empty, so the
  // two kinds of age are not mixed.
  if (!age && !status.freshness_state) age = status.last_packet_age_sec;
  // A stopped listener reads STOPPED even if a sample is passed in, and the sample's values are
  // still listed further down. LIVE depends on the sample given here, not on the status's
  // has_sample flag.
  const char* state = status.running ? (in.sample != nullptr ? "LIVE" : "LISTENING") : "STOPPED";
  std::vector<TextRow> rows{
      {"Telemetry Source", in.source_label},
      {"Listener Endpoint", endpoint(status)},
      {"Listener State", state},
      {"Packet Count", std::to_string(status.packet_count)},
      {"Last Packet UTC", core::normalize_utc_label(status.last_packet_ts_utc)},
      {"Packet Age", listener_age_text(age)},
      {"Session Stream", in.stream_text},
      {"Detected Phase", in.detected_phase},
      {"Previous Phase", or_dash(in.previous_phase)},
      {"Last Phase Change UTC", or_dash(in.last_phase_change_utc)},
      {"Phase Trigger", or_dash(in.last_phase_change_reason)},
  };
  if (in.sample == nullptr) {
    // An unset and an empty state are treated alike, and both lead to the "No normalized sample
    // yet" text.
    const std::string freshness =
        status.freshness_state && !status.freshness_state->empty() ? *status.freshness_state : "unknown";
    rows.push_back({"Telemetry", freshness == "stale" ? "Current telemetry unavailable; retained raw packet is diagnostic only"
                                                      : "No normalized sample yet"});
    return rows;
  }
  const core::TelemetrySample& s = *in.sample;
  const auto n = [](const std::optional<double>& value, int places) { return fmt_number(value, places); };
  // Each part of a combined row is formatted on its own, so a missing value does not hide its
  // neighbour.
  rows.insert(rows.end(), {
      {"Simulator", text::to_upper(s.sim)},
      {"Sample TS", pyfloat::format_fixed(s.ts, 3)},
      {"Latitude / Longitude", n(s.lat, 4) + " / " + n(s.lon, 4)},
      {"Altitude MSL / AGL (ft)", n(s.alt_msl_ft, 1) + " / " + n(s.alt_agl_ft, 1)},
      {"Indicated / Radio Alt (ft)", n(s.indicated_alt_ft, 1) + " / " + n(s.radio_alt_ft, 1)},
      {"IAS / GS / TAS (kts)", n(s.ias_kts, 1) + " / " + n(s.gs_kts, 1) + " / " + n(s.tas_kts, 1)},
      {"Vertical Speed (fpm)", n(s.vs_fpm, 1)},
      {"Vertical G", n(s.vertical_g, 2)},
      {"Pitch / Bank / Heading", n(s.pitch_deg, 1) + " / " + n(s.bank_deg, 1) + " / " + n(s.heading_deg, 1)},
      {"On Ground", fmt_bool(s.on_ground)},
      {"WOW", fmt_bool(s.wow)},
      {"LOC / GS Deviation", n(s.loc_dev_dots, 2) + " / " + n(s.gs_dev_dots, 2)},
      {"Runway Ident", or_na(s.runway_ident)},
      {"Departure / Arrival", or_na(s.departure_icao) + " / " + or_na(s.arrival_icao)},
  });
  return rows;
}

std::vector<TextRow> raw_payload_table_rows(const Json* payload, std::optional<std::string_view> authority_label) {
  std::vector<TextRow> rows;
  const std::vector<TextPair> raw = build_raw_payload_rows(payload);
  // The extra slot is for the authority row, which goes ahead of the payload rows.
  rows.reserve(raw.size() + 1);
  // The test is for presence, so an empty label still adds its row, and so does a label given with
  // a payload that yields no rows.
  if (authority_label) rows.push_back({"Diagnostic sample authority", std::string(*authority_label)});
  for (const auto& [key, value] : raw) rows.push_back({key, value});
  return rows;
}

std::vector<TextRow> sensor_state_rows(const core::TelemetrySample* sample) {
  // These must match the labels and order of the rows pushed below, so that the table keeps the
  // same sixteen lines whether or not there is a sample.
  static constexpr std::string_view LABELS[] = {
      "Beacon",          "Strobe", "Taxi Lights", "Landing Lights",    "Seatbelts",     "No Smoking",
      "PED",             "On Ground", "Weight-on-Wheels", "Flaps",     "Gear",          "Engines",
      "Spoilers Armed",  "Spoilers Deployed", "Reversers", "Parking Brake"};
  std::vector<TextRow> rows;
  rows.reserve(16);
  if (sample == nullptr) {
    for (std::string_view label : LABELS) rows.push_back({std::string(label), "UNKNOWN", "n/a"});
    return rows;
  }
  const core::TelemetrySample& s = *sample;
  const std::string flaps = flap_value(s);
  // Stays in place when the engine count is missing. A known count of 0 gives "OFF" with "0", and
  // 2 gives "RUNNING" with "2", so zero engines is kept apart from unknown.
  TextPair engines{"UNKNOWN", "n/a"};
  if (s.engine_count_running) {
    engines = {*s.engine_count_running > 0 ? "RUNNING" : "OFF", std::to_string(*s.engine_count_running)};
  }
  rows.push_back(state_row("Beacon", bool_state(s.beacon_on)));
  rows.push_back(state_row("Strobe", bool_state(s.strobe_on)));
  rows.push_back(state_row("Taxi Lights", bool_state(s.taxi_lights_on)));
  rows.push_back(state_row("Landing Lights", bool_state(s.landing_lights_on)));
  // The two cabin signs hand over the whole sample and a sign name besides the plain flag, because
  // their state is not taken from the flag alone as with bool_state().
  rows.push_back(state_row("Seatbelts", sign_sensor_state(s, "seatbelt", s.seatbelt_on)));
  rows.push_back(state_row("No Smoking", sign_sensor_state(s, "no_smoking", s.no_smoking_on)));
  rows.push_back(state_row("PED", bool_state(s.ped_on)));
  rows.push_back(state_row("On Ground", bool_state(s.on_ground, "ON GROUND", "AIRBORNE")));
  rows.push_back(state_row("Weight-on-Wheels", bool_state(s.wow)));
  // The exact text "n/a" from flap_value() marks an unknown position; if that text changes, this
  // comparison must change with it.
  rows.push_back({"Flaps", flaps != "n/a" ? "KNOWN" : "UNKNOWN", flaps});
  rows.push_back(state_row("Gear", bool_state(s.gear_down, "DOWN", "UP")));
  rows.push_back(state_row("Engines", std::move(engines)));
  rows.push_back(state_row("Spoilers Armed", bool_state(s.spoilers_armed)));
  rows.push_back(state_row("Spoilers Deployed", bool_state(s.spoilers_deployed)));
  rows.push_back(state_row("Reversers", bool_state(s.reverser_deployed)));
  rows.push_back(state_row("Parking Brake", bool_state(s.parking_brake_set, "SET", "RELEASED")));
  return rows;
}

}  // namespace flyvane_v2::launcher
