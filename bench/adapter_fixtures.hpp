// The recorded fixtures the adapter benchmarks replay, loaded once per program: the MSFS
// connector packets (PMDG 737 then Fenix A320, as text and parsed) with the profile the
// listener would hold for each, and the X-Plane listener payloads with their profile names.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"

namespace flyvane_bench {

// The source tree's profiles: a benchmark build does not copy the shipped data.
inline std::string profiles_dir() { return std::string(FLYVANE_FIXTURES_DIR) + "/../../profiles"; }

struct MsfsFixture {
  std::vector<std::string> lines;
  std::vector<flyvane_v2::Json> packets;
  std::size_t bytes = 0;
  flyvane_v2::core::AircraftProfile pmdg737;
  flyvane_v2::core::AircraftProfile fenix;

  MsfsFixture() {
    std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/msfs_packets.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      packets.push_back(*flyvane_v2::pyjson::parse(line));
      bytes += line.size();
      lines.push_back(std::move(line));
    }
    const flyvane_v2::core::ProfileLoader loader(profiles_dir());
    pmdg737 = loader.load_profile("pmdg737");
    fenix = loader.load_profile("fenix");
  }

  // The first half of the recording is the PMDG flight, the second the Fenix one.
  [[nodiscard]] const flyvane_v2::core::AircraftProfile& profile_of(std::size_t index) const {
    return index < packets.size() / 2 ? pmdg737 : fenix;
  }
};

inline const MsfsFixture& msfs_fixture() {
  static const MsfsFixture f;
  return f;
}

struct XPlanePayload {
  std::string profile;
  flyvane_v2::Json payload;
};

// Zibo 737 first, then ToLiss A320, four payloads each.
inline const std::vector<XPlanePayload>& xplane_payloads() {
  static const std::vector<XPlanePayload> loaded = [] {
    std::vector<XPlanePayload> out;
    std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/xplane_payloads.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      flyvane_v2::Json row = flyvane_v2::Json::parse(line);
      out.push_back({row.at("profile").get<std::string>(), std::move(row.at("payload"))});
    }
    return out;
  }();
  return loaded;
}

inline flyvane_v2::adapters::XPlaneAdapterOptions xplane_options() {
  flyvane_v2::adapters::XPlaneAdapterOptions out;
  out.profiles_dir = profiles_dir();
  return out;
}

}  // namespace flyvane_bench
