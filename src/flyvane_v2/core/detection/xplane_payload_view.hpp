// What the X-Plane detection reads of one payload the X-Plane listener published: its body,
// its typed freshness map and, where a reader needs the payload whole, its JSON. The listener
// hands its published payloads to the detection as this view.
#pragma once

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

class FieldFreshnessMap;

// Immutable once published; every read is safe from any thread.
class XPlanePayloadView {
 public:
  virtual ~XPlanePayloadView() = default;
  // Every member but "_field_freshness" and "_field_freshness_summary" reads as in json();
  // those two may still be null here.
  [[nodiscard]] virtual const Json& body() const noexcept = 0;
  // The typed freshness; nullptr for a payload whose body is whole.
  [[nodiscard]] virtual const FieldFreshnessMap* freshness() const noexcept = 0;
  // Whether json() is written already (then reading it costs nothing more).
  [[nodiscard]] virtual bool value_written() const noexcept = 0;
  // The payload as JSON, written on the first call.
  [[nodiscard]] virtual const Json& json() const = 0;
};

}  // namespace flyvane_v2::core
