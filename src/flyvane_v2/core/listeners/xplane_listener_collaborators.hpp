// What the X-Plane listener needs of its optional collaborators: the sensor-audit catalog
// rows it subscribes, the sensor-audit observer (the audit runtime or the NAV/FMA evidence
// recorder) with the capability queries that tell the two apart, and the NAV/FMA research
// probe (its port lives with the probe, in core/nav). Narrow on purpose: the listener calls nothing else of them.
//
// Threads: the window's thread starts, stops and replaces them; the receive thread feeds
// the observer and the probe. Implementations lock themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_port.hpp"

namespace flyvane_v2::core {

// What the listener reads of one sensor-audit catalog source. The audit package owns the
// catalog; whoever hands the listener an observer fills this view from the validated
// catalog, same rows, same order.
struct SensorAuditSubscriptionRow {
  std::string simulator;    // "xplane", "msfs"
  std::string source;       // the dataref, used unchanged
  std::string source_type;  // "command" rows are never subscribed
  bool transport_supported = true;
  double requested_hz = 1.0;  // may be any number the catalog file held
};

struct SensorAuditSubscriptionView {
  std::vector<SensorAuditSubscriptionRow> sources;

  // The rows of one simulator (key trimmed and lower-cased), catalog order; "command" rows
  // only when asked for.
  [[nodiscard]] std::vector<SensorAuditSubscriptionRow> for_simulator(std::string_view simulator,
                                                             bool include_commands = false) const {
    const std::string key = text::to_lower(text::strip(simulator));
    std::vector<SensorAuditSubscriptionRow> rows;
    for (const SensorAuditSubscriptionRow& row : sources) {
      if (row.simulator != key || (!include_commands && row.source_type == "command")) continue;
      rows.push_back(row);
    }
    return rows;
  }
};

class FieldFreshnessMap;

// The freshness of the payload an observer is given. On the RREF path the map is typed and
// its JSON is written at the payload's "_field_freshness" only when an observer first asks
// for it: every entry's age changes with every datagram, and an observer that reads neither
// form costs nothing.
class XPlaneObservedFreshness {
 public:
  virtual ~XPlaneObservedFreshness() = default;
  // The map as JSON at the payload's "_field_freshness"; null when the payload's freshness is
  // not a mapping.
  [[nodiscard]] virtual const Json* json() const = 0;
  // The typed map; null on the DATA path, whose map is JSON only.
  [[nodiscard]] virtual const FieldFreshnessMap* typed() const = 0;
};

// The sensor-audit observer. The runtime offers neither source_detached nor source_profile
// and is no evidence recorder; the NAV/FMA evidence recorder offers all three.
class XPlaneSensorAuditObserver {
 public:
  virtual ~XPlaneSensorAuditObserver() = default;
  [[nodiscard]] virtual std::shared_ptr<const SensorAuditSubscriptionView> catalog() const = 0;
  [[nodiscard]] virtual bool active() const = 0;
  // False when a session is already open. May throw (file system, thread).
  virtual bool start() = 0;
  virtual void finish(std::string_view reason) = 0;
  [[nodiscard]] virtual bool offers_source_detached() const { return false; }
  virtual void source_detached(std::string_view /*reason*/) {}
  [[nodiscard]] virtual bool offers_source_profile() const { return false; }
  virtual void source_profile(std::string_view /*profile_name*/) {}
  // The evidence recorder's bundle snapshot exists: it is fed on the DATA path too.
  [[nodiscard]] virtual bool offers_bundle_snapshot() const { return false; }
  // `source_mode` unset on the RREF path (the recorder's default "rref"). `freshness` is
  // valid for the call only.
  virtual void observe_payload(const Json& payload, const XPlaneObservedFreshness& freshness,
                               std::int64_t connector_generation,
                               std::int64_t aircraft_identity_generation,
                               std::optional<std::string_view> source_mode) = 0;
};

}  // namespace flyvane_v2::core
