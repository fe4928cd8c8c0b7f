// The datagrams the MSFS listener benchmarks replay, built once from the recorded packets: the
// airliner half of the recording (also as a 30 Hz stream), the Fenix half grown to 12 KB with
// an identity block, a probe-evidence block and padding members (also with the same padding
// members in every packet), and a 60 KB worst case.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_bench {

inline flyvane_v2::Json identity_block(const std::string& instance) {
  flyvane_v2::Json id = flyvane_v2::Json::object();
  id["schema"] = "flyvane_v2.msfs_connector_identity.v1";
  id["connector_instance_id"] = instance;
  id["pid"] = 4242;
  id["connector_version"] = "2.4.0";
  id["process_start_utc"] = "2026-12-19T08:00:00Z";
  id["connector_build_fingerprint"] = "build-7f3a";
  id["client_version"] = "2.0.0";
  id["target_host"] = "127.0.0.1";
  id["target_port"] = 55001;
  return id;
}

// Padding members of the connector's usual shape until the packet reaches `bytes`.
inline std::string padded(flyvane_v2::Json packet, std::size_t bytes, const char* prefix) {
  for (int i = 0; flyvane_v2::pyjson::dumps_compact(packet).size() < bytes; ++i) {
    packet[std::string(prefix) + std::to_string(i)] = 0.25 * i;
  }
  return flyvane_v2::pyjson::dumps_compact(packet);
}

// A valid probe-evidence block of the connector's shape: four observations.
inline flyvane_v2::Json probe_block() {
  flyvane_v2::Json block = flyvane_v2::Json::object();
  block["schema"] = "flyvane_v2.aircraft_identity_probe_evidence.v1";
  block["mode"] = "observation_only";
  block["automatic_profile_selection_enabled"] = false;
  block["generation"] = 7;
  block["connector_packet_sequence"] = 1200;
  block["aircraft_loaded_event_seq"] = 2;
  block["reset_reason"] = "aircraft_loaded";
  block["observed_at_utc"] = "2026-12-19T10:00:00.250000Z";
  block["aircraft_loaded"] = flyvane_v2::Json{{"aircraft_loaded_path_status", "sanitized"},
                                  {"aircraft_loaded_path_reason", "basename_and_fingerprint"},
                                  {"aircraft_loaded_file_basename", "aircraft.cfg"},
                                  {"aircraft_loaded_parent_candidate", "FNX-Aircraft-320-Livery"},
                                  {"aircraft_loaded_path_depth", 7},
                                  {"aircraft_loaded_path_fingerprint", "0123456789abcdef0123"}};
  block["fbw_probe_transport"] = flyvane_v2::Json{{"supported", false}, {"reason", "not_fbw_aircraft"}, {"transport", "lvar"}};
  flyvane_v2::Json probes = flyvane_v2::Json::array();
  for (int p = 0; p < 4; ++p) {
    flyvane_v2::Json probe = flyvane_v2::Json::object();
    probe["probe_id"] = "fnx_probe_" + std::to_string(p);
    probe["transport"] = "lvar";
    probe["availability"] = "present_nonzero";
    probe["generation"] = 7;
    probe["connector_packet_sequence"] = 1200;
    probe["value"] = 1.25 * p;
    probe["first_observed_at_utc"] = "2026-12-19T09:58:00Z";
    probe["observed_at_utc"] = "2026-12-19T10:00:00.250000Z";
    probe["transition_count"] = p;
    probe["sample_count"] = 400;
    probe["consecutive_stable_count"] = 120;
    probes.push_back(std::move(probe));
  }
  block["probe_summary"] = std::move(probes);
  return block;
}

inline std::vector<std::string> airliner_datagrams() {
  const auto& f = msfs_fixture();
  return {f.lines.begin(), f.lines.begin() + static_cast<std::ptrdiff_t>(f.lines.size() / 2)};
}

// The airliner recording as a 30 Hz stream would carry it: each recorded moment for a
// second (30 packets in a row) before the next, so most packets resolve as the one before.
inline std::vector<std::string> airliner_stream_datagrams() {
  std::vector<std::string> out;
  for (const std::string& datagram : airliner_datagrams()) out.insert(out.end(), 30, datagram);
  return out;
}

inline std::vector<std::string> fenix_datagrams() {
  const auto& f = msfs_fixture();
  std::vector<std::string> out;
  for (std::size_t i = f.packets.size() / 2; i < f.packets.size(); ++i) {
    flyvane_v2::Json packet = f.packets[i];
    packet["connector_identity"] = identity_block("connector-fenix-01");
    flyvane_v2::Json probe = probe_block();
    packet["aircraft_identity_probe_evidence"] = std::move(probe);
    out.push_back(padded(std::move(packet), 12 * 1024, "L:FNX_PAD_"));
  }
  return out;
}

// The same packets as a connector sends them: its variable list is fixed, so every packet
// carries the same padding members (as many as the first needs for 12 KB) and the key
// layout stays put. (Padding each packet to the byte, as above, varies the member count
// with the recorded values' lengths, and the layout with it, from packet to packet.)
inline std::vector<std::string> fenix_steady_layout_datagrams() {
  const auto& f = msfs_fixture();
  std::vector<std::string> out;
  int members = -1;
  for (std::size_t i = f.packets.size() / 2; i < f.packets.size(); ++i) {
    flyvane_v2::Json packet = f.packets[i];
    packet["connector_identity"] = identity_block("connector-fenix-01");
    packet["aircraft_identity_probe_evidence"] = probe_block();
    if (members < 0) {
      for (members = 0; flyvane_v2::pyjson::dumps_compact(packet).size() < 12 * 1024; ++members) {
        packet["L:FNX_PAD_" + std::to_string(members)] = 0.25 * members;
      }
    } else {
      for (int m = 0; m < members; ++m) packet["L:FNX_PAD_" + std::to_string(m)] = 0.25 * m;
    }
    out.push_back(flyvane_v2::pyjson::dumps_compact(packet));
  }
  return out;
}

// `count` approach datagrams from the recorded packets that carry the connector's definition
// delivery, frame-trigger acquisition reply and NAV block (tests/fixtures/msfs_contract_packets.jsonl),
// each a new delivery 50 ms after the one before: the recording's eight packets again and
// again with their sequences, request ids and connector times moved on. With `pad_to`, each
// carries the same padding members, as many as the first needs for that many bytes.
inline std::vector<std::string> contract_datagrams(std::size_t count, std::size_t pad_to = 0) {
  using flyvane_v2::Json;
  std::vector<Json> recorded;
  std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/msfs_contract_packets.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) recorded.push_back((*flyvane_v2::pyjson::parse(line))["packet"]);
  }
  if (recorded.empty()) throw std::runtime_error("msfs_contract_packets.jsonl: no packets");
  const auto shift = [](Json& object, const char* key, double by) {
    Json& value = object[key];
    if (value.is_number_integer()) {
      value = value.get<std::int64_t>() + static_cast<std::int64_t>(by);
    } else {
      value = value.get<double>() + by;
    }
  };
  std::vector<std::string> out;
  int members = -1;
  for (std::size_t k = 0; k < count; ++k) {
    Json packet = recorded[k % recorded.size()];
    const double cycle = static_cast<double>(k / recorded.size());
    const double packets = cycle * static_cast<double>(recorded.size());
    const double seconds = packets * 0.05;
    shift(packet, "connector_packet_sequence", packets);
    shift(packet, "source_sim_time", seconds);
    shift(packet, "ABSOLUTE TIME", seconds);
    Json& delivery = packet["msfs_definition_delivery"];
    shift(delivery, "sequence", packets);
    for (const char* key : {"sim_time", "callback_monotonic_sec", "send_monotonic_sec"}) shift(delivery, key, seconds);
    Json& request = packet["msfs_acquisition_request"];
    for (const char* key : {"request_id", "frame_trigger_request_id"}) shift(request, key, packets);
    for (const char* key : {"frame_acquisition_started_monotonic_sec", "frame_rate_monotonic_sec",
                            "request_issued_monotonic_sec", "callback_monotonic_sec"}) {
      shift(request, key, seconds);
    }
    shift(packet["msfs_nav_diagnostics"], "sequence", packets);
    if (pad_to != 0) {
      if (members < 0) {
        for (members = 0; flyvane_v2::pyjson::dumps_compact(packet).size() < pad_to; ++members) {
          packet["L:CONTRACT_PAD_" + std::to_string(members)] = 0.25 * members;
        }
      } else {
        for (int m = 0; m < members; ++m) packet["L:CONTRACT_PAD_" + std::to_string(m)] = 0.25 * m;
      }
    }
    out.push_back(flyvane_v2::pyjson::dumps_compact(packet));
  }
  return out;
}

inline std::vector<std::string> worst_case_datagrams() {
  const auto& f = msfs_fixture();
  return {padded(f.packets.front(), 60 * 1024, "L:EXTRA_VARIABLE_")};
}

}  // namespace flyvane_bench
