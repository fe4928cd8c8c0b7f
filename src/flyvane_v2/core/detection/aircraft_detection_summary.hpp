// The aircraft detection tracker's summary as the tracker hands it out.
//
// Thread affinity: immutable once made; any thread may read it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// A tracker summary as handed out, immutable. Every observation stamps the detection anew
// while the rest of the summary mostly stays: the members are made once for a tracker state
// and shared by every hand-out of it, and the stamp of the hand-out comes beside them. A
// changed state gives new members; nothing handed out is ever written again.
class AircraftDetectionSummary {
 public:
  AircraftDetectionSummary() = default;
  // Without a stamp the members are the whole summary.
  explicit AircraftDetectionSummary(std::shared_ptr<const Json> members,
                                    std::optional<std::string> observed_at_utc = std::nullopt)
      : members_(std::move(members)), observed_at_utc_(std::move(observed_at_utc)) {}

  // Every member of the summary; a tracker's leave the two stamps ("observed_at_utc" at the
  // top and under "detection") null. An empty mapping for none.
  [[nodiscard]] const Json& members() const noexcept { return members_ != nullptr ? *members_ : json_empty_object(); }
  [[nodiscard]] const std::optional<std::string>& observed_at_utc() const noexcept { return observed_at_utc_; }
  // The whole summary, a new mapping: the members with the stamp, when one is given, in their
  // two stamp members (where the members hold them).
  [[nodiscard]] Json json() const;

 private:
  std::shared_ptr<const Json> members_;
  std::optional<std::string> observed_at_utc_;
};

}  // namespace flyvane_v2::core
