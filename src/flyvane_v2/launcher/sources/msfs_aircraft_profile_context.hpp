// What the aircraft detection mirrors into the MSFS listener and reads of its connector
// state. Its own header so the listener port can offer it without the detection's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::launcher {

// Errors of the three profile calls are swallowed by the caller.
class MsfsAircraftProfileContext {
 public:
  virtual ~MsfsAircraftProfileContext() = default;
  [[nodiscard]] virtual Json connector_ownership_diagnostics() const = 0;
  // The ownership document's (duplicate_connector, duplicate_connector_conflict), none when
  // there is no document; a listener that counts them without the document says so here.
  [[nodiscard]] virtual std::optional<std::pair<bool, bool>> connector_duplicates() const;
  [[nodiscard]] virtual Json beacon_diagnostics_summary() const = 0;
  [[nodiscard]] virtual Json beacon_profile_history() const = 0;
  virtual void set_aircraft_profile_context(std::string_view configured_profile,
                                            const std::optional<std::string>& detected_profile,
                                            std::string_view effective_profile, bool session_profile_locked,
                                            std::optional<std::int64_t> identity_generation) = 0;
  virtual void reconfigure(std::string_view profile_name) = 0;
  virtual void reset_profile_trackers(std::string_view reason, std::optional<std::int64_t> identity_generation) = 0;
};

}  // namespace flyvane_v2::launcher
