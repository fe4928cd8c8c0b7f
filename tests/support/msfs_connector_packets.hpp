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

// The recorded packets of tests/fixtures/msfs_coverage_packets.jsonl whose case starts with
// `case_prefix`, in order.
[[nodiscard]] inline std::vector<Json> recorded_coverage_packets(std::string_view case_prefix) {
  std::vector<Json> out;
  for (const std::string& line : fixture_lines("msfs_coverage_packets.jsonl")) {
    Json entry = parse_json(line);
    if (entry.value("case", "").starts_with(case_prefix)) out.push_back(std::move(entry["packet"]));
  }
  return out;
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

}  // namespace flyvane_v2::test
