/*
 * Checks the rows of the sensor page: the stream check, the readiness list, live values, raw
 * payload and sensor states. Listener status and telemetry sample are separate inputs, and much of
 * the testing is about which one wins when a sample is missing or its data has gone stale.
 * Expected rows are literals, so wording, row order and number rounding are all fixed here.
 * Several tests change one status, sample or input struct step by step, which makes their later
 * checks depend on the earlier assignments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/sensor_status.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sensors/sensor_page_rows.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

// Baseline of a listener that runs and has received a sample. Packet ages and freshness state are
// left unset, so a test has to choose which age source it exercises.
core::ListenerStatusView running_status() {
  core::ListenerStatusView status;
  status.running = true;
  status.has_sample = true;
  status.bind_host = "127.0.0.1";
  status.port = 49002;
  status.packet_count = 12;
  return status;
}

TEST(SensorPageRows, StreamCheckCases) {
  // Without a status the flag selects the wording: true names the missing X-Plane source, false
  // gives the general message and leaves the label out.
  EXPECT_EQ(telemetry_stream_check(nullptr, true, "X-Plane"),
            (TextPair{"WARNING", "X-Plane mode selected, but no active X-Plane telemetry source is wired."}));
  EXPECT_EQ(telemetry_stream_check(nullptr, false, "AUTO"),
            (TextPair{"WARNING", "No active telemetry listener is configured."}));

  core::ListenerStatusView status = running_status();
  // Five seconds is the last age that counts as live; 5.1 turns the same status into a warning. An
  // unknown age is not treated as stale and prints as n/a.
  status.last_packet_age_sec = 5.0;
  EXPECT_EQ(telemetry_stream_check(&status, false, "MSFS UDP"),
            (TextPair{"READY", "Live MSFS UDP telemetry active on 127.0.0.1:49002 (packets=12, age=5.0s)."}));
  status.last_packet_age_sec = 5.1;
  EXPECT_EQ(telemetry_stream_check(&status, false, "MSFS UDP"),
            (TextPair{"WARNING", "MSFS UDP telemetry stale on 127.0.0.1:49002 (packets=12, age=5.1s)."}));
  status.last_packet_age_sec.reset();
  EXPECT_EQ(telemetry_stream_check(&status, false, "X-Plane UDP").second,
            "Live X-Plane UDP telemetry active on 127.0.0.1:49002 (packets=12, age=n/a).");

  // MSFS freshness first, with the freshness age, even while the listener runs.
  status.freshness_state = "stale";
  status.packet_age_mono_sec = 9.25;
  status.last_packet_age_sec = 0.5;
  EXPECT_EQ(telemetry_stream_check(&status, false, "MSFS UDP"),
            (TextPair{"WARNING",
                      "MSFS UDP telemetry stale on 127.0.0.1:49002 (packets=12, age=9.2s); current values unavailable."}));

  core::ListenerStatusView waiting = running_status();
  // No sample yet means PENDING while the listener runs, and a warning once it has stopped.
  waiting.has_sample = false;
  EXPECT_EQ(telemetry_stream_check(&waiting, true, "X-Plane UDP"),
            (TextPair{"PENDING", "X-Plane UDP listener active on 127.0.0.1:49002; waiting for packets."}));
  waiting.running = false;
  EXPECT_EQ(telemetry_stream_check(&waiting, true, "X-Plane UDP"),
            (TextPair{"WARNING", "X-Plane UDP listener stopped at 127.0.0.1:49002."}));
}

TEST(SensorPageRows, ReadinessRowsPutTheLiveCheckInThePlaceholder) {
  core::SensorStatusSnapshot snapshot;
  // The second entry is recognized as the placeholder for the live result: its status and message
  // are replaced but its label stays. The first shows that stored statuses are put in upper case.
  snapshot.checks = {{"config_dir", "Config Directory", "warning", "not writable"},
                     {"telemetry_stream", "Telemetry Stream", "pending", "Waiting"}};
  int calls = 0;
  const auto rows = sensor_check_rows(snapshot, [&] {
    ++calls;
    return TextPair{"READY", "live"};
  });
  EXPECT_EQ(rows, (std::vector<TextRow>{{"WARNING", "Config Directory: not writable"},
                                        {"READY", "Telemetry Stream: live"}}));
  // The callback may be costly or give a new answer each time, so it must run once per build.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sensor_check_rows(core::SensorStatusSnapshot{}, [] { return TextPair{}; }).empty());
}

TEST(SensorPageRows, LiveValueLayouts) {
  LiveValueInputs inputs;
  inputs.source_label = "AUTO";
  inputs.stream_text = "IDLE";
  // With no listener the table shrinks to three rows, and the stream text "IDLE" does not appear.
  EXPECT_EQ(live_value_rows(inputs), (std::vector<TextRow>{{"Telemetry Source", "AUTO"},
                                                           {"Listener State", "STOPPED"},
                                                           {"Telemetry", "No active listener for selected simulator"}}));

  // MSFS gone stale: no sample, the freshness age only (not the last packet age).
  core::ListenerStatusView msfs = running_status();
  msfs.freshness_state = "stale";
  msfs.last_packet_age_sec = 1.0;
  msfs.last_packet_ts_utc = "2026-05-01T10:00:00.123456+00:00";
  inputs.status = &msfs;
  inputs.detected_phase = "preflight";
  inputs.last_phase_change_reason = "initial_state";
  std::vector<TextRow> rows = live_value_rows(inputs);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[2], (TextRow{"Listener State", "LISTENING"}));
  EXPECT_EQ(rows[4], (TextRow{"Last Packet UTC", "2026-05-01T10:00:00.123456Z"}));
  // The freshness age is unset here, so the row says n/a and does not borrow the last packet age
  // of 1.0.
  EXPECT_EQ(rows[5], (TextRow{"Packet Age", "n/a"}));
  EXPECT_EQ(rows[8], (TextRow{"Previous Phase", "-"}));
  EXPECT_EQ(rows[10], (TextRow{"Phase Trigger", "initial_state"}));
  EXPECT_EQ(rows[11], (TextRow{"Telemetry", "Current telemetry unavailable; retained raw packet is diagnostic only"}));

  // X-Plane: no freshness state, so its last packet age.
  core::ListenerStatusView xplane = running_status();
  xplane.packet_age_mono_sec = 3.0;
  xplane.last_packet_age_sec = 0.25;
  inputs.status = &xplane;
  // Both ages are set and differ, so "0.2s" can only come from the last packet age of 0.25, a tie
  // rounded to the even digit. The other source would give 3.0.
  rows = live_value_rows(inputs);
  EXPECT_EQ(rows[5], (TextRow{"Packet Age", "0.2s"}));
  EXPECT_EQ(rows[11], (TextRow{"Telemetry", "No normalized sample yet"}));

  core::TelemetrySample sample("xplane", 12.3456);
  sample.lon = 8.55;
  sample.vs_fpm = -512.25;
  sample.vertical_g = 1.234;
  sample.on_ground = true;
  sample.departure_icao = "LSZH";
  inputs.sample = &sample;
  rows = live_value_rows(inputs);
  // The closing "Telemetry" message gives way to 14 sample rows, so 12 rows become 11 + 14 = 25.
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[2], (TextRow{"Listener State", "LIVE"}));
  EXPECT_EQ(rows[11], (TextRow{"Simulator", "XPLANE"}));
  EXPECT_EQ(rows[12], (TextRow{"Sample TS", "12.346"}));
  // The halves of a paired row are filled in separately: a missing latitude does not hide a known
  // longitude.
  EXPECT_EQ(rows[13], (TextRow{"Latitude / Longitude", "n/a / 8.5500"}));
  EXPECT_EQ(rows[17], (TextRow{"Vertical Speed (fpm)", "-512.2"}));
  EXPECT_EQ(rows[18], (TextRow{"Vertical G", "1.23"}));
  EXPECT_EQ(rows[20], (TextRow{"On Ground", "true"}));
  EXPECT_EQ(rows[24], (TextRow{"Departure / Arrival", "LSZH / n/a"}));
}

TEST(SensorPageRows, RawRowsWithAuthorityAndSensorStates) {
  const Json payload = test::parse_json(R"({"b": 1, "a": 2})");
  // The authority note comes before the payload rows, so the reader meets the warning before any
  // value; the keys after it are sorted.
  EXPECT_EQ(raw_payload_table_rows(&payload, "last-known raw MSFS sample (diagnostic only; not current)"),
            (std::vector<TextRow>{{"Diagnostic sample authority", "last-known raw MSFS sample (diagnostic only; not current)"},
                                  {"a", "2"},
                                  {"b", "1"}}));
  EXPECT_EQ(raw_payload_table_rows(nullptr, std::nullopt),
            (std::vector<TextRow>{{"Telemetry", "No raw packet captured yet."}}));

  const std::vector<TextRow> none = sensor_state_rows(nullptr);
  // The table keeps its 16 rows even with no sample, which is what makes the fixed indexes below
  // valid.
  ASSERT_EQ(none.size(), 16u);
  for (const TextRow& row : none) EXPECT_EQ((TextRow{row[1], row[2]}), (TextRow{"UNKNOWN", "n/a"})) << row[0];

  core::TelemetrySample sample("xplane", 1.0);
  sample.on_ground = true;
  sample.gear_down = false;
  sample.parking_brake_set = true;
  sample.engine_count_running = 0;
  sample.flap_ratio = 0.5;
  sample.seatbelt_on = true;
  // The selector evidence overrides seatbelt_on, which is true here: AUTO does not tell whether
  // the sign is lit, so the row must not claim ON.
  sample.light_evidence = test::parse_json(R"({"zibo_selectors": {"seatbelt": "AUTO"}})");
  const std::vector<TextRow> rows = sensor_state_rows(&sample);
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[4], (TextRow{"Seatbelts", "AUTO", "Selector AUTO; automatic sign state unconfirmed"}));
  EXPECT_EQ(rows[7], (TextRow{"On Ground", "ON GROUND", "true"}));
  EXPECT_EQ(rows[9], (TextRow{"Flaps", "KNOWN", "ratio=0.50"}));
  EXPECT_EQ(rows[10], (TextRow{"Gear", "UP", "false"}));
  // Zero engines is a real reading and gives OFF, not UNKNOWN.
  EXPECT_EQ(rows[11], (TextRow{"Engines", "OFF", "0"}));
  EXPECT_EQ(rows[15], (TextRow{"Parking Brake", "SET", "true"}));
  sample.engine_count_running = 2;
  sample.flap_index = 0;
  // Clearing the ratio leaves the index as the only flap source. Index 0 still counts as known, so
  // the check has to be for presence, not for a non-zero value.
  sample.flap_ratio.reset();
  EXPECT_EQ(sensor_state_rows(&sample)[11], (TextRow{"Engines", "RUNNING", "2"}));
  EXPECT_EQ(sensor_state_rows(&sample)[9], (TextRow{"Flaps", "KNOWN", "idx=0"}));
}

}  // namespace
}  // namespace flyvane_v2::launcher
