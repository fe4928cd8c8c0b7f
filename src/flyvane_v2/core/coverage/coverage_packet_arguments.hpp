// What a sensor coverage member is handed for one packet, whichever simulator fed it, and the
// interface every member offers its feeds. The MSFS listener and the X-Plane feed each fill
// the record from their own seam record through a thin adapter of their layer, so a member
// sees one shape and never includes a listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;
class FieldFreshnessMap;

// The arguments of one record_packet call, by name. Pointers are read during the call only;
// a null pointer is an absent argument.
struct CoveragePacketArguments {
  const Json* payload = nullptr;             // the listener packet
  const TelemetrySample* sample = nullptr;   // normalised from the same packet
  const Json* diagnostics = nullptr;         // the switch diagnostics map
  std::string configured_profile;            // profile gate and builder
  std::optional<std::string> detected_profile;
  std::optional<std::string> effective_profile;
  std::optional<bool> session_profile_locked;
  std::optional<double> wall_epoch;          // seconds since the Unix epoch; unset: the member's clock
  std::optional<bool> allowed_override;      // exactly true lets a packet of a foreign profile through
  const Json* source_observed_epochs = nullptr;  // source name -> last observed epoch (seconds)
  std::optional<std::int64_t> identity_generation;
  std::optional<std::int64_t> profile_generation;
  const Json* profile_application = nullptr;  // the X-Plane profile application summary
  // The packet's variant when a member has already read it from the payload; unset: the
  // configuration's detector reads it.
  std::optional<std::string> variant;
  // An X-Plane payload published with its freshness typed: `payload` is then its body, whose
  // "_field_freshness" and "_field_freshness_summary" are left unread, and the map is read
  // here, entry by entry.
  const FieldFreshnessMap* typed_freshness = nullptr;
  // Each source's observed epoch is its freshness entry's, read when asked
  // (listener_observed_epoch), in place of `source_observed_epochs`.
  bool epochs_from_freshness = false;
  // With typed_freshness: the same map, shared, for a member that reads it after the call
  // (the kept readings' freshness blocks, written only when the snapshot is read); unset: the
  // map is read during the call alone.
  std::function<std::shared_ptr<const FieldFreshnessMap>()> shared_typed_freshness{};
  // With typed_freshness: the payload's JSON, written on the first call, for a reader that
  // takes the payload whole.
  std::function<const Json&()> whole_payload{};
  // With typed_freshness: the X-Plane decision trace of the payload, worked out on the first
  // call; a member whose detection is that trace reads it here.
  std::function<const Json&()> xplane_trace{};
};

// The payload as a reader that takes it whole needs it: the JSON of a typed X-Plane payload,
// else `payload` (nullptr for none).
[[nodiscard]] inline const Json* whole_payload(const CoveragePacketArguments& arguments) {
  return arguments.typed_freshness != nullptr && arguments.whole_payload ? &arguments.whole_payload()
                                                                           : arguments.payload;
}

// One per-aircraft coverage member. Recording and reading may run on different threads (a
// listener's receive thread, the Tk thread): a member guards its own state.
class SensorCoverageMember {
 public:
  virtual ~SensorCoverageMember() = default;
  // The recorded snapshot, or an empty mapping when the packet was refused.
  virtual Json record_packet(const CoveragePacketArguments& arguments) = 0;
  // Records a packet for a feed that reads no result; a member whose result is a document
  // written for the caller skips writing it here.
  virtual void feed_packet(const CoveragePacketArguments& arguments) { (void)record_packet(arguments); }
  virtual void clear() = 0;
  [[nodiscard]] virtual Json summary() const = 0;
  [[nodiscard]] virtual Json transitions() const = 0;
};

}  // namespace flyvane_v2::core
