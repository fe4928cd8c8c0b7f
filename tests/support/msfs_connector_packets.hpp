// MSFS connector packets for tests: an identity block that passes validation, with each
// member replaceable, and a packet around it with a rising connector packet sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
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

}  // namespace flyvane_v2::test
