// The narrow face of the X-Plane NAV/FMA research probe that its callers see: the X-Plane
// listener (start, stop, subscription, packets) and the window (session binding, markers,
// diagnostics). Declared here, below the listener, so the probe itself can implement it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The full type: observation_snapshot answers an optional Json by value.
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

// The generations and labels the probe receives with one datagram's values.
struct NavFmaProbePacket {
  std::int64_t monotonic_ns = 0;
  std::string utc_timestamp;
  std::int64_t source_generation = 0;
  std::int64_t identity_generation = 0;
  std::int64_t profile_generation = 0;
  std::optional<std::string> resolved_profile;
  std::optional<std::string> aircraft_icao;
};

// What the X-Plane listener and the window call of the NAV/FMA research probe; the listener
// never creates one. NavFmaProbe is the real one.
class NavFmaProbePort {
 public:
  virtual ~NavFmaProbePort() = default;
  // False when a session with a live writer is already active. Operating-system failures
  // are thrown as std::system_error; the listener records them and goes on.
  virtual bool start(std::string_view profile_name) = 0;
  virtual void record_start_error(std::string_view error_type_name) = 0;
  [[nodiscard]] virtual Json diagnostics() const = 0;
  virtual void stop(std::string_view reason, double join_timeout_sec) = 0;
  [[nodiscard]] virtual bool active() const = 0;
  // Empty while inactive or for a profile the probe does not research.
  [[nodiscard]] virtual std::vector<std::string> extra_datarefs(std::string_view profile_name) const = 0;
  // The datarefs of the probe's candidate catalogue.
  [[nodiscard]] virtual std::vector<std::string> candidate_datarefs() const = 0;
  virtual void set_subscription_accounting(const Json& accounting) = 0;
  virtual void observe_packet(std::span<const std::pair<std::int64_t, double>> packet_values,
                              std::span<const std::pair<std::int64_t, std::string>> index_to_dataref,
                              const NavFmaProbePacket& packet) = 0;
  [[nodiscard]] virtual bool offers_observation_snapshot() const { return false; }
  [[nodiscard]] virtual std::optional<Json> observation_snapshot(std::int64_t /*monotonic_ns*/) { return std::nullopt; }
  // The window's side: the operational session and flight the probe's records belong to
  // (flight ids compared as text), the pilot's markers of what the FMA shows, and the end
  // of the session. A probe without them ignores the binding and queues no marker.
  virtual void bind_session(const std::optional<std::string>& /*session_id*/,
                            const std::optional<std::string>& /*flight_id*/) {}
  virtual bool mark(std::string_view /*marker_type*/) { return false; }
  virtual void end_operational_session(std::string_view /*reason*/) {}
};

}  // namespace flyvane_v2::core
