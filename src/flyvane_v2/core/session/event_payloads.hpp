// Flight event payload records, as far as their readers in this package need them: the
// start and finish payloads' identity, route and time fields.
#pragma once

#include <optional>
#include <string>

// The start payload holds its metadata mapping by value.
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

struct FlightStartedPayload {
  std::optional<std::string> session_id{};
  std::optional<std::string> flight_id{};
  std::optional<std::string> sim{};  // simulator key
  std::optional<std::string> aircraft{};
  std::optional<std::string> profile_name{};
  std::optional<std::string> departure_icao{};
  std::optional<std::string> arrival_icao{};
  std::optional<std::string> callsign{};
  std::optional<std::string> pilot_name{};
  std::optional<double> timestamp{};  // event time, seconds
  Json metadata = Json::object();   // text keys to any value; a new empty mapping by default
};

struct FlightFinishedPayload {
  std::optional<std::string> session_id{};
  std::optional<std::string> flight_id{};
  std::optional<std::string> callsign{};
  std::optional<std::string> sim{};
  std::optional<std::string> departure_icao{};
  std::optional<std::string> arrival_icao{};
  std::optional<double> timestamp{};
};

}  // namespace flyvane_v2::core
