// FacilityData result blocks as the MSFS connector sends them, for the runway geometry
// collector's tests and benchmarks.
#pragma once

#include <cstdio>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"

namespace flyvane_v2::test {

// One FacilityData runway record as the connector reports it.
inline Json facility_runway(int index) {
  const int number = 1 + (index % 18);
  char primary[4];
  char secondary[4];
  std::snprintf(primary, sizeof primary, "%02d", number);
  std::snprintf(secondary, sizeof secondary, "%02d", number + 18);
  Json record = Json::object();
  record["primary_end"] = primary;
  record["secondary_end"] = secondary;
  record["center_lat"] = 50.03 + 0.01 * index;
  record["center_lon"] = 8.55;
  record["heading_raw_deg"] = number * 10.0;
  record["length_m"] = 3000 + index;
  record["width_m"] = 45;
  record["surface"] = "asphalt";
  return record;
}

// The connector's result block for one request.
inline Json facility_block(const std::string& uuid, const std::string& icao = "EDDF", int runways = 2,
                           const std::string& status = "available") {
  Json block = Json::object();
  block["schema_version"] = core::runway_geometry_diagnostics::MSFS_SOURCE_SCHEMA;
  block["request_uuid"] = uuid;
  block["arrival_icao"] = icao;
  block["source_type"] = "msfs_facility_data";
  block["source_status"] = status;
  block["captured_at"] = "2026-12-29T12:00:05Z";
  block["connector_instance_id"] = "conn-1";
  block["geometry_fingerprint"] = "abcdef0123456789abcdef0123456789";
  block["raw_records"] = Json::array();
  for (int i = 0; i < runways; ++i) block["raw_records"].push_back(facility_runway(i));
  block["raw_record_count"] = runways;
  block["request_lifecycle"] = Json::parse(R"({"terminal_outcome":"result_broadcast","callback_invocation_count":3})");
  return block;
}

}  // namespace flyvane_v2::test
