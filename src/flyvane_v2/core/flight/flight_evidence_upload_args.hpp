// What a manual finish's completion hands the flight evidence upload: the session and flight
// it belongs to, what the finish carried, and the finish's answer (null: none).
#pragma once

#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::integrations {
struct BackendDispatchResult;
}

namespace flyvane_v2::core {

struct FlightEvidenceUploadArgs {
  std::optional<std::string> session_id{};
  std::optional<std::string> flight_id{};
  std::optional<std::string> profile_name{};
  Json runtime_detection{};  // mapping or null
  Json simbrief_payload{};   // mapping or null
  Json finish_mapping{};     // the finish's mapping form, or null
  const integrations::BackendDispatchResult* finish_dispatch_result = nullptr;
};

}  // namespace flyvane_v2::core
