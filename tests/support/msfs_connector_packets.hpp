// MSFS connector packets for tests: an identity block that passes validation, with each
// member replaceable, and a packet around it with a rising connector packet sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {

// A well-formed "connector_identity" block of the connector `instance_id`.
[[nodiscard]] inline Json connector_identity(const std::string& instance_id = "connector-alpha-01",
                                             const std::string& version = "2.4.0") {
  Json id = Json::object();
  id["schema"] = "flyvane_v2.msfs_connector_identity.v1";
  id["connector_instance_id"] = instance_id;
  id["pid"] = 4242;
  id["connector_version"] = version;
  id["process_start_utc"] = "2026-12-19T08:00:00Z";
  id["executable_basename"] = "msfs_connector.exe";
  id["executable_path_fingerprint"] = "0123456789abcdef";
  id["connector_build_fingerprint"] = "build-7f3a";
  id["client_version"] = "2.0.0";
  id["managed_launch_id"] = "";
  id["managed_by_launcher"] = false;
  id["target_host"] = "127.0.0.1";
  id["target_port"] = 55001;
  return id;
}

// Packets of one connector: each call gives the next sequence number.
class ConnectorPacketSource {
 public:
  explicit ConnectorPacketSource(Json identity = connector_identity()) : identity_(std::move(identity)) {}

  // The next packet: the identity block (none for a legacy connector), the sequence, and `extra`'s members.
  [[nodiscard]] Json next(const Json& extra = Json::object()) {
    Json packet = Json::object();
    if (!identity_.is_null()) packet["connector_identity"] = identity_;
    packet["connector_packet_sequence"] = ++sequence_;
    for (auto it = extra.begin(); it != extra.end(); ++it) packet[it.key()] = it.value();
    return packet;
  }
  Json& identity() { return identity_; }
  void set_sequence(std::int64_t next_minus_one) { sequence_ = next_minus_one; }

 private:
  Json identity_;
  std::int64_t sequence_ = 0;
};

// The recorded packets of tests/fixtures/msfs_packets.jsonl whose "aircraft_title" starts
// with `title_prefix`, in order.
[[nodiscard]] inline std::vector<Json> recorded_msfs_packets_titled(std::string_view title_prefix) {
  std::vector<Json> out;
  for (const std::string& line : fixture_lines("msfs_packets.jsonl")) {
    Json packet = parse_json(line);
    if (packet.value("aircraft_title", "").starts_with(title_prefix)) out.push_back(std::move(packet));
  }
  return out;
}

// The recorded Fenix A320 packets of tests/fixtures/msfs_packets.jsonl, in order.
[[nodiscard]] inline std::vector<Json> recorded_fenix_packets() { return recorded_msfs_packets_titled("FenixA320"); }

// The "packet" of each line of the fixture `file` ({"case": ..., "packet": ...} lines) whose
// case starts with `case_prefix`, in order.
[[nodiscard]] inline std::vector<Json> recorded_case_packets(const std::string& file, std::string_view case_prefix) {
  std::vector<Json> out;
  for (const std::string& line : fixture_lines(file)) {
    Json entry = parse_json(line);
    if (entry.value("case", "").starts_with(case_prefix)) out.push_back(std::move(entry["packet"]));
  }
  return out;
}

// The recorded packets of tests/fixtures/msfs_coverage_packets.jsonl whose case starts with
// `case_prefix`, in order.
[[nodiscard]] inline std::vector<Json> recorded_coverage_packets(std::string_view case_prefix) {
  return recorded_case_packets("msfs_coverage_packets.jsonl", case_prefix);
}

// The recorded approach packets of tests/fixtures/msfs_contract_packets.jsonl whose case
// starts with `case_prefix`, in order: recorded airliner packets carrying a connector's
// definition delivery, frame-trigger acquisition reply and NAV block, 50 ms apart.
[[nodiscard]] inline std::vector<Json> recorded_contract_packets(std::string_view case_prefix) {
  return recorded_case_packets("msfs_contract_packets.jsonl", case_prefix);
}

// The recorded PMDG 737 packets of tests/fixtures/msfs_packets.jsonl, in order.
[[nodiscard]] inline std::vector<Json> recorded_pmdg737_packets() { return recorded_msfs_packets_titled("PMDG 737"); }
// One complete-definition delivery as the connector reports it: the block's values, which
// `delivery_packet` repeats at the packet's top level as the connector does.
struct DeliveryScript {
  std::string instance = "connector-alpha-01";
  std::int64_t connection_generation = 3;
  std::int64_t aircraft_generation = 5;
  std::int64_t sequence = 7;
  double sim_time = 100.0;
  double simulation_rate = 1.0;
  double callback_monotonic_sec = 10.0;
  double send_monotonic_sec = 10.01;
  bool paused = false;
  bool slew = false;
  std::string callback_utc = "2026-12-19T08:00:00.125Z";
};

// The 11 delivered fields with plausible approach values, in delivery order.
[[nodiscard]] inline Json delivery_fields() {
  return parse_json(R"({"ias_kts": 138.5, "vs_fpm": -720.0, "bank_deg": 1.5, "radio_alt_ft": 950.0,
    "height_agl_ft": 948.0, "on_ground": 0, "gear_handle": 1, "gear_position_nose": 100.0,
    "gear_position_left": 100.0, "gear_position_right": 100.0, "vertical_g": 1.02})");
}

// The connector's "msfs_definition_delivery" block for `script` with `fields`.
[[nodiscard]] inline Json delivery_block(const DeliveryScript& script, const Json& fields = delivery_fields()) {
  Json block = Json::object();
  block["contract"] = "msfs_definition_delivery_v1";
  block["definition"] = "Telemetry_ONCE_DEFAULT_v1";
  block["clock"] = "msfs_absolute_seconds";
  block["instance"] = script.instance;
  block["segment"] = "connector-segment";
  block["callback_utc"] = script.callback_utc;
  block["profile"] = "connector-profile";
  block["connection_generation"] = script.connection_generation;
  block["aircraft_generation"] = script.aircraft_generation;
  block["sequence"] = script.sequence;
  block["sim_time"] = script.sim_time;
  block["simulation_rate"] = script.simulation_rate;
  block["callback_monotonic_sec"] = script.callback_monotonic_sec;
  block["send_monotonic_sec"] = script.send_monotonic_sec;
  block["paused"] = script.paused;
  block["slew"] = script.slew;
  block["fields"] = fields;
  return block;
}

// A packet carrying that block, with the outer keys the block must agree with: the
// connection generation, sequence, simulator time and rate, pause and slew flags and every
// field's raw value under its SimConnect variable name.
[[nodiscard]] inline Json delivery_packet(const DeliveryScript& script, const Json& fields = delivery_fields()) {
  Json packet = Json::object();
  packet["connector_instance_id"] = script.instance;
  packet["connector_packet_sequence"] = script.sequence;
  packet["connector_simconnect_generation"] = script.connection_generation;
  packet["aircraft_identity_generation"] = script.aircraft_generation;
  packet["source_sim_time"] = script.sim_time;
  packet["ABSOLUTE TIME"] = script.sim_time;
  packet["SIMULATION RATE"] = script.simulation_rate;
  packet["sim_rate"] = script.simulation_rate;
  packet["source_paused"] = script.paused;
  packet["source_slew_active"] = script.slew;
  for (const auto& [field, variable] : core::msfs_definition_delivery::SOURCES) {
    if (fields.contains(field)) packet[std::string(variable)] = fields[std::string(field)];
  }
  packet["msfs_definition_delivery"] = delivery_block(script, fields);
  return packet;
}

// A scripted approach at 20 Hz: each packet a complete delivery with a proven frame-trigger
// reply (window 0.02 s at 50 frames/s), sent 10 ms before the listener receives it.
class MSFSApproachScript {
 public:
  // Packet `i`; `sim_jump` seconds of simulator time added on top of the steady 20 Hz.
  Json packet(int i, double sim_jump = 0.0, const char* host = "127.0.0.1") const {
    DeliveryScript script;
    script.sequence = 100 + i;
    script.sim_time = 5000.0 + 0.05 * i + sim_jump;
    script.callback_monotonic_sec = 10.02 + 0.05 * i;
    script.send_monotonic_sec = script.callback_monotonic_sec + 0.002;
    Json fields = delivery_fields();
    fields["ias_kts"] = 138.5 - 0.1 * i;
    Json out = delivery_packet(script, fields);
    const double issued = 10.0 + 0.05 * i;
    Json request = parse_json(R"({"schema": "flyvane_v2.msfs_acquisition_request.v1", "state": "MATCHED",
      "request_id": 1000000100, "connection_generation": 3, "timeout_sec": 1.0, "frame_events_available": true,
      "frame_rate": 50.0, "frame_period_source": "request_trigger_frame_v1", "frame_trigger_request_id": 1000000100,
      "frame_trigger_connection_generation": 3, "frame_events_since_request": 0, "frame_trigger_event_count": 1,
      "frame_pause_flags": 0, "frame_pause_generation": 1, "frame_sim_speed": 1.0})");
    request["request_id"] = 1000000100 + i;
    request["frame_trigger_request_id"] = 1000000100 + i;
    request["frame_acquisition_started_monotonic_sec"] = issued;
    request["frame_rate_monotonic_sec"] = issued;
    request["request_issued_monotonic_sec"] = issued;
    request["callback_monotonic_sec"] = script.callback_monotonic_sec;
    out["msfs_acquisition_request"] = request;
    out["runtime_adapter_hint_generation"] = 0;
    out["connector_target_host"] = host;
    out["connector_sent_at_utc"] = "2026-12-11T14:40:00Z";  // 1797000000 s
    return out;
  }
};

}  // namespace flyvane_v2::test
